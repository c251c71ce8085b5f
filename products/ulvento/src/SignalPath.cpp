/*
 * Runs one audio channel sample by sample: a recurrent network turns the driven input into a gain,
 * which then multiplies the undriven input. Standard mode forms that product directly; high
 * quality forms it at a raised rate between low-pass filters. Both are aligned with a delayed dry
 * signal, so mode changes and bypass can crossfade. prepare sets filters and ramp lengths, reset
 * snaps the state to given targets, setTargets starts ramps, and processSample moves signal and
 * ramps forward.
 */
#include "ulvento/SignalPath.h"

#include <cmath>

namespace ulvento
{
namespace
{
    // Sinc low-pass under a Kaiser window, scaled so that the taps sum to gain. They are symmetric
    // about (N - 1) / 2, which lets the decimator run them over a window stored oldest first
    // without reversing them.
    template <size_t N>
    void designLowPass (std::array<float, N>& h, double rate, double cutoff, double beta, double gain)
    {
        const double centre = 0.5 * (double) (N - 1);
        const double i0beta = std::cyl_bessel_i (0.0, beta);
        double sum = 0.0;
        std::array<double, N> taps {};
        for (size_t i = 0; i < N; ++i)
        {
            const double t = (double) i - centre;
            // With cutoff at 1/16 of rate, a is 1/8 and the sinc crosses zero every 8 taps from
            // the centre.
            const double a = 2.0 * cutoff / rate;
            const double sinc = t == 0.0 ? 1.0 : std::sin (juce::MathConstants<double>::pi * a * t) / (juce::MathConstants<double>::pi * a * t);
            const double r = t / (centre + 1.0e-12);
            const double window = std::cyl_bessel_i (0.0, beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / i0beta;
            taps[i] = a * sinc * window;
            sum += taps[i];
        }
        for (size_t i = 0; i < N; ++i)
            h[i] = (float) (taps[i] / sum * gain);
    }
} // namespace

// Bilinear transform with the corner prewarped by the tangent, so frequency must lie between 0 and
// rate / 2. The gain at DC is 1, as b0 + b1 + b2 and 1 + a1 + a2 both equal 4 * c1. At rate / 4, n
// is 1 and b0 = 1/3, b1 = 2/3, a1 = 0, a2 = 1/3.
void OversampledProduct::Biquad::design (double rate, double frequency) noexcept
{
    // Second-order low-pass with Q = 1.
    const double n = 1.0 / std::tan (juce::MathConstants<double>::pi * frequency / rate);
    const double c1 = 1.0 / (1.0 + n + n * n);
    b0 = c1;
    b1 = 2.0 * c1;
    b2 = c1;
    a1 = 2.0 * c1 * (1.0 - n * n);
    a2 = c1 * (1.0 - n + n * n);
}

void OversampledProduct::prepare (double internalRate) noexcept
{
    const double rate = internalRate * factor;
    // Used by the biquads only; both FIR filters cut at half the internal rate.
    const double cutoff = internalRate == 44100.0 ? 22050.0 : 24000.0;
    // The interpolator's gain is the factor (zero stuffing), the decimator's 1.
    designLowPass (upCoefficients, rate, internalRate * 0.5, 4.0, (double) factor);
    designLowPass (downCoefficients, rate, internalRate * 0.5, 4.0, 1.0);
    first.design (rate, cutoff + 1000.0);
    second.design (rate, cutoff);
    reset();
}

void OversampledProduct::reset() noexcept
{
    xHistory.fill (0.0f);
    yHistory.fill (0.0f);
    products.fill (0.0f);
    productIndex = 0;
    first.s1 = first.s2 = second.s1 = second.s2 = 0.0;
}

float OversampledProduct::process (float x, float y) noexcept
{
    for (int k = history - 1; k > 0; --k)
    {
        xHistory[(size_t) k] = xHistory[(size_t) k - 1];
        yHistory[(size_t) k] = yHistory[(size_t) k - 1];
    }
    xHistory[0] = x;
    yHistory[0] = y;

    // High-rate sample 8 n + p of the zero-stuffed stream filtered by h: the taps p, p + 8, ...
    float out = 0.0f;
    for (int p = 0; p < factor; ++p)
    {
        float xu = 0.0f, yu = 0.0f;
        for (int j = p, k = 0; j < upTaps; j += factor, ++k)
        {
            xu += upCoefficients[(size_t) j] * xHistory[(size_t) k];
            yu += upCoefficients[(size_t) j] * yHistory[(size_t) k];
        }
        // The biquads hold state at the high rate, so they must see every phase, although only
        // phase 0 yields an output.
        const float v = second.process (first.process (xu * yu));
        // With 4 taps, a value in slot 1 also goes to slot 5, and the window from slot 2 then
        // reads 2, 3, 4, 5, newest last.
        products[(size_t) productIndex] = products[(size_t) (productIndex + downTaps)] = v;
        if (++productIndex == downTaps)
            productIndex = 0;

        if (p == 0)
        {
            // Decimate at phase 0: the window of the newest downTaps samples ends at 8 n, and
            // starts at the slot written next (the ring is written twice, so it is contiguous).
            const float* window = products.data() + productIndex;
            for (int j = 0; j < downTaps; ++j)
                out += downCoefficients[(size_t) j] * window[j];
        }
    }
    return out;
}

TubeChannel::TubeChannel()
    : models { TubeModel ("brelmo"), TubeModel ("tavrim"), TubeModel ("ovrand") },
      dryDelay (latency + 1),
      standardDelay (latency + 1)
{
}

// Fades last 10 ms and gain ramps 20 ms, which is 480 and 960 samples at 48000. Call this before
// setTargets, which uses these lengths.
void TubeChannel::prepare (double internalRate)
{
    oversampled.prepare (internalRate);
    standardCoupling.design (internalRate);
    hqCoupling.design (internalRate);
    fadeSamples = (int) std::lround (internalRate * 0.010);
    gainSmoothingSamples = (int) std::lround (internalRate * 0.020);
    dryDelay.setCapacity (latency + 1);
    standardDelay.setCapacity (latency + 1);
}

void TubeChannel::resetNetworks() noexcept
{
    for (auto& m : models)
        m.reset();
}

void TubeChannel::reset (const Targets& t) noexcept
{
    resetNetworks();
    oversampled.reset();
    standardCoupling.reset();
    hqCoupling.reset();
    dryDelay.clear();
    standardDelay.clear();
    drive.reset (t.driveGain);
    mix.reset (t.mix);
    output.reset (t.outputGain);
    bypassFade.reset (t.bypass ? 0.0f : 1.0f);
    hqFade.reset (t.highQuality ? 1.0f : 0.0f);
    hqWarmup = 0;
    ampFade.reset (1.0f);
    activationFade.reset (1.0f);
    ampType = juce::jlimit (0, 2, t.ampType);
    // -1 means there is no outgoing amp to crossfade from.
    previousAmpType = -1;
    highQualityTarget = t.highQuality;
    bypassTarget = t.bypass;
    lastGain = 1.0f;
}

void TubeChannel::setTargets (const Targets& t) noexcept
{
    drive.setTarget (t.driveGain, gainSmoothingSamples);
    mix.setTarget (t.mix, gainSmoothingSamples);
    output.setTarget (t.outputGain, gainSmoothingSamples);

    // Comparing with the stored target keeps repeated calls with the same value from restarting
    // the fade.
    if (t.bypass != bypassTarget)
    {
        bypassTarget = t.bypass;
        bypassFade.setTarget (t.bypass ? 0.0f : 1.0f, fadeSamples);
    }

    if (t.highQuality != highQualityTarget)
    {
        highQualityTarget = t.highQuality;
        // Warm-up applies only when the high-quality path is fully out; during a fade-out the fade
        // just turns round.
        if (t.highQuality && hqFade.current <= 0.0f && ! hqFade.isMoving())
        {
            // Starts from silence and runs until its filters hold the signal before it is
            // faded in; its coupling starts from the standard one's state (the same offset).
            oversampled.reset();
            hqCoupling = standardCoupling;
            hqWarmup = OversampledProduct::delay + 4;
        }
        else
        {
            hqWarmup = 0;
            hqFade.setTarget (t.highQuality ? 1.0f : 0.0f, fadeSamples);
        }
        // The activation being left continues on a copy of the state, so networkGain can blend
        // from it without disturbing the live state.
        previousActivationState = models[(size_t) ampType].hiddenState;
        previousActivationsExact = ! t.highQuality;
        activationFade.reset (0.0f);
        activationFade.setTarget (1.0f, fadeSamples);
    }

    const int type = juce::jlimit (0, 2, t.ampType);
    if (type != ampType)
    {
        previousAmpType = ampType;
        ampType = type;
        // Only the current and the outgoing model are run, so this one may still hold a state from
        // an earlier use.
        models[(size_t) type].reset();
        ampFade.reset (0.0f);
        ampFade.setTarget (1.0f, fadeSamples);
        activationFade.reset (1.0f); // the new model starts from rest; the amp crossfade covers it
    }
}

// Each active fade costs one more network run per sample. The activation blend comes first, so the
// amp crossfade then moves from the old amp towards an already blended gain.
float TubeChannel::networkGain (float driven, bool highQuality) noexcept
{
    auto& current = models[(size_t) ampType];
    float y = current.processSample (driven, highQuality);
    if (activationFade.isMoving())
    {
        const float a = Ramp::eased (activationFade.next());
        const float before = current.processSample (driven, previousActivationsExact, previousActivationState);
        y = before + a * (y - before);
    }
    if (ampFade.isMoving() && previousAmpType >= 0)
    {
        const float a = ampFade.next();
        const float old = models[(size_t) previousAmpType].processSample (driven, highQuality);
        y = old + a * (y - old);
    }
    return y;
}

float TubeChannel::processSample (float x, bool networkOn) noexcept
{
    // A NaN would otherwise stay in the recurrent state and the filters.
    if (! std::isfinite (x))
        x = 0.0f;

    dryDelay.push (x);
    const float dry = dryDelay.read (latency);

    const float d = drive.next();
    const float m = mix.next();
    const float g = output.next();
    const float b = bypassFade.next();
    if (hqWarmup > 0 && --hqWarmup == 0)
        hqFade.setTarget (1.0f, fadeSamples);
    const float q = Ramp::eased (hqFade.next());

    // At b == 0 the final expression gives dry anyway, so the networks need not run.
    if (b <= 0.0f && ! bypassFade.isMoving())
    {
        // Bypassed: the networks start from rest when processing comes back.
        resetNetworks();
        lastGain = 1.0f;
        standardDelay.push (0.0f);
        standardDelay.read (latency);
        return dry;
    }

    // With the network off, the last computed gain is held.
    float y = lastGain;
    if (networkOn)
    {
        y = networkGain (x * d, highQualityTarget);
        lastGain = y;
    }
    else if (ampFade.isMoving())
    {
        ampFade.next();
    }

    // Standard mode: x (1 - m) + x y m, padded to the common latency. (The drive is divided
    // out again, so the dry part and the product need only the undriven sample.)
    float standard = 0.0f;
    standardDelay.push (x * (1.0f - m) + standardCoupling.process (x * y) * m);
    standard = standardDelay.read (latency);

    float processed = standard;
    // Also runs during warm-up, while q is still 0, because the oversampler's history has to fill
    // before it is heard.
    if (q > 0.0f || hqFade.isMoving() || hqWarmup > 0)
    {
        const float wet = hqCoupling.process (oversampled.process (x, y));
        const float hq = m * wet + (1.0f - m) * dry;
        processed = standard + q * (hq - standard);
    }

    // The output gain does not touch the bypassed signal: dry = 0.2, processed = 0.5, g = 2 and b
    // = 0.5 give 0.2 + 0.5 * 0.8 = 0.6.
    return dry + b * (processed * g - dry);
}
} // namespace ulvento
