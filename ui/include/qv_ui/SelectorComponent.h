#pragma once

#include "AlgorithmSwitcher.h"
#include "ToggleButtons.h"

namespace quenvald::ui
{
/** The "Room Size" box every room selector draws, w x h: the caption centred across the
    top and a faint outline around the rest (from y = min(h, 19) down). */
void paintRoomSizeBox (juce::Graphics&, int width, int height);

/** The look of a room selector's arrow: its image in all three states, cyan under the mouse,
    at 0.7 opacity while pressed, rescaled with the button keeping its proportions. */
void setRoomSizeArrowImage (juce::ImageButton& button, const juce::Image& image);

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
