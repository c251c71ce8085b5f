/*
 * Builds the plug-in window: it lays out the controls, ties them to the processor's parameters and
 * keeps the window size and a one-time hint in a settings file. The static-mode parameter drives
 * the curve pager through an attachment, with page 0 for the dynamic display and page 1 for the
 * static one. takeSnapshot() carries the dynamic curve and its make-up gain over to static mode,
 * then sets that parameter, which turns the page. resized() derives its measures from a reference
 * size of 860 by 405, and paint() repeats part of that arithmetic. The destructor undoes the links
 * to the processor and the renderer before the members go.
 */
#include "casmirel/PluginEditor.h"

#include <qv_ui/Resources.h>
#include <qv_ui/SettingsFile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace casmirel
{
// Shared by all editors and read once in the constructor, so a change affects only editors opened
// afterwards.
bool TamskVstAudioProcessorEditor::useOpenGL = true;

namespace
{
    int trunc (float v) { return (int) v; }

    // Hosts work with values from 0 to 1, hence the conversion: 5 dB on a 0 to 10 dB parameter is
    // sent as 0.5. The gesture calls bracket the change so that a host can treat it as one
    // complete user edit.
    void setPlain (juce::RangedAudioParameter& p, float plain)
    {
        p.beginChangeGesture();
        p.setValueNotifyingHost (p.convertTo0to1 (plain));
        p.endChangeGesture();
    }
} // namespace

namespace
{
// The networks that did not load (each error line is "dynamic: ..." or "analysis: ...") and
// what runs instead: the network that ran before, or none.
quenvald::ui::NetworkStatusLine::Status describeLoadErrors (TamskVstAudioProcessor& p)
{
    const auto errors = p.getNetworkLoadErrors();

    if (errors.isEmpty())
        return {};

    juce::StringArray parts;
    for (const auto& line : juce::StringArray::fromLines (errors))
    {
        // The prefix is the one getNetworkLoadErrors() puts before each message, so the two texts
        // have to change together. A line without the dynamic prefix is taken as an analysis
        // error.
        if (line.startsWith ("dynamic"))
            parts.add (p.masterEngine.estimator != nullptr && p.masterEngine.estimator->hasModel()
                           ? "Dynamic network not loaded: the previous network runs"
                           : "Dynamic network not loaded: dynamic mode applies no correction");
        else
            parts.add (p.analysisEstimator.hasModel() ? "Analysis network not loaded: learning uses the previous one"
                                                      : "Analysis network not loaded: learning is not available");
    }
    // The short sentences come first and the unshortened error text second.
    return { parts.joinIntoString ("; "), errors };
}
} // namespace

// The attachment's callback uses curvePager, and staticControls receives learnPanel by name, so
// the order in which the class declares these members matters. The callback treats the parameter
// as a switch: 0.5 and above shows the static page.
TamskVstAudioProcessorEditor::TamskVstAudioProcessorEditor (TamskVstAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      modelSelector (quenvald::ui::ModelManagerSettings::forProduct ("Casmirel", "Casmirel", ".qvnd")),
      processor (p),
      kitConfig (makeKitConfig()),
      dynamicDisplay (p),
      staticDisplay (p),
      makeUp (p),
      controlPanel (p),
      learnPanel (p),
      staticControls (p, learnPanel),
      lookAndFeel (kitConfig),
      snapshotButton (p),
      eyeButton (p),
      spectralFocusButton (p),
      modeSwitch (p),
      networkStatus ([&p] { return describeLoadErrors (p); }),
      pagerAttachment (p.params.staticMode, [this] (float v) { curvePager.showPage (v >= 0.5f ? 1 : 0); }, nullptr)
{
    // setSize() calls resized() at once, before any child has been added. That works because
    // resized() only sets bounds and margins on members that already exist.
    setResizable (true, true);
    setSize (referenceWidth, referenceHeight);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);

    addAndMakeVisible (title);
    addChildComponent (networkStatus);
    networkStatus.refresh();
    addAndMakeVisible (spectralFocusButton);
    addAndMakeVisible (staticControls);
    addAndMakeVisible (modeSwitch);
    addAndMakeVisible (differenceButton);
    addAndMakeVisible (eyeButton);
    addAndMakeVisible (snapshotButton);
    title.setText ("Casmirel", juce::dontSendNotification);

    lookAndFeel.installAsDefault();

    addAndMakeVisible (bypassButton);
    addAndMakeVisible (makeUp);
    addAndMakeVisible (curvePager);
    addAndMakeVisible (controlPanel);
    // The panel lies over the curve display. It lets clicks on its own background through to the
    // curve, while its child controls still receive theirs.
    controlPanel.setInterceptsMouseClicks (false, true);
    addChildComponent (learnPanel);

    const bool isStatic = p.params.staticMode.get();
    controlPanel.setVisible (! isStatic);
    spectralFocusButton.setVisible (! isStatic);
    eyeButton.setVisible (! isStatic);
    snapshotButton.setVisible (! isStatic);
    staticControls.setVisible (isStatic);

    // The order of adding fixes the page numbers that pagerAttachment relies on: dynamic is 0,
    // static is 1. The page is chosen only once both exist.
    curvePager.addPage (&dynamicDisplay);
    curvePager.addPage (&staticDisplay);
    curvePager.showPage (isStatic ? 1 : 0);

    // The controls hold the address of a flag inside staticDisplay, so the pointer must not be
    // used once that display is gone.
    staticControls.lockFlagPtr = &staticDisplay.locked;
    logo = quenvald::ui::getResourceImage ("logo_png");

    {
        using namespace icons;
        // The drawables are owned by the lambda's parameters and destroyed after each call, so the
        // button must not hold on to the raw pointers it is given.
        const auto setToggleImages = [] (ToggleDrawableButton& b, std::unique_ptr<juce::Drawable> off, std::unique_ptr<juce::Drawable> on,
                                         const char* tip)
        {
            b.setImages (off.get(), on.get());
            b.setTooltip (tip);
        };
        setToggleImages (bypassButton.button, power (juce::Colour (0, 255, 255)), power (juce::Colour (255, 0, 0)),
                         "Completely bypass all processing.");
        bypassButton.setTitle ("Bypass");
        setToggleImages (differenceButton.button, ear (juce::Colour (0xff00ffff)), ear (juce::Colour (0xffff0000)),
                         "Only listen to suppressed signal components.");
        differenceButton.setTitle ("Difference");
        setToggleImages (eyeButton.button, eye (juce::Colour (0xffaaaaaa)), eye (juce::Colour (0xff00ffff)), "Show/Hide Control Panel.");
        setToggleImages (spectralFocusButton.button, spectralFocus (juce::Colour (170, 170, 170)), spectralFocus (juce::Colour (0, 255, 255)),
                         "Switch between Spectral Focus and Broadband Mode.");

        snapshotButton.setTitle ("Snapshot");
        // The hover image is a recoloured copy. replaceColour() looks for exactly the colour given
        // to camera(), so a new normal colour has to be entered in both lines.
        const auto normal = camera (juce::Colour (0xff00ffff));
        auto over = normal->createCopy();
        over->replaceColour (juce::Colour (0xff00ffff), juce::Colour (0xff00c8c8));
        snapshotButton.button.setDrawables (*normal, *over, *camera (juce::Colour (0xffff0000)));
        snapshotButton.button.setTooltip ("Take a snapshot of current Dynamic curve and switch to Static mode.");
    }

    // The toggle is set without notification, so the panel keeps the visibility chosen from the
    // mode above. From then on a click copies the toggle state to the panel.
    eyeButton.button.setToggleState (true, juce::dontSendNotification);
    eyeButton.button.onClick = [this] { controlPanel.setVisible (eyeButton.button.getToggleState()); };
    snapshotButton.button.onClick = [this] { takeSnapshot(); };

    // Each attachment brings its button to the parameter's current value on creation and keeps the
    // two in step afterwards. The null argument means that clicks are not recorded in an undo
    // manager.
    bypassAttachment = std::make_unique<juce::ButtonParameterAttachment> (p.params.bypass, bypassButton.button, nullptr);
    differenceAttachment = std::make_unique<juce::ButtonParameterAttachment> (p.params.onlyResidual, differenceButton.button, nullptr);
    spectralAttachment = std::make_unique<juce::ButtonParameterAttachment> (p.params.spectralMode, spectralFocusButton.button, nullptr);

    // Added after the other children, so it lies above them when shown. It starts hidden.
    addChildComponent (veil);

    // The stored size, within the resize limits (a damaged or hand-edited file cannot open a
    // window of any size); 0 or absent means the reference size.
    quenvald::ui::initialiseSettingsFile (settings, "Casmirel");
    if (auto* file = settings.getUserSettings())
    {
        const int w = file->getIntValue ("Width"), h = file->getIntValue ("Height");
        // Width and height are checked separately, and a negative number also selects the
        // reference size. One bad entry therefore does not discard the other.
        setSize (w > 0 ? juce::jlimit (minWidth, maxWidth, w) : referenceWidth, h > 0 ? juce::jlimit (minHeight, maxHeight, h) : referenceHeight);
        switchHintShown = file->getIntValue ("SwitchHint") != 0;
    }

    // Any non-empty value of the variable keeps software rendering, even the text "0". Unset or
    // empty leaves the choice to useOpenGL.
    const char* software = std::getenv ("QV_CASMIREL_SOFTWARE_RENDERING");
    if (useOpenGL && (software == nullptr || *software == 0))
        openGLContext.attachTo (*this);
}

TamskVstAudioProcessorEditor::~TamskVstAudioProcessorEditor()
{
    // Solo is switched off here, otherwise a band soloed from the window would stay soloed in the
    // audio after the window has closed.
    processor.setBandSolo (false, false, false);
    // The context draws this component, so it is detached while the component and its children are
    // still whole.
    openGLContext.detach();
    // The attachments refer to the buttons and listen to the parameters, so they go while both
    // still exist.
    bypassAttachment.reset();
    differenceAttachment.reset();
    spectralAttachment.reset();

    veil.closeAboutWindow();

    // The size has to be stored before closeFiles(), after which the file pointer must not be
    // used.
    if (auto* file = settings.getUserSettings())
    {
        file->setValue ("Width", getWidth());
        file->setValue ("Height", getHeight());
    }
    settings.closeFiles();

    // Another open editor's theme takes the default back.
    lookAndFeel.releaseDefault();
}

//==============================================================================================
void TamskVstAudioProcessorEditor::resized()
{
    // rs scales with the width and s with the height; both are 1 at the reference size. Most
    // measures follow s, so a wider window mainly gives the curve more room.
    const float W = (float) getWidth(), H = (float) getHeight();
    const float rs = W / 860.0f, s = H / 405.0f;
    // Header height, kept between 50 and 80: a window 450 high gives 65 * 1.111 = 72.2, so 72. k
    // is the header's scale after that limit, so the title stops growing together with the header.
    const int hdr = juce::jlimit (50, 80, trunc (65.0f * s));
    const int col = juce::jlimit (60, 100, std::min (trunc (65.0f * s), getHeight() / 5));
    const float k = (float) hdr / 65.0f;

    // Right edge of the logo that paint() draws: 10 plus 50, both scaled by k. At the reference
    // size a is 60 and the title starts at x 56, y 32.
    const int a = trunc (10.0f * k + 50.0f * k);
    title.setBounds (trunc ((float) a - 4.0f * k), trunc ((float) (a - trunc (26.0f * k)) - 2.0f * k), trunc (240.0f * rs), trunc (30.0f * k));
    networkStatus.setBounds (title.getX(), 1, getWidth() / 2, 12);

    // The header buttons are cut from this row from right to left, so the order of the calls is
    // their order on screen. The std::min limits keep a cut from exceeding what is left. At 860 by
    // 405, Bypass covers x 791 to 856 and Difference 705 to 791.
    auto row = juce::Rectangle<int> (0, 0, getWidth(), std::min (hdr, getHeight()));
    row.removeFromTop (std::min (row.getHeight(), trunc (juce::jlimit (12.0f, 20.0f, 8.0f * (float) hdr / 30.0f))));
    row.removeFromBottom (std::min (row.getHeight(), trunc (4.0f * (float) hdr / 50.0f)));
    row.removeFromRight (trunc (2.0f * (float) hdr / 50.0f + 2.0f));
    bypassButton.setBounds (row.removeFromRight (std::min (hdr, row.getWidth())));
    const int M = trunc ((float) hdr / 3.0f + (float) hdr);
    differenceButton.setBounds (row.removeFromRight (std::min (M, row.getWidth())));
    // The static controls take the slots left of Difference (where Spectral Focus, Snapshot and
    // the eye sit in dynamic mode).
    const int X2 = row.getRight();
    spectralFocusButton.setBounds (row.removeFromRight (std::min (M, row.getWidth())));
    snapshotButton.setBounds (row.removeFromRight (std::min (M, row.getWidth())));
    eyeButton.setBounds (row.removeFromRight (std::min (M, row.getWidth())));
    for (auto* b : { &bypassButton.button, &differenceButton.button, &eyeButton.button, &spectralFocusButton.button })
        b->lookAndFeel.margin = (float) hdr / 30.0f;
    snapshotButton.button.lookAndFeel.margin = (float) hdr * 1.5f / 30.0f;

    // Runs from the left edge to Difference, with a small gap at the right. At the reference size
    // the controls get trunc (3.5 * 65) = 227 pixels and cover x 476 to 703.
    auto staticSlot = juce::Rectangle<int> (0, differenceButton.getY(), X2, differenceButton.getHeight());
    staticSlot.removeFromRight (std::min (staticSlot.getWidth(), trunc (2.0f * s)));
    staticControls.setBounds (staticSlot.removeFromRight (std::min (staticSlot.getWidth(), trunc (3.5f * (float) hdr))));

    // Margin around the curve, held between 2 and 5 pixels; 4 at the reference size.
    int m = trunc (4.0f * s);
    m = m <= 1 ? 2 : std::min (m, 5);
    // S is where the right-hand column begins. Everything to its left belongs to the curve and the
    // panels over it, everything to its right to the make-up control and the mode switch.
    const int S = getWidth() - col;
    curvePager.setBounds (m, hdr, S - 2 * m, getHeight() - m - hdr);

    // The limits apply before the 60 is added, so the panel is between 140 and 205 high. At the
    // reference size it is 150 high and starts at y 237, over the lower part of the curve.
    const int ch = juce::jlimit (80, 145, trunc (90.0f * s)) + 60;
    controlPanel.setBounds (30, getHeight() - ch - 18, S - 60, ch);

    // Centred on the curve area rather than on the window. The reference size gives 250 by 85 at x
    // 272, y 290.
    const int lw = juce::jlimit (210, 320, trunc (250.0f * s));
    const int lh = juce::jlimit (75, 110, trunc (85.0f * s));
    learnPanel.setBounds (S / 2 - lw / 2, trunc ((H - (float) lh) - 30.0f * s), lw, lh);

    // Height reserved for the mode switch, derived from the column width: 65 / 3 * 2 + 12 gives
    // 55. Make-up then ends at y 345 and the switch starts at 350, which leaves 5 pixels between
    // them.
    const int sh = juce::jlimit (40, 80, trunc ((float) col / 3.0f * 2.0f + 12.0f));
    makeUp.setBounds (S, hdr, col - trunc (4.0f * rs), getHeight() - sh - hdr - 5);
    modeSwitch.setBounds (S + 5, getHeight() - sh, getWidth() - S - 10, sh - 5);
    veil.setBounds (getLocalBounds());
}

void TamskVstAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    const float W = (float) getWidth(), H = (float) getHeight();
    // A radial gradient centred 50 pixels above the middle, whose radius reaches the top left
    // corner. fillAll() without a colour paints with this fill.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff0f0f0f), W * 0.5f, H * 0.5f - 50.0f, juce::Colour (0xff000000), 0.0f, 0.0f, true));
    g.fillAll();

    // The same header scale as k in resized(). If one formula changes the other must follow, or
    // the title no longer starts beside the logo.
    const float k = (float) juce::jlimit (50, 80, trunc (65.0f * H / 405.0f)) / 65.0f;
    const int f = trunc (50.0f * k);
    if (logo.isValid() && f > 0)
        g.drawImage (createDesktopScaledImage (logo, f, f),
                     juce::Rectangle<float> ((float) trunc (10.0f * k), (float) trunc (10.0f * k), (float) f, (float) f),
                     juce::RectanglePlacement::centred);
}

void TamskVstAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    const auto pos = e.getPosition();

    // The clickable corner around logo and title is a fixed 160 by 65 pixels and does not scale
    // with the window.
    if (pos.x < 160 && pos.y < 65)
        showAboutWindow();
    else
        veil.closeAboutWindow();
}

void TamskVstAudioProcessorEditor::focusGained (FocusChangeType)
{
    veil.closeAboutWindow();
}

void TamskVstAudioProcessorEditor::focusOfChildComponentChanged (FocusChangeType)
{
    // A focus change inside the About window itself (its links) keeps it open.
    veil.closeAboutWindowUnlessFocused();
}

void TamskVstAudioProcessorEditor::showAboutWindow()
{
    // Fixed size, centred: at 860 by 405 the window opens at x 330, y 122.
    const juce::Rectangle<int> bounds ((int) trunc ((float) (getWidth() - 200) * 0.5f), (int) trunc ((float) (getHeight() - 160) * 0.5f), 200, 160);

    // The veil covers every control; the window lies above it.
    if (auto* window = veil.toggleAboutWindow (*this, bounds, "1.0.4", kitConfig))
    {
        // The window is raised last so that it ends up on top. Passing false raises without asking
        // for keyboard focus, since a focus change may close the window again.
        veil.toFront (false);
        window->toFront (false);
    }
}

// Tells a host which parameter belongs to the control it asks about. A control takes part only if
// its component ID is in the list and equals an existing parameter ID; otherwise the result is -1,
// meaning no parameter.
int TamskVstAudioProcessorEditor::getControlParameterIndex (juce::Component& c)
{
    static const char* const mapped[] = { "offset", "sensitivity", "speed", "broadband_release", "makeup_gain", "makeup_gain_static",
                                          "offset_low", "offset_mid", "offset_high", "sensitivity_low", "sensitivity_mid",
                                          "sensitivity_high", "low_speed", "mid_speed", "high_speed" };
    const auto id = c.getComponentID();

    for (const char* m : mapped)
        if (id == m)
            if (auto* param = processor.parameters.getParameter (m))
                return param->getParameterIndex();

    return -1;
}

//==============================================================================================
void TamskVstAudioProcessorEditor::takeSnapshot()
{
    {
        // The buffer has the size of the full published curve, although setStaticCurve() uses only
        // its first part.
        float curve[SpectralEqEngine::numBins];
        processor.masterEngine.publishedCurve.read (curve);
        processor.setStaticCurve (curve); // the first 309 points
    }

    // Curve and make-up gain are in place before the mode changes, so static mode starts with the
    // snapshot and not with the curve it replaced. The undo steps belong to that earlier curve and
    // are dropped. Both make-up parameters have the same range and step, so the value carries over
    // unchanged.
    setPlain (processor.params.makeupGainStatic, processor.params.makeupGain.get());
    staticDisplay.updateCurves();
    staticDisplay.clearUndo();
    setPlain (processor.params.staticMode, 1.0f);

    if (switchHintShown)
        return;

    // The hint is shown once per user; the box is asynchronous (no modal loop inside a host),
    // and its callback does nothing once the editor has gone.
    switchHintShown = true;
    // Set before the box opens, so a second snapshot taken meanwhile does not open another. The
    // highlight stays until the box is dismissed.
    modeSwitch.highlighted = true;
    modeSwitch.repaint();

    // Without a settings file the hint is remembered only for the life of this editor.
    if (auto* file = settings.getUserSettings())
        file->setValue ("SwitchHint", 1);

    juce::Component::SafePointer<TamskVstAudioProcessorEditor> safeThis (this);
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, "Hint",
                                            "You can get back to dynamic mode by\n using the switch button in the bottom right corner.", "OK",
                                            this, juce::ModalCallbackFunction::create ([safeThis] (int) {
                                                if (safeThis != nullptr)
                                                {
                                                    safeThis->modeSwitch.highlighted = false;
                                                    safeThis->modeSwitch.repaint();
                                                }
                                            }));
}
} // namespace casmirel
