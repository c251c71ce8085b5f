#include "qv_ui/QuenvaldSlider.h"

namespace quenvald::ui
{
QuenvaldSliderLookAndFeel::QuenvaldSliderLookAndFeel()
{
    setColour (juce::Slider::thumbColourId, juce::Colour (0xffff0000));
}

void QuenvaldSliderLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                                  float, float, juce::Slider::SliderStyle, juce::Slider&)
{
    g.setColour (juce::Colour (0xff000000));
    g.fillRect (x, y, width, height);

    // The gradient belongs to the slider's own left edge, not to the (inset) track.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff00d2d2), 0.0f, 0.0f,
                                             juce::Colour (0xffaaffff), (float) width, 0.0f, false));
    g.fillRect (juce::Rectangle<float> ((float) x + 1.0f, (float) y + 1.0f,
                                        juce::jmax (0.0f, sliderPos - (float) x - 2.0f), (float) height - 2.0f));

    g.setColour (juce::Colour (0x66ffffff));
    g.drawRect (x, y, width, height, 1);
}

int QuenvaldSliderLookAndFeel::getSliderThumbRadius (juce::Slider& slider)
{
    // isHorizontal(): LinearHorizontal, LinearBar, TwoValueHorizontal and ThreeValueHorizontal.
    const auto across = slider.isHorizontal() ? slider.getHeight() : slider.getWidth();
    return juce::jmin (12, (int) (0.5f * (float) across));
}

juce::Font QuenvaldSliderLookAndFeel::getLabelFont (juce::Label&)
{
    return juce::Font (12.0f);
}

void QuenvaldSliderLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    if (! label.isBeingEdited())
    {
        const auto alpha = label.isEnabled() ? 1.0f : 0.5f;
        g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
        g.setFont (juce::Font (12.0f));

        const auto textArea = label.getBorderSize().subtractedFrom (label.getLocalBounds());
        g.drawFittedText (label.getText(), textArea, label.getJustificationType(),
                          juce::jmax (1, (int) ((float) textArea.getHeight() / 12.0f)),
                          label.getMinimumHorizontalScale());

        g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (juce::Label::outlineColourId));
    }

    g.drawRect (label.getLocalBounds());
}

//==============================================================================
QuenvaldSlider::QuenvaldSlider()
    : captionLabel ({}, {})
{
    setLookAndFeel (&sliderLookAndFeel);
    setSliderStyle (juce::Slider::LinearHorizontal);
    setTextBoxStyle (juce::Slider::TextBoxRight, false, 36, 12);
    setNumDecimalPlacesToDisplay (2);
    setColour (juce::Slider::backgroundColourId, juce::Colour (0xff000000));
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x000f0f0f));

    addAndMakeVisible (captionLabel);
    captionLabel.setFont (juce::Font (12.0f));
    captionLabel.setJustificationType (juce::Justification::centred);
    captionLabel.setText ({}, juce::dontSendNotification);
    captionLabel.attachToComponent (this, true);
}

QuenvaldSlider::~QuenvaldSlider()
{
    setLookAndFeel (nullptr);
}

} // namespace quenvald::ui
