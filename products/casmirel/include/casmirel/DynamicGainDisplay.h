#pragma once

#include "casmirel/PluginProcessor.h"

#include <qv_ui/EngineFrameSource.h>
#include <qv_ui/GainVisualizerComponent.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace casmirel
{
// The display of dynamic mode, on the kit's gain display (its crossover sliders, band-solo links,
// log axes and tip window): the master engine's current cut per point as a cyan line with the
// band it has recently moved in, the input and output spectra behind it, and
// - in Spectral Focus mode the two crossovers (draggable handles at a third of the height) and a
//   band solo by clicking into a band ("Click to Solo" / "Solo");
// - in expert mode the maximum reduction as a dashed red line with a handle, one for the whole
//   range or one per band, dragged up and down to set "max_reduction" (the band limits follow)
//   or "max_reduction_low/mid/high".
// Points stand for k * internal rate / 2048 Hz (22.05 kHz Nyquist at 44.1 and 88.2 kHz).
class GainVisualizerComponent : public quenvald::ui::GainVisualizerComponent
{
public:
    explicit GainVisualizerComponent (TamskVstAudioProcessor& processor);
    ~GainVisualizerComponent() override;

    static constexpr int numPoints = 309;
    static constexpr int firstPoint = 3;
    static constexpr float levelFloor = -13.0f;
    // ln 10 - 12: a cut of 1 + ln 10 nepers (28.69 dB) at the bottom of the plot.
    static const float levelTop;

    void timerCallback() override;
    void updateDisplay();
    void smoothAcrossFrequency();
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    // Level fraction (0 top, 0.999 bottom) on the cut scale (cut - 13 nepers) or on the spectrum
    // scale (natural-log magnitude, 0 at the top, -13 at the bottom).
    float levelToFraction (float value, bool cutScale) const;
    float yOfFraction (float n) const { return 20.0f + (float) (getHeight() - 30) * n; }
    // y of a maximum reduction of d dB, as the handles are drawn.
    int limitY (float dB) const;
    // The limit (dB) at y, unclamped (the parameter's range applies).
    float limitAtY (float y) const;

    std::vector<float> curve, curveMaxEnvelope, curveMinEnvelope, inputSpectrum, outputSpectrum;
    juce::Point<float> broadbandLimitHandle { -1.0f, -1.0f }, lowLimitHandle { -1.0f, -1.0f }, midLimitHandle { -1.0f, -1.0f },
        highLimitHandle { -1.0f, -1.0f };
    bool draggingBroadbandLimit = false, draggingLowLimit = false, draggingMidLimit = false, draggingHighLimit = false;
    bool active = true;
    juce::String lastTip; // the text of the drag tip last shown (empty when hidden)

private:
    bool spectralMode() const;
    bool expertMode() const;
    bool crossoversKnown() const { return lowCrossoverHz != -1 && highCrossoverHz != -1; }
    static bool onHandle (juce::Point<float> handle, float x, float y, float reach);
    juce::Range<int> bandSpan (int band) const;

    void drawFrequencyGrid (juce::Graphics&);
    void drawLevelGrid (juce::Graphics&);
    void drawLimit (juce::Graphics&, int left, int right, int y, int handleX);
    void drawCrossover (juce::Graphics&, int x);
    void writeLimit (juce::AudioParameterFloat&, float dB);
    void copyBroadbandMaxReductionToBands();
    void updateDragTip (const juce::MouseEvent&);
    void hideDragTip();

    TamskVstAudioProcessor& processor;
    quenvald::ui::EngineFrameSource curveSource, inputSource, outputSource;
    std::vector<float> frame;
    juce::Path curvePath, bandPath, inputPath, outputPath;
    juce::AudioParameterFloat* gestureParameter = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainVisualizerComponent)
};
} // namespace casmirel
