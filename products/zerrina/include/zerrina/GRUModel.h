#pragma once

#include <qvnn/SampleGru.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace zerrina
{
// The FET network: a 24-unit GRU with one input, no biases and sigmoid and tanh to single
// precision (the kernel's "single" activations, within two rounding steps of the exact values),
// evaluated sample by sample in place, with the built-in trained weights. While it publishes,
// every sample rewrites the 48 display values (update gates, then reset gates, each plus a
// random offset in [-0.1, 0.1)) as relaxed atomics for the topology display; the offsets come
// from the network's own generator, so nothing is shared between instances or threads.
class GRUModel
{
public:
    static constexpr int numDisplayValues = 48;
    using DisplayValues = std::array<std::atomic<float>, numDisplayValues>;

    GRUModel() noexcept;

    // Zero state; the display values read 0 until the next evaluated sample.
    void reset() noexcept;

    // Runs numSamples samples in place (nothing for 0 or less).
    void process (float* samples, int numSamples) noexcept;
    float processSample (float x) noexcept;

    // Only the network the display shows needs to publish (default on).
    void setPublishesDisplayValues (bool shouldPublish) noexcept { publishes = shouldPublish; }

    const DisplayValues& getDisplayValues() const noexcept { return displayValues; }
    const float* getHiddenState() const noexcept { return network.state(); }

private:
    void publish() noexcept;

    quenvald::nn::SampleGru network;
    DisplayValues displayValues;
    alignas (64) std::array<uint32_t, numDisplayValues> noiseState {};
    bool publishes = true;
};
} // namespace zerrina
