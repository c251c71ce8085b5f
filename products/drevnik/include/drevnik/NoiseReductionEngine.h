#pragma once

#include "drevnik/NoiseReductionModel.h"
#include "drevnik/Parameters.h"
#include "drevnik/SteadyNoiseEstimator.h"
#include "quenvald/RealtimeHandover.h"
#include "quenvald/SpectralFrameHistory.h"
#include "quenvald/SpectralFramePath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <memory>

namespace drevnik
{
// Per-channel noise reducer on the shared frame path (quenvald::SpectralFramePath). A 75 Hz
// high-pass removes rumble; every 1024 engine samples a 2048-sample Hann-windowed frame is
// analysed. The master turns the newest frame into a per-bin reduction: its network holders
// estimate impulsive noise (broadband, or per band in spectral mode) and, in expert mode, the
// steady-noise estimator estimates stationary noise; the larger of the two counts, limited in
// how fast it may change, capped and smoothed across frequency. Every engine applies the
// reduction to the frame one hop older (one hop of look-ahead) with the make-up gain, or
// outputs only what was removed (difference), and resynthesises by overlap-add. Followers apply
// the master's reduction to the left and right channels.
//
// The engine runs at 48 kHz (44.1 kHz for 44.1 and 88.2 kHz hosts) and converts other rates in
// a streaming way; input to output is delayed by exactly getLatencySamples() host samples (3072
// at 44.1 and 48 kHz). After prepare() nothing here allocates or locks on the audio thread.
class NoiseReductionEngine : public quenvald::DisplayFeed
{
public:
    using FramePath = quenvald::SpectralFramePath;
    static constexpr int frameSize = FramePath::frameSize;
    static constexpr int hopSize = FramePath::hopSize;
    static constexpr int numBins = FramePath::numBins;
    static constexpr int numEstimatedBins = 394;
    static constexpr int lookAheadHops = 1;
    static constexpr int historyFrames = 150;
    static constexpr float slewLimit = 6.0f;
    static constexpr float reductionCap = 12.21f;

    static FramePath::Options framePathOptions() noexcept { return { quenvald::engineRates::keep44k1Family, lookAheadHops, 20480 }; }
    static int computeLatencySamples (double hostRate) noexcept
    {
        return FramePath::computeLatency (framePathOptions(), hostRate, lookAheadHops);
    }

    NoiseReductionEngine();
    ~NoiseReductionEngine();

    NoiseReductionEngine (const NoiseReductionEngine&) = delete;
    NoiseReductionEngine& operator= (const NoiseReductionEngine&) = delete;

    // A master (false) creates its three holders with the built-in network; a follower creates
    // none. Throws only when the embedded network does not build.
    void setFollower (bool follower);
    bool isFollower() const noexcept { return follower; }

    // Host rate; allocates (rate tables). Then reset().
    void prepare (double sampleRate);
    // Back to silence at the prepared rate. Not while process() runs.
    void reset();

    // Processes `samples` in place with these settings. Audio thread; no allocation.
    void process (float* samples, int numSamples, const EngineSettings& settings) noexcept;
    // Takes the master's reduction when the master has made a hop since the last copy.
    void followReductionOf (const NoiseReductionEngine& master) noexcept;
    void copyGainsFrom (const float* masterReduction) noexcept;

    int getLatencySamples() const noexcept { return path.getLatency(); }
    double getHostRate() const noexcept { return path.getHostRate(); }
    double getEngineRate() const noexcept { return path.getEngineRate(); }
    uint64_t getHopCount() const noexcept { return path.getHopCount(); }

    // Crossover bin of a frequency at the engine's rate.
    int crossoverBin (float hz) const noexcept;

    // Holders (master only): low, mid, high; the low one also serves broadband operation.
    NoiseReductionModel* holder (int band) const noexcept { return holders[(size_t) band].get(); }
    // Installs one network into the three holders (null: none). Never on the audio thread.
    void installNetwork (const std::shared_ptr<const NoiseNetwork>& network);

    //==========================================================================================
    std::array<float, numBins> binReduction {};   // smoothed per-bin reduction of the last hop
    SteadyNoiseEstimator estimator;
    quenvald::SpectralFrameHistory outputHistory { historyFrames, numBins };    // displays: copyFrame
    quenvald::SpectralFrameHistory reductionHistory { historyFrames, numBins }; // displays: copyFrame
    std::atomic<float> inputLevel { 0.0f }, outputLevel { 0.0f };
    std::atomic<bool> lowBandSolo { false }, midBandSolo { false }, highBandSolo { false };

private:
    const float* hop() noexcept;
    void estimate (bool active) noexcept;
    void smoothReduction (float* r) noexcept;
    bool buildOutput (bool active) noexcept;
    void applyBandSolo (float* samples, int numSamples) noexcept;

    FramePath path { framePathOptions() };
    EngineSettings settings;
    bool follower = false;
    std::array<std::unique_ptr<NoiseReductionModel>, 3> holders;

    juce::IIRFilter highPass;
    double highPassRate = 0.0;

    std::array<float, numBins> magnitudes {}, previousReduction {}, work {}, display {}, outMagnitudes {};
    std::array<float, 2 * numBins> outSpectrum {};
    std::array<std::array<float, numEstimatedBins>, 4> vectors {};
    std::array<float, 2 * frameSize> smoothSpectrum {}, cepstrum {};
    uint64_t copiedHop = 0;

    juce::IIRFilter solo1, solo2, solo3, solo4;
    int soloBand = -1;
    float soloLowMid = 0.0f, soloMidHigh = 0.0f;
    double soloRate = 0.0;
};
} // namespace drevnik
