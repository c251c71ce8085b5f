// Brisquel's description for the host conformance suite.

#include "HostConformance.h"

#include <algorithm>

namespace quenvald::test
{
namespace
{
constexpr int latency48k = 6144;
constexpr int reductionIndex = 1;

// 6144 samples where the engine runs at the host rate (44.1 and 48 kHz); every other rate is
// converted to 48 kHz, and the latency is close to the base latency scaled to the rate plus
// the resamplers' 3 samples. The plug-in reports its true delay, which the suite measures.
LatencyExpectation latencyFor (double rate)
{
    LatencyExpectation e;
    if (rate == 44100.0 || rate == 48000.0)
    {
        e.nominal = latency48k;
        e.peakTolerance = 1.0e-5f;
        return e;
    }
    e.nominal = (int) ((float) latency48k * (float) rate / 48000.0f + 3.0f);
    e.tolerance = (int) (0.02 * e.nominal + 64);
    e.resampled = true;
    // An impulse band-limited to the engine's rate keeps about engine/host of its height.
    e.minPeak = 0.5f * (float) std::min (1.0, 48000.0 / rate);
    return e;
}
} // namespace

const ProductDescriptor& productUnderTest()
{
    static const ProductDescriptor descriptor = [] {
        using S = juce::AudioChannelSet;
        ProductDescriptor d;
        d.name = "Brisquel";
        d.category = "Restoration";
        d.bundle = bundleUnderTest();
        d.programs = { "Brisquel" };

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

        d.layouts = {
            { S::mono(), S::mono(), true },
            { S::stereo(), S::stereo(), true },
            { S::mono(), S::stereo(), false },
            { S::stereo(), S::mono(), false },
            { S::createLCR(), S::createLCR(), false },
            { S::create5point1(), S::create5point1(), false },
        };

        d.modes = { { "default", {}, [] (double rate) { return latencyFor (rate); } } };
        // Reduction 0: the engine removes nothing.
        d.makeTransparent = [] (quenvald::host::HostedPlugin& p) { p.setParameter (reductionIndex, 0.0f); };

        d.stateRoot = "Brisquel";
        d.editorWidth = 350;
        d.editorHeight = 340;
        return d;
    }();
    return descriptor;
}
} // namespace quenvald::test
