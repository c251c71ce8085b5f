#include "tarnavel/DenoiseGainSmoothing.h"

#include "quenvald/RealFft.h"

#include "alloc_counter.h"
#include "test_signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace tarnavel;

namespace
{
// The smoothing worked out independently in double precision with plain DFTs: magnitudes
// extended from bin 393, inverse transform, fade of lags 64..255, cut of lags 256..1023,
// forward transform, -ln |X|.
std::vector<double> referenceSmoothing (const std::vector<float>& g)
{
    const int n = 2048;
    std::vector<double> m (1025);
    for (int k = 0; k < 1025; ++k)
        m[(size_t) k] = std::exp (-(double) g[(size_t) std::min (k, 393)]);

    std::vector<double> h ((size_t) n);
    for (int t = 0; t < n; ++t)
    {
        double s = m[0] + m[1024] * (t % 2 ? -1.0 : 1.0);
        for (int k = 1; k < 1024; ++k)
            s += 2.0 * m[(size_t) k] * std::cos (2.0 * test::pi * k * t / n);
        h[(size_t) t] = s / n;
    }
    for (int lag = 1; lag < 1024; ++lag)
    {
        const double w = lag < 64 ? 1.0 : lag < 256 ? (256.0 - lag) / 192.0 : 0.0;
        h[(size_t) lag] *= w;
        h[(size_t) (n - lag)] *= w;
    }

    std::vector<double> out (394);
    for (int k = 0; k < 394; ++k)
    {
        double re = 0, im = 0;
        for (int t = 0; t < n; ++t)
        {
            re += h[(size_t) t] * std::cos (2.0 * test::pi * k * t / n);
            im -= h[(size_t) t] * std::sin (2.0 * test::pi * k * t / n);
        }
        out[(size_t) k] = -std::log (std::sqrt (re * re + im * im));
    }
    return out;
}

struct Smoother
{
    quenvald::RealFft fft { 11 };
    DenoiseSmoothingBuffers work;

    std::vector<float> run (std::vector<float> g)
    {
        smoothDenoiseGains (g.data(), fft, work);
        return g;
    }
};
} // namespace

// Flat curves have a one-sample impulse response, which the taper leaves alone; a magnitude of
// zero or not a number everywhere gives the fallback 5.
TEST (DenoiseGainSmoothingTest, FlatCurvesAndFallback)
{
    Smoother s;
    const struct
    {
        float in, out;
    } cases[] = { { 0.0f, 0.0f }, { 0.7f, 0.7f }, { 2.5f, 2.5f }, { -0.3f, -0.3f }, { 200.0f, 5.0f },
                  { NAN, 5.0f }, { INFINITY, 5.0f } };

    for (const auto& c : cases)
    {
        const auto out = s.run (std::vector<float> (394, c.in));
        for (int k = 0; k < 394; ++k)
            ASSERT_NEAR (out[(size_t) k], c.out, 1.0e-5) << "input " << c.in << " bin " << k;
    }
}

// Against the double-precision reference on shaped inputs: a smooth random curve, a spike in
// the middle, a spike at bin 393 alone and a step at the top. Bin 393 takes part in the
// smoothing like every other bin and carries on over bins 394..1024.
TEST (DenoiseGainSmoothingTest, MatchesTheTaperedImpulseResponse)
{
    Smoother s;
    std::vector<std::vector<float>> inputs;

    std::vector<float> smooth (394);
    test::Random r (5);
    double v = 1.0;
    for (auto& x : smooth)
    {
        v = std::clamp (v + 0.2 * r.uniform(), 0.0, 2.5);
        x = (float) v;
    }
    inputs.push_back (smooth);

    std::vector<float> spike (394, 0.2f);
    spike[200] = 2.0f;
    inputs.push_back (spike);

    std::vector<float> top (394, 0.0f);
    top[393] = 2.0f;
    inputs.push_back (top);

    std::vector<float> step (394, 0.1f);
    for (int k = 300; k < 394; ++k)
        step[(size_t) k] = 1.5f;
    inputs.push_back (step);

    for (size_t i = 0; i < inputs.size(); ++i)
    {
        const auto expected = referenceSmoothing (inputs[i]);
        const auto out = s.run (inputs[i]);
        for (int k = 0; k < 394; ++k)
            ASSERT_NEAR (out[(size_t) k], expected[(size_t) k], 2.0e-4) << "input " << i << " bin " << k;
    }

    // The spike spreads and its peak falls.
    const auto spread = s.run (spike);
    EXPECT_LT (spread[200], 1.9f);
    EXPECT_GT (spread[203], 0.25f);
    EXPECT_GT (spread[197], 0.25f);

    // Bin 393 (continued over 394..1024): its value is smoothed towards its neighbours, and they move towards it.
    const auto topOut = s.run (top);
    EXPECT_LT (topOut[393], 1.9f);
    EXPECT_GT (topOut[392], 0.05f);
    EXPECT_NEAR (topOut[100], 0.0f, 2.0e-3f);
}

TEST (DenoiseGainSmoothingTest, NoAllocationAndWrongPlanLeavesGains)
{
    Smoother s;
    std::vector<float> g (394, 0.4f);
    g[10] = 1.0f;
    quenvald::test::AllocationScope scope;
    smoothDenoiseGains (g.data(), s.fft, s.work);
    EXPECT_EQ (scope.count(), 0u);

    quenvald::RealFft other (10);
    std::vector<float> h (394, 0.4f);
    h[10] = 1.0f;
    smoothDenoiseGains (h.data(), other, s.work);
    EXPECT_EQ (h[10], 1.0f);
}
