#pragma once

// The installed program as a separate process on the test display, worked through the X
// server as a desktop would: find its windows, give one the input focus, send it keys, close it.
// Include this header last: the X headers define macros (None, Status, ...) that clash with
// the framework's headers.
#include <juce_core/juce_core.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace tarnavel::standalone::test
{
// Starts the program with one argument, its output into `log`, and learns its process id.
struct ProgramProcess
{
    ProgramProcess (const juce::String& program, const juce::String& argument, const juce::File& folder);

    long pid (int timeoutMs = 10000) const;

    juce::ChildProcess process;
    juce::File log, pidFile;
};

// The top-level window with this name that belongs to process `pid` (other tests may show
// windows of the same name on the same display meanwhile); 0 when there is none.
Window findWindow (Display* display, const char* name, long pid);

// The names of the process's named windows, for messages.
juce::StringArray windowNames (Display* display, long pid);

// Waits until the process shows a window of this name, mapped (and `width` wide, when not 0).
// The framework replaces the first window it creates when the native title bar is switched on,
// so a window found early may be gone a moment later: the search goes on until one is shown.
Window waitForShownWindow (Display* display, const char* name, long pid, int width, int timeoutMs,
                           XWindowAttributes* attributesOut = nullptr);

// What a window manager does: the input focus to this window.
void giveFocus (Display* display, Window window);

// A key press and release sent to the window, as the X server delivers a key; with a modifier
// key (XK_Control_L, ...) that key goes down first and up last, as a user plays the chord.
void sendKey (Display* display, Window window, KeySym key, KeySym modifierKey = 0);

// The window manager's close request (WM_DELETE_WINDOW).
void requestClose (Display* display, Window window);
} // namespace tarnavel::standalone::test
