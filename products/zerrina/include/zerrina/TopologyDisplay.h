#pragma once

#include "zerrina/ColourMaps.h"
#include "zerrina/GRUModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace zerrina
{
// The animated picture of a network: columns of glowing nodes joined by grey lines. The node
// colours follow the FET network's 48 display values, sampled and smoothed every 60 ms. The
// lines are drawn once into an image at the first paint; a paint copies it and draws the nodes.
class NeuralTopologyComponent : public juce::Component, public juce::Timer
{
public:
    NeuralTopologyComponent (const GRUModel::DisplayValues& source, std::vector<int> layerSizes);
    ~NeuralTopologyComponent() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;
    void mouseDown (const juce::MouseEvent&) override;

    // Whether node k of layer a (a >= 1) is joined to node l of layer a - 1.
    bool joins (int a, int k, int l) const noexcept;
    static float gradientGrey (float g) noexcept;

    const std::vector<std::vector<juce::Point<int>>>& getNodePositions() const noexcept { return nodePositions; }
    int getNumConnections() const noexcept { return (int) connectionPaths.size(); }
    const std::vector<juce::ColourGradient>& getConnectionGradients() const noexcept { return connectionGradients; }
    const std::vector<float>& getSmoothedValues() const noexcept { return smoothedValues; }
    const ColourMaps& getColourMaps() const noexcept { return colourMaps; }

    static constexpr int nodeDiameter = 12;

private:
    void computeNodePositions();
    void buildConnections();
    void renderConnectionImage();
    void paintNetwork (juce::Graphics&);

    ColourMaps colourMaps;
    const float smoothing = 0.5f;
    std::vector<float> smoothedValues;
    const GRUModel::DisplayValues& sourceValues;
    std::vector<juce::Path> connectionPaths;
    std::vector<juce::ColourGradient> connectionGradients;
    std::vector<int> layerSizes;
    std::vector<std::vector<juce::Point<int>>> nodePositions;
    juce::Image connectionImage;
    bool layoutDone = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NeuralTopologyComponent)
};

// The FET circuit symbol, drawn at 0xcc alpha over the network.
class FETVisualizer : public juce::Component
{
public:
    FETVisualizer();
    ~FETVisualizer() override;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    // The 249 x 249 symbol picture (white with a cyan glow on transparent ground).
    static juce::Image createSymbolImage();

private:
    juce::Image fetImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FETVisualizer)
};
} // namespace zerrina
