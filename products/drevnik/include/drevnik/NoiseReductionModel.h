#pragma once

#include "quenvald/NetworkSlot.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace fdeep { class model; class workspace; }

namespace drevnik
{
// The name of the built-in network everywhere: holders, the saved "current_model" attribute.
inline const juce::String builtInModelName { "BASE_MODEL" };

// One built noise network with the name it runs under: "BASE_MODEL" for the built-in network,
// otherwise the model's name (the file name of its model file without the extension). Built once
// off the audio thread and shared, read-only, by the holders; each holder evaluates it with its
// own working memory.
struct NoiseNetwork
{
    NoiseNetwork (fdeep::model&& m, juce::String modelName, bool isBuiltIn);
    ~NoiseNetwork();

    std::unique_ptr<fdeep::model> model;
    juce::String name;
    bool builtIn = false;
};

// Builds a network from a model text (nothing is written to standard output) and checks its
// interface: inputs [3,128] band features, [1,1] sensitivity, [128] GRU1 state, [256] GRU2s
// state; outputs [128] band reductions, [128] and [256] new states. Throws std::exception on any
// failure. Never on the audio thread.
// A network that is not the built-in one is refused, before any of its working memory is
// reserved, when its evaluation would need more than maxNetworkWorkingFloats floats.
inline constexpr std::size_t maxNetworkWorkingFloats = std::size_t (1) << 22;
std::shared_ptr<const NoiseNetwork> buildNoiseNetwork (const std::string& text, const juce::String& name, bool builtIn);

// The built-in network, built from the text the product embeds; null when the build carries none.
// Throws when the embedded text does not build.
std::shared_ptr<const NoiseNetwork> buildBuiltInNoiseNetwork();

// Holder of one noise network for one band of the master engine: the two recurrent states, the
// band features of its two previous calls, the per-band caps, the silence count. Once per hop
// the engine hands it the magnitudes of bins 0..393; it pools them into 128 log bands, runs the
// network on the features of this hop and the two before, and writes one reduction per bin
// (natural-log units), capped by the bin's band maximum.
//
// Networks are handed over with install() (never on the audio thread): the audio thread picks
// up the new one at its next prediction, with the states and features it has, and the
// previous one is released only after the audio thread has left any evaluation that may still
// use it. Name and network travel together, so what the holder reports is what it runs.
class NoiseReductionModel
{
public:
    static constexpr int numBands = 128;
    static constexpr int numBins = 394;
    static constexpr int gru1Size = 128;
    static constexpr int gru2Size = 256;
    static constexpr float featureFloor = -13.0f;

    NoiseReductionModel();
    ~NoiseReductionModel();

    NoiseReductionModel (const NoiseReductionModel&) = delete;
    NoiseReductionModel& operator= (const NoiseReductionModel&) = delete;

    // A holder with the built-in network when the build embeds one (otherwise none, named
    // "BASE_MODEL"). Throws only if the embedded network does not build.
    static std::unique_ptr<NoiseReductionModel> create();

    // Audio thread. magnitudes: >= 394 values; reduction: >= 394 values, written for bins 0..393
    // only when the network ran (returns true).
    bool predict (const float* magnitudes, float* reduction, float sensitivity) noexcept;

    // Zero states, two floor frames as history. Not while predict() runs.
    void reset() noexcept;

    // A network with this holder's working memory, ready to be handed over.
    struct Prepared;
    // Builds the working memory for `network` (allocates, may throw). Never on the audio thread.
    std::unique_ptr<Prepared> prepare (std::shared_ptr<const NoiseNetwork> network);
    // Publishes a prepared network (null: none, named "BASE_MODEL"). Never on the audio thread.
    void install (std::unique_ptr<Prepared> prepared);
    // prepare() and install() in one.
    void install (std::shared_ptr<const NoiseNetwork> network);
    // Hands one network to several holders (null entries are skipped); everything that can
    // fail happens before the first holder changes, so the holders never run different networks.
    static void installInAll (const std::array<NoiseReductionModel*, 3>& holders, const std::shared_ptr<const NoiseNetwork>& network);

    bool hasNetwork() const noexcept { return ! slot.isEmpty(); }
    // Name of the network installed (message thread or any other non-audio thread).
    juce::String getModelName() const;
    bool runsBuiltIn() const;
    const NoiseNetwork* peekNetwork() const noexcept;

    // Set by the engine before every predict().
    std::array<float, 3> bandMaxReduction { 0.0f, 0.0f, 0.0f };
    int lowMidBin = 50, midHighBin = 100;

    // State, public for tests.
    std::array<float, gru2Size> gru2State {};
    std::array<float, gru1Size> gru1State {};
    std::array<std::array<float, numBands>, 2> featureHistory {}; // [0] older, [1] newer
    int silentFrames = 10;
    int silenceLimit = 10;
    // Inputs of the last evaluation (3 x 128 rows oldest first, then the sensitivity).
    std::array<float, 3 * numBands> frameInput {};
    float sensitivityInput = 0.0f;

private:
    quenvald::NetworkSlot<Prepared> slot;

    mutable std::mutex nameMutex;
    juce::String modelName { builtInModelName };
    bool builtIn = true;

    std::array<float, numBins> magnitudeCopy {};
    std::array<float, numBands> features {};
    std::array<float, gru1Size> gru1Input {}, gru1Output {};
    std::array<float, gru2Size> gru2Input {}, gru2Output {};
    std::array<float, numBands> bandOutput {};
};
} // namespace drevnik
