/*
 * Times one step of a 24-unit recurrent network, as the product computes it and as plain Eigen
 * code, and then the whole stereo processor at 48 kHz. The step benchmarks share one input signal
 * and the weights of the same named model, and count one item per sample, so their rates compare
 * directly. The processor benchmarks leave the timing to a shared helper.
 */
#include "ulvento/PluginProcessor.h"
#include "ulvento/TubeModel.h"
#include "processor_bench.h"
#include "processor_test_utils.h"

#include <Eigen/Dense>
#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
// A sample stream that keeps the network busy (a slow sweep of level and sign).
float inputAt (int i) { return 2.0f * std::sin (0.0137f * (float) i) * std::sin (0.00091f * (float) i); }

// The vectorised step of the product (fast or exact activations).
void gruStep (benchmark::State& state, bool exact)
{
    ulvento::TubeModel model ("brelmo");
    int i = 0;
    // The mask repeats the input after 65536 samples. Generating it is part of the timed loop here
    // and in the plain version, so both carry that cost.
    for (auto _ : state)
        benchmark::DoNotOptimize (model.processSample (inputAt (i++ & 65535), exact));
    state.SetItemsProcessed (state.iterations());
}

// The same step written plainly with dynamic-size Eigen matrices (heap storage, generic
// products, std::tanh and std::exp per element), for comparison.
void gruStepNaiveEigen (benchmark::State& state)
{
    const ulvento::TubeModel model ("brelmo");
    Eigen::MatrixXf W = model.inputKernel, U = model.recurrentKernel;
    Eigen::VectorXf b = model.bias, wOut = model.outputWeights, h = Eigen::VectorXf::Zero (24);
    Eigen::VectorXf a (72), g (72), z (24), r (24), c (24);
    const float inScale = model.inputScale, outScale = model.outputScale;
    int i = 0;
    for (auto _ : state)
    {
        const float s = inputAt (i++ & 65535) * inScale;
        const float u = 2.0f * std::tanh (0.5f * s);
        a = (u * W).transpose() + b;
        // Uses the previous state, so it must run before h is overwritten. All 72 columns are
        // multiplied at once; the reset gate then scales only the last 24 results.
        g = (h.transpose() * U).transpose();
        z = (a.segment (0, 24) + g.segment (0, 24)).unaryExpr ([] (float v) { return 1.0f / (1.0f + std::exp (-v)); });
        r = (a.segment (24, 24) + g.segment (24, 24)).unaryExpr ([] (float v) { return 1.0f / (1.0f + std::exp (-v)); });
        c = (a.segment (48, 24) + r.cwiseProduct (g.segment (48, 24))).unaryExpr ([] (float v) { return std::tanh (v); });
        // Works element by element, so h may stand on both sides. With z = 0.75, an old value of
        // 0.4 and a candidate of 0.8 give 0.3 + 0.2 = 0.5.
        h = z.cwiseProduct (h) + (Eigen::VectorXf::Ones (24) - z).cwiseProduct (c);
        benchmark::DoNotOptimize (outScale * h.dot (wOut));
    }
    state.SetItemsProcessed (state.iterations());
}

void realTimeFactor (benchmark::State& state, bool hq)
{
    ulvento::TamskVstAudioProcessor p;
    quenvald::test::setMainLayout (p, 2);
    quenvald::test::setParameter (p.parameters, "input_gain", 7.0f);
    quenvald::test::setParameter (p.parameters, "hq", hq ? 1.0f : 0.0f);
    p.prepareToPlay (48000.0, 512);
    quenvald::bench::measureRealTimeFactor (state, p, 48000.0, 512);
}
} // namespace

BENCHMARK_CAPTURE (gruStep, fast, false);
BENCHMARK_CAPTURE (gruStep, exact, true);
BENCHMARK (gruStepNaiveEigen);
// The iteration count is fixed at two instead of being chosen by the library.
BENCHMARK_CAPTURE (realTimeFactor, standard_stereo_48k, false)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK_CAPTURE (realTimeFactor, hq_stereo_48k, true)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK_MAIN();
