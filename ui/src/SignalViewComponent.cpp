/*
 * Shows a waveform or a spectrogram in the same area and lets two toggle buttons switch between
 * them. Each switch hides one view and stops its timer, shows the other and starts its timer, then
 * sets both buttons to match and stores the choice if settings are present. Restoring reads the
 * stored choice and goes through the same two methods.
 */
#include "qv_ui/SignalViewComponent.h"
#include "qv_ui/SettingsFile.h"

namespace quenvald::ui
{
void paintContainerFrame (juce::Graphics& g, juce::Component& c)
{
    g.fillAll (ThemeColours::background);
    g.setColour (ThemeColours::foreground.withAlpha ((juce::uint8) 0x66));
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, (float) c.getWidth(), (float) c.getHeight()), 1.0f);
}

SignalViewComponent::SignalViewComponent (const KitConfig& config, FreezePredicate freeze)
    : waveform (config), spectrogram (std::move (freeze)),
      waveformShownIntervalMs (config.waveform.shownIntervalMs)
{
    // Children added later lie on top, so the buttons must follow the views they overlap.
    addAndMakeVisible (waveform);
    addAndMakeVisible (spectrogram);
    addAndMakeVisible (waveformButton);
    addAndMakeVisible (spectrogramButton);

    waveformButton.setText ("Waveform");
    spectrogramButton.setText ("Spectrogram");

    waveformButton.onClick = [this] { waveformButton.getToggleState() ? showWaveform() : showSpectrogram(); };
    spectrogramButton.onClick = [this] { spectrogramButton.getToggleState() ? showSpectrogram() : showWaveform(); };

    showSpectrogram();
}

SignalViewComponent::~SignalViewComponent() = default;

void SignalViewComponent::showSpectrogram()
{
    spectrogram.setVisible (true);
    spectrogram.active = true;
    spectrogram.startTimer (45);
    waveform.active = false;
    waveform.stopTimer();
    waveform.setVisible (false);

    // No notification is sent, so setting the states here does not call the onClick handlers
    // again.
    waveformButton.setToggleState (false, juce::dontSendNotification);
    spectrogramButton.setToggleState (true, juce::dontSendNotification);
    // The button of the shown view is disabled, leaving the other as the one to click.
    spectrogramButton.setEnabled (false);
    waveformButton.setEnabled (true);

    if (settings != nullptr)
        saveSetting (*settings, SettingsKeys::uiSignal, "spectrogram");
}

void SignalViewComponent::showWaveform()
{
    spectrogram.setVisible (false);
    spectrogram.active = false;
    spectrogram.stopTimer();
    waveform.active = true;
    waveform.startTimer (waveformShownIntervalMs);
    waveform.setVisible (true);

    spectrogramButton.setToggleState (false, juce::dontSendNotification);
    waveformButton.setToggleState (true, juce::dontSendNotification);
    waveformButton.setEnabled (false);
    spectrogramButton.setEnabled (true);

    if (settings != nullptr)
        saveSetting (*settings, SettingsKeys::uiSignal, "waveform");
}

void SignalViewComponent::restoreFromSettings()
{
    if (settings == nullptr)
        return;

    // An absent or unknown value matches neither name and leaves the current view in place.
    const auto value = loadSetting (*settings, SettingsKeys::uiSignal);
    if (value == "spectrogram")
        showSpectrogram();
    else if (value == "waveform")
        showWaveform();
}

void SignalViewComponent::paint (juce::Graphics& g)
{
    paintContainerFrame (g, *this);
}

void SignalViewComponent::resized()
{
    // The inset of 2 keeps the frame uncovered: 200 by 100 gives 196 by 96. Below 4 pixels the
    // size stays at 0 instead of going negative.
    const juce::Rectangle<int> inner (2, 2, juce::jmax (0, getWidth() - 4), juce::jmax (0, getHeight() - 4));
    waveform.setBounds (inner);
    spectrogram.setBounds (inner);
    waveformButton.setBounds (4, 2, 60, 12);
    spectrogramButton.setBounds (55, 2, 60, 12);
}

} // namespace quenvald::ui
