"""Room impulse responses: shoebox image-source early reflections plus an
exponentially decaying noise tail whose decay time depends on frequency.

`make_rir` returns the response and the index of its direct path; the
"early" part (direct path plus the first ~50 ms) is the dry reference that
dereverberation aims for.
"""
import numpy as np

SOUND_SPEED = 343.0

ROOM_CLASSES = {
    # name: (rt60 range s, room size ranges m (L, W, H), DRR range dB)
    "small": ((0.15, 0.4), ((3.0, 6.0), (2.5, 5.0), (2.4, 3.2)), (0.0, 12.0)),
    "medium": ((0.4, 0.9), ((6.0, 12.0), (4.0, 9.0), (2.8, 4.5)), (-4.0, 9.0)),
    "large": ((0.9, 2.5), ((12.0, 30.0), (9.0, 22.0), (5.0, 12.0)), (-6.0, 6.0)),
}


def _frac_taps(buf, delays, amps, half=4):
    """Adds band-limited impulses at fractional sample delays (Hann-windowed sinc)."""
    base = np.floor(delays).astype(np.int64)
    frac = delays - base
    for k in range(-half + 1, half + 1):
        x = k - frac
        w = np.sinc(x) * (0.5 + 0.5 * np.cos(np.pi * x / half))
        idx = base + k
        ok = (idx >= 0) & (idx < len(buf))
        np.add.at(buf, idx[ok], amps[ok] * w[ok])


def image_sources(rng, rate, dims, src, mic, betas, max_time):
    """Early reflections (and the direct path) of a shoebox room, up to max_time seconds."""
    max_dist = max_time * SOUND_SPEED
    n_max = [int(np.ceil(max_dist / (2 * d))) + 1 for d in dims]
    pos, refl = [], []
    for axis in range(3):
        n = np.arange(-n_max[axis], n_max[axis] + 1)
        p, r = [], []
        for q in (0, 1):
            p.append((1 - 2 * q) * src[axis] + 2 * n * dims[axis] - mic[axis])
            # reflections off the wall at 0 and at the far wall
            r.append(np.stack([np.abs(n - q), np.abs(n)], axis=1))
        pos.append(np.concatenate(p))
        refl.append(np.concatenate(r))
    px, py, pz = np.meshgrid(pos[0], pos[1], pos[2], indexing="ij")
    dist = np.sqrt(px ** 2 + py ** 2 + pz ** 2).ravel()
    keep = dist <= max_dist
    rx = refl[0][:, None, None, :].repeat(len(pos[1]), 1).repeat(len(pos[2]), 2).reshape(-1, 2)
    ry = refl[1][None, :, None, :].repeat(len(pos[0]), 0).repeat(len(pos[2]), 2).reshape(-1, 2)
    rz = refl[2][None, None, :, :].repeat(len(pos[0]), 0).repeat(len(pos[1]), 1).reshape(-1, 2)
    logamp = (rx[:, 0] * np.log(betas[0]) + rx[:, 1] * np.log(betas[1]) + ry[:, 0] * np.log(betas[2])
              + ry[:, 1] * np.log(betas[3]) + rz[:, 0] * np.log(betas[4]) + rz[:, 1] * np.log(betas[5]))
    dist, logamp = dist[keep], logamp[keep]
    amps = np.exp(logamp) / np.maximum(dist, 0.1)
    # random sign flips and slight amplitude jitter of higher orders mimic diffuse walls
    order = np.round(-logamp / max(-np.log(np.mean(betas)), 1e-3))
    jitter = np.where(order > 1, rng.normal(1.0, 0.15, size=amps.shape), 1.0)
    return dist / SOUND_SPEED * rate, amps * jitter


def _band_masks(n_fft, rate, edges):
    """Raised-cosine (in log frequency) band masks over the rfft bins that sum to 1."""
    f = np.fft.rfftfreq(n_fft, 1.0 / rate)
    lf = np.log2(np.maximum(f, 20.0))
    centres = np.log2(edges)
    masks = np.zeros((len(edges), len(f)))
    for i, c in enumerate(centres):
        lo = centres[i - 1] if i > 0 else c - 1
        hi = centres[i + 1] if i + 1 < len(centres) else c + 1
        m = np.zeros_like(f)
        up = (lf >= lo) & (lf <= c)
        dn = (lf > c) & (lf <= hi)
        m[up] = 0.5 - 0.5 * np.cos(np.pi * (lf[up] - lo) / (c - lo))
        m[dn] = 0.5 + 0.5 * np.cos(np.pi * (lf[dn] - c) / (hi - c))
        if i == 0:
            m[lf <= c] = 1.0
        if i == len(centres) - 1:
            m[lf >= c] = 1.0
        masks[i] = m
    return masks / masks.sum(axis=0, keepdims=True)


def decay_tail(rng, rate, length, rt60s, centres):
    """Gaussian noise whose band `centres[i]` decays by 60 dB in rt60s[i] seconds."""
    n_fft = int(2 ** np.ceil(np.log2(length)))
    noise = rng.standard_normal(n_fft)
    spec = np.fft.rfft(noise)
    masks = _band_masks(n_fft, rate, np.asarray(centres, float))
    t = np.arange(length) / rate
    out = np.zeros(length)
    for m, rt in zip(masks, rt60s):
        band = np.fft.irfft(spec * m, n_fft)[:length]
        out += band * np.exp(-6.9078 * t / rt)
    return out


def place_in_room(rng, dims, rt60, margin=0.4):
    """Source and microphone drawn inside a shoebox room of size `dims` (at least 0.3 m apart) and the
    six walls' reflection coefficients that give about `rt60` (Sabine, absorption varied per wall).

    Returns (src, mic, volume, betas)."""
    src = np.array([rng.uniform(margin, d - margin) for d in dims])
    mic = np.array([rng.uniform(margin, d - margin) for d in dims])
    if np.linalg.norm(src - mic) < 0.3:
        mic = np.clip(src + 0.5, margin, dims - margin)
    volume = np.prod(dims)
    surface = 2 * (dims[0] * dims[1] + dims[0] * dims[2] + dims[1] * dims[2])
    alpha = np.clip(0.161 * volume / (surface * rt60), 0.03, 0.95)
    betas = np.sqrt(1 - np.clip(alpha * rng.uniform(0.7, 1.3, size=6), 0.02, 0.98))
    return src, mic, volume, betas


def make_rir(rng, rate, room_class, early_ms=50.0):
    """Draws a room of the class ("small", "medium", "large" or "dry").

    Returns dict(rir, early, direct, rt60, drr) with `early` the dry reference
    response (direct path plus the first `early_ms`)."""
    dry = room_class == "dry"
    rt_range, size_ranges, drr_range = ROOM_CLASSES["small" if dry else room_class]
    dims = np.array([rng.uniform(*r) for r in size_ranges])
    rt60 = float(np.exp(rng.uniform(np.log(rt_range[0]), np.log(rt_range[1]))))
    src, mic, volume, betas = place_in_room(rng, dims, rt60)

    direct_dist = np.linalg.norm(src - mic)
    direct = direct_dist / SOUND_SPEED * rate
    early_end = int(direct + early_ms * 1e-3 * rate)
    if dry:
        # close-miked, almost anechoic: direct path plus a weak reflection or two, all inside the early part
        length = early_end + 64
        rir = np.zeros(length)
        er_delays, er_amps = image_sources(rng, rate, dims, src, mic, betas, direct_dist / SOUND_SPEED + 0.02)
        er_amps = er_amps * np.where(er_delays > direct + 0.5, rng.uniform(0.0, 0.3), 1.0)
        _frac_taps(rir, er_delays, er_amps)
        return dict(rir=rir, early=rir.copy(), direct=int(round(direct)), rt60=0.0, drr=np.inf)

    centres = [125, 250, 500, 1000, 2000, 4000, 8000, 16000]
    hf = rng.uniform(0.5, 0.8)     # highs decay faster
    lf = rng.uniform(1.0, 1.3)
    shape = np.interp(np.log2(centres), np.log2([125, 250, 1000, 8000, 16000]), [lf, 0.5 * (lf + 1), 1.0, hf, hf * 0.9])
    rt_bands = rt60 * shape
    length = int(direct + rate * (max(rt_bands) * 1.1 + 0.05))

    # early reflections up to the mixing time, then the stochastic tail
    mixing = min(0.02 + 0.002 * np.sqrt(volume), 0.12)
    rir = np.zeros(length)
    er_delays, er_amps = image_sources(rng, rate, dims, src, mic, betas, direct_dist / SOUND_SPEED + mixing)
    is_direct = er_delays <= direct + 0.5
    er = np.zeros(length)
    _frac_taps(er, er_delays[~is_direct], er_amps[~is_direct])
    _frac_taps(rir, er_delays[is_direct], er_amps[is_direct])
    e_direct = np.sum(rir ** 2)

    tail = np.zeros(length)
    start = int(direct)
    t = decay_tail(rng, rate, length - start, rt_bands, centres)
    ramp_n = int(mixing * rate)
    ramp = np.ones(length - start)
    ramp[:ramp_n] = np.linspace(0, 1, ramp_n) ** 2
    tail[start:] = t * ramp

    drr = rng.uniform(*drr_range)
    e_rev = e_direct / 10 ** (drr / 10)
    e_er = np.sum(er ** 2)
    if e_er > 0.6 * e_rev:
        er *= np.sqrt(0.6 * e_rev / e_er)
        e_er = 0.6 * e_rev
    tail *= np.sqrt((e_rev - e_er) / max(np.sum(tail ** 2), 1e-20))
    rir = rir + er + tail
    early = rir[:early_end].copy()
    fade = int(0.005 * rate)
    early[-fade:] *= 0.5 + 0.5 * np.cos(np.linspace(0, np.pi, fade))
    return dict(rir=rir, early=early, direct=int(round(direct)), rt60=rt60, drr=drr)


def measured_rt60(rir, rate):
    """Schroeder-integral T20 estimate (for checks)."""
    e = np.cumsum(rir[::-1] ** 2)[::-1]
    db = 10 * np.log10(e / e[0] + 1e-30)
    i5 = np.argmax(db < -5)
    i25 = np.argmax(db < -25)
    return 3.0 * (i25 - i5) / rate
