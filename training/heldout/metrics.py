"""Figures of the validation set, computed here rather than taken from the products' evaluations."""
import numpy as np
from scipy.signal import stft

RATE = 48000


def si_sdr(est, ref):
    """Scale-invariant signal-to-distortion ratio in dB (means removed)."""
    n = min(len(est), len(ref))
    e = est[:n].astype(np.float64) - np.mean(est[:n])
    r = ref[:n].astype(np.float64) - np.mean(ref[:n])
    a = np.dot(e, r) / (np.dot(r, r) + 1e-20)
    t = a * r
    return float(10 * np.log10((np.dot(t, t) + 1e-20) / (np.dot(e - t, e - t) + 1e-20)))


def third_octave_centres(lo=100.0, hi=8000.0):
    k = np.arange(np.ceil(3 * np.log2(lo / 1000.0)), np.floor(3 * np.log2(hi / 1000.0)) + 1)
    return 1000.0 * 2.0 ** (k / 3.0)


def long_term_third_octaves(x, rate=RATE, n=4096):
    """Long-term power per third octave (100 Hz - 8 kHz) over the frames within 40 dB of the loudest."""
    _, _, z = stft(x.astype(np.float64), rate, nperseg=n, noverlap=n // 2)
    p = np.abs(z) ** 2
    e = p.sum(axis=0)
    act = e > e.max() * 1e-4
    ps = p[:, act].mean(axis=1)
    f = np.arange(len(ps)) * rate / n
    out = []
    for c in third_octave_centres():
        m = (f >= c * 2 ** (-1 / 6)) & (f < c * 2 ** (1 / 6))
        out.append(ps[m].sum() if m.any() else 1e-30)
    return np.array(out)


def ltsd(out, ref, rate=RATE):
    """Long-term spectral deviation: RMS over third octaves of the level difference (dB), mean removed."""
    d = 10 * np.log10(long_term_third_octaves(out, rate) + 1e-30) - 10 * np.log10(long_term_third_octaves(ref, rate) + 1e-30)
    d -= d.mean()
    return float(np.sqrt(np.mean(d ** 2)))


def active_level_change(out, ref, rate=RATE, block_ms=20.0):
    """Level change (dB) over the blocks where the reference lies within 30 dB of its loudest block."""
    b = int(rate * block_ms / 1000)
    m = min(len(out), len(ref)) // b
    po = np.mean(out[:m * b].astype(np.float64).reshape(m, b) ** 2, axis=1)
    pr = np.mean(ref[:m * b].astype(np.float64).reshape(m, b) ** 2, axis=1)
    act = pr > pr.max() * 1e-3
    return float(10 * np.log10((po[act].sum() + 1e-30) / (pr[act].sum() + 1e-30)))


def speech_cut(out, inp, ref, rate=RATE, n=2048):
    """How much the processing took from the speech: over the STFT cells where the clean reference
    stands within 30 dB of its frame's peak and at least 10 dB over the input's other content, the
    mean and the 90th percentile of the input-to-output power ratio (dB, positive = attenuation)."""
    def spec(x):
        return np.abs(stft(x[:len(ref)].astype(np.float64), rate, nperseg=n, noverlap=3 * n // 4)[2]) ** 2
    pi, po, pr = spec(inp), spec(out), spec(ref)
    rest = spec(inp[:len(ref)] - ref)
    frame_peak = pr.max(axis=0, keepdims=True)
    act = (pr > frame_peak * 1e-3) & (pr > 10 * rest + 1e-20) & (frame_peak > pr.max() * 1e-4)
    if not act.any():
        return float("nan"), float("nan")
    cut = 10 * np.log10((pi[act] + 1e-30) / (po[act] + 1e-30))
    return float(np.mean(cut)), float(np.percentile(cut, 90))
