#pragma once

#include "tarnavel/SpeechNetwork.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace tarnavel
{
// The networks the build embeds (models/tarnavel/denoise_model.json and eq_model.json), each
// built once; the plug-in's processor and the standalone application install the same objects
// into all their engines. A network the build does not carry stays null; one whose text does
// not build stays null and its reason is in `error`.
struct EmbeddedNetworks
{
    std::shared_ptr<const SpeechNetwork> denoise;
    std::shared_ptr<const SpeechNetwork> eq;
    juce::String error;
};

// Builds both embedded networks (slow: parses the model texts). Not on the audio thread.
EmbeddedNetworks buildEmbeddedNetworks();

// The same from two model texts (tests, tools); an empty text builds nothing and says nothing.
EmbeddedNetworks buildNetworksFromTexts (const std::string& denoiseText, const std::string& eqText);
} // namespace tarnavel
