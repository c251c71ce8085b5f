#include "drevnik/PluginEditor.h"
#include "drevnik/EditorFonts.h"

#include <qv_ui/DisplayFreeze.h>
#include <qv_ui/Resources.h>
#include <qv_ui/SettingsFile.h>

#include <cmath>
#include <cstring>

namespace drevnik
{
using namespace quenvald::ui;

//==============================================================================================
EngineFrameSource::EngineFrameSource (const quenvald::SpectralFrameHistory& h)
    : history (h),
      scratch ((size_t) h.getNumBins(), 0.0f)
{
}

bool EngineFrameSource::copyMagnitudes (int age, float* dest, int numBins) const
{
    if (dest == nullptr || numBins <= 0 || age < 0 || age >= history.getNumFrames())
        return false;

    history.copyFrame (-age, scratch.data(), nullptr);
    std::memcpy (dest, scratch.data(), sizeof (float) * (size_t) juce::jmin (numBins, history.getNumBins()));
    return true;
}

//==============================================================================================
namespace
{
    const juce::Colour cyan (0xff00ffff);
    const juce::Colour red (0xffff0000);
    const juce::Colour grey (0xffaaaaaa);

    std::unique_ptr<juce::Drawable> shape (const juce::Path& path, juce::Colour fill, juce::Colour stroke, float thickness)
    {
        auto d = std::make_unique<juce::DrawablePath>();
        d->setPath (path);
        d->setFill (fill);
        d->setStrokeFill (stroke);
        d->setStrokeThickness (thickness);
        return d;
    }

    // Gear of 8 teeth in a 200 x 200 box.
    juce::Path gearPath()
    {
        juce::Path p;
        const float cx = 100.0f, cy = 100.0f;

        for (int i = 0; i < 8; ++i)
        {
            const auto a = juce::MathConstants<float>::twoPi * (float) i / 8.0f;
            juce::Path tooth;
            tooth.addRoundedRectangle (-17.0f, -92.0f, 34.0f, 40.0f, 5.0f);
            p.addPath (tooth, juce::AffineTransform::rotation (a).translated (cx, cy));
        }

        p.addEllipse (cx - 64.0f, cy - 64.0f, 128.0f, 128.0f);
        p.addEllipse (cx - 28.0f, cy - 28.0f, 56.0f, 56.0f);
        p.setUsingNonZeroWinding (false);
        return p;
    }

    // Power symbol in a 192 x 192 box: an open ring and a bar, stroked.
    juce::Path powerPath()
    {
        juce::Path p;
        p.addCentredArc (96.0f, 104.0f, 62.0f, 62.0f, 0.0f, juce::degreesToRadians (35.0f),
                         juce::degreesToRadians (325.0f), true);
        p.startNewSubPath (96.0f, 20.0f);
        p.lineTo (96.0f, 96.0f);
        return p;
    }

    // An ear in profile, 200 x 200 box, stroked.
    juce::Path earPath()
    {
        juce::Path p;
        p.startNewSubPath (62.0f, 82.0f);
        p.cubicTo (62.0f, 20.0f, 150.0f, 12.0f, 150.0f, 84.0f);
        p.cubicTo (150.0f, 122.0f, 112.0f, 124.0f, 108.0f, 152.0f);
        p.cubicTo (104.0f, 184.0f, 66.0f, 188.0f, 58.0f, 160.0f);
        p.startNewSubPath (88.0f, 88.0f);
        p.cubicTo (88.0f, 52.0f, 124.0f, 52.0f, 124.0f, 84.0f);
        p.cubicTo (124.0f, 104.0f, 100.0f, 106.0f, 100.0f, 124.0f);
        return p;
    }

    // Three vertical bars in a 192 x 192 box, filled.
    juce::Path barsPath()
    {
        juce::Path p;
        p.addRoundedRectangle (26.0f, 96.0f, 36.0f, 76.0f, 4.0f);
        p.addRoundedRectangle (78.0f, 40.0f, 36.0f, 132.0f, 4.0f);
        p.addRoundedRectangle (130.0f, 72.0f, 36.0f, 100.0f, 4.0f);
        return p;
    }

    std::unique_ptr<juce::Drawable> stroked (const juce::Path& p, juce::Colour c, float thickness, float box)
    {
        auto d = shape (p, juce::Colours::transparentBlack, c, thickness);
        // Keep the whole view box, so every picture is fitted at the same scale.
        auto frame = std::make_unique<juce::DrawableComposite>();
        auto bounds = std::make_unique<juce::DrawablePath>();
        juce::Path r;
        r.addRectangle (0.0f, 0.0f, box, box);
        bounds->setPath (r);
        bounds->setFill (juce::Colours::transparentBlack);
        frame->addAndMakeVisible (bounds.release());
        frame->addAndMakeVisible (d.release());
        frame->setBoundingBox (juce::Parallelogram<float> (juce::Rectangle<float> (0.0f, 0.0f, box, box)));
        return frame;
    }

    std::unique_ptr<juce::Drawable> filled (const juce::Path& p, juce::Colour c, float box)
    {
        auto frame = std::make_unique<juce::DrawableComposite>();
        auto bounds = std::make_unique<juce::DrawablePath>();
        juce::Path r;
        r.addRectangle (0.0f, 0.0f, box, box);
        bounds->setPath (r);
        bounds->setFill (juce::Colours::transparentBlack);
        frame->addAndMakeVisible (bounds.release());
        frame->addAndMakeVisible (shape (p, c, juce::Colours::transparentBlack, 0.0f).release());
        frame->setBoundingBox (juce::Parallelogram<float> (juce::Rectangle<float> (0.0f, 0.0f, box, box)));
        return frame;
    }

    void setCaption (juce::Label& label, const juce::String& text)
    {
        label.setText (text, juce::dontSendNotification);
        label.setFont (regularFont (11.0f));
        label.setColour (juce::Label::textColourId, juce::Colours::white);
        label.setJustificationType (juce::Justification::centred);
        label.setInterceptsMouseClicks (false, false);
    }

    GainVisualizerLinks makeGainLinks (TamskVstAudioProcessor& p)
    {
        GainVisualizerLinks links;
        links.lowMidFrequency = &p.params.lowMidFreq;
        links.midHighFrequency = &p.params.midHighFreq;
        links.expertMode = &p.params.spectralMode; // handles and band solo show in "Spectral Focus"
        links.getBandSolo = [&p] {
            return std::array<bool, 3> { p.lowBandSolo.load(), p.midBandSolo.load(), p.highBandSolo.load() };
        };
        links.setBandSolo = [&p] (bool low, bool mid, bool high) { p.setBandSolo (low, mid, high); };
        links.getEngineSampleRate = [&p] { return (float) p.masterEngine.getHostRate(); };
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

    juce::String describeRunning (const juce::String& running)
    {
        return running == builtInModelName ? juce::String ("the built-in network") : juce::String ("\"") + running + "\"";
    }
} // namespace

//==============================================================================================
SettingsComponent::SettingsComponent (TamskVstAudioProcessor& p, int scale, std::function<void (int)> scaleChosen)
    : modelSelector (makeModelManagerSettings()),
      closeButton ("CloseSettingsWindow", juce::Colours::white, juce::Colours::white.darker (0.7f),
                   juce::Colours::white.darker (0.5f)),
      processor (p),
      onScaleChosen (std::move (scaleChosen))
{
    for (auto* c : std::initializer_list<juce::Component*> { &titleLabel, &hintLabel, &modelSelector, &uiSizeLabel,
                                                             &scale1xToggle, &scale2xToggle, &expertLabel,
                                                             &expertOnToggle, &expertOffToggle, &closeButton,
                                                             &statusLabel })
        addAndMakeVisible (*c);

    auto text = [] (juce::Label& l, const char* t, float height, juce::Colour colour)
    {
        l.setText (t, juce::dontSendNotification);
        l.setFont (regularFont (height));
        l.setColour (juce::Label::textColourId, colour);
        l.setJustificationType (juce::Justification::centred);
    };

    text (titleLabel, "Settings", 20.0f, juce::Colours::white);
    text (hintLabel, "Default algorithm is recommended for most applications.", 11.0f, red);
    text (uiSizeLabel, "UI Size", 16.0f, juce::Colours::white);
    text (expertLabel, "Expert Mode", 16.0f, juce::Colours::white);
    text (statusLabel, "", 11.0f, cyan);
    statusLabel.setMinimumHorizontalScale (1.0f);

    scale1xToggle.setText ("1x");
    scale2xToggle.setText ("2x");
    expertOnToggle.setText ("On");
    expertOffToggle.setText ("Off");

    modelSelector.onModelChanged = [this] (juce::String path, juce::Component*) { onModelChosen (path); };
    modelSelector.selectModelByName (processor.getCurrentModel() == builtInModelName ? juce::String()
                                                                                      : processor.getCurrentModel());

    scale1xToggle.setToggleState (scale == 1, juce::dontSendNotification);
    scale2xToggle.setToggleState (scale == 2, juce::dontSendNotification);
    scale1xToggle.onClick = [this] { onScale1xClicked(); };
    scale2xToggle.onClick = [this] { onScale2xClicked(); };

    const bool expert = processor.parameters.getRawParameterValue (ids::expertMode)->load() >= 0.5f;
    expertOnToggle.setToggleState (expert, juce::dontSendNotification);
    expertOffToggle.setToggleState (! expert, juce::dontSendNotification);
    expertOnToggle.onClick = [this] { onExpertOnClicked(); };
    expertOffToggle.onClick = [this] { onExpertOffClicked(); };
    closeButton.onClick = [this] { onCloseClicked(); };

    setSize (300, 228);
    showLoadState();
}

SettingsComponent::~SettingsComponent() = default;

void SettingsComponent::onScale1xClicked()
{
    if (scale1xToggle.getToggleState())
    {
        if (onScaleChosen)
            onScaleChosen (1);
        scale2xToggle.setToggleState (false, juce::dontSendNotification);
    }
    else
        scale1xToggle.setToggleState (true, juce::dontSendNotification);
}

void SettingsComponent::onScale2xClicked()
{
    if (scale2xToggle.getToggleState())
    {
        if (onScaleChosen)
            onScaleChosen (2);
        scale1xToggle.setToggleState (false, juce::dontSendNotification);
    }
    else
        scale2xToggle.setToggleState (true, juce::dontSendNotification);
}

namespace
{
    void setExpertMode (TamskVstAudioProcessor& p, bool on)
    {
        auto& parameter = p.params.expertMode;
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (on ? 1.0f : 0.0f);
        parameter.endChangeGesture();
    }
} // namespace

void SettingsComponent::onExpertOnClicked()
{
    if (expertOnToggle.getToggleState())
    {
        expertOffToggle.setToggleState (false, juce::dontSendNotification);
        setExpertMode (processor, true);
    }
    else
        expertOnToggle.setToggleState (true, juce::dontSendNotification);
}

void SettingsComponent::onExpertOffClicked()
{
    if (expertOffToggle.getToggleState())
    {
        expertOnToggle.setToggleState (false, juce::dontSendNotification);
        setExpertMode (processor, false);
    }
    else
        expertOffToggle.setToggleState (true, juce::dontSendNotification);
}

void SettingsComponent::onCloseClicked()
{
    // Deleted after this click has returned: the button's own callback is still running now.
    juce::Component::SafePointer<juce::Component> window (getParentComponent());
    juce::MessageManager::callAsync ([window] { delete window.getComponent(); });
}

void SettingsComponent::onModelChosen (const juce::String& path)
{
    const auto name = path == ModelSelectorComponent::baseModelPath ? juce::String (builtInModelName)
                                                                    : modelSelector.getSelectedModelName();
    processor.loadModel (name);
    showLoadState();
}

void SettingsComponent::showLoadState()
{
    auto& loader = processor.getModelLoader();

    if (loader.isBusy())
    {
        statusLabel.setColour (juce::Label::textColourId, cyan);
        statusLabel.setText ("loading algorithm... " + juce::String (juce::roundToInt (loader.getProgress() * 100.0)) + "%",
                             juce::dontSendNotification);
        return;
    }

    showLoadResult (loader.getLastResult());
}

void SettingsComponent::showLoadResult (const LoadResult& result)
{
    const auto running = result.running.isNotEmpty() ? result.running : processor.getCurrentModel();

    // The combo box shows the network that runs, whatever was asked for.
    modelSelector.selectModelByName (running == builtInModelName ? juce::String() : running);

    if (result.requested.isNotEmpty() && ! result.ok)
    {
        statusLabel.setColour (juce::Label::textColourId, red);
        statusLabel.setText (result.message, juce::dontSendNotification);
    }
    else
    {
        statusLabel.setColour (juce::Label::textColourId, cyan);
        statusLabel.setText ("Running: " + describeRunning (running) + ".", juce::dontSendNotification);
    }
}

void SettingsComponent::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::white);
    g.drawRect (getLocalBounds(), 1);
}

void SettingsComponent::resized()
{
    const int W = getWidth();
    titleLabel.setBounds (60, 6, juce::jmax (0, W - 120), 26);
    closeButton.setBounds (W - 16, 5, 12, 12);

    auto area = getLocalBounds().withTrimmedLeft (40).withTrimmedRight (40).withTrimmedTop (32);
    auto take = [&area] (int h) { return area.removeFromTop (juce::jmin (h, area.getHeight())); };

    modelSelector.setBounds (take (50).withTrimmedLeft (10));
    hintLabel.setBounds (take (15).expanded (40, 0));
    take (7);
    expertLabel.setBounds (take (22));

    auto splitRow = [] (juce::Rectangle<int> row, juce::Component& left, juce::Component& right)
    {
        row.removeFromRight (juce::jmin (40, row.getWidth()));
        row.removeFromLeft (juce::jmin (77, row.getWidth()));
        left.setBounds (row.removeFromLeft (row.getWidth() / 2));
        right.setBounds (row);
    };

    splitRow (take (20), expertOffToggle, expertOnToggle);
    take (4);
    uiSizeLabel.setBounds (take (22));
    splitRow (take (20), scale1xToggle, scale2xToggle);

    // Below the choices: what runs, and why a chosen model does not.
    statusLabel.setBounds (6, juce::jmin (getHeight(), 198), juce::jmax (0, W - 12), juce::jmax (0, getHeight() - 200));
}

//==============================================================================================
TamskVstAudioProcessorEditor::Content::Content (TamskVstAudioProcessorEditor& owner) : editor (owner)
{
    // Presses on the ground (the logo and title area) reach the editor.
    setInterceptsMouseClicks (false, true);
}

void TamskVstAudioProcessorEditor::Content::paint (juce::Graphics& g)
{
    const float w = (float) editorWidth, h = (float) editorHeight;
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff0f0f0f), w * 0.5f, h * 0.5f - 50.0f,
                                             juce::Colour (0xff000000), 0.0f, 0.0f, true));
    g.fillRect (getLocalBounds());
    g.setColour (juce::Colours::black);
    g.fillRect (0, 0, editorWidth, 15);

    if (editor.logoImage.isValid())
    {
        // Reduced to the pixels it covers at the current scale, so it stays sharp at 2x.
        const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor() / getDesktopDisplayScale();
        const auto pixels = (int) std::ceil (50.0 * scale);
        const auto logo = createDesktopScaledImage (editor.logoImage, pixels, pixels);
        g.drawImageWithin (logo, 10, 14, 50, 50, juce::RectanglePlacement::centred);
    }
}

//==============================================================================================
TamskVstAudioProcessorEditor::TamskVstAudioProcessorEditor (TamskVstAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p),
      kitConfig (makeKitConfig()),
      spectrumFrames (p.masterEngine.outputHistory),
      reductionFrames (p.masterEngine.reductionHistory),
      lookAndFeel (kitConfig),
      content (*this),
      gainVisualizer (makeGainLinks (p)),
      signalView (kitConfig, makeOfflineRenderFreeze (p)),
      makeUpGain (makeMakeUpLinks (p)),
      controls (p, &gainVisualizer, kitConfig)
{
    // The About window's focus rule recognises the product's own window by this name.
    setName (kit::identifier);
    setLookAndFeel (&lookAndFeel);
    overlay.aboutWindow = &aboutWindow;

    addAndMakeVisible (content);
    setSize (editorWidth, editorHeight);

    for (auto* c : std::initializer_list<juce::Component*> { &makeUpGain, &controls, &settingsButton, &spectralFocusButton,
                                                             &differenceButton, &bypassButton, &settingsLabel,
                                                             &bypassLabel, &differenceLabel, &spectralFocusLabel,
                                                             &signalView, &title })
        content.addAndMakeVisible (*c);

    title.setText (kit::displayName, juce::dontSendNotification);
    title.setFont (boldFont (25.0f));

    // The spectrogram shows the output (what is left after the reduction).
    signalView.spectrogram.setFrameSource (&spectrumFrames);
    // The output trace is drawn back by the latency at the engine's rate (3072 samples).
    signalView.waveform.latencyPoints = juce::roundToInt (3072.0f / (float) signalView.waveform.getSamplesPerPoint());

    scaleButton.setLookAndFeel (&scaleButtonLookAndFeel);
    scaleButton.onClick = [this] { onScaleToggleClicked(); };

    content.addAndMakeVisible (gainFrame);
    gainFrame.addPage (&gainVisualizer);
    gainFrame.showPage (0); // sizes the page: the frame had its bounds before it had the page

    logoImage = getResourceImage ("logo_png");

    {
        const auto gear = gearPath();
        auto normal = filled (gear, juce::Colours::white, 200.0f);
        auto over = filled (gear, cyan, 200.0f);
        auto down = filled (gear, juce::Colour (180, 180, 180), 200.0f);
        settingsButton.setImages (normal.get(), over.get(), down.get());
        settingsButton.setEdgeIndent (3);
        settingsButton.onClick = [this] { showSettingsWindow(); };

        auto powerOff = stroked (powerPath(), cyan, 16.0f, 192.0f);
        auto powerOn = stroked (powerPath(), red, 16.0f, 192.0f);
        bypassButton.setImages (powerOff.get(), powerOn.get());

        auto earOff = stroked (earPath(), cyan, 14.0f, 200.0f);
        auto earOn = stroked (earPath(), red, 14.0f, 200.0f);
        differenceButton.setImages (earOff.get(), earOn.get());

        auto barsOff = filled (barsPath(), juce::Colour (170, 170, 170), 192.0f);
        auto barsOn = filled (barsPath(), cyan, 192.0f);
        spectralFocusButton.setImages (barsOff.get(), barsOn.get());
    }

    setCaption (bypassLabel, "Bypass");
    setCaption (differenceLabel, "Difference");
    setCaption (settingsLabel, "Settings");
    setCaption (spectralFocusLabel, "Spectral Focus");

    bypassAttachment = std::make_unique<ButtonAttachment> (audioProcessor.parameters, ids::bypass, bypassButton);
    differenceAttachment = std::make_unique<ButtonAttachment> (audioProcessor.parameters, ids::onlyNoise, differenceButton);
    spectralFocusAttachment = std::make_unique<ButtonAttachment> (audioProcessor.parameters, ids::spectralMode,
                                                                  spectralFocusButton);

    audioProcessor.setInputSampleCallback ([this] (float x) { pushInputSampleToWaveform (x); });
    audioProcessor.setOutputSampleCallback ([this] (float x) { pushOutputSampleToWaveform (x); });

    gainVisualizer.setFrameHistory (reductionFrames);
    gainVisualizer.shownBinCount = 394;
    gainVisualizer.inverted = true;

    content.addChildComponent (overlay);
    overlay.setVisible (false);

    initialiseSettingsFile();
    const auto scaling = loadUiScaling();

    if (scaling == "1x")
        setUiScale (1.0f);
    else if (scaling == "2x")
        setUiScale (2.0f);

    content.addAndMakeVisible (scaleButton);

    signalView.settings = &settingsStore;
    const auto signal = loadSetting (settingsStore, SettingsKeys::uiSignal);

    if (signal == "spectrogram")
        signalView.showSpectrogram();
    else if (signal == "waveform")
        signalView.showWaveform();

    // Reports of the model loader arrive on the message thread; the open settings window shows them.
    audioProcessor.getModelLoader().onFinished = [safe = juce::Component::SafePointer<TamskVstAudioProcessorEditor> (this)] (const LoadResult& r)
    {
        if (safe != nullptr)
            if (auto* s = safe->getSettingsContent())
                s->showLoadResult (r);
    };

    resized();
    startTimer (100);
}

TamskVstAudioProcessorEditor::~TamskVstAudioProcessorEditor()
{
    stopTimer();
    audioProcessor.getModelLoader().onFinished = nullptr;

    // Once these return, the audio thread no longer calls into this editor.
    audioProcessor.setInputSampleCallback ({});
    audioProcessor.setOutputSampleCallback ({});

    scaleButton.setLookAndFeel (nullptr);
    audioProcessor.setBandSolo (false, false, false);

    bypassAttachment.reset();
    differenceAttachment.reset();
    spectralFocusAttachment.reset();

    delete aboutWindow.getComponent();
    delete settingsWindow.getComponent();

    setLookAndFeel (nullptr);
}

//==============================================================================================
void TamskVstAudioProcessorEditor::pushInputSampleToWaveform (float x) noexcept
{
    signalView.waveform.pushInputSample (x);
}

void TamskVstAudioProcessorEditor::pushOutputSampleToWaveform (float x) noexcept
{
    signalView.waveform.pushOutputSample (x);
}

//==============================================================================================
void TamskVstAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The content covers the editor; this only shows while a host resizes the window.
    g.fillAll (juce::Colours::black);
}

void TamskVstAudioProcessorEditor::resized()
{
    const int W = editorWidth, H = editorHeight;
    content.setBounds (0, 0, W, H);

    title.setBounds (56, 39, 180, 30);
    gainFrame.setBounds (10, 70, W - 90, 150);
    signalView.setBounds (10, 225, W - 90, 100);
    bypassLabel.setBounds (W - 59, 23, 56, 13);
    differenceLabel.setBounds (W - 107, 23, 58, 13);
    settingsLabel.setBounds (W - 155, 23, 56, 13);
    spectralFocusLabel.setBounds (W - 224, 23, 80, 13);
    bypassButton.setBounds (W - 42, 41, 22, 22);
    differenceButton.setBounds (W - 90, 38, 25, 25);
    settingsButton.setBounds (W - 142, 38, 28, 28);
    spectralFocusButton.setBounds (W - 194, 39, 24, 23);
    makeUpGain.setBounds (W - 75, 70, 65, 255);
    controls.setBounds (10, 330, W - 20, H - 335);
    overlay.setBounds (0, 0, W, H);
    scaleButton.setBounds (2, 0, 105, 13);
}

void TamskVstAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    const auto pos = e.getEventRelativeTo (&content).position;

    if (std::nearbyint (pos.x) < 160.0f && std::nearbyint (pos.y) < 70.0f)
        showAboutWindow();
}

void TamskVstAudioProcessorEditor::closeAboutWindow()
{
    delete aboutWindow.getComponent();
    overlay.setVisible (false);
}

void TamskVstAudioProcessorEditor::focusGained (FocusChangeType)
{
    if (aboutWindow != nullptr)
        closeAboutWindow();
}

void TamskVstAudioProcessorEditor::focusOfChildComponentChanged (FocusChangeType)
{
    auto* w = aboutWindow.getComponent();

    if (w == nullptr)
        return;

    // A focus change inside the About window itself (its links) keeps it open.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    if (focused != nullptr && (focused == w || w->isParentOf (focused)))
        return;

    closeAboutWindow();
}

int TamskVstAudioProcessorEditor::getControlParameterIndex (juce::Component& component)
{
    static const juce::StringArray knobIds { "instat_sensitivity", "stat_max_red", "stat_sensitivity", "instat_max_red",
                                             "instat_max_red_low", "instat_max_red_mid", "instat_max_red_high",
                                             "instat_sensitivity_low", "instat_sensitivity_mid", "instat_sensitivity_high",
                                             "stat_max_red_low", "stat_max_red_mid", "stat_max_red_high",
                                             "stat_sensitivity_low", "stat_sensitivity_mid", "stat_sensitivity_high",
                                             "makeup_gain" };

    // A knob's own parts (its value box) count as the knob.
    for (auto* c = &component; c != nullptr && c != this; c = c->getParentComponent())
    {
        const auto id = c->getComponentID();

        if (id.isEmpty())
            continue;

        if (knobIds.contains (id, false))
            if (auto* parameter = audioProcessor.parameters.getParameter (id))
                return parameter->getParameterIndex();

        return -1;
    }

    return -1;
}

void TamskVstAudioProcessorEditor::timerCallback()
{
    // Progress of a running model load in the open settings window.
    if (auto* s = getSettingsContent())
        if (audioProcessor.getModelLoader().isBusy())
            s->showLoadState();
}

//==============================================================================================
void TamskVstAudioProcessorEditor::showAboutWindow()
{
    if (aboutWindow != nullptr)
    {
        closeAboutWindow();
        return;
    }

    auto* window = new AboutWindow ("About", kit::version, kitConfig);
    aboutWindow = window;
    window->setBounds ((int) ((editorWidth - 200) / 2.0), (int) ((editorHeight - 160) / 2.0), 200, 160);
    window->setResizable (false, false);
    window->setUsingNativeTitleBar (false);
    window->setVisible (true);
    content.addAndMakeVisible (window);

    overlay.setVisible (true);
    overlay.watchWindow (window);
    scaleButton.toFront (false);
}

void TamskVstAudioProcessorEditor::showSettingsWindow()
{
    if (auto* w = settingsWindow.getComponent())
    {
        delete w;
        return;
    }

    const int scale = loadUiScaling() == "2x" ? 2 : 1;
    auto* window = new SettingsWindow (std::make_unique<SettingsComponent> (audioProcessor, scale,
                                                                            [this] (int s) { setUiScale ((float) s); }));
    settingsWindow = window;

    const int w = window->getWidth(), h = window->getHeight();
    window->setBounds ((int) ((editorWidth - w) * 0.5), (int) ((editorHeight - h) * 0.5), w, h);
    window->setResizable (false, false);
    window->setUsingNativeTitleBar (false);
    window->setVisible (true);
    content.addAndMakeVisible (window);
}

SettingsComponent* TamskVstAudioProcessorEditor::getSettingsContent() const
{
    if (auto* w = settingsWindow.getComponent())
        return dynamic_cast<SettingsComponent*> (w->getContentComponent());

    return nullptr;
}

//==============================================================================================
void TamskVstAudioProcessorEditor::setUiScale (float scale)
{
    // This editor's own scale: the desktop's factor, and with it every other window of the
    // host, stays as it is.
    if (scale != 1.0f && scale != 2.0f)
        return;

    uiScale = scale;
    content.setTransform (juce::AffineTransform::scale (scale));
    setSize ((int) ((float) editorWidth * scale), (int) ((float) editorHeight * scale));
    saveUiScaling (scale == 1.0f ? "1x" : "2x");
    resized();
    scaleButton.setToggleState (scale == 2.0f, juce::dontSendNotification);
    repaint();
}

void TamskVstAudioProcessorEditor::onScaleToggleClicked()
{
    setUiScale (scaleButton.getToggleState() ? 2.0f : 1.0f);
}

void TamskVstAudioProcessorEditor::initialiseSettingsFile()
{
    quenvald::ui::initialiseSettingsFile (settingsStore, kit::identifier);
}

juce::String TamskVstAudioProcessorEditor::loadUiScaling()
{
    return quenvald::ui::loadUiScaling (settingsStore);
}

void TamskVstAudioProcessorEditor::saveUiScaling (const juce::String& text)
{
    quenvald::ui::saveUiScaling (settingsStore, text);
}
} // namespace drevnik
