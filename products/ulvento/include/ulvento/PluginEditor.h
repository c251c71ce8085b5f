#pragma once

#include "ulvento/PluginProcessor.h"
#include "ulvento/TubeVisualizer.h"

#include <qv_ui/AboutWindow.h>
#include <qv_ui/KitConfig.h>
#include <qv_ui/QuenvaldKnob.h>
#include <qv_ui/QuenvaldLookandFeel.h>
#include <qv_ui/ToggleButtons.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace ulvento
{
/** The newest 512 samples of the display feed (left plus right), smoothed forwards and
    backwards by a low-pass at a 48th of the rate, drawn as a glowing trace every 65 ms. */
class Oscilloscope2D : public juce::Component, private juce::Timer
{
public:
    explicit Oscilloscope2D (VisualizerFifo& feed);
    ~Oscilloscope2D() override;

    void paint (juce::Graphics&) override;
    /** Reads the feed now (the timer does so every 65 ms). */
    void refresh();
    const std::vector<float>& getTrace() const noexcept { return trace; }

private:
    void timerCallback() override { refresh(); }

    VisualizerFifo& feed;
    juce::AudioBuffer<float> latest { 2, VisualizerFifo::latestSize };
    std::vector<float> trace = std::vector<float> ((size_t) VisualizerFifo::latestSize, 0.0f);
    bool lastWasFlat = false;
};

/** The amp type: its name between two arrows that step through the three types with wrap
    round; follows changes from the host by polling every 500 ms. */
class TubeSelectorComponent : public juce::Component, private juce::Timer
{
public:
    explicit TubeSelectorComponent (juce::RangedAudioParameter& ampType);
    ~TubeSelectorComponent() override;

    void resized() override;
    void step (int direction);
    juce::String getLabelText() const { return label.getText(); }

private:
    void timerCallback() override;
    void show (int type);

    juce::RangedAudioParameter& parameter;
    juce::ImageButton left, right;
    juce::Label label;
    int shown = -1;
};

/** The editor: 300 x 550 base units, scaled as a whole by the UI scale (1 or 1.6). A press on
    the header's logo area (x < 160, y < 70) opens the About window over a translucent veil. */
class TamskVstAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit TamskVstAudioProcessorEditor (TamskVstAudioProcessor&);
    ~TamskVstAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void focusGained (FocusChangeType) override;
    void focusOfChildComponentChanged (FocusChangeType) override;

    /** Opens the About window (200 x 160, centred) and the veil; closes both when open. */
    void showAboutWindow();
    quenvald::ui::AboutWindow* getAboutWindow() const noexcept { return overlay.getAboutWindow(); }
    quenvald::ui::OverlayComponent& getOverlay() noexcept { return overlay; }
    /** The tube animation: held and running for the editor's lifetime, but not one of its
        children (it is not shown in this window). */
    TubeVisualizer& getTubeVisualizer() noexcept { return tubeVisualizer; }
    /** The identity the About window shows ("Quenvald Ulvento", version 1.0.4). */
    static quenvald::ui::KitConfig kitConfig();
    static constexpr const char* version = "1.0.4";

    /** 1 or 1.6: the window's size follows; the layout stays in base units. The choice is
        stored in the settings file ("ui_scaling": "1x" or "2x") and read by the next editor. */
    void setUiScale (float scale);
    float getUiScale() const noexcept { return uiScale; }

    Oscilloscope2D& getOscilloscope() noexcept { return scope; }
    TubeSelectorComponent& getSelector() noexcept { return selector; }

    static constexpr int baseWidth = 300;
    static constexpr int baseHeight = 550;

private:

    TamskVstAudioProcessor& processor;
    TubeVisualizer tubeVisualizer;
    juce::ApplicationProperties settings;
    quenvald::ui::QuenvaldLookandFeel theme;
    quenvald::ui::QuenvaldKnob drive;
    juce::Slider mix, output;
    juce::Label mixLabel, outputLabel;
    quenvald::ui::ToggleTextButton hq, mono;
    juce::ToggleButton bypass, scale;
    quenvald::ui::SwitchButtonLF bypassLook;
    quenvald::ui::ScaleButtonLF scaleLook;
    TubeSelectorComponent selector;
    Oscilloscope2D scope;
    std::unique_ptr<juce::SliderParameterAttachment> driveAttachment, mixAttachment, outputAttachment;
    std::unique_ptr<juce::ButtonParameterAttachment> hqAttachment, monoAttachment, bypassAttachment;
    juce::Image logoImage;
    quenvald::ui::OverlayComponent overlay;
    float uiScale = 1.0f;
};
} // namespace ulvento
