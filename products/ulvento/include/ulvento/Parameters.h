#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace ulvento
{
namespace ids
{
    inline constexpr const char* drive = "input_gain";
    inline constexpr const char* outputGain = "output_gain";
    inline constexpr const char* mix = "mix";
    inline constexpr const char* ampType = "amp_type";
    inline constexpr const char* bypass = "bypass";
    inline constexpr const char* hq = "hq";
    inline constexpr const char* monoMode = "mono_mode";
} // namespace ids

/** Tree type of the saved state (shared with the FET preamplifier's state). */
inline constexpr const char* stateTreeType = "Kelvaro";

/** The declared default of "output_gain", in dB (not 0). */
inline constexpr float outputGainDefault = 0.001f;

/** The seven parameters in host index order. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** Drive control 0..10 to its factor: 10^((5 d - 20) / 20) (d = 4 is unity). */
float driveGainFor (float drive) noexcept;
/** Output gain in dB to its factor. */
float outputGainFor (float decibels) noexcept;

/** The amp type names, index 0..2. */
const char* ampTypeName (int index) noexcept;
} // namespace ulvento
