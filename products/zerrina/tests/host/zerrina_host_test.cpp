// Zerrina through the real bundle: non-finite input never reaches the output and is gone with
// its block, at the host rates with and without conversion; the trained network's behaviour
// from a fresh instance; a restored state heard from the first block; the network path's
// impulse exactly on the latency; host bypass switches without a seam; animation, parameter
// changes and the editor while audio runs.

#include "HostConformance.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using quenvald::host::HostedPlugin;
using namespace quenvald::test;

namespace
{
constexpr int driveIndex = 0, bypassIndex = 1, noiseIndex = 2, outputIndex = 3;

bool allFinite (const juce::AudioBuffer<float>& b, int start, int n)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = start; i < start + n; ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}

double rms (const juce::AudioBuffer<float>& b, int start, int n)
{
    double s = 0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = start; i < start + n; ++i)
            s += (double) b.getSample (c, i) * b.getSample (c, i);
    return std::sqrt (s / (double) (n * b.getNumChannels()));
}

juce::AudioBuffer<float> sine (int channels, int n, double cyclesPerSample, float amp)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, amp * (float) std::sin (6.283185307179586 * cyclesPerSample * (double) i + 0.5 * c));
    return b;
}
} // namespace

TEST (ZerrinaHost, RestoredStateIsHeardFromTheFirstBlock)
{
    // A project saved at drive 10 and output -15 dB.
    juce::MemoryBlock blob;
    {
        auto saved = loadBundle (48000.0, 512);
        ASSERT_NE (saved, nullptr);
        saved->setParameter (driveIndex, 1.0f);
        saved->setParameter (outputIndex, 0.0f);
        blob = saved->savePluginBlob();
    }
    // 375 Hz at 48 kHz: every 512-sample block holds the same four cycles, so once the gains
    // stand still every block sounds alike.
    const int block = 512, blocks = 160;
    const auto input = sine (2, block * blocks, 375.0 / 48000.0, 0.1f);
    for (bool beforePrepare : { true, false })
    {
        auto plugin = loadBundle (48000.0, block);
        ASSERT_NE (plugin, nullptr);
        if (beforePrepare)
        {
            plugin->restorePluginBlob (blob); // as a host loads a project
            plugin->prepare (48000.0, block);
        }
        else
        {
            plugin->prepare (48000.0, block);
            auto warm = sine (2, block * 8, 375.0 / 48000.0, 0.1f);
            plugin->stream (warm, block); // running at the defaults
            plugin->restorePluginBlob (blob);
        }
        const auto out = plugin->stream (input, block);
        const double first = rms (out, 128, block - 128);
        const double settled = rms (out, (blocks - 1) * block + 128, block - 128);
        EXPECT_NEAR (first / settled, 1.0, 0.02) << (beforePrepare ? "restored before preparing" : "restored while running");
    }
}

TEST (ZerrinaHost, NetworkPathImpulseComesOutExactlyAfterTheLatency)
{
    // The conformance suite measures the "bypass" path; this is the network itself (drive 0).
    const std::vector<quenvald::host::BlockSizes> blockSets {
        1, 441, 480, 1000, 4096, std::vector<int> { 1, 480, 17, 4096, 64, 1000, 3, 8192, 441, 2 },
    };
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    for (double rate : { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
        for (const auto& blocks : blockSets)
        {
            const auto measured = plugin->measureImpulse (rate, blocks, 1024, 311);
            EXPECT_EQ (measured.delay, plugin->latency()) << rate << " Hz, blocks " << blocks.describe() << ", peak " << measured.peak;
        }
}

TEST (ZerrinaHost, HostBypassSwitchesKeepTheStreamContinuous)
{
    // The engine's "bypass" on: processed and host-bypassed blocks both give the input delayed
    // by the latency, so around every switch of the host's bypass the output stays on it.
    for (double rate : { 96000.0, 192000.0 })
    {
        auto plugin = loadBundle (rate, 512);
        ASSERT_NE (plugin, nullptr);
        plugin->setParameter (bypassIndex, 1.0f);
        plugin->prepare (rate, 512);
        const int latency = plugin->latency();
        const auto input = sine (2, 512 * 60, 1000.0 / rate, 0.5f);
        const auto out = plugin->stream (input, std::vector<int> { 512, 333, 512 }, [&] (size_t k, int64_t) {
            plugin->setBypassed ((k >= 10 && k < 15) || k == 20 || (k >= 30 && k < 40) || k == 45 || k == 46);
        });
        EXPECT_LT (quenvald::host::maxDelayedDifference (input, out, latency, 4096), 1e-4f) << rate << " Hz";
    }
}

TEST (ZerrinaHost, NonFiniteBurstIsGoneWithinItsBlock)
{
    for (double rate : { 48000.0, 44100.0, 96000.0, 22050.0, 176400.0 })
    {
        auto plugin = loadBundle (rate, 512);
        ASSERT_NE (plugin, nullptr);
        plugin->prepare (rate, 512);
        plugin->setParameter (driveIndex, 0.6f);
        const int block = 512;
        auto signal = quenvald::host::makeNoise (2, block * 40, 0.25f, 3);
        auto clean = signal;
        // A burst of NaN and infinities in block 10, in both channels.
        for (int c = 0; c < 2; ++c)
            for (int i = 10 * block + 100; i < 10 * block + 164; ++i)
                signal.setSample (c, i, (i % 3 == 0) ? std::numeric_limits<float>::quiet_NaN()
                                                     : (i % 3 == 1 ? std::numeric_limits<float>::infinity()
                                                                   : -std::numeric_limits<float>::infinity()));
        const auto out = plugin->stream (signal, block);
        for (int b = 0; b < 40; ++b)
        {
            int firstBad = -1;
            for (int c = 0; c < 2 && firstBad < 0; ++c)
                for (int i = 0; i < block; ++i)
                    if (! std::isfinite (out.getSample (c, b * block + i)))
                    {
                        firstBad = i;
                        break;
                    }
            ASSERT_EQ (firstBad, -1) << rate << " Hz, block " << b;
        }

        // From the next block on the network sounds as before: comparable level, and the
        // drive still saturates it (not a silent or reset-stuck path).
        const double before = rms (out, 2 * block, 8 * block);
        const double after = rms (out, 12 * block, 20 * block);
        EXPECT_GT (after, 0.5 * before) << rate;
        EXPECT_LT (after, 2.0 * before) << rate;
    }
}

TEST (ZerrinaHost, FreshInstanceMeetsTheBehaviouralReference)
{
    // Drive 0 (gain 10^-0.6), output 0 dB (x 1.6), noise suppressed: a host input of c / gD
    // drives the network with c, and the output is 1.6 * f(c) / gD.
    const double gD = std::pow (10.0, -0.6);
    const struct
    {
        float level, reference;
    } points[] = { { 0.01f, 0.0066f }, { 1.0f, 0.56f }, { -1.0f, -0.70f }, { 10.0f, 0.52f }, { -10.0f, -1.41f } };
    for (const auto& p : points)
    {
        auto plugin = loadBundle (48000.0, 16);
        ASSERT_NE (plugin, nullptr);
        plugin->prepare (48000.0, 16);
        juce::AudioBuffer<float> in (2, 16);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 16; ++i)
                in.setSample (c, i, (float) (p.level / gD));
        const auto out = plugin->stream (in, 16);
        const double settled = out.getSample (0, 12) * gD / 1.6;
        EXPECT_NEAR (settled, p.reference, 0.05 * std::abs (p.reference)) << "constant " << p.level;
    }
}

TEST (ZerrinaHost, AutomationAndEditorWhileAudioRuns)
{
    auto plugin = loadBundle (96000.0, 256);
    ASSERT_NE (plugin, nullptr);
    plugin->prepare (96000.0, 256);
    std::atomic<bool> running { true };
    std::atomic<bool> finite { true };
    std::thread audio ([&] {
        auto noise = quenvald::host::makeNoise (2, 256, 0.3f, 9);
        int n = 0;
        while (running.load())
        {
            juce::AudioBuffer<float> b (noise);
            plugin->processBlock (b);
            if (! allFinite (b, 0, b.getNumSamples()))
                finite = false;
            if (++n % 7 == 0)
            {
                plugin->setParameter (driveIndex, (float) ((n / 7) % 11) / 10.0f);
                plugin->setParameter (bypassIndex, (n / 7) % 5 == 0 ? 1.0f : 0.0f);
                plugin->setParameter (noiseIndex, (n / 7) % 2 == 0 ? 1.0f : 0.0f);
                plugin->setParameter (outputIndex, (float) ((n / 7) % 3) / 2.0f);
            }
        }
    });
    for (int round = 0; round < 3; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->instance().createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), 300);
        EXPECT_EQ (editor->getHeight(), 480);
        quenvald::host::HostEnvironment::pumpMessages (400);
        plugin->instance().editorBeingDeleted (editor.get());
        editor.reset();
    }
    running = false;
    audio.join();
    EXPECT_TRUE (finite.load());
}
