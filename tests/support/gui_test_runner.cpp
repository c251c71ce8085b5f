/*
 * Runs the tests between setting up and tearing down the GUI, with the theme living in an inner
 * block so that it is destroyed before the framework shuts down.
 */
#include "gui_test_runner.h"

#include <qv_ui/QuenvaldLookandFeel.h>
#include <qv_ui/testing/HeadlessDisplay.h>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <memory>

namespace quenvald::test
{
int runGuiTests (int argc, char** argv, bool withKitTheme)
{
    bool listOnly = false;
    // Scanned before InitGoogleTest, which removes the flags it recognises from argv.
    for (int i = 1; i < argc; ++i)
        listOnly = listOnly || std::strcmp (argv[i], "--gtest_list_tests") == 0;

    ::testing::InitGoogleTest (&argc, argv);
    if (listOnly)
        return RUN_ALL_TESTS();

    quenvald::ui::support::prepareHeadlessDisplay();
    juce::ScopedJuceInitialiser_GUI gui;
    int result = 0;
    {
        std::unique_ptr<quenvald::ui::QuenvaldLookandFeel> theme;
        if (withKitTheme)
        {
            theme = std::make_unique<quenvald::ui::QuenvaldLookandFeel>();
            theme->installAsDefault();
        }
        result = RUN_ALL_TESTS();
        // Undoes a scale a test may have left behind.
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
        if (theme != nullptr)
            theme->releaseDefault();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }
    return result;
}
} // namespace quenvald::test
