#pragma once

#include "ulvento/PluginProcessor.h"
#include "ulvento/TubeVisualizer.h"

#include <qv_ui/AboutWindow.h>
#include <qv_ui/KitConfig.h>
#include <qv_ui/QuenvaldKnob.h>
#include <qv_ui/QuenvaldLookandFeel.h>
#include <qv_ui/QuenvaldSlider.h>
#include <qv_ui/ToggleButtons.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

namespace ulvento
{
/** The interface-size toggle: "+" or "-", and under the mouse the hint of what a click does. */
class ScaleButtonLF : public quenvald::ui::ScaleButtonLF
{
public:
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h,
                      bool ticked, bool enabled, bool highlighted, bool down) override;
};

/** The newest 512 samples of the display feed (left plus right), smoothed forwards and
    backwards by a low-pass at a 48th of the rate, scaled with a linear knee and a clamp, faded
    at both ends and drawn as a glowing cyan line every 65 ms. */
class Oscilloscope2D : public juce::Component, private juce::Timer
{
public:
    explicit Oscilloscope2D (VisualizerFifo* feed);
    ~Oscilloscope2D() override;

    void paint (juce::Graphics&) override;

    /** Reads the feed and rebuilds the trace; true when the component should repaint. */
    bool updateTrace();

    const std::array<float, 512>& getTrace() const noexcept { return trace; }
    float getPeakValue() const noexcept { return peakValue; }
    bool isTimerRunning() const noexcept { return juce::Timer::isTimerRunning(); }
    int getTimerInterval() const noexcept { return juce::Timer::getTimerInterval(); }

    /** Appends the trace as a path (points every second pixel), bent by `bulge` pixels towards
        the middle and moved by the offset. */
    void buildTracePath (juce::Path& path, float bulge, float verticalOffset, float inset) const;

    static const std::array<float, 200>& edgeWindowValues();

private:
    void timerCallback() override;

    VisualizerFifo* fifo = nullptr;
    juce::AudioBuffer<float> scopeBuffer { 2, 512 };
    std::array<float, 512> trace {};
    int margin = 1;
    bool traceHadSignal = true;
    int pointSpacing = 2;
    juce::IIRFilter smoothingFilter;
    float peakValue = 0.0f;
    std::vector<float> edgeWindow;
};

/** The amp type's name between two arrows that step through the three types with wrap-round;
    follows outside changes by polling the parameter every 500 ms. */
class TubeSelectorComponent : public juce::Component, private juce::Timer
{
public:
    explicit TubeSelectorComponent (TamskVstAudioProcessor&);

    void paint (juce::Graphics&) override;
    void resized() override;

    void stepAmpType (int delta);
    void updateLabel();

    juce::String getLabelText() const { return label.getText(); }
    int getDisplayedAmpType() const noexcept { return displayedAmpType; }
    juce::ImageButton& getLeftArrow() noexcept { return leftArrow; }
    juce::ImageButton& getRightArrow() noexcept { return rightArrow; }
    juce::Label& getLabel() noexcept { return label; }
    /** One poll of the parameter (the timer does so every 500 ms). */
    void poll() { timerCallback(); }

private:
    void timerCallback() override;

    TamskVstAudioProcessor& processor;
    juce::Label label;
    int displayedAmpType = 0;
    juce::ImageButton leftArrow, rightArrow;
};

/** The editor: a 300 x 550 panel in base units whatever its size; the UI scale (1 or 1.6,
    stored as "1x" or "2x") sets the window size and the framework's desktop-wide scale. A
    press on the header's logo area (x < 160, y < 70) opens the About window over a veil. */
class TamskVstAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit TamskVstAudioProcessorEditor (TamskVstAudioProcessor&);
    ~TamskVstAudioProcessorEditor() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void focusGained (FocusChangeType) override;
    void focusOfChildComponentChanged (FocusChangeType) override;
    void resized() override;

    void showAboutWindow();

    void initialiseSettingsFile();
    juce::String loadUiScaling();
    void saveUiScaling (const juce::String& value);
    void setUiScale (float scale);
    void onScaleToggleClicked();

    /** Pro Tools, Cubase and Nuendo get no Mono toggle. */
    static bool hostHidesMonoToggle (juce::PluginHostType::HostType) noexcept;

    /** The identity the About window shows ("Quenvald Ulvento", version 1.0.4). */
    static quenvald::ui::KitConfig kitConfig();
    static constexpr const char* version = "1.0.4";

    quenvald::ui::AboutWindow* getAboutWindow() const noexcept { return overlay.getAboutWindow(); }
    quenvald::ui::OverlayComponent& getOverlay() noexcept { return overlay; }
    TubeVisualizer& getTubeVisualizer() noexcept { return tubeVisualizer; }

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment, monoAttachment, hqAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> driveAttachment, gainAttachment, mixAttachment;

public:
    TamskVstAudioProcessor& audioProcessor;
    TubeVisualizer tubeVisualizer;
    quenvald::ui::QuenvaldLookandFeel editorLookAndFeel;
    quenvald::ui::SwitchButtonLF switchButtonLookAndFeel;
    juce::Image logoImage, titleImage;
    quenvald::ui::QuenvaldKnob driveKnob;
    quenvald::ui::QuenvaldSlider gainSlider, mixSlider;
    juce::ToggleButton bypassToggle, monoToggle, hqToggle;
    TubeSelectorComponent tubeSelector;
    quenvald::ui::OverlayComponent overlay;
    Oscilloscope2D oscilloscope;
    const int baseWidth = 300;
    const int baseHeight = 550;
    juce::ToggleButton scaleToggle;
    ScaleButtonLF scaleButtonLookAndFeel;
    juce::ApplicationProperties settings;

private:
    const bool monoShown; // not in Pro Tools, Cubase and Nuendo

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamskVstAudioProcessorEditor)
};
} // namespace ulvento
