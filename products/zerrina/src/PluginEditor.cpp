/*
 * Builds and runs the plug-in's window: controls bound to the processor's parameters through
 * attachments, and a circuit symbol that fades partly away over an animated network picture. The
 * constructor sets up the controls, then the stored animation setting decides whether the fade
 * timer starts or the network is hidden. Each timer tick derives both opacities from fadeLevel and
 * lowers it until the timer stops itself. A click on the animation toggle goes through
 * setAnimationDeactivated, which stores the choice and either halts the animation or replays the
 * fade.
 */
#include "zerrina/PluginEditor.h"

#include "zerrina_resources.h"

#include <qv_ui/Resources.h>
#include <qv_ui/SettingsFile.h>

#include <cmath>

namespace zerrina
{
quenvald::ui::KitConfig makeKitConfig()
{
    auto config = quenvald::ui::makePreamplifierKitConfig();
    config.product.identifier = "Zerrina";
    config.product.displayName = "Zerrina";
    config.product.version = "1.0.0";
    config.product.mailSubject = "Zerrina Version:"; // the version follows directly
    config.product.escapeMailSubject = true;          // a query parameter: the blank is encoded
    return config;
}

// The network display is given channel 0's display values by reference, so the processor must
// outlive this editor. The layer sizes add up to 4 + 8 + 12 + 12 + 8 + 4 = 48, one node per
// display value; a change to either has to keep them equal.
TamskVstAudioProcessorEditor::TamskVstAudioProcessorEditor (TamskVstAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      kitConfig (makeKitConfig()),
      editorLookAndFeel (kitConfig),
      bypassLookAndFeel (kitConfig),
      driveKnob (kitConfig),
      topologyDisplay (p.models[0].getDisplayValues(), { 4, 8, 12, 12, 8, 4 })
{
    setSize (editorWidth, editorHeight);
    // The look-and-feel draws this editor and its children (the About window is a child too)
    // and is the framework's default while the editor is open (another open editor's takes the
    // default back when this one closes).
    setLookAndFeel (&editorLookAndFeel);
    editorLookAndFeel.installAsDefault();

    logoImage = quenvald::ui::getResourceImage ("logo_round_png"); // 134 x 135
    titleImage = juce::ImageCache::getFromMemory (BinaryData::title_png, BinaryData::title_pngSize); // 400 x 100

    addAndMakeVisible (topologyDisplay);
    // Starts fully transparent; the fade timer brings the network in.
    topologyDisplay.setAlpha (0.0f);
    addAndMakeVisible (fetVisualizer);

    addAndMakeVisible (animationToggle);
    addAndMakeVisible (noiseSuppressionToggle);
    animationToggle.setButtonText ("enable animation");
    animationToggle.onClick = [this] { setAnimationDeactivated (! animationToggle.getToggleState()); };

    // The captions are attached to their controls and follow them into the editor.
    addAndMakeVisible (driveKnob);
    driveKnob.setLabelText ("Drive");

    addAndMakeVisible (gainSlider);
    gainSlider.captionLabel.setText ("Gain", juce::dontSendNotification);
    gainSlider.setTextValueSuffix ("dB");

    // An attachment sets its control to the parameter's current value at once and then keeps the
    // two in step both ways.
    inputGainAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        processor.parameters, ids::inputGain, driveKnob);
    outputGainAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        processor.parameters, ids::outputGain, gainSlider);

    addAndMakeVisible (bypassToggle);
    bypassToggle.setLookAndFeel (&bypassLookAndFeel);
    noiseSuppressionToggle.setButtonText ("noise suppression");
    noiseSuppressionAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        processor.parameters, ids::noiseSuppression, noiseSuppressionToggle);
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor.parameters,
                                                                                              ids::bypass, bypassToggle);

    // Added last so that it lies in front of the other children, and hidden until it is needed.
    addAndMakeVisible (overlay);
    overlay.setVisible (false);

    initialiseSettingsFile();
    // Only a stored "1" turns the animation off; any other text leaves it on.
    animationDeactivated = quenvald::ui::loadSetting (appProperties, settingsKeys::animationDeactivated) == "1";
    // Without a notification onClick does not run, so opening the editor does not write the
    // setting back.
    animationToggle.setToggleState (! animationDeactivated, juce::dontSendNotification);

    if (! animationDeactivated)
    {
        startTimer (20);
    }
    else
    {
        topologyDisplay.setVisible (false);
        topologyDisplay.stopTimer();
    }
    resized();
}

TamskVstAudioProcessorEditor::~TamskVstAudioProcessorEditor()
{
    stopTimer();
    // JUCE expects a look-and-feel to be detached from its components before it is destroyed. The
    // attachments are released next, while the controls they listen to still exist.
    bypassToggle.setLookAndFeel (nullptr);
    inputGainAttachment.reset();
    outputGainAttachment.reset();
    noiseSuppressionAttachment.reset();
    bypassAttachment.reset();
    // The editor owns an About window still open: it goes with the editor.
    overlay.closeAboutWindow();
    editorLookAndFeel.releaseDefault();
    setLookAndFeel (nullptr);
}

void TamskVstAudioProcessorEditor::initialiseSettingsFile()
{
    quenvald::ui::initialiseSettingsFile (appProperties, kitConfig.product.identifier);
}

void TamskVstAudioProcessorEditor::paint (juce::Graphics& g)
{
    const int W = editorWidth;
    g.fillAll (juce::Colour (0xff000000));
    g.setColour (juce::Colour (0xff000000));
    g.fillRect (0, 0, W, 55);
    g.setColour (juce::Colour (0x66ffffff));
    // The lowest row of the 55-pixel header, as a translucent white dividing line.
    g.fillRect (0, 54, W, 1);
    g.setColour (juce::Colour (0xffffffff));
    if (logoImage.isValid())
        g.drawImageWithin (logoImage, 8, 6, 43, 43, juce::RectanglePlacement::centred);
    // The 140 x 35 target has the same 4:1 shape as the 400 x 100 title, so the picture fills it
    // undistorted.
    if (titleImage.isValid())
        g.drawImageWithin (titleImage, W / 2 - 70, 12, 140, 35, juce::RectanglePlacement::centred);
}

void TamskVstAudioProcessorEditor::resized()
{
    const int W = editorWidth, H = editorHeight;
    // Both pictures are squares of side W - 40 in nearly the same place, since they are blended
    // over each other during the fade.
    topologyDisplay.setBounds (20, 85, W - 40, W - 40);
    fetVisualizer.setBounds (20, 82, W - 40, W - 40);
    // Its right 10 pixels lie beyond the editor's edge; caption and symbol stay inside.
    bypassToggle.setBounds (W - 60, 10, 70, 35);
    overlay.setBounds (0, 0, W, H);
    driveKnob.setBounds (W / 2 - 36, W + 70, 78, 75);
    gainSlider.setBounds (47, W + 160, W - 56, 13);
    // The two toggles flank the knob, clear of its caption and of the slider.
    animationToggle.setBounds (6, W + 90, 104, 20);
    // The knob ends at W / 2 - 36 + 78 = W / 2 + 42, which leaves 4 pixels before this toggle.
    noiseSuppressionToggle.setBounds (W / 2 + 46, W + 90, 104, 20);
}

void TamskVstAudioProcessorEditor::timerCallback()
{
    // A logistic curve centred on 0.5. At fadeLevel 0.8 it gives about 0.84, so the symbol is
    // capped at 0.8 and the network gets 0.16. Near the end, at 0.56, it gives about 0.58, with
    // the network capped at 0.4, so both stay visible once the timer stops.
    const float a = (float) (1.0 / (1.0 + std::exp (-5.5 * ((double) fadeLevel - 0.5))));
    fetVisualizer.setAlpha (std::min (0.8f, a));
    topologyDisplay.setAlpha (std::min (0.4f, 1.0f - a));
    fadeLevel = (float) ((double) fadeLevel - 0.01);
    if ((double) fadeLevel <= 0.55)
        stopTimer();
    repaint();
}

void TamskVstAudioProcessorEditor::setAnimationDeactivated (bool deactivated)
{
    quenvald::ui::saveSetting (appProperties, settingsKeys::animationDeactivated, deactivated ? "1" : "0");
    if (deactivated)
    {
        // The fade has to stop as well, or its next tick would overwrite the fixed 0.8 opacity set
        // below.
        stopTimer();
        topologyDisplay.setVisible (false);
        topologyDisplay.stopTimer();
        fetVisualizer.setVisible (true);
        fetVisualizer.setAlpha (0.8f);
    }
    else
    {
        // Restarts the fade from the symbol's side: about 25 steps of 0.01 down to 0.55, at 30 ms
        // each, take roughly three quarters of a second.
        fadeLevel = 0.8f;
        startTimer (30);
        fetVisualizer.setVisible (true);
        topologyDisplay.setVisible (true);
        topologyDisplay.setAlpha (0.0f);
        fetVisualizer.setAlpha (0.8f);
        topologyDisplay.startTimer (60);
    }
}

void TamskVstAudioProcessorEditor::mouseDown (const juce::MouseEvent&) { showAboutWindow(); }

void TamskVstAudioProcessorEditor::showAboutWindow()
{
    overlay.toggleAboutWindow (*this,
                               { (int) ((double) getX() + (editorWidth - 200) / 2.0), (int) ((double) getY() + (editorHeight - 160) / 2.0), 200, 160 },
                               kitConfig.product.version, kitConfig);
}

// Focus landing on the editor itself has left the About window, so that window is closed.
void TamskVstAudioProcessorEditor::focusGained (FocusChangeType) { overlay.closeAboutWindow(); }

void TamskVstAudioProcessorEditor::focusOfChildComponentChanged (FocusChangeType)
{
    // A focus change inside the About window itself (its links) keeps it open.
    overlay.closeAboutWindowUnlessFocused();
}

} // namespace zerrina
