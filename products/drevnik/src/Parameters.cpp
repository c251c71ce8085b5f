/*
 * Registers the plug-in's parameters in a JUCE layout and reads their current values back as one
 * plain EngineSettings. The layout takes ownership of each parameter while Parameters keeps
 * references, so those stay valid only as long as the eventual owner of the layout's contents
 * lives. engineSettings puts a default in place of a non-finite float value, and those defaults
 * repeat the ones given at registration.
 */
#include "drevnik/Parameters.h"

#include <cmath>

namespace drevnik
{
namespace
{
    // The reference is taken before the move; moving the unique_ptr hands over ownership but
    // leaves the object at the same address, so the caller may keep it.
    template <typename Param, typename... Args>
    Param& add (Parameters::Layout& layout, Args&&... args)
    {
        auto param = std::make_unique<Param> (std::forward<Args> (args)...);
        auto& ref = *param;
        layout.add (std::move (param));
        return ref;
    }

    // The id is what saved state and hosts know a parameter by, so renaming one breaks existing
    // sessions; the 1 is JUCE's version hint.
    juce::AudioParameterFloat& addFloat (Parameters::Layout& layout, const char* id, const juce::String& name,
                                         float min, float max, float step, float def)
    {
        return add<juce::AudioParameterFloat> (layout, juce::ParameterID { id, 1 }, name,
                                               juce::NormalisableRange<float> (min, max, step), def);
    }

    juce::AudioParameterBool& addSwitch (Parameters::Layout& layout, const char* id, const juce::String& name, bool def = false)
    {
        return add<juce::AudioParameterBool> (layout, juce::ParameterID { id, 1 }, name, def);
    }

    // Steady and impulse sensitivity 0..100 % (50), steady maximum 0..15 dB (0), impulse
    // maximum 0..80 dB (12). `steadySensitivityName` is given whole: the mid band's steady
    // sensitivity carries the broadband name.
    Parameters::Band addBand (Parameters::Layout& layout, const char* statSens, const char* instatSens, const char* statMax,
                              const char* instatMax, const juce::String& suffix, const juce::String& steadySensitivityName)
    {
        // A braced list is evaluated left to right: the four are added in this order.
        return { addFloat (layout, statSens, steadySensitivityName, 0.0f, 100.0f, 0.01f, 50.0f),
                 addFloat (layout, instatSens, "Impulse Sensitivity" + suffix, 0.0f, 100.0f, 0.01f, 50.0f),
                 addFloat (layout, statMax, "Steady Max Reduction" + suffix, 0.0f, 15.0f, 0.01f, 0.0f),
                 addFloat (layout, instatMax, "Impulse Max Reduction" + suffix, 0.0f, 80.0f, 0.01f, 12.0f) };
    }

    float finiteOr (float v, float fallback) noexcept { return std::isfinite (v) ? v : fallback; }

    // The fallbacks are the defaults from addBand and have to change with them: a NaN impulse
    // maximum, for instance, reads as 12 dB.
    EngineSettings::Band valuesOf (const Parameters::Band& b) noexcept
    {
        return { finiteOr (b.statSensitivity.get(), 50.0f), finiteOr (b.instatSensitivity.get(), 50.0f),
                 finiteOr (b.statMaxRed.get(), 0.0f), finiteOr (b.instatMaxRed.get(), 12.0f) };
    }
} // namespace

// Each initialiser also adds to the layout. C++ runs them in the order the members are declared in
// the class, not the order written here, so moving a member declaration can reorder the host's
// parameter list.
Parameters::Parameters (Layout& layout)
    : broadband (addBand (layout, ids::statSensitivity, ids::instatSensitivity, ids::statMaxRed, ids::instatMaxRed, {},
                          "Steady Sensitivity")),
      lowMidFreq (addFloat (layout, ids::lowMidFreq, "Low/Mid Band Freq", 200.0f, 1000.0f, 0.01f, 400.0f)),
      midHighFreq (addFloat (layout, ids::midHighFreq, "Mid/High Band Freq", 2000.0f, 7000.0f, 0.01f, 3000.0f)),
      makeupGain (addFloat (layout, ids::makeupGain, "Make-Up Gain", 0.0f, 10.0f, 0.1f, 0.0f)),
      spectralMode (addSwitch (layout, ids::spectralMode, "Spectral Mode")),
      expertMode (addSwitch (layout, ids::expertMode, "Expert Mode")),
      bypass (addSwitch (layout, ids::bypass, "Bypass")),
      low (addBand (layout, ids::statSensitivityLow, ids::instatSensitivityLow, ids::statMaxRedLow, ids::instatMaxRedLow, " Low",
                    "Steady Sensitivity Low")),
      mid (addBand (layout, ids::statSensitivityMid, ids::instatSensitivityMid, ids::statMaxRedMid, ids::instatMaxRedMid, " Mid",
                    "Steady Sensitivity")),
      high (addBand (layout, ids::statSensitivityHigh, ids::instatSensitivityHigh, ids::statMaxRedHigh, ids::instatMaxRedHigh,
                     " High", "Steady Sensitivity High")),
      linkChannels (addSwitch (layout, ids::linkChannels, "Link Channels", true)),
      onlyNoise (addSwitch (layout, ids::onlyNoise, "Difference"))
{
}

// Values are read one at a time, so a change made meanwhile on another thread can give a mix of
// old and new. linkChannels is not carried over.
EngineSettings Parameters::engineSettings (bool offline) const noexcept
{
    EngineSettings s;
    s.broadband = valuesOf (broadband);
    s.low = valuesOf (low);
    s.mid = valuesOf (mid);
    s.high = valuesOf (high);
    s.lowMidFreq = finiteOr (lowMidFreq.get(), 400.0f);
    s.midHighFreq = finiteOr (midHighFreq.get(), 3000.0f);
    s.makeupGainDb = finiteOr (makeupGain.get(), 0.0f);
    // A switch is on from a raw value of 0.5.
    s.spectralMode = spectralMode.get();
    s.expertMode = expertMode.get();
    s.bypass = bypass.get();
    s.onlyNoise = onlyNoise.get();
    s.offline = offline;
    return s;
}
} // namespace drevnik
