/*
 * Builds the plug-in's window and its settings panel and ties both to the processor. The controls
 * sit in one content component laid out in fixed coordinates, so changing the UI scale does not
 * touch the layout. Samples arrive by callback from the audio thread, spectra and reductions
 * through frame readers on the engine's histories, and a timer polls the model loader to refresh
 * an open settings panel. That panel hands a chosen model to the processor and keeps its name
 * pending until a result for it appears. Teardown stops timer and callbacks first and releases the
 * look and feel last.
 */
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
namespace
{
    const juce::Colour cyan (0xff00ffff);
    const juce::Colour red (0xffff0000);

    // The header pictures, as SVG text: gear (200 x 200 view box), power symbol (192 x 192),
    // ear (200 x 200) and three bars (192 x 192), each in the colour it is asked for.
    juce::String colourText (juce::Colour c)
    {
        // toDisplayString (false) drops the alpha, so 0xff00ffff becomes "#00ffff".
        return "#" + c.toDisplayString (false).toLowerCase();
    }

    std::unique_ptr<juce::Drawable> fromSvg (const juce::String& svg)
    {
        if (auto xml = juce::parseXML (svg))
            return juce::Drawable::createFromSVG (*xml);
        return {};
    }

    // One tooth is drawn at the top and repeated every 45 degrees about the centre (100, 100). The
    // hub is a black disc rather than a real hole, so it shows black on any ground.
    std::unique_ptr<juce::Drawable> gearPicture (juce::Colour c)
    {
        juce::String teeth;
        for (int i = 0; i < 8; ++i)
            teeth << "<rect x=\"83\" y=\"8\" width=\"34\" height=\"44\" rx=\"6\" transform=\"rotate(" << (i * 45)
                  << " 100 100)\"/>";

        return fromSvg ("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 200 200\" width=\"200\" height=\"200\">"
                        "<g fill=\"" + colourText (c) + "\">" + teeth + "<circle cx=\"100\" cy=\"100\" r=\"66\"/></g>"
                        "<circle cx=\"100\" cy=\"100\" r=\"28\" fill=\"#000000\"/></svg>");
    }

    // The first path is a circle of radius 62 around about (96, 104), drawn the long way round
    // from (60.4, 53.2) to (131.6, 53.2), which leaves a gap at the top for the vertical stroke.
    std::unique_ptr<juce::Drawable> powerPicture (juce::Colour c)
    {
        const auto col = colourText (c);
        return fromSvg ("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 192 192\" width=\"192\" height=\"192\">"
                        "<path d=\"M 60.4 53.2 A 62 62 0 1 0 131.6 53.2\" fill=\"none\" stroke=\"" + col
                        + "\" stroke-width=\"16\" stroke-linecap=\"round\"/>"
                        "<path d=\"M 96 22 L 96 98\" fill=\"none\" stroke=\"" + col
                        + "\" stroke-width=\"16\" stroke-linecap=\"round\"/></svg>");
    }

    std::unique_ptr<juce::Drawable> earPicture (juce::Colour c)
    {
        const auto col = colourText (c);
        return fromSvg ("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 200 200\" width=\"200\" height=\"200\">"
                        "<path d=\"M 52 84 C 52 14 152 8 152 84 C 152 124 114 126 110 154 C 106 186 66 190 56 160\" "
                        "fill=\"none\" stroke=\"" + col + "\" stroke-width=\"14\" stroke-linecap=\"round\"/>"
                        "<path d=\"M 84 88 C 84 50 122 50 122 84 C 122 104 98 106 98 126\" "
                        "fill=\"none\" stroke=\"" + col + "\" stroke-width=\"12\" stroke-linecap=\"round\"/></svg>");
    }

    std::unique_ptr<juce::Drawable> barsPicture (juce::Colour c)
    {
        return fromSvg ("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 192 192\" width=\"192\" height=\"192\">"
                        "<g fill=\"" + colourText (c) + "\">"
                        "<rect x=\"22\" y=\"96\" width=\"38\" height=\"80\" rx=\"4\"/>"
                        "<rect x=\"77\" y=\"20\" width=\"38\" height=\"156\" rx=\"4\"/>"
                        "<rect x=\"132\" y=\"62\" width=\"38\" height=\"114\" rx=\"4\"/></g></svg>");
    }

    // Captions ignore the mouse, so a press on one goes to whatever lies behind it.
    void setCaption (juce::Label& label, const juce::String& text)
    {
        label.setText (text, juce::dontSendNotification);
        label.setFont (regularFont (11.0f));
        label.setColour (juce::Label::textColourId, juce::Colours::white);
        label.setJustificationType (juce::Justification::centred);
        label.setInterceptsMouseClicks (false, false);
    }

    // The lambdas and pointers refer to the processor without owning it; it must outlive the view
    // that holds these links.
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
juce::Font DrevnikLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return regularFont (14.0f);
}

// Places the chevron just after the text instead of at the box's edge. For a text 60 wide in a box
// 30 high it runs (70, 14), (74, 18), (78, 14). The text is measured at size 14, which has to
// agree with getComboBoxFont or the gap drifts.
void DrevnikLookAndFeel::drawComboBox (juce::Graphics& g, int, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    // The index is -1 with nothing selected; the text is then empty and the chevron starts at x
    // 10.
    const auto index = box.getSelectedItemIndex();
    const auto text = index >= 0 ? box.getItemText (index) : juce::String();
    const auto t = text.isEmpty() ? 0.0f : std::ceil (regularFont (14.0f).getStringWidthFloat (text));
    const auto m = (float) (height / 2);

    juce::Path chevron;
    chevron.startNewSubPath (t + 10.0f, m - 1.0f);
    chevron.lineTo (t + 14.0f, m + 3.0f);
    chevron.lineTo (t + 18.0f, m - 1.0f);
    g.setColour (juce::Colours::white);
    g.strokePath (chevron, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

// Pins the text to the lowest 14 pixels: in a box 30 high the label starts at y 16.
void DrevnikLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (1, box.getHeight() - 14, box.getWidth() - 12, 14);

    if (label.getJustificationType() != juce::Justification::bottomLeft)
        label.setJustificationType (juce::Justification::bottomLeft);

    label.setColour (juce::Label::textColourId, cyan);
    label.setFont (getComboBoxFont (box));
}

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
                                                             &expertOnToggle, &expertOffToggle, &closeButton })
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
    // Ruling-18 messages (no key, a file that did not load) take the place of the selector's
    // "Current algorithm: " caption, with the whole message as its tooltip.
    modelSelector.getCaption().setMinimumHorizontalScale (0.7f);

    scale1xToggle.setText ("1x");
    scale2xToggle.setText ("2x");
    expertOnToggle.setText ("On");
    expertOffToggle.setText ("Off");

    modelSelector.onModelChanged = [this] (juce::String path, juce::Component*) { onModelChosen (path); };
    // A model chosen in the model manager is loaded, not only shown: the box never names a
    // model that does not run.
    modelSelector.reportChosenModel = true;
    // An empty name stands for the built-in network here, as in showLoadResult.
    modelSelector.selectModelByName (processor.getCurrentModel() == builtInModelName ? juce::String()
                                                                                      : processor.getCurrentModel());

    // Set without notification, so opening the panel does not apply the scale a second time.
    scale1xToggle.setToggleState (scale == 1, juce::dontSendNotification);
    scale2xToggle.setToggleState (scale == 2, juce::dontSendNotification);
    scale1xToggle.onClick = [this] { onScale1xClicked(); };
    scale2xToggle.onClick = [this] { onScale2xClicked(); };

    // Read once, when the panel is built; afterwards the two toggles follow their own clicks.
    const bool expert = processor.parameters.getRawParameterValue (ids::expertMode)->load() >= 0.5f;
    expertOnToggle.setToggleState (expert, juce::dontSendNotification);
    expertOffToggle.setToggleState (! expert, juce::dontSendNotification);
    expertOnToggle.onClick = [this] { onExpertOnClicked(); };
    expertOffToggle.onClick = [this] { onExpertOffClicked(); };
    closeButton.onClick = [this] { onCloseClicked(); };

    setSize (300, 200);
    // Picks up a load already under way, or the outcome of the last one, when the panel is opened
    // after it was started.
    showLoadState();
}

SettingsComponent::~SettingsComponent() = default;

// Makes the two toggles act as a radio pair. The handler sees the state after the click: 1x now on
// means a real change, which is passed on and turns 2x off; 1x now off means the active choice was
// clicked again, so it is switched back on and nothing is reported.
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
    // The begin and end calls mark one gesture for the host, so the change can be recorded as
    // automation; the value is normalised, hence 0 or 1.
    void setExpertMode (TamskVstAudioProcessor& p, bool on)
    {
        auto& parameter = p.params.expertMode;
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (on ? 1.0f : 0.0f);
        parameter.endChangeGesture();
    }
} // namespace

// Paired like the scale toggles: a click on the active side is undone and does not reach the
// parameter.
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
    // SafePointer turns null if the window has gone before this runs, for example with the editor,
    // and deleting null does nothing.
    juce::MessageManager::callAsync ([window] { delete window.getComponent(); });
}

// pendingModel is set before the load starts so that showLoadState, called at once and then from
// the timer, does not mistake an older result for this one.
void SettingsComponent::onModelChosen (const juce::String& path)
{
    const auto name = path == ModelSelectorComponent::baseModelPath ? juce::String (builtInModelName)
                                                                    : modelSelector.getSelectedModelName();
    pendingModel = name;
    processor.loadModel (name);
    showLoadState();
}

void SettingsComponent::showLoadState()
{
    auto& loader = processor.getModelLoader();
    const auto last = loader.getLastResult();
    auto& caption = modelSelector.getCaption();

    // The loader may be idle while its last result still belongs to an earlier request: with "b"
    // pending and "a" last requested the caption stays on loading. With nothing pending only
    // isBusy counts. A progress of 0.42 shows as 42%.
    if (loader.isBusy() || (pendingModel.isNotEmpty() && last.requested != pendingModel))
    {
        caption.setColour (juce::Label::textColourId, cyan);
        caption.setText ("loading... " + juce::String (juce::roundToInt (loader.getProgress() * 100.0)) + "%",
                         juce::dontSendNotification);
        caption.setTooltip ({});
        return;
    }

    pendingModel.clear();
    showLoadResult (last);
}

// The "Using" texts lead into the combo box, which names the network that runs, as in "Missing!
// Using: " and then that name. The switch has no default, so compilers can point out an enum value
// added later.
juce::String SettingsComponent::captionFor (LoadFailure failure)
{
    switch (failure)
    {
        case LoadFailure::missing:       return "Missing! Using: ";
        case LoadFailure::refused:       return "Refused! Using: ";
        case LoadFailure::noKey:         return "No key! Using: ";
        case LoadFailure::notAModelName: return "Not a model: ";
        case LoadFailure::none:          break;
    }

    return ModelSelectorComponent::captionText;
}

// A result without a running name makes it ask the processor instead. An empty requested name
// means there was no load to report, so ok being false is then not shown as a failure.
void SettingsComponent::showLoadResult (const LoadResult& result)
{
    const auto running = result.running.isNotEmpty() ? result.running : processor.getCurrentModel();

    // The combo box shows the network that runs, whatever was asked for (nothing when that
    // network has no entry).
    modelSelector.selectModelByName (running == builtInModelName ? juce::String() : running);

    auto& caption = modelSelector.getCaption();
    const bool failed = result.requested.isNotEmpty() && ! result.ok;
    caption.setColour (juce::Label::textColourId, failed ? red : juce::Colours::white);
    caption.setText (captionFor (failed ? result.failure : LoadFailure::none), juce::dontSendNotification);
    caption.setTooltip (failed ? result.message : juce::String());
}

void SettingsComponent::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::white);
    g.drawRect (getLocalBounds(), 1);
}

// At 300 by 200 the rows get an area 220 wide and 168 high and use 160 of it.
void SettingsComponent::resized()
{
    const int W = getWidth();
    titleLabel.setBounds (60, 6, juce::jmax (0, W - 120), 26);
    closeButton.setBounds (W - 16, 5, 12, 12);

    auto area = getLocalBounds().withTrimmedLeft (40).withTrimmedRight (40).withTrimmedTop (32);
    // Hands out rows from the top and never more than is left, so a short panel gives empty rows
    // instead of overlap. A call whose result is dropped is a gap.
    auto take = [&area] (int h) { return area.removeFromTop (juce::jmin (h, area.getHeight())); };

    modelSelector.setBounds (take (50).withTrimmedLeft (10));
    // Widens the row by the 40 trimmed from each side, so the hint has the full panel width.
    hintLabel.setBounds (take (15).expanded (40, 0));
    take (7);
    expertLabel.setBounds (take (22));

    // For a row 220 wide, 40 go on the right and 77 on the left; the remaining 103 are split into
    // 51 and 52.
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
}

//==============================================================================================
TamskVstAudioProcessorEditor::Content::Content (TamskVstAudioProcessorEditor& owner) : editor (owner)
{
    // Presses on the ground (the logo and title area) reach the editor.
    setInterceptsMouseClicks (false, true);
}

// Works in the unscaled editor size. The gradient is radial, from dark grey a little above the
// middle to black at the distance of the top left corner.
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
        // The logo fills 50 units, so a scale of 2 asks for 100 pixels.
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
      gainVisualizer (makeGainLinks (p), makeGainVisualizerStyle()),
      signalView (kitConfig, makeOfflineRenderFreeze (p)),
      makeUpGain (makeMakeUpLinks (p)),
      controls (p, &gainVisualizer, kitConfig)
{
    // The About window's focus rule recognises the product's own window by this name.
    setName (kit::identifier);
    // Undone in the destructor: JUCE requires that no component still uses a look and feel when it
    // is destroyed.
    setLookAndFeel (&lookAndFeel);
    lookAndFeel.installAsDefault();

    addAndMakeVisible (content);
    // Runs resized before the children are added, so they have their bounds from here on.
    setSize (editorWidth, editorHeight);

    // The order is also the stacking order: a later child lies in front of an earlier one.
    for (auto* c : std::initializer_list<juce::Component*> { &makeUpGain, &controls, &settingsButton, &spectralFocusButton,
                                                             &differenceButton, &bypassButton, &settingsLabel,
                                                             &bypassLabel, &differenceLabel, &spectralFocusLabel,
                                                             &signalView, &title })
        content.addAndMakeVisible (*c);

    title.setText (kit::displayName, juce::dontSendNotification);
    title.setFont (boldFont (25.0f));

    // The spectrogram shows the output (what is left after the reduction).
    signalView.spectrogram.setFrameSource (&spectrumFrames);
    signalView.spectrogram.interpolatePalette = true;
    // The output trace is drawn back by the latency at the engine's rate (3072 samples).
    signalView.waveform.latencyPoints = juce::roundToInt (3072.0f / (float) signalView.waveform.getSamplesPerPoint());

    scaleButton.setLookAndFeel (&scaleButtonLookAndFeel);
    scaleButton.onClick = [this] { onScaleToggleClicked(); };

    content.addAndMakeVisible (gainFrame);
    gainFrame.addPage (&gainVisualizer);
    gainFrame.showPage (0); // sizes the page: the frame had its bounds before it had the page

    logoImage = getResourceImage ("logo_png");

    {
        auto normal = gearPicture (juce::Colours::white);
        auto over = gearPicture (cyan);
        auto down = gearPicture (juce::Colour (180, 180, 180));
        settingsButton.setImages (normal.get(), over.get(), down.get());
        settingsButton.setEdgeIndent (3);
        settingsButton.onClick = [this] { showSettingsWindow(); };

        // Red marks an engaged bypass or difference; the spectral button goes from grey to cyan
        // instead.
        auto powerOff = powerPicture (cyan), powerOn = powerPicture (red);
        bypassButton.setImages (powerOff.get(), powerOn.get());

        auto earOff = earPicture (cyan), earOn = earPicture (red);
        differenceButton.setImages (earOff.get(), earOn.get());

        auto barsOff = barsPicture (juce::Colour (170, 170, 170)), barsOn = barsPicture (cyan);
        spectralFocusButton.setImages (barsOff.get(), barsOn.get());
    }

    setCaption (bypassLabel, "Bypass");
    setCaption (differenceLabel, "Difference");
    setCaption (settingsLabel, "Settings");
    setCaption (spectralFocusLabel, "Spectral Focus");

    // From here each button and its parameter follow one another. The attachments refer to the
    // buttons, so the destructor drops them while those still exist.
    bypassAttachment = std::make_unique<ButtonAttachment> (audioProcessor.parameters, ids::bypass, bypassButton);
    differenceAttachment = std::make_unique<ButtonAttachment> (audioProcessor.parameters, ids::onlyNoise, differenceButton);
    spectralFocusAttachment = std::make_unique<ButtonAttachment> (audioProcessor.parameters, ids::spectralMode,
                                                                  spectralFocusButton);

    // From here samples can arrive on the audio thread while the rest of the constructor runs, so
    // the waveform has to be ready before this point.
    audioProcessor.setInputSampleCallback ([this] (float x) { pushInputSampleToWaveform (x); });
    audioProcessor.setOutputSampleCallback ([this] (float x) { pushOutputSampleToWaveform (x); });

    gainVisualizer.setFrameHistory (reductionFrames);
    gainVisualizer.shownBinCount = 394;
    gainVisualizer.inverted = true;

    // Added hidden and after the controls, so that once shown it lies over them.
    content.addChildComponent (overlay);
    overlay.setVisible (false);

    // Has to come before the first read from settingsStore below.
    initialiseSettingsFile();
    const auto scaling = loadUiScaling();

    // Any other stored text leaves the editor at the size set above.
    if (scaling == "1x")
        setUiScale (1.0f);
    else if (scaling == "2x")
        setUiScale (2.0f);

    content.addAndMakeVisible (scaleButton);

    signalView.settings = &settingsStore;
    const auto signal = loadSetting (settingsStore, SettingsKeys::uiSignal);

    // An unknown or absent value keeps the view that signalView starts with.
    if (signal == "spectrogram")
        signalView.showSpectrogram();
    else if (signal == "waveform")
        signalView.showWaveform();

    resized();
    // Polls ten times a second; started last, when the members that timerCallback touches are set
    // up.
    startTimer (100);
}

// The order counts: whatever could still call in is stopped first, then what refers to child
// components goes, and the look and feel is let go at the end.
TamskVstAudioProcessorEditor::~TamskVstAudioProcessorEditor()
{
    stopTimer();

    // Once these return, the audio thread no longer calls into this editor.
    audioProcessor.setInputSampleCallback ({});
    audioProcessor.setOutputSampleCallback ({});

    scaleButton.setLookAndFeel (nullptr);
    // Closing the window ends any band solo chosen in it.
    audioProcessor.setBandSolo (false, false, false);

    bypassAttachment.reset();
    differenceAttachment.reset();
    spectralFocusAttachment.reset();

    overlay.closeAboutWindow();
    // No smart pointer owns the settings window. It has to go here since its scale callback
    // captures this editor; if it is already closed the pointer is null.
    delete settingsWindow.getComponent();

    lookAndFeel.releaseDefault();
    setLookAndFeel (nullptr);
}

//==============================================================================================
void TamskVstAudioProcessorEditor::pushInputSampleToWaveform (float x) noexcept
{
    // Runs on the audio thread for single samples, like its output twin, so it must not lock or
    // allocate.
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

// Uses the fixed design size, not getWidth, because the scale is applied outside this layout. The
// gain frame spans y 70 to 220, the signal view 225 to 325, and the make-up column both, 70 to
// 325.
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
    // In content coordinates the region stays 160 by 70 at either scale. Rounding comes first: x
    // 159.4 counts as 159 and opens About, 159.6 counts as 160 and does not.
    const auto pos = e.getEventRelativeTo (&content).position;

    if (std::nearbyint (pos.x) < 160.0f && std::nearbyint (pos.y) < 70.0f)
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

// JUCE plug-in wrappers ask this to learn which parameter belongs to the component under the
// mouse; -1 means none.
int TamskVstAudioProcessorEditor::getControlParameterIndex (juce::Component& component)
{
    // These must equal the parameter IDs, as getParameter is called with the same text.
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

        // Parts without an ID defer to their parent: a value box without one inside the
        // makeup_gain knob yields that knob's index. The first ID found decides, so a component
        // with an ID outside the list gives -1 without looking further up.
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
    // Progress and outcome of a model load in the open settings window. The loader's result is
    // read here rather than reported to one editor, so several open editors all see it.
    if (auto* s = getSettingsContent())
        if (s->isAwaitingLoad() || audioProcessor.getModelLoader().isBusy())
            s->showLoadState();
}

//==============================================================================================
void TamskVstAudioProcessorEditor::showAboutWindow()
{
    // A non-null result is taken to mean the window has opened. The scale button is then raised
    // without taking keyboard focus, because a focus change would run
    // focusOfChildComponentChanged, which can close the window again.
    if (overlay.toggleAboutWindow (content, { (int) ((editorWidth - 200) / 2.0), (int) ((editorHeight - 160) / 2.0), 200, 160 },
                                   kit::version, kitConfig) != nullptr)
        scaleButton.toFront (false);
}

// A second press closes the window. settingsWindow turns null by itself when the window is
// deleted, here or by its own close button.
void TamskVstAudioProcessorEditor::showSettingsWindow()
{
    if (auto* w = settingsWindow.getComponent())
    {
        delete w;
        return;
    }

    // Read from the stored setting; any text but 2x counts as 1.
    const int scale = loadUiScaling() == "2x" ? 2 : 1;
    // Adding a component to a parent does not pass ownership in JUCE: this window is deleted by a
    // second press, its close button or the destructor.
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
    if (quenvald::ui::applyEditorScale (*this, content, scaleButton, settingsStore, editorWidth, editorHeight, scale))
        uiScale = scale;
}

// The button's state after the click picks the scale: on is 2x, off is 1x.
void TamskVstAudioProcessorEditor::onScaleToggleClicked()
{
    setUiScale (scaleButton.getToggleState() ? 2.0f : 1.0f);
}

// The namespace is spelled out in these wrappers because the member of the same name hides the
// free function.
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
