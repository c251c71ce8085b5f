// Brisquel's description for the host conformance suite.

#include "HostConformance.h"

namespace quenvald::test
{
namespace
{
constexpr int latency48k = 6144;
constexpr int reductionIndex = 1;

// 6144 samples where the engine runs at the host rate (44.1 and 48 kHz); every other rate is
// converted to 48 kHz. The plug-in reports its true delay, which the suite measures.
LatencyExpectation latencyFor (double rate) { return convertedRateLatency (rate, latency48k); }
} // namespace

const ProductDescriptor& productUnderTest()
{
    static const ProductDescriptor descriptor = [] {
        auto d = namedDescriptor ("Brisquel", "Restoration");

        // Index order as the host sees it. The engine's "bypass" is an ordinary switch (it
        // keeps the latency and lets the estimate fall back): JUCE's wrapper adds the host
        // bypass. The float parameters are continuous and show seven decimals.
        d.parameters = {
            { "fennrik_sensitivity", "Sensitivity", false, 0, 100, 0, 50, 7 },
            { "fennrik_reduction", "Reduction", false, 0, 100, 0, 100, 7 },
            { "makeup", "Make-up", false, 0, 10, 0, 0, 7 },
            { "room_type", "Room Type", false, 0, 2, 1, 1, 0 },
            { "bypass", "Bypass", true, 0, 1, 1, 0 },
        };
        d.textCases = {
            { 0, "62.5", "62.5000000" }, { 0, "130", "100.0000000" }, { 1, "-4", "0.0000000" },
            { 2, "3.5", "3.5000000" },   { 2, "12", "10.0000000" },   { 3, "7", "2" },
            { 3, "-1", "0" },
        };

        d.layouts = monoAndStereoLayouts();

        d.modes = { { "default", {}, [] (double rate) { return latencyFor (rate); } } };
        // Reduction 0: the engine removes nothing.
        d.makeTransparent = [] (quenvald::host::HostedPlugin& p) { p.setParameter (reductionIndex, 0.0f); };

        d.editorWidth = 350;
        d.editorHeight = 340;
        return d;
    }();
    return descriptor;
}
} // namespace quenvald::test
