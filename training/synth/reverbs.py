"""Reverberation of several kinds for training and evaluating reverb removers.

Every generator returns the same dict as `rir.make_rir`: the full response `rir`,
the dry reference response `early` (direct path plus the first `early_ms`), the
index `direct` of the direct path, and the `rt60` and `drr` (dB) it was drawn with.

Kinds:
  shoebox     image-source early reflections of a rectangular room up to the mixing
              time, then a noise tail with frequency-dependent decay (rir.py's model,
              here with the RT60 and DRR given)
  stochastic  the direct path and a noise tail with frequency-dependent decay only
              (after a short pre-delay): a diffuse field without discrete reflections
  fdn         a feedback delay network (8 lines, random orthogonal feedback matrix,
              frequency-dependent loop gains for the wanted decay, a damping shelf),
              as plate/hall algorithms of produced recordings
  schroeder   parallel feedback combs with damped loops into series all-passes
              (the classic algorithmic reverberator), with a pre-delay; the all-passes
              (2-12 ms, gain 0.5-0.7) add up to about 0.1 s to a short decay
  reflections a close-miked recording in a small or treated room as a measured response looks:
              the direct path, a few strong discrete reflections 1.5-25 ms after it (desk,
              console, near walls; each with its own high loss), a diffuse tail whose echo
              density builds up over its first 5-20 ms, and the measurement's own floor
  ring        an all-pass ring (tank) reverberator: a single loop of a delay, two to four
              all-passes and a damping low-pass, read at several taps along the loop (the
              plate algorithms of hardware units), after an input diffuser of short all-passes
The algorithmic kinds are mixed as a studio would: the dry voice plus the wet
response (pre-delay 0-60 ms, some high cut), at the drawn direct-to-reverberant ratio.
"""
import numpy as np

from . import rir as R

KINDS = ("shoebox", "stochastic", "fdn", "schroeder", "reflections", "ring")
CENTRES = [125, 250, 500, 1000, 2000, 4000, 8000, 16000]


def _band_rt60(rng, rt60):
    hf = rng.uniform(0.45, 0.85)
    lf = rng.uniform(1.0, 1.35)
    shape = np.interp(np.log2(CENTRES), np.log2([125, 250, 1000, 8000, 16000]),
                      [lf, 0.5 * (lf + 1), 1.0, hf, hf * 0.9])
    return rt60 * shape


def _rt60_at(freqs, rt_bands):
    return np.interp(np.log2(np.maximum(freqs, 20.0)), np.log2(CENTRES), rt_bands)


def _finish(rir_direct, wet, rate, direct, rt60, drr, early_ms):
    """Scales the wet part to the DRR, adds the direct part, cuts the dry reference."""
    e_direct = np.sum(rir_direct ** 2)
    e_wet = np.sum(wet ** 2)
    wet = wet * np.sqrt(e_direct / 10 ** (drr / 10) / max(e_wet, 1e-20))
    n = max(len(rir_direct), len(wet))
    h = np.zeros(n)
    h[:len(rir_direct)] += rir_direct
    h[:len(wet)] += wet
    early_end = int(direct + early_ms * 1e-3 * rate)
    early = h[:early_end].copy()
    fade = int(0.005 * rate)
    early[-fade:] *= 0.5 + 0.5 * np.cos(np.linspace(0, np.pi, fade))
    return dict(rir=h, early=early, direct=int(round(direct)), rt60=float(rt60), drr=float(drr))


def _direct(rng, rate):
    """A direct path at a fractional delay of 1-10 ms."""
    d = rng.uniform(0.001, 0.01) * rate
    buf = np.zeros(int(d) + 8)
    R._frac_taps(buf, np.array([d]), np.array([1.0]))
    return buf, d


def _high_cut(rng, h, rate):
    """Gentle high cut of a wet response (one-pole, 4-16 kHz), as on a reverb return."""
    from scipy.signal import lfilter
    fc = rng.uniform(4000.0, 16000.0)
    a = np.exp(-2 * np.pi * fc / rate)
    return lfilter([1 - a], [1, -a], h)


def shoebox(rng, rate, rt60, drr, early_ms=50.0):
    # room dimensions that suit the decay: small rooms for short RT60s
    scale = np.clip(rt60 / 0.5, 0.5, 4.0)
    dims = np.array([rng.uniform(3.0, 7.0), rng.uniform(2.5, 5.5), rng.uniform(2.4, 3.5)]) * np.array(
        [scale, scale, np.sqrt(scale)])
    src, mic, volume, betas = R.place_in_room(rng, dims, rt60)
    direct_dist = np.linalg.norm(src - mic)
    direct = direct_dist / R.SOUND_SPEED * rate
    rt_bands = _band_rt60(rng, rt60)
    length = int(direct + rate * (max(rt_bands) * 1.1 + 0.05))
    mixing = min(0.02 + 0.002 * np.sqrt(volume), 0.12)
    dpart = np.zeros(length)
    er = np.zeros(length)
    d, a = R.image_sources(rng, rate, dims, src, mic, betas, direct_dist / R.SOUND_SPEED + mixing)
    is_direct = d <= direct + 0.5
    R._frac_taps(dpart, d[is_direct], a[is_direct])
    R._frac_taps(er, d[~is_direct], a[~is_direct])
    start = int(direct)
    t = R.decay_tail(rng, rate, length - start, rt_bands, CENTRES)
    ramp = np.ones(length - start)
    ramp_n = int(mixing * rate)
    ramp[:ramp_n] = np.linspace(0, 1, ramp_n) ** 2
    tail = np.zeros(length)
    tail[start:] = t * ramp
    e_rev = np.sum(dpart ** 2) / 10 ** (drr / 10)
    e_er = np.sum(er ** 2)
    if e_er > 0.6 * e_rev:
        er *= np.sqrt(0.6 * e_rev / e_er)
        e_er = 0.6 * e_rev
    tail *= np.sqrt((e_rev - e_er) / max(np.sum(tail ** 2), 1e-20))
    wet = er + tail
    # the wet part already carries its level: _finish keeps it (same DRR)
    return _finish(dpart, wet, rate, direct, rt60, drr, early_ms)


def stochastic(rng, rate, rt60, drr, early_ms=50.0):
    dpart, direct = _direct(rng, rate)
    rt_bands = _band_rt60(rng, rt60)
    pre = int(direct + rng.uniform(0.0, 0.02) * rate)
    n = int(rate * (max(rt_bands) * 1.1 + 0.05))
    t = R.decay_tail(rng, rate, n, rt_bands, CENTRES)
    onset = int(rng.uniform(0.003, 0.03) * rate)
    t[:onset] *= np.linspace(0, 1, onset) ** 2
    wet = np.zeros(pre + n)
    wet[pre:] = t
    return _finish(dpart, wet, rate, direct, rt60, drr, early_ms)


def _freq_response_ir(h_of_w, n_fft):
    return np.fft.irfft(h_of_w, n_fft)


def fdn(rng, rate, rt60, drr, early_ms=50.0, lines=8):
    """Impulse response of a feedback delay network, computed in the frequency domain:
    H(w) = c^T (diag(z^d / g(w)) - A)^-1 b with per-line loop gains g_i(w) = 10^(-3 d_i / (rate T60(w)))."""
    dpart, direct = _direct(rng, rate)
    rt_bands = _band_rt60(rng, rt60)
    lo, hi = rng.uniform(0.012, 0.025), rng.uniform(0.035, 0.08)
    delays = np.sort(np.round(np.exp(rng.uniform(np.log(lo), np.log(hi), lines)) * rate)).astype(np.int64)
    q, _ = np.linalg.qr(rng.standard_normal((lines, lines)))
    b = rng.choice([-1.0, 1.0], lines) / np.sqrt(lines)
    c = rng.choice([-1.0, 1.0], lines) / np.sqrt(lines)
    length = int(rate * (max(rt_bands) * 1.1 + 0.1))
    n_fft = int(2 ** np.ceil(np.log2(length * 2)))
    freqs = np.fft.rfftfreq(n_fft, 1.0 / rate)
    w = 2 * np.pi * freqs / rate
    t60 = _rt60_at(freqs, rt_bands)
    g = 10 ** (-3.0 * delays[None, :] / (rate * t60[:, None]))          # [F, lines]
    zd = np.exp(1j * w[:, None] * delays[None, :])                         # z^d on the unit circle
    m = np.zeros((len(freqs), lines, lines), complex)
    idx = np.arange(lines)
    m[:, idx, idx] = zd / g
    m -= q[None]
    x = np.linalg.solve(m, np.broadcast_to(b.astype(complex), (len(freqs), lines))[..., None])[..., 0]
    h = x @ c
    wet = np.fft.irfft(h, n_fft)[:length]
    wet = _high_cut(rng, wet, rate)
    pre = int(direct + rng.uniform(0.0, 0.06) * rate)
    out = np.zeros(pre + length)
    out[pre:] = wet
    return _finish(dpart, out, rate, direct, rt60, drr, early_ms)


def _loop_grid(rng, rate, rt60):
    """What the frequency-domain loop reverberators start from: the direct part and its delay, the
    response length, the FFT size and frequencies, z^-1 on them and the RT60 at each."""
    dpart, direct = _direct(rng, rate)
    rt_bands = _band_rt60(rng, rt60)
    length = int(rate * (max(rt_bands) * 1.1 + 0.1))
    n_fft = int(2 ** np.ceil(np.log2(length * 2)))
    freqs = np.fft.rfftfreq(n_fft, 1.0 / rate)
    return dpart, direct, length, n_fft, freqs, np.exp(-1j * 2 * np.pi * freqs / rate), _rt60_at(freqs, rt_bands)


def schroeder(rng, rate, rt60, drr, early_ms=50.0):
    """Four (or six) parallel combs with a damping low-pass in each loop, then two to four all-passes."""
    dpart, direct, length, n_fft, freqs, z1, t60 = _loop_grid(rng, rate, rt60)
    n_comb = int(rng.choice([4, 6]))
    combs = np.round(np.exp(rng.uniform(np.log(0.025), np.log(0.045), n_comb)) * rate).astype(np.int64)
    h = np.zeros(len(freqs), complex)
    for d in combs:
        g = 10 ** (-3.0 * d / (rate * t60))
        h += z1 ** d / (1 - g * z1 ** d)
    for _ in range(int(rng.integers(2, 5))):
        d = int(round(rng.uniform(0.002, 0.012) * rate))
        ga = rng.uniform(0.5, 0.7)
        h *= (-ga + z1 ** d) / (1 - ga * z1 ** d)
    wet = np.fft.irfft(h, n_fft)[:length]
    wet = _high_cut(rng, wet, rate)
    pre = int(direct + rng.uniform(0.0, 0.06) * rate)
    out = np.zeros(pre + length)
    out[pre:] = wet
    return _finish(dpart, out, rate, direct, rt60, drr, early_ms)


def reflections(rng, rate, rt60, drr, early_ms=50.0):
    """Direct path, 2-7 discrete low-passed reflections at 1.5-25 ms (at most 70 % of the reverberant energy), a diffuse tail building up
    after them and a floor 55-75 dB under the direct path."""
    from scipy.signal import lfilter
    dpart, direct = _direct(rng, rate)
    rt_bands = _band_rt60(rng, rt60)
    n = int(direct + rate * (max(rt_bands) * 1.1 + 0.05))
    er = np.zeros(n)
    k = int(rng.integers(2, 8))
    delays = direct + np.sort(rng.uniform(0.0015, 0.025, k)) * rate
    gains = 10 ** (-rng.uniform(3.0, 14.0, k) / 20) * rng.choice([-1.0, 1.0], k, p=[0.2, 0.8])
    for d, g in zip(delays, gains):
        tap = np.zeros(n)
        R._frac_taps(tap, np.array([d]), np.array([g]))
        a = np.exp(-2 * np.pi * rng.uniform(2000.0, 14000.0) / rate)
        er += lfilter([1 - a], [1, -a], tap)
    start = int(direct + rng.uniform(0.002, 0.01) * rate)
    t = R.decay_tail(rng, rate, n - start, rt_bands, CENTRES)
    build = int(rng.uniform(0.005, 0.02) * rate)
    t[:build] *= np.linspace(0, 1, build) ** 3
    tail = np.zeros(n)
    tail[start:] = t
    e_rev = np.sum(dpart ** 2) / 10 ** (drr / 10)
    e_er = np.sum(er ** 2)
    if e_er > 0.7 * e_rev:
        er *= np.sqrt(0.7 * e_rev / e_er)
        e_er = 0.7 * e_rev
    tail *= np.sqrt(max(e_rev - e_er, 0.05 * e_rev) / max(np.sum(tail ** 2), 1e-20))
    floor = rng.standard_normal(n) * np.sqrt(np.sum(dpart ** 2)) * 10 ** (-rng.uniform(55.0, 75.0) / 20) / np.sqrt(rate)
    room = _finish(dpart, er + tail + floor, rate, direct, rt60, drr, early_ms)
    return room


def ring(rng, rate, rt60, drr, early_ms=50.0):
    """An all-pass ring: H = sum_k c_k z^-t_k A_k(z) / (1 - g(w) L(z) A(z) z^-D), after an input
    diffuser of four short all-passes; the loop gain g(w) is set from the wanted decay of the loop
    length, L a one-pole damping low-pass."""
    dpart, direct, length, n_fft, freqs, z1, t60 = _loop_grid(rng, rate, rt60)

    def allpass(d, g):
        return (-g + z1 ** d) / (1 - g * z1 ** d)
    diff = np.ones(len(freqs), complex)
    for _ in range(4):
        diff *= allpass(int(round(rng.uniform(0.001, 0.006) * rate)), rng.uniform(0.6, 0.75))
    loop_aps = [(int(round(rng.uniform(0.01, 0.04) * rate)), rng.uniform(0.5, 0.7)) for _ in range(int(rng.integers(2, 5)))]
    big = int(round(rng.uniform(0.06, 0.14) * rate))
    total = big + sum(d for d, _ in loop_aps)
    damp = np.exp(-2 * np.pi * rng.uniform(6000.0, 16000.0) / rate)
    lp = (1 - damp) / (1 - damp * z1)
    g = 10 ** (-3.0 * total / (rate * t60))
    a_loop = np.ones(len(freqs), complex)
    for d, ga in loop_aps:
        a_loop *= allpass(d, ga)
    denom = 1 - g * lp * a_loop * z1 ** big
    taps = np.zeros(len(freqs), complex)
    for _ in range(int(rng.integers(3, 7))):
        t = int(rng.integers(0, min(total, int(0.5 * rt60 * rate)) + 1))
        taps += rng.choice([-1.0, 1.0]) * 10 ** (-3.0 * t / (rate * rt60)) * z1 ** t
    wet = np.fft.irfft(diff * taps / denom, n_fft)[:length]
    wet = _high_cut(rng, wet, rate)
    pre = int(direct + rng.uniform(0.0, 0.04) * rate)
    out = np.zeros(pre + length)
    out[pre:] = wet
    return _finish(dpart, out, rate, direct, rt60, drr, early_ms)


GENERATORS = dict(shoebox=shoebox, stochastic=stochastic, fdn=fdn, schroeder=schroeder, reflections=reflections,
                  ring=ring)


def make(rng, rate, kind, rt60, drr, early_ms=50.0):
    return GENERATORS[kind](rng, rate, float(rt60), float(drr), early_ms)
