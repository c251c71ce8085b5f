/*
 * Draws a component into an image without a window, reads pixels back and judges their colours by
 * a per-channel tolerance or by coarse colour classes. Mouse events are built by hand, for a test
 * to pass straight to a component's handlers.
 */
#pragma once

#include "message_pump.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>


namespace uitest
{
inline juce::Image render (juce::Component& c)
{
    // At scale 1 image pixels match component coordinates.
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

/** Pixel as seen over black (alpha composited), as 0xRRGGBB. */
inline juce::Colour over (juce::Colour background, juce::Colour c)
{
    return background.overlaidWith (c);
}

// The tolerance is inclusive and covers alpha too: at 3, 0x19 matches 0x1c but not 0x1d.
inline ::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    auto d = [] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b); };
    if (d (actual.getRed(), expected.getRed()) <= tolerance && d (actual.getGreen(), expected.getGreen()) <= tolerance
        && d (actual.getBlue(), expected.getBlue()) <= tolerance && d (actual.getAlpha(), expected.getAlpha()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (true) << " expected "
                                         << expected.toDisplayString (true);
}

/** Pixel at (x, y), composited over opaque black. */
inline juce::Colour pixel (const juce::Image& img, int x, int y)
{
    // The result is opaque; a point outside the image reads as black.
    return juce::Colours::black.overlaidWith (img.getPixelAt (x, y));
}

// These classes ignore alpha, and a mid grey such as 0x80 fits none.
inline bool isCyan (juce::Colour c) { return c.getRed() < 80 && c.getGreen() > 180 && c.getBlue() > 180; }
inline bool isRed (juce::Colour c) { return c.getRed() > 180 && c.getGreen() < 80 && c.getBlue() < 80; }
inline bool isWhite (juce::Colour c) { return c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() > 200; }
inline bool isBlack (juce::Colour c) { return c.getRed() < 12 && c.getGreen() < 12 && c.getBlue() < 12; }

using quenvald::test::pump;

/** A mouse event on a component, as the framework would deliver it. */
inline juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> pos, juce::Point<float> downPos)
{
    // Both positions are relative to c. A differing downPos describes a drag in one event, though
    // the dragged flag stays false.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, juce::ModifierKeys(),
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                             juce::Time::getCurrentTime(), downPos, juce::Time::getCurrentTime(), 1, false);
}

} // namespace uitest
