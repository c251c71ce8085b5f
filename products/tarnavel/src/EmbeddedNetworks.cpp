/*
 * Builds the denoise and equaliser networks from model text, either embedded in the binary or
 * handed in by the caller. Both routes meet in one builder that turns exceptions into text, so a
 * result can hold both networks, one or neither.
 */
#include "tarnavel/EmbeddedNetworks.h"

#include "qv_models_tarnavel.h"

namespace tarnavel
{
namespace
{
    std::shared_ptr<const SpeechNetwork> buildNamed (const char* name, const std::string& text, SpeechNetwork::Kind kind,
                                                     juce::String& error)
    {
        // Empty text gives null without an error line, unlike text that fails to build.
        if (text.empty())
            return nullptr;

        try
        {
            return buildSpeechNetwork (text, kind);
        }
        catch (const std::exception& e)
        {
            // Appends, because both builds share this string; a failure in the first does not stop
            // the second.
            error << name << ": " << e.what() << "\n";
            return nullptr;
        }
    }

    std::shared_ptr<const SpeechNetwork> buildEmbedded (const char* name, SpeechNetwork::Kind kind, juce::String& error)
    {
        const auto text = quenvald::models::tarnavel::find (name);

        if (text.data == nullptr)
            return nullptr;

        return buildNamed (name, std::string (text.data, (size_t) text.size), kind, error);
    }
} // namespace

EmbeddedNetworks buildEmbeddedNetworks()
{
    EmbeddedNetworks n;
    n.denoise = buildEmbedded ("denoise_model.json", SpeechNetwork::Kind::denoise, n.error);
    n.eq = buildEmbedded ("eq_model.json", SpeechNetwork::Kind::equaliser, n.error);
    return n;
}

EmbeddedNetworks buildNetworksFromTexts (const std::string& denoiseText, const std::string& eqText)
{
    EmbeddedNetworks n;
    n.denoise = buildNamed ("denoise_model.json", denoiseText, SpeechNetwork::Kind::denoise, n.error);
    n.eq = buildNamed ("eq_model.json", eqText, SpeechNetwork::Kind::equaliser, n.error);
    return n;
}
} // namespace tarnavel
