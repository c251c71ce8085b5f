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

/** `font` in the embedded faces: a font on the default sans-serif typeface gets the embedded
    face of its weight directly (height, horizontal scale, kerning and underline kept), so that
    what it draws does not depend on which look-and-feel is the framework's default at the time;
    any other font is returned unchanged. */
juce::Font withEmbeddedTypeface (const juce::Font& font);

} // namespace quenvald::ui
