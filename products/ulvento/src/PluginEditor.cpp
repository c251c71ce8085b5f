#include "ulvento/PluginEditor.h"

#include <qv_ui/Resources.h>
#include <qv_ui/SettingsFile.h>
#include <qv_ui/ThemeColours.h>

#include <cmath>

namespace ulvento
{
using quenvald::ui::ThemeColours;

namespace
{
    // Soft knee of the trace: linear up to 0.9, then approaching 1.
    float softKnee (float v)
    {
        const float a = std::fabs (v);
        const float y = a <= 0.9f ? a : 0.9f + 0.1f * std::tanh ((a - 0.9f) / 0.1f);
        return std::copysign (y, v);
    }
} // namespace

//==============================================================================
Oscilloscope2D::Oscilloscope2D (VisualizerFifo& f) : feed (f)
{
    setOpaque (false);
    startTimer (65);
}

Oscilloscope2D::~Oscilloscope2D() { stopTimer(); }

void Oscilloscope2D::refresh()
{
    feed.copyLatest (latest);
    const int n = VisualizerFifo::latestSize;
    std::vector<double> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = (double) latest.getSample (0, i) + (double) latest.getSample (1, i);

    // Zero-phase low-pass (fc = rate / 48, Q = 1): forwards, then backwards.
    const double w = juce::MathConstants<double>::twoPi / 48.0;
    const double alpha = std::sin (w) / 2.0, cw = std::cos (w);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 - cw) / 2.0 / a0, b1 = (1.0 - cw) / a0, b2 = b0, a1 = -2.0 * cw / a0, a2 = (1.0 - alpha) / a0;
    auto pass = [&] (auto begin, auto end) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (auto it = begin; it != end; ++it)
        {
            const double in = *it;
            const double y = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = in;
            y2 = y1;
            y1 = y;
            *it = y;
        }
    };
    pass (x.begin(), x.end());
    pass (x.rbegin(), x.rend());

    bool flat = true;
    for (int i = 0; i < n; ++i)
    {
        // Faded in and out at the ends, scaled so that the normalised feed fills the height.
        const double fade = 1.0 / (1.0 + std::exp (-((double) std::min (i, n - 1 - i) - 30.0) / 6.0));
        trace[(size_t) i] = softKnee ((float) (x[(size_t) i] * fade * 0.125));
        flat = flat && std::fabs (trace[(size_t) i]) < 1.0e-4f;
    }
    if (! (flat && lastWasFlat))
        repaint();
    lastWasFlat = flat;
}

void Oscilloscope2D::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    g.setColour (juce::Colour (0xff0a0a0a));
    g.fillRoundedRectangle (area, 6.0f);
    g.setColour (ThemeColours::grey.withAlpha (0.5f));
    g.drawHorizontalLine ((int) area.getCentreY(), area.getX() + 4.0f, area.getRight() - 4.0f);

    const int points = std::max (2, (int) area.getWidth() / 2);
    juce::Path path;
    for (int p = 0; p < points; ++p)
    {
        const int i = p * (VisualizerFifo::latestSize - 1) / (points - 1);
        const float x = area.getX() + 1.0f + (area.getWidth() - 2.0f) * (float) p / (float) (points - 1);
        const float y = area.getCentreY() - trace[(size_t) i] * area.getHeight() * 0.45f;
        if (p == 0)
            path.startNewSubPath (x, y);
        else
            path.lineTo (x, y);
    }
    // Glow: wide faint strokes under a bright core.
    for (int k = 16; k >= 1; --k)
    {
        g.setColour (ThemeColours::accent.withAlpha (0.025f));
        g.strokePath (path, juce::PathStrokeType ((float) k * 1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    for (int k = 3; k >= 1; --k)
    {
        g.setColour (juce::Colours::white.interpolatedWith (ThemeColours::accent, 0.3f * (float) k).withAlpha (0.8f));
        g.strokePath (path, juce::PathStrokeType ((float) k * 0.7f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

//==============================================================================
TubeSelectorComponent::TubeSelectorComponent (juce::RangedAudioParameter& p) : parameter (p)
{
    const auto leftImage = quenvald::ui::getResourceImage ("arrow_left_png");
    const auto rightImage = quenvald::ui::getResourceImage ("arrow_right_png");
    left.setImages (false, true, true, leftImage, 1.0f, {}, leftImage, 0.7f, {}, leftImage, 0.5f, {});
    right.setImages (false, true, true, rightImage, 1.0f, {}, rightImage, 0.7f, {}, rightImage, 0.5f, {});
    left.onClick = [this] { step (-1); };
    right.onClick = [this] { step (1); };
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textColourId, ThemeColours::foreground);
    label.setFont (juce::Font (15.0f));
    addAndMakeVisible (left);
    addAndMakeVisible (right);
    addAndMakeVisible (label);
    timerCallback();
    startTimer (500);
}

TubeSelectorComponent::~TubeSelectorComponent() { stopTimer(); }

void TubeSelectorComponent::resized()
{
    left.setBounds (0, 2, 20, 13);
    right.setBounds (getWidth() - 20, 2, 20, 13);
    label.setBounds (20, 0, getWidth() - 40, getHeight());
}

void TubeSelectorComponent::step (int direction)
{
    const int current = juce::roundToInt (parameter.convertFrom0to1 (parameter.getValue()));
    const int next = ((current + direction) % 3 + 3) % 3;
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (parameter.convertTo0to1 ((float) next));
    parameter.endChangeGesture();
    show (next);
}

void TubeSelectorComponent::timerCallback()
{
    show (juce::roundToInt (parameter.convertFrom0to1 (parameter.getValue())));
}

void TubeSelectorComponent::show (int type)
{
    if (type == shown)
        return;
    shown = type;
    label.setText (ampTypeName (type), juce::dontSendNotification);
}

//==============================================================================
TamskVstAudioProcessorEditor::TamskVstAudioProcessorEditor (TamskVstAudioProcessor& p)
    : AudioProcessorEditor (p),
      processor (p),
      tubeVisualizer (p),
      selector (*p.parameters.getParameter (ids::ampType)),
      scope (*p.visualizerFifo)
{
    // The theme belongs to this editor alone (other instances keep theirs).
    setLookAndFeel (&theme);

    drive.setLabelText ("Drive");
    drive.setTextValueSuffix ({});
    for (auto* s : { &mix, &output })
    {
        s->setSliderStyle (juce::Slider::LinearBar);
        s->setColour (juce::Slider::trackColourId, ThemeColours::accent.withAlpha (0.6f));
        s->setColour (juce::Slider::textBoxTextColourId, ThemeColours::foreground);
        s->setColour (juce::Slider::backgroundColourId, juce::Colour (0xff1a1a1a));
    }
    mixLabel.setText ("Mix", juce::dontSendNotification);
    outputLabel.setText ("Output", juce::dontSendNotification);
    for (auto* l : { &mixLabel, &outputLabel })
    {
        l->setFont (juce::Font (11.0f));
        l->setColour (juce::Label::textColourId, ThemeColours::foreground);
        l->setJustificationType (juce::Justification::centredRight);
    }
    hq.setText ("HQ Mode");
    mono.setText ("Mono Mode");
    bypass.setLookAndFeel (&bypassLook);
    scale.setLookAndFeel (&scaleLook);
    scale.setTooltip ("switch to 1.6x UI size"); // the scale it applies (stored as "2x")
    scale.onClick = [this] { setUiScale (scale.getToggleState() ? 1.6f : 1.0f); };
    quenvald::ui::initialiseSettingsFile (settings, "Ulvento");

    auto& params = processor.parameters;
    driveAttachment = std::make_unique<juce::SliderParameterAttachment> (*params.getParameter (ids::drive), drive);
    mixAttachment = std::make_unique<juce::SliderParameterAttachment> (*params.getParameter (ids::mix), mix);
    outputAttachment = std::make_unique<juce::SliderParameterAttachment> (*params.getParameter (ids::outputGain), output);
    hqAttachment = std::make_unique<juce::ButtonParameterAttachment> (*params.getParameter (ids::hq), hq);
    monoAttachment = std::make_unique<juce::ButtonParameterAttachment> (*params.getParameter (ids::monoMode), mono);
    bypassAttachment = std::make_unique<juce::ButtonParameterAttachment> (*params.getParameter (ids::bypass), bypass);

    for (auto* c : std::initializer_list<juce::Component*> { &scope, &drive, &mix, &output, &mixLabel, &outputLabel,
                                                             &selector, &bypass, &hq, &mono })
        addAndMakeVisible (c);

    // The veil lies in front of every control but the scale toggle while the About window is
    // open; it hides itself whenever the window goes, by whichever route.
    logoImage = quenvald::ui::getResourceImage ("logo_png");
    addChildComponent (overlay);
    addAndMakeVisible (scale);

    processor.visualizerFifo->reset();
    processor.visualizerActive.store (true);

    setSize (baseWidth, baseHeight);
    if (quenvald::ui::loadUiScaling (settings) == "2x")
    {
        scale.setToggleState (true, juce::dontSendNotification);
        uiScale = 1.6f;
        setScaleFactor (uiScale);
    }
}

TamskVstAudioProcessorEditor::~TamskVstAudioProcessorEditor()
{
    overlay.closeAboutWindow();
    processor.visualizerActive.store (false);
    driveAttachment.reset();
    mixAttachment.reset();
    outputAttachment.reset();
    hqAttachment.reset();
    monoAttachment.reset();
    bypassAttachment.reset();
    bypass.setLookAndFeel (nullptr);
    scale.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

void TamskVstAudioProcessorEditor::setUiScale (float s)
{
    // One scale for this editor only: the framework scales the window and its content.
    uiScale = s;
    setScaleFactor (s);
    scale.setToggleState (s > 1.0f, juce::dontSendNotification);
    quenvald::ui::saveUiScaling (settings, s > 1.0f ? "2x" : "1x");
}

void TamskVstAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (ThemeColours::background);
    g.setColour (juce::Colours::white);
    g.drawImageWithin (logoImage, 8, 10, 43, 43, juce::RectanglePlacement::centred);
    g.setColour (ThemeColours::foreground);
    g.setFont (juce::Font (22.0f, juce::Font::bold));
    g.drawText ("ULVENTO", 60, 14, 170, 28, juce::Justification::centredLeft);
    g.setFont (juce::Font (10.0f));
    g.setColour (ThemeColours::grey.brighter (0.6f));
    g.drawText ("tube preamplifier", 60, 40, 170, 14, juce::Justification::centredLeft);
    g.setColour (ThemeColours::accent.withAlpha (0.4f));
    g.drawHorizontalLine (62, 20.0f, 280.0f);
    g.drawHorizontalLine (380, 20.0f, 280.0f);
}

void TamskVstAudioProcessorEditor::resized()
{
    bypass.setBounds (240, 8, 45, 52);
    selector.setBounds (65, 73, 170, 17);
    scope.setBounds (20, 105, 260, 260);
    drive.setBounds (114, 391, 72, 92);
    mixLabel.setBounds (0, 491, 44, 13);
    outputLabel.setBounds (0, 510, 44, 13);
    mix.setBounds (47, 491, 244, 13);
    output.setBounds (47, 510, 244, 13);
    hq.setBounds (65, 529, 80, 17);
    mono.setBounds (155, 529, 90, 17);
    scale.setBounds (2, 532, 16, 16);
    overlay.setBounds (0, 0, baseWidth, baseHeight);
}

quenvald::ui::KitConfig TamskVstAudioProcessorEditor::kitConfig()
{
    quenvald::ui::KitConfig config;
    config.product.identifier = "Ulvento";
    config.product.displayName = "Ulvento";
    config.product.version = version;
    config.product.mailSubject = "Ulvento Version:";
    return config;
}

void TamskVstAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    // Presses on the children reach them; this sees the editor's own background only.
    const auto x = juce::roundToInt (e.position.x), y = juce::roundToInt (e.position.y);
    if (x < 160 && y < 70)
        showAboutWindow();
    else
        overlay.closeAboutWindow();
}

void TamskVstAudioProcessorEditor::focusGained (FocusChangeType)
{
    overlay.closeAboutWindow();
}

void TamskVstAudioProcessorEditor::focusOfChildComponentChanged (FocusChangeType)
{
    // A focus change inside the About window itself (its links) keeps it open.
    overlay.closeAboutWindowUnlessFocused();
}

void TamskVstAudioProcessorEditor::showAboutWindow()
{
    const auto bounds = juce::Rectangle<int> (200, 160).withCentre (juce::Rectangle<int> (baseWidth, baseHeight).getCentre());

    // The veil covers every control but the scale toggle; the window lies above both.
    if (auto* window = overlay.toggleAboutWindow (*this, bounds, version, kitConfig()))
    {
        overlay.toFront (false);
        scale.toFront (false);
        window->toFront (false);
    }
}

juce::AudioProcessorEditor* TamskVstAudioProcessor::createEditor()
{
    return new TamskVstAudioProcessorEditor (*this);
}
} // namespace ulvento
