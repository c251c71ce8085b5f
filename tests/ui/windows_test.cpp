// Tooltip, About window and overlay, settings window and room-size box; X errors on the test display.
#include "KitPresets.h"
#include "UiTestSupport.h"

#include <qv_ui/AboutWindow.h>
#include <qv_ui/PermanentTooltipWindow.h>
#include <qv_ui/SettingsWindow.h>
#include <qv_ui/testing/DemoProcessor.h>

#include <X11/Xlib.h>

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

namespace
{
/** A window on the desktop with one child offering a tooltip and one offering none, a real
    pointer moved over them (warped through the windowing system), and a tooltip window whose
    clock the test turns by hand. */
struct TooltipRig
{
    struct Tipped : juce::Component, juce::SettableTooltipClient {};

    TooltipRig()
    {
        window.setBounds (100, 100, 300, 200);
        window.addAndMakeVisible (tipped);
        window.addAndMakeVisible (plain);
        tipped.setBounds (0, 0, 150, 200);
        tipped.setTooltip ("crossover");
        plain.setBounds (150, 0, 150, 200);
        window.addToDesktop (0);
        window.setVisible (true);
        pump (100);

        tip.stopTimer(); // ticks come from the test, at the test's times
        tip.setTimeSource ([this] { return now; });
    }

    ~TooltipRig() { tip.hideTip(); }

    /** Moves the pointer to a point of the window: the real pointer is warped there (its
        position is what the tooltip logic reads) and the move is delivered through the
        window as the windowing system reports one, so the framework's hit-testing finds the
        component under it. True once the framework sees the pointer there, over `expected`. */
    bool moveTo (juce::Point<int> local, juce::Component& expected)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto screen = window.localPointToGlobal (local).toFloat();
        source.setScreenPosition (screen);

        if (auto* peer = window.getPeer())
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, local.toFloat(), juce::ModifierKeys(),
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis());
        pump (20);

        if (source.getScreenPosition() == screen && source.getComponentUnderMouse() == &expected)
            return true;

        ADD_FAILURE() << "pointer at " << source.getScreenPosition().toString() << " over "
                      << (source.getComponentUnderMouse() != nullptr ? source.getComponentUnderMouse()->getName() : juce::String ("nothing"));
        return false;
    }

    /** One tick of the tooltip logic at time t (ms). */
    void tickAt (juce::uint32 t)
    {
        now = t;
        tip.timerCallback();
    }

    bool showing() const { return tip.isVisible() && tip.getTipShowing() == "crossover"; }

    juce::Component window, plain;
    Tipped tipped;
    PermanentTooltipWindow tip;
    juce::uint32 now = 0;
};
} // namespace

TEST (PermanentTooltip, DelayReshowAndJumpFollowTheClock)
{
    TooltipRig rig;
    EXPECT_EQ (rig.tip.millisecondsBeforeTipAppears, 700);

    // A resting pointer: the tip appears once more than 700 ms have passed since it arrived.
    ASSERT_TRUE (rig.moveTo ({ 40, 100 }, rig.tipped));
    rig.tickAt (10000);
    rig.tickAt (10700);
    EXPECT_FALSE (rig.tip.isVisible());
    rig.tickAt (10701);
    EXPECT_TRUE (rig.showing());

    // Onto a component without tooltip the tip stays (this window never hides it itself) and
    // the time is noted; after the owner hides it, the tip comes back at once within 500 ms
    // of that moment, and only after the 700 ms delay from 500 ms on.
    struct Case { juce::uint32 after; bool atOnce; };
    for (auto c : { Case { 499, true }, Case { 500, false } })
    {
        const auto base = rig.now + 5000;
        if (! rig.tip.isVisible())
            rig.tip.displayTip (rig.window.localPointToGlobal (juce::Point<int> (40, 100)), "crossover");
        ASSERT_TRUE (rig.moveTo ({ 200, 100 }, rig.plain));
        rig.tickAt (base);
        EXPECT_TRUE (rig.showing());
        rig.tip.hideTip();

        ASSERT_TRUE (rig.moveTo ({ 40, 100 }, rig.tipped));
        rig.tickAt (base + c.after);
        EXPECT_EQ (rig.showing(), c.atOnce) << c.after;
        if (! c.atOnce)
        {
            rig.tickAt (base + c.after + 700);
            EXPECT_FALSE (rig.tip.isVisible());
            rig.tickAt (base + c.after + 701);
            EXPECT_TRUE (rig.showing());
        }
        rig.tip.hideTip();
    }

    // A pointer jump of more than 12 pixels restarts the delay; 12 pixels do not.
    struct Jump { int pixels; bool restarts; };
    for (auto j : { Jump { 12, false }, Jump { 13, true } })
    {
        const auto base = rig.now + 5000;
        ASSERT_TRUE (rig.moveTo ({ 200, 100 }, rig.plain));
        rig.tickAt (base);
        ASSERT_TRUE (rig.moveTo ({ 20, 100 }, rig.tipped));
        rig.tickAt (base + 1000);      // the tip under the pointer changed: the delay starts
        ASSERT_TRUE (rig.moveTo ({ 20 + j.pixels, 100 }, rig.tipped));
        rig.tickAt (base + 1600);      // the jump
        rig.tickAt (base + 1701);
        EXPECT_EQ (rig.tip.isVisible(), ! j.restarts) << j.pixels;
        rig.tickAt (base + 2301);
        EXPECT_TRUE (rig.showing()) << j.pixels;
        rig.tip.hideTip();
    }
}

TEST (About, SectionLayoutTextsAndLinks)
{
    AboutSection section ("1.0.5", brisquelProKit());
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

    AboutSection other ("1.1.6", brisquelKit());
    EXPECT_TRUE (other.versionLabel.getText().startsWith ("Quenvald Brisquel\nVersion: 1.1.6"));
    EXPECT_TRUE (other.contactLink.getURL().toString (true).endsWith ("?subject=Fennrik Version:1.1.6"));

    // The kit's own defaults name no product: the maker alone, a bare subject.
    // The notice: the maker's two lines, an empty line, then the VST technology credit.
    const auto notice = juce::StringArray::fromLines (section.noticeLabel.getText());
    ASSERT_EQ (notice.size(), 4);
    EXPECT_TRUE (notice[0].isNotEmpty());
    EXPECT_TRUE (notice[1].isNotEmpty());
    EXPECT_TRUE (notice[2].isEmpty());
    EXPECT_EQ (notice[3], "VST PlugIn Technology by Steinberg Media Technologies");

    AboutSection neutral ("2.0");
    EXPECT_EQ (neutral.versionLabel.getText(), "Quenvald\nVersion: 2.0");
    EXPECT_TRUE (neutral.contactLink.getURL().toString (true).endsWith ("?subject=Version:2.0"));
}

TEST (About, TitleLetsClicksThroughToTheEditorBelow)
{
    // Real hit-testing: the component that takes a click at a point of the title is the
    // parent (an editor's title area), not the title label.
    struct Editor : juce::Component
    {
        int clicks = 0;
        void mouseDown (const juce::MouseEvent&) override { ++clicks; }
    } editor;
    editor.setBounds (0, 0, 300, 100);
    editor.setVisible (true);
    TitleComponent title;
    title.setText ("Title", juce::dontSendNotification);
    editor.addAndMakeVisible (title);
    title.setBounds (56, 39, 180, 30);

    EXPECT_EQ (editor.getComponentAt (100, 54), &editor);
    EXPECT_EQ (editor.getComponentAt (230, 60), &editor);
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

    about = overlay.toggleAboutWindow (editor, { 75, 90, 200, 160 }, "1.0.5", {});
    ASSERT_NE (about.getComponent(), nullptr);
    EXPECT_EQ (about->getParentComponent(), &editor);
    EXPECT_EQ (about->getBounds(), juce::Rectangle<int> (75, 90, 200, 160));
    EXPECT_TRUE (overlay.isVisible());
    overlay.mouseDown (mouseEvent (overlay, { 5, 5 }, { 5, 5 }));
    EXPECT_EQ (about.getComponent(), nullptr);
    EXPECT_FALSE (overlay.isVisible());

    // A click when the window is already gone only hides the veil.
    overlay.setVisible (true);
    overlay.mouseDown (mouseEvent (overlay, { 5, 5 }, { 5, 5 }));
    EXPECT_FALSE (overlay.isVisible());

    // A window that goes away on its own takes the veil with it.
    about = overlay.toggleAboutWindow (editor, { 75, 90, 200, 160 }, "1.0.5", {});
    about->closeButtonPressed();
    EXPECT_EQ (about.getComponent(), nullptr);
    EXPECT_FALSE (overlay.isVisible());

    // A second request closes the window; focus on one of its links keeps it, focus anywhere
    // else closes it.
    about = overlay.toggleAboutWindow (editor, { 75, 90, 200, 160 }, "1.0.5", {});
    EXPECT_EQ (overlay.toggleAboutWindow (editor, { 75, 90, 200, 160 }, "1.0.5", {}), nullptr);
    EXPECT_EQ (about.getComponent(), nullptr);
    EXPECT_FALSE (overlay.isVisible());

    // Keyboard focus needs a window on the screen.
    editor.addToDesktop (0);
    editor.setVisible (true);
    juce::TextButton elsewhere;
    elsewhere.setWantsKeyboardFocus (true);
    editor.addAndMakeVisible (elsewhere);
    about = overlay.toggleAboutWindow (editor, { 75, 90, 200, 160 }, "1.0.5", {});
    auto* section = dynamic_cast<AboutSection*> (about->getContentComponent());
    ASSERT_NE (section, nullptr);
    section->webLink.setWantsKeyboardFocus (true);
    section->webLink.grabKeyboardFocus();
    overlay.closeAboutWindowUnlessFocused();
    EXPECT_NE (about.getComponent(), nullptr);
    elsewhere.grabKeyboardFocus();
    overlay.closeAboutWindowUnlessFocused();
    EXPECT_EQ (about.getComponent(), nullptr);
    EXPECT_FALSE (overlay.isVisible());

    // An open window goes with the veil.
    {
        OverlayComponent shortLived;
        editor.addChildComponent (shortLived);
        about = shortLived.toggleAboutWindow (editor, { 75, 90, 200, 160 }, "1.0.5", {});
        ASSERT_NE (about.getComponent(), nullptr);
    }
    EXPECT_EQ (about.getComponent(), nullptr);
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

    EXPECT_EQ (content->automaticToggle.getButtonText(), "Algorithm"); // the kit's own caption

    EXPECT_TRUE (window->escapeKeyPressed());
    EXPECT_EQ (window.getComponent(), nullptr);

    // The product names the automatic choice.
    SettingsWindow named (processor, 1, {}, brisquelProKit());
    auto* namedContent = dynamic_cast<SettingsComponent*> (named.getContentComponent());
    ASSERT_NE (namedContent, nullptr);
    EXPECT_EQ (namedContent->automaticToggle.getButtonText(), "Brisquel Pro Algorithm");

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

// A request on a window the framework has just destroyed is an X error; the run reports it and
// carries on (as a host does) instead of ending the process in Xlib's default handler.
TEST (HeadlessDisplay, RequestOnADestroyedWindowIsReportedNotFatal)
{
    juce::Component window;
    window.setSize (120, 80);
    window.addToDesktop (0);
    window.setVisible (true);
    pump (50);
    ASSERT_NE (window.getPeer(), nullptr);
    const auto handle = (Window) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle();
    window.removeFromDesktop();
    pump (50);

    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    testing::internal::CaptureStderr();
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    const auto found = XQueryTree (display, handle, &root, &parent, &children, &count);
    XSync (display, False);
    const auto printed = testing::internal::GetCapturedStderr();
    if (children != nullptr)
        XFree (children);
    XCloseDisplay (display);

    EXPECT_EQ (found, 0);
    EXPECT_NE (printed.find ("X error carried on: BadWindow"), std::string::npos) << printed;
}
