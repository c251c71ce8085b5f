#pragma once

#include "casmirel/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace casmirel
{
// Casmirel's editor: 860 x 405 reference layout, resizable between 560 x 300 and 1100 x 650.
class TamskVstAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int referenceWidth = 860, referenceHeight = 405;
    static constexpr int minWidth = 560, minHeight = 300, maxWidth = 1100, maxHeight = 650;

    explicit TamskVstAudioProcessorEditor (TamskVstAudioProcessor& processor);
    ~TamskVstAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    TamskVstAudioProcessor& processor;
    juce::GenericAudioProcessorEditor controls;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamskVstAudioProcessorEditor)
};
} // namespace casmirel
