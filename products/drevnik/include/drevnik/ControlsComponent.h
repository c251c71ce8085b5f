#pragma once

#include "drevnik/PluginProcessor.h"

#include <qv_ui/GainVisualizerComponent.h>
#include <qv_ui/KitConfig.h>
#include <qv_ui/QuenvaldKnob.h>

#include <array>
#include <memory>

namespace drevnik
{
// The knob panel under the displays: impulse-noise reduction ("Noise Reduction", ids "instat…")
// and steady-noise reduction ("Stabilization", ids "stat…"), each a maximum reduction in dB and a
// sensitivity in percent, broadband or per band. "spectral_mode" and "expert_mode" choose one of
// four layouts; the panel polls them every 100 ms. It keeps the gain display's deep end in step
// with the maximum reductions, and the end of a user gesture on a broadband knob copies its value
// into the three band parameters (host automation and restored states copy nothing).
class ControlsComponent : public juce::Component, public juce::Timer
{
public:
    ControlsComponent (TamskVstAudioProcessor& processor, quenvald::ui::GainVisualizerComponent* gainDisplay,
                       const quenvald::ui::KitConfig& config);
    ~ControlsComponent() override;

    void timerCallback() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    float getLargestBandReduction() const;
    void updateDisplayRangeFromBroadband();
    void updateDisplayRangeFromBands();
    void copyBroadbandSensitivityToBands();
    void copyBroadbandReductionToBands();
    void copyBroadbandSteadyReductionToBands();
    void copyBroadbandSteadySensitivityToBands();

    enum class Layout { broadband, broadbandExpert, bands, bandsExpert };
    Layout getAppliedLayout() const noexcept;

    // Knobs, named by their parameters.
    quenvald::ui::QuenvaldKnob instatSensitivity, statMaxRed, statSensitivity, instatMaxRed;
    quenvald::ui::QuenvaldKnob instatSensitivityLow, statMaxRedLow, statSensitivityLow, instatMaxRedLow;
    quenvald::ui::QuenvaldKnob instatSensitivityMid, statMaxRedMid, statSensitivityMid, instatMaxRedMid;
    quenvald::ui::QuenvaldKnob instatSensitivityHigh, statMaxRedHigh, statSensitivityHigh, instatMaxRedHigh;

    juce::Label stabilizationTitle, noiseReductionTitle;
    juce::Label steadyReductionLabel, steadySensitivityLabel, impulseReductionLabel, impulseSensitivityLabel;
    juce::Label lowLabel, midLabel, highLabel;

    std::array<quenvald::ui::QuenvaldKnob*, 16> getAllKnobs();

    bool appliedSpectralMode = false, appliedExpertMode = false;

private:
    void copyToBands (const char* source, const char* low, const char* mid, const char* high);
    void applyModes();

    TamskVstAudioProcessor& processor;
    quenvald::ui::GainVisualizerComponent* gainDisplay;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    std::array<std::unique_ptr<SliderAttachment>, 16> attachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlsComponent)
};
} // namespace drevnik
