#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace ulvento
{
class TamskVstAudioProcessor;

/** A vacuum tube whose glow follows the input level: 24 pictures from unlit to full glow,
    one chosen every 60 ms from a smoothed, logarithmic measure of the processor's input level
    (-60.8 ... 0 dBFS RMS over the 24 frames), and a darker bypass picture while bypassed. */
class TubeVisualizer : public juce::Component, private juce::Timer
{
public:
    static constexpr int numFrames = 24;
    static constexpr int tickMs = 60;

    explicit TubeVisualizer (TamskVstAudioProcessor&);
    /** The same display on any level and bypass source (the processor's are the ones above). */
    TubeVisualizer (std::function<float()> level, std::function<bool()> bypassed);
    ~TubeVisualizer() override;

    void paint (juce::Graphics&) override;
    void resized() override {}

    /** One timer step: read the level, smooth it, choose the frame and ask for a repaint. */
    void tick();

    int getFrameIndex() const noexcept { return frameIndex; }
    float getSmoothedLevel() const noexcept { return smoothedLevel; }
    /** The picture paint draws now: the frame for the level, or the bypass picture. */
    const juce::Image& currentPicture() const noexcept;
    const std::vector<juce::Image>& getFrames() const noexcept { return frames; }
    const juce::Image& getBypassImage() const noexcept { return bypassImage; }

    /** The frame for a smoothed level (0 ... 23; non-finite counts as silence). */
    static int frameForLevel (float smoothedLevel) noexcept;

private:
    void timerCallback() override { tick(); }

    float smoothedLevel = 0.0f;
    int frameIndex = 0;
    std::vector<juce::Image> frames;
    juce::Image bypassImage;
    std::function<float()> level;
    std::function<bool()> bypassed;
};
} // namespace ulvento
