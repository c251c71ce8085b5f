// The engine with audio: exact delay, transparency with every reduction at 0, the steady
// estimator on hum, hiss and fan noise under speech, band controls, band solo, the difference
// output, and no allocation on the audio path.

#include "drevnik_test_signals.h"

#include "alloc_counter.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace drevnik;
using namespace drevnik::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int latency48k = 3072;
constexpr int hop = NoiseReductionEngine::hopSize;
const double dbToNeper = std::log (10.0) / 20.0;

std::vector<float> highPassed (const std::vector<float>& x, double sampleRate)
{
    juce::IIRFilter f;
    f.setCoefficients (juce::IIRCoefficients::makeHighPass (sampleRate, 75.0, 1.0 / std::sqrt (2.0)));
    auto y = x;
    f.processSamples (y.data(), (int) y.size());
    return y;
}

float maxDelayedError (const std::vector<float>& ref, const std::vector<float>& out, int delay, int from)
{
    float e = 0.0f;
    for (int i = from; i < (int) out.size(); ++i)
        e = std::max (e, std::abs (out[(size_t) i] - (i - delay >= 0 ? ref[(size_t) (i - delay)] : 0.0f)));
    return e;
}
} // namespace

TEST (DrevnikEngine, ReportsTheTrueDelayAtEveryRate)
{
    EXPECT_EQ (NoiseReductionEngine::computeLatencySamples (44100.0), latency48k);
    EXPECT_EQ (NoiseReductionEngine::computeLatencySamples (48000.0), latency48k);

    for (double r : { 22050.0, 32000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 })
    {
        NoiseReductionEngine engine;
        engine.prepare (r);
        auto s = noReduction();
        s.bypass = true; // no high-pass: the impulse alone
        const int latency = engine.getLatencySamples();
        std::vector<float> x ((size_t) (latency + 4 * 4096), 0.0f);
        x[1000] = 1.0f;
        const auto y = runEngine (engine, x, s, 441);
        int peak = 0;
        for (int i = 1; i < (int) y.size(); ++i)
            if (std::abs (y[(size_t) i]) > std::abs (y[(size_t) peak]))
                peak = i;
        EXPECT_EQ (peak - 1000, latency) << r;
        // Close to the rule (latency scaled to the rate), which it replaces by the true value.
        EXPECT_NEAR (latency, 3072.0 * r / (r == 88200.0 ? 44100.0 : 48000.0), 0.02 * latency + 64) << r;
    }
}

TEST (DrevnikEngine, EveryReductionAtZeroPassesTheInputDelayed)
{
    const int n = 48000 * 3;
    const auto speech = makeSpeech (n, rate, 2000);
    const auto x = add (speech.samples, makeHiss (n, 0.02f));

    struct Case
    {
        const char* name;
        bool engineBypass, expert;
        int block;
    };

    for (const Case c : { Case { "engine bypass", true, false, 512 }, Case { "reductions 0", false, false, 441 },
                          Case { "reductions 0, expert with steady 0", false, true, 1 }, Case { "reductions 0", false, false, 8192 } })
    {
        NoiseReductionEngine engine;
        engine.setFollower (false);
        engine.prepare (rate);
        auto s = noReduction();
        s.bypass = c.engineBypass;
        s.expertMode = c.expert;
        const auto y = runEngine (engine, x, s, c.block);
        // The 75 Hz rumble filter runs unless the engine is bypassed.
        const auto ref = c.engineBypass ? x : highPassed (x, rate);
        EXPECT_LT (maxDelayedError (ref, y, latency48k, 0), 1.0e-5f) << c.name << " block " << c.block;
    }

    // The make-up gain applies to the cleaned signal: +6 dB is a factor of 1.9953.
    {
        NoiseReductionEngine engine;
        engine.prepare (rate);
        auto s = noReduction();
        s.makeupGainDb = 6.0f;
        const auto y = runEngine (engine, x, s);
        auto ref = highPassed (x, rate);
        for (auto& v : ref)
            v *= 1.99526231f;
        EXPECT_LT (maxDelayedError (ref, y, latency48k, 0), 2.0e-5f);
    }

    // Digital silence stays exact zeros, whatever the settings.
    {
        NoiseReductionEngine engine;
        engine.setFollower (false);
        engine.prepare (rate);
        auto s = steadyOnly();
        s.makeupGainDb = 10.0f;
        const auto y = runEngine (engine, std::vector<float> (48000, 0.0f), s);
        for (float v : y)
            ASSERT_EQ (v, 0.0f);
    }
}

namespace
{
struct SteadyFigures
{
    double noiseDrop = 0.0;   // dB, noise alone in the pauses
    double speechChange = 0.0; // dB, output against the clean speech inside the words
};

// Speech with pauses over a steady noise, through the steady estimator alone (expert mode,
// steady maximum 15 dB, networks off) at `sensitivity`.
SteadyFigures measureSteady (const std::vector<float>& noise, const SpeechSignal& speech, int leadIn, float sensitivity)
{
    const int n = (int) noise.size();
    NoiseReductionEngine engine;
    engine.setFollower (false);
    engine.prepare (rate);
    auto s = steadyOnly();
    s.broadband.statSensitivity = sensitivity;
    const auto y = runEngine (engine, add (speech.samples, noise), s);

    // Pauses: from 0.3 s after a word to 0.1 s before the next; speech: inside the words.
    double noiseIn = 0.0, noiseOut = 0.0, speechIn = 0.0, speechOut = 0.0;
    const int after = (int) (0.3 * rate), before = (int) (0.1 * rate);

    for (int i = leadIn; i < n - latency48k; ++i)
    {
        const double out = y[(size_t) (i + latency48k)];

        if (speech.speechMask[(size_t) i])
        {
            speechIn += (double) speech.samples[(size_t) i] * speech.samples[(size_t) i];
            speechOut += out * out;
        }
        else if (speech.samples[(size_t) i] == 0.0f && speech.samples[(size_t) (i - after)] == 0.0f
                 && speech.samples[(size_t) std::min (n - 1, i + before)] == 0.0f)
        {
            noiseIn += (double) noise[(size_t) i] * noise[(size_t) i];
            noiseOut += out * out;
        }
    }

    return { db (noiseIn / noiseOut), db (speechOut / speechIn) };
}
} // namespace

TEST (DrevnikEngine, SteadyEstimatorRemovesHumHissAndFanInThePauses)
{
    const int n = (int) (rate * 14);
    const int leadIn = (int) (rate * 4); // noise alone first: the floor settles

    // Two draws of voice and noise: the fixtures' own and a second one (other formants, pitch
    // glides and noise samples).
    struct Draw
    {
        unsigned speechSeed, hissSeed, fanSeed;
    };

    for (const Draw draw : { Draw { 3, 9, 5 }, Draw { 11, 21, 17 } })
    {
        const auto speech = makeSpeech (n, rate, leadIn, draw.speechSeed);
        const std::pair<const char*, std::vector<float>> noises[] = {
            { "hum 50 Hz", makeHum (n, rate, 50.0, 0.01f) },
            { "hum 60 Hz", makeHum (n, rate, 60.0, 0.01f) },
            { "hiss", makeHiss (n, 0.003f, draw.hissSeed) },
            { "fan", makeFan (n, rate, 0.004f, draw.fanSeed) },
        };

        for (const auto& [name, noise] : noises)
        {
            const auto atDefault = measureSteady (noise, speech, leadIn, 50.0f);
            const auto slowest = measureSteady (noise, speech, leadIn, 0.0f);
            const auto fastest = measureSteady (noise, speech, leadIn, 100.0f);
            std::printf ("[ figures ] draw %2u %-9s sensitivity 50: noise -%.2f dB, speech %+.2f dB; 0: -%.2f dB, %+.2f dB; "
                         "100: -%.2f dB, %+.2f dB\n",
                         draw.speechSeed, name, atDefault.noiseDrop, atDefault.speechChange, slowest.noiseDrop, slowest.speechChange,
                         fastest.noiseDrop, fastest.speechChange);

            // The steady maximum is 15 dB: the pauses get (nearly) all of it. The subtraction
            // takes the floor's share of the words too (a few dB); lower sensitivities take
            // less of both.
            EXPECT_GE (atDefault.noiseDrop, 14.5) << name << " draw " << draw.speechSeed;
            EXPECT_GE (atDefault.noiseDrop, slowest.noiseDrop) << name << " draw " << draw.speechSeed;
            EXPECT_LE (atDefault.speechChange, slowest.speechChange) << name << " draw " << draw.speechSeed;
        }
    }
}

TEST (DrevnikEngine, SteadyEstimatorReducesAToneOverWhiteNoiseAsItComputes)
{
    // Expert mode, steady maximum 12 dB at sensitivity 50 (broadband), impulse reduction off: a
    // 468.75 Hz tone (bin 20) 20 dB over white noise in its bin, 40 hops from a reset. The
    // engine hands the estimator 1 - 0.5 / 35 and 12 dB, and the reduction it applies to the
    // tone's bin is the estimator's for that bin, within the slew limit, after the smoothing
    // across frequency.
    const int hops = 40, toneBin = 20;
    const float noiseRms = 0.02f;
    // A bin's noise magnitude is sigma * sqrt(sum w^2) / 512 with the Hann window; the tone's is
    // its amplitude.
    const float binNoise = noiseRms * std::sqrt (2048.0f * 0.375f) / 512.0f;
    const float amplitude = 10.0f * binNoise;
    auto x = makeHiss ((hops - 2) * hop + NoiseReductionEngine::frameSize + 1, noiseRms, 4);
    for (int i = 0; i < (int) x.size(); ++i)
        x[(size_t) i] += amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * toneBin * i / 2048.0);

    NoiseReductionEngine engine;
    engine.setFollower (false);
    engine.prepare (rate);
    auto s = steadyOnly (12.0f);
    s.broadband.statSensitivity = 50.0f;
    runEngine (engine, x, s, hop);
    ASSERT_GE (engine.getHopCount(), (uint64_t) hops);

    EXPECT_FLOAT_EQ (engine.estimator.riseCoefficient[0], 1.0f - 0.5f / 35.0f);
    EXPECT_FLOAT_EQ (engine.estimator.bandMaxReduction[1], (float) (12.0 * dbToNeper));
    EXPECT_NEAR (engine.estimator.overSubtraction, 1.7607f, 1e-4f);

    const double toneDb = engine.binReduction[(size_t) toneBin] / dbToNeper;
    std::printf ("[ figures ] tone bin after %d hops: reduction %.2f dB, floor %.3f of the power\n", (int) engine.getHopCount(), toneDb,
                 engine.estimator.noiseFloor[(size_t) toneBin] / engine.estimator.power[(size_t) toneBin]);
    // After 40 hops from a reset the floor of a steady band stands at 0.424 of its power (the
    // estimator's rules for a steady input); the tone's band, 20 dB over the noise, is close.
    EXPECT_NEAR (engine.estimator.noiseFloor[(size_t) toneBin] / engine.estimator.power[(size_t) toneBin], 0.424f, 0.02f);
    // The estimator's figure for these hops is 11.4 to 11.9 dB; the smoothing across frequency
    // mixes in the noise bins around it.
    EXPECT_GT (toneDb, 9.0);
    EXPECT_LE (toneDb, 12.0 + 1e-3);
}

TEST (DrevnikEngine, SteadyEstimatorLeavesNoIsolatedPeaksInPauses)
{
    // Musical noise would show as single bins of a pause escaping most of the reduction. With
    // the steady maximum at 15 dB, (nearly) every bin of every frame inside the pauses gets all
    // of it: fewer than 1 in 1,000 fall 3 dB short, none 6 dB short.
    const int n = (int) (rate * 14);
    const int leadIn = (int) (rate * 4);
    const float cap = (float) (15.0 * dbToNeper);

    for (const unsigned seed : { 3u, 11u })
    {
        const auto speech = makeSpeech (n, rate, leadIn, seed);

        for (const auto& [name, noise] : { std::pair { "hiss", makeHiss (n, 0.003f, seed + 6) }, std::pair { "fan", makeFan (n, rate, 0.004f, seed + 2) } })
        {
            auto x = add (speech.samples, noise);
            NoiseReductionEngine engine;
            engine.setFollower (false);
            engine.prepare (rate);
            const auto s = steadyOnly();
            long bins = 0, short3 = 0, short6 = 0;

            for (int pos = 0; pos + hop <= n; pos += hop)
            {
                engine.process (x.data() + pos, hop, s); // one hop per block
                // The frame this hop reduces spans about [pos - 2 hops, pos); a pause frame has no
                // speech from 0.3 s before its centre to 0.1 s after it.
                const int centre = pos - hop;
                bool pause = centre > leadIn; // pauses between words, after the start-up
                for (int i = centre - (int) (0.3 * rate); pause && i < std::min (n, centre + (int) (0.1 * rate)); ++i)
                    pause = speech.samples[(size_t) i] == 0.0f;
                if (! pause)
                    continue;

                for (int k = 4; k < NoiseReductionEngine::numBins; ++k) // above the rumble filter
                {
                    ++bins;
                    short3 += engine.binReduction[(size_t) k] < cap - (float) (3.0 * dbToNeper) ? 1 : 0;
                    short6 += engine.binReduction[(size_t) k] < cap - (float) (6.0 * dbToNeper) ? 1 : 0;
                }
            }

            std::printf ("[ figures ] draw %2u %-4s: %ld pause bins, %ld 3 dB short of the maximum, %ld 6 dB short\n", seed, name, bins,
                         short3, short6);
            EXPECT_GT (bins, 100000) << name;
            EXPECT_LT ((double) short3, 1.0e-3 * (double) bins) << name << " draw " << seed;
            EXPECT_EQ (short6, 0) << name << " draw " << seed;
        }
    }
}

namespace
{
// Level in dB of `y` (delayed by the latency) inside a frequency band, over the last second,
// from one long Hann-windowed DFT power sum of the bins in [lo, hi) Hz.
double bandLevel (const std::vector<float>& y, double lo, double hi, double sampleRate)
{
    const int len = 32768;
    const int start = (int) y.size() - len;
    juce::dsp::FFT fft (15);
    std::vector<float> buf (2 * (size_t) len, 0.0f);
    for (int i = 0; i < len; ++i)
        buf[(size_t) i] = y[(size_t) (start + i)] * (float) (0.5 - 0.5 * std::cos (2.0 * pi * i / len));
    fft.performFrequencyOnlyForwardTransform (buf.data());
    double e = 1e-30;
    for (int k = (int) (lo / sampleRate * len); k < (int) (hi / sampleRate * len) && k <= len / 2; ++k)
        e += (double) buf[(size_t) k] * buf[(size_t) k];
    return 10.0 * std::log10 (e);
}
} // namespace

TEST (DrevnikEngine, BandControlsActOnlyInTheirBand)
{
    // Hiss, spectral mode with expert mode: one band's steady maximum at 15 dB, the others at 0.
    // Crossovers at 400 and 3000 Hz; the measuring bands keep clear of the split bins.
    const int n = (int) (rate * 8);
    const auto hiss = makeHiss (n, 0.01f);
    NoiseReductionEngine reference;
    reference.prepare (rate);
    const auto plain = runEngine (reference, hiss, noReduction());

    const struct { double lo, hi; } regions[] = { { 100.0, 250.0 }, { 800.0, 2500.0 }, { 4000.0, 8000.0 } };

    for (int band = 0; band < 3; ++band)
    {
        auto s = steadyOnly (0.0f);
        s.spectralMode = true;
        (band == 0 ? s.low : band == 1 ? s.mid : s.high).statMaxRed = 15.0f;
        NoiseReductionEngine engine;
        engine.setFollower (false);
        engine.prepare (rate);
        const auto y = runEngine (engine, hiss, s);

        for (int r = 0; r < 3; ++r)
        {
            const double change = bandLevel (y, regions[r].lo, regions[r].hi, rate) - bandLevel (plain, regions[r].lo, regions[r].hi, rate);
            std::printf ("[ figures ] steady maximum 15 dB in band %d: region %d changes %+.2f dB\n", band, r, change);
            if (r == band)
                EXPECT_LT (change, -12.0) << "band " << band << " region " << r;
            else
                EXPECT_NEAR (change, 0.0, 0.5) << "band " << band << " region " << r;
        }
    }
}

TEST (DrevnikEngine, BandSoloPlaysOnlyItsBandAndOnlyInSpectralMode)
{
    const int n = (int) (rate * 3);
    std::vector<float> tones ((size_t) n);
    for (int i = 0; i < n; ++i)
        tones[(size_t) i] = (float) (0.1 * std::sin (2.0 * pi * 150.0 * i / rate) + 0.1 * std::sin (2.0 * pi * 1200.0 * i / rate)
                                     + 0.1 * std::sin (2.0 * pi * 6000.0 * i / rate));

    const double tonesHz[] = { 150.0, 1200.0, 6000.0 };
    auto level = [&] (const std::vector<float>& y, int t) { return bandLevel (y, tonesHz[t] - 40.0, tonesHz[t] + 40.0, rate); };

    NoiseReductionEngine reference;
    reference.prepare (rate);
    auto s = noReduction();
    s.spectralMode = true;
    const auto plain = runEngine (reference, tones, s);

    for (int solo = 0; solo < 3; ++solo)
    {
        for (bool spectral : { true, false })
        {
            NoiseReductionEngine engine;
            engine.prepare (rate);
            engine.lowBandSolo = solo == 0;
            engine.midBandSolo = solo == 1;
            engine.highBandSolo = solo == 2;
            auto ss = s;
            ss.spectralMode = spectral;
            const auto y = runEngine (engine, tones, ss, 333);

            for (int t = 0; t < 3; ++t)
            {
                const double change = level (y, t) - level (plain, t);
                // The solo filters' resonances colour their own band by a few dB.
                if (! spectral)
                    EXPECT_NEAR (change, 0.0, 0.1) << "solo " << solo << " tone " << t;
                else if (t == solo)
                    EXPECT_NEAR (change, 0.0, 3.5) << "solo " << solo << " tone " << t << " spectral " << spectral;
                else
                    EXPECT_LT (change, solo == 0 && t == 2 ? -40.0 : -20.0) << "solo " << solo << " tone " << t;
            }
        }
    }
}

TEST (DrevnikEngine, DifferencePlaysWhatWasRemoved)
{
    // Cleaned output plus difference output gives the (high-passed) input back.
    const int n = (int) (rate * 8);
    const auto speech = makeSpeech (n, rate, (int) (rate * 2));
    const auto x = add (speech.samples, makeHiss (n, 0.003f));
    auto s = steadyOnly();

    NoiseReductionEngine cleanEngine, diffEngine;
    cleanEngine.setFollower (false);
    diffEngine.setFollower (false);
    cleanEngine.prepare (rate);
    diffEngine.prepare (rate);
    const auto cleaned = runEngine (cleanEngine, x, s);
    s.onlyNoise = true;
    const auto removed = runEngine (diffEngine, x, s);

    const auto ref = highPassed (x, rate);
    float err = 0.0f;
    for (int i = latency48k; i < n; ++i)
        err = std::max (err, std::abs (cleaned[(size_t) i] + removed[(size_t) i] - ref[(size_t) (i - latency48k)]));
    EXPECT_LT (err, 1.0e-4f);

    // In the pauses the difference is nearly all of the noise; in silence-free speech much less.
    const double removedEnergy = energy (removed, n - (int) (0.5 * rate), n);
    EXPECT_GT (removedEnergy, 0.5 * energy (ref, n - (int) (0.5 * rate) - latency48k, n - latency48k));

    // Difference on an unchanged signal (every reduction 0) is silence.
    NoiseReductionEngine none;
    none.prepare (rate);
    auto zero = noReduction();
    zero.onlyNoise = true;
    const auto silence = runEngine (none, x, zero);
    for (float v : silence)
        ASSERT_LT (std::abs (v), 1.0e-5f);
}

TEST (DrevnikEngine, ProcessAllocatesNothing)
{
    auto net = buildNoiseNetwork (readText (fixturePath ("noise_model_1.json")), "test", false);
    NoiseReductionEngine master, follower;
    master.setFollower (false);
    master.installNetwork (net);
    follower.setFollower (true);
    master.prepare (96000.0);
    follower.prepare (96000.0);
    master.inputSampleCallback.set ([] (float) {});
    master.publishSamples = true;
    master.lowBandSolo = true;

    auto x = add (makeHiss (96000, 0.01f), makeHum (96000, 96000.0, 50.0, 0.01f));
    auto s = steadyOnly();
    s.spectralMode = true;
    s.low.instatMaxRed = s.mid.instatMaxRed = s.high.instatMaxRed = 20.0f;

    quenvald::test::AllocationScope scope;
    for (int pos = 0; pos + 480 <= (int) x.size(); pos += 480)
    {
        master.process (x.data() + pos, 480, s);
        follower.followReductionOf (master);
        follower.process (x.data() + pos, 480, s);
    }
    EXPECT_EQ (scope.count(), 0u);
    EXPECT_GT (master.getHopCount(), 40u);
}

TEST (DrevnikEngine, SoloFiltersStayStableAtLowHostRates)
{
    // At 16 kHz the high band's design frequency (crossover + 2000 Hz) lies above Nyquist; it is
    // held below it, so the filters stay stable.
    for (double r : { 8000.0, 16000.0, 22050.0 })
    {
        for (int solo = 0; solo < 3; ++solo)
        {
            NoiseReductionEngine engine;
            engine.prepare (r);
            engine.lowBandSolo = solo == 0;
            engine.midBandSolo = solo == 1;
            engine.highBandSolo = solo == 2;
            auto s = noReduction();
            s.spectralMode = true;
            s.lowMidFreq = 1000.0f;
            s.midHighFreq = 7000.0f;
            const auto y = runEngine (engine, makeHiss ((int) r * 3, 0.1f), s, 256);
            float peak = 0.0f;
            for (float v : y)
                peak = std::max (peak, std::isfinite (v) ? std::abs (v) : 1.0e9f);
            EXPECT_LT (peak, 2.0f) << r << " Hz, solo " << solo;
        }
    }
}
