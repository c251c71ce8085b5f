// The installed program itself, started the way a desktop starts it: with a file on its
// command line, on a display, here without any sound card (so with no audio device at all).
// Closing its window through the window manager's protocol must end it cleanly and leave the
// settings file behind.
#include "AppTestSupport.h"

#include <gtest/gtest.h>

// Last: the X headers define macros (None, Status, ...) that clash with the other headers.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>

using namespace tarnavel::standalone::test;

namespace
{
// Windows of other tests come and go while the tree is walked: their errors are not ours.
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }

// The top-level window with this name that belongs to process `pid` (other tests may show
// windows of the same name on the same display meanwhile).
Window findWindow (Display* d, Window w, const char* name, long pid)
{
    XTextProperty text {};
    if (XGetWMName (d, w, &text) != 0 && text.value != nullptr)
    {
        bool match = std::strcmp ((const char*) text.value, name) == 0;
        XFree (text.value);

        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom pidAtom = XInternAtom (d, "_NET_WM_PID", False);
        match = match && XGetWindowProperty (d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == 0
                && data != nullptr && count == 1 && (long) *(unsigned long*) data == pid;
        if (data != nullptr)
            XFree (data);
        if (match)
            return w;
    }

    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (XQueryTree (d, w, &root, &parent, &children, &n) != 0)
    {
        for (unsigned int i = 0; i < n && found == 0; ++i)
            found = findWindow (d, children[i], name, pid);
        if (children != nullptr)
            XFree (children);
    }
    return found;
}
} // namespace

TEST (AppProcess, StartsWithAFileWithoutASoundCardAndQuitsCleanlyFromItsWindow)
{
    TempHome home; // the child inherits HOME and XDG_CONFIG_HOME
    const auto file = home.dir.getChildFile ("voice note.wav");
    writeWav (file, speechLike (1, 48000 * 3, 48000.0), 48000.0, 16);

    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);

    juce::ChildProcess app;
    const auto log = home.dir.getChildFile ("app.log");
    const auto pidFile = home.dir.getChildFile ("app.pid");
    ASSERT_TRUE (app.start (juce::StringArray { "/bin/sh", "-c", "echo $$ > \"$3\"; exec \"$0\" \"$1\" > \"$2\" 2>&1",
                                                QV_TARNAVEL_APP, file.getFullPathName(), log.getFullPathName(),
                                                pidFile.getFullPathName() }, 0));

    Window window = 0;
    // The framework replaces the window it first creates when the native title bar is switched
    // on: a window found early may be gone a moment later, so the search goes on until the one
    // found is mapped at its size.
    XWindowAttributes attributes {};
    bool shown = false;
    for (int i = 0; i < 300 && ! shown; ++i)
    {
        juce::Thread::sleep (100);
        const long pid = pidFile.loadFileAsString().trim().getLargeIntValue();
        if (pid > 0)
        {
            auto* previous = XSetErrorHandler (ignoreXErrors);
            window = findWindow (display, DefaultRootWindow (display), "Tarnavel", pid);
            attributes = {};
            shown = window != 0 && XGetWindowAttributes (display, window, &attributes) != 0
                    && attributes.map_state == IsViewable && attributes.width == 650;
            XSync (display, False);
            XSetErrorHandler (previous);
        }
    }
    ASSERT_NE (window, 0u) << "no window named Tarnavel; running " << app.isRunning() << ": "
                           << log.loadFileAsString();

    EXPECT_EQ (attributes.map_state, IsViewable);
    EXPECT_EQ (attributes.width, 650);
    EXPECT_EQ (attributes.height, 610);

    juce::Thread::sleep (2000); // the file is read and shown meanwhile
    ASSERT_TRUE (app.isRunning());

    XEvent close {};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent (display, window, False, NoEventMask, &close);
    XFlush (display);

    EXPECT_TRUE (app.waitForProcessToFinish (20000));
    EXPECT_EQ (app.getExitCode(), 0u);
    XCloseDisplay (display);

    // The settings file was written at exit with the four keys.
    const auto settings = home.settingsFile();
    ASSERT_TRUE (settings.existsAsFile());
    const auto text = settings.loadFileAsString();
    for (auto* key : { "AudioDeviceType", "AudioDeviceName", "AudioBufferSize", "AudioSampleRate" })
        EXPECT_TRUE (text.contains (key)) << key;
}
