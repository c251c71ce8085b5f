/*
 * Creates the plug-in's parameters inside a layout and keeps a reference to each, so that their
 * current values can be gathered into one plain EngineSettings. The layout may be handed on
 * afterwards: ownership of the parameters moves, but the objects stay where they are and the
 * references remain good.
 */
#include "brisquel/Parameters.h"

namespace brisquel
{
namespace
{
    template <typename Param, typename... Args>
    Param& add (Parameters::Layout& layout, Args&&... args)
    {
        auto param = std::make_unique<Param> (std::forward<Args> (args)...);
        // The reference is taken before the move, because param is null afterwards.
        auto& ref = *param;
        layout.add (std::move (param));
        return ref;
    }

    // Continuous and linear: no step, skew 1.
    juce::AudioParameterFloat& addFloat (Parameters::Layout& layout, const char* id, const juce::String& name,
                                         float min, float max, float def)
    {
        return add<juce::AudioParameterFloat> (layout, juce::ParameterID { id, 1 }, name,
                                               juce::NormalisableRange<float> (min, max), def);
    }
} // namespace

Parameters::Parameters (Layout& layout)
    : sensitivity (addFloat (layout, ids::sensitivity, "Sensitivity", 0.0f, 100.0f, 50.0f)),
      reduction (addFloat (layout, ids::reduction, "Reduction", 0.0f, 100.0f, 100.0f)),
      makeup (addFloat (layout, ids::makeup, "Make-up", 0.0f, 10.0f, 0.0f)),
      roomType (add<juce::AudioParameterInt> (layout, juce::ParameterID { ids::roomType, 1 }, "Room Type", 0, 2, 1)),
      bypass (add<juce::AudioParameterBool> (layout, juce::ParameterID { ids::bypass, 1 }, "Bypass", false))
{
}

// Values keep the parameters' own units: a Sensitivity of 50 % arrives as 50.0, and the engine
// divides it by 100 for the network.
EngineSettings Parameters::engineSettings (bool offline) const noexcept
{
    EngineSettings s;
    s.sensitivity = sensitivity.get();
    s.reduction = reduction.get();
    s.makeupDb = makeup.get();
    s.roomType = roomType.get();
    s.bypass = bypass.get();
    s.offline = offline;
    return s;
}
} // namespace brisquel
