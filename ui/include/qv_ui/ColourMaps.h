#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

namespace quenvald::ui
{
struct RgbFloat
{
    float r = 0.0f, g = 0.0f, b = 0.0f;
};

struct ColourTable
{
    std::vector<RgbFloat> entries;
    int size = 0;

    /** Opaque colour of an entry, each channel clamped to [0, 1] and rounded to 8 bits. */
    juce::Colour toColour (int index) const;
};

/** The kit's palettes: inferno and magma (256 entries, matplotlib's published tables),
    a nine-point rainbow and a black-to-cyan ramp. Read-only after construction. */
class ColourMaps
{
public:
    ColourMaps();
    ~ColourMaps();

    ColourTable inferno, magma, jet, ramp;
};

} // namespace quenvald::ui
