/*
 * Runs the tests while JUCE's message system is up, then deletes the process's scratch folder and
 * returns the test result.
 */
#include <gtest/gtest.h>
#include "ModelsTestSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Listing the tests returns before JUCE's GUI is initialised.
    if (::testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        result = RUN_ALL_TESTS();
    }

    quenvald::test::testRoot().deleteRecursively();
    return result;
}
