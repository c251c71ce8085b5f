/*
 * Loads the denoise and equaliser networks and turns each hop's magnitudes into one attenuation
 * per bin. Text becomes a checked, shared SpeechNetwork; install hands it to a model's slot, and
 * process takes it from there. Both process methods pool bins into band features, feed the
 * recurrent states of the previous hop to the network, keep the new states and spread the band
 * outputs back over the bins. The states belong to the model and not to the shared network, and
 * they start from zero whenever the installed item changes.
 */
#include "tarnavel/DenoiseModel.h"
#include "tarnavel/EqModel.h"

#include "quenvald/BandFeatures.h"
#include "quenvald/NetworkWithWorkspace.h"
#include "quenvald/SharedNetworks.h"

#include <fdeep/fdeep.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tarnavel
{
//==============================================================================================
SpeechNetwork::SpeechNetwork (fdeep::model&& m, Kind k)
    : model (std::make_unique<fdeep::model> (std::move (m))), kind (k)
{
}

// Defined where fdeep::model is a complete type, which the unique_ptr member needs in order to
// delete it.
SpeechNetwork::~SpeechNetwork() = default;

// Builds and checks one network; buildSpeechNetwork shares what this builds.
static std::shared_ptr<const SpeechNetwork> buildUnsharedSpeechNetwork (const std::string& text, SpeechNetwork::Kind kind)
{
    const bool denoise = kind == SpeechNetwork::Kind::denoise;
    const char* what = denoise ? "denoise network" : "equaliser network";
    auto fail = [what] (const std::string& message) { throw std::runtime_error (std::string (what) + ": " + message); };

    // Verification is on, so the test data stored with the model is run within a tolerance of
    // 0.0001 and a mismatch throws. The empty logger drops fdeep's progress messages.
    fdeep::model m = fdeep::read_model_from_string (text, true, [] (const std::string&) {}, 0.0001f, {});

    const auto& ins = m.get_input_shapes();
    const auto& outs = m.get_output_shapes();
    const std::size_t numIns = denoise ? 4 : 3, numOuts = denoise ? 4 : 3;

    if (ins.size() != numIns || outs.size() != numOuts)
        fail ("unexpected number of inputs or outputs");

    const std::size_t bandInput = denoise ? 3 * 128 : 128;
    // The recurrent states are the last two inputs for both kinds: inputs 2 and 3 for denoise, 1
    // and 2 for the equaliser.
    const std::size_t g1 = ins[numIns - 2].volume(), g2 = ins[numIns - 1].volume();
    const std::size_t maxG1 = 128, maxG2 = denoise ? 256 : 192;

    if (ins[0].volume() != bandInput || (denoise && ins[1].volume() != 1))
        fail ("band or level input of the wrong size");

    // process copies this many state values without a check of its own, so the sizes are limited
    // here. The limits also make the casts to int below lossless.
    if (g1 == 0 || g1 > maxG1 || g2 == 0 || g2 > maxG2)
        fail ("recurrent state of an unsupported size");

    // State outputs must match the state inputs in size, because process feeds them back on the
    // next hop.
    if (outs[0].volume() != 128 || outs[1].volume() != g1 || outs[2].volume() != g2 || (denoise && outs[3].volume() != 128))
        fail ("outputs of the wrong size");

    // g1 and g2 are plain copies, so they stay usable after m has been moved from.
    auto net = std::make_shared<SpeechNetwork> (std::move (m), kind);
    net->gru1Size = (int) g1;
    net->gru2Size = (int) g2;
    net->name = net->model->name();
    return net;
}

std::shared_ptr<const SpeechNetwork> buildSpeechNetwork (const std::string& text, SpeechNetwork::Kind kind)
{
    // Every instance that loads this text evaluates one shared network, each with its own
    // workspace and states.
    const char* what = kind == SpeechNetwork::Kind::denoise ? "denoise network" : "equaliser network";
    // The lambda captures text and kind by reference, so it may run only before this function
    // returns.
    return quenvald::SharedNetworks::get<const SpeechNetwork> (what, text, [&] { return buildUnsharedSpeechNetwork (text, kind); });
}

namespace
{
    float finiteOrZero (float v) noexcept { return std::isfinite (v) ? v : 0.0f; }

    // Bin k of bins 0..393 takes the band that pools it (bins 0 and 1 are set by the caller).
    int bandOfBin (int bin) noexcept
    {
        // Bands widen with frequency: one bin up to 29, then two, four and eight bins. Bin 100
        // gives 60 + 10 / 4 = 62, and the top bin 393 gives 120 + 63 / 8 = 127, the last of the
        // 128 bands.
        return bin < 30 ? bin : bin < 90 ? 30 + (bin - 30) / 2 : bin < 330 ? 60 + (bin - 90) / 4 : 120 + (bin - 330) / 8;
    }

    // v limited to [lo, hi]; a NaN gives 0.
    float bounded (float v, float lo, float hi) noexcept
    {
        // A NaN compares false, so the limiting below would turn it into lo, which is negative for
        // the equaliser.
        if (! (v == v))
            return 0.0f;

        return std::min (hi, std::max (lo, v));
    }
} // namespace

//==============================================================================================
struct DenoiseModel::Installed : quenvald::NetworkWithWorkspace<const SpeechNetwork>
{
    using NetworkWithWorkspace::NetworkWithWorkspace;
};

DenoiseModel::DenoiseModel() = default;
DenoiseModel::~DenoiseModel() = default;

// Passing null removes the network. A network of the wrong kind throws before the slot is touched,
// so the current one stays.
void DenoiseModel::install (std::shared_ptr<const SpeechNetwork> network)
{
    if (network != nullptr && network->kind != SpeechNetwork::Kind::denoise)
        throw std::invalid_argument ("not a denoise network");

    slot.install (network != nullptr ? std::make_unique<Installed> (std::move (network)) : nullptr);
}

std::shared_ptr<const SpeechNetwork> DenoiseModel::getNetwork() const
{
    const auto* item = slot.peek();
    return item != nullptr ? item->network : nullptr;
}

void DenoiseModel::reset() noexcept
{
    gru1State.fill (0.0f);
    gru2State.fill (0.0f);
    // Only this model reads its feature history, on the audio thread that resets it: no lock.
    featureHistory.clearUnshared();
}

// Returns true once attenuations holds numBins values. On false, without a network or after
// lasting silence, the array has not been written.
bool DenoiseModel::process (const float* magnitudes, float* attenuations, float levelValue,
                            std::atomic<float>& speechPresence) noexcept
{
    decltype (slot)::Use use (slot);
    auto* item = use.get();

    if (item == nullptr || magnitudes == nullptr || attenuations == nullptr)
        return false;

    // A network handed over since the last hop starts from zero states.
    if (item != lastUsed)
    {
        gru1State.fill (0.0f);
        gru2State.fill (0.0f);
        lastUsed = item;
    }

    const auto& net = *item->network;
    const bool silent = quenvald::computeBandFeatures (magnitudes, features.data());

    // The input is the two stored frames followed by the current one. The copy has to come before
    // the push, which would otherwise put the current frame into the history part as well.
    std::copy_n (featureHistory.getFrame (-1), numBands, frameInput.begin());
    std::copy_n (featureHistory.getFrame (0), numBands, frameInput.begin() + numBands);
    std::copy (features.begin(), features.end(), frameInput.begin() + 2 * numBands);
    featureHistory.push (features.data(), features.data());

    // Non-finite state values enter the network as 0, so one bad output does not keep circulating
    // through the recurrence.
    std::transform (gru1State.begin(), gru1State.begin() + net.gru1Size, gru1Input.begin(), finiteOrZero);
    std::transform (gru2State.begin(), gru2State.begin() + net.gru2Size, gru2Input.begin(), finiteOrZero);

    // The count saturates at silentFrameLimit + 1, so long silence cannot overflow it, and one hop
    // with sound sets it back to 0. Silent hops below the limit still run through the network.
    silentFrameCount = silent ? std::min (silentFrameCount, silentFrameLimit) + 1 : 0;

    if (silentFrameCount >= silentFrameLimit)
    {
        gru1State.fill (0.0f);
        gru2State.fill (0.0f);
        speechPresence.exchange (0.0f);
        return false;
    }

    levelInput[0] = std::isfinite (levelValue) ? levelValue : 0.5f;

    // The order of these pointers must match the input and output shapes checked in
    // buildUnsharedSpeechNetwork.
    const float* inputs[] = { frameInput.data(), levelInput.data(), gru1Input.data(), gru2Input.data() };
    float* outputs[] = { bandOutput.data(), gru1Output.data(), gru2Output.data(), presenceOutput.data() };
    item->predict (inputs, outputs);

    std::copy_n (gru1Output.begin(), net.gru1Size, gru1State.begin());
    std::copy_n (gru2Output.begin(), net.gru2Size, gru2State.begin());

    // Starting from 0 and capping at 1 below keeps the hop's presence within 0..1, whatever the
    // network returns.
    float m = 0.0f;

    for (int b = firstPresenceBand; b <= lastPresenceBand; ++b)
        if (presenceOutput[(size_t) b] > m) // a NaN never wins
            m = presenceOutput[(size_t) b];

    m = std::min (m, 1.0f);
    const float p = speechPresence.load();
    // Smoothed towards the newest hop: a previous 0.5 and a peak of 1 give 0.15 + 0.7 = 0.85.
    speechPresence.exchange (0.3f * (std::isfinite (p) ? p : 0.0f) + 0.7f * m);

    const float s = std::isfinite (strength) ? std::max (0.0f, strength) : 0.0f;
    // Bins 0 and 1 ignore the network and take the strength itself, capped at 13. The other bins
    // are limited to 0..s, so a strength of 0 gives 0 everywhere.
    attenuations[0] = attenuations[1] = std::min (s, 13.0f);

    for (int bin = 2; bin < numBins; ++bin)
        attenuations[bin] = bounded (bandOutput[(size_t) bandOfBin (bin)], 0.0f, s);

    return true;
}

//==============================================================================================
struct EqModel::Installed : quenvald::NetworkWithWorkspace<const SpeechNetwork>
{
    using NetworkWithWorkspace::NetworkWithWorkspace;
};

EqModel::EqModel() = default;
EqModel::~EqModel() = default;

void EqModel::install (std::shared_ptr<const SpeechNetwork> network)
{
    if (network != nullptr && network->kind != SpeechNetwork::Kind::equaliser)
        throw std::invalid_argument ("not an equaliser network");

    slot.install (network != nullptr ? std::make_unique<Installed> (std::move (network)) : nullptr);
}

std::shared_ptr<const SpeechNetwork> EqModel::getNetwork() const
{
    const auto* item = slot.peek();
    return item != nullptr ? item->network : nullptr;
}

void EqModel::reset() noexcept
{
    gru1State.fill (0.0f);
    gru2State.fill (0.0f);
}

// Weights one value by its bin index i, with one curve for level 0, one for level 1 and one for
// any other level. At level 1 the factor rises by 0.02 every two bins from bin 38: bin 45 gives
// 0.82 + 0.02 * 3 = 0.88. In the last curve, bins from 84 up also get an offset, so an input of 0
// does not stay 0 there.
float EqModel::scaleBandGain (float value, int i, int level) noexcept
{
    const double x = value;
    double y;

    if (level == 0)
        y = i <= 41 ? x : i <= 43 ? 0.98 * x : i <= 45 ? 0.96 * x : 0.95 * x;
    else if (level == 1)
        y = i <= 37 ? 0.8 * x : i >= 56 ? x : (0.82 + 0.02 * ((i - 38) / 2)) * x;
    else if (i <= 29)
        y = 0.5 * x;
    else if (i <= 33)
        y = 0.54 * x;
    else if (i <= 37)
        y = 0.6 * x;
    else if (i <= 39)
        y = 0.64 * x;
    else if (i <= 67)
    {
        static constexpr double factors[] = { 0.68, 0.72, 0.76, 0.8, 0.84, 0.88, 0.92 }; // 40..43, 44..47, ...
        // Bins 40..67 give indices 0..6, matching the seven factors; bin 50 gives 10 / 4 = 2, so
        // 0.76.
        y = factors[(i - 40) / 4] * x;
    }
    else if (i <= 71)
        y = 0.94 * x;
    else if (i <= 75)
        y = 0.96 * x;
    else if (i <= 79)
        y = 0.98 * x;
    else if (i <= 83)
        y = 1.1 * x;
    else if (i <= 87)
        y = 1.1 * x + 0.01;
    else if (i <= 119)
        y = 1.15 * x + 0.05;
    else if (i <= 139)
        y = 1.2 * x + 0.1;
    else
        y = 1.2 * x + 0.15;

    return (float) y;
}

// Works like DenoiseModel::process, but on the current frame alone, and lasting silence writes
// zeros before returning false. Without a network the array is left unwritten.
bool EqModel::process (const float* magnitudes, float* attenuations, int expertLevel) noexcept
{
    decltype (slot)::Use use (slot);
    auto* item = use.get();

    if (item == nullptr || magnitudes == nullptr || attenuations == nullptr)
        return false;

    if (item != lastUsed)
    {
        gru1State.fill (0.0f);
        gru2State.fill (0.0f);
        lastUsed = item;
    }

    const auto& net = *item->network;
    const bool silent = quenvald::computeBandFeatures (magnitudes, features.data());

    std::transform (gru1State.begin(), gru1State.begin() + net.gru1Size, gru1Input.begin(), finiteOrZero);
    std::transform (gru2State.begin(), gru2State.begin() + net.gru2Size, gru2Input.begin(), finiteOrZero);

    silentFrameCount = silent ? std::min (silentFrameCount, silentFrameLimit) + 1 : 0;

    if (silentFrameCount >= silentFrameLimit)
    {
        gru1State.fill (0.0f);
        gru2State.fill (0.0f);
        std::fill_n (attenuations, numBins, 0.0f);
        return false;
    }

    const float* inputs[] = { features.data(), gru1Input.data(), gru2Input.data() };
    float* outputs[] = { bandOutput.data(), gru1Output.data(), gru2Output.data() };
    item->predict (inputs, outputs);

    // The states are kept before the strength is looked at, so they go on following the sound
    // while the strength is 0.
    std::copy_n (gru1Output.begin(), net.gru1Size, gru1State.begin());
    std::copy_n (gru2Output.begin(), net.gru2Size, gru2State.begin());

    const float s = std::isfinite (strength) ? strength : 0.0f;

    // No strength: the equaliser leaves the sound exactly as it is.
    if (s <= 0.0f)
    {
        std::fill_n (attenuations, numBins, 0.0f);
        return true;
    }

    auto& h = expanded;
    h[0] = h[1] = std::min (s, 13.0f);

    // Negative values are allowed down to half the strength: with s = 2 the range is -1..2.
    for (int bin = 2; bin < numBins; ++bin)
        h[(size_t) bin] = bounded (bandOutput[(size_t) bandOfBin (bin)], -0.5f * s, s);

    // Scaling comes after the limiting and is not limited again: at level 2 a value of 1 in the
    // top bin becomes 1.2 + 0.15 = 1.35.
    for (int i = 0; i < numBins; ++i)
        h[(size_t) i] = scaleBandGain (h[(size_t) i], i, expertLevel);

    // Smoothing over every bin, the top one included: downwards from 392 (neighbour 393), then
    // upwards to 393, each step taking the neighbour as already updated.
    const float a = smoothingWeight, b = 1.0f - smoothingWeight;

    // Blends a value with its neighbour, then holds the result within maxNeighbourStep of that
    // neighbour. If the weight were 0.5 and the step 1, a value of 4 beside 0 would blend to 2 and
    // be held at 1.
    auto step = [a, b] (float value, float neighbour) noexcept
    {
        float y = a * value + b * neighbour;

        if (y - neighbour > maxNeighbourStep)
            y = neighbour + maxNeighbourStep;

        if (neighbour - y > maxNeighbourStep)
            y = neighbour - maxNeighbourStep;

        return y;
    };

    for (int i = numBins - 2; i >= 0; --i)
        h[(size_t) i] = step (h[(size_t) i], h[(size_t) i + 1]);

    // This pass has to run in rising order, as each bin is held against the final value of the bin
    // below. Bin 0 keeps what the downward pass gave it.
    for (int i = 1; i < numBins; ++i)
        h[(size_t) i] = step (h[(size_t) i], h[(size_t) i - 1]);

    std::copy (h.begin(), h.end(), attenuations);
    return true;
}
} // namespace tarnavel
