#pragma once

#include "tarnavel/ControlComponent.h"
#include "tarnavel/KitPreset.h"
#include "tarnavel/LookAndFeels.h"

#include <qv_ui/AboutWindow.h>
#include <qv_ui/NetworkStatusLine.h>
#include <qv_ui/ToggleButtons.h>

#include <juce_audio_processors/juce_audio_processors.h>

namespace tarnavel
{
class TamskVstAudioProcessor;

// Tarnavel's plug-in window, laid out on 660 x 350 units: a radial-gradient ground with the
// maker's logo and the title (a press there opens the About window under a translucent veil),
// the control panel in the middle, the bypass switch with its caption top right and the UI-size
// toggle in the top-left corner.
//
// The UI size (1x or 2x, stored as "ui_scaling" in the product's settings file) scales this
// editor only: its layout lives in a content component of 660 x 350 units drawn through a scale
// transform, and the editor is 660·s x 350·s. Its look-and-feel is set on this editor alone
// (never as the process's default), so other windows and other instances keep theirs.
class TamskVstAudioProcessorEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit TamskVstAudioProcessorEditor (TamskVstAudioProcessor&);
    ~TamskVstAudioProcessorEditor() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void focusGained (FocusChangeType) override;
    void focusOfChildComponentChanged (FocusChangeType) override;
    void resized() override;
    void timerCallback() override;

    // Applies a UI size of 1 or 2 (other values are ignored): sizes the editor, scales its
    // content, stores "1x" or "2x" and sets the toggle.
    void setUiScale (float scale);
    float getUiScale() const noexcept { return uiScale; }
    juce::String loadUiScaling();
    void saveUiScaling (const juce::String& value);
    void initialiseSettingsFile();
    void onScaleButtonClicked();

    // Opens the About window, or closes it when one is open.
    void showAboutWindow();
    quenvald::ui::AboutWindow* getAboutWindow() const noexcept { return overlay.getAboutWindow(); }

    // The logo and the left part of the title, in layout units: a press there opens the About window.
    static bool isInTitleArea (juce::Point<int> p) noexcept { return p.x < 160 && p.y < 70; }

    static constexpr int baseWidth = 660, baseHeight = 350;
    static constexpr int linkPollIntervalMs = 500;

    // The layout area: 660 x 350 units, scaled by the UI size. It paints the ground and the logo;
    // presses on its empty parts go to the editor.
    class Content : public juce::Component
    {
    public:
        explicit Content (TamskVstAudioProcessorEditor& owner);
        void paint (juce::Graphics&) override;

    private:
        TamskVstAudioProcessorEditor& editor;
    };

private:
    TamskVstAudioProcessor& audioProcessor;
    const quenvald::ui::KitConfig kitConfig;
    QuenvaldLookandFeel editorLookAndFeel;

public:
    // Children, public for tests and snapshots.
    juce::Image logoImage;
    Content content;
    ControlComponent controlComponent;

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;

public:
    quenvald::ui::OverlayComponent overlay;
    ScaleButtonLF scaleButtonLF;
    juce::ToggleButton scaleButton;
    quenvald::ui::TitleComponent title;

private:
    juce::ApplicationProperties settingsFile;

public:
    quenvald::ui::ToggleDrawableButton bypassButton;
    juce::Label bypassLabel;
    // A network that did not build (its stage runs without it), along the top edge.
    quenvald::ui::NetworkStatusLine networkStatus;

private:

    float uiScale = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamskVstAudioProcessorEditor)
};
} // namespace tarnavel
