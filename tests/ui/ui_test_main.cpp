// GUI test runner: the framework's GUI is initialised once for all tests, under an X
// display (Xvfb in CI), with the kit's theme installed as the default look-and-feel.
#include "UiTestSupport.h"

#include <qv_ui/QuenvaldLookandFeel.h>
#include <qv_ui/testing/HeadlessDisplay.h>

#include <cstring>

int main (int argc, char** argv)
{
    bool listOnly = false;
    for (int i = 1; i < argc; ++i)
        listOnly = listOnly || std::strcmp (argv[i], "--gtest_list_tests") == 0;

    ::testing::InitGoogleTest (&argc, argv);
    if (listOnly)
        return RUN_ALL_TESTS();

    quenvald::ui::support::prepareHeadlessDisplay();
    juce::ScopedJuceInitialiser_GUI gui;
    int result = 0;
    {
        quenvald::ui::QuenvaldLookandFeel theme;
        theme.installAsDefault();
        result = RUN_ALL_TESTS();
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }
    return result;
}
