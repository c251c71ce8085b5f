#include "brisquelpro/PluginProcessor.h"
#include "processor_bench.h"
#include "test_utils.h"

#include <benchmark/benchmark.h>

namespace
{
const std::string& networkText() { return enginetest::reverbFixtureText(); }

// distinctBands: the three bands get different sensitivities, so each runs its own network
// (with equal settings the bands share one evaluation).
std::unique_ptr<brisquelpro::TamskVstAudioProcessor> makeStereo (bool spectralFocus, double rate, int block, bool distinctBands = false)
{
    auto p = enginetest::makeProcessor (2);

    if (! networkText().empty())
        p->loadModelFromText (networkText());

    auto* focus = p->parameters.getParameter ("expert_mode");
    focus->setValueNotifyingHost (spectralFocus ? 1.0f : 0.0f);

    if (distinctBands)
    {
        const char* ids[] = { "instat_sensitivity_low", "instat_sensitivity_mid", "instat_sensitivity_high" };
        const float values[] = { 60.0f, 75.0f, 90.0f };

        for (int i = 0; i < 3; ++i)
            enginetest::setParam (*p, ids[i], values[i]);
    }

    p->prepareToPlay (rate, block);
    return p;
}

// Offline real-time factor: seconds of stereo audio processed per second of CPU time
// (counter "x_realtime").
void realTimeFactor (benchmark::State& state, bool spectralFocus, bool distinctBands = false, bool network = true)
{
    const double rate = 48000.0;
    const int block = 512;
    auto p = makeStereo (spectralFocus, rate, block, distinctBands);

    if (! network)
    {
        auto* reduction = p->parameters.getParameter ("instat_max_red");
        reduction->setValueNotifyingHost (0.0f);
    }
    quenvald::bench::measureRealTimeFactor (state, *p, rate, block);
}

void BM_StereoBroadband48k (benchmark::State& state) { realTimeFactor (state, false); }
// The signal path alone (Reduction 0: no network evaluation), to separate its cost.
void BM_StereoSignalPathOnly48k (benchmark::State& state) { realTimeFactor (state, false, false, false); }
void BM_StereoSpectralFocus48k (benchmark::State& state) { realTimeFactor (state, true); }
void BM_StereoSpectralFocusDistinctBands48k (benchmark::State& state) { realTimeFactor (state, true, true); }

// Worst and mean time of one 64-sample callback (stereo, 48 kHz) over 20 s of audio; the
// callbacks that contain a hop carry all its work.
void BM_WorstCallback64 (benchmark::State& state)
{
    const bool spectralFocus = state.range (0) != 0;
    const double rate = 48000.0;
    const int block = 64;
    auto p = makeStereo (spectralFocus, rate, block, spectralFocus);
    quenvald::bench::measureWorstCallback (state, *p, rate, block);
}

// A new instance up to its first prepared state, with one network load for all holders
// (the built-in default variant when it is there, otherwise the same architecture from text).
void BM_InstantiateAndFirstPrepare (benchmark::State& state)
{
    const bool builtIn = brisquelpro::ReverbModel::isVariantAvailable (0);

    for (auto _ : state)
    {
        auto p = std::make_unique<brisquelpro::TamskVstAudioProcessor>();

        if (! builtIn && ! networkText().empty())
            p->loadModelFromText (networkText());

        p->prepareToPlay (48000.0, 512);
        benchmark::DoNotOptimize (p.get());
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }

    state.SetLabel (builtIn ? "built-in variant 0" : "network from text");
}
} // namespace

BENCHMARK (BM_StereoBroadband48k)->Unit (benchmark::kMillisecond)->MinTime (3.0);
BENCHMARK (BM_StereoSignalPathOnly48k)->Unit (benchmark::kMillisecond)->MinTime (3.0);
BENCHMARK (BM_StereoSpectralFocus48k)->Unit (benchmark::kMillisecond)->MinTime (3.0);
BENCHMARK (BM_StereoSpectralFocusDistinctBands48k)->Unit (benchmark::kMillisecond)->MinTime (3.0);
BENCHMARK (BM_WorstCallback64)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_InstantiateAndFirstPrepare)->Unit (benchmark::kMillisecond)->MinTime (2.0);

BENCHMARK_MAIN();
