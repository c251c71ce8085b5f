#pragma once

#include "quenvald/NetworkSlot.h"
#include "quenvald/NetworkWithWorkspace.h"

#include <fdeep/fdeep.hpp>

#include <array>
#include <atomic>
#include <memory>
#include <string>

namespace casmirel
{
// Holder of one of Casmirel's networks (inputs: four frames of 64 band features, the two
// recurrent states of 192 and 96 values; outputs: 64 band cuts and the two new states) with its
// recurrent states and the band features of its last nine calls. It turns the magnitudes of
// one analysed frame into a 309-point cut curve (natural-log units, positive = attenuation).
//
// The dynamic variant runs in the master engine on the audio thread; the analysis variant runs
// on the learning thread. A network is built off the audio thread (buildNetwork, which throws
// on any failure) and handed over with install(): the audio thread picks it up at its next
// prediction, and the previous one is released only after any evaluation using it has ended.
class EqEstimator
{
public:
    static constexpr int numBands = 64;
    static constexpr int numPoints = 309;
    static constexpr int historyFrames = 9;
    static constexpr int numFrameRows = 4;
    static constexpr int gru1Size = 192;
    static constexpr int gru2Size = 96;
    static constexpr float featureFloor = -13.0f;
    static constexpr float dynamicScale = 0.75f;
    static constexpr float analysisScale = 0.9f;

    // First bin and bin count of band b (0..63): 25 single bins, then 10 pairs, 10 fours,
    // 10 eights and 9 sixteens, up to bin 308.
    static constexpr int bandFirstBin (int b) noexcept
    {
        return b < 25 ? b : b < 35 ? 25 + 2 * (b - 25) : b < 45 ? 45 + 4 * (b - 35) : b < 55 ? 85 + 8 * (b - 45) : 165 + 16 * (b - 55);
    }
    static constexpr int bandWidth (int b) noexcept { return b < 25 ? 1 : b < 35 ? 2 : b < 45 ? 4 : b < 55 ? 8 : 16; }

    explicit EqEstimator (bool isAnalysisVariant);
    ~EqEstimator();

    EqEstimator (const EqEstimator&) = delete;
    EqEstimator& operator= (const EqEstimator&) = delete;

    // Fills `features` (64 values) from 309 magnitudes: natural log of each band's mean, limited
    // to [-13, 0], non-finite values at -13. Returns true when every band is at -13 (silence).
    static bool computeBandFeatures (const float* magnitudes, float* features) noexcept;

    // magnitudes: bins 0..308 of one frame. curve: 309 values the caller has zeroed; written
    // only when the network runs. Any silent frame resets the holder (the network sits out).
    // Returns true when the network ran. No allocation, no lock, no exception.
    bool predict (const float* magnitudes, float* curve) noexcept;

    // Zero states and nine silent frames of history.
    void reset() noexcept;

    // Builds a network from a model text and checks its inputs and outputs; throws on failure.
    // Every estimator of every instance that builds the same text gets one shared network.
    static std::shared_ptr<const fdeep::model> buildNetwork (const std::string& text);
    // Hands a built network over (null removes it), with a workspace of this estimator's own.
    // Never on the audio thread.
    void install (std::shared_ptr<const fdeep::model> network);
    // The embedded networks ("dynamic.json", "analysis.json" of models/casmirel/). Each throws
    // when its text is not built in or does not load; the previous network then stays.
    void loadDynamicModel();
    void loadAnalysisModel();
    static bool isEmbedded (const char* name) noexcept;

    bool hasModel() const noexcept { return ! slot.isEmpty(); }
    bool isAnalysis() const noexcept { return isAnalysisVariant; }

    // State, public for the engine and tests.
    std::array<float, gru1Size> gruState1 {};
    std::array<float, gru2Size> gruState2 {};
    int silentFrameCount = 1;
    const int silenceLimit = 1;
    // Analysis variant: mean scaled cut over bands 0..54 (bins 0..164) of the last run.
    float lastMeanReduction = 0.0f;
    std::atomic<bool> isLoading { false };

    // Inputs of the last evaluation (for tests): 4 x 64 rows, oldest first.
    const float* getLastFrameInput() const noexcept { return frameInput.data(); }

private:
    const float* historyFrame (int lag) const noexcept;

    using Installed = quenvald::NetworkWithWorkspace<const fdeep::model>;

    const bool isAnalysisVariant;
    quenvald::NetworkSlot<Installed> slot;

    std::array<float, historyFrames * numBands> history {};
    int historyWrite = 0;

    std::array<float, numBands> features {};
    std::array<float, numFrameRows * numBands> frameInput {};
    std::array<float, gru1Size> gru1Input {}, gru1Output {};
    std::array<float, gru2Size> gru2Input {}, gru2Output {};
    std::array<float, numBands> bandOutput {};
};
} // namespace casmirel
