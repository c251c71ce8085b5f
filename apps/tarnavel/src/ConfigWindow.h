#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

namespace tarnavel::standalone
{
// The framework's device selector (outputs only, sample rate and buffer size shown), kept at
// 480 pixels wide and at least 300 high as it grows and shrinks.
class ConfigComponent : public juce::Component
{
public:
    explicit ConfigComponent (juce::AudioDeviceManager& deviceManager);

    void resized() override;
    void childBoundsChanged (juce::Component*) override;

    std::unique_ptr<juce::AudioDeviceSelectorComponent> selector;
};

// Shows a component in a viewport that fills it, so a tall selector scrolls.
class ViewPortComponent : public juce::Component
{
public:
    explicit ViewPortComponent (juce::Component& content);
    void resized() override;

    juce::Viewport viewport;
};

// "Configurations": the audio device window. It deletes itself when closed; its owner deletes
// it before the device manager goes away.
class ConfigWindow : public juce::DocumentWindow
{
public:
    ConfigWindow (const juce::String& title, juce::AudioDeviceManager& deviceManager);
    ~ConfigWindow() override;

    void closeButtonPressed() override;

    std::unique_ptr<ConfigComponent> configComponent;
    std::unique_ptr<ViewPortComponent> viewPortComponent;
};
} // namespace tarnavel::standalone
