// The framework's factory hook: each plug-in instance gets a new Tarnavel processor.
#include "tarnavel/PluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new tarnavel::TamskVstAudioProcessor();
}
