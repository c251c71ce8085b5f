// Ulvento through the real bundle: the latency while the high-quality mode is switched with
// audio running, and the host's bypass in and out without a gap, at every rate.

#include "HostConformance.h"

#include <quenvald/StreamingRateConverter.h>

#include <cmath>

using quenvald::host::BlockSizes;
using quenvald::host::HostedPlugin;
using namespace quenvald::test;

namespace
{
constexpr int outputGainIndex = 1, mixIndex = 2, hqIndex = 5;
const double allRates[] = { 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };

// The latency of a mode: 0 or 3 at 44.1 and 48 kHz, the converted path's delay elsewhere.
int expectedLatency (double rate, bool hq)
{
    const int internalDelay = hq ? 3 : 0;
    if (rate == 44100.0 || rate == 48000.0)
        return internalDelay;
    return quenvald::StreamingRateConverter::computeLatency (rate, rate == 88200.0 ? 44100.0 : 48000.0, internalDelay);
}

// Mix 0 at 0 dB: the output is the input delayed by the latency. (0 dB is reached from another
// value: a host's 0.5 equals the reading of the 0.001 dB default.)
void makeTransparent (HostedPlugin& p)
{
    p.setParameter (mixIndex, 0.0f);
    p.setParameter (outputGainIndex, 0.6f);
    p.setParameter (outputGainIndex, 0.5f);
}
} // namespace

TEST (UlventoHost, SwitchingHqWhileAudioRunsKeepsTheLatencyExact)
{
    // The mode changes every 3000 samples; an impulse 1000 samples after each change comes out
    // at the latency the host reads after it, and that latency is the mode's.
    const std::vector<BlockSizes> blockSets { 1, 441, 1000, std::vector<int> { 1, 480, 17, 1000, 64, 441, 3 } };
    for (double rate : allRates)
        for (const auto& blocks : blockSets)
        {
            auto plugin = loadBundle (rate, blocks.largest());
            ASSERT_NE (plugin, nullptr);
            makeTransparent (*plugin);
            plugin->prepare (rate, blocks.largest());

            const int period = 3000, switches = 6;
            auto input = quenvald::host::makeNoise (2, period * switches, 1.0e-3f, 7);
            for (int k = 0; k < switches; ++k)
                for (int c = 0; c < 2; ++c)
                    input.setSample (c, k * period + 1000, 0.5f);

            std::vector<std::pair<int64_t, int>> seen; // (position, latency the host reads there)
            int64_t nextSwitch = 0;
            const auto output = plugin->stream (input, blocks, [&] (size_t, int64_t position) {
                seen.emplace_back (position, plugin->latency());
                if (position >= nextSwitch)
                {
                    plugin->setParameter (hqIndex, (nextSwitch / period) % 2 == 0 ? 1.0f : 0.0f);
                    nextSwitch += period;
                }
            });

            for (int k = 0; k < switches; ++k)
            {
                const int64_t impulse = k * period + 1000;
                int reported = -1;
                for (const auto& [position, latency] : seen)
                    if (position > impulse)
                    {
                        reported = latency;
                        break;
                    }
                const int expected = expectedLatency (rate, k % 2 == 0);
                const auto where = ::testing::Message() << rate << " Hz, blocks " << blocks.describe() << ", switch " << k;
                EXPECT_EQ (reported, expected) << where;
                int64_t peak = impulse - 100;
                for (int64_t i = impulse - 100; i < impulse + 900; ++i)
                    if (std::fabs (output.getSample (0, (int) i)) > std::fabs (output.getSample (0, (int) peak)))
                        peak = i;
                EXPECT_EQ (peak - impulse, expected) << where;
            }
        }
}

TEST (UlventoHost, HostBypassInAndOutLosesNoSample)
{
    // A sine through the host's bypass, processing (mix 0) and the bypass again: the output
    // stays the input delayed by the latency around each switch, in both modes.
    for (bool hq : { false, true })
        for (double rate : allRates)
            for (int block : { 512, 441 })
            {
                auto plugin = loadBundle (rate, block);
                ASSERT_NE (plugin, nullptr);
                makeTransparent (*plugin);
                plugin->setParameter (hqIndex, hq ? 1.0f : 0.0f);
                plugin->setBypassed (true);
                plugin->prepare (rate, block);
                const int latency = plugin->latency();
                EXPECT_EQ (latency, expectedLatency (rate, hq)) << rate;

                const int n = 30 * block;
                juce::AudioBuffer<float> input (2, n);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                        input.setSample (c, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * i / rate + c));
                const auto output = plugin->stream (input, block, [&] (size_t index, int64_t) {
                    if (index == 10)
                        plugin->setBypassed (false);
                    if (index == 20)
                        plugin->setBypassed (true);
                });
                EXPECT_EQ (plugin->latency(), latency);
                const auto where = ::testing::Message() << (hq ? "HQ" : "standard") << ", " << rate << " Hz, blocks of " << block;
                for (int c = 0; c < 2; ++c)
                    for (int i = latency; i < n; ++i)
                        ASSERT_NEAR (output.getSample (c, i), input.getSample (c, i - latency), 1e-4f)
                            << where << ", channel " << c << ", sample " << i << " (switches at " << 10 * block << " and "
                            << 20 * block << ")";
            }
}

namespace
{
// A private HOME holding the settings file with "ui_scaling" set to `value`.
void storeUiScaling (const PrivateHome& home, const juce::String& value)
{
    const auto file = home.folder.getChildFile (".config/Quenvald/Ulvento.settings");
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"ui_scaling\" val=\""
                          + value + "\"/>\n</PROPERTIES>\n");
}
} // namespace

TEST (UlventoHost, StoredUiScaleComesBackThroughTheWrapper)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display; run under xvfb-run";
    struct Case
    {
        const char* stored;
        int width, height;
    };
    for (const auto& c : { Case { "2x", 480, 880 }, Case { "1x", 300, 550 }, Case { "", 300, 550 } })
    {
        PrivateHome home ("ulvento-home");
        if (*c.stored != 0)
            storeUiScaling (home, c.stored);
        auto plugin = loadBundle();
        ASSERT_NE (plugin, nullptr);
        plugin->prepare (48000, 512);
        juce::String error;
        const auto image = snapshotEditorImage (*plugin, error);
        ASSERT_TRUE (image.isValid()) << error;
        std::printf ("[ ui scale ] stored \"%s\": the host's window %d x %d\n", c.stored, image.getWidth(), image.getHeight());
        EXPECT_EQ (image.getWidth(), c.width) << c.stored;
        EXPECT_EQ (image.getHeight(), c.height) << c.stored;
    }
}
