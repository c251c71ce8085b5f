// The framework's factory hook: each plug-in instance gets a new Brisquel processor.
#include "brisquel/PluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new brisquel::TamskVstAudioProcessor();
}
