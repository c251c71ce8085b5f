#include "brisquel/PluginProcessor.h"
#include "processor_bench.h"
#include "test_utils.h"

#include <benchmark/benchmark.h>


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
    quenvald::test::setMainLayout (*p, 2);
    p->prepareToPlay (rate, block);
    return p;
}

// Offline real-time factor at 48 kHz in 512-sample blocks.
void realTimeFactor (benchmark::State& state, bool network)
{
    const double rate = 48000.0;
    const int block = 512;
    auto p = makeStereo (rate, block);

    if (! network)
        brisqueltest::setParam (*p, "fennrik_reduction", 0.0f);

    quenvald::bench::measureRealTimeFactor (state, *p, rate, block);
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
    quenvald::bench::measureWorstCallback (state, *p, rate, block);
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
