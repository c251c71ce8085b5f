// The reduction estimate and the output stage: smoothing coefficients, band edges, the target of
// the bins above the networks, make-up gain and output gains, the level sums, the cepstral
// lifter, and variant numbers out of range. Expected values are worked out by hand.
#include "test_utils.h"

#include "brisquelpro/ReductionMath.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

using namespace enginetest;
using brisquelpro::ReverbReductionEngine;
namespace reduction = brisquelpro::reduction;

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

// One second of a cosine on bin 64 (1500 Hz at 48 kHz) through a one-channel processor with the
// case's settings and no network installed, so that nothing is reduced; the processor is kept
// for its level meters.
struct ToneCase { float makeupDb; bool difference, bypass, spectralFocus; float output; };

std::vector<float> toneWithoutNetwork (std::unique_ptr<brisquelpro::TamskVstAudioProcessor>& p,
                                       float amplitude, const ToneCase& c)
{
    p = makeProcessor (1);
    setParam (*p, "makeup_gain", c.makeupDb);
    setParam (*p, "only_reverb", c.difference ? 1.0f : 0.0f);
    setParam (*p, "bypass", c.bypass ? 1.0f : 0.0f);
    setParam (*p, "expert_mode", c.spectralFocus ? 1.0f : 0.0f);
    p->prepareToPlay (48000.0, 512);
    p->masterEngine.installNetwork (nullptr);

    std::vector<float> tone (48000);
    for (int n = 0; n < (int) tone.size(); ++n)
        tone[(size_t) n] = amplitude * (float) std::cos (2.0 * M_PI * 64.0 * n / 2048.0);
    return stream (*p, { tone }, { 512 })[0];
}
} // namespace

TEST (Estimate, AttackReleaseCoefficients)
{
    // exp (-1 / (ms * hops per second / 1000)); 48000 / 1024 = 46.875 and 44100 / 1024 =
    // 43.06640625 hops per second. A 96 kHz host runs the engine at 48 kHz.
    struct Case { double hostRate; float ms; float expected; };
    const Case cases[] = {
        { 48000.0, 100.0f, 0.807886f },  // exp (-1 / 4.6875)
        { 48000.0, 20.0f, 0.344154f },   // exp (-1 / 0.9375)
        { 48000.0, 150.0f, 0.867428f },  // exp (-1 / 7.03125)
        { 44100.0, 100.0f, 0.792788f },  // exp (-1 / 4.306640625)
        { 44100.0, 20.0f, 0.313174f },   // exp (-1 / 0.861328125)
        { 96000.0, 100.0f, 0.807886f },
        { 88200.0, 100.0f, 0.792788f },
        { 48000.0, 0.0f, 0.0f }, { 48000.0, -5.0f, 0.0f }, { 48000.0, notANumber, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (reduction::timeCoefficient (c.ms, ReverbReductionEngine::engineRateFor (c.hostRate)), c.expected, 2e-6f)
            << c.hostRate << " Hz, " << c.ms << " ms";
}

TEST (Estimate, BandEdgeBinsAtEachEngineRate)
{
    // round (f / (rate / 2) * 1024): the edges are placed on the bins of the rate the engine
    // really runs at (48 kHz for a 96 kHz host, 44.1 kHz for 88.2 kHz).
    struct Case { double hostRate; float hz; int bin; };
    const Case cases[] = {
        { 48000.0, 400.0f, 17 },   // 17.07
        { 48000.0, 3000.0f, 128 }, // 128.0
        { 48000.0, 150.0f, 6 },    // 6.4
        { 48000.0, 1000.0f, 43 },  // 42.67
        { 48000.0, 7000.0f, 299 }, // 298.67
        { 44100.0, 400.0f, 19 },   // 18.58
        { 44100.0, 3000.0f, 139 }, // 139.32
        { 44100.0, 2000.0f, 93 },  // 92.88
        { 44100.0, 7000.0f, 325 }, // 325.08
        { 96000.0, 400.0f, 17 },
        { 88200.0, 3000.0f, 139 },
        { 192000.0, 7000.0f, 299 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (reduction::bandEdgeBin (c.hz, ReverbReductionEngine::engineRateFor (c.hostRate)), c.bin)
            << c.hostRate << " Hz host, edge " << c.hz;
}

TEST (Estimate, FallbackForTheBinsAboveTheNetworks)
{
    // Bins 394..1024 take the mean of targets 387, 390 and 393, each limited to 0..6 first.
    struct Case { float t387, t390, t393, expected; };
    const Case cases[] = {
        { 1.0f, 2.0f, 3.0f, 2.0f },
        { 1.0f, 2.0f, 9.0f, 3.0f },   // 9 counts as 6
        { -3.0f, 0.5f, 1.0f, 0.5f },  // -3 counts as 0
        { notANumber, 3.0f, 3.0f, 2.0f },    // NaN counts as 0
        { 6.0f, 6.0f, 6.0f, 6.0f },
    };
    for (const auto& c : cases)
    {
        std::array<float, 394> t;
        t.fill (5.0f); // no other bin takes part
        t[387] = c.t387;
        t[390] = c.t390;
        t[393] = c.t393;
        EXPECT_FLOAT_EQ (reduction::fallbackTarget (t.data()), c.expected) << c.t387 << " " << c.t390 << " " << c.t393;
    }
}

TEST (Estimate, MakeUpAndOutputGains)
{
    struct Makeup { float db, factor; };
    const Makeup makeups[] = {
        { 0.0f, 1.0f }, { 6.0f, 1.995262f }, { 10.0f, 3.162278f }, { -20.0f, 0.1f },
        { 75.0f, 1000.0f }, { -75.0f, 0.001f }, { notANumber, 1.0f }, // limited to +-60 dB
    };
    for (const auto& m : makeups)
        EXPECT_NEAR (reduction::makeupFactor (m.db), m.factor, m.factor * 1e-6f) << m.db << " dB";

    // A reduction of ln 2 halves a bin; "Difference" gives the other half; make-up scales only
    // the cleaned signal; while bypassed the estimate still applies, without make-up and without
    // "Difference"; negative or NaN reductions count as none.
    const float ln2 = 0.693147f;
    struct Gain { float e; bool enabled, difference; float makeup, expected; };
    const Gain gains[] = {
        { ln2, true, false, 1.0f, 0.5f }, { ln2, true, true, 1.0f, 0.5f }, { ln2, true, false, 2.0f, 1.0f },
        { ln2, true, true, 2.0f, 0.5f }, { ln2, false, false, 2.0f, 0.5f }, { ln2, false, true, 1.0f, 0.5f },
        { 0.0f, true, false, 1.0f, 1.0f }, { 0.0f, true, true, 1.0f, 0.0f }, { -1.0f, true, false, 1.0f, 1.0f },
        { notANumber, true, true, 1.0f, 0.0f }, { 6.0f, true, false, 1.0f, 0.00247875f },
    };
    for (const auto& g : gains)
        EXPECT_NEAR (reduction::outputGain (g.e, g.enabled, g.difference, g.makeup), g.expected, 1e-6f)
            << g.e << " enabled " << g.enabled << " difference " << g.difference << " make-up " << g.makeup;
}

TEST (Estimate, LevelSumsOfASteadyTone)
{
    // A cosine of amplitude 0.5 on bin 64 (1500 Hz at 48 kHz): scaled by 2 / 1024 and Hann-
    // windowed, its bins 63, 64 and 65 have magnitudes 0.25, 0.5 and 0.25, so the input level
    // (the sum of the frame's magnitudes) is 1. Without a network nothing is reduced: the output
    // level is the input level times the make-up factor, 0 for "Difference", and the input level
    // in bypass whatever the make-up.
    const ToneCase cases[] = {
        { 0.0f, false, false, false, 1.0f }, { 6.0f, false, false, false, 1.995262f },
        { 6.0f, false, false, true, 1.995262f }, { 10.0f, true, false, false, 0.0f },
        { 10.0f, false, true, false, 1.0f },
    };
    for (const auto& c : cases)
    {
        std::unique_ptr<brisquelpro::TamskVstAudioProcessor> p;
        toneWithoutNetwork (p, 0.5f, c);

        EXPECT_NEAR (p->masterEngine.inputLevel.load(), 1.0f, 1e-4f);
        EXPECT_NEAR (p->masterEngine.outputLevel.load(), c.output, 2e-4f)
            << "make-up " << c.makeupDb << ", difference " << c.difference << ", bypass " << c.bypass;
    }
}

TEST (Estimate, CepstralLifter)
{
    // The lifter works on the gains exp (-r) of bins 0..1024 (bin 0 first takes bin 1's value):
    // ripples along frequency slower than 128 bins' worth of quefrency pass, quefrencies
    // 128..255 are faded quadratically, faster ones are removed.
    ReverbReductionEngine engine;
    std::array<float, 1025> r;

    // A flat reduction passes unchanged, whatever bin 0 held.
    r.fill (0.7f);
    r[0] = 3.0f;
    engine.smoothLogSpectrum (r.data());
    for (float v : r)
        ASSERT_EQ (v, 0.7f);

    auto ripple = [&r] (int quefrency) {
        for (int k = 0; k < 1025; ++k)
            r[(size_t) k] = -std::log (0.5f + 0.25f * (float) std::cos (2.0 * M_PI * k * quefrency / 2048.0));
    };

    // Quefrency 16: kept. Gains 0.25 at bin 64 (r = ln 4), 0.5 at bin 32 (ln 2), 0.75 at bin 128.
    ripple (16);
    engine.smoothLogSpectrum (r.data());
    EXPECT_NEAR (r[64], 1.386294f, 2e-3f);
    EXPECT_NEAR (r[32], 0.693147f, 2e-3f);
    EXPECT_NEAR (r[128], 0.287682f, 2e-3f);

    // Quefrency 192: faded by ((256 - 192) / 128)^2 = 1/4, so the ripple's depth is 0.0625:
    // gains 0.5625 at bin 32 (r = 0.575364) and 0.4375 at bin 48 (r = 0.826679).
    ripple (192);
    engine.smoothLogSpectrum (r.data());
    EXPECT_NEAR (r[32], 0.575364f, 2e-3f);
    EXPECT_NEAR (r[48], 0.826679f, 2e-3f);

    // Quefrency 512: removed; away from bin 0 the gain is the mean 0.5 (r = ln 2).
    ripple (512);
    engine.smoothLogSpectrum (r.data());
    for (int k = 100; k < 1025; k += 7)
        EXPECT_NEAR (r[(size_t) k], 0.693147f, 5e-3f) << k;

}

TEST (Estimate, LoadAlgorithmOutOfRangeChangesNothing)
{
    ReverbReductionEngine master;
    master.createModels (false);
    if (! reverbFixtureText().empty())
        master.loadModelText (reverbFixtureText());
    const auto* before = master.modelLow->getNetwork();

    for (int variant : { -1, 5, 1000, std::numeric_limits<int>::min() })
    {
        EXPECT_NO_THROW (master.loadAlgorithm (variant)) << variant;
        EXPECT_EQ (master.modelLow->getNetwork(), before) << variant;
        EXPECT_EQ (master.modelMid->getNetwork(), before) << variant;
        EXPECT_EQ (master.modelHigh->getNetwork(), before) << variant;
    }

    // A follower has no holders: loading does nothing there, in range or not.
    ReverbReductionEngine follower;
    follower.createModels (true);
    for (int variant : { -1, 0, 4, 5 })
        EXPECT_NO_THROW (follower.loadAlgorithm (variant)) << variant;
    EXPECT_FALSE (follower.hasNetwork());
}

TEST (Estimate, NoCleanedBinExceedsMagnitudeOne)
{
    // The limit alone: a bin of magnitude m with reduction e comes out at min (m e^-e, 1) times
    // the make-up, "Difference" plays max (m - that, 0), bypassed the limited magnitude plays.
    struct Gain { float m, e; bool enabled, difference; float makeup, expectedMagnitude; };
    const Gain gains[] = {
        { 2.0f, 0.0f, true, false, 1.0f, 1.0f },      { 2.0f, 0.0f, true, false, 2.0f, 2.0f },
        { 2.0f, 0.0f, true, true, 2.0f, 1.0f },       { 2.0f, 0.0f, false, false, 2.0f, 1.0f },
        { 8.0f, 0.693147f, true, false, 1.0f, 1.0f }, { 8.0f, 0.693147f, true, true, 1.0f, 7.0f },
        { 1.5f, 0.693147f, true, false, 1.0f, 0.75f }, // cleaned 0.75: below the limit
        { 0.5f, 0.0f, true, false, 2.0f, 1.0f },       // make-up is not limited
        { 4.0f, notANumber, true, false, 1.0f, 1.0f }, { 4.0f, -1.0f, true, false, 1.0f, 1.0f },
    };
    for (const auto& g : gains)
        EXPECT_NEAR (g.m * reduction::limitedOutputGain (g.m, g.e, g.enabled, g.difference, g.makeup), g.expectedMagnitude, 1e-5f)
            << g.m << " " << g.e << " enabled " << g.enabled << " difference " << g.difference << " make-up " << g.makeup;

    // Through the engine: a cosine of amplitude 2 on bin 64 has bins 63, 64 and 65 at 1, 2 and
    // 1 (input level 4). Without a network nothing is reduced, and the limit takes bin 64 to 1:
    // output level 3 times the make-up, 1 for "Difference" (what the limit removed), 3 bypassed.
    const ToneCase cases[] = {
        { 0.0f, false, false, false, 3.0f }, { 6.0f, false, false, false, 3.0f * 1.995262f },
        { 0.0f, false, false, true, 3.0f },  { 10.0f, true, false, false, 1.0f },
        { 10.0f, false, true, false, 3.0f },
    };
    for (const auto& c : cases)
    {
        std::unique_ptr<brisquelpro::TamskVstAudioProcessor> p;
        const auto out = toneWithoutNetwork (p, 2.0f, c);

        EXPECT_NEAR (p->masterEngine.inputLevel.load(), 4.0f, 1e-3f);
        EXPECT_NEAR (p->masterEngine.outputLevel.load(), c.output, 1e-3f)
            << "make-up " << c.makeupDb << ", difference " << c.difference << ", bypass " << c.bypass;

        if (! c.difference && c.makeupDb == 0.0f)
        {
            // The tone itself comes out at amplitude 1 instead of 2.
            float peak = 0.0f;
            for (int n = 24000; n < 48000; ++n)
                peak = std::max (peak, std::abs (out[(size_t) n]));
            std::printf ("[ figure ] limited tone peak %.3f\n", peak);
            EXPECT_NEAR (peak, 1.0f, 0.05f);
        }
    }
}
