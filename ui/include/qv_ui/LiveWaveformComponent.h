#pragma once

#include "KitConfig.h"
#include "LevelHistory.h"
#include "ThemeColours.h"

namespace quenvald::ui
{
/** Input (faint white) and output (cyan) level envelopes as two filled, scrolling traces on
    a 6-neper log scale. The audio thread feeds the two histories; paint reads them. */
class LiveWaveformComponent : public juce::Component, public juce::Timer
{
public:
    explicit LiveWaveformComponent (const KitConfig& config = {});
    ~LiveWaveformComponent() override;

    /** Audio thread: push one input / output sample (lock-free). */
    void pushInputSample (float x) noexcept { histories[0]->pushSample (x); }
    void pushOutputSample (float x) noexcept { histories[1]->pushSample (x); }

    LevelHistory& getHistory (int index) { return *histories[index]; }

    /** Appends one closed trace of count points starting after index start; lowers zoom
        when a point goes above the top. Log envelope from zero upwards, or (signed linear
        form) the band between each point's maximum (up) and minimum (down) around zero. */
    void buildLevelPath (juce::Path& path, const LevelHistory& history, int ringSize, int start, int count);

    void paint (juce::Graphics&) override;
    void resized() override {}
    void timerCallback() override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    int latencyPoints = 0;
    bool active = true;
    float zoom = 1.0f;

    /** Lowest zoom the automatic reduction goes to (the display never collapses to nothing). */
    static constexpr float minimumAutoZoom = 0.05f;

    int getSamplesPerPoint() const noexcept { return samplesPerPoint; }

private:
    juce::OwnedArray<LevelHistory> histories;
    const int samplesPerPoint;
    const bool repaintWhileInactive;
    const bool signedLinear;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LiveWaveformComponent)
};

} // namespace quenvald::ui
