#pragma once

#include "drevnik/ControlsComponent.h"
#include "drevnik/KitPreset.h"
#include "drevnik/PluginProcessor.h"

#include <qv_ui/AboutWindow.h>
#include <qv_ui/GainVisualizerComponent.h>
#include <qv_ui/LevelMeterComponent.h>
#include <qv_ui/QuenvaldLookandFeel.h>
#include <qv_ui/SettingsWindow.h>
#include <qv_ui/SignalViewComponent.h>
#include <qv_ui/SlideComponentWrapper.h>
#include <qv_ui/EngineFrameSource.h>
#include <qv_ui/ToggleButtons.h>

#include <ModelSelectorComponent.h>

namespace drevnik
{
using EngineFrameSource = quenvald::ui::EngineFrameSource;

// Drevnik's look: the kit's, with combo boxes in a 14-pixel font whose text sits in the bottom 14
// pixels of the box and a small chevron just right of it.
class DrevnikLookAndFeel : public quenvald::ui::QuenvaldLookandFeel
{
public:
    explicit DrevnikLookAndFeel (const quenvald::ui::KitConfig& config) : QuenvaldLookandFeel (config) {}

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
};

// The settings window's content (300 x 200): the model choice (built-in "default" and the model
// files in Drevnik's Models folder, with the model manager behind "Algorithm Manager"), expert
// mode and the UI size. Model loads run on the processor's loader thread; the combo box always
// returns to the model that actually runs, and the selector's caption says why a chosen model
// does not (no key installed, a file missing or refused), with the whole message as tooltip.
class SettingsComponent : public juce::Component
{
public:
    SettingsComponent (TamskVstAudioProcessor& processor, int scale, std::function<void (int)> onScaleChosen);
    ~SettingsComponent() override;

    void onScale1xClicked();
    void onScale2xClicked();
    void onExpertOnClicked();
    void onExpertOffClicked();
    void onCloseClicked();
    void onModelChosen (const juce::String& path);

    // Shows the state of the loader: progress while it runs, then the running network and the
    // message of a failed load. The editor's timer calls it while a load it asked for is pending.
    void showLoadState();
    bool isAwaitingLoad() const noexcept { return pendingModel.isNotEmpty(); }
    void showLoadResult (const LoadResult& result);
    // The selector's caption for a load that ended so ("Current algorithm: " when it loaded).
    static juce::String captionFor (LoadFailure failure);

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::Label titleLabel, hintLabel;
    quenvald::ui::ModelSelectorComponent modelSelector;
    juce::Label uiSizeLabel;
    quenvald::ui::ToggleTextButton scale1xToggle, scale2xToggle;
    juce::Label expertLabel;
    quenvald::ui::ToggleTextButton expertOnToggle, expertOffToggle;
    quenvald::ui::CloseButton closeButton;
    // Shows the caption's whole message when the pointer rests on it (inside this window).
    juce::TooltipWindow tooltips { this, 500 };

private:
    TamskVstAudioProcessor& processor;
    std::function<void (int)> onScaleChosen;
    juce::String pendingModel; // asked for here, result not shown yet

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsComponent)
};

// Drevnik's plug-in window: 550 x 460 logical pixels, drawn through its own scale (1x or 2x).
//
// Top left the logo and title (a press there opens the About window over a veil) with the
// UI-scale switch in the corner; top right "Spectral Focus", "Settings", "Difference" and
// "Bypass"; the gain display with its crossovers and band solo, under it the signal view
// (spectrogram or waveform), the make-up section on the right and the knob panel at the bottom.
// The look-and-feel and the scale belong to this editor alone.
class TamskVstAudioProcessorEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit TamskVstAudioProcessorEditor (TamskVstAudioProcessor&);
    ~TamskVstAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void focusGained (FocusChangeType) override;
    void focusOfChildComponentChanged (FocusChangeType) override;
    int getControlParameterIndex (juce::Component&) override;
    void timerCallback() override;

    void setUiScale (float scale);
    float getUiScale() const noexcept { return uiScale; }
    void onScaleToggleClicked();
    void showAboutWindow();
    void showSettingsWindow();
    void initialiseSettingsFile();
    juce::String loadUiScaling();
    void saveUiScaling (const juce::String& text);

    // Audio thread: feed the live waveform.
    void pushInputSampleToWaveform (float x) noexcept;
    void pushOutputSampleToWaveform (float x) noexcept;

    quenvald::ui::AboutWindow* getAboutWindow() const noexcept { return overlay.getAboutWindow(); }
    quenvald::ui::SettingsWindow* getSettingsWindow() const noexcept { return settingsWindow.getComponent(); }
    SettingsComponent* getSettingsContent() const;

    static constexpr int editorWidth = 550, editorHeight = 460;

private:
    // Holds every child at logical coordinates; the UI scale is its transform.
    class Content : public juce::Component
    {
    public:
        explicit Content (TamskVstAudioProcessorEditor& owner);
        void paint (juce::Graphics&) override;

    private:
        TamskVstAudioProcessorEditor& editor;
    };

    TamskVstAudioProcessor& audioProcessor;
    const quenvald::ui::KitConfig kitConfig;
    EngineFrameSource spectrumFrames, reductionFrames;
    DrevnikLookAndFeel lookAndFeel;
    Content content;

public:
    // Children, in declaration order; public for the editor's tests and snapshots.
    quenvald::ui::GainVisualizerComponent gainVisualizer;
    quenvald::ui::SlideComponentWrapper gainFrame;
    quenvald::ui::SignalViewComponent signalView;
    juce::Image logoImage;
    quenvald::ui::MakeUpGainComponent makeUpGain;
    ControlsComponent controls;
    juce::DrawableButton settingsButton { "settings", juce::DrawableButton::ImageFitted };
    quenvald::ui::ToggleDrawableButton bypassButton, differenceButton, spectralFocusButton;
    juce::Label bypassLabel, differenceLabel, spectralFocusLabel, settingsLabel;
    quenvald::ui::OverlayComponent overlay;
    quenvald::ui::ScaleButtonLF scaleButtonLookAndFeel;
    juce::ToggleButton scaleButton;
    quenvald::ui::TitleComponent title;

    juce::Component& getContent() noexcept { return content; }

private:
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    std::unique_ptr<ButtonAttachment> bypassAttachment, differenceAttachment, spectralFocusAttachment;

    juce::Component::SafePointer<quenvald::ui::SettingsWindow> settingsWindow;
    juce::ApplicationProperties settingsStore;
    float uiScale = 1.0f;


    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamskVstAudioProcessorEditor)
};
} // namespace drevnik
