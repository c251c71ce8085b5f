// Gain visualiser, level meter and make-up panel.
#include "UiTestSupport.h"

#include <qv_ui/GainVisualizerComponent.h>
#include <qv_ui/LevelMeterComponent.h>
#include <qv_ui/testing/DemoProcessor.h>

#include <cmath>

using namespace quenvald::ui;
using namespace uitest;

namespace
{
GainVisualizerLinks linksFor (support::DemoProcessor& p, float rate = 48000.0f)
{
    GainVisualizerLinks l;
    l.lowMidFrequency = p.parameters.getParameter ("low_mid_freq");
    l.midHighFrequency = p.parameters.getParameter ("mid_high_freq");
    l.expertMode = p.parameters.getParameter ("expert_mode");
    l.getBandSolo = [&p] { return p.getBandSolo(); };
    l.setBandSolo = [&p] (bool a, bool b, bool c) { p.setBandSolo (a, b, c); };
    l.getEngineSampleRate = [rate] { return rate; };
    return l;
}

/** A gain display as the reverb remover's editor sets it up. */
struct GainFixture
{
    explicit GainFixture (float rate = 48000.0f) : view (linksFor (processor, rate))
    {
        view.setSize (456, 106);
        view.setFrameHistory (history);
        view.shownBinCount = 394;
        view.inverted = true;
    }

    /** Publishes a frame whose estimate is e in every bin (stored as e^(e - 13)). */
    void pushEstimate (float e)
    {
        std::vector<float> frame (1025, std::exp (e - 13.0f));
        history.pushFrame (frame.data());
    }

    support::DemoProcessor processor;
    SpectralFrameRing history { 150, 1025, -20.0f };

    struct View : GainVisualizerComponent
    {
        using GainVisualizerComponent::GainVisualizerComponent;
        std::optional<int> hoverX;
        std::optional<int> getHoverX() const override { return hoverX; }
    } view;
};
} // namespace

TEST (GainVisualizer, ScaleAxisAndFrequencyTexts)
{
    GainFixture f;
    EXPECT_NEAR (f.view.topValue, -8.546122f, 1e-5f);
    f.view.updateCurves();
    EXPECT_NEAR (f.view.proportionToFrequency (0.0f), 70.24f, 0.01f);
    EXPECT_NEAR (f.view.proportionToFrequency (1.0f), 9225.4f, 0.1f);

    GainFixture f44 (44100.0f);
    f44.view.updateCurves();
    EXPECT_NEAR (f44.view.proportionToFrequency (0.0f), 64.54f, 0.01f);
    EXPECT_NEAR (f44.view.proportionToFrequency (1.0f), 8475.8f, 0.1f);

    const std::pair<float, const char*> texts[] = { { 150.0f, "150Hz" }, { 999.4f, "999Hz" }, { 999.6f, "1000Hz" },
                                                    { 1000.0f, "1kHz" }, { 1234.0f, "1.2kHz" }, { 1250.0f, "1.3kHz" },
                                                    { 7000.0f, "7kHz" } };
    for (auto [hz, text] : texts)
        EXPECT_EQ (GainVisualizerComponent::formatFrequency (hz), text) << hz;

    // Grid rows at yn = 0, 0.2585, 0.5170, 0.7755 of the 80-pixel span below y = 18: a
    // 1-pixel line of white at 0x33 centred on the row boundary, so half of it in each of
    // the two rows it touches; no curve without a history.
    GainVisualizerComponent bare (linksFor (f.processor));
    bare.setSize (456, 106);
    bare.inverted = true;
    auto img = render (bare);
    for (float yn : { 0.0f, 0.2585f, 0.5170f, 0.7755f })
    {
        const auto y = (int) (80.0f * yn + 18.0f);
        EXPECT_TRUE (colourNear (pixel (img, 300, y), juce::Colour (0xff191919), 3)) << yn;
        EXPECT_TRUE (colourNear (pixel (img, 300, y - 1), juce::Colour (0xff191919), 3)) << yn;
        EXPECT_TRUE (isBlack (pixel (img, 300, y + 4))) << yn;
        EXPECT_TRUE (isBlack (pixel (img, 300, y - 4))) << yn;
    }
}

TEST (GainVisualizer, CurvesFollowAKnownEstimateHistory)
{
    GainFixture f;
    // No estimate: both curves on the line of no reduction (y = 18), empty hold area.
    f.pushEstimate (0.0f);
    f.pushEstimate (0.0f);
    f.view.updateCurves();
    auto flat = render (f.view);
    EXPECT_TRUE (isCyan (pixel (flat, 228, 18)));
    EXPECT_TRUE (isCyan (pixel (flat, 228, 17)));
    EXPECT_TRUE (isBlack (pixel (flat, 228, 40)));

    // A step to an estimate of 2: the fast curve covers 80 % of it per tick, 96 % after two.
    for (int i = 0; i < 2; ++i)
        f.pushEstimate (2.0f);
    f.view.updateCurves();
    EXPECT_NEAR (f.view.fastCurve[200], -13.0f + 0.8f * 2.0f, 1e-4f);
    EXPECT_NEAR (f.view.holdCurve[200], -13.0f + 0.8f * 2.0f, 1e-4f);
    f.pushEstimate (2.0f);
    f.view.updateCurves();
    EXPECT_NEAR (f.view.fastCurve[200], -13.0f + 0.96f * 2.0f, 1e-4f);

    // Back to no estimate: the hold curve falls by 3 % of the gap per tick.
    const auto held = f.view.holdCurve[200];
    f.pushEstimate (0.0f);
    f.pushEstimate (0.0f);
    f.view.updateCurves();
    EXPECT_NEAR (f.view.holdCurve[200], held - 0.03f * (held + 13.0f), 1e-4f);

    // The drawn curve sits at the y of the fast value; the hold area lies above the line.
    for (int i = 0; i < 30; ++i)
    {
        f.pushEstimate (2.0f);
        f.view.updateCurves();
    }
    auto img = render (f.view);
    const auto y = (int) f.view.valueToY (-11.0f);
    EXPECT_TRUE (colourNear (pixel (img, 228, y), juce::Colour (0xff00ffff), 40));
    EXPECT_FALSE (isCyan (pixel (img, 228, y + 6)));
    EXPECT_GT (pixel (img, 228, 19).getBrightness(), 0.02f); // glow and hold area below y0
    // The 2-pixel black bars at both edges.
    EXPECT_TRUE (isBlack (pixel (img, 1, y)));
    EXPECT_TRUE (isBlack (pixel (img, 454, y)));
}

TEST (GainVisualizer, ExpertModeSoloVeilsAndHandles)
{
    GainFixture f;
    f.pushEstimate (0.0f);
    f.pushEstimate (0.0f);
    f.view.updateCurves();

    // Broadband: clicks change nothing.
    f.view.mouseDown (mouseEvent (f.view, { 20.0f, 50.0f }, { 20.0f, 50.0f }));
    EXPECT_EQ (f.processor.soloCalls, 0);

    f.processor.setExpertMode (true);
    render (f.view); // places the handles
    const auto lx = f.view.lowCrossoverX;
    EXPECT_NEAR (lx, 456.0f * f.view.frequencyToProportion (400.0f), 1e-3f);

    // Hover over the low band: "Click to Solo" veil 0x99323232 over black.
    f.view.hoverX = 20;
    auto hover = render (f.view);
    EXPECT_TRUE (colourNear (pixel (hover, 10, 95), juce::Colour (0xff1e1e1e), 3));

    f.view.mouseDown (mouseEvent (f.view, { 20.0f, 90.0f }, { 20.0f, 90.0f }));
    EXPECT_EQ (f.processor.getBandSolo(), (std::array<bool, 3> { true, false, false }));
    f.view.hoverX.reset();
    auto solo = render (f.view);
    EXPECT_TRUE (colourNear (pixel (solo, 10, 95), juce::Colour (0xff141414), 3)); // 0x66323232 over black
    EXPECT_TRUE (isBlack (pixel (solo, (int) lx + 30, 95)));

    // Near a handle nothing happens; a second click in the band clears the solo.
    f.view.mouseDown (mouseEvent (f.view, { lx + 5.0f, 90.0f }, { lx + 5.0f, 90.0f }));
    EXPECT_EQ (f.processor.getBandSolo(), (std::array<bool, 3> { true, false, false }));
    f.view.mouseDown (mouseEvent (f.view, { 20.0f, 90.0f }, { 20.0f, 90.0f }));
    EXPECT_EQ (f.processor.getBandSolo(), (std::array<bool, 3> { false, false, false }));

    // Handle: light square at the handle on the middle row.
    auto handles = render (f.view);
    EXPECT_TRUE (colourNear (pixel (handles, (int) lx, 53), juce::Colour (0xffe6e6e6), 3));
}

TEST (GainVisualizer, DraggingAHandleStaysInItsRange)
{
    GainFixture f;
    f.processor.setExpertMode (true);
    f.view.updateCurves();
    render (f.view);
    const auto lx = f.view.lowCrossoverX;

    // Grab the low handle and drag far right: the slider stops at the parameter's 1000 Hz.
    f.view.mouseDrag (mouseEvent (f.view, { lx + 300.0f, 53.0f }, { lx, 53.0f }));
    EXPECT_TRUE (f.view.draggingLow);
    pump (50);
    EXPECT_EQ (f.view.lowMidSlider.getValue(), 1000.0);
    EXPECT_EQ (f.processor.parameters.getRawParameterValue ("low_mid_freq")->load(), 1000.0f);
    f.view.mouseUp (mouseEvent (f.view, {}, {}));
    EXPECT_FALSE (f.view.draggingLow);

    f.view.updateCurves();
    render (f.view);
    const auto hx = f.view.highCrossoverX;
    f.view.mouseDrag (mouseEvent (f.view, { hx - 400.0f, 53.0f }, { hx, 53.0f }));
    EXPECT_TRUE (f.view.draggingHigh);
    pump (50);
    EXPECT_EQ (f.view.midHighSlider.getValue(), 2000.0);
    f.view.mouseUp (mouseEvent (f.view, {}, {}));
}

TEST (GainVisualizer, BindsTheParameterObjectsItIsGivenWhateverTheirIds)
{
    // The handles and the switch follow the objects handed in, not parameters of fixed names:
    // here the low handle drives the processor's upper crossover and the switch is the
    // make-up gain (on from 0.5 up).
    support::DemoProcessor processor;
    auto* upper = processor.parameters.getParameter ("mid_high_freq");
    auto* makeUp = processor.parameters.getParameter ("makeup_gain");
    GainVisualizerLinks links;
    links.lowMidFrequency = upper;
    links.expertMode = makeUp;
    links.getBandSolo = [&] { return processor.getBandSolo(); };
    links.setBandSolo = [&] (bool a, bool b, bool c) { processor.setBandSolo (a, b, c); };
    GainVisualizerComponent view (links);
    view.setSize (456, 106);
    view.shownBinCount = 394;

    EXPECT_EQ (view.lowMidSlider.getMinimum(), 2000.0);
    EXPECT_EQ (view.lowMidSlider.getMaximum(), 7000.0);
    EXPECT_EQ (view.lowMidSlider.getValue(), 3000.0);
    // Unbound: the handle keeps any frequency.
    EXPECT_EQ (view.midHighSlider.getMaximum(), 24000.0);

    // Host automation moves the handle; the handle writes the parameter.
    upper->setValueNotifyingHost (upper->convertTo0to1 (5000.0f));
    pump (50);
    EXPECT_EQ (view.lowMidSlider.getValue(), 5000.0);
    view.lowMidSlider.setValue (2500.0, juce::sendNotificationSync);
    EXPECT_NEAR (upper->convertFrom0to1 (upper->getValue()), 2500.0f, 0.5f);
    EXPECT_EQ (processor.parameters.getRawParameterValue ("low_mid_freq")->load(), 400.0f);

    // The switch: below 0.5 (raw) off, from 0.5 on. Off, a click in a band solos nothing.
    struct Case { float raw; bool soloes; };
    for (auto c : { Case { 0.4f, false }, Case { 0.5f, true } })
    {
        makeUp->setValueNotifyingHost (makeUp->convertTo0to1 (c.raw));
        processor.setBandSolo (false, false, false);
        processor.soloCalls = 0;
        view.updateCurves();
        view.mouseDown (mouseEvent (view, { 420.0f, 90.0f }, { 420.0f, 90.0f }));
        EXPECT_EQ (processor.soloCalls > 0, c.soloes) << c.raw;
    }

    // Nothing bound at all: a display that only draws.
    GainVisualizerComponent bare ({});
    bare.setSize (456, 106);
    bare.mouseDown (mouseEvent (bare, { 420.0f, 90.0f }, { 420.0f, 90.0f }));
    EXPECT_EQ (bare.lowMidSlider.getMaximum(), 24000.0);
}

//==============================================================================
TEST (LevelMeter, ScaleSmoothingAndBar)
{
    LevelMeterComponent meter;
    meter.setSize (10, 205);
    float level = 1.0f;
    meter.levelProvider = [&] { return level; };

    int ticks = 0;
    while (meter.smoothedLevel < 0.9f)
    {
        meter.timerCallback();
        ++ticks;
    }
    EXPECT_EQ (ticks, 11);
    for (int i = 0; i < 100; ++i)
        meter.timerCallback();
    EXPECT_NEAR (meter.displayValue, 70.0f / 85.0f, 1e-4f);

    // Bar rows 35 ... 200 for a level of 1.0 in a 10 x 205 meter.
    auto img = render (meter);
    EXPECT_TRUE (isCyan (pixel (img, 5, 35)));
    EXPECT_TRUE (isBlack (pixel (img, 5, 34)));
    EXPECT_TRUE (isCyan (pixel (img, 5, 200)));
    EXPECT_TRUE (isBlack (pixel (img, 5, 201)));
    EXPECT_TRUE (colourNear (pixel (img, 0, 100), juce::Colour (0xff666666), 2)); // outline

    // A reading that is not a number is skipped.
    level = std::numeric_limits<float>::quiet_NaN();
    meter.timerCallback();
    EXPECT_NEAR (meter.displayValue, 70.0f / 85.0f, 1e-3f);

    struct Case { float level; float display; };
    const Case cases[] = { { std::pow (10.0f, -3.6f), 0.0f }, { std::pow (10.0f, 0.8f), 1.0f } };
    for (auto c : cases)
    {
        level = c.level;
        for (int i = 0; i < 200; ++i)
            meter.timerCallback();
        EXPECT_NEAR (meter.displayValue, c.display, 1e-3f);
    }
    auto full = render (meter);
    EXPECT_TRUE (isCyan (pixel (full, 5, 0)));
    EXPECT_TRUE (isBlack (pixel (full, 5, 202)));
}

TEST (MakeUpPanel, LayoutBindingAndReadOnlyBox)
{
    support::DemoProcessor processor;
    MakeUpGainLinks links;
    links.makeUpGain = processor.parameters.getParameter ("makeup_gain");
    links.getInputLevel = [] { return 1.0f; };
    MakeUpGainComponent panel (links);
    panel.setSize (65, 245);

    EXPECT_EQ (panel.captionLabel.getBounds(), juce::Rectangle<int> (0, 0, 65, 20));
    EXPECT_EQ (panel.inMeter.getBounds(), juce::Rectangle<int> (4, 20, 10, 205));
    EXPECT_EQ (panel.outMeter.getBounds(), juce::Rectangle<int> (51, 20, 10, 205));
    EXPECT_EQ (panel.makeUpSlider.getBounds(), juce::Rectangle<int> (14, 20, 37, 220));
    EXPECT_EQ (panel.makeUpSlider.getTextBoxWidth(), 35);
    EXPECT_EQ (panel.makeUpSlider.getTextBoxHeight(), 12);
    EXPECT_FALSE (panel.makeUpSlider.isTextBoxEditable());
    EXPECT_EQ (panel.makeUpSlider.getComponentID(), "makeup_gain");
    EXPECT_EQ (panel.makeUpSlider.getMaximum(), 10.0);

    panel.makeUpSlider.setValue (4.0, juce::sendNotificationSync);
    EXPECT_NEAR (processor.parameters.getRawParameterValue ("makeup_gain")->load(), 4.0f, 1e-4f);

    // The host's value reaches the slider.
    auto* gain = processor.parameters.getParameter ("makeup_gain");
    gain->setValueNotifyingHost (gain->convertTo0to1 (7.5f));
    pump (50);
    EXPECT_NEAR (panel.makeUpSlider.getValue(), 7.5, 1e-4);

    // No parameter: the slider stands alone and names none.
    MakeUpGainComponent unbound (MakeUpGainLinks {});
    EXPECT_TRUE (unbound.makeUpSlider.getComponentID().isEmpty());

    panel.inMeter.timerCallback();
    EXPECT_GT (panel.inMeter.displayValue, 0.0f);
    panel.outMeter.timerCallback(); // no provider: stays empty
    EXPECT_EQ (panel.outMeter.displayValue, 0.0f);
}

TEST (OfflineFreeze, OnlyOfflineRenderingInAFreezingHostStopsTheDisplays)
{
    support::DemoProcessor processor;
    bool freezingHost = false;
    auto freeze = makeOfflineRenderFreeze (processor, [&] { return freezingHost; });

    struct Case { bool nonRealtime, host, frozen; };
    const Case cases[] = { { false, false, false }, { true, false, false }, { false, true, false }, { true, true, true } };
    for (auto c : cases)
    {
        processor.setNonRealtime (c.nonRealtime);
        freezingHost = c.host;
        EXPECT_EQ (freeze(), c.frozen) << c.nonRealtime << c.host;
    }
    processor.setNonRealtime (false);
    EXPECT_FALSE (makeOfflineRenderFreeze (processor)()); // no such host here

    // A frozen gain display keeps its curves.
    GainFixture f;
    bool frozen = true;
    auto links = linksFor (f.processor);
    links.isFrozen = [&] { return frozen; };
    GainVisualizerComponent view (links);
    view.setVisible (true);
    view.setFrameHistory (f.history);
    f.pushEstimate (3.0f);
    f.pushEstimate (3.0f);
    view.timerCallback();
    EXPECT_EQ (view.fastCurve[100], -13.0f);
    frozen = false;
    view.timerCallback();
    EXPECT_GT (view.fastCurve[100], -13.0f);
}
