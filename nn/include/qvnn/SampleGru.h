#pragma once

// A single-layer GRU with 24 units and one input, evaluated sample by sample: the recurrent
// core of the preamplifier networks. Fixed sizes, no allocation, nothing shared between
// instances; safe to run on the audio thread.
//
// Weights come in the Keras layout: input kernel [1][72] and recurrent kernel [24][72], gate
// blocks in the column order z (update), r (reset), h (candidate), units 0..23 within each;
// an optional input-side bias [72] in the same layout; output weights [24]. One step:
//
//   a = x * W + b                    (b only with biases on)
//   g = h * U                        (state before the step)
//   z = sigmoid (a_z + g_z),  r = sigmoid (a_r + g_r)
//   c = tanh (a_h + r * g_h)         (the reset gate scales the recurrent product)
//   h = z * h + (1 - z) * c
//   y = h . wOut
//
// Activations:
//   exact  sigmoid and tanh to single precision (evaluated in double precision and rounded:
//          within one rounding step of the correctly rounded values); vectorised.
//   single sigmoid and tanh evaluated in single precision, eight lanes at a time: within two
//          rounding steps of the correctly rounded values (the accuracy of the C library's
//          tanhf); sigmoid values below 1.6e-38 are 0. About three times cheaper than exact.
//   libm   sigmoid = (float) (1.0 / ((double) expf (-v) + 1.0)), tanh = tanhf: the C library's
//          results bit for bit; scalar, slower.
//   fast   the piecewise polynomial sigmoid and rational tanh of the tube stage (a few 1e-4
//          from the exact functions, cheap).

#include <array>
#include <cstdint>

namespace quenvald::nn
{
class SampleGru
{
public:
    static constexpr int units = 24;
    static constexpr int columns = 3 * units;
    static constexpr int numWeights = columns + units * columns + units; // kernel, recurrent, output

    enum class Activation
    {
        exact,
        libm,
        fast,
        single
    };

    struct Options
    {
        bool useBias = false;
        Activation activation = Activation::exact;
    };

    SampleGru() noexcept;

    // kernel[72], recurrent[24 * 72] row by row, output[24]; bias[72] or nullptr (all zero).
    void setWeights (const float* kernel, const float* recurrent, const float* bias, const float* output) noexcept;
    // The table order kernel, recurrent, output (numWeights values).
    void setWeights (const float* table) noexcept;

    void setOptions (Options o) noexcept { options = o; }
    Options getOptions() const noexcept { return options; }

    // State (and gate values) back to zero.
    void reset() noexcept;

    // One sample in, one out. A state that is not finite after the step (only possible from a
    // non-finite input) is set back to zero, and the step returns 0.
    float step (float x) noexcept;

    // n samples; in and out may be the same buffer.
    void process (const float* in, float* out, int n) noexcept;

    // n samples, calling perStep (*this) after every step (for live values).
    template <typename PerStep>
    void process (const float* in, float* out, int n, PerStep&& perStep) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            out[i] = step (in[i]);
            perStep (*this);
        }
    }

    // The gate activations of the latest step: z for units 0..23, then r for units 0..23
    // (zero after reset).
    const float* gateValues() const noexcept { return gates.data(); }
    const float* state() const noexcept { return h.data(); }

    static float fastSigmoid (float x) noexcept;
    static float fastTanh (float x) noexcept;

private:
    alignas (64) std::array<float, units * columns> recurrentKernel {};
    alignas (64) std::array<float, columns> inputKernel {};
    alignas (64) std::array<float, columns> bias {};
    alignas (64) std::array<float, units> outputWeights {};
    alignas (64) std::array<float, units> h {};
    alignas (64) std::array<float, 2 * units> gates {};
    Options options;
};
} // namespace quenvald::nn
