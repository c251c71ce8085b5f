#pragma once

#include "tarnavel/ChoiceSwitches.h"
#include "tarnavel/LookAndFeels.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace tarnavel
{
class SpeechChainEngine;

// A toggle that knows whether the click it is reporting comes from the user (mouse, return key,
// an accessibility client's press) rather than from its parameter attachment following a host
// change or a restored state.
class UserToggleButton : public juce::ToggleButton
{
public:
    using juce::ToggleButton::ToggleButton;

    bool isReportingUserClick() const noexcept { return userClick; }

protected:
    void mouseUp (const juce::MouseEvent&) override;
    void handleCommandMessage (int commandId) override;

private:
    bool userClick = false;
};

// The control panel of the speech chain: four sections side by side ("Noise Reduction",
// "Automatic EQ", "Dynamic Reduction", "Loudness Boost"), each with a title, an icon, a vertical
// amount slider with its value box and an on/off switch; in expert mode each section also shows
// a three-position level selector. The loudness section adds the "automatic" switch and, while
// auto level is on, the LUFS target switch; the noise section the "link left+right" switch,
// which its owner shows only for two channels. "Expert Mode" sits at the top centre.
//
// Every control is bound to a parameter of the tree; the panel never calls the processor. The
// plug-in's editor and the standalone application both build one. Its layout assumes 630 x 269
// (the editor's size for it) and scales down gracefully.
//
// Host and state changes only show: the panel writes a parameter only on a user's own action.
// Leaving expert mode by a click returns the four levels to 1 (one gesture each); the engine
// runs every stage at level 1 while expert mode is off whatever the levels hold, so a host or a
// restored state turning expert mode off changes nothing else.
class ControlComponent : public juce::Component
{
public:
    explicit ControlComponent (juce::AudioProcessorValueTreeState& parameters, SpeechChainEngine* engine = nullptr);
    ~ControlComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Enables or disables every slider, switch and selector of the panel (the loudness slider
    // stays disabled while auto level is on).
    void setControlsEnabled (bool shouldBeEnabled);
    bool areControlsEnabled() const noexcept { return controlsEnabled; }

    // The engine the owner handed in (the standalone's master engine), or null.
    SpeechChainEngine* getEngine() const noexcept { return engine; }

    // Bodies of the two switches' click handlers (also run when a host change flips them).
    void onAutoLevelClicked();
    void onExpertModeClicked();

    // Children, public for the owner (the link switch's visibility), tests and snapshots.
    juce::Label noiseLabel, dynamicLabel, eqLabel, loudnessLabel;
    juce::ToggleButton denoiseSwitch, compressorSwitch, loudnessSwitch, eqSwitch;
    UserToggleButton autoLevelSwitch, expertSwitch;
    juce::ToggleButton linkSwitch; // "link left+right" ("link_channels")
    juce::Slider loudnessSlider, compressorSlider, denoiseSlider, eqSlider;

private:
    SlimToggleLF slimToggleLF;
    ExpertToggleLF expertToggleLF;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    std::unique_ptr<SliderAttachment> denoiseAttachment, eqAttachment, compressorAttachment, loudnessAttachment;
    std::unique_ptr<ButtonAttachment> denoiseSwitchAttachment, eqSwitchAttachment, compressorSwitchAttachment,
        loudnessSwitchAttachment, autoLevelAttachment, expertAttachment, linkAttachment;

    juce::AudioProcessorValueTreeState& parameters;
    SpeechChainEngine* engine = nullptr;
    QuenvaldMakeUpSliderLF sliderLF;

public:
    LufsSwitchComponent lufsSwitch;
    juce::Image noiseIcon, eqIcon, compIcon, levelIcon;
    juce::ImageComponent noiseIconView, eqIconView, compIconView, levelIconView;
    ExpertControlsSwitchComponent noiseLevelSwitch, eqLevelSwitch, compLevelSwitch, loudnessLevelSwitch;

private:
    void updateVisibility();
    void updateLoudnessSliderEnabled();
    void resetLevelsToNormal();

    bool controlsEnabled = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlComponent)
};
} // namespace tarnavel
