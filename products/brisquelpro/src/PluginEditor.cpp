/*
 * Builds the plug-in's editor and ties its controls and displays to the processor. Parameters
 * reach the controls through attachments and link structs, while audio samples arrive through two
 * callbacks and feed the waveform; the spectrogram and gain display read from the processor's
 * histories. The constructor opens the settings file before it restores the stored scale and
 * signal view. The destructor takes things down in a fixed order, first the audio callbacks, then
 * the settings window, then the loader which that window uses. Layout and painting work in
 * unscaled base coordinates, and scaling is applied through setUiScale.
 */
#include "brisquelpro/PluginEditor.h"
#include "brisquelpro/EditorArt.h"

#include <qv_ui/DisplayFreeze.h>
#include <qv_ui/Resources.h>
#include <qv_ui/SettingsFile.h>

#include <cmath>
#include <cstring>

namespace brisquelpro
{
using namespace quenvald::ui;

//==============================================================================================
namespace
{
    // The links hold pointers into the processor and functions that capture it by reference, so
    // they must not outlive it.
    GainVisualizerLinks makeGainLinks (TamskVstAudioProcessor& p)
    {
        GainVisualizerLinks links;
        links.lowMidFrequency = &p.params.lowMidFreq;
        links.midHighFrequency = &p.params.midHighFreq;
        links.expertMode = &p.params.spectralFocus;
        // The three flags are loaded one after another, so a reader may briefly see a mix of old
        // and new solo states while setBandSolo is changing them.
        links.getBandSolo = [&p] {
            return std::array<bool, 3> { p.soloLowBand.load(), p.soloMidBand.load(), p.soloHighBand.load() };
        };
        links.setBandSolo = [&p] (bool low, bool mid, bool high) { p.setBandSolo (low, mid, high); };
        links.getEngineSampleRate = [&p] { return p.masterEngine.hostSampleRate.load(); };
        links.isFrozen = makeOfflineRenderFreeze (p);
        return links;
    }

    MakeUpGainLinks makeMakeUpLinks (TamskVstAudioProcessor& p)
    {
        MakeUpGainLinks links;
        links.makeUpGain = &p.params.makeupGain;
        links.getInputLevel = [&p] { return p.getInputLevel(); };
        links.getOutputLevel = [&p] { return p.getOutputLevel(); };
        return links;
    }

    // The text is set without notification, so filling in a caption does not count as an edit.
    void setCaption (juce::Label& label, const juce::String& text)
    {
        label.setText (text, juce::dontSendNotification);
        label.setFont (juce::Font (11.0f));
        label.setJustificationType (juce::Justification::centred);
    }
} // namespace

TamskVstAudioProcessorEditor::TamskVstAudioProcessorEditor (TamskVstAudioProcessor& p)
    : TamskVstAudioProcessorEditor (p, {})
{
}

// Taking the load function as an argument lets a caller replace how algorithms are loaded; the
// short constructor passes an empty one. signalView and lookAndFeel are built from kitConfig, so
// the class has to declare kitConfig before them.
TamskVstAudioProcessorEditor::TamskVstAudioProcessorEditor (TamskVstAudioProcessor& p, AlgorithmLoader::LoadFunction load)
    : juce::AudioProcessorEditor (p),
      processor (p),
      kitConfig (makeKitConfig()),
      outputFrames (p.masterEngine.outputHistory),
      estimateFrames (p.masterEngine.reductionHistory),
      gainVisualiser (makeGainLinks (p)),
      signalView (kitConfig, makeOfflineRenderFreeze (p)),
      makeUpPanel (makeMakeUpLinks (p)),
      controlPanel (p),
      lookAndFeel (kitConfig),
      parameters (&p.parameters)
{
    setName (productIdentifier);
    algorithmLoader = std::make_unique<AlgorithmLoader> (processor, std::move (load));
    // The callback's arguments are ignored because refreshSettingsWindow asks the loader for its
    // current state, which covers success and failure alike.
    algorithmLoader->onLoadFinished = [this] (int, bool) { refreshSettingsWindow(); };

    // A changed size makes JUCE call resized at once, before the children below are added, so
    // resized must not depend on anything set up later in this constructor.
    setSize (baseWidth, baseHeight);

    // The order of these calls is also the stacking order: a child added later lies in front of
    // earlier ones where they overlap.
    addAndMakeVisible (spectralFocusButton);
    addAndMakeVisible (settingsButton);
    addAndMakeVisible (signalView);
    addAndMakeVisible (differenceButton);
    addAndMakeVisible (bypassCaption);
    addAndMakeVisible (differenceCaption);
    addAndMakeVisible (settingsCaption);
    addAndMakeVisible (spectralFocusCaption);
    addAndMakeVisible (title);
    title.setText ("Brisquel Pro", juce::dontSendNotification);

    signalView.spectrogram.setFrameSource (&outputFrames);

    // Paired with releaseDefault at the end of the destructor.
    lookAndFeel.installAsDefault();

    addAndMakeVisible (bypassButton);
    addAndMakeVisible (makeUpPanel);
    addAndMakeVisible (controlPanel);

    if (&scaleButton.getLookAndFeel() != &scaleButtonLookAndFeel)
        scaleButton.setLookAndFeel (&scaleButtonLookAndFeel);
    scaleButton.onClick = [this] { onScaleButtonClicked(); };

    addAndMakeVisible (slideContainer);
    slideContainer.addPage (&gainVisualiser);
    slideContainer.showPage (0);

    logo = getResourceImage ("logo_png");

    {
        // These pictures live only until the end of this block and are passed as raw pointers, so
        // setImages has to take its own copies, as JUCE's DrawableButton does.
        auto gearNormal = createEditorPicture (EditorPicture::settingsNormal);
        auto gearOver = createEditorPicture (EditorPicture::settingsOver);
        auto gearDown = createEditorPicture (EditorPicture::settingsDown);
        settingsButton.setImages (gearNormal.get(), gearOver.get(), gearDown.get());
        settingsButton.setEdgeIndent (3);
        settingsButton.onClick = [this] { showSettingsWindow(); };

        auto bypassOff = createEditorPicture (EditorPicture::bypassOff);
        auto bypassOn = createEditorPicture (EditorPicture::bypassOn);
        bypassButton.setImages (bypassOff.get(), bypassOn.get());

        auto differenceOff = createEditorPicture (EditorPicture::differenceOff);
        auto differenceOn = createEditorPicture (EditorPicture::differenceOn);
        differenceButton.setImages (differenceOff.get(), differenceOn.get());

        auto focusOff = createEditorPicture (EditorPicture::spectralFocusOff);
        auto focusOn = createEditorPicture (EditorPicture::spectralFocusOn);
        spectralFocusButton.setImages (focusOff.get(), focusOn.get());
    }

    setCaption (bypassCaption, "Bypass");
    setCaption (differenceCaption, "Difference");
    setCaption (settingsCaption, "Settings");
    setCaption (spectralFocusCaption, "Spectral Focus");

    // The output trace is drawn shifted back by the normal latency (6144 samples).
    signalView.waveform.latencyPoints = juce::roundToInt (6144.0 / (double) signalView.waveform.getSamplesPerPoint());

    // The callbacks run on the audio thread and capture this editor. They are set once the
    // waveform is ready to receive samples, and the destructor has to clear them before anything
    // they touch goes away.
    processor.setInputSampleCallback ([this] (float x) { pushInputSampleToWaveform (x); });
    processor.setOutputSampleCallback ([this] (float x) { pushOutputSampleToWaveform (x); });

    gainVisualiser.setFrameHistory (estimateFrames);
    gainVisualiser.shownBinCount = 394;
    gainVisualiser.inverted = true;

    // The parameter IDs don't follow the button names: the difference button uses "only_reverb"
    // and the spectral focus button "expert_mode". An attachment also brings its button to the
    // parameter's current value straight away.
    bypassAttachment = std::make_unique<ButtonAttachment> (processor.parameters, "bypass", bypassButton);
    differenceAttachment = std::make_unique<ButtonAttachment> (processor.parameters, "only_reverb", differenceButton);
    spectralFocusAttachment = std::make_unique<ButtonAttachment> (processor.parameters, "expert_mode", spectralFocusButton);

    // Added after the other controls so that it covers them when shown. Only the scale button,
    // added at the end, lies in front of it.
    addChildComponent (overlay);
    overlay.setVisible (false);

    // Has to come before the stored scale and signal view are read and before the settings are
    // passed on below.
    initialiseSettingsFile();
    const auto scaling = loadUiScaling();

    // Any other stored text, including none at all, leaves the scale and the button as they are.
    // The toggle is set without notification because the scale has already been applied on the
    // line before it.
    if (scaling == "1x")
    {
        setUiScale (1.0f);
        scaleButton.setToggleState (false, juce::dontSendNotification);
    }
    else if (scaling == "2x")
    {
        setUiScale (2.0f);
        scaleButton.setToggleState (true, juce::dontSendNotification);
    }

    signalView.settings = &settings;
    const auto signal = loadSetting (settings, SettingsKeys::uiSignal);

    // With no stored choice, or an unknown one, signalView keeps the view it was constructed with.
    if (signal == "spectrogram")
        signalView.showSpectrogram();
    else if (signal == "waveform")
        signalView.showWaveform();

    {
        auto modelSettings = makeModelManagerSettings();
        modelSettings.settingsFile = settings.getUserSettings();
        modelSelector = std::make_unique<ModelSelectorComponent> (modelSettings);
    }

    addAndMakeVisible (scaleButton);
    resized();
}

TamskVstAudioProcessorEditor::~TamskVstAudioProcessorEditor()
{
    // Once these return, the audio thread no longer calls into this editor.
    processor.setInputSampleCallback ({});
    processor.setOutputSampleCallback ({});

    // The button must let go of its look-and-feel before either is destroyed, since JUCE requires
    // that a look-and-feel is no longer in use when it is deleted.
    scaleButton.setLookAndFeel (nullptr);
    // Solo is set from the gain display and belongs to the open editor. Without this, a soloed
    // band would stay soloed after the window has closed.
    processor.setBandSolo (false, false, false);

    // Attachments refer to both a parameter and a button, so they go while the buttons still
    // exist, regardless of the order in which the class declares them.
    bypassAttachment.reset();
    differenceAttachment.reset();
    spectralFocusAttachment.reset();

    overlay.closeAboutWindow();
    // The pointer turns null by itself if the window has already been deleted, and deleting null
    // does nothing.
    delete settingsWindow.getComponent();

    // The settings window (gone now) was the last user of the loader; this waits only for a
    // build that has already started.
    algorithmLoader.reset();
    modelSelector.reset();

    // Another open editor's theme takes the default back.
    lookAndFeel.releaseDefault();
}

//==============================================================================================
void TamskVstAudioProcessorEditor::pushInputSampleToWaveform (float x) noexcept
{
    signalView.waveform.pushInputSample (x);
}

// Runs on the audio thread, like its input counterpart, so nothing added here may block or
// allocate.
void TamskVstAudioProcessorEditor::pushOutputSampleToWaveform (float x) noexcept
{
    signalView.waveform.pushOutputSample (x);
}

//==============================================================================================
void TamskVstAudioProcessorEditor::paint (juce::Graphics& g)
{
    const float w = (float) baseWidth, h = (float) baseHeight;
    // The gradient is radial: lightest 50 units above the centre and black at the distance of the
    // top left corner. fillAll without a colour then paints with this fill, so the order of the
    // two calls matters.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff0f0f0f), w * 0.5f, h * 0.5f - 50.0f,
                                             juce::Colour (0xff000000), 0.0f, 0.0f, true));
    g.fillAll();

    if (logo.isValid())
    {
        // The image is requested at the size it will have on screen and still drawn into a box of
        // 50 by 50 units. With a global scale factor of 1.5, d is 75.
        const int d = (int) (juce::Desktop::getInstance().getGlobalScaleFactor() * 50.0f);
        const auto scaled = createDesktopScaledImage (logo, d, d);
        g.drawImageWithin (scaled, 10, 14, 50, 50, juce::RectanglePlacement::centred);
    }
}

void TamskVstAudioProcessorEditor::resized()
{
    // Positions count from the base size, not the current one, so scaling does not alter the
    // layout. The make-up panel ends at y 315, level with the slide container (205 + 110), and the
    // control panel starts 5 below that. Captions sit roughly centred over their buttons; for
    // bypass both centres are at W - 31. Move a button and its caption together.
    const int W = baseWidth, H = baseHeight;

    title.setBounds (56, 39, 180, 30);
    makeUpPanel.setBounds (W - 75, 70, 65, 245);
    signalView.setBounds (10, 70, W - 90, 130);
    slideContainer.setBounds (10, 205, W - 90, 110);
    bypassCaption.setBounds (W - 59, 23, 56, 13);
    differenceCaption.setBounds (W - 107, 23, 58, 13);
    settingsCaption.setBounds (W - 155, 23, 56, 13);
    spectralFocusCaption.setBounds (W - 224, 23, 80, 13);
    bypassButton.setBounds (W - 42, 41, 22, 22);
    differenceButton.setBounds (W - 90, 38, 25, 25);
    settingsButton.setBounds (W - 142, 38, 28, 28);
    spectralFocusButton.setBounds (W - 194, 39, 24, 23);
    controlPanel.setBounds (10, 320, W - 20, H - 325);
    overlay.setBounds (0, 0, W, H);
    scaleButton.setBounds (2, 2, 100, 25);
}

void TamskVstAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    const auto pos = e.position.roundToInt();

    // The area covers the logo and the start of the title. JUCE gives a click to the child under
    // it first, so clicks taken by a child there, such as the scale button, do not arrive here.
    if (pos.x < 160 && pos.y < 70)
        showAboutWindow();
}

void TamskVstAudioProcessorEditor::focusGained (FocusChangeType)
{
    overlay.closeAboutWindow();
}

void TamskVstAudioProcessorEditor::focusOfChildComponentChanged (FocusChangeType)
{
    // A focus change inside the About window itself (its links) keeps it open.
    overlay.closeAboutWindowUnlessFocused();
}

// Walks from the component up towards the editor and lets the first non-empty component ID decide.
// For a value box without an ID inside a knob that has one, the second step finds the knob's
// parameter. The result is -1 when no ID is found before the editor is reached.
int TamskVstAudioProcessorEditor::getControlParameterIndex (juce::Component& component)
{
    // The knob's own parts (its value box) count as the knob.
    for (auto* c = &component; c != nullptr && c != this; c = c->getParentComponent())
    {
        const auto id = c->getComponentID();

        if (id.isNotEmpty())
        {
            if (auto* parameter = parameters->getParameter (id))
                return parameter->getParameterIndex();

            // An ID that names no parameter ends the search, so the component's parents are not
            // tried.
            return -1;
        }
    }

    return -1;
}

//==============================================================================================
void TamskVstAudioProcessorEditor::showAboutWindow()
{
    // With resizing ruled out, centring leaves the 200 by 160 box as it is and gives x =
    // (baseWidth - 200) / 2, with y worked out likewise.
    const auto placed = juce::RectanglePlacement (juce::RectanglePlacement::centred | juce::RectanglePlacement::doNotResize)
                            .appliedTo (juce::Rectangle<double> (0.0, 0.0, 200.0, 160.0),
                                        juce::Rectangle<double> (0.0, 0.0, (double) baseWidth, (double) baseHeight));
    overlay.toggleAboutWindow (*this, { (int) placed.getX(), (int) placed.getY(), 200, 160 }, aboutVersion, kitConfig);
}

// Works as a toggle: if the window is open, this call deletes it and does nothing more. Deleting
// also clears settingsWindow, so the next call opens a new one.
void TamskVstAudioProcessorEditor::showSettingsWindow()
{
    if (auto* w = settingsWindow.getComponent())
    {
        delete w;
        return;
    }

    const auto stored = loadUiScaling();
    const int scale = stored.isEmpty() ? 1 : parseUiScaling (stored);

    // The window uses algorithmLoader and a callback that captures this editor, which is why the
    // destructor deletes it before releasing the loader.
    auto* window = new SettingsWindow (*algorithmLoader, scale, [this] (int s) { setUiScale ((float) s); }, kitConfig);
    // Adding the window as a child gives JUCE no ownership. This pointer is how the editor finds
    // it again to refresh or delete it.
    settingsWindow = window;

    window->setBounds ((baseWidth - 300) / 2, (baseHeight - 200) / 2, 300, 200);
    window->setResizable (false, false);
    window->setUsingNativeTitleBar (false);
    window->setVisible (true);
    addAndMakeVisible (window);
}

void TamskVstAudioProcessorEditor::refreshSettingsWindow()
{
    auto* window = settingsWindow.getComponent();

    // A load may finish after the user has closed the window; there is nothing to update then.
    if (window == nullptr)
        return;

    auto* content = dynamic_cast<SettingsComponent*> (window->getContentComponent());

    if (content == nullptr)
        return;

    // After a build has finished (or failed), show what the processor runs now.
    const int algorithm = algorithmLoader->getSelectedAlgorithm();
    // Algorithms 0 and 4 count as automatic; any other number is a manual choice.
    const bool automatic = algorithm == 0 || algorithm == 4;
    content->automaticToggle.setToggleState (automatic, juce::dontSendNotification);

    // The two flags should be opposites, so equal values mean the selector is in the wrong mode.
    // For algorithm 2, automatic is false; if manual is false too, setManual (true) is called. A
    // selector already in the right mode is left alone.
    if (content->roomSizeSelector.manual == automatic)
        content->roomSizeSelector.setManual (! automatic);

    // Stored after setManual, so the loader's number has the last word before the label and
    // buttons are updated.
    content->roomSizeSelector.selectedIndex = algorithm;
    content->roomSizeSelector.updateLabel();
    content->updateAlgorithmButtons();
}

//==============================================================================================
void TamskVstAudioProcessorEditor::setUiScale (float scale)
{
    quenvald::ui::applyUiScale (*this, scaleButton, settings, scale);
}

void TamskVstAudioProcessorEditor::onScaleButtonClicked()
{
    // On means double size and off means normal size, the same pairing the constructor uses when
    // it restores the button.
    setUiScale (scaleButton.getToggleState() ? 2.0f : 1.0f);
}

void TamskVstAudioProcessorEditor::initialiseSettingsFile()
{
    quenvald::ui::initialiseSettingsFile (settings, productIdentifier);
}

juce::String TamskVstAudioProcessorEditor::loadUiScaling()
{
    return quenvald::ui::loadUiScaling (settings);
}

void TamskVstAudioProcessorEditor::saveUiScaling (const juce::String& text)
{
    quenvald::ui::saveUiScaling (settings, text);
}
} // namespace brisquelpro
