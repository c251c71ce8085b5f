#pragma once

// Measures shared by the products' benchmarks through the headless VST3 host, as a DAW would
// run a bundle (QV_BENCH_BUNDLE, given by qv_add_host_bench):
//  - instantiate: loading the bundle, creating the instance and the first prepareToPlay.
//  - realtimeFactor: offline stereo processing at 48 kHz in 512-sample blocks; the counter
//    "x_realtime" is seconds of audio processed per second of wall time on this one thread.
//  - worstCallback64: every 64-sample callback timed on its own; the counters give the worst and
//    the mean callback against the 1333 us a 64-sample block lasts at 48 kHz.
// A product's benchmark passes how its benchmark argument sets the plug-in up and, if it wants
// other material than stereo noise, how its test material is made.

#include "HostedPlugin.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

namespace quenvald::bench::host
{
using Setup = std::function<void (quenvald::host::HostedPlugin&, bool argument)>;
using Material = std::function<juce::AudioBuffer<float> (int channels, int samples)>;

inline juce::AudioBuffer<float> noise (int channels, int samples)
{
    return quenvald::host::makeNoise (channels, samples, 0.25f, 17);
}

// The bundle, set to stereo in and out (the layout the measures below claim; a fresh VST3
// instance may start in another one).
inline std::unique_ptr<quenvald::host::HostedPlugin> load()
{
    juce::String error;
    auto host = quenvald::host::HostedPlugin::load (juce::File (QV_BENCH_BUNDLE), 48000, 512, &error);
    if (host == nullptr)
        std::fprintf (stderr, "cannot load the bundle: %s\n", error.toRawUTF8());
    else if (! host->setLayout (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo()))
        std::fprintf (stderr, "the bundle refuses a stereo layout\n");
    return host;
}

inline void instantiate (benchmark::State& state)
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

inline void realtimeFactor (benchmark::State& state, const Setup& setup, const Material& material = noise)
{
    auto host = load();
    if (host == nullptr)
    {
        state.SkipWithError ("bundle did not load");
        return;
    }
    host->instance().setNonRealtime (true);
    host->prepare (48000, 512);
    setup (*host, state.range (0) != 0);
    const int seconds = 10;
    const auto input = material (2, 48000 * seconds);
    host->stream (input, 512); // warm-up: the first hops, caches

    for (auto _ : state)
        benchmark::DoNotOptimize (host->stream (input, 512));

    state.counters["x_realtime"] = benchmark::Counter ((double) seconds * (double) state.iterations(),
                                                       benchmark::Counter::kIsRate);
}

inline void worstCallback64 (benchmark::State& state, const Setup& setup, const Material& material = noise)
{
    auto host = load();
    if (host == nullptr)
    {
        state.SkipWithError ("bundle did not load");
        return;
    }
    host->prepare (48000, 64);
    setup (*host, state.range (0) != 0);

    const int blocks = 48000 * 10 / 64;
    const auto input = material (2, blocks * 64);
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
            if (b > 200) // after the first hops have filled the frame history
                worst = std::max (worst, us);
            sum += us;
            ++count;
        }
    }
    state.counters["worst_us"] = worst;
    state.counters["mean_us"] = count > 0 ? sum / (double) count : 0.0;
    state.counters["budget_us"] = 64.0 / 48000.0 * 1.0e6;
}

// The benchmark program's main: runs the registered benchmarks inside the host's environment.
inline int runBenchmarks (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    quenvald::host::HostEnvironment environment;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
} // namespace quenvald::bench::host
