/*
 * Supplies the test that tells displays to stand still while a host that wants this renders
 * offline.
 */
#include "qv_ui/DisplayFreeze.h"

#include <qv_plugin/ProductProcessor.h>

namespace quenvald::ui
{
bool hostFreezesDisplaysDuringOfflineRender()
{
    return quenvald::plugin::hostFreezesMetersOffline (juce::PluginHostType().type);
}

FreezePredicate makeOfflineRenderFreeze (const juce::AudioProcessor& processor, std::function<bool()> hostFreezes)
{
    // The processor is captured by reference and must outlive the predicate. An empty hostFreezes
    // means no freeze.
    return [&processor, hostFreezes = std::move (hostFreezes)]
    {
        return processor.isNonRealtime() && hostFreezes && hostFreezes();
    };
}

} // namespace quenvald::ui
