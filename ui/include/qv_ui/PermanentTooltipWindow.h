#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quenvald::ui
{
/** A tooltip window its owner can drive by hand. The mouse-tracking logic shows tips of
    components under a resting mouse as the framework's tooltip window does, but never
    hides a tip: only hideTip() does (the owner, the mouse entering the tip, destruction). */
class PermanentTooltipWindow : public juce::Component, public juce::Timer
{
public:
    PermanentTooltipWindow();
    ~PermanentTooltipWindow() override;

    void displayTip (juce::Point<int> screenPosition, const juce::String& tip);
    void hideTip();

    const juce::String& getTipShowing() const noexcept { return tipShowing; }

    void mouseEnter (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    virtual juce::String getTipFor (juce::Component&);
    void timerCallback() override;

    int millisecondsBeforeTipAppears = 700;

    /** When set, a shown tip goes at the first tick that finds no tip under the mouse (or a
        click), unless a mouse button is held; otherwise only hideTip() hides it. */
    bool hidesWhenTipGoes = false;

    /** The millisecond counter the mouse-tracking logic reads (the framework's approximate
        counter unless replaced, for example by a test's clock). */
    void setTimeSource (std::function<juce::uint32()> millisecondCounter);

private:
    void updatePosition (const juce::String& tip, juce::Point<int> position, juce::Rectangle<int> parentArea);

    juce::Point<float> lastMousePos;
    juce::Component* lastComponentUnderMouse = nullptr;
    juce::String tipShowing, lastTipUnderMouse;
    int mouseClicks = 0, mouseWheelMoves = 0;
    juce::uint32 lastCompChangeTime = 0, lastHideTime = 0;
    std::function<juce::uint32()> timeSource;
    bool reentrant = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PermanentTooltipWindow)
};

} // namespace quenvald::ui
