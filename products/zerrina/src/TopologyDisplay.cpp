/*
 * Draws a layered network as dots joined by lines, with each dot coloured by a live value, and
 * separately a still transistor symbol with a glow. A timer blends the atomically shared source
 * values into a private smoothed copy and asks for a repaint. The first paint works out dot
 * positions, builds the lines from them and strokes those lines into an image; while layoutDone
 * stays set, later paints reuse that image and redraw just the dots. Both components hand mouse
 * presses to their parent.
 */
#include "zerrina/TopologyDisplay.h"

#include <cmath>

namespace zerrina
{
// The source values are read again on each tick, so the object passed in must outlive this
// component. Smoothed values start at zero, one per source value, whatever the layer sizes add up
// to.
NeuralTopologyComponent::NeuralTopologyComponent (const GRUModel::DisplayValues& source, std::vector<int> sizes)
    : smoothedValues (source.size(), 0.0f), sourceValues (source), layerSizes (std::move (sizes))
{
    // Opaque promises that paint covers the whole area, which its black fill does; without that
    // fill, stale pixels could show.
    setOpaque (true);
    startTimer (60);
}

NeuralTopologyComponent::~NeuralTopologyComponent() { stopTimer(); }

// Here k is a node of layer a and l a node of layer a - 1. The first and last nodes of a layer
// join to everything before them, which keeps the outline closed; inner nodes of layers 2 to 4 are
// thinned by a repeating pattern. For a = 3 and k = 2 the even l are dropped and the odd ones
// stay.
bool NeuralTopologyComponent::joins (int a, int k, int l) const noexcept
{
    const int na = layerSizes[(size_t) a];
    if (k == 0 || k == na - 1)
        return true;
    if ((a == 2 || a == 4) && (l % 3 + k) % 3 == 0)
        return false;
    if (a == 3 && (l % 2 + k) % 2 == 0)
        return false;
    return true;
}

float NeuralTopologyComponent::gradientGrey (float u) noexcept
{
    // The result stays within 0.15 to 0.5: u = 0.375 gives 0.225, while u = 0.75 gives 0.6 and is
    // cut to 0.5.
    const float v = (float) ((double) u - 0.15);
    return v < 0.15f ? 0.15f : std::min (v, 0.5f);
}

// Stores top-left corners, not centres. Layer and node counts are divisors, so there must be at
// least one layer and one node in each.
void NeuralTopologyComponent::computeNodePositions()
{
    const int d = nodeDiameter;
    const int L = (int) layerSizes.size();
    // Whole-pixel division leaves any remainder unused at the right: 260 pixels over six layers
    // gives columns of 43 and 2 spare pixels.
    const int colW = getWidth() / L;
    nodePositions.assign ((size_t) L, {});
    for (int i = 0; i < L; ++i)
    {
        const int n = layerSizes[(size_t) i];
        const int x = i * colW + (colW - d) / 2;
        const int rowH = getHeight() / n;
        for (int j = 0; j < n; ++j)
            nodePositions[(size_t) i].push_back ({ x, j * rowH + rowH / 2 - d / 2 });
    }
}

// Reads nodePositions, so it must run after computeNodePositions. Paths and gradients are appended
// in pairs, and the renderer relies on equal indices belonging together.
void NeuralTopologyComponent::buildConnections()
{
    const float r = (float) nodeDiameter / 2.0f;
    const int L = (int) layerSizes.size();
    connectionPaths.clear();
    connectionGradients.clear();
    auto grey = [] (float g) {
        const auto b = ColourMaps::toByte (g);
        return juce::Colour (b, b, b, (juce::uint8) 0x6e);
    };
    for (int a = 1; a < L; ++a)
    {
        const int na = layerSizes[(size_t) a];
        for (int k = 0; k < na; ++k)
            for (int l = 0; l < layerSizes[(size_t) (a - 1)]; ++l)
            {
                if (! joins (a, k, l))
                    continue;
                // Adding the radius moves from the stored corner to the dot's centre, so lines end
                // under the dots.
                const auto from = nodePositions[(size_t) (a - 1)][(size_t) l].toFloat() + juce::Point<float> (r, r);
                const auto to = nodePositions[(size_t) a][(size_t) k].toFloat() + juce::Point<float> (r, r);
                juce::Path p;
                p.startNewSubPath (from);
                p.lineTo (to);
                connectionPaths.push_back (p);

                // The starting grey depends on k alone, so all lines into one node begin with the
                // same shade.
                const float g0 = gradientGrey ((float) k / (float) na);
                // The end grey grows with the layer index and the distance from the middle node.
                // For a = 5, L = 6, na = 4 and k = 0 the distance is 2, the input 0.417 and the
                // grey about 0.267.
                const float dist = (float) std::abs (k - na / 2);
                const float g1 = gradientGrey (((float) a / (float) L) * dist / (float) na);
                connectionGradients.emplace_back (grey (g0), from, grey (g1), to, false);
            }
    }
}

void NeuralTopologyComponent::renderConnectionImage()
{
    // The size is held to at least 1 by 1 for a component without an area. The image starts
    // transparent, so the black background shows between the lines.
    connectionImage = juce::Image (juce::Image::ARGB, std::max (1, getWidth()), std::max (1, getHeight()), true);
    juce::Graphics g (connectionImage);
    const juce::PathStrokeType stroke (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    for (size_t i = 0; i < connectionPaths.size(); ++i)
    {
        g.setGradientFill (connectionGradients[i]);
        g.strokePath (connectionPaths[i], stroke);
    }
}

void NeuralTopologyComponent::paint (juce::Graphics& g)
{
    // The steps must keep this order, as each reads what the one before stored. Positions come
    // from the current size, so the bounds must be set before the first paint.
    if (! layoutDone)
    {
        computeNodePositions();
        buildConnections();
        renderConnectionImage();
        layoutDone = true;
    }
    g.fillAll (juce::Colour (0xff000000));
    paintNetwork (g);
}

void NeuralTopologyComponent::paintNetwork (juce::Graphics& g)
{
    g.drawImage (connectionImage, getLocalBounds().toFloat());
    const float d = (float) nodeDiameter;
    size_t v = 0;
    for (size_t i = 0; i < layerSizes.size(); ++i)
        for (const auto& pos : nodePositions[i])
        {
            // The index v runs on across layers: with sizes 4 and 8, the first layer takes values
            // 0 to 3 and the second 4 to 11. Nodes beyond the last value are drawn as 0.
            const float value = v < smoothedValues.size() ? smoothedValues[v] : 0.0f;
            ++v;
            const juce::Point<float> centre ((float) pos.x + d / 2.0f, (float) pos.y + d / 2.0f);
            // The radial gradient reaches black at the corner of the dot's bounding square,
            // outside the circle, so the rim is dark but not fully black.
            g.setGradientFill (juce::ColourGradient (colourMaps.nodeColour (value), centre, juce::Colour (0xff000000),
                                                     pos.toFloat(), true));
            g.fillEllipse ((float) pos.x, (float) pos.y, d, d);
        }
}

void NeuralTopologyComponent::timerCallback()
{
    for (size_t i = 0; i < smoothedValues.size(); ++i)
    {
        // Relaxed loading is enough because each value stands alone and no other data depends on
        // its order.
        const float s = sourceValues[i].load (std::memory_order_relaxed);
        float next = smoothing * s + (1.0f - smoothing) * smoothedValues[i];
        // A value that is not finite never settles into the smoothing.
        smoothedValues[i] = std::isfinite (next) ? next : 0.0f;
    }
    repaint();
}

void NeuralTopologyComponent::mouseDown (const juce::MouseEvent& e)
{
    if (auto* parent = getParentComponent())
        parent->mouseDown (e);
}

//==============================================================================================
FETVisualizer::FETVisualizer() : fetImage (createSymbolImage()) { setInterceptsMouseClicks (true, false); }

FETVisualizer::~FETVisualizer() = default;

// Coordinates are fixed to the 249-pixel canvas; the picture is drawn once at construction and
// scaled when painted.
juce::Image FETVisualizer::createSymbolImage()
{
    // An n-channel JFET: circle, channel bar, drain and source leads, gate lead with its arrow.
    const int size = 249;
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    auto drawSymbol = [&] (juce::Colour colour, float width) {
        g.setColour (colour);
        g.drawEllipse (52.0f, 52.0f, 145.0f, 145.0f, width);
        g.drawLine (140.0f, 85.0f, 140.0f, 164.0f, width * 1.6f);           // channel
        g.drawLine (140.0f, 97.0f, 175.0f, 97.0f, width);                   // drain stub
        g.drawLine (175.0f, 97.0f, 175.0f, 20.0f, width);                   // drain lead
        g.drawLine (140.0f, 152.0f, 175.0f, 152.0f, width);                 // source stub
        g.drawLine (175.0f, 152.0f, 175.0f, 229.0f, width);                 // source lead
        g.drawLine (20.0f, 152.0f, 140.0f, 152.0f, width);                  // gate
        juce::Path arrow;
        arrow.addTriangle (140.0f, 152.0f, 120.0f, 143.0f, 120.0f, 161.0f);
        g.fillPath (arrow);
    };
    // Glow: wide translucent cyan strokes under the white symbol.
    for (float w : { 14.0f, 9.0f, 5.0f })
        drawSymbol (juce::Colour (0x2800ffff), w);
    drawSymbol (juce::Colours::white, 3.0f);
    return image;
}

void FETVisualizer::paint (juce::Graphics& g)
{
    // The colour matters for its alpha alone: the image is drawn with the context's current
    // opacity, here 0xcc, or 80 percent.
    g.setColour (juce::Colour (0xccffffff));
    g.drawImageWithin (fetImage, 5, 18, getWidth() - 45, getHeight() - 45, juce::RectanglePlacement::centred, false);
}

void FETVisualizer::mouseDown (const juce::MouseEvent& e)
{
    if (auto* parent = getParentComponent())
        parent->mouseDown (e);
}
} // namespace zerrina
