#pragma once

namespace quenvald::ui::support
{
/** Prepares a bare X server (Xvfb without a window manager) for the framework's desktop
    windows: interns the window-manager atoms the framework only looks up (and otherwise
    passes as None, which ends the process with BadAtom when a window goes on the desktop). Call before the framework opens its
    display; harmless when no display is set. Keeps one connection open so the server
    does not reset and forget the atoms. Also installs carryOnAfterXErrors(). */
void prepareHeadlessDisplay();

/** Replaces Xlib's default error handler, which ends the process, with one that prints the
    failed request on stderr and carries on, as a host does for the plug-ins it shows. The
    framework installs such a handler only in a standalone application; without one, a
    request on a window the framework has just destroyed (a closing menu's, say) ends a test
    run that a host would shrug off. */
void carryOnAfterXErrors();

} // namespace quenvald::ui::support
