/*
 * Readies an X11 display for headless use. It installs a process-wide error handler that logs and
 * continues, then opens one connection and creates window-manager atoms through it. Without
 * DISPLAY it does nothing.
 */
#include "qv_ui/testing/HeadlessDisplay.h"

#include <X11/Xlib.h>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace quenvald::ui::support
{
namespace
{
int printAndCarryOn (Display* display, XErrorEvent* event)
{
    char text[96] = {};
    XGetErrorText (display, event->error_code, text, (int) sizeof (text));
    std::fprintf (stderr, "X error carried on: %s (request %d.%d, resource 0x%lx)\n", text,
                  (int) event->request_code, (int) event->minor_code, (unsigned long) event->resourceid);
    // Xlib ignores the value; what matters is returning at all, since its default handler ends the
    // process.
    return 0;
}
} // namespace

void carryOnAfterXErrors()
{
    XSetErrorHandler (printAndCarryOn);
}

void prepareHeadlessDisplay()
{
    // Static, so calls after a successful open return early. A failed open leaves it null, and the
    // next call tries again.
    static Display* display = nullptr;
    if (display != nullptr || std::getenv ("DISPLAY") == nullptr)
        return;

    carryOnAfterXErrors();

    display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;

    // Passing False makes the server create an atom that does not exist yet.
    for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                        "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
                        "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE" })
        XInternAtom (display, name, False);

    XSync (display, False);
}

} // namespace quenvald::ui::support
