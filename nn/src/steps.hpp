// The steps of an execution plan: one kind of step per layer computation. Each step
// reads and writes the workspace at offsets fixed when the plan is built, allocates
// nothing and throws nothing.
#pragma once

#include "internal.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace quenvald::nn
{
// Computes layers on flat float arrays whose last axis varies fastest. Steps derived from unary_op
// receive input, output and scratch pointers and know nothing of the workspace, while concat_op
// and gru_op derive from op, hold offsets themselves and expose them through workspace_offsets so
// that they can be changed from outside. Sizes, weights and offsets must be filled in before a
// step runs, because nothing is checked at run time. Products accumulate into their target, so
// each target is first set to zero or to the bias. The dims given to last must not be empty.
inline std::size_t last (const dims& d) { return d.back(); }

// n counts floats, not bytes, and the two ranges must not overlap, as memcpy requires.
struct copy_op final : unary_op
{
    std::size_t n = 0;
    void apply (const float* x, float* y, float*) const noexcept override { std::memcpy (y, x, n * sizeof (float)); }
};

// Copies first and then activates y in place, so the input stays intact for other steps that read
// it. n is the total number of floats, not the number of positions.
struct activation_op final : unary_op
{
    std::size_t n = 0, channels = 0;
    activation act;
    void apply (const float* x, float* y, float*) const noexcept override
    {
        std::memcpy (y, x, n * sizeof (float));
        apply_activation (act, y, n, channels);
    }
};

// The normalisation is reduced to one scale and one shift per channel, so no mean or variance is
// handled at run time.
struct batchnorm_op final : unary_op
{
    std::size_t positions = 0, channels = 0;
    float_vec scale, shift;
    void apply (const float* x, float* y, float*) const noexcept override
    {
        channel_affine (x, y, positions, channels, scale.data(), shift.data());
    }
};

struct dense_op final : unary_op
{
    std::size_t rows = 0, in_size = 0, units = 0;
    packed_matrix weights; // [in][units]
    float_vec bias;
    activation act;
    void apply (const float* x, float* y, float*) const noexcept override
    {
        // Each row starts as the bias, or as zeros without one, and the product is added on top.
        // With in_size 4 and units 3, row 1 reads from x + 4 and writes from y + 3.
        for (std::size_t r = 0; r < rows; ++r)
        {
            float* yr = y + r * units;
            if (bias.empty()) std::memset (yr, 0, units * sizeof (float));
            else std::memcpy (yr, bias.data(), units * sizeof (float));
            gemv_acc (x + r * in_size, weights, yr);
        }
        apply_activation (act, y, rows * units, units);
        // Runs after the activation and in place over all rows, so a folded normalisation needs no
        // step or buffer of its own.
        if (! post_scale.empty()) channel_affine (y, y, rows, units, post_scale.data(), post_shift.data());
    }
    // Both must be filled together: only post_scale is tested for being empty, and post_shift is
    // then used without a check.
    float_vec post_scale, post_shift; // a following normalisation, folded in
    void packed_matrices (std::vector<packed_matrix*>& out) override { out.push_back (&weights); }
};

struct conv_op final : unary_op
{
    std::ptrdiff_t H = 0, W = 0, C = 0, Ho = 0, Wo = 0, F = 0, kh = 0, kw = 0, sh = 1, sw = 1, dh = 1, dw = 1,
                   pad_top = 0, pad_left = 0;
    float_vec taps; // [kh][kw][C][F]
    float_vec bias;
    activation act;

    // One kernel tap over the output columns [lo, hi) of one output row.
    void tap (const float* xrow, float* yrow, std::ptrdiff_t ky, std::ptrdiff_t kx, std::ptrdiff_t lo, std::ptrdiff_t hi) const noexcept
    {
        // Output column ow reads input column ow * sw + off, and the next two lines keep only the
        // columns for which that lies in 0 to W - 1. With W 5, sw 2, dw 1, pad_left 1 and kx 0,
        // off is -1, ow0 is 1 and ow1 is 3, so output columns 1 and 2 read inputs 1 and 3.
        const std::ptrdiff_t off = kx * dw - pad_left;
        const std::ptrdiff_t ow0 = std::max (lo, off >= 0 ? std::ptrdiff_t (0) : (-off + sw - 1) / sw);
        // The sign test is needed because integer division truncates toward zero: with sw 2, -1 /
        // 2 + 1 would give 1 and admit a column that lies outside the input.
        const std::ptrdiff_t ow1 = std::min (hi, W - 1 - off >= 0 ? (W - 1 - off) / sw + 1 : std::ptrdiff_t (0));
        if (ow0 >= ow1) return;
        const std::size_t f = static_cast<std::size_t> (F);
        gemm_acc (xrow + (ow0 * sw + off) * C, static_cast<std::size_t> (sw * C), static_cast<std::size_t> (ow1 - ow0),
                  static_cast<std::size_t> (C), taps.data() + (ky * kw + kx) * C * F, f, f, yrow + ow0 * F, f);
    }

    // When set, apply uses its scratch argument, which must then hold Ho * Wo * kh * kw * C
    // floats; the other path does not touch scratch.
    bool gather = false; // few input channels: lay out the kernel's inputs per position first

    // Per output position, the kh·kw·C inputs its kernel sees (zeros in the padding),
    // filled tap by tap over the range of output columns that tap reaches.
    void columns (const float* x, float* cols) const noexcept
    {
        const std::ptrdiff_t kc = kh * kw * C;
        for (std::ptrdiff_t oh = 0; oh < Ho; ++oh)
        {
            float* rowcols = cols + oh * Wo * kc;
            for (std::ptrdiff_t ky = 0; ky < kh; ++ky)
            {
                const std::ptrdiff_t ih = oh * sh + ky * dh - pad_top;
                for (std::ptrdiff_t kx = 0; kx < kw; ++kx)
                {
                    // The slot of this tap within a position's kc inputs, in the same order as
                    // taps, so that one product can combine them. Successive output columns lie kc
                    // floats apart.
                    float* d = rowcols + (ky * kw + kx) * C;
                    const std::ptrdiff_t off = kx * dw - pad_left;
                    std::ptrdiff_t ow0 = 0, ow1 = 0;
                    // For a kernel row above or below the input both bounds stay 0, and the last
                    // loop then fills all Wo columns with zeros.
                    if (ih >= 0 && ih < H)
                    {
                        ow0 = std::min (Wo, off >= 0 ? std::ptrdiff_t (0) : (-off + sw - 1) / sw);
                        // Keeping ow1 at or above ow0, and both within Wo, makes the three loops
                        // cover each output column exactly once. Every slot is therefore written,
                        // whatever scratch held before.
                        ow1 = std::max (ow0, std::min (Wo, W - 1 - off >= 0 ? (W - 1 - off) / sw + 1 : std::ptrdiff_t (0)));
                    }
                    for (std::ptrdiff_t ow = 0; ow < ow0; ++ow)
                        for (std::ptrdiff_t c = 0; c < C; ++c) d[ow * kc + c] = 0.0f;
                    if (ow1 > ow0)
                    {
                        const float* s = x + (ih * W + ow0 * sw + off) * C;
                        for (std::ptrdiff_t ow = ow0; ow < ow1; ++ow, s += sw * C)
                            for (std::ptrdiff_t c = 0; c < C; ++c) d[ow * kc + c] = s[c];
                    }
                    for (std::ptrdiff_t ow = ow1; ow < Wo; ++ow)
                        for (std::ptrdiff_t c = 0; c < C; ++c) d[ow * kc + c] = 0.0f;
                }
            }
        }
    }

    void apply (const float* x, float* y, float* scratch) const noexcept override
    {
        const std::size_t f = static_cast<std::size_t> (F);
        const std::size_t n_out = static_cast<std::size_t> (Ho * Wo);
        // gemm_acc adds to y, and several taps contribute to the same output, so y has to start at
        // zero.
        std::memset (y, 0, n_out * f * sizeof (float));
        if (gather)
        {
            const std::size_t kc = static_cast<std::size_t> (kh * kw * C);
            columns (x, scratch);
            // With the inputs laid out per position, the whole convolution is a single product of
            // n_out rows of kc values with taps read as a kc by F matrix.
            gemm_acc (scratch, kc, n_out, kc, taps.data(), f, f, y, f);
            epilogue (y, n_out);
            return;
        }

        // Output columns whose whole kernel row lies inside the input: with unit stride
        // and dilation the kw·C inputs of such a column are contiguous, so the row of
        // taps is one product with K = kw·C. The columns near the edges go tap by tap.
        std::ptrdiff_t in_lo = Wo, in_hi = Wo;
        if (sw == 1 && dw == 1 && kw > 1)
        {
            in_lo = std::min (Wo, pad_left);
            // With W 6, Wo 6, kw 3 and pad_left 1, the interior is columns 1 to 4: column 1 reads
            // inputs 0 to 2 and column 4 reads inputs 3 to 5. Columns 0 and 5 reach into the
            // padding and are left to tap. An input narrower than the kernel gives an empty
            // interior.
            in_hi = std::max (in_lo, std::min (Wo, W - kw + pad_left + 1));
        }
        for (std::ptrdiff_t oh = 0; oh < Ho; ++oh)
        {
            float* yrow = y + oh * Wo * F;
            for (std::ptrdiff_t ky = 0; ky < kh; ++ky)
            {
                const std::ptrdiff_t ih = oh * sh + ky * dh - pad_top;
                // A kernel row in the padding would only add zeros, so it is skipped; with pad_top
                // 1 and dh 1, the first output row skips ky 0 this way.
                if (ih < 0 || ih >= H) continue;
                const float* xrow = x + ih * W * C;
                if (in_hi > in_lo)
                {
                    gemm_acc (xrow + (in_lo - pad_left) * C, static_cast<std::size_t> (C), static_cast<std::size_t> (in_hi - in_lo),
                              static_cast<std::size_t> (kw * C), taps.data() + ky * kw * C * F, f, f, yrow + in_lo * F, f);
                    for (std::ptrdiff_t kx = 0; kx < kw; ++kx)
                    {
                        tap (xrow, yrow, ky, kx, 0, in_lo);
                        tap (xrow, yrow, ky, kx, in_hi, Wo);
                    }
                }
                else
                    for (std::ptrdiff_t kx = 0; kx < kw; ++kx) tap (xrow, yrow, ky, kx, 0, Wo);
            }
        }
        epilogue (y, n_out);
    }

    // Must run once, after all products have been added, because an activation applied to a
    // partial sum would give a different result. Null pointers stand for an absent bias or
    // normalisation, and post_scale alone decides for both normalisation arrays.
    void epilogue (float* y, std::size_t n_out) const noexcept
    {
        bias_activation (y, n_out, static_cast<std::size_t> (F), bias.empty() ? nullptr : bias.data(), act,
                         post_scale.empty() ? nullptr : post_scale.data(), post_scale.empty() ? nullptr : post_shift.data());
    }
    float_vec post_scale, post_shift; // a following normalisation, folded in
};

struct upsampling1d_op final : unary_op
{
    std::size_t steps = 0, channels = 0, size = 2;
    void apply (const float* x, float* y, float*) const noexcept override
    {
        // Repeats each step size times in a row: steps a, b with size 2 become a, a, b, b. y
        // therefore needs steps * size * channels floats.
        for (std::size_t i = 0; i < steps; ++i)
            for (std::size_t r = 0; r < size; ++r)
                std::memcpy (y + (i * size + r) * channels, x + i * channels, channels * sizeof (float));
    }
};

// Only the kept range is stored; what is cut at the end follows from steps_out. With 5 input
// steps, begin 1 and steps_out 3, steps 1 to 3 are copied.
struct cropping1d_op final : unary_op
{
    std::size_t begin = 0, steps_out = 0, channels = 0;
    void apply (const float* x, float* y, float*) const noexcept override
    {
        std::memcpy (y, x + begin * channels, steps_out * channels * sizeof (float));
    }
};

struct time_distributed_op final : unary_op
{
    std::unique_ptr<unary_op> inner;
    std::size_t steps = 0, in_slice = 0, out_slice = 0;
    void apply (const float* x, float* y, float* scratch) const noexcept override
    {
        // All slices share one scratch area, so it need only be as large as one inner step
        // requires, and nothing in it may be expected to survive to the next slice.
        for (std::size_t t = 0; t < steps; ++t) inner->apply (x + t * in_slice, y + t * out_slice, scratch);
    }
    // Passes the request on, since the matrices belong to the wrapped step and could not be
    // reached through this one otherwise.
    void packed_matrices (std::vector<packed_matrix*>& out) override { inner->packed_matrices (out); }
};

struct concat_op final : op
{
    std::vector<std::size_t> ins, widths;
    std::size_t out = 0, rows = 0, width = 0;
    void workspace_offsets (std::vector<std::size_t*>& offsets) override
    {
        // The pointers refer to elements of ins, so ins must not be resized while they are in use.
        for (auto& i : ins) offsets.push_back (&i);
        offsets.push_back (&out);
    }
    void run (float* ws) const noexcept override
    {
        for (std::size_t r = 0; r < rows; ++r)
        {
            float* y = ws + out + r * width;
            for (std::size_t i = 0; i < ins.size(); ++i)
            {
                // Joins along the last axis. With widths 2 and 3 and width 5, row 1 is written at
                // out + 5, from ins[0] + 2 and then ins[1] + 3. The widths must add up to width,
                // or rows would overlap or leave gaps.
                std::memcpy (y, ws + ins[i] + r * widths[i], widths[i] * sizeof (float));
                y += widths[i];
            }
        }
    }
};

struct gru_op final : op
{
    std::size_t in = 0, state_in = 0, out = 0, state_out = 0;
    bool has_state_in = false, return_sequences = false, return_state = false, reset_after = false, go_backwards = false;
    std::size_t steps = 0, in_size = 0, units = 0;
    // Floats that run uses at each offset: steps * 3 * units at xw, 3 * units at hu, units at h
    // and 2 * units at rh.
    std::size_t xw = 0, hu = 0, h = 0, rh = 0; // scratch
    packed_matrix w, u, u_zr, u_c;            // [in][3u]; [u][3u] (reset_after) or its z|r and candidate blocks
    float_vec bias_in, bias_rec;               // 3u each (recurrent only with reset_after)
    activation act, ract;

    void packed_matrices (std::vector<packed_matrix*>& out) override
    {
        // All four are listed whatever the mode, although run uses w with either u alone or the
        // pair u_zr and u_c.
        for (auto* m : { &w, &u, &u_zr, &u_c })
            out.push_back (m);
    }

    void workspace_offsets (std::vector<std::size_t*>& offsets) override
    {
        for (auto* o : { &in, &out, &xw, &hu, &h, &rh })
            offsets.push_back (o);
        // The state offsets are listed only when they are used; otherwise their initial 0 would
        // pass for a real place in the workspace.
        if (has_state_in) offsets.push_back (&state_in);
        if (return_state) offsets.push_back (&state_out);
    }

    void run (float* ws) const noexcept override
    {
        const std::size_t n3 = 3 * units;
        float* hv = ws + h;
        float* xwv = ws + xw;
        float* huv = ws + hu;
        float* rhv = ws + rh;
        // The state is copied into the step's own buffer because it is overwritten at each time
        // step, while the tensor at state_in must stay as it is.
        if (has_state_in) std::memcpy (hv, ws + state_in, units * sizeof (float));
        else std::memset (hv, 0, units * sizeof (float));

        // The input's share of all three blocks does not depend on the state, so it is computed
        // for every time step up front. Rows are stored in input order, even when go_backwards is
        // set.
        for (std::size_t t = 0; t < steps; ++t)
        {
            if (bias_in.empty()) std::memset (xwv + t * n3, 0, n3 * sizeof (float));
            else std::memcpy (xwv + t * n3, bias_in.data(), n3 * sizeof (float));
            gemv_acc (ws + in + t * in_size, w, xwv + t * n3);
        }

        for (std::size_t s = 0; s < steps; ++s)
        {
            // With 4 steps and go_backwards, s 0 reads input 3. Outputs are stored by s, so the
            // returned sequence is in processing order, the last input first.
            const std::size_t t = go_backwards ? steps - 1 - s : s;
            const float* x3 = xwv + t * n3;
            if (reset_after)
            {
                if (bias_rec.empty()) std::memset (huv, 0, n3 * sizeof (float));
                else std::memcpy (huv, bias_rec.data(), n3 * sizeof (float));
                // One product with the full state fills all three blocks. The first two feed the
                // gates now, and the third waits in huv until the reset gate is known.
                gemv_acc (hv, u, huv);
                for (std::size_t i = 0; i < 2 * units; ++i) rhv[i] = x3[i] + huv[i];
            }
            else
            {
                std::memset (huv, 0, n3 * sizeof (float));
                gemv_acc (hv, u_zr, huv);
                for (std::size_t i = 0; i < 2 * units; ++i) rhv[i] = x3[i] + huv[i];
            }
            // rhv[0..2u) now holds the gate inputs z | r
            apply_activation (ract, rhv, 2 * units, 2 * units);
            float* z = rhv;
            float* r = rhv + units;
            float* c = huv + 2 * units;
            if (reset_after)
            {
                // c already holds the recurrent product plus the recurrent bias, so the reset gate
                // scales both, and the input's share is added unscaled.
                for (std::size_t i = 0; i < units; ++i) c[i] = x3[2 * units + i] + r[i] * c[i];
            }
            else
            {
                // the reset gate acts on the state before the recurrent product
                float* rh_state = huv; // z/r part of huv is no longer needed
                for (std::size_t i = 0; i < units; ++i) rh_state[i] = r[i] * hv[i];
                std::memcpy (c, x3 + 2 * units, units * sizeof (float));
                gemv_acc (rh_state, u_c, c);
            }
            apply_activation (act, c, units, units);
            // z is the share of the old state that is kept: with z 0.25, old state 4 and candidate
            // 8, the new state is 1 + 6 = 7. This has to follow the candidate, which is computed
            // from the old state.
            for (std::size_t i = 0; i < units; ++i) hv[i] = z[i] * hv[i] + (1.0f - z[i]) * c[i];
            if (return_sequences) std::memcpy (ws + out + s * units, hv, units * sizeof (float));
        }
        // Without sequences out receives only units floats, the final state. With zero steps that
        // is the initial state.
        if (! return_sequences) std::memcpy (ws + out, hv, units * sizeof (float));
        if (return_state) std::memcpy (ws + state_out, hv, units * sizeof (float));
    }
};
} // namespace quenvald::nn
