#pragma once

#include "ColourMaps.h"
#include "DisplayFreeze.h"
#include "SpectralFrameSource.h"
#include "ThemeColours.h"

namespace quenvald::ui
{
/** Scrolling spectrogram: every 45 ms tick the picture moves one pixel left and the newest
    frame of the source is drawn as the rightmost column through the magma palette, with
    frequency rising towards the top on a warped axis. */
class LiveSpectrogramComponent : public juce::Component, public juce::Timer
{
public:
    static constexpr int imageWidth = 180, imageHeight = 256;

    explicit LiveSpectrogramComponent (FreezePredicate freeze = {});
    ~LiveSpectrogramComponent() override;

    /** Attaches the frame history to draw (not owned; null detaches) and sizes the
        magnitude buffer to its bin count. */
    void setFrameSource (const SpectralFrameSource* source);

    void drawNextColumn();

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    /** Bin shown on image row y (1..255) for the current bin count. */
    int getBinForRow (int y) const;
    const juce::Image& getImage() const noexcept { return image; }

    bool active = true;
    float minLogMagnitude = -12.0f, maxLogMagnitude = -4.0f, maxLogMagnitudeOffset = 0.0f;
    /** false: each value takes the palette entry it falls in; true: the colour between the two
        neighbouring entries, weighted by where the value lies between them. */
    bool interpolatePalette = false;

    /** The colour of a natural-log magnitude v on this view's palette and range. */
    juce::Colour colourFor (float v) const;

private:
    juce::Image image;
    ColourMaps colourMaps;
    const SpectralFrameSource* frameSource = nullptr;
    std::vector<float> rowBinPositions, logMagnitudes, copyBuffer;
    int numBins = 0;
    FreezePredicate isFrozen;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LiveSpectrogramComponent)
};

} // namespace quenvald::ui
