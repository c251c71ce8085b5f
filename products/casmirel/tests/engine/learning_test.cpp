// The learning run: its arithmetic on a constant network, cancelling and stopping, and a run on
// a coloured voice that moves the voice's long-term spectrum back toward the uncoloured one.
#include "casmirel_test_support.h"

#include "processor_test_utils.h"
#include "signal_test_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace casmirel;
using quenvald::test::setParameter;
using quenvald::test::peakOf;
using quenvald::test::scaledToPeak;
using Clock = std::chrono::steady_clock;

namespace
{
void makeQuick (AnalyzeThread& run)
{
    run.listenWaitMs = 1;
    run.predictionWaitMs = 0;
    run.offsetStepMs = 0;
}

// Feeds the signal (looping) until the run has finished; false on a time-out.
bool feedUntilFinished (TamskVstAudioProcessor& p, const std::vector<float>& x, double seconds = 60.0)
{
    const auto start = Clock::now();
    size_t pos = 0;
    std::vector<float> block (512);

    while (! p.getLearning().isFinished())
    {
        if (std::chrono::duration<double> (Clock::now() - start).count() > seconds)
            return false;

        for (auto& v : block)
        {
            v = x[pos];
            pos = (pos + 1) % x.size();
        }
        test::runMono (p, block, 512);
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    return true;
}

// A processor in static mode learning with the network of `analysisNetwork`, with none (the
// embedded one removed) when it is empty, or with the embedded one when `embedded` is set.
std::unique_ptr<TamskVstAudioProcessor> staticProcessor (const std::string& analysisNetwork, bool embedded = false)
{
    auto p = std::make_unique<TamskVstAudioProcessor>();
    quenvald::test::setMainLayout (*p, 1);
    setParameter (p->parameters, ids::staticMode, 1.0f);
    if (! analysisNetwork.empty())
        EXPECT_TRUE (p->loadAnalysisNetwork (analysisNetwork));
    else if (! embedded)
        p->analysisEstimator.install (nullptr);
    p->prepareToPlay (48000, 512);
    makeQuick (p->getLearning());
    return p;
}

// RMS over bands 3..63 of the difference of two mean band-feature sets (nepers, in dB), after
// removing their mean difference (overall level).
double bandDistanceDb (const std::vector<float>& a, const std::vector<float>& b)
{
    double mean = 0.0;
    for (int k = 3; k < 64; ++k)
        mean += a[(size_t) k] - b[(size_t) k];
    mean /= 61.0;
    double sum = 0.0;
    for (int k = 3; k < 64; ++k)
    {
        const double d = (a[(size_t) k] - b[(size_t) k] - mean) * 20.0 / std::log (10.0);
        sum += d * d;
    }
    return std::sqrt (sum / 61.0);
}

std::vector<std::vector<float>> recordedFrames (const TamskVstAudioProcessor& p)
{
    std::vector<std::vector<float>> frames;
    for (int i = 0; i < p.masterEngine.learningFrames.getNumRecorded(); ++i)
        frames.emplace_back (p.masterEngine.learningFrames.frame (i), p.masterEngine.learningFrames.frame (i) + 309);
    return frames;
}

} // namespace

// The embedded analysis network on a quiet voice (peak 0.016), after 2 or 2.5 seconds of room tone
// too quiet for the estimator (-98 dBFS RMS, every band below its floor) or of digital silence
// (which the engine does not record), and on the voice alone: the run computes what the steps
// compute from the frames it recorded, keeps no boost, and the learned curve does not raise
// the voice or a loud noise.
TEST (CasmirelLearning, QuietLeadInDigitalSilenceAndSpeechLearnWhatTheStepsCompute)
{
    const double rate = 48000;
    const auto voice = scaledToPeak (test::syntheticVoice ((int) (8 * rate), rate, 23), 0.016f);
    const float toneAmplitude = 1.2589e-5f * std::sqrt (3.0f); // uniform noise of -98 dBFS RMS
    struct Case { const char* what; std::vector<float> leadIn; };
    const Case cases[] = {
        { "quiet lead-in", quenvald::test::noise ((int) (2 * rate), toneAmplitude, 3) },
        { "longer quiet lead-in (frames 51 on all room tone)", quenvald::test::noise ((int) (2.5 * rate), toneAmplitude, 3) },
        { "digital silence lead-in", std::vector<float> ((size_t) (2 * rate), 0.0f) },
        { "speech only", {} },
    };

    for (const auto& c : cases)
    {
        auto p = staticProcessor ({}, true);
        ASSERT_TRUE (p->analysisEstimator.hasModel());
        std::vector<float> x = c.leadIn;
        x.insert (x.end(), voice.begin(), voice.end());

        p->startLearning();
        test::runMono (*p, x, 512); // once through, then the voice again until the run is done
        ASSERT_TRUE (feedUntilFinished (*p, voice)) << c.what;
        ASSERT_EQ (p->getLearning().getPhase(), AnalyzeThread::Phase::finished) << c.what;

        const auto frames = recordedFrames (*p);
        ASSERT_EQ (frames.size(), 149u) << c.what;
        int quietForTheEstimator = 0;
        for (const auto& f : frames)
        {
            std::array<float, 64> features {};
            quietForTheEstimator += EqEstimator::computeBandFeatures (f.data(), features.data()) ? 1 : 0;
        }
        if (c.leadIn.empty() || c.leadIn[0] == 0.0f)
            EXPECT_LT (quietForTheEstimator, 10) << c.what; // the voice's onset and pauses only
        else
            EXPECT_GT (quietForTheEstimator, 80) << c.what; // the room tone fills most of the history

        EqEstimator reference (true);
        reference.loadAnalysisModel();
        const auto expected = test::referenceLearning (frames, reference);
        std::vector<float> curve (309);
        p->getStaticCurve (curve.data());
        for (int k = 0; k < 309; ++k)
            ASSERT_NEAR (curve[(size_t) k], expected.curve[(size_t) k], 1.0e-6f) << c.what << " point " << k;
        // The parameter holds the run's make-up on its 0.1 dB steps.
        EXPECT_NEAR (p->params.makeupGainStatic.get(), std::round (expected.makeUpDb * 10.0f) / 10.0f, 1.0e-4f) << c.what;

        // What the learned curve does to the voice and to a loud noise (-14 dBFS RMS).
        p->resetEngines();
        const auto out = test::runMono (*p, x, 512);
        const auto loud = quenvald::test::noise ((int) rate, 0.2f * std::sqrt (3.0f), 9);
        p->resetEngines();
        const auto loudOut = test::runMono (*p, loud, 512);
        const float gain = std::pow (10.0f, p->params.makeupGainStatic.get() / 20.0f);
        std::printf ("[ figure ] %s: %d frames quiet for the estimator, curve %.3f .. %.3f nepers, make-up %.2f dB; "
                     "voice peak %.4f -> %.4f, noise peak %.3f -> %.3f\n",
                     c.what, quietForTheEstimator, *std::min_element (curve.begin(), curve.end()),
                     *std::max_element (curve.begin(), curve.end()), p->params.makeupGainStatic.get(), peakOf (x),
                     peakOf (out, 2048), peakOf (loud), peakOf (loudOut, 2048));
        // A curve whose final minimum is not above 0 keeps its boosts, a few dB here; never tens.
        EXPECT_LT (peakOf (out, 2048), 3.0f * gain * peakOf (x)) << c.what;
        EXPECT_LT (peakOf (loudOut, 2048), 3.0f * gain * peakOf (loud)) << c.what;
    }
}

// Digital silence only: nothing is recorded, the run listens on (progress 0) until cancelled,
// and the curve and make-up come back.
TEST (CasmirelLearning, OverDigitalSilenceTheRunListensUntilCancelled)
{
    auto p = staticProcessor (test::constantCutNetwork (1.0f));
    std::vector<float> before (309, 0.4f);
    p->setStaticCurve (before.data());
    setParameter (p->parameters, ids::makeupGainStatic, 2.0f);
    p->startLearning();
    test::runMono (*p, std::vector<float> (3 * 48000, 0.0f), 512);
    std::this_thread::sleep_for (std::chrono::milliseconds (30));
    EXPECT_EQ (p->getLearning().getPhase(), AnalyzeThread::Phase::listening);
    EXPECT_EQ (p->getLearning().getProgress(), 0.0);
    p->cancelLearning();
    std::vector<float> curve (309);
    p->getStaticCurve (curve.data());
    EXPECT_EQ (curve, before);
    EXPECT_FLOAT_EQ (p->params.makeupGainStatic.get(), 2.0f);
}

// Constant networks: frames 51..149 add 1/100 each, the last of them the silent slot, which adds
// nothing to the curve (98 frames of 0.9 x cut) but the latest mean cut once more to the make-up
// (99 x 0.9 x cut / 100, on the parameter's 0.1 dB steps). A positive minimum is removed; a final
// minimum at or below 0 keeps the boost; a curve above 25 everywhere loses exactly 25 (the
// minimum starts at 25).
TEST (CasmirelLearning, ConstantCutsGiveTheStepsFiguresAndOffsetRules)
{
    const double toDb = 20.0 / std::log (10.0);
    struct Case { float cut, curve; double makeUp; };
    const Case cases[] = {
        { 1.0f, 0.0f, 99 * 0.9 / 100 * toDb },  // 7.739 dB (7.7 on the parameter); the whole cut removed
        { -1.0f, -0.882f, 0.0 },                // a boost everywhere stays; the make-up never below 0
        { 30.0f, 0.98f * 27.0f - 25.0f, 10.0 }, // 26.46 - 25; the make-up at its top
    };

    for (const auto& c : cases)
    {
        auto p = staticProcessor (test::constantCutNetwork (c.cut));
        p->startLearning();
        ASSERT_TRUE (feedUntilFinished (*p, quenvald::test::noise (48000, 0.2f, 4))) << c.cut;
        EXPECT_EQ (p->getLearning().getPhase(), AnalyzeThread::Phase::finished);
        EXPECT_DOUBLE_EQ (p->getLearning().getProgress(), (double) (149.0f / 300.0f) + 0.5);

        std::vector<float> curve (309);
        p->getStaticCurve (curve.data());
        for (float v : curve)
            ASSERT_NEAR (v, c.curve, 1.0e-4f) << c.cut;
        EXPECT_NEAR (p->params.makeupGainStatic.get(), std::round (c.makeUp * 10.0) / 10.0, 1.0e-4) << c.cut;
    }
}

TEST (CasmirelLearning, CancellingLeavingStaticModeAndClosingRestoreAndStopPromptly)
{
    const auto sound = quenvald::test::noise (48000, 0.2f, 5);
    std::vector<float> before (309);
    for (int k = 0; k < 309; ++k)
        before[(size_t) k] = 0.01f * (float) k;

    for (int how = 0; how < 3; ++how)
    {
        auto p = staticProcessor (test::constantCutNetwork (1.0f));
        p->setStaticCurve (before.data());
        setParameter (p->parameters, ids::makeupGainStatic, 3.0f);
        p->startLearning();
        test::runMono (*p, std::vector<float> (sound.begin(), sound.begin() + 20 * 1024), 512);

        const auto start = Clock::now();
        if (how == 0)
            p->cancelLearning();
        else if (how == 1)
            setParameter (p->parameters, ids::staticMode, 0.0f);
        else
        {
            p.reset(); // the plug-in goes away while the run listens
            EXPECT_LT (std::chrono::duration<double> (Clock::now() - start).count(), 0.2);
            continue;
        }

        while (! p->getLearning().isFinished() && Clock::now() - start < std::chrono::seconds (2))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        EXPECT_LT (std::chrono::duration<double> (Clock::now() - start).count(), 0.2) << how;
        EXPECT_EQ (p->getLearning().getPhase(), AnalyzeThread::Phase::cancelled) << how;
        std::vector<float> curve (309);
        p->getStaticCurve (curve.data());
        EXPECT_EQ (curve, before) << how;
        EXPECT_FLOAT_EQ (p->params.makeupGainStatic.get(), 3.0f) << how;
    }
}

TEST (CasmirelLearning, WithoutAnAnalysisNetworkTheRunSaysSoAndChangesNothing)
{
    auto p = staticProcessor ({});
    std::vector<float> before (309, 0.5f);
    p->setStaticCurve (before.data());
    p->startLearning();
    ASSERT_TRUE (feedUntilFinished (*p, quenvald::test::noise (4800, 0.2f, 6), 2.0));
    EXPECT_EQ (p->getLearning().getPhase(), AnalyzeThread::Phase::failed);
    EXPECT_TRUE (p->getLearning().getStatusText().contains ("No analysis network"));
    std::vector<float> curve (309);
    p->getStaticCurve (curve.data());
    EXPECT_EQ (curve, before);
}

TEST (CasmirelLearning, ALearnedCurveMovesAColouredVoiceTowardTheCleanOne)
{
    const double rate = 48000;
    const auto clean = test::syntheticVoice ((int) (20 * rate), rate, 17);
    const auto reference = test::meanBandFeatures (clean, 0, (int) clean.size());

    struct Colour { const char* what; double freq, gainDb; };
    for (const Colour& c : { Colour { "boxy", 400.0, 9.0 }, Colour { "thin", 250.0, -9.0 } })
    {
        const auto voice = test::coloured (test::syntheticVoice ((int) (20 * rate), rate, 29), rate, c.freq, c.gainDb);
        const auto cleanHeldOut = test::syntheticVoice ((int) (20 * rate), rate, 29);

        auto p = staticProcessor (test::matchingNetwork (reference));
        p->startLearning();
        ASSERT_TRUE (feedUntilFinished (*p, voice)) << c.what;
        ASSERT_EQ (p->getLearning().getPhase(), AnalyzeThread::Phase::finished) << c.what;

        p->resetEngines();
        const auto out = test::runMono (*p, voice, 512);
        const int d = p->getLatencySamples();
        const auto cleanLtas = test::meanBandFeatures (cleanHeldOut, 0, (int) cleanHeldOut.size() - d);
        const double before = bandDistanceDb (test::meanBandFeatures (voice, 0, (int) voice.size() - d), cleanLtas);
        const double after = bandDistanceDb (test::meanBandFeatures (out, d, (int) out.size()), cleanLtas);
        // The network is asked for 0.9 of the correction, from 3 s of voice: most of the way back.
        EXPECT_LT (after, 0.7 * before) << c.what << ": " << before << " dB -> " << after << " dB";
        std::printf ("[ figure ] %s voice: band distance to the clean voice %.2f dB -> %.2f dB\n", c.what, before, after);
    }
}

TEST (CasmirelDynamic, FollowsAColourationThatChangesHalfway)
{
    const double rate = 48000;
    const auto clean = test::syntheticVoice ((int) (20 * rate), rate, 17);
    const auto reference = test::meanBandFeatures (clean, 0, (int) clean.size());
    const auto voice = test::syntheticVoice ((int) (16 * rate), rate, 31);
    const auto boxy = test::coloured (voice, rate, 400.0, 9.0), thin = test::coloured (voice, rate, 250.0, -9.0);

    // First half boxy, second half thin.
    std::vector<float> x (voice.size());
    const size_t half = voice.size() / 2;
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = i < half ? boxy[i] : thin[i];

    TamskVstAudioProcessor p;
    quenvald::test::setMainLayout (p, 1);
    setParameter (p.parameters, ids::expertMode, 1.0f);
    setParameter (p.parameters, ids::speed, 50.0f); // 100 ms smoothing
    ASSERT_TRUE (p.loadDynamicNetwork (test::matchingNetwork (reference)));
    p.prepareToPlay (rate, 512);

    // The curve averaged over the last second of each half: a cut around 400 Hz (bin 17) while
    // the voice is boxy, little there and none around 250 Hz (bin 11) once it is thin (the
    // dynamic cut is limited at 0 from below only in expert mode: boosts are never asked for).
    auto averageCurve = [&] (size_t from, size_t to)
    {
        std::vector<double> sum (1025, 0.0);
        int hops = 0;
        std::vector<float> block (1024);
        for (size_t pos = from; pos + 1024 <= to; pos += 1024)
        {
            std::copy_n (x.begin() + (long) pos, 1024, block.begin());
            test::runMono (p, block, 1024);
            for (int k = 0; k < 1025; ++k)
                sum[(size_t) k] += p.masterEngine.getGainCurve()[k];
            ++hops;
        }
        for (auto& v : sum)
            v /= std::max (1, hops);
        return sum;
    };

    averageCurve (0, half - (size_t) rate);
    const auto first = averageCurve (half - (size_t) rate, half);
    averageCurve (half, x.size() - (size_t) rate);
    const auto second = averageCurve (x.size() - (size_t) rate, x.size());

    const double toDb = 20.0 / std::log (10.0);
    std::printf ("[ figure ] dynamic cut at 400 Hz: boxy %.1f dB, thin %.1f dB; at 250 Hz: boxy %.1f dB, thin %.1f dB\n",
                 first[17] * toDb, second[17] * toDb, first[11] * toDb, second[11] * toDb);
    EXPECT_GT ((first[17] - second[17]) * toDb, 3.0);
    EXPECT_GT ((first[11] - second[11]) * toDb, 3.0);
}

TEST (CasmirelConcurrency, LearningEditsStateAndModeSwitchesWhileAudioRuns)
{
    auto p = staticProcessor (test::constantCutNetwork (0.5f));
    ASSERT_TRUE (p->loadDynamicNetwork (test::fixtureNetwork()));
    p->getLearning().listenWaitMs = 2;
    std::atomic<bool> stop { false };
    std::atomic<bool> finite { true };

    std::thread audio ([&] {
        const auto sig = quenvald::test::noise (48000, 0.3f, 41);
        juce::AudioBuffer<float> buffer (2, 700);
        juce::MidiBuffer midi;
        size_t pos = 0;
        while (! stop.load())
        {
            const int len = 1 + (int) (pos % 700);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, len);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < len; ++i)
                    view.setSample (ch, i, sig[(pos + (size_t) i) % sig.size()]);
            p->processBlock (view, midi);
            for (int i = 0; i < len; ++i)
                if (! std::isfinite (view.getSample (0, i)) || ! std::isfinite (view.getSample (1, i)))
                    finite.store (false);
            pos += (size_t) len;
        }
    });

    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    std::vector<float> edit (309);
    for (int round = 0; round < 30; ++round)
    {
        p->startLearning();
        for (int k = 0; k < 309; ++k)
            edit[(size_t) k] = 0.01f * (float) ((k + round) % 50);
        p->setStaticCurve (edit.data());
        if (round % 3 == 0)
            p->setStateInformation (saved.getData(), (int) saved.getSize());
        if (round % 5 == 0)
        {
            setParameter (p->parameters, ids::staticMode, 0.0f);
            p->applyModeNow();
            setParameter (p->parameters, ids::staticMode, 1.0f);
        }
        p->publishToHost();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    p->startLearning();
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    stop.store (true);
    audio.join();
    EXPECT_TRUE (finite.load());
    const auto start = Clock::now();
    p.reset(); // the plug-in goes away while the run listens
    EXPECT_LT (std::chrono::duration<double> (Clock::now() - start).count(), 0.2);
}
