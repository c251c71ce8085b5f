#include "qvnn/SampleGru.h"

#include <cmath>
#include <cstring>

// The step is compiled for the baseline and for AVX2 with FMA; the loader picks the one the
// processor runs (GNU indirect functions).
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && ! defined(__SANITIZE_ADDRESS__) \
    && ! defined(__SANITIZE_THREAD__)
 #define QV_GRU_CLONES __attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#else
 #define QV_GRU_CLONES
#endif

#define QV_INLINE inline __attribute__ ((always_inline))

// The four-lane helpers below are always inlined, so no vector crosses a call boundary.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quenvald::nn
{
namespace
{
    constexpr int U = SampleGru::units;
    constexpr int C = SampleGru::columns;

    // Four lanes at a time (GNU vector extensions: AVX registers in the AVX2 clone, SSE pairs
    // otherwise).
    typedef double D4 __attribute__ ((vector_size (32)));
    typedef long long I4 __attribute__ ((vector_size (32)));
    typedef float F4 __attribute__ ((vector_size (16)));

    QV_INLINE D4 broadcast (double v) noexcept { return D4 { v, v, v, v }; }

    // e^x in double precision for |x| <= 708 (relative error about 1e-15): reduction by
    // multiples of ln 2, a degree-11 Taylor polynomial, and the power of two put into the
    // exponent bits.
    QV_INLINE D4 expDouble4 (D4 x) noexcept
    {
        const D4 lo = broadcast (-708.0), hi = broadcast (708.0);
        x = x < lo ? lo : x;
        x = x > hi ? hi : x;
        const D4 shifter = broadcast (6755399441055744.0);
        const D4 kd = x * 1.4426950408889634 + shifter;
        const D4 k = kd - shifter;
        const D4 r = (x - k * 0.6931471805598903) - k * 5.497923018708371e-14;
        D4 p = broadcast (1.0 / 39916800.0);
        p = p * r + 1.0 / 3628800.0;
        p = p * r + 1.0 / 362880.0;
        p = p * r + 1.0 / 40320.0;
        p = p * r + 1.0 / 5040.0;
        p = p * r + 1.0 / 720.0;
        p = p * r + 1.0 / 120.0;
        p = p * r + 1.0 / 24.0;
        p = p * r + 1.0 / 6.0;
        p = p * r + 0.5;
        p = p * r + 1.0;
        p = p * r + 1.0;
        const I4 bits = (((I4) kd) - ((I4) shifter) + 1023) << 52;
        return p * (D4) bits;
    }

    QV_INLINE D4 load4 (const float* src) noexcept
    {
        F4 f;
        std::memcpy (&f, src, sizeof f);
        return __builtin_convertvector (f, D4);
    }

    QV_INLINE void store4 (float* dst, D4 v) noexcept
    {
        const F4 f = __builtin_convertvector (v, F4);
        std::memcpy (dst, &f, sizeof f);
    }

    // sigmoid of n values (n a multiple of 4), rounded to single precision.
    QV_INLINE void sigmoid4 (const float* in, float* out, int n) noexcept
    {
        for (int j = 0; j < n; j += 4)
            store4 (out + j, 1.0 / (1.0 + expDouble4 (-load4 (in + j))));
    }

    // tanh of n values (n a multiple of 4), rounded to single precision.
    QV_INLINE void tanh4 (const float* in, float* out, int n) noexcept
    {
        const D4 zero = broadcast (0.0);
        for (int j = 0; j < n; j += 4)
        {
            const D4 v = load4 (in + j);
            const D4 a = v < zero ? -v : v;
            const D4 e = expDouble4 (-2.0 * a);
            const D4 t = (1.0 - e) / (1.0 + e);
            store4 (out + j, v < zero ? -t : t);
        }
    }

    // Eight single-precision lanes.
    typedef float F8 __attribute__ ((vector_size (32)));
    typedef unsigned U8 __attribute__ ((vector_size (32)));

    // (A scalar added to a zero vector becomes one broadcast instruction; GCC 12 builds the
    // initialiser list { v, v, ... } lane by lane.)
    QV_INLINE F8 broadcast8 (float v) noexcept { return F8 {} + v; }

    QV_INLINE F8 load8 (const float* src) noexcept
    {
        F8 f;
        std::memcpy (&f, src, sizeof f);
        return f;
    }

    QV_INLINE void store8 (float* dst, F8 v) noexcept { std::memcpy (dst, &v, sizeof v); }

    // e^-a for 0 <= a <= 87 (a is clamped there), split as scale * (1 + p) with scale = 2^-k
    // and p = e^r - 1, |r| <= ln 2 / 2: the reduction by multiples of ln 2 in two parts (the
    // first exact), p a degree-7 polynomial. Keeping p apart lets 1 - e^-a be formed without
    // cancellation (for k = 0 it is -p).
    QV_INLINE void expNegative8 (F8 a, F8& scale, F8& p) noexcept
    {
        const F8 top = broadcast8 (87.0f);
        a = a > top ? top : a;
        const F8 shifter = broadcast8 (12582912.0f); // 1.5 * 2^23: rounds to an integer
        const F8 kd = a * -1.44269504f + shifter;
        const F8 k = kd - shifter;
        const F8 r = (-a - k * 0.693359375f) - k * -2.12194440e-4f;
        F8 q = broadcast8 (1.0f / 5040.0f);
        q = q * r + 1.0f / 720.0f;
        q = q * r + 1.0f / 120.0f;
        q = q * r + 1.0f / 24.0f;
        q = q * r + 1.0f / 6.0f;
        q = q * r + 0.5f;
        p = (r * r) * q + r;
        const U8 bits = (((U8) kd) - ((U8) shifter) + 127u) << 23; // unsigned: defined for any input
        scale = (F8) bits;
    }

    // sigmoid (v) = 1 / (1 + e) for v >= 0 and e / (1 + e) below, e = e^-|v|: both forms
    // without cancellation. Values below e^-87 (about 1.6e-38) come out as 0.
    QV_INLINE F8 sigmoidSingle8 (F8 v) noexcept
    {
        const F8 zero = broadcast8 (0.0f);
        F8 scale, p;
        expNegative8 (v < zero ? -v : v, scale, p);
        const F8 e = scale * p + scale;
        const F8 s = (v < zero ? e : broadcast8 (1.0f)) / (e + 1.0f);
        return v < broadcast8 (-87.0f) ? zero : s;
    }

    // tanh (v) = sign (v) (1 - e) / (1 + e), e = e^-2|v|, 1 - e from the split form.
    QV_INLINE F8 tanhSingle8 (F8 v) noexcept
    {
        const F8 zero = broadcast8 (0.0f);
        F8 scale, p;
        expNegative8 (v < zero ? -2.0f * v : 2.0f * v, scale, p);
        const F8 sp = scale * p;
        const F8 t = ((1.0f - scale) - sp) / ((1.0f + scale) + sp);
        return v < zero ? -t : t;
    }

    QV_INLINE float fastSigmoidImpl (float x) noexcept
    {
        const float ax = std::fabs (x);
        const double xd = x;
        const double x2 = (double) (x * x);
        if (ax > 8.713655f)
            return x > 0.0f ? 1.0f : 0.0f;
        if (ax > 4.5f)
        {
            const double y = ((x2 * 3.2e-7 - 8.544e-5) * x2 + 0.00999869) * xd;
            return (float) (x > 0.0f ? y + 0.953157 : y + 0.046843);
        }
        return (float) ((((((3.6e-6 - x2 * 5e-8) * x2 - 0.00010621) * x2 + 0.0017541) * x2 - 0.0204566) * x2
                         + 0.24990936)
                            * xd
                        + 0.499985);
    }

    QV_INLINE float fastTanhImpl (float x) noexcept
    {
        const float a = std::fabs (x);
        const float x2 = x * x;
        const float num = ((a * 0.82122666f + 0.89322984f) * x2 + (a * 2.4555075f + 2.4555075f)) * x;
        const float den = std::fabs (x * 0.81464273f * a + x) * (x2 + 2.4450665f) + 2.4450665f;
        return num / den;
    }

    struct StepArgs
    {
        const float* W;
        const float* Uk;
        const float* b;
        const float* wOut;
        float* h;
        float* gates;
        bool useBias;
        SampleGru::Activation activation;
    };

    QV_GRU_CLONES float stepKernel (const StepArgs& s, float x) noexcept
    {
        alignas (64) float a[C];
        alignas (64) float g[C];

        if (s.useBias)
            for (int j = 0; j < C; ++j)
                a[j] = x * s.W[j] + s.b[j];
        else
            for (int j = 0; j < C; ++j)
                a[j] = x * s.W[j];

        // g = h * U with the nine eight-lane column groups held in registers.
        {
            typedef float G8 __attribute__ ((vector_size (32)));
            G8 acc[C / 8] = {};
            for (int k = 0; k < U; ++k)
            {
                const float hk = s.h[k];
                const G8 hv = { hk, hk, hk, hk, hk, hk, hk, hk };
                const float* row = s.Uk + k * C;
                for (int m = 0; m < C / 8; ++m)
                {
                    G8 r;
                    std::memcpy (&r, row + 8 * m, sizeof r);
                    acc[m] += hv * r;
                }
            }
            std::memcpy (g, acc, sizeof acc);
        }

        alignas (64) float pre[2 * U];
        for (int j = 0; j < 2 * U; ++j)
            pre[j] = a[j] + g[j];

        alignas (64) float c[U];
        float* gates = s.gates;

        switch (s.activation)
        {
            case SampleGru::Activation::single: // (has its own kernel)
            case SampleGru::Activation::exact:
            {
                sigmoid4 (pre, gates, 2 * U);
                alignas (64) float cin[U];
                for (int i = 0; i < U; ++i)
                    cin[i] = a[2 * U + i] + gates[U + i] * g[2 * U + i];
                tanh4 (cin, c, U);
                break;
            }
            case SampleGru::Activation::libm:
                for (int j = 0; j < 2 * U; ++j)
                    gates[j] = (float) (1.0 / ((double) expf (-pre[j]) + 1.0));
                for (int i = 0; i < U; ++i)
                    c[i] = tanhf (a[2 * U + i] + gates[U + i] * g[2 * U + i]);
                break;
            case SampleGru::Activation::fast:
                for (int j = 0; j < 2 * U; ++j)
                    gates[j] = fastSigmoidImpl (pre[j]);
                for (int i = 0; i < U; ++i)
                    c[i] = fastTanhImpl (a[2 * U + i] + gates[U + i] * g[2 * U + i]);
                break;
        }

        float y = 0.0f;
        for (int i = 0; i < U; ++i)
        {
            const float z = gates[i];
            const float hn = z * s.h[i] + (1.0f - z) * c[i];
            s.h[i] = hn;
            y += hn * s.wOut[i];
        }
        return y;
    }

    // The single-precision step: eight lanes throughout, the input term folded into the gate
    // accumulators, reset gates and candidate first (the candidate waits for them), update
    // gates last (needed only for the new state).
    QV_GRU_CLONES float singleStepKernel (const StepArgs& s, float x) noexcept
    {
        // Column groups of eight: 0-2 update gates z, 3-5 reset gates r, 6-8 candidate.
        constexpr int groups = C / 8;
        const F8 xv = broadcast8 (x);

        F8 acc[groups];
        for (int m = 0; m < 6; ++m)
            acc[m] = s.useBias ? xv * load8 (s.W + 8 * m) + load8 (s.b + 8 * m) : xv * load8 (s.W + 8 * m);
        for (int m = 6; m < groups; ++m)
            acc[m] = F8 {};
        for (int k = 0; k < U; ++k)
        {
            const F8 hv = broadcast8 (s.h[k]);
            const float* row = s.Uk + k * C;
            for (int m = 0; m < groups; ++m)
                acc[m] += hv * load8 (row + 8 * m);
        }

        float* gates = s.gates;
        F8 c[3];
        for (int m = 0; m < 3; ++m)
        {
            const F8 r = sigmoidSingle8 (acc[3 + m]);
            store8 (gates + U + 8 * m, r);
            F8 a = xv * load8 (s.W + 2 * U + 8 * m);
            if (s.useBias)
                a += load8 (s.b + 2 * U + 8 * m);
            c[m] = tanhSingle8 (a + r * acc[6 + m]);
        }

        // h = z * h + (1 - z) * c, y = h . wOut
        F8 yv {};
        for (int m = 0; m < 3; ++m)
        {
            const F8 z = sigmoidSingle8 (acc[m]);
            store8 (gates + 8 * m, z);
            const F8 hn = z * load8 (s.h + 8 * m) + (1.0f - z) * c[m];
            store8 (s.h + 8 * m, hn);
            yv += hn * load8 (s.wOut + 8 * m);
        }
        float y = 0.0f;
        for (int i = 0; i < 8; ++i)
            y += yv[i];
        return y;
    }
} // namespace

SampleGru::SampleGru() noexcept = default;

void SampleGru::setWeights (const float* kernel, const float* recurrent, const float* b, const float* output) noexcept
{
    std::memcpy (inputKernel.data(), kernel, sizeof (float) * (size_t) columns);
    std::memcpy (recurrentKernel.data(), recurrent, sizeof (float) * (size_t) (units * columns));
    if (b != nullptr)
        std::memcpy (bias.data(), b, sizeof (float) * (size_t) columns);
    else
        bias.fill (0.0f);
    std::memcpy (outputWeights.data(), output, sizeof (float) * (size_t) units);
}

void SampleGru::setWeights (const float* table) noexcept
{
    setWeights (table, table + columns, nullptr, table + columns + units * columns);
}

void SampleGru::reset() noexcept
{
    h.fill (0.0f);
    gates.fill (0.0f);
}

float SampleGru::step (float x) noexcept
{
    const StepArgs args { inputKernel.data(), recurrentKernel.data(), bias.data(), outputWeights.data(),
                          h.data(),           gates.data(),           options.useBias, options.activation };
    const float y = options.activation == Activation::single ? singleStepKernel (args, x) : stepKernel (args, x);

    if (! std::isfinite (y))
    {
        reset();
        return 0.0f;
    }
    return y;
}

void SampleGru::process (const float* in, float* out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = step (in[i]);
}

float SampleGru::fastSigmoid (float x) noexcept { return fastSigmoidImpl (x); }
float SampleGru::fastTanh (float x) noexcept { return fastTanhImpl (x); }
} // namespace quenvald::nn
