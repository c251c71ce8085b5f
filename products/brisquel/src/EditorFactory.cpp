// The processor's editor. Until Brisquel's own editor is in place, the framework's generic one.
#include "brisquel/PluginProcessor.h"

namespace brisquel
{
juce::AudioProcessorEditor* TamskVstAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}
} // namespace brisquel
