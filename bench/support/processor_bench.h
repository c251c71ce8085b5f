#pragma once

// Measures shared by the products' processor benchmarks: offline real-time factor and the
// worst callback time, both on stereo noise through processBlock.

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <random>

namespace quenvald::bench
{
// Stereo white noise in [-0.3, 0.3]: it never falls silent, so a network runs at every hop.
inline juce::AudioBuffer<float> stereoNoise (int n)
{
    juce::AudioBuffer<float> b (2, n);
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> d (-0.3f, 0.3f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            b.setSample (ch, i, d (rng));
    return b;
}

// Offline real-time factor of a prepared stereo processor: seconds of audio processed per
// second of CPU time (counter "x_realtime"), over 10 s of noise in blocks of `block`.
inline void measureRealTimeFactor (benchmark::State& state, juce::AudioProcessor& p, double rate, int block)
{
    const int seconds = 10;
    const auto source = stereoNoise ((int) rate * seconds);
    juce::AudioBuffer<float> work (2, block);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        for (int pos = 0; pos + block <= source.getNumSamples(); pos += block)
        {
            work.copyFrom (0, 0, source, 0, pos, block);
            work.copyFrom (1, 0, source, 1, pos, block);
            p.processBlock (work, midi);
        }
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }

    state.counters["x_realtime"] = benchmark::Counter ((double) seconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}

// Worst and mean time of one stereo callback of `block` samples over 20 s of noise
// (counters "worst_us", "mean_us", and the callback's real-time "budget_us").
inline void measureWorstCallback (benchmark::State& state, juce::AudioProcessor& p, double rate, int block)
{
    const auto source = stereoNoise ((int) rate * 20);
    juce::AudioBuffer<float> work (2, block);
    juce::MidiBuffer midi;
    double worst = 0.0, total = 0.0;
    long calls = 0;

    for (auto _ : state)
    {
        for (int pos = 0; pos + block <= source.getNumSamples(); pos += block)
        {
            work.copyFrom (0, 0, source, 0, pos, block);
            work.copyFrom (1, 0, source, 1, pos, block);
            const auto t0 = std::chrono::steady_clock::now();
            p.processBlock (work, midi);
            const double us = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0).count();
            worst = std::max (worst, us);
            total += us;
            ++calls;
        }
    }

    state.counters["worst_us"] = worst;
    state.counters["mean_us"] = total / (double) std::max (1L, calls);
    state.counters["budget_us"] = 1.0e6 * block / rate;
}
} // namespace quenvald::bench
