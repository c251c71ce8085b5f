#include "qv_ui/SettingsFile.h"

namespace quenvald::ui
{
juce::File getSettingsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Quenvald");
}

juce::File getSettingsFile (const juce::String& productIdentifier)
{
    return getSettingsFolder().getChildFile (productIdentifier + ".settings");
}

void initialiseSettingsFile (juce::ApplicationProperties& properties, const juce::String& productIdentifier)
{
    juce::PropertiesFile::Options options;
    options.applicationName = productIdentifier;
    options.filenameSuffix = ".settings";
    options.folderName = getSettingsFolder().getFullPathName();
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    properties.setStorageParameters (options);
}

juce::String loadSetting (juce::ApplicationProperties& properties, const juce::String& key)
{
    if (auto* settings = properties.getUserSettings())
        return settings->getValue (key);
    return {};
}

void saveSetting (juce::ApplicationProperties& properties, const juce::String& key, const juce::String& value)
{
    if (auto* settings = properties.getUserSettings())
        settings->setValue (key, value);
}

juce::String loadUiScaling (juce::ApplicationProperties& properties)
{
    return loadSetting (properties, SettingsKeys::uiScaling);
}

void saveUiScaling (juce::ApplicationProperties& properties, const juce::String& value)
{
    saveSetting (properties, SettingsKeys::uiScaling, value);
}

void saveUiScale (juce::ApplicationProperties& properties, float factor)
{
    if (factor == 1.0f)
        saveUiScaling (properties, "1x");
    else if (factor == 2.0f)
        saveUiScaling (properties, "2x");
}

int parseUiScaling (const juce::String& value)
{
    if (value == "1x")
        return 1;
    if (value == "2x")
        return 2;
    return 0;
}


void applyUiScale (juce::Component& editor, juce::Button& scaleToggle, juce::ApplicationProperties& properties, float scale)
{
    auto& desktop = juce::Desktop::getInstance();

    if (desktop.getGlobalScaleFactor() != scale)
        desktop.setGlobalScaleFactor (scale);

    if (scale == 1.0f)
        saveUiScaling (properties, "1x");
    else if (scale == 2.0f)
        saveUiScaling (properties, "2x");

    editor.resized();
    editor.repaint();

    if (scale == 1.0f)
        scaleToggle.setToggleState (false, juce::dontSendNotification);
    else if (scale == 2.0f)
        scaleToggle.setToggleState (true, juce::dontSendNotification);
}

bool applyEditorScale (juce::Component& editor, juce::Component& content, juce::Button& scaleToggle,
                       juce::ApplicationProperties& properties, int baseWidth, int baseHeight, float scale)
{
    if (scale != 1.0f && scale != 2.0f)
        return false;

    content.setTransform (juce::AffineTransform::scale (scale));
    editor.setSize ((int) ((float) baseWidth * scale), (int) ((float) baseHeight * scale));
    saveUiScaling (properties, scale == 1.0f ? "1x" : "2x");
    editor.resized();
    scaleToggle.setToggleState (scale == 2.0f, juce::dontSendNotification);
    editor.repaint();
    return true;
}

} // namespace quenvald::ui
