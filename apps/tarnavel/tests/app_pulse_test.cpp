// Playback on a Linux desktop's sound path: the program with the platform's own device types
// (ALSA) plays into a PulseAudio server (the tests' own, with a null sink; see
// pulse_null_sink.sh), and what reaches the sink, recorded from its monitor with parec, must be
// the plug-in's processing of the file, sample for sample. Once inside this test process, once
// as the installed program started with a file and played with the Space key.
#include "AppTestSupport.h"

#include <message_pump.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "X11Program.h" // last (X macros)

using namespace tarnavel::standalone;
using namespace tarnavel::standalone::test;
using quenvald::test::pump;
using quenvald::test::pumpUntil;

namespace
{
constexpr double sinkRate = 48000.0;

// Records the null sink's monitor into a raw file (interleaved stereo float) while it lives.
struct SinkRecorder
{
    explicit SinkRecorder (const juce::File& rawFile) : file (rawFile)
    {
        started = recorder.start (juce::StringArray { "parec", "--device=qv_null.monitor", "--format=float32le",
                                                      "--rate=48000", "--channels=2", "--latency-msec=20",
                                                      "--raw", file.getFullPathName() },
                                  0);
    }

    ~SinkRecorder() { stop(); }

    void stop()
    {
        if (recorder.isRunning())
            recorder.kill();
        recorder.waitForProcessToFinish (5000);
    }

    Channels take()
    {
        stop();
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        const auto frames = data.getSize() / (2 * sizeof (float));
        const auto* samples = static_cast<const float*> (data.getData());
        Channels out (2, std::vector<float> (frames));
        for (size_t i = 0; i < frames; ++i)
        {
            out[0][i] = samples[2 * i];
            out[1][i] = samples[2 * i + 1];
        }
        return out;
    }

    juce::File file;
    juce::ChildProcess recorder;
    bool started = false;
};

// How much of the expected sound the recording holds, in order. The recording is walked in
// chunks; a chunk of expected sound must be found at the current alignment, or (after an
// underrun of the sound server, which inserts silence) a little later. Chunks the expected
// signal leaves silent are not counted.
struct Match
{
    double fraction = 0.0; // of the expected sound's chunks found
    int realignments = 0;
    int start = -1;        // where the expected signal's first sample lies in the recording
};

Match findInRecording (const Channels& expected, const Channels& recorded, int first, float tolerance)
{
    constexpr int chunk = 256;
    const int n = (int) expected[0].size();
    const int length = (int) recorded[0].size();
    Match m;

    auto matchesAt = [&] (int e, int offset)
    {
        if (e + offset < 0 || e + offset + chunk > length)
            return false;
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < chunk; ++k)
                if (std::abs (expected[(size_t) ch][(size_t) (e + k)] - recorded[(size_t) ch][(size_t) (e + offset + k)]) > tolerance)
                    return false;
        return true;
    };

    int offset = first;
    m.start = first;
    int sounding = 0, found = 0;

    for (int e = 0; e + chunk <= n; e += chunk)
    {
        float peak = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < chunk; ++k)
                peak = std::max (peak, std::abs (expected[(size_t) ch][(size_t) (e + k)]));
        if (peak < 20.0f * tolerance)
            continue;

        ++sounding;
        if (matchesAt (e, offset))
        {
            ++found;
            continue;
        }

        // Silence inserted by an underrun moves the rest later (by up to a second here).
        for (int later = offset + 1; later <= offset + (int) sinkRate; ++later)
            if (matchesAt (e, later))
            {
                offset = later;
                ++m.realignments;
                ++found;
                break;
            }
    }

    m.fraction = sounding > 0 ? (double) found / sounding : 0.0;
    return m;
}
} // namespace

TEST (PulsePlayback, TheDesktopSoundServerReceivesTheProcessedFile)
{
    const auto server = juce::SystemStats::getEnvironmentVariable ("PULSE_SERVER", {});
    ASSERT_TRUE (server.startsWith ("unix:")) << "run through ctest: its fixture starts the sound server";

    TempHome home;
    const int n = (int) (4.0 * sinkRate);
    const auto input = speechLike (2, n, sinkRate, 5);
    const auto file = home.dir.getChildFile ("desktop take.wav");
    writeWav (file, input, sinkRate, 32);

    LaunchedApp launched (file.getFullPathName(), Devices::platform);
    auto& m = launched.main();
    ASSERT_TRUE (launched.waitUntilReady());

    // The platform's device, opened for output only, at the sink's rate (as the configuration
    // window would set it).
    auto* device = m.deviceManager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr) << "no ALSA device reaches the sound server";
    auto setup = m.deviceManager.getAudioDeviceSetup();
    setup.sampleRate = sinkRate;
    ASSERT_TRUE (m.deviceManager.setAudioDeviceSetup (setup, true).isEmpty());
    device = m.deviceManager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getTypeName(), "ALSA");
    EXPECT_EQ (device->getActiveInputChannels().countNumberOfSetBits(), 0);
    EXPECT_EQ (device->getActiveOutputChannels().countNumberOfSetBits(), 2);
    EXPECT_EQ (device->getCurrentSampleRate(), sinkRate);
    const int block = device->getCurrentBufferSizeSamples();
    std::cout << "device \"" << device->getName() << "\", " << block << "-sample buffers\n";

    SinkRecorder recorder (home.dir.getChildFile ("sink.raw"));
    ASSERT_TRUE (recorder.started);
    pump (500); // the recorder connects; stopped blocks of silence meanwhile

    m.player.playButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return m.transportSource.isPlaying(); }, 5000));
    ASSERT_TRUE (pumpUntil ([&] { return ! m.transportSource.isPlaying(); }, 60000));
    pump (1000); // what the server still holds drains into the sink
    const auto recorded = recorder.take();

    const auto expected = renderWithPlugin (input, sinkRate, block);
    const int firstExpected = firstNonZero (expected[0], 1e-4f);
    const int firstRecorded = firstNonZero (recorded[0], 1e-4f);
    ASSERT_GE (firstExpected, 0);
    ASSERT_GE (firstRecorded, firstExpected) << "nothing was played into the sink";

    // Nearly all of the file's sound arrives, in order and unchanged (the sink takes floats; a
    // 16-bit hop on the way would still be within the tolerance). The last device block of
    // the file is cut when the transport stops, so the expected signal ends a block early.
    Channels compared = expected;
    for (auto& ch : compared)
        ch.resize ((size_t) (n - 2 * block));
    const auto match = findInRecording (compared, recorded, firstRecorded - firstExpected, 1e-4f);
    std::cout << "recorded " << recorded[0].size() << " frames; " << match.fraction * 100.0
              << " % of the expected sound found, " << match.realignments << " underrun gap(s)\n";
    // (A machine under load may let the server run dry now and then: a few gaps are allowed.
    // Fragments of each block, the fault of a capture stream opened beside playback, match
    // nowhere.)
    EXPECT_GT (match.fraction, 0.95);
    EXPECT_LE (match.realignments, 10);
}

TEST (PulsePlayback, TheInstalledProgramPlaysOnSpaceRightAfterItStarts)
{
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("PULSE_SERVER", {}).startsWith ("unix:"));

    TempHome home; // the program inherits HOME, XDG_CONFIG_HOME and PULSE_SERVER
    const int n = (int) (3.0 * sinkRate);
    const auto input = speechLike (1, n, sinkRate, 8);
    const auto file = home.dir.getChildFile ("voice memo.wav");
    writeWav (file, input, sinkRate, 32);

    // The device as the configuration window would have stored it: ALSA at the sink's rate.
    {
        juce::PropertiesFile::Options o;
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        juce::PropertiesFile settings (home.settingsFile(), o);
        settings.setValue ("AudioDeviceType", "ALSA");
        settings.setValue ("AudioSampleRate", sinkRate);
        settings.setValue ("AudioBufferSize", 2048);
        ASSERT_TRUE (home.settingsFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (settings.save());
    }

    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    SinkRecorder recorder (home.dir.getChildFile ("sink.raw"));
    ASSERT_TRUE (recorder.started);

    ProgramProcess program (QV_TARNAVEL_APP, file.getFullPathName(), home.dir);
    const long pid = program.pid();
    ASSERT_GT (pid, 0);
    const Window window = waitForShownWindow (display, "Tarnavel", pid, 650, 30000);
    ASSERT_NE (window, 0u) << program.log.loadFileAsString();
    juce::Thread::sleep (2000); // the file is read meanwhile

    // The desktop focuses the new window; the user presses Space, nothing else.
    giveFocus (display, window);
    juce::Thread::sleep (300);
    sendKey (display, window, XK_space);
    juce::Thread::sleep (3000 + 2500); // the file, and what the server still holds

    // Ctrl+O, also without a click: the open dialog (the framework's own on this desktop).
    sendKey (display, window, XK_o, XK_Control_L);
    EXPECT_NE (waitForShownWindow (display, "Select an audio file to open...", pid, 0, 10000), 0u)
        << windowNames (display, pid).joinIntoString (", ").toStdString();

    const auto recorded = recorder.take();
    program.process.kill();
    program.process.waitForProcessToFinish (10000);
    XCloseDisplay (display);

    const auto expected = renderWithPlugin (input, sinkRate, 2048);
    Channels compared { expected[0], expected[0] }; // a mono file plays on both outputs
    for (auto& ch : compared)
        ch.resize ((size_t) (n - 2 * 2048));
    const int firstExpected = firstNonZero (compared[0], 1e-4f);
    const int firstRecorded = firstNonZero (recorded[0], 1e-4f);
    ASSERT_GE (firstRecorded, firstExpected) << "nothing reached the sink: " << program.log.loadFileAsString();
    const auto match = findInRecording (compared, recorded, firstRecorded - firstExpected, 1e-4f);
    std::cout << "recorded " << recorded[0].size() << " frames; " << match.fraction * 100.0
              << " % of the expected sound found, " << match.realignments << " underrun gap(s)\n";
    EXPECT_GT (match.fraction, 0.95);
    EXPECT_LE (match.realignments, 10);
}
