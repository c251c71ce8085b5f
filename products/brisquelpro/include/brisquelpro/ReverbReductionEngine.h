#pragma once

#include "brisquelpro/EngineSettings.h"
#include "brisquelpro/ReverbModel.h"
#include "quenvald/RealtimeHandover.h"
#include "quenvald/SpectralFrameHistory.h"
#include "quenvald/SpectralFramePath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace brisquelpro
{
// Per-channel spectral reverb remover on the shared frame path (quenvald::SpectralFramePath):
// every 1024 engine samples it analyses a 2048-sample Hann-windowed frame; the master asks its
// network holders for a per-band reduction, smooths it over time (attack/release) and frequency
// (cepstral liftering) into `estimate`; every engine applies the estimate to the frame
// `lookAheadHops` hops back and resynthesises it by overlap-add. The engine runs at 48 kHz
// (44.1 kHz for 44.1/88.2 kHz hosts) and converts other host rates in a streaming way; the path
// from input to output delays the signal by exactly getLatencySamples() host samples.
class ReverbReductionEngine : public quenvald::DisplayFeed
{
public:
    using FramePath = quenvald::SpectralFramePath;
    static constexpr int fftOrder = FramePath::fftOrder;
    static constexpr int frameSize = FramePath::frameSize;
    static constexpr int hopSize = FramePath::hopSize;
    static constexpr int numBins = FramePath::numBins;
    static constexpr int historyFrames = 150;
    static constexpr int outputQueueSize = 20480;
    static constexpr int maxLookAheadHops = 4;
    static constexpr float logFallback = 12.21f;
    // Largest per-bin reduction a network target may ask for (natural-log units, about 52 dB).
    static constexpr float maxTargetReduction = 6.0f;

    static FramePath::Options framePathOptions() noexcept
    {
        return { quenvald::engineRates::keep44k1Family, maxLookAheadHops, outputQueueSize };
    }

    ReverbReductionEngine();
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
    // Processes `samples` in place (any length, 0 included) with these settings; they hold
    // until the next call. Audio thread; no allocation.
    void process (float* samples, int numSamples, const EngineSettings& settings) noexcept;
    void copyEstimateFrom (const std::vector<float>& source) noexcept;
    // Copies the master's estimate only when the master has run a hop since the last copy.
    void followEstimateOf (const ReverbReductionEngine& master) noexcept;

    static double engineRateFor (double hostRate) noexcept { return quenvald::engineRates::keep44k1Family (hostRate); }
    // Exact delay in host samples from input to output.
    static int computeLatencySamples (double hostRate, int lookAheadHops) noexcept
    {
        return FramePath::computeLatency (framePathOptions(), hostRate, lookAheadHops);
    }
    int getLatencySamples() const noexcept { return path.getLatency(); }

    // Cepstral smoothing of a per-bin reduction (numBins values, natural-log units) in place.
    void smoothLogSpectrum (float* reductions) noexcept;

    uint64_t getHopCount() const noexcept { return path.getHopCount(); }

    //==========================================================================================
    // Shared with the processor and the editor
    std::atomic<bool> expertMode { false };
    std::unique_ptr<ReverbModel> modelLow, modelMid, modelHigh;

    quenvald::SpectralFrameHistory analysisHistory { historyFrames, numBins };
    quenvald::SpectralFrameHistory outputHistory { historyFrames, numBins };    // displays: copyFrame
    quenvald::SpectralFrameHistory reductionHistory { historyFrames, numBins }; // displays: copyFrame


    std::atomic<float> inputLevel { 0.0f }, outputLevel { 0.0f };
    std::atomic<bool> soloLowBand { false }, soloMidBand { false }, soloHighBand { false };
    std::vector<float> estimate;
    std::atomic<float> hostSampleRate { 48000.0f };
    bool processingEnabled = true;
    std::atomic<int> lookAheadHops { 4 };
    bool isFollower = false;

private:
    // Per-bin output gains for the current estimate and the output settings they were made
    // with; a follower takes the master's along with its estimate.
    struct GainSettings
    {
        bool enabled = true, difference = false;
        float makeup = 1.0f;
        bool operator== (const GainSettings& o) const noexcept { return enabled == o.enabled && difference == o.difference && makeup == o.makeup; }
    };
    using Targets = std::array<float, ReverbModel::numTargetBins>;

    // One hop: analysis of the newest frame, the master's estimate, the output frame.
    const float* hop() noexcept;
    bool analyseNewestFrame() noexcept;
    void updateGains() noexcept;
    bool applyGains (const float* frameMagnitudes, const float* frameSpectrum) noexcept;

    // The estimate (master): network targets per band, smoothed in time and frequency.
    void estimateReduction() noexcept;
    void evaluateBroadband() noexcept;
    void evaluateBands() noexcept;
    float fallbackTarget (bool expert) const noexcept;
    void timeCoefficients (bool expert, float* attack, float* release) const noexcept;
    void smoothTargetsInTime (bool expert, float fallback) noexcept;
    void publishEstimate() noexcept;

    void callHolder (ReverbModel* holder, float* targets, float sensitivity, float reduction) noexcept;
    void applyBandSolo (float* samples, int numSamples) noexcept;

    FramePath path { framePathOptions() };
    EngineSettings settings;

    // Scratch of the cepstral smoothing: a spectrum and its real cepstrum.
    std::array<float, 2 * frameSize> lifterSpectrum {};
    std::array<float, 2 * frameSize> cepstrum {};

    std::array<float, numBins> magnitudes {}, outMagnitudes {}, work {}, display {};
    std::array<float, numBins * 2> outSpectrum {};
    std::array<float, numBins> smoothedTarget {};
    std::array<float, numBins> gains {};
    GainSettings gainSettings;
    bool gainsValid = false;
    std::array<Targets, 3> targets {};
    uint64_t copiedHop = 0;

    juce::IIRFilter lowMidFilter1, lowMidFilter2, midHighFilter1, midHighFilter2;
    int soloDesignBand = -1;
    float soloDesignLowMid = 0.0f, soloDesignMidHigh = 0.0f;
    double soloDesignRate = 0.0;

    std::mutex loadMutex;
};
} // namespace brisquelpro
