#pragma once

namespace quenvald::test
{
/** Runs every GoogleTest test with the framework's GUI initialised once, on an X display
    prepared for desktop windows (Xvfb in CI). Listing the tests needs no display.
    withKitTheme installs the kit's theme as the default look-and-feel for the run. */
int runGuiTests (int argc, char** argv, bool withKitTheme);
} // namespace quenvald::test
