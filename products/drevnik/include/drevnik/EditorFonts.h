#pragma once

#include <qv_ui/Resources.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace drevnik
{
// The embedded typefaces at a height. The editor's look-and-feel is its own, not the process's
// default, so fonts that must be the maker's are made from the typeface itself.
inline juce::Font regularFont (float height)
{
    return juce::Font (quenvald::ui::getRegularTypeface()).withHeight (height);
}

inline juce::Font boldFont (float height)
{
    return juce::Font (quenvald::ui::getBoldTypeface()).withHeight (height);
}
} // namespace drevnik
