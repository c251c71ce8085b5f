#pragma once

#include "tarnavel/LookAndFeels.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace tarnavel
{
// A column of small toggles of which exactly one is lit, selecting the integer value of one
// parameter (the top toggle stands for 0). It works on the parameter itself, not through an
// attachment: a click writes the value inside a change gesture (the host records one edit), and
// a 200 ms timer reads it back, so changes made by the host or by a restored state show within
// one period, also while the switch is hidden. Message thread only.
class ParameterChoiceSwitch : public juce::Component, private juce::Timer
{
public:
    static constexpr int pollIntervalMs = 200;

    ParameterChoiceSwitch (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterID,
                           const juce::StringArray& texts);
    ~ParameterChoiceSwitch() override;

    // Reads the parameter and lights the matching toggle (a value outside the toggles' range
    // leaves them as they are), then repaints.
    void updateButtons();

    // The body of toggle i's click: writes i into the parameter, then updateButtons.
    void onButtonClicked (int index);

    int getNumButtons() const noexcept { return buttons.size(); }
    juce::ToggleButton& getButton (int index) { return *buttons[index]; }
    const juce::String& getParameterID() const noexcept { return parameterID; }

    void paint (juce::Graphics&) override;

protected:
    // Lays the toggles out from y downwards: 12 px each, 2 px apart, each piece clipped to the
    // height that remains; the rest of the area stays black.
    void layoutButtons (int y);

private:
    void timerCallback() override { updateButtons(); }

    juce::OwnedArray<juce::ToggleButton> buttons;
    juce::String parameterID;
    SlimToggleLF slimToggleLF;
    juce::AudioProcessorValueTreeState& parameters;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterChoiceSwitch)
};

// The loudness target of auto level: the caption "LUFS" above "-14", "-16", "-23", "-27"
// ("lufs_target" 0..3; the texts name the mono targets, stereo runs 3 LU lower).
class LufsSwitchComponent : public ParameterChoiceSwitch
{
public:
    explicit LufsSwitchComponent (juce::AudioProcessorValueTreeState& parameters);

    juce::ToggleButton& targetButton (int index) { return getButton (index); }
    void resized() override;

    juce::Label unitLabel;
};

// The three-position level selector of one section ("strong" / "medium" / "subtle" and so on,
// values 0, 1, 2 from the top).
class ExpertControlsSwitchComponent : public ParameterChoiceSwitch
{
public:
    ExpertControlsSwitchComponent (const juce::String& text0, const juce::String& text1, const juce::String& text2,
                                   const juce::String& parameterID, juce::AudioProcessorValueTreeState& parameters);

    juce::ToggleButton& levelButton (int index) { return getButton (index); }
    void resized() override;
};
} // namespace tarnavel
