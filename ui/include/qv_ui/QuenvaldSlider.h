#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quenvald::ui
{
/** Flat horizontal bar of the preamplifiers: a black box with a cyan gradient bar growing from
    the left edge up to the value, no thumb, and a value box drawn in a fixed 12-pixel font. */
class QuenvaldSliderLookAndFeel : public juce::LookAndFeel_V4
{
public:
    QuenvaldSliderLookAndFeel();

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    int getSliderThumbRadius (juce::Slider&) override;

    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;
};

/** Linear horizontal slider with an editable 36 x 12 value box on its right and a caption
    label attached on its left. The owner writes the caption text, the suffix, the attachment
    and the bounds; everything else is set here. */
class QuenvaldSlider : public juce::Slider
{
public:
    QuenvaldSlider();
    ~QuenvaldSlider() override;

private:
    QuenvaldSliderLookAndFeel sliderLookAndFeel;

public:
    /** Owned by the slider; once the slider has a parent it lives in that parent (attached
        on the slider's left) and draws with the parent's look-and-feel. */
    juce::Label captionLabel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuenvaldSlider)
};

} // namespace quenvald::ui
