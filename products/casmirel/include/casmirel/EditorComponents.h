#pragma once

#include "casmirel/ImageButtons.h"
#include "casmirel/PluginProcessor.h"

#include <qv_ui/AboutWindow.h>
#include <qv_ui/KitConfig.h>
#include <qv_ui/LevelMeterComponent.h>
#include <qv_ui/QuenvaldKnob.h>
#include <qv_ui/SlideComponentWrapper.h>
#include <qv_ui/EngineFrameSource.h>
#include <qv_ui/ToggleButtons.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace casmirel
{
// What Casmirel sets in the shared user-interface kit.
quenvald::ui::KitConfig makeKitConfig();

// The header's title: the kit's title label whose font follows its height (20 to 40 pixels) and
// which hides itself when its text does not fit (a narrow editor shows no clipped name).
class CasmirelTitle : public quenvald::ui::TitleComponent
{
public:
    CasmirelTitle();
    void resized() override;
};

using EngineFrameSource = quenvald::ui::EngineFrameSource;

// The curve pager: the dynamic and the static display as pages, chosen by "static_mode" alone
// (no page turning by dragging, which would show a page of the other mode).
class SlideComponentWrapper : public quenvald::ui::SlideComponentWrapper
{
public:
    void mouseDrag (const juce::MouseEvent&) override {}
};

// The learning panel: status, progress and "Cancel" while a learning run is active; hides
// itself (within 100 ms) once the run has finished, and cancels the run when it is hidden. A run
// that could not learn (no analysis network) leaves its reason on show with a "Close" button.
class LearnComponent : public juce::Component, private juce::Timer
{
public:
    explicit LearnComponent (TamskVstAudioProcessor& processor);
    ~LearnComponent() override;

    void startAnalysis();
    void onCancelClicked();
    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    double progress = 0.0;
    juce::TextButton cancelButton { "Cancel" };
    juce::ProgressBar progressBar { progress };
    juce::Label statusLabel;

private:
    void hidePanel();

    TamskVstAudioProcessor& processor;
};

// The header panel of static mode: "Analyze" starts a learning run, "Modify" unlocks the
// static curve display for mouse editing. Every change of "static_mode" locks the curve.
class StaticControlsComponent : public juce::Component, private juce::Timer
{
public:
    StaticControlsComponent (TamskVstAudioProcessor& processor, LearnComponent& learnPanel);
    ~StaticControlsComponent() override;

    void resized() override;
    void timerCallback() override;
    void onStaticModeChanged (float value);
    void onModifyClicked();
    void onAnalyzeClicked();

    bool* lockFlagPtr = nullptr;
    TitledRescaleImageButton analyzeButton;
    TitledToggleDrawableButton modifyButton;

private:
    TamskVstAudioProcessor& processor;
    LearnComponent& learnPanel;
    juce::ParameterAttachment attachment;
};

// The mode switch in the bottom right corner: "Dynamic" applies dynamic mode and its latency at
// once; "Static" switches to static mode. `highlighted` draws a red frame (the snapshot hint).
class StaticDynamicSwitchComponent : public juce::Component
{
public:
    explicit StaticDynamicSwitchComponent (TamskVstAudioProcessor& processor);
    ~StaticDynamicSwitchComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void onStaticClicked();
    void onDynamicClicked();
    void onStaticModeChanged (float value);

    bool highlighted = false;
    juce::Label modeLabel;
    ToggleTextButton dynamicButton, staticButton;

private:
    TamskVstAudioProcessor& processor;
    juce::ParameterAttachment attachment;
};

// The Normal/Expert switch on top of the control panel ("expert_mode").
class NormalExpertSwitchComponent : public juce::Component
{
public:
    explicit NormalExpertSwitchComponent (TamskVstAudioProcessor& processor);
    ~NormalExpertSwitchComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void onExpertClicked();
    void onNormalClicked();
    void onExpertModeChanged (float value);

    ToggleTextButton normalButton, expertButton;

private:
    TamskVstAudioProcessor& processor;
    juce::ParameterAttachment attachment;
};

// One set of four knobs (Amount, Limit, Speed, Threshold) for the broadband shaping or one
// band; Speed and Threshold show in expert mode only. The broadband set copies every value the
// user sets on a knob (drag, mouse wheel, double-click reset, typed value) into the three bands
// of the same kind. Values that reach a knob from its parameter copy nothing: host automation
// would otherwise rewrite the bands only while the editor happens to be open (a project would
// render differently with the window closed), and a restored state would lose the band values
// it holds.
class DynamicBandControlComponent : public juce::Component
{
public:
    DynamicBandControlComponent (TamskVstAudioProcessor& processor, bool drawFrame);
    ~DynamicBandControlComponent() override;

    void attachParameters (const juce::String& sensitivity, const juce::String& speed, const juce::String& maxReduction,
                           const juce::String& offset);
    void paint (juce::Graphics&) override;
    void resized() override;

    quenvald::ui::QuenvaldKnob amountKnob, limitKnob, speedKnob, thresholdKnob;
    bool isExpert = false, isBroadband = false;

private:
    void onExpertModeChanged (float value);
    void copyToBands (quenvald::ui::QuenvaldKnob& knob, const char* low, const char* mid, const char* high);

    TamskVstAudioProcessor& processor;
    const bool drawFrame;
    const juce::Slider* userKnob = nullptr; // the knob inside a change of the user's, if any
    std::vector<std::unique_ptr<juce::SliderParameterAttachment>> attachments;
    juce::ParameterAttachment expertAttachment;
};

// The three band sets side by side (Spectral Focus mode). A press on the panel's own edge drags
// it aside; the wrapper's next layout puts it back.
class SpectralFocusControlComponent : public juce::Component
{
public:
    explicit SpectralFocusControlComponent (TamskVstAudioProcessor& processor);
    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    DynamicBandControlComponent low, mid, high;
    bool dragEnabled = true;

private:
    juce::ComponentDragger dragger;
};

// The dynamic-mode control panel: the broadband set or the Spectral Focus sets, with the
// Normal/Expert switch above; hidden in static mode.
class ControlsWrapperComponent : public juce::Component
{
public:
    explicit ControlsWrapperComponent (TamskVstAudioProcessor& processor);
    ~ControlsWrapperComponent() override;

    void resized() override;

    DynamicBandControlComponent broadbandPanel;
    SpectralFocusControlComponent spectralFocusPanel;
    NormalExpertSwitchComponent normalExpertSwitch;
    bool isExpert = false;

private:
    TamskVstAudioProcessor& processor;
    juce::ParameterAttachment staticAttachment, spectralAttachment, expertAttachment;
};

// The make-up column at the editor's right edge: the caption "Make-Up" on top, the "In" and
// "Out" meters either side of two make-up sliders of which only the current mode's shows
// ("makeup_gain" in dynamic mode, with the "auto" toggle above that hands it to the engine;
// "makeup_gain_static" in static mode). The layout scales with the width.
class MakeUpGainComponent : public juce::Component
{
public:
    explicit MakeUpGainComponent (TamskVstAudioProcessor& processor);
    ~MakeUpGainComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void onStaticModeChanged (float value);
    void onAutoMakeUpChanged (float value);

    quenvald::ui::LevelMeterComponent inputMeter, outputMeter;
    juce::Slider dynamicSlider, staticSlider;
    juce::Label caption, inputCaption, outputCaption;

private:
    quenvald::ui::QuenvaldMakeUpSliderLF sliderLookAndFeel;
    TamskVstAudioProcessor& processor;
    std::unique_ptr<juce::SliderParameterAttachment> dynamicAttachment, staticAttachment;
    juce::ParameterAttachment modeWatch, autoWatch;

public:
    juce::ToggleButton autoButton { "auto" };

private:
    std::unique_ptr<juce::ButtonParameterAttachment> autoAttachment;
};
} // namespace casmirel
