#pragma once

#include "brisquelpro/PluginProcessor.h"

#include <qv_ui/QuenvaldKnob.h>
#include <qv_ui/ToggleButtons.h>

#include <array>
#include <memory>

namespace brisquelpro
{
// The editor's lower panel: the reduction controls. In broadband mode one row of four knobs
// (sensitivity, reduction, attack, release) acts on the whole spectrum; in "Spectral Focus"
// (expert) mode the same four controls appear once per band in three columns, and the columns of
// the bands that are not soloed are veiled. The panel follows "expert_mode" and the band-solo
// flags on a 100 ms timer. Releasing a broadband knob copies its value into the three band
// parameters of the same kind.
class ControlsComponent : public juce::Component, public juce::Timer
{
public:
    explicit ControlsComponent (TamskVstAudioProcessor& processor);
    ~ControlsComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    void copyBroadbandSensitivityToBands();
    void copyBroadbandReductionToBands();
    void copyBroadbandAttackToBands();
    void copyBroadbandReleaseToBands();

    enum Band
    {
        low = 0,
        mid,
        high
    };

    // Knobs of one band column.
    struct BandKnobs
    {
        quenvald::ui::QuenvaldKnob sensitivity, reduction, attack, release;
    };

    bool isExpertShown() const noexcept { return expertShown; }
    int getSoloedBand() const noexcept { return soloedBand; }

    // The sixteen knobs, broadband first, then low, mid and high (sensitivity, reduction, attack,
    // release each).
    std::array<quenvald::ui::QuenvaldKnob*, 16> getAllKnobs();

    // Children, public for the editor's tests and snapshots.
    quenvald::ui::QuenvaldKnob broadbandSensitivity, broadbandReduction, broadbandAttack, broadbandRelease;
    std::array<BandKnobs, 3> bands;
    std::array<juce::Label, 3> bandLabels;
    // Per band: "Reduction", "Sensitivity", "Attack", "Release" captions.
    std::array<std::array<juce::Label, 4>, 3> captionLabels;
    std::array<quenvald::ui::RectangleComponent, 3> veils;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    void copyBroadbandToBands (const char* broadbandId, const char* lowId, const char* midId, const char* highId);
    void layOutBroadband();
    void layOutExpert();
    void showLayout (bool expert);
    void clearAllSoloFlags();

    TamskVstAudioProcessor& processor;
    std::array<std::unique_ptr<SliderAttachment>, 16> attachments;
    bool expertShown = false;
    int soloedBand = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlsComponent)
};
} // namespace brisquelpro
