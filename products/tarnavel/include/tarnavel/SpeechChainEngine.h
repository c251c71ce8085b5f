#pragma once

#include "tarnavel/AutoLevel.h"
#include "tarnavel/DenoiseGainSmoothing.h"
#include "tarnavel/DenoiseModel.h"
#include "tarnavel/Dynamics.h"
#include "tarnavel/EqModel.h"
#include "tarnavel/LoudnessMeter.h"
#include "tarnavel/SpeechChainSettings.h"

#include "quenvald/SpectralFramePath.h"
#include "quenvald/StreamingRateConverter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <vector>

namespace tarnavel
{
// One channel of the speech chain, in place, block by block: compressor; spectral stage (2048-
// sample Hann frames every 1024 samples; the denoise and equaliser networks see the newest
// frame and their attenuations act on the frame one hop older); loudness stage (fixed gain or
// auto level); look-ahead limiter; brick-wall stage; loudness meter on the result.
//
// It runs at 44.1 kHz for 44.1 kHz hosts and at 48 kHz for every other rate, converting other
// host rates in a streaming way. The output is the input delayed by exactly getLatency() host
// samples from the first sample on, whatever the block sizes.
//
// Nothing here needs a plug-in processor: an owner (processor, standalone application, export
// thread) points `settings` at its record (or leaves the built-in defaults), prepares, and
// calls processBlock:
//
//     tarnavel::SpeechChainEngine engine;
//     engine.denoiseModel.install (denoiseNetwork);     // optional, any time (off the audio thread)
//     engine.settings = &mySettings;
//     engine.prepare (rate, maxBlock);                  // allocates
//     engine.processBlock (samples, n);                 // audio thread: no allocation, no lock
class SpeechChainEngine
{
public:
    static constexpr int frameSize = quenvald::SpectralFramePath::frameSize;
    static constexpr int hopSize = quenvald::SpectralFramePath::hopSize;
    static constexpr int numBins = quenvald::SpectralFramePath::numBins;
    static constexpr int numGainBins = 394;
    static constexpr int lookAheadHops = 1;
    static constexpr int spectralDelay = (lookAheadHops + 2) * hopSize; // 3072
    static constexpr int limiterDelay = LookAheadLimiter::ringSize - 1; // 48
    static constexpr int chainDelay = spectralDelay + limiterDelay;     // 3120, engine samples
    // The time-domain stages work on at most this many engine samples at a time.
    static constexpr int maxChunk = 1024;
    // When converting, engine samples are gathered into blocks of this many (a fixed extra
    // delay of as many engine samples, part of the latency).
    static constexpr int convertedBlock = 64;

    SpeechChainEngine();
    ~SpeechChainEngine();

    SpeechChainEngine (const SpeechChainEngine&) = delete;
    SpeechChainEngine& operator= (const SpeechChainEngine&) = delete;

    //==========================================================================================
    // 44100 for a 44.1 kHz host, 48000 for every other rate.
    static double internalRateFor (double hostRate) noexcept;
    // Exact delay in host samples: 3120 at 44.1 and 48 kHz; the converted path's true delay at
    // every other rate.
    static int computeLatency (double hostRate) noexcept;
    int getLatency() const noexcept { return latency; }
    double getHostRate() const noexcept { return hostRate; }
    double getInternalRate() const noexcept { return internalRate; }

    // For a host rate (non-finite or non-positive: 48 kHz) and block size; then reset().
    // Allocates: not on the audio thread.
    void prepare (double hostRate, int maximumBlockSize);
    // Back to silence: empty frames and queues (primed, so the delay is exact from the next
    // sample), zero network states, limiter ring cleared, auto level restarted (speech presence
    // 0). The attenuation vectors, the automatic gain and the holders' silent counts are kept.
    // Not on the audio thread (it may rebuild the frame path's tables).
    void reset();

    // In place; any count (0 does nothing). Audio thread: no allocation, no lock, no exception.
    void processBlock (float* samples, int numSamples) noexcept;
    // Channel 0 of the buffer.
    void processBlock (juce::AudioBuffer<float>& buffer) noexcept;

    // A follower takes the master's attenuations (first 394 values).
    void copyDenoiseGains (const std::vector<float>& gains) noexcept;
    void copyEqGains (const std::vector<float>& gains) noexcept;

    //==========================================================================================
    const SpeechChainSettings* settings; // never null: the built-in defaults until pointed elsewhere
    bool isFollower = false;

    std::vector<float> denoiseGains = std::vector<float> (numGainBins, 0.0f);
    std::vector<float> eqGains = std::vector<float> (numGainBins, 0.0f);
    std::atomic<float> speechPresence { 0.0f };

    DenoiseModel denoiseModel;
    EqModel eqModel;
    AutoLevel autoLevel;
    std::atomic<float>& autoGainDb = autoLevel.autoGainDb;
    std::atomic<float>& loudnessEstimate = autoLevel.loudnessEstimate;

    Compressor compressor;
    LookAheadLimiter lookAheadLimiter;
    Compressor finalLimiter;
    LoudnessMeter loudnessMeter;

    // Hops run since construction (tests).
    uint64_t getHopCount() const noexcept { return path.getHopCount(); }

private:
    void runChain (float* x, int n) noexcept;
    const float* runHop() noexcept;

    SpeechChainSettings defaultSettings;
    quenvald::SpectralFramePath path;
    DenoiseSmoothingBuffers smoothing;

    std::array<float, numBins> magnitudes {};
    std::array<float, numGainBins> denoiseResult {};
    std::array<float, numGainBins> binFactor {};
    std::array<float, 2 * numBins> outputSpectrum {};

    quenvald::StreamingRateConverter converter;
    bool converting = false;
    std::array<float, convertedBlock> gatherIn {}, gatherOut {};
    int gatherPos = 0;

    double hostRate = 48000.0;
    double internalRate = 48000.0;
    int latency = chainDelay;
};
} // namespace tarnavel
