#pragma once

#include <array>

namespace drevnik
{
// Estimates stationary noise (hum, hiss, fan noise) in the 128 log bands of the lowest 394 bins
// and turns it into a per-bin reduction (natural-log amplitude units) by spectral subtraction
// with over-subtraction. The band power is smoothed over time, slowly while it rises and quickly
// while it falls (the reduction is back soon after a word ends). The noise floor follows a lower
// power down by a tenth of the gap per frame; upwards it is updated by the band's speech-presence
// probability, taken from how far the power stands above the floor: a band at the floor (noise)
// is followed within a few frames, a band well above it (speech) leaves the floor where it is,
// so the floor does not climb into the words. A band that stays far above the floor for about a
// second is taken as a noise that has grown louder, and the floor rises towards it at the rate
// riseCoefficient sets (the sensitivity). The answer is delayed by one frame, matching the
// engine's one-hop look-ahead. No allocation.
class SteadyNoiseEstimator
{
public:
    static constexpr int numBands = 128;
    static constexpr int numBins = 394;

    // Sets P, N and the speech-presence averages to zero (the slots keep their values).
    void reset() noexcept;

    // magnitudes: at least 394 linear magnitudes of the newest frame; out: 394 reductions, each
    // between 0 and the bin's band maximum. speechBins (optional, 394 values): true where the
    // bin's band stands clearly above the floor (its own subtraction takes at most half of the
    // amplitude) and the bin's range has a maximum above 0, for the same frame as out.
    void process (const float* magnitudes, float* out, bool* speechBins = nullptr) noexcept;

    // Range of bin j (0 low, 1 mid, 2 high) for the current split.
    int rangeOf (int bin) const noexcept { return bin < lowMidBin - 4 ? 0 : bin < midHighBin - 2 ? 1 : 2; }

    // Set by the engine every hop.
    std::array<float, 3> riseCoefficient { 0.9999f, 0.9999f, 0.9999f };
    std::array<float, 3> bandMaxReduction { 0.0f, 0.0f, 0.0f };
    int lowMidBin = 50, midHighBin = 100;

    float powerSmoothing = 0.8f;     // band power smoothing while the power rises
    float powerRelease = 0.1f;       // and while it falls
    float fallCoefficient = 0.9f;    // how much of the floor each downward step keeps
    float floorSmoothing = 0.7f;     // how much of the floor each upward update keeps
    float speechPriorSnr = 31.62f;   // assumed power ratio of speech to the floor (15 dB)
    float presenceSmoothing = 0.9f;  // time smoothing of the speech-presence probability
    float stuckPresence = 0.99f;     // above this smoothed presence the floor rises regardless
    float overSubtraction = 1.1f;

    // State, public for tests.
    std::array<float, numBands> power {};
    std::array<float, numBands> noiseFloor {};
    std::array<float, numBands> presence {};
    std::array<std::array<float, numBands>, 2> slots {};
    std::array<std::array<bool, numBands>, 2> speechSlots {};
    int slotIndex = 0;
    int silentFrames = 0;
    static constexpr float logFloor = -13.0f;
};
} // namespace drevnik
