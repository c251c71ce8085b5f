#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace brisquel
{
class TamskVstAudioProcessor;

// The "Room Size" box of the editor's top band: shows the room network the engine runs
// ("small", "medium", "large") and steps through them with a left and a right arrow, wrapping
// at both ends. It is bound to the parameter "room_type", so a step is an ordinary parameter
// change the host sees; changes from the host (automation, a restored state) show within half
// a second. The engine picks its network from the parameter, so nothing is built here.
class SelectorComponent : public juce::Component, public juce::Timer
{
public:
    explicit SelectorComponent (TamskVstAudioProcessor& processor);
    ~SelectorComponent() override;

    void updateLabel();
    // Steps by d (-1 or +1) from the room type shown, wrapping, and writes the parameter.
    void stepRoomType (int d);
    void stepLeft();
    void stepRight();

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    static constexpr int followIntervalMs = 500;
    static constexpr int arrowWidth = 20;

private:
    TamskVstAudioProcessor& processor;

public:
    juce::Label roomLabel;
    int selectedIndex = 1; // the room type shown, 0 small .. 2 large
    juce::ImageButton leftArrow, rightArrow;

private:
    int readRoomType() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SelectorComponent)
};
} // namespace brisquel
