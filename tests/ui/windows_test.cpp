// Tooltip, About window and overlay, settings window and room-size box.
#include "UiTestSupport.h"

#include <qv_ui/AboutWindow.h>
#include <qv_ui/PermanentTooltipWindow.h>
#include <qv_ui/SettingsWindow.h>
#include <qv_ui/testing/DemoProcessor.h>

using namespace quenvald::ui;
using namespace uitest;

TEST (PermanentTooltip, OwnerShownTipSurvivesTimerUntilHidden)
{
    PermanentTooltipWindow tip;
    tip.displayTip ({ 300, 300 }, "1.2kHz");
    ASSERT_TRUE (tip.isVisible());
    EXPECT_TRUE (tip.isOnDesktop());
    EXPECT_EQ (tip.getTipShowing(), "1.2kHz");

    // Whatever the mouse is over (here nothing of ours), clicks included, ticks keep it up.
    for (int i = 0; i < 10; ++i)
        tip.timerCallback();
    pump (300);
    EXPECT_TRUE (tip.isVisible());
    EXPECT_EQ (tip.getTipShowing(), "1.2kHz");

    // The mouse entering the tip hides it.
    tip.mouseEnter (mouseEvent (tip, {}, {}));
    EXPECT_FALSE (tip.isVisible());
    EXPECT_FALSE (tip.isOnDesktop());
    EXPECT_TRUE (tip.getTipShowing().isEmpty());
}

TEST (PermanentTooltip, InsideAParentItStaysAChild)
{
    juce::Component parent;
    parent.setBounds (0, 0, 300, 200);
    PermanentTooltipWindow tip;
    parent.addChildComponent (tip);
    tip.displayTip ({ 50, 50 }, "400Hz");
    EXPECT_TRUE (tip.isVisible());
    EXPECT_FALSE (tip.isOnDesktop());
    EXPECT_TRUE (parent.getLocalBounds().contains (tip.getBounds()));
    tip.hideTip();
    EXPECT_FALSE (tip.isVisible());
}

TEST (About, SectionLayoutTextsAndLinks)
{
    AboutSection section ("1.0.5");
    for (int width : { 200, 260 })
    {
        section.setSize (width, 160);
        EXPECT_EQ (section.versionLabel.getBounds(), juce::Rectangle<int> (10, 10, width - 20, 24));
        EXPECT_EQ (section.noticeLabel.getBounds(), juce::Rectangle<int> (10, 46, width - 20, 60));
        EXPECT_EQ (section.contactLink.getBounds(), juce::Rectangle<int> (15, 118, width - 20, 12));
        EXPECT_EQ (section.webLink.getBounds(), juce::Rectangle<int> (15, 130, width - 20, 12));
    }
    EXPECT_TRUE (section.versionLabel.getText().endsWith ("\nVersion: 1.0.5"));
    EXPECT_TRUE (section.versionLabel.getText().startsWith ("Quenvald Brisquel Pro"));
    const auto mail = section.contactLink.getURL().toString (true);
    EXPECT_TRUE (mail.startsWith ("mailto:"));
    EXPECT_TRUE (mail.endsWith ("?subject=Brisquel Pro  Version:1.0.5")) << mail;
    EXPECT_TRUE (section.webLink.getURL().toString (true).startsWith ("https://"));

    AboutSection other ("1.1.6", KitConfig::brisquel());
    EXPECT_TRUE (other.versionLabel.getText().startsWith ("Quenvald Brisquel\nVersion: 1.1.6"));
    EXPECT_TRUE (other.contactLink.getURL().toString (true).endsWith ("?subject=Fennrik Version:1.1.6"));
}

TEST (About, EscapeDeletesAndOverlayClosesAndHides)
{
    juce::Component editor;
    editor.setSize (350, 340);
    OverlayComponent overlay;
    editor.addAndMakeVisible (overlay);
    overlay.setBounds (editor.getLocalBounds());

    // The veil over black is 0x333333.
    juce::Image img (juce::Image::RGB, 10, 10, true);
    {
        juce::Graphics g (img);
        overlay.paintEntireComponent (g, false);
    }
    EXPECT_EQ (img.getPixelAt (5, 5).getARGB(), 0xff333333u);

    juce::Component::SafePointer<AboutWindow> about (new AboutWindow ("About", "1.0.5"));
    editor.addAndMakeVisible (about.getComponent());
    EXPECT_EQ (about->getWidth(), 200);
    EXPECT_EQ (about->getHeight(), 160);
    EXPECT_EQ (about->getTitleBarHeight(), 0);
    EXPECT_TRUE (about->escapeKeyPressed());
    EXPECT_EQ (about.getComponent(), nullptr);

    about = new AboutWindow ("About", "1.0.5");
    editor.addAndMakeVisible (about.getComponent());
    overlay.aboutWindow = &about;
    overlay.setVisible (true);
    overlay.mouseDown (mouseEvent (overlay, { 5, 5 }, { 5, 5 }));
    EXPECT_EQ (about.getComponent(), nullptr);
    EXPECT_FALSE (overlay.isVisible());

    // A click when the window is already gone only hides the veil.
    overlay.setVisible (true);
    overlay.mouseDown (mouseEvent (overlay, { 5, 5 }, { 5, 5 }));
    EXPECT_FALSE (overlay.isVisible());

    // A window that goes away on its own takes the veil with it.
    about = new AboutWindow ("About", "1.0.5");
    editor.addAndMakeVisible (about.getComponent());
    overlay.setVisible (true);
    overlay.watchWindow (about.getComponent());
    about->closeButtonPressed();
    EXPECT_FALSE (overlay.isVisible());
}

//==============================================================================
TEST (SettingsWindow, LayoutAndInitialStates)
{
    support::DemoProcessor processor;
    processor.selectedAlgorithm = 4;
    juce::Component::SafePointer<SettingsWindow> window (new SettingsWindow (processor, 2, [] (int) {}));
    auto* content = dynamic_cast<SettingsComponent*> (window->getContentComponent());
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (window->getWidth(), 300);
    EXPECT_EQ (window->getHeight(), 200);

    const std::pair<juce::Component*, juce::Rectangle<int>> layout[] = {
        { &content->automaticToggle, { 58, 25, 187, 20 } },  { &content->highPrecisionToggle, { 70, 50, 95, 14 } },
        { &content->lowLatencyToggle, { 165, 50, 95, 14 } }, { &content->roomSizeSelector, { 45, 69, 210, 50 } },
        { &content->uiSizeLabel, { 40, 139, 220, 22 } },     { &content->scale1xToggle, { 117, 161, 51, 20 } },
        { &content->scale2xToggle, { 168, 161, 52, 20 } },   { &content->closeButton, { 284, 5, 12, 12 } },
    };
    for (auto& [c, r] : layout)
        EXPECT_EQ (c->getBounds(), r) << c->getName();

    EXPECT_TRUE (content->automaticToggle.getToggleState());
    EXPECT_TRUE (content->lowLatencyToggle.getToggleState());
    EXPECT_FALSE (content->highPrecisionToggle.getToggleState());
    EXPECT_TRUE (content->highPrecisionToggle.isEnabled());
    EXPECT_TRUE (content->scale2xToggle.getToggleState());
    EXPECT_FALSE (content->scale1xToggle.getToggleState());
    EXPECT_EQ (content->roomSizeSelector.roomLabel.getText(), "automatic");
    EXPECT_TRUE (content->roomSizeSelector.veil.isVisible());

    EXPECT_TRUE (window->escapeKeyPressed());
    EXPECT_EQ (window.getComponent(), nullptr);

    // Manual room size: both algorithm toggles off and disabled, the box shows the room.
    processor.selectedAlgorithm = 2;
    SettingsComponent manual (processor, 0, {});
    EXPECT_FALSE (manual.automaticToggle.getToggleState());
    EXPECT_FALSE (manual.highPrecisionToggle.getToggleState() || manual.lowLatencyToggle.getToggleState());
    EXPECT_FALSE (manual.highPrecisionToggle.isEnabled());
    EXPECT_EQ (manual.roomSizeSelector.roomLabel.getText(), "medium");
    EXPECT_TRUE (manual.roomSizeSelector.rightArrow.isEnabled());
    EXPECT_FALSE (manual.scale1xToggle.getToggleState() || manual.scale2xToggle.getToggleState());
}

namespace
{
void click (juce::Button& b)
{
    b.setToggleState (! b.getToggleState(), juce::dontSendNotification);
    b.onClick();
}
} // namespace

TEST (SettingsWindow, AlgorithmChoicesActThroughTheSwitcher)
{
    support::DemoProcessor processor;
    processor.selectedAlgorithm = 4;
    processor.lowLatency = true;
    processor.updateLatency();
    EXPECT_EQ (processor.getLatencySamples(), 2048);

    SettingsComponent settings (processor, 1, {});
    click (settings.automaticToggle); // off: medium room
    EXPECT_EQ (processor.selectedAlgorithm.load(), 2);
    EXPECT_FALSE (processor.lowLatency.load());
    EXPECT_EQ (processor.getLatencySamples(), 6144);
    EXPECT_EQ (processor.lastLoaded, 2);
    EXPECT_EQ (settings.roomSizeSelector.roomLabel.getText(), "medium");
    EXPECT_FALSE (settings.lowLatencyToggle.isEnabled());

    click (settings.automaticToggle); // on again: automatic, high precision
    EXPECT_EQ (processor.selectedAlgorithm.load(), 0);
    EXPECT_TRUE (settings.highPrecisionToggle.getToggleState());
    EXPECT_EQ (settings.roomSizeSelector.roomLabel.getText(), "automatic");

    const auto loads = processor.loadCalls;
    click (settings.highPrecisionToggle); // already on: stays on, nothing loaded
    EXPECT_TRUE (settings.highPrecisionToggle.getToggleState());
    EXPECT_EQ (processor.loadCalls, loads);

    click (settings.lowLatencyToggle);
    EXPECT_EQ (processor.selectedAlgorithm.load(), 4);
    EXPECT_TRUE (processor.lowLatency.load());
    EXPECT_EQ (processor.getLatencySamples(), 2048);
    EXPECT_FALSE (settings.highPrecisionToggle.getToggleState());
}

TEST (SettingsWindow, ScaleTogglesAreARadioPairAndCloseDeletesTheWindow)
{
    support::DemoProcessor processor;
    std::vector<int> chosen;
    juce::Component::SafePointer<SettingsWindow> window (
        new SettingsWindow (processor, 1, [&] (int s) { chosen.push_back (s); }));
    auto* content = dynamic_cast<SettingsComponent*> (window->getContentComponent());
    ASSERT_NE (content, nullptr);

    click (content->scale1xToggle); // already on
    EXPECT_TRUE (content->scale1xToggle.getToggleState());
    EXPECT_TRUE (chosen.empty());

    click (content->scale2xToggle);
    EXPECT_EQ (chosen, std::vector<int> { 2 });
    EXPECT_FALSE (content->scale1xToggle.getToggleState());

    content->closeButton.onClick();
    EXPECT_EQ (window.getComponent(), nullptr);
}

TEST (RoomSizeSelector, ArrowsWrapAndFollowTheProcessor)
{
    support::DemoProcessor processor;
    processor.selectedAlgorithm = 1;
    SelectorComponent selector (processor);
    selector.setSize (210, 50);
    selector.setManual (true);
    EXPECT_EQ (selector.roomLabel.getText(), "small");
    EXPECT_EQ (selector.leftArrow.getBounds(), juce::Rectangle<int> (3, 23, 14, 23));
    EXPECT_EQ (selector.rightArrow.getBounds(), juce::Rectangle<int> (193, 23, 14, 23));

    const char* expected[] = { "medium", "large", "small" };
    for (auto* text : expected)
    {
        selector.stepRight();
        EXPECT_EQ (selector.roomLabel.getText(), text);
    }
    EXPECT_EQ (processor.loadCalls, 3);
    selector.stepLeft();
    EXPECT_EQ (processor.selectedAlgorithm.load(), 3);

    // A restored state shows up on the next tick without a rebuild.
    processor.selectedAlgorithm = 2;
    selector.timerCallback();
    EXPECT_EQ (selector.roomLabel.getText(), "medium");
    EXPECT_EQ (processor.loadCalls, 4);

    selector.setManual (false);
    EXPECT_EQ (selector.roomLabel.getText(), "automatic");
    EXPECT_FALSE (selector.leftArrow.isEnabled());
    EXPECT_TRUE (selector.veil.isVisible());
    EXPECT_EQ (selector.veil.colour, juce::Colour (0x800a0a0a));
}
