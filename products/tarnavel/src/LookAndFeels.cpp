/*
 * Draws toggles, sliders, labels and alert text with the kit's regular and bold typefaces and a
 * cyan accent, on top of the quenvald::ui look-and-feels. JUCE calls the draw methods when a
 * component repaints; sizes, positions and states come from the arguments and the component, and
 * nothing is remembered between calls. Where a base class does the drawing, the override first
 * sets the context's font. The slim toggle's painting and its width calculation use the same size
 * helpers, so they have to change together.
 */
#include "tarnavel/LookAndFeels.h"
#include "tarnavel/KitPreset.h"

#include <qv_ui/Resources.h>

namespace tarnavel
{
namespace
{
    const juce::Colour white (0xffffffff);
    const juce::Colour cyan (0xff00ffff);
    const juce::Colour teal (0xff00b6b6);
    const juce::Colour dimmedWhite = juce::Colour (0xffffffff).darker (0.3f); // 0xffc4c4c4
} // namespace

juce::Font regularFont (float height)
{
    return juce::Font (quenvald::ui::getRegularTypeface()).withHeight (height);
}

juce::Font boldFont (float height)
{
    return juce::Font (quenvald::ui::getBoldTypeface()).withHeight (height);
}

void useEmbeddedFaceForLinks (quenvald::ui::AboutWindow& window)
{
    // The cast gives null when the window has no content or content of another type, and the links
    // then keep their fonts.
    if (auto* section = dynamic_cast<quenvald::ui::AboutSection*> (window.getContentComponent()))
    {
        const auto font = regularFont ((float) section->fontHeight);
        // With false the links keep the section's font height instead of scaling the text to the
        // height of the button.
        section->contactLink.setFont (font, false, juce::Justification::left);
        section->webLink.setFont (font, false, juce::Justification::left);
    }
}

//==============================================================================================
QuenvaldLookandFeel::QuenvaldLookandFeel()
    : quenvald::ui::QuenvaldLookandFeel (makeKitConfig())
{
}

void QuenvaldLookandFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    // The kit's drawing sets only a height; the face comes from the context's current font.
    g.setFont (regularFont (12.0f));
    quenvald::ui::QuenvaldLookandFeel::drawToggleButton (g, button, highlighted, down);
}

juce::Font QuenvaldLookandFeel::getLabelFont (juce::Label& label)
{
    return withEmbeddedTypeface (label.getFont());
}

juce::Font QuenvaldLookandFeel::getAlertWindowTitleFont() { return boldFont (17.0f); }
juce::Font QuenvaldLookandFeel::getAlertWindowMessageFont() { return regularFont (14.0f); }
juce::Font QuenvaldLookandFeel::getAlertWindowFont() { return regularFont (16.0f); }

juce::Font QuenvaldLookandFeel::getTextButtonFont (juce::TextButton& b, int buttonHeight)
{
    // Naming LookAndFeel_V4 skips any override in the kit's class, so the font starts from JUCE's
    // own rule for the button height.
    return withEmbeddedTypeface (LookAndFeel_V4::getTextButtonFont (b, buttonHeight));
}

//==============================================================================================
void ScaleButtonLF::drawTickBox (juce::Graphics& g, juce::Component& c, float x, float y, float w, float h,
                                 bool ticked, bool enabled, bool highlighted, bool down)
{
    g.setFont (regularFont (13.0f));
    quenvald::ui::ScaleButtonLF::drawTickBox (g, c, x, y, w, h, ticked, enabled, highlighted, down);
}

//==============================================================================================
void QuenvaldMakeUpSliderLF::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    // During editing the label's text editor shows the text, so painting it here as well would
    // show it twice.
    if (label.isBeingEdited())
        return;

    const auto font = withEmbeddedTypeface (getLabelFont (label)).withHeight (14.0f);
    g.setColour (white);
    g.setFont (font);

    const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    // Allows as many lines as fit at 14 pixels each, and at least one: an area 30 high gives 2
    // lines, one 10 high still gives 1.
    g.drawFittedText (label.getText(), area, label.getJustificationType(),
                      juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())),
                      label.getMinimumHorizontalScale());
}

void QuenvaldMakeUpSliderLF::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                               float minSliderPos, float maxSliderPos,
                                               juce::Slider::SliderStyle style, juce::Slider& slider)
{
    using S = juce::Slider;
    // The direction is read from the slider itself, while the style argument picks the kind of
    // drawing: bar, single, two or three values.
    const auto own = slider.getSliderStyle();
    const bool horizontal = own == S::LinearHorizontal || own == S::LinearBar || own == S::TwoValueHorizontal
                            || own == S::ThreeValueHorizontal;
    const auto fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;

    if (style == S::LinearBar || style == S::LinearBarVertical)
    {
        // Bars have no thumb. A horizontal one fills from the left edge to the slider position. A
        // vertical one fills from the position down to the bottom, because y grows downwards: with
        // y 0, height 100 and position 30, the fill starts at 30 and is 70 high.
        g.setColour (slider.findColour (S::trackColourId));
        if (horizontal)
            g.fillRect (juce::Rectangle<float> (fx, fy + 0.5f, sliderPos - fx, fh - 1.0f));
        else
            g.fillRect (juce::Rectangle<float> (fx + 0.5f, sliderPos, fw - 1.0f, fy + fh - sliderPos));
        return;
    }

    const bool twoValue = style == S::TwoValueHorizontal || style == S::TwoValueVertical;
    const bool threeValue = style == S::ThreeValueHorizontal || style == S::ThreeValueVertical;
    // The track scales with the side across it, up to 6 pixels: a horizontal slider 20 high gets
    // 5, a vertical one 40 wide gets 4.8.
    const auto trackWidth = horizontal ? juce::jmin (6.0f, 0.25f * fh) : juce::jmin (6.0f, 0.12f * fw);

    // Start is the low end of the range: the left edge, or the bottom of a vertical slider.
    const juce::Point<float> start = horizontal ? juce::Point<float> (fx, fy + 0.5f * fh)
                                                : juce::Point<float> (fx + 0.5f * fw, fy + fh);
    const juce::Point<float> end = horizontal ? juce::Point<float> (fx + fw, fy + 0.5f * fh)
                                              : juce::Point<float> (fx + 0.5f * fw, fy);
    const juce::PathStrokeType stroke (trackWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path background;
    background.startNewSubPath (start);
    background.lineTo (end);
    g.setColour (slider.findColour (S::backgroundColourId));
    g.strokePath (background, stroke);

    auto pointAt = [&] (float pos)
    {
        return horizontal ? juce::Point<float> (pos, 0.5f * fh) : juce::Point<float> (0.5f * fw, pos);
    };

    juce::Point<float> minPoint, maxPoint, thumbPoint;
    if (twoValue || threeValue)
    {
        minPoint = pointAt (minSliderPos);
        maxPoint = pointAt (maxSliderPos);
        thumbPoint = pointAt (sliderPos);
    }
    else
    {
        // A single value fills from the low end of the track to the thumb, so the thumb's position
        // takes the role of the maximum.
        minPoint = start;
        maxPoint = horizontal ? juce::Point<float> (sliderPos, fy + 0.5f * fh) : juce::Point<float> (fx + 0.5f * fw, sliderPos);
    }

    // Used below as the knob's full diameter, not as its radius.
    const auto thumbWidth = (float) getSliderThumbRadius (slider);

    juce::Path valueTrack;
    valueTrack.startNewSubPath (minPoint);
    // With three values the coloured part stops at the middle thumb; the maximum is marked by its
    // pointer alone.
    valueTrack.lineTo (threeValue ? thumbPoint : maxPoint);
    g.setColour (cyan);
    g.strokePath (valueTrack, stroke);

    if (! twoValue)
    {
        const auto centre = threeValue ? thumbPoint : maxPoint;
        const bool enabled = slider.isEnabled(); // false also when a parent is disabled
        // The knob is a light disc with a dark one of three quarters its diameter on top, which
        // leaves a ring: a diameter of 16 leaves a ring 2 pixels wide. The dark disc has to be
        // painted second.
        g.setColour (enabled ? juce::Colour (0xffe6e6e6) : juce::Colour (0xffb4b4b4));
        g.fillEllipse (juce::Rectangle<float> (thumbWidth, thumbWidth).withCentre (centre));
        g.setColour (enabled ? juce::Colour (0xff000000) : juce::Colour (0xff232323));
        g.fillEllipse (juce::Rectangle<float> (0.75f * thumbWidth, 0.75f * thumbWidth).withCentre (centre));
    }

    if (twoValue || threeValue)
    {
        // The track is at most a quarter of this same side, so the 0.4 limit does not take effect
        // and sr equals trackWidth. Each pointer is two track widths across and therefore centred
        // on its value: with a track of 6 and a minimum at 50 it spans 44 to 56.
        const auto sr = juce::jmin (trackWidth, horizontal ? 0.4f * fh : 0.4f * fw);
        const auto colour = slider.findColour (S::thumbColourId);

        if (horizontal)
        {
            // The minimum's pointer sits above the track and the maximum's below it, so both stay
            // visible when the values meet. The limits keep them from leaving the slider's area at
            // the top or bottom.
            drawPointer (g, minSliderPos - sr, juce::jmax (0.0f, fy + 0.5f * fh - 2.0f * trackWidth), 2.0f * trackWidth, colour, 2);
            drawPointer (g, maxSliderPos - trackWidth, juce::jmin (fy + fh - 2.0f * trackWidth, fy + 0.5f * fh),
                         2.0f * trackWidth, colour, 4);
        }
        else
        {
            // The same arrangement turned upright: the minimum's pointer is left of the track, the
            // maximum's right of it.
            drawPointer (g, juce::jmax (0.0f, fx + 0.5f * fw - 2.0f * trackWidth), minSliderPos - trackWidth,
                         2.0f * trackWidth, colour, 1);
            drawPointer (g, juce::jmin (fx + fw - 2.0f * trackWidth, fx + 0.5f * fw), maxSliderPos - sr,
                         2.0f * trackWidth, colour, 3);
        }
    }
}

void QuenvaldMakeUpSliderLF::drawLinearSliderThumb (juce::Graphics& g, int, int y, int width, int height, float sliderPos,
                                                    float, float, juce::Slider::SliderStyle, juce::Slider&)
{
    // The position is taken as an x coordinate and marks the disc's left edge, not its centre. A
    // height of 20 gives a disc of 12 with a dark one of 9 inset by 1.5, which shows as an even
    // ring.
    const auto d = 0.6f * (float) height;
    const auto left = juce::jmin ((float) width, sliderPos);
    const auto top = (float) y + 0.465f * (float) height;
    g.setColour (juce::Colour (0xffe6e6e6));
    g.fillEllipse (left, top, d, d);
    g.setColour (juce::Colour (0xff000000));
    g.fillEllipse (left + d / 8.0f, top + d / 8.0f, 0.75f * d, 0.75f * d);
}

//==============================================================================================
void SlimToggleLF::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    const auto h = (float) button.getHeight();
    const auto fontHeight = fontHeightFor (h);
    const auto tick = tickSizeFor (h);

    drawTickBox (g, button, 4.0f, (h - tick) * 0.5f, tick, tick, button.getToggleState(), button.isEnabled(),
                 highlighted, down);

    g.setColour (white);
    g.setFont (regularFont (fontHeight));
    // Has to follow setColour, which would otherwise bring back full opacity. The box is already
    // painted, so only the text is dimmed.
    if (! button.isEnabled())
        g.setOpacity (0.5f);

    // The text starts 10 pixels after the tick size and stops 2 short of the right edge; the inner
    // and outer limits keep the width from going negative on a narrow button.
    const auto left = juce::roundToInt (tick) + 10;
    const auto width = juce::jmax (0, juce::jmax (0, button.getWidth() - left) - 2);
    g.drawFittedText (button.getButtonText(), left, 0, width, button.getHeight(), juce::Justification::centredLeft, 10, 0.0f);
}

void SlimToggleLF::changeToggleButtonWidthToFitText (juce::ToggleButton& button)
{
    const auto h = (float) button.getHeight();
    const auto textWidth = (int) std::ceil (regularFont (fontHeightFor (h)).getStringWidthFloat (button.getButtonText()));
    // Keeps the height and derives the width from it, so the height must be set first. Painting
    // takes the tick size plus 12 pixels away from the width, so the 14 added here leave the text
    // 2 pixels to spare.
    button.setSize (textWidth + juce::roundToInt (tickSizeFor (h)) + 14, button.getHeight());
}

void SlimToggleLF::drawTickBox (juce::Graphics& g, juce::Component& component, float x, float y, float w, float h,
                                bool ticked, bool, bool, bool)
{
    // The outline uses this colour in every state, as the enabled, highlighted and down flags are
    // ignored.
    g.setColour (component.findColour (juce::ToggleButton::tickDisabledColourId));
    g.drawRoundedRectangle (x, y, w, h, 4.0f, 1.0f);

    if (ticked)
    {
        g.setColour (cyan);
        // The dot is inset by 2 pixels on each side; a box smaller than 4 gives an empty dot
        // instead of a negative size.
        g.fillEllipse (x + 2.0f, y + 2.0f, juce::jmax (0.0f, w - 4.0f), juce::jmax (0.0f, h - 4.0f));
    }
}

//==============================================================================================
std::pair<juce::Colour, juce::Colour> ExpertToggleLF::wordColours (bool on, bool highlighted) noexcept
{
    // The first colour is for "Normal", the second for "Expert". The active word is cyan and the
    // other dimmed white; hovering turns them teal and white. Off means that "Normal" is active.
    if (! on)
        return highlighted ? std::pair { teal, white } : std::pair { cyan, dimmedWhite };
    return highlighted ? std::pair { white, teal } : std::pair { dimmedWhite, cyan };
}

void ExpertToggleLF::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    const auto h = button.getHeight();
    g.setFont (regularFont (juce::jmin (12.0f, 0.9f * (float) h)));

    const auto half = button.getWidth() / 2;
    const juce::Rectangle<int> left (2, 2, half - 2, h - 4);
    // At a width of 100 the left box spans 2 to 50 and the right one 48 to 94. They overlap
    // slightly, but each word is aligned to its outer edge.
    const juce::Rectangle<int> right (half - 2, 2, half - 4, h - 4);
    const auto [normalColour, expertColour] = wordColours (button.getToggleState(), highlighted);

    g.setColour (normalColour);
    g.drawText ("Normal", left, juce::Justification::left, true);
    g.setColour (expertColour);
    g.drawText ("Expert", right, juce::Justification::right, true);
}
} // namespace tarnavel
