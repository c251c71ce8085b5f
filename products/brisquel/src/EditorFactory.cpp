// The processor's editor.
#include "brisquel/PluginEditor.h"
#include "brisquel/PluginProcessor.h"

namespace brisquel
{
juce::AudioProcessorEditor* TamskVstAudioProcessor::createEditor()
{
    return new TamskVstAudioProcessorEditor (*this);
}
} // namespace brisquel
