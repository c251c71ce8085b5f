// The FET network with its trained weights: the behavioural reference, the weight bounds,
// display values, block splitting, reset and independence of instances.

#include "zerrina/FetWeights.h"
#include "zerrina/GRUModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using zerrina::GRUModel;

// A zero would point to a table entry that was never filled in.
TEST (FetNetwork, WeightsAreNonZeroWithinTheirBounds)
{
    for (float w : zerrina::fetWeights)
    {
        EXPECT_NE (w, 0.0f);
        EXPECT_GE (w, -0.63f);
        EXPECT_LE (w, 0.70f);
    }
}

TEST (FetNetwork, ConstantInputsSettleAtTheReferencePoints)
{
    const struct
    {
        float level, reference;
    } points[] = { { 0.01f, 0.0066f }, { 1.0f, 0.56f }, { -1.0f, -0.70f }, { 10.0f, 0.52f }, { -10.0f, -1.41f } };
    for (const auto& p : points)
    {
        // A new model per level keeps the hidden state of one constant from colouring the next.
        GRUModel model;
        std::vector<float> x (13, p.level);
        model.process (x.data(), 13);
        // Only the last of 13 samples is compared, after the state has had time to settle. The
        // tolerance is 5 percent of the reference, so 0.56 allows 0.028 either way.
        EXPECT_NEAR (x[12], p.reference, 0.05f * std::abs (p.reference)) << "constant " << p.level;
    }
}

TEST (FetNetwork, ZerosStayZeroAndDisplayValuesStayInRange)
{
    GRUModel model;
    std::vector<float> x (256, 0.0f);
    model.process (x.data(), 256);
    for (float v : x)
        EXPECT_EQ (v, 0.0f);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ (model.getHiddenState()[i], 0.0f);
    // Silence leaves the display values near the middle of their range, whereas reset further down
    // sets them to exactly 0.
    for (auto& v : model.getDisplayValues())
    {
        EXPECT_GE (v.load(), 0.4f);
        EXPECT_LE (v.load(), 0.6f);
    }

    for (int i = 0; i < 4096; ++i)
    {
        // The slow second sine acts as an envelope that grows to about 19 by the end, covering
        // quiet and very loud input. One sample per call lets the range be checked after each
        // step.
        float s = 20.0f * std::sin (0.01f * (float) i) * std::sin (0.0003f * (float) i);
        model.process (&s, 1);
        for (auto& v : model.getDisplayValues())
        {
            ASSERT_GE (v.load(), -0.1f);
            ASSERT_LT (v.load(), 1.1f);
        }
    }
    model.reset();
    for (auto& v : model.getDisplayValues())
        EXPECT_EQ (v.load(), 0.0f);
}

TEST (FetNetwork, SplitBlocksResetAndInstancesAgree)
{
    std::vector<float> in (512);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 3.0f * std::sin (0.05f * (float) i);
    GRUModel a, b;
    // Turning publication off in one model also shows that it has no effect on the audio.
    b.setPublishesDisplayValues (false);
    auto whole = in, split = in;
    a.process (whole.data(), 512);
    b.process (split.data(), 256);
    b.process (split.data() + 256, 256);
    // Exact equality holds only if the hidden state carries over between calls unchanged.
    EXPECT_EQ (whole, split);

    a.reset();
    auto again = in;
    a.process (again.data(), 512);
    EXPECT_EQ (again, whole);

    auto none = in;
    a.process (none.data(), 0);
    // Zero and negative lengths must leave the buffer as it was.
    a.process (none.data(), -3);
    EXPECT_EQ (none, in);
}
