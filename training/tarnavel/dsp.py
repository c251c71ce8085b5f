"""Tarnavel's spectral stage in numpy, computed as the plug-in's engine does.

Analysis (shared with the family, see brisquelpro/dsp.py): periodic Hann frames of
2048 samples every 1024, scaled by 1/512; frame t covers input samples
[(t - 1) * 1024, (t + 1) * 1024). A bin whose ln magnitude is not above -20 counts as
silent; a frame of silent bins is stored as silence.

Holders (both networks run once per hop on the newest frame t; their attenuations
apply to frame t - 1):
  denoise   input_1 = band features of frames t-2, t-1, t (the two-frame history is
            zero-filled after a reset, then holds every frame's features, silent ones
            included), input_2 = the level value. From the tenth silent frame in a row
            on the network is skipped and its states are zeroed (a fresh holder counts
            as having seen ten). Per-bin attenuation: bins 0 and 1 get s, bins 2..393
            their band's value limited to [0, s]; then the gain smoothing (zero-phase
            response, lags 64..255 faded, longer lags dropped); bins 394+ take bin 393.
  equaliser input = band features of frame t. Values limited to [-s/2, s] (bins 0 and 1
            get s), scaled per bin by the "eq_expert" level, smoothed (0.85, neighbour
            step <= 0.8) downwards then upwards over bins 0..393.
Both attenuations add in the log domain and multiply frame t - 1.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from brisquelpro.dsp import (FRAME, HOP, BINS, FEATURE_BINS, BANDS, FLOOR, HISTORY_FLOOR, FRAME_SCALE,  # noqa: E402,F401
                             BIN_BAND, BAND_START, BAND_WIDTH, analyse, band_log, band_means, frames, resynthesise)

GAIN_BINS = 394
LEVEL_VALUES = {0: 0.9, 1: 0.7, 2: 0.5}       # "noise_expert" level -> level value fed to the network
LEVEL_CAP = {0.9: 2.5, 0.7: 2.0, 0.5: 1.5}    # the holder's largest cut for that level at amount 100
PRESENCE_BANDS = slice(5, 100)


def denoise_strength(level, amount):
    a = amount / 100.0
    return {0: min(2.5, 2.5 * a), 1: min(2.0, 2.0 * a), 2: min(1.5, 1.5 * a)}[level]


def power_bands(spec_power):
    """Band sums of per-bin power [..., 1025] over bins 0..393 -> [..., 128]."""
    out = np.zeros(spec_power.shape[:-1] + (BANDS,), np.float64)
    for b in range(BANDS):
        s = BAND_START[b]
        out[..., b] = spec_power[..., s:s + BAND_WIDTH[b]].sum(-1)
    return out


def holder_schedule(silent, limit=10):
    """Per hop: whether the holder evaluates, whether its states were zero before this hop,
    and the indices of its three input frames (-1 = the zero frame of a cleared history)."""
    n = len(silent)
    evaluate = np.zeros(n, bool)
    reset = np.zeros(n, bool)
    count = limit
    prev_eval = False
    for t in range(n):
        count = min(count, limit) + 1 if silent[t] else 0
        if count >= limit:
            prev_eval = False
            continue
        evaluate[t] = True
        reset[t] = not prev_eval
        prev_eval = True
    idx = np.stack([np.arange(n) - 2, np.arange(n) - 1, np.arange(n)], axis=1)
    idx[idx < 0] = -1
    return evaluate, reset, idx


def frame_inputs(feats, idx):
    """[n, 3, 128] denoise inputs from features and schedule indices (-1 -> zeros)."""
    padded = np.concatenate([feats, np.zeros((1, BANDS), np.float32)])
    return padded[idx]


def band_to_bins(v):
    """Band values [..., 128] spread over bins 0..393 (bins 0 and 1 are overwritten by callers)."""
    return v[..., BIN_BAND]


def smooth_denoise(gains):
    """The engine's denoise gain smoothing on per-bin attenuations [..., 394]."""
    n = FRAME
    g = np.concatenate([gains, np.repeat(gains[..., -1:], BINS - GAIN_BINS, axis=-1)], axis=-1)
    h = np.fft.irfft(np.exp(-g.astype(np.float64)), n, axis=-1)
    lag = np.arange(64, 256)
    w = (256 - lag) / 192.0
    h[..., lag] *= w
    h[..., n - lag] *= w
    h[..., 256:n // 2] = 0.0
    h[..., n // 2 + 1:n - 255] = 0.0
    s = np.abs(np.fft.rfft(h, axis=-1))[..., :GAIN_BINS]
    with np.errstate(divide="ignore"):
        out = -np.log(s)
    return np.where(np.isfinite(out), out, 13.0).astype(np.float32)


def _lag_window():
    """The smoothing's lag weights over the 2048 lags of a frame: 1 up to lag 63, fading to 0 by
    lag 256, 0 beyond (both sides of the circular response) except the middle lag, which the
    engine's smoothing leaves as it is."""
    w = np.zeros(FRAME)
    w[:64] = 1.0
    lag = np.arange(64, 256)
    w[lag] = (256 - lag) / 192.0
    w[FRAME - 255:] = w[1:256][::-1]
    w[FRAME // 2] = 1.0
    return w


def denoise_gains_torch(birds, strength):
    """denoise_bins in torch, as gains: band outputs [..., 128] -> the per-bin gains [..., 394] the
    holder applies after its limits and the gain smoothing (exp of minus denoise_bins' values),
    differentiable in the band outputs."""
    import torch
    idx = torch.from_numpy(BIN_BAND[:GAIN_BINS].astype(np.int64))
    if not torch.is_tensor(strength):
        strength = torch.tensor(float(strength))
    h = torch.minimum(torch.relu(birds.index_select(-1, idx)), strength.expand(birds.shape[:-1] + (1,))
                      .expand(birds.shape[:-1] + (GAIN_BINS,)))
    first = torch.minimum(strength, torch.tensor(13.0)).expand(birds.shape[:-1] + (2,))
    h = torch.cat([first, h[..., 2:]], -1)
    h = torch.cat([h, h[..., -1:].expand(h.shape[:-1] + (BINS - GAIN_BINS,))], -1)
    resp = torch.fft.irfft(torch.exp(-h.double()), FRAME, dim=-1) * torch.from_numpy(_lag_window())
    return torch.fft.rfft(resp, dim=-1).abs()[..., :GAIN_BINS].float()


def denoise_bins(birds, strength):
    """Holder + smoothing: band outputs [n, 128] -> per-bin attenuations [n, 394]."""
    h = np.clip(band_to_bins(birds), 0.0, strength)
    h[..., 0:2] = min(strength, 13.0)
    return smooth_denoise(h)


def band_gain_factors(level):
    """The "eq_expert" level's per-bin scaling of the equaliser curve as (factor, offset) over
    bins 0..393: the holder takes h * factor + offset."""
    i = np.arange(GAIN_BINS)
    f = np.ones(GAIN_BINS)
    c = np.zeros(GAIN_BINS)
    if level == 0:
        f = np.where(i <= 41, 1.0, np.where(i <= 43, 0.98, np.where(i <= 45, 0.96, 0.95)))
        return f, c
    if level == 1:
        f = np.where(i <= 37, 0.8, np.where(i >= 56, 1.0, 0.82 + 0.02 * ((i - 38) // 2)))
        return f, c
    f[i <= 29] = 0.5
    f[(i >= 30) & (i <= 33)] = 0.54
    f[(i >= 34) & (i <= 37)] = 0.6
    f[(i >= 38) & (i <= 39)] = 0.64
    m = (i >= 40) & (i <= 67)
    f[m] = np.array([0.68, 0.72, 0.76, 0.8, 0.84, 0.88, 0.92])[(i[m] - 40) // 4]
    f[(i >= 68) & (i <= 71)] = 0.94
    f[(i >= 72) & (i <= 75)] = 0.96
    f[(i >= 76) & (i <= 79)] = 0.98
    f[(i >= 80) & (i <= 87)] = 1.1
    c[(i >= 84) & (i <= 87)] = 0.01
    f[(i >= 88) & (i <= 119)] = 1.15
    c[(i >= 88) & (i <= 119)] = 0.05
    f[(i >= 120) & (i <= 139)] = 1.2
    c[(i >= 120) & (i <= 139)] = 0.1
    f[i >= 140] = 1.2
    c[i >= 140] = 0.15
    return f, c


def scale_band_gain(h, level):
    f, c = band_gain_factors(level)
    return h * f + c if level == 2 else h * f


EQ_SMOOTHING = 0.85          # the holder's weight of a bin's own value
EQ_MAX_STEP = 0.8            # the largest difference between neighbouring bins after smoothing


def eq_curve_torch(birds, strength=1.2, level=1):
    """eq_bins in torch, differentiable in the band outputs: band outputs [..., 128] -> the per-bin
    curve [..., 394] the holder applies (limits, level scaling, smoothing down then up). The values
    are eq_bins' to the bit. Worked bins-major ([394, curves], returned as a view in the input's
    layout), so the band-to-bin spreading and the smoothing each pass their gradients on in whole
    rows."""
    import torch
    lead = birds.shape[:-1]
    idx = torch.from_numpy(BIN_BAND[:GAIN_BINS].astype(np.int64))
    h = birds.reshape(-1, BANDS).t().index_select(0, idx).clamp(-0.5 * strength, strength)
    first = torch.full_like(h[:2], min(strength, 13.0))
    h = torch.cat([first, h[2:]], 0)
    f, c = band_gain_factors(level)       # in double precision, as the holder scales
    h = h.double() * torch.from_numpy(f)[:, None]
    if level == 2:
        h = h + torch.from_numpy(c)[:, None]
    return _smoothing_function().apply(h.float()).t().reshape(lead + (GAIN_BINS,))


# The holder's smoothing, y = clamp(a * v + b * n, n - step, n + step) from each bin's value v and
# its already smoothed neighbour n, is a recursion along the bins whose clamp depends on the
# running value, so it has no closed form; run bin by bin as tensor ops under autograd it costs a
# full-size gradient buffer per bin. Here the forward pass runs the recursion in numpy float32 on
# bins-major rows (_smooth_rows, which eq_bins runs too, so the same values), and the
# backward pass is the linear recursion of its partial derivatives, whose per-bin coefficients
# (the branch each clamp took) are recomputed from the saved rows all bins at once.

def _smooth_rows(h):
    """Down then up over rows 0..393 of h [394, N] float32 (one column per curve) -> (down, up),
    in single precision as the holder smooths."""
    a = np.float32(EQ_SMOOTHING)
    b = np.float32(1.0) - a
    s = np.float32(EQ_MAX_STEP)
    down = np.empty_like(h)
    up = np.empty_like(h)
    t = np.empty_like(h[0])
    lim = np.empty_like(h[0])
    for src, dst, order, prev in ((h, down, range(GAIN_BINS - 2, -1, -1), 1),
                                  (down, up, range(1, GAIN_BINS), -1)):
        first = GAIN_BINS - 1 if prev == 1 else 0
        dst[first] = src[first]
        for i in order:
            nb = dst[i + prev]
            y = dst[i]
            np.multiply(src[i], a, out=y)
            np.multiply(nb, b, out=t)
            y += t
            np.add(nb, s, out=lim)
            np.minimum(y, lim, out=y)
            np.subtract(nb, s, out=lim)
            np.maximum(y, lim, out=y)
    return down, up


def _step_partials(v, nb):
    """Partial derivatives of the smoothing step with respect to v and nb (elementwise over equal
    shapes), with autograd's convention for ties of minimum and maximum (half to each side)."""
    a = np.float32(EQ_SMOOTHING)
    b = np.float32(1.0) - a
    s = np.float32(EQ_MAX_STEP)
    y = v * a
    y += nb * b
    hi = nb + s
    keep_y = _share(np.less(y, hi), np.less_equal(y, hi))        # the minimum kept y
    np.minimum(y, hi, out=y)
    lo = np.subtract(nb, s, out=hi)
    keep_m = _share(np.greater(y, lo), np.greater_equal(y, lo))  # the maximum kept the minimum
    lin = keep_m * keep_y
    pn = np.float32(1.0) - lin             # either limit passes nb on whole
    pn += lin * b
    return lin * a, pn


def _share(strict, loose):
    """1 where strict holds, 1/2 where only loose does (a tie), else 0, as float32."""
    out = strict.astype(np.float32)
    out += loose
    out *= np.float32(0.5)
    return out


def _smoothing_backward(h, down, up, g):
    """Gradient at the smoothing's input from the gradient g at its output (all [394, N])."""
    # up pass: u_0 = d_0, u_i = step(d_i, u_(i-1))
    pv, pn = _step_partials(down[1:], up[:-1])
    gd = np.empty_like(g)
    gu = g[-1].copy()
    t = np.empty_like(gu)
    for i in range(GAIN_BINS - 1, 0, -1):
        np.multiply(pv[i - 1], gu, out=gd[i])
        np.multiply(pn[i - 1], gu, out=t)
        np.add(g[i - 1], t, out=gu)
    gd[0] = gu
    # down pass: d_393 = h_393, d_i = step(h_i, d_(i+1))
    pv, pn = _step_partials(h[:-1], down[1:])
    gh = np.empty_like(g)
    acc = gd[0].copy()
    for i in range(GAIN_BINS - 1):
        np.multiply(pv[i], acc, out=gh[i])
        np.multiply(pn[i], acc, out=t)
        np.add(gd[i + 1], t, out=acc)
    gh[-1] = acc
    return gh


_SMOOTHING = []


def _smoothing_function():
    """The smoothing as a torch autograd function on float32 rows [394, N] (built on first use, so
    the numpy path needs no torch)."""
    if not _SMOOTHING:
        import torch

        class Smoothing(torch.autograd.Function):
            @staticmethod
            def forward(ctx, rows):
                h = rows.detach().contiguous().numpy()
                down, up = _smooth_rows(h)
                down, up = torch.from_numpy(down), torch.from_numpy(up)
                ctx.save_for_backward(rows, down, up)
                return up

            @staticmethod
            @torch.autograd.function.once_differentiable
            def backward(ctx, grad):
                rows, down, up = ctx.saved_tensors
                g = np.ascontiguousarray(grad.numpy(), dtype=np.float32)
                return torch.from_numpy(_smoothing_backward(rows.detach().contiguous().numpy(),
                                                            down.numpy(), up.numpy(), g))
        _SMOOTHING.append(Smoothing)
    return _SMOOTHING[0]


def eq_bins(birds, strength, level):
    """EQ holder: band outputs [n, 128] -> per-bin attenuations [n, 394]."""
    if strength <= 0:
        return np.zeros(birds.shape[:-1] + (GAIN_BINS,), np.float32)
    h = np.clip(band_to_bins(birds), -0.5 * strength, strength).astype(np.float32)
    h[..., 0:2] = min(strength, 13.0)
    h = scale_band_gain(h, level).astype(np.float32)
    lead = h.shape[:-1]
    up = _smooth_rows(np.ascontiguousarray(h.reshape(-1, GAIN_BINS).T))[1]
    return np.ascontiguousarray(up.T).reshape(lead + (GAIN_BINS,))


def eq_attenuations(bands, evaluate, level=1, amount=100):
    """The EQ holder at a plug-in setting: band values per hop [n, 128] -> per-bin attenuations
    [n, 394] at strength 1.2 x amount / 100, zero on the hops where the holder rests (the frame is
    left as it is)."""
    att = eq_bins(bands, 1.2 * amount / 100.0, level)
    att[~evaluate] = 0.0
    return att


def apply_bins(x, att_bins, evaluated=None):
    """Applies per-hop per-bin attenuations [n_hops, 394] (hop t's values to frame t - 1) and
    resynthesises; output aligned with the input. Bins 394+ take bin 393."""
    mag, ph = analyse(x)
    n = len(mag)
    att = np.zeros((n, BINS), np.float32)
    full = np.concatenate([att_bins, np.repeat(att_bins[:, -1:], BINS - GAIN_BINS, axis=1)], axis=1)
    if evaluated is not None:
        full = full * evaluated[:, None]
    att[:n - 1] = full[1:n]
    m = mag * np.exp(-att)
    return resynthesise(m, ph, len(x))


# --------------------------------------------------------------------------------------------
# Classical baseline on the same STFT: Wiener filter with minimum-statistics noise tracking.

def wiener_min_stats(x, floor_db=-17.4, alpha=0.85, win_hops=64, bias=1.5, dd=0.96):
    """Decision-directed Wiener gains with the noise power tracked by the minimum of the smoothed
    periodogram over a sliding window of `win_hops` hops (about 1.4 s), corrected by `bias`.
    Gains never fall below `floor_db`. Returns the processed signal aligned with the input."""
    mag, ph = analyse(x)
    p = mag.astype(np.float64) ** 2
    n = len(p)
    smoothed = np.zeros_like(p)
    noise = np.zeros_like(p)
    s = p[0].copy()
    for t in range(n):
        s = alpha * s + (1 - alpha) * p[t]
        smoothed[t] = s
    from scipy.ndimage import minimum_filter1d
    # causal minimum: min over [t - win + 1, t]
    pad = np.concatenate([np.repeat(smoothed[:1], win_hops - 1, axis=0), smoothed])
    mins = minimum_filter1d(pad, size=win_hops, axis=0, origin=(win_hops - 1) // 2)[:n]
    noise = np.maximum(bias * mins, 1e-20)
    gmin = 10 ** (floor_db / 20)
    g = np.ones_like(p)
    prev_clean = np.zeros(p.shape[1])
    for t in range(n):
        post = p[t] / noise[t]
        prio = dd * prev_clean / noise[t] + (1 - dd) * np.maximum(post - 1.0, 0.0)
        gt = prio / (1.0 + prio)
        gt = np.maximum(gt, gmin)
        g[t] = gt
        prev_clean = (gt ** 2) * p[t]
    m = mag * g
    return resynthesise(m.astype(np.float32), ph, len(x))


def si_sdr(est, ref):
    ref = ref.astype(np.float64)
    est = est.astype(np.float64)
    a = np.dot(est, ref) / (np.dot(ref, ref) + 1e-20)
    t = a * ref
    e = est - t
    return 10 * np.log10((np.dot(t, t) + 1e-20) / (np.dot(e, e) + 1e-20))
