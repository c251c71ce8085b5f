// Numeric kernels: the matrix product behind Dense, Conv and GRU (with an AVX2/FMA
// variant chosen at run time), and the element-wise activations.
#include "internal.hpp"

#include <Eigen/Core>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// Defined for x86-64 with GCC or Clang, since the code below relies on their target attribute and
// CPU-detection builtins. Elsewhere the name stays undefined, #if reads it as 0 and the plain
// loops are used.
#define QV_NN_X86 1
#endif

namespace quenvald::nn
{
namespace
{
// The portable product, also used by the AVX2 code for leftover columns. With n innermost, each
// row of W is read contiguously. K == 0 or N == 0 leaves Y unchanged.
void gemm_acc_generic (const float* x, std::size_t ldx, std::size_t M, std::size_t K,
                       const float* w, std::size_t ldw, std::size_t N, float* y, std::size_t ldy) noexcept
{
    for (std::size_t m = 0; m < M; ++m)
    {
        const float* xr = x + m * ldx;
        float* yr = y + m * ldy;
        for (std::size_t k = 0; k < K; ++k)
        {
            const float xv = xr[k];
            const float* wr = w + k * ldw;
            for (std::size_t n = 0; n < N; ++n)
                yr[n] += xv * wr[n];
        }
    }
}

#if QV_NN_X86
// Lets a single function use AVX2 and FMA while the rest of the file is built for the baseline
// CPU. Such a function may run only after the CPU check behind simd_flag, otherwise it hits an
// illegal instruction.
#define QV_AVX2 __attribute__ ((target ("avx2,fma")))

// MR rows of X times W for 8·NV columns, accumulated into Y.
template <int MR, int NV>
QV_AVX2 inline void micro (const float* x, std::size_t ldx, std::size_t K, const float* w, std::size_t ldw, float* y,
                           std::size_t ldy) noexcept
{
    // The accumulators start from Y, stay in registers for all K steps and are stored once at the
    // end, so Y must not overlap X or W. The 6 by 2 shape needs 12 accumulators, 2 weight vectors
    // and 1 broadcast value: 15 of the 16 AVX registers.
    __m256 acc[MR][NV];
#pragma GCC unroll 8
    for (int r = 0; r < MR; ++r)
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) acc[r][v] = _mm256_loadu_ps (y + std::size_t (r) * ldy + 8 * v);
    for (std::size_t k = 0; k < K; ++k)
    {
        // Row k of W is loaded once and reused by all MR rows of X, which is the gain over
        // handling the rows one at a time.
        __m256 wv[NV];
        const float* wr = w + k * ldw;
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) wv[v] = _mm256_loadu_ps (wr + 8 * v);
    #pragma GCC unroll 8
    for (int r = 0; r < MR; ++r)
        {
            const __m256 b = _mm256_broadcast_ss (x + std::size_t (r) * ldx + k);
    #pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) acc[r][v] = _mm256_fmadd_ps (b, wv[v], acc[r][v]);
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < MR; ++r)
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) _mm256_storeu_ps (y + std::size_t (r) * ldy + 8 * v, acc[r][v]);
}

// One row against a column block of 8·NV, with K split over two accumulator sets when
// the block is narrow (keeps the FMA units busy).
template <int NV>
QV_AVX2 inline void micro_row (const float* x, std::size_t K, const float* w, std::size_t ldw, float* y) noexcept
{
    if constexpr (NV == 8)
    {
        // the widest panels stream megabytes of weights: fetch ahead of use
        __m256 a0 = _mm256_loadu_ps (y), a1 = _mm256_loadu_ps (y + 8), a2 = _mm256_loadu_ps (y + 16),
               a3 = _mm256_loadu_ps (y + 24), a4 = _mm256_loadu_ps (y + 32), a5 = _mm256_loadu_ps (y + 40),
               a6 = _mm256_loadu_ps (y + 48), a7 = _mm256_loadu_ps (y + 56);
        for (std::size_t k = 0; k < K; ++k)
        {
            const float* wr = w + k * ldw;
            // A row here is 64 floats, 256 bytes, hence four prefetches one 64-byte cache line
            // apart. In a packed panel 16 rows ahead is 4 KB. Near the end the addresses run past
            // the matrix, which a prefetch hint tolerates because it never faults.
            _mm_prefetch (reinterpret_cast<const char*> (wr + 16 * ldw), _MM_HINT_T0);
            _mm_prefetch (reinterpret_cast<const char*> (wr + 16 * ldw + 16), _MM_HINT_T0);
            _mm_prefetch (reinterpret_cast<const char*> (wr + 16 * ldw + 32), _MM_HINT_T0);
            _mm_prefetch (reinterpret_cast<const char*> (wr + 16 * ldw + 48), _MM_HINT_T0);
            const __m256 b = _mm256_broadcast_ss (x + k);
            a0 = _mm256_fmadd_ps (b, _mm256_loadu_ps (wr), a0);
            a1 = _mm256_fmadd_ps (b, _mm256_loadu_ps (wr + 8), a1);
            a2 = _mm256_fmadd_ps (b, _mm256_loadu_ps (wr + 16), a2);
            a3 = _mm256_fmadd_ps (b, _mm256_loadu_ps (wr + 24), a3);
            a4 = _mm256_fmadd_ps (b, _mm256_loadu_ps (wr + 32), a4);
            a5 = _mm256_fmadd_ps (b, _mm256_loadu_ps (wr + 40), a5);
            a6 = _mm256_fmadd_ps (b, _mm256_loadu_ps (wr + 48), a6);
            a7 = _mm256_fmadd_ps (b, _mm256_loadu_ps (wr + 56), a7);
        }
        _mm256_storeu_ps (y, a0); _mm256_storeu_ps (y + 8, a1); _mm256_storeu_ps (y + 16, a2);
        _mm256_storeu_ps (y + 24, a3); _mm256_storeu_ps (y + 32, a4); _mm256_storeu_ps (y + 40, a5);
        _mm256_storeu_ps (y + 48, a6); _mm256_storeu_ps (y + 56, a7);
    }
    else if constexpr (NV >= 4)
        micro<1, NV> (x, 0, K, w, ldw, y, 0);
    else
    {
        // Only a starts from Y; b starts at zero, so Y is counted once when the two are added at
        // the end. Even k go to a and odd k to b, which keeps the two dependency chains
        // independent.
        __m256 a[NV], b[NV];
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v)
        {
            a[v] = _mm256_loadu_ps (y + 8 * v);
            b[v] = _mm256_setzero_ps();
        }
        std::size_t k = 0;
        for (; k + 2 <= K; k += 2)
        {
            const __m256 x0 = _mm256_broadcast_ss (x + k), x1 = _mm256_broadcast_ss (x + k + 1);
    #pragma GCC unroll 8
        for (int v = 0; v < NV; ++v)
            {
                a[v] = _mm256_fmadd_ps (x0, _mm256_loadu_ps (w + k * ldw + 8 * v), a[v]);
                b[v] = _mm256_fmadd_ps (x1, _mm256_loadu_ps (w + (k + 1) * ldw + 8 * v), b[v]);
            }
        }
        // An odd K leaves one step: with K = 5 the loop above handles k = 0..3 and k = 4 is added
        // to a here.
        if (k < K)
        {
            const __m256 x0 = _mm256_broadcast_ss (x + k);
    #pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) a[v] = _mm256_fmadd_ps (x0, _mm256_loadu_ps (w + k * ldw + 8 * v), a[v]);
        }
#pragma GCC unroll 8
        for (int v = 0; v < NV; ++v) _mm256_storeu_ps (y + 8 * v, _mm256_add_ps (a[v], b[v]));
    }
}

// Covers N columns for MR rows, widest blocks first: N = 29 becomes one block of 16, one of 8 and
// 5 columns in the generic loop. Only the column start n moves; the strides stay those of the full
// matrices.
template <int MR>
QV_AVX2 inline void rows_block (const float* x, std::size_t ldx, std::size_t K, const float* w, std::size_t ldw,
                                std::size_t N, float* y, std::size_t ldy) noexcept
{
    std::size_t n = 0;
    for (; n + 16 <= N; n += 16) micro<MR, 2> (x, ldx, K, w + n, ldw, y + n, ldy);
    for (; n + 8 <= N; n += 8) micro<MR, 1> (x, ldx, K, w + n, ldw, y + n, ldy);
    if (n < N) gemm_acc_generic (x, ldx, MR, K, w + n, ldw, N - n, y + n, ldy);
}

// y[m] += x[m] · w for a single output column with contiguous weights.
QV_AVX2 void dots_avx2 (const float* x, std::size_t ldx, std::size_t M, std::size_t K, const float* w, float* y,
                        std::size_t ldy) noexcept
{
    for (std::size_t m = 0; m < M; ++m)
    {
        const float* xr = x + m * ldx;
        __m256 a = _mm256_setzero_ps();
        std::size_t k = 0;
        for (; k + 8 <= K; k += 8) a = _mm256_fmadd_ps (_mm256_loadu_ps (xr + k), _mm256_loadu_ps (w + k), a);
        // Horizontal sum of the eight lanes: the upper half is added to the lower (4 left), then
        // the upper pair to the lower pair (2 left), then the last two.
        const __m128 h = _mm_add_ps (_mm256_castps256_ps128 (a), _mm256_extractf128_ps (a, 1));
        const __m128 s = _mm_add_ps (h, _mm_movehl_ps (h, h));
        float sum = _mm_cvtss_f32 (_mm_add_ss (s, _mm_shuffle_ps (s, s, 1)));
        for (; k < K; ++k) sum += xr[k] * w[k];
        // The output is a column, so consecutive results lie ldy floats apart.
        y[m * ldy] += sum;
    }
}

// Chooses a strategy by shape: dot products for a single contiguous column, the generic loop for
// narrow matrices, blocks of up to six rows otherwise, and wide single-row kernels for a row left
// alone.
QV_AVX2 void gemm_acc_avx2 (const float* x, std::size_t ldx, std::size_t M, std::size_t K,
                            const float* w, std::size_t ldw, std::size_t N, float* y, std::size_t ldy) noexcept
{
    // Both tests matter: the dot product loads eight neighbouring weights at once, which is right
    // only if successive k are adjacent. A single column with a larger stride falls through to the
    // generic loop below.
    if (N == 1 && ldw == 1)
    {
        dots_avx2 (x, ldx, M, K, w, y, ldy);
        return;
    }
    if (N < 8)
    {
        gemm_acc_generic (x, ldx, M, K, w, ldw, N, y, ldy);
        return;
    }
    std::size_t m = 0;
    // Rows go in sixes and the remainder in one block of 2 to 5: M = 11 is 6 + 5. With M = 7 one
    // row is left, the switch does nothing and the single-row loop takes it.
    if (M >= 2)
    {
        for (; m + 6 <= M; m += 6) rows_block<6> (x + m * ldx, ldx, K, w, ldw, N, y + m * ldy, ldy);
        switch (M - m)
        {
            case 5: rows_block<5> (x + m * ldx, ldx, K, w, ldw, N, y + m * ldy, ldy); m += 5; break;
            case 4: rows_block<4> (x + m * ldx, ldx, K, w, ldw, N, y + m * ldy, ldy); m += 4; break;
            case 3: rows_block<3> (x + m * ldx, ldx, K, w, ldw, N, y + m * ldy, ldy); m += 3; break;
            case 2: rows_block<2> (x + m * ldx, ldx, K, w, ldw, N, y + m * ldy, ldy); m += 2; break;
            default: break;
        }
    }
    // Runs for M == 1 or one leftover row. N = 100 splits into 64 + 16 + 16 columns, and the last
    // 4 go to the generic loop.
    for (; m < M; ++m)
    {
        const float* xr = x + m * ldx;
        float* yr = y + m * ldy;
        std::size_t n = 0;
        for (; n + 64 <= N; n += 64) micro_row<8> (xr, K, w + n, ldw, yr + n);
        for (; n + 16 <= N; n += 16) micro_row<2> (xr, K, w + n, ldw, yr + n);
        for (; n + 8 <= N; n += 8) micro_row<1> (xr, K, w + n, ldw, yr + n);
        if (n < N) gemm_acc_generic (xr, ldx, 1, K, w + n, ldw, N - n, yr + n, ldy);
    }
}

// y (one panel of width 8·NV) += x · panel, panel stored [K][8·NV] contiguously.
QV_AVX2 void gemv_panel_avx2 (const float* x, std::size_t K, const float* panel, std::size_t width, float* y) noexcept
{
    // The width doubles as the row stride of the panel. pack_matrix produces multiples of 8 from 8
    // to 64, so each of its panels matches a case.
    switch (width / 8)
    {
        case 8: micro_row<8> (x, K, panel, 64, y); break;
        case 7: micro_row<7> (x, K, panel, 56, y); break;
        case 6: micro_row<6> (x, K, panel, 48, y); break;
        case 5: micro_row<5> (x, K, panel, 40, y); break;
        case 4: micro_row<4> (x, K, panel, 32, y); break;
        case 3: micro_row<3> (x, K, panel, 24, y); break;
        case 2: micro_row<2> (x, K, panel, 16, y); break;
        case 1: micro_row<1> (x, K, panel, 8, y); break;
        default: break;
    }
}

// Each element is read before its own position is written and is not needed again, so x and y may
// be the same array, as bias_activation uses it.
QV_AVX2 void channel_affine_avx2 (const float* x, float* y, std::size_t positions, std::size_t channels,
                                  const float* scale, const float* shift) noexcept
{
    // One channel means the same scale and shift everywhere, so positions are vectorised instead.
    // The per-row loop below would have a row length of 1 and never fill a vector.
    if (channels == 1)
    {
        const __m256 s = _mm256_set1_ps (scale[0]), t = _mm256_set1_ps (shift[0]);
        std::size_t i = 0;
        for (; i + 8 <= positions; i += 8) _mm256_storeu_ps (y + i, _mm256_fmadd_ps (_mm256_loadu_ps (x + i), s, t));
        for (; i < positions; ++i) y[i] = x[i] * scale[0] + shift[0];
        return;
    }
    for (std::size_t p = 0; p < positions; ++p)
    {
        const float* xr = x + p * channels;
        float* yr = y + p * channels;
        std::size_t c = 0;
        for (; c + 8 <= channels; c += 8)
            _mm256_storeu_ps (yr + c, _mm256_fmadd_ps (_mm256_loadu_ps (xr + c), _mm256_loadu_ps (scale + c), _mm256_loadu_ps (shift + c)));
        for (; c < channels; ++c) yr[c] = xr[c] * scale[c] + shift[c];
    }
}

// tanh as a rational function (odd degree 13 over even degree 6), clamped where float
// tanh is ±1 anyway; a few ulp from the exact value.
QV_AVX2 inline __m256 tanh8 (__m256 x) noexcept
{
    const __m256 lim = _mm256_set1_ps (7.90531110763549805f);
    // The fit holds only inside this range, so the argument is clamped before the polynomials see
    // it.
    const __m256 xc = _mm256_min_ps (_mm256_max_ps (x, _mm256_sub_ps (_mm256_setzero_ps(), lim)), lim);
    const __m256 x2 = _mm256_mul_ps (xc, xc);
    // Both polynomials are evaluated by Horner's rule in x squared. The numerator is then
    // multiplied by xc, which makes it odd, so the quotient keeps tanh(-x) = -tanh(x).
    __m256 p = _mm256_set1_ps (-2.76076847742355e-16f);
    p = _mm256_fmadd_ps (p, x2, _mm256_set1_ps (2.00018790482477e-13f));
    p = _mm256_fmadd_ps (p, x2, _mm256_set1_ps (-8.60467152213735e-11f));
    p = _mm256_fmadd_ps (p, x2, _mm256_set1_ps (5.12229709037114e-08f));
    p = _mm256_fmadd_ps (p, x2, _mm256_set1_ps (1.48572235717979e-05f));
    p = _mm256_fmadd_ps (p, x2, _mm256_set1_ps (6.37261928875436e-04f));
    p = _mm256_fmadd_ps (p, x2, _mm256_set1_ps (4.89352455891786e-03f));
    p = _mm256_mul_ps (p, xc);
    __m256 q = _mm256_set1_ps (1.19825839466702e-06f);
    q = _mm256_fmadd_ps (q, x2, _mm256_set1_ps (1.18534705686654e-04f));
    q = _mm256_fmadd_ps (q, x2, _mm256_set1_ps (2.26843463243900e-03f));
    q = _mm256_fmadd_ps (q, x2, _mm256_set1_ps (4.89352518554385e-03f));
    const __m256 r = _mm256_div_ps (p, q);
    // tiny arguments: tanh(x) = x to float precision
    const __m256 tiny = _mm256_cmp_ps (_mm256_andnot_ps (_mm256_set1_ps (-0.0f), x), _mm256_set1_ps (0.0004f), _CMP_LT_OQ);
    // The andnot with -0.0f clears the sign bit, giving |x| for the comparison. At 0.0004 the
    // relative error of returning x is about x²/3 = 5.3e-8, below float's rounding unit of 6e-8.
    return _mm256_blendv_ps (r, x, tiny);
}

// The kind is a template argument, so the switch is settled at compile time and costs nothing in
// the loops. Kinds without a case come back unchanged, so callers must first filter with
// vector_activation. alpha matters only for leaky_relu.
template <activation_kind k>
QV_AVX2 inline __m256 act8 (float alpha, __m256 v) noexcept
{
    switch (k)
    {
        case activation_kind::relu: return _mm256_max_ps (v, _mm256_setzero_ps());
        case activation_kind::tanh: return tanh8 (v);
        case activation_kind::sigmoid:
        {
            // sigmoid(x) = (1 + tanh(x / 2)) / 2
            const __m256 h = _mm256_set1_ps (0.5f);
            return _mm256_fmadd_ps (tanh8 (_mm256_mul_ps (v, h)), h, h);
        }
        case activation_kind::hard_sigmoid:
            return _mm256_min_ps (_mm256_set1_ps (1.0f),
                                  _mm256_max_ps (_mm256_setzero_ps(), _mm256_fmadd_ps (v, _mm256_set1_ps (0.2f), _mm256_set1_ps (0.5f))));
        case activation_kind::leaky_relu:
        {
            // Both branches are computed and the mask picks v where it is strictly positive and
            // alpha·v elsewhere.
            const __m256 neg = _mm256_mul_ps (v, _mm256_set1_ps (alpha));
            return _mm256_blendv_ps (neg, v, _mm256_cmp_ps (v, _mm256_setzero_ps(), _CMP_GT_OQ));
        }
        default: return v;
    }
}

// Must agree with the cases in act8 and epilogue_avx2: a kind admitted here but absent there would
// silently run as linear. Softmax cannot join as it stands, because its results depend on a whole
// row and act8 sees eight values at a time.
bool vector_activation (activation_kind k) noexcept
{
    return k == activation_kind::linear || k == activation_kind::relu || k == activation_kind::tanh
           || k == activation_kind::sigmoid || k == activation_kind::hard_sigmoid || k == activation_kind::leaky_relu;
}

// y[r][c] = act(y[r][c] + bias[c]) · scale[c] + shift[c] for one activation kind; bias
// may be null, scale/shift are null when no normalisation follows.
template <activation_kind k>
QV_AVX2 void epilogue_kind (float* y, std::size_t rows, std::size_t channels, const float* bias, float alpha,
                            const float* scale, const float* shift) noexcept
{
    // Here every element gets the same treatment, so the rows are joined into one flat run with a
    // single tail. Three rows of 5 make 15 values: one full vector and a tail of 7, instead of
    // three tails.
    if (scale == nullptr && (bias == nullptr || channels == 1))
    {
        const std::size_t n = rows * channels;
        const __m256 b = _mm256_set1_ps (bias == nullptr ? 0.0f : bias[0]);
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) _mm256_storeu_ps (y + i, act8<k> (alpha, _mm256_add_ps (_mm256_loadu_ps (y + i), b)));
        // The tail goes through a zero-filled buffer, so nothing past y[n - 1] is read or written,
        // and it gets the same approximation as the full vectors. Only the n - i real lanes are
        // copied back.
        if (i < n)
        {
            alignas (32) float t[8] = {};
            for (std::size_t j = 0; j < n - i; ++j) t[j] = y[i + j];
            _mm256_store_ps (t, act8<k> (alpha, _mm256_add_ps (_mm256_load_ps (t), b)));
            for (std::size_t j = 0; j < n - i; ++j) y[i + j] = t[j];
        }
        return;
    }
    for (std::size_t r = 0; r < rows; ++r)
    {
        float* yr = y + r * channels;
        std::size_t c = 0;
        for (; c + 8 <= channels; c += 8)
        {
            __m256 v = _mm256_loadu_ps (yr + c);
            if (bias != nullptr) v = _mm256_add_ps (v, _mm256_loadu_ps (bias + c));
            v = act8<k> (alpha, v);
            // scale and shift come as a pair: shift is read whenever scale is non-null. They apply
            // after the activation, so they cannot be merged into the bias.
            if (scale != nullptr) v = _mm256_fmadd_ps (v, _mm256_loadu_ps (scale + c), _mm256_loadu_ps (shift + c));
            _mm256_storeu_ps (yr + c, v);
        }
        if (c < channels)
        {
            // The per-channel arrays end at `channels` as well, so they are padded just like y.
            // With 10 channels the last 2 are handled here. bt stays zero without a bias, which
            // lets the addition below be unconditional.
            alignas (32) float t[8] = {}, bt[8] = {}, st[8] = {}, ht[8] = {};
            for (std::size_t j = 0; j < channels - c; ++j)
            {
                t[j] = yr[c + j];
                if (bias != nullptr) bt[j] = bias[c + j];
                if (scale != nullptr) { st[j] = scale[c + j]; ht[j] = shift[c + j]; }
            }
            __m256 v = act8<k> (alpha, _mm256_add_ps (_mm256_load_ps (t), _mm256_load_ps (bt)));
            if (scale != nullptr) v = _mm256_fmadd_ps (v, _mm256_load_ps (st), _mm256_load_ps (ht));
            _mm256_store_ps (t, v);
            for (std::size_t j = 0; j < channels - c; ++j) yr[c + j] = t[j];
        }
    }
}

// Turns the run-time kind into a template argument once per call, keeping the choice out of the
// inner loops. The default runs as linear, so the kind must have passed vector_activation.
QV_AVX2 void epilogue_avx2 (float* y, std::size_t rows, std::size_t channels, const float* bias, const activation& a,
                            const float* scale, const float* shift) noexcept
{
    switch (a.kind)
    {
        case activation_kind::relu: epilogue_kind<activation_kind::relu> (y, rows, channels, bias, a.alpha, scale, shift); break;
        case activation_kind::tanh: epilogue_kind<activation_kind::tanh> (y, rows, channels, bias, a.alpha, scale, shift); break;
        case activation_kind::sigmoid: epilogue_kind<activation_kind::sigmoid> (y, rows, channels, bias, a.alpha, scale, shift); break;
        case activation_kind::hard_sigmoid:
            epilogue_kind<activation_kind::hard_sigmoid> (y, rows, channels, bias, a.alpha, scale, shift);
            break;
        case activation_kind::leaky_relu:
            epilogue_kind<activation_kind::leaky_relu> (y, rows, channels, bias, a.alpha, scale, shift);
            break;
        default: epilogue_kind<activation_kind::linear> (y, rows, channels, bias, a.alpha, scale, shift); break;
    }
}

// Both features are required because QV_AVX2 enables both. The init call makes the query valid
// even when it runs during static initialisation, before the runtime has set up the CPU data.
bool cpu_has_avx2_fma() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}
#endif

// The switch shared by all dispatching kernels. As a function-local static it is set on first use,
// safely across threads, and starts switched on where the CPU supports the vector code.
std::atomic<bool>& simd_flag() noexcept
{
#if QV_NN_X86
    static std::atomic<bool> flag { cpu_has_avx2_fma() };
#else
    static std::atomic<bool> flag { false };
#endif
    return flag;
}
} // namespace

// Reports what the CPU can do, determined on the first call and kept. It does not follow
// set_simd_enabled, which relies on it as the upper limit.
bool simd_available() noexcept
{
#if QV_NN_X86
    static const bool has = cpu_has_avx2_fma();
    return has;
#else
    return false;
#endif
}

// Asking for the vector code on a CPU without it leaves the flag off. Relaxed order is enough
// because the flag publishes no other data. Packed matrices stay valid across a switch, since both
// versions of gemv_acc read the same layout.
void set_simd_enabled (bool enabled) noexcept { simd_flag().store (enabled && simd_available(), std::memory_order_relaxed); }

// Adds to Y, so the caller must have set Y beforehand. The two paths may differ in the last bits:
// FMA rounds once per step and the sums are formed in another order.
void gemm_acc (const float* x, std::size_t ldx, std::size_t M, std::size_t K,
               const float* w, std::size_t ldw, std::size_t N, float* y, std::size_t ldy) noexcept
{
#if QV_NN_X86
    if (simd_flag().load (std::memory_order_relaxed))
    {
        gemm_acc_avx2 (x, ldx, M, K, w, ldw, N, y, ldy);
        return;
    }
#endif
    gemm_acc_generic (x, ldx, M, K, w, ldw, N, y, ldy);
}

void pack_matrix (const float* w, std::size_t K, std::size_t ldw, std::size_t N, packed_matrix& out)
{
    out = packed_matrix();
    out.K = K;
    out.N = N;
    std::size_t total = 0;
    for (std::size_t col = 0; col < N; col += 64)
    {
        const std::size_t valid = std::min<std::size_t> (64, N - col);
        const std::size_t width = (valid + 7) / 8 * 8;
        out.panels.push_back ({ total, col, valid, width });
        total += width * K;
    }
    // The new memory is not cleared; the loops below write every float of it, padding included.
    // `values` points into `own`, so `own` must live until `values` is directed elsewhere.
    out.own.reset (new float[std::max<std::size_t> (total, 1)]);
    out.values = out.own.get();
    out.floats = total;
    for (const auto& p : out.panels)
        for (std::size_t k = 0; k < K; ++k)
        {
            float* d = out.values + p.offset + k * p.width;
            std::memcpy (d, w + k * ldw + p.column, p.valid * sizeof (float));
            // Zero weights make the padded lanes harmless when the vector kernel multiplies the
            // full width.
            for (std::size_t j = p.valid; j < p.width; ++j) d[j] = 0.0f;
        }
}

void gemv_acc (const float* x, const packed_matrix& m, float* y) noexcept
{
#if QV_NN_X86
    if (simd_flag().load (std::memory_order_relaxed))
    {
        for (const auto& p : m.panels)
        {
            const float* panel = m.values + p.offset;
            // The vector kernel updates p.width floats, so only a full panel may write straight
            // into y. With N = 100 the last panel would touch y[64..103], beyond the end at 99.
            if (p.valid == p.width) gemv_panel_avx2 (x, m.K, panel, p.width, y + p.column);
            else
            {
                // 64 floats hold the widest panel. The current y values are copied in first
                // because the kernel accumulates, and only the valid ones are copied back.
                alignas (32) float tmp[64] = {};
                std::memcpy (tmp, y + p.column, p.valid * sizeof (float));
                gemv_panel_avx2 (x, m.K, panel, p.width, tmp);
                std::memcpy (y + p.column, tmp, p.valid * sizeof (float));
            }
        }
        return;
    }
#endif
    // The plain path walks the same panels: rows are p.width apart, but only p.valid columns are
    // added, so the padding is never used.
    for (const auto& p : m.panels)
    {
        const float* panel = m.values + p.offset;
        float* yr = y + p.column;
        for (std::size_t k = 0; k < m.K; ++k)
        {
            const float xv = x[k];
            const float* wr = panel + k * p.width;
            for (std::size_t j = 0; j < p.valid; ++j) yr[j] += xv * wr[j];
        }
    }
}

// The memory's contents must be filled by the user: the fallback allocation is not cleared.
// Afterwards `bytes` may exceed the request, because a mapping is rounded up.
weight_store::weight_store (std::size_t floats)
{
    constexpr std::size_t huge = std::size_t (2) << 20;
    bytes = std::max<std::size_t> (floats, 1) * sizeof (float);
#if defined(__linux__)
    // From 1 MB on, at least half of a huge page is used. Smaller stores, and a mapping that
    // fails, take the aligned allocation at the end.
    if (bytes >= huge / 2)
    {
        // Whole huge pages, unless the last one would be less than half used: that tail stays
        // in small pages.
        const std::size_t whole = bytes / huge * huge, tail = bytes - whole;
        const std::size_t page = 4096;
        // A request of 3.5 MB has a tail of 1.5 MB and becomes 4 MB; 2.5 MB has a tail of 0.5 MB
        // and stays 2.5 MB, with only the first 2 MB able to be a huge page.
        const std::size_t length = tail >= huge / 2 ? whole + huge : whole + (tail + page - 1) / page * page;
        // mmap promises only small-page alignment, so 2 MB extra are reserved to be sure that an
        // aligned start with `length` bytes after it fits. The surplus on both sides is given back
        // below.
        void* p = mmap (nullptr, length + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED)
        {
            auto* start = static_cast<char*> (p);
            auto* aligned = reinterpret_cast<char*> ((reinterpret_cast<std::uintptr_t> (start) + huge - 1) / huge * huge);
            if (aligned > start) munmap (start, std::size_t (aligned - start));
            // What remains behind the aligned block: 2 MB less the part cut off in front, so the
            // full 2 MB when the start was already aligned.
            const std::size_t after = std::size_t (start + length + huge - (aligned + length));
            if (after > 0) munmap (aligned + length, after);
            madvise (aligned, length, MADV_HUGEPAGE); // a hint: without huge pages it works as it is
            data = reinterpret_cast<float*> (aligned);
            // The destructor unmaps exactly this many bytes, so the mapped length must replace the
            // requested one.
            bytes = length;
            mapped = true;
            return;
        }
    }
#endif
    // Throws std::bad_alloc on failure. Memory from the aligned operator new must go back through
    // the aligned operator delete, as the destructor does when `mapped` is false.
    data = static_cast<float*> (::operator new (bytes, std::align_val_t (64)));
}

// Matrices whose `values` point into this store must not be used once it is gone.
weight_store::~weight_store()
{
#if defined(__linux__)
    if (mapped)
    {
        munmap (data, bytes);
        return;
    }
#endif
    ::operator delete (data, std::align_val_t (64));
}

// Works in place when x and y are the same array. scale and shift each need `channels` values and
// may not be null.
void channel_affine (const float* x, float* y, std::size_t positions, std::size_t channels, const float* scale,
                     const float* shift) noexcept
{
#if QV_NN_X86
    if (simd_flag().load (std::memory_order_relaxed))
    {
        channel_affine_avx2 (x, y, positions, channels, scale, shift);
        return;
    }
#endif
    for (std::size_t p = 0; p < positions; ++p)
        for (std::size_t c = 0; c < channels; ++c) y[p * channels + c] = x[p * channels + c] * scale[c] + shift[c];
}

//==============================================================================
activation parse_activation (const std::string& name)
{
    // Names are matched exactly, with "silu" as a second name for swish. "leaky_relu" is not among
    // them and ends in fail, like any unknown name; alpha is returned as 0.
    activation a;
    if (name == "linear") a.kind = activation_kind::linear;
    else if (name == "relu") a.kind = activation_kind::relu;
    else if (name == "tanh") a.kind = activation_kind::tanh;
    else if (name == "sigmoid") a.kind = activation_kind::sigmoid;
    else if (name == "hard_sigmoid") a.kind = activation_kind::hard_sigmoid;
    else if (name == "softmax") a.kind = activation_kind::softmax;
    else if (name == "elu") a.kind = activation_kind::elu;
    else if (name == "selu") a.kind = activation_kind::selu;
    else if (name == "softplus") a.kind = activation_kind::softplus;
    else if (name == "softsign") a.kind = activation_kind::softsign;
    else if (name == "swish" || name == "silu") a.kind = activation_kind::swish;
    else if (name == "exponential") a.kind = activation_kind::exponential;
    else if (name == "gelu") a.kind = activation_kind::gelu;
    else fail ("unknown activation \"" + name + "\"");
    return a;
}

namespace
{
// Handles every kind, for when the vector code is off or does not cover the kind. Its results can
// differ slightly from act8, which uses its own tanh approximation.
void apply_activation_plain (const activation& a, float* data, std::size_t n, std::size_t channels) noexcept
{
    using arr = Eigen::Map<Eigen::ArrayXf>;
    // The map is a view of the caller's memory, so assigning to v changes data in place without
    // allocating.
    arr v (data, static_cast<Eigen::Index> (n));
    switch (a.kind)
    {
        case activation_kind::linear: break;
        case activation_kind::relu: v = v.max (0.0f); break;
        case activation_kind::tanh: v = v.tanh(); break;
        case activation_kind::sigmoid: v = v.logistic(); break;
        case activation_kind::hard_sigmoid:
            for (std::size_t i = 0; i < n; ++i)
                data[i] = static_cast<float> (std::min (1.0, std::max (0.0, 0.2 * static_cast<double> (data[i]) + 0.5)));
            break;
        case activation_kind::softmax:
        {
            // A step of 0 would keep the loop below from ever advancing.
            if (channels == 0) break;
            for (std::size_t o = 0; o + channels <= n; o += channels)
            {
                float* r = data + o;
                // Subtracting the maximum leaves the result unchanged but makes the largest
                // exponent 0, so exp cannot overflow and the sum is at least 1. {1000, 1001}
                // becomes {0.368, 1} and then {0.269, 0.731}.
                const float mx = *std::max_element (r, r + channels);
                float sum = 0.0f;
                for (std::size_t c = 0; c < channels; ++c) { r[c] = std::exp (r[c] - mx); sum += r[c]; }
                for (std::size_t c = 0; c < channels; ++c) r[c] /= sum;
            }
            break;
        }
        case activation_kind::elu:
            // expm1 stays accurate near zero, where exp(x) - 1 would lose digits by cancellation.
            for (std::size_t i = 0; i < n; ++i) data[i] = data[i] > 0.0f ? data[i] : std::expm1 (data[i]);
            break;
        case activation_kind::selu:
        {
            const float alpha = 1.6732632423543772848170429916717f, scale = 1.0507009873554804934193349852946f;
            for (std::size_t i = 0; i < n; ++i)
                data[i] = scale * (data[i] > 0.0f ? data[i] : alpha * std::expm1 (data[i]));
            break;
        }
        case activation_kind::softplus:
            // Beyond 20 the exact value exceeds x by at most about 2e-9, far less than a float can
            // show there. The cut also keeps exp from overflowing for inputs near 89 and above.
            for (std::size_t i = 0; i < n; ++i)
                data[i] = data[i] > 20.0f ? data[i] : std::log1p (std::exp (data[i]));
            break;
        case activation_kind::softsign:
            for (std::size_t i = 0; i < n; ++i) data[i] = data[i] / (1.0f + std::abs (data[i]));
            break;
        case activation_kind::swish: v = v * v.logistic(); break;
        case activation_kind::exponential: v = v.exp(); break;
        // The exact form based on erf, with the argument divided by the square root of 2, not the
        // tanh approximation.
        case activation_kind::gelu:
            for (std::size_t i = 0; i < n; ++i)
                data[i] = 0.5f * data[i] * (1.0f + std::erf (data[i] * 0.70710678118654752f));
            break;
        case activation_kind::leaky_relu:
            for (std::size_t i = 0; i < n; ++i) data[i] = data[i] > 0.0f ? data[i] : a.alpha * data[i];
            break;
    }
}
} // namespace

void apply_activation (const activation& a, float* data, std::size_t n, std::size_t channels) noexcept
{
#if QV_NN_X86
    // The data is passed as one row of n values without bias or scale, which selects the flat loop
    // in epilogue_kind. The last axis is irrelevant here, since softmax is not a vector kind;
    // linear needs no work.
    if (vector_activation (a.kind) && simd_flag().load (std::memory_order_relaxed))
    {
        if (a.kind != activation_kind::linear) epilogue_avx2 (data, 1, n, nullptr, a, nullptr, nullptr);
        return;
    }
#endif
    apply_activation_plain (a, data, n, channels);
}

void bias_activation (float* y, std::size_t rows, std::size_t channels, const float* bias, const activation& a,
                      const float* scale, const float* shift) noexcept
{
#if QV_NN_X86
    // The vector path does bias, activation and scale in one pass over y. Other kinds, softmax
    // among them, take the three separate passes below even with the vector code on.
    if (vector_activation (a.kind) && simd_flag().load (std::memory_order_relaxed))
    {
        epilogue_avx2 (y, rows, channels, bias, a, scale, shift);
        return;
    }
#endif
    if (bias != nullptr)
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < channels; ++c) y[r * channels + c] += bias[c];
    // The bias must already be in y, and the row length is passed on so that softmax normalises
    // each row by itself.
    apply_activation_plain (a, y, rows * channels, channels);
    // channel_affine checks the flag itself, so this last pass can still be vectorised after a
    // plain activation.
    if (scale != nullptr) channel_affine (y, y, rows, channels, scale, shift);
}
} // namespace quenvald::nn
