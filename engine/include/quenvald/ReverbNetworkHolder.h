#pragma once

#include "quenvald/BandFeatures.h"
#include "quenvald/SpectralFrameHistory.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fdeep { class model; }

namespace quenvald
{
// One loaded reverberation network: the model plus its variant number (-1 for a network read
// from a text given at run time, or a product's own numbering). Built off the audio thread and
// never changed afterwards: every holder of every instance that loads the same text shares it
// (SharedNetworks), each evaluating it with a workspace of its own.
struct ReverbNetwork
{
    explicit ReverbNetwork (fdeep::model&& m, int variantNumber);
    ~ReverbNetwork();

    std::unique_ptr<fdeep::model> model;
    int variant = -1;
};

// What differs between the products' network holders.
struct ReverbHolderOptions
{
    // The band features the history holds until nine frames have been pushed.
    float initialFeatureValue = bandfeatures::featureFloor;
    // At the silence limit the states are zeroed and, when this is set, the history is filled
    // with floor frames again (ReverbNetworkHolder::reset()); otherwise it keeps the frames pushed.
    bool silenceResetsHistory = true;
};

// Holder of one recurrent reverberation network (the reverb products' architecture: five
// frames of 128 band features, two controls, GRU states of 128 and 192 values in; 128 band
// reductions and the two new states out) with its recurrent states, the band features of its
// last nine calls and its silence count.
//
// Networks are built into new objects by buildNetworkFromText (off the audio thread; it throws
// on any failure) and handed over with install(): the audio thread picks up the new network at
// its next prediction, and the previous one is released only after the audio thread has left
// any evaluation that may still use it.
class ReverbNetworkHolder
{
public:
    static constexpr int numBands = 128;
    static constexpr int numTargetBins = 394;
    static constexpr int numFrameRows = 5;
    static constexpr int gru1Size = 128;
    static constexpr int gru2Size = 192;

    using Options = ReverbHolderOptions;

    explicit ReverbNetworkHolder (Options options = {});
    ~ReverbNetworkHolder();

    ReverbNetworkHolder (const ReverbNetworkHolder&) = delete;
    ReverbNetworkHolder& operator= (const ReverbNetworkHolder&) = delete;

    // Audio thread. magnitudes: the newest analysis frame (at least 394 bins). targets: at least
    // 394 values; bins 0..393 receive the network's band values spread over their bins when the
    // network is evaluated, and are untouched otherwise. The frame input is the features of 8,
    // 6, 4 and 2 calls ago and of this call, oldest first. After `silentFrameLimit` silent
    // frames in a row the network stays off and the states are zeroed. Returns true when the
    // network was evaluated. No allocation, no lock, no exception.
    bool predict (const float* magnitudes, float* targets, float sensitivity, float reduction) noexcept;
    bool predict (const float* magnitudes, std::vector<float>& targets, float sensitivity, float reduction) noexcept;

    // True when this holder would give exactly the same result as `other` for the same call:
    // the same network, recurrent states, feature history and silence count. Audio thread.
    bool hasSameContextAs (const ReverbNetworkHolder& other) const noexcept;
    // Takes over the context `other` has after a call (states, history, silence count), as if
    // this holder had made the same call. Audio thread; no allocation.
    void copyContextFrom (const ReverbNetworkHolder& other) noexcept;

    // Zero states, nine floor frames in the feature history (write index unchanged).
    void reset() noexcept;
    const Options& getOptions() const noexcept { return options; }

    // Builds a network from a model text and checks its inputs and outputs against the
    // architecture; throws std::exception on any failure. Never call on the audio thread.
    static std::shared_ptr<ReverbNetwork> buildNetworkFromText (const std::string& text, int variantNumber = -1);

    // Hands a built network to this holder (null removes the network). Blocks only until the
    // audio thread has left a running evaluation. Never call on the audio thread.
    void install (std::shared_ptr<ReverbNetwork> network);
    void loadFromText (const std::string& text);

    bool hasModel() const noexcept { return active.load() != nullptr; }
    // Variant of the installed network: -1 for none or a network read from a text.
    int getInstalledVariant() const noexcept;
    const ReverbNetwork* getNetwork() const noexcept { return activeNetwork.load(); }

    // State, public for the engines and for tests.
    std::array<float, gru2Size> gru2State {};
    std::array<float, gru1Size> gru1State {};
    std::atomic<bool> isLoading { false };
    const int numBandsOut = numBands;
    SpectralFrameHistory featureHistory { 9, numBands };
    int silentFrameLimit = 10;
    int silentFrameCount = 10;

    // Inputs given to the last evaluation (for tests): 5 x 128 frame rows, oldest first.
    const float* getLastFrameInput() const noexcept { return frameInput.data(); }

private:
    struct Installed; // the shared network with this holder's own workspace

    void fillHistory (float value) noexcept;

    const Options options;
    std::mutex installMutex;                 // serialises loaders; never taken by the audio thread
    std::unique_ptr<Installed> owned;        // loader side ownership
    std::atomic<Installed*> active { nullptr }; // what the audio thread evaluates
    std::atomic<const ReverbNetwork*> activeNetwork { nullptr }; // its network, for looks and comparisons
    std::atomic<uint32_t> useEpoch { 0 };    // odd while the audio thread is inside an evaluation

    std::array<float, numTargetBins> magnitudeCopy {};
    std::array<float, numBands> features {};
    std::array<float, numFrameRows * numBands> frameInput {};
    std::array<float, 1> sensitivityInput {}, reductionInput {};
    std::array<float, gru1Size> gru1Input {};
    std::array<float, gru2Size> gru2Input {};
    std::array<float, numBands> bandOutput {};
    std::array<float, gru1Size> gru1Output {};
    std::array<float, gru2Size> gru2Output {};
};
} // namespace quenvald
