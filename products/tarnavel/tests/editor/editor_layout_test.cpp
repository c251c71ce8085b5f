// Tarnavel's editor on the real processor: the editor's and the panel's layout in layout units at
// both UI sizes, the panel's visibility rules for every combination of "automatic" and "Expert
// Mode", the UI size and its settings file, and what the editor draws.
#include "EditorTestSupport.h"
#include "editor_layout_table.h"

using namespace tarnaveltest;
using tarnavel::ControlComponent;
using tarnavel::TamskVstAudioProcessorEditor;

namespace
{
using Editor = TamskVstAudioProcessorEditor;
using EditorRow = quenvald::test::ExpectedBounds<Editor>;
using PanelRow = quenvald::test::ExpectedBounds<ControlComponent>;

// Every rectangle is in the parent's own units, so the same rows hold at 1x and 2x: the scale sits
// in the transform of `content`, which leaves the bounds of the components inside it alone.
// Writing a scaled number here would fail one of the two runs.
std::vector<EditorRow> editorTable()
{
    return {
        { "content", [] (Editor& e) -> juce::Component& { return e.content; }, { 0, 0, 660, 350 } },
        { "title", [] (Editor& e) -> juce::Component& { return e.title; }, { 55, 37, 180, 22 } },
        { "bypassLabel", [] (Editor& e) -> juce::Component& { return e.bypassLabel; }, { 601, 20, 58, 14 } },
        { "bypassButton", [] (Editor& e) -> juce::Component& { return e.bypassButton; }, { 619, 36, 24, 24 } },
        { "controlComponent", [] (Editor& e) -> juce::Component& { return e.controlComponent; }, { 15, 71, 630, 269 } },
        { "overlay", [] (Editor& e) -> juce::Component& { return e.overlay; }, { 0, 0, 660, 350 } },
        { "scaleButton", [] (Editor& e) -> juce::Component& { return e.scaleButton; }, { 2, 0, 100, 13 } },
    };
}

// The panel at 630 x 269 with expert mode off (the selectors of the three first columns are
// placed whatever their visibility).
std::vector<PanelRow> panelTable()
{
    using P = ControlComponent;
    // The getter is a plain function pointer, which the lambdas below convert to only because they
    // capture nothing.
    auto row = [] (const char* name, juce::Component& (*get) (P&), juce::Rectangle<int> r) { return PanelRow { name, get, r }; };
    // The four columns are 157 wide and start at 0, 157, 314 and 471; the other numbers follow
    // from that. A 21 wide switch is centred at (157 - 21) / 2 = 68, so the second one lies at 157
    // + 68 = 225. The outer sliders end at 48 + 190 = 238 and the inner ones at 46 + 190 = 236,
    // where their switches begin, and each of these switches ends at the panel's bottom, 269.
    // `loudnessLevelSwitch` has no row, as its place is checked with expert mode on.
    return {
        row ("expertSwitch", [] (P& p) -> juce::Component& { return p.expertSwitch; }, { 270, 0, 90, 14 }),
        row ("noiseLabel", [] (P& p) -> juce::Component& { return p.noiseLabel; }, { 0, 17, 157, 18 }),
        row ("eqLabel", [] (P& p) -> juce::Component& { return p.eqLabel; }, { 157, 17, 157, 18 }),
        row ("dynamicLabel", [] (P& p) -> juce::Component& { return p.dynamicLabel; }, { 314, 17, 157, 18 }),
        row ("loudnessLabel", [] (P& p) -> juce::Component& { return p.loudnessLabel; }, { 471, 17, 157, 18 }),
        row ("linkSwitch", [] (P& p) -> juce::Component& { return p.linkSwitch; }, { 41, 35, 74, 13 }),
        row ("autoLevelSwitch", [] (P& p) -> juce::Component& { return p.autoLevelSwitch; }, { 516, 35, 66, 13 }),
        row ("denoiseSlider", [] (P& p) -> juce::Component& { return p.denoiseSlider; }, { 0, 48, 157, 190 }),
        row ("eqSlider", [] (P& p) -> juce::Component& { return p.eqSlider; }, { 157, 46, 157, 190 }),
        row ("compressorSlider", [] (P& p) -> juce::Component& { return p.compressorSlider; }, { 314, 46, 157, 190 }),
        row ("loudnessSlider", [] (P& p) -> juce::Component& { return p.loudnessSlider; }, { 471, 48, 157, 190 }),
        row ("denoiseSwitch", [] (P& p) -> juce::Component& { return p.denoiseSwitch; }, { 68, 238, 21, 31 }),
        row ("eqSwitch", [] (P& p) -> juce::Component& { return p.eqSwitch; }, { 225, 236, 21, 33 }),
        row ("compressorSwitch", [] (P& p) -> juce::Component& { return p.compressorSwitch; }, { 382, 236, 21, 33 }),
        row ("loudnessSwitch", [] (P& p) -> juce::Component& { return p.loudnessSwitch; }, { 539, 238, 21, 31 }),
        row ("noiseIconView", [] (P& p) -> juce::Component& { return p.noiseIconView; }, { 19, 17, 43, 252 }),
        row ("eqIconView", [] (P& p) -> juce::Component& { return p.eqIconView; }, { 176, 17, 43, 252 }),
        row ("compIconView", [] (P& p) -> juce::Component& { return p.compIconView; }, { 333, 17, 43, 252 }),
        row ("levelIconView", [] (P& p) -> juce::Component& { return p.levelIconView; }, { 490, 17, 43, 252 }),
        row ("noiseLevelSwitch", [] (P& p) -> juce::Component& { return p.noiseLevelSwitch; }, { 88, 62, 64, 50 }),
        row ("eqLevelSwitch", [] (P& p) -> juce::Component& { return p.eqLevelSwitch; }, { 245, 62, 64, 50 }),
        row ("compLevelSwitch", [] (P& p) -> juce::Component& { return p.compLevelSwitch; }, { 402, 62, 64, 50 }),
        row ("lufsSwitch", [] (P& p) -> juce::Component& { return p.lufsSwitch; }, { 561, 90, 36, 75 }),
    };
}

// Coordinates outside the image give a transparent colour, not an error, so a wrong position shows
// up as a failed colour check.
juce::Colour pixelAt (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y); }
} // namespace

//==============================================================================================
class EditorLayout : public EditorTest, public ::testing::WithParamInterface<float>
{
};

TEST_P (EditorLayout, SameLayoutUnitsAtEitherScaleWithTheContentScaledByThisEditorOnly)
{
    auto editor = makeEditor();
    const float s = GetParam();
    editor->setUiScale (s);

    // Only the editor's own bounds grow with the scale: 660 x 350 at 1x, 1320 x 700 at 2x. The
    // panel's rectangle below takes no factor.
    const juce::Rectangle<int> editorBounds (0, 0, (int) (660 * s), (int) (350 * s));
    quenvald::test::expectBoundsTable (*editor, editorBounds, editorTable());
    quenvald::test::expectBoundsTable (editor->controlComponent, { 15, 71, 630, 269 }, panelTable());
    EXPECT_EQ (editor->scaleButton.getToggleState(), s == 2.0f);
    // Equality with a pure scale also rules out any offset, which would shift the content inside
    // the window.
    EXPECT_TRUE (editor->content.getTransform() == juce::AffineTransform::scale (s));

    // The scale is this editor's own: the desktop's factor stays 1.
    EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f);

    // The picture really is scaled: the panel's grey outline lies at (15, 71) layout units.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    // The snapshot is taken at factor 1, so one image pixel is one unit of the editor's own size.
    // The samples below multiply layout units by `s` and mean nothing if the width is not 660 * s.
    ASSERT_EQ (image.getWidth(), editorBounds.getWidth());
    // The point is on the panel's top edge, 85 units in from its left side: (100, 71) at 1x and
    // (200, 142) at 2x.
    const auto outline = pixelAt (image, (int) (100 * s), (int) (71 * s));
    EXPECT_EQ (outline.getRed(), 0x8c) << outline.toDisplayString (true);
    // Four units below the edge the outline must be over. The comparison includes alpha, so a
    // see-through panel fails as well.
    EXPECT_EQ (pixelAt (image, (int) (100 * s), (int) (75 * s)).getARGB(), 0xff000000u) << "the panel is black inside";
    // The bypass symbol (cyan while processing) is drawn sharp at the button's centre column.
    const auto symbol = pixelAt (image, (int) (631 * s), (int) (38 * s + 1));
    // The button spans x 619 to 643, so its centre is 631; the sample's y is 39 at 1x and 77 at
    // 2x. The green limit leaves room for softened edges where an exact cyan would not.
    EXPECT_GT (symbol.getGreen(), 0x80) << symbol.toDisplayString (true);
}

// Both values are exact as floats, so the test for 2.0f and the casts to int in the body involve
// no rounding.
INSTANTIATE_TEST_SUITE_P (BothScales, EditorLayout, ::testing::Values (1.0f, 2.0f));

//==============================================================================================
// Expert mode moves the LUFS switch and places the loudness level selector; "automatic" moves
// nothing. Each row: automatic, expert, and what the panel shows.
TEST_F (EditorTest, VisibilityAndPlacementForEveryCombinationOfAutomaticAndExpert)
{
    struct Case
    {
        bool automatic, expert;
        bool lufsShown, levelsShown, loudnessLevelShown, loudnessSliderEnabled;
        juce::Rectangle<int> lufsBounds;
    };
    // The rules behind the rows: the LUFS switch shows with automatic, the three level selectors
    // with expert, the loudness level selector only with both, and the loudness slider is enabled
    // only without automatic. The LUFS bounds depend on expert alone: the top goes from 90 to 112,
    // which clears the loudness level selector that ends at 62 + 40 = 102.
    const Case cases[] = {
        { false, false, false, false, false, true, { 561, 90, 36, 75 } },
        { true, false, true, false, false, false, { 561, 90, 36, 75 } },
        { false, true, false, true, false, true, { 561, 112, 36, 70 } },
        { true, true, true, true, true, false, { 561, 112, 36, 70 } },
    };

    // This editor stays open through all the rows, so each row also tests the change from the one
    // before; from the second to the third both switches flip at once.
    auto editor = makeEditor();
    auto& panel = editor->controlComponent;

    // Through the host (the attachments) and, for each state, also with the editor opened on it.
    for (const auto& c : cases)
    {
        hostSets (tarnavel::ids::autolevelToggle, c.automatic ? 1.0f : 0.0f);
        hostSets (tarnavel::ids::expertToggle, c.expert ? 1.0f : 0.0f);

        // Made after the parameters are set, this editor sees no change arrive and has to take its
        // state from the current values as it opens.
        auto fresh = makeEditor();
        for (auto* p : { &panel, &fresh->controlComponent })
        {
            const auto where = juce::String (c.automatic ? "automatic" : "manual") + (c.expert ? " expert" : " normal")
                               + (p == &panel ? " (live)" : " (opened)");
            EXPECT_EQ (p->lufsSwitch.isVisible(), c.lufsShown) << where;
            for (auto* s : { &p->noiseLevelSwitch, &p->eqLevelSwitch, &p->compLevelSwitch })
                EXPECT_EQ (s->isVisible(), c.levelsShown) << where;
            EXPECT_EQ (p->loudnessLevelSwitch.isVisible(), c.loudnessLevelShown) << where;
            EXPECT_EQ (p->loudnessSlider.isEnabled(), c.loudnessSliderEnabled) << where;
            EXPECT_EQ (p->lufsSwitch.getBounds(), c.lufsBounds) << where;
            // The position is checked in both expert rows, also in the manual one where the
            // selector is hidden: placement follows expert mode, visibility needs automatic too.
            if (c.expert)
            {
                EXPECT_EQ (p->loudnessLevelSwitch.getBounds(), juce::Rectangle<int> (559, 62, 64, 40)) << where;
            }
        }
    }
}

TEST_F (EditorTest, SwitchesInsideTheSelectorsFollowTheirLayout)
{
    auto editor = makeEditor();
    hostSets (tarnavel::ids::autolevelToggle, 1.0f);
    auto& lufs = editor->controlComponent.lufsSwitch;

    EXPECT_EQ (lufs.unitLabel.getBounds(), juce::Rectangle<int> (0, 0, 36, 10));
    // Bounds are relative to the selector. The rows start at 14, 28, 42 and 56 below the unit
    // label, and the last ends at 68, which fits both the normal height of 75 and the expert
    // height of 70.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (lufs.targetButton (i).getBounds(), juce::Rectangle<int> (0, 14 + 14 * i, 36, 12)) << i;

    // Expert mode is not switched on here, yet the buttons must already be laid out. The rows
    // start at 0, 14 and 28 and end at 40, inside the selector's height of 50.
    auto& levels = editor->controlComponent.noiseLevelSwitch;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (levels.levelButton (i).getBounds(), juce::Rectangle<int> (0, 14 * i, 64, 12)) << i;

    const char* lufsTexts[] = { "-14", "-16", "-23", "-27" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (lufs.targetButton (i).getButtonText(), lufsTexts[i]);
}

//==============================================================================================
// The settings file decides the size an editor opens at; anything but exactly "1x" or "2x" is
// ignored.
TEST_F (EditorTest, StoredUiScalingDecidesTheOpeningSize)
{
    struct Case
    {
        const char* stored;
        float expectedScale;
    };
    // The rejected texts are near misses: another case, a bare number, a trailing space, and a
    // valid value on a second line. Trimming, ignoring case or searching for "2x" would each break
    // a row.
    const Case cases[] = { { "2x", 2.0f }, { "1x", 1.0f }, { "2X", 1.0f }, { "1.5", 1.0f },
                           { "2x ", 1.0f }, { "", 1.0f }, { "garbage\n2x", 1.0f } };

    for (const auto& c : cases)
    {
        // The file has to be written before the editor is made, because the test checks the size
        // it opens with.
        writeUiScaling (c.stored);
        auto editor = makeEditor();
        const auto s = c.expectedScale;
        EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, (int) (660 * s), (int) (350 * s))) << '"' << c.stored << '"';
        EXPECT_EQ (editor->scaleButton.getToggleState(), s == 2.0f) << '"' << c.stored << '"';
        EXPECT_TRUE (editor->content.getTransform() == juce::AffineTransform::scale (s)) << '"' << c.stored << '"';
        EXPECT_EQ (editor->controlComponent.getBounds(), juce::Rectangle<int> (15, 71, 630, 269));
        EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f);
    }

    // No settings file at all.
    settingsFile().deleteFile();
    EXPECT_EQ (makeEditor()->getWidth(), 660);
}

TEST_F (EditorTest, TwoClicksOnTheScaleToggleReturnTo1xAndTheFileSaysSo)
{
    auto editor = makeEditorOnDesktop();

    // The toggle covers x 2 to 102 and y 0 to 13 at 1x, and x 4 to 204 and y 0 to 26 at 2x, so the
    // two areas overlap.
    clickChild (*editor, editor->scaleButton);
    EXPECT_EQ (editor->getBounds().getWidth(), 1320);
    EXPECT_EQ (editor->getHeight(), 700);
    EXPECT_TRUE (editor->scaleButton.getToggleState());

    // The toggle is still under the same point of the window at 2x (its layout units doubled).
    clickChild (*editor, editor->scaleButton);
    EXPECT_EQ (editor->getWidth(), 660);
    EXPECT_EQ (editor->getHeight(), 350);
    EXPECT_FALSE (editor->scaleButton.getToggleState());

    editor.reset(); // unsaved changes are written when the editor goes

    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    // A `PropertiesFile` reads its file when constructed, so this one must come after the editor's
    // reset to see what was saved.
    juce::PropertiesFile file (settingsFile(), options);
    ASSERT_TRUE (settingsFile().existsAsFile());
    // The return to 1x must be stored as a value of its own; otherwise the earlier "2x" could
    // decide the next opening.
    EXPECT_EQ (file.getValue ("ui_scaling"), "1x");
}

//==============================================================================================
TEST_F (EditorTest, VeilOverBlackIsGrey33AndTheEditorDrawsItsArtwork)
{
    auto editor = makeEditor();

    juce::Image black (juce::Image::ARGB, 4, 4, true);
    {
        // The inner scope ends the `Graphics` before the pixel is read, so that drawing still
        // pending in a native image is completed.
        juce::Graphics g (black);
        g.fillAll (juce::Colours::black);
        // Calling `paint` directly tests the veil's colour whether or not the overlay is visible.
        editor->overlay.paint (g);
    }
    // 0x33 is 51 of 255, or 20 percent. Over black, white at 20 percent alpha gives this, and so
    // does 0x66 at half alpha; the check fixes the result, not the recipe.
    EXPECT_EQ (black.getPixelAt (1, 1).getARGB(), 0xff333333u);

    // The logo, the icons and the bypass symbols are real pictures of the sizes the layout expects.
    EXPECT_TRUE (editor->logoImage.isValid());
    for (auto* icon : { &editor->controlComponent.noiseIcon, &editor->controlComponent.eqIcon,
                        &editor->controlComponent.compIcon, &editor->controlComponent.levelIcon })
    {
        EXPECT_EQ (icon->getWidth(), 100);
        EXPECT_EQ (icon->getHeight(), 100);
        EXPECT_TRUE (icon->hasAlphaChannel());
    }

    // Bright pixels in the logo corner (the logo) and in the icon of the first column.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    // These areas are image pixels and match layout units only at 1x. The icon area starts at x 34
    // because the panel lies at 15 and its icon view at 19 within it; the width of 43 is the
    // view's own.
    EXPECT_GT (quenvald::test::countBrightPixels (image.getClippedImage ({ 10, 10, 50, 50 }), 2), 20);
    EXPECT_GT (quenvald::test::countBrightPixels (image.getClippedImage ({ 34, 160, 43, 60 }), 2), 5);
}

//==============================================================================================
// The switch faces show their state: "Normal" or "Expert" in cyan, and a cyan disc only in the
// lit selector's box.
TEST_F (EditorTest, SwitchFacesShowWhichStateIsOn)
{
    auto editor = makeEditor();
    auto& panel = editor->controlComponent;
    // Counts cyan pixels in an area given in the component's units. The snapshot is drawn at
    // factor 2, so coordinates are doubled and one unit square counts as four pixels. The low
    // limit on red keeps white and grey out.
    auto cyanPixels = [] (juce::Component& c, juce::Rectangle<int> area)
    {
        const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 2.0f);
        int n = 0;
        for (int y = area.getY() * 2; y < area.getBottom() * 2; ++y)
            for (int x = area.getX() * 2; x < area.getRight() * 2; ++x)
            {
                const auto p = image.getPixelAt (x, y);
                n += (p.getRed() < 0x40 && p.getGreen() > 0xc0 && p.getBlue() > 0xc0) ? 1 : 0;
            }
        return n;
    };

    auto& expert = panel.expertSwitch;
    // For a width of 90 the left part covers 0 to 42 and the right part 46 to 90, so the strip
    // around the middle counts for neither word.
    const auto left = expert.getLocalBounds().withWidth (expert.getWidth() / 2 - 3);
    const auto right = expert.getLocalBounds().withTrimmedLeft (expert.getWidth() / 2 + 1);
    for (const bool on : { false, true })
    {
        hostSets (tarnavel::ids::expertToggle, on ? 1.0f : 0.0f);
        // Comparing the result of the threshold with a bool checks both directions: the lit word
        // must have enough cyan and the other must not.
        EXPECT_EQ (cyanPixels (expert, left) > 10, ! on) << "\"Normal\" lit, expert " << on;
        EXPECT_EQ (cyanPixels (expert, right) > 10, on) << "\"Expert\" lit, expert " << on;
    }

    hostSets (tarnavel::ids::autolevelToggle, 1.0f);
    hostSets (tarnavel::ids::lufsTarget, 1.0f);
    auto& lufs = panel.lufsSwitch;
    // The button may follow the parameter only once messages have run, so the test waits up to a
    // second. Without the wait the pixels could still show the earlier selection.
    ASSERT_TRUE (pumpUntil ([&] { return lufs.targetButton (1).getToggleState(); }, 1000));
    // Only the left 14 units of each button are counted, which keeps the rest of its face out. For
    // button 1 that is x 0 to 14 and y 28 to 40, or 28 x 24 pixels in the doubled snapshot.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (cyanPixels (lufs, lufs.targetButton (i).getBounds().withWidth (14)) > 4, i == 1) << i;
}
