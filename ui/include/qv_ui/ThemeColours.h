/*
 * Defines shared opaque colour constants, inline so that many sources can include them without
 * duplicate definitions.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quenvald::ui
{
/** The kit's theme colours (ARGB). */
struct ThemeColours
{
    static inline const juce::Colour foreground { 0xffffffff };
    static inline const juce::Colour grey { 0xff555555 };
    static inline const juce::Colour background { 0xff000000 };
    // Zero red with full green and blue gives cyan.
    static inline const juce::Colour accent { 0xff00ffff };
};

} // namespace quenvald::ui
