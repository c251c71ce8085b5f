// Casmirel's dynamic gain display (limit handles, crossovers, band solo) and its icon widgets
// and switches, under Xvfb.
#include "editor_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace casmirel;
using Editor = TamskVstAudioProcessorEditor;
using casmirel::test::mouseAt;
using casmirel::test::setPlain;

namespace
{
// A click as the user makes it (the button delivers it through the message loop).
void press (juce::Button& b)
{
    b.triggerClick();
    quenvald::test::pump (20);
}

// Press at `from`, drag to `to`, release.
void drag (juce::Component& c, juce::Point<float> from, juce::Point<float> to)
{
    c.mouseDown (mouseAt (c, from, from));
    c.mouseDrag (mouseAt (c, to, from, true));
    c.mouseUp (mouseAt (c, to, from, true));
}

// Bounds of the pixels whose alpha is above half.
juce::Rectangle<int> opaqueArea (const juce::Image& image)
{
    int x0 = image.getWidth(), y0 = image.getHeight(), x1 = -1, y1 = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 128)
            {
                x0 = std::min (x0, x);
                y0 = std::min (y0, y);
                x1 = std::max (x1, x);
                y1 = std::max (y1, y);
            }
    return x1 < 0 ? juce::Rectangle<int>() : juce::Rectangle<int> (x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

// A drawable filling its whole view box of w x h with one colour.
std::unique_ptr<juce::Drawable> block (float w, float h, juce::Colour colour = juce::Colours::white)
{
    auto composite = std::make_unique<juce::DrawableComposite>();
    auto rect = std::make_unique<juce::DrawablePath>();
    juce::Path p;
    p.addRectangle (0.0f, 0.0f, w, h);
    rect->setPath (p);
    rect->setFill (colour);
    composite->addAndMakeVisible (rect.release());
    return composite;
}

juce::Image paintOf (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, false);
    return image;
}

class CasmirelWidgetsTest : public casmirel::test::EditorFixture
{
};
} // namespace

TEST_F (CasmirelWidgetsTest, TheBroadbandLimitHandleSetsTheMaximumReductionAndTheBandsFollow)
{
    setPlain (processor->params.expertMode, 1.0f);
    auto editor = std::make_unique<Editor> (*processor);
    auto& display = editor->dynamicDisplay;
    display.updateDisplay();
    const auto image = paintOf (display); // places the handle
    const float W = (float) display.getWidth(), H = (float) display.getHeight();

    // The default limit (12 dB) as a dashed red line with its handle near the left edge.
    const auto handle = display.broadbandLimitHandle;
    ASSERT_EQ ((int) handle.x, (int) (W / 700.0f * 40.0f));
    ASSERT_EQ ((int) handle.y, display.limitY (12.0f));
    int red = 0;
    for (int x = 0; x < (int) W; ++x)
        red += image.getPixelAt (x, (int) handle.y) == juce::Colour (0xffb40000) ? 1 : 0;
    EXPECT_GT (red, (int) W / 3);

    // Where the handle is released, the limit in dB (0 at the top line, 1 + ln 10 nepers =
    // 28.69 dB at the bottom; the parameter's 0...24 dB range clamps).
    struct Case { float y; float want; };
    const Case cases[] = { { 20.0f, 0.0f },
                           { 20.0f + (H - 30.0f) * 0.25f, (float) ((1.0 + std::log (10.0)) * 0.25 * 20.0 / std::log (10.0)) },
                           { 20.0f + (H - 30.0f) * 0.5f, (float) ((1.0 + std::log (10.0)) * 0.5 * 20.0 / std::log (10.0)) },
                           { -40.0f, 0.0f },
                           { H + 30.0f, 24.0f } };
    for (const auto& c : cases)
    {
        paintOf (display);
        const auto from = display.broadbandLimitHandle;
        drag (display, from, { from.x + 30.0f, c.y });
        EXPECT_NEAR (processor->params.maxReduction.get(), c.want, 0.05f) << c.y;
        for (auto* band : { &processor->params.low.maxReduction, &processor->params.mid.maxReduction, &processor->params.high.maxReduction })
            EXPECT_FLOAT_EQ (band->get(), processor->params.maxReduction.get()) << c.y;
        EXPECT_FALSE (display.draggingBroadbandLimit);
    }

    // A press away from the handle moves nothing; in normal mode there is no handle at all.
    setPlain (processor->params.maxReduction, 12.0f);
    drag (display, { W * 0.5f, (float) display.limitY (12.0f) + 40.0f }, { W * 0.5f, 20.0f });
    EXPECT_FLOAT_EQ (processor->params.maxReduction.get(), 12.0f);
    setPlain (processor->params.expertMode, 0.0f);
    drag (display, display.broadbandLimitHandle, { display.broadbandLimitHandle.x, 20.0f });
    EXPECT_FLOAT_EQ (processor->params.maxReduction.get(), 12.0f);
}

TEST_F (CasmirelWidgetsTest, SpectralFocusCrossoversBandSoloAndBandLimits)
{
    setPlain (processor->params.spectralMode, 1.0f);
    setPlain (processor->params.expertMode, 1.0f);
    auto editor = std::make_unique<Editor> (*processor);
    auto& display = editor->dynamicDisplay;
    display.updateDisplay();
    paintOf (display);
    const float W = (float) display.getWidth(), H = (float) display.getHeight();
    const float third = (float) (display.getHeight() / 3);
    const float xl = display.lowCrossoverX, xm = display.highCrossoverX;
    ASSERT_GT (xl, 20.0f);
    ASSERT_GT (xm, xl + 40.0f);
    EXPECT_NEAR (display.formatFrequency (display.proportionToFrequency (xl / W)).getFloatValue(),
                 processor->params.lowMidFreq.get(), 3.0f);

    // Band solo: a click in a band solos it, a second click ends it, a click in another band
    // moves it; clicks near a crossover or on a band's limit handle change nothing.
    auto click = [&] (float x, float y)
    {
        display.mouseDown (mouseAt (display, { x, y }, { x, y }));
        display.mouseUp (mouseAt (display, { x, y }, { x, y }));
    };
    auto solo = [&] { return std::array<bool, 3> { processor->soloLow.load(), processor->soloMid.load(), processor->soloHigh.load() }; };
    click (xl * 0.5f, H * 0.8f);
    EXPECT_EQ (solo(), (std::array<bool, 3> { true, false, false }));
    EXPECT_TRUE (processor->masterEngine.soloLow.load());
    click ((xl + xm) * 0.5f, H * 0.8f);
    EXPECT_EQ (solo(), (std::array<bool, 3> { false, true, false }));
    click ((xl + xm) * 0.5f, H * 0.8f);
    EXPECT_EQ (solo(), (std::array<bool, 3> { false, false, false }));
    click (xl + 5.0f, H * 0.8f);
    click (display.highLimitHandle.x, display.highLimitHandle.y);
    EXPECT_EQ (solo(), (std::array<bool, 3> { false, false, false }));

    // Each band's limit handle sits in the middle of its band (already in the first paint);
    // the mid band's handle sets only the mid band's limit.
    EXPECT_EQ ((int) display.lowLimitHandle.x, (int) xl / 2);
    EXPECT_EQ ((int) display.highLimitHandle.x, (int) xm + (display.getWidth() - (int) xm) / 2);
    const auto mid = display.midLimitHandle;
    EXPECT_EQ ((int) mid.x, (int) xl + ((int) xm - (int) xl) / 2);
    EXPECT_EQ ((int) mid.y, display.limitY (12.0f));
    drag (display, mid, { mid.x, 20.0f });
    EXPECT_FLOAT_EQ (processor->params.mid.maxReduction.get(), 0.0f);
    EXPECT_FLOAT_EQ (processor->params.low.maxReduction.get(), 12.0f);
    EXPECT_FLOAT_EQ (processor->params.high.maxReduction.get(), 12.0f);
    EXPECT_FLOAT_EQ (processor->params.maxReduction.get(), 12.0f);

    // Crossovers: the low one dragged far right stops at 900 Hz (below the mid one), the mid
    // one dragged far left at 1000 Hz; the tip shows the frequency while dragging.
    // The tip follows the mouse only within 8 px of the handle as last drawn.
    display.mouseDown (mouseAt (display, { xl, third }, { xl, third }));
    display.mouseDrag (mouseAt (display, { W + 50.0f, third }, { xl, third }, true));
    EXPECT_EQ (display.lastTip, display.formatFrequency (display.proportionToFrequency ((xl + 8.0f) / W)));
    quenvald::test::pump (20);
    display.updateDisplay();
    paintOf (display);
    display.mouseDrag (mouseAt (display, { W + 50.0f, third }, { xl, third }, true));
    EXPECT_EQ (display.lastTip, "900Hz");
    display.mouseUp (mouseAt (display, { W + 50.0f, third }, { xl, third }, true));
    EXPECT_TRUE (display.lastTip.isEmpty());
    drag (display, { xm, third }, { -50.0f, third });
    quenvald::test::pump (20); // the sliders notify their parameters asynchronously
    EXPECT_FLOAT_EQ (processor->params.lowMidFreq.get(), 900.0f);
    EXPECT_FLOAT_EQ (processor->params.midHighFreq.get(), 1000.0f);

    // Closing the editor ends any solo.
    display.updateDisplay();
    click (1.0f, H * 0.8f);
    EXPECT_TRUE (processor->soloLow.load());
    editor.reset();
    EXPECT_EQ (solo(), (std::array<bool, 3> { false, false, false }));
}

TEST_F (CasmirelWidgetsTest, BypassTurnsTheCurveGrey)
{
    auto editor = std::make_unique<Editor> (*processor);
    auto& display = editor->dynamicDisplay;
    auto colours = [&]
    {
        display.updateDisplay();
        const auto image = paintOf (display);
        int cyan = 0, grey = 0;
        for (int y = 0; y < image.getHeight(); ++y)
        {
            const auto p = image.getPixelAt (display.getWidth() / 2, y);
            // The curve's line (cyan, or grey when bypassed) blended over black.
            cyan += p.getRed() < 40 && p.getGreen() > 150 && p.getBlue() > 150 ? 1 : 0;
            grey += p.getRed() > 85 && p.getRed() < 115 && std::abs (p.getRed() - p.getGreen()) < 8 && std::abs (p.getRed() - p.getBlue()) < 8 ? 1 : 0;
        }
        return std::pair<int, int> (cyan, grey);
    };
    const auto on = colours();
    EXPECT_GT (on.first, 0);
    EXPECT_EQ (on.second, 0);
    setPlain (processor->params.bypass, 1.0f);
    const auto off = colours();
    EXPECT_EQ (off.first, 0);
    EXPECT_GT (off.second, 0);
}

TEST_F (CasmirelWidgetsTest, IconButtonsFitTheirIconsAndTitledButtonsScale)
{
    // The re-rendered image always ends at exactly the target size.
    struct Scale { int from, w, h; };
    for (const auto& c : { Scale { 400, 50, 50 }, Scale { 10, 20, 20 }, Scale { 100, 60, 20 } })
    {
        const auto out = createDesktopScaledImage (juce::Image (juce::Image::ARGB, c.from, c.from, true), c.w, c.h);
        EXPECT_EQ (out.getWidth(), c.w) << c.from;
        EXPECT_EQ (out.getHeight(), c.h) << c.from;
    }
    EXPECT_FALSE (createDesktopScaledImage (juce::Image(), 20, 20).isValid());

    // A 100 x 40 icon in a 43 x 43 toggle with margin 3: 40 x 16 at (1, 13); the on image when on.
    ToggleDrawableButton toggle;
    toggle.setSize (43, 43);
    toggle.lookAndFeel.margin = 3.0f;
    toggle.setImages (block (100.0f, 40.0f, juce::Colours::white).get(), block (100.0f, 40.0f, juce::Colours::red).get());
    EXPECT_EQ (opaqueArea (paintOf (toggle)), juce::Rectangle<int> (1, 13, 40, 16));
    EXPECT_EQ (paintOf (toggle).getPixelAt (20, 20), juce::Colours::white);
    toggle.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (paintOf (toggle).getPixelAt (20, 20), juce::Colours::red);

    // A 64 x 32 image in a 50 x 30 image button: 50 x 25 at (0, 2); half opacity when disabled.
    RescaleImageButton button;
    button.setSize (50, 30);
    button.setDrawables (*block (64.0f, 32.0f), *block (64.0f, 32.0f), *block (64.0f, 32.0f));
    EXPECT_EQ (opaqueArea (paintOf (button)), juce::Rectangle<int> (0, 2, 50, 25));
    button.setEnabled (false);
    EXPECT_NEAR (paintOf (button).getPixelAt (25, 15).getAlpha(), 128, 2);

    // Titled buttons: 70 px high -> title font 20, title (0, 0, w, 24), button (0, 30, w, 40);
    // 35 px or lower -> title 12 high, button from y = 15.
    TitledToggleDrawableButton titled;
    titled.setBounds (0, 0, 80, 70);
    EXPECT_FLOAT_EQ (titled.title.getFont().getHeight(), 20.0f);
    EXPECT_EQ (titled.title.getBounds(), juce::Rectangle<int> (0, 0, 80, 24));
    EXPECT_EQ (titled.button.getBounds(), juce::Rectangle<int> (0, 30, 80, 40));
    titled.setBounds (0, 0, 80, 30);
    EXPECT_EQ (titled.title.getBounds(), juce::Rectangle<int> (0, 0, 80, 12));
    EXPECT_EQ (titled.button.getBounds(), juce::Rectangle<int> (0, 15, 80, 15));
}

TEST_F (CasmirelWidgetsTest, HeaderButtonsSwitchesAndTheirModes)
{
    auto editor = std::make_unique<Editor> (*processor);

    // Header buttons are titled icon buttons; each icon is drawn.
    struct Header { const char* title; juce::Component* c; };
    for (const auto& h : { Header { "Bypass", &editor->bypassButton }, Header { "Difference", &editor->differenceButton },
                           Header { "Spectral Focus", &editor->spectralFocusButton }, Header { "Snapshot", &editor->snapshotButton },
                           Header { "Controls", &editor->eyeButton } })
    {
        auto* label = dynamic_cast<juce::Label*> (h.c->getChildComponent (0));
        ASSERT_NE (label, nullptr) << h.title;
        EXPECT_EQ (label->getText(), h.title);
        auto* inner = h.c->getChildComponent (1);
        EXPECT_FALSE (opaqueArea (paintOf (*inner)).isEmpty()) << h.title;
    }
    EXPECT_EQ (editor->bypassButton.button.getBounds(), juce::Rectangle<int> (0, 18, 65, 25));

    // The Bypass and Spectral Focus toggles write their parameters.
    press (editor->bypassButton.button);
    EXPECT_TRUE (processor->params.bypass.get());
    press (editor->spectralFocusButton.button);
    EXPECT_TRUE (processor->params.spectralMode.get());

    // Static/Dynamic switch layout at the reference size and at the largest.
    auto& sw = editor->modeSwitch;
    EXPECT_EQ (sw.modeLabel.getBounds(), juce::Rectangle<int> (0, 0, 55, 17));
    EXPECT_EQ (sw.dynamicButton.getBounds(), juce::Rectangle<int> (0, 17, 55, 16));
    EXPECT_EQ (sw.staticButton.getBounds(), juce::Rectangle<int> (0, 33, 55, 16));
    EXPECT_FLOAT_EQ (sw.modeLabel.getFont().getHeight(), 15.0f);
    editor->setSize (1100, 650);
    EXPECT_EQ (sw.getHeight(), 73);
    EXPECT_EQ (sw.staticButton.getBounds(), juce::Rectangle<int> (0, 48, sw.getWidth(), 23));
    editor->setSize (860, 405);

    // The eye hides the panel; static mode and back shows it again with the eye on, and hides
    // the three dynamic-only buttons meanwhile.
    press (editor->eyeButton.button);
    EXPECT_FALSE (editor->eyeButton.button.getToggleState());
    EXPECT_FALSE (editor->controlPanel.isVisible());
    press (sw.staticButton);
    EXPECT_TRUE (processor->params.staticMode.get());
    EXPECT_TRUE (sw.staticButton.getToggleState());
    EXPECT_FALSE (sw.dynamicButton.getToggleState());
    for (auto* c : std::initializer_list<juce::Component*> { &editor->eyeButton, &editor->snapshotButton, &editor->spectralFocusButton })
        EXPECT_FALSE (c->isVisible());
    EXPECT_TRUE (editor->staticControls.isVisible());
    press (sw.dynamicButton);
    EXPECT_FALSE (processor->params.staticMode.get());
    EXPECT_TRUE (editor->eyeButton.button.getToggleState());
    EXPECT_TRUE (editor->controlPanel.isVisible());
    EXPECT_TRUE (editor->eyeButton.isVisible());

    // Clicking the button that is already on leaves it on.
    press (sw.dynamicButton);
    EXPECT_TRUE (sw.dynamicButton.getToggleState());
    EXPECT_FALSE (processor->params.staticMode.get());

    // Normal/Expert follows automation without writing back, and writes on a click.
    auto& ne = editor->controlPanel.normalExpertSwitch;
    EXPECT_TRUE (ne.normalButton.getToggleState());
    setPlain (processor->params.expertMode, 1.0f);
    EXPECT_TRUE (ne.expertButton.getToggleState());
    EXPECT_FALSE (ne.normalButton.getToggleState());
    press (ne.normalButton);
    EXPECT_FALSE (processor->params.expertMode.get());
    EXPECT_EQ (ne.expertButton.getBounds(), juce::Rectangle<int> ((ne.getWidth() - 2) / 2 + 1, 1, (ne.getWidth() - 2) / 2, ne.getHeight() - 2));
}

TEST_F (CasmirelWidgetsTest, TipWindowsHideAGoneTipAndThePagerFollowsOnlyTheMode)
{
    auto editor = std::make_unique<Editor> (*processor);

    // Both displays' tip windows: this product's name and delay; a tip shown by its owner goes
    // at the first tick that finds no tip under the mouse (the kit's window keeps it).
    for (auto* tip : { &editor->dynamicDisplay.tooltipWindow, &editor->staticDisplay.tooltipWindow })
    {
        EXPECT_EQ (tip->getName(), "permanenttooltip");
        EXPECT_EQ (tip->millisecondsBeforeTipAppears, 850);
        tip->displayTip ({ 30, 30 }, "250Hz");
        ASSERT_TRUE (tip->isVisible());
        tip->timerCallback();
        EXPECT_FALSE (tip->isVisible());
    }
    quenvald::ui::PermanentTooltipWindow kit;
    kit.displayTip ({ 30, 30 }, "250Hz");
    kit.timerCallback();
    EXPECT_TRUE (kit.isVisible());
    kit.hideTip();

    // Dragging across the pager's edge turns no page: the page is the mode's.
    auto& pager = editor->curvePager;
    pager.mouseDrag (mouseAt (pager, { 400.0f, 1.0f }, { 1.0f, 1.0f }, true));
    pager.mouseUp (mouseAt (pager, { 400.0f, 1.0f }, { 1.0f, 1.0f }, true));
    EXPECT_EQ (pager.getCurrentPage(), 0);
    setPlain (processor->params.staticMode, 1.0f);
    EXPECT_EQ (pager.getCurrentPage(), 1);
}

TEST_F (CasmirelWidgetsTest, TheSpectralFocusPanelDragsAsideAndTheLayoutPutsItBack)
{
    setPlain (processor->params.spectralMode, 1.0f);
    auto editor = std::make_unique<Editor> (*processor);
    auto& panel = editor->controlPanel.spectralFocusPanel;
    const auto laidOut = panel.getBounds();
    const auto edge = juce::Point<float> ((float) panel.getWidth() / 3.0f, 2.0f);
    panel.mouseDown (mouseAt (panel, edge, edge));
    panel.mouseDrag (mouseAt (panel, edge + juce::Point<float> (40.0f, -30.0f), edge, true));
    EXPECT_EQ (panel.getPosition(), laidOut.getPosition() + juce::Point<int> (40, -30));
    editor->controlPanel.resized();
    EXPECT_EQ (panel.getBounds(), laidOut);
}

TEST_F (CasmirelWidgetsTest, TheEditorLookDrawsTogglesAndAlertTitlesItsOwnWay)
{
    // A 20 px toggle: the tick box of 13.2 px at (4, 3.4), filled with a cyan dot when on.
    struct Recorder : QuenvaldLookandFeel
    {
        void drawTickBox (juce::Graphics& g, juce::Component& c, float x, float y, float w, float h, bool ticked, bool enabled,
                          bool highlighted, bool down) override
        {
            box = { x, y, w, h };
            QuenvaldLookandFeel::drawTickBox (g, c, x, y, w, h, ticked, enabled, highlighted, down);
        }
        juce::Rectangle<float> box;
    } look;
    juce::ToggleButton toggle ("auto");
    toggle.setSize (60, 20);
    toggle.setLookAndFeel (&look);
    toggle.setToggleState (true, juce::dontSendNotification);
    const auto image = paintOf (toggle);
    EXPECT_FLOAT_EQ (look.box.getX(), 4.0f);
    EXPECT_NEAR (look.box.getY(), 3.4f, 1e-5f);
    EXPECT_NEAR (look.box.getWidth(), 13.2f, 1e-5f);
    EXPECT_EQ (image.getPixelAt (9, 10), juce::Colour (0xff00ffff));
    toggle.setLookAndFeel (nullptr);

    // Alert windows (the snapshot hint) get a bold 20 px title, and move 10 pixels up and grow 20
    // taller than the framework's window in the same look, their buttons 10 pixels down; one
    // without buttons too.
    QuenvaldLookandFeel mine;
    EXPECT_FLOAT_EQ (mine.getAlertWindowTitleFont().getHeight(), 20.0f);
    EXPECT_TRUE (mine.getAlertWindowTitleFont().isBold());
    for (int buttons : { 1, 0 })
    {
        struct Framework : QuenvaldLookandFeel
        {
            juce::AlertWindow* createAlertWindow (const juce::String& t, const juce::String& m, const juce::String& b1, const juce::String& b2,
                                                  const juce::String& b3, juce::MessageBoxIconType i, int n, juce::Component* c) override
            {
                return juce::LookAndFeel_V2::createAlertWindow (t, m, b1, b2, b3, i, n, c);
            }
        } plain;
        const juce::String message = "You can get back to dynamic mode by\n using the switch button in the bottom right corner.";
        std::unique_ptr<juce::AlertWindow> theirs (plain.createAlertWindow ("Hint", message, "OK", {}, {}, juce::MessageBoxIconType::NoIcon, buttons, nullptr));
        std::unique_ptr<juce::AlertWindow> ours (mine.createAlertWindow ("Hint", message, "OK", {}, {}, juce::MessageBoxIconType::NoIcon, buttons, nullptr));
        const auto t = theirs->getBounds(), o = ours->getBounds();
        EXPECT_EQ (o, juce::Rectangle<int> (t.getX(), t.getY() - 10, t.getWidth(), t.getHeight() + 20)) << buttons;
        auto buttonOf = [] (juce::AlertWindow& w) -> juce::Component*
        {
            for (auto* c : w.getChildren())
                if (dynamic_cast<juce::TextButton*> (c) != nullptr)
                    return c;
            return nullptr;
        };
        if (buttons > 0)
        {
            ASSERT_NE (buttonOf (*ours), nullptr);
            EXPECT_EQ (buttonOf (*ours)->getBounds(), buttonOf (*theirs)->getBounds().translated (0, 10));
        }
    }

    // Knobs: radius min(h/2, w/2) - 3 below 40 pixels of height, 2 pixels less from 40 up.
    quenvald::ui::QuenvaldKnob knob (makeKitConfig());
    auto* knobLook = dynamic_cast<quenvald::ui::QuenvaldKnobLookAndFeel*> (&knob.getLookAndFeel());
    ASSERT_NE (knobLook, nullptr);
    EXPECT_EQ (knobLook->getGeometry (0, 0, 100, 39).radius, 16);
    EXPECT_EQ (knobLook->getGeometry (0, 0, 100, 40).radius, 15);
    EXPECT_EQ (knobLook->getGeometry (0, 0, 77, 60).radius, 25);
}

TEST_F (CasmirelWidgetsTest, TheMakeUpComponentScalesWithItsWidthAndFollowsTheModes)
{
    MakeUpGainComponent makeUp (*processor);
    makeUp.setSize (61, 280);
    using R = juce::Rectangle<int>;
    EXPECT_EQ (makeUp.caption.getBounds(), R (0, 0, 61, 13));
    EXPECT_EQ (makeUp.autoButton.getBounds(), R (10, 14, 39, 12));
    EXPECT_EQ (makeUp.inputMeter.getBounds(), R (3, 30, 10, 230));
    EXPECT_EQ (makeUp.dynamicSlider.getBounds(), R (11, 30, 39, 245));
    EXPECT_EQ (makeUp.outputMeter.getBounds(), R (48, 30, 10, 230));
    EXPECT_EQ (makeUp.inputCaption.getBounds(), R (3, 260, 8, 20));
    EXPECT_EQ (makeUp.outputCaption.getBounds(), R (47, 260, 11, 20));
    EXPECT_TRUE (makeUp.dynamicSlider.isVisible());
    EXPECT_FALSE (makeUp.staticSlider.isVisible());
    EXPECT_FALSE (makeUp.dynamicSlider.isEnabled()); // automatic make-up is on by default
    EXPECT_EQ (makeUp.dynamicSlider.getComponentID(), "makeup_gain");
    EXPECT_EQ (makeUp.staticSlider.getComponentID(), "makeup_gain_static");

    // Static mode: the toggle goes, the meters and the slider move up (T = 0).
    setPlain (processor->params.staticMode, 1.0f);
    EXPECT_FALSE (makeUp.autoButton.isVisible());
    EXPECT_FALSE (makeUp.dynamicSlider.isVisible());
    EXPECT_TRUE (makeUp.staticSlider.isVisible());
    EXPECT_TRUE (makeUp.staticSlider.isEnabled());
    EXPECT_EQ (makeUp.inputMeter.getBounds(), R (3, 15, 10, 245));
    EXPECT_EQ (makeUp.staticSlider.getBounds(), R (11, 15, 39, 260));
    EXPECT_EQ (makeUp.outputMeter.getBounds(), R (48, 15, 10, 245));

    // Everything scales with the width: at twice the width the meters and slider are twice as wide.
    setPlain (processor->params.staticMode, 0.0f);
    setPlain (processor->params.autoMakeUp, 0.0f);
    EXPECT_TRUE (makeUp.dynamicSlider.isEnabled());
    makeUp.setSize (122, 400);
    EXPECT_EQ (makeUp.caption.getBounds(), R (1, 0, 122, 26));
    EXPECT_EQ (makeUp.inputMeter.getBounds(), R (7, 45, 21, 335));
    EXPECT_EQ (makeUp.dynamicSlider.getBounds(), R (26, 45, 70, 350));
    EXPECT_FLOAT_EQ (makeUp.caption.getFont().getHeight(), 13.0f * 122.0f / 68.0f);
}
