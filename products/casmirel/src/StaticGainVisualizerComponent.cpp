/*
 * Draws the static gain curve over smoothed input and output spectra and, while unlocked, lets the
 * mouse paint on it. The timer polls the processor through updateCurves() and asks for a repaint;
 * an edit goes straight into the engine's static curve, after which updateCurves() reads it back
 * for drawing. Points lie on a logarithmic frequency axis and larger cuts lie lower, with the
 * drawing and the brush using the same scales so that the curve ends up under the mouse.
 * mouseDown() saves the curve before a stroke, which makes one drag one undo step.
 */
#include "casmirel/StaticGainVisualizerComponent.h"

#include <qv_ui/GainVisualizerComponent.h>

#include <algorithm>
#include <cmath>

namespace casmirel
{
namespace
{
    const float ln10 = std::log (10.0f);
    // The plot spans 1 + ln 10 nepers, about 28.7 dB, so the brush reaches this limit only when
    // dragged below the plot area.
    const float maxBrushCut = 2.0f * std::log (10.0f); // 40 dB
    constexpr int topMargin = 20, bottomMargin = 10;
} // namespace

StaticGainVisualizerComponent::StaticGainVisualizerComponent (TamskVstAudioProcessor& p)
    : levelTop (std::max (1.0f, std::log (10.0f)) - 12.0f), processor (p)
{
    setOpaque (true);
    displayCurve.assign (1025, levelFloor);
    inputSpectrum.assign (1025, levelFloor);
    outputSpectrum.assign (1025, levelFloor);
    frame.assign (1025, 0.0f);
    updateCurves();

    // This product's tooltip window: its own name, 850 ms before a resting mouse shows a tip,
    // and a 123 ms tick.
    tooltipWindow.setName ("permanenttooltip");
    tooltipWindow.millisecondsBeforeTipAppears = 850;
    tooltipWindow.hidesWhenTipGoes = true;
    if (tooltipWindow.isTimerRunning())
        tooltipWindow.startTimer (123);

    undoButton.setDrawables (*icons::undo (juce::Colour (0xff00ffff)), *icons::undo (juce::Colour (0xffff0000)),
                             *icons::undo (juce::Colour (0xff960000)));
    undoButton.setTooltip ("Undo last edit.");
    undoButton.onClick = [this] { onUndoClicked(); };
    addChildComponent (undoButton);
    startTimer (80);
}

StaticGainVisualizerComponent::~StaticGainVisualizerComponent()
{
    stopTimer();
}

void StaticGainVisualizerComponent::resized()
{
    const float s = juce::jlimit (0.8f, 1.0f, (float) getHeight() / 400.0f);
    undoButton.setBounds ((int) ((float) getWidth() - 30.0f * s - 5.0f), (int) (-2.0f * s), (int) (30.0f * s), (int) (25.0f * s));
}

float StaticGainVisualizerComponent::pointFrequency (float point) const
{
    const double engineRate = SpectralEqEngine::engineRateFor (processor.hostSampleRate.load());
    // Neighbouring points are the engine rate divided by 2048 apart: at 48 kHz point 43 is about
    // 1008 Hz.
    return (float) (point * engineRate / 2048.0);
}

float StaticGainVisualizerComponent::xOfPoint (float i) const
{
    const float t = (std::log (std::max (i, 1.0f)) - std::log ((float) firstPoint)) / (std::log ((float) pointCount) - std::log ((float) firstPoint));
    return (float) getWidth() * juce::jlimit (0.0f, 1.0f, t);
}

float StaticGainVisualizerComponent::yOfCut (float cut) const
{
    // No cut lies at the top margin, and boosts end there too. At a height of 430 the plot is 400
    // high, so a cut of 1.65 nepers, half the range, lands at y = 220.
    return (float) topMargin + (float) (getHeight() - topMargin - bottomMargin) * juce::jlimit (0.0f, 0.999f, cut / (1.0f + ln10));
}

float StaticGainVisualizerComponent::yOfSpectrum (float s) const
{
    const float t = 1.0f - (juce::jlimit (levelFloor, 0.0f, s) - levelFloor) / -levelFloor;
    return (float) topMargin + (float) (getHeight() - topMargin - bottomMargin) * juce::jlimit (0.0f, 0.999f, t);
}

void StaticGainVisualizerComponent::timerCallback()
{
    if (processor.metersFrozen())
        return;

    // Runs for a hidden component as well, so that it has current values when shown again.
    updateCurves();

    if (! isVisible())
        return;

    if (! locked && ! undoStack.empty())
        undoButton.setVisible (true);
    else
    {
        undoButton.setVisible (false);
        // The first visible tick after locking discards the undo steps, so unlocking later starts
        // with an empty stack.
        clearUndo();
    }

    repaint();
    setMouseCursor (locked ? juce::MouseCursor::ParentCursor : juce::MouseCursor::CrosshairCursor);
}

void StaticGainVisualizerComponent::updateCurves()
{
    active = ! processor.params.bypass.get();
    // Each tick moves the spectra 12 percent of the way to the new level: after ten ticks, 0.8 s,
    // about 72 percent of a step is done. An edit or a hidden component sets 1, which takes the
    // new values at once.
    float t = 0.12f;

    if (refreshNow || ! isVisible())
    {
        t = 1.0f;
        refreshNow = false;
    }

    float curve[numPoints];
    processor.getStaticCurve (curve);

    auto& engine = processor.masterEngine;
    auto smoothInto = [&] (const quenvald::SpectralFrameHistory& history, std::vector<float>& target)
    {
        history.copyFrame (0, frame.data(), nullptr);

        for (int j = 0; j < numPoints; ++j)
        {
            const float m = frame[(size_t) j];
            const float l = m > 0.0f && std::isfinite (std::log (m)) ? std::log (m) : history.getFloorValue();
            target[(size_t) j] = std::max (levelFloor, (1.0f - t) * target[(size_t) j] + t * l);
        }
    };

    // The shift is undone in paint(), which adds 13 before placing the curve.
    for (int j = 0; j < numPoints; ++j)
        displayCurve[(size_t) j] = curve[j] - 13.0f;

    smoothInto (engine.inputSpectrumFrames, inputSpectrum);
    smoothInto (engine.outputSpectrumFrames, outputSpectrum);

    // Display smoothing of the drawn curve only.
    auto& d = displayCurve;
    // A forward and a backward pass cancel each other's shift along the axis. The curve is read
    // anew on every call, so this smoothing does not build up from tick to tick.
    for (int i = 0; i <= pointCount - 3; ++i)
        d[(size_t) i + 1] = 0.15f * d[(size_t) i] + 0.85f * d[(size_t) i + 1];
    for (int i = pointCount - 2; i >= 0; --i)
        d[(size_t) i] = 0.15f * d[(size_t) i + 1] + 0.85f * d[(size_t) i];
}

void StaticGainVisualizerComponent::drawFrequencyGrid (juce::Graphics& g)
{
    const float fLow = pointFrequency ((float) firstPoint), fHigh = pointFrequency ((float) pointCount);
    auto xOfFrequency = [&] (float f)
    {
        const float t = (std::log (f) - std::log (fLow)) / (std::log (fHigh) - std::log (fLow));
        return (float) getWidth() * juce::jlimit (0.0f, 1.0f, t);
    };

    g.setColour (juce::Colour (0xff1e1e1e));
    for (float f : { 100.f, 200.f, 300.f, 400.f, 500.f, 600.f, 700.f, 800.f, 900.f, 1000.f, 2000.f, 3000.f, 4000.f, 5000.f, 6000.f, 7000.f, 8000.f, 9000.f })
        g.drawVerticalLine ((int) xOfFrequency (f), 0.0f, (float) getHeight());

    const float fontHeight = juce::jlimit (9.0f, 12.0f, std::max ((float) getWidth() / 700.0f * 8.0f, (float) getHeight() / 400.0f * 8.0f));
    g.setFont (fontHeight);
    g.setColour (juce::Colour (0x66ffffff));
    for (float f : { 100.f, 300.f, 1000.f, 3000.f })
        g.drawText (quenvald::ui::GainVisualizerComponent::formatFrequency (f), (int) xOfFrequency (f) - 20,
                    (int) ((float) getHeight() - fontHeight + 2.0f), 40, 15, juce::Justification::centredTop, true);
}

void StaticGainVisualizerComponent::drawLevelGrid (juce::Graphics& g)
{
    const float step = 5.0f * ln10 / 20.0f;
    const float fontHeight = juce::jlimit (10.0f, 13.0f, std::max ((float) getWidth() / 750.0f * 9.0f, (float) getHeight() / 500.0f * 10.0f));
    g.setFont (fontHeight);

    for (float v = levelFloor; v <= levelTop + 0.01f; v += step)
    {
        const int y = (int) yOfCut (v - levelFloor);
        g.setColour (juce::Colour (0xff464646));
        g.drawHorizontalLine (y, 0.0f, (float) getWidth());
        g.setColour (juce::Colour (0x66ffffff));
        const float u = levelFloor - v;
        g.drawText (juce::String (std::round (u * 20.0f / ln10)) + "dB", 0, y - 14, 40, 15, juce::Justification::bottomLeft, true);
    }
}

void StaticGainVisualizerComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
    drawFrequencyGrid (g);
    drawLevelGrid (g);

    const float W = (float) getWidth(), H = (float) getHeight();
    juce::Path curve, in, out;
    auto add = [&] (int i, bool first)
    {
        // The first and last points are pinned to the edges, so the lines and fills span the full
        // width.
        const float x = i == firstPoint ? 0.0f : i == pointCount - 1 ? W : xOfPoint ((float) i);
        const auto pc = juce::Point<float> (x, yOfCut (displayCurve[(size_t) i] + 13.0f));
        const auto pi = juce::Point<float> (x, yOfSpectrum (inputSpectrum[(size_t) i]));
        const auto po = juce::Point<float> (x, yOfSpectrum (outputSpectrum[(size_t) i]));
        if (first)
        {
            curve.startNewSubPath (pc);
            in.startNewSubPath (pi);
            out.startNewSubPath (po);
        }
        else
        {
            curve.lineTo (pc);
            in.lineTo (pi);
            out.lineTo (po);
        }
    };

    add (firstPoint, true);
    for (int i = firstPoint + 1; i < pointCount - 1;)
    {
        add (i, false);
        // Points crowd together towards the right of a logarithmic axis, so the stride grows: it
        // is 1 up to point 20, 5 from 61 to 100 and 17 beyond 150.
        i += i <= 20 ? 1 : i <= 40 ? 2 : i <= 60 ? 3 : i <= 100 ? 5 : i <= 150 ? 9 : 17;
    }
    add (pointCount - 1, false);

    for (auto* p : { &in, &out })
    {
        // The right-hand corner is added before the rounding and the left-hand one after it, so
        // the closing edge at x = 0 stays straight.
        p->lineTo (W, H - (float) bottomMargin);
        *p = p->createPathWithRoundedCorners (15.0f);
        p->lineTo (0.0f, H - (float) bottomMargin);
        p->closeSubPath();
    }
    curve = curve.createPathWithRoundedCorners (15.0f);

    g.setColour (juce::Colour (0x26ffffff));
    g.fillPath (in);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x7300ffff), W / 2.0f, H - 40.0f, juce::Colour (0x0d00ffff), W / 2.0f, 0.0f, true));
    g.fillPath (out);

    juce::Colour colour = ! locked ? juce::Colour (0xffffa500) : active ? juce::Colour (0xff00ffff) : juce::Colour (0xff646464);
    float brightness = 1.0f;
    if (! locked)
    {
        // The counter runs through 12 repaints: 0 gives 1.26, limited to 1, and 6 gives the
        // minimum of 0.4. With only the timer repainting, a pulse lasts about a second; drags
        // repaint more often and speed it up.
        brightness = juce::jlimit (0.0f, 1.0f, (float) std::abs (6 - pulseCounter) / 7.0f + 0.4f);
        pulseCounter = (pulseCounter + 1) % 12;
    }
    const float w = juce::jlimit (1.0f, 2.0f, H / 300.0f);
    // Three strokes from wide and faint to narrow and bright make a glow; the lower bounds keep
    // the line visible at the dimmest point of the pulse.
    const std::pair<float, float> strokes[] = { { 5.0f * w, std::max (0.08f, 0.1f * brightness) },
                                                { 3.0f * w, std::max (0.3f, 0.5f * brightness) },
                                                { w, std::max (0.4f, brightness) } };
    for (const auto& s : strokes)
    {
        g.setColour (colour.withAlpha (s.second));
        g.strokePath (curve, juce::PathStrokeType (s.first, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
}

//==============================================================================================
void StaticGainVisualizerComponent::showValueTip (const juce::MouseEvent& e)
{
    const float W = (float) getWidth();
    const float xN = e.position.x / W;

    if (xN < 0.0f || xN > 1.0f)
        return;

    const float yN = (e.position.y - (float) topMargin) / (float) (getHeight() - topMargin - bottomMargin);
    const float t = juce::jlimit (0.0f, 30.0f, (1.0f + ln10) * yN * 20.0f / ln10);
    const float fLow = pointFrequency ((float) firstPoint), fHigh = pointFrequency ((float) pointCount);
    const float f = std::exp (std::log (fLow) + (std::log (fHigh) - std::log (fLow)) * xN);

    // Positive when the mouse moves left, in units of 1/300 of the width per event. A lastMouseX
    // of -1 means there is no earlier position to compare with.
    if (lastMouseX != -1.0f)
        dragSpeed = (lastMouseX - e.position.x) * 300.0f / W;

    lastMouseX = e.position.x;
    lastMouseY = e.position.y;
    const float shown = std::round (10.0f * t) / 10.0f;
    tipText = juce::String (shown == 0.0f ? 0.0f : -shown) + "dB\n"
              + quenvald::ui::GainVisualizerComponent::formatFrequency (juce::jlimit (30.0f, 9000.0f, f));

    if (isShowing())
        tooltipWindow.displayTip (localPointToGlobal (juce::Point<float> (e.position.x, lastMouseY)).roundToInt(), tipText);
}

void StaticGainVisualizerComponent::mouseMove (const juce::MouseEvent& e)
{
    if (! locked)
        showValueTip (e);
}

void StaticGainVisualizerComponent::mouseUp (const juce::MouseEvent&)
{
    lastMouseX = lastMouseY = -1.0f;
    dragSpeed = 0.0f;
    dragging = false;
}

void StaticGainVisualizerComponent::mouseExit (const juce::MouseEvent& e)
{
    mouseUp (e);
    tipText.clear();
    tooltipWindow.hideTip();
}

void StaticGainVisualizerComponent::mouseDown (const juce::MouseEvent&)
{
    if (locked)
        return;

    // A press without a drag also adds a step; beyond maxUndo the oldest goes.
    std::vector<float> saved ((size_t) numPoints);
    processor.getStaticCurve (saved.data());
    undoStack.push_back (std::move (saved));

    if ((int) undoStack.size() > maxUndo)
        undoStack.erase (undoStack.begin());
}

void StaticGainVisualizerComponent::onUndoClicked()
{
    if (locked || undoStack.empty())
        return;

    // The pointer refers into the last entry, so that entry may be removed only after the call.
    processor.setStaticCurve (undoStack.back().data());
    undoStack.pop_back();
    refreshNow = true;
    updateCurves();
    repaint();
}

void StaticGainVisualizerComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (locked)
        return;

    // Moves before the press have set dragSpeed too; clearing it keeps them from widening the
    // first dab.
    if (! dragging)
        dragSpeed = 0.0f;

    dragging = true;
    const float xN = e.position.x / (float) getWidth();
    const float yN = (e.position.y - (float) topMargin) / (float) (getHeight() - topMargin - bottomMargin);
    // Edits before showValueTip() updates dragSpeed, so the brush uses the speed of the previous
    // event.
    editWithBrush (xN, yN);
    showValueTip (e);
    refreshNow = true;
    updateCurves();
    repaint();
}

void StaticGainVisualizerComponent::editWithBrush (float xN, float yN)
{
    const float c = std::min (maxBrushCut, std::max (0.0f, (1.0f + ln10) * yN));
    const float logFirst = std::log ((float) firstPoint), logCount = std::log ((float) pointCount);
    auto pointAt = [&] (float x) { return juce::jlimit (0, numPoints - 1, (int) std::exp (logFirst + (logCount - logFirst) * juce::jlimit (0.0f, 1.0f, x))); };

    const int P = pointAt (xN);
    // A fast move leaves gaps between events, so the brush is stretched back along the way it
    // came. Moving left by 20 units gives L = 60, or 60 / 750 = 8 percent of the width, to the
    // right of the mouse. Speeds up to 10 don't stretch it.
    const int L = std::abs (dragSpeed) > 10.0f ? juce::jlimit (-300, 300, (int) (3.0f * dragSpeed)) : 0;

    // Held from the read to the write, so that another writer's change in between is not lost.
    std::lock_guard<std::mutex> lock (processor.masterEngine.staticCurve.writerMutex());
    float v[numPoints];
    processor.masterEngine.staticCurve.read (v);

    if (P <= 3)
    {
        // The low end follows the slope of points 3 and 4, kept within the brush's range (an
        // unbounded extrapolation would ask for boosts of up to 150 dB).
        v[3] = c;
        // With v[3] = 1 and v[4] = 0.9, d is -0.1 and the points become 1.11, 1.23 and 1.37.
        const double d = (double) v[4] - v[3];
        const double p2 = v[3] - 1.1 * d, p1 = p2 - 1.2 * d, p0 = p1 - 1.4 * d;
        v[2] = (float) juce::jlimit (0.0, (double) maxBrushCut, p2);
        v[1] = (float) juce::jlimit (0.0, (double) maxBrushCut, p1);
        v[0] = (float) juce::jlimit (0.0, (double) maxBrushCut, p0);
    }

    int lo = numPoints - 1, hi = 0;
    // Without stretch these are 20 dabs, from 10 steps left of the mouse to 9 right of it.
    for (int s = std::min (L, 0); s <= std::max (L, 0) + 19; ++s)
    {
        const int point = pointAt (xN + (float) (s - 10) / 750.0f);
        v[point] = c;
        lo = std::min (lo, point);
        hi = std::max (hi, point);
    }

    int start, end;
    float a, b;
    // Chooses how far the smoothing reaches past the painted points and how much of its own value
    // a point keeps. At P = 100 without stretch it reaches 40 points to either side and keeps 70
    // percent per pass; lower down, where points lie further apart on screen, the reach shrinks
    // and the share grows.
    if (P > 90)             { start = lo - (L / 5 + 40); end = hi + (L / 5 + 40); a = b = 0.7f; }
    else if (P >= 51)       { start = lo - (L / 8 + 20); end = hi + (L / 8 + 20); a = b = 0.78f; }
    else if (P >= 26)       { start = lo - (L / 8 + 8); end = hi + (L / 8 + 8); a = b = 0.82f; }
    else if (P >= 16)       { start = lo - (L / 10 + 4); end = hi + (L / 10 + 4); a = b = 0.85f; }
    else if (P >= 7)        { start = lo - (L / 15 + 2); end = hi + (L / 15 + 2); a = b = 0.89f; }
    else if (P >= 4)        { start = lo; end = hi + 1; a = b = 0.9f; }
    else                    { start = 3; end = 5; a = 0.99f; b = 1.0f; }

    start = juce::jlimit (0, numPoints - 1, start);
    end = juce::jlimit (0, numPoints - 1, end);

    // These passes alter the stored curve, so dragging over a spot again smooths it further.
    for (int k = start; k < end; ++k)
        v[k + 1] = (1.0f - a) * v[k] + a * v[k + 1];
    for (int k = end; k > start; --k)
        v[k - 1] = (1.0f - b) * v[k] + b * v[k - 1];

    processor.masterEngine.staticCurve.write (v);
}
} // namespace casmirel
