// Export as the user runs it (the save dialog's action onwards): the progress window, the file
// it writes, its length, alignment and content against the plug-in's render of the same file;
// a cancel over an existing file; a destination that cannot be written.
#include "AppTestSupport.h"

#include <message_pump.h>

#include <gtest/gtest.h>

using namespace tarnavel::standalone;
using namespace tarnavel::standalone::test;
using quenvald::test::pump;
using quenvald::test::pumpUntil;

namespace
{
struct ExportCase
{
    double rate;
    int channels;
    int bits;
};

class ExportTest : public ::testing::TestWithParam<ExportCase>
{
protected:
    TempHome home;
};

bool waitForExport (MainComponent& m, int count, int timeoutMs = 120000)
{
    return pumpUntil ([&] { return m.exportCount >= count && m.getExportThread() == nullptr; }, timeoutMs);
}
} // namespace

TEST_P (ExportTest, WritesTheSourceLengthAlignedAndEqualToThePluginRender)
{
    const auto c = GetParam();
    const int n = (int) (1.7 * c.rate) + 123; // not a multiple of the block
    const auto input = speechLike (c.channels, n, c.rate, 11);
    const auto source = home.dir.getChildFile ("voice.take1.wav");
    writeWav (source, input, c.rate, c.bits);

    LaunchedApp launched (source.getFullPathName());
    auto& m = launched.main();
    ASSERT_TRUE (launched.waitUntilReady());

    // The proposal sits beside the source; bypass on does not reach the export.
    const auto destination = MainComponent::proposedExportFile (source);
    EXPECT_EQ (destination, home.dir.getChildFile ("voice.take1_processed.wav"));
    m.bypassButton.triggerClick();
    pump (50);

    m.startExport (destination);
    EXPECT_TRUE (m.isBusy());
    ASSERT_NE (m.getExportThread(), nullptr);
    ASSERT_TRUE (waitForExport (m, 1));
    ASSERT_EQ (m.lastExportOutcome.status, ExportOutcome::Status::written) << m.lastExportOutcome.message;
    EXPECT_FALSE (m.isBusy());
    EXPECT_TRUE (m.bypassButton.getToggleState());

    const auto written = readWav (destination);
    EXPECT_EQ (written.rate, c.rate);
    EXPECT_EQ (written.bits, c.bits);
    ASSERT_EQ ((int) written.audio.size(), c.channels);
    EXPECT_EQ (written.length, n);

    // The plug-in at the file's rate, fed the file and then silence; its output shifted back by
    // its latency is what the file must hold.
    Channels padded = readWav (source).audio; // the file as stored (16 or 24 bits)
    const int latency = tarnavel::SpeechChainEngine::computeLatency (c.rate);
    for (auto& ch : padded)
        ch.resize ((size_t) (n + latency + 4096), 0.0f);
    const auto expected = renderWithPlugin (padded, c.rate, 2048);
    const float tolerance = c.bits == 32 ? 1e-5f : 1.5f / 32768.0f;

    for (int ch = 0; ch < c.channels; ++ch)
    {
        EXPECT_LT (maxDifference (written.audio[(size_t) ch], expected[(size_t) ch], latency, 0, n), tolerance)
            << "channel " << ch;
        // The end is there: the last 100 ms carry sound.
        float tail = 0.0f;
        for (int i = n - (int) (0.1 * c.rate); i < n; ++i)
            tail = std::max (tail, std::abs (written.audio[(size_t) ch][(size_t) i]));
        EXPECT_GT (tail, 1e-3f);
    }

    // Nothing else is left in the folder (no temporary file).
    EXPECT_EQ (home.dir.getNumberOfChildFiles (juce::File::findFiles), 2);
}

INSTANTIATE_TEST_SUITE_P (RatesAndChannels, ExportTest,
                          ::testing::Values (ExportCase { 44100.0, 1, 32 }, ExportCase { 44100.0, 2, 16 },
                                             ExportCase { 48000.0, 1, 32 }, ExportCase { 48000.0, 2, 32 },
                                             ExportCase { 96000.0, 1, 24 }, ExportCase { 96000.0, 2, 32 }),
                          [] (const auto& testInfo)
                          {
                              const auto& c = testInfo.param;
                              return std::to_string ((int) c.rate) + (c.channels == 1 ? "Mono" : "Stereo")
                                     + std::to_string (c.bits) + "Bit";
                          });

TEST (ExportSafety, CancelLeavesTheExistingFileUntouched)
{
    TempHome home;
    const auto source = home.dir.getChildFile ("interview.wav");
    writeWav (source, speechLike (2, 48000 * 120, 48000.0), 48000.0, 16);
    const auto existing = home.dir.getChildFile ("interview_processed.wav");
    existing.replaceWithText ("the user's earlier export");

    LaunchedApp launched (source.getFullPathName());
    auto& m = launched.main();
    ASSERT_TRUE (launched.waitUntilReady());

    m.startExport (existing);
    ASSERT_NE (m.getExportThread(), nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return m.getExportThread()->getAlertWindow() != nullptr
                                         && m.getExportThread()->getAlertWindow()->isVisible(); }, 10000));
    // Cancel while the export is writing: its temporary file is there beside the old one.
    ASSERT_TRUE (pumpUntil ([&] { return home.dir.getNumberOfChildFiles (juce::File::findFiles) == 3; }, 10000));
    EXPECT_EQ (m.exportCount, 0);

    // The progress window's Cancel button, as the user presses it.
    m.getExportThread()->getAlertWindow()->triggerButtonClick ("Cancel");
    ASSERT_TRUE (waitForExport (m, 1));
    EXPECT_EQ (m.lastExportOutcome.status, ExportOutcome::Status::cancelled);
    EXPECT_EQ (existing.loadFileAsString(), "the user's earlier export");
    EXPECT_EQ (home.dir.getNumberOfChildFiles (juce::File::findFiles), 2); // no temporary file left
    EXPECT_EQ (findAlert ("Export failed"), nullptr);
}

TEST (ExportSafety, AnUnwritableDestinationIsReported)
{
    TempHome home;
    const auto source = home.dir.getChildFile ("short.wav");
    writeWav (source, speechLike (1, 48000, 48000.0), 48000.0, 16);
    const auto lockedDir = home.dir.getChildFile ("locked");
    lockedDir.createDirectory();
    lockedDir.setReadOnly (true);

    LaunchedApp launched (source.getFullPathName());
    auto& m = launched.main();
    ASSERT_TRUE (launched.waitUntilReady());

    m.startExport (lockedDir.getChildFile ("out.wav"));
    ASSERT_TRUE (waitForExport (m, 1));

    if (geteuid() != 0) // root writes anywhere
    {
        EXPECT_EQ (m.lastExportOutcome.status, ExportOutcome::Status::failed);
        EXPECT_NE (findAlert ("Export failed"), nullptr);
        EXPECT_TRUE (m.lastMessageText.contains ("locked")) << m.lastMessageText;
        EXPECT_FALSE (lockedDir.getChildFile ("out.wav").exists());
    }

    lockedDir.setReadOnly (false);

    // A folder that does not exist fails the same way, for root too.
    m.startExport (home.dir.getChildFile ("no such folder/out.wav"));
    ASSERT_TRUE (waitForExport (m, 2));
    EXPECT_EQ (m.lastExportOutcome.status, ExportOutcome::Status::failed);
    EXPECT_NE (findAlert ("Export failed"), nullptr);
    EXPECT_FALSE (home.dir.getChildFile ("no such folder/out.wav").exists());
}

TEST (ExportSafety, BitDepthsTheWavWriterDoesNotTakeBecome24)
{
    EXPECT_EQ (wavBitsFor (16), 16);
    EXPECT_EQ (wavBitsFor (24), 24);
    EXPECT_EQ (wavBitsFor (32), 32);
    EXPECT_EQ (wavBitsFor (8), 8);
    EXPECT_EQ (wavBitsFor (20), 24);
    EXPECT_EQ (wavBitsFor (12), 24);
    EXPECT_EQ (wavBitsFor (0), 24);
}

TEST (ExportSafety, QuittingDuringAnExportLeavesTheExistingFileUntouched)
{
    TempHome home;
    const auto source = home.dir.getChildFile ("lecture.wav");
    writeWav (source, speechLike (2, 48000 * 120, 48000.0), 48000.0, 16);
    const auto existing = home.dir.getChildFile ("lecture_processed.wav");
    existing.replaceWithText ("kept");

    {
        LaunchedApp launched (source.getFullPathName());
        auto& m = launched.main();
        ASSERT_TRUE (launched.waitUntilReady());
        m.startExport (existing);
        ASSERT_TRUE (pumpUntil ([&] { return home.dir.getNumberOfChildFiles (juce::File::findFiles) == 3; }, 10000));
    } // the window closes mid-export

    EXPECT_EQ (existing.loadFileAsString(), "kept");
    EXPECT_EQ (home.dir.getNumberOfChildFiles (juce::File::findFiles), 2);
}

TEST (ExportAfterPlayback, StartsFromTheReachedGainAndLeavesTheTransportAtTheStart)
{
    TempHome home;
    const double rate = 48000.0;
    const int n = (int) (12.0 * rate);
    auto input = speechLike (1, n, rate, 21);
    for (auto& v : input[0])
        v *= 0.1f; // a quiet voice: the automatic level has to raise it
    const auto source = home.dir.getChildFile ("quiet.wav");
    writeWav (source, input, rate, 32);

    LaunchedApp launched (source.getFullPathName());
    auto& m = launched.main();
    ASSERT_TRUE (launched.waitUntilReady());

    // Playback raises the automatic gain; paused two thirds in.
    m.player.playButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return m.transportSource.getCurrentPosition() > 8.0; }, 60000));
    m.player.playButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return ! m.transportSource.isPlaying(); }, 5000));
    pump (100);
    const float reached = m.masterEngine.autoGainDb.load();
    EXPECT_GT (reached, 1.0f);
    EXPECT_GT (m.transportSource.getCurrentPosition(), 8.0);

    const auto destination = home.dir.getChildFile ("quiet_processed.wav");
    m.startExport (destination);
    ASSERT_TRUE (waitForExport (m, 1));
    ASSERT_EQ (m.lastExportOutcome.status, ExportOutcome::Status::written) << m.lastExportOutcome.message;

    // Stopped at the start of the file.
    EXPECT_FALSE (m.transportSource.isPlaying());
    EXPECT_EQ (m.transportSource.getNextReadPosition(), 0);

    // The file is the chain's processing with the automatic gain starting where playback left
    // it: the chain's mono route (the plug-in's) with the application's settings, its gain set
    // to the reached value, fed the file and then silence.
    tarnavel::SpeechChainSettings settings;
    m.fillSettings (settings, false);
    settings.bypassOn = false;
    const auto networks = tarnavel::buildEmbeddedNetworks();
    auto render = [&] (float startGain)
    {
        tarnavel::SpeechChainEngine engine, unusedLeft, unusedRight;
        tarnavel::SpeechChainRouter router;
        engine.settings = &settings;
        engine.denoiseModel.install (networks.denoise);
        engine.eqModel.install (networks.eq);
        engine.prepare (rate, 2048);
        router.prepare (rate);
        engine.autoGainDb.store (startGain);
        std::vector<float> x (input[0]);
        x.resize ((size_t) (n + engine.getLatency() + 4096), 0.0f);
        for (size_t i = 0; i + 2048 <= x.size(); i += 2048)
            router.process (engine, unusedLeft, unusedRight, x.data() + i, nullptr, 2048, false, false);
        return x;
    };

    const auto written = readWav (destination);
    ASSERT_EQ (written.length, n);
    const int latency = tarnavel::SpeechChainEngine::computeLatency (rate);
    EXPECT_LT (maxDifference (written.audio[0], render (reached), latency, 0, n), 1e-5f);
    EXPECT_GT (maxDifference (written.audio[0], render (0.0f), latency, 0, n), 1e-3f); // where it started before
}
