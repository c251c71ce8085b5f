/*
 * Draws a spectrum over logarithmic frequency, with two crossover handles and band solo in expert
 * mode. Each timer tick runs updateCurves(), which reads a frame, blends it into the fast and hold
 * curves and refreshes the axis limits, and then repaints. Dragging writes to the sliders, whose
 * attachments pass the value on; the next tick reads the sliders back into the crossover fields
 * used for painting and hit tests. Levels are natural logarithms throughout and become decibels
 * only for the scale labels. No curve or handle appears until setFrameHistory() has been called.
 */
#include "qv_ui/GainVisualizerComponent.h"

#include <cmath>

namespace quenvald::ui
{
// Whole numbers lose their decimals: 3.0 gives "3". The small tolerance lets values just off a
// whole number through as well.
juce::String shortNumberText (double value)
{
    if (std::abs (value - std::round (value)) < 1e-9)
        return juce::String ((juce::int64) std::llround (value));
    return juce::String (value);
}

GainVisualizerComponent::GainVisualizerComponent (GainVisualizerLinks l, GainVisualizerStyle st)
    : style (st),
      firstBin (st.firstBin),
      topValue ((float) (-12.0 + juce::jmax (1.0, 30.0 * std::log (10.0) / 20.0))),
      horizontalMargin (st.horizontalMargin),
      links (std::move (l))
{
    setOpaque (true);

    // Unbound sliders still hold any frequency; an attachment replaces the range.
    lowMidSlider.setRange (0.0, 24000.0);
    midHighSlider.setRange (0.0, 24000.0);

    if (auto* parameter = links.lowMidFrequency)
        lowMidAttachment = std::make_unique<juce::SliderParameterAttachment> (*parameter, lowMidSlider);
    if (auto* parameter = links.midHighFrequency)
        midHighAttachment = std::make_unique<juce::SliderParameterAttachment> (*parameter, midHighSlider);

    // Every 80 ms, so 12.5 updates a second; the blending factors in updateCurves() apply per tick
    // and change speed with this interval.
    startTimer (80);
}

GainVisualizerComponent::~GainVisualizerComponent()
{
    // No tick may come during teardown. The attachments refer to the sliders, so they are released
    // while the sliders still exist, whatever the member order.
    stopTimer();
    lowMidAttachment.reset();
    midHighAttachment.reset();
}

// Keeps only a pointer, so the source must outlive this component or be replaced first. A
// shownBinCount of -1 means not chosen yet and takes the source's count; a count already set
// stays.
void GainVisualizerComponent::setFrameHistory (const SpectralFrameSource& history)
{
    frameHistory = &history;
    const auto bins = history.getNumBins();
    fastCurve.assign ((size_t) bins, bottomValue);
    holdCurve.assign ((size_t) bins, bottomValue);
    frame.assign ((size_t) bins, 0.0f);
    if (shownBinCount == -1)
        shownBinCount = bins;
}

juce::String GainVisualizerComponent::formatFrequency (float f)
{
    // Rounds to tenths of a kilohertz: 1234 Hz becomes 12 hundreds, then 1.2.
    if (f >= 1000.0f)
        return shortNumberText (std::round (f / 100.0f) / 10.0f) + "kHz";
    return shortNumberText (std::round (f)) + "Hz";
}

float GainVisualizerComponent::getNyquist() const
{
    // Yields just two values: 22050 for rates of 44100 and 88200, and 24000 for other rates or
    // when no rate callback is set.
    const auto rate = links.getEngineSampleRate ? links.getEngineSampleRate() : 48000.0f;
    return (rate == 44100.0f || rate == 88200.0f) ? 22050.0f : 24000.0f;
}

// Position on the logarithmic axis, clamped to 0..1. On an axis from 100 to 10000 Hz, 1000 Hz lies
// at 0.5. Zero is answered before the logarithm, which has no finite value there. The limits come
// from the last updateCurves().
float GainVisualizerComponent::frequencyToProportion (float f) const
{
    if (f == 0.0f)
        return 0.0f;
    return juce::jlimit (0.0f, 1.0f, (std::log (f) - logMinFrequency) / (logMaxFrequency - logMinFrequency));
}

// Inverse of frequencyToProportion(): on that same axis 0.5 gives 1000 Hz. It does not clamp, so
// callers keep t within 0..1.
float GainVisualizerComponent::proportionToFrequency (float t) const
{
    return std::exp (logMinFrequency + t * (logMaxFrequency - logMinFrequency));
}

float GainVisualizerComponent::valueToY (float v) const
{
    auto yn = (juce::jlimit (bottomValue, topValue, v) - bottomValue) / (topValue - bottomValue);
    // Pixel rows grow downwards, so the normal view flips the proportion to put loud at the top;
    // the inverted view leaves bottomValue at the top.
    if (! inverted)
        yn = 1.0f - yn;
    // Holds the lowest level just above the lower edge: in a plot 200 pixels high it sits at 196.
    yn = juce::jlimit (0.0f, 0.98f, yn);
    return (float) (getHeight() - 2 * verticalMargin) * yn + (float) (topMargin + verticalMargin);
}

float GainVisualizerComponent::binToX (int k) const
{
    double t = 0.0;
    // Bin 0 has no logarithm and takes the left edge, as do bins below the first shown one through
    // the clamp.
    if (k != 0)
        t = (std::log ((double) k) - (double) logFirstBin) / (double) (logLastBin - logFirstBin);
    t = juce::jlimit (0.0, 1.0, t);
    return (float) (getWidth() - 2 * horizontalMargin) * (float) t + (float) horizontalMargin;
}

bool GainVisualizerComponent::isExpertMode() const
{
    // The parameter stores a normalised value, so it is converted to its own range before the
    // comparison. Without a parameter, expert mode is off.
    if (auto* parameter = links.expertMode)
        return parameter->convertFrom0to1 (parameter->getValue()) >= 0.5f;
    return false;
}

std::array<bool, 3> GainVisualizerComponent::getSolo() const
{
    return links.getBandSolo ? links.getBandSolo() : std::array<bool, 3> { false, false, false };
}

void GainVisualizerComponent::updateCurves()
{
    // The limits are renewed on every tick because the sample rate can change. Bin k stands for k
    // / 1025 of Nyquist: bin 205 at 24000 gives 4800 Hz.
    const auto nu = getNyquist();
    logMinFrequency = std::log ((float) firstBin / 1025.0f * nu);
    logMaxFrequency = std::log ((float) shownBinCount / 1025.0f * nu);
    logFirstBin = (float) std::log ((double) firstBin);
    logLastBin = (float) std::log ((double) shownBinCount);

    // Read before the early returns, so the handles follow the sliders even when no frame is
    // available.
    lowCrossoverHz = (int) lowMidSlider.getValue();
    highCrossoverHz = (int) midHighSlider.getValue();

    if (frameHistory == nullptr)
        return;

    const auto n = juce::jmin (shownBinCount, (int) frame.size());
    // Takes the frame of age 1, not 0. If it cannot be had, both curves keep their last state.
    if (! frameHistory->copyMagnitudes (1, frame.data(), n))
        return;

    const auto floorValue = frameHistory->getFloorValue();
    for (int i = 0; i < n; ++i)
    {
        const auto m = frame[(size_t) i];
        auto u = m == 0.0f ? floorValue : std::log (m);
        // A NaN or infinity must not get in: both curves are running averages and would carry it
        // into every later tick.
        if (! std::isfinite (u))
            u = floorValue;

        // Rises fast and falls slowly: from -10 towards -5 one tick reaches -6, but from -6 back
        // towards -10 it only gets to -6.12.
        auto& hold = holdCurve[(size_t) i];
        if (u > hold)
            hold = (float) ((1.0 - 0.8) * hold + 0.8 * u);
        else
            hold = (float) (0.97 * hold + 0.03 * u);

        // Covers 80 percent of the distance either way. The stored value was already smoothed
        // across bins on the last tick, so that smoothing carries over.
        auto& fast = fastCurve[(size_t) i];
        fast = (float) ((1.0 - 0.8) * fast + 0.8 * u);
    }

    smoothAcrossBins();
}

// Blends each bin with its neighbour in place, first upwards and then downwards, so the shift of
// one pass is countered by the other. The weight a is the bin's own share: it falls from 0.7 by
// 0.01 per bin to about 0.2 after some 50 bins, so higher bins are smoothed more, and climbs again
// on the way back. The last bin is not altered, and the hold curve is left alone.
void GainVisualizerComponent::smoothAcrossBins()
{
    const auto n = juce::jmin (shownBinCount, (int) fastCurve.size());
    float a = 0.7f;

    for (int i = 0; i <= n - 3; ++i)
    {
        if ((double) a > 0.2)
            a = (float) ((double) a - 0.01);
        fastCurve[(size_t) i + 1] = (1.0f - a) * fastCurve[(size_t) i] + a * fastCurve[(size_t) i + 1];
    }

    for (int j = n - 2; j >= 0; --j)
    {
        if ((double) a < 0.7)
            a = (float) ((double) a + 0.01);
        fastCurve[(size_t) j] = (1.0f - a) * fastCurve[(size_t) j + 1] + a * fastCurve[(size_t) j];
    }
}

void GainVisualizerComponent::timerCallback()
{
    if (frameHistory == nullptr || ! isVisible())
        return;
    // While frozen, neither the curves nor the crossover positions are refreshed, so the last
    // picture stands.
    if (links.isFrozen && links.isFrozen())
        return;

    updateCurves();
    repaint();
}

void GainVisualizerComponent::drawDecibelScale (juce::Graphics& g)
{
    // The span is in natural-log units, where 20 dB equal ln 10. A span of 3.45 is 30 dB and gets
    // 5 dB steps of 0.576 each, which makes seven lines.
    const auto r = topValue - bottomValue;
    const auto stepDb = r < 1.0f ? 1.0 : r < 2.0f ? 2.0 : r < 4.0f ? 5.0 : 10.0;
    const auto s = (float) (stepDb * std::log (10.0) / 20.0);

    // The 0.01 of slack keeps the top line when repeated float additions overshoot it slightly.
    for (float v = bottomValue; (double) topValue + 0.01 >= (double) v; v += s)
    {
        const auto y = (int) valueToY (v);
        g.setColour (ThemeColours::foreground.withAlpha (style.gridLineAlpha));
        g.drawLine (0.0f, (float) y, (float) getWidth(), (float) y);

        g.setFont (10.0f);
        g.setColour (ThemeColours::foreground.withAlpha ((juce::uint8) 0x66));
        // The inverted scale counts down from 0 at bottomValue; the normal one shows the level
        // itself.
        const auto value = inverted ? bottomValue - v : v;
        const auto d = std::round ((double) value * 20.0 / std::log (10.0));
        g.drawText (shortNumberText (d == 0.0 ? 0.0 : d) + "dB", 0, y - 12, 30, 15, juce::Justification::centred, true);
    }
}

void GainVisualizerComponent::drawFrequencyLabels (juce::Graphics& g)
{
    g.setColour (ThemeColours::foreground.withAlpha ((juce::uint8) 0x66));
    g.setFont (9.0f);
    const auto nu = getNyquist();

    for (auto f : { 200.0f, 1000.0f, 4000.0f })
    {
        // Turns the frequency back into a bin, so labels share the curve's axis: 1000 Hz at 24000
        // is 42.7, hence bin 43. The 20 pixels below centre the 40 pixel text box on it.
        const auto k = juce::roundToInt (f / nu * 1025.0f);
        const auto x = (int) (binToX (k) - 20.0f);
        g.drawText (formatFrequency (f), x, getHeight() - 11, 40, 15, juce::Justification::centredTop, true);
    }
}

// The square reaches 4 pixels from its centre, while mouseDrag() accepts a press less than 8
// pixels away, so the grip is larger than it looks.
void GainVisualizerComponent::drawCrossoverHandle (juce::Graphics& g, int x)
{
    const auto h = getHeight();
    g.setColour (juce::Colour (style.handleLineColour));
    g.drawLine ((float) x, 0.0f, (float) x, (float) h);
    g.setColour (juce::Colour (0xffe6e6e6));
    g.fillRect (x - 4, h / 2 - 4, 8, 8);

    if (style.handleOutline)
    {
        g.setColour (juce::Colour (0xff000000));
        g.drawRect (x - 5, h / 2 - 5, 10, 10, 1);
    }
}

// No value when the pointer is not directly over this component; child components do not count.
std::optional<int> GainVisualizerComponent::getHoverX() const
{
    if (isMouseOver (false))
        return getMouseXYRelative().x;
    return std::nullopt;
}

void GainVisualizerComponent::paint (juce::Graphics& g)
{
    const auto W = getWidth();
    const auto H = getHeight();
    const auto hM = (float) horizontalMargin;

    g.fillAll (ThemeColours::background);
    curvePath.clear();

    drawDecibelScale (g);
    drawFrequencyLabels (g);

    // Until a source is set, only the scale and the labels are drawn.
    if (frameHistory == nullptr || shownBinCount < 2)
        return;

    const auto y0 = (float) (topMargin + verticalMargin);
    const bool withHold = style.peakHoldAndGlow;
    juce::Path holdPath;
    curvePath.startNewSubPath (hM, withHold ? y0 : valueToY (fastCurve[(size_t) juce::jlimit (0, shownBinCount - 1, firstBin)]));
    holdPath.startNewSubPath (hM, y0);

    for (int i = withHold ? 1 : firstBin + 1; i < shownBinCount - 1;)
    {
        const auto x = binToX (i);
        curvePath.lineTo (x, valueToY (fastCurve[(size_t) i]));
        holdPath.lineTo (x, valueToY (holdCurve[(size_t) i]));

        // Bins crowd together towards the right of a logarithmic axis, so fewer are drawn there:
        // the index advances by 1 up to bin 20, then by 2, by 3 above 40, by 5 above 60, by 9
        // above 100 and by 17 above 150.
        const auto step = i > 150 ? 16 : i > 100 ? 8 : i > 60 ? 4 : i > 40 ? 2 : i > 20 ? 1 : 0;
        i += 1 + step;
    }

    // The loop stops short of the last bin and may jump past its neighbours, so the end point is
    // added by hand.
    curvePath.lineTo ((float) W - hM, valueToY (fastCurve[(size_t) shownBinCount - 1]));
    const auto fastOutline = curvePath.createPathWithRoundedCorners (15.0f);

    holdPath.lineTo ((float) W - hM, y0);
    auto holdArea = holdPath.createPathWithRoundedCorners (15.0f);
    // The edge back along y0 is added after the rounding and stays straight. The filled area lies
    // between y0 and the hold curve.
    holdArea.lineTo ((float) W - hM, y0);
    holdArea.lineTo (hM, y0);

    if (lowCrossoverHz >= 0 && highCrossoverHz >= 0 && isExpertMode())
    {
        const auto span = (float) W - 2.0f * hM;
        // Kept in members because showCrossoverTip() places the tip by the handle positions of the
        // last paint.
        lowCrossoverX = span * frequencyToProportion ((float) lowCrossoverHz) + hM;
        highCrossoverX = span * frequencyToProportion ((float) highCrossoverHz) + hM;

        const auto solo = getSolo();
        const auto hover = getHoverX();
        const auto anyDrag = draggingLow || draggingHigh;

        if ((hover.has_value() && ! anyDrag) || solo[0] || solo[1] || solo[2])
        {
            // Without a pointer, mx lies far to the left, so the middle and right tests fail; the
            // left test would pass and therefore also asks for a hover.
            const auto mx = (float) hover.value_or (-100000);
            const auto lx = (int) lowCrossoverX;
            const auto hx = (int) highCrossoverX;
            int band = -1;
            juce::Rectangle<int> rect;

            // A soloed band wins over the hovered one, so no hint shows elsewhere while a solo is
            // on. Within 10 pixels of a handle no band is hovered: with handles at 100 and 300, a
            // pointer at 95 marks nothing. mouseDown() uses the same margin.
            if (solo[0] || (mx < lowCrossoverX - 10.0f && ! solo[1] && ! solo[2] && hover.has_value()))
            {
                band = 0;
                rect = { 0, 0, lx, H };
            }
            else if (solo[1] || (lowCrossoverX + 10.0f < mx && mx < highCrossoverX - 10.0f && ! solo[2] && ! solo[0]))
            {
                band = 1;
                rect = { lx, 0, hx - lx, H };
            }
            else if (solo[2] || (mx > highCrossoverX + 10.0f && ! solo[1] && ! solo[0]))
            {
                band = 2;
                rect = { hx, 0, W - hx, H };
            }

            if (band >= 0)
            {
                const auto soloed = solo[(size_t) band];
                g.setFont (16.0f);
                // The hint veil is denser, 60 percent against 40, so a soloed band keeps its curve
                // easier to see.
                g.setColour (juce::Colour (soloed ? 0x66323232u : 0x99323232u));
                g.fillRect (rect);
                g.setColour (soloed ? juce::Colour (0xff00ffff) : ThemeColours::foreground);
                g.drawText (soloed ? "Solo" : "Click to Solo", rect, juce::Justification::centred, true);
            }
        }

        drawCrossoverHandle (g, (int) (span * frequencyToProportion ((float) lowCrossoverHz) + hM));
        drawCrossoverHandle (g, (int) (span * frequencyToProportion ((float) highCrossoverHz) + hM));
    }

    if (! withHold)
    {
        // The curve alone, over the veils and the handles.
        g.setColour (juce::Colour (0xff00ffff));
        g.strokePath (fastOutline, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        return;
    }

    g.setGradientFill (juce::ColourGradient (juce::Colour (0x80ffffff), (float) W / 2.0f, (float) H,
                                             juce::Colour (0x0affffff), (float) W / 2.0f, 0.0f, false));
    g.fillPath (holdArea);

    // Three strokes of one outline make the glow: 5 pixels wide and faint, 3 at half strength, 1
    // opaque. The narrow one must come last to stay crisp.
    g.setColour (juce::Colour (0x1400ffff));
    g.strokePath (fastOutline, juce::PathStrokeType (5.0f));
    g.setColour (juce::Colour (0x8000ffff));
    g.strokePath (fastOutline, juce::PathStrokeType (3.0f));
    g.setColour (juce::Colour (0xff00ffff));
    g.strokePath (fastOutline, juce::PathStrokeType (1.0f));

    // Painted last, to cover whatever the fill and strokes left in the outer two pixel columns.
    g.setColour (juce::Colour (0xff000000));
    g.fillRect (0, 0, 2, H);
    g.fillRect (W - 2, 0, 2, H);
}

void GainVisualizerComponent::mouseDown (const juce::MouseEvent& e)
{
    if (isExpertMode() && lowCrossoverHz >= 0 && highCrossoverHz >= 0)
    {
        const auto span = (float) (getWidth() - 2 * horizontalMargin);
        // Measured from the plot's left margin, as lx and hx are, so the three can be compared
        // directly.
        const auto mx = (float) (juce::roundToInt (e.mouseDownPosition.x) - horizontalMargin);
        const auto lx = frequencyToProportion ((float) lowCrossoverHz) * span;
        const auto hx = frequencyToProportion ((float) highCrossoverHz) * span;
        const auto solo = getSolo();

        if (links.setBandSolo)
        {
            // Toggles the clicked band and clears the other two: with the middle band soloed, a
            // click on the low one passes true, false, false. A press near a handle changes no
            // solo and is left for dragging.
            if (mx < lx - 10.0f)
                links.setBandSolo (! solo[0], false, false);
            else if (lx + 10.0f < mx && mx < hx - 10.0f)
                links.setBandSolo (false, ! solo[1], false);
            else if (mx > hx + 10.0f)
                links.setBandSolo (false, false, ! solo[2]);
        }
        repaint();
    }

    showCrossoverTip (e);
}

void GainVisualizerComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (isExpertMode() && lowCrossoverHz >= 0 && highCrossoverHz >= 0)
    {
        const auto span = (float) (getWidth() - 2 * horizontalMargin);
        const auto mx = (float) (juce::roundToInt (e.mouseDownPosition.x) - horizontalMargin);
        const auto my = (float) juce::roundToInt (e.mouseDownPosition.y);
        const auto dx = (float) e.getDistanceFromDragStartX();
        const auto midY = (float) (getHeight() / 2);

        auto frequencyAtDrag = [&]
        {
            // Uses the press position plus the distance moved: pressed at 100, moved by 60 on a
            // span of 400, t is 0.4. The result is a whole number of hertz, at most 8000.
            const auto t = juce::jlimit (0.0f, 1.0f, (dx + mx) / span);
            return juce::jlimit (0, 8000, (int) proportionToFrequency (t));
        };

        if (! draggingHigh)
        {
            const auto lx = frequencyToProportion ((float) lowCrossoverHz) * span;
            // A drag must start on the square; from then on the flag keeps it going wherever the
            // pointer moves. The low handle is tested first and, once taken, shuts out the high
            // one, so overlapping squares give the low handle.
            if ((std::abs (mx - lx) < 8.0f && std::abs (my - midY) < 8.0f) || draggingLow)
            {
                draggingLow = true;
                // Capped at the other slider, so the low crossover cannot be dragged past the high
                // one; the high handle has the mirrored rule. Listeners hear of the change later,
                // from the message loop.
                lowMidSlider.setValue (juce::jmin (frequencyAtDrag(), (int) midHighSlider.getValue()), juce::sendNotificationAsync);
            }
        }

        if (! draggingLow)
        {
            const auto hx = frequencyToProportion ((float) highCrossoverHz) * span;
            if ((std::abs (mx - hx) < 8.0f && std::abs (my - midY) < 8.0f) || draggingHigh)
            {
                draggingHigh = true;
                midHighSlider.setValue (juce::jmax (frequencyAtDrag(), (int) lowMidSlider.getValue()), juce::sendNotificationAsync);
            }
        }
    }

    showCrossoverTip (e);
}

void GainVisualizerComponent::showCrossoverTip (const juce::MouseEvent& e)
{
    if (! draggingLow && ! draggingHigh)
        return;

    const auto hx = draggingLow ? lowCrossoverX : highCrossoverX;
    // The tip stays within 8 pixels of the painted handle, even when the pointer runs far ahead.
    const auto px = juce::jlimit (hx - 8.0f, hx + 8.0f, e.position.x);
    const auto t = (px - (float) horizontalMargin) / (float) (getWidth() - 2 * horizontalMargin);
    if (t < 0.0f || t > 1.0f)
        return;

    auto f = proportionToFrequency (t);
    // The displayed figure has its own limits, apart from the slider value: up to 1000 Hz for the
    // low handle, 2000 to 7000 Hz for the high one.
    f = draggingLow ? juce::jlimit (style.lowTipMinimumHz, 1000.0f, f) : juce::jlimit (2000.0f, 7000.0f, f);
    tooltipWindow.displayTip (localPointToGlobal (juce::Point<int> ((int) px, juce::roundToInt (e.position.y))),
                              formatFrequency (f));
}

void GainVisualizerComponent::mouseUp (const juce::MouseEvent&)
{
    // Ends the grip, so the next drag has to start on a handle again.
    draggingLow = draggingHigh = false;
    tooltipWindow.hideTip();
}

void GainVisualizerComponent::mouseExit (const juce::MouseEvent&)
{
    tooltipWindow.hideTip();
}

} // namespace quenvald::ui
