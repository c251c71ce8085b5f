/*
 * Maps a node value to a colour by mixing neighbouring entries of a floating-point RGB ramp. The
 * constructor adds a second entry to the ramp and updates its stored size, and nodeColour looks
 * entries up by that size and converts each channel through toByte.
 */
#include "zerrina/ColourMaps.h"

#include <cmath>

namespace zerrina
{
ColourMaps::ColourMaps()
{
    ramp.entries.insert (ramp.entries.begin() + 1, quenvald::ui::RgbFloat { 0.0f, 0.2f, 0.3f });
    ramp.size = (int) ramp.entries.size();
}

juce::uint8 ColourMaps::toByte (float c) noexcept
{
    if (! (c > 0.0f))
        return 0;
    if (c >= 1.0f)
        return 255;
    // The factor just under 256 gives the 256 byte values almost equal shares of the range: 0.5
    // becomes 127.
    return (juce::uint8) (c * 255.996f);
}

juce::Colour ColourMaps::nodeColour (float value) const noexcept
{
    const int n = ramp.size;
    const auto& pal = ramp.entries;
    // NaN fails every comparison: treat it as the lowest value before any index is formed.
    float e = std::isfinite (value) ? value : (value > 0.0f ? 1.0f : 0.15f);
    e = e < 0.15f ? 0.15f : std::min (e, 1.0f);

    quenvald::ui::RgbFloat rgb;
    if (e >= 0.75f)
    {
        rgb = pal[(size_t) (n - 1)];
    }
    else
    {
        // With six entries, 0.3 gives p = 0.3 / 0.125 = 2.4, so entries 2 and 3 are mixed with
        // weights 0.6 and 0.4.
        const float p = e / (0.75f / (float) n);
        const int lo = std::max ((int) std::floor (p), 0);
        const int hi = std::min ((int) std::ceil (p), n - 1);
        if (hi > lo)
        {
            const float t = juce::jlimit ((float) lo, (float) hi, p);
            const float wl = 1.0f - (t - (float) lo), wh = 1.0f - ((float) hi - t);
            const auto& a = pal[(size_t) lo];
            const auto& b = pal[(size_t) hi];
            rgb = { juce::jlimit (0.0f, 1.0f, wl * a.r + wh * b.r), juce::jlimit (0.0f, 1.0f, wl * a.g + wh * b.g),
                    juce::jlimit (0.0f, 1.0f, wl * a.b + wh * b.b) };
        }
        else
        {
            rgb = pal[(size_t) lo];
        }
    }
    return juce::Colour (toByte (rgb.r), toByte (rgb.g), toByte (rgb.b));
}
} // namespace zerrina
