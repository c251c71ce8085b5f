// Tarnavel's description for the host conformance suite.

#include "HostConformance.h"

namespace quenvald::test
{
namespace
{
constexpr int latency48k = 3120;

// 3120 samples where the chain runs at the host rate (44.1 and 48 kHz); every other rate is
// converted to 48 kHz, and the plug-in reports the converted path's true delay: about the
// base latency scaled to the rate, plus the converters and a 64-sample gathering block.
LatencyExpectation latencyFor (double rate) { return convertedRateLatency (rate, latency48k, 64.0 * rate / 48000.0); }
} // namespace

const ProductDescriptor& productUnderTest()
{
    static const ProductDescriptor descriptor = [] {
        auto d = namedDescriptor ("Tarnavel", "Restoration");

        // Index order as the host sees it. "bypass" is the chain's own switch (it keeps the
        // latency): JUCE's wrapper adds the host bypass.
        d.parameters = {
            { "denoising_amount", "Denoising Amount", false, 0, 100, 0.1f, 25, 1 },
            { "eq_amount", "EQ Amoung", false, 0, 100, 0.1f, 50, 1 },
            { "compressor_amount", "Compressor Amount", false, 0, 100, 0.1f, 25, 1 },
            { "loudness_amount", "Loudness Amount", false, -20, 40, 0.1f, 0, 1 },
            { "denoising_toggle", "Denoising Switch", true, 0, 1, 1, 1 },
            { "eq_toggle", "EQ Switch", true, 0, 1, 1, 1 },
            { "compressor_toggle", "Compressor Switch", true, 0, 1, 1, 1 },
            { "loudness_toggle", "Loudness Switch", true, 0, 1, 1, 1 },
            { "autolevel_toggle", "Auto Level Switch", true, 0, 1, 1, 0 },
            { "lufs_target", "LUFS Target", false, 0, 3, 1, 2, 0 },
            { "expert_toggle", "Expert Mode", true, 0, 1, 1, 0 },
            { "noise_expert", "Noise Expert", false, 0, 2, 1, 1, 0 },
            { "eq_expert", "EQ Expert", false, 0, 2, 1, 1, 0 },
            { "comp_expert", "Compressor Expert", false, 0, 2, 1, 1, 0 },
            { "loudness_expert", "Loudness Expert", false, 0, 2, 1, 1, 0 },
            { "bypass", "Bypass", true, 0, 1, 1, 0 },
            { "link_channels", "Link Channels", true, 0, 1, 1, 1 },
        };
        d.textCases = {
            { 0, "62.5", "62.5" }, { 0, "130", "100.0" }, { 3, "-30", "-20.0" },
            { 3, "12.34", "12.3" }, { 9, "3", "3" }, { 11, "7", "2" },
        };

        d.defaultLayout = juce::AudioChannelSet::mono();
        d.layouts = monoAndStereoLayouts (false);

        d.modes = { { "default", {}, [] (double rate) { return latencyFor (rate); } } };
        // The chain's own bypass: every stage and both limiters' gains off, the latency kept
        // (with the stages merely switched off, the limiters still hold a full-scale impulse
        // below -2 dBFS).
        d.makeTransparent = [] (quenvald::host::HostedPlugin& p) { p.setParameter (15, 1.0f); };

        d.stateRoot = "Lumbrel";
        // The editor at its default UI size (1x).
        d.editorWidth = 660;
        d.editorHeight = 350;
        return d;
    }();
    return descriptor;
}
} // namespace quenvald::test
