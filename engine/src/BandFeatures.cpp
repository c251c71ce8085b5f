/*
 * Turns a magnitude spectrum into one clamped log feature per band, and spreads per-band values
 * back over bins. The features walk the bins in one running pass by bandWidth, while the way back
 * starts at bandFirstBin, so the two agree only while bandFirstBin equals the sum of the widths
 * before it. A separate function builds the Hann window table.
 */
#include "quenvald/BandFeatures.h"

#include <cmath>

namespace quenvald
{
bool computeBandFeatures (const float* magnitudes, float* features) noexcept
{
    using namespace bandfeatures;
    bool allSilent = true;
    int bin = 0;

    for (int b = 0; b < numBands; ++b)
    {
        const int g = bandWidth (b);
        float sum = 0.0f;

        for (int i = 0; i < g; ++i)
            sum += magnitudes[bin++];

        // A width other than 1, 2 or 4 is averaged as 8, so a new band width needs its own case
        // here.
        const float mean = g == 1 ? sum : g == 2 ? sum * 0.5f : g == 4 ? sum * 0.25f : sum * 0.125f;
        float f = std::log (mean);

        if (f < featureFloor)
            f = featureFloor;
        else if (f > 0.0f)
            f = 0.0f;

        // A NaN fails both comparisons above and is caught here; log(0) is minus infinity and has
        // already been raised to the floor.
        if (std::isnan (f))
            f = featureFloor;

        features[b] = f;
        allSilent = allSilent && (f == featureFloor);
    }

    return allSilent;
}

bool computeBandFeatures (const std::vector<float>& magnitudes, std::vector<float>& features)
{
    features.assign ((size_t) bandfeatures::numBands, 0.0f);

    if ((int) magnitudes.size() < bandfeatures::numBins)
    {
        std::vector<float> padded (magnitudes);
        padded.resize ((size_t) bandfeatures::numBins, 0.0f);
        return computeBandFeatures (padded.data(), features.data());
    }

    return computeBandFeatures (magnitudes.data(), features.data());
}

void spreadBandsToBins (const float* bandValues, float* bins) noexcept
{
    using namespace bandfeatures;

    for (int b = 0; b < numBands; ++b)
    {
        const int first = bandFirstBin (b);

        for (int i = 0; i < bandWidth (b); ++i)
            bins[first + i] = bandValues[b];
    }
}

juce::Array<float> makeHannWindowTable()
{
    juce::Array<float> w;
    w.resize (2049);
    const float piF = 3.14159274f;

    for (int n = 0; n <= 2048; ++n)
    {
        const float angle = (2.0f * (float) n * piF) * (1.0f / 2048.0f);
        const float c = std::cos (angle);
        w.set (n, (float) (0.5 - 0.5 * (double) c));
    }

    return w;
}
} // namespace quenvald
