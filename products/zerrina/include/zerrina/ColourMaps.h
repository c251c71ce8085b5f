#pragma once

#include <qv_ui/ColourMaps.h>

namespace zerrina
{
// The kit's palettes with Zerrina's four-entry black-to-cyan ramp: (0, 0, 0), (0, 0.2, 0.3),
// (0, 0.5, 0.7), (0, 1, 1). Inferno, magma and jet are the kit's, entry for entry.
class ColourMaps : public quenvald::ui::ColourMaps
{
public:
    ColourMaps();

    // A node value as a colour of the ramp: the value is limited to 0.15 ... 1, entry k sits at
    // k * 0.75 / n, neighbouring entries are blended linearly; a value that is not a number is
    // drawn like the lowest value.
    juce::Colour nodeColour (float value) const noexcept;

    // A channel in 0 ... 1 as 8 bits: 0 at or below 0, 255 at or above 1, else c * 255.996
    // truncated.
    static juce::uint8 toByte (float c) noexcept;
};
} // namespace zerrina
