#include "casmirel/DynamicGainDisplay.h"

#include <cmath>

namespace casmirel
{
const float GainVisualizerComponent::levelTop = (float) (std::max (1.0, std::log (10.0) * 20.0 / 20.0) - 12.0);

namespace
{
    quenvald::ui::GainVisualizerLinks makeLinks (TamskVstAudioProcessor& p)
    {
        quenvald::ui::GainVisualizerLinks links;
        links.lowMidFrequency = &p.params.lowMidFreq;
        links.midHighFrequency = &p.params.midHighFreq;
        links.expertMode = &p.params.spectralMode; // the kit's switch of crossovers and solo
        links.getBandSolo = [&p] { return std::array<bool, 3> { p.soloLow.load(), p.soloMid.load(), p.soloHigh.load() }; };
        links.setBandSolo = [&p] (bool l, bool m, bool h) { p.setBandSolo (l, m, h); };
        links.getEngineSampleRate = [&p] { return p.hostSampleRate.load(); };
        links.isFrozen = [&p] { return p.metersFrozen(); };
        return links;
    }

    const juce::Colour limitColour { 0xffb40000 };
    const juce::Colour handleColour { 0xffe6e6e6 };

    void drawHandle (juce::Graphics& g, int x, int y)
    {
        g.setColour (handleColour);
        g.fillRect (x - 4, y - 4, 8, 8);
        g.setColour (juce::Colour (0xff000000));
        g.drawRect (x - 5, y - 5, 10, 10, 1);
    }
} // namespace

GainVisualizerComponent::GainVisualizerComponent (TamskVstAudioProcessor& p)
    : quenvald::ui::GainVisualizerComponent (makeLinks (p)),
      processor (p),
      curveSource (p.masterEngine.curveFrames),
      inputSource (p.masterEngine.inputSpectrumFrames),
      outputSource (p.masterEngine.outputSpectrumFrames)
{
    tooltipWindow.setName ("permanenttooltip");
    tooltipWindow.millisecondsBeforeTipAppears = 850;
    tooltipWindow.hidesWhenTipGoes = true;

    setFrameHistory (curveSource);
    shownBinCount = numPoints;
    inverted = true;

    for (auto* v : { &curve, &curveMaxEnvelope, &curveMinEnvelope })
        v->assign ((size_t) curveSource.getNumBins(), levelFloor);
    for (auto* v : { &inputSpectrum, &outputSpectrum })
        v->assign ((size_t) inputSource.getNumBins(), levelFloor);
    frame.assign ((size_t) std::max (curveSource.getNumBins(), inputSource.getNumBins()), 0.0f);
}

GainVisualizerComponent::~GainVisualizerComponent()
{
    stopTimer();
    if (gestureParameter != nullptr)
        gestureParameter->endChangeGesture();
}

bool GainVisualizerComponent::spectralMode() const { return processor.params.spectralMode.get(); }
bool GainVisualizerComponent::expertMode() const { return processor.params.expertMode.get(); }

//==============================================================================================
void GainVisualizerComponent::timerCallback()
{
    if (links.isFrozen && links.isFrozen())
        return;

    updateDisplay();
    if (isVisible())
        repaint();
}

void GainVisualizerComponent::updateDisplay()
{
    const float nu = getNyquist();
    logMinFrequency = std::log ((float) firstPoint / 1025.0f * nu);
    logMaxFrequency = std::log ((float) numPoints / 1025.0f * nu);
    logFirstBin = (float) std::log ((double) firstPoint);
    logLastBin = (float) std::log ((double) numPoints);

    lowCrossoverHz = (int) lowMidSlider.getValue();
    highCrossoverHz = (int) midHighSlider.getValue();
    active = ! processor.params.bypass.get();

    // The second-newest frame of each history, as natural logs (zero or non-finite: the floor).
    auto readFrame = [this] (const quenvald::ui::SpectralFrameSource& source)
    {
        if (! source.copyMagnitudes (1, frame.data(), numPoints))
            return false;
        const float floorValue = source.getFloorValue();
        for (int k = 0; k < numPoints; ++k)
        {
            const float m = frame[(size_t) k];
            const float v = m == 0.0f ? floorValue : std::log (m);
            frame[(size_t) k] = std::isfinite (v) ? v : floorValue;
        }
        return true;
    };

    if (readFrame (curveSource))
    {
        for (int k = 0; k < numPoints; ++k)
        {
            const float a = frame[(size_t) k];
            auto& c = curve[(size_t) k];
            auto& hi = curveMaxEnvelope[(size_t) k];
            auto& lo = curveMinEnvelope[(size_t) k];
            c = 0.19999999f * c + 0.8f * a;
            hi = hi > a ? 0.9f * hi + 0.1f * a : 0.19999999f * hi + 0.8f * a;
            lo = lo > a ? 0.19999999f * lo + 0.8f * a : 0.9f * lo + 0.1f * a;
        }
    }

    auto follow = [this] (std::vector<float>& spectrum)
    {
        for (int k = 0; k < numPoints; ++k)
            spectrum[(size_t) k] = std::max (levelFloor, 0.12f * frame[(size_t) k] + 0.88f * spectrum[(size_t) k]);
    };
    if (readFrame (inputSource))
        follow (inputSpectrum);
    if (readFrame (outputSource))
        follow (outputSpectrum);

    smoothAcrossFrequency();
}

void GainVisualizerComponent::smoothAcrossFrequency()
{
    // Low points are hardly smoothed, points above the 160th strongly.
    const int n = numPoints;
    float x = 0.99f;
    std::vector<float>* arrays[] = { &curve, &curveMaxEnvelope, &curveMinEnvelope };

    for (int i = 0; i <= n - 3; ++i)
    {
        if (i < 160)
            x = (float) ((double) x - 0.005);
        const int j = i + 1;
        for (auto* v : arrays)
            (*v)[(size_t) j] = x * (*v)[(size_t) j] + (1.0f - x) * (*v)[(size_t) j - 1];
    }

    for (int j = n - 1; j >= 1; --j)
    {
        if (j < 160)
            x = (float) ((double) x + 0.005);
        for (auto* v : arrays)
            (*v)[(size_t) j - 1] = x * (*v)[(size_t) j - 1] + (1.0f - x) * (*v)[(size_t) j];
    }
}

//==============================================================================================
float GainVisualizerComponent::levelToFraction (float value, bool cutScale) const
{
    float n;
    if (cutScale)
        n = (juce::jlimit (levelFloor, levelTop, value) - levelFloor) / (levelTop - levelFloor);
    else
        n = 1.0f - (juce::jlimit (levelFloor, 0.0f, value) - levelFloor) / (0.0f - levelFloor);
    return juce::jlimit (0.0f, 0.999f, n);
}

int GainVisualizerComponent::limitY (float dB) const
{
    const float v = dB * std::log (10.0f) / 20.0f - 13.0f;
    return (int) yOfFraction (levelToFraction (v, true));
}

float GainVisualizerComponent::limitAtY (float y) const
{
    const float g = levelFloor + (levelTop - levelFloor) * (y - 20.0f) / (float) (getHeight() - 30);
    return (float) (((double) g + 13.0) * 20.0 / std::log (10.0));
}

bool GainVisualizerComponent::onHandle (juce::Point<float> handle, float x, float y, float reach)
{
    return std::abs (x - handle.x) <= reach && std::abs (y - handle.y) <= reach;
}

juce::Range<int> GainVisualizerComponent::bandSpan (int band) const
{
    const int lx = (int) lowCrossoverX, mx = (int) highCrossoverX;
    if (band == 0)
        return { 0, lx };
    if (band == 1)
        return { lx, mx };
    return { mx, getWidth() };
}

//==============================================================================================
void GainVisualizerComponent::drawFrequencyGrid (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    g.setColour (juce::Colour (0xff1e1e1e));
    for (float f : { 100.f, 200.f, 300.f, 400.f, 500.f, 600.f, 700.f, 800.f, 900.f, 1000.f, 2000.f, 3000.f, 4000.f, 5000.f, 6000.f,
                     7000.f, 8000.f, 9000.f })
        g.drawVerticalLine ((int) ((float) W * frequencyToProportion (f)), 0.0f, (float) H);

    const float fontHeight = juce::jlimit (9.0f, 12.0f, std::max ((float) W / 700.0f * 8.0f, (float) H / 400.0f * 8.0f));
    g.setFont (fontHeight);
    g.setColour (juce::Colour (0x66ffffff));
    const float nu = getNyquist();
    for (float f : { 100.f, 300.f, 1000.f, 3000.f })
    {
        const int p = (int) std::round (f / nu * 1025.0f);
        g.drawText (formatFrequency (f), (int) (binToX (p) - 20.0f), (int) ((float) H - fontHeight + 2.0f), 40, 15,
                    juce::Justification::centredTop, true);
    }
}

void GainVisualizerComponent::drawLevelGrid (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    const float r = levelTop - levelFloor;
    const double stepDb = r < 1.0f ? 1.0 : r < 2.0f ? 2.0 : r < 4.0f ? 5.0 : 10.0;
    const float step = (float) (stepDb * std::log (10.0) / 20.0);
    const float fontHeight = juce::jlimit (10.0f, 13.0f, std::max ((float) W / 750.0f * 9.0f, (float) H / 500.0f * 10.0f));
    g.setFont (fontHeight);

    for (float v = levelFloor; (double) levelTop + 0.01 >= (double) v; v += step)
    {
        const int y = (int) yOfFraction (levelToFraction (v, true));
        g.setColour (juce::Colour (0xff464646));
        g.drawHorizontalLine (y, 0.0f, (float) W);
        g.setColour (juce::Colour (0x66ffffff));
        const double u = (double) (levelFloor - v) * 20.0 / std::log (10.0);
        const double rounded = u < 0.0 ? -std::floor (-u + 0.5) : std::floor (u + 0.5);
        g.drawText (quenvald::ui::shortNumberText (rounded == 0.0 ? 0.0 : rounded) + "dB", 0, y - 14, 40, 15,
                    juce::Justification::bottomLeft, true);
    }
}

void GainVisualizerComponent::drawLimit (juce::Graphics& g, int left, int right, int y, int handleX)
{
    const float dashes[] = { 3.0f, 3.0f };
    g.setColour (limitColour);
    g.drawDashedLine (juce::Line<float> ((float) left, (float) y, (float) right, (float) y), dashes, 2, 2.0f);
    drawHandle (g, handleX, y);
}

void GainVisualizerComponent::drawCrossover (juce::Graphics& g, int x)
{
    const int H = getHeight();
    g.setColour (juce::Colour (0xffb4b4b4));
    g.drawVerticalLine (x, 0.0f, (float) H);
    drawHandle (g, x, H / 3);
}

void GainVisualizerComponent::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    g.fillAll (juce::Colour (0xff000000));
    for (auto* p : { &curvePath, &bandPath, &inputPath, &outputPath })
        p->clear();

    drawFrequencyGrid (g);
    drawLevelGrid (g);

    // The outlines through 59 of the 309 points: every point at the low end, wider steps higher up.
    juce::Point<float> upper[80], lower[80];
    int count = 0;
    auto addPoint = [&] (int k, bool first, bool last)
    {
        const float x = W * (k == 0 ? 0.0f : juce::jlimit (0.0f, 1.0f, (std::log ((float) k) - logFirstBin) / (logLastBin - logFirstBin)));
        const float xc = first ? -15.0f : last ? W + 15.0f : x;
        const float xs = first ? 0.0f : last ? W : x;
        const auto pc = juce::Point<float> (xc, yOfFraction (levelToFraction (curve[(size_t) k], true)));
        const auto pi = juce::Point<float> (xs, yOfFraction (levelToFraction (inputSpectrum[(size_t) k], false)));
        const auto po = juce::Point<float> (xs, yOfFraction (levelToFraction (outputSpectrum[(size_t) k], false)));
        upper[count] = { xc, yOfFraction (levelToFraction (curveMaxEnvelope[(size_t) k], true)) };
        lower[count] = { xc, yOfFraction (levelToFraction (curveMinEnvelope[(size_t) k], true)) };
        ++count;
        if (first)
        {
            curvePath.startNewSubPath (pc);
            inputPath.startNewSubPath (pi);
            outputPath.startNewSubPath (po);
        }
        else
        {
            curvePath.lineTo (pc);
            inputPath.lineTo (pi);
            outputPath.lineTo (po);
        }
    };

    addPoint (firstPoint, true, false);
    for (int k = firstPoint + 1; k < numPoints - 1;)
    {
        addPoint (k, false, false);
        k += k <= 20 ? 1 : k <= 40 ? 2 : k <= 60 ? 3 : k <= 100 ? 5 : k <= 150 ? 9 : 17;
    }
    addPoint (numPoints - 1, false, true);

    bandPath.startNewSubPath (upper[0]);
    for (int i = 1; i < count; ++i)
        bandPath.lineTo (upper[i]);
    for (int i = count - 1; i >= 0; --i)
        bandPath.lineTo (lower[i]);
    bandPath.closeSubPath();
    const auto band = bandPath.createPathWithRoundedCorners (15.0f);
    const auto line = curvePath.createPathWithRoundedCorners (15.0f);

    for (auto* p : { &inputPath, &outputPath })
    {
        p->lineTo (W, H - 10.0f);
        *p = p->createPathWithRoundedCorners (15.0f);
        p->lineTo (0.0f, H - 10.0f);
        p->closeSubPath();
    }

    g.setColour (juce::Colour (0x26ffffff));
    g.fillPath (inputPath);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x7300ffff), W / 2.0f, H - 40.0f, juce::Colour (0x0d00ffff), W / 2.0f, 0.0f, true));
    g.fillPath (outputPath);

    const auto C = active ? juce::Colour (0xff00ffff) : juce::Colour (0xff646464);
    g.setGradientFill (juce::ColourGradient (C.withAlpha ((juce::uint8) 0xd9), W / 2.0f, (float) (getHeight() / 3),
                                             C.withAlpha ((juce::uint8) 0xa6), W / 2.0f, 0.0f, true));
    g.fillPath (band);

    const float s = juce::jlimit (1.0f, 1.5f, H / 400.0f);
    g.setColour (C.withAlpha ((juce::uint8) 0x1a));
    g.strokePath (line, juce::PathStrokeType (5.0f * s));
    g.setColour (C.withAlpha ((juce::uint8) 0x80));
    g.strokePath (line, juce::PathStrokeType (3.0f * s));
    g.setColour (C);
    g.strokePath (line, juce::PathStrokeType (s));

    // The crossovers of this paint (the band limits span the bands between them).
    const bool spectral = spectralMode();
    const bool showCrossovers = crossoversKnown() && spectral;
    if (showCrossovers)
    {
        lowCrossoverX = W * frequencyToProportion ((float) lowCrossoverHz);
        highCrossoverX = W * frequencyToProportion ((float) highCrossoverHz);
    }

    if (expertMode())
    {
        if (spectral)
        {
            juce::Point<float>* handles[] = { &lowLimitHandle, &midLimitHandle, &highLimitHandle };
            juce::AudioParameterFloat* limits[] = { &processor.params.low.maxReduction, &processor.params.mid.maxReduction,
                                                    &processor.params.high.maxReduction };
            for (int b = 0; b < 3; ++b)
            {
                const auto span = bandSpan (b);
                const int y = limitY (limits[b]->get());
                const int cx = span.getStart() + (span.getEnd() - span.getStart()) / 2;
                drawLimit (g, span.getStart(), span.getEnd(), y, cx);
                *handles[b] = { (float) cx, (float) y };
            }
        }
        else
        {
            const int y = limitY (processor.params.maxReduction.get());
            const int hx = (int) (W / 700.0f * 40.0f);
            drawLimit (g, 0, getWidth(), y, hx);
            broadbandLimitHandle = { (float) hx, (float) y };
        }
    }

    if (showCrossovers)
    {
        const auto solo = getSolo();
        const bool anyDrag = draggingLow || draggingHigh || draggingLowLimit || draggingMidLimit || draggingHighLimit;
        const auto hover = isMouseOver (false) ? std::optional<juce::Point<int>> (getMouseXYRelative()) : std::nullopt;

        if ((hover.has_value() && ! anyDrag) || solo[0] || solo[1] || solo[2])
        {
            const float mx = hover ? (float) hover->x : -1.0e6f, my = hover ? (float) hover->y : -1.0e6f;
            int chosen = -1;
            if (solo[0] || (mx < lowCrossoverX - 10.0f && ! solo[1] && ! solo[2] && ! onHandle (lowLimitHandle, mx, my, 6.0f)))
                chosen = 0;
            else if (solo[1]
                     || (lowCrossoverX + 10.0f < mx && mx < highCrossoverX - 10.0f && ! solo[2] && ! solo[0]
                         && ! onHandle (midLimitHandle, mx, my, 6.0f)))
                chosen = 1;
            else if (solo[2] || (mx > highCrossoverX + 10.0f && ! solo[1] && ! solo[0] && ! onHandle (highLimitHandle, mx, my, 6.0f)))
                chosen = 2;

            if (chosen >= 0)
            {
                const bool soloed = solo[(size_t) chosen];
                const auto span = bandSpan (chosen);
                const juce::Rectangle<int> area (span.getStart(), 0, span.getLength(), getHeight());
                g.setColour (juce::Colour (0xff323232).withAlpha (soloed ? 0.3f : 0.4f));
                g.fillRect (area);
                g.setFont (16.0f);
                g.setColour (soloed ? juce::Colour (0xff00ffff) : juce::Colour (0xffffffff));
                g.drawText (soloed ? "Solo" : "Click to Solo", area.withHeight (getHeight() / 2), juce::Justification::centred, true);
            }
        }

        drawCrossover (g, (int) lowCrossoverX);
        drawCrossover (g, (int) highCrossoverX);
    }
}

//==============================================================================================
void GainVisualizerComponent::mouseDown (const juce::MouseEvent& e)
{
    if (spectralMode() && crossoversKnown())
    {
        const float x = (float) juce::roundToInt (e.mouseDownPosition.x), y = (float) juce::roundToInt (e.mouseDownPosition.y);
        const float W = (float) getWidth();
        const float xl = W * frequencyToProportion ((float) lowCrossoverHz), xm = W * frequencyToProportion ((float) highCrossoverHz);
        const auto solo = getSolo();

        if (x < xl - 10.0f && ! onHandle (lowLimitHandle, x, y, 6.0f))
            processor.setBandSolo (! solo[0], false, false);
        else if (xl + 10.0f < x && x < xm - 10.0f && ! onHandle (midLimitHandle, x, y, 6.0f))
            processor.setBandSolo (false, ! solo[1], false);
        else if (x > xm + 10.0f && ! onHandle (highLimitHandle, x, y, 6.0f))
            processor.setBandSolo (false, false, ! solo[2]);
        repaint();
    }

    updateDragTip (e);
}

void GainVisualizerComponent::writeLimit (juce::AudioParameterFloat& parameter, float dB)
{
    // One change gesture from the grab of a handle to the release.
    if (gestureParameter != &parameter)
    {
        if (gestureParameter != nullptr)
            gestureParameter->endChangeGesture();
        gestureParameter = &parameter;
        parameter.beginChangeGesture();
    }
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (dB));
}

void GainVisualizerComponent::copyBroadbandMaxReductionToBands()
{
    const float value = processor.params.maxReduction.get();
    for (auto* band : { &processor.params.low.maxReduction, &processor.params.mid.maxReduction, &processor.params.high.maxReduction })
    {
        band->beginChangeGesture();
        band->setValueNotifyingHost (band->convertTo0to1 (value));
        band->endChangeGesture();
    }
}

void GainVisualizerComponent::mouseDrag (const juce::MouseEvent& e)
{
    const float x0 = (float) juce::roundToInt (e.mouseDownPosition.x), y0 = (float) juce::roundToInt (e.mouseDownPosition.y);
    const float dx = (float) e.getDistanceFromDragStartX(), dy = (float) e.getDistanceFromDragStartY();
    const float W = (float) getWidth();
    const bool spectral = spectralMode();

    if (spectral && crossoversKnown())
    {
        const float xl = W * frequencyToProportion ((float) lowCrossoverHz), xm = W * frequencyToProportion ((float) highCrossoverHz);
        const float third = (float) (getHeight() / 3);
        const int n = (int) std::exp (logMinFrequency + (logMaxFrequency - logMinFrequency) * juce::jlimit (0.0f, 1.0f, (x0 + dx) / W));
        auto grabbed = [&] (float hx) { return std::abs (x0 - hx) < 8.0f && std::abs (y0 - third) < 8.0f; };
        const bool anyLimitDrag = draggingBroadbandLimit || draggingLowLimit || draggingMidLimit || draggingHighLimit;

        if (! draggingHigh && ! anyLimitDrag && (draggingLow || grabbed (xl)))
        {
            draggingLow = true;
            lowMidSlider.setValue (std::min (juce::jlimit (0, 8000, n), (int) midHighSlider.getValue()), juce::sendNotificationAsync);
        }
        if (! draggingLow && ! anyLimitDrag && (draggingHigh || grabbed (xm)))
        {
            draggingHigh = true;
            midHighSlider.setValue (std::max (juce::jlimit (0, 8000, n), (int) lowMidSlider.getValue()), juce::sendNotificationAsync);
        }
    }

    if (expertMode() && ! draggingLow && ! draggingHigh)
    {
        const float d = limitAtY (y0 + dy);
        auto grabbed = [&] (juce::Point<float> h) { return std::abs (x0 - h.x) < 8.0f && std::abs (y0 - h.y) < 8.0f; };

        if (spectral)
        {
            if (! draggingLowLimit && ! draggingMidLimit && ! draggingHighLimit)
            {
                if (grabbed (lowLimitHandle))
                    draggingLowLimit = true;
                else if (grabbed (midLimitHandle))
                    draggingMidLimit = true;
                else if (grabbed (highLimitHandle))
                    draggingHighLimit = true;
            }
            if (draggingLowLimit)
                writeLimit (processor.params.low.maxReduction, d);
            else if (draggingMidLimit)
                writeLimit (processor.params.mid.maxReduction, d);
            else if (draggingHighLimit)
                writeLimit (processor.params.high.maxReduction, d);
        }
        else if (draggingBroadbandLimit || grabbed (broadbandLimitHandle))
        {
            draggingBroadbandLimit = true;
            writeLimit (processor.params.maxReduction, d);
            copyBroadbandMaxReductionToBands();
        }
        if (draggingBroadbandLimit || draggingLowLimit || draggingMidLimit || draggingHighLimit)
            repaint();
    }

    updateDragTip (e);
}

void GainVisualizerComponent::updateDragTip (const juce::MouseEvent& e)
{
    const bool limitDrag = draggingBroadbandLimit || draggingLowLimit || draggingMidLimit || draggingHighLimit;
    if (limitDrag)
    {
        // The limit being set, shown beside its handle.
        auto* parameter = draggingBroadbandLimit ? &processor.params.maxReduction
                        : draggingLowLimit       ? &processor.params.low.maxReduction
                        : draggingMidLimit       ? &processor.params.mid.maxReduction
                                                 : &processor.params.high.maxReduction;
        const auto handle = draggingBroadbandLimit ? broadbandLimitHandle
                          : draggingLowLimit       ? lowLimitHandle
                          : draggingMidLimit       ? midLimitHandle
                                                   : highLimitHandle;
        const float dB = parameter->get();
        lastTip = "Limit " + juce::String (dB, 1) + "dB";
        tooltipWindow.displayTip (localPointToGlobal (juce::Point<int> ((int) handle.x + 10, limitY (dB))), lastTip);
        return;
    }

    if (! draggingLow && ! draggingHigh)
        return;

    const float c = draggingLow ? lowCrossoverX : highCrossoverX;
    const float x = juce::jlimit (c - 8.0f, c + 8.0f, e.position.x);
    const float t = x / (float) getWidth();
    if (t < 0.0f || t > 1.0f)
        return;

    float f = std::exp (logMinFrequency + (logMaxFrequency - logMinFrequency) * t);
    f = draggingLow ? juce::jlimit (100.0f, 900.0f, f) : juce::jlimit (1000.0f, 6000.0f, f);
    lastTip = formatFrequency (f);
    tooltipWindow.displayTip (localPointToGlobal (juce::Point<int> (juce::roundToInt (x), juce::roundToInt (e.position.y))), lastTip);
}

void GainVisualizerComponent::hideDragTip()
{
    lastTip.clear();
    tooltipWindow.hideTip();
}

void GainVisualizerComponent::mouseUp (const juce::MouseEvent&)
{
    draggingLow = draggingHigh = false;
    draggingBroadbandLimit = draggingLowLimit = draggingMidLimit = draggingHighLimit = false;
    if (gestureParameter != nullptr)
    {
        gestureParameter->endChangeGesture();
        gestureParameter = nullptr;
    }
    hideDragTip();
}

void GainVisualizerComponent::mouseExit (const juce::MouseEvent&)
{
    hideDragTip();
}
} // namespace casmirel
