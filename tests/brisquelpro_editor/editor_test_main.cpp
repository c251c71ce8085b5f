// GUI test runner for BrisquelPro's editor: the framework's GUI is initialised once, under an X
// display (Xvfb in CI). Listing the tests needs no display.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>

int main (int argc, char** argv)
{
    bool listOnly = false;

    for (int i = 1; i < argc; ++i)
        listOnly = listOnly || std::strcmp (argv[i], "--gtest_list_tests") == 0;

    ::testing::InitGoogleTest (&argc, argv);

    if (listOnly)
        return RUN_ALL_TESTS();

    juce::ScopedJuceInitialiser_GUI gui;
    const int result = RUN_ALL_TESTS();
    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return result;
}
