#include "casmirel/PluginEditor.h"

namespace casmirel
{
TamskVstAudioProcessorEditor::TamskVstAudioProcessorEditor (TamskVstAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p), controls (p)
{
    addAndMakeVisible (controls);
    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    setSize (referenceWidth, referenceHeight);
}

TamskVstAudioProcessorEditor::~TamskVstAudioProcessorEditor()
{
    processor.setBandSolo (false, false, false);
}

void TamskVstAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void TamskVstAudioProcessorEditor::resized()
{
    controls.setBounds (getLocalBounds());
}
} // namespace casmirel
