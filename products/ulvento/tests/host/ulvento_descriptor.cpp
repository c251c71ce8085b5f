// Ulvento's description for the host conformance suite.

#include "HostConformance.h"

#include <quenvald/StreamingRateConverter.h>

namespace quenvald::test
{
namespace
{
constexpr int mixIndex = 2;
constexpr int outputGainIndex = 1;
constexpr int hqIndex = 5;

// Internal samples of delay: none in the standard mode, the dry path's 3 in the high-quality
// mode. Where the networks run at the host rate that is the latency; otherwise the converters'
// exact delay for it (internal rate 44.1 kHz for an 88.2 kHz host, else 48 kHz).
LatencyExpectation latencyFor (double rate, int internalDelay)
{
    LatencyExpectation e;
    if (rate == 44100.0 || rate == 48000.0)
    {
        e.nominal = internalDelay;
        e.peakTolerance = 1.0e-6f;
        return e;
    }
    const double internal = rate == 88200.0 ? 44100.0 : 48000.0;
    e.nominal = StreamingRateConverter::computeLatency (rate, internal, internalDelay);
    e.resampled = true;
    e.minPeak = 0.5f * (float) std::min (1.0, internal / rate);
    return e;
}
} // namespace

const ProductDescriptor& productUnderTest()
{
    static const ProductDescriptor descriptor = [] {
        auto d = namedDescriptor ("Ulvento", "Mastering");
        d.stateRoot = "Kelvaro";
        d.stateRootCaseSensitive = true;

        // Index order as the host sees it; the product's "bypass" is an engine switch, so
        // JUCE's wrapper adds the host bypass.
        d.parameters = {
            { "input_gain", "Drive", false, 0, 10, 0.01f, 0, 2 },
            { "output_gain", "Output Gain", false, -10, 10, 0.1f, 0, 1 },
            { "mix", "Mix", false, 0, 100, 1, 100, 0 },
            { "amp_type", "Amp Type", false, 0, 2, 1, 2, 0 },
            { "bypass", "Bypass", true, 0, 1, 1, 0 },
            { "hq", "HQ-Mode", true, 0, 1, 1, 0 },
            { "mono_mode", "Mono-Mode", true, 0, 1, 1, 0 },
        };

        // The output gain's declared default, 0.001 dB, lies off its 0.1 dB step: a host reads
        // 0.0, the processor starts from (and saves) 0.001.
        d.parameters[1].stateDefault = 0.001f;
        // "hq" changes the latency from processBlock, and the wrapper tells the host at once
        // when the block runs on the message thread (as in the allocation check, whose host
        // then allocates inside the call); from an audio thread the wrapper posts the restart
        // instead. The processor's own allocation check switches the mode between blocks.
        d.parameters[5].automateInAllocationCheck = false;

        d.layouts = monoAndStereoLayouts();

        d.modes = {
            { "standard", {}, [] (double rate) { return latencyFor (rate, 0); } },
            { "hq", [] (host::HostedPlugin& p) { p.setParameter (hqIndex, 1.0f); }, [] (double rate) { return latencyFor (rate, 3); } },
        };
        // Mix 0 at 0 dB output: the input, delayed by the latency.
        d.makeTransparent = [] (host::HostedPlugin& p) {
            p.setParameter (mixIndex, 0.0f);
            // 0 dB: the host's 0.5 equals the reading of the 0.001 dB default, so it is reached
            // from another value, as automation would.
            p.setParameter (outputGainIndex, 0.6f);
            p.setParameter (outputGainIndex, 0.5f);
        };

        d.editorWidth = 300;
        d.editorHeight = 550;
        return d;
    }();
    return descriptor;
}
} // namespace quenvald::test
