"""Drevnik's spectral path in numpy, computed as the plug-in's engine does (broadband operation,
expert mode off: the impulse network alone decides the reduction).

Input: a 75 Hz high-pass (second order, Q 1/sqrt 2, bilinear as JUCE designs it), then the
family's analysis (brisquelpro/dsp.py): periodic Hann frames of 2048 samples every 1024,
scaled by 1/512; frame t covers input samples [(t - 1) * 1024, (t + 1) * 1024). A frame whose
bins all lie at or below e^-20 is silent.

Holder (once per hop on the newest frame t): input_5 = band features of frames t-2, t-1, t (a
fresh or reset holder's history is -13 everywhere; afterwards every frame's features enter it,
silent ones too), input_6 = 0.35 + 0.5 * s for the built-in network (s = sensitivity / 100).
From the tenth silent frame in a row on (a fresh holder counts as having seen ten) the network
is skipped, its reduction is 0 and its states are zeroed. Band values are spread over bins
3..393 and capped at the maximum reduction (bins 0..2 take bin 3's value).

Engine: each bin's value floored at 0 (bins 394+ take the largest of bins 382, 384, ..., 392,
393), limited to change by at most 6 per hop, capped at 12.21, smoothed across frequency (the
reduction's zero-phase response with lags 64..255 faded and longer lags dropped), limited to
[0, 12.21], and applied to frame t - 1 (one hop of look-ahead); a bin's magnitude is kept at
most at 1.
"""
import os
import sys

import numpy as np
from scipy.signal import lfilter

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from brisquelpro.dsp import (FRAME, HOP, BINS, FEATURE_BINS, BANDS, FLOOR, BIN_BAND, BAND_START,  # noqa: E402,F401
                             BAND_WIDTH, analyse, band_log, frames, resynthesise)

RATE = 48000
SLEW = 6.0
CAP = 12.21
SILENCE_LIMIT = 10
DB_TO_NAT = np.log(10.0) / 20.0


def sensitivity_input(sensitivity_percent):
    """What the holder feeds the built-in network for a sensitivity of 0..100."""
    return 0.35 + 0.5 * sensitivity_percent / 100.0


def high_pass(x, rate=RATE, hz=75.0):
    n = np.tan(np.pi * min(max(hz, 10.0), 0.45 * rate) / rate)
    q = 1.0 / np.sqrt(2.0)
    c1 = 1.0 / (1.0 + n / q + n * n)
    b = [c1, -2.0 * c1, c1]
    a = [1.0, c1 * 2.0 * (n * n - 1.0), c1 * (1.0 - n / q + n * n)]
    return lfilter(b, a, np.asarray(x, np.float64)).astype(np.float32)


def band_powers(x):
    """Band sums of per-bin power over bins 0..393 of each analysis frame of x (already
    high-passed) -> [n_frames, 128]."""
    spec = np.fft.rfft(frames(x).astype(np.float64), axis=1)
    p = np.abs(spec[:, :FEATURE_BINS]) ** 2
    out = np.zeros((len(p), BANDS))
    for b in range(BANDS):
        out[:, b] = p[:, BAND_START[b]:BAND_START[b] + BAND_WIDTH[b]].sum(1)
    return out


def holder_schedule(silent, limit=SILENCE_LIMIT):
    """Per hop: whether the holder evaluates, whether its states were zero before this hop,
    and the frame indices of its three input rows (-1: a floor row)."""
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
    """[n, 3, 128] network inputs from features and schedule indices (-1 -> floor row)."""
    padded = np.concatenate([feats, np.full((1, BANDS), FLOOR, np.float32)])
    return padded[idx]


def features(x):
    """High-pass, analysis and band features of a signal: (magnitudes, phases, features, silent)."""
    mag, ph = analyse(high_pass(x))
    f, silent = band_log(mag)
    return mag, ph, f, silent


def smooth(r):
    """The engine's smoothing across frequency on per-bin reductions [..., 1025]."""
    flat = np.all(r == r[..., :1], axis=-1)
    h = np.fft.irfft(np.exp(-r.astype(np.float64)), FRAME, axis=-1)
    lag = np.arange(64, 256)
    w = (256 - lag) / 192.0
    h[..., lag] *= w
    h[..., FRAME - lag] *= w
    h[..., 256:FRAME - 255] = 0.0
    s = np.abs(np.fft.rfft(h, axis=-1))
    with np.errstate(divide="ignore"):
        out = -np.log(s)
    out = np.where(np.isfinite(out), out, CAP)
    return np.where(flat[..., None], r, out).astype(np.float32)


def bins_from_network(birds, max_reduction_db):
    """Holder: band values [n, 128] -> capped per-bin values [n, 394] (bins 0..2 = bin 3)."""
    cap = np.float32(max_reduction_db * DB_TO_NAT)
    v = np.minimum(birds[:, BIN_BAND], cap)
    v[:, 0:3] = v[:, 3:4]
    return v


def engine_reduction(bin_values, evaluated):
    """Engine: per-hop holder values [n, 394] (0 where the holder did not run) -> the smoothed
    per-bin reduction of every hop [n, 1025]."""
    n = len(bin_values)
    u = np.where(evaluated[:, None], bin_values, 0.0).astype(np.float32)
    top = np.max(u[:, [382, 384, 386, 388, 390, 392, 393]], axis=1)
    full = np.concatenate([u, np.repeat(top[:, None], BINS - FEATURE_BINS, axis=1)], axis=1)
    full = np.maximum(full, 0.0)
    out = np.zeros((n, BINS), np.float32)
    prev = np.zeros(BINS, np.float32)
    for t in range(n):
        r = np.minimum(np.maximum(prev - SLEW, np.minimum(prev + SLEW, full[t])), CAP)
        prev = r
        out[t] = r
    return np.clip(smooth(out), 0.0, CAP)


def apply_reduction(mag, ph, reduction, length):
    """Hop t's reduction multiplies frame t - 1 (bins kept at most at magnitude 1); overlap-add."""
    n = len(mag)
    att = np.zeros((n, BINS), np.float32)
    att[:n - 1] = reduction[1:n]
    kept = np.minimum(np.exp(-att), np.where(mag > 1.0, 1.0 / np.maximum(mag, 1e-30), 1.0))
    return resynthesise(mag * kept, ph, length)


def _padded(x):
    """The signal with two hops of silence after it, so that its last samples reach a whole
    frame (the plug-in is flushed with silence the same way)."""
    return np.concatenate([np.asarray(x, np.float32), np.zeros(2 * HOP, np.float32)])


def render(x, band_values_fn, max_reduction_db=12.0):
    """The whole path: band_values_fn(features [n,3,128], evaluate, reset) -> band reductions
    [n, 128] for each hop (its own network, the ideal target, ...). Returns the output aligned
    with the input."""
    mag, ph, f, silent = features(_padded(x))
    evaluate, reset, idx = holder_schedule(silent)
    birds = band_values_fn(frame_inputs(f, idx), evaluate, reset)
    red = engine_reduction(bins_from_network(birds, max_reduction_db), evaluate)
    return apply_reduction(mag, ph, red, len(x))


def render_unprocessed(x):
    """The same path with no reduction (high-pass, analysis, resynthesis)."""
    mag, ph = analyse(high_pass(_padded(x)))
    return resynthesise(mag, ph, len(x))


# --------------------------------------------------------------------------------------------
# Classical anchor on the same STFT: a median-filter transient detector with spectral
# interpolation. A bin is a transient where its magnitude exceeds `ratio` times the median of
# the same bin over the neighbouring frames (t-2 .. t+2, the current one left out); its
# magnitude is then replaced by that median (interpolated across time), the phase is kept.

def median_click_remover(x, ratio_db=6.0, span=2, min_bins=0.3):
    mag, ph = analyse(high_pass(_padded(x)))
    n = len(mag)
    pad = np.concatenate([np.repeat(mag[:1], span, 0), mag, np.repeat(mag[-1:], span, 0)])
    neigh = np.stack([pad[span + d:span + d + n] for d in range(-span, span + 1) if d != 0])
    med = np.median(neigh, axis=0)
    ratio = 10 ** (ratio_db / 20)
    hit = mag > ratio * med
    # A frame counts as an impulse frame only when the transient covers a good share of the
    # bins (a click is broadband); speech onsets change a few harmonics.
    frame_hit = hit[:, 3:FEATURE_BINS].mean(1) >= min_bins
    repl = np.where(hit & frame_hit[:, None], med, mag)
    return resynthesise(repl.astype(np.float32), ph, len(x))


def si_sdr(est, ref):
    ref = ref.astype(np.float64)
    est = est.astype(np.float64)
    a = np.dot(est, ref) / (np.dot(ref, ref) + 1e-20)
    t = a * ref
    e = est - t
    return 10 * np.log10((np.dot(t, t) + 1e-20) / (np.dot(e, e) + 1e-20))
