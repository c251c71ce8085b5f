/*
 * Reduces reverb by scaling spectral frames. The path collects samples and calls hop() for each
 * new frame; hop() analyses the newest frame, moves the estimate toward the network's targets, and
 * applies the resulting gains to an older frame. A master runs the network, while a follower uses
 * the estimate it copied through followEstimateOf(), which has to be called before its process().
 * The estimate is a natural logarithm, so a gain is e^-estimate; the gains are cached until
 * gainsValid is cleared.
 */
#include "brisquel/ReverbReductionEngine.h"

#include <algorithm>
#include <cmath>

namespace brisquel
{
namespace
{
    // A magnitude at or below e^-20 counts as silence.
    const float silentMagnitude = std::exp (-20.0f);

    inline float finiteOr (float v, float fallback) noexcept { return std::isfinite (v) ? v : fallback; }

    // Linear make-up factor for 0..10 dB (0 dB when not finite).
    float makeupFactor (float db) noexcept
    {
        const double clamped = std::clamp ((double) finiteOr (db, 0.0f), 0.0, 10.0);
        // This is 10^(dB / 20): 6 dB gives about 2.0 and 10 dB about 3.16.
        return (float) std::exp (clamped * std::log (10.0) / 20.0);
    }
} // namespace

const char* ReverbReductionEngine::roomName (int roomType) noexcept
{
    switch (roomType)
    {
        case 0: return "small";
        case 1: return "medium";
        case 2: return "large";
        default: return "";
    }
}

ReverbReductionEngine::ReverbReductionEngine()
{
    estimate.assign ((size_t) numBins, 0.0f);
    reset();
}

ReverbReductionEngine::~ReverbReductionEngine() = default;

//==============================================================================================
void ReverbReductionEngine::loadModels (bool follower, const ModelFactory& factory)
{
    isFollower = follower;
    loadErrors.clear();

    // A follower stops here with its holders untouched, since it never asks a network for targets.
    if (follower)
        return;

    std::unique_ptr<ReverbModel>* slots[] = { &smallRoomModel, &mediumRoomModel, &largeRoomModel };

    for (int room = 0; room < numRooms; ++room)
    {
        const juce::String name (roomName (room));
        std::unique_ptr<ReverbModel> holder;
        std::string error;

        try
        {
            // A factory does not get the error string; it reports a failure by throwing, or by
            // returning null or a holder without a network.
            holder = factory ? factory (name) : createReverbModel (name, &error);
        }
        catch (const std::exception& e)
        {
            error = e.what();
        }
        catch (...)
        {
            error = "unknown failure while building the network";
        }

        // After loading, each slot of a master holds an object, even when the build failed.
        if (holder == nullptr)
            holder = std::make_unique<ReverbModel>();

        // Each room adds at most one entry, and a stated reason comes before the plain "no
        // network". The room name before the colon is what the editor cuts out for its status
        // line.
        if (! error.empty())
            loadErrors.add (name + ": " + juce::String (error));
        else if (! holder->hasModel())
            loadErrors.add (name + ": no network");

        *slots[room] = std::move (holder);
    }
}

ReverbModel* ReverbReductionEngine::getHolder (int roomType) const noexcept
{
    switch (roomType)
    {
        case 0: return smallRoomModel.get();
        case 1: return mediumRoomModel.get();
        case 2: return largeRoomModel.get();
        default: return nullptr;
    }
}

bool ReverbReductionEngine::hasNetwork (int roomType) const noexcept
{
    const auto* holder = getHolder (roomType);
    return holder != nullptr && holder->hasModel();
}

//==============================================================================================
void ReverbReductionEngine::reset()
{
    path.prepare ((double) hostSampleRate.load(), lookAheadHops);
    std::fill (estimate.begin(), estimate.end(), 0.0f);
    target.fill (0.0f);
    outSpectrum.fill (0.0f);
    gainsValid = false;
    // While the master's hop count is still 0 nothing is copied, and the zeroed estimate stands.
    copiedHop = 0;
}

void ReverbReductionEngine::copyEstimateFrom (const std::vector<float>& source) noexcept
{
    std::copy_n (source.begin(), std::min (source.size(), estimate.size()), estimate.begin());
    // The cached gains belong to the old estimate, so the next hop has to compute them again.
    gainsValid = false;
}

void ReverbReductionEngine::followEstimateOf (const ReverbReductionEngine& master) noexcept
{
    const uint64_t masterHop = master.getHopCount();

    // Without a new hop of the master the copy is skipped and the cached gains stay valid. Testing
    // for a difference, not for a larger count, also notices a count that has started again.
    if (masterHop != copiedHop)
    {
        copyEstimateFrom (master.estimate);
        copiedHop = masterHop;
    }
}

//==============================================================================================
void ReverbReductionEngine::process (float* samples, int numSamples, const EngineSettings& newSettings) noexcept
{
    settings = newSettings;

    if (samples == nullptr || numSamples <= 0)
        return;

    auto taps = openTaps (settings.offline);
    // hop() runs inside this call whenever the path has a frame ready, and it reads the settings
    // stored above, so they hold for the whole call.
    path.process (samples, numSamples, [this]() noexcept { return hop(); }, taps);
    closeTaps (settings.offline);
}

const float* ReverbReductionEngine::hop() noexcept
{
    analyseNewestFrame();
    // Under this bypass the targets are zero, so the reduction fades out by at most slewLimit per
    // hop, while the make-up factor goes to 1 at once.
    isActive = ! settings.bypass;

    if (! isFollower)
        updateEstimate();

    updateGains();

    // Every bin of the frame four hops back is lowered by the estimate and never comes out
    // above magnitude 1 (ln |X| - e limited to 0), then the make-up applies:
    // |Y| = min (|X| e^-e, 1) * makeup, with the frame's phase.
    const float* frame = path.getLookAheadSpectrum();
    const float makeup = isActive ? makeupFactor (settings.makeupDb) : 1.0f;
    float inputSum = 0.0f, outputSum = 0.0f;
    bool silent = true;

    for (int k = 0; k < numBins; ++k)
    {
        const float re = frame[2 * k], im = frame[2 * k + 1];
        const float m = std::sqrt (re * re + im * im);

        // Written as a negation so that a magnitude that is not a number also counts as silence.
        if (! (m > silentMagnitude))
        {
            outSpectrum[(size_t) (2 * k)] = outSpectrum[(size_t) (2 * k + 1)] = 0.0f;
            continue;
        }

        // With |X| = 4 and a reduction gain of 0.5, the limit 1 / 4 wins and the bin comes out at
        // magnitude 1 before the make-up, which may lift it above 1.
        const float g = std::min (reductionGain[(size_t) k], 1.0f / m) * makeup;
        outSpectrum[(size_t) (2 * k)] = g * re;
        outSpectrum[(size_t) (2 * k + 1)] = g * im;
        inputSum += m;
        outputSum += g * m;
        silent = false;
    }

    if (! isFollower)
    {
        inputLevel.store (inputSum, std::memory_order_relaxed);
        outputLevel.store (outputSum, std::memory_order_relaxed);
    }

    // Null tells the path that the whole frame was silent.
    return silent ? nullptr : outSpectrum.data();
}

void ReverbReductionEngine::analyseNewestFrame() noexcept
{
    path.analyseNewestSpectrum (magnitudes.data(), silentMagnitude);
}

void ReverbReductionEngine::updateEstimate() noexcept
{
    // If the room has no network, or its network does not run, the targets stay zero and the
    // present reduction fades out.
    target.fill (0.0f);

    // Every hop the selected room's network runs (Reduction 0 included, which the network is
    // given as its control), so its recurrent state and feature history stay current.
    if (isActive)
        if (auto* holder = getHolder (settings.roomType))
            holder->predict (magnitudes.data(), target.data(), finiteOr (settings.sensitivity, 50.0f) / 100.0f,
                             finiteOr (settings.reduction, 100.0f) / 100.0f);

    // Bins above the network's range take the mean of three of the top targets.
    constexpr int top = ReverbModel::numTargetBins;
    // Targets of 0.3, 0.6 and 0.9 at these three places would give 0.6 for the bins above.
    const float tail = (target[top - 7] + target[top - 4] + target[top - 1]) / 3.0f;
    std::fill (target.begin() + top, target.end(), tail);

    moveEstimateToward (estimate.data(), target.data());
    gainsValid = false;
}

void ReverbReductionEngine::moveEstimateToward (float* e, const float* t) noexcept
{
    // A network output that is negative or not finite never turns the reduction into a boost.
    for (int k = 0; k < numBins; ++k)
    {
        const float goal = std::clamp (finiteOr (t[k], 0.0f), 0.0f, estimateCap);
        const float now = e[k];
        // The estimate moves by at most slewLimit per hop and does not overshoot. If the limit
        // were 0.1, an estimate of 1.0 with a goal of 0.2 would go to 0.9, and with a goal of 1.05
        // straight to 1.05.
        const float next = now - slewLimit > goal ? now - slewLimit : std::min (now + slewLimit, goal);
        e[k] = std::clamp (next, 0.0f, estimateCap);
    }
}

void ReverbReductionEngine::updateGains() noexcept
{
    // A follower whose estimate has not changed since its last hop reuses its gains.
    if (gainsValid)
        return;

    // An estimate of 0 gives a gain of 1, and 0.693 gives about 0.5, or 6 dB less. As the estimate
    // is never negative, no gain exceeds 1.
    for (int k = 0; k < numBins; ++k)
        reductionGain[(size_t) k] = std::exp (-estimate[(size_t) k]);

    gainsValid = true;
}
} // namespace brisquel
