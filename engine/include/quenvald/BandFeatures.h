#pragma once

#include <juce_core/juce_core.h>
#include <vector>

namespace quenvald
{
// Log-band features of a 2048-point magnitude spectrum: bins 0..393 pooled into 128 bands
// (bands 0-29 one bin each, 30-59 two, 60-119 four, 120-127 eight), natural log of the band
// mean limited to [featureFloor, 0]; a NaN (negative or NaN mean) becomes featureFloor.
namespace bandfeatures
{
    constexpr int numBands = 128;
    constexpr int numBins = 394;
    constexpr float featureFloor = -13.0f;

    // First bin and bin count of band b (0..127).
    constexpr int bandFirstBin (int b) noexcept
    {
        return b < 30 ? b : b < 60 ? 30 + 2 * (b - 30) : b < 120 ? 90 + 4 * (b - 60) : 330 + 8 * (b - 120);
    }

    constexpr int bandWidth (int b) noexcept { return b < 30 ? 1 : b < 60 ? 2 : b < 120 ? 4 : 8; }
} // namespace bandfeatures

// Fills `features` with exactly 128 values; returns true when every band is at the floor.
// `magnitudes` must hold at least 394 values.
bool computeBandFeatures (const std::vector<float>& magnitudes, std::vector<float>& features);

// The same on raw arrays (no allocation): magnitudes >= 394 values, features room for 128.
bool computeBandFeatures (const float* magnitudes, float* features) noexcept;

// Spreads 128 band values over bins 0..393 (the same grouping); bins from 394 on are untouched.
void spreadBandsToBins (const float* bandValues, float* bins) noexcept;

// 2049 values 0.5 - 0.5 cos(2 pi n / 2048): the periodic 2048-point Hann window plus a repeat
// of its first value.
juce::Array<float> makeHannWindowTable();
} // namespace quenvald
