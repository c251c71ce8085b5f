// Tarnavel's processor with its embedded networks (both evaluated at every hop of noise):
// stereo real-time factor linked (one network pair for the mid) and unlinked (one pair per
// channel), the worst 64-sample callback, a new instance up to its first prepared state, and
// one predict_into of each network beside the reverb network of the same library, per
// multiply-accumulate.
#include "processor_bench.h"
#include "processor_test_utils.h"
#include "text_file.h"

#include "tarnavel/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <fdeep/fdeep.hpp>

#include <filesystem>
#include <random>

namespace
{
// Multiply-accumulates of one evaluation (dense, convolution and GRU kernels).
constexpr double denoiseMacs = 2038656.0;
constexpr double eqMacs = 1700384.0;
constexpr double reverbMacs = 1848192.0;

std::unique_ptr<tarnavel::TamskVstAudioProcessor> makeStereo (bool linked, int block)
{
    auto p = std::make_unique<tarnavel::TamskVstAudioProcessor>();
    quenvald::test::setMainLayout (*p, 2);
    quenvald::test::setParameter (p->parameters, "link_channels", linked ? 1.0f : 0.0f);
    p->prepareToPlay (48000.0, block);
    return p;
}

std::string networkLabel (const tarnavel::TamskVstAudioProcessor& p)
{
    const bool d = p.masterEngine.denoiseModel.hasModel(), e = p.masterEngine.eqModel.hasModel();
    return d && e ? "embedded networks" : d ? "denoise network only" : e ? "equaliser network only" : "no networks";
}

void realTimeFactor (benchmark::State& state, bool linked)
{
    auto p = makeStereo (linked, 512);
    quenvald::bench::measureRealTimeFactor (state, *p, 48000.0, 512);
    state.SetLabel (networkLabel (*p));
}

void BM_TarnavelStereoLinked48k (benchmark::State& state) { realTimeFactor (state, true); }
void BM_TarnavelStereoUnlinked48k (benchmark::State& state) { realTimeFactor (state, false); }

// Unlinked stereo is the heavier case: each hop runs both networks for each channel.
void BM_TarnavelWorstCallback64 (benchmark::State& state)
{
    auto p = makeStereo (state.range (0) != 0, 64);
    quenvald::bench::measureWorstCallback (state, *p, 48000.0, 64);
    state.SetLabel (networkLabel (*p));
}

void BM_TarnavelInstantiateAndFirstPrepare (benchmark::State& state)
{
    std::string label;
    for (auto _ : state)
    {
        auto p = std::make_unique<tarnavel::TamskVstAudioProcessor>();
        p->prepareToPlay (48000.0, 512);
        benchmark::DoNotOptimize (p.get());
        state.PauseTiming();
        label = networkLabel (*p);
        p.reset();
        state.ResumeTiming();
    }
    state.SetLabel (label);
}

// One predict_into of a model text's network with busy inputs; counters: microseconds per
// evaluation and nanoseconds per thousand multiply-accumulates.
void predictOnce (benchmark::State& state, const char* relativePath, double macs)
{
    const auto text = quenvald::test::readTextFile (std::filesystem::path (QV_SOURCE_DIR) / relativePath);
    if (text.empty())
    {
        state.SkipWithError ("model text not committed");
        return;
    }
    const auto model = fdeep::read_model_from_string (text, false, [] (const std::string&) {}, 0.0001f, {});
    auto ws = model.make_workspace();
    const auto nIn = model.get_input_shapes().size(), nOut = model.get_output_shapes().size();
    std::vector<std::vector<float>> in (nIn), out (nOut);
    std::vector<const float*> ip;
    std::vector<float*> op;
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> feature (-13.0f, 0.0f), state01 (-0.5f, 0.5f);
    for (std::size_t i = 0; i < nIn; ++i)
    {
        in[i].resize (model.input_size (i));
        // the band input first, then control values, then recurrent states
        for (auto& v : in[i])
            v = i == 0 ? feature (rng) : in[i].size() <= 2 ? 0.7f : state01 (rng);
        ip.push_back (in[i].data());
    }
    for (std::size_t i = 0; i < nOut; ++i)
    {
        out[i].resize (model.output_size (i));
        op.push_back (out[i].data());
    }
    for (auto _ : state)
    {
        model.predict_into (ws, ip.data(), op.data());
        benchmark::DoNotOptimize (out[0].data());
    }
    state.counters["us_per_eval"] = benchmark::Counter ((double) state.iterations() * 1.0e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns_per_kMAC"] = benchmark::Counter ((double) state.iterations() * macs * 1.0e-12, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DenoiseNetworkPredict (benchmark::State& state) { predictOnce (state, "models/tarnavel/denoise_model.json", denoiseMacs); }
void BM_EqNetworkPredict (benchmark::State& state) { predictOnce (state, "models/tarnavel/eq_model.json", eqMacs); }
// The reference: the reverb network (Brisquel's "small" room) through the same library.
void BM_ReverbNetworkPredict (benchmark::State& state) { predictOnce (state, "models/brisquel/small.json", reverbMacs); }
} // namespace

BENCHMARK (BM_TarnavelStereoLinked48k)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_TarnavelStereoUnlinked48k)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_TarnavelWorstCallback64)->ArgName ("linked")->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_TarnavelInstantiateAndFirstPrepare)->Unit (benchmark::kMillisecond)->Iterations (10);
BENCHMARK (BM_DenoiseNetworkPredict)->Unit (benchmark::kMicrosecond)->MinTime (1.0);
BENCHMARK (BM_EqNetworkPredict)->Unit (benchmark::kMicrosecond)->MinTime (1.0);
BENCHMARK (BM_ReverbNetworkPredict)->Unit (benchmark::kMicrosecond)->MinTime (1.0);
BENCHMARK_MAIN();
