/*
 * Turns audio blocks into spectra, works out a curve of cuts in nepers and scales a delayed
 * spectrum by it. A positive cut becomes the factor exp (-cut), so a negative one boosts.
 * process() gives the samples to the spectral path with hop() as callback; hop() measures the
 * newest spectrum, has computeGainCurve() derive the curve and applies it to the look-ahead frame.
 * A follower skips the curve and works with gains taken over from a master, so followGainsOf() has
 * to run before its process() to keep the two in step. The solo filters come last, on the
 * time-domain output.
 */
#include "casmirel/SpectralEqEngine.h"

#include <algorithm>
#include <cmath>

namespace casmirel
{
namespace
{
    const float floorMagnitude = std::exp (-20.0f); // output bins at or below this are silence
    constexpr float nepersPerDb = 0.11512925f;     // ln 10 / 20
    constexpr float dbPerNeper = 8.6858896f;       // 20 / ln 10

    float finiteOr (float v, float fallback) noexcept { return std::isfinite (v) ? v : fallback; }

    // Keeps a cut-off between 10 Hz and 0.45 of the rate, below half the rate where a filter
    // design breaks down. At 48 kHz the top is 21600 Hz; a request of -10 Hz becomes 10 Hz.
    float clampedDesignFrequency (float f, double rate) noexcept
    {
        return (float) std::clamp ((double) f, 10.0, 0.45 * rate);
    }

    // Max Reduction in dB to the cut limit in nepers: 0.06 below the setting, never below 0.
    float cutLimit (float maxReductionDb) noexcept
    {
        // 40 dB is 4.605 nepers and gives a limit of 4.545. Settings under about 0.52 dB would
        // come out negative, which would force a boost, so they end at 0.
        return std::max (0.0f, (float) ((double) maxReductionDb * (std::log (10.0) / 20.0) - 0.06));
    }
} // namespace

SpectralEqEngine::SpectralEqEngine()
{
    cutFactors.fill (1.0f);
    reset();
}

SpectralEqEngine::~SpectralEqEngine() = default;

void SpectralEqEngine::createEstimator (bool follower)
{
    isFollower = follower;

    if (! follower)
        estimator = std::make_unique<EqEstimator> (false);
}

void SpectralEqEngine::reset()
{
    path.prepare ((double) sampleRate.load(), lookAheadHops.load());
    smoothing.fill (0.0f);
    lifterSpectrum.fill (0.0f);
    cepstrum.fill (0.0f);
    outSpectrum.fill (0.0f);
    copiedHop = path.getHopCount();
    inputSpectrumFrames.clear();
    outputSpectrumFrames.clear();
    curveFrames.clear();

    if (estimator != nullptr)
        estimator->reset();
}

//==============================================================================================
int SpectralEqEngine::splitBin (float frequency, double engineRate) noexcept
{
    // Bins are half the engine rate divided by 1024 apart: 1000 Hz at 48 kHz gives 42.67, rounded
    // to bin 43.
    return (int) std::lround ((double) (frequency / (0.5f * (float) engineRate) * 1024.0f));
}

// Converts a speed of 1 to 100 into the share of the old value kept per hop. Speed 50 at 48 kHz
// gives x = 0.5, a time constant of 100 ms or 4.69 hops, and a coefficient of about 0.81. Speed
// 100 returns early because its time constant of 0 would be a divisor.
float SpectralEqEngine::speedCoefficient (float speed, double engineRate) noexcept
{
    const double s = std::clamp ((double) finiteOr (speed, 100.0f), 1.0, 100.0);

    if (s >= 100.0)
        return 0.0f;

    const double x = (100.0 - s) / 100.0;
    const double timeConstantMs = 1600.0 * x * x * x * x;
    const double hopsPerSecond = engineRate / 1024.0;
    return (float) std::exp (-1.0 / (hopsPerSecond * timeConstantMs / 1000.0));
}

// Averages the bands' own means, so a wide band counts no more than a narrow one.
float SpectralEqEngine::meanBandReduction (const float* curve) noexcept
{
    float sum = 0.0f;

    for (int b = 0; b < 55; ++b)
    {
        const int first = EqEstimator::bandFirstBin (b), width = EqEstimator::bandWidth (b);
        float bandSum = 0.0f;

        for (int i = 0; i < width; ++i)
            bandSum += curve[first + i];

        sum += bandSum / (float) width;
    }

    return sum / 55.0f;
}

// Smooths the curve across frequency in place. The cuts become linear gains with zero phase, the
// inverse transform makes a time-domain sequence of them, its middle is faded and dropped, and the
// forward transform gives back gains that vary slowly from bin to bin. Bin 0 takes the value of
// bin 1 first, so whatever was computed for it is lost.
void SpectralEqEngine::smoothLogSpectrum (float* v) noexcept
{
    v[0] = v[1];

    for (int k = 0; k < numBins; ++k)
        v[k] = std::clamp (finiteOr (v[k], 0.0f), minCut, maxCut);

    // A flat curve passes through the liftering unchanged.
    bool flat = true;

    for (int k = 1; k < numBins && flat; ++k)
        flat = v[k] == v[0];

    if (flat)
        return;

    auto& fft = path.getTransform();
    // The inverse transform reads the 1025 complex bins only.
    std::fill (lifterSpectrum.begin(), lifterSpectrum.begin() + 2 * numBins, 0.0f);

    for (int k = 0; k < numBins; ++k)
        lifterSpectrum[(size_t) (2 * k)] = std::exp (-v[k]);

    fft.inverse (lifterSpectrum.data(), cepstrum.data());

    // Lifter: quefrencies below 128 stay, 128..255 fade out quadratically (mirrored at the
    // top), 256..1792 are dropped.
    for (int n = 128; n < 256; ++n)
    {
        // The weight is 1 at n = 128, 0.25 at 192 and almost 0 at 255. Both halves need the same
        // weight to keep the sequence symmetric, and so the spectrum real.
        const float w = (float) (256 - n) / 128.0f;
        cepstrum[(size_t) n] *= w * w;
        cepstrum[(size_t) (frameSize - n)] *= w * w;
    }

    std::fill (cepstrum.begin() + 256, cepstrum.begin() + 1793, 0.0f);

    fft.forward (cepstrum.data(), lifterSpectrum.data());

    for (int k = 0; k < numBins; ++k)
    {
        const float re = lifterSpectrum[(size_t) (2 * k)], im = lifterSpectrum[(size_t) (2 * k + 1)];
        const float l = std::log (std::sqrt (re * re + im * im));
        // A gain of 0 has no finite logarithm, hence the fallback. Ripple can carry results past
        // the clamp applied above, so updateFactors() clamps again.
        v[k] = std::isfinite (l) ? -l : logFallback;
    }
}

//==============================================================================================
void SpectralEqEngine::process (float* samples, int numSamples, const EngineSettings& newSettings) noexcept
{
    // Settings and look-ahead are taken over even for an empty block. The copy makes the hops
    // within one block work with the same settings.
    settings = newSettings;
    path.setLookAhead (lookAheadHops.load());

    if (samples == nullptr || numSamples <= 0)
        return;

    path.process (samples, numSamples, [this]() noexcept { return hop(); });
    applyBandSolo (samples, numSamples);
}

void SpectralEqEngine::copyGainsFrom (const float* source) noexcept
{
    std::copy_n (source, numBins, gains.begin());
    updateFactors();
}

// Copies only when the master's hop count has changed; the test is for inequality, so a count that
// restarted is noticed too. There is no lock, so this must not run while the master is processing
// on another thread. Several master hops in between leave just the latest curve to copy.
void SpectralEqEngine::followGainsOf (const SpectralEqEngine& master) noexcept
{
    const uint64_t masterHop = master.getHopCount();

    if (masterHop != copiedHop)
    {
        gains = master.gains;
        cutFactors = master.cutFactors;
        makeupDb = master.makeupDb;
        copiedHop = masterHop;
    }
}

void SpectralEqEngine::updateFactors() noexcept
{
    for (int k = 0; k < numBins; ++k)
        cutFactors[(size_t) k] = std::exp (-std::clamp (finiteOr (gains[(size_t) k], 0.0f), minCut, maxCut));
}

//==============================================================================================
const float* SpectralEqEngine::hop() noexcept
{
    const bool silent = path.analyseNewestSpectrum (magnitudes.data(), silentMagnitude);

    if (! isFollower)
    {
        if (! silent)
            learningFrames.record (magnitudes.data());

        computeGainCurve (silent);
    }

    // Output stage on the frame `lookAheadHops` back. While active, no processed bin exceeds
    // magnitude 1 (a full-scale sinusoid): in logs min (ln m - curve, 0), so a boost lifts a bin at
    // most to 1 and a bin already above 1 comes out at 1 whatever the curve. Make-up scales the
    // limited magnitude; "Difference" plays what was removed, max (m - processed, 0).
    const float* frame = path.getLookAheadSpectrum();
    const bool active = ! settings.bypass;
    const bool difference = settings.difference;
    const float makeup = std::pow (10.0f, finiteOr (makeupDb, 0.0f) / 20.0f);
    const bool master = ! isFollower;
    float inSum = 0.0f, outSum = 0.0f;
    bool outputSilent = true;

    for (int k = 0; k < numBins; ++k)
    {
        const float re = frame[2 * k], im = frame[2 * k + 1];
        const float m = std::sqrt (re * re + im * im);
        float f = 1.0f, proc = m;

        if (active)
        {
            const float c = cutFactors[(size_t) k];
            proc = std::min (m * c, 1.0f);
            // Scaling by out / m changes the magnitude and keeps the phase. With m = 0.8, c = 0.5
            // and a make-up of 2, proc is 0.4, out 0.8 and f 1; in difference mode out is 0.4 and
            // f 0.5, as make-up is not applied there. An empty bin gets 0 to avoid dividing by
            // zero.
            const float out = difference ? std::max (m - proc, 0.0f) : proc * makeup;
            f = m > 0.0f ? out / m : 0.0f;
        }

        const float out = m * f;

        if (master) // the displays' rows; followers have no displays
        {
            frameMagnitudes[(size_t) k] = m;
            // The display row holds the limited magnitude before make-up and difference, whereas
            // outSum counts what is really output.
            processed[(size_t) k] = proc;
        }

        outSpectrum[(size_t) (2 * k)] = f * re;
        outSpectrum[(size_t) (2 * k + 1)] = f * im;
        inSum += m;
        outSum += out;
        outputSilent = outputSilent && out <= floorMagnitude;
    }

    if (master)
    {
        inputSpectrumSum.store (inSum);
        outputSpectrumSum.store (outSum);
        inputSpectrumFrames.tryPush (frameMagnitudes.data(), nullptr);
        outputSpectrumFrames.tryPush (processed.data(), nullptr);
    }

    return outputSilent ? nullptr : outSpectrum.data();
}

void SpectralEqEngine::computeGainCurve (bool silent) noexcept
{
    raw.fill (0.0f);
    const bool isStatic = settings.staticMode;

    if (isStatic)
    {
        staticCurve.read (raw.data());
    }
    else
    {
        if (estimator != nullptr)
            estimator->predict (magnitudes.data(), raw.data());

        shapeDynamic();
    }

    juce::ignoreUnused (silent);

    // Time smoothing (dynamic mode, expert controls only) and extension to every bin: bins above
    // the curve hold its last point.
    const double rate = path.getEngineRate();
    const bool expert = settings.expert;
    const int lowMid = splitBin (settings.lowMidFreq, rate);
    const int midHigh = splitBin (settings.midHighFreq, rate);
    float coeff[3] = { 0.0f, 0.0f, 0.0f };

    if (! isStatic && expert)
    {
        if (settings.spectral)
        {
            coeff[0] = speedCoefficient (settings.low.speed, rate);
            coeff[1] = speedCoefficient (settings.mid.speed, rate);
            coeff[2] = speedCoefficient (settings.high.speed, rate);
        }
        else
        {
            coeff[0] = coeff[1] = coeff[2] = speedCoefficient (settings.broadband.speed, rate);
        }
    }

    for (int k = 0; k < numBins; ++k)
    {
        const float t = std::clamp (finiteOr (raw[(size_t) std::min (k, numPoints - 1)], 0.0f), minCut, maxCut);

        if (isStatic)
        {
            // Static mode fills the state too, so a switch to dynamic mode starts smoothing from
            // the static curve.
            smoothing[(size_t) k] = t;
        }
        else
        {
            const int band = k < lowMid ? 0 : k < midHigh ? 1 : 2;
            const float c = coeff[band];
            // With c = 0.9, a state of 1 and a target of 2 give 1.1. A non-finite result becomes
            // 0, since the recursion would otherwise carry it into later hops.
            smoothing[(size_t) k] = finiteOr ((1.0f - c) * t + c * smoothing[(size_t) k], 0.0f);
        }

        // gains is a separate copy because it is smoothed across frequency next; writing that back
        // into smoothing would blur the curve further at each hop.
        gains[(size_t) k] = smoothing[(size_t) k];
    }

    smoothLogSpectrum (gains.data());
    updateFactors();

    publishedCurve.write (gains.data());

    for (int k = 0; k < numBins; ++k)
        display[(size_t) k] = std::exp (gains[(size_t) k] - 13.0f);

    curveFrames.tryPush (display.data(), nullptr);

    // Automatic make-up: follows the mean cut of bins 0..164 by a tenth per hop. It starts from
    // the make-up parameter and stays within its range; the processor mirrors it into the
    // parameter on the message thread.
    if (! isStatic && settings.autoMakeUp)
    {
        if (! autoWasOn)
            runningMakeUp = settings.makeupDb;

        const float m = meanBandReduction (gains.data()) * dbPerNeper;
        runningMakeUp = std::clamp (finiteOr (0.9f * runningMakeUp + (1.0f - 0.9f) * m, 0.0f), 0.0f, 10.0f);
        autoWasOn = true;
    }
    else
    {
        // Clearing the flag below makes the next automatic run start from the parameter again.
        // Static mode publishes this value but applies makeupStaticDb.
        runningMakeUp = settings.makeupDb;
        autoWasOn = false;
    }

    autoMakeUpDb.store (runningMakeUp);
    makeupDb = isStatic ? settings.makeupStaticDb : runningMakeUp;
}

// Turns the raw curve into the wanted cut by threshold, amount and Max Reduction. Expert mode adds
// the negated threshold first: a raw cut of 2 with a threshold of 12 dB leaves 0.62 nepers, and an
// amount of 50 halves that to 0.31. Outside expert mode the threshold is ignored, and in broadband
// mode negative values then pass, since only the upper limit applies.
void SpectralEqEngine::shapeDynamic() noexcept
{
    const bool expert = settings.expert;

    auto threshold = [] (const BandControls& b) { return -b.threshold * nepersPerDb; };

    if (! settings.spectral)
    {
        const auto& b = settings.broadband;
        const float a = b.amount / 100.0f, t = threshold (b), m = cutLimit (b.maxReduction);

        for (auto& r : raw)
        {
            if (expert)
            {
                const float v = a * std::max (0.0f, r + t);
                r = v < 0.0f ? 0.0f : std::min (m, v);
            }
            else
            {
                r = std::min (m, a * r);
            }
        }

        return;
    }

    const double rate = path.getEngineRate();
    const int lowMid = splitBin (settings.lowMidFreq, rate);
    const int midHigh = splitBin (settings.midHighFreq, rate);
    const BandControls* bands[] = { &settings.low, &settings.mid, &settings.high };

    for (int k = 0; k < numPoints; ++k)
    {
        float& r = raw[(size_t) k];

        if (k < 2)
        {
            const auto& b = settings.low;
            const float v = expert ? std::max (0.0f, r + threshold (b)) : r;
            r = b.amount / 100.0f * v;
            continue;
        }

        // The split has to match the one in computeGainCurve(), or a point would get its amount
        // from one band and its speed from another.
        const auto& b = *bands[k < lowMid ? 0 : k < midHigh ? 1 : 2];
        float v = expert ? std::max (0.0f, r + threshold (b)) : r;
        v = b.amount / 100.0f * v;
        r = v < 0.0f ? 0.0f : std::min (cutLimit (b.maxReduction), v);
    }
}

//==============================================================================================
void SpectralEqEngine::applyBandSolo (float* samples, int numSamples) noexcept
{
    if (settings.staticMode || ! settings.spectral)
        return;

    const bool low = soloLow.load(), mid = soloMid.load(), high = soloHigh.load();

    if (! (low || mid || high))
        return;

    const int band = low ? 0 : high ? 2 : 1;
    const float fLM = settings.lowMidFreq, fMH = settings.midHighFreq;
    const double rate = path.getHostRate();

    // Coefficients are designed again only when an input differs from the last design. The band is
    // part of that key because bands share filters: filterA is a low-pass for low and a high-pass
    // for mid.
    if (band != soloDesignBand || fLM != soloDesignLowMid || fMH != soloDesignMidHigh || rate != soloDesignRate)
    {
        soloDesignBand = band;
        soloDesignLowMid = fLM;
        soloDesignMidHigh = fMH;
        soloDesignRate = rate;

        auto f = [rate] (float hz) { return clampedDesignFrequency (hz, rate); };

        if (band == 0)
        {
            filterA.setCoefficients (juce::IIRCoefficients::makeLowPass (rate, f (fLM - 60.0f), 1.5));
            filterB.setCoefficients (juce::IIRCoefficients::makeLowPass (rate, f (fLM - 30.0f), 1.0));
        }
        else if (band == 2)
        {
            filterC.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, f (fMH + 2000.0f), 1.0));
            filterD.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, f (fMH + 1000.0f), 1.0));
        }
        else
        {
            filterC.setCoefficients (juce::IIRCoefficients::makeLowPass (rate, f (fMH - 100.0f), 1.0));
            filterA.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, f (fLM + 100.0f), 1.5));
            filterD.setCoefficients (juce::IIRCoefficients::makeLowPass (rate, f (fMH - 300.0f), 1.0));
            filterB.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, f (fLM + 50.0f), 1.0));
        }
    }

    juce::IIRFilter* order[4] = {};

    if (band == 0)
        order[0] = &filterA, order[1] = &filterB;
    else if (band == 2)
        order[0] = &filterC, order[1] = &filterD;
    else
        order[0] = &filterC, order[1] = &filterA, order[2] = &filterD, order[3] = &filterB;

    for (auto* filter : order)
        if (filter != nullptr)
            filter->processSamples (samples, numSamples);

    // A filter state that overflowed would stay non-finite for good: start the filters afresh.
    if (! std::isfinite (samples[numSamples - 1]))
    {
        // Testing the last sample is enough because a recursive filter that has gone non-finite
        // stays so to the end of the block. Filters outside this band are reset as well; finite
        // samples are kept below.
        for (auto* filter : { &filterA, &filterB, &filterC, &filterD })
            filter->reset();

        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }
}
} // namespace casmirel
