// The steady-noise estimator on its own: the subtraction rule, the one-frame delay, silence.

#include "drevnik/SteadyNoiseEstimator.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

using drevnik::SteadyNoiseEstimator;

namespace
{
std::vector<float> flat (float m) { return std::vector<float> (1025, m); }

std::array<float, 394> run (SteadyNoiseEstimator& e, const std::vector<float>& mags, int frames)
{
    std::array<float, 394> out {};
    for (int i = 0; i < frames; ++i)
        e.process (mags.data(), out.data());
    return out;
}
} // namespace

TEST (SteadyNoiseEstimator, FirstCallIsZeroAndZeroMaximaGiveZero)
{
    SteadyNoiseEstimator e;
    e.bandMaxReduction = { 1.0f, 1.0f, 1.0f };
    auto out = run (e, flat (0.01f), 1);
    for (float v : out)
        EXPECT_EQ (v, 0.0f);

    SteadyNoiseEstimator off;
    out = run (off, flat (0.01f), 50);
    EXPECT_FLOAT_EQ (off.overSubtraction, 1.28f);
    for (float v : out)
        EXPECT_EQ (v, 0.0f);
}

TEST (SteadyNoiseEstimator, SteadyToneReachesTheFullMaximumAndOutputsStayInRange)
{
    SteadyNoiseEstimator e;
    e.bandMaxReduction = { 0.5f, 1.0f, 1.5f };
    e.riseCoefficient = { 0.96f, 0.96f, 0.96f };
    auto out = run (e, flat (0.01f), 600);

    for (int j = 0; j < 394; ++j)
    {
        const float cap = e.bandMaxReduction[(size_t) e.rangeOf (j)];
        EXPECT_NEAR (out[(size_t) j], cap, 1e-6f) << j; // floor reached: full band maximum
        EXPECT_GE (out[(size_t) j], 0.0f);
    }
}

TEST (SteadyNoiseEstimator, PowerTenTimesTheFloorGivesTheSubtractionValue)
{
    SteadyNoiseEstimator e;
    e.bandMaxReduction = { 1.0f, 1.0f, 1.0f };
    e.power.fill (1.0f);
    e.noiseFloor.fill (0.1f);
    e.powerSmoothing = 1.0f; // hold P at 1
    e.riseCoefficient = { 1.001f, 1.001f, 1.001f }; // a = 1: hold N
    std::array<float, 394> out {};
    const auto mags = flat (1.0f);
    e.process (mags.data(), out.data());
    e.process (mags.data(), out.data());

    const double os = 1.28 + (1.0 / 1.5 - 0.2) / 1.5;
    EXPECT_NEAR (e.overSubtraction, os, 1e-6);
    EXPECT_NEAR (out[200], -std::log (1.0 - os * 0.1), 1e-5);
}

TEST (SteadyNoiseEstimator, FiveSilentFramesGiveZerosAndClearThePower)
{
    SteadyNoiseEstimator e;
    e.bandMaxReduction = { 1.0f, 1.0f, 1.0f };
    run (e, flat (0.01f), 100);
    auto out = run (e, flat (0.0f), 4);
    EXPECT_GT (out[10], 0.0f); // four silent frames: still the subtraction
    out = run (e, flat (0.0f), 1);
    for (float v : out)
        EXPECT_EQ (v, 0.0f);
    for (float p : e.power)
        EXPECT_EQ (p, 0.0f);
}
