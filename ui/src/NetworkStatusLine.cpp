/*
 * Shows a status text with a tooltip, taken from a callback, and hides itself while the text is
 * empty; a null callback counts as an empty status.
 */
#include "qv_ui/NetworkStatusLine.h"

namespace quenvald::ui
{
NetworkStatusLine::NetworkStatusLine (std::function<Status()> s, int intervalMs)
    : source (std::move (s))
{
    setFont (juce::Font (10.0f));
    setColour (juce::Label::textColourId, juce::Colour (colour));
    setJustificationType (juce::Justification::centredLeft);
    setMinimumHorizontalScale (0.7f);
    setBorderSize ({});
    setInterceptsMouseClicks (true, false); // for the tooltip
    // Called once before the timer starts, so text and visibility are right from the beginning.
    refresh();
    startTimer (intervalMs);
}

NetworkStatusLine::~NetworkStatusLine()
{
    stopTimer();
}

void NetworkStatusLine::refresh()
{
    const auto status = source != nullptr ? source() : Status {};

    if (status.line != getText())
        setText (status.line, juce::dontSendNotification);

    if (status.detail != getTooltip())
        setTooltip (status.detail);

    setVisible (status.line.isNotEmpty());
}

} // namespace quenvald::ui
