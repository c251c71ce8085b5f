// The topology display: geometry, connections and their shading, node colours, smoothing.

#include "zerrina/TopologyDisplay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using zerrina::ColourMaps;
using zerrina::GRUModel;
using zerrina::NeuralTopologyComponent;

namespace
{
// Supplies a component that is already laid out, because positions and connections do not exist
// until a paint has run.
struct Display
{
    // Declared before the component, so it is built first and destroyed last while the component
    // still refers to it.
    GRUModel::DisplayValues values;
    NeuralTopologyComponent component;
    Display() : component (values, { 4, 8, 12, 12, 8, 4 })
    {
        for (auto& v : values)
            v.store (0.0f);
        // With the timer stopped, smoothing advances only when a test calls timerCallback itself.
        component.stopTimer();
        component.setSize (260, 260);
        juce::Image image (juce::Image::ARGB, 260, 260, true);
        juce::Graphics g (image);
        component.paintEntireComponent (g, true);
    }
};
} // namespace

TEST (TopologyDisplay, NodesAndConnectionsFor260Pixels)
{
    Display d;
    const auto& pos = d.component.getNodePositions();
    ASSERT_EQ (pos.size(), 6u);
    // Columns are 260 / 6 = 43 pixels wide in whole numbers, hence the step of 43.
    const int lefts[] = { 15, 58, 101, 144, 187, 230 };
    for (int i = 0; i < 6; ++i)
        for (const auto& p : pos[(size_t) i])
            EXPECT_EQ (p.x, lefts[i]);
    // Four nodes get rows of 65 pixels. Half a row is 32, less 6 for half a dot, which puts the
    // first top at 26.
    const int tops4[] = { 26, 91, 156, 221 };
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ (pos[0][(size_t) j].y, tops4[j]);
    for (int j = 0; j < 8; ++j)
        EXPECT_EQ (pos[1][(size_t) j].y, 10 + 32 * j);
    for (int j = 0; j < 12; ++j)
        EXPECT_EQ (pos[2][(size_t) j].y, 4 + 21 * j);
    // By layer, the joins are 32 + 70 + 84 + 72 + 32; the three middle figures are what remains
    // after thinning.
    EXPECT_EQ (d.component.getNumConnections(), 290);

    std::vector<int> joined;
    for (int l = 0; l < 12; ++l)
        if (d.component.joins (3, 2, l))
            joined.push_back (l);
    EXPECT_EQ (joined, (std::vector<int> { 1, 3, 5, 7, 9, 11 }));

    // Start greys of layer 1's connections (one gradient per node of layer 0, eight nodes).
    const juce::uint8 starts[] = { 0x26, 0x26, 0x26, 0x39, 0x59, 0x79, 0x7f, 0x7f };
    // Node 3 gives 3/8 - 0.15 = 0.225, which is 57 or 0x39 as a byte. Nodes 0 to 2 sit on the
    // lower limit, nodes 6 and 7 on the upper.
    const auto& gradients = d.component.getConnectionGradients();
    for (int k = 0; k < 8; ++k)
    {
        // Layer 1 is fully joined and its four lines per node are stored together, so k * 4 is the
        // first line of node k.
        const auto c = gradients[(size_t) (k * 4)].getColour (0);
        EXPECT_EQ (c.getRed(), starts[k]) << k;
        EXPECT_EQ (c.getAlpha(), 0x6e);
    }
}

TEST (TopologyDisplay, NodeColoursFollowTheRamp)
{
    ColourMaps maps;
    EXPECT_EQ (maps.ramp.size, 4);
    EXPECT_EQ (maps.inferno.size, 256);
    EXPECT_EQ (maps.magma.size, 256);
    EXPECT_EQ (maps.jet.size, 9);
    // Colours are flat up to 0.15 and from 0.5625, and blended in between. The value 0.45 lies 40
    // percent of the way from 0.375 to 0.5625, so green goes from 0x7f to 0xb3 on its way to 0xff.
    const struct
    {
        float value;
        juce::uint32 argb;
    } cases[] = { { 0.0f, 0xff00283d },  { -1.0f, 0xff00283d }, { 0.1f, 0xff00283d },  { 0.15f, 0xff00283d },
                  { 0.1875f, 0xff00334c }, { 0.2f, 0xff003853 },  { 0.25f, 0xff004c6e }, { 0.3f, 0xff00618a },
                  { 0.375f, 0xff007fb3 }, { 0.45f, 0xff00b3d1 }, { 0.5f, 0xff00d5e6 },  { 0.5625f, 0xff00ffff },
                  { 3.0f, 0xff00ffff },
                  // Values that are no number are drawn like the lowest value.
                  { std::numeric_limits<float>::quiet_NaN(), 0xff00283d },
                  { -std::numeric_limits<float>::infinity(), 0xff00283d },
                  { std::numeric_limits<float>::infinity(), 0xff00ffff } };
    for (const auto& c : cases)
        EXPECT_EQ (maps.nodeColour (c.value).getARGB(), c.argb) << c.value;
}

// From 0 towards 1 the steps are 0.5, 0.75 and 0.875. A NaN arriving afterwards must not stay in
// the smoothed value, since blending would otherwise carry it into each later tick.
TEST (TopologyDisplay, SmoothingHalvesTheDistancePerTick)
{
    Display d;
    for (auto& v : d.values)
        v.store (1.0f);
    const float expected[] = { 0.5f, 0.75f, 0.875f };
    for (float e : expected)
    {
        d.component.timerCallback();
        EXPECT_FLOAT_EQ (d.component.getSmoothedValues()[7], e);
    }
    d.values[3].store (std::numeric_limits<float>::quiet_NaN());
    d.component.timerCallback();
    EXPECT_TRUE (std::isfinite (d.component.getSmoothedValues()[3]));
}
