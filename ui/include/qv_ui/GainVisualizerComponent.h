#pragma once

#include "DisplayFreeze.h"
#include "PermanentTooltipWindow.h"
#include "SpectralFrameSource.h"
#include "ThemeColours.h"

#include <array>
#include <optional>

namespace quenvald::ui
{
/** What the gain display needs of its processor. */
struct GainVisualizerLinks
{
    /** The two crossover frequencies (Hz) the handles move, and the switch that shows them and
        the band-solo veils (on when its value is at least 0.5). Each may be null: an unbound
        handle keeps its own frequency, an unbound switch reads as off. */
    juce::RangedAudioParameter* lowMidFrequency = nullptr;
    juce::RangedAudioParameter* midHighFrequency = nullptr;
    juce::RangedAudioParameter* expertMode = nullptr;
    /** The processor's band-solo flags (low, mid, high) and their setter. */
    std::function<std::array<bool, 3>()> getBandSolo;
    std::function<void (bool, bool, bool)> setBandSolo;
    /** The engine's host sample rate (44.1 and 88.2 kHz use a 22.05 kHz Nyquist axis). */
    std::function<float()> getEngineSampleRate;
    FreezePredicate isFrozen;
};

/** What a product's variant of the gain display draws differently. The defaults are the
    shared display's. */
struct GainVisualizerStyle
{
    int firstBin = 3;                          // first bin shown (left edge)
    int horizontalMargin = 0;                  // left and right inset of the plot
    juce::uint8 gridLineAlpha = 0x33;          // alpha of the dB grid lines (their labels: 0x66)
    juce::uint32 handleLineColour = 0xffb4b4b4;
    bool handleOutline = true;                 // a black frame around each handle square
    float lowTipMinimumHz = 150.0f;            // the low handle's tip never shows less
    /** true: the glow strokes and the translucent peak-hold area, the curve starting at the top
        edge from bin 1, black side strips; false: one cyan stroke of 2 px from the first bin's
        value, nothing else. */
    bool peakHoldAndGlow = true;
};

/** Reduction display over a log-frequency axis: a cyan curve of the current reduction
    with a glow and a translucent peak-hold area (unless the style says otherwise), dB grid,
    and in expert mode the two crossover handles and band-solo veils. */
class GainVisualizerComponent : public juce::Component, public juce::Timer
{
public:
    explicit GainVisualizerComponent (GainVisualizerLinks links, GainVisualizerStyle style = {});
    ~GainVisualizerComponent() override;

    void setFrameHistory (const SpectralFrameSource& history);

    static juce::String formatFrequency (float hz);
    float frequencyToProportion (float hz) const;
    float proportionToFrequency (float t) const;
    float valueToY (float v) const;
    float binToX (int bin) const;
    float getNyquist() const;

    void updateCurves();
    void smoothAcrossBins();

    void drawDecibelScale (juce::Graphics&);
    void drawFrequencyLabels (juce::Graphics&);
    void drawCrossoverHandle (juce::Graphics&, int x);

    void timerCallback() override;
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    const GainVisualizerStyle style;
    bool inverted = false;
    int firstBin;
    int shownBinCount = -1;
    const float bottomValue = -13.0f;
    // Deep end of the scale (natural-log units); an owner may move it with its settings.
    float topValue;
    const int horizontalMargin, topMargin = 5, verticalMargin = 13;

    std::vector<float> fastCurve, holdCurve;
    juce::Slider lowMidSlider, midHighSlider;
    PermanentTooltipWindow tooltipWindow;

    bool draggingLow = false, draggingHigh = false;
    int lowCrossoverHz = -1, highCrossoverHz = -1;
    float lowCrossoverX = -1.0f, highCrossoverX = -1.0f;

protected:
    /** x of the mouse when it hovers over this component (children not counted). */
    virtual std::optional<int> getHoverX() const;

    // What a product's variant of this display builds on.
    bool isExpertMode() const;
    std::array<bool, 3> getSolo() const;

    GainVisualizerLinks links;
    const SpectralFrameSource* frameHistory = nullptr;
    float logMinFrequency = 0.0f, logMaxFrequency = 1.0f, logFirstBin = 0.0f, logLastBin = 1.0f;

private:
    void showCrossoverTip (const juce::MouseEvent&);

    std::vector<float> frame;
    std::unique_ptr<juce::SliderParameterAttachment> lowMidAttachment, midHighAttachment;
    juce::Path curvePath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainVisualizerComponent)
};

/** Number text without trailing ".0" ("150", "1.2", "-10"). */
juce::String shortNumberText (double value);

} // namespace quenvald::ui
