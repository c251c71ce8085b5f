// The network holder: band layout, silence, input rows, output scaling, network checks.
#include "casmirel_test_support.h"

#include "alloc_counter.h"
#include "nn_model_text.h"

#include <fdeep/fdeep.hpp>

#include <gtest/gtest.h>

#include <cmath>

using namespace casmirel;

TEST (EqEstimator, BandsCoverBinsZeroTo308InTheDocumentedGroups)
{
    struct Row { int band, first, width; };
    const Row rows[] = { { 0, 0, 1 }, { 24, 24, 1 }, { 25, 25, 2 }, { 34, 43, 2 }, { 35, 45, 4 }, { 44, 81, 4 },
                         { 45, 85, 8 }, { 54, 157, 8 }, { 55, 165, 16 }, { 63, 293, 16 } };
    for (const auto& r : rows)
    {
        EXPECT_EQ (EqEstimator::bandFirstBin (r.band), r.first) << r.band;
        EXPECT_EQ (EqEstimator::bandWidth (r.band), r.width) << r.band;
    }
    EXPECT_EQ (EqEstimator::bandFirstBin (63) + EqEstimator::bandWidth (63), 309);

    // A band's feature is the log of its mean, clamped to [-13, 0]; NaN counts as silence.
    std::vector<float> mags (309, 0.0f), f (64);
    mags[25] = 0.2f; mags[26] = 0.0f; // band 25: mean 0.1
    mags[300] = 50.0f;                // band 63: clamped at 0
    EXPECT_FALSE (EqEstimator::computeBandFeatures (mags.data(), f.data()));
    EXPECT_NEAR (f[25], std::log (0.1f), 1e-6f);
    EXPECT_EQ (f[63], 0.0f);
    EXPECT_EQ (f[0], -13.0f);

    std::vector<float> nan (309, 0.0f);
    nan[0] = std::nanf ("");
    EXPECT_TRUE (EqEstimator::computeBandFeatures (nan.data(), f.data()));
}

TEST (EqEstimator, RowsSilenceAndScaleOfBothVariants)
{
    for (bool analysis : { false, true })
    {
        EqEstimator e (analysis);
        std::vector<float> curve (309, 0.0f);
        std::vector<float> mags (309, 0.05f);

        // Without a network nothing runs.
        EXPECT_FALSE (e.predict (mags.data(), curve.data()));

        e.install (EqEstimator::buildNetwork (test::constantCutNetwork (2.0f)));
        ASSERT_TRUE (e.hasModel());
        ASSERT_TRUE (e.predict (mags.data(), curve.data()));

        const float scale = analysis ? 0.9f : 0.75f;
        for (float v : curve)
            ASSERT_NEAR (v, 2.0f * scale, 1e-6f);
        EXPECT_NEAR (e.lastMeanReduction, analysis ? 1.8f : 0.0f, 1e-6f);

        // First call after reset: three rows of -13, the features last; the second call's
        // third row holds the first call's features.
        const float* rows = e.getLastFrameInput();
        EXPECT_EQ (rows[0], -13.0f);
        EXPECT_EQ (rows[2 * 64 + 10], -13.0f);
        EXPECT_NEAR (rows[3 * 64 + 10], std::log (0.05f), 1e-6f);
        std::vector<float> louder (309, 0.2f);
        e.predict (louder.data(), curve.data());
        EXPECT_NEAR (rows[2 * 64 + 10], std::log (0.05f), 1e-6f);
        EXPECT_NEAR (rows[3 * 64 + 10], std::log (0.2f), 1e-6f);

        // A silent frame resets the holder and leaves the curve as given.
        std::vector<float> zeros (309, 0.0f), untouched (309, 0.0f);
        EXPECT_FALSE (e.predict (zeros.data(), untouched.data()));
        for (float v : untouched)
            ASSERT_EQ (v, 0.0f);
        e.predict (mags.data(), curve.data());
        EXPECT_EQ (rows[2 * 64 + 10], -13.0f);
    }
}

TEST (EqEstimator, RefusesNetworksOfOtherShapesAndRunsTheRealArchitectureWithoutAllocating)
{
    EXPECT_THROW (EqEstimator::buildNetwork ("{}"), std::exception);
    EXPECT_THROW (EqEstimator::buildNetwork (quenvald::test::reverbModelText (3)), std::exception);

    EqEstimator e (false);
    e.install (EqEstimator::buildNetwork (test::fixtureNetwork()));
    std::vector<float> mags (309), curve (309);
    for (int k = 0; k < 309; ++k)
        mags[(size_t) k] = 0.1f / (1.0f + (float) k * 0.05f);

    e.predict (mags.data(), curve.data()); // warm-up
    quenvald::test::AllocationScope scope;
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE (e.predict (mags.data(), curve.data()));
    EXPECT_EQ (scope.count(), 0u);
    for (float v : curve)
        ASSERT_TRUE (std::isfinite (v));
}
