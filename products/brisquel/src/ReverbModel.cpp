/*
 * Makes a ReverbModel from a room name or from a network text, and runs its network with a
 * smoothing step across frequency. A network that cannot be built is reported through the optional
 * error string, and the caller still receives a holder, one for which hasModel() is false. Such a
 * holder makes predict() return false, so callers check hasModel() and not for a null pointer.
 */
#include "brisquel/ReverbModel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "qv_models_brisquel.h"

namespace brisquel
{
namespace
{
    // Room names and their embedded texts ("small.json", ...); the index is the "room_type" value.
    constexpr const char* roomNames[] = { "small", "medium", "large" };

    // The match is exact and respects case; "Small" gives -1, which embeddedText() answers with an
    // empty text.
    int roomIndexOf (const juce::String& name) noexcept
    {
        for (int i = 0; i < 3; ++i)
            if (name == roomNames[i])
                return i;

        return -1;
    }

    quenvald::models::brisquel::Text embeddedText (int room) noexcept
    {
        if (room < 0 || room > 2)
            return {};

        return quenvald::models::brisquel::find ((juce::String (roomNames[room]) + ".json").toRawUTF8());
    }

    std::unique_ptr<ReverbModel> buildFromText (const std::string& text, int variant, std::string* error)
    {
        auto holder = std::make_unique<ReverbModel>();

        try
        {
            // If building throws, install() is not reached and the holder stays without a network.
            holder->install (ReverbModel::buildNetworkFromText (text, variant));
        }
        catch (const std::exception& e)
        {
            if (error != nullptr)
                *error = e.what();
        }
        catch (...)
        {
            if (error != nullptr)
                *error = "unknown failure while loading the network";
        }

        // The recurrent states start from zero whether or not a network was installed.
        holder->gru1State.fill (0.0f);
        holder->gru2State.fill (0.0f);
        return holder;
    }
} // namespace

bool ReverbModel::predict (const float* magnitudes, std::vector<float>& targets, float sensitivity, float reduction) noexcept
{
    // The size is checked before the pointer is passed on, because the other overload cannot know
    // it. A vector that is too short is left unchanged.
    return (int) targets.size() >= numTargetBins && predict (magnitudes, targets.data(), sensitivity, reduction);
}

bool ReverbModel::predict (const float* magnitudes, float* targets, float sensitivity, float reduction) noexcept
{
    // A holder without a network is never evaluated; it keeps its history and counters.
    if (! hasModel())
        return false;

    if (! ReverbNetworkHolder::predict (magnitudes, targets, sensitivity, reduction))
        return false;

    // Smoothing follows a successful run and changes the targets in place, so the caller never
    // sees the raw network output of such a run.
    smoothAcrossFrequency (targets, smoothingCoefficient (sensitivity));
    return true;
}

float ReverbModel::smoothingCoefficient (float sensitivity) noexcept
{
    if (! std::isfinite (sensitivity))
        return 1.0f;

    // Sensitivity is a fraction here: up to 0.25 the result is 1 (no smoothing), 0.5 gives 0.75,
    // and from 0.65 upward it stays at 0.6, the strongest smoothing.
    return std::clamp (1.25f - sensitivity, 0.6f, 1.0f);
}

void ReverbModel::smoothAcrossFrequency (float* t, float a) noexcept
{
    if (a >= 1.0f)
        return;

    const float b = 1.0f - a;

    // The upward pass pulls each bin toward its lower neighbour and the downward pass toward its
    // upper one, so the two shifts largely balance. With a = 0.75, a bin of 1.0 above a bin of 0.0
    // becomes 0.75 in the first pass. The top bin, numTargetBins - 1, is neither changed nor used.
    for (int i = 1; i <= numTargetBins - 2; ++i)
        t[i] = b * t[i - 1] + a * t[i];

    for (int i = numTargetBins - 3; i >= 0; --i)
        t[i] = b * t[i + 1] + a * t[i];
}

std::unique_ptr<ReverbModel> createReverbModel (juce::String name, std::string* error)
{
    if (error != nullptr)
        error->clear();

    const int room = roomIndexOf (name);

    // Any other name: a holder without a network, zero states, the initial counters.
    if (room < 0)
        return std::make_unique<ReverbModel>();

    const auto text = embeddedText (room);

    if (text.data == nullptr)
    {
        if (error != nullptr)
            *error = "the " + name.toStdString() + " room network is not built into this program";

        return std::make_unique<ReverbModel>();
    }

    // The text is copied by its stated size, so it does not need a closing zero. The room index
    // goes along as the variant; createReverbModelFromText() passes -1 there.
    return buildFromText (std::string (text.data, (size_t) text.size), room, error);
}

std::unique_ptr<ReverbModel> createReverbModelFromText (const std::string& text, std::string* error)
{
    if (error != nullptr)
        error->clear();

    return buildFromText (text, -1, error);
}

bool isRoomNetworkEmbedded (const juce::String& name) noexcept
{
    // An unknown name ends up as an empty text and so gives false, just like a room that is not
    // embedded.
    return embeddedText (roomIndexOf (name)).data != nullptr;
}
} // namespace brisquel
