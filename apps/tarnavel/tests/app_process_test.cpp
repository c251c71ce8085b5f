// The installed program itself, started the way a desktop starts it: with a file on its
// command line, on a display, here without any sound card (so with no audio device at all).
// Closing its window through the window manager's protocol must end it cleanly and leave the
// settings file behind.
#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include "X11Program.h" // last (X macros)

using namespace tarnavel::standalone::test;

TEST (AppProcess, StartsWithAFileWithoutASoundCardAndQuitsCleanlyFromItsWindow)
{
    TempHome home; // the child inherits HOME and XDG_CONFIG_HOME
    const auto file = home.dir.getChildFile ("voice note.wav");
    writeWav (file, speechLike (1, 48000 * 3, 48000.0), 48000.0, 16);

    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);

    ProgramProcess app (QV_TARNAVEL_APP, file.getFullPathName(), home.dir);
    const long pid = app.pid();
    ASSERT_GT (pid, 0);
    XWindowAttributes attributes {};
    const Window window = waitForShownWindow (display, "Tarnavel", pid, 650, 30000, &attributes);
    ASSERT_NE (window, 0u) << "no window named Tarnavel; running " << app.process.isRunning() << ": "
                           << app.log.loadFileAsString();

    EXPECT_EQ (attributes.map_state, IsViewable);
    EXPECT_EQ (attributes.width, 650);
    EXPECT_EQ (attributes.height, 610);

    juce::Thread::sleep (2000); // the file is read and shown meanwhile
    ASSERT_TRUE (app.process.isRunning());

    requestClose (display, window);
    EXPECT_TRUE (app.process.waitForProcessToFinish (20000));
    EXPECT_EQ (app.process.getExitCode(), 0u);
    XCloseDisplay (display);

    // The settings file was written at exit with the four keys.
    const auto settings = home.settingsFile();
    ASSERT_TRUE (settings.existsAsFile());
    const auto text = settings.loadFileAsString();
    for (auto* key : { "AudioDeviceType", "AudioDeviceName", "AudioBufferSize", "AudioSampleRate" })
        EXPECT_TRUE (text.contains (key)) << key;
}
