#include "qv_ui/DisplayFreeze.h"

namespace quenvald::ui
{
bool hostFreezesDisplaysDuringOfflineRender()
{
    const juce::PluginHostType host;
    return host.isAdobeAudition() || host.isPremiere();
}

FreezePredicate makeOfflineRenderFreeze (const juce::AudioProcessor& processor, std::function<bool()> hostFreezes)
{
    return [&processor, hostFreezes = std::move (hostFreezes)]
    {
        return processor.isNonRealtime() && hostFreezes && hostFreezes();
    };
}

} // namespace quenvald::ui
