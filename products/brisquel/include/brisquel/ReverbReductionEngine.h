#pragma once

#include "brisquel/EngineSettings.h"
#include "brisquel/ReverbModel.h"
#include "quenvald/RealtimeHandover.h"
#include "quenvald/SpectralFramePath.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace brisquel
{
// Brisquel's per-channel spectral reverb remover on the shared frame path
// (quenvald::SpectralFramePath): every 1024 engine samples it analyses a 2048-sample
// Hann-windowed frame. The master runs the selected room network on it and moves its per-bin
// estimate toward the network's target by at most 2 nepers per hop, within 0..12.21; every
// engine lowers the log magnitude of the frame four hops back by the estimate (never above
// magnitude 1 before the make-up) and resynthesises it. The engine runs at 44.1 kHz for
// 44.1 kHz hosts and at 48 kHz for every other rate, converting in a streaming way; input to
// output is exactly getLatencySamples() host samples.
class ReverbReductionEngine : public quenvald::DisplayFeed
{
public:
    using FramePath = quenvald::SpectralFramePath;
    static constexpr int frameSize = FramePath::frameSize;
    static constexpr int hopSize = FramePath::hopSize;
    static constexpr int numBins = FramePath::numBins;
    static constexpr int lookAheadHops = 4;
    static constexpr int outputQueueSize = 16384;
    static constexpr float slewLimit = 2.0f;    // largest change of an estimate value per hop
    static constexpr float estimateCap = 12.21f; // largest estimate value (about 106 dB)
    static constexpr int numRooms = 3;

    static FramePath::Options framePathOptions() noexcept
    {
        return { quenvald::engineRates::keep44k1Only, lookAheadHops, outputQueueSize };
    }

    static double engineRateFor (double hostRate) noexcept { return quenvald::engineRates::keep44k1Only (hostRate); }
    // Exact delay in host samples from input to output.
    static int computeLatencySamples (double hostRate) noexcept
    {
        return FramePath::computeLatency (framePathOptions(), hostRate, lookAheadHops);
    }

    // Builds the holder for a room name ("small", "medium", "large"); may throw.
    using ModelFactory = std::function<std::unique_ptr<ReverbModel> (const juce::String& name)>;
    static const char* roomName (int roomType) noexcept;

    ReverbReductionEngine();
    ~ReverbReductionEngine();

    ReverbReductionEngine (const ReverbReductionEngine&) = delete;
    ReverbReductionEngine& operator= (const ReverbReductionEngine&) = delete;

    //==========================================================================================
    // Network holders
    // A follower builds nothing. The master builds "small", "medium" and "large" with `factory`
    // (createReverbModel when empty); a build that throws or returns null leaves that room with
    // a holder without a network, and its reason in getLoadErrors(). Not for the audio thread.
    void loadModels (bool follower, const ModelFactory& factory = {});
    // The holder of room 0..2, or null (followers, other values).
    ReverbModel* getHolder (int roomType) const noexcept;
    bool hasNetwork (int roomType) const noexcept;
    // One line per room whose network did not load; empty when all loaded.
    juce::StringArray getLoadErrors() const { return loadErrors; }

    //==========================================================================================
    // Audio path
    // Back to silence for hostSampleRate: empty frame and queue, estimate 0. The holders keep
    // their states. Not for the audio thread while it processes this engine.
    void reset();
    // Processes `samples` in place (any length, 0 included) with these settings. Audio thread;
    // no allocation, no lock.
    void process (float* samples, int numSamples, const EngineSettings& settings) noexcept;
    // Takes all 1025 values of `source` as this engine's estimate.
    void copyEstimateFrom (const std::vector<float>& source) noexcept;
    // Copies the master's estimate when the master has run a hop since the last copy.
    void followEstimateOf (const ReverbReductionEngine& master) noexcept;

    // One hop of the estimate: each of the numBins values moves toward its target by at most
    // slewLimit and stays within 0..estimateCap; a target that is not finite counts as 0.
    static void moveEstimateToward (float* estimate, const float* target) noexcept;

    int getLatencySamples() const noexcept { return path.getLatency(); }
    double getEngineRate() const noexcept { return path.getEngineRate(); }
    uint64_t getHopCount() const noexcept { return path.getHopCount(); }
    // The target of the last hop (394 bins, then the tail value for the bins above).
    const std::array<float, numBins>& getLastTarget() const noexcept { return target; }

    //==========================================================================================
    std::unique_ptr<ReverbModel> smallRoomModel, mediumRoomModel, largeRoomModel; // master only
    std::vector<float> estimate;                // per-bin reduction in nepers, 0..estimateCap
    std::atomic<float> hostSampleRate { 48000.0f };
    bool isFollower = false;
    bool isActive = true;                       // the "bypass" parameter was off at the last hop

    std::atomic<float> inputLevel { 0.0f }, outputLevel { 0.0f }; // magnitude sums per hop (master)

private:
    const float* hop() noexcept;
    void analyseNewestFrame() noexcept;
    void updateEstimate() noexcept;
    void updateGains() noexcept;

    FramePath path { framePathOptions() };
    EngineSettings settings;
    juce::StringArray loadErrors;

    std::array<float, numBins> magnitudes {};
    std::array<float, numBins> target {};
    std::array<float, numBins> reductionGain {}; // exp (-estimate)
    std::array<float, 2 * numBins> outSpectrum {};
    uint64_t copiedHop = 0;
    bool gainsValid = false;
};
} // namespace brisquel
