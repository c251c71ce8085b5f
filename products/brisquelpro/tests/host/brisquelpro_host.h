#pragma once

// BrisquelPro as the host tests see it: parameter indices and the network variants
// chosen through the saved state's "selected_algorithm".

#include "HostConformance.h"

namespace brisquelpro::test
{
constexpr int numParameters = 22;
constexpr int sensitivityIndex = 0, reductionIndex = 1, expertIndex = 7, engineBypassIndex = 8, differenceIndex = 21;
constexpr int reductionIndices[] = { 1, 10, 14, 18 };

// Variants 0-3 are the room sizes at the normal latency, 4 is the low-latency network.
constexpr int numVariants = 5, lowLatencyVariant = 4;
constexpr int normalLatency48k = 6144, lowLatency48k = 2048;

// Recalls the variant the way a preset recall does: the instance's own state with another
// "selected_algorithm".
inline void selectVariant (quenvald::host::HostedPlugin& plugin, int variant)
{
    plugin.restorePluginBlob (quenvald::test::withRootAttribute (plugin.savePluginBlob(), "selected_algorithm", variant));
}

// Reduction 0 everywhere: the engine removes nothing.
inline void setReductionZero (quenvald::host::HostedPlugin& plugin)
{
    for (int i : reductionIndices)
        plugin.setParameter (i, 0.0f);
}
} // namespace brisquelpro::test
