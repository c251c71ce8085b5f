#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quenvald::ui
{
/** Keys of the per-product settings file. */
namespace SettingsKeys
{
    inline constexpr const char* uiScaling = "ui_scaling";   // "1x" or "2x"
    inline constexpr const char* uiSignal = "ui_signal";     // "waveform" or "spectrogram"
}

/** The folder the settings files live in: "Quenvald" in the user application-data
    directory (~/.config/Quenvald on Linux). */
juce::File getSettingsFolder();

/** The settings file of a product: <folder>/<productIdentifier>.settings. */
juce::File getSettingsFile (const juce::String& productIdentifier);

/** Gives the properties object the storage options of the product's settings file (XML,
    saved 3000 ms after the last change and when closed). Does not open the file. */
void initialiseSettingsFile (juce::ApplicationProperties& properties, const juce::String& productIdentifier);

/** "ui_scaling" as stored, or the empty string. */
juce::String loadUiScaling (juce::ApplicationProperties& properties);
void saveUiScaling (juce::ApplicationProperties& properties, const juce::String& value);

/** Applies a UI scale to an editor: the desktop's scale factor, and for 1 or 2 the stored
    "ui_scaling" value and the state of the editor's scale toggle; then lays the editor out
    again and repaints it. */
void applyUiScale (juce::Component& editor, juce::Button& scaleToggle, juce::ApplicationProperties& properties, float scale);

/** Applies a UI scale of 1 or 2 to one editor only (other factors are ignored): its content
    component, laid out in base units, is drawn through a scale transform and the editor takes
    the scaled size; stores "1x" or "2x", sets the scale toggle, lays out and repaints. The
    desktop's scale factor, and with it every other window of the host, stays as it is.
    Returns false, changing nothing, for other factors. */
bool applyEditorScale (juce::Component& editor, juce::Component& content, juce::Button& scaleToggle,
                       juce::ApplicationProperties& properties, int baseWidth, int baseHeight, float scale);

/** Stores a UI scale: "1x" for exactly 1, "2x" for exactly 2, nothing for other factors. */
void saveUiScale (juce::ApplicationProperties& properties, float factor);

/** Scale for a stored "ui_scaling" value: 1 or 2, 0 for anything else (absent or unknown). */
int parseUiScaling (const juce::String& value);

/** Any key; opens the user settings first when needed. */
juce::String loadSetting (juce::ApplicationProperties& properties, const juce::String& key);
void saveSetting (juce::ApplicationProperties& properties, const juce::String& key, const juce::String& value);

} // namespace quenvald::ui
