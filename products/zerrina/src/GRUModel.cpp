#include "zerrina/GRUModel.h"

#include "zerrina/FetWeights.h"

#include <cstddef>

using std::size_t;

namespace zerrina
{
GRUModel::GRUModel() noexcept
{
    network.setWeights (fetWeights.data());
    network.setOptions ({ false, quenvald::nn::SampleGru::Activation::exact });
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
    alignas (64) float offsets[numDisplayValues];
    for (int i = 0; i < numDisplayValues; ++i)
    {
        auto& s = noiseState[(size_t) i];
        s = s * 1664525u + 1013904223u;
        // u in [0, 1) from the top 24 bits; (u - 0.5) / 5 in [-0.1, 0.1).
        offsets[i] = ((float) (s >> 8) * (1.0f / 16777216.0f) - 0.5f) * 0.2f;
    }
    const float* gates = network.gateValues();
    for (int i = 0; i < numDisplayValues; ++i)
        displayValues[(size_t) i].store (gates[i] + offsets[i], std::memory_order_relaxed);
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
