#pragma once

#include <array>
#include <vector>

namespace drevnik
{
// Estimates stationary noise (hum, hiss, fan noise) in the 128 log bands of the lowest 394 bins
// and turns it into a per-bin reduction (natural-log amplitude units) by spectral subtraction
// with over-subtraction. Each band's power is smoothed over time (0.8 of the old value); the
// noise floor follows it down quickly (half the gap per frame) and up slowly (riseCoefficient,
// which the engine sets from the sensitivity). The answer is delayed by one frame, matching the
// engine's one-hop look-ahead. After five digitally silent frames in a row it answers zero.
class SteadyNoiseEstimator
{
public:
    static constexpr int numBands = 128;
    static constexpr int numBins = 394;

    // Zeroes the band power P and the noise floor N (the slots keep their values).
    void reset() noexcept;

    // magnitudes: the newest frame's linear magnitudes, of which the first 394 are used; out:
    // 394 reductions, each between 0 and the bin's band maximum.
    void process (const float* magnitudes, float* out) noexcept;
    void process (const float* magnitudes, std::vector<float>& out) noexcept { process (magnitudes, out.data()); }

    // Range of bin j (0 low, 1 mid, 2 high) for the current split.
    int rangeOf (int bin) const noexcept { return bin < lowMidBin - 4 ? 0 : bin < midHighBin - 2 ? 1 : 2; }

    float powerSmoothing = 0.8f;   // weight of the old band power
    float fallCoefficient = 0.5f;  // weight of the old floor while the power is below it
    // Set by the engine every hop.
    std::array<float, 3> riseCoefficient { 0.9999f, 0.9999f, 0.9999f };
    std::array<float, 3> bandMaxReduction { 0.0f, 0.0f, 0.0f };
    int lowMidBin = 50, midHighBin = 100;
    float overSubtraction = 1.1f;  // recomputed in every frame

    // State, public for tests.
    std::array<float, numBands> power {};
    std::array<float, numBands> noiseFloor {};
    std::array<std::array<float, numBands>, 2> slots {};
    int slotIndex = 0;
    static constexpr float logFloor = -13.0f;
    int silentFrames = 0;

private:
    std::array<float, numBands> means {};
};
} // namespace drevnik
