#include "drevnik/ModelFile.h"
#include "drevnik/PluginProcessor.h"
#include "processor_bench.h"

#include <benchmark/benchmark.h>

#include <ctime>

namespace
{
// A network of the built-in architecture (the trainer's fixture with calibrated random weights).
const std::string& networkText()
{
    static const std::string text = juce::File (QV_NN_FIXTURES_DIR).getChildFile ("noise_model_1.json").loadFileAsString().toStdString();
    return text;
}

void set (drevnik::TamskVstAudioProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Stereo, the network installed, the steady estimator on; threeBands: spectral mode with three
// distinct band settings, so each band runs its own network evaluation.
std::unique_ptr<drevnik::TamskVstAudioProcessor> makeStereo (bool threeBands, double rate, int block)
{
    auto p = std::make_unique<drevnik::TamskVstAudioProcessor>();
    p->masterEngine.installNetwork (drevnik::buildNoiseNetwork (networkText(), "bench", false));
    set (*p, "expert_mode", 1.0f);
    set (*p, "stat_max_red", 12.0f);

    if (threeBands)
    {
        set (*p, "spectral_mode", 1.0f);
        set (*p, "instat_max_red_low", 20.0f);
        set (*p, "instat_max_red_mid", 30.0f);
        set (*p, "instat_max_red_high", 40.0f);
        set (*p, "stat_max_red_low", 6.0f);
        set (*p, "stat_max_red_mid", 9.0f);
        set (*p, "stat_max_red_high", 12.0f);
    }

    p->prepareToPlay (rate, block);
    return p;
}

void BM_StereoBroadband48k (benchmark::State& state)
{
    auto p = makeStereo (false, 48000.0, 512);
    quenvald::bench::measureRealTimeFactor (state, *p, 48000.0, 512);
}

void BM_StereoThreeDistinctBands48k (benchmark::State& state)
{
    auto p = makeStereo (true, 48000.0, 512);
    quenvald::bench::measureRealTimeFactor (state, *p, 48000.0, 512);
}

// Worst and mean time of one 64-sample stereo callback at 48 kHz over 20 s (budget 1333 us).
void BM_WorstCallback64 (benchmark::State& state)
{
    auto p = makeStereo (state.range (0) != 0, 48000.0, 64);
    quenvald::bench::measureWorstCallback (state, *p, 48000.0, 64);
}

// The same callbacks timed on the thread's CPU clock: the work of the worst callback without the
// time the thread spends preempted (on a shared machine the wall clock mostly measures that).
void BM_WorstCallback64CpuTime (benchmark::State& state)
{
    auto p = makeStereo (state.range (0) != 0, 48000.0, 64);
    const auto source = quenvald::bench::stereoNoise (48000 * 20);
    juce::AudioBuffer<float> work (2, 64);
    juce::MidiBuffer midi;
    double worst = 0.0, total = 0.0;
    long calls = 0;
    auto cpuNow = [] {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec * 1.0e6 + (double) t.tv_nsec * 1.0e-3;
    };

    for (auto _ : state)
    {
        for (int pos = 0; pos + 64 <= source.getNumSamples(); pos += 64)
        {
            work.copyFrom (0, 0, source, 0, pos, 64);
            work.copyFrom (1, 0, source, 1, pos, 64);
            const double t0 = cpuNow();
            p->processBlock (work, midi);
            const double us = cpuNow() - t0;
            worst = std::max (worst, us);
            total += us;
            ++calls;
        }
    }

    state.counters["worst_cpu_us"] = worst;
    state.counters["mean_cpu_us"] = total / (double) std::max (1L, calls);
    state.counters["budget_us"] = 1.0e6 * 64 / 48000.0;
}

// A new instance with a network of the built-in architecture built from its text, up to its
// first prepared state.
void BM_InstantiateAndFirstPrepare (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto p = std::make_unique<drevnik::TamskVstAudioProcessor>();
        p->masterEngine.installNetwork (drevnik::buildNoiseNetwork (networkText(), drevnik::builtInModelName, true));
        p->prepareToPlay (48000.0, 512);
        benchmark::DoNotOptimize (p.get());
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }
}

// Loading a model file through the loader: read, decipher, check, parse, build, hand over to the
// three holders.
void BM_LoadEncipheredModel (benchmark::State& state)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("drevnik_bench", "");
    folder.createDirectory();
    const std::string key = "BenchKey0123456789ab";
    const auto block = drevnik::modelfiles::encipher (networkText(), key);
    folder.getChildFile ("bench.qvnd2").replaceWithData (block.getData(), block.getSize());

    drevnik::NoiseReductionEngine master;
    master.setFollower (false);
    drevnik::ModelLoader loader (master, [&] { return key; }, [&] { return folder; });

    for (auto _ : state)
        if (! loader.loadNow ("bench").ok)
            state.SkipWithError ("load failed");

    state.counters["file_MB"] = (double) block.getSize() / 1.0e6;
    folder.deleteRecursively();
}

// The decipher step alone (with its checks), on the same file in memory.
void BM_DecipherOnly (benchmark::State& state)
{
    const std::string key = "BenchKey0123456789ab";
    const auto block = drevnik::modelfiles::encipher (networkText(), key);
    const std::string bytes (static_cast<const char*> (block.getData()), block.getSize());

    for (auto _ : state)
    {
        state.PauseTiming();
        auto copy = bytes;
        state.ResumeTiming();
        benchmark::DoNotOptimize (drevnik::modelfiles::decipherInPlace (std::move (copy), key).ok);
    }
}
} // namespace

BENCHMARK (BM_StereoBroadband48k)->Unit (benchmark::kMillisecond)->MinTime (3.0);
BENCHMARK (BM_StereoThreeDistinctBands48k)->Unit (benchmark::kMillisecond)->MinTime (3.0);
BENCHMARK (BM_WorstCallback64)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_WorstCallback64CpuTime)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_InstantiateAndFirstPrepare)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_LoadEncipheredModel)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_DecipherOnly)->Unit (benchmark::kMillisecond)->MinTime (1.0);

BENCHMARK_MAIN();
