#pragma once

#include "tarnavel/SpeechChainSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace tarnavel
{
// The parameter tree's type: the root tag of the saved state.
inline constexpr const char* parameterTreeType = "Lumbrel";

// The parameter ids the host, the saved states and the editor use.
namespace ids
{
    inline constexpr const char* denoisingAmount = "denoising_amount";
    inline constexpr const char* eqAmount = "eq_amount";
    inline constexpr const char* compressorAmount = "compressor_amount";
    inline constexpr const char* loudnessAmount = "loudness_amount";
    inline constexpr const char* denoisingToggle = "denoising_toggle";
    inline constexpr const char* eqToggle = "eq_toggle";
    inline constexpr const char* compressorToggle = "compressor_toggle";
    inline constexpr const char* loudnessToggle = "loudness_toggle";
    inline constexpr const char* autolevelToggle = "autolevel_toggle";
    inline constexpr const char* lufsTarget = "lufs_target";
    inline constexpr const char* expertToggle = "expert_toggle";
    inline constexpr const char* noiseExpert = "noise_expert";
    inline constexpr const char* eqExpert = "eq_expert";
    inline constexpr const char* compExpert = "comp_expert";
    inline constexpr const char* loudnessExpert = "loudness_expert";
    inline constexpr const char* bypass = "bypass";
    inline constexpr const char* linkChannels = "link_channels";
} // namespace ids

// Auto-level target in LUFS for a "lufs_target" index (0 loudest .. 3 quietest); stereo targets
// lie 3 dB lower. Returns false (and leaves `target` alone) for an index outside 0..3.
bool lufsTargetFor (int index, bool stereo, float& target) noexcept;

// Tarnavel's 17 parameters. Constructing this adds the parameter objects to `layout` in the
// host-visible order and keeps references to them; the processor then builds its parameter tree
// from that layout, which owns the objects from then on:
//
//     TamskVstAudioProcessor (ParameterLayout layout)
//         : params (layout), parameters (*this, nullptr, parameterTreeType, std::move (layout)) {}
struct Parameters
{
    using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

    explicit Parameters (Layout& layout);

    // Fills every field of `s` from the current values, except lufsTargetDb, which changes only
    // for a valid "lufs_target" index (mono or stereo table). While "expert_toggle" is off the
    // four stages run at their normal level (1), whatever the level parameters hold, so the
    // processing never depends on an editor resetting them. Audio thread: no allocation, no lock.
    void fillEngineSettings (SpeechChainSettings& s, bool stereo) const noexcept;

    // In the host-visible order (the members are initialised, so added, in declaration order).
    juce::AudioParameterFloat& denoisingAmount;  // "Denoising Amount" 0..100 step 0.1, default 25
    juce::AudioParameterFloat& eqAmount;         // "EQ Amoung" 0..100 step 0.1, default 50
    juce::AudioParameterFloat& compressorAmount; // "Compressor Amount" 0..100 step 0.1, default 25
    juce::AudioParameterFloat& loudnessAmount;   // "Loudness Amount" -20..40 dB step 0.1, default 0
    juce::AudioParameterBool& denoisingToggle;   // "Denoising Switch", on
    juce::AudioParameterBool& eqToggle;          // "EQ Switch", on
    juce::AudioParameterBool& compressorToggle;  // "Compressor Switch", on
    juce::AudioParameterBool& loudnessToggle;    // "Loudness Switch", on
    juce::AudioParameterBool& autolevelToggle;   // "Auto Level Switch", off
    juce::AudioParameterFloat& lufsTarget;       // "LUFS Target" 0..3 step 1, default 2
    juce::AudioParameterBool& expertToggle;      // "Expert Mode", off
    juce::AudioParameterInt& noiseExpert;        // "Noise Expert" 0..2, default 1
    juce::AudioParameterInt& eqExpert;           // "EQ Expert" 0..2, default 1
    juce::AudioParameterInt& compExpert;         // "Compressor Expert" 0..2, default 1
    juce::AudioParameterInt& loudnessExpert;     // "Loudness Expert" 0..2, default 1
    juce::AudioParameterBool& bypass;            // "Bypass", off (the chain's own bypass)
    juce::AudioParameterBool& linkChannels;      // "Link Channels", on
};
} // namespace tarnavel
