#include "tarnavel/Dynamics.h"

#include "alloc_counter.h"
#include "test_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace tarnavel;
using tarnavel::test::dbToGain;
using tarnavel::test::gainToDb;

namespace
{
// Output level in dB of a compressor settled on a constant input at levelDb.
double settledOutputDb (Compressor& c, double levelDb, bool autoMakeUp)
{
    std::vector<float> x (48000, (float) dbToGain (levelDb));
    c.process (x.data(), (int) x.size(), autoMakeUp);
    return gainToDb (x.back());
}
} // namespace

// Static curves per level with the processed share alone (mix 1): threshold, ratio, 5 dB knee
// and automatic make-up. Expected output levels worked out by hand from the level table:
// level 0: -24 dBFS, 5:1, make-up 9.6; level 1: -22, 3:1, 22/3; level 2: -20, 2:1, 5.
TEST (CompressorTest, StaticCurveOfEveryLevel)
{
    struct Point
    {
        int level;
        double inDb, outDb;
    };
    const Point points[] = {
        // level 0: mix = a / 1.2, so a = 1.2 gives the curve alone
        { 0, -40.0, -30.4 },   // below the knee: make-up only
        { 0, -26.5, -16.9 },   // knee start
        { 0, -24.0, -14.9 },   // threshold: -0.8 * 0.5 * 2.5^2 / 5 = -0.5
        { 0, -21.5, -13.9 },   // knee end: -2
        { 0, -12.0, -12.0 },   // 12 dB over: -9.6
        { 0, 0.0, -9.6 },      // 24 dB over: -19.2
        // level 1 (a = 1.5)
        { 1, -40.0, -32.667 },
        { 1, -22.0, -15.083 }, // -2/3 * 0.625 = -0.4167
        { 1, -19.5, -13.833 }, // -1.6667
        { 1, -10.0, -10.667 }, // -8
        { 1, 0.0, -7.333 },    // -14.667
        // level 2 (a = 2)
        { 2, -40.0, -35.0 },
        { 2, -20.0, -15.3125 }, // -0.3125
        { 2, -17.5, -13.75 },   // -1.25
        { 2, -8.0, -9.0 },      // -6
        { 2, 0.0, -5.0 },       // -10
    };
    const float fullMixAmount[3] = { 1.2f, 1.5f, 2.0f };

    for (double rate : { 44100.0, 48000.0 })
        for (const auto& p : points)
        {
            Compressor c;
            configureCompressor (c, rate);
            setUpCompressorLevel (c, p.level, fullMixAmount[p.level]);
            ASSERT_FLOAT_EQ (c.mix, 1.0f);
            EXPECT_NEAR (settledOutputDb (c, p.inDb, true), p.outDb, 0.2)
                << "level " << p.level << " input " << p.inDb << " dBFS at " << rate;
        }
}

// With the real mix the dry share passes at unity: level 1 at 25 % and level 0 at 100 %.
TEST (CompressorTest, MixedCurveAndSetUp)
{
    struct Case
    {
        int level;
        float amount;
        double quietGainDb, fullScaleGainDb;
    };
    const Case cases[] = { { 1, 0.25f, 1.73, -0.87 }, { 0, 1.0f, 8.6, -7.1 } };

    for (const auto& k : cases)
    {
        Compressor c;
        configureCompressor (c, 48000.0);
        setUpCompressorLevel (c, k.level, k.amount);
        EXPECT_NEAR (settledOutputDb (c, -40.0, true) + 40.0, k.quietGainDb, 0.05);
        EXPECT_NEAR (settledOutputDb (c, 0.0, true), k.fullScaleGainDb, 0.05);
    }

    // An unknown level leaves the set-up alone.
    Compressor c;
    setUpCompressorLevel (c, 1, 0.5f);
    const float t = c.thresholdDb, s = c.slope, m = c.mix;
    setUpCompressorLevel (c, 7, 0.9f);
    EXPECT_EQ (c.thresholdDb, t);
    EXPECT_EQ (c.slope, s);
    EXPECT_EQ (c.mix, m);
}

// The time constants follow the rate given: after a jump the gain covers 1 - 1/e of the way
// in 1 ms (attack) at 44.1 kHz as at 48 kHz.
TEST (CompressorTest, AttackTimeFollowsTheRate)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        Compressor c;
        configureCompressor (c, rate);
        setUpCompressorLevel (c, 1, 1.5f);
        const float target = c.computeGainDb (0.0f - c.thresholdDb);
        int crossing = -1;
        for (int i = 0; i < 1000 && crossing < 0; ++i)
        {
            float one = 1.0f;
            c.process (&one, 1, false);
            if (c.gainDb <= target * (1.0f - std::exp (-1.0f)))
                crossing = i + 1;
        }
        EXPECT_NEAR (crossing, rate * 0.001, 1.0) << rate;
    }
}

TEST (LookAheadLimiterTest, BypassIsAPureDelayOf48Samples)
{
    LookAheadLimiter l;
    configureLookAheadLimiter (l, 48000.0);
    auto x = tarnavel::test::sine (3000.0, 48000.0, 1000, 1.5); // well above the threshold
    auto y = x;
    l.process (y.data(), 300, true);
    l.process (y.data() + 300, 700, true);
    for (int i = 0; i < 48; ++i)
        ASSERT_EQ (y[(size_t) i], 0.0f);
    for (int i = 48; i < 1000; ++i)
        ASSERT_EQ (y[(size_t) i], x[(size_t) i - 48]) << i;

    // The engine's reset empties the ring.
    l.resetLookAhead();
    std::vector<float> z (48, 0.0f);
    l.process (z.data(), 48, true);
    for (float v : z)
        EXPECT_EQ (v, 0.0f);
}

TEST (FinalLimiterTest, OneThousandToOneAboveMinus2)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        Compressor f;
        configureFinalLimiter (f, rate);
        EXPECT_EQ (f.attackCoeff, 1.0f);
        EXPECT_EQ (f.releaseCoeff, 1.0f);

        const struct
        {
            double inDb, outDb;
        } cases[] = { { 0.0, -1.998 }, { 6.0, -1.992 }, { -2.0, -2.0 }, { -10.0, -10.0 }, { 20.0, -1.978 } };
        for (const auto& k : cases)
            for (float sign : { 1.0f, -1.0f })
            {
                float x = sign * (float) dbToGain (k.inDb);
                f.process (&x, 1, false);
                EXPECT_NEAR (gainToDb (std::abs (x)), k.outDb, 1.0e-3) << k.inDb;
            }
    }
}

// Hard transients through the end of the chain (look-ahead limiter, then the brick-wall stage):
// single-sample +12 dBFS spikes, a +12 dBFS sine burst out of quiet noise and square steps. The
// 1000:1 curve lets 0.001 dB through per dB of overshoot: a lone +12 dBFS spike (which the
// look-ahead hold deliberately ignores) leaves at -1.986 dBFS; the burst and the steps, which
// the look-ahead limiter catches, never leave above -1.99 dBFS.
TEST (FinalLimiterTest, HardTransientsStayAtTheCeiling)
{
    const int n = 48000;
    std::vector<float> x ((size_t) n, 0.0f);
    tarnavel::test::Random r (3);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = (float) (0.05 * r.uniform());
    for (int i = 1000; i < 10000; i += 1777)
        x[(size_t) i] = (i % 2 ? 4.0f : -4.0f); // +12 dBFS spikes
    for (int i = 12000; i < 16000; ++i)
        x[(size_t) i] = (float) (3.98 * std::sin (2.0 * test::pi * 997.0 * i / 48000.0));
    for (int i = 20000; i < 30000; ++i)
        x[(size_t) i] = ((i / 200) % 2 ? 3.0f : -3.0f);

    LookAheadLimiter l;
    Compressor f;
    configureLookAheadLimiter (l, 48000.0);
    configureFinalLimiter (f, 48000.0);

    float spikePeak = 0.0f, peak = 0.0f;
    for (int start = 0; start < n; start += 512)
    {
        const int count = std::min (512, n - start);
        l.process (x.data() + start, count, false);
        f.process (x.data() + start, count, false);
        for (int i = start; i < start + count; ++i)
            (i < 11000 ? spikePeak : peak) = std::max (i < 11000 ? spikePeak : peak, std::abs (x[(size_t) i]));
    }
    EXPECT_LE (gainToDb (spikePeak), -2.0 + 0.001 * 14.0 + 1.0e-4);
    EXPECT_LE (gainToDb (peak), -1.99);
    EXPECT_GT (gainToDb (peak), -2.5); // a ceiling, not a mute
}

// A non-finite sample costs that sample, never the stage's state; no stage allocates.
TEST (DynamicsTest, NonFiniteInputAndNoAllocation)
{
    Compressor c, f;
    LookAheadLimiter l;
    configureCompressor (c, 48000.0);
    setUpCompressorLevel (c, 0, 1.0f);
    configureLookAheadLimiter (l, 48000.0);
    configureFinalLimiter (f, 48000.0);

    auto x = tarnavel::test::sine (440.0, 48000.0, 10000, 0.9);
    x[100] = NAN;
    x[200] = INFINITY;
    x[300] = -INFINITY;

    quenvald::test::AllocationScope scope;
    c.process (x.data(), 5000, true);
    l.process (x.data(), 5000, false);
    f.process (x.data(), 5000, false);
    c.process (x.data() + 5000, 5000, true);
    l.process (x.data() + 5000, 5000, false);
    f.process (x.data() + 5000, 5000, false);
    EXPECT_EQ (scope.count(), 0u);

    EXPECT_TRUE (std::isfinite (c.gainDb));
    EXPECT_TRUE (std::isfinite (l.gainDb));
    EXPECT_TRUE (std::isfinite (f.gainDb));
    for (int i = 1000; i < 10000; ++i)
        ASSERT_TRUE (std::isfinite (x[(size_t) i])) << i;
}
