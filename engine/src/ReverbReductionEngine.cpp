/*
 * Reduces reverb in one channel by overlap-add: hop() transforms a windowed frame, gets a
 * reduction curve from the models, applies it as per-bin gains and queues the resynthesised
 * samples. process() fills the frames and takes from the queue, directly at 44100 or 48000 Hz and
 * otherwise through a rate converter, and then applies band solo. The curve is smoothed over time
 * and then across bins. A follower has no models and works from an estimate copied from a master.
 * Loading does nothing until createModels() has made the models.
 */
#include "brisquelpro/ReverbReductionEngine.h"

#include "quenvald/BandFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brisquelpro
{
namespace
{
    // A magnitude at or below e^-20 counts as silence.
    const float silentMagnitude = std::exp (-20.0f);

    float finiteOr (float v, float fallback) noexcept { return std::isfinite (v) ? v : fallback; }

    // One-pole coefficient for a time in milliseconds at `hopsPerSecond` hops per second.
    float timeCoefficient (float ms, double hopsPerSecond) noexcept
    {
        if (! std::isfinite (ms) || ms <= 0.0f)
            return 0.0f;

        // At 48 kHz and 1024 samples per hop there are 46.875 hops per second, so 100 ms lasts
        // 4.6875 hops and gives exp(-0.2133): about 0.81 of the previous value is kept per hop.
        const float c = std::exp (-1.0f / (ms * (float) hopsPerSecond / 1000.0f));
        return std::clamp (finiteOr (c, 0.0f), 0.0f, 1.0f);
    }

    // e^x to about 1e-4 relative, for display values only.
    float fastExp (float x) noexcept
    {
        // Splits 2^y into an integer power, written straight into the float's exponent bits, and a
        // polynomial for the fraction. For x = 1, y is 1.4427, so 2 times 2^0.4427 (1.359) gives
        // 2.718. The input must not be NaN, which clamp lets through; the caller replaces those
        // first.
        x = std::clamp (x, -80.0f, 80.0f) * 1.44269504f; // log2(e); the result stays a normal float
        const float fi = std::floor (x);
        const float f = x - fi;
        const float p = 1.0f + f * (0.69314718f + f * (0.24022650f + f * (0.05550411f + f * 0.00961813f)));
        const int e = (int) fi + 127;

        if (e <= 0)
            return 0.0f;

        const uint32_t bits = (uint32_t) e << 23;
        float scale;
        std::memcpy (&scale, &bits, sizeof (scale));
        return p * scale;
    }

    float clampedDesignFrequency (float f, double rate) noexcept
    {
        // Keeps a design frequency above zero and below Nyquist: with the low edge at 60 Hz, an
        // offset of -60 gives 0, which becomes 10 Hz.
        return (float) std::clamp ((double) f, 10.0, 0.45 * rate);
    }
} // namespace

// Looks the parameters up by ID once, so the audio thread later reads atomics instead of searching
// by string. An unknown ID gives a null pointer, which get() answers with the fallback.
struct ReverbReductionEngine::Params
{
    explicit Params (juce::AudioProcessorValueTreeState& tree)
    {
        auto bind = [&tree] (const char* id) { return tree.getRawParameterValue (id); };
        sensitivity = bind ("instat_sensitivity");
        maxRed = bind ("instat_max_red");
        broadbandAttack = bind ("broadband_attack");
        broadbandRelease = bind ("broadband_release");
        lowAttack = bind ("low_attack");
        lowRelease = bind ("low_release");
        midAttack = bind ("mid_attack");
        midRelease = bind ("mid_release");
        highAttack = bind ("high_attack");
        highRelease = bind ("high_release");
        sensitivityLow = bind ("instat_sensitivity_low");
        maxRedLow = bind ("instat_max_red_low");
        sensitivityMid = bind ("instat_sensitivity_mid");
        maxRedMid = bind ("instat_max_red_mid");
        sensitivityHigh = bind ("instat_sensitivity_high");
        maxRedHigh = bind ("instat_max_red_high");
        makeupGain = bind ("makeup_gain");
        lowMidFreq = bind ("low_mid_freq");
        midHighFreq = bind ("mid_high_freq");
        bypass = bind ("bypass");
        expertMode = bind ("expert_mode");
        onlyReverb = bind ("only_reverb");
    }

    // Live value of a binding; `fallback` when the parameter is missing or not finite.
    static float get (const std::atomic<float>* p, float fallback) noexcept
    {
        return p != nullptr ? finiteOr (p->load (std::memory_order_relaxed), fallback) : fallback;
    }

    static bool on (const std::atomic<float>* p) noexcept { return get (p, 0.0f) >= 0.5f; }

    std::atomic<float>* sensitivity = nullptr;
    std::atomic<float>* maxRed = nullptr;
    std::atomic<float>* broadbandAttack = nullptr;
    std::atomic<float>* broadbandRelease = nullptr;
    std::atomic<float>* lowAttack = nullptr;
    std::atomic<float>* lowRelease = nullptr;
    std::atomic<float>* midAttack = nullptr;
    std::atomic<float>* midRelease = nullptr;
    std::atomic<float>* highAttack = nullptr;
    std::atomic<float>* highRelease = nullptr;
    std::atomic<float>* sensitivityLow = nullptr;
    std::atomic<float>* maxRedLow = nullptr;
    std::atomic<float>* sensitivityMid = nullptr;
    std::atomic<float>* maxRedMid = nullptr;
    std::atomic<float>* sensitivityHigh = nullptr;
    std::atomic<float>* maxRedHigh = nullptr;
    std::atomic<float>* makeupGain = nullptr;
    std::atomic<float>* lowMidFreq = nullptr;
    std::atomic<float>* midHighFreq = nullptr;
    std::atomic<float>* bypass = nullptr;
    std::atomic<float>* expertMode = nullptr;
    std::atomic<float>* onlyReverb = nullptr;
};

// The 2048 window values sum to 1024, which gives 1/512. A full-scale sine centred on a bin then
// has a magnitude of about 1, since its transform peaks at half that sum.
static float windowSumScale (const juce::Array<float>& w)
{
    double sum = 0.0;

    for (int n = 0; n < ReverbReductionEngine::frameSize; ++n)
        sum += (double) w[n];

    return (float) (2.0 / sum);
}

// frameScale is computed from hannWindow and members initialise in declaration order, so the class
// has to declare hannWindow first. No models exist yet when reset() runs here, hence its null
// checks.
ReverbReductionEngine::ReverbReductionEngine (juce::AudioProcessorValueTreeState& tree, juce::AudioProcessor* owner)
    : hannWindow (quenvald::makeHannWindowTable()),
      frameScale (windowSumScale (hannWindow)),
      parameters (tree),
      processor (owner),
      params (std::make_unique<Params> (tree))
{
    estimate.assign ((size_t) numBins, 0.0f);
    reset();
}

ReverbReductionEngine::~ReverbReductionEngine() = default;

//==============================================================================================
void ReverbReductionEngine::createModels (bool follower)
{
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

    // The bands share one network, but each model keeps its own states and history, so their
    // results can diverge.
    modelLow->install (network);
    modelMid->install (network);
    modelHigh->install (std::move (network));
}

void ReverbReductionEngine::loadAlgorithm (int variant)
{
    if (variant < 0 || variant > 4 || modelLow == nullptr)
        return;

    // Held over build and installation, so two loads cannot interleave and leave the bands on
    // different networks. If the build throws, the installed networks stay in place.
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
double ReverbReductionEngine::engineRateFor (double hostRate) noexcept
{
    // 88200 Hz runs at 44100 and 96000 Hz at 48000. A rate outside the pair tested here, such as
    // 176400, also goes to 48000.
    const float r = (float) hostRate;
    return (r == 44100.0f || r == 88200.0f) ? 44100.0 : 48000.0;
}

bool ReverbReductionEngine::runsAtHostRate (double hostRate) noexcept
{
    const float r = (float) hostRate;
    return r == 44100.0f || r == 48000.0f;
}

int ReverbReductionEngine::computeLatencySamples (double hostRate, int lookAhead) noexcept
{
    // Two hops come from framing and overlap-add, and look-ahead adds its own hops on top. With
    // 1024-sample hops, look-ahead 0 gives 2048 samples.
    const int stageDelay = (std::clamp (lookAhead, 0, maxLookAheadHops) + 2) * hopSize;

    if (runsAtHostRate (hostRate))
        return stageDelay;

    if (! (hostRate > 0.0) || ! std::isfinite (hostRate))
        return stageDelay;

    return quenvald::StreamingRateConverter::computeLatency (hostRate, engineRateFor (hostRate), stageDelay);
}

void ReverbReductionEngine::reset()
{
    double rate = (double) hostSampleRate.load();

    if (! (rate > 0.0) || ! std::isfinite (rate))
        rate = 48000.0;

    preparedHostRate = rate;
    engineRate = engineRateFor (rate);
    directPath = runsAtHostRate (rate);
    currentLookAhead = std::clamp (lookAheadHops.load(), 0, maxLookAheadHops);
    rateConverter.configure (rate, engineRate, (currentLookAhead + 2) * hopSize);

    frameBuffer.fill (0.0f);
    fftBuffer.fill (0.0f);
    synthBuffer.fill (0.0f);
    smoothBuffer.fill (0.0f);
    overlap.fill (0.0f);
    smoothedTarget.fill (0.0f);

    for (auto& s : spectrumRing)
        s.fill (0.0f);

    spectrumRingIndex = 0;

    analysisHistory.clear();
    outputHistory.clear();
    reductionHistory.clear();
    outputQueue.clear();

    sampleCount = 0;

    // Half a frame of zeros brings sampleCount to hopSize without reaching a hop. On the direct
    // path the first 1024 outputs then find the queue empty, the next 1024 are this prefill, and
    // the first input sample comes out at 2048, which matches the reported latency for look-ahead
    // 0.
    for (int i = 0; i < hopSize; ++i)
        pushSample (0.0f);

    for (auto* holder : { modelLow.get(), modelMid.get(), modelHigh.get() })
        if (holder != nullptr)
            holder->reset();

    lastHolderHop.fill (0);
}

void ReverbReductionEngine::copyEstimateFrom (const std::vector<float>& source) noexcept
{
    std::copy_n (source.begin(), std::min (source.size(), estimate.size()), estimate.begin());
    gainsValid = false;
}

void ReverbReductionEngine::followEstimateOf (const ReverbReductionEngine& master) noexcept
{
    if (master.hopCount != copiedHop)
    {
        // copyEstimateFrom() clears gainsValid, so the master's gains and their validity have to
        // be copied after it. hop() reuses them only if this engine's output settings equal the
        // ones they were computed with.
        copyEstimateFrom (master.estimate);
        gains = master.gains;
        gainSettings = master.gainSettings;
        gainsValid = master.gainsValid;
        copiedHop = master.hopCount;
    }
}

//==============================================================================================
void ReverbReductionEngine::process (juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.getNumChannels() > 0)
        process (buffer.getWritePointer (0), buffer.getNumSamples());
}

void ReverbReductionEngine::process (float* samples, int numSamples) noexcept
{
    expertMode.store (Params::on (params->expertMode));

    const int lookAhead = std::clamp (lookAheadHops.load(), 0, maxLookAheadHops);

    if (lookAhead != currentLookAhead)
    {
        currentLookAhead = lookAhead;
        rateConverter.setEngineDelay ((lookAhead + 2) * hopSize);
    }

    if (samples == nullptr || numSamples <= 0)
        return;

    const bool offline = processor != nullptr && processor->isNonRealtime();
    // enter() and exit() come in pairs, so a return must not be added between here and the exits
    // below. Offline rendering skips the taps and the publishing.
    auto* inTap = offline ? nullptr : inputSampleCallback.enter();
    auto* outTap = offline ? nullptr : outputSampleCallback.enter();
    const bool publish = ! offline && publishSamples.load (std::memory_order_relaxed);

    auto stage = [&] (float x) noexcept
    {
        const float y = pushAndTake (x);

        if (inTap != nullptr)
            (*inTap) (x);

        if (outTap != nullptr)
            (*outTap) (y);

        if (publish)
        {
            inputSamples.push (x);
            outputSamples.push (y);
        }

        return y;
    };

    if (directPath)
    {
        // In runs up to the next hop: store the run's samples in the frame, hand them to the
        // taps, then take as many from the output queue. A hop only happens on the first push
        // of a run, before that sample's take, so this is the same as one take after each push.
        for (int start = 0; start < numSamples;)
        {
            if (sampleCount == frameSize)
            {
                hop();
                std::memmove (frameBuffer.data(), frameBuffer.data() + hopSize, sizeof (float) * hopSize);
                sampleCount = hopSize;
            }

            // A run ends with the block or where the frame is full. With sampleCount at 1500 and
            // 1500 samples to process, the runs are 548 and, after a hop, 952.
            const int run = std::min (numSamples - start, frameSize - sampleCount);
            float* x = samples + start;
            // takeBlock() overwrites x below, so the frame copy and the input taps have to come
            // first.
            juce::FloatVectorOperations::multiply (frameBuffer.data() + sampleCount, x, frameScale, run);
            sampleCount += run;

            if (inTap != nullptr)
                for (int i = 0; i < run; ++i)
                    (*inTap) (x[i]);

            if (publish)
                for (int i = 0; i < run; ++i)
                    inputSamples.push (x[i]);

            outputQueue.takeBlock (x, run);

            if (outTap != nullptr)
                for (int i = 0; i < run; ++i)
                    (*outTap) (x[i]);

            if (publish)
                for (int i = 0; i < run; ++i)
                    outputSamples.push (x[i]);

            start += run;
        }
    }
    else
    {
        for (int i = 0; i < numSamples; ++i)
            samples[i] = rateConverter.processSample (samples[i], stage);
    }

    if (! offline)
    {
        inputSampleCallback.exit();
        outputSampleCallback.exit();
    }

    // Solo filters run last, at the host rate, so the taps and the published samples do not
    // contain their effect.
    applyBandSolo (samples, numSamples);
}

void ReverbReductionEngine::applyBandSolo (float* samples, int numSamples) noexcept
{
    if (! expertMode.load())
        return;

    const bool low = soloLowBand.load(), mid = soloMidBand.load(), high = soloHighBand.load();

    if (! (low || mid || high))
        return;

    // With several solos on, low wins over high and high over mid.
    const int band = low ? 0 : high ? 2 : 1;
    const float fLM = Params::get (params->lowMidFreq, 400.0f);
    const float fMH = Params::get (params->midHighFreq, 3000.0f);
    const double rate = preparedHostRate;

    // Coefficients are designed again only when the band, an edge or the rate changes. The bands
    // reuse the same filter objects with different types, so the band is part of this test.
    if (band != soloDesignBand || fLM != soloDesignLowMid || fMH != soloDesignMidHigh || rate != soloDesignRate)
    {
        soloDesignBand = band;
        soloDesignLowMid = fLM;
        soloDesignMidHigh = fMH;
        soloDesignRate = rate;

        auto f = [rate] (float hz) { return clampedDesignFrequency (hz, rate); };

        if (band == 0)
        {
            lowMidFilter1.setCoefficients (juce::IIRCoefficients::makeLowPass (rate, f (fLM - 60.0f), 1.5));
            lowMidFilter2.setCoefficients (juce::IIRCoefficients::makeLowPass (rate, f (fLM - 30.0f), 1.0));
        }
        else if (band == 2)
        {
            midHighFilter1.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, f (fMH + 2000.0f), 1.0));
            midHighFilter2.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, f (fMH + 1000.0f), 1.0));
        }
        else
        {
            // With edges at 400 and 3000 Hz, the middle band is what passes low-passes at 2900 and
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
        for (auto* filter : { &lowMidFilter1, &lowMidFilter2, &midHighFilter1, &midHighFilter2 })
            filter->reset();

        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }
}

//==============================================================================================
void ReverbReductionEngine::pushSample (float sample) noexcept
{
    // The hop waits for the sample after a full frame; the second half of the frame then moves to
    // the front, which gives 50 % overlap. The direct path in process() repeats these steps and
    // has to stay in line with them.
    if (sampleCount == frameSize)
    {
        hop();
        std::memmove (frameBuffer.data(), frameBuffer.data() + hopSize, sizeof (float) * hopSize);
        sampleCount = hopSize;
    }

    frameBuffer[(size_t) sampleCount++] = sample * frameScale;
}

void ReverbReductionEngine::hop() noexcept
{
    ++hopCount;

    // Analysis: window, transform, magnitude of bins 0..1024.
    juce::FloatVectorOperations::multiply (smoothBuffer.data(), frameBuffer.data(), hannWindow.getRawDataPointer(), frameSize);
    fft.forward (smoothBuffer.data(), fftBuffer.data());

    spectrumRingIndex = (spectrumRingIndex + 1) % (maxLookAheadHops + 1);
    auto& spectrum = spectrumRing[(size_t) spectrumRingIndex];
    bool allSilent = true;

    for (int k = 0; k < numBins; ++k)
    {
        float re = fftBuffer[(size_t) (2 * k)], im = fftBuffer[(size_t) (2 * k + 1)];
        float m = std::sqrt (re * re + im * im);

        if (! std::isfinite (m))
        {
            // A non-finite input poisons only the frames that contain it.
            re = im = m = 0.0f;
        }

        allSilent = allSilent && m <= silentMagnitude;
        spectrum[(size_t) (2 * k)] = re;
        spectrum[(size_t) (2 * k + 1)] = im;
        magnitudes[(size_t) k] = m;
    }

    if (allSilent)
    {
        spectrum.fill (0.0f);
        magnitudes.fill (0.0f);
    }

    analysisHistory.push (magnitudes.data(), nullptr);
    processingEnabled = ! Params::on (params->bypass);

    const int lookAhead = currentLookAhead;
    // The models see the newest frame while the gains go onto the one lookAhead hops older, so the
    // reduction already takes later frames into account. The ring has maxLookAheadHops + 1 slots
    // and look-ahead is clamped to maxLookAheadHops, so adding the ring length once keeps the
    // index from going negative.
    const float* frameMagnitudes = analysisHistory.getMagnitudes (-lookAhead);
    const auto& frameSpectrum = spectrumRing[(size_t) ((spectrumRingIndex - lookAhead + (maxLookAheadHops + 1)) % (maxLookAheadHops + 1))];

    float inputSum = 0.0f;

    if (! isFollower)
    {
        estimateReduction (magnitudes.data());

        for (int k = 0; k < numBins; ++k)
            inputSum += frameMagnitudes[k];
    }

    // Output stage: the reduction never raises a bin; make-up applies to the cleaned signal.
    const bool difference = Params::on (params->onlyReverb);
    const float makeupDb = std::clamp (Params::get (params->makeupGain, 0.0f), -60.0f, 60.0f);
    const float makeup = (float) std::exp ((double) makeupDb * std::log (10.0) / 20.0);
    float outputSum = 0.0f;
    bool outputSilent = true;

    // The gains follow from the estimate and the output settings; a follower that has just
    // copied the master's estimate takes the master's gains computed from it.
    const GainSettings settings { processingEnabled, difference, makeup };

    if (! (gainsValid && settings == gainSettings))
    {
        for (int k = 0; k < numBins; ++k)
        {
            // The estimate is a natural-log attenuation: e = 0.693 gives a gain of 0.5, and in
            // difference mode 1 - 0.5 without make-up. Raising a negative e to zero keeps exp(-e)
            // from exceeding 1.
            const float e = std::max (finiteOr (estimate[(size_t) k], 0.0f), 0.0f);
            gains[(size_t) k] = ! processingEnabled ? 1.0f : difference ? 1.0f - std::exp (-e) : std::exp (-e) * makeup;
        }

        gainSettings = settings;
        gainsValid = true;
    }

    for (int k = 0; k < numBins; ++k)
    {
        const float g = gains[(size_t) k];
        const float m = g * frameMagnitudes[k];
        outMagnitudes[(size_t) k] = m;
        outputSum += m;
        outputSilent = outputSilent && m <= silentMagnitude;
        outSpectrum[(size_t) (2 * k)] = g * frameSpectrum[(size_t) (2 * k)];
        outSpectrum[(size_t) (2 * k + 1)] = g * frameSpectrum[(size_t) (2 * k + 1)];
    }

    outputHistory.tryPush (outMagnitudes.data(), nullptr);
    inputLevel.store (inputSum);
    outputLevel.store (outputSum);

    if (outputSilent)
        std::fill (outSpectrum.begin(), outSpectrum.end(), 0.0f);

    // A silent frame is still synthesised, as zeros: the previous frame's tail has to be played
    // out and the queue needs its hopSize samples.
    synthesiseFrame (outputSilent ? nullptr : outSpectrum.data());
}

// With hopCount 10, a model last run at hop 9 keeps its context and one last run at hop 7 is
// reset.
void ReverbReductionEngine::resetIfStale (ReverbModel* holder, int slot) noexcept
{
    // A holder that sat out the previous hop starts from a clean context instead of mixing in
    // frames and states from whenever it last ran.
    if (holder != nullptr && lastHolderHop[(size_t) slot] + 1 != hopCount)
        holder->reset();
}

void ReverbReductionEngine::callHolder (ReverbModel* holder, int slot, float* t, float sensitivity, float reduction) noexcept
{
    if (holder == nullptr)
        return;

    resetIfStale (holder, slot);
    lastHolderHop[(size_t) slot] = hopCount;
    // The return value can be ignored: if predict() gives up without writing, t still holds the
    // zeros from estimateReduction(), which mean no reduction.
    holder->predict (magnitudes.data(), t, sensitivity, reduction);
}

// Builds the estimate in three steps: targets from the models, attack and release smoothing of
// each bin over time, then smoothing across bins. hop() has to set processingEnabled and
// magnitudes before the call and builds the gains after it.
void ReverbReductionEngine::estimateReduction (const float* /*newestMagnitudes*/) noexcept
{
    auto& a = targets[0];
    auto& b = targets[1];
    auto& c = targets[2];
    a.fill (0.0f);
    b.fill (0.0f);
    c.fill (0.0f);

    const bool expert = Params::on (params->expertMode);
    expertMode.store (expert);
    const double hopsPerSecond = engineRate / (double) hopSize;
    const auto& p = *params;

    // With bypass on, the models do not run and the zero targets let the smoothed reduction fall
    // off at the release rate.
    if (processingEnabled)
    {
        if (! expert)
        {
            const float red = Params::get (p.maxRed, 100.0f);

            if (red != 0.0f)
                callHolder (modelLow.get(), 0, a.data(), Params::get (p.sensitivity, 75.0f) / 100.0f, red / 100.0f);
        }
        else
        {
            const float redLow = Params::get (p.maxRedLow, 100.0f);
            const float redMid = Params::get (p.maxRedMid, 100.0f);
            const float redHigh = Params::get (p.maxRedHigh, 100.0f);

            const float sensLow = Params::get (p.sensitivityLow, 75.0f);
            const float sensMid = Params::get (p.sensitivityMid, 75.0f);
            const float sensHigh = Params::get (p.sensitivityHigh, 75.0f);

            // Holders with the same context and the same controls give the same result: such a
            // band takes the low band's evaluation instead of running the network again.
            bool midShares = false, highShares = false;

            if (redLow != 0.0f && modelLow != nullptr && modelMid != nullptr && modelHigh != nullptr)
            {
                // Stale models are reset first, so the comparison looks at the contexts an
                // evaluation would start from. It also has to come before the low band runs, as
                // predict() advances that context.
                resetIfStale (modelLow.get(), 0);
                resetIfStale (modelMid.get(), 1);
                resetIfStale (modelHigh.get(), 2);
                midShares = redMid == redLow && sensMid == sensLow && modelMid->hasSameContextAs (*modelLow);
                highShares = redHigh == redLow && sensHigh == sensLow && modelHigh->hasSameContextAs (*modelLow);
            }

            if (redLow != 0.0f)
                callHolder (modelLow.get(), 0, a.data(), sensLow / 100.0f, redLow / 100.0f);

            if (midShares)
            {
                // Copying after the low band's evaluation leaves this model as if it had run
                // itself; marking the hop keeps it from being reset at the next one.
                modelMid->copyContextFrom (*modelLow);
                lastHolderHop[1] = hopCount;
                b = a;
            }
            else if (redMid != 0.0f)
            {
                callHolder (modelMid.get(), 1, b.data(), sensMid / 100.0f, redMid / 100.0f);
            }

            if (highShares)
            {
                modelHigh->copyContextFrom (*modelLow);
                lastHolderHop[2] = hopCount;
                c = a;
            }
            else if (redHigh != 0.0f)
            {
                callHolder (modelHigh.get(), 2, c.data(), sensHigh / 100.0f, redHigh / 100.0f);
            }
        }
    }

    auto sanitise = [] (float t) noexcept { return std::clamp (finiteOr (t, 0.0f), 0.0f, maxTargetReduction); };

    // Bins from numTargetBins up have no network target and take the mean of three targets, from
    // the high band in expert mode. With that band's reduction at 0 the mean is 0.
    const auto& v = expert ? c : a;
    const float fallback = sanitise ((sanitise (v[387]) + sanitise (v[390]) + sanitise (v[393])) / 3.0f);

    // Band edges in bins of the rate the engine really runs at.
    const double nyquist = engineRate * 0.5;
    // At 48 kHz nyquist is 24000, so 400 Hz maps to 17.07, bin 17, and 3000 Hz to bin 128; at 44.1
    // kHz the bins are 19 and 139.
    const int lowMidBin = (int) std::lround ((double) Params::get (p.lowMidFreq, 400.0f) / nyquist * 1024.0);
    const int midHighBin = (int) std::lround ((double) Params::get (p.midHighFreq, 3000.0f) / nyquist * 1024.0);

    float attack[3], release[3];

    if (! expert)
    {
        attack[0] = attack[1] = attack[2] = timeCoefficient (Params::get (p.broadbandAttack, 0.0f), hopsPerSecond);
        release[0] = release[1] = release[2] = timeCoefficient (Params::get (p.broadbandRelease, 0.0f), hopsPerSecond);
    }
    else
    {
        attack[0] = timeCoefficient (Params::get (p.lowAttack, 0.0f), hopsPerSecond);
        release[0] = timeCoefficient (Params::get (p.lowRelease, 0.0f), hopsPerSecond);
        attack[1] = timeCoefficient (Params::get (p.midAttack, 0.0f), hopsPerSecond);
        release[1] = timeCoefficient (Params::get (p.midRelease, 0.0f), hopsPerSecond);
        attack[2] = timeCoefficient (Params::get (p.highAttack, 0.0f), hopsPerSecond);
        release[2] = timeCoefficient (Params::get (p.highRelease, 0.0f), hopsPerSecond);
    }

    for (int k = 0; k < numBins; ++k)
    {
        const int band = ! expert ? 0 : (k < lowMidBin ? 0 : k < midHighBin ? 1 : 2);
        float t;

        if (k >= ReverbModel::numTargetBins)
            t = fallback;
        else
            t = sanitise (! expert ? a[(size_t) k] : (band == 0 ? a[(size_t) k] : band == 1 ? b[(size_t) k] : c[(size_t) k]));

        const float prev = smoothedTarget[(size_t) k];
        // A rising reduction uses attack, a falling one release. With coeff 0.8, a step from 0 to
        // 1 gives 0.2 and then 0.36; a coeff of 0 follows at once.
        const float coeff = t > prev ? attack[band] : release[band];
        const float s = (1.0f - coeff) * t + coeff * prev;
        smoothedTarget[(size_t) k] = finiteOr (s, 0.0f);
        // Smoothing across bins works on this copy, so its result does not feed back into the
        // smoothing over time.
        work[(size_t) k] = smoothedTarget[(size_t) k];
    }

    smoothLogSpectrum (work.data());
    gainsValid = false;

    for (int k = 0; k < numBins; ++k)
    {
        const float e = finiteOr (work[(size_t) k], 0.0f);
        estimate[(size_t) k] = e;
        display[(size_t) k] = fastExp (e - 13.0f);
    }

    reductionHistory.tryPush (display.data(), nullptr);
}

//==============================================================================================
void ReverbReductionEngine::smoothLogSpectrum (float* r) noexcept
{
    // Works on exp(-r), the linear gain curve: to the time domain, taper, back, and -log again. It
    // uses smoothBuffer and fftBuffer as scratch, so hop() must have saved the spectrum and
    // magnitudes before. Bin 0 takes its neighbour's value.
    r[0] = r[1];

    // A flat reduction passes through the liftering unchanged.
    bool flat = true;

    for (int k = 1; k < numBins && flat; ++k)
        flat = r[k] == r[0];

    if (flat)
        return;

    auto& buf = smoothBuffer;
    auto& spectrum = fftBuffer;
    std::fill (spectrum.begin(), spectrum.end(), 0.0f);

    // With the imaginary parts at zero the inverse transform is real and even, so entries n and
    // frameSize - n are equal and get the same weight below.
    for (int k = 0; k < numBins; ++k)
        spectrum[(size_t) (2 * k)] = std::exp (-r[k]);

    fft.inverse (spectrum.data(), buf.data());

    // Lifter: keep quefrencies below 128, fade 128..255 quadratically, drop the rest except the
    // centre entry 1024.
    for (int n = 128; n < 256; ++n)
    {
        // The weight w * w is 1 at n = 128, 0.25 at n = 192 and about 0.00006 at n = 255.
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
        const float l = std::log (std::sqrt (re * re + im * im));
        r[k] = std::isfinite (l) ? -l : logFallback;
    }
}

void ReverbReductionEngine::synthesiseFrame (const float* complexBins) noexcept
{
    auto& y = synthBuffer;

    if (complexBins == nullptr)
    {
        std::fill (y.begin(), y.end(), 0.0f);
    }
    else
    {
        fft.inverse (complexBins, y.data());
    }

    // No second window is applied: Hann values half a frame apart add up to 1, for example 0.146
    // at 256 and 0.854 at 1280. With unit gains the overlap sum therefore returns the scaled
    // input, and frameScale is what is left to undo.
    const float inverseScale = 1.0f / frameScale;

    for (int j = 0; j < hopSize; ++j)
    {
        const float v = (overlap[(size_t) j] + y[(size_t) j]) * inverseScale;
        outputQueue.push (std::isfinite (v) ? v : 0.0f);
    }

    std::copy_n (y.begin() + hopSize, hopSize, overlap.begin());
}
} // namespace brisquelpro
