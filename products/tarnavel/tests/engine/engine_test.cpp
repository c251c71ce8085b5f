// The speech chain engine without a processor: exact delay at every rate and block size,
// transparency with every stage at 0, followers, no allocation while processing.

#include "test_utils.h"

#include "alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tarnavel::test
{
namespace
{
    float maxDelayedError (const std::vector<float>& in, const std::vector<float>& out, int delay, int from = 0)
    {
        float err = 0.0f;
        for (int i = std::max (from, delay); i < (int) out.size(); ++i)
            err = std::max (err, std::abs (out[(size_t) i] - in[(size_t) (i - delay)]));
        return err;
    }

    float maxAbs (const std::vector<float>& x, int from, int to)
    {
        float m = 0.0f;
        for (int i = from; i < to; ++i)
            m = std::max (m, std::abs (x[(size_t) i]));
        return m;
    }
} // namespace

TEST (TarnavelEngine, LatencyAtEachRate)
{
    EXPECT_EQ (SpeechChainEngine::computeLatency (44100.0), 3120);
    EXPECT_EQ (SpeechChainEngine::computeLatency (48000.0), 3120);

    // Converted rates: about 3120 scaled to the rate, plus the converters and the gathering block.
    for (double rate : { 22050.0, 32000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 })
    {
        const int l = SpeechChainEngine::computeLatency (rate);
        const double nominal = 3120.0 * rate / 48000.0;
        EXPECT_GT (l, nominal) << rate;
        EXPECT_LT (l, nominal + SpeechChainEngine::convertedBlock * rate / 48000.0 + 300.0) << rate;
    }
}

// With every stage off, or every stage on at 0 with networks installed, the output is the input
// delayed by exactly the latency from the first sample, whatever the blocks.
TEST (TarnavelEngine, TransparentAndExactlyDelayedAtEveryBlockSize)
{
    const auto in = noise (48000, 0.1f, 5);

    for (bool withNetworks : { false, true })
        for (double rate : { 44100.0, 48000.0 })
            for (int block : { 1, 64, 441, 1000, 4096, 8192, 0 })
            {
                SpeechChainEngine e;
                if (withNetworks)
                {
                    e.denoiseModel.install (denoiseNetwork());
                    e.eqModel.install (eqNetwork());
                }
                const auto s = withNetworks ? allAtZero() : allOff();
                e.settings = &s;
                e.prepare (rate, 512);

                const auto out = run (e, in, block);
                const int latency = e.getLatency();
                ASSERT_EQ (latency, 3120);
                EXPECT_LT (maxAbs (out, 0, latency), 1.0e-6f) << "early output, block " << block;
                EXPECT_LT (maxDelayedError (in, out, latency), 1.0e-5f)
                    << "networks " << withNetworks << " rate " << rate << " block " << block;
            }
}

// Converted rates: a band-limited signal comes out delayed by the reported latency, steadily.
TEST (TarnavelEngine, ConvertedRatesKeepTheReportedDelay)
{
    for (double rate : { 22050.0, 32000.0, 88200.0, 96000.0, 192000.0 })
        for (int block : { 441, 4096, 0 })
        {
            SpeechChainEngine e;
            const auto s = allOff();
            e.settings = &s;
            e.prepare (rate, 512);

            const int n = (int) rate * 2;
            std::vector<float> in ((size_t) n);
            for (int i = 0; i < n; ++i)
                in[(size_t) i] = 0.1f * std::sin (2.0 * M_PI * 440.0 * i / rate) + 0.05f * std::sin (2.0 * M_PI * 2500.0 * i / rate);

            const auto out = run (e, in, block);
            EXPECT_LT (maxDelayedError (in, out, e.getLatency(), e.getLatency() + 4096), 2.0e-3f) << rate << " block " << block;
        }
}

TEST (TarnavelEngine, ChainBypassOnlyDelays)
{
    SpeechChainEngine e;
    e.denoiseModel.install (denoiseNetwork());
    e.eqModel.install (eqNetwork());
    SpeechChainSettings s; // defaults: every stage on
    s.bypassOn = true;
    s.loudnessGainDb = 12.0f;
    e.settings = &s;
    e.prepare (48000.0, 512);

    const auto in = noise (20000, 0.5f, 8);
    const auto out = run (e, in, 512);
    EXPECT_LT (maxDelayedError (in, out, 3120), 1.0e-5f);
}

TEST (TarnavelEngine, FollowerAppliesCopiedGainsAndRunsNoNetwork)
{
    SpeechChainEngine master, follower;
    for (auto* e : { &master, &follower })
    {
        e->denoiseModel.install (denoiseNetwork());
        e->eqModel.install (eqNetwork());
        e->prepare (48000.0, 512);
    }
    follower.isFollower = true;

    auto in = noise (48000, 0.1f, 4);
    std::vector<float> a = in, b = in;
    for (int start = 0; start < (int) in.size(); start += 512)
    {
        const int n = std::min (512, (int) in.size() - start);
        master.processBlock (a.data() + start, n);
        follower.copyDenoiseGains (master.denoiseGains);
        follower.copyEqGains (master.eqGains);
        follower.autoGainDb.store (master.autoGainDb.load());
        follower.processBlock (b.data() + start, n);
    }

    EXPECT_EQ (follower.speechPresence.load(), 0.0f);
    EXPECT_EQ (follower.eqModel.gru1State, decltype (follower.eqModel.gru1State) {});
    EXPECT_EQ (follower.loudnessMeter.getMomentaryLoudness(), LoudnessMeter::floorLufs);
    // Same input, same gains: the same output as the master.
    EXPECT_LT (maxDelayedError (a, b, 0), 1.0e-6f);
    EXPECT_NE (master.denoiseGains, std::vector<float> (394, 0.0f));
}

TEST (TarnavelEngine, ProcessingAllocatesNothing)
{
    for (double rate : { 48000.0, 96000.0 })
    {
        SpeechChainEngine e;
        e.denoiseModel.install (denoiseNetwork());
        e.eqModel.install (eqNetwork());
        SpeechChainSettings s;
        s.autoLevelOn = true;
        e.settings = &s;
        e.prepare (rate, 4096);

        auto x = noise (60000, 0.2f, 2);
        quenvald::test::AllocationScope scope;
        x = run (e, std::move (x), 0); // moved in and out: the test itself allocates nothing
        EXPECT_EQ (scope.count(), 0u) << rate;
    }
}
} // namespace tarnavel::test
