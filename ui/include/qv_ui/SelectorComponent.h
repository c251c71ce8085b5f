#pragma once

#include "AlgorithmSwitcher.h"
#include "ToggleButtons.h"

namespace quenvald::ui
{
/** "Room Size" box: shows the room-size variant and steps through small / medium / large
    with two arrows; reads "automatic" under a dark veil while the room size is automatic. */
class SelectorComponent : public juce::Component, public juce::Timer
{
public:
    explicit SelectorComponent (AlgorithmSwitcher& processor);
    ~SelectorComponent() override;

    void setManual (bool manual);
    void updateLabel();
    void stepLeft();
    void stepRight();

    void timerCallback() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    juce::Label roomLabel;
    int selectedIndex = 0;
    juce::ImageButton leftArrow, rightArrow;
    bool manual = false;
    RectangleComponent veil;

private:
    void step (int d);
    AlgorithmSwitcher& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SelectorComponent)
};

} // namespace quenvald::ui
