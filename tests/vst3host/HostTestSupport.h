#pragma once

// Helpers of the host tests: the bundle under test, the allocation watch around the
// plug-in's blocks, a display check and small state-blob builders.

#include "HostedPlugin.h"
#include "alloc_counter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quenvald::test
{

// The bundle a host test binary was built for (defined per binary, HostBundles.cpp).
juce::File bundleUnderTest();

// The fixture plug-in (known to allocate nothing itself): the baseline of the allocation checks.
juce::File fixtureBundle();

inline std::unique_ptr<host::HostedPlugin> loadBundle (const juce::File& bundle, double rate = 48000.0, int block = 512)
{
    juce::String error;
    auto plugin = host::HostedPlugin::load (bundle, rate, block, &error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

inline std::unique_ptr<host::HostedPlugin> loadBundle (double rate = 48000.0, int block = 512)
{
    return loadBundle (bundleUnderTest(), rate, block);
}

// HOME pointed at a fresh folder for the object's life: a plug-in opened meanwhile finds and
// keeps its settings file (<HOME>/.config/Quenvald/...) there.
struct PrivateHome
{
    explicit PrivateHome (const juce::String& name = "host-test-home")
        : previous (juce::SystemStats::getEnvironmentVariable ("HOME", {})),
          folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, ""))
    {
        folder.createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~PrivateHome()
    {
        setenv ("HOME", previous.toRawUTF8(), 1);
        folder.deleteRecursively();
    }
    juce::String previous;
    juce::File folder;
};

// What is on screen of the plug-in's editor opened in a window (an invalid image, and the
// reason in `error`, when it could not be shown).
inline juce::Image snapshotEditorImage (host::HostedPlugin& plugin, juce::String& error, int settleMs = 400)
{
    const auto png = juce::File::createTempFile (".png");
    juce::Image image;
    if (plugin.snapshotEditor (png, settleMs, &error))
        image = juce::ImageFileFormat::loadFrom (png);
    png.deleteFile();
    return image;
}

// Counts allocations made on the audio thread while it is inside the plug-in.
class AllocationObserver : public host::ProcessObserver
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

// Waits until an audio thread that counts its blocks in `blocks` has processed `more` of them.
inline void waitForBlocks (const std::atomic<long>& blocks, long more)
{
    const auto target = blocks.load() + more;
    while (blocks.load() < target)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
}

// A plug-in blob (binary XML) with one root attribute replaced; empty if `blob` holds no XML.
inline juce::MemoryBlock withRootAttribute (const juce::MemoryBlock& blob, const juce::String& name, const juce::var& value)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    if (xml == nullptr)
        return {};
    xml->setAttribute (name, value.toString());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (*xml, out);
    return out;
}

// A root attribute of a plug-in blob, "<absent>" or "<no xml>" when there is none.
inline juce::String rootAttribute (const juce::MemoryBlock& blob, const juce::String& name)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    return xml != nullptr ? xml->getStringAttribute (name, "<absent>") : "<no xml>";
}

} // namespace quenvald::test
