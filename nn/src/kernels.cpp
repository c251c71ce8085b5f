// Numeric kernels: the matrix product behind Dense, Conv and GRU (with an AVX2/FMA
// variant chosen at run time), and the element-wise activations.
#include "internal.hpp"

#include <Eigen/Core>

#include <algorithm>
#include <atomic>
#include <cmath>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define QV_NN_X86 1
#endif

namespace fdeep::internal
{
namespace
{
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
#define QV_AVX2 __attribute__ ((target ("avx2,fma")))

// One row of X against W for 8 columns starting at n (scalar-free tail handled by caller).
QV_AVX2 inline void row_block64 (const float* xr, std::size_t K, const float* w, std::size_t ldw, float* yr) noexcept
{
    __m256 a0 = _mm256_loadu_ps (yr), a1 = _mm256_loadu_ps (yr + 8), a2 = _mm256_loadu_ps (yr + 16),
           a3 = _mm256_loadu_ps (yr + 24), a4 = _mm256_loadu_ps (yr + 32), a5 = _mm256_loadu_ps (yr + 40),
           a6 = _mm256_loadu_ps (yr + 48), a7 = _mm256_loadu_ps (yr + 56);
    for (std::size_t k = 0; k < K; ++k)
    {
        const __m256 xv = _mm256_broadcast_ss (xr + k);
        const float* wr = w + k * ldw;
        a0 = _mm256_fmadd_ps (xv, _mm256_loadu_ps (wr), a0);
        a1 = _mm256_fmadd_ps (xv, _mm256_loadu_ps (wr + 8), a1);
        a2 = _mm256_fmadd_ps (xv, _mm256_loadu_ps (wr + 16), a2);
        a3 = _mm256_fmadd_ps (xv, _mm256_loadu_ps (wr + 24), a3);
        a4 = _mm256_fmadd_ps (xv, _mm256_loadu_ps (wr + 32), a4);
        a5 = _mm256_fmadd_ps (xv, _mm256_loadu_ps (wr + 40), a5);
        a6 = _mm256_fmadd_ps (xv, _mm256_loadu_ps (wr + 48), a6);
        a7 = _mm256_fmadd_ps (xv, _mm256_loadu_ps (wr + 56), a7);
    }
    _mm256_storeu_ps (yr, a0); _mm256_storeu_ps (yr + 8, a1); _mm256_storeu_ps (yr + 16, a2);
    _mm256_storeu_ps (yr + 24, a3); _mm256_storeu_ps (yr + 32, a4); _mm256_storeu_ps (yr + 40, a5);
    _mm256_storeu_ps (yr + 48, a6); _mm256_storeu_ps (yr + 56, a7);
}

// Single row, 8 columns, with two accumulators over alternating k.
QV_AVX2 inline void row_block8 (const float* xr, std::size_t K, const float* w, std::size_t ldw, float* yr) noexcept
{
    __m256 a0 = _mm256_loadu_ps (yr), a1 = _mm256_setzero_ps();
    std::size_t k = 0;
    for (; k + 2 <= K; k += 2)
    {
        a0 = _mm256_fmadd_ps (_mm256_broadcast_ss (xr + k), _mm256_loadu_ps (w + k * ldw), a0);
        a1 = _mm256_fmadd_ps (_mm256_broadcast_ss (xr + k + 1), _mm256_loadu_ps (w + (k + 1) * ldw), a1);
    }
    if (k < K) a0 = _mm256_fmadd_ps (_mm256_broadcast_ss (xr + k), _mm256_loadu_ps (w + k * ldw), a0);
    _mm256_storeu_ps (yr, _mm256_add_ps (a0, a1));
}

// Four rows by 16 columns.
QV_AVX2 inline void block4x16 (const float* x, std::size_t ldx, std::size_t K, const float* w, std::size_t ldw,
                               float* y, std::size_t ldy) noexcept
{
    __m256 c00 = _mm256_loadu_ps (y), c01 = _mm256_loadu_ps (y + 8);
    __m256 c10 = _mm256_loadu_ps (y + ldy), c11 = _mm256_loadu_ps (y + ldy + 8);
    __m256 c20 = _mm256_loadu_ps (y + 2 * ldy), c21 = _mm256_loadu_ps (y + 2 * ldy + 8);
    __m256 c30 = _mm256_loadu_ps (y + 3 * ldy), c31 = _mm256_loadu_ps (y + 3 * ldy + 8);
    const float* x0 = x;
    const float* x1 = x + ldx;
    const float* x2 = x + 2 * ldx;
    const float* x3 = x + 3 * ldx;
    for (std::size_t k = 0; k < K; ++k)
    {
        const float* wr = w + k * ldw;
        const __m256 w0 = _mm256_loadu_ps (wr), w1 = _mm256_loadu_ps (wr + 8);
        __m256 b = _mm256_broadcast_ss (x0 + k);
        c00 = _mm256_fmadd_ps (b, w0, c00); c01 = _mm256_fmadd_ps (b, w1, c01);
        b = _mm256_broadcast_ss (x1 + k);
        c10 = _mm256_fmadd_ps (b, w0, c10); c11 = _mm256_fmadd_ps (b, w1, c11);
        b = _mm256_broadcast_ss (x2 + k);
        c20 = _mm256_fmadd_ps (b, w0, c20); c21 = _mm256_fmadd_ps (b, w1, c21);
        b = _mm256_broadcast_ss (x3 + k);
        c30 = _mm256_fmadd_ps (b, w0, c30); c31 = _mm256_fmadd_ps (b, w1, c31);
    }
    _mm256_storeu_ps (y, c00); _mm256_storeu_ps (y + 8, c01);
    _mm256_storeu_ps (y + ldy, c10); _mm256_storeu_ps (y + ldy + 8, c11);
    _mm256_storeu_ps (y + 2 * ldy, c20); _mm256_storeu_ps (y + 2 * ldy + 8, c21);
    _mm256_storeu_ps (y + 3 * ldy, c30); _mm256_storeu_ps (y + 3 * ldy + 8, c31);
}

// Four rows by 8 columns.
QV_AVX2 inline void block4x8 (const float* x, std::size_t ldx, std::size_t K, const float* w, std::size_t ldw,
                              float* y, std::size_t ldy) noexcept
{
    __m256 c0 = _mm256_loadu_ps (y), c1 = _mm256_loadu_ps (y + ldy), c2 = _mm256_loadu_ps (y + 2 * ldy),
           c3 = _mm256_loadu_ps (y + 3 * ldy);
    for (std::size_t k = 0; k < K; ++k)
    {
        const __m256 w0 = _mm256_loadu_ps (w + k * ldw);
        c0 = _mm256_fmadd_ps (_mm256_broadcast_ss (x + k), w0, c0);
        c1 = _mm256_fmadd_ps (_mm256_broadcast_ss (x + ldx + k), w0, c1);
        c2 = _mm256_fmadd_ps (_mm256_broadcast_ss (x + 2 * ldx + k), w0, c2);
        c3 = _mm256_fmadd_ps (_mm256_broadcast_ss (x + 3 * ldx + k), w0, c3);
    }
    _mm256_storeu_ps (y, c0); _mm256_storeu_ps (y + ldy, c1);
    _mm256_storeu_ps (y + 2 * ldy, c2); _mm256_storeu_ps (y + 3 * ldy, c3);
}

QV_AVX2 void gemm_acc_avx2 (const float* x, std::size_t ldx, std::size_t M, std::size_t K,
                            const float* w, std::size_t ldw, std::size_t N, float* y, std::size_t ldy) noexcept
{
    std::size_t m = 0;
    if (M >= 4 && N >= 8)
    {
        for (; m + 4 <= M; m += 4)
        {
            const float* xm = x + m * ldx;
            float* ym = y + m * ldy;
            std::size_t n = 0;
            for (; n + 16 <= N; n += 16) block4x16 (xm, ldx, K, w + n, ldw, ym + n, ldy);
            for (; n + 8 <= N; n += 8) block4x8 (xm, ldx, K, w + n, ldw, ym + n, ldy);
            if (n < N) gemm_acc_generic (xm, ldx, 4, K, w + n, ldw, N - n, ym + n, ldy);
        }
    }
    for (; m < M; ++m)
    {
        const float* xr = x + m * ldx;
        float* yr = y + m * ldy;
        std::size_t n = 0;
        for (; n + 64 <= N; n += 64) row_block64 (xr, K, w + n, ldw, yr + n);
        for (; n + 8 <= N; n += 8) row_block8 (xr, K, w + n, ldw, yr + n);
        if (n < N) gemm_acc_generic (xr, ldx, 1, K, w + n, ldw, N - n, yr + n, ldy);
    }
}

bool cpu_has_avx2_fma() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}
#endif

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

bool simd_available() noexcept
{
#if QV_NN_X86
    static const bool has = cpu_has_avx2_fma();
    return has;
#else
    return false;
#endif
}

void set_simd_enabled (bool enabled) noexcept { simd_flag().store (enabled && simd_available(), std::memory_order_relaxed); }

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

//==============================================================================
activation parse_activation (const std::string& name)
{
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

void apply_activation (const activation& a, float* data, std::size_t n, std::size_t channels) noexcept
{
    using arr = Eigen::Map<Eigen::ArrayXf>;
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
            if (channels == 0) break;
            for (std::size_t o = 0; o + channels <= n; o += channels)
            {
                float* r = data + o;
                const float mx = *std::max_element (r, r + channels);
                float sum = 0.0f;
                for (std::size_t c = 0; c < channels; ++c) { r[c] = std::exp (r[c] - mx); sum += r[c]; }
                for (std::size_t c = 0; c < channels; ++c) r[c] /= sum;
            }
            break;
        }
        case activation_kind::elu:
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
            for (std::size_t i = 0; i < n; ++i)
                data[i] = data[i] > 20.0f ? data[i] : std::log1p (std::exp (data[i]));
            break;
        case activation_kind::softsign:
            for (std::size_t i = 0; i < n; ++i) data[i] = data[i] / (1.0f + std::abs (data[i]));
            break;
        case activation_kind::swish: v = v * v.logistic(); break;
        case activation_kind::exponential: v = v.exp(); break;
        case activation_kind::gelu:
            for (std::size_t i = 0; i < n; ++i)
                data[i] = 0.5f * data[i] * (1.0f + std::erf (data[i] * 0.70710678118654752f));
            break;
        case activation_kind::leaky_relu:
            for (std::size_t i = 0; i < n; ++i) data[i] = data[i] > 0.0f ? data[i] : a.alpha * data[i];
            break;
    }
}
} // namespace fdeep::internal
