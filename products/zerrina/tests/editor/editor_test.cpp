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

TEST (ZerrinaEditor, LayoutFollowsTheFixedSize)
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
    // The bypass switch reaches 10 pixels past the right edge.
    EXPECT_EQ (e.getBypassToggle().getBounds(), juce::Rectangle<int> (240, 10, 70, 35));
    // The two toggles the layout leaves to us sit inside the window, clear of the other controls.
    const juce::Rectangle<int> window (0, 0, 300, 480);
    for (juce::Component* c : { (juce::Component*) &e.getAnimationToggle(), (juce::Component*) &e.getNoiseSuppressionToggle() })
    {
        EXPECT_FALSE (c->getBounds().isEmpty());
        EXPECT_TRUE (window.contains (c->getBounds())) << c->getBounds().toString();
        for (juce::Component* other : { (juce::Component*) &e.getDriveKnob(), (juce::Component*) &e.getDriveKnob().getCaption(),
                                        (juce::Component*) &e.getGainSlider(), (juce::Component*) &e.getGainSlider().captionLabel })
            EXPECT_FALSE (c->getBounds().intersects (other->getBounds())) << c->getBounds().toString();
    }
    EXPECT_FALSE (e.getAnimationToggle().getBounds().intersects (e.getNoiseSuppressionToggle().getBounds()));
    // The editor's look-and-feel is the framework's default while the editor is open.
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &e.getLookAndFeel());
    // Opening the editor writes no settings file.
    EXPECT_FALSE (settingsFile().existsAsFile());
}

TEST (ZerrinaEditor, WidgetsAreThePreamplifierOnes)
{
    settingsFile().deleteFile();
    Fixture f;
    auto& e = *f.editor;

    // "Gain": the bar slider with its 36 x 12 value box of two decimals and the "dB" suffix,
    // its 12-pixel caption on the left, in the editor.
    auto& gain = e.getGainSlider();
    EXPECT_EQ (gain.getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_EQ (gain.getTextBoxPosition(), juce::Slider::TextBoxRight);
    EXPECT_EQ (gain.getTextBoxWidth(), 36);
    EXPECT_EQ (gain.getTextBoxHeight(), 12);
    EXPECT_EQ (gain.getNumDecimalPlacesToDisplay(), 2);
    EXPECT_EQ (gain.findColour (juce::Slider::backgroundColourId).getARGB(), 0xff000000u);
    EXPECT_EQ (gain.findColour (juce::Slider::textBoxOutlineColourId).getARGB(), 0x000f0f0fu);
    EXPECT_EQ (gain.getTextValueSuffix(), "dB");
    EXPECT_EQ (gain.getTextFromValue (gain.getValue()), "0.0dB");
    EXPECT_EQ (gain.captionLabel.getText(), "Gain");
    EXPECT_EQ (gain.captionLabel.getFont().getHeight(), 12.0f);
    EXPECT_TRUE (gain.captionLabel.isAttachedOnLeft());
    EXPECT_EQ (gain.captionLabel.getParentComponent(), &e);
    EXPECT_EQ (gain.captionLabel.getRight(), gain.getX());

    // "Drive": the knob with its 60 x 12 value box of two decimals and no unit, its 16-pixel
    // caption above, in the editor.
    auto& drive = e.getDriveKnob();
    EXPECT_EQ (drive.getTextBoxWidth(), 60);
    EXPECT_EQ (drive.getTextBoxHeight(), 12);
    EXPECT_EQ (drive.getNumDecimalPlacesToDisplay(), 2);
    EXPECT_EQ (drive.getTextValueSuffix(), "");
    EXPECT_EQ (drive.getTextFromValue (drive.getValue()), "0.00");
    EXPECT_EQ (drive.findColour (juce::Slider::backgroundColourId).getARGB(), 0x000f0f0fu);
    EXPECT_EQ (drive.getCaption().getText(), "Drive");
    EXPECT_EQ (drive.getCaption().getFont().getHeight(), 16.0f);
    EXPECT_FALSE (drive.getCaption().isAttachedOnLeft());
    EXPECT_EQ (drive.getCaption().getParentComponent(), &e);
    EXPECT_EQ (drive.getCaption().getBottom(), drive.getY());

    // Toggle text at min(12, 0.75 h), its box 1.1 times that.
    auto& lf = e.getEditorLookAndFeel();
    EXPECT_FLOAT_EQ (lf.getToggleFontHeight (20.0f), 12.0f);
    EXPECT_FLOAT_EQ (lf.getToggleFontHeight (10.0f), 7.5f);
    EXPECT_FLOAT_EQ (lf.getToggleTickSize (20.0f), 13.2f);
    EXPECT_FLOAT_EQ (lf.getToggleTickSize (10.0f), 8.25f);
    EXPECT_EQ (&e.getAnimationToggle().getLookAndFeel(), &lf);

    // The bypass switch: a 12-pixel caption in a 15-pixel strip, the symbol in the square below.
    EXPECT_EQ (&e.getBypassToggle().getLookAndFeel(), &e.getBypassLookAndFeel());
    EXPECT_EQ (e.getBypassLookAndFeel().labelText, "Bypass");
    EXPECT_EQ (e.getBypassLookAndFeel().getGeometry().captionFontHeight, 12.0f);
    EXPECT_EQ (e.getBypassLookAndFeel().getIconArea (70.0f, 35.0f), juce::Rectangle<float> (27.0f, 15.0f, 20.0f, 20.0f));

    EXPECT_EQ (e.getLogoImage().getWidth(), 134);
    EXPECT_EQ (e.getLogoImage().getHeight(), 135);
    EXPECT_EQ (e.getTitleImage().getWidth(), 400);
    EXPECT_EQ (e.getTitleImage().getHeight(), 100);
    EXPECT_TRUE (e.getLogoImage().hasAlphaChannel() && e.getTitleImage().hasAlphaChannel());
}

TEST (ZerrinaEditor, PaintsTheHeaderSliderKnobAndSwitch)
{
    storeSetting ("1"); // the FET symbol alone, without the moving network
    Fixture f;
    auto& e = *f.editor;
    const auto image = e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f);
    auto at = [&image] (int x, int y) { return juce::Colours::black.overlaidWith (image.getPixelAt (x, y)); };
    auto near = [] (juce::Colour c, int r, int g, int b) {
        return std::abs (c.getRed() - r) <= 3 && std::abs (c.getGreen() - g) <= 3 && std::abs (c.getBlue() - b) <= 3;
    };
    auto anyIn = [&at] (juce::Rectangle<int> area, std::function<bool (juce::Colour)> test) {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (test (at (x, y)))
                    return true;
        return false;
    };
    auto lit = [] (juce::Colour c) { return c.getBrightness() > 0.15f; };
    auto cyanish = [] (juce::Colour c) { return c.getRed() < 120 && c.getGreen() > 150 && c.getBlue() > 150; };

    // Header: black, the rule (0, 54, 300, 1) in 0x66ffffff, the logo inside (8, 6, 43, 43),
    // the title inside (80, 12, 140, 35).
    EXPECT_TRUE (near (at (3, 30), 0, 0, 0));
    for (int x : { 0, 5, 150, 299 })
        EXPECT_TRUE (near (at (x, 54), 0x66, 0x66, 0x66)) << x;
    EXPECT_TRUE (near (at (150, 53), 0, 0, 0));
    EXPECT_TRUE (near (at (150, 55), 0, 0, 0));
    EXPECT_TRUE (anyIn ({ 8, 6, 43, 43 }, cyanish));
    EXPECT_FALSE (anyIn ({ 0, 0, 8, 54 }, lit));
    EXPECT_FALSE (anyIn ({ 51, 0, 29, 54 }, lit));
    EXPECT_TRUE (anyIn ({ 80, 12, 140, 35 }, [] (juce::Colour c) { return c.getBrightness() > 0.9f; }));
    EXPECT_FALSE (anyIn ({ 220, 0, 20, 54 }, lit));

    // The bypass switch at (240, 10): caption above y = 25, the cyan symbol in (267, 25, 20, 20).
    EXPECT_TRUE (anyIn ({ 240, 10, 60, 15 }, [] (juce::Colour c) { return c.getBrightness() > 0.8f && c.getSaturation() < 0.2f; }));
    EXPECT_TRUE (anyIn ({ 267, 25, 20, 20 }, cyanish));
    EXPECT_FALSE (anyIn ({ 240, 25, 27, 20 }, lit));

    // The Gain bar at 0 dB: the gradient fill up to the value, black after it, no thumb, and
    // the 0x66ffffff outline around the track.
    auto& gain = e.getGainSlider();
    const int pos = gain.getX() + (int) gain.getPositionOfValue (0.0);
    const int midY = gain.getY() + 6;
    EXPECT_TRUE (cyanish (at (pos - 4, midY))) << at (pos - 4, midY).toString();
    EXPECT_TRUE (near (at (pos + 4, midY), 0, 0, 0)) << at (pos + 4, midY).toString();
    EXPECT_FALSE (anyIn ({ pos + 2, gain.getY() + 2, 40, 9 }, lit));
    // Left part of the bar: the gradient's first colour, 0xff00d2d2, darker than its last.
    const auto early = at (gain.getX() + 14, midY), late = at (pos - 2, midY);
    EXPECT_LT (early.getRed(), late.getRed());
    EXPECT_LE (early.getGreen(), late.getGreen());

    // The knob: a cyan ring on a black disc, a white pointer.
    auto& drive = e.getDriveKnob();
    EXPECT_TRUE (anyIn (drive.getBounds().withHeight (55), cyanish));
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
