/*
 * Builds and draws the plug-in window and ties its controls to the processor's parameters. Sliders
 * and toggles follow their parameters through attachments, while the amp type selector writes its
 * parameter itself and polls it for outside changes. The oscilloscope polls a fifo that the
 * processor fills only while the editor has visualizerActive set, so opening and closing the
 * window switches the feed on and off. The window size is a stored choice, applied as JUCE's
 * desktop-wide scale factor over a fixed 300 x 550 layout.
 */
#include "ulvento/PluginEditor.h"

#include <qv_ui/Resources.h>
#include <qv_ui/SettingsFile.h>

#include <ulvento_resources.h>

#include <cmath>

namespace ulvento
{
namespace
{
    const juce::Colour cyan (0xff00ffff);
    const juce::Colour white (0xffffffff);
    const juce::Colour black (0xff000000);
    const juce::Colour faintWhite (0x66ffffff);

} // namespace

//==============================================================================
void ScaleButtonLF::drawTickBox (juce::Graphics& g, juce::Component&, float, float, float w, float, bool ticked, bool,
                                 bool highlighted, bool)
{
    const juce::Rectangle<float> band (0.0f, 0.0f, w, 12.0f);
    g.setColour (white);
    g.setFont (juce::Font (11.0f));
    // Under the mouse the glyph gives way to a hint naming the size a click leads to, so the
    // ticked (large) state offers 1x.
    if (highlighted)
    {
        g.setColour (black);
        g.fillRect (band);
        g.setColour (cyan);
        g.drawText (ticked ? "switch to 1x UI size" : "switch to 1.5x UI size", band, juce::Justification::left, true);
        return;
    }
    g.setFont (juce::Font (14.0f));
    g.drawText (ticked ? "-" : "+", band, juce::Justification::left, true);
}

//==============================================================================
const std::array<float, 200>& Oscilloscope2D::edgeWindowValues()
{
    // A logistic fade-in built once, on the first call, and shared by every oscilloscope. It rises
    // from about 0.007 at index 0 through 0.5 midway to about 0.993 at index 199, so the trace
    // ends are pulled almost to the centre line.
    static const auto values = [] {
        std::array<float, 200> w {};
        for (int i = 0; i < 200; ++i)
            w[(size_t) i] = (float) (1.0 / (1.0 + std::exp (-(-5.0 + 10.0 * i / 199.0))));
        return w;
    }();
    return values;
}

Oscilloscope2D::Oscilloscope2D (VisualizerFifo* feed)
    : fifo (feed), edgeWindow (edgeWindowValues().begin(), edgeWindowValues().end())
{
    // A cut-off of a 48th of the rate (only the ratio enters the coefficients).
    smoothingFilter.setCoefficients (juce::IIRCoefficients::makeLowPass (48.0, 1.0, 1.0));
    // Every 65 ms, about 15 updates a second.
    startTimer (65);
}

Oscilloscope2D::~Oscilloscope2D()
{
    fifo = nullptr;
}

void Oscilloscope2D::timerCallback()
{
    if (fifo == nullptr)
        return;
    if (updateTrace())
        repaint();
}

// Returns whether the picture has to be redrawn. The order of the steps matters: the peak is taken
// after smoothing and limiting but before the edge fade, so a peak near either end still counts in
// full.
bool Oscilloscope2D::updateTrace()
{
    if (fifo == nullptr)
        return true;
    fifo->copyLatest (scopeBuffer);

    std::fill (trace.begin(), trace.end(), 0.0f);
    // The channels are summed, not averaged; the factor 0.125 further down brings the sum into
    // drawing range.
    juce::FloatVectorOperations::add (trace.data(), scopeBuffer.getReadPointer (0), 512);
    juce::FloatVectorOperations::add (trace.data(), scopeBuffer.getReadPointer (1), 512);

    // Zero phase: forwards, then backwards, from rest each time.
    for (int pass = 0; pass < 2; ++pass)
    {
        smoothingFilter.reset();
        smoothingFilter.processSamples (trace.data(), 512);
        // The reversal after the second pass puts the trace back into time order.
        std::reverse (trace.begin(), trace.end());
    }

    peakValue = 0.0f;
    for (auto& sample : trace)
    {
        // Soft limiting: above 0.9 the slope drops to a fifth. A channel sum of 8 becomes 1.0 and
        // is drawn at 0.92; a sum of 11.2 becomes 1.4 and just reaches 1.0, where the clamp takes
        // over.
        double x = (double) (sample * 0.125f);
        if (x > 0.9)
            x = (x - 0.9) / 5.0 + 0.9;
        if (x < -0.9)
            x = (x + 0.9) / 5.0 - 0.9;
        sample = juce::jlimit (-1.0f, 1.0f, (float) x);
        // The peak keeps its sign, because paint uses it to place the bright centre of the
        // gradients above or below the middle line.
        if (std::fabs (sample) > std::fabs (peakValue))
            peakValue = sample;
    }

    for (int i = 0; i < 200; ++i)
        trace[(size_t) i] *= edgeWindow[(size_t) i];
    // Mirrors the fade at the right end: index 511 takes window value 1 and index 313 takes value
    // 199.
    for (int i = 1; i < 200; ++i)
        trace[(size_t) (512 - i)] *= edgeWindow[(size_t) i];

    // The first silent update after a signal still asks for a repaint, so that the last waveform
    // is replaced by a flat line. Further silent updates return false and cost no drawing.
    if (peakValue == 0.0f)
    {
        if (traceHadSignal)
        {
            traceHadSignal = false;
            return true;
        }
        return false;
    }
    traceHadSignal = true;
    return true;
}

// Adds one open line across the component to the path. The bulge bends it away from the plain
// trace, so that several strokes with different bulges fan out in the middle and meet at the ends.
void Oscilloscope2D::buildTracePath (juce::Path& path, float bulge, float verticalOffset, float inset) const
{
    const int w = getWidth(), h = getHeight();
    const int h2 = h / 2;
    bool first = true;
    for (int x = (int) ((float) margin + inset); (float) x < (float) (w - margin) - inset; x += pointSpacing)
    {
        const int d = x - margin;
        const int span = w - 2 * margin;
        // Maps the pixel's place between the margins to one of the 512 trace samples; the clamp
        // covers positions that fall outside the span.
        const int index = juce::jlimit (0, 511, (int) ((float) d / (float) span * 512.0f));
        // The bulge ramps up over this many pixels from each side, which leaves a plateau of about
        // 10 pixels in the middle at full bulge.
        const int half = span / 2 - 5;
        float offset = bulge;
        if (d < half)
            offset = (float) d * bulge / (float) half;
        if ((w - margin - x) < half)
            offset = (float) (w - margin - x) * bulge / (float) half;
        // Full scale stays 15 pixels clear of the top and bottom edges. Screen y grows downwards,
        // so positive samples are drawn below the middle.
        const float y = (float) (h2 - 15) * trace[(size_t) index] + (float) h2 + offset + verticalOffset;
        if (first)
            path.startNewSubPath ((float) x, y);
        else
            path.lineTo ((float) x, y);
        first = false;
    }
}

void Oscilloscope2D::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const int h2 = h / 2, w2 = w / 2, w4 = w / 4;
    g.setColour (black);
    g.fillRect (0, 0, w, h);

    auto stroke = [&] (juce::Colour centre, float cx, float cy, juce::Colour edge, float ex, float ey, float bulge,
                       float thickness) {
        // The last argument makes the gradient radial: the centre colour sits at (cx, cy) and
        // fades to the edge colour at the distance of (ex, ey).
        g.setGradientFill (juce::ColourGradient (centre, cx, cy, edge, ex, ey, true));
        juce::Path path;
        buildTracePath (path, bulge, 0.0f, 0.0f);
        g.strokePath (path, juce::PathStrokeType (thickness));
    };

    // This gradient is never painted; it serves as a colour table from dark cyan to black.
    const juce::ColourGradient glowRamp (juce::Colour (0xff467878), 0.0f, 0.0f, black, 1.0f, 0.0f, false);
    const float cy = (float) (h2 - 15) * peakValue + (float) h2;
    for (int i = 1; i <= 16; ++i)
    {
        // The fourth root moves the lookup quickly towards black: stroke 1 reads the ramp at about
        // 0.47 and stroke 16 at about 0.95, which keeps the halo dim.
        const auto glow = glowRamp.getColourAtPosition (std::pow ((double) i / 20.0, 0.25));
        const auto edge = glow.darker (0.4f);
        // Bulges run from 3 to 18 pixels on both sides. The lines are 2 pixels thick and 1 pixel
        // apart, so neighbours overlap and the halo has no gaps.
        stroke (glow, (float) w2, cy + (float) i, edge, 0.0f, (float) h2, (float) (i + 2), 2.0f);
        stroke (glow, (float) w2, cy - (float) i, edge, 0.0f, (float) h2, (float) -(i + 2), 2.0f);
    }

    const float coreY = (float) (h2 - 30) * peakValue + (float) h2;
    // The core is painted after the glow and from the outside in, so that the thin white line ends
    // up on top.
    stroke (cyan, (float) w2, coreY, juce::Colour (0xff007878), 0.0f, (float) h2, 2.0f, 1.0f);
    stroke (cyan, (float) w2, coreY, juce::Colour (0xff007878), 0.0f, (float) h2, -2.0f, 1.0f);
    stroke (cyan, (float) w2, coreY, juce::Colour (0xff009696), 0.0f, (float) h2, 1.0f, 2.0f);
    stroke (cyan, (float) w2, coreY, juce::Colour (0xff009696), 0.0f, (float) h2, -1.0f, 2.0f);
    stroke (white, (float) w2, coreY, juce::Colour (0xff00c8c8), (float) w4, (float) h2, 0.0f, 1.0f);

    g.setColour (juce::Colour (0xff969696));
    g.drawRect (juce::Rectangle<float> (1.0f, 1.0f, (float) (w - 2), (float) (h - 2)), 2.0f);
}

//==============================================================================
TubeSelectorComponent::TubeSelectorComponent (TamskVstAudioProcessor& p) : processor (p)
{
    // The label goes in first because it fills the whole component; the arrows added after it lie
    // above and receive their clicks.
    addAndMakeVisible (label);
    addAndMakeVisible (leftArrow);
    addAndMakeVisible (rightArrow);
    label.setText ({}, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);

    const auto leftImage = quenvald::ui::getResourceImage ("arrow_left_png");
    const auto rightImage = quenvald::ui::getResourceImage ("arrow_right_png");
    // The images scale with the button and keep their proportions; hovering tints them cyan and
    // pressing fades them to 0.7. The final 0.0 is the hit-test alpha threshold, so transparent
    // pixels of the arrow can be clicked too.
    leftArrow.setImages (false, true, true, leftImage, 1.0f, juce::Colour (0x00000000), leftImage, 1.0f, cyan, leftImage,
                         0.7f, juce::Colour (0x00000000), 0.0f);
    rightArrow.setImages (false, true, true, rightImage, 1.0f, juce::Colour (0x00000000), rightImage, 1.0f, cyan,
                          rightImage, 0.7f, juce::Colour (0x00000000), 0.0f);

    displayedAmpType = (int) processor.parameters.getRawParameterValue (ids::ampType)->load();
    updateLabel();

    rightArrow.onClick = [this] { stepAmpType (1); };
    leftArrow.onClick = [this] { stepAmpType (-1); };
    startTimer (500);
}

void TubeSelectorComponent::paint (juce::Graphics& g)
{
    g.setColour (black);
    g.fillAll();
    g.setColour (faintWhite);
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, (float) getWidth(), (float) getHeight()), 1.0f);
}

void TubeSelectorComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    label.setBounds (0, 0, w, h);
    // Trims 2 pixels from the bottom and then from the top without letting the height go negative:
    // 17 leaves 13, while 3 leaves 0.
    const int b = std::min (2, h);
    const int h1 = h - b;
    const int t = std::min (2, h1);
    const int h2 = h1 - t;
    leftArrow.setBounds (0, t, 20, h2);
    rightArrow.setBounds (w - 20, t, 20, h2);
}

void TubeSelectorComponent::stepAmpType (int delta)
{
    // Stepping wraps at both ends: from 2 forwards to 0, from 0 backwards to 2.
    int n = displayedAmpType + delta;
    if (n > 2)
        n = 0;
    else if (n < 0)
        n = 2;
    // The value is the plain index 0 to 2, not a normalised 0 to 1 position.
    processor.parameters.getParameterAsValue (ids::ampType).setValue (n);
    // Updating the shown index here changes the text at once instead of at the next half-second
    // poll.
    displayedAmpType = n;
    updateLabel();
}

void TubeSelectorComponent::updateLabel()
{
    // An index outside the table leaves the previous text standing.
    if (displayedAmpType >= 0 && displayedAmpType <= 2)
        label.setText (ampTypeName (displayedAmpType), juce::dontSendNotification);
}

void TubeSelectorComponent::timerCallback()
{
    // Picks up changes made elsewhere, such as host automation or a restored state, and touches
    // the label only when the index differs.
    const int v = (int) processor.parameters.getRawParameterValue (ids::ampType)->load();
    if (v == displayedAmpType)
        return;
    displayedAmpType = v;
    updateLabel();
}

//==============================================================================
quenvald::ui::KitConfig TamskVstAudioProcessorEditor::kitConfig()
{
    // The preamplifiers' form of the kit: six theme colours, the framework's own combo boxes and
    // menus, toggle text min(0.75 x height, 12), the knob and the bypass switch of their size.
    auto config = quenvald::ui::makePreamplifierKitConfig();
    config.product.identifier = "Ulvento";
    config.product.displayName = "Ulvento";
    config.product.version = version;
    config.product.mailSubject = "Ulvento Version:";
    return config;
}

bool TamskVstAudioProcessorEditor::hostHidesMonoToggle (juce::PluginHostType::HostType type) noexcept
{
    // Overwriting the detected host with the given type makes the answer depend on the argument
    // alone, while JUCE's own checks still cover the various releases of each host.
    juce::PluginHostType host;
    host.type = type;
    return host.isProTools() || host.isCubase() || host.isNuendo();
}

TamskVstAudioProcessorEditor::TamskVstAudioProcessorEditor (TamskVstAudioProcessor& p)
    : AudioProcessorEditor (p),
      audioProcessor (p),
      tubeVisualizer (p),
      editorLookAndFeel (kitConfig()),
      switchButtonLookAndFeel (kitConfig()),
      driveKnob (kitConfig()),
      tubeSelector (p),
      oscilloscope (p.visualizerFifo.get()),
      monoShown (! hostHidesMonoToggle (p.getHostType()))
{
    // Setting the size already runs resized(), before any child has been added. That works because
    // the child components are members and exist by now.
    setSize (baseWidth, baseHeight);
    // The framework's default while this editor is open (another open editor's theme takes it
    // back when this one closes).
    editorLookAndFeel.installAsDefault();
    logoImage = juce::ImageCache::getFromMemory (BinaryData::logo_round_png, BinaryData::logo_round_pngSize);
    titleImage = juce::ImageCache::getFromMemory (BinaryData::title_png, BinaryData::title_pngSize);

    addAndMakeVisible (oscilloscope);
    scaleToggle.setLookAndFeel (&scaleButtonLookAndFeel);
    scaleToggle.onClick = [this] { onScaleToggleClicked(); };

    addAndMakeVisible (driveKnob);
    driveKnob.setLabelText ("Drive");

    addAndMakeVisible (gainSlider);
    gainSlider.captionLabel.setText ("Gain", juce::dontSendNotification);
    gainSlider.setTextValueSuffix ("dB");
    addAndMakeVisible (mixSlider);
    mixSlider.captionLabel.setText ("Mix", juce::dontSendNotification);
    mixSlider.setTextValueSuffix ("%");
    addAndMakeVisible (tubeSelector);

    auto& params = audioProcessor.parameters;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    // An attachment gives its slider the parameter's range and current value, then keeps the two
    // in step in both directions.
    driveAttachment = std::make_unique<SliderAttachment> (params, ids::drive, driveKnob);
    gainAttachment = std::make_unique<SliderAttachment> (params, ids::outputGain, gainSlider);
    mixAttachment = std::make_unique<SliderAttachment> (params, ids::mix, mixSlider);

    addAndMakeVisible (bypassToggle);
    if (monoShown)
        addAndMakeVisible (monoToggle);
    addAndMakeVisible (hqToggle);
    monoToggle.setButtonText ("Mono Mode");
    hqToggle.setButtonText ("HQ Mode");
    bypassToggle.setLookAndFeel (&switchButtonLookAndFeel);

    bypassAttachment = std::make_unique<ButtonAttachment> (params, ids::bypass, bypassToggle);
    // Attached even where the toggle is not shown, so its state follows the parameter in every
    // host.
    monoAttachment = std::make_unique<ButtonAttachment> (params, ids::monoMode, monoToggle);
    hqAttachment = std::make_unique<ButtonAttachment> (params, ids::hq, hqToggle);

    // Added without being made visible; the overlay has no part in the window until the About
    // window is asked for.
    addChildComponent (overlay);

    // The settings file has to be set up before the stored scale is read from it.
    initialiseSettingsFile();
    const auto stored = loadUiScaling();
    if (stored == "1x")
    {
        setUiScale (1.0f);
        scaleToggle.setToggleState (false, juce::dontSendNotification);
    }
    // The stored word "2x" stands for a factor of 1.6. Any other text than the two known words
    // leaves scale and toggle as they are. The toggle is set without notification, since a click
    // message would run setUiScale a second time.
    if (stored == "2x")
    {
        setUiScale (1.6f);
        scaleToggle.setToggleState (true, juce::dontSendNotification);
    }
    addAndMakeVisible (scaleToggle);

    // The fifo is emptied before the flag lets the processor push into it, so the scope starts
    // without remains of an earlier session.
    audioProcessor.visualizerFifo->reset();
    audioProcessor.visualizerActive.store (true);
}

TamskVstAudioProcessorEditor::~TamskVstAudioProcessorEditor()
{
    overlay.closeAboutWindow();
    // JUCE requires that no component still refers to a look-and-feel when that object is
    // destroyed, so both toggles let go of theirs first.
    bypassToggle.setLookAndFeel (nullptr);
    scaleToggle.setLookAndFeel (nullptr);
    // The attachments refer to both the controls and the parameters, so they go while both still
    // exist.
    bypassAttachment.reset();
    gainAttachment.reset();
    driveAttachment.reset();
    hqAttachment.reset();
    monoAttachment.reset();
    mixAttachment.reset();
    audioProcessor.visualizerActive.store (false);
    editorLookAndFeel.releaseDefault();
}

void TamskVstAudioProcessorEditor::initialiseSettingsFile()
{
    quenvald::ui::initialiseSettingsFile (settings, "Ulvento");
}

juce::String TamskVstAudioProcessorEditor::loadUiScaling()
{
    return quenvald::ui::loadUiScaling (settings);
}

void TamskVstAudioProcessorEditor::saveUiScaling (const juce::String& value)
{
    quenvald::ui::saveUiScaling (settings, value);
}

void TamskVstAudioProcessorEditor::setUiScale (float s)
{
    // The desktop-wide factor alone makes the window 480 x 880 at 1.6: the editor keeps its
    // 300 x 550 base size (sized 480 x 880 as well, a host would open it at 768 x 1408 with the
    // panel drawn in its top-left 480 x 880).
    setBounds (getX(), getY(), baseWidth, baseHeight);
    // The factor belongs to JUCE's shared Desktop object, so it acts on all windows of this JUCE
    // instance, not on this editor alone.
    auto& desktop = juce::Desktop::getInstance();
    if (desktop.getGlobalScaleFactor() != s)
        desktop.setGlobalScaleFactor (s);
    setBounds (getX(), getY(), baseWidth, baseHeight);
    // Only exactly 1.0 and factors above 1.5 are remembered; a factor in between would be applied
    // but not stored.
    if (s == 1.0f)
        saveUiScaling ("1x");
    if (s > 1.5f)
        saveUiScaling ("2x");
    // Called directly because setBounds skips the callback when the size has not changed, which is
    // the normal case here.
    resized();
}

void TamskVstAudioProcessorEditor::onScaleToggleClicked()
{
    // The button has already flipped its state when the click callback runs, so the state read
    // here is the new one.
    setUiScale (scaleToggle.getToggleState() ? 1.6f : 1.0f);
}

void TamskVstAudioProcessorEditor::resized()
{
    // The layout uses the fixed base size, and many vertical positions are offsets from the width
    // of 300: the scope ends at y 365, the knob starts at 399 and the toggle row at 529.
    const int W = baseWidth, H = baseHeight;
    tubeSelector.setBounds (65, 73, W - 130, 17);
    oscilloscope.setBounds (20, 105, W - 40, W - 40);
    bypassToggle.setBounds (W - 60, 8, 70, 35);
    overlay.setBounds (0, 0, W, H);
    driveKnob.setBounds (W / 2 - 36, W + 99, 72, 70);
    mixSlider.setBounds (47, W + 191, W - 56, 13);
    gainSlider.setBounds (47, W + 210, W - 56, 13);
    scaleToggle.setBounds (2, 0, 95, 13);

    const juce::Rectangle<int> row (65, W + 229, W - 120, 15);
    auto place = [] (juce::Component& c, juce::Rectangle<int> cell) {
        // Centres a 90 x 15 control in its cell.
        c.setBounds (cell.getX() + (cell.getWidth() - 90) / 2, cell.getY() + (cell.getHeight() - 15) / 2, 90, 15);
    };
    if (monoShown)
    {
        // Each half is 90 pixels wide, exactly one control, so HQ starts at x 65 and Mono at 155.
        const int half = (W - 120) / 2;
        place (hqToggle, row.withWidth (half));
        place (monoToggle, row.withTrimmedLeft (half));
    }
    else
    {
        // Alone in the row, HQ gets a cell of 165 pixels from x 80, which puts it at x 117.
        place (hqToggle, { 80, W + 229, std::max (0, W - 135), 15 });
    }
}

void TamskVstAudioProcessorEditor::paint (juce::Graphics& g)
{
    const float W = (float) baseWidth, H = (float) baseHeight;
    // The radial background is centred at (150, 235), the middle of the oscilloscope, and reaches
    // its dark edge 150 pixels out.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff464646), W / 2, H / 2 - 40, juce::Colour (0xff060606), W / 2,
                                             H / 2 - 40 + W / 2, true));
    g.fillRect (getLocalBounds());

    g.setColour (black);
    g.fillRect (juce::Rectangle<float> (0, 0, W, 55));
    g.setColour (faintWhite);
    g.fillRect (juce::Rectangle<float> (0, 54, W, 1));

    g.setColour (white);
    g.drawImageWithin (logoImage, 8, 6, 43, 43, juce::RectanglePlacement::centred);
    g.drawImageWithin (titleImage, (int) W / 2 - 70, 12, 140, 35, juce::RectanglePlacement::centred);

    g.setColour (black);
    // The lower band starts at y 481, so the mix and gain sliders and the toggle row sit on it.
    g.fillRect (juce::Rectangle<float> (0, H - 69, W, 69));
    g.setColour (faintWhite);
    g.fillRect (juce::Rectangle<float> (0, H - 69, W, 1));
}

void TamskVstAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    // Presses on the children reach them; this sees the editor's own background only.
    const auto x = juce::roundToInt (e.position.x), y = juce::roundToInt (e.position.y);
    // The hot zone takes in the logo, part of the title and a strip below the 55 pixel header. A
    // press on any other piece of background closes the About window.
    if (x < 160 && y < 70)
        showAboutWindow();
    else
        overlay.closeAboutWindow();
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

void TamskVstAudioProcessorEditor::showAboutWindow()
{
    // Centred in the base size, the window's top left corner lands at (50, 195).
    const auto bounds = juce::Rectangle<int> (200, 160).withCentre (juce::Rectangle<int> (baseWidth, baseHeight).getCentre());

    // The veil covers every control but the scale toggle; the window lies above both.
    if (auto* window = overlay.toggleAboutWindow (*this, bounds, version, kitConfig()))
    {
        // The call made last ends up on top, so this order must stay. Passing false leaves the
        // keyboard focus alone; a focus change would run the handlers above that close the window.
        overlay.toFront (false);
        scaleToggle.toFront (false);
        window->toFront (false);
    }
}

juce::AudioProcessorEditor* TamskVstAudioProcessor::createEditor()
{
    // The caller takes ownership of the new editor, as JUCE expects of createEditor.
    return new TamskVstAudioProcessorEditor (*this);
}
} // namespace ulvento
