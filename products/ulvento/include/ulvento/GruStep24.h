#pragma once

namespace ulvento
{
/** One step of a gated recurrent layer of 24 units with a single input, evaluated per sample.

    Weights in the Keras layout: kernel [1, 72] (input weights), recurrent kernel [24, 72]
    (row i belongs to hidden unit i), optional bias [72] on the input side; the three column
    blocks of 24 are the update gate z, the reset gate r and the candidate h (reset after):

        z = s(x W_z + b_z + h U_z),  r = s(x W_r + b_r + h U_r),
        c = tanh(x W_h + b_h + r * (h U_h)),  h' = z h + (1 - z) c

    The step allocates nothing and is vectorised (eight lanes where the processor has AVX2 and
    FMA, chosen once at start-up, four otherwise). Exact activations are the logistic function
    and tanh to float precision; the fast ones are the piecewise polynomial of fastSigmoid() and
    the rational function of fastTanh(), evaluated in single precision. */
class GruStep24
{
public:
    static constexpr int units = 24;
    static constexpr int width = 3 * units;

    enum class Activations
    {
        fast,
        exact
    };

    GruStep24() noexcept;

    /** kernel: 72 floats; recurrent: 24 x 72 floats row by row; bias: 72 floats or nullptr. */
    void setWeights (const float* kernel, const float* recurrent, const float* bias) noexcept;

    /** Advances the state h (24 floats) by one input sample. */
    void step (float input, float* h, Activations activations) const noexcept;

    /** As step(), then returns the dot product of the new state with readOut (24 floats). */
    float stepWithReadOut (float input, float* h, const float* readOut, Activations activations) const noexcept;

    struct alignas (32) Packed
    {
        float recurrent[units][width];
        float kernel[width];
        float bias[width];
    };

private:
    Packed packed;
};

/** The fast activations (single-precision results of the piecewise polynomial and of the
    rational function; the polynomial is evaluated in double precision). */
float fastSigmoid (float x) noexcept;
float fastTanh (float x) noexcept;
} // namespace ulvento
