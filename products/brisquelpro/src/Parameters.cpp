/*
 * Creates the plug-in's parameters, hands them to the layout that will own them, and keeps
 * references for quick typed access. The constructor does the registering through small helpers,
 * one call per switch or frequency and one per band of four. Later, engineSettings reads the
 * current values through those references into a plain struct for the engine.
 */
#include "brisquelpro/Parameters.h"

namespace brisquelpro
{
namespace
{
    template <typename Param, typename... Args>
    Param& add (Parameters::Layout& layout, Args&&... args)
    {
        auto param = std::make_unique<Param> (std::forward<Args> (args)...);
        // The reference is taken before the move, which empties param. The parameter itself stays
        // at the same heap address, so the reference holds for as long as the layout, or whoever
        // takes over from it, keeps the object.
        auto& ref = *param;
        layout.add (std::move (param));
        return ref;
    }

    juce::AudioParameterFloat& addFloat (Parameters::Layout& layout, const char* id, const juce::String& name,
                                         float min, float max, float step, float def)
    {
        return add<juce::AudioParameterFloat> (layout, juce::ParameterID { id, 1 }, name,
                                               juce::NormalisableRange<float> (min, max, step), def);
    }

    juce::AudioParameterBool& addSwitch (Parameters::Layout& layout, const char* id, const juce::String& name)
    {
        return add<juce::AudioParameterBool> (layout, juce::ParameterID { id, 1 }, name, false);
    }

    // Sensitivity 0..120 % (75), Reduction 0..100 % (100), Attack and Release 0..150 ms (0).
    Parameters::Band addBand (Parameters::Layout& layout, const char* sensitivity, const char* reduction,
                              const char* attack, const char* release, const juce::String& suffix)
    {
        // A braced list is evaluated left to right: the four are added in this order.
        return { addFloat (layout, sensitivity, "Sensitivity" + suffix, 0.0f, 120.0f, 0.1f, 75.0f),
                 addFloat (layout, reduction, "Reduction" + suffix, 0.0f, 100.0f, 0.1f, 100.0f),
                 addFloat (layout, attack, "Attack" + suffix, 0.0f, 150.0f, 0.1f, 0.0f),
                 addFloat (layout, release, "Release" + suffix, 0.0f, 150.0f, 0.1f, 0.0f) };
    }

    EngineSettings::Band valuesOf (const Parameters::Band& b) noexcept
    {
        return { b.sensitivity.get(), b.reduction.get(), b.attack.get(), b.release.get() };
    }
} // namespace

// Members are initialised in the order the class declares them, not in the order of this list, and
// each initialiser also adds to the layout. Reordering the declarations therefore reorders the
// parameters. The two crossover ranges, 150 to 1000 and 2000 to 7000, can't overlap, so the lower
// crossover stays below the upper one.
Parameters::Parameters (Layout& layout)
    : broadband (addBand (layout, ids::sensitivity, ids::reduction, ids::attack, ids::release, {})),
      lowMidFreq (addFloat (layout, ids::lowMidFreq, "Low/Mid Band Freq", 150.0f, 1000.0f, 0.01f, 400.0f)),
      midHighFreq (addFloat (layout, ids::midHighFreq, "Mid/High Band Freq", 2000.0f, 7000.0f, 0.01f, 3000.0f)),
      makeupGain (addFloat (layout, ids::makeupGain, "Make-Up Gain", 0.0f, 10.0f, 0.1f, 0.0f)),
      spectralFocus (addSwitch (layout, ids::spectralFocus, "Spectral Focus Mode")),
      bypass (addSwitch (layout, ids::bypass, "Bypass")),
      low (addBand (layout, ids::sensitivityLow, ids::reductionLow, ids::attackLow, ids::releaseLow, " Low")),
      mid (addBand (layout, ids::sensitivityMid, ids::reductionMid, ids::attackMid, ids::releaseMid, " Mid")),
      high (addBand (layout, ids::sensitivityHigh, ids::reductionHigh, ids::attackHigh, ids::releaseHigh, " High")),
      difference (addSwitch (layout, ids::difference, "Difference"))
{
}

// Each value is read separately, so a change arriving halfway through may appear only in the
// fields read after it.
EngineSettings Parameters::engineSettings (bool offline) const noexcept
{
    EngineSettings s;
    s.broadband = valuesOf (broadband);
    s.low = valuesOf (low);
    s.mid = valuesOf (mid);
    s.high = valuesOf (high);
    s.lowMidFreq = lowMidFreq.get();
    s.midHighFreq = midHighFreq.get();
    s.makeupGainDb = makeupGain.get();
    s.spectralFocus = spectralFocus.get();
    s.bypass = bypass.get();
    s.difference = difference.get();
    s.offline = offline;
    return s;
}
} // namespace brisquelpro
