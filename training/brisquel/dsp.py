"""Brisquel's spectral path after the network, in numpy and as a differentiable torch copy.

Analysis, band features, the holder's input frames and resynthesis are the ones the
reverb remover family shares (brisquelpro/dsp.py). What differs is what happens to the
network's 128 band values at each hop:

1. each band value is spread over the bins it pooled (bins 0..393), unclipped;
2. smoothed across frequency with a = clamp(1.25 - sensitivity, 0.6, 1.0): forward over
   bins 1..392, t[i] = (1 - a) t[i-1] + a t[i], then backward over bins 391..0,
   t[i] = (1 - a) t[i+1] + a t[i] (bin 393 keeps its value);
3. bins 394..1024 take the mean of targets 387, 390 and 393;
4. the running estimate moves towards the target by at most SLEW per hop and stays
   within [0, CAP] (a negative target only lets the estimate fall to 0: never a boost);
5. the frame analysed LOOK_AHEAD hops earlier is lowered by the estimate in the log
   domain, min(ln|X| - e, 0), and resynthesised with its own phase.

A hop at which the holder does not run (silence gate) has a target of 0.
The estimate is kept as 395 values: bins 0..393 and the shared value of bins 394..1024.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from brisquelpro import dsp as shared  # noqa: E402

SLEW = 2.0
CAP = 12.21
LOOK_AHEAD = 4
FEATURE_BINS = shared.FEATURE_BINS      # 394
EST = FEATURE_BINS + 1                  # bins 0..393 and the tail
DEFAULT_SENSITIVITY = 0.5               # "fennrik_sensitivity" 50
DEFAULT_REDUCTION = 1.0                 # "fennrik_reduction" 100


def smoothing_coefficient(sensitivity):
    return float(np.clip(1.25 - sensitivity, 0.6, 1.0))


def smooth(t, a):
    """The holder's frequency smoothing of targets t [..., 394] (a copy)."""
    t = np.array(t, np.float32)
    if a >= 1.0:
        return t
    b = np.float32(1.0 - a)
    a = np.float32(a)
    for i in range(1, FEATURE_BINS - 1):
        t[..., i] = b * t[..., i - 1] + a * t[..., i]
    for i in range(FEATURE_BINS - 3, -1, -1):
        t[..., i] = b * t[..., i + 1] + a * t[..., i]
    return t


def expand(bands):
    """128 band values -> 394 bin values, each band over the bins it pooled."""
    return np.asarray(bands, np.float32)[..., shared.BIN_BAND]


def with_tail(t394):
    tail = (t394[..., 387] + t394[..., 390] + t394[..., 393]) / np.float32(3.0)
    return np.concatenate([t394, tail[..., None]], axis=-1)


def hop_targets(bands, evaluated, sensitivity):
    """Per-hop targets [n, 395] from the network's band outputs [n, 128]."""
    t = with_tail(smooth(expand(bands), smoothing_coefficient(sensitivity)))
    return np.where(np.asarray(evaluated)[:, None], t, 0.0).astype(np.float32)


def estimates(targets, start=None):
    """The engine's running estimate after each hop [n, 395], from 0 (or `start`)."""
    e = np.zeros(EST, np.float32) if start is None else np.array(start, np.float32)
    out = np.empty_like(targets)
    for i, t in enumerate(targets):
        e = np.clip(np.clip(t, e - SLEW, e + SLEW), 0.0, CAP).astype(np.float32)
        out[i] = e
    return out


def to_bins(est395):
    out = np.empty(est395.shape[:-1] + (shared.BINS,), np.float32)
    out[..., :FEATURE_BINS] = est395[..., :FEATURE_BINS]
    out[..., FEATURE_BINS:] = est395[..., FEATURE_BINS:]
    return out


def apply_estimates(x, est, makeup_db=0.0):
    """Lowers each frame of x by the estimate of the hop LOOK_AHEAD later and resynthesises;
    the output lines up with the input (the latency removed)."""
    mag, ph = shared.analyse(x)
    n = len(mag)
    per_frame = np.zeros((n, shared.BINS), np.float32)
    per_frame[:n - LOOK_AHEAD] = to_bins(est[LOOK_AHEAD:n])
    with np.errstate(divide="ignore"):
        lg = np.log(mag)
    lg = np.where(np.isfinite(lg) & (mag > 0), lg, shared.HISTORY_FLOOR)
    j = np.minimum(lg - per_frame, 0.0)
    m = np.exp(j + np.float32(makeup_db * np.log(10) / 20))
    return shared.resynthesise(m, ph, len(x))


def apply_bands(x, bands, evaluated, sensitivity=DEFAULT_SENSITIVITY, makeup_db=0.0):
    """Brisquel's engine on signal x given the holder's band outputs for each hop."""
    return apply_estimates(x, estimates(hop_targets(bands, evaluated, sensitivity)), makeup_db)


# ---------------------------------------------------------------------------
# Differentiable copy for training

_SMOOTH_CACHE = {}


def band_to_estimate_matrix(a):
    """[128, 395]: band outputs -> smoothed bin targets with the tail (linear for a fixed a)."""
    key = round(float(a), 4)
    m = _SMOOTH_CACHE.get(key)
    if m is None:
        eye = np.eye(shared.BANDS, dtype=np.float32)
        m = with_tail(smooth(expand(eye), key))
        if len(_SMOOTH_CACHE) < 512:
            _SMOOTH_CACHE[key] = m
    return m


def torch_estimates(bands, evaluated, sensitivity, e0):
    """bands [B, T, 128] (tensor), evaluated [B, T] (bool array), sensitivity [B] (one value per
    lane for the chunk), e0 [B, 395] the estimate before the chunk.
    Returns (estimates [B, T, 395], targets [B, T, 395], last estimate)."""
    import torch
    w = torch.from_numpy(np.stack([band_to_estimate_matrix(smoothing_coefficient(s)) for s in sensitivity]))
    tgt = torch.bmm(bands, w) * torch.from_numpy(np.asarray(evaluated, np.float32))[..., None]
    e = e0
    outs = []
    for t in range(tgt.shape[1]):
        e = torch.clamp(torch.minimum(torch.maximum(tgt[:, t], e - SLEW), e + SLEW), 0.0, CAP)
        outs.append(e)
    return torch.stack(outs, dim=1), tgt, e


def desired_estimate(band_target):
    """The per-bin estimate a band target asks for [.., 395] (no smoothing)."""
    return with_tail(expand(band_target))
