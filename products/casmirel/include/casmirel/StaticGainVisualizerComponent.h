#pragma once

#include "casmirel/ImageButtons.h"
#include "casmirel/PluginProcessor.h"

#include <qv_ui/PermanentTooltipWindow.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace casmirel
{
// The static curve display: the master engine's input and output spectra and the 309-point
// static curve over a logarithmic axis (points 3 to 308), refreshed every 80 ms. Unlocked (the
// "Modify" toggle), the mouse paints the curve: each press saves the curve for undo (ten
// entries at most), each drag step sets the points under a brush to the cut under the mouse
// and blends the edit into its neighbours. Edits go straight into the engine's static curve.
class StaticGainVisualizerComponent : public juce::Component, private juce::Timer
{
public:
    static constexpr int numPoints = 309;
    static constexpr int maxUndo = 10;

    explicit StaticGainVisualizerComponent (TamskVstAudioProcessor& processor);
    ~StaticGainVisualizerComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    void updateCurves();
    void clearUndo() { undoStack.clear(); }
    void onUndoClicked();
    int getUndoDepth() const noexcept { return (int) undoStack.size(); }
    void timerCallback() override;

    // Frequency of a curve point at the rate the engine runs at.
    float pointFrequency (float point) const;
    // The text of the value tip ("-5.3dB\n1.2kHz"), empty when none is shown.
    const juce::String& getTipText() const noexcept { return tipText; }

    bool locked = true;
    const int firstPoint = 3;
    const int pointCount = numPoints;
    const float levelFloor = -13.0f;
    const float levelTop;

    RescaleImageButton undoButton;
    quenvald::ui::PermanentTooltipWindow tooltipWindow;

private:
    float xOfPoint (float i) const;
    float yOfCut (float cut) const;
    float yOfSpectrum (float s) const;
    void showValueTip (const juce::MouseEvent&);
    void drawFrequencyGrid (juce::Graphics&);
    void drawLevelGrid (juce::Graphics&);
    void editWithBrush (float xN, float yN);

    TamskVstAudioProcessor& processor;
    std::vector<float> displayCurve, inputSpectrum, outputSpectrum, frame;
    std::vector<std::vector<float>> undoStack;
    juce::String tipText;
    float lastMouseX = -1.0f, lastMouseY = -1.0f, dragSpeed = 0.0f;
    bool dragging = false, refreshNow = true, active = true;
    int pulseCounter = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StaticGainVisualizerComponent)
};
} // namespace casmirel
