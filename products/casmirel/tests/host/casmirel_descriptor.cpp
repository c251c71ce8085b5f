// Casmirel's description for the host conformance suite.

#include "HostConformance.h"

#include <cstring>
#include <limits>
#include <string>

namespace quenvald::test
{
namespace
{
constexpr int staticModeIndex = 24;
constexpr int amountIndices[] = { 2, 13, 17, 21 };

// 4096 samples in dynamic mode, 2048 in static mode where the engine runs at the host rate
// (44.1 and 48 kHz); elsewhere the converted delay, close to the base scaled to the rate. At
// 88.2 kHz the engine runs at 44.1 kHz, so the frame path alone is twice the base.
LatencyExpectation latencyFor (double rate, bool isStatic)
{
    const int base = isStatic ? 2048 : 4096;
    auto e = convertedRateLatency (rate, base);
    if (rate == 88200.0)
    {
        e.nominal = 2 * base;
        e.tolerance = (int) (0.02 * e.nominal + 64);
    }
    return e;
}

juce::String hexOfCurve (float value)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 309; ++i)
    {
        unsigned char bytes[4];
        std::memcpy (bytes, &value, 4);
        for (unsigned char b : bytes)
        {
            s += digits[b >> 4];
            s += digits[b & 15];
        }
    }
    return juce::String (s);
}
} // namespace

const ProductDescriptor& productUnderTest()
{
    static const ProductDescriptor descriptor = [] {
        auto d = namedDescriptor ("Casmirel", "EQ");

        // Index order as the host sees it. "bypass" is the engine's own switch: JUCE's wrapper
        // adds the host bypass.
        d.parameters = {
            { "max_reduction", "Max Reduction", false, 0, 24, 0.1f, 12, 1 },
            { "offset", "Threshold", false, 0, 10, 0.1f, 0, 1 },
            { "sensitivity", "Amount", false, 0, 200, 1, 100, 0 },
            { "speed", "Speed", false, 1, 100, 1, 100, 0 },
            { "broadband_release", "Release", false, 0, 500, 0.1f, 0, 1 },
            { "low_mid_freq", "Low/Mid Band Freq", false, 100, 900, 0.01f, 250, 2 },
            { "mid_high_freq", "Mid/High Band Freq", false, 1000, 6000, 0.01f, 2500, 2 },
            { "makeup_gain", "Make-Up Gain Dynamic Mode", false, 0, 10, 0.1f, 0, 1, true, false },
            { "makeup_gain_static", "Make-Up Gain Static Mode", false, 0, 10, 0.1f, 0, 1, true, false },
            { "spectral_mode", "Spectral Focus Mode", true, 0, 1, 1, 0 },
            { "bypass", "Bypass", true, 0, 1, 1, 0 },
            { "max_reduction_low", "Max Reduction Low", false, 0, 24, 0.1f, 12, 1 },
            { "offset_low", "Threshold Low", false, 0, 10, 0.1f, 0, 1 },
            { "sensitivity_low", "Amount Low", false, 0, 200, 1, 100, 0 },
            { "low_speed", "Speed Low", false, 1, 100, 1, 100, 0 },
            { "max_reduction_mid", "Max Reduction Mid", false, 0, 24, 0.1f, 12, 1 },
            { "offset_mid", "Threshold Mid", false, 0, 10, 0.1f, 0, 1 },
            { "sensitivity_mid", "Amount Mid", false, 0, 200, 1, 100, 0 },
            { "mid_speed", "Speed Mid", false, 1, 100, 1, 100, 0 },
            { "max_reduction_high", "Max Reduction High", false, 0, 24, 0.1f, 12, 1 },
            { "offset_high", "Threshold High", false, 0, 10, 0.1f, 0, 1 },
            { "sensitivity_high", "Amount High", false, 0, 200, 1, 100, 0 },
            { "high_speed", "Speed High", false, 1, 100, 1, 100, 0 },
            { "only_residual", "Difference", true, 0, 1, 1, 0 },
            { "static_mode", "Static Mode", true, 0, 1, 1, 0 },
            { "expert_mode", "Expert Mode", true, 0, 1, 1, 0 },
            { "auto_makeup_mode", "AutoMakeUp DynamicMode", true, 0, 1, 1, 1 },
        };
        d.textCases = {
            { 0, "12.04", "12.0" }, { 0, "30", "24.0" }, { 2, "150.4", "150" }, { 5, "250.004", "250.00" },
        };

        d.layouts = monoAndStereoLayouts();

        d.modes = {
            { "dynamic", {}, [] (double rate) { return latencyFor (rate, false); } },
            { "static", [] (host::HostedPlugin& p) { p.setParameter (staticModeIndex, 1.0f); },
              [] (double rate) { return latencyFor (rate, true); } },
        };
        // Amount 0 everywhere: the dynamic curve is flat zero; static mode's curve is flat zero
        // until something is learned or drawn.
        d.makeTransparent = [] (host::HostedPlugin& p)
        {
            for (int i : amountIndices)
                p.setParameter (i, 0.0f);
        };

        // The static curve is state beyond the parameters.
        d.alterState = [] (host::HostedPlugin& p) {
            p.restorePluginBlob (withRootAttribute (p.savePluginBlob(), "gains", hexOfCurve (0.25f)));
        };
        d.malformedStates = [] (const juce::MemoryBlock& good) {
            const auto valid = hexOfCurve (0.5f);
            const auto nan = hexOfCurve (std::numeric_limits<float>::quiet_NaN());
            const auto inf = hexOfCurve (std::numeric_limits<float>::infinity());
            const auto huge = hexOfCurve (1.0e9f);
            std::vector<NamedBlob> cases;
            cases.push_back ({ "gains too short", withRootAttribute (good, "gains", valid.substring (0, 2470)) });
            cases.push_back ({ "gains too long", withRootAttribute (good, "gains", valid + "00000000") });
            cases.push_back ({ "gains not hex", withRootAttribute (good, "gains", valid.replaceSection (10, 2, "zz")) });
            cases.push_back ({ "gains NaN", withRootAttribute (good, "gains", nan) });
            cases.push_back ({ "gains infinite", withRootAttribute (good, "gains", inf) });
            cases.push_back ({ "gains out of range", withRootAttribute (good, "gains", huge) });
            return cases;
        };

        d.editorWidth = 860;
        d.editorHeight = 405;
        return d;
    }();
    return descriptor;
}
} // namespace quenvald::test
