/*
 * Works another process's windows over an X display connection. The process is started through a
 * shell that records its id; with that id and a name, the searches walk the window tree from the
 * root, and the window found can be given focus, sent keys or asked to close. The searches swap in
 * a handler that ignores X errors and call XSync before restoring the old one, because errors
 * arrive later than the requests that caused them.
 */
#include "X11Program.h"

#include <cstring>

namespace tarnavel::standalone::test
{
namespace
{
    // Windows of other tests come and go while the tree is walked: their errors are not ours.
    int ignoreXErrors (Display*, XErrorEvent*) { return 0; }

    // Depth first, a window before its children: returns the first whose name and process id both
    // match, or 0.
    Window findIn (Display* d, Window w, const char* name, long pid)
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
            // Xlib hands over 32-bit property items as longs, hence the read through unsigned
            // long. A window without the property gives a count of 0 and does not match.
            match = match
                    && XGetWindowProperty (d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == 0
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
                found = findIn (d, children[i], name, pid);
            if (children != nullptr)
                XFree (children);
        }
        return found;
    }
} // namespace

ProgramProcess::ProgramProcess (const juce::String& program, const juce::String& argument, const juce::File& folder)
    : log (folder.getChildFile ("program.log")), pidFile (folder.getChildFile ("program.pid"))
{
    // A file left by an earlier run would give pid() the wrong process.
    pidFile.deleteFile();
    // The shell writes its own id, then execs the program, which keeps that id. The paths arrive
    // as parameters $0 to $3 and not as script text, so spaces and quotes in them stay literal.
    process.start (juce::StringArray { "/bin/sh", "-c", "echo $$ > \"$3\"; exec \"$0\" \"$1\" > \"$2\" 2>&1", program,
                                       argument, log.getFullPathName(), pidFile.getFullPathName() },
                   0);
}

long ProgramProcess::pid (int timeoutMs) const
{
    for (int waited = 0; waited <= timeoutMs; waited += 50)
    {
        // A missing or empty file reads as 0, so polling goes on until the id is written. A
        // timeout of 0 still reads once.
        const long p = pidFile.loadFileAsString().trim().getLargeIntValue();
        if (p > 0)
            return p;
        juce::Thread::sleep (50);
    }
    return 0;
}

namespace
{
    void collectNames (Display* d, Window w, long pid, juce::StringArray& names)
    {
        XTextProperty text {};
        if (XGetWMName (d, w, &text) != 0 && text.value != nullptr)
        {
            const juce::String name ((const char*) text.value);
            XFree (text.value);
            // findIn tests w before its children, so getting w back means this very window carries
            // the process id. A match further down returns another window, which the recursion
            // below reaches itself.
            if (findIn (d, w, name.toRawUTF8(), pid) == w)
                names.add (name);
        }

        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree (d, w, &root, &parent, &children, &n) != 0)
        {
            for (unsigned int i = 0; i < n; ++i)
                collectNames (d, children[i], pid, names);
            if (children != nullptr)
                XFree (children);
        }
    }
} // namespace

juce::StringArray windowNames (Display* display, long pid)
{
    juce::StringArray names;
    auto* previous = XSetErrorHandler (ignoreXErrors);
    collectNames (display, DefaultRootWindow (display), pid, names);
    XSync (display, False);
    XSetErrorHandler (previous);
    return names;
}

Window findWindow (Display* display, const char* name, long pid)
{
    auto* previous = XSetErrorHandler (ignoreXErrors);
    const auto w = findIn (display, DefaultRootWindow (display), name, pid);
    XSync (display, False);
    XSetErrorHandler (previous);
    return w;
}

Window waitForShownWindow (Display* display, const char* name, long pid, int width, int timeoutMs,
                           XWindowAttributes* attributesOut)
{
    // The window is looked up afresh in each pass. A timeout of 1000 gives 11 looks, each after a
    // 100 ms sleep.
    for (int waited = 0; waited <= timeoutMs; waited += 100)
    {
        juce::Thread::sleep (100);
        const auto window = findWindow (display, name, pid);
        if (window == 0)
            continue;

        auto* previous = XSetErrorHandler (ignoreXErrors);
        XWindowAttributes attributes {};
        // The call returns 0 if the window vanished after the search. IsViewable also requires its
        // ancestors to be mapped.
        const bool shown = XGetWindowAttributes (display, window, &attributes) != 0
                           && attributes.map_state == IsViewable && (width == 0 || attributes.width == width);
        XSync (display, False);
        XSetErrorHandler (previous);

        if (shown)
        {
            if (attributesOut != nullptr)
                *attributesOut = attributes;
            return window;
        }
    }
    return 0;
}

void giveFocus (Display* display, Window window)
{
    // The window must be viewable by now, or the server answers with a BadMatch error.
    XSetInputFocus (display, window, RevertToParent, CurrentTime);
    XFlush (display);
}

void sendKey (Display* display, Window window, KeySym key, KeySym modifierKey)
{
    const unsigned int mask = modifierKey == XK_Control_L || modifierKey == XK_Control_R ? ControlMask
                            : modifierKey == XK_Shift_L || modifierKey == XK_Shift_R     ? ShiftMask
                            : modifierKey != 0                                           ? Mod1Mask
                                                                                         : 0u;
    auto send = [&] (int type, KeySym sym, unsigned int state)
    {
        XEvent e {};
        e.xkey.type = type;
        e.xkey.display = display;
        e.xkey.window = window;
        e.xkey.root = DefaultRootWindow (display);
        e.xkey.subwindow = 0;
        e.xkey.time = CurrentTime;
        e.xkey.x = e.xkey.y = e.xkey.x_root = e.xkey.y_root = 10;
        e.xkey.state = state;
        e.xkey.keycode = XKeysymToKeycode (display, sym);
        e.xkey.same_screen = True;
        XSendEvent (display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
    };

    // A key event carries the modifier state from just before it. For Control and a key the four
    // states are 0, ControlMask, ControlMask, ControlMask: the modifier's press does not show it
    // yet, its release still does.
    if (modifierKey != 0)
        send (KeyPress, modifierKey, 0);
    send (KeyPress, key, mask);
    send (KeyRelease, key, mask);
    if (modifierKey != 0)
        send (KeyRelease, modifierKey, mask);
    XFlush (display);
}

void requestClose (Display* display, Window window)
{
    XEvent close {};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    close.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the message goes to the client that created the window, which
    // decides itself how to respond.
    XSendEvent (display, window, False, NoEventMask, &close);
    XFlush (display);
}
} // namespace tarnavel::standalone::test
