/*
 * Declares the editor that ties the processor's parameters to the screen: two slider and two
 * button attachments carry changes both ways between parameter tree and widgets. The animation
 * choice takes another path, through a settings key and an application properties object instead
 * of a parameter, so it is no part of the host's automation. A timer drives periodic work on the
 * message thread. Member order matters, because construction follows it and destruction reverses
 * it.
 */
#pragma once

#include "zerrina/PluginProcessor.h"
#include "zerrina/TopologyDisplay.h"

#include <qv_ui/AboutWindow.h>
#include <qv_ui/KitConfig.h>
#include <qv_ui/QuenvaldKnob.h>
#include <qv_ui/QuenvaldLookandFeel.h>
#include <qv_ui/QuenvaldSlider.h>
#include <qv_ui/ToggleButtons.h>

namespace zerrina
{
namespace settingsKeys
{
    // Stored in the negative sense, opposite to the "enable animation" toggle: toggle on
    // corresponds to false here.
    inline constexpr const char* animationDeactivated = "ui_animation_deactivated";
}

quenvald::ui::KitConfig makeKitConfig();

// Zerrina's fixed 300 x 480 editor on the preamplifiers' widgets: header with logo, title and
// bypass switch; the network display cross-fading with the FET symbol; the Drive knob; the
// output Gain bar slider; the "enable animation" and "noise suppression" toggles beside the
// knob. A click outside the controls opens or closes the About window.
class TamskVstAudioProcessorEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit TamskVstAudioProcessorEditor (TamskVstAudioProcessor&);
    // A look-and-feel member dies before the Component base, so if the editor itself uses one, it
    // must be cleared here; JUCE asserts on a look-and-feel destroyed while in use.
    ~TamskVstAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    void mouseDown (const juce::MouseEvent&) override;
    void focusGained (FocusChangeType) override;
    // JUCE calls this when focus enters, leaves or moves among the children; focusGained covers
    // only the editor itself.
    void focusOfChildComponentChanged (FocusChangeType) override;

    void setAnimationDeactivated (bool deactivated);
    void showAboutWindow();
    // ApplicationProperties has no file to open until its storage parameters are set, so this must
    // precede any read or write of settings.
    void initialiseSettingsFile();

    // For tests and renders.
    NeuralTopologyComponent& getTopologyDisplay() noexcept { return topologyDisplay; }
    FETVisualizer& getFetVisualizer() noexcept { return fetVisualizer; }
    juce::ToggleButton& getAnimationToggle() noexcept { return animationToggle; }
    juce::ToggleButton& getNoiseSuppressionToggle() noexcept { return noiseSuppressionToggle; }
    juce::ToggleButton& getBypassToggle() noexcept { return bypassToggle; }
    quenvald::ui::QuenvaldKnob& getDriveKnob() noexcept { return driveKnob; }
    quenvald::ui::QuenvaldSlider& getGainSlider() noexcept { return gainSlider; }
    quenvald::ui::SwitchButtonLF& getBypassLookAndFeel() noexcept { return bypassLookAndFeel; }
    quenvald::ui::QuenvaldLookandFeel& getEditorLookAndFeel() noexcept { return editorLookAndFeel; }
    const juce::Image& getLogoImage() const noexcept { return logoImage; }
    const juce::Image& getTitleImage() const noexcept { return titleImage; }
    quenvald::ui::AboutWindow* getAboutWindow() noexcept { return overlay.getAboutWindow(); }
    juce::Component& getOverlay() noexcept { return overlay; }
    float getFadeLevel() const noexcept { return fadeLevel; }
    bool wasAnimationDeactivatedAtStart() const noexcept { return animationDeactivated; }
    juce::ApplicationProperties& getSettings() noexcept { return appProperties; }

    static constexpr int editorWidth = 300, editorHeight = 480;

private:
    // A reference, not owned: the editor has to be deleted before its processor.
    TamskVstAudioProcessor& processor;
    quenvald::ui::KitConfig kitConfig;
    // Both look-and-feels stand before the widgets, so they are destroyed after them.
    quenvald::ui::QuenvaldLookandFeel editorLookAndFeel;
    quenvald::ui::SwitchButtonLF bypassLookAndFeel;
    juce::Image logoImage;
    juce::Image titleImage;
    quenvald::ui::QuenvaldKnob driveKnob;
    quenvald::ui::QuenvaldSlider gainSlider;
    juce::ToggleButton bypassToggle;
    juce::ToggleButton animationToggle;
    juce::ToggleButton noiseSuppressionToggle;
    quenvald::ui::OverlayComponent overlay;
    NeuralTopologyComponent topologyDisplay;
    FETVisualizer fetVisualizer;
    float fadeLevel = 1.0f;
    bool animationDeactivated = false;
    juce::ApplicationProperties appProperties;

    // Keep the attachments below the widgets: they hold references to them and unregister as
    // listeners on destruction, so they must go first.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> inputGainAttachment, outputGainAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> noiseSuppressionAttachment, bypassAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamskVstAudioProcessorEditor)
};
} // namespace zerrina
