// Zerrina's editor on a real processor: layout, cross-fade, the animation setting, the About
// window and its veil, and (with QV_ZERRINA_RENDER_DIR) renders with and without animation.

#include "zerrina/PluginEditor.h"

#include <qv_ui/SettingsFile.h>

#include <gtest/gtest.h>

#include <cmath>

using zerrina::TamskVstAudioProcessor;
using zerrina::TamskVstAudioProcessorEditor;

namespace
{
// What a click does: the framework flips the toggle, then runs its handler.
void click (juce::ToggleButton& b)
{
    b.setToggleState (! b.getToggleState(), juce::dontSendNotification);
    if (b.onClick)
        b.onClick();
}

juce::File settingsFile() { return quenvald::ui::getSettingsFile ("Zerrina"); }

void storeSetting (const juce::String& value)
{
    settingsFile().getParentDirectory().createDirectory();
    settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"ui_animation_deactivated\" val=\""
                                    + value + "\"/>\n</PROPERTIES>\n");
}

struct Fixture
{
    TamskVstAudioProcessor processor;
    std::unique_ptr<TamskVstAudioProcessorEditor> editor;
    Fixture() { editor.reset (static_cast<TamskVstAudioProcessorEditor*> (processor.createEditor())); }
    ~Fixture()
    {
        if (editor != nullptr)
            processor.editorBeingDeleted (editor.get());
    }
};
} // namespace

TEST (ZerrinaEditor, LayoutKeepsEveryControlVisibleAndClickable)
{
    settingsFile().deleteFile();
    Fixture f;
    auto& e = *f.editor;
    EXPECT_EQ (e.getWidth(), 300);
    EXPECT_EQ (e.getHeight(), 480);
    e.setSize (500, 600); // the layout does not follow the size
    e.setSize (300, 480);
    EXPECT_EQ (e.getTopologyDisplay().getBounds(), juce::Rectangle<int> (20, 85, 260, 260));
    EXPECT_EQ (e.getFetVisualizer().getBounds(), juce::Rectangle<int> (20, 82, 260, 260));
    EXPECT_EQ (e.getDriveKnob().getBounds(), juce::Rectangle<int> (114, 370, 78, 75));
    EXPECT_EQ (e.getGainSlider().getBounds(), juce::Rectangle<int> (47, 460, 244, 13));
    EXPECT_EQ (e.getOverlay().getBounds(), juce::Rectangle<int> (0, 0, 300, 480));
    const juce::Rectangle<int> window (0, 0, 300, 480);
    for (juce::Component* c : { (juce::Component*) &e.getBypassToggle(), (juce::Component*) &e.getAnimationToggle(),
                                (juce::Component*) &e.getNoiseSuppressionToggle() })
    {
        EXPECT_FALSE (c->getBounds().isEmpty());
        EXPECT_TRUE (window.contains (c->getBounds())) << c->getBounds().toString();
        EXPECT_FALSE (c->getBounds().intersects (e.getDriveKnob().getBounds()));
        EXPECT_FALSE (c->getBounds().intersects (e.getGainSlider().getBounds()));
    }
    EXPECT_FALSE (e.getAnimationToggle().getBounds().intersects (e.getNoiseSuppressionToggle().getBounds()));
    EXPECT_EQ (e.getGainSlider().getTextValueSuffix(), "dB");
    EXPECT_EQ (e.getDriveKnob().getTextValueSuffix(), "");
    // The editor's look-and-feel is its own: nothing process-wide changed.
    EXPECT_NE (&juce::LookAndFeel::getDefaultLookAndFeel(), &e.getLookAndFeel());
    // Opening the editor writes no settings file.
    EXPECT_FALSE (settingsFile().existsAsFile());
}

TEST (ZerrinaEditor, CrossFadesFromOneAndFromPointEight)
{
    settingsFile().deleteFile();
    Fixture f;
    auto& e = *f.editor;
    ASSERT_TRUE (e.isTimerRunning());
    EXPECT_EQ (e.getTimerInterval(), 20);
    int ticks = 0;
    while (e.isTimerRunning() && ticks < 100)
    {
        e.timerCallback();
        ++ticks;
        if (ticks == 1)
        {
            EXPECT_FLOAT_EQ (e.getFetVisualizer().getAlpha(), 0.8f);
            EXPECT_NEAR (e.getTopologyDisplay().getAlpha(), 0.0601f, 1.0f / 255.0f); // opacity is held in 8 bits
        }
    }
    EXPECT_EQ (ticks, 46);
    EXPECT_NEAR (e.getFetVisualizer().getAlpha(), 0.5683f, 1.0f / 255.0f);
    EXPECT_NEAR (e.getTopologyDisplay().getAlpha(), 0.4f, 1.0f / 255.0f);

    click (e.getAnimationToggle()); // off
    EXPECT_FALSE (e.getTopologyDisplay().isVisible());
    EXPECT_FLOAT_EQ (e.getFetVisualizer().getAlpha(), 0.8f);
    EXPECT_FALSE (e.isTimerRunning());
    click (e.getAnimationToggle()); // on again
    EXPECT_TRUE (e.getTopologyDisplay().isVisible());
    EXPECT_EQ (e.getTimerInterval(), 30);
    ticks = 0;
    while (e.isTimerRunning() && ticks < 100)
    {
        e.timerCallback();
        if (++ticks == 1)
        {
            EXPECT_NEAR (e.getTopologyDisplay().getAlpha(), 0.161f, 1.0f / 255.0f);
        }
    }
    EXPECT_EQ (ticks, 26);
}

TEST (ZerrinaEditor, AnimationSettingIsReadOnceAndWrittenByTheToggle)
{
    const struct
    {
        const char* stored;
        bool off;
    } cases[] = { { "1", true }, { "0", false }, { "true", false }, { " 1", false }, { "", false } };
    for (const auto& c : cases)
    {
        storeSetting (c.stored);
        Fixture f;
        auto& e = *f.editor;
        EXPECT_EQ (e.wasAnimationDeactivatedAtStart(), c.off) << "'" << c.stored << "'";
        EXPECT_EQ (e.getTopologyDisplay().isVisible(), ! c.off);
        EXPECT_EQ (e.getAnimationToggle().getToggleState(), ! c.off);
        EXPECT_EQ (e.isTimerRunning(), ! c.off);
        if (c.off)
        {
            EXPECT_FLOAT_EQ (e.getFetVisualizer().getAlpha(), 1.0f);
        }
    }

    settingsFile().deleteFile();
    {
        Fixture f;
        click (f.editor->getAnimationToggle()); // untick: animation off
        EXPECT_FALSE (settingsFile().existsAsFile()); // saved after the delay or on close
    }
    auto xml = juce::parseXML (settingsFile());
    ASSERT_NE (xml, nullptr);
    auto* value = xml->getChildByAttribute ("name", "ui_animation_deactivated");
    ASSERT_NE (value, nullptr);
    EXPECT_EQ (value->getStringAttribute ("val"), "1");
    settingsFile().deleteFile();
}

TEST (ZerrinaEditor, AboutWindowAndVeilCloseTogetherByEveryRoute)
{
    settingsFile().deleteFile();
    juce::Component::SafePointer<juce::Component> leftOpen;
    {
        Fixture f;
        auto& e = *f.editor;
        e.showAboutWindow();
        auto* w = e.getAboutWindow();
        ASSERT_NE (w, nullptr);
        EXPECT_EQ (w->getBounds(), juce::Rectangle<int> (50, 160, 200, 160));
        EXPECT_TRUE (e.getOverlay().isVisible());
        auto* section = dynamic_cast<quenvald::ui::AboutSection*> (w->getContentComponent());
        ASSERT_NE (section, nullptr);
        EXPECT_EQ (section->versionLabel.getText(), "Quenvald Zerrina\nVersion: 1.0.0");
        // One query parameter "subject", encoded: "Zerrina Version:" directly followed by the version.
        const auto mail = section->contactLink.getURL().toString (true);
        EXPECT_TRUE (mail.startsWith ("mailto:")) << mail;
        EXPECT_TRUE (mail.endsWith ("?subject=Zerrina%20Version%3A1.0.0")) << mail;
        EXPECT_EQ (section->webLink.getURL().toString (false), "https://www.quenvald.com");
        e.showAboutWindow(); // a second click closes both
        EXPECT_EQ (e.getAboutWindow(), nullptr);
        EXPECT_FALSE (e.getOverlay().isVisible());

        // Escape: the window goes, and the veil with it.
        e.showAboutWindow();
        e.getAboutWindow()->escapeKeyPressed();
        EXPECT_EQ (e.getAboutWindow(), nullptr);
        EXPECT_FALSE (e.getOverlay().isVisible());

        // A press on the network display reaches the editor and opens the window.
        const juce::MouseEvent press (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                      &e.getTopologyDisplay(), &e.getTopologyDisplay(), juce::Time::getCurrentTime(), {},
                                      juce::Time::getCurrentTime(), 1, false);
        e.getTopologyDisplay().mouseDown (press);
        ASSERT_NE (e.getAboutWindow(), nullptr);
        leftOpen = e.getAboutWindow();
        // The editor closes with the window open.
    }
    EXPECT_EQ (leftOpen.getComponent(), nullptr); // deleted with the editor, not leaked
}

TEST (ZerrinaEditor, RendersWithAndWithoutAnimation)
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("QV_ZERRINA_RENDER_DIR", {});
    for (bool animated : { true, false })
    {
        storeSetting (animated ? "0" : "1");
        Fixture f;
        // Sound through the network, so the display shows live gate values.
        f.processor.prepareToPlay (48000, 512);
        f.processor.parameters.getParameter ("input_gain")->setValueNotifyingHost (0.6f);
        juce::MidiBuffer midi;
        for (int k = 0; k < 40; ++k)
        {
            juce::AudioBuffer<float> b (2, 512);
            for (int i = 0; i < 512; ++i)
                for (int c = 0; c < 2; ++c)
                    b.setSample (c, i, 0.5f * std::sin (0.03f * (float) (k * 512 + i)));
            f.processor.processBlock (b, midi);
            if (animated)
                f.editor->getTopologyDisplay().timerCallback();
        }
        while (f.editor->isTimerRunning())
            f.editor->timerCallback();
        const auto image = f.editor->createComponentSnapshot (f.editor->getLocalBounds(), true, 1.0f);
        EXPECT_EQ (image.getWidth(), 300);
        EXPECT_EQ (image.getHeight(), 480);
        // A node centre (layer 0, node 0 at (20 + 15 + 6, 85 + 26 + 6)) glows only with the animation.
        const auto centre = image.getPixelAt (41, 117);
        if (animated)
        {
            EXPECT_GT (centre.getGreen(), 5);
        }
        if (dir.isNotEmpty())
        {
            juce::File out (juce::File (dir).getChildFile (animated ? "editor_animation_on.png" : "editor_animation_off.png"));
            out.deleteFile();
            juce::FileOutputStream stream (out);
            juce::PNGImageFormat().writeImageToStream (image, stream);
        }
    }
    settingsFile().deleteFile();
}
