/*
 * Shows a tube whose glow follows the input level. Each tick reads the level source, smooths it,
 * maps its logarithm to a picture index and asks for a repaint; paint then draws that picture, or
 * the bypass picture. The pictures are decoded once in the constructor, and the level and bypass
 * sources are passed in as functions.
 */
#include "ulvento/TubeVisualizer.h"
#include "ulvento/Parameters.h"
#include "ulvento/PluginProcessor.h"

#include <ulvento_resources.h>

#include <cmath>

namespace ulvento
{
namespace
{
    // Holds the addresses of the resource variables, which are defined in another translation
    // unit; their values are read only when decode runs.
    struct Picture
    {
        const char* const* data;
        const int* size;
    };

    // Frame order: unlit to full glow (the names give the percent of full glow).
    const Picture framePictures[TubeVisualizer::numFrames] = {
        { &BinaryData::tube0_png, &BinaryData::tube0_pngSize },     { &BinaryData::tube2_png, &BinaryData::tube2_pngSize },
        { &BinaryData::tube4_png, &BinaryData::tube4_pngSize },     { &BinaryData::tube6_png, &BinaryData::tube6_pngSize },
        { &BinaryData::tube8_png, &BinaryData::tube8_pngSize },     { &BinaryData::tube10_png, &BinaryData::tube10_pngSize },
        { &BinaryData::tube15_png, &BinaryData::tube15_pngSize },   { &BinaryData::tube20_png, &BinaryData::tube20_pngSize },
        { &BinaryData::tube25_png, &BinaryData::tube25_pngSize },   { &BinaryData::tube30_png, &BinaryData::tube30_pngSize },
        { &BinaryData::tube35_png, &BinaryData::tube35_pngSize },   { &BinaryData::tube40_png, &BinaryData::tube40_pngSize },
        { &BinaryData::tube45_png, &BinaryData::tube45_pngSize },   { &BinaryData::tube50_png, &BinaryData::tube50_pngSize },
        { &BinaryData::tube55_png, &BinaryData::tube55_pngSize },   { &BinaryData::tube60_png, &BinaryData::tube60_pngSize },
        { &BinaryData::tube65_png, &BinaryData::tube65_pngSize },   { &BinaryData::tube70_png, &BinaryData::tube70_pngSize },
        { &BinaryData::tube75_png, &BinaryData::tube75_pngSize },   { &BinaryData::tube80_png, &BinaryData::tube80_pngSize },
        { &BinaryData::tube85_png, &BinaryData::tube85_pngSize },   { &BinaryData::tube90_png, &BinaryData::tube90_pngSize },
        { &BinaryData::tube95_png, &BinaryData::tube95_pngSize },   { &BinaryData::tube100_png, &BinaryData::tube100_pngSize },
    };

    juce::Image decode (const Picture& p)
    {
        // Through the image cache: a second editor shares the decoded pictures.
        return juce::ImageCache::getFromMemory (*p.data, *p.size);
    }
} // namespace

// The functions keep a reference to the processor and a pointer to its parameter value, so the
// processor must outlive this component.
TubeVisualizer::TubeVisualizer (TamskVstAudioProcessor& processor)
    : TubeVisualizer ([&processor] { return processor.getInputLevel(); },
                      [bypass = processor.parameters.getRawParameterValue (ids::bypass)] { return bypass->load() >= 0.5f; })
{
}

TubeVisualizer::TubeVisualizer (std::function<float()> levelSource, std::function<bool()> bypassSource)
    : level (std::move (levelSource)), bypassed (std::move (bypassSource))
{
    // An opaque component has to cover its whole area, which fillAll in paint does.
    setOpaque (true);
    frames.reserve ((size_t) numFrames);
    for (const auto& p : framePictures)
        frames.push_back (decode (p));
    bypassImage = decode ({ &BinaryData::tube_bypass_png, &BinaryData::tube_bypass_pngSize });
    // Started last, when every picture is in place.
    startTimer (tickMs);
}

TubeVisualizer::~TubeVisualizer() { stopTimer(); }

// A level of 0.1 has ln -2.303, so e is 0.671 and 24 * e rounds to frame 16, the 65 percent
// picture. Level 1 would give 24 and is clamped to 23; the small offset keeps the logarithm finite
// at 0.
int TubeVisualizer::frameForLevel (float smoothed) noexcept
{
    if (! std::isfinite (smoothed))
        smoothed = 0.0f;
    // ln-level -7 ... 0 (RMS 0.000912 ... 1) onto 0 ... 1, about 2.5 dB per frame.
    float e = (float) std::log ((double) smoothed + 1.0e-10);
    e = (e + 7.0f) / 7.0f;
    e = e < 0.0f ? 0.0f : std::min (1.0f, e);
    const long i = std::lround ((float) numFrames * e);
    return (int) juce::jlimit (0L, (long) numFrames - 1, i);
}

void TubeVisualizer::tick()
{
    const float x = level();
    // One-pole smoothing per tick (time constant about 570 ms).
    smoothedLevel = 0.9f * smoothedLevel + (1.0f - 0.9f) * x;
    // Without this, one non-finite reading would stay in the smoother for good.
    if (! std::isfinite (smoothedLevel))
        smoothedLevel = 0.0f;
    frameIndex = frameForLevel (smoothedLevel);
    repaint();
}

// Bypass is polled here at paint time, so the repaint on each tick is what makes a change visible.
// frameIndex stays in range through the clamp in frameForLevel.
const juce::Image& TubeVisualizer::currentPicture() const noexcept
{
    return bypassed() ? bypassImage : frames[(size_t) frameIndex];
}

void TubeVisualizer::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0f0f0f));
    // Images are drawn with the current colour's opacity, so this makes the picture fully opaque.
    g.setColour (juce::Colours::white);
    g.drawImageWithin (currentPicture(), 1, 1, getWidth() - 2, getHeight() - 2, juce::RectanglePlacement::centred, false);
}
} // namespace ulvento
