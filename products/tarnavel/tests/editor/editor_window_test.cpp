// The editor as a window: the About window through real presses at both UI sizes and its veil,
// which goes with the window whichever way the window closes; and two editors at once, each with
// its own look-and-feel and scale.
#include "EditorTestSupport.h"

#include <qv_ui/Resources.h>

using namespace tarnaveltest;
using quenvald::ui::AboutSection;
using quenvald::ui::AboutWindow;

namespace
{
// A press at a point given in layout units, wherever the UI size puts it on screen.
void pressAtLayoutPoint (tarnavel::TamskVstAudioProcessorEditor& editor, juce::Point<int> p)
{
    clickOnDesktop (editor, editor.getLocalPoint (&editor.content, p));
}
} // namespace

class AboutWindowAtScale : public EditorTest, public ::testing::WithParamInterface<float>
{
};

TEST_P (AboutWindowAtScale, OpensOnTheLogoAreaAndClosesWithTheVeil)
{
    auto editor = makeEditorOnDesktop();
    editor->setUiScale (GetParam());
    pump (20);

    // Outside the logo area nothing opens.
    for (const auto p : { juce::Point<int> (160, 10), juce::Point<int> (10, 70) })
    {
        pressAtLayoutPoint (*editor, p);
        EXPECT_EQ (editor->getAboutWindow(), nullptr) << p.toString();
        EXPECT_FALSE (editor->overlay.isVisible());
    }

    pressAtLayoutPoint (*editor, { 159, 69 });
    auto* window = editor->getAboutWindow();
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (230, 95, 200, 160));
    EXPECT_EQ (window->getParentComponent(), &editor->content);
    EXPECT_TRUE (editor->overlay.isVisible());
    EXPECT_GT (editor->content.getIndexOfChildComponent (window), editor->content.getIndexOfChildComponent (&editor->overlay))
        << "the window lies above the veil";

    // Its texts; the mail link is only inspected, never activated.
    auto* section = dynamic_cast<AboutSection*> (window->getContentComponent());
    ASSERT_NE (section, nullptr);
    EXPECT_EQ (section->versionLabel.getText(), "Quenvald Tarnavel\nVersion: 1.1.6");
    EXPECT_TRUE (section->contactLink.getURL().toString (true).startsWith ("mailto:"));
    EXPECT_TRUE (section->contactLink.getURL().toString (true).endsWith ("?subject=Tarnavel Version:1.1.6"))
        << section->contactLink.getURL().toString (true);

    // A press on the veil closes the window and hides the veil.
    pressAtLayoutPoint (*editor, { 600, 300 });
    EXPECT_EQ (editor->getAboutWindow(), nullptr);
    EXPECT_FALSE (editor->overlay.isVisible());

    // Opened again, it closes by its own escape key: the veil goes with it.
    pressAtLayoutPoint (*editor, { 30, 30 });
    ASSERT_NE (editor->getAboutWindow(), nullptr);
    EXPECT_TRUE (editor->getAboutWindow()->escapeKeyPressed());
    EXPECT_EQ (editor->getAboutWindow(), nullptr);
    EXPECT_FALSE (editor->overlay.isVisible()) << "the veil stayed after the window went";

    // A second press on the logo area closes an open window.
    pressAtLayoutPoint (*editor, { 30, 30 });
    pressAtLayoutPoint (*editor, { 30, 30 });
    EXPECT_EQ (editor->getAboutWindow(), nullptr);
    EXPECT_FALSE (editor->overlay.isVisible());
}

INSTANTIATE_TEST_SUITE_P (BothScales, AboutWindowAtScale, ::testing::Values (1.0f, 2.0f));

TEST_F (EditorTest, ClosingTheEditorDeletesAnOpenAboutWindow)
{
    auto editor = makeEditorOnDesktop();
    editor->showAboutWindow();
    juce::Component::SafePointer<AboutWindow> window (editor->getAboutWindow());
    ASSERT_NE (window.getComponent(), nullptr);

    editor.reset();
    EXPECT_EQ (window.getComponent(), nullptr) << "the About window outlived its editor";
}

//==============================================================================================
// Two instances side by side: each editor's look-and-feel and scale are its own. The newest
// editor's look-and-feel is the framework's default; closing one editor leaves the other drawing
// exactly as before (its look-and-feel is the default again), and the desktop scale is never
// touched.
TEST_F (EditorTest, TwoEditorsKeepTheirOwnLookAndFeelAndScale)
{
    auto& defaultLookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel(); // the framework's own

    tarnavel::TamskVstAudioProcessor otherProcessor;
    otherProcessor.setPlayConfigDetails (2, 2, 48000.0, 512);
    otherProcessor.prepareToPlay (48000.0, 512);

    auto first = std::make_unique<tarnavel::TamskVstAudioProcessorEditor> (otherProcessor);
    auto second = makeEditor();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &second->getLookAndFeel());
    EXPECT_NE (&second->getLookAndFeel(), &first->getLookAndFeel());
    EXPECT_NE (&second->controlComponent.noiseLabel.getLookAndFeel(), &defaultLookAndFeel);

    const auto before = second->createComponentSnapshot (second->getLocalBounds(), true, 1.0f);

    // Switching one to 2x leaves the other's size and the desktop alone.
    first->setUiScale (2.0f);
    EXPECT_EQ (first->getWidth(), 1320);
    EXPECT_EQ (second->getWidth(), 660);
    EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), 1.0f);

    first.reset();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &second->getLookAndFeel());
    EXPECT_EQ (&second->controlComponent.getLookAndFeel(), &second->getLookAndFeel());

    const auto after = second->createComponentSnapshot (second->getLocalBounds(), true, 1.0f);
    ASSERT_EQ (after.getBounds(), before.getBounds());
    int differing = 0;
    for (int y = 0; y < after.getHeight(); ++y)
        for (int x = 0; x < after.getWidth(); ++x)
            differing += after.getPixelAt (x, y) != before.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0) << "the remaining editor draws differently after the other one closed";
}

// The editor's texts are drawn in the embedded faces whatever the process's default
// look-and-feel is (the fonts name their faces themselves).
TEST_F (EditorTest, TextsUseTheEmbeddedFaceWithoutAProcessWideTheme)
{
    auto editor = makeEditor();
    auto& label = editor->controlComponent.noiseLabel;
    EXPECT_EQ (editor->getLookAndFeel().getLabelFont (label).getTypefacePtr(),
               quenvald::ui::getRegularTypeface());
    EXPECT_EQ (editor->title.getFont().getTypefacePtr(), quenvald::ui::getBoldTypeface());
}
