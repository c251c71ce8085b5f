#pragma once

// Drevnik as the host tests see it: parameter indices, and a private models folder with a key
// and model files (good and hostile) under a temporary HOME.

#include "HostConformance.h"

namespace drevnik::test
{
constexpr int numParameters = 24;
constexpr int instatMaxRedIndices[] = { 3, 13, 17, 21 };
constexpr int statMaxRedIndex = 2, spectralIndex = 7, expertIndex = 8, engineBypassIndex = 9, differenceIndex = 23;
constexpr int latency48k = 3072;

// A model choice that fails must not hang (a FIFO or a device read for ever): it returns within
// 2 s in an optimised build; the sanitizers' builds run the same work many times slower.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double hangLimitMs = 30000.0;
#else
constexpr double hangLimitMs = 2000.0;
#endif

// The temporary HOME of this test binary (set before any instance exists) and its models
// folder, with a random key installed and the model files the tests name:
//   "hostgood" (a network of the built-in architecture), "second" (the same network again),
//   "badpadding", "wrongkey", "fifo" (a FIFO), "zero" (a link to /dev/zero), "escape" (a link
//   to a model outside the folder), "huge" (above the size cap).
struct HostModels
{
    static const HostModels& get();
    juce::File home, folder;
};

// Recalls the model through the instance's own state with another "current_model".
inline void selectModel (quenvald::host::HostedPlugin& plugin, const juce::String& name)
{
    plugin.restorePluginBlob (quenvald::test::withRootAttribute (plugin.savePluginBlob(), "current_model", name));
}

inline juce::String currentModelOf (quenvald::host::HostedPlugin& plugin)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (plugin.savePluginBlob().getData(), (int) plugin.savePluginBlob().getSize());
    return xml != nullptr ? xml->getStringAttribute ("current_model") : juce::String();
}
} // namespace drevnik::test
