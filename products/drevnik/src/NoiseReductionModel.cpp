/*
 * Turns each hop's magnitude spectrum into per-bin reductions with a recurrent network. Network
 * text is parsed, checked for its sizes and shared between holders; prepare wraps the shared
 * network for one holder, and install puts the result in the slot that predict reads. predict
 * carries the recurrent states, two earlier feature frames and a silence count in the holder, so
 * hops must come in time order. The model name and built-in flag sit behind their own mutex, which
 * predict does not take.
 */
#include "drevnik/NoiseReductionModel.h"

#include "qv_models_drevnik.h"
#include "quenvald/BandFeatures.h"
#include "quenvald/NetworkWithWorkspace.h"
#include "quenvald/SharedNetworks.h"

#include <fdeep/fdeep.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace drevnik
{
NoiseNetwork::NoiseNetwork (fdeep::model&& m, juce::String modelName, bool isBuiltIn)
    : model (std::make_unique<fdeep::model> (std::move (m))), name (std::move (modelName)), builtIn (isBuiltIn)
{
}

NoiseNetwork::~NoiseNetwork() = default;

namespace
{
    // Rejects a network whose tensors would not fit the fixed arrays that predict hands over as
    // bare pointers. Only the element count of each tensor is compared, so its dimensions may be
    // arranged in different ways.
    void checkInterface (const fdeep::model& m)
    {
        // The order is that of `inputs` in predict: three feature frames, the sensitivity, then
        // the two states.
        static constexpr std::size_t inputSizes[] = { 3 * NoiseReductionModel::numBands, 1, NoiseReductionModel::gru1Size,
                                                       NoiseReductionModel::gru2Size };
        static constexpr std::size_t outputSizes[] = { NoiseReductionModel::numBands, NoiseReductionModel::gru1Size,
                                                        NoiseReductionModel::gru2Size };
        const auto& ins = m.get_input_shapes();
        const auto& outs = m.get_output_shapes();

        if (ins.size() != 4 || outs.size() != 3)
            throw std::runtime_error ("the network does not have the noise network's 4 inputs and 3 outputs");

        for (std::size_t i = 0; i < 4; ++i)
            if (ins[i].volume() != inputSizes[i])
                throw std::runtime_error ("input " + std::to_string (i) + " of the network has the wrong size");

        for (std::size_t i = 0; i < 3; ++i)
            if (outs[i].volume() != outputSizes[i])
                throw std::runtime_error ("output " + std::to_string (i) + " of the network has the wrong size");
    }

    constexpr const char* builtInTextName = "base_model.json";
} // namespace

// Name and origin are part of the sharing key because the NoiseNetwork stores both: the same text
// under another name must not return an object that carries the first name.
std::shared_ptr<const NoiseNetwork> buildNoiseNetwork (const std::string& text, const juce::String& name, bool builtIn)
{
    // Every band holder of every instance that loads this text evaluates one shared network.
    const std::string kind = "noise network\n" + name.toStdString() + (builtIn ? "\nbuilt-in" : "\nfile");

    return quenvald::SharedNetworks::get<const NoiseNetwork> (kind, text, [&] {
        // A model file may declare any shapes in a few hundred bytes: what its evaluation would
        // need is checked on the plan, before the memory is reserved. The noise network needs
        // well under a megabyte.
        auto m = builtIn ? fdeep::read_model_from_string (text, true, [] (const std::string&) {}, 0.0001f)
                         : fdeep::read_model_with_memory_limit (text, maxNetworkWorkingFloats, true, [] (const std::string&) {}, 0.0001f);
        checkInterface (m);
        return std::make_shared<const NoiseNetwork> (std::move (m), name, builtIn);
    });
}

// Gives null when the embedded text is not found; a holder that installs null makes predict return
// false.
std::shared_ptr<const NoiseNetwork> buildBuiltInNoiseNetwork()
{
    const auto t = quenvald::models::drevnik::find (builtInTextName);

    if (t.data == nullptr || t.size <= 0)
        return {};

    return buildNoiseNetwork (std::string (t.data, (size_t) t.size), builtInModelName, true);
}

//==============================================================================================
struct NoiseReductionModel::Prepared : quenvald::NetworkWithWorkspace<const NoiseNetwork>
{
    using NetworkWithWorkspace::NetworkWithWorkspace;
};

NoiseReductionModel::NoiseReductionModel()
{
    reset();
}

NoiseReductionModel::~NoiseReductionModel() = default;

std::unique_ptr<NoiseReductionModel> NoiseReductionModel::create()
{
    auto holder = std::make_unique<NoiseReductionModel>();
    holder->install (buildBuiltInNoiseNetwork());
    return holder;
}

// The history starts at featureFloor, not zero, so the first hops see earlier frames at the floor
// level of the features.
void NoiseReductionModel::reset() noexcept
{
    gru1State.fill (0.0f);
    gru2State.fill (0.0f);

    for (auto& row : featureHistory)
        row.fill (featureFloor);
}

std::unique_ptr<NoiseReductionModel::Prepared> NoiseReductionModel::prepare (std::shared_ptr<const NoiseNetwork> network)
{
    if (network == nullptr)
        return {};

    return std::make_unique<Prepared> (std::move (network));
}

// Works in two passes: the items for all holders are prepared first, so an exception there leaves
// each of them on its present network. Null holders are skipped.
void NoiseReductionModel::installInAll (const std::array<NoiseReductionModel*, 3>& holders, const std::shared_ptr<const NoiseNetwork>& network)
{
    std::array<std::unique_ptr<Prepared>, 3> prepared;

    for (size_t b = 0; b < holders.size(); ++b)
        if (holders[b] != nullptr)
            prepared[b] = holders[b]->prepare (network);

    for (size_t b = 0; b < holders.size(); ++b)
        if (holders[b] != nullptr)
            holders[b]->install (std::move (prepared[b]));
}

void NoiseReductionModel::install (std::shared_ptr<const NoiseNetwork> network)
{
    install (prepare (std::move (network)));
}

// A null item is reported under the built-in name. Both values are read before the move, which
// leaves item empty.
void NoiseReductionModel::install (std::unique_ptr<Prepared> item)
{
    const juce::String name = item != nullptr ? item->network->name : builtInModelName;
    const bool isBuiltIn = item == nullptr || item->network->builtIn;

    slot.install (std::move (item));

    std::lock_guard<std::mutex> lock (nameMutex);
    modelName = name;
    builtIn = isBuiltIn;
}

juce::String NoiseReductionModel::getModelName() const
{
    std::lock_guard<std::mutex> lock (nameMutex);
    return modelName;
}

bool NoiseReductionModel::runsBuiltIn() const
{
    std::lock_guard<std::mutex> lock (nameMutex);
    return builtIn;
}

const NoiseNetwork* NoiseReductionModel::peekNetwork() const noexcept
{
    const auto* item = slot.peek();
    return item != nullptr ? item->network.get() : nullptr;
}

// Evaluates one hop. A false return, for no network or a long silence, leaves reduction unwritten,
// so the caller needs its own answer for that case.
bool NoiseReductionModel::predict (const float* magnitudes, float* reduction, float sensitivity) noexcept
{
    quenvald::NetworkSlot<Prepared>::Use use (slot);
    Prepared* item = use.get();

    if (item == nullptr)
        return false;

    // States, feature history and the silence count carry on from hop to hop, over hops this
    // holder sat out and over a change of network alike.
    std::copy (magnitudes, magnitudes + numBins, magnitudeCopy.begin());
    const bool silent = quenvald::computeBandFeatures (magnitudeCopy.data(), features.data());

    // Oldest frame first: the frame before last starts at 0, the last one at numBands and this one
    // at 2 * numBands.
    std::copy (featureHistory[0].begin(), featureHistory[0].end(), frameInput.begin());
    std::copy (featureHistory[1].begin(), featureHistory[1].end(), frameInput.begin() + numBands);
    std::copy (features.begin(), features.end(), frameInput.begin() + 2 * numBands);
    // Shift before storing; the other order would put the current frame in both places.
    featureHistory[0] = featureHistory[1];
    featureHistory[1] = features;

    // The states feed back into the network, so one NaN or infinity could otherwise persist from
    // hop to hop.
    auto clean = [] (float v) noexcept { return std::isfinite (v) ? v : 0.0f; };
    std::transform (gru1State.begin(), gru1State.end(), gru1Input.begin(), clean);
    std::transform (gru2State.begin(), gru2State.end(), gru2Input.begin(), clean);

    if (! silent)
        silentFrames = 0;
    else if (silentFrames < std::numeric_limits<int>::max())
        ++silentFrames;

    // After silenceLimit silent hops in a row the evaluation is skipped; the next audible hop
    // starts from zero states but with an up-to-date feature history.
    if (silentFrames >= silenceLimit)
    {
        gru1State.fill (0.0f);
        gru2State.fill (0.0f);
        return false;
    }

    // The built-in network was trained on sensitivities mapped into 0.35..0.85.
    const float s = clean (sensitivity);
    // For the built-in network 0 becomes 0.35, 0.5 becomes 0.6 and 1 becomes 0.85; a network from
    // a file gets the finite value unchanged.
    sensitivityInput = item->network->builtIn ? (float) (0.5 * (double) s + 0.35) : s;

    const float* inputs[] = { frameInput.data(), &sensitivityInput, gru1Input.data(), gru2Input.data() };
    float* outputs[] = { bandOutput.data(), gru1Output.data(), gru2Output.data() };
    item->predict (inputs, outputs);

    gru1State = gru1Output;
    gru2State = gru2Output;

    // Spread the band values over the bins, each capped by its region's maximum; bins 0..2 take
    // bin 3's value.
    using quenvald::bandfeatures::bandFirstBin;
    using quenvald::bandfeatures::bandWidth;

    for (int b = 0; b < numBands; ++b)
    {
        const float r = bandOutput[(size_t) b];

        for (int k = std::max (3, bandFirstBin (b)); k < bandFirstBin (b) + bandWidth (b); ++k)
        {
            // With lowMidBin 20 and midHighBin 100, bins up to 15 take cap 0, bins 16 to 97 cap 1
            // and the rest cap 2.
            const float cap = bandMaxReduction[(size_t) (k < lowMidBin - 4 ? 0 : k < midHighBin - 2 ? 1 : 2)];
            reduction[k] = cap < r ? cap : r; // a NaN band value passes (the engine caps it)
        }
    }

    reduction[0] = reduction[1] = reduction[2] = reduction[3];
    return true;
}
} // namespace drevnik
