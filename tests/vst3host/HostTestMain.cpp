// Test entry point for host tests: the main thread is JUCE's message thread,
// as it is in a DAW, so plug-ins are created, prepared and saved on it.

#include "HostedPlugin.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    quenvald::host::HostEnvironment environment;
    return RUN_ALL_TESTS();
}
