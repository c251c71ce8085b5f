// BrisquelPro through the headless VST3 host, as a DAW would run it (host_bench.h): instantiation
// with the first prepareToPlay (which builds the network of the default variant), the offline
// real-time factor and the worst 64-sample callback, broadband and Spectral Focus.

#include "host_bench.h"

namespace
{
namespace hb = quenvald::bench::host;

constexpr int expertModeIndex = 7;

void spectralFocus (quenvald::host::HostedPlugin& host, bool on)
{
    host.setParameter (expertModeIndex, on ? 1.0f : 0.0f);
}

// Speech-like test material: noise bursts with pauses, so hops see both sound and silence.
juce::AudioBuffer<float> material (int channels, int samples)
{
    auto b = hb::noise (channels, samples);
    for (int i = 0; i < samples; ++i)
    {
        const float env = ((i / 12000) % 4 == 3) ? 0.0f : 1.0f;
        for (int ch = 0; ch < channels; ++ch)
            b.setSample (ch, i, b.getSample (ch, i) * env);
    }
    return b;
}

void Instantiate (benchmark::State& state) { hb::instantiate (state); }
void RealtimeFactor (benchmark::State& state) { hb::realtimeFactor (state, spectralFocus, material); }
void WorstCallback64 (benchmark::State& state) { hb::worstCallback64 (state, spectralFocus, material); }
} // namespace

BENCHMARK (Instantiate)->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK (RealtimeFactor)->ArgName ("spectral_focus")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (WorstCallback64)->ArgName ("spectral_focus")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (1);

int main (int argc, char** argv)
{
    return quenvald::bench::host::runBenchmarks (argc, argv);
}
