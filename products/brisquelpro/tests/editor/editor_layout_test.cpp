// BrisquelPro's editor on the real processor: size and layout at both UI scales, stacking
// order, the About and settings windows, the UI-scale setting, and what the editor leaves
// behind when it closes.
#include "EditorTestSupport.h"
#include "editor_layout_table.h"

#include <qv_ui/SettingsFile.h>

using namespace editortest;
using brisquelpro::TamskVstAudioProcessorEditor;

namespace
{
using Expected = quenvald::test::ExpectedBounds<TamskVstAudioProcessorEditor>;

// Each row pairs a name with a function that picks the component out of an editor, so one table
// serves every editor instance. The lambdas spell out juce::Component& because a deduced return
// type would be a copy, and components cannot be copied.
std::vector<Expected> layoutTable()
{
    using E = TamskVstAudioProcessorEditor;
    // Rectangles are x, y, width, height in unscaled pixels. The pieces interlock, so moving one
    // usually means moving its neighbours: signalView ends at y 200 (70 + 130), slideContainer
    // starts 5 px below at 205 and ends at 315, level with makeUpPanel (70 + 245), and
    // controlPanel follows at 320.
    return {
        { "title", [] (E& e) -> juce::Component& { return e.title; }, { 56, 39, 180, 30 } },
        { "makeUpPanel", [] (E& e) -> juce::Component& { return e.makeUpPanel; }, { 475, 70, 65, 245 } },
        { "signalView", [] (E& e) -> juce::Component& { return e.signalView; }, { 10, 70, 460, 130 } },
        { "slideContainer", [] (E& e) -> juce::Component& { return e.slideContainer; }, { 10, 205, 460, 110 } },
        { "bypassCaption", [] (E& e) -> juce::Component& { return e.bypassCaption; }, { 491, 23, 56, 13 } },
        { "differenceCaption", [] (E& e) -> juce::Component& { return e.differenceCaption; }, { 443, 23, 58, 13 } },
        { "settingsCaption", [] (E& e) -> juce::Component& { return e.settingsCaption; }, { 395, 23, 56, 13 } },
        { "spectralFocusCaption", [] (E& e) -> juce::Component& { return e.spectralFocusCaption; }, { 326, 23, 80, 13 } },
        { "bypassButton", [] (E& e) -> juce::Component& { return e.bypassButton; }, { 508, 41, 22, 22 } },
        { "differenceButton", [] (E& e) -> juce::Component& { return e.differenceButton; }, { 460, 38, 25, 25 } },
        { "settingsButton", [] (E& e) -> juce::Component& { return e.settingsButton; }, { 408, 38, 28, 28 } },
        { "spectralFocusButton", [] (E& e) -> juce::Component& { return e.spectralFocusButton; }, { 356, 39, 24, 23 } },
        { "controlPanel", [] (E& e) -> juce::Component& { return e.controlPanel; }, { 10, 320, 530, 135 } },
        { "overlay", [] (E& e) -> juce::Component& { return e.overlay; }, { 0, 0, 550, 460 } },
        { "scaleButton", [] (E& e) -> juce::Component& { return e.scaleButton; }, { 2, 2, 100, 25 } },
    };
}

// The expected numbers take no scale argument: the UI scale is applied by the desktop, so
// component bounds must read the same at 1x and 2x.
void expectLayout (TamskVstAudioProcessorEditor& editor)
{
    quenvald::test::expectBoundsTable (editor, { 0, 0, 550, 460 }, layoutTable());
}
} // namespace

// Combines the shared fixture with a float parameter, the UI scale. Set-up and tear-down run
// around each value, so the two runs share no settings folder.
class EditorLayout : public EditorTest, public ::testing::WithParamInterface<float>
{
};

TEST_P (EditorLayout, FixedLogicalLayoutAndSnapshotSize)
{
    auto editor = makeEditor();
    const float scale = GetParam();
    editor->setUiScale (scale);

    // The factor belongs to juce::Desktop, one for the whole process, and not to this editor; that
    // is why it can be read back here.
    EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), scale);
    EXPECT_EQ (editor->scaleButton.getToggleState(), scale == 2.0f);
    expectLayout (*editor);

    // The picture is drawn at the scale: 1100 x 920 at 2x.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, scale);
    EXPECT_EQ (image.getWidth(), juce::roundToInt (550 * scale));
    EXPECT_EQ (image.getHeight(), juce::roundToInt (460 * scale));

    // ... and survives a round trip through a PNG file.
    const auto png = configFolder.getChildFile ("editor.png");
    {
        // The stream lives in its own block so that its destructor flushes and closes the file
        // before it is read back. FileOutputStream appends to an existing file, so this also
        // relies on the folder being new for each test.
        juce::FileOutputStream out (png);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }
    const auto reread = juce::ImageFileFormat::loadFrom (png);
    ASSERT_TRUE (reread.isValid());
    EXPECT_EQ (reread.getBounds(), image.getBounds());
    // PNG is lossless, so the colours must match exactly. The coordinates are image pixels: at 2x,
    // (100, 100) shows the editor's point (50, 50).
    EXPECT_EQ (reread.getPixelAt (100, 100).getARGB(), image.getPixelAt (100, 100).getARGB());

    // Background: radial gradient, 0xff0f0f0f at (275, 180), black towards the corner.
    juce::Image background (juce::Image::ARGB, 550, 460, true);
    {
        // Calling paint() directly draws the editor's own background without its children. In a
        // full snapshot the point (275, 180) would be covered by signalView, which spans x 10 to
        // 470 and y 70 to 200.
        juce::Graphics g (background);
        editor->paint (g);
    }
    const auto centre = background.getPixelAt (275, 180);
    // One step of tolerance leaves room for rounding in the gradient: 14 to 16 pass.
    EXPECT_NEAR (centre.getRed(), 0x0f, 1);
    EXPECT_EQ (centre.getRed(), centre.getBlue());
    EXPECT_EQ (centre.getAlpha(), 0xff);
    EXPECT_LE (background.getPixelAt (1, 1).getRed(), 1);

    // A picture was actually drawn: the control panel's frame and the title are not black.
    EXPECT_GT (quenvald::test::countBrightPixels (image, 3), 50);
}

INSTANTIATE_TEST_SUITE_P (Scales, EditorLayout, ::testing::Values (1.0f, 2.0f));

TEST_F (EditorTest, StackingOrderKeepsScaleButtonOnTopOfTheOverlay)
{
    auto editor = makeEditor();
    auto& e = *editor;

    // Must list direct children of the editor, since indices are comparable only under one parent.
    const std::vector<juce::Component*> bottomToTop = {
        &e.spectralFocusButton, &e.settingsButton, &e.signalView, &e.differenceButton, &e.bypassCaption,
        &e.differenceCaption, &e.settingsCaption, &e.spectralFocusCaption, &e.title, &e.bypassButton,
        &e.makeUpPanel, &e.controlPanel, &e.slideContainer, &e.overlay, &e.scaleButton
    };

    // Comparing neighbours is enough to prove the whole order. Other children may sit in between;
    // only the top place is pinned down exactly, by the check after the loop.
    for (size_t i = 1; i < bottomToTop.size(); ++i)
        EXPECT_LT (childIndex (*bottomToTop[i - 1]), childIndex (*bottomToTop[i])) << "child " << i;

    EXPECT_EQ (childIndex (e.scaleButton), e.getNumChildComponents() - 1);
    // The overlay covers the full 550 x 460 area, so it has to start hidden or it would take the
    // clicks meant for the controls below it.
    EXPECT_FALSE (e.overlay.isVisible());
    EXPECT_EQ (e.slideContainer.getNumPages(), 1);
    EXPECT_EQ (e.signalView.waveform.latencyPoints, 9);
}

TEST_F (EditorTest, AboutWindowOpensFromTheTitleAreaAndClosesThroughTheOverlay)
{
    auto editor = makeEditor();
    // Clicks need a native window, so the editor is put on the desktop itself; style flags of 0
    // ask for no title bar or border.
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);

    // Clicks go through the window, so whatever lies on top at a point takes them. Outside the
    // title area (x < 160, y < 70) nothing opens, the right part of the title included.
    for (auto outside : { juce::Point<int> (160, 10), juce::Point<int> (200, 54) })
    {
        // (160, 10) is the first column past the limit. (200, 54) lies on the title label, which
        // spans x 56 to 236, yet still beyond x 160.
        clickOnDesktop (*editor, outside);
        EXPECT_EQ (editor->getAboutWindow(), nullptr) << outside.toString();
    }

    // The title text lets the click through to the editor's title area.
    ASSERT_TRUE (editor->title.getBounds().contains (100, 54));
    clickOnDesktop (*editor, { 100, 54 });
    auto* about = editor->getAboutWindow();
    ASSERT_NE (about, nullptr);
    // Centred in the editor: (550 - 200) / 2 = 175 and (460 - 160) / 2 = 150. The window is a
    // child of the editor, so these are editor coordinates.
    EXPECT_EQ (about->getBounds(), juce::Rectangle<int> (175, 150, 200, 160));
    EXPECT_EQ (about->getParentComponent(), editor.get());
    EXPECT_TRUE (editor->overlay.isVisible());

    // The window shows the product's names.
    auto* section = dynamic_cast<quenvald::ui::AboutSection*> (about->getContentComponent());
    ASSERT_NE (section, nullptr);
    EXPECT_EQ (section->versionLabel.getText(), "Quenvald Brisquel Pro\nVersion: 1.0.5");
    EXPECT_TRUE (section->contactLink.getURL().toString (true).endsWith ("?subject=Brisquel Pro  Version:1.0.5"));

    // Above the veil the scale button still takes the clicks; elsewhere the veil does, and a
    // click there closes the window.
    EXPECT_EQ (editor->getComponentAt (20, 10), &editor->scaleButton);
    // (140, 60) is inside the title area and outside the About window. With the overlay hidden a
    // click there would open the window; with it shown, the overlay gets the click first.
    EXPECT_EQ (editor->getComponentAt (140, 60), &editor->overlay);
    // After this click the test asks getAboutWindow() again instead of using the earlier pointers,
    // which belong to a closed window.
    clickOnDesktop (*editor, { 140, 60 });
    EXPECT_EQ (editor->getAboutWindow(), nullptr);
    EXPECT_FALSE (editor->overlay.isVisible());

    // The edge of the title area: (159, 69) opens, a second click there closes.
    clickOnDesktop (*editor, { 159, 69 });
    ASSERT_NE (editor->getAboutWindow(), nullptr);
    clickOnDesktop (*editor, { 159, 69 });
    EXPECT_EQ (editor->getAboutWindow(), nullptr);
    EXPECT_FALSE (editor->overlay.isVisible());

    // Closed by its own Escape, the veil goes with it.
    editor->showAboutWindow();
    ASSERT_NE (editor->getAboutWindow(), nullptr);
    // The handler is called directly, so the check does not depend on keyboard focus. This way of
    // closing bypasses the overlay, which still has to be hidden.
    editor->getAboutWindow()->escapeKeyPressed();
    EXPECT_EQ (editor->getAboutWindow(), nullptr);
    EXPECT_FALSE (editor->overlay.isVisible());

    editor->removeFromDesktop();
}

TEST_F (EditorTest, SettingsWindowTogglesAndScaleTogglesReachTheEditor)
{
    auto editor = makeEditor();

    // triggerClick() only posts the click; the handler runs once the message loop does, hence the
    // wait before the window is fetched.
    editor->settingsButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return editor->getSettingsWindow() != nullptr; }, 5000));
    auto* window = editor->getSettingsWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (125, 130, 300, 200));

    auto* content = dynamic_cast<quenvald::ui::SettingsComponent*> (window->getContentComponent());
    ASSERT_NE (content, nullptr);
    EXPECT_TRUE (content->scale1xToggle.getToggleState());
    EXPECT_EQ (content->automaticToggle.getButtonText(), "Brisquel Pro Algorithm");

    // The state is set silently and the handler called by hand, so the change is complete when the
    // call returns and can be checked without running the message loop.
    content->scale2xToggle.setToggleState (true, juce::dontSendNotification);
    content->onScale2xClicked();
    EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 2.0f);
    EXPECT_TRUE (editor->scaleButton.getToggleState());
    expectLayout (*editor);

    editor->settingsButton.triggerClick();
    EXPECT_TRUE (pumpUntil ([&] { return editor->getSettingsWindow() == nullptr; }, 5000));

    // Reopened, the window shows the stored scale.
    editor->showSettingsWindow();
    // The earlier content went with the closed window, so the pointer is fetched anew. The fresh
    // toggles can show 2x only if they are initialised from the current scale.
    content = dynamic_cast<quenvald::ui::SettingsComponent*> (editor->getSettingsWindow()->getContentComponent());
    ASSERT_NE (content, nullptr);
    EXPECT_TRUE (content->scale2xToggle.getToggleState());
    EXPECT_FALSE (content->scale1xToggle.getToggleState());
}

// Two editors in turn share one processor and one settings folder; the second must pick up what
// the first one stored.
TEST_F (EditorTest, UiScaleIsStoredAndRestoredThroughTheSettingsFile)
{
    {
        auto editor = makeEditor();
        editor->scaleButton.setToggleState (true, juce::dontSendNotification);
        editor->onScaleButtonClicked();
        EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 2.0f);
    } // closing the editor writes the pending change

    ASSERT_TRUE (settingsFile().existsAsFile());
    auto xml = juce::parseXML (settingsFile());
    ASSERT_NE (xml, nullptr);
    int values = 0;
    for (auto* v : xml->getChildWithTagNameIterator ("VALUE"))
        if (v->getStringAttribute ("name") == "ui_scaling")
        {
            ++values;
            EXPECT_EQ (v->getStringAttribute ("val"), "2x");
        }
    // The count also catches a missing entry, for which the loop above would check nothing and
    // pass.
    EXPECT_EQ (values, 1);

    // The process-wide factor is still 2 from the first editor. Without this reset the check below
    // would pass even if the new editor restored nothing.
    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
    auto editor = makeEditor();
    EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 2.0f);
    EXPECT_TRUE (editor->scaleButton.getToggleState());
}

TEST_F (EditorTest, OpeningCreatesTheModelsFolderAndClosingLeavesNothingBehind)
{
    const auto models = configFolder.getChildFile (".config/Quenvald/BrisquelPro/Models");
    // The processor already exists at this point, so this shows that opening the editor is what
    // creates the folder.
    EXPECT_FALSE (models.exists());

    auto editor = makeEditor();
    EXPECT_TRUE (models.isDirectory());

    // The product's own model-manager values.
    const auto modelSettings = brisquelpro::makeModelManagerSettings();
    EXPECT_EQ (modelSettings.productCode, "BrisquelPro");
    EXPECT_EQ (modelSettings.getModelsFolder(), models);
    EXPECT_EQ (modelSettings.getListPattern(), "*.qvnd");
    // The engine's callbacks are set while an editor is open and must be cleared when it closes,
    // or the audio thread would go on calling into a destroyed editor.
    EXPECT_TRUE (processor->masterEngine.inputSampleCallback.isSet());
    EXPECT_TRUE (processor->masterEngine.outputSampleCallback.isSet());

    // A soloed band, an open About window and an open settings window when the editor closes.
    processor->setBandSolo (false, true, false);
    editor->showAboutWindow();
    editor->showSettingsWindow();
    // A SafePointer turns null when its component is deleted, so it can be read after the editor
    // is gone; a raw pointer would dangle.
    juce::Component::SafePointer<juce::Component> about (editor->getAboutWindow()), settings (editor->getSettingsWindow());
    editor.reset();

    EXPECT_EQ (about.getComponent(), nullptr);
    EXPECT_EQ (settings.getComponent(), nullptr);
    EXPECT_FALSE (processor->masterEngine.inputSampleCallback.isSet());
    EXPECT_FALSE (processor->masterEngine.outputSampleCallback.isSet());

    // Solo state is held twice, in the processor and in each of its three engines, so closing has
    // to clear both sets.
    for (const auto* flags : { &processor->soloLowBand, &processor->soloMidBand, &processor->soloHighBand })
        EXPECT_FALSE (flags->load());
    for (auto* engine : { &processor->masterEngine, &processor->leftEngine, &processor->rightEngine })
        EXPECT_FALSE (engine->soloLowBand.load() || engine->soloMidBand.load() || engine->soloHighBand.load());
}

TEST_F (EditorTest, CreateEditorGivesThisEditor)
{
    // The caller owns the returned editor. No other editor is open here, so the call makes a new
    // one instead of handing back an active one.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    // The processor returns the base class, so the cast is what proves the concrete type.
    EXPECT_NE (dynamic_cast<TamskVstAudioProcessorEditor*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getWidth(), 550);
    EXPECT_EQ (editor->getHeight(), 460);
}
