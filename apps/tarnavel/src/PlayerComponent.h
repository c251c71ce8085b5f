#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace tarnavel::standalone
{
// A push button drawn with three 100 x 100 pictures: normal, mouse-over, and pressed (the
// pressed picture is also the disabled one).
class TransportButton : public juce::DrawableButton
{
public:
    TransportButton (const juce::String& name, const char* normalPng, int normalSize, const char* hoverPng,
                     int hoverSize, const char* pressedPng, int pressedSize);
};

class PlayButton : public TransportButton
{
public:
    PlayButton();
};

class StopButton : public TransportButton
{
public:
    StopButton();
};

// Play/pause and stop under the waveform, acting on the main component's transport.
class PlayerComponent : public juce::ChangeListener, public juce::Component
{
public:
    PlayerComponent();

    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    void onPlayClicked();
    void onStopClicked();

    PlayButton playButton;
    StopButton stopButton;
    juce::AudioTransportSource* transport = nullptr;
};
} // namespace tarnavel::standalone
