// Brisquel's host bypass as a host sees it: the bypassed blocks are the dry input delayed by
// the latency, and the engines get none of them, so when the host switches the bypass off the
// processed stream continues where it stopped (here at Reduction 0, where the path passes the
// input, so the continuation shows sample for sample).

#include "HostConformance.h"

using quenvald::host::HostedPlugin;
using namespace quenvald::test;

TEST (BrisquelHostBypass, TheEnginesGetNothingWhileTheHostBypasses)
{
    auto plugin = loadBundle();
    ASSERT_NE (plugin, nullptr);
    constexpr int reductionIndex = 1;
    plugin->setParameter (reductionIndex, 0.0f);
    plugin->prepare (48000, 512);
    const int latency = plugin->latency();
    ASSERT_EQ (latency, 6144);

    const auto x = quenvald::host::makeNoise (2, 48000, 0.5f, 31);
    auto part = [&] (int from, int length) {
        juce::AudioBuffer<float> b (2, length);
        for (int ch = 0; ch < 2; ++ch)
            b.copyFrom (ch, 0, x, ch, from, length);
        return b;
    };
    const auto a = part (0, 20000), b = part (20000, 16000), c = part (36000, 12000);

    plugin->stream (a, 512);
    plugin->setBypassed (true);
    const auto bypassed = plugin->stream (b, 512);
    plugin->setBypassed (false);
    const auto resumed = plugin->stream (c, 512);

    // Bypassed: the dry signal of the moment, delayed by the latency.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            ASSERT_EQ (bypassed.getSample (ch, i), x.getSample (ch, 20000 + i - latency)) << "ch " << ch << ", " << i;

    // Resumed: what the engines saw is a and then c, nothing of b.
    float largest = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < c.getNumSamples(); ++i)
        {
            const int k = 20000 + i - latency;
            const float expected = k < 20000 ? a.getSample (ch, k) : c.getSample (ch, k - 20000);
            largest = std::max (largest, std::abs (resumed.getSample (ch, i) - expected));
        }
    EXPECT_LT (largest, 1e-5f);
}
