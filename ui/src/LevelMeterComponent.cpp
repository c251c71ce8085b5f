/*
 * Draws level meters and the make-up gain panel built from them. Each meter polls its provider on
 * a timer, smooths the reading, turns it into a 0 to 1 position on a decibel scale and repaints;
 * paint uses only that stored position. MakeUpGainComponent hands the provider functions from its
 * links to two meters, sets a vertical slider between them and binds it to the gain parameter. The
 * slider's track, thumb and text box are drawn by a look-and-feel that the panel owns and must
 * detach before it goes.
 */
#include "qv_ui/LevelMeterComponent.h"

#include <cmath>

namespace quenvald::ui
{
LevelMeterComponent::LevelMeterComponent()
{
    setOpaque (true);
    // The smoothing is applied once per tick, so this interval also sets how fast the meter
    // follows the level.
    startTimer (100);
}

LevelMeterComponent::~LevelMeterComponent()
{
    stopTimer();
}

void LevelMeterComponent::timerCallback()
{
    // Without a provider the last displayed value stays as it is and no repaint is asked for.
    if (! levelProvider)
        return;

    const auto l = levelProvider();
    // A reading that is not finite is skipped: one bad value must not blank the meter for good.
    if (std::isfinite (l))
        smoothedLevel = (1.0f - smoothing) * smoothedLevel + smoothing * l;

    const auto s = smoothedLevel;
    if (s == 0.0f)
    {
        displayValue = 0.0f;
    }
    else
    {
        // The scale runs from -70 dB at 0 to +15 dB at 1. A level of 1.0 is 0 dB and gives 70 /
        // 85, about 0.82; 0.1 is -20 dB and gives 50 / 85, about 0.59.
        const auto v = (20.0f * std::log10 (s) + 70.0f) / 85.0f;
        // The logarithm of a negative level is NaN. It is passed on unclamped, as paint takes it
        // as the sign to draw no bar.
        displayValue = std::isnan (v) ? v : (v < 0.0f ? 0.0f : juce::jmin (1.0f, v));
    }

    repaint();
}

void LevelMeterComponent::paint (juce::Graphics& g)
{
    g.fillAll (ThemeColours::background);
    g.setColour (ThemeColours::foreground.withAlpha ((juce::uint8) 0x66));
    g.drawRect (getLocalBounds(), 1);

    g.setColour (juce::Colour (0xff00ffff));
    const auto v = displayValue;
    if (std::isnan (v))
        return;

    // The bar hangs from top, which moves down as the value falls: with a span of 100 and v =
    // 0.25, top is 75 and the bar is 25 high. The jmin stops it from running past the component's
    // lower edge.
    const auto span = (float) (getHeight() - 2 * margin);
    const auto top = juce::roundToInt ((1.0f - v) * span);
    const auto barHeight = juce::jmin (getHeight() - top, juce::roundToInt (v * span));
    g.fillRect (margin, top, getWidth() - 2 * margin, barHeight);
}

//==============================================================================
void QuenvaldMakeUpSliderLF::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                               float minSliderPos, float maxSliderPos,
                                               juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Bar styles have neither thumb nor separate track, so the stock drawing handles them.
    if (slider.isBar())
    {
        LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    const auto isTwoVal = style == juce::Slider::TwoValueVertical || style == juce::Slider::TwoValueHorizontal;
    const auto isThreeVal = style == juce::Slider::ThreeValueVertical || style == juce::Slider::ThreeValueHorizontal;
    const auto horizontal = slider.isHorizontal();

    // The track takes a share of the cross dimension, up to 6 pixels: a vertical slider 40 wide
    // gets 4.8, and one 50 or wider gets 6.
    const auto trackWidth = horizontal ? juce::jmin (6.0f, (float) height * 0.25f) : juce::jmin (6.0f, (float) width * 0.12f);

    // A vertical track starts at the bottom and ends at the top, so the value part drawn from
    // startPoint grows upwards.
    const juce::Point<float> startPoint (horizontal ? (float) x : (float) x + (float) width * 0.5f,
                                         horizontal ? (float) y + (float) height * 0.5f : (float) (height + y));
    const juce::Point<float> endPoint (horizontal ? (float) (width + x) : startPoint.x,
                                       horizontal ? startPoint.y : (float) y);

    juce::Path backgroundTrack;
    backgroundTrack.startNewSubPath (startPoint);
    backgroundTrack.lineTo (endPoint);
    g.setColour (slider.findColour (juce::Slider::backgroundColourId));
    g.strokePath (backgroundTrack, { trackWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded });

    juce::Path valueTrack;
    juce::Point<float> minPoint, maxPoint, thumbPoint;

    if (isTwoVal || isThreeVal)
    {
        minPoint = { horizontal ? minSliderPos : (float) width * 0.5f, horizontal ? (float) height * 0.5f : minSliderPos };
        if (isThreeVal)
            thumbPoint = { horizontal ? sliderPos : (float) width * 0.5f, horizontal ? (float) height * 0.5f : sliderPos };
        maxPoint = { horizontal ? maxSliderPos : (float) width * 0.5f, horizontal ? (float) height * 0.5f : maxSliderPos };
    }
    else
    {
        const auto kx = horizontal ? sliderPos : ((float) x + (float) width * 0.5f);
        const auto ky = horizontal ? ((float) y + (float) height * 0.5f) : sliderPos;
        minPoint = startPoint;
        maxPoint = { kx, ky };
    }

    valueTrack.startNewSubPath (minPoint);
    // With three values the coloured part ends at the middle thumb, not at the maximum.
    valueTrack.lineTo (isThreeVal ? thumbPoint : maxPoint);
    g.setColour (slider.findColour (juce::Slider::trackColourId));
    g.strokePath (valueTrack, { trackWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded });

    // A two-value slider has no current-value thumb, only the pointers drawn further down.
    if (! isTwoVal)
    {
        // The look-and-feel's thumb radius serves here as the full width of the outer disc, and
        // the inner disc is three quarters of that: 12 gives discs 12 and 9 wide.
        const auto d = (float) getSliderThumbRadius (slider);
        const auto centre = isThreeVal ? thumbPoint : maxPoint;
        g.setColour (juce::Colour (0xffe6e6e6));
        g.fillEllipse (juce::Rectangle<float> (d, d).withCentre (centre));
        const auto inner = (float) (d * 0.75);
        g.setColour (slider.isEnabled() ? juce::Colour (0xff000000) : disabledThumbCentre);
        g.fillEllipse (juce::Rectangle<float> (inner, inner).withCentre (centre));
    }

    if (isTwoVal || isThreeVal)
    {
        // The two pointers lie on opposite sides of the track's centre line, so they stay apart
        // even when both values are equal. The jmax and jmin calls keep them inside the slider
        // when it is thin.
        const auto sr = juce::jmin (trackWidth, (horizontal ? (float) height : (float) width) * 0.4f);
        const auto pointerColour = slider.findColour (juce::Slider::thumbColourId);

        if (horizontal)
        {
            drawPointer (g, minSliderPos - sr, juce::jmax (0.0f, (float) y + (float) height * 0.5f - trackWidth * 2.0f),
                         trackWidth * 2.0f, pointerColour, 2);
            drawPointer (g, maxSliderPos - trackWidth, juce::jmin ((float) (y + height) - trackWidth * 2.0f, (float) y + (float) height * 0.5f),
                         trackWidth * 2.0f, pointerColour, 4);
        }
        else
        {
            drawPointer (g, juce::jmax (0.0f, (float) x + (float) width * 0.5f - trackWidth * 2.0f), minSliderPos - trackWidth,
                         trackWidth * 2.0f, pointerColour, 1);
            drawPointer (g, juce::jmin ((float) (x + width) - trackWidth * 2.0f, (float) x + (float) width * 0.5f), maxSliderPos - sr,
                         trackWidth * 2.0f, pointerColour, 3);
        }
    }
}

void QuenvaldMakeUpSliderLF::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    // During editing the text editor shows the text, so only the background and the frame are
    // drawn here.
    if (! label.isBeingEdited())
    {
        const auto alpha = label.isEnabled() ? 1.0f : 0.5f;
        const auto font = getLabelFont (label);

        g.setColour (ThemeColours::foreground);
        g.setFont (g.getCurrentFont().withHeight (12.0f));

        const auto textArea = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
        // The number of lines follows from the label's own font, with at least one: a text area 30
        // high and a font 12 high allow two.
        g.drawFittedText (label.getText(), textArea, label.getJustificationType(),
                          juce::jmax (1, (int) ((float) textArea.getHeight() / font.getHeight())),
                          label.getMinimumHorizontalScale());

        g.setColour (label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (juce::Label::outlineColourId));
    }

    auto frame = label.getLocalBounds();
    frame.removeFromRight (juce::jmin (2, frame.getWidth()));
    frame.removeFromLeft (juce::jmin (2, frame.getWidth()));
    g.drawRect (frame, 1);
}

//==============================================================================
MakeUpGainComponent::MakeUpGainComponent (MakeUpGainLinks l)
    : links (std::move (l))
{
    sliderLookAndFeel.disabledThumbCentre = links.disabledThumbCentre;
    addAndMakeVisible (inMeter);
    addAndMakeVisible (outMeter);
    addAndMakeVisible (makeUpSlider);
    addAndMakeVisible (captionLabel);
    addAndMakeVisible (inLabel);
    addAndMakeVisible (outLabel);

    inMeter.levelProvider = links.getInputLevel;
    outMeter.levelProvider = links.getOutputLevel;

    // The slider keeps only a pointer to the look-and-feel, which is why the destructor has to
    // clear it.
    makeUpSlider.setLookAndFeel (&sliderLookAndFeel);
    makeUpSlider.setSliderStyle (juce::Slider::LinearVertical);
    makeUpSlider.setTextBoxStyle (juce::Slider::TextBoxBelow, true, 35, 12);
    makeUpSlider.setTextValueSuffix ("dB");
    makeUpSlider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0xff000000));
    makeUpSlider.setColour (juce::Slider::backgroundColourId, juce::Colour (0xff303030));
    makeUpSlider.setColour (juce::Slider::trackColourId, juce::Colour (0xff00ffff));

    // With a null parameter the slider gets no component ID and no attachment, but the panel still
    // lays out and draws.
    if (auto* parameter = links.makeUpGain)
    {
        makeUpSlider.setComponentID (parameter->getParameterID());
        makeUpAttachment = std::make_unique<juce::SliderParameterAttachment> (*parameter, makeUpSlider);
    }

    captionLabel.setText ("Make-Up", juce::dontSendNotification);
    captionLabel.setJustificationType (juce::Justification::centred);
    captionLabel.setColour (juce::Label::textColourId, ThemeColours::foreground);
    captionLabel.setFont (juce::Font (11.0f));
    captionLabel.setBorderSize ({ 0, 0, 0, 0 });

    for (auto* label : { &inLabel, &outLabel })
    {
        label->setText (label == &inLabel ? "In" : "Out", juce::dontSendNotification);
        label->setColour (juce::Label::textColourId, ThemeColours::foreground);
        label->setFont (juce::Font (10.0f));
        label->setBorderSize ({ 0, 0, 0, 0 });
        label->setJustificationType (juce::Justification::centred);
    }
}

MakeUpGainComponent::~MakeUpGainComponent()
{
    // The attachment refers to the slider, so it goes first. The look-and-feel must then be
    // detached while it still exists, or the slider would be left pointing at a destroyed object.
    makeUpAttachment.reset();
    makeUpSlider.setLookAndFeel (nullptr);
}

void MakeUpGainComponent::paint (juce::Graphics& g)
{
    g.setColour (ThemeColours::foreground.withAlpha ((juce::uint8) 0x66));
    g.drawRect (getLocalBounds(), 1);
}

void MakeUpGainComponent::resized()
{
    const auto W = getWidth();
    const auto H = getHeight();
    // For a panel 60 by 200, the meters cover x 4 to 14 and 46 to 56, both from y 20 to 180, with
    // their labels below. The slider fills x 14 to 46 and reaches down to 195, because its text
    // box sits beside those labels.
    captionLabel.setBounds (0, 0, W, 20);
    inLabel.setBounds (4, H - 20, 10, 20);
    outLabel.setBounds (W - 15, H - 20, 13, 20);
    inMeter.setBounds (4, 20, 10, H - 40);
    outMeter.setBounds (W - 14, 20, 10, H - 40);
    makeUpSlider.setBounds (14, 20, W - 28, H - 25);
}

} // namespace quenvald::ui
