#include "brisquel/PluginProcessor.h"
#include "test_utils.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace
{
// The embedded room networks when all three are built in, otherwise the fixture network of the
// same architecture for each room.
bool embedded()
{
    return brisquel::isRoomNetworkEmbedded ("small") && brisquel::isRoomNetworkEmbedded ("medium")
        && brisquel::isRoomNetworkEmbedded ("large");
}

std::unique_ptr<brisquel::TamskVstAudioProcessor> makeProcessor()
{
    return embedded() ? std::make_unique<brisquel::TamskVstAudioProcessor>()
                      : std::make_unique<brisquel::TamskVstAudioProcessor> (brisqueltest::fixtureFactory());
}

std::unique_ptr<brisquel::TamskVstAudioProcessor> makeStereo (double rate, int block)
{
    auto p = makeProcessor();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    p->setBusesLayout (layout);
    p->prepareToPlay (rate, block);
    return p;
}

juce::AudioBuffer<float> noiseBuffer (int n)
{
    juce::AudioBuffer<float> b (2, n);
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> d (-0.3f, 0.3f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            b.setSample (ch, i, d (rng));
    return b;
}

// Offline real-time factor: seconds of stereo audio processed per second of CPU time
// (counter "x_realtime"). Noise never falls silent, so the network runs at every hop.
void realTimeFactor (benchmark::State& state, bool network)
{
    const double rate = 48000.0;
    const int block = 512;
    auto p = makeStereo (rate, block);

    if (! network)
        brisqueltest::setParam (*p, "fennrik_reduction", 0.0f);

    const int seconds = 10;
    const auto source = noiseBuffer ((int) rate * seconds);
    juce::AudioBuffer<float> work (2, block);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        for (int pos = 0; pos + block <= source.getNumSamples(); pos += block)
        {
            work.copyFrom (0, 0, source, 0, pos, block);
            work.copyFrom (1, 0, source, 1, pos, block);
            p->processBlock (work, midi);
        }
        benchmark::DoNotOptimize (work.getReadPointer (0));
    }

    state.counters["x_realtime"] = benchmark::Counter ((double) seconds * (double) state.iterations(), benchmark::Counter::kIsRate);
    state.SetLabel (embedded() ? "embedded networks" : "fixture network");
}

void BM_BrisquelStereo48k (benchmark::State& state) { realTimeFactor (state, true); }
// The signal path alone (Reduction 0: no network evaluation), to separate its cost.
void BM_BrisquelStereoSignalPathOnly48k (benchmark::State& state) { realTimeFactor (state, false); }

// Worst and mean time of one 64-sample stereo callback at 48 kHz over 20 s of audio; the
// callbacks that contain a hop carry all its work.
void BM_BrisquelWorstCallback64 (benchmark::State& state)
{
    const double rate = 48000.0;
    const int block = 64;
    auto p = makeStereo (rate, block);
    const auto source = noiseBuffer ((int) rate * 20);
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
            p->processBlock (work, midi);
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

// A new instance with its three room networks built, up to its first prepared state.
void BM_BrisquelInstantiateAndFirstPrepare (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto p = makeProcessor();
        p->prepareToPlay (48000.0, 512);
        benchmark::DoNotOptimize (p.get());
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }

    state.SetLabel (embedded() ? "three embedded networks" : "three fixture networks");
}
} // namespace

BENCHMARK (BM_BrisquelStereo48k)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_BrisquelStereoSignalPathOnly48k)->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (BM_BrisquelWorstCallback64)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_BrisquelInstantiateAndFirstPrepare)->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK_MAIN();
