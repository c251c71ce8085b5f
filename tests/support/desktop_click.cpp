/*
 * Sends a press and then a release to the window that holds the component, both at the same point,
 * which is taken relative to that window.
 */
#include "desktop_click.h"

#include <gtest/gtest.h>

namespace quenvald::test
{
void clickOnDesktop (juce::Component& onDesktop, juce::Point<int> position)
{
    auto* peer = onDesktop.getPeer();
    ASSERT_NE (peer, nullptr) << "the component is not on the desktop";

    const auto at = position.toFloat();
    const auto now = juce::Time::currentTimeMillis();
    const auto source = juce::MouseInputSource::InputSourceType::mouse;
    const auto pressure = juce::MouseInputSource::defaultPressure;
    const auto orientation = juce::MouseInputSource::defaultOrientation;
    peer->handleMouseEvent (source, at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), pressure, orientation, now);
    peer->handleMouseEvent (source, at, juce::ModifierKeys(), pressure, orientation, now + 20);
    // This state is shared by the whole process, so it is cleared to keep later code from seeing a
    // held button.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
}
} // namespace quenvald::test
