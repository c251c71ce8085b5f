#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quenvald::ui
{
/** Embedded resources by name ("MontserratRegular_ttf", "power_on_png", "gear_quenvald_png",
    "MontserratLicence_txt", ...). Returns an empty block for an unknown name. */
juce::MemoryBlock getResource (const juce::String& name);
const char* getResourceData (const juce::String& name, int& size);
juce::StringArray getResourceNames();

/** Decoded image through the framework's image cache; an invalid image for unknown names. */
juce::Image getResourceImage (const juce::String& name);
std::unique_ptr<juce::Drawable> getResourceDrawable (const juce::String& name);

/** The embedded typefaces (shared, created once). */
juce::Typeface::Ptr getRegularTypeface();
juce::Typeface::Ptr getBoldTypeface();

} // namespace quenvald::ui
