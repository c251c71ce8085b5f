/*
 * Provides a rotary knob with a caption and two interchangeable looks, normal and compact. Both
 * looks work out a centre and radius in getGeometry and pass them with the pointer angle to the
 * shared drawKnob; their button text likewise goes through drawButtonTextWith. The knob owns both
 * look-and-feel objects, and setCompact switches between them, so the one in use must be detached
 * before they are destroyed.
 */
#include "qv_ui/QuenvaldKnob.h"

namespace quenvald::ui
{
QuenvaldKnobLookAndFeel::QuenvaldKnobLookAndFeel()
{
    setColour (juce::Slider::thumbColourId, juce::Colour (0xffff0000));
}

QuenvaldKnobLookAndFeel::QuenvaldKnobLookAndFeel (const KitConfig::Knob& config) : QuenvaldKnobLookAndFeel()
{
    fullRadiusBelowHeight = config.fullRadiusBelowHeight;
}

QuenvaldKnobLookAndFeel::Geometry QuenvaldKnobLookAndFeel::getGeometry (int x, int y, int w, int h) const
{
    // Three pixels are kept free around the disc, and two more once the height reaches the
    // threshold: 60 by 50 gives a radius of 22 below it and 20 from there on. The centre sits 2
    // pixels above the middle.
    const int r0 = juce::jmin (w / 2, h / 2) - 3;
    return { (float) x + 0.5f * (float) w, (float) y + 0.5f * (float) h - 2.0f, h < fullRadiusBelowHeight ? r0 : r0 - 2 };
}

QuenvaldKnobLookAndFeel::Geometry QuenvaldKnobCompactLookAndFeel::getGeometry (int x, int y, int w, int h) const
{
    // The compact form uses the exact middle and the same radius rule at any height.
    return { (float) x + 0.5f * (float) w, (float) y + 0.5f * (float) h, juce::jmin (w / 2, h / 2) - 3 };
}

void QuenvaldKnobLookAndFeel::drawKnob (juce::Graphics& g, const Geometry& geo, float angle, juce::Colour disc)
{
    const auto r = (float) geo.radius;
    const juce::Rectangle<float> circle (geo.cx - r, geo.cy - r, 2.0f * r, 2.0f * r);

    g.setColour (disc);
    g.fillEllipse (circle);
    g.setColour (juce::Colour (0xff00ffff));
    g.drawEllipse (circle, 2.0f);

    juce::Path pointer;
    // The pointer is built upright around the origin, then turned, then moved; moving it first
    // would swing it around the component's corner. With r = 20 it reaches from the rim at -20 in
    // to -4.
    pointer.addRectangle (-1.0f, -r, 2.0f, 0.8f * r);
    pointer.applyTransform (juce::AffineTransform::rotation (angle).translated (geo.cx, geo.cy));
    g.setColour (ThemeColours::foreground);
    g.fillPath (pointer);
}

void QuenvaldKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int w, int h, float sliderPos,
                                                float startAngle, float endAngle, juce::Slider&)
{
    // sliderPos is a proportion from 0 to 1: with angles 1 and 5, a position of 0.25 gives 2.
    drawKnob (g, getGeometry (x, y, w, h), startAngle + sliderPos * (endAngle - startAngle), juce::Colour (0xff000000));
}

void QuenvaldKnobCompactLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int w, int h, float sliderPos,
                                                       float startAngle, float endAngle, juce::Slider&)
{
    drawKnob (g, getGeometry (x, y, w, h), startAngle + sliderPos * (endAngle - startAngle), ThemeColours::background);
}

void QuenvaldKnobLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                                    bool, bool down)
{
    // The shadow is set 4 pixels right and down, and the face 4 back from it, at the corner.
    // Pressed, the face moves only 2 back, towards the shadow. A button 80 by 24 has both at 76 by
    // 20.
    const auto dx = juce::jmin (4, button.getWidth());
    const auto dy = juce::jmin (4, button.getHeight());
    const auto w = button.getWidth() - dx;
    const auto h = button.getHeight() - dy;

    g.setColour (ThemeColours::grey.withAlpha ((juce::uint8) 0x80));
    g.fillRect (dx, dy, w, h);

    const auto o = down ? -2 : -4;
    g.setColour (background);
    g.fillRect (dx + o, dy + o, w, h);
}

void QuenvaldKnobLookAndFeel::drawButtonTextWith (juce::Graphics& g, juce::TextButton& button, bool down,
                                                  const juce::Font& font, float yIndentFactor)
{
    g.setFont (font);
    g.setColour (button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                            : juce::TextButton::textColourOffId)
                     .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));

    const auto width = button.getWidth();
    const auto height = button.getHeight();
    const auto yIndent = juce::jmin (4, juce::roundToInt ((float) height * yIndentFactor));
    const auto corner = juce::jmin (height, width) / 2;
    const auto fh = juce::roundToInt (font.getHeight() * 0.6f);
    // An edge joined to another button gets a smaller indent: with corner 12 it is 5 instead of 8.
    // The font-based limit keeps indents small for small text.
    const auto leftIndent = juce::jmin (fh, 2 + corner / (button.isConnectedOnLeft() ? 4 : 2));
    const auto rightIndent = juce::jmin (fh, 2 + corner / (button.isConnectedOnRight() ? 4 : 2));
    const auto textWidth = width - leftIndent - rightIndent;

    if (textWidth > 0)
    {
        const auto o = down ? 2 : 0;
        // The text shifts by 2 along with the pressed face, and the 4 taken off the height leave
        // out the strip where the shadow shows.
        g.drawFittedText (button.getButtonText(), leftIndent + o, yIndent + o, textWidth, height - yIndent * 2 - 4,
                          juce::Justification::centred, 2);
    }
}

void QuenvaldKnobLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool down)
{
    drawButtonTextWith (g, button, down, getTextButtonFont (button, button.getHeight()), 0.3f);
}

void QuenvaldKnobCompactLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool down)
{
    // The smaller factor leaves more height for text: at a height of 16 the indent is 3 here,
    // against 4 in the normal look.
    drawButtonTextWith (g, button, down, juce::Font (10.0f), 0.2f);
}

QuenvaldKnob::QuenvaldKnob (const KitConfig& config) : knobLookAndFeel (config.knob), compactLookAndFeel (config.knob)
{
    setLookAndFeel (&knobLookAndFeel);
    setSliderStyle (juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle (juce::Slider::TextBoxBelow, false, config.knob.textBoxWidth, config.knob.textBoxHeight);
    setTextValueSuffix (config.knob.suffix);
    setNumDecimalPlacesToDisplay (config.knob.decimals);
    setColour (juce::Slider::backgroundColourId, juce::Colour (config.knob.background));
    // The alpha is zero, so the text box has no visible outline.
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x000f0f0f));

    addAndMakeVisible (caption);
    caption.setFont (juce::Font (config.knob.captionFontHeight));
    caption.setJustificationType (juce::Justification::centred);
    caption.setText ({}, juce::dontSendNotification);
    // Attached, the caption follows the knob into its parent and stays above it.
    if (config.knob.captionAbove)
        caption.attachToComponent (this, false);
}

QuenvaldKnob::~QuenvaldKnob()
{
    // The look-and-feel members are destroyed before the slider base class, which must not keep a
    // pointer to them.
    setLookAndFeel (nullptr);
}

void QuenvaldKnob::setLabelText (const juce::String& text)
{
    caption.setText (text, juce::dontSendNotification);
}

void QuenvaldKnob::setDefaultLabelFont()
{
    caption.setFont (juce::Font (14.0f));
}

void QuenvaldKnob::setCompact (bool compact)
{
    if (compact)
    {
        // The current look is checked first, so repeating a call with the same setting does not
        // set it again.
        if (! isCompact())
            setLookAndFeel (&compactLookAndFeel);
        return;
    }

    if (&getLookAndFeel() != &knobLookAndFeel)
        setLookAndFeel (&knobLookAndFeel);

    // Reached only when going to the normal look; false puts the caption above the knob instead of
    // to its left.
    caption.attachToComponent (this, false);
}

} // namespace quenvald::ui
