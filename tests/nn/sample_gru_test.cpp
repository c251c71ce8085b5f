// The per-sample GRU kernel against a direct double-precision evaluation of the same cell.

#include "qvnn/SampleGru.h"

#include "alloc_counter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using quenvald::nn::SampleGru;
using Activation = SampleGru::Activation;

namespace
{
// The columns hold three blocks of U values: the update gate z from 0, the reset gate r from U and
// the candidate from 2 * U. Kernel, bias and recurrent weights share this layout.
constexpr int U = SampleGru::units;
constexpr int C = SampleGru::columns;

// Kernel and bias have one value per column, output one per unit. Recurrent is stored row by row,
// so the weight from unit k to column j is at k * C + j.
struct Weights
{
    std::vector<float> kernel, recurrent, bias, output;
};

// The same seed and scale repeat the same weights. The bias is drawn even for tests that ignore
// it, so cases with and without bias share all the other weights.
Weights randomWeights (unsigned seed, float scale)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-scale, scale);
    Weights w { std::vector<float> (C), std::vector<float> ((size_t) (U * C)), std::vector<float> (C), std::vector<float> (U) };
    for (auto* v : { &w.kernel, &w.recurrent, &w.bias, &w.output })
        for (auto& x : *v)
            x = d (rng);
    return w;
}

// The cell written out in double precision, one unit at a time, as the definition reads.
struct Reference
{
    Weights w;
    bool useBias;
    // The state carried from one step to the next, starting at zero. z and r are overwritten by
    // each step and kept as members so that a test can compare the gates too.
    std::vector<double> h = std::vector<double> (U, 0.0);
    std::vector<double> z = std::vector<double> (U), r = std::vector<double> (U);

    // Advances the cell by one sample and returns the output for the new state. Calls must follow
    // the order of the signal, as each one starts from the h left by the last.
    double step (double x)
    {
        auto sig = [] (double v) { return 1.0 / (1.0 + std::exp (-v)); };
        std::vector<double> a (C), g (C, 0.0);
        for (int j = 0; j < C; ++j)
            a[(size_t) j] = x * w.kernel[(size_t) j] + (useBias ? w.bias[(size_t) j] : 0.0);
        // The recurrent sums are finished before any unit is updated. The loop below overwrites h
        // in place, so merging the two would mix new states into the sums of later units.
        for (int k = 0; k < U; ++k)
            for (int j = 0; j < C; ++j)
                g[(size_t) j] += h[(size_t) k] * w.recurrent[(size_t) (k * C + j)];
        double y = 0.0;
        for (int i = 0; i < U; ++i)
        {
            z[(size_t) i] = sig (a[(size_t) i] + g[(size_t) i]);
            r[(size_t) i] = sig (a[(size_t) (U + i)] + g[(size_t) (U + i)]);
            // The reset gate scales the finished recurrent sum, not the state before the matrix
            // product. The two forms give different results, so the kernel has to use this one as
            // well.
            const double c = std::tanh (a[(size_t) (2 * U + i)] + r[(size_t) i] * g[(size_t) (2 * U + i)]);
            // z is the share of the old state that is kept. With h = 0.5, c = -1 and z = 0.8 the
            // new state is 0.4 - 0.2 = 0.2.
            h[(size_t) i] = z[(size_t) i] * h[(size_t) i] + (1.0 - z[(size_t) i]) * c;
            y += h[(size_t) i] * w.output[(size_t) i];
        }
        return y;
    }
};

std::vector<float> testSignal (int n, unsigned seed)
{
    // Sines and noise bursts from a whisper to far past full scale (the preamps drive hard).
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        // The level changes every 500 samples in seven steps, the exponent going from -3 to 1.5 by
        // 0.75, so from 0.001 to about 31.6. The pattern repeats after 3500 samples.
        const float level = std::pow (10.0f, -3.0f + 4.5f * (float) ((i / 500) % 7) / 6.0f);
        // Each level lasts for 250 samples of sine and then 250 of noise. Short signals stay
        // quiet: the first 500 samples are all at level 0.001.
        x[(size_t) i] = level * ((i / 250) % 2 == 0 ? std::sin (0.05f * (float) i) : 0.3f * noise (rng));
    }
    return x;
}

struct Case
{
    Activation activation;
    bool useBias;
    double tolerance; // against the double-precision cell
};
} // namespace

class SampleGruAgainstReference : public ::testing::TestWithParam<Case>
{
};

TEST_P (SampleGruAgainstReference, OutputsGatesAndStateFollowTheCell)
{
    const auto c = GetParam();
    const auto w = randomWeights (7, 0.7f);
    SampleGru gru;
    // The case without bias passes a null pointer here and also turns the bias off in the options,
    // so the two calls have to agree.
    gru.setWeights (w.kernel.data(), w.recurrent.data(), c.useBias ? w.bias.data() : nullptr, w.output.data());
    gru.setOptions ({ c.useBias, c.activation });
    Reference ref { w, c.useBias };

    // 4000 samples run through all seven levels once and then start over at the quietest, so the
    // state also has to recover from the loudest passage.
    const auto x = testSignal (4000, 3);
    double worst = 0.0, worstGate = 0.0;
    for (float v : x)
    {
        const float y = gru.step (v);
        const double want = ref.step (v);
        worst = std::max (worst, std::abs ((double) y - want));
        // The gates are compared after every sample, because the next step overwrites them.
        // gateValues() holds z in its first U entries and r in the next U.
        for (int i = 0; i < U; ++i)
        {
            worstGate = std::max (worstGate, std::abs ((double) gru.gateValues()[i] - ref.z[(size_t) i]));
            worstGate = std::max (worstGate, std::abs ((double) gru.gateValues()[U + i] - ref.r[(size_t) i]));
        }
    }
    EXPECT_LT (worst, c.tolerance);
    EXPECT_LT (worstGate, c.tolerance);
    for (int i = 0; i < U; ++i)
        EXPECT_NEAR (gru.state()[i], ref.h[(size_t) i], c.tolerance);
}

// The fast case gets a far wider limit because its functions are approximations: at 4.5 the
// sigmoid is about 0.98901, while fastSigmoid is expected to give 0.98645.
INSTANTIATE_TEST_SUITE_P (Activations, SampleGruAgainstReference,
                          ::testing::Values (Case { Activation::exact, false, 2e-5 }, Case { Activation::exact, true, 2e-5 },
                                             Case { Activation::libm, false, 2e-5 }, Case { Activation::libm, true, 2e-5 },
                                             Case { Activation::single, false, 2e-5 }, Case { Activation::single, true, 2e-5 },
                                             Case { Activation::fast, true, 5e-2 }));

TEST (SampleGru, ExactAndSingleActivationsAreTheSinglePrecisionFunctions)
{
    // One step from the zero state with a single non-zero input weight per column isolates
    // sigmoid (gates) and tanh (candidate): compare with the correctly rounded values. Exact
    // stays within one rounding step, single within two.
    std::vector<float> kernel (C, 1.0f), recurrent ((size_t) (U * C), 0.0f), output (U, 0.0f);
    output[0] = 1.0f;
    // The gap from |v| to the next float towards 2. This is the upward gap only for magnitudes
    // below 2, which holds here since sigmoid and tanh values never exceed 1.
    auto ulp = [] (float v) { return std::nextafter (std::abs (v), 2.0f) - std::abs (v); };
    std::vector<float> inputs;
    for (float v = -30.0f; v <= 30.0f; v += 0.01237f)
        inputs.push_back (v);
    // Tiny and far-out values: the single-precision tanh keeps its relative accuracy near 0.
    std::vector<float> tiny;
    // About fifty magnitudes, each 3.7 times the last, to cover many decades with few steps.
    for (float m = 1e-30f; m < 1e-2f; m *= 3.7f)
        for (float sign : { -1.0f, 1.0f })
            tiny.push_back (sign * m);
    for (auto [activation, steps] : { std::pair { Activation::exact, 1.0f }, std::pair { Activation::single, 2.0f } })
    {
        SampleGru gru;
        gru.setWeights (kernel.data(), recurrent.data(), nullptr, output.data());
        gru.setOptions ({ false, activation });
        auto check = [&] (float v)
        {
            // Every check starts from h = 0. With kernel weights of 1, no bias and no recurrent
            // weights, each column then sees v itself, so z is the sigmoid of v.
            gru.reset();
            gru.step (v);
            const float wantSig = (float) (1.0L / (1.0L + std::exp (-(long double) v)));
            const float z = gru.gateValues()[0];
            EXPECT_LE (std::abs (z - wantSig), steps * ulp (wantSig)) << v;
            // From the zero state h = (1 - z) * tanh (v): recover the candidate where z leaves room.
            if (z < 0.99f)
            {
                // Dividing by 1 - z magnifies the rounding error of h: twofold at z = 0.5, but a
                // hundredfold at 0.99, which is why larger z is left out.
                const double c = (double) gru.state()[0] / (1.0 - (double) z);
                EXPECT_NEAR (c, std::tanh ((double) v), 8.0 * ulp ((float) std::tanh (v)) + 1e-12) << v;
            }
        };
        for (float v : inputs)
            check (v);
        if (activation == Activation::single)
        {
            for (float v : tiny)
            {
                check (v);
                const double c = (double) gru.state()[0] / (1.0 - (double) gru.gateValues()[0]);
                // A relative check, because the absolute margin of 1e-12 in check() would accept a
                // candidate of 0 for an input such as 1e-30.
                EXPECT_NEAR (c / std::tanh ((double) v), 1.0, 1e-6) << v;
            }
            // Far out: sigmoid values below 1.6e-38 come out as 0; tanh saturates.
            for (float v : { -200.0f, -88.0f, -87.5f, 88.0f, 200.0f })
            {
                gru.reset();
                gru.step (v);
                // The margin lets a tiny sigmoid come out as 0: at -88 the true value is about
                // 6e-39. At 88 and 200 it still demands exactly 1.
                EXPECT_NEAR (gru.gateValues()[0], 1.0 / (1.0 + std::exp (-(double) v)), 1.7e-38) << v;
                EXPECT_EQ (gru.state()[0], v > 0.0f ? 0.0f : -1.0f) << v; // z = 1 keeps h = 0; z = 0 takes tanh = -1
            }
        }
    }
}

TEST (SampleGru, FastActivationsKeepTheirBreakpoints)
{
    EXPECT_FLOAT_EQ (SampleGru::fastSigmoid (0.0f), 0.499985f);
    EXPECT_EQ (SampleGru::fastSigmoid (9.0f), 1.0f);
    EXPECT_EQ (SampleGru::fastSigmoid (-9.0f), 0.0f);
    // This and the next check pin both sides of the breakpoint: 4.5 itself belongs to the lower
    // piece, and just above it the value jumps by about 0.0045.
    EXPECT_NEAR (SampleGru::fastSigmoid (4.5f), 0.98645f, 1e-4f);
    EXPECT_NEAR (SampleGru::fastSigmoid (4.5001f), 0.99096f, 1e-4f);
    EXPECT_EQ (SampleGru::fastTanh (0.0f), 0.0f);
    for (float x : { 0.1f, 1.0f, 3.0f, 40.0f })
        EXPECT_EQ (SampleGru::fastTanh (-x), -SampleGru::fastTanh (x));
}

TEST (SampleGru, SilenceStaysExactlySilentAndBlocksSplitFreely)
{
    const auto w = randomWeights (11, 0.7f);
    SampleGru a, b;
    a.setWeights (w.kernel.data(), w.recurrent.data(), nullptr, w.output.data());
    b.setWeights (w.kernel.data(), w.recurrent.data(), nullptr, w.output.data());

    std::vector<float> zeros (64, 0.0f);
    // Input and output are the same buffer. With no bias, zero input and zero state make every sum
    // 0, so the candidate is tanh (0) = 0 and h stays at 0.
    a.process (zeros.data(), zeros.data(), 64);
    for (float v : zeros)
        EXPECT_EQ (v, 0.0f);
    for (int i = 0; i < U; ++i)
    {
        EXPECT_EQ (a.state()[i], 0.0f);
        EXPECT_EQ (a.gateValues()[i], 0.5f);
    }

    auto x = testSignal (512, 5);
    std::vector<float> whole (x), split (x);
    a.reset();
    a.process (whole.data(), whole.data(), 512);
    // b has not run yet and a was just reset, so both start from the same state. Bit-equal results
    // need the state to carry over unchanged between the two calls.
    b.process (split.data(), split.data(), 256);
    b.process (split.data() + 256, split.data() + 256, 256);
    EXPECT_EQ (whole, split);
}

TEST (SampleGru, NonFiniteInputResetsTheStateAtOnce)
{
    const auto w = randomWeights (13, 0.7f);
    SampleGru gru, fresh;
    gru.setWeights (w.kernel.data(), w.recurrent.data(), w.bias.data(), w.output.data());
    fresh.setWeights (w.kernel.data(), w.recurrent.data(), w.bias.data(), w.output.data());
    const auto x = testSignal (300, 9);
    for (auto activation : { Activation::exact, Activation::single })
    {
        // Both networks still hold the state of the previous activation's pass, so they are reset
        // before the options change.
        gru.reset();
        fresh.reset();
        gru.setOptions ({ true, activation });
        fresh.setOptions ({ true, activation });
        for (int i = 0; i < 100; ++i)
            gru.step (x[(size_t) i]);
        for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity() })
        {
            const float y = gru.step (bad);
            EXPECT_TRUE (std::isfinite (y));
        }
        // Infinity drives the gates to their limits (a finite state); NaN resets it. Either way
        // a reset now gives the fresh network's outputs.
        gru.step (std::numeric_limits<float>::quiet_NaN());
        // fresh never saw the first 100 samples, so exact equality from here on shows that neither
        // they nor the bad inputs left a trace in gru.
        for (int i = 100; i < 300; ++i)
            ASSERT_EQ (gru.step (x[(size_t) i]), fresh.step (x[(size_t) i])) << i;
    }
}

TEST (SampleGru, StepsAllocateNothing)
{
    const auto w = randomWeights (17, 0.7f);
    SampleGru gru;
    gru.setWeights (w.kernel.data(), w.recurrent.data(), nullptr, w.output.data());
    auto x = testSignal (1024, 1);
    // The weights, the network and the signal are set up before counting starts, while switching
    // the activation inside the loop is counted as well.
    quenvald::test::AllocationScope scope;
    for (auto a : { Activation::exact, Activation::libm, Activation::fast, Activation::single })
    {
        gru.setOptions ({ false, a });
        // Processing in place feeds each activation the output of the one before. That is fine
        // here, because only the allocation count is checked.
        gru.process (x.data(), x.data(), 1024);
    }
    EXPECT_EQ (scope.count(), 0u);
}
