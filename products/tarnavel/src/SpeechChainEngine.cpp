/*
 * Processes one channel in place through compressor, spectral denoise and EQ, loudness gain and
 * two limiters. processBlock calls runChain directly when host and internal rates match, otherwise
 * through the converter and two gathering blocks. runChain passes runHop to the frame path, which
 * takes the newest spectrum, derives attenuations from it and applies them to an older frame. A
 * follower engine derives no gains itself and applies what was put into denoiseGains, eqGains and
 * autoGainDb beforehand. Rate-dependent state is set in prepare, which ends in reset.
 */
#include "tarnavel/SpeechChainEngine.h"

#include <algorithm>
#include <cmath>

namespace tarnavel
{
namespace
{
    // ln(m) <= -20 counts as silence; compared on the squared magnitude.
    const float silentPower = std::exp (-40.0f);

    bool isUsableRate (double rate) noexcept { return rate > 0.0 && std::isfinite (rate); }

    quenvald::SpectralFramePath::Options pathOptions()
    {
        quenvald::SpectralFramePath::Options o;
        o.engineRateFor = quenvald::engineRates::keep44k1Only;
        o.maxLookAheadHops = SpeechChainEngine::lookAheadHops;
        o.outputQueueSize = 8192;
        return o;
    }
} // namespace

SpeechChainEngine::SpeechChainEngine()
    : settings (&defaultSettings), path (pathOptions())
{
    // Leaves a new engine configured at 48 kHz. The settings pointer must already be set, because
    // prepare ends in reset, which reads it.
    prepare (48000.0, maxChunk);
}

SpeechChainEngine::~SpeechChainEngine() = default;

double SpeechChainEngine::internalRateFor (double rate) noexcept
{
    return quenvald::engineRates::keep44k1Only (rate);
}

int SpeechChainEngine::computeLatency (double rate) noexcept
{
    if (! isUsableRate (rate))
        rate = 48000.0;

    const double internal = internalRateFor (rate);

    // Must stay the same float comparison as in prepare, or the reported latency would not match
    // the route taken. Near 48000 floats lie about 0.004 apart, so a smaller rounding difference
    // does not start a conversion.
    if ((float) internal == (float) rate)
        return chainDelay;

    // The gathering blocks hold each engine sample back by convertedBlock samples, on top of the
    // chain's own delay.
    return quenvald::StreamingRateConverter::computeLatency (rate, internal, chainDelay + convertedBlock);
}

void SpeechChainEngine::prepare (double rate, int /*maximumBlockSize*/)
{
    if (! isUsableRate (rate))
        rate = 48000.0;

    hostRate = rate;
    internalRate = internalRateFor (rate);
    converting = (float) internalRate != (float) rate;

    if (converting)
        converter.configure (hostRate, internalRate, chainDelay + convertedBlock);

    latency = computeLatency (rate);

    // Time constants for the rate the chain runs at; the limiter's look-ahead stays 48 samples.
    configureCompressor (compressor, internalRate);
    configureLookAheadLimiter (lookAheadLimiter, internalRate);
    configureFinalLimiter (finalLimiter, internalRate);
    loudnessMeter.prepare (internalRate, 1, maxChunk);
    path.prepare (internalRate, lookAheadHops);

    reset();
}

void SpeechChainEngine::reset()
{
    // The frame path starts primed (its first hop of zeros is in the frame), so the delay is
    // exact from the first sample; preparing it again at its own rate builds nothing new.
    path.prepare (internalRate, lookAheadHops);
    converter.reset();
    gatherIn.fill (0.0f);
    gatherOut.fill (0.0f);
    gatherPos = 0;

    denoiseModel.reset();
    eqModel.reset();
    lookAheadLimiter.resetLookAhead();
    // Also clears the speech presence and the meter's window, so neither is reset separately here.
    autoLevel.reset (settings->lufsTargetDb, loudnessMeter, speechPresence);
}

void SpeechChainEngine::copyDenoiseGains (const std::vector<float>& gains) noexcept
{
    // A shorter source leaves the higher bins at their previous values.
    std::copy_n (gains.begin(), std::min<std::size_t> (gains.size(), numGainBins), denoiseGains.begin());
}

void SpeechChainEngine::copyEqGains (const std::vector<float>& gains) noexcept
{
    std::copy_n (gains.begin(), std::min<std::size_t> (gains.size(), numGainBins), eqGains.begin());
}

//==============================================================================================
void SpeechChainEngine::processBlock (juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.getNumChannels() > 0)
        processBlock (buffer.getWritePointer (0), buffer.getNumSamples());
}

void SpeechChainEngine::processBlock (float* samples, int numSamples) noexcept
{
    if (samples == nullptr || numSamples <= 0)
        return;

    if (! converting)
    {
        // The meter was prepared for at most maxChunk samples, so longer blocks are cut up.
        for (int start = 0; start < numSamples; start += maxChunk)
            runChain (samples + start, std::min (maxChunk, numSamples - start));

        return;
    }

    // Converted: each engine sample is stored in the gathering block and the one stored a block
    // earlier, now processed, goes back; a full block runs through the chain at once.
    auto stage = [this] (float e) noexcept
    {
        // Read before the slot is refilled: it holds the sample stored exactly convertedBlock
        // calls earlier, or zero during the first block after a reset. gatherPos carries over
        // between calls, so the delay does not depend on the host's block size.
        const float y = gatherOut[(size_t) gatherPos];
        gatherIn[(size_t) gatherPos] = e;

        if (++gatherPos == convertedBlock)
        {
            gatherOut = gatherIn;
            runChain (gatherOut.data(), convertedBlock);
            gatherPos = 0;
        }

        return y;
    };

    for (int i = 0; i < numSamples; ++i)
        samples[i] = converter.processSample (samples[i], stage);
}

void SpeechChainEngine::runChain (float* x, int n) noexcept
{
    const auto& s = *settings;

    // Counted even while the loudness stage is off or bypassed.
    autoLevel.countSamples (n);

    if (s.compressorOn && ! s.bypassOn)
    {
        setUpCompressorLevel (compressor, s.compExpertLevel, s.compressorAmount, s.compThresholdBaseDb, s.compRatioBase);
        compressor.process (x, n, true);
    }

    // Runs under bypass too, where runHop applies a factor of 1, so switching bypass does not
    // change the delay.
    path.process (x, n, [this]() noexcept { return runHop(); });

    if (s.loudnessOn && ! s.bypassOn)
    {
        // A follower keeps the autoGainDb stored from outside; updating here would overwrite it.
        if (! isFollower)
            autoLevel.update (loudnessMeter, speechPresence.load(), s.lufsTargetDb, (float) s.loudnessExpertLevel);

        autoLevel.applyGain (x, n, s.autoLevelOn ? autoLevel.autoGainDb.load() : s.loudnessGainDb);
    }

    // Bypass still delays by the 48 look-ahead samples, which keeps the latency constant.
    lookAheadLimiter.process (x, n, s.bypassOn);

    if (! s.bypassOn)
        finalLimiter.process (x, n, false);

    // Measures the limited output, which the next chunk's autoLevel.update reads, so the level
    // control is a feedback loop.
    if (! isFollower)
        loudnessMeter.process (x, n);
}

const float* SpeechChainEngine::runHop() noexcept
{
    const auto& s = *settings;
    float* newest = path.getNewestSpectrum();

    bool silent = true;

    for (int k = 0; k < numBins; ++k)
    {
        const float re = newest[2 * k], im = newest[2 * k + 1];
        const float power = re * re + im * im;
        // NaN fails the comparison and infinity fails isfinite, so both reach the models as
        // magnitude 0.
        const bool audible = power > silentPower && std::isfinite (power);
        magnitudes[(size_t) k] = audible ? std::sqrt (power) : 0.0f;
        silent = silent && ! audible;
    }

    // A silent frame is kept as silence (nothing of it reaches the networks or the output).
    if (silent)
        std::fill (newest, newest + 2 * numBins, 0.0f);

    if (! s.bypassOn && ! isFollower)
    {
        // Auto level needs the denoise model even with denoise off, because the model is handed
        // speechPresence, which autoLevel.update reads. The gains are then computed but not
        // applied.
        if (s.denoiseOn || (s.autoLevelOn && s.loudnessOn))
        {
            const double a = s.denoiseAmount;
            float levelValue = 0.5f;

            switch (s.noiseExpertLevel)
            {
                // At level 0 an amount of 0.5 gives strength 1.25, and amounts above 1 stay at
                // 2.5. An unknown level keeps the previous strength and a levelValue of 0.5.
                case 0: denoiseModel.strength = (float) std::min (2.5, 2.5 * a); levelValue = 0.9f; break;
                case 1: denoiseModel.strength = (float) std::min (2.0, 2.0 * a); levelValue = 0.7f; break;
                case 2: denoiseModel.strength = (float) std::min (1.5, 1.5 * a); levelValue = 0.5f; break;
                default: break;
            }

            denoiseResult.fill (0.0f);
            denoiseModel.process (magnitudes.data(), denoiseResult.data(), levelValue, speechPresence);
            std::copy (denoiseResult.begin(), denoiseResult.end(), denoiseGains.begin());
            smoothDenoiseGains (denoiseGains.data(), path.getTransform(), smoothing);
        }

        if (s.eqOn)
        {
            eqModel.strength = 1.2f * s.eqAmount;
            eqModel.process (magnitudes.data(), eqGains.data(), s.eqExpertLevel);
        }
    }

    // The frame one hop older, with both attenuations (they add in the log domain).
    const bool applyDenoise = s.denoiseOn && ! s.bypassOn;
    const bool applyEq = s.eqOn && ! s.bypassOn;

    for (int k = 0; k < numGainBins; ++k)
    {
        float g = 0.0f;

        if (applyDenoise)
            g += denoiseGains[(size_t) k];

        if (applyEq)
            g += eqGains[(size_t) k];

        // Gains are natural-log attenuations: 0.5 from denoise plus 0.2 from EQ gives exp (-0.7),
        // about 0.497.
        const float f = g == 0.0f ? 1.0f : std::exp (-g);
        binFactor[(size_t) k] = std::isfinite (f) ? f : 0.0f; // NaN attenuation: the bin goes silent
    }

    const float* frame = path.getSpectrum (lookAheadHops);
    bool anyAudible = false;

    for (int k = 0; k < numBins; ++k)
    {
        const float re = frame[2 * k], im = frame[2 * k + 1];
        // Bins beyond the gain range reuse the last gain bin's factor.
        const float f = binFactor[(size_t) std::min (k, numGainBins - 1)];
        float outRe = re * f, outIm = im * f;
        const float power = outRe * outRe + outIm * outIm;

        // Written as a negated comparison so that a NaN power also counts as silent.
        if (! (power > silentPower) || ! std::isfinite (power))
            outRe = outIm = 0.0f;
        else
            anyAudible = true;

        outputSpectrum[(size_t) (2 * k)] = outRe;
        outputSpectrum[(size_t) (2 * k + 1)] = outIm;
    }

    return anyAudible ? outputSpectrum.data() : nullptr;
}
} // namespace tarnavel
