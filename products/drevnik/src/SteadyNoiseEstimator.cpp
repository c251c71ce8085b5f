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
    presence.fill (0.0f);
}

void SteadyNoiseEstimator::process (const float* magnitudes, float* out, bool* speechBins) noexcept
{
    using quenvald::bandfeatures::bandFirstBin;
    using quenvald::bandfeatures::bandWidth;

    // Band means and smoothed band powers.
    bool allSilent = true;

    for (int b = 0; b < numBands; ++b)
    {
        const int first = bandFirstBin (b), width = bandWidth (b);
        float sum = 0.0f;

        for (int j = first; j < first + width; ++j)
            sum += std::isfinite (magnitudes[j]) ? magnitudes[j] : 0.0f;

        const float mean = sum / (float) width;
        const float e = std::min (mean * mean, 1.0e30f);
        // The power rises slowly (a single noise peak does not stand out) and falls faster (the
        // reduction comes back soon after a word ends). A band without power (after a reset or a
        // digital silence) starts from the frame's power.
        float& p = power[(size_t) b];
        const float a = e > p ? powerSmoothing : powerRelease;
        p = p > 0.0f ? (1.0f - a) * e + a * p : e;
        allSilent = allSilent && e < 1.0e-14f;
    }

    if (allSilent)
    {
        if (++silentFrames >= 5)
        {
            silentFrames = 5;
            std::fill (out, out + numBins, 0.0f);

            if (speechBins != nullptr)
                std::fill (speechBins, speechBins + numBins, false);

            power.fill (0.0f);
            return;
        }
    }
    else
    {
        silentFrames = 0;
    }

    // The floor falls a tenth of the way (1 - fallCoefficient) to a lower power every frame.
    // Towards a higher power it moves by the probability that the band holds noise alone: with
    // the a-posteriori ratio g = P / N and speech assumed speechPriorSnr above the floor, the
    // likelihood ratio of speech gives the presence q = 1 / (1 + (1 + x) e^(-g x / (1 + x)))
    // (equal priors), and the floor moves (1 - floorSmoothing)(1 - q) of the way to P. Noise (g
    // near 1, q below 0.1) is followed within a few frames, so the floor stays close to the
    // noise's mean power; a band with speech in it (g above 8, q near 1) keeps its floor. When
    // the smoothed presence stays above stuckPresence (the band has stood far above the floor for
    // about a second: the noise itself got louder), the floor rises at least by
    // 1 - riseCoefficient of the gap per frame, as fast as the sensitivity asks.
    const float x = speechPriorSnr, xRatio = x / (1.0f + x);

    for (int b = 0; b < numBands; ++b)
    {
        float& n = noiseFloor[(size_t) b];
        const float p = power[(size_t) b];

        if (! (n > 0.0f) || ! std::isfinite (n))
        {
            n = p; // start (after a reset) from the first power
            continue;
        }

        // No frame is taken as noise for sure, not even the first ones: speech from the first
        // moment on keeps its level, and a floor that started low rises as noise would.
        const float q = 1.0f / (1.0f + (1.0f + x) * std::exp (-std::min (p / n, 1.0e4f) * xRatio));
        float& smoothed = presence[(size_t) b];
        smoothed = presenceSmoothing * smoothed + (1.0f - presenceSmoothing) * q;

        if (p < n)
        {
            n = (1.0f - fallCoefficient) * p + fallCoefficient * n;
        }
        else
        {
            float rate = (1.0f - floorSmoothing) * (1.0f - q);

            if (smoothed > stuckPresence)
                rate = std::max (rate, 1.0f - (riseCoefficient[(size_t) rangeOf (bandFirstBin (b))] - 0.001f));

            n += std::clamp (rate, 0.0f, 1.0f) * (p - n);
        }
    }

    const float m = std::max ({ bandMaxReduction[0], bandMaxReduction[1], bandMaxReduction[2] });
    overSubtraction = 1.28f + std::max (0.0f, ((float) ((double) m / 1.5) - 0.2f) / 1.5f);

    auto& current = slots[(size_t) slotIndex];
    auto& currentSpeech = speechSlots[(size_t) slotIndex];

    for (int b = 0; b < numBands; ++b)
    {
        const float h = 1.0f - std::min (1.0f, overSubtraction * noiseFloor[(size_t) b] / power[(size_t) b]);
        // h is NaN for 0/0, and 0 when no power stands above the floor: both get the full M.
        const float l = h >= 0.0f ? std::log (h) : logFloor;
        current[(size_t) b] = std::min (m, -l);
        currentSpeech[(size_t) b] = h >= 0.5f;
    }

    // Output the reduction of the previous frame.
    const auto& previous = slots[(size_t) (1 - slotIndex)];
    const auto& previousSpeech = speechSlots[(size_t) (1 - slotIndex)];

    for (int b = 0; b < numBands; ++b)
    {
        const int first = bandFirstBin (b), width = bandWidth (b);

        for (int j = first; j < first + width; ++j)
        {
            out[j] = std::clamp (previous[(size_t) b], 0.0f, bandMaxReduction[(size_t) rangeOf (j)]);

            if (speechBins != nullptr)
                speechBins[j] = previousSpeech[(size_t) b] && bandMaxReduction[(size_t) rangeOf (j)] > 0.0f;
        }
    }

    slotIndex = 1 - slotIndex;
}
} // namespace drevnik
