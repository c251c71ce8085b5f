/*
 * Runs a recurrent network on band features to get a reduction target per bin, while a loader
 * thread may swap the network. predict() adds the frame's features to a history, builds the
 * network input from it, evaluates, and stores the returned states for the next call. install()
 * publishes a network through an atomic pointer and then waits on useEpoch, which is odd during an
 * evaluation, before it lets go of the old one. Feature history, recurrent states and the silence
 * count belong to the holder and survive a swap.
 */
#include "quenvald/ReverbNetworkHolder.h"

#include "quenvald/BandFeatures.h"
#include "quenvald/NetworkWithWorkspace.h"
#include "quenvald/SharedNetworks.h"

#include <fdeep/fdeep.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

namespace quenvald
{
ReverbNetwork::ReverbNetwork (fdeep::model&& m, int variantNumber)
    : model (std::make_unique<fdeep::model> (std::move (m))), variant (variantNumber)
{
}

ReverbNetwork::~ReverbNetwork() = default;

struct ReverbNetworkHolder::Installed : NetworkWithWorkspace<ReverbNetwork>
{
    using NetworkWithWorkspace::NetworkWithWorkspace;
};

namespace
{
    void checkArchitecture (const fdeep::model& m)
    {
        // predict() hands the network bare pointers in this order, so the counts and sizes must
        // match its buffers. Volumes are compared, not the order of the axes.
        static constexpr std::size_t inputSizes[] = { ReverbNetworkHolder::numFrameRows * ReverbNetworkHolder::numBands, 1, 1,
                                                       ReverbNetworkHolder::gru1Size, ReverbNetworkHolder::gru2Size };
        static constexpr std::size_t outputSizes[] = { ReverbNetworkHolder::numBands, ReverbNetworkHolder::gru1Size, ReverbNetworkHolder::gru2Size };

        const auto& ins = m.get_input_shapes();
        const auto& outs = m.get_output_shapes();

        if (ins.size() != 5 || outs.size() != 3)
            throw std::runtime_error ("reverb network: expected 5 inputs and 3 outputs");

        for (std::size_t i = 0; i < 5; ++i)
            if (ins[i].volume() != inputSizes[i])
                throw std::runtime_error ("reverb network: input " + std::to_string (i) + " has the wrong size");

        for (std::size_t i = 0; i < 3; ++i)
            if (outs[i].volume() != outputSizes[i])
                throw std::runtime_error ("reverb network: output " + std::to_string (i) + " has the wrong size");
    }
} // namespace

ReverbNetworkHolder::ReverbNetworkHolder (Options o)
    : options (o)
{
    gru1State.fill (0.0f);
    gru2State.fill (0.0f);
    fillHistory (options.initialFeatureValue);
}

ReverbNetworkHolder::~ReverbNetworkHolder()
{
    // The owner guarantees that the audio thread no longer uses this holder.
    active.store (nullptr);
    activeNetwork.store (nullptr);
}

// silentFrameCount is left as it is, so a reset made during a long silence does not start the
// network again on the next silent frame.
void ReverbNetworkHolder::reset() noexcept
{
    gru1State.fill (0.0f);
    gru2State.fill (0.0f);
    fillHistory (bandfeatures::featureFloor);
}

void ReverbNetworkHolder::fillHistory (float value) noexcept
{
    std::array<float, numBands> frame;
    frame.fill (value);

    // One push per frame: every frame holds the value and the write index ends where it was.
    for (int i = 0; i < featureHistory.getNumFrames(); ++i)
        featureHistory.push (frame.data(), frame.data());
}

// A vector shorter than numTargetBins is refused before any state changes.
bool ReverbNetworkHolder::predict (const float* magnitudes, std::vector<float>& targets, float sensitivity, float reduction) noexcept
{
    return (int) targets.size() >= numTargetBins && predict (magnitudes, targets.data(), sensitivity, reduction);
}

bool ReverbNetworkHolder::predict (const float* magnitudes, float* targets, float sensitivity, float reduction) noexcept
{
    // Returning here leaves targets, history and states untouched, so a frame that arrives during
    // a swap is skipped altogether.
    if (isLoading.load (std::memory_order_acquire))
        return false;

    std::copy (magnitudes, magnitudes + numTargetBins, magnitudeCopy.begin());
    const bool silent = computeBandFeatures (magnitudeCopy.data(), features.data());
    featureHistory.push (features.data(), features.data());

    // Four past frames fill rows 0 to 3 and the current features go into row 4, which makes five
    // rows of numBands values.
    static constexpr int lags[] = { -8, -6, -4, -2 };

    for (int row = 0; row < 4; ++row)
        std::copy_n (featureHistory.getMagnitudes (lags[row]), numBands, frameInput.begin() + row * numBands);

    std::copy (features.begin(), features.end(), frameInput.begin() + 4 * numBands);

    auto clean = [] (float v) { return std::isfinite (v) ? v : 0.0f; };
    std::transform (gru1State.begin(), gru1State.end(), gru1Input.begin(), clean);
    std::transform (gru2State.begin(), gru2State.end(), gru2Input.begin(), clean);

    if (! silent)
        silentFrameCount = 0;
    else if (silentFrameCount < std::numeric_limits<int>::max())
        ++silentFrameCount;

    // A long silence skips the evaluation. The caller gets false and its targets keep their old
    // contents.
    if (silentFrameCount >= silentFrameLimit)
    {
        if (options.silenceResetsHistory)
        {
            reset();
        }
        else
        {
            gru1State.fill (0.0f);
            gru2State.fill (0.0f);
        }

        return false;
    }

    // Mark this thread as inside an evaluation before it looks at the network, so a loader that
    // swaps the network waits for it to finish before it releases the old one.
    useEpoch.fetch_add (1);
    Installed* net = active.load();

    if (net == nullptr)
    {
        // Both exits after the first increment need this second one; an epoch left odd could keep
        // install() waiting without end.
        useEpoch.fetch_add (1);
        return false;
    }

    sensitivityInput[0] = clean (sensitivity);
    reductionInput[0] = clean (reduction);

    const float* inputs[] = { frameInput.data(), sensitivityInput.data(), reductionInput.data(), gru1Input.data(), gru2Input.data() };
    float* outputs[] = { bandOutput.data(), gru1Output.data(), gru2Output.data() };
    net->predict (inputs, outputs);

    useEpoch.fetch_add (1);

    // A state that became non-finite starts again from zero.
    std::transform (gru1Output.begin(), gru1Output.end(), gru1State.begin(), clean);
    std::transform (gru2Output.begin(), gru2Output.end(), gru2State.begin(), clean);

    spreadBandsToBins (bandOutput.data(), targets);
    return true;
}

// Equal context means that the next predict() with the same arguments gives the same result in
// both holders. frameInput is not compared because predict() rebuilds it before use.
bool ReverbNetworkHolder::hasSameContextAs (const ReverbNetworkHolder& other) const noexcept
{
    return getNetwork() == other.getNetwork() && ! isLoading.load() && ! other.isLoading.load()
        && silentFrameCount == other.silentFrameCount && silentFrameLimit == other.silentFrameLimit
        && gru1State == other.gru1State && gru2State == other.gru2State
        && featureHistory.hasSameContentAs (other.featureHistory);
}

void ReverbNetworkHolder::copyContextFrom (const ReverbNetworkHolder& other) noexcept
{
    gru1State = other.gru1State;
    gru2State = other.gru2State;
    silentFrameCount = other.silentFrameCount;
    featureHistory.copyContentFrom (other.featureHistory);
    frameInput = other.frameInput;
}

std::shared_ptr<ReverbNetwork> ReverbNetworkHolder::buildNetworkFromText (const std::string& text, int variantNumber)
{
    // The model's stored test cases, checked to a tolerance of 0.0001, and the shape check throw
    // on a mismatch, before anything is installed.
    return SharedNetworks::get<ReverbNetwork> ("reverb network " + std::to_string (variantNumber), text, [&] {
        // The library's default logger reports the load's progress on standard output.
        fdeep::model m = fdeep::read_model_from_string (text, true, fdeep::cout_logger, 0.0001f, {});
        checkArchitecture (m);
        return std::make_shared<ReverbNetwork> (std::move (m), variantNumber);
    });
}

// A null network uninstalls the current one, after which predict() returns false. previous is
// declared outside the lock's scope, so the old workspace is freed after the mutex is released.
void ReverbNetworkHolder::install (std::shared_ptr<ReverbNetwork> network)
{
    // The workspace is made here, on the loader's thread.
    auto item = network != nullptr ? std::make_unique<Installed> (std::move (network)) : nullptr;
    std::unique_ptr<Installed> previous;

    {
        std::lock_guard<std::mutex> lock (installMutex);
        // While this is set, new predict() calls turn back early, which keeps the wait below
        // short.
        isLoading.store (true, std::memory_order_release);
        previous = std::move (owned);
        owned = std::move (item);
        activeNetwork.store (owned != nullptr ? owned->network.get() : nullptr);
        active.store (owned.get());

        // Wait until an evaluation that may have picked up the previous network has finished.
        const uint32_t epoch = useEpoch.load();

        // With epoch 7 the loop ends as soon as the count moves on to 8. With 8 there is nothing
        // to wait for, because an evaluation that starts now loads the new pointer; that is why
        // the pointer is stored before the epoch is read.
        if ((epoch & 1u) != 0)
            while (useEpoch.load() == epoch)
                std::this_thread::yield();

        isLoading.store (false, std::memory_order_release);
    }

    previous.reset(); // released here, never on the audio thread
}

// -1 stands both for no network and for one that loadFromText() installed.
int ReverbNetworkHolder::getInstalledVariant() const noexcept
{
    const auto* net = getNetwork();
    return net != nullptr ? net->variant : -1;
}

void ReverbNetworkHolder::loadFromText (const std::string& text) { install (buildNetworkFromText (text, -1)); }
} // namespace quenvald
