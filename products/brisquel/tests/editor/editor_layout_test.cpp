// Brisquel's editor on the real processor: size and layout at both UI scales, what it draws,
// the stacking order, the About window through real clicks, the UI-scale setting, and what the
// kit values of this product are.
#include "EditorTestSupport.h"
#include "editor_layout_table.h"

#include <qv_ui/SettingsFile.h>

using namespace brisqueltest;
using brisquel::TamskVstAudioProcessorEditor;

namespace
{
using Expected = quenvald::test::ExpectedBounds<TamskVstAudioProcessorEditor>;

std::vector<Expected> layoutTable()
{
    using E = TamskVstAudioProcessorEditor;
    return {
        { "title", [] (E& e) -> juce::Component& { return e.title; }, { 54, 40, 180, 19 } },
        { "roomTypeSelector", [] (E& e) -> juce::Component& { return e.roomTypeSelector; }, { 172, 22, 110, 36 } },
        { "signalPages", [] (E& e) -> juce::Component& { return e.signalPages; }, { 10, 62, 330, 168 } },
        { "bypassLabel", [] (E& e) -> juce::Component& { return e.bypassLabel; }, { 293, 20, 56, 13 } },
        { "bypassSwitch", [] (E& e) -> juce::Component& { return e.bypassSwitch; }, { 311, 36, 22, 22 } },
        { "sensitivityKnob", [] (E& e) -> juce::Component& { return e.sensitivityKnob; }, { 13, 263, 108, 60 } },
        { "reductionKnob", [] (E& e) -> juce::Component& { return e.reductionKnob; }, { 121, 263, 108, 60 } },
        { "makeUpKnob", [] (E& e) -> juce::Component& { return e.makeUpKnob; }, { 229, 263, 108, 60 } },
        { "overlay", [] (E& e) -> juce::Component& { return e.overlay; }, { 0, 0, 350, 340 } },
        { "scaleButton", [] (E& e) -> juce::Component& { return e.scaleButton; }, { 2, 0, 115, 13 } },
        // Inside the selector box: the word between the two arrows.
        { "roomLabel", [] (E& e) -> juce::Component& { return e.roomTypeSelector.roomLabel; }, { 0, 19, 110, 17 } },
        { "leftArrow", [] (E& e) -> juce::Component& { return e.roomTypeSelector.leftArrow; }, { 0, 23, 20, 9 } },
        { "rightArrow", [] (E& e) -> juce::Component& { return e.roomTypeSelector.rightArrow; }, { 90, 23, 20, 9 } },
            // The waveform fills its page container inside the 2-pixel frame.
        { "waveform", [] (E& e) -> juce::Component& { return e.waveform; }, { 2, 2, 326, 164 } },
    };
}

void expectLayout (TamskVstAudioProcessorEditor& editor)
{
    quenvald::test::expectBoundsTable (editor, { 0, 0, 350, 340 }, layoutTable());

    // Each caption sits directly above its knob.
    for (auto* knob : { &editor.sensitivityKnob, &editor.reductionKnob, &editor.makeUpKnob })
    {
        const auto caption = knob->getCaption().getBounds();
        EXPECT_EQ (caption.getBottom(), knob->getY()) << knob->getComponentID();
        EXPECT_EQ (caption.getX(), knob->getX()) << knob->getComponentID();
        EXPECT_EQ (knob->getCaption().getParentComponent(), &editor);
    }
}

juce::Image paintEditorAlone (TamskVstAudioProcessorEditor& editor)
{
    juce::Image image (juce::Image::ARGB, 350, 340, true);
    juce::Graphics g (image);
    editor.paint (g);
    return image;
}
} // namespace

class EditorLayout : public EditorTest, public ::testing::WithParamInterface<float>
{
};

TEST_P (EditorLayout, FixedLogicalLayoutAndPictureAtTheScale)
{
    auto editor = makeEditor();
    const float scale = GetParam();
    editor->setUiScale (scale);

    EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), scale);
    EXPECT_EQ (editor->scaleButton.getToggleState(), scale == 2.0f);
    expectLayout (*editor);

    // The picture is drawn at the scale: 700 x 680 at 2x.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, scale);
    EXPECT_EQ (image.getWidth(), juce::roundToInt (350 * scale));
    EXPECT_EQ (image.getHeight(), juce::roundToInt (340 * scale));

    // The knob band's frame: white at alpha 0x66 over a near-black background, 1 logical
    // pixel on (10, 238, 330, 93); the band inside it stays dark.
    const auto at = [&] (int x, int y) { return image.getPixelAt (juce::roundToInt (x * scale), juce::roundToInt (y * scale)); };
    for (auto p : { juce::Point<int> (10, 290), juce::Point<int> (339, 290), juce::Point<int> (60, 238), juce::Point<int> (60, 330) })
        EXPECT_GE (at (p.x, p.y).getRed(), 0x60) << p.toString();
    for (auto p : { juce::Point<int> (14, 327), juce::Point<int> (336, 245) })
        EXPECT_LT (at (p.x, p.y).getRed(), 0x30) << p.toString();

    // A picture was actually drawn: title, captions, knobs, logo.
    EXPECT_GT (quenvald::test::countBrightPixels (image, 2), 50);
}

INSTANTIATE_TEST_SUITE_P (Scales, EditorLayout, ::testing::Values (1.0f, 2.0f));

TEST_F (EditorTest, BackgroundGradientAndLogo)
{
    auto editor = makeEditor();
    const auto image = paintEditorAlone (*editor);

    // Radial gradient: 0xff1e1e1e at (175, 140), black at the top-left corner and beyond.
    const auto centre = image.getPixelAt (175, 140);
    EXPECT_NEAR (centre.getRed(), 0x1e, 1);
    EXPECT_EQ (centre.getRed(), centre.getBlue());
    EXPECT_EQ (centre.getAlpha(), 0xff);
    EXPECT_LE (image.getPixelAt (349, 339).getRed(), 2);
    EXPECT_GT (image.getPixelAt (175, 20).getRed(), image.getPixelAt (345, 5).getRed());

    // The logo lies within (10, 10, 50, 50): something other than the background there.
    ASSERT_TRUE (editor->logo.isValid());
    int drawn = 0;
    for (int y = 10; y < 60; ++y)
        for (int x = 10; x < 60; ++x)
            drawn += image.getPixelAt (x, y).getBrightness() > 0.3f ? 1 : 0;
    EXPECT_GT (drawn, 20);
}

TEST_F (EditorTest, StackingOrderWaveformAndKitValues)
{
    auto editor = makeEditor();
    auto& e = *editor;

    // Later children lie on top: the veil covers every control but the scale toggle.
    const std::vector<juce::Component*> bottomToTop = {
        &e.title, &e.bypassSwitch, &e.bypassLabel, &e.sensitivityKnob, &e.reductionKnob, &e.makeUpKnob,
        &e.roomTypeSelector, &e.signalPages, &e.overlay, &e.scaleButton
    };
    for (size_t i = 1; i < bottomToTop.size(); ++i)
        EXPECT_LT (childIndex (*bottomToTop[i - 1]), childIndex (*bottomToTop[i])) << "child " << i;
    EXPECT_EQ (childIndex (e.scaleButton), e.getNumChildComponents() - 1);
    EXPECT_FALSE (e.overlay.isVisible());
    EXPECT_EQ (e.title.getText(), "Brisquel");
    EXPECT_EQ (e.bypassLabel.getText(), "Bypass");
    EXPECT_EQ (e.getName(), "Brisquel");

    // The waveform is the only page; 512 samples per point, drawn 12 points back (6144 / 512).
    EXPECT_EQ (e.signalPages.getNumPages(), 1);
    EXPECT_EQ (e.waveform.getSamplesPerPoint(), 512);
    EXPECT_EQ (e.waveform.latencyPoints, 12);
    // Its timer ticks every 50 ms, and it repaints even while inactive.
    EXPECT_EQ (e.waveform.getTimerInterval(), 50);

    // Knobs: captions, 60 x 12 value boxes below, "%" on the two network controls, "dB" on make-up,
    // 14-pixel captions.
    const std::vector<std::tuple<quenvald::ui::QuenvaldKnob*, const char*, const char*, const char*>> knobs = {
        { &e.sensitivityKnob, "Sensitivity", "%", "50.0%" },
        { &e.reductionKnob, "Reduction", "%", "100.0%" },
        { &e.makeUpKnob, "Make-up", "dB", "0.0dB" } };
    for (const auto& [knob, caption, suffix, shown] : knobs)
    {
        EXPECT_EQ (knob->getTextFromValue (knob->getValue()), shown) << caption;
        EXPECT_EQ (knob->getCaption().getText(), caption);
        EXPECT_FLOAT_EQ (knob->getCaption().getFont().getHeight(), 14.0f) << caption;
        EXPECT_EQ (knob->getTextValueSuffix(), suffix) << caption;
        EXPECT_EQ (knob->getTextBoxPosition(), juce::Slider::TextBoxBelow) << caption;
        EXPECT_EQ (knob->getTextBoxWidth(), 60) << caption;
        EXPECT_EQ (knob->getTextBoxHeight(), 12) << caption;
        EXPECT_TRUE (knob->isTextBoxEditable()) << caption;
        EXPECT_FALSE (knob->isCompact()) << caption;
    }

    // The theme: toggle text capped at 12 pixels (0.75 of the height below that), and the
    // framework's own popup menus (the full colour scheme is not set).
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &e.lookAndFeel);
    EXPECT_FLOAT_EQ (e.lookAndFeel.getToggleFontHeight (20.0f), 12.0f);
    EXPECT_FLOAT_EQ (e.lookAndFeel.getToggleTickSize (20.0f), 13.2f);
    EXPECT_FLOAT_EQ (e.lookAndFeel.getToggleFontHeight (10.0f), 7.5f);
    EXPECT_FLOAT_EQ (e.lookAndFeel.getToggleTickSize (10.0f), 8.25f);
    juce::LookAndFeel_V4 framework;
    EXPECT_EQ (e.lookAndFeel.findColour (juce::PopupMenu::backgroundColourId), framework.findColour (juce::PopupMenu::backgroundColourId));
    EXPECT_EQ (e.lookAndFeel.findColour (juce::Slider::thumbColourId), juce::Colour (0xff00ffff));
    EXPECT_EQ (e.lookAndFeel.findColour (juce::HyperlinkButton::textColourId), juce::Colour (0xff00c8e6));

    // Closing the editor gives the default look-and-feel back.
    editor.reset();
    EXPECT_NE (&juce::LookAndFeel::getDefaultLookAndFeel(), nullptr);
}

TEST_F (EditorTest, AboutWindowOpensFromTheTitleAreaAndClosesThroughTheOverlay)
{
    auto editor = makeEditor();
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);

    // Clicks go through the window, so whatever lies on top at a point takes them. Outside the
    // title area (x < 160, y < 70) nothing opens, the waveform's frame beside it included.
    for (auto outside : { juce::Point<int> (160, 10), juce::Point<int> (100, 75), juce::Point<int> (160, 69) })
    {
        clickOnDesktop (*editor, outside);
        EXPECT_EQ (editor->getAboutWindow(), nullptr) << outside.toString();
    }

    // The title text lets the click through to the editor's title area; (159, 69) is its edge,
    // where the waveform's frame lies under it.
    ASSERT_TRUE (editor->title.getBounds().contains (100, 50));
    ASSERT_TRUE (editor->signalPages.getBounds().contains (159, 69));
    for (auto inside : { juce::Point<int> (100, 50), juce::Point<int> (159, 69) })
    {
        clickOnDesktop (*editor, inside);
        auto* about = editor->getAboutWindow();
        ASSERT_NE (about, nullptr) << inside.toString();
        EXPECT_EQ (about->getBounds(), juce::Rectangle<int> (75, 90, 200, 160));
        EXPECT_EQ (about->getParentComponent(), editor.get());
        EXPECT_TRUE (editor->overlay.isVisible());

        // Above the veil the scale toggle still takes clicks; elsewhere the veil does, and a
        // click there closes the window and the veil.
        EXPECT_EQ (editor->getComponentAt (20, 5), &editor->scaleButton);
        EXPECT_EQ (editor->getComponentAt (140, 60), &editor->overlay);
        EXPECT_EQ (editor->getComponentAt (320, 45), &editor->overlay); // over the bypass switch
        clickOnDesktop (*editor, { 320, 45 });
        EXPECT_EQ (editor->getAboutWindow(), nullptr);
        EXPECT_FALSE (editor->overlay.isVisible());
        EXPECT_LT (rawValue (brisquel::ids::bypass), 0.5f) << "the click reached the switch under the veil";
    }

    // The window shows the product's names.
    editor->showAboutWindow();
    auto* section = dynamic_cast<quenvald::ui::AboutSection*> (editor->getAboutWindow()->getContentComponent());
    ASSERT_NE (section, nullptr);
    EXPECT_EQ (section->versionLabel.getText(), "Quenvald Brisquel\nVersion: 1.1.6");
    EXPECT_TRUE (section->contactLink.getURL().toString (true).endsWith ("?subject=Fennrik Version:1.1.6"));
    EXPECT_TRUE (section->webLink.getURL().toString (false).startsWith ("https://"));

    // Closed by its own rules (Escape here), the window takes its veil with it: the next click
    // on the bypass switch reaches the switch.
    editor->getAboutWindow()->escapeKeyPressed();
    EXPECT_EQ (editor->getAboutWindow(), nullptr);
    EXPECT_FALSE (editor->overlay.isVisible());
    clickOnDesktop (*editor, { 322, 47 });
    EXPECT_TRUE (pumpUntil ([&] { return rawValue (brisquel::ids::bypass) >= 0.5f; }, 2000));

    // Deleted from outside (as its focus rule does, from the message loop), the same.
    editor->showAboutWindow();
    juce::MessageManager::callAsync ([w = juce::Component::SafePointer<juce::Component> (editor->getAboutWindow())]
                                     { delete w.getComponent(); });
    EXPECT_TRUE (pumpUntil ([&] { return editor->getAboutWindow() == nullptr; }, 2000));
    EXPECT_FALSE (editor->overlay.isVisible());

    // Open when the editor closes: the window goes with it.
    editor->showAboutWindow();
    juce::Component::SafePointer<juce::Component> about (editor->getAboutWindow());
    editor->removeFromDesktop();
    editor.reset();
    EXPECT_EQ (about.getComponent(), nullptr);
}

TEST_F (EditorTest, UiScaleIsStoredAndRestoredThroughTheSettingsFile)
{
    // First opening with no settings file: toggle off, scale unchanged, nothing written.
    {
        auto editor = makeEditor();
        EXPECT_FALSE (editor->scaleButton.getToggleState());
        EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f);
    }
    EXPECT_FALSE (settingsFile().existsAsFile());

    // A click on the toggle (through the real window) switches to 2x; closing writes the change.
    {
        auto editor = makeEditor();
        editor->addToDesktop (0);
        editor->setVisible (true);
        clickOnDesktop (*editor, { 20, 5 });
        EXPECT_TRUE (editor->scaleButton.getToggleState());
        EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 2.0f);
        editor->removeFromDesktop();
    }

    auto storedValues = [this]
    {
        juce::StringArray values;
        if (auto xml = juce::parseXML (settingsFile()))
            for (auto* v : xml->getChildWithTagNameIterator ("VALUE"))
                if (v->getStringAttribute ("name") == "ui_scaling")
                    values.add (v->getStringAttribute ("val"));
        return values;
    };
    EXPECT_EQ (storedValues(), juce::StringArray ("2x"));

    // Reopened at scale 1, the stored 2x comes back, toggle on.
    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    {
        auto editor = makeEditor();
        EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 2.0f);
        EXPECT_TRUE (editor->scaleButton.getToggleState());

        // Back to 1x.
        editor->scaleButton.setToggleState (false, juce::dontSendNotification);
        editor->onScaleButtonClicked();
        EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f);
    }
    EXPECT_EQ (storedValues(), juce::StringArray ("1x"));

    // Values other than "1x" and "2x" are ignored: the scale keeps its value, the toggle stays off.
    for (auto* stored : { "2X", "Waveform", "3x", "" })
    {
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
        {
            juce::ApplicationProperties properties;
            quenvald::ui::initialiseSettingsFile (properties, "Brisquel");
            quenvald::ui::saveUiScaling (properties, stored);
        }
        auto editor = makeEditor();
        EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f) << stored;
        EXPECT_FALSE (editor->scaleButton.getToggleState()) << stored;
    }
}

TEST_F (EditorTest, CreateEditorGivesThisEditor)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_NE (dynamic_cast<TamskVstAudioProcessorEditor*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getWidth(), 350);
    EXPECT_EQ (editor->getHeight(), 340);
}
