/*
 * Creates the plug-in's parameters and turns their current values into one EngineSettings for the
 * audio engines. The constructor adds the parameters to a layout and keeps references to them, so
 * it has to run before that layout is moved into the parameter tree. engineSettings() then reads
 * through those references and replaces non-finite float values with a fallback. The fallbacks
 * repeat the defaults given when the parameters are created, so a changed default has to be
 * changed in both places.
 */
#include "casmirel/Parameters.h"

#include <cmath>

namespace casmirel
{
namespace
{
    // The reference is taken before the move because param is null afterwards. The object itself
    // stays at its address while ownership passes to the layout, so the reference is valid for as
    // long as the new owner keeps the parameter.
    template <typename Param, typename... Args>
    Param& add (Parameters::Layout& layout, Args&&... args)
    {
        auto param = std::make_unique<Param> (std::forward<Args> (args)...);
        auto& ref = *param;
        layout.add (std::move (param));
        return ref;
    }

    // With skew 1 the control is linear. Release passes 0.5, which gives the short times more
    // travel: the halfway position is 0.5 squared, or 0.25, of the 500 range, which is 125.
    juce::AudioParameterFloat& addFloat (Parameters::Layout& layout, const char* id, const juce::String& name,
                                         float min, float max, float step, float def, float skew = 1.0f)
    {
        return add<juce::AudioParameterFloat> (layout, juce::ParameterID { id, 1 }, name,
                                               juce::NormalisableRange<float> (min, max, step, skew), def);
    }

    NonAutomatableParameter& addMakeUp (Parameters::Layout& layout, const char* id, const juce::String& name)
    {
        return add<NonAutomatableParameter> (layout, juce::ParameterID { id, 1 }, name,
                                             juce::NormalisableRange<float> (0.0f, 10.0f, 0.1f), 0.0f);
    }

    juce::AudioParameterBool& addSwitch (Parameters::Layout& layout, const char* id, const juce::String& name, bool def = false)
    {
        return add<juce::AudioParameterBool> (layout, juce::ParameterID { id, 1 }, name, def);
    }

    // Max Reduction 0..24 dB (12), Threshold 0..10 dB (0), Amount 0..200 % (100), Speed 1..100 (100).
    Parameters::Band addBand (Parameters::Layout& layout, const char* maxReduction, const char* offset,
                              const char* sensitivity, const char* speed, const juce::String& suffix)
    {
        // A braced list is evaluated left to right: the four are added in this order.
        return { addFloat (layout, maxReduction, "Max Reduction " + suffix, 0.0f, 24.0f, 0.1f, 12.0f),
                 addFloat (layout, offset, "Threshold " + suffix, 0.0f, 10.0f, 0.1f, 0.0f),
                 addFloat (layout, sensitivity, "Amount " + suffix, 0.0f, 200.0f, 1.0f, 100.0f),
                 addFloat (layout, speed, "Speed " + suffix, 1.0f, 100.0f, 1.0f, 100.0f) };
    }

    float finiteOr (float v, float fallback) noexcept { return std::isfinite (v) ? v : fallback; }

    // The arguments come in the order of the parameters, but the result is filled as sensitivity,
    // offset, maximum reduction, speed. All four are floats, so the compiler would not notice two
    // that were swapped.
    BandControls valuesOf (const juce::AudioParameterFloat& maxReduction, const juce::AudioParameterFloat& offset,
                           const juce::AudioParameterFloat& sensitivity, const juce::AudioParameterFloat& speed) noexcept
    {
        return { finiteOr (sensitivity.get(), 100.0f), finiteOr (offset.get(), 0.0f),
                 finiteOr (maxReduction.get(), 12.0f), finiteOr (speed.get(), 100.0f) };
    }
} // namespace

// Members are initialised in the order of their declaration in the class, whatever the order here,
// and that order decides how the parameters enter the layout. The two crossover ranges do not
// overlap (at most 900 and at least 1000), so the low/mid frequency stays below the mid/high one.
Parameters::Parameters (Layout& layout)
    : maxReduction (addFloat (layout, ids::maxReduction, "Max Reduction", 0.0f, 24.0f, 0.1f, 12.0f)),
      offset (addFloat (layout, ids::offset, "Threshold", 0.0f, 10.0f, 0.1f, 0.0f)),
      sensitivity (addFloat (layout, ids::sensitivity, "Amount", 0.0f, 200.0f, 1.0f, 100.0f)),
      speed (addFloat (layout, ids::speed, "Speed", 1.0f, 100.0f, 1.0f, 100.0f)),
      release (addFloat (layout, ids::release, "Release", 0.0f, 500.0f, 0.1f, 0.0f, 0.5f)),
      lowMidFreq (addFloat (layout, ids::lowMidFreq, "Low/Mid Band Freq", 100.0f, 900.0f, 0.01f, 250.0f)),
      midHighFreq (addFloat (layout, ids::midHighFreq, "Mid/High Band Freq", 1000.0f, 6000.0f, 0.01f, 2500.0f)),
      makeupGain (addMakeUp (layout, ids::makeupGain, "Make-Up Gain Dynamic Mode")),
      makeupGainStatic (addMakeUp (layout, ids::makeupGainStatic, "Make-Up Gain Static Mode")),
      spectralMode (addSwitch (layout, ids::spectralMode, "Spectral Focus Mode")),
      bypass (addSwitch (layout, ids::bypass, "Bypass")),
      low (addBand (layout, ids::maxReductionLow, ids::offsetLow, ids::sensitivityLow, ids::speedLow, "Low")),
      mid (addBand (layout, ids::maxReductionMid, ids::offsetMid, ids::sensitivityMid, ids::speedMid, "Mid")),
      high (addBand (layout, ids::maxReductionHigh, ids::offsetHigh, ids::sensitivityHigh, ids::speedHigh, "High")),
      onlyResidual (addSwitch (layout, ids::onlyResidual, "Difference")),
      staticMode (addSwitch (layout, ids::staticMode, "Static Mode")),
      expertMode (addSwitch (layout, ids::expertMode, "Expert Mode")),
      autoMakeUp (addSwitch (layout, ids::autoMakeUp, "AutoMakeUp DynamicMode", true))
{
}

// Reads each parameter separately, so a change made during the call can show in one field and not
// yet in another.
EngineSettings Parameters::engineSettings() const noexcept
{
    EngineSettings s;
    s.broadband = valuesOf (maxReduction, offset, sensitivity, speed);
    s.low = valuesOf (low.maxReduction, low.offset, low.sensitivity, low.speed);
    s.mid = valuesOf (mid.maxReduction, mid.offset, mid.sensitivity, mid.speed);
    s.high = valuesOf (high.maxReduction, high.offset, high.sensitivity, high.speed);
    s.lowMidFreq = finiteOr (lowMidFreq.get(), 250.0f);
    s.midHighFreq = finiteOr (midHighFreq.get(), 2500.0f);
    s.makeupDb = finiteOr (makeupGain.get(), 0.0f);
    s.makeupStaticDb = finiteOr (makeupGainStatic.get(), 0.0f);
    s.spectral = spectralMode.get();
    s.bypass = bypass.get();
    s.difference = onlyResidual.get();
    s.staticMode = staticMode.get();
    s.expert = expertMode.get();
    s.autoMakeUp = autoMakeUp.get();
    return s;
}
} // namespace casmirel
