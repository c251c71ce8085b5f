// The framework's factory hook: each plug-in instance gets a new Drevnik processor.
#include "drevnik/PluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new drevnik::TamskVstAudioProcessor();
}
