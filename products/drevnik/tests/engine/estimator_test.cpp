// The steady-noise estimator on its own, on its own figures: the first call, zero maxima, the
// subtraction rule at a power ten times the floor, a steady input and a tone over white noise
// (after 40 hops at sensitivity 50), a tone held until the floor reaches it, the floor's fall, the start from zero, and silence.

#include "drevnik/SteadyNoiseEstimator.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

using drevnik::SteadyNoiseEstimator;

namespace
{
const double dbPerNeper = 20.0 / std::log (10.0);
const float twelveDb = (float) (12.0 / dbPerNeper);
// Broadband sensitivity 50 %: 1 - 50 / 100 / 35.
const float riseAt50 = 1.0f - 0.5f / 35.0f;

std::vector<float> flat (float m) { return std::vector<float> (1025, m); }

std::array<float, 394> run (SteadyNoiseEstimator& e, const std::vector<float>& mags, int frames)
{
    std::array<float, 394> out {};
    for (int i = 0; i < frames; ++i)
        e.process (mags.data(), out.data());
    return out;
}

// The floor of a band whose power holds still at 1 after `hops` frames from a reset, and the
// subtraction that follows, as the estimator's rules give them for a steady input:
// P_t = 0.2 + 0.8 P_(t-1) from 0; N_t = (1 - a) P_t + a N_(t-1) while P >= N, a = rise - 0.001.
double steadyReduction (int hops, float rise, float maxReduction)
{
    const double a = (double) rise - 0.001;
    double p = 0.0, n = 0.0;
    for (int t = 0; t < hops; ++t)
    {
        p = 0.2 + 0.8 * p;
        n = p >= n ? (1.0 - a) * p + a * n : 0.5 * p + 0.5 * n;
    }
    const double os = 1.28 + std::max (0.0, (maxReduction / 1.5 - 0.2) / 1.5);
    const double h = 1.0 - std::min (1.0, os * n / p);
    return h > 0.0 ? std::min ((double) maxReduction, -std::log (h)) : maxReduction;
}
} // namespace

TEST (SteadyNoiseEstimator, FirstCallIsZeroAndZeroMaximaGiveZero)
{
    SteadyNoiseEstimator e;
    EXPECT_FLOAT_EQ (e.powerSmoothing, 0.8f);
    EXPECT_FLOAT_EQ (e.fallCoefficient, 0.5f);
    EXPECT_FLOAT_EQ (e.riseCoefficient[1], 0.9999f);
    EXPECT_EQ (e.lowMidBin, 50);
    EXPECT_EQ (e.midHighBin, 100);

    e.bandMaxReduction = { 1.0f, 1.0f, 1.0f };
    auto out = run (e, flat (0.01f), 1);
    for (float v : out)
        EXPECT_EQ (v, 0.0f); // the other slot is still zero

    SteadyNoiseEstimator off;
    out = run (off, flat (0.01f), 50);
    EXPECT_FLOAT_EQ (off.overSubtraction, 1.28f);
    for (float v : out)
        EXPECT_EQ (v, 0.0f);
}

TEST (SteadyNoiseEstimator, PowerTenTimesTheFloorGivesAboutOnePointFiveDecibels)
{
    SteadyNoiseEstimator e;
    e.bandMaxReduction = { 1.0f, 1.0f, 1.0f };
    e.power.fill (1.0f);
    e.noiseFloor.fill (0.1f);
    e.powerSmoothing = 1.0f;                        // P holds at 1
    e.riseCoefficient = { 1.001f, 1.001f, 1.001f }; // and N at 0.1 (a = 1)
    const auto out = run (e, flat (1.0f), 2);       // the second call answers for the first

    EXPECT_NEAR (e.overSubtraction, 1.28 + (1.0 / 1.5 - 0.2) / 1.5, 1e-6); // about 1.59
    EXPECT_NEAR (e.overSubtraction, 1.59f, 0.005f);
    for (int j : { 0, 45, 46, 97, 98, 393 })
    {
        EXPECT_NEAR (out[(size_t) j], -std::log (1.0 - e.overSubtraction * 0.1), 1e-5) << j;
        EXPECT_NEAR (out[(size_t) j] * dbPerNeper, 1.5, 0.05) << j; // -ln 0.84, about 0.17
    }
}

TEST (SteadyNoiseEstimator, SteadyInputAtSensitivityFiftyAfterFortyHops)
{
    // Every band steady from a reset, steady maximum 12 dB, broadband sensitivity 50: the floor
    // rises by 1.5 % of the gap per hop while the power settles, and the answer of hop 40 (the
    // one computed at hop 39) is the same in every band: 11.42 dB.
    SteadyNoiseEstimator e;
    e.bandMaxReduction = { twelveDb, twelveDb, twelveDb };
    e.riseCoefficient = { riseAt50, riseAt50, riseAt50 };
    auto mags = flat (0.001f);
    mags[20] = 0.01f; // a tone 20 dB over the rest, in a band of its own
    const auto out = run (e, mags, 40);

    const double expected = steadyReduction (39, riseAt50, twelveDb);
    EXPECT_NEAR (expected * dbPerNeper, 11.42, 0.01);
    EXPECT_NEAR (e.overSubtraction, 1.7607f, 1e-4f);
    for (int j : { 0, 20, 21, 200, 393 })
        EXPECT_NEAR (out[(size_t) j] * dbPerNeper, expected * dbPerNeper, 0.01) << j;
    // One hop later the band has the answer of hop 40: 11.94 dB, just under the maximum.
    e.process (mags.data(), std::array<float, 394> {}.data());
    std::array<float, 394> next {};
    e.process (mags.data(), next.data());
    EXPECT_NEAR (next[20] * dbPerNeper, steadyReduction (41, riseAt50, twelveDb) * dbPerNeper, 0.01);
}

TEST (SteadyNoiseEstimator, ToneTwentyDecibelsOverWhiteNoiseAfterFortyHops)
{
    // The same tone over white noise (complex Gaussian bins) instead of a flat spectrum: the
    // tone's band, whose power hardly moves, gets close to the steady figure.
    std::mt19937 random (7);
    std::normal_distribution<float> gauss (0.0f, 1.0f);
    const float noiseRms = 0.001f, tone = 10.0f * noiseRms;
    const int toneBin = 20;

    SteadyNoiseEstimator e;
    e.bandMaxReduction = { twelveDb, twelveDb, twelveDb };
    e.riseCoefficient = { riseAt50, riseAt50, riseAt50 };
    std::array<float, 394> out {};
    std::vector<float> mags (1025);

    for (int hop = 0; hop < 40; ++hop)
    {
        for (int k = 0; k < 1025; ++k)
        {
            const float re = noiseRms / std::sqrt (2.0f) * gauss (random), im = noiseRms / std::sqrt (2.0f) * gauss (random);
            mags[(size_t) k] = k == toneBin ? std::hypot (tone + re, im) : std::hypot (re, im);
        }
        e.process (mags.data(), out.data());
    }

    const double expected = steadyReduction (39, riseAt50, twelveDb);
    std::printf ("[ figures ] tone band after 40 hops over white noise: %.2f dB (steady input: %.2f dB), N/P %.3f\n",
                 out[toneBin] * dbPerNeper, expected * dbPerNeper, e.noiseFloor[toneBin] / e.power[toneBin]);
    EXPECT_NEAR (out[toneBin] * dbPerNeper, expected * dbPerNeper, 1.0);
    for (float v : out)
    {
        EXPECT_GE (v, 0.0f);
        EXPECT_LE (v, twelveDb);
    }
}

TEST (SteadyNoiseEstimator, HeldToneGetsTheFullBandMaximumPerRange)
{
    // Held long enough, N reaches the point where overSubtraction N / P >= 1: h = 0, full M,
    // each bin capped by its own range's maximum.
    SteadyNoiseEstimator e;
    e.bandMaxReduction = { 0.5f, 1.0f, 1.5f };
    e.riseCoefficient = { 0.96f, 0.96f, 0.96f };
    const auto out = run (e, flat (0.01f), 600);

    for (int j = 0; j < 394; ++j)
        EXPECT_NEAR (out[(size_t) j], e.bandMaxReduction[(size_t) e.rangeOf (j)], 1e-6f) << j;
    EXPECT_EQ (e.rangeOf (45), 0);
    EXPECT_EQ (e.rangeOf (46), 1);
    EXPECT_EQ (e.rangeOf (97), 1);
    EXPECT_EQ (e.rangeOf (98), 2);
}

TEST (SteadyNoiseEstimator, FloorFallsHalfwayAndZeroPowerGivesTheFullMaximum)
{
    SteadyNoiseEstimator e;
    e.bandMaxReduction = { 1.0f, 1.0f, 1.0f };
    e.power.fill (1.0f);
    e.noiseFloor.fill (0.9f);
    e.process (flat (0.0f).data(), std::array<float, 394> {}.data()); // P = 0.8: below the floor
    EXPECT_FLOAT_EQ (e.power[10], 0.8f);
    EXPECT_FLOAT_EQ (e.noiseFloor[10], 0.85f); // halfway from 0.9 to 0.8

    // P = N = 0 (0 / 0) and P = 0 under a floor both give M, never an undefined value.
    SteadyNoiseEstimator z;
    z.bandMaxReduction = { 1.0f, 1.0f, 1.0f };
    z.noiseFloor[5] = 1.0f;
    const auto out = run (z, flat (0.0f), 2);
    for (int j : { 5, 6, 300 })
        EXPECT_FLOAT_EQ (out[(size_t) j], 1.0f) << j;
}

TEST (SteadyNoiseEstimator, FiveSilentFramesGiveZerosAndClearThePower)
{
    SteadyNoiseEstimator e;
    e.bandMaxReduction = { 1.0f, 1.0f, 1.0f };
    run (e, flat (0.01f), 100);
    const auto floorBefore = e.noiseFloor;
    auto out = run (e, flat (0.0f), 4);
    EXPECT_GT (out[10], 0.0f); // four silent frames: still the subtraction
    out = run (e, flat (0.0f), 1);
    for (float v : out)
        EXPECT_EQ (v, 0.0f);
    for (float p : e.power)
        EXPECT_EQ (p, 0.0f);
    EXPECT_EQ (e.silentFrames, 5);

    // Silence goes on: still zeros; the floor is not touched by the frames that end early.
    const auto floorAtFifth = e.noiseFloor;
    out = run (e, flat (0.0f), 3);
    for (float v : out)
        EXPECT_EQ (v, 0.0f);
    EXPECT_EQ (e.noiseFloor, floorAtFifth);
    EXPECT_NE (e.noiseFloor, floorBefore);

    // One band above 1e-7 is not silent: the count starts again.
    auto one = flat (0.0f);
    one[200] = 1.0e-3f;
    e.process (one.data(), out.data());
    EXPECT_EQ (e.silentFrames, 0);

    // reset clears P and N only.
    const auto slots = e.slots;
    e.reset();
    for (int b = 0; b < 128; ++b)
    {
        EXPECT_EQ (e.power[(size_t) b], 0.0f);
        EXPECT_EQ (e.noiseFloor[(size_t) b], 0.0f);
    }
    EXPECT_EQ (e.slots, slots);
}
