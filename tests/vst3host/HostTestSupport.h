#pragma once

#include "AllocationWatch.h"
#include "HostedPlugin.h"

#include <gtest/gtest.h>

namespace qvtest
{

inline juce::File bundleUnderTest()
{
    return juce::File (juce::String (QV_TEST_BUNDLE));
}

inline std::unique_ptr<qvhost::HostedPlugin> loadBundle (double rate = 48000.0, int block = 512)
{
    juce::String error;
    auto host = qvhost::HostedPlugin::load (bundleUnderTest(), rate, block, &error);
    EXPECT_NE (host, nullptr) << error;
    return host;
}

// Counts allocations made on the audio thread while it is inside the plug-in.
class AllocationObserver : public qvhost::ProcessObserver
{
public:
    void enterProcess() override { AllocationWatch::resume(); }
    void leaveProcess() override { AllocationWatch::pause(); }

    void start() { AllocationWatch::begin(); AllocationWatch::pause(); }
    AllocationCounts stop() { return AllocationWatch::end(); }
};

inline bool hasDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

} // namespace qvtest
