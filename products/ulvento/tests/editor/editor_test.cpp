// Ulvento's editor on the real processor: its children, bounds and stacking at both UI scales
// and in the hosts without a Mono toggle, what it and its widgets draw, the amp selector, the
// oscilloscope's trace, the UI scale and its settings file, the display feed, the About window
// and the tube display.
#include "ulvento/PluginEditor.h"

#include <gui_test_runner.h>
#include <message_pump.h>
#include <processor_test_utils.h>
#include <signal_test_utils.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace ulvento;

namespace
{
// The settings file lives under HOME: each test gets its own.
struct TempHome
{
    TempHome() : dir (juce::File::createTempFile ("home"))
    {
        dir.createDirectory();
        old = juce::SystemStats::getEnvironmentVariable ("HOME", {});
        setenv ("HOME", dir.getFullPathName().toRawUTF8(), 1);
        unsetenv ("XDG_CONFIG_HOME");
    }
    ~TempHome()
    {
        setenv ("HOME", old.toRawUTF8(), 1);
        dir.deleteRecursively();
    }
    juce::File dir;
    juce::String old;
};

juce::MouseEvent pressAt (juce::Component& c, juce::Point<float> pos)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, juce::ModifierKeys(),
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, pos, now, 1,
                             false);
}

// Holds the level the tube display reads, as the processor's input level would.
struct LevelSource
{
    float level = 0.0f;
    bool bypassed = false;
    TubeVisualizer make()
    {
        return TubeVisualizer ([this] { return level; }, [this] { return bypassed; });
    }
};

// Renders a component into an image at its size.
juce::Image render (juce::Component& c, float scale = 1.0f)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, scale);
}

// Feeds `seconds` of a loud tone through the processor in 512-sample blocks.
void feed (TamskVstAudioProcessor& p, double seconds, float amplitude = 0.5f)
{
    const auto x = quenvald::test::sine ((int) (48000 * seconds), 220.0, 48000.0, amplitude);
    quenvald::test::streamThrough (p, { x, x }, { 512 });
}
} // namespace

TEST (UlventoEditor, ChildrenBoundsAndStackingInEveryHost)
{
    TempHome home;
    using Host = juce::PluginHostType;
    struct Case
    {
        Host::HostType host;
        bool mono;
    };
    for (const auto& c : { Case { Host::UnknownHost, true }, Case { Host::Reaper, true }, Case { Host::AvidProTools, false },
                           Case { Host::SteinbergCubase10, false }, Case { Host::SteinbergCubase5Bridged, false },
                           Case { Host::SteinbergCubaseGeneric, false }, Case { Host::SteinbergNuendo5, false },
                           Case { Host::SteinbergNuendoGeneric, false } })
    {
        TamskVstAudioProcessor p;
        p.setHostType (c.host);
        TamskVstAudioProcessorEditor e (p);
        EXPECT_EQ (TamskVstAudioProcessorEditor::hostHidesMonoToggle (c.host), ! c.mono);
        EXPECT_EQ (e.getBounds(), juce::Rectangle<int> (0, 0, 300, 550));
        EXPECT_EQ (e.tubeSelector.getBounds(), juce::Rectangle<int> (65, 73, 170, 17));
        EXPECT_EQ (e.oscilloscope.getBounds(), juce::Rectangle<int> (20, 105, 260, 260));
        EXPECT_EQ (e.bypassToggle.getBounds(), juce::Rectangle<int> (240, 8, 70, 35));
        EXPECT_EQ (e.overlay.getBounds(), juce::Rectangle<int> (0, 0, 300, 550));
        EXPECT_EQ (e.driveKnob.getBounds(), juce::Rectangle<int> (114, 399, 72, 70));
        EXPECT_EQ (e.mixSlider.getBounds(), juce::Rectangle<int> (47, 491, 244, 13));
        EXPECT_EQ (e.gainSlider.getBounds(), juce::Rectangle<int> (47, 510, 244, 13));
        EXPECT_EQ (e.scaleToggle.getBounds(), juce::Rectangle<int> (2, 0, 95, 13));
        EXPECT_EQ (e.monoToggle.getParentComponent() == &e, c.mono) << c.host;
        if (c.mono)
        {
            EXPECT_EQ (e.hqToggle.getBounds(), juce::Rectangle<int> (65, 529, 90, 15));
            EXPECT_EQ (e.monoToggle.getBounds(), juce::Rectangle<int> (155, 529, 90, 15));
        }
        else
        {
            EXPECT_EQ (e.hqToggle.getBounds(), juce::Rectangle<int> (117, 529, 90, 15)) << c.host;
        }
        EXPECT_EQ (e.monoToggle.getButtonText(), "Mono Mode");
        EXPECT_EQ (e.hqToggle.getButtonText(), "HQ Mode");
        EXPECT_FALSE (e.getTubeVisualizer().isShowing());
        EXPECT_EQ (e.getTubeVisualizer().getParentComponent(), nullptr);

        // Back to front: the scope, the controls, the veil, the scale toggle.
        std::vector<juce::Component*> order { &e.oscilloscope, &e.driveKnob, &e.gainSlider, &e.mixSlider, &e.tubeSelector,
                                              &e.bypassToggle };
        if (c.mono)
            order.push_back (&e.monoToggle);
        order.insert (order.end(), { &e.hqToggle, &e.overlay, &e.scaleToggle });
        int last = -1;
        for (auto* child : order)
        {
            const int index = e.getIndexOfChildComponent (child);
            EXPECT_GT (index, last) << c.host;
            last = index;
        }
        EXPECT_EQ (last, e.getNumChildComponents() - 1);
        EXPECT_FALSE (e.overlay.isVisible());
    }
}

TEST (UlventoEditor, ControlsCarryTheirCaptionsSuffixesAndParameters)
{
    TempHome home;
    TamskVstAudioProcessor p;
    TamskVstAudioProcessorEditor e (p);
    e.setVisible (true);

    // The Drive caption sits above the knob, the slider captions on their left, all shown.
    auto& drive = e.driveKnob.getCaption();
    EXPECT_EQ (drive.getText(), "Drive");
    EXPECT_EQ (drive.getParentComponent(), &e);
    EXPECT_TRUE (drive.isVisible());
    EXPECT_EQ (drive.getBottom(), e.driveKnob.getY());
    EXPECT_EQ (drive.getFont().getHeight(), 16.0f);
    for (auto* s : { &e.gainSlider, &e.mixSlider })
    {
        EXPECT_EQ (s->captionLabel.getParentComponent(), &e);
        EXPECT_TRUE (s->captionLabel.isVisible());
        EXPECT_EQ (s->captionLabel.getRight(), s->getX());
        EXPECT_EQ (s->captionLabel.getY(), s->getY());
        EXPECT_EQ (s->getSliderStyle(), juce::Slider::LinearHorizontal);
    }
    EXPECT_EQ (e.gainSlider.captionLabel.getText(), "Gain");
    EXPECT_EQ (e.mixSlider.captionLabel.getText(), "Mix");
    EXPECT_EQ (e.gainSlider.getTextValueSuffix(), "dB");
    EXPECT_EQ (e.mixSlider.getTextValueSuffix(), "%");
    EXPECT_EQ (e.driveKnob.getTextValueSuffix(), "");
    EXPECT_EQ (e.driveKnob.getTextFromValue (4.0), "4.00");

    // Each control moves its parameter.
    e.driveKnob.setValue (6.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("input_gain")->load(), 6.5f);
    e.gainSlider.setValue (-3.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("output_gain")->load(), -3.0f);
    e.mixSlider.setValue (25.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("mix")->load(), 25.0f);
    for (auto [button, id] : { std::pair<juce::Button*, const char*> { &e.bypassToggle, "bypass" },
                               { &e.hqToggle, "hq" }, { &e.monoToggle, "mono_mode" } })
    {
        button->setToggleState (true, juce::sendNotificationSync);
        EXPECT_EQ (p.parameters.getRawParameterValue (id)->load(), 1.0f) << id;
    }
}

TEST (UlventoEditor, PanelAndTogglesDraw)
{
    TempHome home;
    TamskVstAudioProcessor p;
    TamskVstAudioProcessorEditor e (p);
    e.setVisible (true);
    const auto image = render (e);
    ASSERT_EQ (image.getWidth(), 300);
    // Black header and footer with a faint white line; the gradient between them, brightest
    // near its centre (150, 235) and dark at the corners.
    EXPECT_EQ (image.getPixelAt (150, 2).getARGB(), 0xff000000u);
    EXPECT_EQ (image.getPixelAt (150, 530).getARGB(), 0xff000000u);
    EXPECT_GT (image.getPixelAt (150, 54).getBrightness(), 0.3f);
    EXPECT_GT (image.getPixelAt (10, 481).getBrightness(), 0.3f);
    EXPECT_GT (image.getPixelAt (150, 380).getBrightness(), image.getPixelAt (2, 470).getBrightness());
    // The title lettering is drawn in the header's middle.
    bool lettering = false;
    for (int x = 80; x < 220 && ! lettering; ++x)
        for (int y = 12; y < 47 && ! lettering; ++y)
            lettering = image.getPixelAt (x, y).getBrightness() > 0.9f;
    EXPECT_TRUE (lettering);

    // The HQ toggle: a rounded box, with a cyan dot once ticked.
    auto box = [&] { return render (e.hqToggle); };
    const auto off = box();
    const float edge = 1.1f * std::min (0.75f * 15.0f, 12.0f);
    const int cx = juce::roundToInt (4.0f + edge / 2), cy = juce::roundToInt (7.5f);
    EXPECT_LT (off.getPixelAt (cx, cy).getGreen(), 100);
    e.hqToggle.setToggleState (true, juce::dontSendNotification);
    const auto on = box();
    EXPECT_EQ (on.getPixelAt (cx, cy).getARGB(), 0xff00ffffu);
}

TEST (UlventoEditor, ScaleAndHintLookAndFeels)
{
    ScaleButtonLF look;
    juce::ToggleButton toggle;
    toggle.setLookAndFeel (&look);
    toggle.setBounds (0, 0, 95, 13);
    // Not highlighted: a white glyph on nothing (transparent); under the mouse a black band.
    const auto plain = render (toggle);
    EXPECT_EQ (plain.getPixelAt (60, 6).getAlpha(), 0);
    juce::Image hint (juce::Image::ARGB, 95, 13, true);
    {
        juce::Graphics g (hint);
        look.drawTickBox (g, toggle, 0, 0, 95, 13, false, true, true, false);
    }
    EXPECT_EQ (hint.getPixelAt (94, 5).getARGB(), 0xff000000u);
    EXPECT_EQ (hint.getPixelAt (94, 12).getAlpha(), 0); // the band is 12 pixels high
    toggle.setLookAndFeel (nullptr);
}

TEST (UlventoEditor, SelectorStepsRoundAndFollowsTheParameter)
{
    TempHome home;
    TamskVstAudioProcessor p;
    TubeSelectorComponent selector (p);
    selector.setBounds (0, 0, 170, 17);
    EXPECT_EQ (selector.getLabelText(), "Ghost");
    EXPECT_EQ (selector.getLeftArrow().getBounds(), juce::Rectangle<int> (0, 2, 20, 13));
    EXPECT_EQ (selector.getRightArrow().getBounds(), juce::Rectangle<int> (150, 2, 20, 13));
    EXPECT_EQ (selector.getLabel().getBounds(), juce::Rectangle<int> (0, 0, 170, 17));
    // Arrows over the label; an arrow turns cyan under the mouse.
    EXPECT_GT (selector.getIndexOfChildComponent (&selector.getLeftArrow()), selector.getIndexOfChildComponent (&selector.getLabel()));
    auto brightestIn = [] (const juce::Image& im) {
        juce::Colour best (0x00000000);
        for (int y = 0; y < im.getHeight(); ++y)
            for (int x = 0; x < im.getWidth(); ++x)
                if (im.getPixelAt (x, y).getAlpha() > best.getAlpha())
                    best = im.getPixelAt (x, y);
        return best;
    };
    auto& arrow = selector.getRightArrow();
    const auto normal = brightestIn (render (arrow));
    EXPECT_GT (normal.getBrightness(), 0.98f); // white
    EXPECT_LT (normal.getSaturation(), 0.02f);
    arrow.setState (juce::Button::buttonOver);
    const auto over = brightestIn (render (arrow)); // cyan under the mouse
    EXPECT_LT (over.getRed(), 8);
    EXPECT_GT (over.getGreen(), 245);
    EXPECT_GT (over.getBlue(), 245);
    arrow.setState (juce::Button::buttonDown);
    EXPECT_NEAR (brightestIn (render (arrow)).getFloatAlpha(), 0.7f, 0.01f); // 70 % while pressed
    arrow.setState (juce::Button::buttonNormal);

    selector.getRightArrow().triggerClick();
    quenvald::test::pump (50);
    EXPECT_EQ (p.parameters.getRawParameterValue ("amp_type")->load(), 0.0f);
    EXPECT_EQ (selector.getLabelText(), "Hybrid");
    selector.stepAmpType (-1);
    EXPECT_EQ (p.parameters.getRawParameterValue ("amp_type")->load(), 2.0f);
    EXPECT_EQ (selector.getLabelText(), "Ghost");
    selector.stepAmpType (1);
    selector.stepAmpType (1);
    EXPECT_EQ (selector.getLabelText(), "Vintage");

    quenvald::test::setParameter (p.parameters, "amp_type", 0.0f);
    EXPECT_EQ (selector.getLabelText(), "Vintage"); // until the next poll
    selector.poll();
    EXPECT_EQ (selector.getLabelText(), "Hybrid");

    // Black face, faint outline.
    const auto image = render (selector);
    EXPECT_EQ (image.getPixelAt (40, 8).getARGB(), 0xff000000u);
    EXPECT_GT (image.getPixelAt (40, 0).getBrightness(), 0.2f);
}

TEST (UlventoEditor, OscilloscopeTraceKneeFadeAndPeak)
{
    VisualizerFifo fifo (2, 16384);
    Oscilloscope2D scope (&fifo);
    scope.setSize (260, 260);
    EXPECT_EQ (scope.getTimerInterval(), 65);

    // A silent feed repaints once, then not again.
    EXPECT_TRUE (scope.updateTrace());
    EXPECT_FALSE (scope.updateTrace());

    // A constant block: the smoothed sum of both channels, x 0.125, through the knee and the
    // clamp, faded at both ends; the peak keeps its sign.
    auto push = [&] (float left, float right) {
        juce::AudioBuffer<float> b (2, 2048);
        for (int i = 0; i < 2048; ++i)
        {
            b.setSample (0, i, left);
            b.setSample (1, i, right);
        }
        fifo.pushBlock (b, 2048, 2);
    };
    const auto& window = Oscilloscope2D::edgeWindowValues();
    EXPECT_NEAR (window[0], 0.0066929f, 1e-6f);
    EXPECT_NEAR (window[199], 0.9933072f, 1e-6f);
    struct Case
    {
        float sum, scaled;
    };
    for (const auto& c : { Case { 7.2f, 0.9f }, Case { 8.0f, 0.92f }, Case { 16.0f, 1.0f }, Case { -10.0f, -0.97f } })
    {
        push (c.sum * 0.5f, c.sum * 0.5f);
        EXPECT_TRUE (scope.updateTrace());
        const auto& trace = scope.getTrace();
        // In the middle the zero-phase smoothing of a constant is the constant.
        EXPECT_NEAR (trace[256], c.scaled, 2e-3f) << c.sum;
        // Both ends faded to under a hundredth; indices 200 ... 312 are not faded.
        EXPECT_LT (std::fabs (trace[0]), 0.01f * std::fabs (c.scaled) + 1e-6f) << c.sum;
        EXPECT_LT (std::fabs (trace[511]), 0.01f * std::fabs (c.scaled) + 1e-6f) << c.sum;
        EXPECT_NEAR (trace[200], c.scaled, 2e-3f) << c.sum;
        // The peak (taken before the fades, the smoothing's overshoot at the ends included)
        // keeps the sign and is at least the plateau.
        EXPECT_EQ (scope.getPeakValue() > 0.0f, c.scaled > 0.0f) << c.sum;
        EXPECT_GE (std::fabs (scope.getPeakValue()), std::fabs (c.scaled) - 2e-3f) << c.sum;
        EXPECT_LE (std::fabs (scope.getPeakValue()), 1.0f) << c.sum;
    }

    // The path: points every second column from x = 1, positive values below the middle.
    juce::Path path;
    scope.buildTracePath (path, 0.0f, 0.0f, 0.0f);
    EXPECT_NEAR (path.getBounds().getX(), 1.0f, 1e-4f);
    EXPECT_NEAR (path.getBounds().getRight(), 257.0f, 1e-4f);
    EXPECT_GT (path.getBounds().getCentreY(), 15.0f);

    // Drawn: black inside a grey border, the trace glowing cyan.
    push (0.0f, 0.0f);
    push (0.5f, 0.5f);
    scope.updateTrace();
    const auto image = render (scope);
    EXPECT_EQ (image.getPixelAt (1, 130).getARGB(), 0xff969696u);
    EXPECT_EQ (image.getPixelAt (130, 20).getARGB(), 0xff000000u);
    bool cyanish = false;
    for (int y = 0; y < 260 && ! cyanish; ++y)
    {
        const auto px = image.getPixelAt (130, y);
        cyanish = px.getRed() < 80 && px.getGreen() > 200 && px.getBlue() > 200;
    }
    EXPECT_TRUE (cyanish);

    // A null feed: the timer does nothing and the scope still draws.
    Oscilloscope2D idle (nullptr);
    idle.setSize (100, 100);
    EXPECT_TRUE (idle.updateTrace());
    EXPECT_EQ (render (idle).getPixelAt (50, 10).getARGB(), 0xff000000u);
}

TEST (UlventoEditor, UiScaleIsStoredAndRestored)
{
    TempHome home;
    TamskVstAudioProcessor p;
    auto& desktop = juce::Desktop::getInstance();
    desktop.setGlobalScaleFactor (1.0f);
    const auto file = home.dir.getChildFile (".config/Quenvald/Ulvento.settings");
    {
        // First opening, no file: 300 x 550, toggle off, nothing written.
        TamskVstAudioProcessorEditor e (p);
        EXPECT_EQ (e.getWidth(), 300);
        EXPECT_FALSE (e.scaleToggle.getToggleState());
        EXPECT_FLOAT_EQ (desktop.getGlobalScaleFactor(), 1.0f);
        // A click switches to 1.6: the window is 480 x 880 through the desktop-wide factor,
        // the panel keeps its base units.
        e.scaleToggle.setToggleState (true, juce::dontSendNotification);
        e.onScaleToggleClicked();
        EXPECT_FLOAT_EQ (desktop.getGlobalScaleFactor(), 1.6f);
        EXPECT_EQ (e.getWidth(), 300);
        EXPECT_EQ (e.getHeight(), 550);
        EXPECT_EQ (e.driveKnob.getBounds(), juce::Rectangle<int> (114, 399, 72, 70));
        EXPECT_EQ (render (e, 1.6f).getWidth(), 480);
        EXPECT_EQ (render (e, 1.6f).getHeight(), 880);
    }
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_TRUE (file.loadFileAsString().contains ("val=\"2x\""));
    desktop.setGlobalScaleFactor (1.0f);
    {
        TamskVstAudioProcessorEditor e (p);
        EXPECT_TRUE (e.scaleToggle.getToggleState());
        EXPECT_FLOAT_EQ (desktop.getGlobalScaleFactor(), 1.6f);
        e.scaleToggle.setToggleState (false, juce::dontSendNotification);
        e.onScaleToggleClicked();
        EXPECT_FLOAT_EQ (desktop.getGlobalScaleFactor(), 1.0f);
    }
    EXPECT_TRUE (file.loadFileAsString().contains ("val=\"1x\""));

    // Other texts change nothing.
    for (const char* stored : { "2X", "1.5x", "3x" })
    {
        file.replaceWithText (juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"ui_scaling\" val=\"")
                              + stored + "\"/>\n</PROPERTIES>\n");
        TamskVstAudioProcessorEditor e (p);
        EXPECT_FALSE (e.scaleToggle.getToggleState()) << stored;
        EXPECT_FLOAT_EQ (desktop.getGlobalScaleFactor(), 1.0f) << stored;
    }
}

TEST (UlventoEditor, FeedRunsWhileTheEditorIsOpenAndTheScopeShowsATrace)
{
    TempHome home;
    TamskVstAudioProcessor p;
    quenvald::test::setMainLayout (p, 2);
    quenvald::test::setParameter (p.parameters, "input_gain", 9.0f);
    p.prepareToPlay (48000.0, 512);
    EXPECT_FALSE (p.visualizerActive.load());
    {
        TamskVstAudioProcessorEditor e (p);
        EXPECT_TRUE (p.visualizerActive.load());
        feed (p, 1.0);
        e.oscilloscope.updateTrace();
        float largest = 0.0f;
        for (float v : e.oscilloscope.getTrace())
            largest = std::max (largest, std::fabs (v));
        EXPECT_GT (largest, 0.05f);
    }
    EXPECT_FALSE (p.visualizerActive.load());
}

TEST (UlventoEditor, AboutWindowOpensFromTheHeaderAndNeverLeavesTheVeilBehind)
{
    TempHome home;
    TamskVstAudioProcessor p;
    auto editor = std::make_unique<TamskVstAudioProcessorEditor> (p);
    editor->setVisible (true);
    auto& veil = editor->getOverlay();
    EXPECT_FALSE (veil.isVisible());

    // Only the top-left 160 x 70 of the header opens it.
    for (auto miss : { juce::Point<float> (160.0f, 10.0f), juce::Point<float> (10.0f, 70.0f), juce::Point<float> (150.0f, 300.0f) })
    {
        editor->mouseDown (pressAt (*editor, miss));
        EXPECT_EQ (editor->getAboutWindow(), nullptr) << miss.toString();
    }
    editor->mouseDown (pressAt (*editor, { 159.0f, 69.0f }));
    auto* window = editor->getAboutWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (50, 195, 200, 160));
    EXPECT_EQ (window->getParentComponent(), editor.get());
    EXPECT_EQ (editor->getIndexOfChildComponent (window), editor->getNumChildComponents() - 1); // in front of all
    EXPECT_TRUE (veil.isVisible());
    EXPECT_EQ (veil.getBounds(), juce::Rectangle<int> (0, 0, 300, 550));

    // Its texts: maker and product, version; the mail subject carries the version directly.
    auto* section = dynamic_cast<quenvald::ui::AboutSection*> (window->getContentComponent());
    ASSERT_NE (section, nullptr);
    EXPECT_EQ (section->versionLabel.getText(), "Quenvald Ulvento\nVersion: 1.0.4");
    EXPECT_TRUE (section->contactLink.getURL().toString (true).endsWith ("?subject=Ulvento Version:1.0.4"));

    // A press on the veil closes window and veil.
    veil.mouseDown (pressAt (veil, { 20.0f, 300.0f }));
    EXPECT_EQ (editor->getAboutWindow(), nullptr);
    EXPECT_FALSE (veil.isVisible());

    // The window's own ways out (close, Escape) take the veil with them.
    for (int route = 0; route < 2; ++route)
    {
        editor->showAboutWindow();
        ASSERT_NE (editor->getAboutWindow(), nullptr);
        if (route == 0)
            editor->getAboutWindow()->closeButtonPressed();
        else
            EXPECT_TRUE (editor->getAboutWindow()->escapeKeyPressed());
        quenvald::test::pump (20);
        EXPECT_EQ (editor->getAboutWindow(), nullptr);
        EXPECT_FALSE (veil.isVisible()) << route;
    }

    // The same action again, focus back on the editor, and a press elsewhere all close it.
    editor->showAboutWindow();
    editor->showAboutWindow();
    EXPECT_EQ (editor->getAboutWindow(), nullptr);
    editor->showAboutWindow();
    editor->focusGained (juce::Component::focusChangedDirectly);
    EXPECT_EQ (editor->getAboutWindow(), nullptr);
    EXPECT_FALSE (veil.isVisible());
    editor->showAboutWindow();
    editor->mouseDown (pressAt (*editor, { 200.0f, 30.0f }));
    EXPECT_EQ (editor->getAboutWindow(), nullptr);
    EXPECT_FALSE (veil.isVisible());

    // Left open, it goes with the editor.
    editor->showAboutWindow();
    juce::Component::SafePointer<juce::Component> open (editor->getAboutWindow());
    editor.reset();
    EXPECT_EQ (open.getComponent(), nullptr);
}

TEST (UlventoTubeVisualizer, PicturesDecodeAndTheEditorHoldsTheDisplayRunning)
{
    TempHome home;
    TamskVstAudioProcessor p;
    TamskVstAudioProcessorEditor editor (p);
    auto& tube = editor.getTubeVisualizer();
    ASSERT_EQ (tube.getFrames().size(), (size_t) TubeVisualizer::numFrames);
    for (const auto& frame : tube.getFrames())
    {
        EXPECT_EQ (frame.getWidth(), 500);
        EXPECT_EQ (frame.getHeight(), 500);
    }
    EXPECT_EQ (tube.getBypassImage().getWidth(), 500);
    EXPECT_FALSE (editor.isParentOf (&tube)); // held, not shown in this window

    // The glow brightens frame by frame; the bypass picture is darker than the unlit frame.
    auto brightness = [] (const juce::Image& im) {
        double sum = 0.0;
        for (int y = 0; y < im.getHeight(); y += 5)
            for (int x = 0; x < im.getWidth(); x += 5)
                sum += im.getPixelAt (x, y).getBrightness();
        return sum;
    };
    for (int i = 1; i < TubeVisualizer::numFrames; ++i)
        EXPECT_GT (brightness (tube.getFrames()[(size_t) i]), brightness (tube.getFrames()[(size_t) i - 1])) << i;
    EXPECT_LT (brightness (tube.getBypassImage()), brightness (tube.getFrames()[0]));
    EXPECT_EQ (tube.getFrames()[0].getPixelAt (0, 0).getARGB(), 0xff0f0f0fu);

    // It follows the processor's input level (the timer runs with the editor).
    quenvald::test::setMainLayout (p, 2);
    p.prepareToPlay (48000.0, 512);
    const auto x = quenvald::test::sine (24000, 440.0, 48000.0, 0.7f);
    quenvald::test::streamThrough (p, { x, x }, { 512 });
    ASSERT_TRUE (quenvald::test::pumpUntil ([&] { return tube.getFrameIndex() >= 20; }, 3000));
    quenvald::test::setParameter (p.parameters, "bypass", 1.0f);
    EXPECT_TRUE (tube.currentPicture() == tube.getBypassImage());
}

TEST (UlventoTubeVisualizer, FrameFollowsTheSmoothedLogLevel)
{
    // Held levels: -60.8 ... 0 dBFS RMS over the 24 frames.
    const std::pair<float, int> held[] = { { 0.0f, 0 }, { 0.001f, 0 }, { 0.01f, 8 }, { 0.1f, 16 }, { 0.5f, 22 },
                                           { 1.0f, 23 }, { 4.0f, 23 } };
    for (auto [level, frame] : held)
        EXPECT_EQ (TubeVisualizer::frameForLevel (level), frame) << level;

    LevelSource source;
    auto tube = source.make();
    // A step from silence to full level: frame 16 after one tick, the full glow at the 10th.
    source.level = 1.0f;
    const int rise[] = { 16, 18, 20, 20, 21, 21, 22, 22, 22, 23 };
    for (int expected : rise)
    {
        tube.tick();
        EXPECT_EQ (tube.getFrameIndex(), expected);
    }
    for (int i = 0; i < 200; ++i)
        tube.tick();
    // The fall back to silence: 23 for four ticks, 22 at the fifth, frame 0 from the 66th.
    source.level = 0.0f;
    for (int t = 1; t <= 66; ++t)
    {
        tube.tick();
        const int expected = t <= 4 ? 23 : t == 5 ? 22 : t == 66 ? 0 : -1;
        if (expected >= 0)
            EXPECT_EQ (tube.getFrameIndex(), expected) << "tick " << t;
        if (t == 65)
            EXPECT_GT (tube.getFrameIndex(), 0);
    }
    // A non-finite level starts the smoothing again from silence.
    source.level = std::numeric_limits<float>::quiet_NaN();
    tube.tick();
    EXPECT_EQ (tube.getSmoothedLevel(), 0.0f);
    EXPECT_EQ (tube.getFrameIndex(), 0);

    // Drawing: the picture fitted into the component less a 1-pixel margin, centred; bypass
    // shows the bypass picture whatever the level.
    source.level = 1.0f;
    for (int i = 0; i < 100; ++i)
        tube.tick();
    tube.setSize (202, 102);
    auto shot = tube.createComponentSnapshot (tube.getLocalBounds());
    EXPECT_EQ (shot.getPixelAt (50, 50).getARGB(), 0xff0f0f0fu);  // left margin
    const auto glow = shot.getPixelAt (101, 49);                    // the heater, at the centre
    EXPECT_GT (glow.getRed(), 200);
    source.bypassed = true;
    EXPECT_TRUE (tube.currentPicture() == tube.getBypassImage());
    shot = tube.createComponentSnapshot (tube.getLocalBounds());
    EXPECT_LT (shot.getPixelAt (101, 49).getRed(), 100);
}

int main (int argc, char** argv) { return quenvald::test::runGuiTests (argc, argv, false); }
