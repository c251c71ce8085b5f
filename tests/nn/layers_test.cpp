// Each layer kind against a direct computation of the Keras definition (double
// precision), with the vector kernels on and off.
#include "internal.hpp"
#include "nn_test_util.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quenvald::test;

namespace
{
double hardSigmoid (double v) { return std::min (1.0, std::max (0.0, 0.2 * v + 0.5)); }
double sigmoid (double v) { return 1.0 / (1.0 + std::exp (-v)); }

// A name that matches no branch falls through to the identity. That is how "linear" is handled,
// but a misspelt name in a case table would also be computed as linear. Softmax cannot be written
// here because it needs a whole row, so ActivationsMatchDefinitions computes it on its own.
double act (const std::string& a, double v)
{
    if (a == "relu") return std::max (0.0, v);
    if (a == "tanh") return std::tanh (v);
    if (a == "sigmoid") return sigmoid (v);
    if (a == "hard_sigmoid") return hardSigmoid (v);
    // expm1 gives exp(v) - 1 without the loss of digits that the plain subtraction has for v close
    // to 0.
    if (a == "elu") return v > 0 ? v : std::expm1 (v);
    if (a == "softplus") return std::log1p (std::exp (v));
    if (a == "softsign") return v / (1 + std::abs (v));
    if (a == "swish") return v * sigmoid (v);
    if (a == "exponential") return std::exp (v);
    return v;
}

// The case tables fill this struct by position, so the field order is part of every table row:
// input height, width and channels, filters, then kernel, stride and dilation, each as a
// height/width pair.
struct ConvCase
{
    int H, W, C, F, kh, kw, sh, sw, dh, dw;
    const char* padding;
    const char* activation;
};

// Keras Conv2D, channels_last, kernel stored [F][kh][kw][C].
std::vector<float> conv2dRef (const std::vector<float>& x, const std::vector<float>& w, const std::vector<float>& b,
                              const ConvCase& c, int& Ho, int& Wo)
{
    // Only the padding before the first row and column is kept. Padding after the last one needs
    // no number, because the bounds check in the kernel loop covers it.
    int pt = 0, pl = 0;
    // Works out one axis at a time: the output length and the leading padding, from input length
    // n, kernel k, stride s and dilation d.
    auto extent = [&] (int n, int k, int s, int d, int& out, int& pad)
    {
        // Number of input positions a dilated kernel reaches over: k = 3 with d = 2 spans 5.
        const int span = d * (k - 1) + 1;
        // "valid" counts the places where the whole span fits, so n must be at least span: n = 10,
        // span 2, s = 3 gives 8 / 3 + 1 = 3. Any other padding string means "same": the output is
        // n / s rounded up, and an odd padding total puts the extra cell at the end. With n = 6, k
        // = 2, s = 1 the total is 1 and the leading pad is 0. The max stops a stride longer than
        // the span from giving a negative pad.
        if (std::string (c.padding) == "valid") { out = (n - span) / s + 1; pad = 0; }
        else { out = (n + s - 1) / s; pad = std::max (0, (out - 1) * s + span - n) / 2; }
    };
    extent (c.H, c.kh, c.sh, c.dh, Ho, pt);
    extent (c.W, c.kw, c.sw, c.dw, Wo, pl);
    // Ho and Wo are set by the two extent calls above, so the buffer can only be sized after them.
    std::vector<float> y (std::size_t (Ho * Wo * c.F));
    for (int oh = 0; oh < Ho; ++oh)
        for (int ow = 0; ow < Wo; ++ow)
            for (int f = 0; f < c.F; ++f)
            {
                double s = b[std::size_t (f)];
                for (int ky = 0; ky < c.kh; ++ky)
                    for (int kx = 0; kx < c.kw; ++kx)
                    {
                        // Maps an output cell and a kernel tap back to an input cell. With "same"
                        // padding the result can be negative or past the end.
                        const int ih = oh * c.sh + ky * c.dh - pt, iw = ow * c.sw + kx * c.dw - pl;
                        // Skipping a tap outside the input is the same as reading a zero there,
                        // which is what zero padding means.
                        if (ih < 0 || ih >= c.H || iw < 0 || iw >= c.W) continue;
                        for (int ch = 0; ch < c.C; ++ch)
                            s += double (x[std::size_t ((ih * c.W + iw) * c.C + ch)])
                                 * w[std::size_t (((f * c.kh + ky) * c.kw + kx) * c.C + ch)];
                    }
                // The sum is held in double and rounded to float once, after the activation, so
                // the reference carries far less rounding error than the kernels under test.
                y[std::size_t ((oh * Wo + ow) * c.F + f)] = float (act (c.activation, s));
            }
    return y;
}

// Filled by position from the case table, like ConvCase. gruRef does not read withState: the
// caller passes a zero vector as h when the model has no state input.
struct GruCase
{
    int steps, inputs, units;
    bool resetAfter, returnSequences, withState, goBackwards;
    const char* recurrentActivation;
};

// Steps through the sequence with h, taken by value, as the running state. W is [inputs][3·units]
// and U is [units][3·units], with the columns in three blocks of units: update gate, reset gate,
// candidate. The bias holds 3·units values, or 6·units with resetAfter.
std::vector<float> gruRef (const GruCase& g, const std::vector<float>& x, std::vector<float> h, const std::vector<float>& W,
                           const std::vector<float>& U, const std::vector<float>& bias, std::vector<float>& lastState)
{
    const int u = g.units, n3 = 3 * u;
    std::vector<float> seq;
    for (int s = 0; s < g.steps; ++s)
    {
        // Going backwards changes only which input row is read: with 6 steps, s = 0 reads row 5.
        // Outputs are still appended in the order they are computed, so the sequence comes out in
        // reversed time.
        const int t = g.goBackwards ? g.steps - 1 - s : s;
        std::vector<double> xw (static_cast<std::size_t> (n3)), hu (static_cast<std::size_t> (n3));
        // The input part and the recurrent part are kept in separate arrays because with
        // resetAfter the reset gate scales only the recurrent part of the candidate.
        for (int j = 0; j < n3; ++j)
        {
            // With resetAfter the second half of the bias belongs to the recurrent product.
            // Without it the bias has only n3 values, so index n3 + j must not be read.
            double a = bias[std::size_t (j)], r = g.resetAfter ? bias[std::size_t (n3 + j)] : 0.0;
            for (int i = 0; i < g.inputs; ++i) a += double (x[std::size_t (t * g.inputs + i)]) * W[std::size_t (i * n3 + j)];
            for (int i = 0; i < u; ++i) r += double (h[std::size_t (i)]) * U[std::size_t (i * n3 + j)];
            xw[std::size_t (j)] = a;
            hu[std::size_t (j)] = r;
        }
        std::vector<float> hn (static_cast<std::size_t> (u));
        for (int k = 0; k < u; ++k)
        {
            const double z = act (g.recurrentActivation, xw[std::size_t (k)] + hu[std::size_t (k)]);
            const double r = act (g.recurrentActivation, xw[std::size_t (u + k)] + hu[std::size_t (u + k)]);
            double c;
            // In this form the gate of unit k scales that unit's finished recurrent sum, its bias
            // included, so each candidate can be computed alone.
            if (g.resetAfter) c = std::tanh (xw[std::size_t (2 * u + k)] + r * hu[std::size_t (2 * u + k)]);
            else
            {
                // needs r of every unit: computed below
                c = 0;
            }
            // Holds the candidate for now. Without resetAfter it is a zero that the next block
            // overwrites.
            hn[std::size_t (k)] = float (c);
            (void) z;
        }
        // Here the reset gate is applied to the old state before the matrix product. Each
        // candidate therefore depends on the gates of all units, which takes a second pass.
        if (! g.resetAfter)
        {
            // Every r·h is formed from the old state before any candidate uses it. The recurrent
            // candidate sums already in hu are not used on this path, as they were built from the
            // ungated state.
            std::vector<double> rh (static_cast<std::size_t> (u));
            for (int k = 0; k < u; ++k)
                rh[std::size_t (k)] = act (g.recurrentActivation, xw[std::size_t (u + k)] + hu[std::size_t (u + k)]) * h[std::size_t (k)];
            for (int k = 0; k < u; ++k)
            {
                double a = xw[std::size_t (2 * u + k)];
                for (int i = 0; i < u; ++i) a += rh[std::size_t (i)] * U[std::size_t (i * n3 + 2 * u + k)];
                hn[std::size_t (k)] = float (std::tanh (a));
            }
        }
        // Blends old state and candidate: z = 1 keeps the old state, z = 0 takes the candidate.
        // Overwriting hn in place works because entry k reads only its own candidate, while h
        // still holds the previous step.
        for (int k = 0; k < u; ++k)
        {
            const double z = act (g.recurrentActivation, xw[std::size_t (k)] + hu[std::size_t (k)]);
            hn[std::size_t (k)] = float (z * h[std::size_t (k)] + (1 - z) * hn[std::size_t (k)]);
        }
        // The state is replaced only after all units are done, since every unit of a step must see
        // the same previous state.
        h = hn;
        seq.insert (seq.end(), h.begin(), h.end());
    }
    // The final state is handed back even when the whole sequence is returned, because the test
    // compares the layer's state output separately.
    lastState = h;
    return g.returnSequences ? seq : h;
}

// The bool parameter chooses the kernels: true for the vector ones, false for the scalar ones.
// Each TEST_P below therefore runs once per setting with the same expectations.
class LayerTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        // The skip returns from SetUp before the switch is touched, and GoogleTest then leaves out
        // the test body. Without it, the Vector run would have no vector kernels to exercise.
        if (GetParam() && ! quenvald::nn::simd_available()) GTEST_SKIP() << "no AVX2/FMA on this machine";
        quenvald::nn::set_simd_enabled (GetParam());
    }
    // The switch is not held by the fixture, so it is turned back on for whatever test runs next.
    // TearDown also runs after a skip.
    void TearDown() override { quenvald::nn::set_simd_enabled (true); }
    // GoogleTest builds a new fixture for each test, so every test starts from the same seed, and
    // the Vector and Scalar runs see identical data. Within a test the draws follow on from each
    // other: a case added early changes the values of those after it.
    std::mt19937 rng { 1234 };
};

// The lambda names the two runs, so a failure shows up as, for example,
// Kernels/LayerTest.HandComputedDense/Vector.
INSTANTIATE_TEST_SUITE_P (Kernels, LayerTest, ::testing::Values (true, false),
                          [] (const auto& info) { return info.param ? std::string ("Vector") : std::string ("Scalar"); });
} // namespace

TEST_P (LayerTest, HandComputedDense)
{
    // y = relu(x·W + b) with x = (1, 2, -1), W = [[1, -1], [0.5, 2], [2, 1]], b = (0.5, -3)
    const std::string text = singleLayerText ("Dense", R"({"units":2,"activation":"relu","use_bias":true})", { 3 }, { 2 },
                                              { { "weights", { 1, -1, 0.5f, 2, 2, 1 } }, { "bias", { 0.5f, -3 } } });
    const auto y = evaluate (loadModel (text), { { 1, 2, -1 } });
    // unit 0: 1 + 1 - 2 + 0.5 = 0.5; unit 1: -1 + 4 - 1 - 3 = -1 -> relu 0
    EXPECT_FLOAT_EQ (y[0][0], 0.5f);
    EXPECT_FLOAT_EQ (y[0][1], 0.0f);
}

TEST_P (LayerTest, HandComputedGruOneUnit)
{
    // One unit, one input, reset_after false, hard sigmoid. x = 1, h0 = 0.5.
    // W = (wz, wr, wc) = (1, 2, 0.5); U = (uz, ur, uc) = (0.5, -1, 2); b = (0, 0.5, -0.25)
    // z = hs(1 + 0.25) = 0.75; r = hs(2 - 0.5 + 0.5) = 0.9; c = tanh(0.5 - 0.25 + 2·0.9·0.5) = tanh(1.15)
    // h' = 0.75·0.5 + 0.25·tanh(1.15)
    ModelTextBuilder b;
    b.input ("x", { 1, 1 });
    b.input ("h", { 1 });
    b.layer ("GRU", "g", R"({"units":1,"activation":"tanh","recurrent_activation":"hard_sigmoid","reset_after":false,"return_state":true})",
             { "x", "h" });
    b.weights ("g", { { "weights", { 1, 2, 0.5f } }, { "recurrent_weights", { 0.5f, -1, 2 } }, { "bias", { 0, 0.5f, -0.25f } } });
    // "g" is the layer's output and "g:1" its returned state. After a single step both are the
    // same value, so they are checked against one number.
    b.outputs ({ "g", "g:1" });
    const auto y = evaluate (loadModel (b.text ("[[1,1],[1]]", "[[1],[1]]")), { { 1 }, { 0.5f } });
    const float expected = float (0.75 * 0.5 + 0.25 * std::tanh (1.15));
    EXPECT_NEAR (y[0][0], expected, 1e-6);
    EXPECT_NEAR (y[1][0], expected, 1e-6);
}

TEST_P (LayerTest, Conv2DMatchesDefinition)
{
    // Rows follow the field order of ConvCase. The filter counts include some that are not
    // multiples of 8, the number of floats in an AVX2 register. In the last row the dilated span
    // is 3·4 + 1 = 13, exactly the input width, so the output is one column wide.
    const ConvCase cases[] = {
        { 5, 128, 1, 24, 3, 1, 1, 1, 1, 1, "valid", "relu" },  { 3, 128, 24, 32, 3, 1, 1, 1, 1, 1, "valid", "relu" },
        { 1, 128, 32, 32, 1, 3, 1, 1, 1, 1, "same", "relu" },  { 1, 128, 32, 16, 1, 1, 1, 1, 1, 1, "same", "linear" },
        { 4, 64, 1, 32, 4, 1, 1, 1, 1, 1, "valid", "linear" }, { 7, 9, 3, 5, 3, 3, 2, 2, 1, 1, "same", "tanh" },
        { 8, 10, 2, 7, 3, 2, 1, 3, 1, 1, "valid", "sigmoid" }, { 9, 11, 2, 9, 3, 3, 1, 1, 2, 2, "same", "relu" },
        { 6, 6, 5, 17, 2, 2, 2, 1, 1, 1, "same", "elu" },      { 5, 13, 3, 4, 1, 5, 1, 1, 1, 3, "valid", "linear" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.H) + "x" + std::to_string (c.W) + "x" + std::to_string (c.C) + " k" + std::to_string (c.kh)
                      + "x" + std::to_string (c.kw) + " " + c.padding);
        const auto x = randomValues (rng, std::size_t (c.H * c.W * c.C), 1.0f);
        const auto w = randomValues (rng, std::size_t (c.F * c.kh * c.kw * c.C), 0.5f);
        const auto bias = randomValues (rng, std::size_t (c.F), 0.2f);
        int Ho = 0, Wo = 0;
        // Must come before the model text is built, because it also fills Ho and Wo, which the
        // model declares as its output shape.
        const auto expected = conv2dRef (x, w, bias, c, Ho, Wo);
        const std::string cfg = "{\"filters\":" + std::to_string (c.F) + ",\"kernel_size\":[" + std::to_string (c.kh) + ","
                                + std::to_string (c.kw) + "],\"strides\":[" + std::to_string (c.sh) + "," + std::to_string (c.sw)
                                + "],\"padding\":\"" + c.padding + "\",\"dilation_rate\":[" + std::to_string (c.dh) + ","
                                + std::to_string (c.dw) + "],\"activation\":\"" + c.activation + "\",\"use_bias\":true}";
        const auto m = loadModel (singleLayerText ("Conv2D", cfg, { c.H, c.W, c.C }, { Ho, Wo, c.F }, { { "weights", w }, { "bias", bias } }));
        // The limit is relative and leaves room for float rounding in the layer, as the reference
        // was summed in double.
        EXPECT_LT (maxRelError (evaluate (m, { x })[0], expected), 1e-5);
    }
}

// With height 1 and kernel height 1 the row loops of conv2dRef run once, Ho is 1, and the kernel
// layout shrinks to [F][kw][C], which is the layout passed to Conv1D.
TEST_P (LayerTest, Conv1DMatchesConv2DDefinitionOnOneRow)
{
    const ConvCase cases[] = { { 1, 64, 3, 32, 1, 3, 1, 1, 1, 1, "same", "relu" }, { 1, 128, 32, 16, 1, 3, 1, 1, 1, 1, "same", "tanh" },
                               { 1, 128, 16, 1, 1, 1, 1, 1, 1, 1, "same", "linear" }, { 1, 20, 4, 6, 1, 5, 1, 1, 1, 1, "valid", "relu" },
                               { 1, 21, 4, 6, 1, 3, 1, 2, 1, 1, "same", "linear" } };
    for (const auto& c : cases)
    {
        const auto x = randomValues (rng, std::size_t (c.W * c.C), 1.0f);
        const auto w = randomValues (rng, std::size_t (c.F * c.kw * c.C), 0.5f);
        const auto bias = randomValues (rng, std::size_t (c.F), 0.2f);
        int Ho = 0, Wo = 0;
        const auto expected = conv2dRef (x, w, bias, c, Ho, Wo);
        // The dilation is written as a fixed 1, so a new row with another dw would make the
        // reference differ from the model. No use_bias is given although a bias is supplied; the
        // Keras default is true.
        const std::string cfg = "{\"filters\":" + std::to_string (c.F) + ",\"kernel_size\":[" + std::to_string (c.kw) + "],\"strides\":["
                                + std::to_string (c.sw) + "],\"padding\":\"" + c.padding + "\",\"dilation_rate\":[1],\"activation\":\""
                                + c.activation + "\"}";
        const auto m = loadModel (singleLayerText ("Conv1D", cfg, { c.W, c.C }, { Wo, c.F }, { { "weights", w }, { "bias", bias } }));
        EXPECT_LT (maxRelError (evaluate (m, { x })[0], expected), 1e-5);
    }
}

TEST_P (LayerTest, DenseOnLastAxisAndWithoutBias)
{
    // Rows with more than one line apply the same weights to each line of the last axis. A single
    // line is declared as a plain vector instead, so both input ranks are covered.
    for (const auto& [rows, in, units, bias] : std::vector<std::tuple<int, int, int, bool>> {
             { 1, 2048, 192, true }, { 1, 2048, 320, true }, { 1, 192, 192, true }, { 3, 17, 5, false }, { 5, 64, 130, true }, { 1, 7, 1, true } })
    {
        const auto x = randomValues (rng, std::size_t (rows * in), 1.0f);
        const auto w = randomValues (rng, std::size_t (in * units), 0.3f);
        // Drawn even when the case has no bias; the flag decides whether the reference and the
        // model use it.
        const auto b = randomValues (rng, std::size_t (units), 0.3f);
        std::vector<float> expected;
        for (int r = 0; r < rows; ++r)
            for (int j = 0; j < units; ++j)
            {
                double s = bias ? b[std::size_t (j)] : 0.0;
                // Weights are stored by input and then by unit, so weight (i, j) sits at i · units
                // + j.
                for (int i = 0; i < in; ++i) s += double (x[std::size_t (r * in + i)]) * w[std::size_t (i * units + j)];
                expected.push_back (float (std::tanh (s)));
            }
        std::vector<WeightArray> arrays { { "weights", w } };
        if (bias) arrays.push_back ({ "bias", b });
        const std::string cfg = std::string ("{\"units\":") + std::to_string (units) + ",\"activation\":\"tanh\",\"use_bias\":"
                                + (bias ? "true" : "false") + "}";
        const std::vector<int> inShape = rows == 1 ? std::vector<int> { in } : std::vector<int> { rows, in };
        const std::vector<int> outShape = rows == 1 ? std::vector<int> { units } : std::vector<int> { rows, units };
        const auto m = loadModel (singleLayerText ("Dense", cfg, inShape, outShape, arrays));
        EXPECT_LT (maxRelError (evaluate (m, { x })[0], expected), 1e-5);
    }
}

TEST_P (LayerTest, GruMatchesDefinition)
{
    // The order is steps, inputs, units, resetAfter, returnSequences, withState, goBackwards. Both
    // placements of the reset gate appear with and without a state input and with and without
    // returned sequences.
    const GruCase cases[] = {
        { 1, 194, 128, false, true, true, false, "hard_sigmoid" }, { 1, 322, 192, false, false, true, false, "hard_sigmoid" },
        { 1, 129, 128, true, true, true, false, "sigmoid" },       { 1, 257, 256, true, false, true, false, "sigmoid" },
        { 5, 7, 9, true, true, false, false, "sigmoid" },          { 6, 4, 11, false, true, true, true, "hard_sigmoid" },
        { 4, 3, 24, false, false, false, false, "sigmoid" },       { 3, 64, 96, true, true, true, true, "hard_sigmoid" },
    };
    for (const auto& g : cases)
    {
        SCOPED_TRACE ("units " + std::to_string (g.units) + (g.resetAfter ? " reset_after" : ""));
        const int n3 = 3 * g.units;
        const auto x = randomValues (rng, std::size_t (g.steps * g.inputs), 1.0f);
        const auto h0 = g.withState ? randomValues (rng, std::size_t (g.units), 0.9f) : std::vector<float> (std::size_t (g.units), 0.0f);
        // The scale shrinks with the square root of the number of terms summed, so wide layers do
        // not get larger sums than narrow ones: 3 inputs give 1, 192 units give 0.125.
        const auto W = randomValues (rng, std::size_t (g.inputs * n3), std::sqrt (3.0f / float (g.inputs)));
        const auto U = randomValues (rng, std::size_t (g.units * n3), std::sqrt (3.0f / float (g.units)));
        // The length must match what gruRef reads: 9 units with resetAfter need 2 · 27 = 54
        // values, and 27 without it.
        const auto bias = randomValues (rng, std::size_t (g.resetAfter ? 2 * n3 : n3), 0.3f);
        std::vector<float> state;
        const auto expected = gruRef (g, x, h0, W, U, bias, state);

        ModelTextBuilder b;
        b.input ("x", { g.steps, g.inputs });
        if (g.withState) b.input ("h", { g.units });
        const std::string cfg = std::string ("{\"units\":") + std::to_string (g.units) + ",\"activation\":\"tanh\",\"recurrent_activation\":\""
                                + g.recurrentActivation + "\",\"reset_after\":" + (g.resetAfter ? "true" : "false")
                                + ",\"return_sequences\":" + (g.returnSequences ? "true" : "false")
                                + ",\"return_state\":true,\"stateful\":false,\"go_backwards\":" + (g.goBackwards ? "true" : "false") + "}";
        // The optional state has to be present or absent in step everywhere: the declared inputs,
        // this inbound list, the input shapes and the arguments of evaluate, always after x.
        b.layer ("GRU", "g", cfg, g.withState ? std::vector<std::string> { "x", "h" } : std::vector<std::string> { "x" });
        b.weights ("g", { { "weights", W }, { "recurrent_weights", U }, { "bias", bias } });
        b.outputs ({ "g", "g:1" });
        const std::vector<int> outShape = g.returnSequences ? std::vector<int> { g.steps, g.units } : std::vector<int> { g.units };
        const std::string inShapes = g.withState ? shapeList ({ { g.steps, g.inputs }, { g.units } }) : shapeList ({ { g.steps, g.inputs } });
        const auto m = loadModel (b.text (inShapes, shapeList ({ outShape, { g.units } })));
        const auto y = g.withState ? evaluate (m, { x, h0 }) : evaluate (m, { x });
        EXPECT_LT (maxRelError (y[0], expected), 2e-5);
        // When sequences are returned, this is the only check on the state output by itself.
        // Otherwise expected and state hold the same values.
        EXPECT_LT (maxRelError (y[1], state), 2e-5);
    }
}

TEST_P (LayerTest, ShapeAndElementwiseLayers)
{
    // BatchNormalization, UpSampling1D, Cropping1D inside TimeDistributed, LeakyReLU,
    // Activation, Reshape and Flatten chained in one model, checked value by value.
    ModelTextBuilder b;
    b.input ("in", { 3, 8 });
    b.layer ("Reshape", "r", R"({"target_shape":[3,8,1]})", { "in" });
    // Cropping takes 1 value from the front and 2 from the back of each row of 8, which leaves the
    // 5 values at positions 1 to 5.
    b.layer ("TimeDistributed", "td", R"({"layer":{"class_name":"Cropping1D","config":{"name":"crop","trainable":true,"dtype":"float32","cropping":[1,2]}}})", { "r" });
    b.weights ("td", { { "td_input_len", { 3.0f } }, { "td_output_len", { 3.0f } } });
    // Axis 3 counts the batch dimension, so it is the last axis of the 3x5x1 data. That axis has
    // length 1, hence one value per statistic.
    b.layer ("BatchNormalization", "bn", R"({"axis":[3],"epsilon":0.001,"center":true,"scale":true})", { "td" });
    b.weights ("bn", { { "moving_mean", { 0.5f } }, { "moving_variance", { 4.0f } }, { "beta", { 0.25f } }, { "gamma", { 2.0f } } });
    b.layer ("Reshape", "r2", R"({"target_shape":[15,1]})", { "bn" });
    b.layer ("UpSampling1D", "up", R"({"size":2})", { "r2" });
    b.layer ("LeakyReLU", "lr", R"({"alpha":0.1000000015})", { "up" });
    b.layer ("Activation", "a", R"({"activation":"sigmoid"})", { "lr" });
    b.layer ("Flatten", "f", R"({"data_format":"channels_last"})", { "a" });
    // The LeakyReLU result is an output as well as the input of the sigmoid, so it must still hold
    // its own values after the later layers have run.
    b.outputs ({ "f", "lr" });
    const auto m = loadModel (b.text ("[[3,8]]", "[[30],[30,1]]"));
    const auto x = randomValues (rng, 24, 3.0f);
    const auto y = evaluate (m, { x });
    // An ASSERT, so that a wrong size ends the test before the loops index past the end.
    ASSERT_EQ (y[0].size(), 30u);
    for (int row = 0; row < 3; ++row)
        for (int k = 0; k < 5; ++k)
        {
            const double v = double (x[std::size_t (row * 8 + 1 + k)]);
            // Epsilon is added to the variance before the root, 4 + 0.001, and then gamma 2 scales
            // and beta 0.25 shifts.
            double bnv = (v - 0.5) * 2.0 / std::sqrt (4.001) + 0.25;
            const double lr = bnv > 0 ? bnv : 0.1000000015 * bnv;
            for (int rep = 0; rep < 2; ++rep)
            {
                // Upsampling by 2 writes each value twice in a row: row 1, k = 2, rep = 1 lands at
                // (5 + 2) · 2 + 1 = 15. The index fits both outputs because they differ only in
                // shape.
                const std::size_t i = std::size_t ((row * 5 + k) * 2 + rep);
                EXPECT_NEAR (y[1][i], lr, 1e-6);
                EXPECT_NEAR (y[0][i], sigmoid (lr), 1e-6);
            }
        }
}

TEST_P (LayerTest, ActivationsMatchDefinitions)
{
    const auto x = randomValues (rng, 40, 4.0f);
    for (const std::string a : { "linear", "relu", "tanh", "sigmoid", "hard_sigmoid", "elu", "softplus", "softsign", "swish", "exponential" })
    {
        SCOPED_TRACE (a);
        const auto m = loadModel (singleLayerText ("Activation", "{\"activation\":\"" + a + "\"}", { 40 }, { 40 }, {}));
        std::vector<float> expected;
        for (float v : x) expected.push_back (float (act (a, v)));
        EXPECT_LT (maxRelError (evaluate (m, { x })[0], expected), 2e-6);
    }
    // The same 40 values are now read as 4 rows of 10. Softmax normalises over the last axis, so
    // each row has its own sum.
    const auto m = loadModel (singleLayerText ("Activation", R"({"activation":"softmax"})", { 4, 10 }, { 4, 10 }, {}));
    const auto y = evaluate (m, { x })[0];
    for (int r = 0; r < 4; ++r)
    {
        double sum = 0;
        for (int c = 0; c < 10; ++c) sum += std::exp (double (x[std::size_t (r * 10 + c)]));
        for (int c = 0; c < 10; ++c) EXPECT_NEAR (y[std::size_t (r * 10 + c)], std::exp (double (x[std::size_t (r * 10 + c)])) / sum, 1e-6);
    }
}

TEST_P (LayerTest, ConcatenateJoinsLastAxisInInboundOrder)
{
    ModelTextBuilder b;
    b.input ("a", { 2, 3 });
    b.input ("b", { 2, 1 });
    b.input ("c", { 2, 2 });
    // The inbound order b, a, c differs on purpose from the input order a, b, c. The first output
    // row is therefore 10, then 1 2 3, then 7 8.
    b.layer ("Concatenate", "cat", R"({"axis":-1})", { "b", "a", "c" });
    b.outputs ({ "cat" });
    const auto m = loadModel (b.text ("[[2,3],[2,1],[2,2]]", "[[2,6]]"));
    const auto y = evaluate (m, { { 1, 2, 3, 4, 5, 6 }, { 10, 20 }, { 7, 8, 9, 0 } })[0];
    EXPECT_EQ (y, (std::vector<float> { 10, 1, 2, 3, 7, 8, 20, 4, 5, 6, 9, 0 }));
}

TEST_P (LayerTest, BuffersShareTheWorkspaceOnlyWhileTheyAreNotInUseTogether)
{
    // in -> d1 -> d2 -> d3 -> d4, then [d1, d4]: d1 stays in use across the whole chain while
    // the buffers of d2 and d3 come free. Six buffers of 16 floats, at most three in use at once.
    const int n = 8;
    ModelTextBuilder b;
    b.input ("in", { n });
    std::vector<std::vector<float>> w, bias;
    const char* names[] = { "d1", "d2", "d3", "d4" };
    for (int i = 0; i < 4; ++i)
    {
        b.layer ("Dense", names[i], R"({"units":8,"activation":"linear"})", { i == 0 ? "in" : names[i - 1] });
        w.push_back (randomValues (rng, std::size_t (n * n), 0.5f));
        bias.push_back (randomValues (rng, std::size_t (n), 0.3f));
        b.weights (names[i], { { "weights", w.back() }, { "bias", bias.back() } });
    }
    b.layer ("Concatenate", "cat", R"({"axis":-1})", { "d1", "d4" });
    b.outputs ({ "cat" });
    const std::string text = b.text ("[[8]]", "[[16]]");

    const auto x = randomValues (rng, std::size_t (n), 1.0f);
    // Entry 0 is the input and entry i the output of the i-th Dense layer, which is why entries 1
    // and 4 make up the expected concatenation.
    std::vector<std::vector<double>> layer { std::vector<double> (x.begin(), x.end()) };
    for (int i = 0; i < 4; ++i)
    {
        std::vector<double> y ((std::size_t) n);
        for (int j = 0; j < n; ++j)
        {
            double s = bias[std::size_t (i)][std::size_t (j)];
            for (int k = 0; k < n; ++k) s += layer.back()[std::size_t (k)] * w[std::size_t (i)][std::size_t (k * n + j)];
            y[std::size_t (j)] = s;
        }
        layer.push_back (y);
    }
    std::vector<float> expected;
    for (int i : { 1, 4 })
        for (double v : layer[std::size_t (i)]) expected.push_back (float (v));

    // Less working memory than the six buffers side by side (96 floats) is enough.
    auto m = fdeep::read_model_with_memory_limit (text, 64, false, silentLogger);
    EXPECT_LT (maxRelError (evaluate (m, { x })[0], expected), 1e-5);

    auto ws = m.make_workspace();
    std::vector<float> y (16);
    const float* inputs[] = { x.data() };
    float* outputs[] = { y.data() };
    // The second run uses the same workspace, so values left in the shared buffers by the first
    // run must not affect the result.
    for (int run = 0; run < 2; ++run)
    {
        // Clears the previous answer, so a run that wrote nothing could not pass on old values.
        std::fill (y.begin(), y.end(), -1.0f);
        m.predict_into (ws, inputs, outputs);
        EXPECT_LT (maxRelError (y, expected), 1e-5);
    }
}

TEST_P (LayerTest, SharedLayerCalledTwiceUsesOneWeightSet)
{
    // A layer with two inbound nodes is evaluated once per node.
    ModelTextBuilder b;
    b.input ("a", { 2 });
    b.input ("b", { 2 });
    // Written as raw JSON because the layer needs two inbound nodes, one reading a and one reading
    // b. Both compute 2·x0 + 3·x1 + 1, so (1, 1) gives 6 and (2, -1) gives 2.
    b.layers.push_back (R"({"class_name":"Dense","config":{"name":"d","units":1,"activation":"linear"},"name":"d","inbound_nodes":[[["a",0,0,{}]],[["b",0,0,{}]]]})");
    b.weights ("d", { { "weights", { 2, 3 } }, { "bias", { 1 } } });
    b.outputs ({ "d" });
    b.outputEntries.push_back ("d");
    // second output refers to node 1
    std::string text = b.text ("[[2],[2]]", "[[1],[1]]");
    const std::string second = "[\"d\",0,0],[\"d\",0,0]";
    // The builder lists node 0 for both outputs, and this turns the second into node 1. The search
    // text must match the builder's output exactly: if it is not found, replace throws
    // std::out_of_range.
    text.replace (text.find (second), second.size(), "[\"d\",0,0],[\"d\",1,0]");
    const auto y = evaluate (loadModel (text), { { 1, 1 }, { 2, -1 } });
    EXPECT_FLOAT_EQ (y[0][0], 6.0f);
    EXPECT_FLOAT_EQ (y[1][0], 2.0f);
}

TEST_P (LayerTest, NormalisationAfterAProducerKeepsEveryConsumersView)
{
    // Dense -> BN, where the Dense output is also a model output and feeds a second
    // layer: each consumer sees the values Keras defines for it.
    for (bool shared : { false, true })
    {
        SCOPED_TRACE (shared ? "Dense output shared" : "Dense output used by the normalisation only");
        ModelTextBuilder b;
        b.input ("x", { 3 });
        b.layer ("Dense", "d", R"({"units":4,"activation":"relu"})", { "x" });
        b.weights ("d", { { "weights", { 1, 0, 0, 1, 0, 1, 0, -1, 0, 0, 1, 2 } }, { "bias", { 0, 0, 0, 0.5f } } });
        b.layer ("BatchNormalization", "bn", R"({"axis":-1,"epsilon":0.001})", { "d" });
        // Unit 0 has its own mean and gamma and unit 2 its own beta, so a statistic applied to the
        // wrong unit changes the result.
        b.weights ("bn", { { "moving_mean", { 1, 0, 0, 0 } }, { "moving_variance", { 1, 1, 1, 1 } }, { "beta", { 0, 0, 1, 0 } },
                           { "gamma", { 2, 1, 1, 1 } } });
        if (shared)
        {
            b.layer ("Activation", "neg", R"({"activation":"linear"})", { "d" });
            b.outputs ({ "bn", "d", "neg" });
        }
        else b.outputs ({ "bn" });
        const auto m = loadModel (b.text ("[[3]]", shared ? "[[4],[4],[4]]" : "[[4]]"));
        const auto y = evaluate (m, { { 1, 2, 3 } });
        // W rows: x0 -> (1, 0, 0, 1), x1 -> (0, 1, 0, -1), x2 -> (0, 0, 1, 2)
        // d = relu(x·W + b) = (1, 2, 3, 1 - 2 + 6 + 0.5) = (1, 2, 3, 5.5)
        const std::vector<float> d { 1, 2, 3, 5.5f };
        const double s = 1.0 / std::sqrt (1.001);
        // The Dense value equals the moving mean, so the result is 0 whatever gamma is.
        EXPECT_NEAR (y[0][0], (1 - 1) * 2 * s, 1e-6);
        EXPECT_NEAR (y[0][1], 2 * s, 1e-5);
        EXPECT_NEAR (y[0][2], 3 * s + 1, 1e-5);
        EXPECT_NEAR (y[0][3], 5.5 * s, 1e-5);
        if (shared)
        {
            // Exact comparison works as these values have exact float forms. It fails if the
            // normalisation is written over the Dense output or merged into it: unit 0 would then
            // read 0 instead of 1.
            EXPECT_EQ (y[1], d);
            EXPECT_EQ (y[2], d);
        }
    }
}

// The one piece that holds a model's packed matrices: a large one starts on a 2 MB boundary
// (so it can sit in huge pages), whole huge pages or a tail of small pages after them, a small
// one on a 64-byte boundary; every value asked for can be written and read back.
TEST (WeightStore, HoldsEveryValueAtItsAlignment)
{
    // In bytes these run from 4 to 5 MB. The first two stay below the 1 MB mark where the expected
    // alignment changes; 300000 floats (1.2 MB) is the first above it.
    for (const std::size_t floats : { std::size_t (1), std::size_t (1000), std::size_t (300000),
                                      std::size_t (393216), std::size_t (655360), std::size_t (1310720) })
    {
        quenvald::nn::weight_store store (floats);
        const auto address = reinterpret_cast<std::uintptr_t> (store.data);
        const std::size_t huge = std::size_t (2) << 20;
        // The brackets around the conditional make it pick the divisor: 2 MB once the request
        // reaches half a huge page, 64 bytes below that.
        EXPECT_EQ (address % (floats * sizeof (float) >= huge / 2 ? huge : 64), 0u) << floats;
        EXPECT_GE (store.bytes, floats * sizeof (float));
        // Values up to 1020 are exact in float. As 1021 is odd, places a power of two apart hold
        // different values, so memory that overlapped at such a distance would show up. All writes
        // finish before the first read for the same reason.
        for (std::size_t i = 0; i < floats; ++i) store.data[i] = float (i % 1021);
        // Folding the comparisons into one flag gives a single failure per size instead of one per
        // float.
        bool same = true;
        for (std::size_t i = 0; i < floats; ++i) same = same && store.data[i] == float (i % 1021);
        EXPECT_TRUE (same) << floats;
    }
}
