#pragma once

#include "casmirel/DynamicGainDisplay.h"
#include "casmirel/EditorComponents.h"
#include "casmirel/ImageButtons.h"
#include "casmirel/PluginProcessor.h"
#include "casmirel/StaticGainVisualizerComponent.h"

#include <qv_ui/NetworkStatusLine.h>
#include <qv_ui/AboutWindow.h>
#include <qv_ui/GainVisualizerComponent.h>
#include <qv_ui/QuenvaldLookandFeel.h>
#include <qv_ui/SlideComponentWrapper.h>
#include <qv_ui/ToggleButtons.h>

#include <ModelSelectorComponent.h>

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

namespace casmirel
{
// Casmirel's editor: 860 x 405 reference layout, resizable between 560 x 300 and 1100 x 650,
// its size kept in the settings file ("Width", "Height"; restored within the limits).
//
// Header: logo and title (a click there opens the About window), the header buttons (Bypass,
// Difference, Spectral Focus, Snapshot, Controls) or, in static mode, the static controls
// (Analyze, Modify). Below: the curve pager (dynamic gain display or static curve display) with
// the control panel and the learning panel floating over it; on the right the make-up column
// and the static/dynamic switch. Rendered through OpenGL unless switched off (software
// rendering then).
class TamskVstAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int referenceWidth = 860, referenceHeight = 405;
    static constexpr int minWidth = 560, minHeight = 300, maxWidth = 1100, maxHeight = 650;

    // False (or the environment variable QV_CASMIREL_SOFTWARE_RENDERING set) renders without
    // an OpenGL context.
    static bool useOpenGL;

    explicit TamskVstAudioProcessorEditor (TamskVstAudioProcessor& processor);
    ~TamskVstAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void focusGained (FocusChangeType) override;
    void focusOfChildComponentChanged (FocusChangeType) override;
    int getControlParameterIndex (juce::Component&) override;

    void showAboutWindow();
    void takeSnapshot();
    bool isOpenGLAttached() const { return openGLContext.isAttached(); }

    // Lists the Models folder (creating it when missing) but is never shown: Casmirel loads no
    // model files and reaches no model server.
    quenvald::ui::ModelSelectorComponent modelSelector;
    TamskVstAudioProcessor& processor;
    quenvald::ui::KitConfig kitConfig;
    GainVisualizerComponent dynamicDisplay;
    StaticGainVisualizerComponent staticDisplay;
    SlideComponentWrapper curvePager;
    MakeUpGainComponent makeUp;
    ControlsWrapperComponent controlPanel;
    LearnComponent learnPanel;
    StaticControlsComponent staticControls;
    QuenvaldLookandFeel lookAndFeel;
    TitledToggleDrawableButton bypassButton, differenceButton;
    SnapshotButton snapshotButton;
    EyeButton eyeButton;
    SpectralFocusButton spectralFocusButton;
    StaticDynamicSwitchComponent modeSwitch;
    std::unique_ptr<juce::ButtonParameterAttachment> bypassAttachment, differenceAttachment, spectralAttachment;
    quenvald::ui::OverlayComponent veil;
    bool switchHintShown = false;
    CasmirelTitle title;
    juce::ApplicationProperties settings;
    juce::Image logo;
    // A network that did not load and what runs instead, along the top edge.
    quenvald::ui::NetworkStatusLine networkStatus;

private:
    juce::ParameterAttachment pagerAttachment;
    juce::OpenGLContext openGLContext;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamskVstAudioProcessorEditor)
};
} // namespace casmirel
