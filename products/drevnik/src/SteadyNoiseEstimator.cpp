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

    // Band means of the linear magnitudes and the smoothed band powers.
    bool allSilent = true;

    for (int b = 0; b < numBands; ++b)
    {
        const int first = bandFirstBin (b), width = bandWidth (b);
        float sum = 0.0f;

        for (int j = first; j < first + width; ++j)
            sum += magnitudes[j];

        const float mean = sum / (float) width;
        means[(size_t) b] = mean;
        power[(size_t) b] = (1.0f - powerSmoothing) * mean * mean + powerSmoothing * power[(size_t) b];
        allSilent = allSilent && mean * mean < 1.0e-14f;
    }

    if (allSilent)
    {
        if (++silentFrames >= 5)
        {
            std::fill (out, out + numBins, 0.0f);
            power.fill (0.0f);
            return;
        }
    }
    else
    {
        silentFrames = 0;
    }

    // The floor rises slowly towards a higher power and falls halfway to a lower one.
    for (int b = 0; b < numBands; ++b)
    {
        const float p = power[(size_t) b];
        float& n = noiseFloor[(size_t) b];

        if (p >= n)
        {
            const float a = (float) ((double) riseCoefficient[(size_t) rangeOf (bandFirstBin (b))] - 0.001);
            n = (1.0f - a) * p + a * n;
        }
        else
        {
            n = (1.0f - fallCoefficient) * p + fallCoefficient * n;
        }
    }

    const float m = std::max ({ bandMaxReduction[0], bandMaxReduction[1], bandMaxReduction[2] });
    overSubtraction = 1.28f + std::max (0.0f, ((float) ((double) m / 1.5) - 0.2f) / 1.5f);

    // Spectral subtraction: h = 0 (no power above the floor bound) and h not a number (0 / 0)
    // both give the full reduction M.
    auto& current = slots[(size_t) slotIndex];

    for (int b = 0; b < numBands; ++b)
    {
        const float h = 1.0f - std::min (1.0f, overSubtraction * noiseFloor[(size_t) b] / power[(size_t) b]);
        const float l = h >= 0.0f ? std::log (h) : logFloor;
        current[(size_t) b] = std::min (m, -l);
    }

    // The answer of the previous frame.
    const auto& previous = slots[(size_t) (1 - slotIndex)];

    for (int b = 0; b < numBands; ++b)
    {
        const int first = bandFirstBin (b), width = bandWidth (b);

        for (int j = first; j < first + width; ++j)
            out[j] = std::min (bandMaxReduction[(size_t) rangeOf (j)], previous[(size_t) b]);
    }

    slotIndex = 1 - slotIndex;
}
} // namespace drevnik
