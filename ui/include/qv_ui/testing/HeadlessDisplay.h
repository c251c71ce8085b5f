#pragma once

namespace quenvald::ui::support
{
/** Prepares a bare X server (Xvfb without a window manager) for the framework's desktop
    windows: interns the window-manager atoms the framework only looks up (and otherwise
    passes as None, which ends the process with BadAtom when a window goes on the desktop). Call before the framework opens its
    display; harmless when no display is set. Keeps one connection open so the server
    does not reset and forget the atoms. */
void prepareHeadlessDisplay();

} // namespace quenvald::ui::support
