/*
 * Reduces reverb by scaling the bins of successive spectra with gains derived from a network's
 * estimate. process() gives the path hop() as its callback, and hop() analyses the newest frame,
 * updates the estimate and the gains, and applies them to the frame that lies the look-ahead
 * behind. Only a master evaluates networks; a follower must receive the master's estimate through
 * followEstimateOf() before its own process() call. The estimate is logarithmic, smoothed first in
 * time and then across frequency. Band solo filters run last, on the output samples.
 */
#include "brisquelpro/ReverbReductionEngine.h"

#include "brisquelpro/ReductionMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brisquelpro
{
// The reduction helpers work on the model's target arrays and the engine's hops, so a size changed
// in one place only has to stop the build.
static_assert (reduction::numTargetBins == ReverbModel::numTargetBins && reduction::hopSize == ReverbReductionEngine::hopSize
               && reduction::maxTargetReduction == ReverbReductionEngine::maxTargetReduction);

namespace
{
    // A magnitude at or below e^-20 counts as silence.
    const float silentMagnitude = std::exp (-20.0f);

    using reduction::finiteOr;
    using reduction::sanitiseTarget;

    // e^x to about 1e-4 relative, for display values only.
    float fastExp (float x) noexcept
    {
        // The caller must pass a finite value, since a NaN would survive the clamp and its
        // conversion to int below is undefined.
        x = std::clamp (x, -80.0f, 80.0f) * 1.44269504f; // log2(e); the result stays a normal float
        // Splits the power of two into a whole part, set through the exponent bits, and a
        // fraction, taken by the polynomial. For x = 1 the scaled value is 1.4427: fi is 1, p is
        // about 1.359, and doubling it gives 2.718.
        const float fi = std::floor (x);
        const float f = x - fi;
        const float p = 1.0f + f * (0.69314718f + f * (0.24022650f + f * (0.05550411f + f * 0.00961813f)));
        const int e = (int) fi + 127;

        if (e <= 0)
            return 0.0f;

        // The exponent field of a float starts at bit 23 and is biased by 127, so fi = 1 gives e =
        // 128 and, with an empty mantissa, the float 2.
        const uint32_t bits = (uint32_t) e << 23;
        float scale;
        std::memcpy (&scale, &bits, sizeof (scale));
        return p * scale;
    }

    float clampedDesignFrequency (float f, double rate) noexcept
    {
        // Keeps the band offsets from designing a filter at or below zero or too near half the
        // rate. At 48000 the range is 10 to 21600 Hz, and an edge of 50 Hz minus 60 becomes 10.
        return (float) std::clamp ((double) f, 10.0, 0.45 * rate);
    }
} // namespace

ReverbReductionEngine::ReverbReductionEngine()
{
    // Sized once here; copyEstimateFrom() later copies into it without allocating.
    estimate.assign ((size_t) numBins, 0.0f);
    reset();
}

ReverbReductionEngine::~ReverbReductionEngine() = default;

//==============================================================================================
void ReverbReductionEngine::createModels (bool follower)
{
    // A follower's model pointers stay null, and the load methods take a null modelLow as the sign
    // to do nothing.
    isFollower = follower;

    if (! follower)
    {
        modelLow = std::make_unique<ReverbModel>();
        modelMid = std::make_unique<ReverbModel>();
        modelHigh = std::make_unique<ReverbModel>();
    }
}

void ReverbReductionEngine::installNetwork (std::shared_ptr<ReverbNetwork> network)
{
    if (modelLow == nullptr)
        return;

    // All three holders share one network object, while each is called with its own band's
    // controls and keeps its own context.
    modelLow->install (network);
    modelMid->install (network);
    modelHigh->install (std::move (network));
}

void ReverbReductionEngine::loadAlgorithm (int variant)
{
    // A follower or a variant outside 0..4 is ignored without an error. A failed build throws
    // instead, before any holder has changed.
    if (variant < 0 || variant > 4 || modelLow == nullptr)
        return;

    std::lock_guard<std::mutex> lock (loadMutex);
    installNetwork (ReverbModel::buildVariantNetwork (variant));
}

void ReverbReductionEngine::loadModelText (const std::string& text)
{
    if (modelLow == nullptr)
        return;

    std::lock_guard<std::mutex> lock (loadMutex);
    installNetwork (ReverbModel::buildNetworkFromText (text, -1));
}

//==============================================================================================
void ReverbReductionEngine::reset()
{
    // Reads the stored rate and look-ahead, so the owner has to store both before calling reset().
    path.prepare ((double) hostSampleRate.load(), lookAheadHops.load());

    // Time smoothing then starts from no reduction at all.
    smoothedTarget.fill (0.0f);
    lifterSpectrum.fill (0.0f);
    cepstrum.fill (0.0f);

    analysisHistory.clear();
    outputHistory.clear();
    reductionHistory.clear();

    for (auto* holder : { modelLow.get(), modelMid.get(), modelHigh.get() })
        if (holder != nullptr)
            holder->reset();

}

void ReverbReductionEngine::copyEstimateFrom (const std::vector<float>& source) noexcept
{
    std::copy_n (source.begin(), std::min (source.size(), estimate.size()), estimate.begin());
    // The cached gains belong to the old estimate. followEstimateOf() sets the flag again when it
    // also takes over the master's gains.
    gainsValid = false;
}

void ReverbReductionEngine::followEstimateOf (const ReverbReductionEngine& master) noexcept
{
    const uint64_t masterHop = master.getHopCount();

    // The same hop count means the same estimate, so chunks that complete no hop copy nothing. The
    // gains travel with the settings they were computed for, which lets updateGains() decide
    // whether a follower can use them as they are.
    if (masterHop != copiedHop)
    {
        copyEstimateFrom (master.estimate);
        gains = master.gains;
        gainSettings = master.gainSettings;
        gainsValid = master.gainsValid;
        copiedHop = masterHop;
    }
}

//==============================================================================================
void ReverbReductionEngine::process (float* samples, int numSamples, const EngineSettings& newSettings) noexcept
{
    // Keeps a copy for the hops run inside this call, so the settings cannot change halfway
    // through a block. The look-ahead is also taken over here, even when the block turns out to be
    // empty.
    settings = newSettings;
    expertMode.store (settings.spectralFocus);
    path.setLookAhead (lookAheadHops.load());

    if (samples == nullptr || numSamples <= 0)
        return;

    auto taps = openTaps (settings.offline);
    path.process (samples, numSamples, [this]() noexcept { return hop(); }, taps);
    closeTaps (settings.offline);

    applyBandSolo (samples, numSamples);
}

void ReverbReductionEngine::applyBandSolo (float* samples, int numSamples) noexcept
{
    // Solo works only in Spectral Focus mode; otherwise the solo flags have no effect.
    if (! expertMode.load())
        return;

    const bool low = soloLowBand.load(), mid = soloMidBand.load(), high = soloHighBand.load();

    if (! (low || mid || high))
        return;

    // One band is heard at a time: low wins over high, and high over mid, so mid and high together
    // solo the high band.
    const int band = low ? 0 : high ? 2 : 1;
    const float fLM = finiteOr (settings.lowMidFreq, 400.0f);
    const float fMH = finiteOr (settings.midHighFreq, 3000.0f);
    const double rate = path.getHostRate();

    // Coefficients are computed only when the band, an edge or the rate differs from the last
    // design, not for every block.
    if (band != soloDesignBand || fLM != soloDesignLowMid || fMH != soloDesignMidHigh || rate != soloDesignRate)
    {
        soloDesignBand = band;
        soloDesignLowMid = fLM;
        soloDesignMidHigh = fMH;
        soloDesignRate = rate;

        auto f = [rate] (float hz) { return clampedDesignFrequency (hz, rate); };

        if (band == 0)
        {
            // With an edge of 400 Hz the two low-passes sit at 340 and 370 Hz, both below the
            // edge.
            lowMidFilter1.setCoefficients (juce::IIRCoefficients::makeLowPass (rate, f (fLM - 60.0f), 1.5));
            lowMidFilter2.setCoefficients (juce::IIRCoefficients::makeLowPass (rate, f (fLM - 30.0f), 1.0));
        }
        else if (band == 2)
        {
            // With an edge of 3000 Hz the two high-passes sit at 5000 and 4000 Hz.
            midHighFilter1.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, f (fMH + 2000.0f), 1.0));
            midHighFilter2.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, f (fMH + 1000.0f), 1.0));
        }
        else
        {
            // The same four filters serve every band, so here the lowMid pair are high-passes, not
            // the low-passes of the low band. Edges of 400 and 3000 Hz give low-passes at 2900 and
            // 2700 Hz and high-passes at 500 and 450 Hz.
            midHighFilter1.setCoefficients (juce::IIRCoefficients::makeLowPass (rate, f (fMH - 100.0f), 1.0));
            lowMidFilter1.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, f (fLM + 100.0f), 1.5));
            midHighFilter2.setCoefficients (juce::IIRCoefficients::makeLowPass (rate, f (fMH - 300.0f), 1.0));
            lowMidFilter2.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, f (fLM + 50.0f), 1.0));
        }
    }

    if (band == 0)
    {
        lowMidFilter1.processSamples (samples, numSamples);
        lowMidFilter2.processSamples (samples, numSamples);
    }
    else if (band == 2)
    {
        midHighFilter1.processSamples (samples, numSamples);
        midHighFilter2.processSamples (samples, numSamples);
    }
    else
    {
        midHighFilter1.processSamples (samples, numSamples);
        lowMidFilter1.processSamples (samples, numSamples);
        midHighFilter2.processSamples (samples, numSamples);
        lowMidFilter2.processSamples (samples, numSamples);
    }

    // A filter state that overflowed would stay non-finite for good: start the filters afresh.
    if (! std::isfinite (samples[numSamples - 1]))
    {
        // Looking at the last sample is enough, because in a recursive filter a non-finite state
        // feeds into the outputs that follow. Samples from before the overflow are kept and only
        // the non-finite ones become zero.
        for (auto* filter : { &lowMidFilter1, &lowMidFilter2, &midHighFilter1, &midHighFilter2 })
            filter->reset();

        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }
}

//==============================================================================================
const float* ReverbReductionEngine::hop() noexcept
{
    analyseNewestFrame();
    // Pushed before the read below, because with a look-ahead of 0 the frame to be scaled is the
    // one just analysed.
    analysisHistory.push (magnitudes.data(), nullptr);
    // Has to be set before the estimate and the gains, which both read it.
    processingEnabled = ! settings.bypass;

    // The estimate comes from the newest frame but is applied to this older one, so with a
    // look-ahead of 4 the network has already heard four hops past the frame being scaled.
    const float* frameMagnitudes = analysisHistory.getMagnitudes (-path.getLookAhead());
    const float* frameSpectrum = path.getLookAheadSpectrum();
    float inputSum = 0.0f;

    // A follower skips this part, so its input level stays 0; the meters read the master.
    if (! isFollower)
    {
        estimateReduction();

        for (int k = 0; k < numBins; ++k)
            inputSum += frameMagnitudes[k];
    }

    updateGains();
    // Uses both the gains and the gainSettings that updateGains() has just brought up to date.
    const bool outputSilent = applyGains (frameMagnitudes, frameSpectrum);

    outputHistory.tryPush (outMagnitudes.data(), nullptr);
    inputLevel.store (inputSum);

    if (outputSilent)
    {
        // A null return marks a silent hop. The spectrum is cleared as well, so that it does not
        // keep values from this frame.
        std::fill (outSpectrum.begin(), outSpectrum.end(), 0.0f);
        return nullptr;
    }

    return outSpectrum.data();
}

bool ReverbReductionEngine::analyseNewestFrame() noexcept
{
    return path.analyseNewestSpectrum (magnitudes.data(), silentMagnitude);
}

void ReverbReductionEngine::updateGains() noexcept
{
    // The gains follow from the estimate and the output settings; a follower that has just
    // copied the master's estimate takes the master's gains computed from it. The reduction
    // never raises a bin; make-up applies to the cleaned signal.
    const bool difference = settings.difference;
    const float makeup = reduction::makeupFactor (settings.makeupGainDb);
    const GainSettings wanted { processingEnabled, difference, makeup };

    // On a master each estimate clears gainsValid, so the gains are worked out every hop. A
    // follower with the same settings stops here and uses the copied ones.
    if (gainsValid && wanted == gainSettings)
        return;

    for (int k = 0; k < numBins; ++k)
        gains[(size_t) k] = reduction::outputGain (estimate[(size_t) k], processingEnabled, difference, makeup);

    gainSettings = wanted;
    gainsValid = true;
}

bool ReverbReductionEngine::applyGains (const float* frameMagnitudes, const float* frameSpectrum) noexcept
{
    float outputSum = 0.0f;
    bool outputSilent = true;

    for (int k = 0; k < numBins; ++k)
    {
        // Only a bin above magnitude 1 can meet the output limit (the reduction never raises one).
        const float x = frameMagnitudes[k];
        // The limit depends on the bin's own magnitude, so it cannot be part of the gains computed
        // ahead for the whole spectrum.
        const float g = x > 1.0f ? reduction::limitedOutputGain (x, estimate[(size_t) k], gainSettings.enabled,
                                                                 gainSettings.difference, gainSettings.makeup)
                                 : gains[(size_t) k];
        const float m = g * x;
        outMagnitudes[(size_t) k] = m;
        outputSum += m;
        outputSilent = outputSilent && m <= silentMagnitude;
        // The real and imaginary parts get the same real gain, which leaves the phase unchanged.
        outSpectrum[(size_t) (2 * k)] = g * frameSpectrum[2 * k];
        outSpectrum[(size_t) (2 * k + 1)] = g * frameSpectrum[2 * k + 1];
    }

    outputLevel.store (outputSum);
    return outputSilent;
}

//==============================================================================================
void ReverbReductionEngine::callHolder (ReverbModel* holder, float* t, float sensitivity, float reduction) noexcept
{
    // A holder that sat out some hops (Reduction 0, the engine's bypass, the other mode) keeps
    // its recurrent states and forms its input from the frames of the calls it made.
    if (holder == nullptr)
        return;

    // Takes the newest magnitudes, not those of the delayed frame that the gains will be applied
    // to.
    holder->predict (magnitudes.data(), t, sensitivity, reduction);
}

void ReverbReductionEngine::estimateReduction() noexcept
{
    // A band that is not evaluated in this hop keeps these zeros. While bypassed, the smoothed
    // reduction thus falls back to 0 with the release time instead of holding its last value.
    for (auto& t : targets)
        t.fill (0.0f);

    const bool expert = settings.spectralFocus;
    expertMode.store (expert);

    if (processingEnabled)
    {
        if (expert)
            evaluateBands();
        else
            evaluateBroadband();
    }

    // The order matters: time smoothing fills work, the spectral smoothing changes it in place,
    // and publishEstimate() copies the result into estimate. The gains computed from the previous
    // estimate are then no longer valid.
    smoothTargetsInTime (expert, fallbackTarget (expert));
    smoothLogSpectrum (work.data());
    gainsValid = false;
    publishEstimate();
}

void ReverbReductionEngine::evaluateBroadband() noexcept
{
    const auto& b = settings.broadband;
    const float red = finiteOr (b.reduction, 100.0f);

    // Controls are percentages and the holder takes fractions, so 75 becomes 0.75. A Reduction of
    // 0 skips the network and leaves the targets at zero.
    if (red != 0.0f)
        callHolder (modelLow.get(), targets[0].data(), finiteOr (b.sensitivity, 75.0f) / 100.0f, red / 100.0f);
}

void ReverbReductionEngine::evaluateBands() noexcept
{
    auto& a = targets[0];
    auto& b = targets[1];
    auto& c = targets[2];

    const float redLow = finiteOr (settings.low.reduction, 100.0f);
    const float redMid = finiteOr (settings.mid.reduction, 100.0f);
    const float redHigh = finiteOr (settings.high.reduction, 100.0f);

    const float sensLow = finiteOr (settings.low.sensitivity, 75.0f);
    const float sensMid = finiteOr (settings.mid.sensitivity, 75.0f);
    const float sensHigh = finiteOr (settings.high.sensitivity, 75.0f);

    // Holders with the same context and the same controls give the same result: such a band
    // takes the low band's evaluation instead of running the network again.
    bool midShares = false, highShares = false;

    // With a low Reduction of 0 the low holder is not run, so it has no result to share.
    if (redLow != 0.0f && modelLow != nullptr && modelMid != nullptr && modelHigh != nullptr)
    {
        // Compared before the low holder is called, because that call moves its context on and the
        // other two would no longer match.
        midShares = redMid == redLow && sensMid == sensLow && modelMid->hasSameContextAs (*modelLow);
        highShares = redHigh == redLow && sensHigh == sensLow && modelHigh->hasSameContextAs (*modelLow);
    }

    if (redLow != 0.0f)
        callHolder (modelLow.get(), a.data(), sensLow / 100.0f, redLow / 100.0f);

    if (midShares)
    {
        // Takes the context as it is after the low band's call, as if this holder had run too, so
        // the two can share again in the next hop.
        modelMid->copyContextFrom (*modelLow);
        b = a;
    }
    else if (redMid != 0.0f)
    {
        callHolder (modelMid.get(), b.data(), sensMid / 100.0f, redMid / 100.0f);
    }

    if (highShares)
    {
        modelHigh->copyContextFrom (*modelLow);
        c = a;
    }
    else if (redHigh != 0.0f)
    {
        callHolder (modelHigh.get(), c.data(), sensHigh / 100.0f, redHigh / 100.0f);
    }
}

float ReverbReductionEngine::fallbackTarget (bool expert) const noexcept
{
    // Bins above the networks' range take the mean of three of the top targets (of the high
    // band in Spectral Focus mode).
    return reduction::fallbackTarget ((expert ? targets[2] : targets[0]).data());
}

void ReverbReductionEngine::timeCoefficients (bool expert, float* attack, float* release) const noexcept
{
    const double rate = path.getEngineRate();
    // A time that is not finite counts as 0 ms.
    auto coefficient = [rate] (float ms) noexcept { return reduction::timeCoefficient (finiteOr (ms, 0.0f), rate); };

    if (! expert)
    {
        // Without bands only entry 0 is read by the smoothing; the others are filled so that no
        // entry is left unset.
        attack[0] = attack[1] = attack[2] = coefficient (settings.broadband.attack);
        release[0] = release[1] = release[2] = coefficient (settings.broadband.release);
        return;
    }

    const EngineSettings::Band* bands[] = { &settings.low, &settings.mid, &settings.high };

    for (int b = 0; b < 3; ++b)
    {
        attack[b] = coefficient (bands[b]->attack);
        release[b] = coefficient (bands[b]->release);
    }
}

void ReverbReductionEngine::smoothTargetsInTime (bool expert, float fallback) noexcept
{
    // Band edges in bins of the rate the engine really runs at.
    const double rate = path.getEngineRate();
    const int lowMidBin = reduction::bandEdgeBin (finiteOr (settings.lowMidFreq, 400.0f), rate);
    const int midHighBin = reduction::bandEdgeBin (finiteOr (settings.midHighFreq, 3000.0f), rate);

    float attack[3], release[3];
    timeCoefficients (expert, attack, release);

    const auto& a = targets[0];
    const auto& b = targets[1];
    const auto& c = targets[2];

    for (int k = 0; k < numBins; ++k)
    {
        // Each edge bin belongs to the band above it: with edges at bins 10 and 60, bin 9 is low,
        // bin 10 is mid and bin 60 is high.
        const int band = ! expert ? 0 : (k < lowMidBin ? 0 : k < midHighBin ? 1 : 2);
        float t;

        if (k >= ReverbModel::numTargetBins)
            t = fallback;
        else
            t = sanitiseTarget (! expert ? a[(size_t) k] : (band == 0 ? a[(size_t) k] : band == 1 ? b[(size_t) k] : c[(size_t) k]));

        const float prev = smoothedTarget[(size_t) k];
        // A rising reduction uses the attack and a falling one the release; the larger the
        // coefficient, the slower the change. With 0.9, a step from 0 to 1 gives 0.1 and then
        // 0.19.
        const float coeff = t > prev ? attack[band] : release[band];
        const float s = (1.0f - coeff) * t + coeff * prev;
        // The value feeds the next hop, so a NaN left here would stay in that bin.
        smoothedTarget[(size_t) k] = finiteOr (s, 0.0f);
        work[(size_t) k] = smoothedTarget[(size_t) k];
    }
}

void ReverbReductionEngine::publishEstimate() noexcept
{
    for (int k = 0; k < numBins; ++k)
    {
        const float e = finiteOr (work[(size_t) k], 0.0f);
        estimate[(size_t) k] = e;
        // Only for the reduction display; the gains are computed from estimate.
        display[(size_t) k] = fastExp (e - 13.0f);
    }

    reductionHistory.tryPush (display.data(), nullptr);
}

//==============================================================================================
void ReverbReductionEngine::smoothLogSpectrum (float* r) noexcept
{
    // The lowest bin takes its neighbour's value before the smoothing, so its own estimate has no
    // influence.
    r[0] = r[1];

    // A flat reduction passes through the liftering unchanged.
    bool flat = true;

    for (int k = 1; k < numBins && flat; ++k)
        flat = r[k] == r[0];

    // Saves both transforms, for example when every bin has settled at 0.
    if (flat)
        return;

    auto& buf = cepstrum;
    auto& spectrum = lifterSpectrum;
    auto& fft = path.getTransform();
    std::fill (spectrum.begin(), spectrum.end(), 0.0f);

    // Turns the logarithmic reduction into a linear gain: 0 gives 1 and 0.693 gives 0.5. The
    // imaginary parts stay zero, so the inverse transform is symmetric, and the loops below must
    // treat n and frameSize - n alike.
    for (int k = 0; k < numBins; ++k)
        spectrum[(size_t) (2 * k)] = std::exp (-r[k]);

    fft.inverse (spectrum.data(), buf.data());

    // Lifter: keep quefrencies below 128, fade 128..255 quadratically, drop the rest except the
    // centre entry 1024.
    for (int n = 128; n < 256; ++n)
    {
        // The factor is 1/128, so w runs from 1 at n = 128 through 0.5 at n = 192, where the entry
        // is scaled by 0.25, to nearly 0 at n = 255. The fade thus meets the untouched entries
        // below it without a step.
        const float w = (float) (256 - n) * 0.0078125f;
        buf[(size_t) n] *= w * w;
        buf[(size_t) (frameSize - n)] *= w * w;
    }

    for (int n = 256; n < 1024; ++n)
    {
        buf[(size_t) n] = 0.0f;
        buf[(size_t) (frameSize - n)] = 0.0f;
    }

    fft.forward (buf.data(), spectrum.data());

    for (int k = 0; k < numBins; ++k)
    {
        const float re = spectrum[(size_t) (2 * k)], im = spectrum[(size_t) (2 * k + 1)];
        // Back to the logarithmic scale: a magnitude of 0.5 gives a reduction of 0.693. A
        // magnitude of 0 has no finite logarithm and takes logFallback instead.
        const float l = std::log (std::sqrt (re * re + im * im));
        r[k] = std::isfinite (l) ? -l : logFallback;
    }
}
} // namespace brisquelpro
