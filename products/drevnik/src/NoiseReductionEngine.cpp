/*
 * Reduces noise in a stream of samples, one spectrum at a time. process() prepares the samples and
 * runs the path, which calls hop() for its spectra; there estimate() turns the newest magnitudes
 * into a reduction per bin and buildOutput() applies it to a spectrum lookAheadHops older.
 * Reductions are natural-log attenuations: a bin is multiplied by exp(-r), so 0 leaves it alone. A
 * follower engine skips the estimate and applies the reduction last copied from its master, which
 * must therefore be copied before the follower processes.
 */
#include "drevnik/NoiseReductionEngine.h"

#include <algorithm>
#include <cmath>

namespace drevnik
{
namespace
{
    // A magnitude at or below e^-20 counts as silence.
    const float silentMagnitude = std::exp (-20.0f);
    // Decibels to natural-log units: 20 dB becomes about 2.303, and exp(-2.303) is a gain of 0.1.
    const double dbToNat = std::log (10.0) / 20.0;

    float nat (float db) noexcept { return (float) ((double) db * dbToNat); }

    // Design frequencies stay inside (10 Hz, 0.45 * rate): a crossover offset above Nyquist at a
    // low host rate would make the filter unstable.
    double designFrequency (double hz, double rate) noexcept { return std::clamp (hz, 10.0, 0.45 * rate); }
} // namespace

NoiseReductionEngine::NoiseReductionEngine()
{
    // Gives the path and the filters a valid rate before the host has announced one.
    prepare (48000.0);
}

NoiseReductionEngine::~NoiseReductionEngine() = default;

void NoiseReductionEngine::setFollower (bool isFollowerEngine)
{
    follower = isFollowerEngine;

    // Each call with false puts in three new holders, so whatever was installed in the old ones
    // goes with them. A follower gets none created here, which is why other methods check for
    // null.
    if (! follower)
        for (auto& h : holders)
            h = NoiseReductionModel::create();
}

void NoiseReductionEngine::installNetwork (const std::shared_ptr<const NoiseNetwork>& network)
{
    NoiseReductionModel::installInAll ({ holders[0].get(), holders[1].get(), holders[2].get() }, network);
}

void NoiseReductionEngine::prepare (double sampleRate)
{
    // Written as a negated test so that NaN fails it too, along with zero, negative and infinite
    // rates.
    if (! (sampleRate > 0.0 && std::isfinite (sampleRate)))
        sampleRate = 48000.0;

    path.prepare (sampleRate, lookAheadHops);
    highPass.setCoefficients (juce::IIRCoefficients::makeHighPass (sampleRate, designFrequency (75.0, sampleRate), 1.0 / std::sqrt (2.0)));
    highPassRate = sampleRate;
    reset();
}

void NoiseReductionEngine::reset()
{
    path.prepare (path.getHostRate(), lookAheadHops);
    highPass.reset();

    for (auto* f : { &solo1, &solo2, &solo3, &solo4 })
        f->reset();

    previousReduction.fill (0.0f);
    binReduction.fill (0.0f);
    // Must come after the path is prepared above. followReductionOf() then copies nothing until
    // the master's hop count differs from this one.
    copiedHop = path.getHopCount();
    outputHistory.clear();
    reductionHistory.clear();
    estimator.reset();

    for (auto& h : holders)
        if (h != nullptr)
            h->reset();

    inputLevel.store (0.0f);
    outputLevel.store (0.0f);
}

// Bins 0 to numBins - 1 span 0 Hz to half the engine rate: at an engine rate of 48000, 12000 Hz
// falls in the middle, at half of numBins - 1.
int NoiseReductionEngine::crossoverBin (float hz) const noexcept
{
    // The nearest bin of the frequency at the rate the engine really runs at.
    return (int) std::lround ((double) hz / (path.getEngineRate() * 0.5) * (double) (numBins - 1));
}

void NoiseReductionEngine::copyGainsFrom (const float* masterReduction) noexcept
{
    std::copy (masterReduction, masterReduction + numBins, binReduction.begin());
}

// Copies only when the master has moved on to another hop, so repeated calls within a hop cost one
// comparison. The master's array is read without a lock, so the two engines must not run at the
// same time.
void NoiseReductionEngine::followReductionOf (const NoiseReductionEngine& master) noexcept
{
    const uint64_t hop = master.getHopCount();

    if (hop != copiedHop)
    {
        copyGainsFrom (master.binReduction.data());
        copiedHop = hop;
    }
}

//==============================================================================================
void NoiseReductionEngine::process (float* samples, int numSamples, const EngineSettings& newSettings) noexcept
{
    settings = newSettings;

    if (samples == nullptr || numSamples <= 0)
        return;

    // A non-finite input sample would stay in the high-pass for good.
    for (int i = 0; i < numSamples; ++i)
        if (! std::isfinite (samples[i]))
            samples[i] = 0.0f;

    // Bypass skips this filter but not the path below, so the delay through the path stays the
    // same.
    if (! settings.bypass)
        highPass.processSamples (samples, numSamples);

    auto taps = openTaps (settings.offline);
    path.process (samples, numSamples, [this]() noexcept { return hop(); }, taps);
    closeTaps (settings.offline);

    applyBandSolo (samples, numSamples);
}

const float* NoiseReductionEngine::hop() noexcept
{
    // The newest spectrum is analysed while an older one is output, so a reduction can start
    // rising before the sound that caused it is heard.
    path.analyseNewestSpectrum (magnitudes.data(), silentMagnitude);
    const bool active = ! settings.bypass;

    if (! follower)
        estimate (active);

    // A null pointer stands for a silent spectrum. buildOutput() must follow the estimate, whose
    // binReduction it applies.
    return buildOutput (active) ? nullptr : outSpectrum.data();
}

void NoiseReductionEngine::estimate (bool active) noexcept
{
    const bool spectral = settings.spectralMode;
    const EngineSettings::Band* bands[] = { &settings.low, &settings.mid, &settings.high };
    const int lowMidBin = crossoverBin (settings.lowMidFreq);
    const int midHighBin = crossoverBin (settings.midHighFreq);

    // Caps, split bins and rise coefficients.
    if (! spectral)
    {
        if (holders[0] != nullptr)
            holders[0]->bandMaxReduction.fill (nat (settings.broadband.instatMaxRed));

        estimator.bandMaxReduction.fill (nat (settings.broadband.statMaxRed));
        // A sensitivity of 70 gives 1 - 0.7 / 35 = 0.98.
        estimator.riseCoefficient.fill (1.0f - settings.broadband.statSensitivity / 100.0f / 35.0f);
    }
    else
    {
        for (auto& h : holders)
        {
            if (h == nullptr)
                continue;

            // Each holder gets the caps of the three bands, not just of the band it predicts for.
            for (int b = 0; b < 3; ++b)
                h->bandMaxReduction[(size_t) b] = nat (bands[b]->instatMaxRed);

            h->lowMidBin = lowMidBin;
            h->midHighBin = midHighBin;
        }

        for (int b = 0; b < 3; ++b)
        {
            estimator.bandMaxReduction[(size_t) b] = nat (bands[b]->statMaxRed);
            // The smaller divisor makes the same setting act more strongly than in broadband mode:
            // 70 gives 0.972 here and 0.98 there.
            estimator.riseCoefficient[(size_t) b] = 1.0f - bands[b]->statSensitivity / 100.0f / 25.0f;
        }

        estimator.lowMidBin = lowMidBin;
        estimator.midHighBin = midHighBin;
    }

    // Vectors 0 to 2 take the network predictions and vector 3 the steady estimate. Those skipped
    // below stay at zero, meaning no reduction; in bypass that is the four of them, so the
    // reduction glides down to 0 by slewLimit per hop.
    for (auto& v : vectors)
        v.fill (0.0f);

    if (active)
    {
        if (! spectral)
        {
            if (settings.broadband.instatMaxRed != 0.0f && holders[0] != nullptr)
                holders[0]->predict (magnitudes.data(), vectors[0].data(), settings.broadband.instatSensitivity / 100.0f);
        }
        else
        {
            for (int b = 0; b < 3; ++b)
                if (bands[b]->instatMaxRed != 0.0f && holders[(size_t) b] != nullptr)
                    holders[(size_t) b]->predict (magnitudes.data(), vectors[(size_t) b].data(), bands[b]->instatSensitivity / 100.0f);
        }

        if (settings.expertMode)
            estimator.process (magnitudes.data(), vectors[3].data());
    }

    // Bins above the estimated range take the largest of the top network values and the steady
    // value of bin 392.
    const auto& top = spectral ? vectors[2] : vectors[0];
    float j = top[382];

    for (int k : { 384, 386, 388, 390, 392, 393 })
        j = std::max (j, top[(size_t) k]);

    const float s = vectors[3][392];
    const float* older = path.getSpectrum (lookAheadHops);
    float inputSum = 0.0f;

    for (int k = 0; k < numBins; ++k)
    {
        const float re = older[2 * k], im = older[2 * k + 1];
        const float m = std::sqrt (re * re + im * im);
        inputSum += std::isfinite (m) ? m : 0.0f;

        float u, t;

        if (k < numEstimatedBins)
        {
            // The bands change over slightly below the crossover bins. With lowMidBin 20 and
            // midHighBin 100, bins 0 to 15 use vector 0, bins 16 to 97 vector 1 and the rest
            // vector 2.
            const int band = ! spectral ? 0 : (k < lowMidBin - 4 ? 0 : k < midHighBin - 2 ? 1 : 2);
            u = vectors[(size_t) band][(size_t) k];
            t = vectors[3][(size_t) k];
        }
        else
        {
            u = j;
            t = s;
        }

        u = u > 0.0f ? u : (u == u ? 0.0f : u); // floored at 0; a NaN stays NaN
        // A NaN in t loses this comparison and leaves u; a NaN in u passes through to the check
        // below.
        const float target = t > u ? t : u;
        const float p = previousReduction[(size_t) k];
        // Moves towards the target by at most slewLimit. If that were 0.5, a previous value of 1.0
        // would go to 1.5 for a target of 3.0, and to 0.5 for a target of 0.
        float r = p - slewLimit > target ? p - slewLimit : std::min (p + slewLimit, target);
        r = std::min (r, reductionCap);

        // The target is tested as well as r, because std::min returns p + slewLimit when the
        // target is NaN.
        if (! (target == target) || ! (r == r))
            r = reductionCap; // a non-number target (only from non-finite input) reduces fully

        // The value before smoothing is kept, so the smoothing never feeds back into the next
        // hop's slew limit.
        previousReduction[(size_t) k] = r;
        work[(size_t) k] = r;
    }

    smoothReduction (work.data());

    for (int k = 0; k < numBins; ++k)
    {
        // The smoothing can undershoot next to steep changes; a reduction never turns into a boost.
        const float r = std::clamp (std::isfinite (work[(size_t) k]) ? work[(size_t) k] : reductionCap, 0.0f, reductionCap);
        binReduction[(size_t) k] = r;
        // Shifted for display: a reduction of 0 is stored as e^-13 and one of 13 as 1.
        display[(size_t) k] = std::exp (r - 13.0f);
    }

    reductionHistory.tryPush (display.data(), nullptr);
    inputLevel.store (inputSum);
}

// Smooths the gains exp(-r) across frequency, not the reductions themselves: the gain curve is
// transformed to lags, the long lags are faded out, and the result is transformed back and turned
// into reductions again.
void NoiseReductionEngine::smoothReduction (float* r) noexcept
{
    bool flat = true;

    for (int k = 1; k < numBins && flat; ++k)
        flat = r[k] == r[0];

    if (flat)
        return; // the lag window leaves a flat reduction as it is

    std::fill (smoothSpectrum.begin(), smoothSpectrum.end(), 0.0f);

    for (int k = 0; k < numBins; ++k)
        smoothSpectrum[(size_t) (2 * k)] = std::exp (-r[k]);

    auto& fft = path.getTransform();
    fft.inverse (smoothSpectrum.data(), cepstrum.data());

    // Lag window: flat to lag 64, falling linearly to 1/192 at lag 255, zero beyond.
    for (int n = 64; n < 256; ++n)
    {
        const float w = (float) (256 - n) / 192.0f;
        // The spectrum is purely real, so lags n and frameSize - n mirror each other. They need
        // equal weights, or the smoothed curve would gain an imaginary part.
        cepstrum[(size_t) n] *= w;
        cepstrum[(size_t) (frameSize - n)] *= w;
    }

    for (int n = 256; n <= frameSize - 256; ++n)
        cepstrum[(size_t) n] = 0.0f;

    fft.forward (cepstrum.data(), smoothSpectrum.data());

    for (int k = 0; k < numBins; ++k)
    {
        const float re = smoothSpectrum[(size_t) (2 * k)], im = smoothSpectrum[(size_t) (2 * k + 1)];
        // The magnitude keeps the logarithm defined where ringing pushes a gain below zero. A gain
        // of exactly zero gives infinity, which becomes reductionCap.
        const float v = -std::log (std::sqrt (re * re + im * im));
        r[k] = std::isfinite (v) ? v : reductionCap;
    }
}

bool NoiseReductionEngine::buildOutput (bool active) noexcept
{
    const float* older = path.getSpectrum (lookAheadHops);
    const bool difference = active && settings.onlyNoise;
    // Makeup gain is left out in bypass and when listening to the removed noise, so that both are
    // heard at their own level.
    const float makeup = active && ! difference ? std::exp (nat (settings.makeupGainDb)) : 1.0f;
    float outputSum = 0.0f;
    bool silent = true;

    for (int k = 0; k < numBins; ++k)
    {
        const float re = older[2 * k], im = older[2 * k + 1];
        const float m = std::sqrt (re * re + im * im);
        float gain = 0.0f;

        if (m > 0.0f && std::isfinite (m))
        {
            // The kept fraction: the reduction, with the bin limited to magnitude 1.
            const float kept = std::min (std::exp (-binReduction[(size_t) k]), m > 1.0f ? 1.0f / m : 1.0f);
            // The noise output is the part that was not kept: a kept fraction of 0.25 gives a gain
            // of 0.75. The limit to magnitude 1 comes before the makeup gain, so a bin of
            // magnitude 4 with no reduction is kept at 0.25 and then raised by the makeup.
            gain = difference ? std::max (1.0f - kept, 0.0f) : kept * makeup;
        }

        const float y = m * gain;
        outMagnitudes[(size_t) k] = y;
        outputSum += y;
        silent = silent && ! (y > silentMagnitude);
        outSpectrum[(size_t) (2 * k)] = re * gain;
        outSpectrum[(size_t) (2 * k + 1)] = im * gain;
    }

    outputHistory.tryPush (outMagnitudes.data(), nullptr);
    outputLevel.store (outputSum);
    return silent;
}

//==============================================================================================
void NoiseReductionEngine::applyBandSolo (float* samples, int numSamples) noexcept
{
    if (! settings.spectralMode)
        return;

    // Each flag is read once, so a change made during the block cannot mix two bands.
    const bool low = lowBandSolo.load(), mid = midBandSolo.load(), high = highBandSolo.load();

    if (! (low || mid || high))
    {
        // Marks that no band is soloed, so the next solo counts as a change and starts with
        // cleared filters.
        soloBand = -1;
        return;
    }

    // The first set flag in the order low, high, mid decides.
    const int band = low ? 0 : high ? 2 : 1;
    const float fL = settings.lowMidFreq, fH = settings.midHighFreq;
    // These filters run on the output samples at the host's rate, which the engine's own rate need
    // not match.
    const double rate = path.getHostRate();

    if (band != soloBand || fL != soloLowMid || fH != soloMidHigh || rate != soloRate)
    {
        // The filters change roles between bands, so old state must not carry over. When only a
        // frequency or the rate changes, the state is kept and the sound runs on.
        if (band != soloBand)
            for (auto* f : { &solo1, &solo2, &solo3, &solo4 })
                f->reset();

        soloBand = band;
        soloLowMid = fL;
        soloMidHigh = fH;
        soloRate = rate;
        auto f = [rate] (double hz) { return designFrequency (hz, rate); };

        if (band == 0)
        {
            // Two low-passes in series, placed below the crossover: 300 Hz gives 190 and 200 Hz. A
            // crossover of 100 Hz would give -10 and 0, which designFrequency() raises to 10.
            solo1.setCoefficients (juce::IIRCoefficients::makeLowPass (rate, f (fL - 110.0), 1.5));
            solo2.setCoefficients (juce::IIRCoefficients::makeLowPass (rate, f (fL - 100.0), 1.0));
        }
        else if (band == 2)
        {
            // A crossover of 6000 Hz gives high-passes at 8000 and 7000 Hz. At a 48000 Hz rate the
            // design frequency stops at 21600.
            solo3.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, f (fH + 2000.0), 1.0));
            solo4.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, f (fH + 1000.0), 1.0));
        }
        else
        {
            // The middle band is cut from both sides: crossovers of 300 and 6000 Hz give
            // low-passes at 5900 and 5700 and high-passes at 400 and 350.
            solo3.setCoefficients (juce::IIRCoefficients::makeLowPass (rate, f (fH - 100.0), 1.0));
            solo1.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, f (fL + 100.0), 1.5));
            solo4.setCoefficients (juce::IIRCoefficients::makeLowPass (rate, f (fH - 300.0), 1.0));
            solo2.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, f (fL + 50.0), 1.0));
        }
    }

    if (band == 0)
    {
        solo1.processSamples (samples, numSamples);
        solo2.processSamples (samples, numSamples);
    }
    else if (band == 2)
    {
        solo3.processSamples (samples, numSamples);
        solo4.processSamples (samples, numSamples);
    }
    else
    {
        solo3.processSamples (samples, numSamples);
        solo1.processSamples (samples, numSamples);
        solo4.processSamples (samples, numSamples);
        solo2.processSamples (samples, numSamples);
    }
}
} // namespace drevnik
