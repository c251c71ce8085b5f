/*
 * Names the plug-in's parameters and carries their values from the host's parameter objects to the
 * engines. Parameters adds the objects to a layout and keeps references to them, because ownership
 * passes on with the layout. engineSettings() reads those references into an EngineSettings, a
 * struct of plain numbers and switches, so a block is computed with one set of values even if the
 * host moves a parameter meanwhile. The identifiers serve code that reaches a parameter through
 * the tree instead, such as the control panel.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace drevnik
{
// Parameter identifiers, in the order the host sees them.
namespace ids
{
    // These strings are also the keys under which the parameter tree stores values, so changing
    // one loses that value in saved sessions. The control panel derives a knob's unit and caption
    // from "max_red" and the "instat" prefix.
    inline constexpr const char* statSensitivity = "stat_sensitivity";
    inline constexpr const char* instatSensitivity = "instat_sensitivity";
    inline constexpr const char* statMaxRed = "stat_max_red";
    inline constexpr const char* instatMaxRed = "instat_max_red";
    inline constexpr const char* lowMidFreq = "low_mid_freq";
    inline constexpr const char* midHighFreq = "mid_high_freq";
    inline constexpr const char* makeupGain = "makeup_gain";
    inline constexpr const char* spectralMode = "spectral_mode";
    inline constexpr const char* expertMode = "expert_mode";
    inline constexpr const char* bypass = "bypass";
    inline constexpr const char* statSensitivityLow = "stat_sensitivity_low";
    inline constexpr const char* instatSensitivityLow = "instat_sensitivity_low";
    inline constexpr const char* statMaxRedLow = "stat_max_red_low";
    inline constexpr const char* instatMaxRedLow = "instat_max_red_low";
    inline constexpr const char* statSensitivityMid = "stat_sensitivity_mid";
    inline constexpr const char* instatSensitivityMid = "instat_sensitivity_mid";
    inline constexpr const char* statMaxRedMid = "stat_max_red_mid";
    inline constexpr const char* instatMaxRedMid = "instat_max_red_mid";
    inline constexpr const char* statSensitivityHigh = "stat_sensitivity_high";
    inline constexpr const char* instatSensitivityHigh = "instat_sensitivity_high";
    inline constexpr const char* statMaxRedHigh = "stat_max_red_high";
    inline constexpr const char* instatMaxRedHigh = "instat_max_red_high";
    inline constexpr const char* linkChannels = "link_channels";
    inline constexpr const char* onlyNoise = "only_noise";
} // namespace ids

// What the engines read, once per block: a plain copy of the parameter values.
struct EngineSettings
{
    struct Band
    {
        float statSensitivity = 50.0f;   // percent
        float instatSensitivity = 50.0f; // percent
        float statMaxRed = 0.0f;         // dB
        float instatMaxRed = 12.0f;      // dB
    };

    Band broadband, low, mid, high;
    float lowMidFreq = 400.0f, midHighFreq = 3000.0f; // Hz
    float makeupGainDb = 0.0f;
    bool spectralMode = false, expertMode = false, bypass = false, onlyNoise = false;
    // Not a parameter: it comes from the argument of engineSettings().
    bool offline = false; // the host renders offline: no display feeds
};

// The 24 parameter objects (owned by the processor's parameter tree).
struct Parameters
{
    using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

    struct Band
    {
        juce::AudioParameterFloat& statSensitivity;
        juce::AudioParameterFloat& instatSensitivity;
        juce::AudioParameterFloat& statMaxRed;
        juce::AudioParameterFloat& instatMaxRed;
    };

    // Adds the 24 parameters to `layout` in the host's order.
    explicit Parameters (Layout& layout);

    EngineSettings engineSettings (bool offline) const noexcept;

    // Members are initialised in declaration order, which matches the order of the identifiers
    // above; the references must be bound in the constructor and cannot be rebound.
    Band broadband;
    juce::AudioParameterFloat& lowMidFreq;
    juce::AudioParameterFloat& midHighFreq;
    juce::AudioParameterFloat& makeupGain;
    juce::AudioParameterBool& spectralMode;
    juce::AudioParameterBool& expertMode;
    juce::AudioParameterBool& bypass;
    Band low, mid, high;
    // The one parameter without a field in EngineSettings.
    juce::AudioParameterBool& linkChannels;
    juce::AudioParameterBool& onlyNoise;
};
} // namespace drevnik
