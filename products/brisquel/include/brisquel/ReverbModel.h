#pragma once

#include "quenvald/ReverbNetworkHolder.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

namespace brisquel
{
// Brisquel's room-size network holder: the shared recurrent holder (quenvald::ReverbNetworkHolder:
// band features, inputs of 8/6/4/2/0 calls ago, GRU states, silence gate of 10 frames, safe
// hand-over) whose prediction is then smoothed across frequency. Its feature history holds frames
// of zeros until nine frames have been pushed, and the silence limit zeroes the recurrent states
// only (the history keeps the silent frames pushed).
class ReverbModel : public quenvald::ReverbNetworkHolder
{
public:
    static constexpr Options holderOptions() noexcept { return { 0.0f, false }; }

    ReverbModel() : ReverbNetworkHolder (holderOptions()) {}

    // Audio thread. Without a network it returns false at once (nothing is pushed, nothing is
    // counted). Otherwise as the shared holder's predict; when the network ran, the 394 target
    // bins are smoothed across frequency with smoothingCoefficient (sensitivity). Sensitivity
    // and reduction are 0..1. No allocation, no lock, no exception.
    bool predict (const float* magnitudes, float* targets, float sensitivity, float reduction) noexcept;
    bool predict (const float* magnitudes, std::vector<float>& targets, float sensitivity, float reduction) noexcept;

    // a = 1.25 - sensitivity, limited to 0.6..1 (a non-finite sensitivity gives 1).
    static float smoothingCoefficient (float sensitivity) noexcept;
    // Forward over bins 1..392, t[i] = (1 - a) t[i-1] + a t[i]; then backward over 391..0,
    // t[i] = (1 - a) t[i+1] + a t[i]. Bin 393 keeps its value.
    static void smoothAcrossFrequency (float* targets, float a) noexcept;
};

// Builds the holder for a room-size name: "small", "medium" and "large" (exact, case-sensitive)
// get the network of that embedded text, any other name a holder without a network. Never
// throws: a text that is missing or does not load leaves the holder without a network, and the
// reason goes to `error` when given (empty on success or for an unknown name).
std::unique_ptr<ReverbModel> createReverbModel (juce::String name, std::string* error = nullptr);

// The same for a model text (tests, tools). Without a network and with the reason in `error`
// when the text does not load.
std::unique_ptr<ReverbModel> createReverbModelFromText (const std::string& text, std::string* error = nullptr);

// True when the program carries the embedded text of this room size.
bool isRoomNetworkEmbedded (const juce::String& name) noexcept;
} // namespace brisquel
