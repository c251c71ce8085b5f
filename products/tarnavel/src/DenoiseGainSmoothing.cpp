/*
 * Smooths attenuations, held as minus the natural log of magnitude, in place: the magnitudes
 * become an impulse response, its far lags are faded or dropped, and the way back gives a curve
 * without sharp jumps between neighbouring bins.
 */
#include "tarnavel/DenoiseGainSmoothing.h"

#include "quenvald/RealFft.h"

#include <cmath>

namespace tarnavel
{
void smoothDenoiseGains (float* gains, quenvald::RealFft& fft, DenoiseSmoothingBuffers& work) noexcept
{
    if (gains == nullptr || fft.getSize() != smoothingFftSize)
        return;

    constexpr int n = smoothingFftSize;
    constexpr int last = smoothedGainCount - 1;

    // Zero-phase magnitude curve; the bins above 393 continue bin 393.
    for (int k = 0; k < smoothingNumBins; ++k)
    {
        work.spectrum[2 * k] = std::exp (-gains[k < last ? k : last]);
        work.spectrum[2 * k + 1] = 0.0f;
    }

    fft.inverse (work.spectrum, work.impulse); // scaled by 1/2048

    // Fade lags 64..255 linearly, drop lags 256..1023 (sample 1024 is lag 1024, kept).
    for (int lag = 64; lag < 256; ++lag)
    {
        // The weight falls from 1 at lag 64 to 1/192 at lag 255; the mirrored sample gets the same
        // one, which keeps the response symmetric.
        const float w = (float) (256 - lag) / 192.0f;
        work.impulse[lag] *= w;
        work.impulse[n - lag] *= w;
    }
    for (int lag = 256; lag < n / 2; ++lag)
    {
        work.impulse[lag] = 0.0f;
        work.impulse[n - lag] = 0.0f;
    }

    fft.forward (work.impulse, work.spectrum);

    for (int k = 0; k < smoothedGainCount; ++k)
    {
        const float re = work.spectrum[2 * k];
        const float im = work.spectrum[2 * k + 1];
        const float g = -std::log (std::sqrt (re * re + im * im));
        // A magnitude of zero has an infinite log, so the fallback is stored instead.
        gains[k] = std::isfinite (g) ? g : smoothingFallbackAttenuation;
    }
}
} // namespace tarnavel
