/*
 * Shows tooltips in a window that by default stays up after the mouse leaves the component. The
 * timer does the work: it looks up the component under the mouse, asks getTipFor for its text, and
 * compares text, clicks and position with the previous tick. It then calls displayTip, either
 * after a resting delay or at once if a tip is already up. displayTip and hideTip share the
 * reentrant flag, so neither runs inside a displayTip call.
 */
#include "qv_ui/PermanentTooltipWindow.h"

namespace quenvald::ui
{
PermanentTooltipWindow::PermanentTooltipWindow()
    : juce::Component ("tooltip")
{
    setAlwaysOnTop (true);
    setOpaque (true);

    // Without a hovering pointer the timer never starts, so no tip is brought up from here.
    if (juce::Desktop::getInstance().getMainMouseSource().canHover())
        startTimer (123);
}

PermanentTooltipWindow::~PermanentTooltipWindow()
{
    hideTip();
    stopTimer();
}

void PermanentTooltipWindow::setTimeSource (std::function<juce::uint32()> millisecondCounter)
{
    timeSource = std::move (millisecondCounter);
}

void PermanentTooltipWindow::displayTip (juce::Point<int> screenPosition, const juce::String& tip)
{
    if (reentrant)
        return;

    // Showing and placing the window can call back into this class; the flag makes such nested
    // calls return early and is reset on leaving the scope.
    const juce::ScopedValueSetter<bool> setter (reentrant, true, false);

    if (tipShowing != tip)
    {
        tipShowing = tip;
        repaint();
    }

    if (auto* parent = getParentComponent())
    {
        // Inside a parent, the position and limits are in the parent's coordinates. Otherwise the
        // window goes on the desktop and is kept within the display's usable area.
        updatePosition (tip, parent->getLocalPoint (nullptr, screenPosition), parent->getLocalBounds());
    }
    else
    {
        juce::Rectangle<int> area;
        if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (screenPosition))
            area = display->userArea;
        updatePosition (tip, screenPosition, area);

        addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks
                      | juce::ComponentPeer::windowHasDropShadow | juce::ComponentPeer::windowIgnoresKeyPresses);
    }

    toFront (false);
}

void PermanentTooltipWindow::updatePosition (const juce::String& tip, juce::Point<int> position, juce::Rectangle<int> parentArea)
{
    setBounds (getLookAndFeel().getTooltipBounds (tip, position, parentArea));
    setVisible (true);
}

void PermanentTooltipWindow::hideTip()
{
    if (reentrant)
        return;

    tipShowing.clear();
    removeFromDesktop();
    setVisible (false);
}

juce::String PermanentTooltipWindow::getTipFor (juce::Component& c)
{
    const auto foregroundOk = juce::Process::isForegroundProcess()
                              || juce::TopLevelWindow::getActiveTopLevelWindow() == nullptr;

    if (foregroundOk && ! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        if (auto* client = dynamic_cast<juce::TooltipClient*> (&c))
            if (! c.isCurrentlyBlockedByAnotherModalComponent())
                return client->getTooltip();

    return {};
}

void PermanentTooltipWindow::mouseEnter (const juce::MouseEvent&)
{
    hideTip();
}

void PermanentTooltipWindow::paint (juce::Graphics& g)
{
    getLookAndFeel().drawTooltip (g, tipShowing, getWidth(), getHeight());
}

void PermanentTooltipWindow::timerCallback()
{
    auto& desktop = juce::Desktop::getInstance();
    const auto now = timeSource ? timeSource() : juce::Time::getApproximateMillisecondCounter();
    const auto mouseSource = desktop.getMainMouseSource();
    auto* c = mouseSource.isTouch() ? nullptr : mouseSource.getComponentUnderMouse();

    // When placed inside a parent, the window ignores components that belong to another native
    // window, and leaves its stored state untouched.
    if (! (c == nullptr || getParentComponent() == nullptr || c->getPeer() == getPeer()))
        return;

    const auto tip = c != nullptr ? getTipFor (*c) : juce::String();
    // The component is compared as well, so moving between two neighbours with the same text also
    // counts as a change.
    const auto tipChanged = tip != lastTipUnderMouse || c != lastComponentUnderMouse;
    lastComponentUnderMouse = c;
    lastTipUnderMouse = tip;

    const auto clicks = desktop.getMouseButtonClickCounter();
    const auto wheels = desktop.getMouseWheelMoveCounter();
    const auto clicked = clicks > mouseClicks || wheels > mouseWheelMoves;
    mouseClicks = clicks;
    mouseWheelMoves = wheels;

    auto p = mouseSource.getScreenPosition();
    if (const auto scale = desktop.getGlobalScaleFactor(); scale != 1.0f)
        p /= scale;
    const auto movedQuickly = p.getDistanceFrom (lastMousePos) > 12.0f;
    lastMousePos = p;

    // Each of these restarts the delay, so a first tip appears only once the mouse has settled.
    if (tipChanged || clicked || movedQuickly)
        lastCompChangeTime = now;

    // While a tip is up, or within 500 ms of the last noted hide time, a changed tip is shown
    // without the delay.
    if (isVisible() || now < lastHideTime + 500u)
    {
        if (c == nullptr || clicked || tip.isEmpty())
        {
            // Where the framework's window would hide the tip, this one only notes the time
            // (or, when asked to, hides it unless a mouse button is held, as during a drag).
            if (isVisible())
            {
                lastHideTime = now;
                if (hidesWhenTipGoes && ! mouseSource.isDragging() && ! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
                    hideTip();
            }
        }
        else if (tipChanged)
        {
            displayTip (p.roundToInt(), tip);
        }
    }
    else if (tip.isNotEmpty() && tip != tipShowing && now > lastCompChangeTime + (juce::uint32) millisecondsBeforeTipAppears)
    {
        // hideTip clears tipShowing, so the same text can come up again after it was hidden.
        displayTip (p.roundToInt(), tip);
    }
}

} // namespace quenvald::ui
