/*
 * Builds the plug-in window, ties its knobs and bypass switch to the host parameters, and feeds
 * the waveform with samples that arrive through two callbacks on the processor. The constructor
 * adds the controls, then the attachments, then the callbacks, and last restores the stored scale;
 * the destructor removes the callbacks before it takes anything else apart. Painting and layout
 * share one fixed design size, so a change to a position in one often needs the same change in the
 * other. Clicks and focus changes open and close the About window.
 */
#include "brisquel/PluginEditor.h"
#include "brisquel/Parameters.h"
#include "brisquel/PluginProcessor.h"

#include <qv_ui/Resources.h>
#include <qv_ui/SettingsFile.h>

namespace brisquel
{
using namespace quenvald::ui;

namespace
{
    // The two power symbols of the bypass switch: cyan while processing, red while bypassed.
    std::unique_ptr<juce::Drawable> powerSymbol (const char* resource)
    {
        return getResourceDrawable (resource);
    }
} // namespace

// Gives up the part of the pages that overlaps the title area. The point is first converted to the
// editor's coordinates, in which isInTitleArea works; on false JUCE looks for another component
// under the mouse, so a click there can reach the editor's mouseDown().
bool SignalPages::hitTest (int x, int y)
{
    if (auto* editor = getParentComponent())
        if (TamskVstAudioProcessorEditor::isInTitleArea (editor->getLocalPoint (this, juce::Point<int> (x, y))))
            return false;

    return SlideComponentWrapper::hitTest (x, y);
}

namespace
{
// The rooms whose network did not build (each error is "<room>: <reason>"); such a room passes
// the sound unreduced.
quenvald::ui::NetworkStatusLine::Status describeLoadErrors (const juce::StringArray& errors)
{
    if (errors.isEmpty())
        return {};

    juce::StringArray rooms;
    // The text before the first colon is the room: "small: no network" gives "small" and the line
    // "No small-room network (no reduction)". Two failures give "No network for small, large (no
    // reduction)". The second field of the status carries the full reasons, one per row.
    for (const auto& e : errors)
        rooms.add (e.upToFirstOccurrenceOf (":", false, false).trim());

    const auto line = rooms.size() == 1 ? "No " + rooms[0] + "-room network (no reduction)"
                                        : "No network for " + rooms.joinIntoString (", ") + " (no reduction)";
    return { line, errors.joinIntoString ("\n") };
}
} // namespace

//==============================================================================================
TamskVstAudioProcessorEditor::TamskVstAudioProcessorEditor (TamskVstAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p),
      kitConfig (makeKitConfig()),
      waveform (kitConfig),
      sensitivityKnob (kitConfig),
      reductionKnob (kitConfig),
      makeUpKnob (kitConfig),
      lookAndFeel (kitConfig),
      parameters (&p.parameters),
      roomTypeSelector (p),
      networkStatus ([&p] { return describeLoadErrors (p.getLoadErrors()); })
{
    // The About window's focus rule recognises the product's own window by this name.
    setName (productIdentifier);

    // Setting the size already calls resized(), so whatever resized() places must be a constructed
    // member by now.
    setSize (editorWidth, editorHeight);
    lookAndFeel.installAsDefault();

    title.setText (kit::displayName, juce::dontSendNotification);
    addAndMakeVisible (title);
    addChildComponent (networkStatus);
    networkStatus.refresh();

    addAndMakeVisible (bypassSwitch);
    addAndMakeVisible (bypassLabel);

    const std::array<std::pair<QuenvaldKnob*, const char*>, 3> knobs { {
        { &sensitivityKnob, "Sensitivity" }, { &reductionKnob, "Reduction" }, { &makeUpKnob, "Make-up" } } };

    for (auto& [knob, caption] : knobs)
    {
        addAndMakeVisible (*knob);
        knob->setLabelText (caption);
        knob->setCompact (false); // normal knob, caption above it
    }

    sensitivityKnob.setTextValueSuffix ("%");
    reductionKnob.setTextValueSuffix ("%");
    for (auto& [knob, caption] : knobs)
        knob->setNumDecimalPlacesToDisplay (1);

    // getControlParameterIndex finds the parameter behind a knob through these.
    sensitivityKnob.setComponentID (ids::sensitivity);
    reductionKnob.setComponentID (ids::reduction);
    makeUpKnob.setComponentID (ids::makeup);

    addAndMakeVisible (roomTypeSelector);

    {
        auto off = powerSymbol ("power_cyan_svg");
        auto on = powerSymbol ("power_red_svg");
        bypassSwitch.setImages (off.get(), on.get());
    }

    bypassLabel.setText ("Bypass", juce::dontSendNotification);
    bypassLabel.setFont (juce::Font (12.0f));
    bypassLabel.setJustificationType (juce::Justification::centred);

    addAndMakeVisible (signalPages);

    // The button keeps a pointer to this look-and-feel and does not own it, so the destructor has
    // to clear it.
    scaleButton.setLookAndFeel (&scaleButtonLookAndFeel);
    scaleButton.onClick = [this] { onScaleButtonClicked(); };

    // The waveform is the only page: a horizontal drag over it shows it again.
    signalPages.addPage (&waveform);
    signalPages.showPage (0);

    logo = getResourceImage ("logo_png");

    auto attachSlider = [this] (const char* parameterId, juce::Slider& knob)
    {
        // An id that the parameter tree does not know leaves the knob unbound. Creating an
        // attachment also gives the knob the parameter's range and current value.
        return parameters->getParameter (parameterId) != nullptr
                   ? std::make_unique<SliderAttachment> (*parameters, parameterId, knob)
                   : nullptr;
    };
    sensitivityAttachment = attachSlider (ids::sensitivity, sensitivityKnob);
    reductionAttachment = attachSlider (ids::reduction, reductionKnob);
    makeUpAttachment = attachSlider (ids::makeup, makeUpKnob);

    // The value boxes show the knob's own format (one decimal place and its suffix), not the
    // parameter's full-precision text that the attachment installs.
    for (auto& [knob, caption] : knobs)
    {
        // This has to come after the attachments, since each of them sets textFromValueFunction
        // when it is created. updateText() then rebuilds the text that the box already shows.
        knob->textFromValueFunction = nullptr;
        knob->updateText();
    }

    // The output trace is drawn shifted back by the latency at 44.1 and 48 kHz (6144 samples).
    waveform.latencyPoints = juce::roundToInt (6144.0 / (double) waveform.getSamplesPerPoint());

    // From here on the audio thread may call into the waveform, so its setup has to be finished
    // before these two lines.
    audioProcessor.setInputSampleCallback ([this] (float x) { pushInputSampleToWaveform (x); });
    audioProcessor.setOutputSampleCallback ([this] (float x) { pushOutputSampleToWaveform (x); });

    if (parameters->getParameter (ids::bypass) != nullptr)
        bypassAttachment = std::make_unique<ButtonAttachment> (*parameters, ids::bypass, bypassSwitch);

    // The veil covers every control but the scale toggle, which stays on top.
    addAndMakeVisible (overlay);
    overlay.setVisible (false);
    addAndMakeVisible (scaleButton);

    // The settings have to be opened before the stored scale can be read from them.
    initialiseSettingsFile();
    const auto scaling = loadUiScaling();

    // Any text other than "1x" or "2x" leaves the scale and the button as they are. The toggle is
    // set without a notification, so onClick does not fire and apply the scale a second time.
    if (scaling == "1x")
    {
        setUiScale (1.0f);
        scaleButton.setToggleState (false, juce::dontSendNotification);
    }
    else if (scaling == "2x")
    {
        setUiScale (2.0f);
        scaleButton.setToggleState (true, juce::dontSendNotification);
    }

    resized();
}

TamskVstAudioProcessorEditor::~TamskVstAudioProcessorEditor()
{
    // Once these return, the audio thread no longer calls into this editor.
    audioProcessor.setInputSampleCallback ({});
    audioProcessor.setOutputSampleCallback ({});

    // JUCE expects that no component still uses a look-and-feel when that object is destroyed, so
    // the links are cut here, whatever the order of the members.
    sensitivityKnob.setLookAndFeel (nullptr);
    reductionKnob.setLookAndFeel (nullptr);
    makeUpKnob.setLookAndFeel (nullptr);
    scaleButton.setLookAndFeel (nullptr);

    // An attachment refers to both its control and its parameter, so it is released while both
    // still exist.
    sensitivityAttachment.reset();
    reductionAttachment.reset();
    makeUpAttachment.reset();
    bypassAttachment.reset();

    overlay.closeAboutWindow();

    // Another open editor's theme takes the default back.
    lookAndFeel.releaseDefault();
}

//==============================================================================================
void TamskVstAudioProcessorEditor::pushInputSampleToWaveform (float x) noexcept
{
    // Runs on the audio thread, once per sample, so nothing slow or blocking belongs here; the
    // same holds for the output twin.
    waveform.pushInputSample (x);
}

void TamskVstAudioProcessorEditor::pushOutputSampleToWaveform (float x) noexcept
{
    waveform.pushOutputSample (x);
}

//==============================================================================================
void TamskVstAudioProcessorEditor::paint (juce::Graphics& g)
{
    const float w = (float) editorWidth, h = (float) editorHeight;
    // The gradient is radial: it starts 30 above the centre of the window, and its second point,
    // the top left corner, sets the radius at which it reaches black.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1e1e1e), w * 0.5f, h * 0.5f - 30.0f,
                                             juce::Colour (0xff000000), 0.0f, 0.0f, true));
    g.fillAll();

    if (logo.isValid())
    {
        // The logo is resampled for the desktop scale but drawn into the same 50 by 50 box, so at
        // a scale of 2 a 100 pixel image keeps it sharp.
        const int n = (int) (juce::Desktop::getInstance().getGlobalScaleFactor() * 50.0f);
        const auto scaled = createDesktopScaledImage (logo, n, n);
        g.drawImageWithin (scaled, 10, 10, 50, 50, juce::RectanglePlacement::centred);
    }

    // Frame of the knob band.
    g.setColour (ThemeColours::foreground.withAlpha ((juce::uint8) 0x66));
    // The frame runs from editorHeight - 102 to editorHeight - 9. It has to enclose the knobs,
    // which resized() puts between H - 77 and H - 17, with space above them for the captions.
    g.drawRect (10, editorHeight - 102, editorWidth - 20, 93, 1);
}

void TamskVstAudioProcessorEditor::resized()
{
    const int W = editorWidth, H = editorHeight;
    // Width of one knob cell, with a margin of 13 on either side: a window 326 wide would give 300
    // / 3 = 100. The division drops any remainder, which widens the right margin by up to two.
    const int cell = (W - 26) / 3;

    title.setBounds (54, 40, 180, 19);
    roomTypeSelector.setBounds (W / 2 - 3, 22, 110, 36);
    // The pages end at H - 110, which leaves a gap of 8 above the frame of the knob band.
    signalPages.setBounds (10, 62, W - 20, H - 172);
    bypassLabel.setBounds (W - 57, 20, 56, 13);
    bypassSwitch.setBounds (W - 39, 36, 22, 22);
    sensitivityKnob.setBounds (13, H - 77, cell, 60);
    reductionKnob.setBounds (13 + cell, H - 77, cell, 60);
    makeUpKnob.setBounds (13 + 2 * cell, H - 77, cell, 60);
    networkStatus.setBounds (120, 1, W - 180, 12);
    overlay.setBounds (0, 0, W, H);
    scaleButton.setBounds (2, 0, 115, 13);
}

//==============================================================================================
void TamskVstAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    const auto pos = e.position.roundToInt();

    if (isInTitleArea (pos))
        showAboutWindow();
    else
        overlay.closeAboutWindow();
}

void TamskVstAudioProcessorEditor::showAboutWindow()
{
    // The rectangle centres a 200 by 160 box in the design size.
    overlay.toggleAboutWindow (*this, { (editorWidth - 200) / 2, (editorHeight - 160) / 2, 200, 160 }, aboutVersion, kitConfig);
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

int TamskVstAudioProcessorEditor::getControlParameterIndex (juce::Component& component)
{
    // Only the three knobs are host controls; a knob's own parts (its value box) count as the knob.
    for (auto* c = &component; c != nullptr && c != this; c = c->getParentComponent())
    {
        // The search climbs from the given component toward the editor. For the value box of the
        // Sensitivity knob the box's own id does not match, then the parent's does, and the index
        // of "Sensitivity" is returned. If no ancestor matches, the result is -1, which tells the
        // host that no parameter lies there.
        const auto componentId = c->getComponentID();

        for (auto* knobId : { ids::sensitivity, ids::reduction, ids::makeup })
            if (componentId == knobId)
                if (auto* parameter = parameters->getParameter (knobId))
                    return parameter->getParameterIndex();
    }

    return -1;
}

//==============================================================================================
void TamskVstAudioProcessorEditor::setUiScale (float scale)
{
    quenvald::ui::applyUiScale (*this, scaleButton, appProperties, scale);
}

void TamskVstAudioProcessorEditor::onScaleButtonClicked()
{
    // On means 2x and off means 1x, the same pairing that the constructor restores from the
    // settings.
    setUiScale (scaleButton.getToggleState() ? 2.0f : 1.0f);
}

void TamskVstAudioProcessorEditor::initialiseSettingsFile()
{
    quenvald::ui::initialiseSettingsFile (appProperties, productIdentifier);
}

juce::String TamskVstAudioProcessorEditor::loadUiScaling()
{
    return quenvald::ui::loadUiScaling (appProperties);
}

void TamskVstAudioProcessorEditor::saveUiScaling (const juce::String& text)
{
    quenvald::ui::saveUiScaling (appProperties, text);
}
} // namespace brisquel
