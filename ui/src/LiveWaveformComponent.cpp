/*
 * Draws the input and output level histories as two filled traces on top of each other. A timer
 * asks for repaints; paint has buildLevelPath turn each ring into a closed path in point units,
 * then scales it to the component. Both traces, the mouse handlers and the automatic reduction
 * share one zoom value, which a clipped trace lowers a little on each paint until it fits or
 * reaches its minimum.
 */
#include "qv_ui/LiveWaveformComponent.h"

#include <cmath>

namespace quenvald::ui
{
LiveWaveformComponent::LiveWaveformComponent (const KitConfig& config)
    : samplesPerPoint (config.waveform.samplesPerPoint),
      repaintWhileInactive (config.waveform.repaintWhileInactive),
      signedLinear (config.waveform.signedLinear)
{
    setOpaque (true);
    histories.add (new LevelHistory (samplesPerPoint, signedLinear));
    histories.add (new LevelHistory (samplesPerPoint, signedLinear));
    startTimer (config.waveform.timerIntervalMs);
}

LiveWaveformComponent::~LiveWaveformComponent()
{
    stopTimer();
}

void LiveWaveformComponent::buildLevelPath (juce::Path& path, const LevelHistory& history, int ringSize, int start, int count)
{
    if (count <= 0)
        return;

    path.preallocateSpace (count * 4 + 8);
    bool clipped = false;

    if (signedLinear)
    {
        for (int i = 0; i < count; ++i)
        {
            // start is the newest slot, so start + 1 is the oldest. The sign is flipped because y
            // grows downwards on screen.
            const auto y = -history.getPoint ((start + i + 1) % ringSize).max * zoom;
            if (i == 0)
                path.startNewSubPath (0.0f, y);
            else
                path.lineTo ((float) i, y);
            clipped = clipped || std::abs (y) > 1.0f;
        }

        // The way back runs along the minima, which closes the outline into a band between min and
        // max.
        for (int i = count - 1; i >= 0; --i)
        {
            const auto y = -history.getPoint ((start + i + 1) % ringSize).min * zoom;
            path.lineTo ((float) i, y);
            clipped = clipped || std::abs (y) > 1.0f;
        }

        path.closeSubPath();

        if (clipped)
            zoom = juce::jmax (minimumAutoZoom, (float) ((double) zoom - 0.01));
        return;
    }

    for (int i = 0; i < count; ++i)
    {
        const auto m = history.getPoint ((start + i + 1) % ringSize).max;
        // A scaled level of 1 maps to 1, and e^-6, about 0.0025, maps to 0. Silence gives minus
        // infinity and is set to 0 below.
        auto v = (std::log (m * zoom) + 6.0f) / 6.0f;
        if (! std::isfinite (v) || v < 0.0f)
            v = 0.0f;

        if (i == 0)
            path.startNewSubPath (0.0f, v);
        else
            path.lineTo ((float) i, v);

        clipped = clipped || std::abs (v) > 1.0f;
    }

    for (int j = count - 1; j >= 0; --j)
        path.lineTo ((float) j, 0.0f);
    path.closeSubPath();

    if (clipped)
        zoom = juce::jmax (minimumAutoZoom, (float) ((double) zoom - 0.01));
}

void LiveWaveformComponent::paint (juce::Graphics& g)
{
    g.fillAll (ThemeColours::background);

    const auto n = LevelHistory::ringSize;
    const auto count = n - latencyPoints;
    if (count <= 0)
        return;

    // Log envelope: 0 at the bottom, 1 at the top. Signed form: -1 at the top, 0 at mid-height.
    const auto transform = signedLinear
                               ? juce::AffineTransform::scale ((float) getWidth() / (float) count, (float) getHeight() * 0.5f)
                                     .translated (0.0f, (float) getHeight() * 0.5f)
                               : juce::AffineTransform::scale ((float) getWidth() / (float) count, -(float) getHeight())
                                     .translated (0.0f, (float) getHeight());

    auto fillTrace = [&] (juce::Path& p)
    {
        if (! g.getClipBounds().isEmpty() && ! p.isEmpty())
            g.fillPath (p, transform);
    };

    {
        juce::Path input;
        const auto& h = *histories[0];
        buildLevelPath (input, h, n, h.getWritePosition(), count);
        g.setColour (ThemeColours::foreground.withAlpha ((juce::uint8) 0x4c));
        fillTrace (input);
    }
    {
        juce::Path output;
        const auto& h = *histories[1];
        // Starting latencyPoints later lines the output up with the input that caused it. With a
        // ring of 10, a latency of 2 and newest slot 3, the input covers slots 4 to 1 and the
        // output slots 6 to 3.
        buildLevelPath (output, h, n, h.getWritePosition() + latencyPoints, count);
        g.setColour (juce::Colour (0xff00ffff));
        fillTrace (output);
    }
}

void LiveWaveformComponent::timerCallback()
{
    if (repaintWhileInactive || (active && isVisible()))
        repaint();
}

void LiveWaveformComponent::mouseDrag (const juce::MouseEvent& e)
{
    const auto d = e.getDistanceFromDragStartY();
    // The distance is measured from the start of the drag and applied on each event, so zoom keeps
    // changing while the mouse moves: 100 pixels down takes off 0.1 per event.
    zoom = (float) juce::jlimit (0.5, 20.0, (double) zoom - 0.001 * d);
}

void LiveWaveformComponent::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (wheel.isInertial)
        return; // the glide after a flick does not zoom further

    const auto dy = wheel.deltaY;
    if (std::abs (dy) > 0.003f)
        zoom = (float) juce::jlimit (0.5, 5.0, (double) zoom - 1.2 * (double) dy);
}

} // namespace quenvald::ui
