// Tarnavel through the headless VST3 host, as a DAW would run it.
//
//  - Instantiate: loading the bundle, creating the instance (which builds both embedded
//    networks once) and the first prepareToPlay.
//  - RealtimeFactor: offline stereo processing at 48 kHz in 512-sample blocks, channels linked
//    and unlinked; "x_realtime" is seconds of audio processed per second of wall time.
//  - WorstCallback64: every 64-sample callback timed on its own against the 1333 us a
//    64-sample block lasts at 48 kHz.

#include "HostedPlugin.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace
{
constexpr int linkChannelsIndex = 16;

std::unique_ptr<quenvald::host::HostedPlugin> load()
{
    juce::String error;
    auto host = quenvald::host::HostedPlugin::load (juce::File (QV_BENCH_BUNDLE), 48000, 512, &error);
    if (host == nullptr)
        std::fprintf (stderr, "cannot load the bundle: %s\n", error.toRawUTF8());
    return host;
}

void Instantiate (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto host = load();
        if (host == nullptr)
        {
            state.SkipWithError ("bundle did not load");
            return;
        }
        host->prepare (48000, 512);
        state.PauseTiming();
        host.reset();
        state.ResumeTiming();
    }
}

void RealtimeFactor (benchmark::State& state)
{
    auto host = load();
    if (host == nullptr)
    {
        state.SkipWithError ("bundle did not load");
        return;
    }
    host->instance().setNonRealtime (true);
    host->prepare (48000, 512);
    host->setParameter (linkChannelsIndex, state.range (0) != 0 ? 1.0f : 0.0f);
    const int seconds = 10;
    const auto input = quenvald::host::makeNoise (2, 48000 * seconds, 0.25f, 17);
    host->stream (input, 512); // warm-up

    for (auto _ : state)
        benchmark::DoNotOptimize (host->stream (input, 512));

    state.counters["x_realtime"] = benchmark::Counter ((double) seconds * (double) state.iterations(),
                                                       benchmark::Counter::kIsRate);
}

void WorstCallback64 (benchmark::State& state)
{
    auto host = load();
    if (host == nullptr)
    {
        state.SkipWithError ("bundle did not load");
        return;
    }
    host->prepare (48000, 64);
    host->setParameter (linkChannelsIndex, state.range (0) != 0 ? 1.0f : 0.0f);

    const int blocks = 48000 * 10 / 64;
    const auto input = quenvald::host::makeNoise (2, blocks * 64, 0.25f, 17);
    juce::AudioBuffer<float> block (2, 64);
    double worst = 0, sum = 0;
    long count = 0;

    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, input, ch, b * 64, 64);
            const auto t0 = std::chrono::steady_clock::now();
            host->processBlock (block);
            const auto t1 = std::chrono::steady_clock::now();
            const double us = std::chrono::duration<double, std::micro> (t1 - t0).count();
            if (b > 200) // after the first hops
                worst = std::max (worst, us);
            sum += us;
            ++count;
        }
    }
    state.counters["worst_us"] = worst;
    state.counters["mean_us"] = count > 0 ? sum / (double) count : 0.0;
    state.counters["budget_us"] = 64.0 / 48000.0 * 1.0e6;
}
} // namespace

BENCHMARK (Instantiate)->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK (RealtimeFactor)->ArgName ("linked")->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond);
BENCHMARK (WorstCallback64)->ArgName ("linked")->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond)->Iterations (1);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    quenvald::host::HostEnvironment environment;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
