#include "drevnik/SteadyNoiseEstimator.h"

#include "quenvald/BandFeatures.h"

#include <algorithm>
#include <cmath>

namespace drevnik
{
void SteadyNoiseEstimator::reset() noexcept
{
    power.fill (0.0f);
    noiseFloor.fill (0.0f);
}

void SteadyNoiseEstimator::process (const float* magnitudes, float* out) noexcept
{
    using quenvald::bandfeatures::bandFirstBin;
    using quenvald::bandfeatures::bandWidth;

    // Band means and smoothed band powers.
    bool allSilent = true;
    std::array<float, numBands> mean {};

    for (int b = 0; b < numBands; ++b)
    {
        const int first = bandFirstBin (b), width = bandWidth (b);
        float sum = 0.0f;

        for (int j = first; j < first + width; ++j)
            sum += std::isfinite (magnitudes[j]) ? magnitudes[j] : 0.0f;

        mean[(size_t) b] = sum / (float) width;
        const float e = mean[(size_t) b] * mean[(size_t) b];
        power[(size_t) b] = (1.0f - powerSmoothing) * e + powerSmoothing * power[(size_t) b];
        allSilent = allSilent && e < 1.0e-14f;
    }

    if (allSilent)
    {
        if (++silentFrames >= 5)
        {
            silentFrames = 5;
            std::fill (out, out + numBins, 0.0f);
            power.fill (0.0f);
            return;
        }
    }
    else
    {
        silentFrames = 0;
    }

    // The floor falls halfway to a lower power every frame and rises slowly towards a higher one.
    for (int b = 0; b < numBands; ++b)
    {
        float& n = noiseFloor[(size_t) b];
        const float p = power[(size_t) b];

        if (p >= n)
        {
            const double a = (double) riseCoefficient[(size_t) rangeOf (bandFirstBin (b))] - 0.001;
            n = (float) ((1.0 - a) * p + a * n);
        }
        else
        {
            n = (1.0f - fallCoefficient) * p + fallCoefficient * n;
        }
    }

    const float m = std::max ({ bandMaxReduction[0], bandMaxReduction[1], bandMaxReduction[2] });
    overSubtraction = 1.28f + std::max (0.0f, ((float) ((double) m / 1.5) - 0.2f) / 1.5f);

    auto& current = slots[(size_t) slotIndex];

    for (int b = 0; b < numBands; ++b)
    {
        const float h = 1.0f - std::min (1.0f, overSubtraction * noiseFloor[(size_t) b] / power[(size_t) b]);
        // h is NaN for 0/0, and 0 when no power stands above the floor: both get the full M.
        const float l = h >= 0.0f ? std::log (h) : logFloor;
        current[(size_t) b] = std::min (m, -l);
    }

    // Output the reduction of the previous frame.
    const auto& previous = slots[(size_t) (1 - slotIndex)];

    for (int b = 0; b < numBands; ++b)
    {
        const int first = bandFirstBin (b), width = bandWidth (b);

        for (int j = first; j < first + width; ++j)
            out[j] = std::clamp (previous[(size_t) b], 0.0f, bandMaxReduction[(size_t) rangeOf (j)]);
    }

    slotIndex = 1 - slotIndex;
}
} // namespace drevnik
