#pragma once

#include "KitConfig.h"
#include "ThemeColours.h"

namespace quenvald::ui
{
/** Full-size knob: black disc, cyan ring, white pointer; raised by 2 pixels. */
class QuenvaldKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    QuenvaldKnobLookAndFeel();
    explicit QuenvaldKnobLookAndFeel (const KitConfig::Knob& config);

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    /** Geometry of the knob drawn into (x, y, w, h). */
    struct Geometry
    {
        float cx, cy;
        int radius;
    };
    virtual Geometry getGeometry (int x, int y, int w, int h) const;

protected:
    void drawKnob (juce::Graphics&, const Geometry&, float angle, juce::Colour disc);
    int fullRadiusBelowHeight = 0;
    void drawButtonTextWith (juce::Graphics&, juce::TextButton&, bool down, const juce::Font&, float yIndentFactor);
};

/** Small knob of dense layouts: radius 2 pixels larger, centre not raised. */
class QuenvaldKnobCompactLookAndFeel : public QuenvaldKnobLookAndFeel
{
public:
    using QuenvaldKnobLookAndFeel::QuenvaldKnobLookAndFeel;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    Geometry getGeometry (int x, int y, int w, int h) const override;
};

/** Rotary control with an editable value box below and a caption label. */
class QuenvaldKnob : public juce::Slider
{
public:
    explicit QuenvaldKnob (const KitConfig& config = {});
    ~QuenvaldKnob() override;

    void setLabelText (const juce::String& text);
    void setDefaultLabelFont();
    void setCompact (bool compact);

    juce::Label& getCaption() noexcept { return caption; }
    bool isCompact() const noexcept { return &getLookAndFeel() == &compactLookAndFeel; }

private:
    QuenvaldKnobLookAndFeel knobLookAndFeel;
    QuenvaldKnobCompactLookAndFeel compactLookAndFeel;
    juce::Label caption;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenvaldKnob)
};

} // namespace quenvald::ui
