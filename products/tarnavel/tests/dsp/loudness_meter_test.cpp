#include "tarnavel/LoudnessMeter.h"

#include "alloc_counter.h"
#include "test_signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#if QV_HAVE_EBUR128
#include <ebur128.h>
#endif

using namespace tarnavel;

namespace
{
// |H| in dB of the standard's K-weighting (its two 48 kHz biquads) at a frequency.
double standardKWeightingDb (double freq)
{
    const std::complex<double> z = std::polar (1.0, -2.0 * test::pi * freq / 48000.0); // z^-1
    auto biquad = [&] (double b0, double b1, double b2, double a1, double a2) {
        return (b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z);
    };
    const auto h = biquad (1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585)
                 * biquad (1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621);
    return 20.0 * std::log10 (std::abs (h));
}

// Steady-state gain in dB of the meter's two filters (run as objects) on a sine.
double measuredKWeightingDb (const LoudnessMeter& meter, double rate, double freq)
{
    SecondOrderIIRFilter pre = meter.getPreFilter();
    SecondOrderIIRFilter rlb = meter.getRlbFilter();
    pre.prepare (rate, 1);
    rlb.prepare (rate, 1);

    const int n = (int) rate * 2;
    auto x = test::sine (freq, rate, n, 0.5);
    float* ch[] = { x.data() };
    pre.process (ch, 1, n);
    rlb.process (ch, 1, n);

    double in = 0, out = 0;
    const auto ref = test::sine (freq, rate, n, 0.5);
    for (int i = n / 2; i < n; ++i)
    {
        in += (double) ref[(size_t) i] * ref[(size_t) i];
        out += (double) x[(size_t) i] * x[(size_t) i];
    }
    return 10.0 * std::log10 (out / in);
}

struct NamedSignal
{
    std::string name;
    std::vector<float> samples;
};

std::vector<NamedSignal> referenceSignals (double rate)
{
    const int n = (int) (rate * 3.0);
    std::vector<NamedSignal> s;
    s.push_back ({ "sine997", test::sine (997.0, rate, n, test::dbToGain (-20.0)) });
    s.push_back ({ "sine100", test::sine (100.0, rate, n, test::dbToGain (-20.0)) });
    s.push_back ({ "sine10k", test::sine (10000.0, rate, n, test::dbToGain (-20.0)) });
    s.push_back ({ "sine25", test::sine (25.0, rate, n, test::dbToGain (-6.0)) });
    s.push_back ({ "pink", test::pinkNoise (rate, n, 0.5) });
    s.push_back ({ "speech", test::speechLike (rate, n, 0.3) });
    // Tone bursts (1 s on, 1 s off) check the window's rise and fall.
    auto bursts = test::sine (1000.0, rate, n, 0.25);
    for (int i = 0; i < n; ++i)
        if ((i / (int) rate) % 2 == 1)
            bursts[(size_t) i] = 0.0f;
    s.push_back ({ "bursts", bursts });
    return s;
}
} // namespace

// The K-weighting at the test frequencies of EBU Tech 3341 (and 997 Hz) follows the standard's
// response at 48 kHz exactly and at 44.1 kHz through the re-derived coefficients.
TEST (LoudnessMeterTest, KWeightingResponse)
{
    LoudnessMeter meter;
    for (double rate : { 44100.0, 48000.0 })
        for (double f : { 25.0, 50.0, 100.0, 500.0, 997.0, 1000.0, 2000.0, 4000.0, 10000.0 })
            EXPECT_NEAR (measuredKWeightingDb (meter, rate, f), standardKWeightingDb (f), 0.1)
                << f << " Hz at " << rate;

    // At exactly 48 kHz the standard's coefficients are used as they are.
    SecondOrderIIRFilter pre = meter.getPreFilter();
    pre.prepare (48000.0, 1);
    EXPECT_EQ (pre.getB0(), 1.53512485958697);
    EXPECT_EQ (pre.getA2(), 0.73248077421585);
}

// The reference case, the warm-up and silence.
TEST (LoudnessMeterTest, AbsoluteReadings)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        LoudnessMeter meter;
        meter.prepare (rate, 1, 512);
        EXPECT_EQ (meter.getMomentaryLoudness(), -300.0f);
        const int bin = meter.getBinLength();
        EXPECT_EQ (bin, rate == 48000.0 ? 2400 : 2205);

        for (double level : { 0.0, -20.0 })
        {
            meter.reset();
            const auto x = test::sine (997.0, rate, bin * 20, test::dbToGain (level));
            // A long filter settling would distort the warm-up figures: start the count after
            // the first bin (the 997 Hz response settles within a few ms).
            std::vector<double> readings;
            for (int b = 0; b < 20; ++b)
            {
                meter.process (x.data() + b * bin, bin);
                readings.push_back (meter.getMomentaryLoudness());
                EXPECT_EQ (meter.hasFullWindow(), b + 1 >= 8) << b;
            }
            EXPECT_NEAR (readings.back(), level - 3.01, 0.02) << rate;
            for (int k = 2; k < 8; ++k)
                EXPECT_NEAR (readings[(size_t) k - 1], readings.back() - 10.0 * std::log10 (8.0 / k), 0.02) << k;
        }

        // Digital silence reads -300 and is no measurement.
        std::vector<float> silence ((size_t) bin * 10, 0.0f);
        meter.process (silence.data(), (int) silence.size());
        EXPECT_EQ (meter.getMomentaryLoudness(), -300.0f);
        EXPECT_FALSE (meter.hasFullWindow());
    }
}

// Blocks of any length give the readings of bin-aligned blocks at the same bins, allocate
// nothing, and a non-finite sample does not poison the meter beyond its window.
TEST (LoudnessMeterTest, AnyBlockLengthNoAllocation)
{
    const double rate = 48000.0;
    const auto x = test::speechLike (rate, 48000 * 3, 0.3);

    LoudnessMeter aligned;
    aligned.prepare (rate, 1, 512);
    std::vector<float> perBin;
    for (size_t pos = 0; pos + 2400 <= x.size(); pos += 2400)
    {
        aligned.process (x.data() + pos, 2400);
        perBin.push_back (aligned.getMomentaryLoudness());
    }

    LoudnessMeter meter;
    meter.prepare (rate, 1, 64);
    const int sizes[] = { 1, 333, 4096, 64, 8192, 1000, 2400, 17 };
    size_t pos = 0;
    quenvald::test::AllocationScope scope;
    for (int i = 0; pos < x.size(); ++i)
    {
        const int n = (int) std::min<size_t> ((size_t) sizes[i % 8], x.size() - pos);
        meter.process (x.data() + pos, n);
        pos += (size_t) n;
        const size_t binsDone = pos / 2400;
        if (binsDone > 0)
        {
            ASSERT_EQ (meter.getMomentaryLoudness(), perBin[binsDone - 1]) << pos;
        }
    }
    EXPECT_EQ (scope.count(), 0u);

    auto poisoned = x;
    poisoned[30000] = NAN;
    LoudnessMeter p;
    p.prepare (rate, 1, 512);
    p.process (poisoned.data(), (int) poisoned.size());
    EXPECT_TRUE (std::isfinite (p.getMomentaryLoudness()));
    EXPECT_GT (p.getMomentaryLoudness(), -60.0f);
    EXPECT_TRUE (p.hasFullWindow());
}

#if QV_HAVE_EBUR128
// Momentary loudness against libebur128 after every bin, with both fed identical bin-long
// chunks so that both windows cover the same 400 ms.
TEST (LoudnessMeterTest, MatchesLibebur128Momentary)
{
    for (double rate : { 44100.0, 48000.0 })
        for (const auto& signal : referenceSignals (rate))
        {
            LoudnessMeter meter;
            meter.prepare (rate, 1, 512);
            const int bin = meter.getBinLength();

            ebur128_state* st = ebur128_init (1, (unsigned long) rate, EBUR128_MODE_M);
            ASSERT_NE (st, nullptr);
            double worst = 0.0;

            for (size_t pos = 0; pos + (size_t) bin <= signal.samples.size(); pos += (size_t) bin)
            {
                meter.process (signal.samples.data() + pos, bin);
                ASSERT_EQ (ebur128_add_frames_float (st, signal.samples.data() + pos, (size_t) bin), EBUR128_SUCCESS);
                double reference = 0.0;
                ASSERT_EQ (ebur128_loudness_momentary (st, &reference), EBUR128_SUCCESS);
                if (! std::isfinite (reference) || reference < -300.0)
                    reference = -300.0;

                const double ours = meter.getMomentaryLoudness();
                if (reference < -70.0 && ours < -70.0)
                    continue; // both in (or falling into) silence
                worst = std::max (worst, std::abs (ours - reference));
            }
            ebur128_destroy (&st);

            EXPECT_LE (worst, rate == 48000.0 ? 0.02 : 0.05) << signal.name << " at " << rate;
        }
}
#endif
