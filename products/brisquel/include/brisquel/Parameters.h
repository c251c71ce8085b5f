#pragma once

#include "brisquel/EngineSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace brisquel
{
// The parameter ids the host, the saved states and the editor use.
namespace ids
{
    inline constexpr const char* sensitivity = "fennrik_sensitivity";
    inline constexpr const char* reduction = "fennrik_reduction";
    inline constexpr const char* makeup = "makeup";
    inline constexpr const char* roomType = "room_type";
    inline constexpr const char* bypass = "bypass";
} // namespace ids

// Brisquel's five parameters. Constructing this adds the parameter objects to `layout` in the
// host-visible order and keeps references to them; the processor then builds its parameter tree
// from that layout, which owns the objects from then on:
//
//     TamskVstAudioProcessor (ParameterLayout layout)
//         : params (layout), parameters (*this, nullptr, "Brisquel", std::move (layout)) {}
struct Parameters
{
    using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

    explicit Parameters (Layout& layout);

    // The engines' settings for the current values. Audio thread: no allocation, no lock.
    EngineSettings engineSettings (bool offline) const noexcept;

    // In the host-visible order (the members are initialised, so added, in declaration order).
    juce::AudioParameterFloat& sensitivity; // "Sensitivity" 0..100, default 50
    juce::AudioParameterFloat& reduction;   // "Reduction" 0..100, default 100
    juce::AudioParameterFloat& makeup;      // "Make-up" 0..10 dB, default 0
    juce::AudioParameterInt& roomType;      // "Room Type" 0 small, 1 medium, 2 large; default 1
    juce::AudioParameterBool& bypass;       // "Bypass", off
};
} // namespace brisquel
