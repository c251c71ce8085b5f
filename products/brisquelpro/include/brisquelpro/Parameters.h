#pragma once

#include "brisquelpro/EngineSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace brisquelpro
{
// The parameter ids the host, the saved states and the editor use.
namespace ids
{
    inline constexpr const char* sensitivity = "instat_sensitivity";
    inline constexpr const char* reduction = "instat_max_red";
    inline constexpr const char* attack = "broadband_attack";
    inline constexpr const char* release = "broadband_release";
    inline constexpr const char* lowMidFreq = "low_mid_freq";
    inline constexpr const char* midHighFreq = "mid_high_freq";
    inline constexpr const char* makeupGain = "makeup_gain";
    inline constexpr const char* spectralFocus = "expert_mode";
    inline constexpr const char* bypass = "bypass";
    inline constexpr const char* sensitivityLow = "instat_sensitivity_low";
    inline constexpr const char* reductionLow = "instat_max_red_low";
    inline constexpr const char* attackLow = "low_attack";
    inline constexpr const char* releaseLow = "low_release";
    inline constexpr const char* sensitivityMid = "instat_sensitivity_mid";
    inline constexpr const char* reductionMid = "instat_max_red_mid";
    inline constexpr const char* attackMid = "mid_attack";
    inline constexpr const char* releaseMid = "mid_release";
    inline constexpr const char* sensitivityHigh = "instat_sensitivity_high";
    inline constexpr const char* reductionHigh = "instat_max_red_high";
    inline constexpr const char* attackHigh = "high_attack";
    inline constexpr const char* releaseHigh = "high_release";
    inline constexpr const char* difference = "only_reverb";
} // namespace ids

// BrisquelPro's 22 parameters. Constructing this adds the parameter objects to `layout` in the
// host-visible order and keeps references to them; the processor then builds its parameter tree
// from that layout, which owns the objects from then on:
//
//     TamskVstAudioProcessor (ParameterLayout layout)
//         : params (layout), parameters (*this, nullptr, "BrisquelPro", std::move (layout)) {}
struct Parameters
{
    using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

    explicit Parameters (Layout& layout);

    // The four controls of the broadband reduction or of one band.
    struct Band
    {
        juce::AudioParameterFloat& sensitivity;
        juce::AudioParameterFloat& reduction;
        juce::AudioParameterFloat& attack;
        juce::AudioParameterFloat& release;
    };

    // The engines' settings for the current values. Audio thread: no allocation, no lock.
    EngineSettings engineSettings (bool offline) const noexcept;

    // In the host-visible order (the members are initialised, so added, in declaration order).
    Band broadband;
    juce::AudioParameterFloat& lowMidFreq;
    juce::AudioParameterFloat& midHighFreq;
    juce::AudioParameterFloat& makeupGain;
    juce::AudioParameterBool& spectralFocus;
    juce::AudioParameterBool& bypass;
    Band low, mid, high;
    juce::AudioParameterBool& difference;
};
} // namespace brisquelpro
