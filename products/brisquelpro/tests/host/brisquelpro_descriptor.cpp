// BrisquelPro's description for the host conformance suite.

#include "brisquelpro_host.h"

namespace quenvald::test
{
namespace
{
using namespace brisquelpro::test;

// The latency rule: 6144 samples (2048 in low latency) where the engine runs at the host
// rate (44.1 and 48 kHz), otherwise the base latency scaled to the rate plus the
// resamplers' 3 samples. At resampled rates the plug-in reports its true delay, which
// stays close to the rule; at 88.2 kHz the engine runs at 44.1 kHz, so the frame path
// alone is twice the base latency.
LatencyExpectation latencyFor (double rate, bool lowLatency)
{
    const int base = lowLatency ? lowLatency48k : normalLatency48k;
    auto e = convertedRateLatency (rate, base);
    if (rate == 88200.0)
    {
        e.nominal = 2 * base;
        e.tolerance = (int) (0.02 * e.nominal + 64);
    }
    return e;
}
} // namespace

const ProductDescriptor& productUnderTest()
{
    static const ProductDescriptor descriptor = [] {
        auto d = namedDescriptor ("BrisquelPro", "Restoration");

        // Index order as the host sees it. The engine's "bypass" is an ordinary switch:
        // JUCE's wrapper adds the host bypass.
        d.parameters = {
            { "instat_sensitivity", "Sensitivity", false, 0, 120, 0.1f, 75, 1 },
            { "instat_max_red", "Reduction", false, 0, 100, 0.1f, 100, 1 },
            { "broadband_attack", "Attack", false, 0, 150, 0.1f, 0, 1 },
            { "broadband_release", "Release", false, 0, 150, 0.1f, 0, 1 },
            { "low_mid_freq", "Low/Mid Band Freq", false, 150, 1000, 0.01f, 400, 2 },
            { "mid_high_freq", "Mid/High Band Freq", false, 2000, 7000, 0.01f, 3000, 2 },
            { "makeup_gain", "Make-Up Gain", false, 0, 10, 0.1f, 0, 1 },
            { "expert_mode", "Spectral Focus Mode", true, 0, 1, 1, 0 },
            { "bypass", "Bypass", true, 0, 1, 1, 0 },
            { "instat_sensitivity_low", "Sensitivity Low", false, 0, 120, 0.1f, 75, 1 },
            { "instat_max_red_low", "Reduction Low", false, 0, 100, 0.1f, 100, 1 },
            { "low_attack", "Attack Low", false, 0, 150, 0.1f, 0, 1 },
            { "low_release", "Release Low", false, 0, 150, 0.1f, 0, 1 },
            { "instat_sensitivity_mid", "Sensitivity Mid", false, 0, 120, 0.1f, 75, 1 },
            { "instat_max_red_mid", "Reduction Mid", false, 0, 100, 0.1f, 100, 1 },
            { "mid_attack", "Attack Mid", false, 0, 150, 0.1f, 0, 1 },
            { "mid_release", "Release Mid", false, 0, 150, 0.1f, 0, 1 },
            { "instat_sensitivity_high", "Sensitivity High", false, 0, 120, 0.1f, 75, 1 },
            { "instat_max_red_high", "Reduction High", false, 0, 100, 0.1f, 100, 1 },
            { "high_attack", "Attack High", false, 0, 150, 0.1f, 0, 1 },
            { "high_release", "Release High", false, 0, 150, 0.1f, 0, 1 },
            { "only_reverb", "Difference", true, 0, 1, 1, 0 },
        };
        d.textCases = {
            { 0, "75.04", "75.0" },     { 0, "500", "120.0" },   { 0, "-3", "0.0" },
            { 4, "400.004", "400.00" }, { 5, "500", "2000.00" }, { 5, "9000", "7000.00" },
            { 6, "3.33", "3.3" },
        };

        d.layouts = monoAndStereoLayouts();

        d.modes = {
            { "normal", {}, [] (double rate) { return latencyFor (rate, false); } },
            { "low latency", [] (quenvald::host::HostedPlugin& p) { selectVariant (p, lowLatencyVariant); },
              [] (double rate) { return latencyFor (rate, true); } },
        };
        d.makeTransparent = setReductionZero;

        // The network variant is state beyond the parameters.
        d.alterState = [] (quenvald::host::HostedPlugin& p) { selectVariant (p, 2); };
        // "selected_algorithm" values that name no variant (text that is not a number reads 0).
        d.malformedStates = [] (const juce::MemoryBlock& good) {
            std::vector<NamedBlob> cases;
            for (const char* value : { "7", "-1", "5", "2147483647", "99999999999" })
                cases.push_back ({ juce::String ("selected_algorithm ") + value,
                                   withRootAttribute (good, "selected_algorithm", value) });
            return cases;
        };

        d.editorWidth = 550;
        d.editorHeight = 460;
        return d;
    }();
    return descriptor;
}
} // namespace quenvald::test
