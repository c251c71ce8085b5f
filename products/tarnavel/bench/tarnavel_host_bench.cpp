// Tarnavel through the headless VST3 host, as a DAW would run it (host_bench.h): instantiation
// with the first prepareToPlay (the instance builds both embedded networks once), the offline
// real-time factor and the worst 64-sample callback, channels linked and unlinked.

#include "host_bench.h"

namespace
{
namespace hb = quenvald::bench::host;

constexpr int linkChannelsIndex = 16;

void linkChannels (quenvald::host::HostedPlugin& host, bool on)
{
    host.setParameter (linkChannelsIndex, on ? 1.0f : 0.0f);
}

void Instantiate (benchmark::State& state) { hb::instantiate (state); }
void RealtimeFactor (benchmark::State& state) { hb::realtimeFactor (state, linkChannels); }
void WorstCallback64 (benchmark::State& state) { hb::worstCallback64 (state, linkChannels); }
} // namespace

BENCHMARK (Instantiate)->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK (RealtimeFactor)->ArgName ("linked")->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond);
BENCHMARK (WorstCallback64)->ArgName ("linked")->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond)->Iterations (1);

int main (int argc, char** argv)
{
    return quenvald::bench::host::runBenchmarks (argc, argv);
}
