// The framework's factory hook: each plug-in instance gets a new BrisquelPro processor.
#include "brisquelpro/PluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new brisquelpro::TamskVstAudioProcessor();
}
