#pragma once

#include "brisquelpro/ReverbModel.h"
#include "quenvald/DryDelayLine.h"
#include "quenvald/RealFft.h"
#include "quenvald/RealtimeHandover.h"
#include "quenvald/SpectralFrameHistory.h"
#include "quenvald/StreamingRateConverter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace brisquelpro
{
// Per-channel spectral reverb remover. Every 1024 engine samples it analyses a 2048-sample
// Hann-windowed frame; the master asks its network holders for a per-band reduction, smooths it
// over time (attack/release) and frequency (cepstral liftering) into `estimate`; every engine
// applies the estimate to the frame `lookAheadHops` hops back and resynthesises it by
// overlap-add. The engine runs at 48 kHz (44.1 kHz for 44.1/88.2 kHz hosts) and converts other
// host rates in a streaming way; the path from input to output delays the signal by exactly
// getLatencySamples() host samples.
class ReverbReductionEngine
{
public:
    static constexpr int fftOrder = 11;
    static constexpr int frameSize = 1 << fftOrder;
    static constexpr int hopSize = frameSize / 2;
    static constexpr int numBins = frameSize / 2 + 1;
    static constexpr int historyFrames = 150;
    static constexpr int outputQueueSize = 20480;
    static constexpr int maxLookAheadHops = 4;
    static constexpr float logFallback = 12.21f;
    // Largest per-bin reduction a network target may ask for (natural-log units, about 52 dB).
    static constexpr float maxTargetReduction = 6.0f;

    ReverbReductionEngine (juce::AudioProcessorValueTreeState& parameters, juce::AudioProcessor* owner);
    ~ReverbReductionEngine();

    ReverbReductionEngine (const ReverbReductionEngine&) = delete;
    ReverbReductionEngine& operator= (const ReverbReductionEngine&) = delete;

    //==========================================================================================
    // Network holders (master only)
    void createModels (bool follower);
    // Builds variant 0..4 once and installs it into the three holders; other values do nothing.
    // Throws when the variant cannot be built; the holders then keep their networks.
    void loadAlgorithm (int variant);
    // The same for a network read from a model text (variant number -1).
    void loadModelText (const std::string& text);
    void installNetwork (std::shared_ptr<ReverbNetwork> network);
    bool hasNetwork() const noexcept { return modelLow != nullptr && modelLow->hasModel(); }
    // Variant installed in the holders: 0..4, -1 for none or a network from a text.
    int getInstalledVariant() const noexcept { return modelLow != nullptr ? modelLow->getInstalledVariant() : -1; }

    //==========================================================================================
    // Audio path
    // Returns the signal path to silence for the current hostSampleRate and lookAheadHops.
    // Not for the audio thread while it processes this engine.
    void reset();
    // Processes channel 0 in place (any length, 0 included). Audio thread; no allocation.
    void process (juce::AudioBuffer<float>& buffer) noexcept;
    void process (float* samples, int numSamples) noexcept;
    void copyEstimateFrom (const std::vector<float>& source) noexcept;
    // Copies the master's estimate only when the master has run a hop since the last copy.
    void followEstimateOf (const ReverbReductionEngine& master) noexcept;

    static double engineRateFor (double hostRate) noexcept;
    static bool runsAtHostRate (double hostRate) noexcept;
    // Exact delay in host samples from input to output.
    static int computeLatencySamples (double hostRate, int lookAheadHops) noexcept;
    int getLatencySamples() const noexcept { return computeLatencySamples (preparedHostRate, currentLookAhead); }

    // Engine-rate path: one sample in (pushSample), one sample out of the output queue.
    void pushSample (float sample) noexcept;
    float pushAndTake (float sample) noexcept
    {
        pushSample (sample);
        return outputQueue.take();
    }

    void smoothLogSpectrum (float* reductions) noexcept;
    void synthesiseFrame (const float* complexBins) noexcept;

    uint64_t getHopCount() const noexcept { return hopCount; }

    //==========================================================================================
    // Shared with the processor and the editor
    std::atomic<bool> expertMode { false };
    std::unique_ptr<ReverbModel> modelLow, modelMid, modelHigh;

    quenvald::SpectralFrameHistory analysisHistory { historyFrames, numBins };
    quenvald::SpectralFrameHistory outputHistory { historyFrames, numBins };    // displays: copyFrame
    quenvald::SpectralFrameHistory reductionHistory { historyFrames, numBins }; // displays: copyFrame
    quenvald::DryDelayLine outputQueue { outputQueueSize };

    quenvald::CallbackSlot<void (float)> inputSampleCallback, outputSampleCallback;
    quenvald::SampleFifo inputSamples, outputSamples; // engine-rate taps for displays (master)
    std::atomic<bool> publishSamples { false };

    std::atomic<float> inputLevel { 0.0f }, outputLevel { 0.0f };
    std::atomic<bool> soloLowBand { false }, soloMidBand { false }, soloHighBand { false };
    std::vector<float> estimate;
    std::atomic<float> hostSampleRate { 48000.0f };
    bool processingEnabled = true;
    std::atomic<int> lookAheadHops { 4 };
    bool isFollower = false;

    const juce::Array<float> hannWindow;
    const float frameScale;

private:
    struct Params;
    void hop() noexcept;
    void estimateReduction (const float* magnitudes) noexcept;
    void callHolder (ReverbModel* holder, int slot, float* targets, float sensitivity, float reduction) noexcept;
    void resetIfStale (ReverbModel* holder, int slot) noexcept;
    void applyBandSolo (float* samples, int numSamples) noexcept;

    juce::AudioProcessorValueTreeState& parameters;
    juce::AudioProcessor* processor;
    std::unique_ptr<Params> params;

    quenvald::RealFft fft { fftOrder };
    std::array<float, frameSize> frameBuffer {};
    std::array<float, 2 * frameSize> fftBuffer {};
    std::array<float, 2 * frameSize> synthBuffer {};
    std::array<float, 2 * frameSize> smoothBuffer {};
    int sampleCount = 0;
    std::array<float, hopSize> overlap {};

    // Complex spectra of the newest maxLookAheadHops + 1 analysis frames.
    std::array<std::array<float, 2 * numBins>, maxLookAheadHops + 1> spectrumRing {};
    int spectrumRingIndex = 0;

    std::array<float, numBins> magnitudes {}, outMagnitudes {}, work {}, display {};
    std::array<float, numBins * 2> outSpectrum {};
    std::array<float, numBins> smoothedTarget {};
    // Per-bin output gains for the current estimate and the output settings they were made
    // with; a follower takes the master's along with its estimate.
    struct GainSettings
    {
        bool enabled = true, difference = false;
        float makeup = 1.0f;
        bool operator== (const GainSettings& o) const noexcept { return enabled == o.enabled && difference == o.difference && makeup == o.makeup; }
    };
    std::array<float, numBins> gains {};
    GainSettings gainSettings;
    bool gainsValid = false;
    std::array<std::array<float, ReverbModel::numTargetBins>, 3> targets {};
    std::array<uint64_t, 3> lastHolderHop {};

    quenvald::StreamingRateConverter rateConverter;
    double preparedHostRate = 48000.0;
    double engineRate = 48000.0;
    bool directPath = true;
    int currentLookAhead = 4;
    uint64_t hopCount = 0;
    uint64_t copiedHop = 0;

    juce::IIRFilter lowMidFilter1, lowMidFilter2, midHighFilter1, midHighFilter2;
    int soloDesignBand = -1;
    float soloDesignLowMid = 0.0f, soloDesignMidHigh = 0.0f;
    double soloDesignRate = 0.0;

    std::mutex loadMutex;
};
} // namespace brisquelpro
