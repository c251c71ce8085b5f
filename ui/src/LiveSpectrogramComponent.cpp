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
    const auto b = (int) ((float) numBins * rowBinPositions[(size_t) juce::jlimit (0, imageHeight - 1, y)]);
    return juce::jlimit (0, juce::jmax (0, numBins - 1), b);
}

void LiveSpectrogramComponent::drawNextColumn()
{
    image.moveImageSection (0, 0, 1, 0, imageWidth - 1, imageHeight);

    if (frameSource == nullptr || numBins <= 0)
        return;

    const auto floorValue = frameSource->getFloorValue();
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

    const auto& table = colourMaps.magma;
    const auto n = table.size;
    const auto hi = maxLogMagnitude + maxLogMagnitudeOffset;
    const auto lo = minLogMagnitude;

    for (int y = 1; y < imageHeight; ++y)
    {
        const auto v = logMagnitudes[(size_t) getBinForRow (y)];
        int k;
        if (v >= hi)
            k = n - 1;
        else if (v <= lo)
            k = 0;
        else
            k = juce::jlimit (0, n - 1, (int) ((v - lo) / ((hi - lo) / (float) n)));

        image.setPixelAt (imageWidth - 1, y, table.toColour (k));
    }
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
