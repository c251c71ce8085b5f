/*
 * Two picture buttons drive a juce::AudioTransportSource that the component only points to. A
 * click runs the button's onClick, which calls onPlayClicked or onStopClicked, and these act on
 * the transport directly. While the transport pointer is null, both clicks do nothing.
 */
#include "PlayerComponent.h"

#include "tarnavel_app_resources.h"

namespace tarnavel::standalone
{
namespace
{
    std::unique_ptr<juce::Drawable> picture (const char* data, int size)
    {
        return juce::Drawable::createFromImageData (data, (size_t) size);
    }
} // namespace

TransportButton::TransportButton (const juce::String& name, const char* normalPng, int normalSize,
                                  const char* hoverPng, int hoverSize, const char* pressedPng, int pressedSize)
    : juce::DrawableButton (name, juce::DrawableButton::ImageOnButtonBackground)
{
    auto normal = picture (normalPng, normalSize);
    auto over = picture (hoverPng, hoverSize);
    auto down = picture (pressedPng, pressedSize);
    auto disabled = picture (pressedPng, pressedSize);
    // setImages copies the pictures, so the local drawables may be freed when the constructor
    // ends.
    setImages (normal.get(), over.get(), down.get(), disabled.get());
    setComponentID (name);
}

PlayButton::PlayButton()
    : TransportButton ("play_button", app::BinaryData::btn_play_png, app::BinaryData::btn_play_pngSize,
                       app::BinaryData::btn_play_hover_png, app::BinaryData::btn_play_hover_pngSize,
                       app::BinaryData::btn_play_pressed_png, app::BinaryData::btn_play_pressed_pngSize)
{
}

StopButton::StopButton()
    : TransportButton ("stop_button", app::BinaryData::btn_stop_png, app::BinaryData::btn_stop_pngSize,
                       app::BinaryData::btn_stop_hover_png, app::BinaryData::btn_stop_hover_pngSize,
                       app::BinaryData::btn_stop_pressed_png, app::BinaryData::btn_stop_pressed_pngSize)
{
}

PlayerComponent::PlayerComponent()
{
    addAndMakeVisible (playButton);
    addAndMakeVisible (stopButton);
    playButton.onClick = [this] { onPlayClicked(); };
    stopButton.onClick = [this] { onStopClicked(); };
}

void PlayerComponent::resized()
{
    // Only the height follows the component: play covers x 2 to 36 and stop starts at 38, which
    // leaves one pixel between them.
    playButton.setBounds (2, 2, 35, getHeight() - 2);
    stopButton.setBounds (38, 3, 33, getHeight() - 2);
}

void PlayerComponent::onPlayClicked()
{
    if (transport == nullptr)
        return;

    // A pause keeps the position, so the next click goes on from there; Space in WaveformComponent
    // goes back to the marked position instead.
    if (transport->isPlaying())
        transport->stop();
    else
        transport->start();
}

void PlayerComponent::onStopClicked()
{
    if (transport == nullptr)
        return;

    // With no source in the transport both lengths are 0, and there is nothing to rewind.
    if (transport->getLengthInSeconds() > 0.0 || transport->getTotalLength() > 0)
        transport->setPosition (0.0);

    transport->stop();
}
} // namespace tarnavel::standalone
