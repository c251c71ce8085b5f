// The framework's factory hook: each plug-in instance gets a new Ulvento processor.
#include "ulvento/PluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ulvento::TamskVstAudioProcessor();
}
