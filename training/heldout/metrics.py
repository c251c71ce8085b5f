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


def _k_weighting(rate):
    """The two biquads of the loudness meter's K-weighting (shelf, then high-pass), designed for
    the rate as the standard's 48 kHz coefficients are."""
    import math
    f0, g, q = 1681.974450955533, 3.999843853973347, 0.7071752369554196
    k = math.tan(math.pi * f0 / rate)
    vh = 10 ** (g / 20)
    vb = vh ** 0.4996667741545416
    a0 = 1 + k / q + k * k
    shelf = ([(vh + vb * k / q + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0],
             [1.0, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0])
    f0, q = 38.13547087602444, 0.5003270373238773
    k = math.tan(math.pi * f0 / rate)
    a0 = 1 + k / q + k * k
    hp = ([1.0, -2.0, 1.0], [1.0, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0])
    return shelf, hp


def integrated_loudness(x, rate=RATE):
    """Integrated loudness (LUFS) of a mono signal: K-weighting, 400 ms blocks every 100 ms, the
    absolute gate at -70 LUFS and the relative gate 10 LU under the absolutely gated mean."""
    from scipy.signal import lfilter
    y = x.astype(np.float64)
    for b, a in _k_weighting(rate):
        y = lfilter(b, a, y)
    block, step = int(0.4 * rate), int(0.1 * rate)
    if len(y) < block:
        return float("-inf")
    z = np.array([np.mean(y[i:i + block] ** 2) for i in range(0, len(y) - block + 1, step)])
    lk = -0.691 + 10 * np.log10(z + 1e-30)
    z = z[lk > -70.0]
    if not len(z):
        return float("-inf")
    rel = -0.691 + 10 * np.log10(np.mean(z)) - 10.0
    z = z[-0.691 + 10 * np.log10(z) > rel]
    return float(-0.691 + 10 * np.log10(np.mean(z)))


def loudness_change(out, ref, rate=RATE):
    """Integrated loudness of `out` minus that of `ref` (LU), over their common length."""
    n = min(len(out), len(ref))
    return integrated_loudness(out[:n], rate) - integrated_loudness(ref[:n], rate)
