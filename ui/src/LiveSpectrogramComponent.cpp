/*
 * Scrolls a spectrogram to the left, one pixel column per timer tick. A tick that is neither
 * frozen nor hidden shifts the image, copies a frame of magnitudes from the source, takes their
 * logarithms and colours the rightmost column through a palette. setFrameSource must come first,
 * since it sets the bin count and sizes the buffers that drawing relies on.
 */
#include "qv_ui/LiveSpectrogramComponent.h"

#include <cmath>

namespace quenvald::ui
{
LiveSpectrogramComponent::LiveSpectrogramComponent (FreezePredicate freeze)
    : image (juce::Image::RGB, imageWidth, imageHeight, true, juce::SoftwareImageType()),
      isFrozen (std::move (freeze))
{
    setOpaque (true);

    rowBinPositions.resize (imageHeight);
    // The power curve gives low bins most of the rows, with bin 0 at the bottom. Halfway up, 1 -
    // 0.5^0.175 is about 0.11, so the upper half covers the top 89 percent of the bins.
    for (int y = 0; y < imageHeight; ++y)
        rowBinPositions[(size_t) y] = 1.0f - std::exp (0.175f * std::log ((float) y / (float) imageHeight));

    startTimer (45);
}

LiveSpectrogramComponent::~LiveSpectrogramComponent()
{
    stopTimer();
}

void LiveSpectrogramComponent::setFrameSource (const SpectralFrameSource* source)
{
    frameSource = source;
    if (source != nullptr)
    {
        numBins = source->getNumBins();
        logMagnitudes.assign ((size_t) numBins, -20.0f);
        copyBuffer.assign ((size_t) numBins, 0.0f);
    }
}

int LiveSpectrogramComponent::getBinForRow (int y) const
{
    // Row 0 has position 1.0 and would give numBins, one past the end, hence the clamp.
    const auto b = (int) ((float) numBins * rowBinPositions[(size_t) juce::jlimit (0, imageHeight - 1, y)]);
    return juce::jlimit (0, juce::jmax (0, numBins - 1), b);
}

void LiveSpectrogramComponent::drawNextColumn()
{
    image.moveImageSection (0, 0, 1, 0, imageWidth - 1, imageHeight);

    if (frameSource == nullptr || numBins <= 0)
        return;

    const auto floorValue = frameSource->getFloorValue();
    // When no frame can be copied, the previous magnitudes are drawn again, so the picture keeps
    // scrolling without a gap.
    if (frameSource->copyMagnitudes (0, copyBuffer.data(), numBins))
    {
        for (int i = 0; i < numBins; ++i)
        {
            const auto m = copyBuffer[(size_t) i];
            auto v = m == 0.0f ? floorValue : std::log (m);
            if (! std::isfinite (v))
                v = floorValue;
            logMagnitudes[(size_t) i] = v;
        }
    }

    for (int y = 1; y < imageHeight; ++y)
        image.setPixelAt (imageWidth - 1, y, colourFor (logMagnitudes[(size_t) getBinForRow (y)]));
}

juce::Colour LiveSpectrogramComponent::colourFor (float v) const
{
    const auto& table = colourMaps.magma;
    const auto n = table.size;
    const auto hi = maxLogMagnitude + maxLogMagnitudeOffset;
    const auto lo = minLogMagnitude;

    if (v >= hi)
        return table.toColour (n - 1);
    if (v <= lo)
        return table.toColour (0);

    const auto t = (v - lo) / ((hi - lo) / (float) n);

    if (! interpolatePalette)
        return table.toColour (juce::jlimit (0, n - 1, (int) t));

    const int i0 = juce::jmax (0, (int) std::floor (t));
    const int i1 = juce::jmin ((int) std::ceil (t), n - 1);

    if (i1 <= i0)
        return table.toColour (i0);

    const auto u = juce::jlimit ((float) i0, (float) i1, t);
    const auto& a = table.entries[(size_t) i0];
    const auto& b = table.entries[(size_t) i1];
    // The neighbours are one entry apart, so the weights add up to 1: at t = 3.25, entry 3 counts
    // 0.75 and entry 4 counts 0.25.
    auto mix = [&] (float x, float y) { return juce::jlimit (0.0f, 1.0f, (1.0f - (u - (float) i0)) * x + (1.0f - ((float) i1 - u)) * y); };
    return juce::Colour::fromFloatRGBA (mix (a.r, b.r), mix (a.g, b.g), mix (a.b, b.b), 1.0f);
}

void LiveSpectrogramComponent::paint (juce::Graphics& g)
{
    g.fillAll (ThemeColours::background);
    g.drawImage (image, 0, 0, getWidth(), getHeight(), 0, 0, imageWidth, imageHeight);
}

void LiveSpectrogramComponent::timerCallback()
{
    if (frameSource == nullptr || ! active || ! isVisible())
        return;
    if (isFrozen && isFrozen())
        return;

    drawNextColumn();
    repaint();
}

} // namespace quenvald::ui
