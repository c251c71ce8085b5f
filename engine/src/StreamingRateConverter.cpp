/*
 * Converts between host and engine rates by windowed-sinc interpolation, with one kernel for each
 * direction. configure() reduces the rates to a whole-number fraction P/Q, designs both kernels
 * and resets the streams. Read positions are held as a whole sample plus a remainder, so they do
 * not drift as rounded fractions would. The latency covers both filters and the engine stage, and
 * it fixes where the host output reads the engine signal.
 */
#include "quenvald/StreamingRateConverter.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quenvald
{
namespace
{
    constexpr double zeroCrossings = 12.0; // on each side, at the lower of the two rates
    constexpr double passband = 0.9;       // cut-off as a fraction of the lower rate's Nyquist
    // A larger value suppresses the stop band more but widens the transition.
    constexpr double kaiserBeta = 8.0;

    // Rounds towards minus infinity, where C++ division truncates towards zero: -7 / 3 gives -3
    // here, not -2. Read positions start out negative, so this matters.
    int64_t floorDiv (int64_t a, int64_t b) noexcept
    {
        const int64_t q = a / b;
        return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
    }

    void rateFraction (double hostRate, double engineRate, int64_t& p, int64_t& q) noexcept
    {
        // Whole-hertz rates are exact; others are taken to a hundredth of a hertz.
        const bool whole = hostRate == std::floor (hostRate) && engineRate == std::floor (engineRate);
        const double scale = whole ? 1.0 : 100.0;
        p = std::max<int64_t> (1, std::llround (hostRate * scale));
        q = std::max<int64_t> (1, std::llround (engineRate * scale));
        // 44100 and 48000 share 300, giving p = 147 and q = 160. The lower limit of 1 above keeps
        // the divisor from being zero.
        const int64_t g = std::gcd (p, q);
        p /= g;
        q /= g;
    }

    double besselI0 (double x) noexcept
    {
        double sum = 1.0, term = 1.0;

        for (int k = 1; k < 50; ++k)
        {
            // Each power-series term follows from the previous one by a factor of (x / 2k)
            // squared, so no factorial is needed.
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;

            if (term < sum * 1e-12)
                break;
        }

        return sum;
    }

    // Half-width in input samples of a stage with this output/input rate ratio.
    double halfWidthFor (double ratio) noexcept
    {
        return zeroCrossings / std::min (1.0, ratio);
    }

    // inputDelay counts host samples, outputMargin engine samples.
    struct Delays
    {
        int inputDelay, outputMargin;
    };

    Delays delaysFor (int64_t p, int64_t q) noexcept
    {
        // Each filter widens when it lowers the rate. From 44100 to 48000 the input side needs 12
        // host samples; the way back needs 12 / 0.91875 = 13.06, rounded up to 14, plus 1.
        const double engineOverHost = (double) q / (double) p;
        return { (int) std::ceil (halfWidthFor (engineOverHost)),
                 (int) std::ceil (halfWidthFor (1.0 / engineOverHost)) + 1 };
    }

    int latencyFor (int64_t p, int64_t q, int engineDelay, const Delays& d) noexcept
    {
        // Engine samples become host samples by p / q, rounded up. At 147/160 with no engine
        // delay, 15 * 147 / 160 = 13.8 becomes 14, and the 12 of input delay make 26.
        const int64_t num = (int64_t) (d.outputMargin + engineDelay) * p;
        return (int) (d.inputDelay + (num + q - 1) / q);
    }
} // namespace

// Tabulates one side of the symmetric kernel from its centre to halfWidth; ratio is output rate
// over input rate. When the rate goes down, the cut-off drops with it to prevent aliasing.
void StreamingRateConverter::Kernel::design (double ratio)
{
    const double rho = std::min (1.0, ratio) * passband;
    halfWidth = halfWidthFor (ratio);
    reach = (int) std::ceil (halfWidth);
    // Scaling by the relative cut-off keeps the pass-band gain near 1.
    scale = rho;
    tableStep = (double) tableSize / halfWidth;
    table.resize ((size_t) tableSize + 2);
    const double i0Beta = besselI0 (kaiserBeta);

    for (int i = 0; i <= tableSize + 1; ++i)
    {
        const double t = std::min ((double) i / tableStep, halfWidth);
        const double x = M_PI * rho * t;
        const double sinc = i == 0 ? 1.0 : std::sin (x) / x;
        const double u = t / halfWidth;
        const double w = besselI0 (kaiserBeta * std::sqrt (std::max (0.0, 1.0 - u * u))) / i0Beta;
        table[(size_t) i] = (float) (sinc * w);
    }

    // The Kaiser window does not reach zero at its edge, so the end is forced to zero for at() to
    // fade into.
    table[(size_t) tableSize] = table[(size_t) tableSize + 1] = 0.0f;
}

float StreamingRateConverter::Kernel::at (double distance) const noexcept
{
    const double pos = std::abs (distance) * tableStep;

    if (pos >= (double) tableSize)
        return 0.0f;

    const int i = (int) pos;
    const float f = (float) (pos - (double) i);
    return (table[(size_t) i] + f * (table[(size_t) i + 1] - table[(size_t) i])) * (float) scale;
}

// Precomputes a row of coefficients for each fractional position, and needs reach from design().
// If the table would exceed maxPhaseValues, hasPhases stays false and interpolate() evaluates the
// kernel tap by tap.
void StreamingRateConverter::Kernel::makePhases (int64_t numPhases)
{
    const int taps = 2 * reach;
    hasPhases = numPhases > 0 && numPhases * taps <= maxPhaseValues;

    if (! hasPhases)
        return;

    phaseCoefficients.resize ((size_t) (numPhases * taps));

    for (int64_t phase = 0; phase < numPhases; ++phase)
    {
        const double frac = (double) phase / (double) numPhases;

        for (int t = 0; t < taps; ++t)
            phaseCoefficients[(size_t) (phase * taps + t)] = at ((double) (t - reach + 1) - frac);
    }
}

// Reads the signal at whole + rem / den, where count is the number of samples written so far. With
// a phase table, den must equal its number of phases and rem must lie below it.
float StreamingRateConverter::interpolate (const Kernel& k, const float* ring, int64_t count, int64_t whole,
                                           int64_t rem, int64_t den) noexcept
{
    const int taps = 2 * k.reach;
    const int64_t first = whole - k.reach + 1;

    if (k.hasPhases && first >= 0 && first + taps <= count && first > count - ringSize)
    {
        // Whole window present: one contiguous dot product with the phase's coefficients.
        const float* x = ring + (first & ringMask);
        // The dot product does not wrap its index, so the ring storage must repeat its first
        // samples beyond ringSize.
        const float* c = k.phaseCoefficients.data() + rem * taps;
        float sum = 0.0f;

        for (int t = 0; t < taps; ++t)
            sum += x[t] * c[t];

        return sum;
    }

    const double frac = (double) rem / (double) den;
    float sum = 0.0f;

    for (int64_t n = whole - k.reach + 1; n <= whole + k.reach; ++n)
    {
        // Samples before the start, not yet written or already too old count as zero.
        if (n < 0 || n >= count || n <= count - ringSize)
            continue;

        sum += ring[(size_t) (n & ringMask)] * k.at ((double) (n - whole) - frac);
    }

    return sum;
}

StreamingRateConverter::StreamingRateConverter()
{
    configure (48000.0, 48000.0, 0);
}

// Uses the same arithmetic as configure(), so the latency can be known without building kernels.
int StreamingRateConverter::computeLatency (double hostRate, double engineRate, int stageDelay) noexcept
{
    int64_t p, q;
    rateFraction (hostRate, engineRate, p, q);
    return latencyFor (p, q, stageDelay, delaysFor (p, q));
}

void StreamingRateConverter::configure (double hostRate, double engineRate, int stageDelay)
{
    rateFraction (hostRate, engineRate, P, Q);
    engineDelay = stageDelay;
    const auto d = delaysFor (P, Q);
    inputDelay = d.inputDelay;
    outputMargin = d.outputMargin;
    inKernel.design ((double) Q / (double) P);
    outKernel.design ((double) P / (double) Q);
    // An engine sample falls on one of Q fractions of a host sample, and a host sample on one of P
    // fractions of an engine sample.
    inKernel.makePhases (Q);
    outKernel.makePhases (P);
    reset();
}

void StreamingRateConverter::reset() noexcept
{
    hostRing.fill (0.0f);
    engineRing.fill (0.0f);
    hostCount = 0;
    engineCount = 0;
    inWhole = 0;
    inRem = 0;
    // The latency has to come first, as the output position is derived from it.
    updateLatency();
    updateOutputPosition();
}

void StreamingRateConverter::setEngineDelay (int stageDelay) noexcept
{
    engineDelay = stageDelay;
    updateLatency();
    updateOutputPosition();
}

void StreamingRateConverter::updateLatency() noexcept
{
    latency = latencyFor (P, Q, engineDelay, { inputDelay, outputMargin });
}

void StreamingRateConverter::updateOutputPosition() noexcept
{
    // Host output m reads the engine signal at ((m + inputDelay - latency) * Q + engineDelay * P) / P,
    // which is host input m - latency after both conversions and the stage's delay.
    const int64_t m = hostCount;
    const int64_t num = (m + inputDelay - latency) * Q + (int64_t) engineDelay * P;
    // With the 147/160 example, m = 0 gives (12 - 26) * 160 = -2240, so outWhole is -16 and outRem
    // 112. The remainder stays within 0 to P - 1, as a phase index must.
    outWhole = floorDiv (num, P);
    outRem = num - outWhole * P;
}
} // namespace quenvald
