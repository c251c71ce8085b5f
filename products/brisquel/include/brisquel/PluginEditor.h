#pragma once

#include "brisquel/KitPreset.h"
#include "brisquel/SelectorComponent.h"

#include <qv_ui/AboutWindow.h>
#include <qv_ui/KitConfig.h>
#include <qv_ui/LiveWaveformComponent.h>
#include <qv_ui/NetworkStatusLine.h>
#include <qv_ui/QuenvaldKnob.h>
#include <qv_ui/QuenvaldLookandFeel.h>
#include <qv_ui/SlideComponentWrapper.h>
#include <qv_ui/ToggleButtons.h>

#include <juce_audio_processors/juce_audio_processors.h>

namespace brisquel
{
class TamskVstAudioProcessor;

// The editor's page container. Its top-left corner lies under the editor's title area, and a
// click there belongs to the title (it opens the About window), so that corner lets clicks
// through to the editor.
class SignalPages : public quenvald::ui::SlideComponentWrapper
{
public:
    bool hitTest (int x, int y) override;
};

// Brisquel's plug-in window: 350 x 340 logical pixels (the UI scale magnifies it).
//
// Top left the logo and title (a click there opens the About window) with the UI-scale toggle
// in the corner; the "Room Size" box in the middle of the top band and the bypass power switch
// on the right; the live waveform of input and output across the middle; the Sensitivity,
// Reduction and Make-up knobs in a framed band at the bottom. Every control is bound to its
// parameter; the editor writes no processor field.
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
    int getControlParameterIndex (juce::Component&) override;
    void timerCallback() override {} // the waveform and the selector run their own timers

    void showAboutWindow();
    void setUiScale (float scale);
    void initialiseSettingsFile();
    juce::String loadUiScaling();
    void saveUiScaling (const juce::String& text);
    void onScaleButtonClicked();

    // Audio thread: feed the live waveform (lock-free, no allocation).
    void pushInputSampleToWaveform (float x) noexcept;
    void pushOutputSampleToWaveform (float x) noexcept;

    // The logo and the left part of the title, in editor coordinates: a click there opens
    // (or closes) the About window.
    static bool isInTitleArea (juce::Point<int> p) noexcept { return p.x < 160 && p.y < 70; }

    quenvald::ui::AboutWindow* getAboutWindow() const noexcept { return overlay.getAboutWindow(); }

    static constexpr const char* productIdentifier = kit::identifier;
    static constexpr const char* aboutVersion = kit::version;

private:
    TamskVstAudioProcessor& audioProcessor;
    const quenvald::ui::KitConfig kitConfig;

public:
    // Children, in declaration order; public for the editor's tests and snapshots.
    quenvald::ui::LiveWaveformComponent waveform;
    SignalPages signalPages;
    juce::Image logo;
    quenvald::ui::QuenvaldKnob sensitivityKnob, reductionKnob, makeUpKnob;
    quenvald::ui::QuenvaldLookandFeel lookAndFeel;
    quenvald::ui::ToggleDrawableButton bypassSwitch;
    juce::Label bypassLabel;

private:

public:
    quenvald::ui::OverlayComponent overlay;

private:
    juce::AudioProcessorValueTreeState* parameters = nullptr;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    std::unique_ptr<SliderAttachment> sensitivityAttachment, reductionAttachment, makeUpAttachment;
    std::unique_ptr<ButtonAttachment> bypassAttachment;

public:
    SelectorComponent roomTypeSelector;
    juce::ToggleButton scaleButton;
    quenvald::ui::ScaleButtonLF scaleButtonLookAndFeel;
    const int editorWidth = 350, editorHeight = 340;

private:
    juce::ApplicationProperties appProperties;

public:
    quenvald::ui::TitleComponent title;
    // Rooms whose network did not build (they pass the sound unreduced), along the top edge.
    quenvald::ui::NetworkStatusLine networkStatus;

private:

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamskVstAudioProcessorEditor)
};
} // namespace brisquel
