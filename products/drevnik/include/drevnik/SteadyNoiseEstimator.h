#pragma once

#include <array>

namespace drevnik
{
// Estimates stationary noise (hum, hiss, fan noise) in the 128 log bands of the lowest 394 bins
// and turns it into a per-bin reduction (natural-log amplitude units) by spectral subtraction
// with over-subtraction. The band power is smoothed over time; the noise floor follows it down
// quickly (halfway every frame) and up slowly (riseCoefficient). The answer is delayed by one
// frame, matching the engine's one-hop look-ahead. No allocation.
class SteadyNoiseEstimator
{
public:
    static constexpr int numBands = 128;
    static constexpr int numBins = 394;

    // Sets P and N to zero (the slots keep their values).
    void reset() noexcept;

    // magnitudes: at least 394 linear magnitudes of the newest frame; out: 394 reductions, each
    // between 0 and the bin's band maximum.
    void process (const float* magnitudes, float* out) noexcept;

    // Range of bin j (0 low, 1 mid, 2 high) for the current split.
    int rangeOf (int bin) const noexcept { return bin < lowMidBin - 4 ? 0 : bin < midHighBin - 2 ? 1 : 2; }

    // Set by the engine every hop.
    std::array<float, 3> riseCoefficient { 0.9999f, 0.9999f, 0.9999f };
    std::array<float, 3> bandMaxReduction { 0.0f, 0.0f, 0.0f };
    int lowMidBin = 50, midHighBin = 100;

    float powerSmoothing = 0.8f;
    float fallCoefficient = 0.5f;
    float overSubtraction = 1.1f;

    // State, public for tests.
    std::array<float, numBands> power {};
    std::array<float, numBands> noiseFloor {};
    std::array<std::array<float, numBands>, 2> slots {};
    int slotIndex = 0;
    int silentFrames = 0;
    static constexpr float logFloor = -13.0f;
};
} // namespace drevnik
