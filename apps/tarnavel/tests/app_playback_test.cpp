// Playback through the device as a user hears it: the test device's thread pulls the
// application's audio callback; what it recorded must be the plug-in's processing of the same
// file with the same settings.
#include "AppTestSupport.h"
#include "LockCounter.h"

#include "tarnavel/SpeechChainEngine.h"

#include <alloc_counter.h>
#include <message_pump.h>

#include <gtest/gtest.h>

using namespace tarnavel::standalone;
using namespace tarnavel::standalone::test;
using quenvald::test::pump;
using quenvald::test::pumpUntil;

namespace
{
struct PlaybackCase
{
    int channels;
    bool linked;
    bool bypass;
};

class PlaybackTest : public ::testing::TestWithParam<PlaybackCase>
{
protected:
    TempHome home;
};

// Plays the whole file through the test device; returns what the device played.
Channels playThrough (LaunchedApp& launched)
{
    auto& m = launched.main();
    capture().start();
    pump (100); // a few stopped blocks first
    m.player.playButton.triggerClick();
    EXPECT_TRUE (pumpUntil ([&] { return m.transportSource.isPlaying(); }, 5000));
    EXPECT_TRUE (pumpUntil ([&] { return ! m.transportSource.isPlaying(); }, 60000));
    pump (100);
    return capture().take();
}
} // namespace

TEST_P (PlaybackTest, DevicePlaysThePluginsProcessingOfTheFile)
{
    const auto c = GetParam();
    const double rate = 48000.0;
    const int n = (int) (2.5 * rate);
    const auto input = speechLike (c.channels, n, rate);
    const auto file = home.dir.getChildFile ("play.wav");
    writeWav (file, input, rate, 32);

    LaunchedApp launched (file.getFullPathName());
    auto& m = launched.main();
    ASSERT_TRUE (launched.waitUntilReady());
    ASSERT_NE (m.deviceManager.getCurrentAudioDevice(), nullptr);
    const int block = m.deviceManager.getCurrentAudioDevice()->getCurrentBufferSizeSamples();

    m.parameters.getParameter ("link_channels")->setValueNotifyingHost (c.linked ? 1.0f : 0.0f);
    if (c.bypass)
        m.bypassButton.triggerClick();
    pump (50);

    const auto played = playThrough (launched);
    ASSERT_EQ (played.size(), 2u);

    // The plug-in with the same settings, fed the file from its start in the device's blocks.
    Channels expected;
    if (c.bypass)
    {
        // The chain's own bypass: the input, delayed by the chain's latency.
        const int latency = tarnavel::SpeechChainEngine::computeLatency (rate);
        expected.assign (input.size(), std::vector<float> ((size_t) n, 0.0f));
        for (size_t ch = 0; ch < input.size(); ++ch)
            std::copy_n (input[ch].begin(), n - latency, expected[ch].begin() + latency);
    }
    else
        expected = renderWithPlugin (input, rate, block, c.linked);

    // Playback starts at a block boundary; align on the first sound.
    const int start = firstNonZero (played[0], 1e-4f) - firstNonZero (expected[0], 1e-4f);
    ASSERT_GE (start, 0);
    EXPECT_EQ (start % block, 0);

    // The last block of the file is cut when the transport stops; compare up to it.
    const int compared = n - 2 * block;
    ASSERT_GE ((int) played[0].size(), start + compared);

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto& want = expected[(size_t) (c.channels == 1 ? 0 : ch)];
        std::vector<float> got (played[(size_t) ch].begin() + start, played[(size_t) ch].end());
        EXPECT_LT (maxDifference (want, got, 0, 0, compared), 1e-5f) << "channel " << ch;
    }

    // Stop: silence again, the position back at the start.
    EXPECT_NEAR (m.transportSource.getCurrentPosition(), 2.5, 0.05);
    m.player.stopButton.triggerClick();
    pump (100);
    EXPECT_EQ (m.transportSource.getCurrentPosition(), 0.0);
}

INSTANTIATE_TEST_SUITE_P (Routes, PlaybackTest,
                          ::testing::Values (PlaybackCase { 1, true, false }, PlaybackCase { 2, true, false },
                                             PlaybackCase { 2, false, false }, PlaybackCase { 2, true, true }),
                          [] (const auto& testInfo)
                          {
                              const auto& c = testInfo.param;
                              return std::string (c.channels == 1 ? "Mono" : c.linked ? "LinkedStereo" : "UnlinkedStereo")
                                     + (c.bypass ? "Bypassed" : "");
                          });

TEST (PlaybackControls, PlayPausesAndStopRewindsWhileTheDeviceRuns)
{
    TempHome home;
    const auto file = home.dir.getChildFile ("long.wav");
    writeWav (file, speechLike (1, 48000 * 20, 48000.0), 48000.0, 16);
    LaunchedApp launched (file.getFullPathName());
    auto& m = launched.main();
    ASSERT_TRUE (launched.waitUntilReady());

    m.player.playButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return m.transportSource.getCurrentPosition() > 1.0; }, 20000));
    m.player.playButton.triggerClick(); // pause
    ASSERT_TRUE (pumpUntil ([&] { return ! m.transportSource.isPlaying(); }, 5000));
    const double paused = m.transportSource.getCurrentPosition();
    pump (300);
    EXPECT_EQ (m.transportSource.getCurrentPosition(), paused);

    // Space resumes; Space again pauses and goes back to the clicked mark (0 here).
    m.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey));
    ASSERT_TRUE (pumpUntil ([&] { return m.transportSource.getCurrentPosition() > paused + 0.2; }, 20000));
    m.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey));
    EXPECT_FALSE (m.transportSource.isPlaying());
    EXPECT_EQ (m.transportSource.getCurrentPosition(), 0.0);

    // The automatic gain reaches the loudness knob on the message thread while auto level is on.
    m.parameters.getParameter ("loudness_amount")->setValueNotifyingHost (0.5f);
    m.player.stopButton.triggerClick();
    pump (300);
    EXPECT_NEAR (m.parameters.getRawParameterValue ("loudness_amount")->load(), m.masterEngine.autoGainDb.load(), 0.06f);
}

TEST (AudioPath, WithoutADeviceTheFileLoadsAndTheCallbackAllocatesNothing)
{
    TempHome home;
    const auto file = home.dir.getChildFile ("short.wav");
    writeWav (file, speechLike (2, 48000, 48000.0), 48000.0, 16);

    // No device: the application prepares the transport itself, so the overview is complete.
    LaunchedApp launched (file.getFullPathName(), Devices::none);
    auto& m = launched.main();
    EXPECT_EQ (m.deviceManager.getCurrentAudioDevice(), nullptr);
    ASSERT_TRUE (launched.waitUntilReady());
    int points = 0;
    auto overview = m.waveform.overviewView.getOverview();
    for (int i = 0; i < WaveformOverview::numPoints; ++i)
        points += (overview->getMax (i) - overview->getMin (i)) > 0.01f ? 1 : 0;
    EXPECT_GT (points, 300);

    // Driven as a device would drive it: stopped blocks, a run to the end of the file (the
    // transport stops by itself and the engines are reset), and a second run.
    m.prepareToPlay (512, 48000.0);
    juce::AudioBuffer<float> buffer (2, 512);
    std::size_t allocations = 0;
    auto block = [&]
    {
        quenvald::test::AllocationScope scope;
        m.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, 512));
        allocations += scope.count();
    };

    for (int i = 0; i < 10; ++i)
        block();

    for (int run = 0; run < 2; ++run)
    {
        m.transportSource.setPosition (0.0);
        m.transportSource.start();
        for (int i = 0; i < 110 && m.transportSource.isPlaying(); ++i)
            block();
        EXPECT_FALSE (m.transportSource.isPlaying());
        for (int i = 0; i < 5; ++i)
            block();
    }

    EXPECT_EQ (allocations, 0u);
}

TEST (AudioPath, TheStoppedTransportsEngineResetTakesNoLock)
{
    TempHome home;
    const auto file = home.dir.getChildFile ("short.wav");
    writeWav (file, speechLike (2, 48000, 48000.0), 48000.0, 16);
    LaunchedApp launched (file.getFullPathName(), Devices::none);
    auto& m = launched.main();
    ASSERT_TRUE (launched.waitUntilReady());
    m.prepareToPlay (512, 48000.0);

    // The counter sees locks at all: the transport guards its source with one per block.
    juce::AudioBuffer<float> buffer (2, 512);
    {
        LockScope scope;
        m.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, 512));
        EXPECT_GE (scope.count(), 1u);
    }

    // What the audio thread runs on the first stopped block after playing: the three engines'
    // reset, without one lock.
    m.transportSource.start();
    for (int i = 0; i < 20; ++i)
        m.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, 512));
    m.transportSource.stop();

    LockScope scope;
    m.rightEngine.reset();
    m.leftEngine.reset();
    m.masterEngine.reset();
    EXPECT_EQ (scope.count(), 0u);
}
