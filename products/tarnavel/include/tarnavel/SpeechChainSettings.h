#pragma once

namespace tarnavel
{
// The processing settings every SpeechChainEngine reads: a plain record that the owner of the
// engines (the plug-in processor, the standalone application) fills from its parameters before
// each block. The values after construction are those of the parameters' defaults (mono, target
// index 2), so an engine driven without a processor runs the default chain.
struct SpeechChainSettings
{
    bool denoiseOn = true;             // "denoising_toggle"
    float denoiseAmount = 0.25f;       // "denoising_amount" / 100
    float compThresholdBaseDb = -28.0f; // base threshold of the compressor; never changed
    float compRatioBase = 3.0f;        // base ratio of the compressor; never changed
    bool compressorOn = true;          // "compressor_toggle"
    float compressorAmount = 0.25f;    // "compressor_amount" / 100
    float loudnessGainDb = 0.0f;       // "loudness_amount", the fixed gain of the loudness stage
    bool loudnessOn = true;            // "loudness_toggle"
    float eqAmount = 0.5f;             // "eq_amount" / 100
    bool eqOn = true;                  // "eq_toggle"
    float lufsTargetDb = -23.0f;       // auto-level target (from "lufs_target" and the channel count)
    bool bypassOn = false;             // "bypass": the chain's own bypass, latency kept
    bool autoLevelOn = false;          // "autolevel_toggle"
    int noiseExpertLevel = 1;          // "noise_expert" 0..2
    int eqExpertLevel = 1;             // "eq_expert" 0..2
    int compExpertLevel = 1;           // "comp_expert" 0..2
    int loudnessExpertLevel = 1;       // "loudness_expert" 0..2
};
} // namespace tarnavel
