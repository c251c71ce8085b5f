// Casmirel's static curve through the real bundle and its editor, worked with the mouse as a
// user works it (XTest clicks and drags under Xvfb):
// - "Analyze" over two seconds of quiet room tone before a quiet voice learns the curve the
//   learning steps compute from the same frames, and the learned curve does not raise the voice
//   or a loud noise;
// - a learned, a drawn and a snapshotted curve (Max Reduction 24 dB) come back bit for bit after a
//   save and a reload into a new instance.

#include "HostConformance.h"
#include "casmirel_test_support.h"
#include "processor_test_utils.h"
#include "signal_test_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using quenvald::host::HostEnvironment;
using quenvald::host::HostedPlugin;
using namespace quenvald::test;

namespace
{
constexpr int maxReductionIndex = 0, staticModeIndex = 24;
constexpr double rate = 48000.0;
constexpr int block = 512;

// Where the editor's buttons sit at its reference size (860 x 405).
const juce::Point<int> analyzeAt { 598, 38 }, modifyAt { 670, 38 }, snapshotAt { 576, 38 };

// Streams a mono signal as two equal channels, pumping the message thread between blocks so
// the editor, its timers and the learning run's parameter writes go on as in a host. Returns
// channel 0 of the output.
std::vector<float> play (HostedPlugin& p, const std::vector<float>& x)
{
    std::vector<float> out (x.size());
    juce::AudioBuffer<float> buffer (2, block);
    for (size_t pos = 0, n = 0; pos < x.size(); pos += block, ++n)
    {
        const int len = (int) std::min<size_t> (block, x.size() - pos);
        buffer.setSize (2, len, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            std::copy_n (x.data() + pos, len, buffer.getWritePointer (ch));
        p.processBlock (buffer);
        std::copy_n (buffer.getReadPointer (0), len, out.data() + pos);
        if (n % 4 == 3)
            HostEnvironment::pumpMessages (1);
    }
    return out;
}

std::vector<float> decodeGains (const juce::String& hex)
{
    std::vector<float> v;
    if (hex.length() != 2472)
        return v;
    for (int i = 0; i < 309; ++i)
    {
        unsigned char b[4];
        for (int j = 0; j < 4; ++j)
            b[j] = (unsigned char) hex.substring (8 * i + 2 * j, 8 * i + 2 * j + 2).getHexValue32();
        float f;
        std::memcpy (&f, b, 4);
        v.push_back (f);
    }
    return v;
}


// The "gains" of a blob restored into a new instance and saved again.
juce::String gainsAfterReload (const juce::MemoryBlock& blob)
{
    auto other = loadBundle();
    if (other == nullptr)
        return {};
    other->restorePluginBlob (blob);
    return rootAttribute (other->savePluginBlob(), "gains");
}

// Waits (pumping messages) until the saved curve has stayed the same for a second.
juce::String settledGains (HostedPlugin& p, int timeoutMs = 15000)
{
    juce::String last = rootAttribute (p.savePluginBlob(), "gains");
    int sameFor = 0;
    for (int waited = 0; waited < timeoutMs && sameFor < 1000; waited += 100)
    {
        HostEnvironment::pumpMessages (100);
        const auto now = rootAttribute (p.savePluginBlob(), "gains");
        sameFor = now == last ? sameFor + 100 : 0;
        last = now;
    }
    return last;
}
} // namespace

TEST (CasmirelCurves, QuietLeadInLearnsTheStepsCurveWithoutBoostAndEveryCurveComesBack)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display: run under xvfb-run";

    PrivateHome home ("casmirel-home"); // the editor opens at its reference size and keeps its settings there
    auto plugin = loadBundle (rate, block);
    ASSERT_NE (plugin, nullptr);
    plugin->prepare (rate, block);
    plugin->setParameter (staticModeIndex, 1.0f);
    juce::String error;
    ASSERT_TRUE (plugin->openEditor (800, &error)) << error;
    ASSERT_EQ (plugin->instance().getActiveEditor()->getWidth(), 860);

    // A quiet voice (peak 0.016) after 2.5 s of room tone at -98 dBFS RMS, which the engine
    // records but which is below every band floor of the estimator: every frame from 51 on of
    // the newest-first predictions is room tone, for which the network sits out.
    const auto voice = scaledToPeak (casmirel::test::syntheticVoice ((int) (8 * rate), rate, 23), 0.016f);
    const float toneAmplitude = 1.2589e-5f * std::sqrt (3.0f);
    auto x = quenvald::test::noise ((int) (2.5 * rate), toneAmplitude, 3);
    x.insert (x.end(), voice.begin(), voice.end());
    const std::vector<float> silence (16 * block, 0.0f);

    // ---- the learning run, started with the Analyze button during digital silence
    play (*plugin, silence);
    ASSERT_TRUE (plugin->clickEditor (analyzeAt, 300));
    play (*plugin, silence);
    play (*plugin, x);
    const auto learnedHex = settledGains (*plugin);
    const auto learned = decodeGains (learnedHex);
    ASSERT_EQ (learned.size(), 309u);
    const float makeUpDb = 10.0f * plugin->parameterValue (8);

    // What the learned curve does: the voice and a loud noise (-14 dBFS RMS) keep their level
    // within the make-up gain.
    const auto voiceOut = play (*plugin, x);
    const auto loud = quenvald::test::noise ((int) rate, 0.2f * std::sqrt (3.0f), 9);
    const auto loudOut = play (*plugin, loud);
    const float gain = std::pow (10.0f, makeUpDb / 20.0f);
    std::printf ("[ figure ] quiet lead-in through the bundle: curve %.3f .. %.3f nepers, make-up %.2f dB; voice peak %.4f -> %.4f, "
                 "noise peak %.3f -> %.3f\n",
                 *std::min_element (learned.begin(), learned.end()), *std::max_element (learned.begin(), learned.end()), makeUpDb,
                 peakOf (x), peakOf (voiceOut, 4096), peakOf (loud), peakOf (loudOut, 4096));
    EXPECT_LT (peakOf (voiceOut, 4096), 1.5f * gain * peakOf (x));
    EXPECT_LT (peakOf (loudOut, 4096), 1.5f * gain * peakOf (loud));

    // The same samples through an in-process processor give the frames the bundle recorded;
    // the steps on those frames give the curve.
    casmirel::TamskVstAudioProcessor reference;
    quenvald::test::setParameter (reference.parameters, casmirel::ids::staticMode, 1.0f);
    reference.prepareToPlay (rate, block);
    reference.getLearning().listenWaitMs = 1;
    reference.getLearning().predictionWaitMs = 0;
    reference.getLearning().offsetStepMs = 0;
    casmirel::test::runMono (reference, silence, block);
    reference.startLearning();
    casmirel::test::runMono (reference, silence, block);
    casmirel::test::runMono (reference, x, block);
    std::vector<std::vector<float>> frames;
    for (int i = 0; i < reference.masterEngine.learningFrames.getNumRecorded(); ++i)
        frames.emplace_back (reference.masterEngine.learningFrames.frame (i), reference.masterEngine.learningFrames.frame (i) + 309);
    ASSERT_EQ (frames.size(), 149u);
    casmirel::EqEstimator estimator (true);
    estimator.loadAnalysisModel();
    const auto expected = casmirel::test::referenceLearning (frames, estimator);
    for (int k = 0; k < 309; ++k)
        ASSERT_NEAR (learned[(size_t) k], expected.curve[(size_t) k], 1.0e-6f) << "point " << k;
    EXPECT_NEAR (makeUpDb, expected.makeUpDb, 1.0e-3f);

    // ---- every curve comes back: the learned one,
    EXPECT_EQ (gainsAfterReload (plugin->savePluginBlob()), learnedHex);

    // a drawn one (unlock, then a stroke across the display),
    ASSERT_TRUE (plugin->clickEditor (modifyAt, 200));
    ASSERT_TRUE (plugin->dragEditor ({ 120, 330 }, { 700, 120 }, 24, 300));
    const auto drawnHex = settledGains (*plugin, 3000);
    EXPECT_NE (drawnHex, learnedHex) << "the stroke did not reach the curve";
    EXPECT_EQ (gainsAfterReload (plugin->savePluginBlob()), drawnHex);

    // and a snapshot of the dynamic curve at Max Reduction 24 dB.
    plugin->setParameter (staticModeIndex, 0.0f);
    plugin->setParameter (maxReductionIndex, 1.0f);
    HostEnvironment::pumpMessages (300);
    // (7.3 s of the voice: it ends inside a syllable, not in a pause, whose silence would
    // flatten the dynamic curve.)
    const auto loudVoice = scaledToPeak (voice, 0.5f);
    play (*plugin, std::vector<float> (loudVoice.begin(), loudVoice.begin() + (long) (7.3 * rate)));
    ASSERT_TRUE (plugin->clickEditor (snapshotAt, 300));
    EXPECT_GT (plugin->parameterValue (staticModeIndex), 0.5f) << "the snapshot did not switch to static mode";
    const auto snapshotHex = settledGains (*plugin, 3000);
    EXPECT_NE (snapshotHex, drawnHex) << "the snapshot did not reach the curve";
    EXPECT_NE (snapshotHex, juce::String::repeatedString ("0", 2472)) << "the snapshot took a flat curve";
    EXPECT_EQ (gainsAfterReload (plugin->savePluginBlob()), snapshotHex);

    for (const auto& [what, hex] : { std::pair { "drawn", drawnHex }, std::pair { "snapshot", snapshotHex } })
    {
        const auto c = decodeGains (hex);
        if (! c.empty())
            std::printf ("[ figure ] %s curve %.3f .. %.3f nepers, restored bit for bit\n", what, *std::min_element (c.begin(), c.end()),
                         *std::max_element (c.begin(), c.end()));
    }

    plugin->closeEditor();
}
