/*
 * Shows one choice parameter as a column of toggle buttons, the button's index being the
 * parameter's value. A click writes the index to the parameter, and updateButtons then sets the
 * button states from the parameter, which stays the single source of truth. The two derived
 * switches supply the texts and decide where the column starts.
 */
#include "tarnavel/ChoiceSwitches.h"

#include <cmath>

namespace tarnavel
{
ParameterChoiceSwitch::ParameterChoiceSwitch (juce::AudioProcessorValueTreeState& tree, const juce::String& id,
                                              const juce::StringArray& texts)
    : parameterID (id), parameters (tree)
{
    for (int i = 0; i < texts.size(); ++i)
    {
        auto* b = buttons.add (new juce::ToggleButton (texts[i]));
        addAndMakeVisible (b);
        b->setLookAndFeel (&slimToggleLF);
        b->onClick = [this, i] { onButtonClicked (i); };
    }

    updateButtons();
    setOpaque (true);
    startTimer (pollIntervalMs);
}

ParameterChoiceSwitch::~ParameterChoiceSwitch()
{
    stopTimer();
    // The buttons must let go of the shared look-and-feel while it still exists.
    for (auto* b : buttons)
        b->setLookAndFeel (nullptr);
}

void ParameterChoiceSwitch::onButtonClicked (int index)
{
    if (auto* p = parameters.getParameter (parameterID))
    {
        // The gesture calls bracket the change so that the host can record it as one edit.
        p->beginChangeGesture();
        p->setValueNotifyingHost (p->convertTo0to1 ((float) index));
        p->endChangeGesture();
    }

    // Clicking the button that is already on would toggle it off; reading the parameter back turns
    // it on again.
    updateButtons();
}

void ParameterChoiceSwitch::updateButtons()
{
    if (auto* p = parameters.getParameter (parameterID))
    {
        const auto raw = p->convertFrom0to1 (p->getValue());
        const auto value = std::isfinite (raw) ? (int) raw : -1; // truncation toward zero

        // A value outside the button range, or a non-finite one, leaves the buttons as they were.
        if (value >= 0 && value < buttons.size())
            for (int i = 0; i < buttons.size(); ++i)
                buttons[i]->setToggleState (i == value, juce::dontSendNotification);
    }

    repaint();
}

void ParameterChoiceSwitch::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff000000));
    g.fillRect (g.getClipBounds());
}

// Rows are 12 pixels high with 2-pixel gaps, taken from the height left below y. With 26 pixels
// left, two rows fit (12 + 2 + 12) and later buttons get height 0 instead of spilling out.
void ParameterChoiceSwitch::layoutButtons (int y)
{
    const auto w = getWidth();
    auto remaining = juce::jmax (0, getHeight() - y);
    auto take = [&remaining] (int wanted)
    {
        const auto h = juce::jlimit (0, juce::jmax (0, remaining), wanted);
        remaining -= h;
        return h;
    };

    for (int i = 0; i < buttons.size(); ++i)
    {
        if (i > 0)
            y += take (2);

        const auto h = take (12);
        buttons[i]->setBounds (0, y, w, h);
        y += h;
    }
}

//==============================================================================================
LufsSwitchComponent::LufsSwitchComponent (juce::AudioProcessorValueTreeState& tree)
    : ParameterChoiceSwitch (tree, "lufs_target", { "-14", "-16", "-23", "-27" })
{
    addAndMakeVisible (unitLabel);
    unitLabel.setFont (regularFont (12.0f));
    unitLabel.setJustificationType (juce::Justification::centred);
    unitLabel.setText ("LUFS", juce::dontSendNotification);
    unitLabel.setBorderSize ({});
}

void LufsSwitchComponent::resized()
{
    // The label and gap use 14 pixels and the four rows 54, so the full switch needs a height of
    // 68.
    const auto labelHeight = juce::jmin (10, getHeight());
    unitLabel.setBounds (0, 0, getWidth(), labelHeight);
    const auto gap = juce::jmin (4, getHeight() - labelHeight);
    layoutButtons (labelHeight + gap);
}

//==============================================================================================
ExpertControlsSwitchComponent::ExpertControlsSwitchComponent (const juce::String& text0, const juce::String& text1,
                                                              const juce::String& text2, const juce::String& id,
                                                              juce::AudioProcessorValueTreeState& tree)
    : ParameterChoiceSwitch (tree, id, { text0, text1, text2 })
{
}

void ExpertControlsSwitchComponent::resized()
{
    layoutButtons (0);
}
} // namespace tarnavel
