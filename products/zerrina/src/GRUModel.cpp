#include "zerrina/GRUModel.h"

#include "zerrina/FetWeights.h"

#include <cstddef>
#include <cstring>

// The eight-lane helpers stay inside one function.
#pragma GCC diagnostic ignored "-Wpsabi"

using std::size_t;

namespace zerrina
{
GRUModel::GRUModel() noexcept
{
    network.setWeights (fetWeights.data());
    network.setOptions ({ false, quenvald::nn::SampleGru::Activation::single });
    // One linear congruential generator per display value (independent lanes, so a step's 48
    // draws vectorise); distinct odd seeds.
    for (int i = 0; i < numDisplayValues; ++i)
        noiseState[(size_t) i] = 0x9e3779b9u * (uint32_t) (i + 1) | 1u;
    for (auto& v : displayValues)
        v.store (0.0f, std::memory_order_relaxed);
}

void GRUModel::reset() noexcept
{
    network.reset();
    for (auto& v : displayValues)
        v.store (0.0f, std::memory_order_relaxed);
}

// Vectorised for AVX2 where the processor has it (GNU indirect functions).
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(__SANITIZE_ADDRESS__) \
    && ! defined(__SANITIZE_THREAD__)
__attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#endif
void GRUModel::publish() noexcept
{
    // Eight generators at a time: u in [0, 1) from the top 24 bits (a signed conversion, which
    // is one instruction), (u - 0.5) / 5 in [-0.1, 0.1).
    typedef uint32_t U8 __attribute__ ((vector_size (32)));
    typedef int32_t I8 __attribute__ ((vector_size (32)));
    typedef float F8 __attribute__ ((vector_size (32)));
    const float* gates = network.gateValues();
    for (int m = 0; m < numDisplayValues / 8; ++m)
    {
        U8 s;
        std::memcpy (&s, noiseState.data() + 8 * m, sizeof s);
        s = s * 1664525u + 1013904223u;
        std::memcpy (noiseState.data() + 8 * m, &s, sizeof s);
        const F8 u = __builtin_convertvector ((I8) (s >> 8), F8) * (1.0f / 16777216.0f);
        F8 g;
        std::memcpy (&g, gates + 8 * m, sizeof g);
        const F8 v = g + (u - 0.5f) * 0.2f;
        // Lane by lane from the register (a copy through memory would stall every load on
        // the wide store before it).
        auto* d = displayValues.data() + 8 * m;
        d[0].store (v[0], std::memory_order_relaxed);
        d[1].store (v[1], std::memory_order_relaxed);
        d[2].store (v[2], std::memory_order_relaxed);
        d[3].store (v[3], std::memory_order_relaxed);
        d[4].store (v[4], std::memory_order_relaxed);
        d[5].store (v[5], std::memory_order_relaxed);
        d[6].store (v[6], std::memory_order_relaxed);
        d[7].store (v[7], std::memory_order_relaxed);
    }
}

float GRUModel::processSample (float x) noexcept
{
    const float y = network.step (x);
    if (publishes)
        publish();
    return y;
}

void GRUModel::process (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = processSample (samples[i]);
}
} // namespace zerrina
