#pragma once

#include "LiveSpectrogramComponent.h"
#include "LiveWaveformComponent.h"
#include "ToggleButtons.h"

namespace quenvald::ui
{
/** Shows the live waveform or the live spectrogram in one rectangle, switched by two text
    toggles; the choice is stored under "ui_signal" once the owner sets `settings`. */
class SignalViewComponent : public juce::Component
{
public:
    explicit SignalViewComponent (const KitConfig& config = {}, FreezePredicate freeze = {});
    ~SignalViewComponent() override;

    void showSpectrogram();
    void showWaveform();

    /** Reads "ui_signal" and shows what it names; other values change nothing. */
    void restoreFromSettings();

    void paint (juce::Graphics&) override;
    void resized() override;

    LiveWaveformComponent waveform;
    LiveSpectrogramComponent spectrogram;
    ToggleTextButton waveformButton, spectrogramButton;
    juce::ApplicationProperties* settings = nullptr;

private:
    const int waveformShownIntervalMs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SignalViewComponent)
};

/** Paints the frame the kit's containers share: black with a white border at 40 %. */
void paintContainerFrame (juce::Graphics&, juce::Component&);

} // namespace quenvald::ui
