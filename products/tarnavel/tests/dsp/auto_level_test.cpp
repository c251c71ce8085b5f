#include "tarnavel/AutoLevel.h"
#include "tarnavel/LoudnessMeter.h"

#include "alloc_counter.h"
#include "test_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace tarnavel;

namespace
{
constexpr double rate = 48000.0;

// A steady voice-like source scaled to a given mean momentary loudness.
std::vector<float> voiceAt (double lufs, int seconds)
{
    auto x = test::speechLike (rate, (int) rate * seconds, 0.3, 0.5, 11, true);
    LoudnessMeter m;
    m.prepare (rate, 1, 2400);
    double sum = 0;
    int count = 0;
    for (size_t pos = 0; pos + 2400 <= x.size(); pos += 2400)
    {
        m.process (x.data() + pos, 2400);
        if (m.hasFullWindow())
        {
            sum += m.getMomentaryLoudness();
            ++count;
        }
    }
    test::scale (x, test::dbToGain (lufs - sum / count));
    return x;
}

// The loudness stage's loop: gain, then the meter on the output, presence given per block.
struct Loop
{
    LoudnessMeter meter;
    AutoLevel autoLevel;
    std::atomic<float> presence { 0.0f };
    std::vector<float> momentary; // after every block
    std::vector<float> gains;     // after every block
    int blockSize = 512;

    Loop (float target)
    {
        meter.prepare (rate, 1, blockSize);
        autoLevel.reset (target, meter, presence);
    }

    void run (const std::vector<float>& source, double seconds, float target, float level, float speech)
    {
        std::vector<float> block ((size_t) blockSize);
        const long total = (long) (seconds * rate);
        for (long pos = 0; pos < total; pos += blockSize)
        {
            for (int i = 0; i < blockSize; ++i)
                block[(size_t) i] = source[(size_t) ((pos + i) % (long) source.size())];
            presence.store (speech);
            autoLevel.countSamples (blockSize);
            autoLevel.update (meter, presence.load(), target, level);
            autoLevel.applyGain (block.data(), blockSize, autoLevel.autoGainDb.load());
            meter.process (block.data(), blockSize);
            momentary.push_back (meter.getMomentaryLoudness());
            gains.push_back (autoLevel.autoGainDb.load());
        }
    }

    double seconds (size_t blockIndex) const { return (double) (blockIndex + 1) * blockSize / rate; }
};
} // namespace

// Speech at -40, -30 and -12 LUFS settles on each target within the time the speed table
// allows, and the gain overshoots its settled value by no more
// than 2 dB; slower levels take longer.
TEST (AutoLevelTest, SettlesOnEveryTargetWithoutOvershoot)
{
    const double inputs[] = { -40.0, -30.0, -12.0 };
    const float targets[] = { -14.0f, -16.0f, -23.0f, -27.0f };

    for (double in : inputs)
    {
        const auto voice = voiceAt (in, 8);
        double settleTime[3] = {};
        for (int level : { 0, 1, 2 })
            for (float target : targets)
            {
                if (level != 1 && target != -23.0f)
                    continue;
                Loop loop (target);
                const double runSeconds = level == 2 ? 60.0 : 30.0;
                loop.run (voice, runSeconds, target, (float) level, 1.0f);

                const auto speed = autoLevelSpeed (level);
                const double distance = std::abs (target - in);
                // Checks: the distance outside the 3 dB dead zone at the largest step, the drift's
                // build-up, and the last 2 dB into the 1 dB band at the error-only step b * 1.5.
                const double checks = std::max (distance - 3.0, 0.0) / (speed.rate * 11.5)
                                    + speed.driftDivisor / std::max (distance, 3.0) + AutoLevel::maxDriftDb / 0.3
                                    + 2.0 / (speed.rate * AutoLevel::maxErrorDb);
                // Plus the meter's 400 ms window and the 1 s average below.
                const double allowed = 0.4 + 1.0 + checks * AutoLevel::checkPeriod / rate;

                // The output's loudness over the last 5 s (mean of the momentary readings).
                const size_t last5 = (size_t) (5.0 * rate / loop.blockSize);
                double mean = 0.0;
                for (size_t i = loop.momentary.size() - last5; i < loop.momentary.size(); ++i)
                    mean += loop.momentary[i];
                mean /= (double) last5;
                EXPECT_NEAR (mean, target, 1.0) << in << " -> " << target << " level " << level;

                // Settled: from some block on, the gain (averaged over 1 s, as a listener hears
                // it) stays within 1 dB of the gain that brings the input to the target.
                const float ideal = (float) (target - in);
                const size_t perSecond = (size_t) (rate / loop.blockSize);
                std::vector<float> averaged (loop.gains.size());
                double acc = 0.0;
                for (size_t i = 0; i < loop.gains.size(); ++i)
                {
                    acc += loop.gains[i] - (i >= perSecond ? loop.gains[i - perSecond] : 0.0f);
                    averaged[i] = (float) (acc / (double) std::min (i + 1, perSecond));
                }
                size_t settled = averaged.size();
                for (size_t i = averaged.size(); i-- > 0;)
                {
                    if (std::abs (averaged[i] - ideal) > 1.0f)
                        break;
                    settled = i;
                }
                EXPECT_LT (settled, loop.gains.size()) << in << " -> " << target << " level " << level;
                const double t = loop.seconds (std::min (settled, loop.gains.size() - 1));
                EXPECT_LE (t, allowed) << in << " -> " << target << " level " << level;

                float overshoot = 0.0f;
                for (float g : loop.gains)
                    overshoot = std::max (overshoot, ideal > 0.0f ? g - ideal : ideal - g);
                EXPECT_LE (overshoot, 2.0f) << in << " -> " << target << " level " << level;

                if (target == -23.0f)
                    settleTime[level] = t;
                if (getenv ("QV_TRACE"))
                    std::printf ("in %.0f target %.0f level %d: settled after %.2f s (allowed %.2f), overshoot %.2f dB, "
                                 "gain %.2f dB, output %.2f LUFS\n",
                                 in, target, level, t, allowed, overshoot, loop.gains.back(), mean);
            }
        EXPECT_LT (settleTime[0], settleTime[1]) << in;
        EXPECT_LT (settleTime[1], settleTime[2]) << in;
    }
}

// Without speech presence, or without a full window of real measurement, the gain holds still
// although the checks keep clearing their count.
TEST (AutoLevelTest, HoldsStillWithoutSpeechOrMeasurement)
{
    const auto voice = voiceAt (-35.0, 4);

    Loop quietTalk (-23.0f);
    quietTalk.autoLevel.autoGainDb.store (3.0f);
    quietTalk.run (voice, 10.0, -23.0f, 1.0f, 0.95f); // presence must be above 0.95
    for (float g : quietTalk.gains)
        ASSERT_EQ (g, 3.0f);
    EXPECT_LT (quietTalk.autoLevel.samplesSinceLevelUpdate, AutoLevel::checkPeriod);

    // Speech present but only silence measured (-300, no window): nothing to act on.
    Loop silent (-23.0f);
    silent.run (std::vector<float> (48000, 0.0f), 5.0, -23.0f, 0.0f, 1.0f);
    for (float g : silent.gains)
        ASSERT_EQ (g, 0.0f);

    // Right after a reset nothing steps until 400 ms of real measurement have been made, even
    // with a stale presence; reset clears the presence and the meter's window.
    Loop restart (-23.0f);
    restart.run (voice, 2.0, -23.0f, 0.0f, 1.0f);
    restart.presence.store (1.0f);
    restart.autoLevel.reset (-23.0f, restart.meter, restart.presence);
    EXPECT_EQ (restart.presence.load(), 0.0f);
    EXPECT_EQ (restart.meter.getMomentaryLoudness(), LoudnessMeter::floorLufs);
    const float before = restart.autoLevel.autoGainDb.load();
    restart.gains.clear();
    restart.run (voice, 0.39, -23.0f, 0.0f, 1.0f);
    for (float g : restart.gains)
        ASSERT_EQ (g, before);
}

// The first check of a steady 5 dB shortfall at level 1 (drift count 5, drift 0.3 * 5 / 200,
// gain + 0.028 * (1.5 + 0.0075)); held at the clamps, the drift stays bounded and the gain pinned.
TEST (AutoLevelTest, DriftCountsAndClamps)
{
    LoudnessMeter meter;
    meter.prepare (rate, 1, 2400);
    std::atomic<float> presence { 0.0f };
    AutoLevel a;
    a.reset (-23.0f, meter, presence);

    // A meter reading -28 LUFS steadily (a 997 Hz sine: -3.01 LUFS at 0 dBFS).
    const auto tone = test::sine (997.0, rate, 48000, test::dbToGain (-28.0 + 3.01));
    meter.process (tone.data(), 48000);
    ASSERT_NEAR (meter.getMomentaryLoudness(), -28.0f, 0.02f);

    a.countSamples (2048);
    EXPECT_TRUE (a.update (meter, 1.0f, -23.0f, 1.0f));
    EXPECT_EQ (a.driftCount, 5);
    EXPECT_NEAR (a.driftDb, 0.0075f, 1.0e-6f);
    EXPECT_NEAR (a.autoGainDb.load(), 0.028f * 1.5075f, 1.0e-4f);
    EXPECT_EQ (a.samplesSinceLevelUpdate, 0);

    // Open loop (the reading never moves): the gain climbs to +40 and stays.
    for (int i = 0; i < 5000; ++i)
    {
        a.countSamples (4096);
        a.update (meter, 1.0f, -23.0f, 0.0f);
        ASSERT_LE (std::abs (a.driftDb), AutoLevel::maxDriftDb);
        ASSERT_LE (a.driftCount, 150);
    }
    EXPECT_EQ (a.autoGainDb.load(), AutoLevel::maxGainDb);

    // And down to -20 when far too loud.
    const auto loud = test::sine (997.0, rate, 48000, 0.9);
    meter.process (loud.data(), 48000);
    for (int i = 0; i < 5000; ++i)
    {
        a.countSamples (2048);
        a.update (meter, 1.0f, -60.0f, 2.0f);
        ASSERT_TRUE (std::isfinite (a.driftDb));
    }
    EXPECT_EQ (a.autoGainDb.load(), AutoLevel::minGainDb);
}

// The gain ramps linearly over a block whenever it changes, and the next block starts exactly
// at the new gain; nothing allocates.
TEST (AutoLevelTest, GainRamp)
{
    AutoLevel a;
    std::vector<float> ones (480, 1.0f), next (64, 1.0f), again (64, 1.0f);
    std::size_t allocations = 0;
    {
        quenvald::test::AllocationScope scope;
        a.applyGain (ones.data(), 480, 6.0f);
        a.applyGain (next.data(), 64, 6.0f);
        a.applyGain (again.data(), 64, NAN); // a non-finite gain keeps the current one
        allocations = scope.count();
    }
    EXPECT_EQ (allocations, 0u);

    const float g = std::pow (10.0f, 0.3f);
    EXPECT_NEAR (g, 1.9953f, 1.0e-4f);
    for (int k = 0; k < 480; ++k)
        ASSERT_NEAR (ones[(size_t) k], 1.0f + k * (g - 1.0f) / 480.0f, 1.0e-6f) << k;
    for (int k = 0; k < 64; ++k)
    {
        ASSERT_EQ (next[(size_t) k], g);
        ASSERT_EQ (again[(size_t) k], g);
    }
    EXPECT_EQ (a.currentGain, g);
}
