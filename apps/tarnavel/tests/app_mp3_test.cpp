// MP3 files as a user has them: encoded here with Debian's lame from the test voice, opened,
// played through the test device and exported; what is heard and written is the plug-in's
// processing of the decoded file.
#include "AppTestSupport.h"

#include "tarnavel/SpeechChainEngine.h"

#include <message_pump.h>

#include <gtest/gtest.h>

using namespace tarnavel::standalone;
using namespace tarnavel::standalone::test;
using quenvald::test::pump;
using quenvald::test::pumpUntil;

namespace
{
struct Mp3Test : ::testing::Test
{
    TempHome home;

    // The voice as lame encodes it (constant 128 kbit/s); empty when lame fails.
    juce::File encode (int channels, double rate, double seconds, const char* name)
    {
        const auto wav = home.dir.getChildFile (juce::String (name) + ".source.wav");
        writeWav (wav, speechLike (channels, (int) (seconds * rate), rate, 3), rate, 16);
        const auto mp3 = home.dir.getChildFile (juce::String (name) + ".mp3");
        const bool encoded = encodeMp3 (wav, mp3);
        wav.deleteFile();
        return encoded ? mp3 : juce::File();
    }
};
} // namespace

TEST_F (Mp3Test, OpensPlaysAndExportsAnMp3)
{
    const double rate = 44100.0;
    const auto mp3 = encode (2, rate, 3.0, "interview");
    ASSERT_NE (mp3, juce::File()) << "lame (scripts/deps.sh installs it) did not encode the test file";

    // The decoded file, as the application's formats read it.
    const auto decoded = readWav (mp3);
    ASSERT_EQ (decoded.audio.size(), 2u);
    ASSERT_EQ (decoded.rate, rate);
    const int n = (int) decoded.length;
    EXPECT_GT (n, (int) (2.9 * rate));

    LaunchedApp launched ("\"" + mp3.getFullPathName() + "\"");
    auto& m = launched.main();
    ASSERT_TRUE (launched.waitUntilReady());
    EXPECT_EQ (findAlert ("Cannot open file"), nullptr);
    EXPECT_EQ (m.filePath, mp3.getFullPathName());
    EXPECT_EQ (m.numChannels, 2);
    EXPECT_EQ (m.fileSampleRate, 44100);
    EXPECT_NEAR (m.transportSource.getLengthInSeconds(), n / rate, 1e-3);
    EXPECT_TRUE (m.controlComponent.linkSwitch.isVisible());

    // Exported first (the automatic level starts at 0 dB, as the plug-in's does): a WAV beside
    // it with the decoded length, the plug-in's render shifted back by its latency.
    const auto destination = MainComponent::proposedExportFile (mp3);
    EXPECT_EQ (destination.getFileName(), "interview_processed.wav");
    m.startExport (destination);
    ASSERT_TRUE (pumpUntil ([&] { return m.exportCount == 1 && m.getExportThread() == nullptr; }, 120000));
    ASSERT_EQ (m.lastExportOutcome.status, ExportOutcome::Status::written) << m.lastExportOutcome.message;

    const auto written = readWav (destination);
    EXPECT_EQ (written.rate, rate);
    ASSERT_EQ (written.audio.size(), 2u);
    EXPECT_EQ (written.length, n);
    const int latency = tarnavel::SpeechChainEngine::computeLatency (rate);
    Channels padded = decoded.audio;
    for (auto& ch : padded)
        ch.resize ((size_t) (n + latency + 4096), 0.0f);
    const auto rendered = renderWithPlugin (padded, rate, 2048);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_LT (maxDifference (written.audio[(size_t) ch], rendered[(size_t) ch], latency, 0, n), 1e-5f)
            << "channel " << ch;

    // Played through the device at 44.1 kHz: the plug-in's processing of the decoded file.
    auto setup = m.deviceManager.getAudioDeviceSetup();
    setup.sampleRate = rate;
    ASSERT_TRUE (m.deviceManager.setAudioDeviceSetup (setup, true).isEmpty());
    const int block = m.deviceManager.getCurrentAudioDevice()->getCurrentBufferSizeSamples();
    capture().start();
    pump (100);
    m.player.playButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return m.transportSource.isPlaying(); }, 5000));
    ASSERT_TRUE (pumpUntil ([&] { return ! m.transportSource.isPlaying(); }, 60000));
    pump (100);
    const auto played = capture().take();
    ASSERT_EQ (played.size(), 2u);

    const auto heard = renderWithPlugin (decoded.audio, rate, block);
    const int start = firstNonZero (played[0], 1e-4f) - firstNonZero (heard[0], 1e-4f);
    ASSERT_GE (start, 0);
    const int compared = n - 2 * block;
    ASSERT_GE ((int) played[0].size(), start + compared);
    for (int ch = 0; ch < 2; ++ch)
    {
        std::vector<float> got (played[(size_t) ch].begin() + start, played[(size_t) ch].end());
        EXPECT_LT (maxDifference (heard[(size_t) ch], got, 0, 0, compared), 1e-5f) << "channel " << ch;
    }
}
