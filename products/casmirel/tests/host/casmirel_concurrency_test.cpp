// Casmirel through the real bundle with the audio thread streaming stereo blocks of changing
// sizes while one thread automates the mode switch and the shaping parameters and the message
// thread recalls states with other static curves and opens and closes the editor. Meant for the
// AddressSanitizer and ThreadSanitizer builds; in every build the audio stays finite, and the
// instance afterwards, in static mode with a flat curve, passes the input delayed by exactly
// the latency it reports.

#include "HostConformance.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using quenvald::host::BlockSizes;
using quenvald::host::HostEnvironment;
using namespace quenvald::test;

namespace
{
constexpr int maxReductionIndex = 0, amountIndex = 2, makeupStaticIndex = 8, spectralIndex = 9, bypassIndex = 10,
              staticModeIndex = 24, expertIndex = 25;

juce::String curveHex (float value)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 309; ++i)
    {
        unsigned char b[4];
        const float v = value * (float) i / 308.0f;
        std::memcpy (b, &v, 4);
        for (unsigned char c : b)
        {
            s += digits[c >> 4];
            s += digits[c & 15];
        }
    }
    return juce::String (s);
}

juce::AudioBuffer<float> noiseBuffer (int channels, int length, juce::int64 seed)
{
    juce::AudioBuffer<float> b (channels, length);
    juce::Random r (seed);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
            b.setSample (ch, i, 0.3f * (2.0f * r.nextFloat() - 1.0f));
    return b;
}
} // namespace

TEST (CasmirelConcurrency, ModeSwitchesAutomationCurveRecallsAndEditorWhileAudioRuns)
{
    const BlockSizes blockSizes (std::vector<int> { 1, 64, 441, 1000, 4096, 7, 333, 2048, 129 });
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    plugin->prepare (48000, blockSizes.largest());

    std::vector<juce::MemoryBlock> states;
    for (int i = 0; i < 3; ++i)
    {
        plugin->setParameter (staticModeIndex, i == 1 ? 1.0f : 0.0f);
        states.push_back (withRootAttribute (plugin->savePluginBlob(), "gains", curveHex (0.5f * (float) i)));
    }

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 }, nonFinite { 0 };

    std::thread audio ([&] {
        const auto input = noiseBuffer (2, 96000, 5);
        juce::AudioBuffer<float> block (2, blockSizes.largest());
        int offset = 0;
        for (size_t b = 0; ! stop.load(); ++b)
        {
            const int n = blockSizes.sizeOf (b);
            if (offset + n > input.getNumSamples())
                offset = 0;
            block.setSize (2, n, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input, ch, offset, n);
            if (b % 17 == 3)
                block.clear(); // silent blocks let a mode switch reach the latency
            offset += n;
            plugin->processBlock (block);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    if (! std::isfinite (block.getSample (ch, i)))
                        nonFinite.fetch_add (1);
            blocks.fetch_add (1);
        }
    });

    std::thread automation ([&] {
        juce::Random random (11);
        const int indices[] = { staticModeIndex, amountIndex, maxReductionIndex, spectralIndex, bypassIndex, expertIndex, makeupStaticIndex };
        while (! stop.load())
        {
            plugin->setParameter (indices[random.nextInt (juce::numElementsInArray (indices))], random.nextFloat());
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });

    const bool withEditor = hasDisplay();
    const auto png = juce::File::createTempFile (".png");
    for (int i = 0; i < 45; ++i)
    {
        plugin->restorePluginBlob (states[(size_t) (i % 3)]);
        EXPECT_GT (plugin->saveState().getSize(), 9u);
        if (withEditor && i % 9 == 4)
        {
            juce::String error;
            EXPECT_TRUE (plugin->snapshotEditor (png, 100, &error)) << error;
        }
        HostEnvironment::pumpMessages (5);
    }
    png.deleteFile();
    waitForBlocks (blocks, 300);

    stop = true;
    audio.join();
    automation.join();

    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_GT (blocks.load(), 300);
    if (! withEditor)
        std::cout << "[   NOTE   ] no display: the editor was not opened (run under xvfb-run)\n";
    EXPECT_EQ (plugin->instance().getActiveEditor(), nullptr);

    // Static mode with a flat curve and no make-up, the engine's own switch off: after a silent
    // block (which applies the mode's delay) and the message thread's report, the output is the
    // input delayed by the reported latency.
    plugin->restorePluginBlob (withRootAttribute (plugin->savePluginBlob(), "gains", curveHex (0.0f)));
    plugin->setParameter (staticModeIndex, 1.0f);
    plugin->setParameter (bypassIndex, 0.0f);
    plugin->setParameter (makeupStaticIndex, 0.0f);
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    plugin->processBlock (silence);
    HostEnvironment::pumpMessages (100);
    const int latency = plugin->latency();
    EXPECT_EQ (latency, 2048);
    const auto input = noiseBuffer (2, 48000, 21);
    const auto output = plugin->stream (input, blockSizes);
    EXPECT_LT (quenvald::host::maxDelayedDifference (input, output, latency, 2 * latency + 1024), 1.0e-5f);
}
