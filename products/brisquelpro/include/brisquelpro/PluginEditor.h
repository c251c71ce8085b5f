#pragma once

#include "brisquelpro/AlgorithmLoader.h"
#include "brisquelpro/ControlsComponent.h"
#include "brisquelpro/KitPreset.h"
#include "brisquelpro/PluginProcessor.h"

#include <qv_ui/AboutWindow.h>
#include <qv_ui/GainVisualizerComponent.h>
#include <qv_ui/KitConfig.h>
#include <qv_ui/LevelMeterComponent.h>
#include <qv_ui/QuenvaldLookandFeel.h>
#include <qv_ui/SettingsWindow.h>
#include <qv_ui/SignalViewComponent.h>
#include <qv_ui/SlideComponentWrapper.h>
#include <qv_ui/EngineFrameSource.h>
#include <qv_ui/ToggleButtons.h>

#include <ModelSelectorComponent.h>

namespace brisquelpro
{
using EngineFrameSource = quenvald::ui::EngineFrameSource;

// BrisquelPro's plug-in window: 550 x 460 logical pixels (the UI scale magnifies it).
//
// Top left the logo and title (a click there opens the About window) with the UI-scale button
// in the corner; top right the "Spectral Focus", "Settings", "Difference" and "Bypass" buttons;
// in the middle the signal view and the gain display, with the make-up panel on the right; at
// the bottom the control panel. The settings window switches network variants through an
// AlgorithmLoader, so no network is ever built on the message thread or the audio thread.
class TamskVstAudioProcessorEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit TamskVstAudioProcessorEditor (TamskVstAudioProcessor&);
    // As the editor above, with the given loader in place of the processor's own load (for
    // tools and tests that supply network texts).
    TamskVstAudioProcessorEditor (TamskVstAudioProcessor&, AlgorithmLoader::LoadFunction load);
    ~TamskVstAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void focusGained (FocusChangeType) override;
    void focusOfChildComponentChanged (FocusChangeType) override;
    int getControlParameterIndex (juce::Component&) override;
    void timerCallback() override {}

    void setUiScale (float scale);
    void showAboutWindow();
    void showSettingsWindow();
    void initialiseSettingsFile();
    juce::String loadUiScaling();
    void saveUiScaling (const juce::String& text);
    void onScaleButtonClicked();

    // Audio thread: feed the live waveform.
    void pushInputSampleToWaveform (float x) noexcept;
    void pushOutputSampleToWaveform (float x) noexcept;

    quenvald::ui::AboutWindow* getAboutWindow() const noexcept { return overlay.getAboutWindow(); }
    quenvald::ui::SettingsWindow* getSettingsWindow() const noexcept { return settingsWindow.getComponent(); }
    AlgorithmLoader& getAlgorithmLoader() noexcept { return *algorithmLoader; }

    static constexpr const char* productIdentifier = kit::identifier;
    static constexpr const char* aboutVersion = kit::version;

private:
    TamskVstAudioProcessor& processor;
    const quenvald::ui::KitConfig kitConfig;
    EngineFrameSource outputFrames, estimateFrames;

public:
    // Children, in declaration order; public for the editor's tests and snapshots.
    quenvald::ui::GainVisualizerComponent gainVisualiser;
    quenvald::ui::SlideComponentWrapper slideContainer;
    quenvald::ui::SignalViewComponent signalView;
    juce::Image logo;
    quenvald::ui::MakeUpGainComponent makeUpPanel;
    ControlsComponent controlPanel;
    quenvald::ui::QuenvaldLookandFeel lookAndFeel;
    juce::DrawableButton settingsButton { "settings", juce::DrawableButton::ImageFitted };
    quenvald::ui::ToggleDrawableButton bypassButton, differenceButton, spectralFocusButton;
    juce::Label bypassCaption, differenceCaption, settingsCaption, spectralFocusCaption;

private:
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    std::unique_ptr<ButtonAttachment> bypassAttachment, differenceAttachment, spectralFocusAttachment;

    juce::Component::SafePointer<quenvald::ui::SettingsWindow> settingsWindow;

public:
    quenvald::ui::OverlayComponent overlay;

private:
    juce::AudioProcessorValueTreeState* parameters = nullptr;

public:
    const int baseWidth = 550, baseHeight = 460;
    quenvald::ui::ScaleButtonLF scaleButtonLookAndFeel;
    juce::ToggleButton scaleButton;
    quenvald::ui::TitleComponent title;

private:
    juce::ApplicationProperties settings;
    // Built but never shown: BrisquelPro offers no downloadable models. Building it creates the
    // product's Models folder.
    std::unique_ptr<quenvald::ui::ModelSelectorComponent> modelSelector;
    std::unique_ptr<AlgorithmLoader> algorithmLoader;

    void refreshSettingsWindow();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamskVstAudioProcessorEditor)
};
} // namespace brisquelpro
