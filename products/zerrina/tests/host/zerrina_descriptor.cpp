// Zerrina's description for the host conformance suite.

#include "HostConformance.h"

namespace quenvald::test
{
namespace
{
constexpr int bypassIndex = 1;
} // namespace

const ProductDescriptor& productUnderTest()
{
    static const ProductDescriptor descriptor = [] {
        auto d = namedDescriptor ("Zerrina", "Mastering");
        d.stateRoot = "Kelvaro";
        d.stateRootCaseSensitive = true;

        // Index order as the host sees it. "bypass" is the engine's switch (it resets the
        // networks and keeps the converters' timing); JUCE's wrapper adds the host bypass.
        d.parameters = {
            { "input_gain", "Drive", false, 0, 10, 0.01f, 0, 2 },
            { "bypass", "Bypass", true, 0, 1, 1, 0 },
            { "noise_suppression", "Noise Supression", true, 0, 1, 1, 1 },
            { "output_gain", "Output Gain", false, -15, 15, 0.1f, 0, 1 }, // declared 0.001, snapped to the step
        };
        d.textCases = { { 0, "2.345", "2.35" }, { 0, "12", "10.00" }, { 3, "-20", "-15.0" }, { 3, "3.14", "3.1" } };
        d.layouts = monoAndStereoLayouts();

        // No latency at 44.1 and 48 kHz; at other rates the band-limited converters' exact delay,
        // which grows with the rate (25 samples at 22.05 and 32 kHz, 50 at 88.2 and 96 kHz, 93
        // and 100 at 176.4 and 192 kHz: about 0.5 ms), beyond the suite's default margin.
        // The impulse's peak sits exactly on the latency, also where the rate is converted.
        d.modes = { { "default", {}, [] (double rate) {
                         auto e = convertedRateLatency (rate, 0, 64);
                         e.exactPeak = true;
                         return e;
                     } } };
        // The engine's bypass passes the input (through the converters at other rates).
        d.makeTransparent = [] (quenvald::host::HostedPlugin& p) { p.setParameter (bypassIndex, 1.0f); };
        d.addsNoise = true; // the preamplifier's own hiss

        d.editorWidth = 300;
        d.editorHeight = 480;
        return d;
    }();
    return descriptor;
}
} // namespace quenvald::test
