/*
 * Creates the plugin's parameters and translates their current values into the settings the speech
 * engines read. The constructor puts the parameters into a layout and keeps typed references to
 * them, so later reads need no lookup by identifier. fillEngineSettings then takes a snapshot,
 * replacing non-finite values and turning percentages into fractions, with lufsTargetFor supplying
 * the loudness target.
 */
#include "tarnavel/Parameters.h"

#include <cmath>

namespace tarnavel
{
namespace
{
    // The layout takes ownership of the new parameter. The reference is taken before the move and
    // stays valid, because moving the unique_ptr does not move the object.
    template <typename Param, typename... Args>
    Param& add (Parameters::Layout& layout, Args&&... args)
    {
        auto param = std::make_unique<Param> (std::forward<Args> (args)...);
        auto& ref = *param;
        layout.add (std::move (param));
        return ref;
    }

    // Linear (skew 1) with the given step.
    juce::AudioParameterFloat& addFloat (Parameters::Layout& layout, const char* id, const juce::String& name,
                                         float min, float max, float step, float def)
    {
        return add<juce::AudioParameterFloat> (layout, juce::ParameterID { id, 1 }, name,
                                               juce::NormalisableRange<float> (min, max, step), def);
    }

    juce::AudioParameterBool& addBool (Parameters::Layout& layout, const char* id, const juce::String& name, bool def)
    {
        return add<juce::AudioParameterBool> (layout, juce::ParameterID { id, 1 }, name, def);
    }

    juce::AudioParameterInt& addInt (Parameters::Layout& layout, const char* id, const juce::String& name, int min, int max, int def)
    {
        return add<juce::AudioParameterInt> (layout, juce::ParameterID { id, 1 }, name, min, max, def);
    }

    float finiteOr (float v, float fallback) noexcept { return std::isfinite (v) ? v : fallback; }
} // namespace

// Stereo targets lie 3 below the mono ones: index 2 gives -23 for mono and -26 for stereo. An
// index outside 0..3 returns false and leaves target unchanged.
bool lufsTargetFor (int index, bool stereo, float& target) noexcept
{
    static constexpr float mono[] = { -14.0f, -16.0f, -23.0f, -27.0f };

    if (index < 0 || index > 3)
        return false;

    target = mono[index] - (stereo ? 3.0f : 0.0f);
    return true;
}

// The references point at objects owned by layout, so the layout must be filled here first and
// then moved into the parameter tree, which has to live as long as these references are used.
Parameters::Parameters (Layout& layout)
    : denoisingAmount (addFloat (layout, ids::denoisingAmount, "Denoising Amount", 0.0f, 100.0f, 0.1f, 25.0f)),
      eqAmount (addFloat (layout, ids::eqAmount, "EQ Amoung", 0.0f, 100.0f, 0.1f, 50.0f)),
      compressorAmount (addFloat (layout, ids::compressorAmount, "Compressor Amount", 0.0f, 100.0f, 0.1f, 25.0f)),
      loudnessAmount (addFloat (layout, ids::loudnessAmount, "Loudness Amount", -20.0f, 40.0f, 0.1f, 0.0f)),
      denoisingToggle (addBool (layout, ids::denoisingToggle, "Denoising Switch", true)),
      eqToggle (addBool (layout, ids::eqToggle, "EQ Switch", true)),
      compressorToggle (addBool (layout, ids::compressorToggle, "Compressor Switch", true)),
      loudnessToggle (addBool (layout, ids::loudnessToggle, "Loudness Switch", true)),
      autolevelToggle (addBool (layout, ids::autolevelToggle, "Auto Level Switch", false)),
      lufsTarget (addFloat (layout, ids::lufsTarget, "LUFS Target", 0.0f, 3.0f, 1.0f, 2.0f)),
      expertToggle (addBool (layout, ids::expertToggle, "Expert Mode", false)),
      noiseExpert (addInt (layout, ids::noiseExpert, "Noise Expert", 0, 2, 1)),
      eqExpert (addInt (layout, ids::eqExpert, "EQ Expert", 0, 2, 1)),
      compExpert (addInt (layout, ids::compExpert, "Compressor Expert", 0, 2, 1)),
      loudnessExpert (addInt (layout, ids::loudnessExpert, "Loudness Expert", 0, 2, 1)),
      bypass (addBool (layout, ids::bypass, "Bypass", false)),
      linkChannels (addBool (layout, ids::linkChannels, "Link Channels", true))
{
}

void Parameters::fillEngineSettings (SpeechChainSettings& s, bool stereo) const noexcept
{
    // A non-finite value becomes index -1, which lufsTargetFor rejects, so the previous target
    // stays. The replacement must come before the cast, since converting a NaN to int is
    // undefined.
    lufsTargetFor ((int) finiteOr (lufsTarget.get(), -1.0f), stereo, s.lufsTargetDb);

    s.denoiseOn = denoisingToggle.get();
    // Percent to fraction: the default 25 becomes 0.25. The loudness gain below is passed on
    // undivided.
    s.denoiseAmount = finiteOr (denoisingAmount.get(), 0.0f) / 100.0f;
    s.compressorOn = compressorToggle.get();
    s.compressorAmount = finiteOr (compressorAmount.get(), 0.0f) / 100.0f;
    s.loudnessGainDb = finiteOr (loudnessAmount.get(), 0.0f);
    s.loudnessOn = loudnessToggle.get();
    s.eqAmount = finiteOr (eqAmount.get(), 0.0f) / 100.0f;
    s.eqOn = eqToggle.get();
    s.bypassOn = bypass.get();
    s.autoLevelOn = autolevelToggle.get();

    // Outside expert mode every stage runs at level 1, whatever the expert parameters hold; their
    // values are kept and apply again when the mode is switched on.
    const bool expert = expertToggle.get();
    s.noiseExpertLevel = expert ? noiseExpert.get() : 1;
    s.eqExpertLevel = expert ? eqExpert.get() : 1;
    s.compExpertLevel = expert ? compExpert.get() : 1;
    s.loudnessExpertLevel = expert ? loudnessExpert.get() : 1;
}
} // namespace tarnavel
