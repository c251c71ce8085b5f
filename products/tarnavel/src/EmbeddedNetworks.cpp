#include "tarnavel/EmbeddedNetworks.h"

#include "qv_models_tarnavel.h"

namespace tarnavel
{
namespace
{
    std::shared_ptr<const SpeechNetwork> buildEmbedded (const char* name, SpeechNetwork::Kind kind, juce::String& error)
    {
        const auto text = quenvald::models::tarnavel::find (name);

        if (text.data == nullptr)
            return nullptr;

        try
        {
            return buildSpeechNetwork (std::string (text.data, (size_t) text.size), kind);
        }
        catch (const std::exception& e)
        {
            error << name << ": " << e.what() << "\n";
            return nullptr;
        }
    }
} // namespace

EmbeddedNetworks buildEmbeddedNetworks()
{
    EmbeddedNetworks n;
    n.denoise = buildEmbedded ("denoise_model.json", SpeechNetwork::Kind::denoise, n.error);
    n.eq = buildEmbedded ("eq_model.json", SpeechNetwork::Kind::equaliser, n.error);
    return n;
}
} // namespace tarnavel
