// GUI test runner for Zerrina's editor, which sets its own look-and-feel on itself.
#include "gui_test_runner.h"

#include <cstdlib>

#include <juce_core/juce_core.h>

int main (int argc, char** argv)
{
    // Settings files go to a fresh folder, never the user's.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zerrina_editor_home_" + juce::String (juce::Random::getSystemRandom().nextInt64()));
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    unsetenv ("XDG_CONFIG_HOME");
    const int result = quenvald::test::runGuiTests (argc, argv, false);
    home.deleteRecursively();
    return result;
}
