// Ulvento's editor on the real processor.
#include "ulvento/PluginEditor.h"

#include <gui_test_runner.h>
#include <message_pump.h>
#include <processor_test_utils.h>
#include <signal_test_utils.h>

#include <gtest/gtest.h>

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
} // namespace

TEST (UlventoEditor, SelectorStepsRoundAndFollowsTheParameter)
{
    TempHome home;
    TamskVstAudioProcessor p;
    TamskVstAudioProcessorEditor editor (p);
    auto& selector = editor.getSelector();
    EXPECT_EQ (selector.getLabelText(), "Ghost");
    selector.step (1);
    EXPECT_EQ (p.parameters.getRawParameterValue ("amp_type")->load(), 0.0f);
    EXPECT_EQ (selector.getLabelText(), "Hybrid");
    selector.step (-1);
    EXPECT_EQ (selector.getLabelText(), "Ghost");
    quenvald::test::setParameter (p.parameters, "amp_type", 1.0f);
    quenvald::test::pump (700);
    EXPECT_EQ (selector.getLabelText(), "Vintage");
}

TEST (UlventoEditor, ScaleIsPerEditorAndStored)
{
    TempHome home;
    TamskVstAudioProcessor p;
    const float desktopScale = juce::Desktop::getInstance().getGlobalScaleFactor();
    {
        TamskVstAudioProcessorEditor editor (p);
        EXPECT_EQ (editor.getWidth(), 300);
        EXPECT_EQ (editor.getHeight(), 550);
        editor.setUiScale (1.6f);
        EXPECT_EQ (editor.getWidth(), 300); // laid out in base units, scaled as a whole
        EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), desktopScale);
    }
    const auto file = home.dir.getChildFile (".config/Quenvald/Ulvento.settings");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_TRUE (file.loadFileAsString().contains ("\"2x\""));
    TamskVstAudioProcessorEditor next (p);
    EXPECT_FLOAT_EQ (next.getUiScale(), 1.6f);
}

TEST (UlventoEditor, FeedRunsWhileAnEditorIsOpenAndTheScopeShowsATrace)
{
    TempHome home;
    TamskVstAudioProcessor p;
    quenvald::test::setMainLayout (p, 2);
    quenvald::test::setParameter (p.parameters, "input_gain", 9.0f);
    p.prepareToPlay (48000.0, 512);
    EXPECT_FALSE (p.visualizerActive.load());
    {
        TamskVstAudioProcessorEditor a (p);
        EXPECT_TRUE (p.visualizerActive.load());
        const auto x = quenvald::test::sine (48000, 220.0, 48000.0, 0.5f);
        quenvald::test::streamThrough (p, { x, x }, { 512 });
        a.getOscilloscope().refresh();
        float largest = 0.0f;
        for (float v : a.getOscilloscope().getTrace())
            largest = std::max (largest, std::fabs (v));
        EXPECT_GT (largest, 0.05f);
    }
    // Two editors: closing both ends the feed; closing one would not.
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
