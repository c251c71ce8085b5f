// Zerrina's speed targets: a GRU-24 step with its single-precision activations and the 48 live
// values (target <= 200 ns), the kernel alone by activation, stereo 48 kHz processing (target >= 40x real time), and one repaint of
// the topology display at 1x (target < 4 ms).

#include "processor_bench.h"

#include "zerrina/FetWeights.h"
#include "zerrina/PluginProcessor.h"
#include "zerrina/TopologyDisplay.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
void BM_FetNetworkStepWithLiveValues (benchmark::State& state)
{
    zerrina::GRUModel model;
    std::vector<float> input (4096);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 2.0f * std::sin (0.01f * (float) i);
    float x = 0.0f;
    size_t n = 0;
    for (auto _ : state)
    {
        x = model.processSample (input[n++ & 4095]);
        benchmark::DoNotOptimize (x);
    }
    state.counters["ns_per_step"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// On a shared machine the minimum over repetitions is the figure that tells the code's cost.
double minimum (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); }
BENCHMARK (BM_FetNetworkStepWithLiveValues)->Unit (benchmark::kNanosecond)->Repetitions (7)->ComputeStatistics ("min", minimum);

// The shared kernel alone with the FET weights, by activation: 0 exact (double precision),
// 1 single (eight single-precision lanes, what the FET network runs), 2 libm.
void BM_GruKernelStep (benchmark::State& state)
{
    using quenvald::nn::SampleGru;
    const SampleGru::Activation modes[] = { SampleGru::Activation::exact, SampleGru::Activation::single, SampleGru::Activation::libm };
    SampleGru gru;
    gru.setWeights (zerrina::fetWeights.data());
    gru.setOptions ({ false, modes[state.range (0)] });
    std::vector<float> input (4096);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 2.0f * std::sin (0.01f * (float) i);
    size_t n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize (gru.step (input[n++ & 4095]));
}
BENCHMARK (BM_GruKernelStep)->DenseRange (0, 2)->Unit (benchmark::kNanosecond)->Repetitions (5)->ComputeStatistics ("min", minimum);

void BM_ProcessorRealTime (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    zerrina::TamskVstAudioProcessor p;
    p.setPlayConfigDetails (2, 2, rate, 512);
    p.prepareToPlay (rate, 512);
    p.parameters.getParameter ("input_gain")->setValueNotifyingHost (0.5f);
    quenvald::bench::measureRealTimeFactor (state, p, rate, 512);
}
BENCHMARK (BM_ProcessorRealTime)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond)->Iterations (1)->Repetitions (5)->ComputeStatistics ("min", minimum);

void BM_TopologyRepaint (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    zerrina::GRUModel model;
    for (int i = 0; i < 64; ++i)
        model.processSample (std::sin ((float) i));
    zerrina::NeuralTopologyComponent display (model.getDisplayValues(), { 4, 8, 12, 12, 8, 4 });
    display.stopTimer();
    display.setSize (260, 260);
    juce::Image image (juce::Image::ARGB, 260, 260, true);
    {
        juce::Graphics g (image);
        display.paintEntireComponent (g, true); // first paint builds the line picture
    }
    for (auto _ : state)
    {
        display.timerCallback();
        juce::Graphics g (image);
        display.paintEntireComponent (g, true);
    }
}
BENCHMARK (BM_TopologyRepaint)->Unit (benchmark::kMicrosecond)->Repetitions (5)->ComputeStatistics ("min", minimum);
} // namespace

BENCHMARK_MAIN();
