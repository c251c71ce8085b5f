/*
 * Advances a gated recurrent layer of 24 units by one sample and, on request, returns a weighted
 * sum of the new state. setWeights() copies the weights into the object; step() and
 * stepWithReadOut() then pass them, with a state array owned by the caller, to one of two builds
 * of the same vector kernel, picked once when the program loads. The kernel updates that array in
 * place, so the object itself remembers nothing between samples. The scalar fastSigmoid() and
 * fastTanh() repeat the formulas of the kernel's fast activations but are not called by it, so a
 * changed coefficient has to be changed in both places.
 */
#include "ulvento/GruStep24.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace ulvento
{
// Approximates 1 / (1 + e^-x) in three ranges of |x|: a polynomial up to 4.5, a shorter one with
// an offset up to 8.713655, and a constant beyond that. NaN fails both range tests and comes out
// of the inner polynomial as NaN.
float fastSigmoid (float x) noexcept
{
    const float ax = std::fabs (x);
    const float x2f = x * x;
    // The square is rounded to single first and only then widened, and the polynomials run in
    // double. The kernel's version stays in single throughout, so the two can differ in the last
    // bits.
    const double xd = (double) x, x2 = (double) x2f;

    // This test has to come before the one for 4.5, which is true here as well. It also catches
    // infinities, which would otherwise turn the polynomial below into an infinite result.
    if (ax > 8.713655f)
        return x > 0.0f ? 1.0f : 0.0f;

    if (ax > 4.5f)
    {
        // Odd in x, so the sign of x carries through and only the offset depends on the side. For
        // x = 5: (25 * 3.2e-7 - 8.544e-5) * 25 + 0.00999869 = 0.0080627, times 5 is 0.0403.
        const double y = ((x2 * 3.2e-7 - 8.544e-5) * x2 + 0.00999869) * xd;
        // The two offsets add up to 1, which keeps f(-x) = 1 - f(x) in this range. x = 5 gives
        // 0.0403 + 0.953157 = 0.9935, x = -5 gives 0.0065.
        return (float) (x > 0.0f ? y + 0.953157 : y + 0.046843);
    }

    // Horner form in x squared, multiplied by x at the end, so apart from the constant the
    // polynomial is odd. x = 1 gives 0.2311 + 0.499985 = 0.7311. At x = 0 the result is 0.499985,
    // not exactly one half.
    return (float) ((((((3.6e-6 - x2 * 5e-8) * x2 - 0.00010621) * x2 + 0.0017541) * x2 - 0.0204566) * x2 + 0.24990936) * xd
                    + 0.499985);
}

// Rational approximation of tanh: the numerator is odd and the denominator even, so the result
// keeps the sign of x, and 0 gives exactly 0. x = 1 gives 6.6255 / 8.6966 = 0.7618. TubeModel also
// applies it to half the scaled sample before the cell sees it.
float fastTanh (float x) noexcept
{
    const float a = std::fabs (x);
    const float x2 = x * x;
    const float numerator = ((a * 0.82122666f + 0.89322984f) * x2 + (a * 2.4555075f + 2.4555075f)) * x;
    // Both terms are non-negative and the last is 2.4450665, so the division can't meet a zero.
    const float denominator = std::fabs (x * 0.81464273f * a + x) * (x2 + 2.4450665f) + 2.4450665f;
    // The quotient is not clamped. For large |x| the fourth powers dominate and it tends to
    // 0.82122666 / 0.81464273, about 1.008, so callers can't rely on a magnitude of at most 1.
    return numerator / denominator;
}

namespace
{
    // The kernel is written once on GCC vector types of N lanes and compiled for two targets.
    template <int N>
    struct Lanes
    {
        // vector_size counts bytes, hence N * 4 for N floats.
        typedef float V __attribute__ ((vector_size (N * 4)));
        // Has the same lane count and width as V, because the kernel casts between the two bit for
        // bit. Comparing two V gives all-ones or all-zeros lanes that select() uses as masks, and
        // vexp() builds powers of two as bits: for x = 1, k is 1 and (1 + 127) << 23 is the
        // pattern of 2.0f.
        typedef int I __attribute__ ((vector_size (N * 4)));
    };

// First sums the old state times the recurrent rows into g, 72 values: update gate, reset gate,
// candidate, 24 each. This must finish before the second loop, which overwrites h. The reset gate
// scales the candidate's finished recurrent sum, not the state going into it. The update gate z
// weights the old state: z = 0.75, old 0.4 and candidate -0.2 give 0.3 - 0.05 = 0.25. N must
// divide 24. The limits of ±88 in vexp() keep the exponent field within 0 to 254, so the result
// stays finite. The expanding function has to supply N, wts, input, h, readOut and exact.
#define QV_GRU_KERNEL_BODY                                                                                             \
    using V = typename Lanes<N>::V;                                                                                    \
    using I = typename Lanes<N>::I;                                                                                    \
    constexpr int units = GruStep24::units;                                                                            \
    constexpr int width = GruStep24::width;                                                                            \
    constexpr int perRow = width / N;                                                                                  \
    constexpr int perGate = units / N;                                                                                 \
                                                                                                                       \
    auto load = [&] (const float* src) { V v; std::memcpy (&v, src, sizeof (V)); return v; };                              \
    auto store = [&] (float* dst, V v) { std::memcpy (dst, &v, sizeof (V)); };                                             \
    auto splat = [&] (float f) { return V {} + f; };                                                                    \
    auto select = [&] (I mask, V a, V b) { return (V) (((I) a & mask) | ((I) b & ~mask)); };                           \
    auto vabs = [&] (V v) { return (V) ((I) v & (I {} + 0x7fffffff)); };                                               \
                                                                                                                       \
    /* exp to about 2 ulp: 2^k * p(r), r in [-ln2/2, ln2/2] */                                                         \
    auto vexp = [&] (V x) {                                                                                            \
        x = select (x > splat (88.0f), splat (88.0f), x);                                                              \
        x = select (x < splat (-88.0f), splat (-88.0f), x);                                                            \
        const V fx = x * splat (1.44269504088896341f);                                                                 \
        const I k = __builtin_convertvector (fx + select (fx < splat (0.0f), splat (-0.5f), splat (0.5f)), I);        \
        const V kf = __builtin_convertvector (k, V);                                                                   \
        V r = x - kf * splat (0.693359375f);                                                                           \
        r = r + kf * splat (2.12194440e-4f);                                                                           \
        V p = splat (1.9875691500e-4f);                                                                                \
        p = p * r + splat (1.3981999507e-3f);                                                                          \
        p = p * r + splat (8.3334519073e-3f);                                                                          \
        p = p * r + splat (4.1665795894e-2f);                                                                          \
        p = p * r + splat (1.6666665459e-1f);                                                                          \
        p = p * r + splat (5.0000001201e-1f);                                                                          \
        p = (p * r) * r + r + splat (1.0f);                                                                            \
        const I bits = (k + 127) << 23;                                                                                \
        return p * (V) bits;                                                                                           \
    };                                                                                                                 \
    auto sigmoidExact = [&] (V v) { return splat (1.0f) / (splat (1.0f) + vexp (-v)); };                              \
    auto tanhExact = [&] (V v) {                                                                                       \
        /* small |v|: odd polynomial (no cancellation); otherwise 1 - 2 / (e^2v + 1) */                                \
        const V v2 = v * v;                                                                                            \
        const V small = v * (splat (1.0f)                                                                              \
                             + v2 * (splat (-0.333333333f) + v2 * (splat (0.133333333f) + v2 * splat (-0.0539682540f)))); \
        const V e = vexp (splat (2.0f) * v);                                                                           \
        const V big = splat (1.0f) - splat (2.0f) / (e + splat (1.0f));                                                \
        return select (vabs (v) < splat (0.0625f), small, big);                                                        \
    };                                                                                                                 \
    auto sigmoidFast = [&] (V x) {                                                                                     \
        const V ax = vabs (x);                                                                                         \
        const V x2 = x * x;                                                                                            \
        const V inner = (((((splat (3.6e-6f) - x2 * splat (5e-8f)) * x2 - splat (0.00010621f)) * x2 + splat (0.0017541f)) \
                              * x2                                                                                     \
                          - splat (0.0204566f))                                                                        \
                             * x2                                                                                      \
                         + splat (0.24990936f))                                                                        \
                            * x                                                                                        \
                        + splat (0.499985f);                                                                           \
        const V mid = ((x2 * splat (3.2e-7f) - splat (8.544e-5f)) * x2 + splat (0.00999869f)) * x                      \
                      + select (x > splat (0.0f), splat (0.953157f), splat (0.046843f));                               \
        const V outer = select (x > splat (0.0f), splat (1.0f), splat (0.0f));                                         \
        return select (ax > splat (8.713655f), outer, select (ax > splat (4.5f), mid, inner));                         \
    };                                                                                                                 \
    auto tanhFast = [&] (V x) {                                                                                        \
        const V a = vabs (x);                                                                                          \
        const V x2 = x * x;                                                                                            \
        const V num = ((a * splat (0.82122666f) + splat (0.89322984f)) * x2 + (a * splat (2.4555075f) + splat (2.4555075f))) * x; \
        const V den = vabs (x * splat (0.81464273f) * a + x) * (x2 + splat (2.4450665f)) + splat (2.4450665f);        \
        return num / den;                                                                                              \
    };                                                                                                                 \
                                                                                                                       \
    V g[static_cast<std::size_t> (perRow)];                                                                            \
    for (int j = 0; j < perRow; ++j)                                                                                   \
        g[j] = V {};                                                                                                   \
    for (int i = 0; i < units; ++i)                                                                                    \
    {                                                                                                                  \
        const V hi = splat (h[i]);                                                                                     \
        const float* row = wts.recurrent[i];                                                                             \
        for (int j = 0; j < perRow; ++j)                                                                               \
            g[j] += hi * load (row + j * N);                                                                           \
    }                                                                                                                  \
    const V x = splat (input);                                                                                         \
    V dot = V {};                                                                                                      \
    for (int j = 0; j < perGate; ++j)                                                                                  \
    {                                                                                                                  \
        const V az = x * load (wts.kernel + j * N) + load (wts.bias + j * N) + g[j];                                      \
        const V ar = x * load (wts.kernel + units + j * N) + load (wts.bias + units + j * N) + g[perGate + j];            \
        const V ah = x * load (wts.kernel + 2 * units + j * N) + load (wts.bias + 2 * units + j * N);                     \
        V z, r, c;                                                                                                     \
        if (exact)                                                                                                     \
        {                                                                                                              \
            z = sigmoidExact (az);                                                                                     \
            r = sigmoidExact (ar);                                                                                     \
            c = tanhExact (ah + r * g[2 * perGate + j]);                                                               \
        }                                                                                                              \
        else                                                                                                           \
        {                                                                                                              \
            z = sigmoidFast (az);                                                                                      \
            r = sigmoidFast (ar);                                                                                      \
            c = tanhFast (ah + r * g[2 * perGate + j]);                                                                \
        }                                                                                                              \
        const V hOld = load (h + j * N);                                                                               \
        const V hNew = z * hOld + (splat (1.0f) - z) * c;                                                              \
        store (h + j * N, hNew);                                                                                       \
        if (readOut != nullptr)                                                                                        \
            dot += hNew * load (readOut + j * N);                                                                      \
    }                                                                                                                  \
    float sum = 0.0f;                                                                                                  \
    for (int k = 0; k < N; ++k)                                                                                        \
        sum += dot[k];                                                                                                 \
    return sum;

    // Built for whatever target the rest of the program uses, so it is the fallback that needs no
    // CPU check. The loads and stores go through memcpy, so neither h nor readOut needs vector
    // alignment.
    template <int N>
    float kernelDefault (const GruStep24::Packed& wts, float input, float* h, const float* readOut, bool exact) noexcept
    {
        // With N = 4 a recurrent row takes 18 vectors and each gate 6.
        QV_GRU_KERNEL_BODY
    }

    // Everything defined here, the kernel's lambdas included, is compiled for AVX2 and FMA: with
    // the attribute on the function alone the lambdas (which take and return 8-lane vectors) would
    // be built for the base target, whose calling convention for such vectors differs.
#pragma GCC push_options
#pragma GCC target("avx2,fma")
    float kernelAvx2 (const GruStep24::Packed& wts, float input, float* h, const float* readOut, bool exact) noexcept
    {
        // A constant instead of a template parameter; the macro only needs the name N. Eight lanes
        // make 9 vectors per recurrent row and 3 per gate.
        constexpr int N = 8;
        QV_GRU_KERNEL_BODY
    }
#pragma GCC pop_options
#undef QV_GRU_KERNEL_BODY

    using KernelFn = float (*) (const GruStep24::Packed&, float, float*, const float*, bool) noexcept;

    // Both features are required because kernelAvx2 is compiled with both enabled, and a CPU
    // lacking either could stop on an illegal instruction.
    KernelFn chooseKernel() noexcept
    {
        // Fills in the CPU data that the checks below read. This function runs during static
        // initialisation, so it doesn't count on that having happened already.
        __builtin_cpu_init();
        if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
            return &kernelAvx2;
        // Four lanes are 16 bytes, the width of an SSE register.
        return &kernelDefault<4>;
    }

    // Set once during static initialisation and constant afterwards, so audio threads read it
    // without synchronisation. Before that it is null: a static initialiser in another source file
    // may construct a cell or set its weights, but must not step it.
    const KernelFn kernel = chooseKernel();
} // namespace

// Zero weights make a cell usable before setWeights(): the candidate is then 0 for any finite
// input, so a state that starts at zero stays there and the read-out is 0.
GruStep24::GruStep24() noexcept
{
    std::memset (&packed, 0, sizeof (packed));
}

// Copies the values, so the caller's arrays may go away afterwards. kernelValues and recurrent
// must not be null. The copy is unguarded and must not overlap with a step on another thread.
void GruStep24::setWeights (const float* kernelValues, const float* recurrent, const float* bias) noexcept
{
    std::memcpy (packed.kernel, kernelValues, sizeof (packed.kernel));
    // Expects one row of 72 per source unit, the order in which the kernel walks it: the weight
    // from unit 2 into the candidate of unit 5 is at 2 * 72 + 48 + 5 = 197. The column-major
    // matrix in TubeModel is laid out differently in memory, so its raw data would not fit here.
    std::memcpy (packed.recurrent, recurrent, sizeof (packed.recurrent));
    // Without a bias the old values have to be cleared, or a second call would keep those of the
    // previous weight set.
    if (bias != nullptr)
        std::memcpy (packed.bias, bias, sizeof (packed.bias));
    else
        std::memset (packed.bias, 0, sizeof (packed.bias));
}

// h holds 24 floats and is both read and overwritten. Since the cell is const here, one set of
// weights can advance several independent states. Nothing checks for NaN: once in h, it spreads
// through the recurrent sums to later samples, which is why TubeModel replaces non-finite samples
// with 0 first.
void GruStep24::step (float input, float* h, Activations activations) const noexcept
{
    // A null read-out skips the dot product; the kernel then returns 0, which is dropped.
    kernel (packed, input, h, nullptr, activations == Activations::exact);
}

// The sum is taken over the state after this step, in the same pass that stores it, and carries no
// output scale; TubeModel multiplies that in. The kernel adds up per lane first (with eight lanes,
// units 0, 8 and 16 share one) and then across lanes, so the last bits can differ between the two
// kernels and from a plain loop.
float GruStep24::stepWithReadOut (float input, float* h, const float* readOut, Activations activations) const noexcept
{
    return kernel (packed, input, h, readOut, activations == Activations::exact);
}
} // namespace ulvento
