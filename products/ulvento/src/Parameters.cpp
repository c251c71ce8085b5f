/*
 * Declares the host-visible parameters and turns their plain values into the figures the rest of
 * the plug-in works with: linear gains for drive and output level, and a display name for the amp
 * type. The processor builds its parameter tree from the layout.
 */
#include "ulvento/Parameters.h"

#include <cmath>

namespace ulvento
{
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using namespace juce;
    AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID { ids::drive, 1 }, "Drive",
                                                       NormalisableRange<float> (0.0f, 10.0f, 0.01f), 0.0f));
    // 0.001 dB: on the 0.1 dB grid a host reads the default as 0.0 dB (the processor starts
    // from 0.001 all the same).
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID { ids::outputGain, 1 }, "Output Gain",
                                                       NormalisableRange<float> (-10.0f, 10.0f, 0.1f), outputGainDefault));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID { ids::mix, 1 }, "Mix",
                                                       NormalisableRange<float> (0.0f, 100.0f, 1.0f), 100.0f));
    // The default 2 is the last entry of the name table in ampTypeName, "Ghost".
    layout.add (std::make_unique<AudioParameterInt> (ParameterID { ids::ampType, 1 }, "Amp Type", 0, 2, 2));
    layout.add (std::make_unique<AudioParameterBool> (ParameterID { ids::bypass, 1 }, "Bypass", false));
    layout.add (std::make_unique<AudioParameterBool> (ParameterID { ids::hq, 1 }, "HQ-Mode", false));
    layout.add (std::make_unique<AudioParameterBool> (ParameterID { ids::monoMode, 1 }, "Mono-Mode", false));
    return layout;
}

float driveGainFor (float drive) noexcept
{
    // Each drive step is worth 5 dB above a floor of -20 dB: drive 0 gives 0.1, 4 gives 1.0 and 10
    // gives about 31.6.
    return (float) std::pow (10.0, (5.0 * (double) drive - 20.0) / 20.0);
}

float outputGainFor (float decibels) noexcept
{
    return (float) std::pow (10.0, (double) (decibels / 20.0f));
}

const char* ampTypeName (int index) noexcept
{
    static const char* const names[] = { "Hybrid", "Vintage", "Ghost" };
    // Clamping keeps the lookup inside the table: -1 reads "Hybrid", 7 reads "Ghost".
    return names[juce::jlimit (0, 2, index)];
}
} // namespace ulvento
