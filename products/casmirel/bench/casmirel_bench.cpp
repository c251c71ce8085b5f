#include "casmirel/PluginEditor.h"
#include "casmirel/PluginProcessor.h"
#include "casmirel_test_support.h"
#include "processor_bench.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
// The network at full size (random weights until the trained texts are built in).
const std::string& fullSizeNetwork()
{
    static const std::string text = casmirel::test::fixtureNetwork();
    return text;
}

void setParam (casmirel::TamskVstAudioProcessor& p, const char* id, float plain)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

std::unique_ptr<casmirel::TamskVstAudioProcessor> makeStereo (bool isStatic, bool threeBands, double rate, int block)
{
    auto p = std::make_unique<casmirel::TamskVstAudioProcessor>();
    p->loadDynamicNetwork (fullSizeNetwork());
    setParam (*p, "static_mode", isStatic ? 1.0f : 0.0f);
    setParam (*p, "spectral_mode", threeBands ? 1.0f : 0.0f);
    setParam (*p, "expert_mode", threeBands ? 1.0f : 0.0f);

    if (isStatic)
    {
        std::vector<float> curve (309);
        for (int k = 0; k < 309; ++k)
            curve[(size_t) k] = 0.5f * std::sin ((float) k * 0.05f) + 0.5f;
        p->setStaticCurve (curve.data());
    }

    p->prepareToPlay (rate, block);
    return p;
}

// Offline real-time factor, stereo 48 kHz, blocks of 512 (counter "x_realtime").
void realTimeFactor (benchmark::State& state, bool isStatic, bool threeBands)
{
    auto p = makeStereo (isStatic, threeBands, 48000.0, 512);
    quenvald::bench::measureRealTimeFactor (state, *p, 48000.0, 512);
}

void BM_StaticStereo48k (benchmark::State& state) { realTimeFactor (state, true, false); }
void BM_DynamicBroadbandStereo48k (benchmark::State& state) { realTimeFactor (state, false, false); }
void BM_DynamicThreeBandsStereo48k (benchmark::State& state) { realTimeFactor (state, false, true); }

// The network work of one learning run: 149 predictions of the analysis estimator (the
// run's waits excluded).
void BM_LearningRunPredictions (benchmark::State& state)
{
    casmirel::EqEstimator e (true);
    e.install (casmirel::EqEstimator::buildNetwork (fullSizeNetwork()));
    std::vector<std::vector<float>> frames (150, std::vector<float> (309));
    for (int f = 0; f < 150; ++f)
        for (int k = 0; k < 309; ++k)
            frames[(size_t) f][(size_t) k] = 0.05f * (1.0f + 0.5f * std::sin ((float) (f + k)));
    std::vector<float> curve (309);

    for (auto _ : state)
    {
        e.reset();
        for (int i = 0; i < 150; ++i)
        {
            std::fill (curve.begin(), curve.end(), 0.0f);
            e.predict (frames[(size_t) i].data(), curve.data());
        }
        benchmark::DoNotOptimize (curve.data());
    }
}

// A new instance up to its first prepared state (with the embedded networks when they are
// built in).
void BM_InstantiateAndFirstPrepare (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto p = std::make_unique<casmirel::TamskVstAudioProcessor>();
        p->prepareToPlay (48000.0, 512);
        benchmark::DoNotOptimize (p.get());
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }

    state.SetLabel (casmirel::EqEstimator::isEmbedded ("dynamic.json") ? "embedded networks" : "no embedded networks yet");
}

// The same with a full-size network text parsed for each of the two holders, as the embedded
// networks will be.
void BM_InstantiateAndFirstPrepareWithNetworks (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto p = std::make_unique<casmirel::TamskVstAudioProcessor>();
        p->loadAnalysisNetwork (fullSizeNetwork());
        p->loadDynamicNetwork (fullSizeNetwork());
        p->prepareToPlay (48000.0, 512);
        benchmark::DoNotOptimize (p.get());
        state.PauseTiming();
        p.reset();
        state.ResumeTiming();
    }
}
// One repaint of a curve display at the largest editor size (1100 x 650), as the 80 ms timer
// asks for it (update, then paint), software rendering into an image.
template <typename Display, typename Update>
void curveDisplayRepaint (benchmark::State& state, bool isStatic, Display& (*pick) (casmirel::TamskVstAudioProcessorEditor&), Update update)
{
    // The editor keeps its size in the user's settings file: a scratch HOME keeps it away from
    // the real one.
    const auto home = juce::File::createTempFile ("casmirel-bench");
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    juce::ScopedJuceInitialiser_GUI gui;
    casmirel::TamskVstAudioProcessorEditor::useOpenGL = false;
    // Dynamic: Spectral Focus and expert mode, the busiest picture (spectra, cut band,
    // crossovers and three limit lines).
    auto p = makeStereo (isStatic, ! isStatic, 48000.0, 512);
    {
        auto noise = quenvald::bench::stereoNoise (48000); // spectra to draw
        juce::MidiBuffer midi;
        p->processBlock (noise, midi);
    }
    auto editor = std::make_unique<casmirel::TamskVstAudioProcessorEditor> (*p);
    editor->setSize (1100, 650);
    auto& display = pick (*editor);
    juce::Image image (juce::Image::ARGB, display.getWidth(), display.getHeight(), true);

    for (auto _ : state)
    {
        update (display);
        juce::Graphics g (image);
        display.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }

    editor.reset();
    home.deleteRecursively();
}

void BM_CurveDisplayRepaint1100x650 (benchmark::State& state)
{
    curveDisplayRepaint (
        state, true, +[] (casmirel::TamskVstAudioProcessorEditor& e) -> casmirel::StaticGainVisualizerComponent& { return e.staticDisplay; },
        [] (casmirel::StaticGainVisualizerComponent& d) { d.updateCurves(); });
}

void BM_DynamicDisplayRepaint1100x650 (benchmark::State& state)
{
    curveDisplayRepaint (
        state, false, +[] (casmirel::TamskVstAudioProcessorEditor& e) -> casmirel::GainVisualizerComponent& { return e.dynamicDisplay; },
        [] (casmirel::GainVisualizerComponent& d) { d.updateDisplay(); });
}
} // namespace

BENCHMARK (BM_CurveDisplayRepaint1100x650)->Unit (benchmark::kMillisecond)->Iterations (200);
BENCHMARK (BM_DynamicDisplayRepaint1100x650)->Unit (benchmark::kMillisecond)->Iterations (200);
BENCHMARK (BM_StaticStereo48k)->Unit (benchmark::kMillisecond)->MinTime (3.0);
BENCHMARK (BM_DynamicBroadbandStereo48k)->Unit (benchmark::kMillisecond)->MinTime (3.0);
BENCHMARK (BM_DynamicThreeBandsStereo48k)->Unit (benchmark::kMillisecond)->MinTime (3.0);
BENCHMARK (BM_LearningRunPredictions)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_InstantiateAndFirstPrepare)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_InstantiateAndFirstPrepareWithNetworks)->Unit (benchmark::kMillisecond)->MinTime (2.0);

BENCHMARK_MAIN();
