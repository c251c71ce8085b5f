// The framework's factory hook: each plug-in instance gets a new Casmirel processor.
#include "casmirel/PluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new casmirel::TamskVstAudioProcessor();
}
