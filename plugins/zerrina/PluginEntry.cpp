// The framework's factory hook: each plug-in instance gets a new Zerrina processor.
#include "zerrina/PluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new zerrina::TamskVstAudioProcessor();
}
