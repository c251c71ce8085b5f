#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quenvald::test
{
/** A left click at a point of a component on the desktop, delivered as the windowing system
    delivers one: through the component's window, so the framework's own hit-testing decides
    which child takes it. */
void clickOnDesktop (juce::Component& onDesktop, juce::Point<int> position);
} // namespace quenvald::test
