"""The reverb remover's spectral path in numpy, computed as the plug-in does.

Analysis: frames of 2048 samples every 1024, samples scaled by frameScale
(2 / sum of the window = 1/512), periodic Hann window, real FFT magnitudes
(so a full-scale sine centred on a bin reads 1). Frame n covers input
samples [(n - 1) * 1024, (n + 1) * 1024), zeros before the start.

Band features: bins 0..393 pooled into 128 bands (30 x 1, 30 x 2, 60 x 4,
8 x 8), ln of the band mean clamped to [-13, 0].
"""
import numpy as np

FRAME = 2048
HOP = 1024
BINS = 1025
FEATURE_BINS = 394
BANDS = 128
FLOOR = -13.0
HISTORY_FLOOR = -20.0
LOGFALLBACK = 12.21
MAX_TARGET = 6.0   # the plug-in bounds each per-bin target to [0, 6] before smoothing
# how many hops past the frame it corrects each variant's estimate sees (the plug-in delays the
# audio by that much; the low-latency variant corrects the newest frame)
VARIANT_LOOKAHEAD = {0: 4, 1: 4, 2: 4, 3: 4, 4: 0}


def look_ahead(variant):
    return VARIANT_LOOKAHEAD[variant]


def hann_table():
    n = np.arange(2049, dtype=np.float32)
    ang = (np.float32(2.0) * n * np.float32(np.pi)).astype(np.float32) * np.float32(1.0 / 2048)
    c = np.cos(ang.astype(np.float32)).astype(np.float32)
    return (0.5 - 0.5 * c.astype(np.float64)).astype(np.float32)


WINDOW = hann_table()[:FRAME]
FRAME_SCALE = np.float32(2.0) / np.float32(np.sum(WINDOW, dtype=np.float32))


def band_edges():
    """First bin of each band and its width."""
    starts, widths = [], []
    b = 0
    for count, width in ((30, 1), (30, 2), (60, 4), (8, 8)):
        for _ in range(count):
            starts.append(b)
            widths.append(width)
            b += width
    assert b == FEATURE_BINS
    return np.array(starts), np.array(widths)


BAND_START, BAND_WIDTH = band_edges()
BIN_BAND = np.repeat(np.arange(BANDS), BAND_WIDTH)  # band of each of bins 0..393


def pooling_matrix():
    m = np.zeros((FEATURE_BINS, BANDS), np.float32)
    m[np.arange(FEATURE_BINS), BIN_BAND] = 1.0 / BAND_WIDTH[BIN_BAND]
    return m


POOL = pooling_matrix()


def frames(x):
    """Windowed, scaled analysis frames [n_frames, 2048] of signal x (frame n ends at sample (n + 1) * 1024)."""
    x = np.asarray(x, np.float32) * FRAME_SCALE
    n_frames = len(x) // HOP
    padded = np.concatenate([np.zeros(HOP, np.float32), x[:n_frames * HOP]])
    idx = np.arange(n_frames)[:, None] * HOP + np.arange(FRAME)[None, :]
    fr = padded[np.minimum(idx, len(padded) - 1)]
    fr[idx >= len(padded)] = 0.0
    return fr * WINDOW


def analyse(x):
    """Complex spectra [n_frames, 1025] with the plug-in's silence rule applied to magnitudes."""
    spec = np.fft.rfft(frames(x).astype(np.float64), axis=1)
    mag = np.abs(spec).astype(np.float32)
    with np.errstate(divide="ignore"):
        silent = np.all(~(np.log(mag) > HISTORY_FLOOR), axis=1)
    mag[silent] = 0.0
    return mag, np.angle(spec).astype(np.float32)


def band_means(mag):
    return mag[..., :FEATURE_BINS] @ POOL


def band_log(mag):
    """Band features (clamped log band means) and the silent flag per frame."""
    with np.errstate(divide="ignore", invalid="ignore"):
        f = np.log(band_means(mag))
    f = np.where(np.isnan(f), FLOOR, f)
    f = np.clip(f, FLOOR, 0.0).astype(np.float32)
    return f, np.all(f == FLOOR, axis=-1)


def holder_inputs(silent, history=9):
    """For each hop, the frame indices of the network's five input rows (-1 = floor frame),
    whether the holder evaluates (False from the 10th silent frame in a row on) and whether
    its recurrent state was reset before this hop. Mirrors the holder: a reset clears the
    state and fills the history with floor frames."""
    n = len(silent)
    idx = np.full((n, 5), -1, np.int64)
    evaluate = np.zeros(n, bool)
    reset_before = np.zeros(n, bool)
    count = 10
    last_reset = -10 ** 9   # frames pushed before this index are floor
    pending_reset = True
    for t in range(n):
        count = count + 1 if silent[t] else 0
        if count >= 10:
            last_reset = t + 1
            pending_reset = True
            continue
        evaluate[t] = True
        reset_before[t] = pending_reset
        pending_reset = False
        for j, lag in enumerate((8, 6, 4, 2, 0)):
            k = t - lag
            idx[t, j] = k if k >= last_reset and k >= 0 else -1
    return idx, evaluate, reset_before


def bins_from_bands(v):
    """Spreads 128 band values over 1025 bins like the holder and the hop (bins 394+ take band 127's mean)."""
    out = np.empty(v.shape[:-1] + (BINS,), np.float32)
    out[..., :FEATURE_BINS] = v[..., BIN_BAND]
    out[..., FEATURE_BINS:] = ((out[..., 387] + out[..., 390] + out[..., 393]) / 3.0)[..., None]
    return out


def lifter():
    w = np.zeros(FRAME, np.float32)
    n = np.arange(1025)
    f = np.where(n < 128, 1.0, np.where(n < 256, ((256 - n) * 0.0078125) ** 2, 0.0))
    w[:1025] = f
    w[1024] = 1.0
    w[1025:] = f[1:1024][::-1]
    return w


LIFTER = lifter()


def smooth_log_spectrum(r):
    """Cepstral smoothing of per-bin reductions r [..., 1025]."""
    r = np.array(r, np.float32)
    r[..., 0] = r[..., 1]
    g = np.exp(-r.astype(np.float64))
    c = np.fft.irfft(g, FRAME, axis=-1)
    c *= LIFTER
    s = np.abs(np.fft.rfft(c, axis=-1))
    with np.errstate(divide="ignore"):
        out = -np.log(s)
    return np.where(np.isfinite(out), out, LOGFALLBACK).astype(np.float32)


def attack_release(targets, attack_ms=0.0, release_ms=0.0, rate=48000.0):
    def coef(t):
        if t <= 0:
            return 0.0
        return float(np.clip(np.exp(-1.0 / (t * (rate / 1024.0) / 1000.0)), 0.0, 1.0))
    ca, cr = coef(attack_ms), coef(release_ms)
    if ca == 0.0 and cr == 0.0:
        return targets.copy()
    out = np.empty_like(targets)
    prev = np.zeros(targets.shape[1], np.float32)
    for i, t in enumerate(targets):
        c = np.where(t > prev, ca, cr)
        prev = (1 - c) * t + c * prev
        out[i] = prev
    return out


def apply_reduction(x, bands_per_hop, evaluated, look_ahead, attack_ms=0.0, release_ms=0.0, makeup_db=0.0):
    """Applies per-hop network outputs (band reductions [n_hops, 128]) as the plug-in's hop does and
    resynthesises. Returns the output aligned with the input (the plug-in's latency removed)."""
    mag, ph = analyse(x)
    n = len(mag)
    tgt = np.where(evaluated[:, None], np.clip(bins_from_bands(np.clip(bands_per_hop, 0.0, MAX_TARGET)), 0.0, MAX_TARGET),
                   0.0).astype(np.float32)
    # a reduction never turns into a boost
    est = np.maximum(smooth_log_spectrum(attack_release(tgt, attack_ms, release_ms)), 0.0)
    # the estimate of hop n applies to frame n - look_ahead; shift so row o holds the estimate for frame o
    est_for_frame = np.zeros_like(est)
    est_for_frame[:n - look_ahead] = est[look_ahead:]
    with np.errstate(divide="ignore"):
        lg = np.log(mag)
    lg = np.where(np.isfinite(lg) & (mag > 0), lg, HISTORY_FLOOR)
    j = np.minimum(lg - est_for_frame, 0.0)
    m = np.exp(j + np.float32(makeup_db * np.log(10) / 20))
    return resynthesise(m, ph, len(x))


def resynthesise(m, ph, length):
    silent = np.all(~(np.log(np.maximum(m, 1e-38)) > HISTORY_FLOOR), axis=1)
    y = np.fft.irfft(m * np.exp(1j * ph.astype(np.float64)), FRAME, axis=1)
    y[silent] = 0.0
    n = len(m)
    out = np.zeros((n + 1) * HOP)
    for i in range(n):
        # frame i covers samples (i - 1) * HOP .. (i + 1) * HOP
        s = (i - 1) * HOP
        if s >= 0:
            out[s:s + FRAME] += y[i]
        else:
            out[:HOP] += y[i, HOP:]
    return (out[:length] / FRAME_SCALE).astype(np.float32)
