// The steady-noise estimator on its own: the subtraction rule, the one-frame delay, silence, a
// floor that holds under speech-like sound and follows a louder noise at the sensitivity's rate.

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
    e.floorSmoothing = 1.0f;                         // hold N: no update towards P
    e.riseCoefficient = { 1.001f, 1.001f, 1.001f }; // and no forced rise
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

TEST (SteadyNoiseEstimator, FloorHoldsUnderAWordLongToneAndReturnsAfterIt)
{
    // Steady noise, then a tone 20 dB above it in one band for 37 frames (a word of 0.8 s), then
    // the noise alone again. The tone keeps its level all along (the floor does not climb into
    // it) and is marked as speech; the noise around it keeps the full reduction, and the tone's
    // band gets it back within a few frames after the tone.
    SteadyNoiseEstimator e;
    e.bandMaxReduction = { 1.7f, 1.7f, 1.7f };
    e.riseCoefficient = { 0.9857f, 0.9857f, 0.9857f }; // sensitivity 50, broadband
    const int toneBin = 20;
    auto noise = flat (0.01f);
    auto word = noise;
    word[toneBin] = 0.1f;

    run (e, noise, 300);
    std::array<float, 394> out {};
    std::array<bool, 394> speech {};
    float worst = 0.0f;

    for (int f = 0; f < 37; ++f)
    {
        e.process (word.data(), out.data(), speech.data());
        if (f >= 1) // one frame of delay
        {
            worst = std::max (worst, f >= 6 ? out[toneBin] : 0.0f); // the band power takes a few frames to rise
            EXPECT_TRUE (speech[toneBin]) << f;
            EXPECT_FALSE (speech[toneBin + 3]) << f;
            EXPECT_FLOAT_EQ (out[toneBin + 3], 1.7f) << f;
        }
    }
    // Power 100 times the floor: with the floor where it was, the subtraction takes
    // -ln(1 - 1.91 / 100), about 0.019, at the end of the word as well.
    const double held = -std::log (1.0 - e.overSubtraction * 0.01);
    EXPECT_LT (worst, 0.027f);
    EXPECT_NEAR (out[toneBin], held, 2e-4);

    int frames = 0;
    for (; frames < 50 && ! (out[toneBin] >= 1.7f - 1e-6f); ++frames)
        e.process (noise.data(), out.data(), speech.data());
    EXPECT_LE (frames, 6);
    EXPECT_FALSE (speech[toneBin]);
}

TEST (SteadyNoiseEstimator, LouderNoiseIsFollowedAtTheSensitivitysRate)
{
    // The noise steps up by 20 dB and stays: the floor reaches it (full reduction again) sooner
    // the higher the sensitivity (rise coefficients of the broadband sensitivities 0, 50, 100).
    int previous = 1 << 30;

    for (float rise : { 0.9990f, 0.9857f, 0.9714f })
    {
        SteadyNoiseEstimator e;
        e.bandMaxReduction = { 1.7f, 1.7f, 1.7f };
        e.riseCoefficient = { rise, rise, rise };
        run (e, flat (0.01f), 300);
        const auto loud = flat (0.1f);
        std::array<float, 394> out {};
        int frames = 0; // frames below the full reduction

        for (int f = 0; f < 2000; ++f)
        {
            e.process (loud.data(), out.data());
            frames += out[100] < 1.7f - 1e-6f ? 1 : 0;
        }

        std::printf ("[ figures ] rise coefficient %.4f: %d frames below the full reduction\n", rise, frames);
        EXPECT_LT (frames, previous) << rise;
        if (rise < 0.99f)
        {
            EXPECT_LT (frames, 150) << rise; // within about 3 s at sensitivity 50 and above
        }
        previous = frames;
    }
}
