// Model library speed: loading the reverberation network text (4.6 MB, 859,509
// weights, random values) and one evaluation with carried recurrent states.
#include "alloc_counter.h"
#include "internal.hpp"
#include "nn_model_text.h"

#include <benchmark/benchmark.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
// Swallows the loader's log messages, so that console output neither enters the load times nor
// mixes with the results.
void quiet (const std::string&) {}

const std::string& reverbText()
{
    // Built on the first call and kept for the process; callers fetch it before their timed loops,
    // so generating the text is never measured.
    static const std::string text = quenvald::test::reverbModelText (1);
    return text;
}

// Owns one buffer per model input and output, plus the pointer arrays predict_into takes. The
// pointers aim into the buffers, so refill these in place: resizing one, or copying an Io, would
// leave pointers to the wrong memory.
struct Io
{
    std::vector<std::vector<float>> in, out;
    std::vector<const float*> inPtr;
    std::vector<float*> outPtr;
    explicit Io (const fdeep::model& m)
    {
        for (std::size_t i = 0; i < m.get_input_shapes().size(); ++i) in.emplace_back (m.input_size (i), -6.0f);
        for (std::size_t i = 0; i < m.get_output_shapes().size(); ++i) out.emplace_back (m.output_size (i), 0.0f);
        for (auto& v : in) inPtr.push_back (v.data());
        for (auto& v : out) outPtr.push_back (v.data());
    }
};

// Must stay the first benchmark: the first load of the process (cold caches, first
// touches of the allocator's pages).
void BM_ReverbLoadFirst (benchmark::State& state)
{
    const std::string& text = reverbText();
    for (auto _ : state)
    {
        auto m = fdeep::read_model_from_string (text, true, quiet);
        benchmark::DoNotOptimize (m);
    }
    state.counters["text_MB"] = double (text.size()) / 1e6;
}
// A single iteration, since a second one would be a warm load and pull the average down.
BENCHMARK (BM_ReverbLoadFirst)->Iterations (1)->Unit (benchmark::kMillisecond);

void BM_ReverbLoad (benchmark::State& state)
{
    const std::string& text = reverbText();
    for (auto _ : state)
    {
        // The model is also destroyed inside the iteration, so its release counts towards the
        // time.
        auto m = fdeep::read_model_from_string (text, true, quiet);
        benchmark::DoNotOptimize (m);
    }
    state.SetBytesProcessed (int64_t (state.iterations()) * int64_t (text.size()));
}
BENCHMARK (BM_ReverbLoad)->Unit (benchmark::kMillisecond);

// The reverberation network once per hop: five inputs, the two states fed back.
void evalReverb (benchmark::State& state, bool vector)
{
    // The switch outlives this function, hence the reset to true at the end for the benchmarks
    // that run later.
    quenvald::nn::set_simd_enabled (vector);
    auto m = fdeep::read_model_from_string (reverbText(), false, quiet);
    Io io (m);
    io.in[1][0] = 0.75f;
    io.in[2][0] = 1.0f;
    std::size_t allocations = 0;
    for (auto _ : state)
    {
        quenvald::test::AllocationScope scope;
        m.predict_into (io.inPtr.data(), io.outPtr.data());
        // Copies outputs 1 and 2 over inputs 3 and 4 in place, which keeps inPtr valid. Each input
        // must be at least as long as its output; nothing here checks that. The copies lie inside
        // the timed and allocation-counted part.
        std::copy (io.out[1].begin(), io.out[1].end(), io.in[3].begin());
        std::copy (io.out[2].begin(), io.out[2].end(), io.in[4].begin());
        allocations += scope.count();
        benchmark::ClobberMemory();
    }
    state.counters["allocs_per_eval"] = double (allocations) / double (state.iterations());
    // kIsRate divides by the elapsed time: 1000 evaluations in 0.1 s give 1.848 / 0.1, about 18.5
    // GMAC/s.
    state.counters["GMAC/s"] = benchmark::Counter (1.848192e6 * double (state.iterations()) / 1e9, benchmark::Counter::kIsRate);
    quenvald::nn::set_simd_enabled (true);
}
void BM_ReverbEval (benchmark::State& state) { evalReverb (state, true); }
void BM_ReverbEvalScalarKernels (benchmark::State& state) { evalReverb (state, false); }
BENCHMARK (BM_ReverbEval)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_ReverbEvalScalarKernels)->Unit (benchmark::kMicrosecond);

// Reading 3,438,036 bytes once (the reverberation network's weights), for reference:
// what the memory system of the machine allows per evaluation.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__ ((target ("avx2"))) float streamSum (const float* w, std::size_t n)
{
    // Four separate sums, so that an addition need not wait for the one just before it and loading
    // the data sets the pace.
    __m256 a = _mm256_setzero_ps(), b = a, c = a, d = a;
    std::size_t i = 0;
    // For 859,509 values this takes 26,859 rounds (859,488 values) and leaves 21 to the scalar
    // loop below.
    for (; i + 32 <= n; i += 32)
    {
        a = _mm256_add_ps (a, _mm256_loadu_ps (w + i));
        b = _mm256_add_ps (b, _mm256_loadu_ps (w + i + 8));
        c = _mm256_add_ps (c, _mm256_loadu_ps (w + i + 16));
        d = _mm256_add_ps (d, _mm256_loadu_ps (w + i + 24));
    }
    // _mm256_store_ps needs a 32-byte aligned target; the loads above accept any address.
    alignas (32) float t[8];
    _mm256_store_ps (t, _mm256_add_ps (_mm256_add_ps (a, b), _mm256_add_ps (c, d)));
    float s = 0;
    for (float v : t) s += v;
    for (; i < n; ++i) s += w[i];
    return s;
}
#else
float streamSum (const float* w, std::size_t n)
{
    float s = 0;
    for (std::size_t i = 0; i < n; ++i) s += w[i];
    return s;
}
#endif

void BM_StreamWeightBytesBaseline (benchmark::State& state)
{
    std::vector<float> w (859509, 0.5f);
    for (auto _ : state)
    {
        float s = streamSum (w.data(), w.size());
        benchmark::DoNotOptimize (s);
    }
    state.SetBytesProcessed (int64_t (state.iterations()) * int64_t (w.size() * sizeof (float)));
}
BENCHMARK (BM_StreamWeightBytesBaseline)->Unit (benchmark::kMicrosecond);

// The other networks of the family, as the reference fixtures carry them.
void BM_FixtureEval (benchmark::State& state, const std::string& path)
{
    std::ifstream f (path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    auto m = fdeep::read_model_from_string (ss.str(), false, quiet);
    Io io (m);
    for (auto _ : state)
    {
        // Unlike evalReverb, no output is fed back, so every iteration sees the same inputs, all
        // -6.
        m.predict_into (io.inPtr.data(), io.outPtr.data());
        benchmark::ClobberMemory();
    }
}

int registerFixtures()
{
    namespace fs = std::filesystem;
    const fs::path dir (QV_NN_FIXTURE_DIR);
    // Without the fixture directory nothing is registered and the other benchmarks still run.
    if (! fs::is_directory (dir)) return 0;
    for (const char* name : { "noise_model_1", "denoise_functional_1_reduced", "eq_model_2", "casmirel_functional_3" })
    {
        const fs::path p = dir / (std::string (name) + ".json");
        if (fs::exists (p))
            benchmark::RegisterBenchmark ((std::string ("BM_FixtureEval/") + name).c_str(), BM_FixtureEval, p.string())
                ->Unit (benchmark::kMicrosecond);
    }
    return 0;
}
// Initialising this constant is what runs the registration, before main starts and after the
// BENCHMARK lines above.
const int registered = registerFixtures();
} // namespace

BENCHMARK_MAIN();
