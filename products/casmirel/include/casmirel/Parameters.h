#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace casmirel
{
// The parameter ids the host, the saved states and the editor use.
namespace ids
{
    inline constexpr const char* maxReduction = "max_reduction";
    inline constexpr const char* offset = "offset";
    inline constexpr const char* sensitivity = "sensitivity";
    inline constexpr const char* speed = "speed";
    inline constexpr const char* release = "broadband_release";
    inline constexpr const char* lowMidFreq = "low_mid_freq";
    inline constexpr const char* midHighFreq = "mid_high_freq";
    inline constexpr const char* makeupGain = "makeup_gain";
    inline constexpr const char* makeupGainStatic = "makeup_gain_static";
    inline constexpr const char* spectralMode = "spectral_mode";
    inline constexpr const char* bypass = "bypass";
    inline constexpr const char* maxReductionLow = "max_reduction_low";
    inline constexpr const char* offsetLow = "offset_low";
    inline constexpr const char* sensitivityLow = "sensitivity_low";
    inline constexpr const char* speedLow = "low_speed";
    inline constexpr const char* maxReductionMid = "max_reduction_mid";
    inline constexpr const char* offsetMid = "offset_mid";
    inline constexpr const char* sensitivityMid = "sensitivity_mid";
    inline constexpr const char* speedMid = "mid_speed";
    inline constexpr const char* maxReductionHigh = "max_reduction_high";
    inline constexpr const char* offsetHigh = "offset_high";
    inline constexpr const char* sensitivityHigh = "sensitivity_high";
    inline constexpr const char* speedHigh = "high_speed";
    inline constexpr const char* onlyResidual = "only_residual";
    inline constexpr const char* staticMode = "static_mode";
    inline constexpr const char* expertMode = "expert_mode";
    inline constexpr const char* autoMakeUp = "auto_makeup_mode";
} // namespace ids

// A float parameter the host offers no automation for (the two make-up gains, which the
// plug-in moves itself).
class NonAutomatableParameter : public juce::AudioParameterFloat
{
public:
    using juce::AudioParameterFloat::AudioParameterFloat;
    bool isAutomatable() const override { return false; }
};

// The four controls of the broadband shaping or of one band.
struct BandControls
{
    float amount = 100.0f;       // % ("sensitivity")
    float threshold = 0.0f;      // dB ("offset")
    float maxReduction = 12.0f;  // dB
    float speed = 100.0f;        // 1..100
};

// One block's worth of settings, read once per block on the audio thread.
struct EngineSettings
{
    BandControls broadband, low, mid, high;
    float lowMidFreq = 250.0f, midHighFreq = 2500.0f;
    float makeupDb = 0.0f, makeupStaticDb = 0.0f;
    bool spectral = false, bypass = false, difference = false, staticMode = false, expert = false, autoMakeUp = true;
};

// Casmirel's 27 parameters. Constructing this adds the parameter objects to `layout` in the
// host-visible order and keeps references to them; the processor's tree then owns them.
struct Parameters
{
    using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

    explicit Parameters (Layout& layout);

    // Audio thread: no allocation, no lock.
    EngineSettings engineSettings() const noexcept;

    struct Band
    {
        juce::AudioParameterFloat& maxReduction;
        juce::AudioParameterFloat& offset;
        juce::AudioParameterFloat& sensitivity;
        juce::AudioParameterFloat& speed;
    };

    // Host-visible order (members are initialised, so added, in declaration order).
    juce::AudioParameterFloat& maxReduction;
    juce::AudioParameterFloat& offset;
    juce::AudioParameterFloat& sensitivity;
    juce::AudioParameterFloat& speed;
    juce::AudioParameterFloat& release;
    juce::AudioParameterFloat& lowMidFreq;
    juce::AudioParameterFloat& midHighFreq;
    NonAutomatableParameter& makeupGain;
    NonAutomatableParameter& makeupGainStatic;
    juce::AudioParameterBool& spectralMode;
    juce::AudioParameterBool& bypass;
    Band low, mid, high;
    juce::AudioParameterBool& onlyResidual;
    juce::AudioParameterBool& staticMode;
    juce::AudioParameterBool& expertMode;
    juce::AudioParameterBool& autoMakeUp;

    static constexpr int numParameters = 27;
};

// A switch counts as on from a raw value of 0.5.
inline bool isOn (const juce::AudioParameterBool& p) noexcept { return p.get(); }
} // namespace casmirel
