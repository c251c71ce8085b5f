#!/usr/bin/python3
"""Trains Zerrina's FET network (GRU-24 without biases, one input, linear output without bias)
on the JFET common-source stage of jfet.py.

    training/zerrina/train.py --minutes 20          # writes training/zerrina/weights.json

Loss: pre-emphasised error-to-signal ratio per segment (inputs over the whole drive range:
sines up to 4 kHz, sweeps up to 6 kHz, chords, noise low-passed at 0.3-5 kHz, speech; content whose
harmonics fold back at 48 kHz is left out, since no model running at that rate can follow the
band-limited stage there), plus the behavioural reference points (constant
inputs from the zero state, read at sample 12). After every step the weights are held within
[-0.63, 0.70]; exact zeros are moved off zero at export.

Options for continuing a set: --log (mean of the log ratios, so quiet segments count as much as
loud ones), --high / --low / --sweep-weight (added weights of segments at drive 5 and above, of
segments up to drive 5 and of sweeps),
--sweeps (slow-sweep stretches in the set), --wide (full-band material at the low drives' levels),
--speech-term (speech at drive 2.5-5.5 in a term of its own, so each step sees the loud
speech frames where the stage starts to compress), --response (the network's answer to single impulses against the stage's, band by band up to 20 kHz:
its small-signal frequency response, which the rest of the material leaves free above 6 kHz),
--harmonics (H2-H5 of steady tones against the stage),
--static (the settled output for constant inputs against the stage's static transfer curve over
--static-range, -2.6 ... 2.6 by default: where speech's peaks at drives 2.5-5 enter the curve's knee),
--focus / --harm-cap / --cap-weight (tones at drive 4 in the harmonic term; a difference beyond the
cap costs its squared excess), --hold / --hold-ref / --hold-margin / --hold-linear (segments at drive 4.5-5.5,
with --hold-high also at 6.5-10 and with --hold-low at 0-1.5, whose error may not rise above a
reference set's: each one's excess in dB costs its square), --low-steps (the low drives' weight raised step by step, each step as soon
as the last one stops helping on the probe), --run (a
resumable run folder: checkpoint, best set, snapshots of the best set as weight tables; SIGTERM ends
the run with its checkpoint and weight table written).

The set kept is chosen every --probe-every steps on material training never sees, by the
evaluation's own figures: the mean pre-emphasised ESR over its materials and drives, among the sets
whose H2-H5 at drives 4, 7 and 10 stay within --harm-limit dB of the stage and whose reference
points stay within 4 % (with --cell-tol, also every ESR cell within that many dB of the reference
set's). Every measured set is written to the run's probes/ folder with its figures
in the log ("probe" lines), so a stricter choice can be made afterwards.
"""
import argparse
import json
import os
import signal
import sys
import time

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import jfet  # noqa: E402
from qvnn import trainloop  # noqa: E402

FS = 48000
LO, HI = -0.63, 0.70
HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(os.path.dirname(HERE), "data", "zerrina")


def speech_pool(count, seed, held_out):
    try:
        from synth import speech
        specs = speech.make_specs(count, seed, held_out)
        pool = speech.render_pool(specs, os.path.join(DATA, "speech_cache"), workers=2)
        out = [speech.trim_silence(speech.to_float(x, r, FS)) for x, r in pool]
        return [x for x in out if len(x) > FS // 4]
    except Exception as e:  # no voices installed: the other signal kinds still cover the range
        print("speech unavailable:", e)
        return []


def make_signal(rng, n, kind, speech):
    t = np.arange(n) / FS
    if kind == "sine":
        f = np.exp(rng.uniform(np.log(30), np.log(4000)))
        x = np.sin(2 * np.pi * f * t + rng.uniform(0, 6.28))
    elif kind == "tone":
        # A steady mid-band tone for the stage's harmonic profile (driven hard in make_set).
        f = np.exp(rng.uniform(np.log(200), np.log(2500)))
        x = np.sin(2 * np.pi * f * t + rng.uniform(0, 6.28))
    elif kind == "chord":
        x = sum(np.sin(2 * np.pi * np.exp(rng.uniform(np.log(60), np.log(3000))) * t + rng.uniform(0, 6.28))
                for _ in range(3)) / 3
    elif kind == "sweep":
        f0, f1 = np.exp(rng.uniform(np.log(20), np.log(300))), np.exp(rng.uniform(np.log(1000), np.log(6000)))
        k = np.log(f1 / f0) / (n / FS)
        x = np.sin(2 * np.pi * f0 * (np.exp(k * t) - 1) / k)
    elif kind == "slowsweep":
        # A stretch of a slow logarithmic sweep (0.5-4 s over 20 Hz-6 kHz): the sweep's steady,
        # nearly periodic regime at one frequency after another, as a long sweep presents it.
        dur = np.exp(rng.uniform(np.log(0.5), np.log(4.0)))
        k = np.log(6000 / 20) / dur
        t0 = rng.uniform(0, max(dur - n / FS, 0.0))
        tt = t0 + t
        x = np.sin(2 * np.pi * 20 * (np.exp(k * tt) - 1) / k)
    elif kind == "noise":
        from scipy import signal
        b, a = signal.butter(2, np.exp(rng.uniform(np.log(300), np.log(5000))) / (FS / 2))
        x = signal.lfilter(b, a, rng.standard_normal(n))
        x /= np.max(np.abs(x)) + 1e-9
    else:
        s = speech[rng.integers(len(speech))]
        if len(s) < n:
            s = np.pad(s, (0, n - len(s)))
        o = rng.integers(0, len(s) - n + 1)
        x = s[o:o + n].astype(np.float64)
        x /= np.max(np.abs(x)) + 1e-9
    # Fade in over 64 samples so every segment starts from rest like the network.
    x[:64] *= np.linspace(0, 1, 64)
    return x


KINDS = ["sine", "chord", "sweep", "noise", "speech", "tone", "slowsweep", "wide"]


def wide_set(count, n, seed, peaks=(0.003, 2.0)):
    """count segments of n samples with content up to the top of the band, at the low drives'
    levels (network input peak 0.003 ... 2, below drive 5's): the rest of the set has little
    above 6 kHz, where speech's fricatives put much of its pre-emphasised energy and where the
    small-signal response was left free. Half are white noise under a slow syllable-like
    envelope, low-passed at a random 8-22 kHz or not at all; half are speech of the training
    voices with such noise, high-passed at 3-8 kHz, added at -20 ... 0 dB."""
    from scipy import signal
    rng = np.random.default_rng(seed)
    speech = speech_pool(max(8, count // 10), seed + 7, held_out=False)
    stage = jfet.Stage()
    xs, ys = [], []
    for i in range(count):
        noise = rng.standard_normal(n)
        fc = rng.uniform(8000, 26000)
        if fc < 22000:
            b, a = signal.butter(2, fc / (FS / 2))
            noise = signal.lfilter(b, a, noise)
        if i % 2 == 0 or not speech:
            # Envelope: low-passed (3-12 Hz) rectified noise, so bursts rise and fall like syllables.
            b, a = signal.butter(2, rng.uniform(3, 12) / (FS / 2))
            env = np.abs(signal.lfilter(b, a, rng.standard_normal(n + 4096))[4096:])
            x = noise * (0.1 + env / (np.max(env) + 1e-12))
        else:
            b, a = signal.butter(2, rng.uniform(3000, 8000) / (FS / 2), "high")
            hiss = signal.lfilter(b, a, noise)
            s = make_signal(rng, n, "speech", speech)
            x = s + hiss / (np.max(np.abs(hiss)) + 1e-12) * 10 ** (rng.uniform(-20, 0) / 20)
        x /= np.max(np.abs(x)) + 1e-12
        x[:64] *= np.linspace(0, 1, 64)
        x *= np.exp(rng.uniform(np.log(peaks[0]), np.log(peaks[1])))
        xs.append(x)
        ys.append(stage.process(x))
    return (np.array(xs, np.float32), np.array(ys, np.float32),
            np.full(count, KINDS.index("wide"), np.int64))


def make_set(count, n, seed, held_out, tones=0.0, sweeps=0.0, with_kinds=False):
    """count segments of n samples. A fraction `tones` of them are steady tones driven at the
    top of the range (peak 4 ... 40), where the stage's even harmonics come from; a fraction
    `sweeps` are stretches of slow sweeps over the whole range of levels."""
    rng = np.random.default_rng(seed)
    speech = speech_pool(max(8, count // 20), seed + 7, held_out)
    kinds = ["sine", "chord", "sweep", "noise"] + (["speech", "speech"] if speech else [])
    stage = jfet.Stage()
    xs, ys, ks = [], [], []
    for i in range(count):
        tone = rng.uniform() < tones
        slow = not tone and sweeps > 0 and rng.uniform() < sweeps
        kind = "tone" if tone else "slowsweep" if slow else kinds[i % len(kinds)]
        x = make_signal(rng, n, kind, speech)
        # Peak level at the network's input: host level times drive gain (0.25 ... 79).
        x *= np.exp(rng.uniform(np.log(4.0), np.log(40))) if tone else np.exp(rng.uniform(np.log(0.003), np.log(40)))
        xs.append(x)
        ys.append(stage.process(x))
        ks.append(KINDS.index(kind))
    if with_kinds:
        return np.array(xs, np.float32), np.array(ys, np.float32), np.array(ks, np.int64)
    return np.array(xs, np.float32), np.array(ys, np.float32)


class Net(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.gru = torch.nn.GRU(1, 24, bias=False, batch_first=True)
        self.out = torch.nn.Linear(24, 1, bias=False)

    def forward(self, x):
        h, _ = self.gru(x.unsqueeze(-1))
        return self.out(h).squeeze(-1)

    def clamp_(self):
        with torch.no_grad():
            for p in self.parameters():
                p.clamp_(LO, HI)


def pre_emphasis(x):
    return x[:, 1:] - 0.85 * x[:, :-1]


def esr(y, t, w=None, log=False):
    """Pre-emphasised error-to-signal ratio, the mean over the segments (weighted by w); with
    log, the mean of log10 of each segment's ratio, so that a quiet segment's relative error
    counts as much as a loud one's."""
    e = pre_emphasis(y - t)
    r = e.pow(2).sum(1) / (pre_emphasis(t).pow(2).sum(1) + 1e-10)
    if log:
        r = torch.log10(r + 1e-9)
    return r.mean() if w is None else (w * r).sum() / w.sum()


def esr_plain(y, t, w=None):
    """Error-to-signal ratio without pre-emphasis: weights the low harmonics and the asymmetry
    of hard drive, which the pre-emphasised ratio leaves to the (partly unreachable) top band."""
    e = y - t
    r = e.pow(2).sum(1) / (t.pow(2).sum(1) + 1e-10)
    return r.mean() if w is None else (w * r).sum() / w.sum()


HIGH_DRIVE_PEAK = 2.2  # network input peak of a -6 dBFS signal at drive 5 (0.5 x 10^0.65)


def segment_weights(x, kinds, high, sweep, low=0.0):
    """Per-segment loss weights: 1, plus `high` for segments driven at or above drive 5's
    level, plus `low` for segments up to drive 5's level (with a 25 % margin, so drive 5 itself
    is inside), plus `sweep` for sweeps (fast and slow)."""
    peak = x.abs().amax(1)
    w = 1.0 + high * (peak >= HIGH_DRIVE_PEAK).float() + low * (peak <= 1.25 * HIGH_DRIVE_PEAK).float()
    is_sweep = (kinds == KINDS.index("sweep")) | (kinds == KINDS.index("slowsweep"))
    return w + sweep * is_sweep.float()


def groups_db(y, t, x, kinds):
    """Validation error-to-signal ratio (pre-emphasised, dB) per group: below drive 5's level,
    at or above it, and the sweeps at or above it."""
    e = pre_emphasis(y - t).pow(2).sum(1) / (pre_emphasis(t).pow(2).sum(1) + 1e-10)
    hi = x.abs().amax(1) >= HIGH_DRIVE_PEAK
    sw = hi & ((kinds == KINDS.index("sweep")) | (kinds == KINDS.index("slowsweep")))
    out = []
    for m in (~hi, hi, sw):
        out.append(10 * np.log10(e[m].mean().item() + 1e-12) if m.any() else float("nan"))
    return out


def cached(name, keys, make):
    """Arrays kept in DATA/<name>.npz under the one-letter names of `keys`, made by `make()` (which
    returns them in that order) when the file is not there yet; returned as tensors."""
    path = os.path.join(DATA, name + ".npz")
    if not os.path.exists(path):
        np.savez(path, **dict(zip(keys, make())))
    z = np.load(path)
    return tuple(torch.from_numpy(z[k]) for k in keys)


def tone_bank(count, n, seed, peaks=(1.0, 40.0)):
    """Steady tones (300 Hz - 2.5 kHz) at network input peaks 1 ... 40 (drive 3.5 to 10 at -6 dBFS)
    with the stage's output, for the harmonic-profile term; `peaks` narrows the level range (1.2 ...
    1.33 is drive 3.9 to 4.1: the onset of clipping, where the stage's H3-H5 change fastest with
    level and the network's move first when the low drives are trained)."""
    rng = np.random.default_rng(seed)
    stage = jfet.Stage()
    t = np.arange(n) / FS
    xs, ys = [], []
    for _ in range(count):
        f = np.exp(rng.uniform(np.log(300), np.log(2500)))
        x = np.sin(2 * np.pi * f * t + rng.uniform(0, 6.28)) * np.exp(rng.uniform(np.log(peaks[0]), np.log(peaks[1])))
        x[:64] *= np.linspace(0, 1, 64)
        xs.append((x, f))
        ys.append(stage.process(x))
    return (np.array([x for x, _ in xs], np.float32), np.array([f for _, f in xs], np.float32),
            np.array(ys, np.float32))


def harmonic_levels(y, f, window=2048):
    """H2-H5 of steady tones relative to the fundamental (dB), from the last `window` samples:
    the power of the Hann-windowed spectrum within two bins of each harmonic."""
    seg = y[:, -window:] * torch.hann_window(window, dtype=y.dtype)
    p = torch.fft.rfft(seg).abs().pow(2)
    bins = torch.arange(p.shape[1])
    levels = []
    for h in range(1, 6):
        k = (h * f * window / FS).round()[:, None]
        m = ((bins[None, :] - k).abs() <= 2).to(p.dtype)
        levels.append((p * m).sum(1))
    fund = levels[0]
    return torch.stack([10 * torch.log10(l / fund + 1e-12) for l in levels[1:]], 1)


def harmonic_loss(net, xt, ft, yt, cap=2.5, cap_weight=0.0):
    """Difference of H2-H5 (dB re fundamental) in units of 3 dB, squared up to one unit and
    linear beyond (a harmonic far off does not drown the rest); harmonics the stage has below
    -60 dB are left out. With cap_weight, a difference beyond `cap` dB also costs cap_weight
    times its excess squared (dB^2): a bound the profile is held within rather than a target."""
    want = harmonic_levels(yt, ft)
    got = harmonic_levels(net(xt), ft)
    m = (want > -60).to(want.dtype)
    d = torch.nn.functional.smooth_l1_loss(got / 3, want / 3, reduction="none", beta=1.0)
    if cap_weight:
        d = d + cap_weight * ((got - want).abs() - cap).clamp(min=0).pow(2)
    return (d * m).sum() / m.sum().clamp(min=1)


# The evaluation's measures on material of their own: the evaluation's drives and host level, sines
# at other frequencies over the same span, a shorter sweep, speech of the training voices in other
# sentences (the evaluation's speech and its 1 kHz tone are not used for choosing), and H2-H5 of
# 800 Hz and 1.2 kHz tones around the evaluation's harmonic drives.
PROBE_DRIVES = [0.0, 2.5, 5.0, 7.5, 10.0]
# Half-second sines over the evaluation's span (100 Hz - 2.5 kHz) at frequencies of their own: the
# error at drive 5 grows with frequency above 700 Hz, so three sines in the middle of the band
# missed a loss the evaluation's 2.5 kHz sine shows.
PROBE_SINES = (105.0, 230.0, 560.0, 1300.0, 1900.0, 2400.0)
PROBE_HARMONICS = [(d, f) for d in (3.5, 4.0, 4.5, 7.0, 10.0) for f in (800.0, 1200.0)]
PROBE_LEVEL = 0.5


def probe_drive_gain(d):
    return 10 ** ((2.5 * d - 6) / 10)


def probe_set():
    path = os.path.join(DATA, "probe_v2.npz")
    if os.path.exists(path):
        z = np.load(path, allow_pickle=True)
        return {k: z[k] for k in z.files}
    n = FS
    t = np.arange(n) / FS
    items = [("sine", np.sin(2 * np.pi * f * t[: FS // 2])) for f in PROBE_SINES]
    k = np.log(4500 / 25.0)
    items.append(("sweep", np.sin(2 * np.pi * 25.0 * (np.exp(k * t) - 1) / k)))
    for s in speech_pool(8, 4242, held_out=False)[:3]:
        s = s[:n]
        items.append(("speech", s / (np.max(np.abs(s)) + 1e-9)))
    stage = jfet.Stage()
    xs, ys, kinds, drives, lengths = [], [], [], [], []
    for d in PROBE_DRIVES:
        for kind, x in items:
            x = PROBE_LEVEL * probe_drive_gain(d) * x.astype(np.float64)
            x[:64] *= np.linspace(0, 1, 64)
            xs.append(np.pad(x, (0, n - len(x))))
            ys.append(np.pad(stage.process(x), (0, n - len(x))))
            kinds.append(kind)
            drives.append(d)
            lengths.append(len(x))
    th = np.arange(FS // 4) / FS
    hx, hy = [], []
    for d, f in PROBE_HARMONICS:
        x = PROBE_LEVEL * probe_drive_gain(d) * np.sin(2 * np.pi * f * th)
        x[:64] *= np.linspace(0, 1, 64)
        hx.append(x)
        hy.append(stage.process(x))
    out = dict(x=np.array(xs, np.float32), y=np.array(ys, np.float32), kind=np.array(kinds),
               drive=np.array(drives), length=np.array(lengths), hx=np.array(hx, np.float32),
               hy=np.array(hy, np.float64))
    np.savez(path, **out)
    return out


def probe_harmonics(y, f):
    """H2-H5 re the fundamental (dB) as the evaluation measures them: Hann window over the last
    half, the largest bin within two of each harmonic."""
    n = len(y) // 2
    spec = np.abs(np.fft.rfft(y[-n:] * np.hanning(n)))
    bins = [int(round(h * f * n / FS)) for h in range(1, 6)]
    amp = [np.max(spec[b - 2:b + 3]) for b in bins]
    return np.array([20 * np.log10(v / amp[0] + 1e-30) for v in amp[1:]])


def probe(net, p):
    """ESR (pre-emphasised, dB) per material and drive (mean over the items), the largest H2-H5
    difference per harmonic drive, and the largest reference-point error."""
    with torch.no_grad():
        y = net(torch.from_numpy(p["x"])).double().numpy()
        hy = net(torch.from_numpy(p["hx"])).double().numpy()
        la, ya = anchors(net)
    cells = {}
    for i in range(len(y)):
        n = int(p["length"][i])
        e = np.diff(y[i, :n] - p["y"][i, :n]) + 0.15 * (y[i, :n - 1] - p["y"][i, :n - 1])
        tt = np.diff(p["y"][i, :n]) + 0.15 * p["y"][i, :n - 1]
        r = 10 * np.log10(np.sum(e ** 2) / (np.sum(tt ** 2) + 1e-20) + 1e-20)
        cells.setdefault("%s %g" % (p["kind"][i], p["drive"][i]), []).append(r)
    esr_cells = {k: float(np.mean(v)) for k, v in cells.items()}
    gaps = {}
    for (d, f), yn, ys in zip(PROBE_HARMONICS, hy, p["hy"]):
        want = probe_harmonics(ys, f)
        diff = np.abs(probe_harmonics(yn, f) - want)[want > -60]  # below -60 dB a level is no profile
        gaps["%g" % d] = max(gaps.get("%g" % d, 0.0), float(np.max(diff, initial=0.0)))
    want = np.array([r for _, r in jfet.REFERENCE])
    ref = float(np.max(np.abs(ya.numpy() - want) / np.abs(want)))
    return dict(esr=esr_cells, harmonics=gaps, reference=ref)


HARMONIC_BOUND_DRIVES = ("4", "7", "10")  # the evaluation's; 3.5 and 4.5 are reported beside drive 4


def probe_score(r, harm_limit):
    """The mean of the probe's ESR cells (dB), or None where the harmonic profile (at the
    evaluation's drives) or the reference points are outside their bounds."""
    if max(r["harmonics"][d] for d in HARMONIC_BOUND_DRIVES) > harm_limit or r["reference"] > 0.04:
        return None
    return float(np.mean(list(r["esr"].values())))


def hold_bank(count, n, seed, drives=(4.5, 5.5), kinds=None):
    """Segments at the host level driven within `drives` (drive 5's neighbourhood, where the stage
    starts to clip and the low drives' gains were paid for): sines over 100 Hz - 3 kHz (twice as
    many as the rest), fast and slow sweeps, chords, noise and speech of the training voices."""
    rng = np.random.default_rng(seed)
    speech = speech_pool(120, 10, held_out=False)
    if kinds is None:
        kinds = ["sine", "sine", "sweep", "slowsweep", "chord", "noise"] + (["speech"] if speech else [])
    stage = jfet.Stage()
    xs, ys = [], []
    for i in range(count):
        kind = kinds[i % len(kinds)]
        if kind == "sine":
            f = np.exp(rng.uniform(np.log(100), np.log(3000)))
            x = np.sin(2 * np.pi * f * np.arange(n) / FS + rng.uniform(0, 6.28))
            x[:64] *= np.linspace(0, 1, 64)
        else:
            x = make_signal(rng, n, kind, speech)
        x = x * PROBE_LEVEL * probe_drive_gain(rng.uniform(*drives))
        xs.append(x)
        ys.append(stage.process(x))
    return np.array(xs, np.float32), np.array(ys, np.float32)


def speech_bank(count, n, seed, drives=(2.5, 5.5)):
    """Speech of the training voices at the host level driven within `drives`, each segment's own
    peak at that level: where the stage starts to compress the peaks of speech (network input peak
    0.5 ... 2.8), the loud frames whose distortion products at 2-12 kHz carry most of the error on
    speech at drive 5 (diagnose.py)."""
    rng = np.random.default_rng(seed)
    speech = speech_pool(120, 10, held_out=False)
    stage = jfet.Stage()
    xs, ys = [], []
    for _ in range(count):
        x = make_signal(rng, n, "speech", speech) * PROBE_LEVEL * probe_drive_gain(rng.uniform(*drives))
        xs.append(x)
        ys.append(stage.process(x))
    return np.array(xs, np.float32), np.array(ys, np.float32)


def segment_db(y, t):
    """Each segment's pre-emphasised error-to-signal ratio, dB."""
    e = pre_emphasis(y - t).pow(2).sum(1) / (pre_emphasis(t).pow(2).sum(1) + 1e-10)
    return 10 * torch.log10(e + 1e-12)


def hold_loss(net, x, t, ref_db, margin=0.0, linear=0.0):
    """The squared excess (dB^2) of each segment's error over a reference set's error on the same
    segment, beyond `margin` dB: a segment may not get worse to pay for others getting better. With
    `linear`, also that many times the excess itself (dB), which resists the small drifts a square
    hardly charges (0.1 dB costs 0.01 dB^2)."""
    excess = (segment_db(net(x), t) - ref_db - margin).clamp(min=0)
    return (excess.pow(2) + linear * excess).mean()


# Bands of the response term, Hz; above 20 kHz the stage's own band limit (its resampling filters)
# rolls off.
RESPONSE_BANDS = (50.0, 3000.0, 5000.0, 6500.0, 8000.0, 10000.0, 12000.0, 14000.0, 17000.0, 20000.0)
RESPONSE_AMPS = (1e-3, 0.05, -0.05, 0.2, -0.2)  # impulse heights: the linearised response and drive 0-2.5's levels


def response_bank(n=1024, pre=256, amps=RESPONSE_AMPS):
    """Single-sample impulses from rest and the stage's answers, laid out circularly: the network
    sees each impulse at sample 0, the target is the stage's output with the impulse at `pre`
    rotated back to 0 (its resampling filters are linear-phase, so their precursor lands at the
    end of the period, and the spectra of the two compare bin by bin)."""
    stage = jfet.Stage()
    xs, ts = [], []
    for a in amps:
        x = np.zeros(n)
        x[pre] = a
        ts.append(np.roll(stage.process(x), -pre))
        xs.append(np.roll(x, -pre))
    return np.array(xs, np.float32), np.array(ts, np.float32)


def response_error(net, x, t):
    """Per impulse and per band of RESPONSE_BANDS, the error of the network's response spectrum
    against the stage's, relative to the stage's (a ratio; 10 log10 of it is the response error in
    dB). Mostly the small-signal frequency response: sines and speech at the low drives see the
    network as nearly linear, and the pre-emphasis weights the top of the band, which the rest of
    the training material hardly reaches."""
    y = torch.fft.rfft(net(x))
    want = torch.fft.rfft(t)
    err = (y - want).abs().pow(2)
    ref = want.abs().pow(2)
    out = []
    for lo, hi in zip(RESPONSE_BANDS[:-1], RESPONSE_BANDS[1:]):
        k0, k1 = int(lo * x.shape[1] / FS) + 1, int(hi * x.shape[1] / FS) + 1
        out.append(err[:, k0:k1].sum(1) / (ref[:, k0:k1].sum(1) + 1e-20))
    return torch.stack(out, 1)


def response_loss(net, x, t):
    """The mean of the log ratios of response_error, so that each band and impulse height counts
    alike (the error at 6-8 kHz is 25 dB below the one at 16-20 kHz, and speech's fricatives sit
    there)."""
    return torch.log10(response_error(net, x, t) + 1e-12).mean()


def response_db_at(net, x, t, freqs=(6000, 8000, 10000, 12000, 16000, 20000)):
    """The smallest impulse's response error (dB re the stage's) at single frequencies, for the log."""
    with torch.no_grad():
        y = torch.fft.rfft(net(x[:1]))[0]
        want = torch.fft.rfft(t[:1])[0]
    out = []
    for f in freqs:
        k = int(round(f * x.shape[1] / FS))
        out.append(20 * np.log10(abs((y[k] - want[k]).item()) / abs(want[k].item()) + 1e-12))
    return out


STATIC_SAMPLES = (16, 48)  # the network's output read from sample 16 to 47 of a constant input from rest


def static_bank(lo, hi, count=104):
    """Constant inputs from rest at `count` levels spread evenly over lo ... hi (network input) and
    the stage's output for them at samples STATIC_SAMPLES: the stage's static transfer curve, which
    it follows within a sample (its only slow part is the output coupling, 1 s). Over -2.6 ... 2.6
    (the peaks speech reaches at drives 2.5-5) it bends sharply at +0.9 ... +1.3 into a plateau at
    0.61; a segment set spread over input peaks 0.003 ... 40 crosses that knee only in a small share
    of its samples, and the network's curve rounds it (about 3 % low at +1.1 and high from +1.4).
    Fitting the settled curve mends the plateau but not the corner, and the hard-driven tones pay for
    it (RESULTS.md, the round of the static curve)."""
    levels = np.linspace(lo, hi, count)
    levels = levels[np.abs(levels) > 0.02]
    stage = jfet.Stage()
    a, b = STATIC_SAMPLES
    ts = [[stage.settle(float(l), k) for k in range(a, b)] for l in levels]
    return torch.tensor(levels, dtype=torch.float32), torch.tensor(ts, dtype=torch.float32)


def static_error(net, levels, target):
    """The network's settled output for constant inputs against the stage's static curve: error
    energy re the curve's energy over all levels and read-out samples."""
    a, b = STATIC_SAMPLES
    y = net(levels[:, None].repeat(1, b))[:, a:b]
    return (y - target).pow(2).sum() / target.pow(2).sum()


def anchors(net):
    levels = torch.tensor([l for l, _ in jfet.REFERENCE], dtype=torch.float32)
    want = torch.tensor([r for _, r in jfet.REFERENCE], dtype=torch.float32)
    y = net(levels[:, None].repeat(1, 13))[:, 12]
    return ((y - want) / want).pow(2).mean(), y


def export(net, path):
    """Weights in the C++ table's order: input kernel (72: z, r, candidate), recurrent kernel
    row by row (24 x 72), output weights (24)."""
    w_ih = net.gru.weight_ih_l0.detach().double().numpy()  # [72, 1], rows r, z, n
    w_hh = net.gru.weight_hh_l0.detach().double().numpy()  # [72, 24]
    order = np.r_[24:48, 0:24, 48:72]
    kernel = w_ih[order, 0]
    recurrent = w_hh[order, :].T  # [24, 72]
    out = net.out.weight.detach().double().numpy()[0]
    flat = np.concatenate([kernel, recurrent.reshape(-1), out]).astype(np.float32)
    flat[flat == 0] = np.float32(1e-6)
    json.dump({"weights": [float(v) for v in flat]}, open(path, "w"))
    return flat


def load(net, path):
    """The inverse of export: a weight table back into the torch layers."""
    flat = np.array(json.load(open(path))["weights"], dtype=np.float32)
    kernel, recurrent, out = flat[:72], flat[72:72 + 1728].reshape(24, 72), flat[72 + 1728:]
    back = np.r_[24:48, 0:24, 48:72]  # rows r, z, n from columns z, r, candidate
    with torch.no_grad():
        net.gru.weight_ih_l0.copy_(torch.from_numpy(kernel[back][:, None].copy()))
        net.gru.weight_hh_l0.copy_(torch.from_numpy(recurrent.T[back].copy()))
        net.out.weight.copy_(torch.from_numpy(out[None, :].copy()))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=20)
    ap.add_argument("--segments", type=int, default=2400)
    ap.add_argument("--length", type=int, default=4096)
    ap.add_argument("--out", default=os.path.join(HERE, "weights.json"))
    ap.add_argument("--seed", type=int, default=3)
    ap.add_argument("--init", default=None, help="continue from a weight set (weights.json)")
    ap.add_argument("--lr", type=float, default=4e-3)
    ap.add_argument("--plain", type=float, default=0.0, help="weight of the ratio without pre-emphasis")
    ap.add_argument("--tones", type=float, default=0.0, help="fraction of hard-driven steady tones")
    ap.add_argument("--sweeps", type=float, default=0.0, help="fraction of slow-sweep stretches")
    ap.add_argument("--response", type=float, default=0.0,
                    help="weight of the response term: the network's answer to single impulses (the linearised "
                         "response and drive 0-2.5's levels) against the stage's, spectrum up to 20 kHz")
    ap.add_argument("--wide", type=int, default=0,
                    help="segments with content up to the top of the band at the low drives' levels, added to the set")
    ap.add_argument("--speech-term", type=float, default=0.0,
                    help="weight of a term of its own on speech at drive 2.5-5.5 (the mean of the log ratios of "
                         "--speech-batch segments per step, drawn from a bank of --speech-count)")
    ap.add_argument("--static", type=float, default=0.0,
                    help="weight of the static-curve term: log10 of the settled output's error for constant inputs "
                         "over --static-range against the stage's static transfer curve")
    ap.add_argument("--static-range", default="-2.6,2.6", help="network input levels of the static-curve term")
    ap.add_argument("--speech-count", type=int, default=480)
    ap.add_argument("--speech-batch", type=int, default=8)
    ap.add_argument("--speech-drives", default="2.5,5.5", help="drive range of the speech bank")
    ap.add_argument("--high", type=float, default=0.0, help="added loss weight of segments at drive 5 and above")
    ap.add_argument("--low", type=float, default=0.0, help="added loss weight of segments up to drive 5")
    ap.add_argument("--low-steps", default=None,
                    help="comma-separated --low weights taken one after another: the next one as soon as the "
                         "probe's drive 0-2.5 mean has gained less than --low-min-gain over --low-patience steps")
    ap.add_argument("--low-patience", type=int, default=100, help="steps a --low-steps weight has to help")
    ap.add_argument("--low-min-gain", type=float, default=0.05, help="dB the drive 0-2.5 mean must gain in that time")
    ap.add_argument("--decay", type=float, default=0.03, help="learning rate at the end of the run, re --lr")
    ap.add_argument("--sweep-weight", type=float, default=0.0, help="added loss weight of sweeps")
    ap.add_argument("--harmonics", type=float, default=0.0, help="weight of the harmonic-profile term")
    ap.add_argument("--focus", type=int, default=0,
                    help="tones at drive 3.9-4.1 added to each step's harmonic batch (8 tones over the whole range)")
    ap.add_argument("--harm-cap", type=float, default=2.5, help="harmonic difference (dB) beyond which --cap-weight applies")
    ap.add_argument("--cap-weight", type=float, default=0.0, help="weight of the squared excess over --harm-cap")
    ap.add_argument("--hold", type=float, default=0.0,
                    help="weight of the hold: the squared excess (dB^2) of a held segment's error over --hold-ref's")
    ap.add_argument("--hold-ref", default=None,
                    help="weight table whose errors on the held segments are the bound (default: --init)")
    ap.add_argument("--hold-high", type=int, default=0, help="segments at drive 6.5-10 added to the held ones")
    ap.add_argument("--hold-sweep", type=int, default=0,
                    help="sweeps (fast and slow) at drive 7.5-10 added to the held ones, where the hard-driven "
                         "sweep is the worst item and a mixed bank holds few of them")
    ap.add_argument("--hold-low", type=int, default=0,
                    help="segments at drive 0-1.5 added to the held ones (the quietest drives, which a "
                         "stronger --low weight can trade for the drives above them)")
    ap.add_argument("--hold-length", type=int, default=2048,
                    help="samples per held segment (longer ones reach the settled state the evaluation's tones see)")
    ap.add_argument("--hold-batch", type=int, default=8, help="held segments in each step's hold term")
    ap.add_argument("--hold-linear", type=float, default=0.0,
                    help="added to the hold's squared excess: this many times the excess in dB")
    ap.add_argument("--hold-margin", type=float, default=0.0, help="dB a held segment may lose before it costs")
    ap.add_argument("--cell-tol", type=float, default=None,
                    help="a set is chosen only with every probe ESR cell within this (dB) of --hold-ref's")
    ap.add_argument("--probe-every", type=int, default=100,
                    help="steps between measurements of the evaluation's figures on held-apart material, which choose the set")
    ap.add_argument("--harm-limit", type=float, default=3.0,
                    help="a set is chosen only with its H2-H5 differences on the probe within this (dB)")
    ap.add_argument("--crop", type=int, default=0, help="train on the first CROP samples of each segment")
    ap.add_argument("--log", action="store_true", help="mean of the log ratios instead of the ratios")
    ap.add_argument("--anchor-weight", type=float, default=0.5, help="weight of the reference points' error")
    ap.add_argument("--threads", type=int, default=int(os.environ.get("OMP_NUM_THREADS", "1")))
    ap.add_argument("--run", default=None, help="folder for a resumable run (checkpoint, snapshots, log)")
    ap.add_argument("--snapshot", type=float, default=10.0, help="minutes between snapshots of the best set")
    a = ap.parse_args()
    torch.set_num_threads(a.threads)
    torch.manual_seed(a.seed)
    os.makedirs(DATA, exist_ok=True)
    if a.tones == 0 and a.sweeps == 0:
        cache = os.path.join(DATA, "train_v3_%d_%d.npz" % (a.segments, a.length))
    elif a.sweeps == 0:
        cache = os.path.join(DATA, "train_v4_%d_%d_%g.npz" % (a.segments, a.length, a.tones))
    else:
        cache = os.path.join(DATA, "train_v5_%d_%d_%g_%g.npz" % (a.segments, a.length, a.tones, a.sweeps))
    if os.path.exists(cache) and "k" in np.load(cache):
        z = np.load(cache)
        xs, ys, ks = z["x"], z["y"], z["k"]
    else:
        t0 = time.time()
        xs, ys, ks = make_set(a.segments, a.length, a.seed, held_out=False, tones=a.tones, sweeps=a.sweeps,
                              with_kinds=True)
        np.savez(cache, x=xs, y=ys, k=ks)
        print("data %.0f s" % (time.time() - t0), flush=True)
    X, Y, K = torch.from_numpy(xs), torch.from_numpy(ys), torch.from_numpy(ks)
    if a.wide:
        XW, YW, KW = cached("wide_v1_%d_%d_%d" % (a.seed, a.wide, a.length), "xyk",
                            lambda: wide_set(a.wide, a.length, a.seed + 61))
        X, Y, K = torch.cat([X, XW]), torch.cat([Y, YW]), torch.cat([K, KW])
    low_steps = [float(v) for v in a.low_steps.split(",")] if a.low_steps else [a.low]
    W = segment_weights(X, K, a.high, a.sweep_weight, low_steps[0])
    if a.harmonics:
        XT, FT, YT = cached("tones_v1_%d" % a.seed, "xfy", lambda: tone_bank(192, 3072, a.seed + 11))
        if a.focus:
            XF, FF, YF = cached("tones_focus_v2_%d" % a.seed, "xfy",
                                lambda: tone_bank(128, 3072, a.seed + 21, peaks=(1.2, 1.33)))
    if a.speech_term:
        lo_d, hi_d = (float(v) for v in a.speech_drives.split(","))
        XS, YS = cached("speech_mid_v1_%d_%d_%d_%g_%g" % (a.seed, a.speech_count, a.length, lo_d, hi_d), "xy",
                        lambda: speech_bank(a.speech_count, a.length, a.seed + 71, (lo_d, hi_d)))
    if a.static:
        SL, ST = static_bank(*(float(v) for v in a.static_range.split(",")))
    P = probe_set()
    XR, TR = (torch.from_numpy(v) for v in response_bank())
    # Validation on a set of its own (other seeds: other segments, other utterances, other tones),
    # never drawn for training, so the chosen set is not the one that fits the training draws best.
    nv = 256
    XV, YV, KV = cached("val_v5_%d_%d_%g_%g" % (nv, a.length, a.tones, a.sweeps), "xyk",
                        lambda: make_set(nv, a.length, a.seed + 1000, held_out=False, tones=a.tones,
                                         sweeps=a.sweeps, with_kinds=True))
    WV = segment_weights(XV, KV, a.high, a.sweep_weight, a.low)
    if a.harmonics:
        XTV, FTV, YTV = cached("tones_val_v1_%d" % a.seed, "xfy", lambda: tone_bank(64, 3072, a.seed + 1011))

    net = Net()
    with torch.no_grad():
        for p in net.parameters():
            p.mul_(0.8)
    net.clamp_()
    ref_cells = None
    hold_ref = a.hold_ref or a.init
    if a.hold or a.cell_tol is not None:
        # The reference set's error on every held segment and its probe cells, computed once.
        load(net, hold_ref)
        XH, YH = cached("hold_v1_%d_%d" % (a.seed, a.hold_length), "xy",
                        lambda: hold_bank(192, a.hold_length, a.seed + 31))
        if a.hold_high:
            # Segments at drive 6.5-10 held the same way, so the top of the range does not pay either.
            XHH, YHH = cached("hold_high_v1_%d_%d_%d" % (a.seed, a.hold_high, a.hold_length), "xy",
                              lambda: hold_bank(a.hold_high, a.hold_length, a.seed + 41, drives=(6.5, 10.0)))
            XH, YH = torch.cat([XH, XHH]), torch.cat([YH, YHH])
        if a.hold_sweep:
            XHS, YHS = cached("hold_sweep_v1_%d_%d_%d" % (a.seed, a.hold_sweep, a.hold_length), "xy",
                              lambda: hold_bank(a.hold_sweep, a.hold_length, a.seed + 61, drives=(7.5, 10.0),
                                                kinds=["sweep", "slowsweep"]))
            XH, YH = torch.cat([XH, XHS]), torch.cat([YH, YHS])
        if a.hold_low:
            XHL, YHL = cached("hold_low_v1_%d_%d_%d" % (a.seed, a.hold_low, a.hold_length), "xy",
                              lambda: hold_bank(a.hold_low, a.hold_length, a.seed + 51, drives=(0.0, 1.5)))
            XH, YH = torch.cat([XH, XHL]), torch.cat([YH, YHL])
        with torch.no_grad():
            RH = segment_db(net(XH), YH)
        ref_cells = probe(net, P)["esr"]
        print("hold reference %s: held segments %.1f dB (mean), probe %s" % (
            hold_ref, RH.mean().item(), json.dumps(ref_cells)), flush=True)
    if a.init:
        load(net, a.init)
    opt = torch.optim.Adam(net.parameters(), lr=a.lr)
    state = dict(iteration=0, seconds=0.0, best=1e9, validations=[], snapshots=[], low_stage=0, low_history=[])
    ckpt = best_path = None
    if a.run:
        os.makedirs(a.run, exist_ok=True)
        ckpt, best_path = os.path.join(a.run, "checkpoint.pt"), os.path.join(a.run, "best.pt")
        resumed = trainloop.resume(ckpt, net, opt)
        if resumed:
            state = resumed
    start = time.time() - state["seconds"]
    last_snapshot = state["seconds"]
    step = state["iteration"]
    state.setdefault("low_stage", 0)
    state.setdefault("low_history", [])
    if state["low_stage"]:
        W = segment_weights(X, K, a.high, a.sweep_weight, low_steps[state["low_stage"]])
        print("low weight %g (resumed)" % low_steps[state["low_stage"]], flush=True)
    best = state["best"]
    best_state = None
    if best_path and os.path.exists(best_path):
        best_state = torch.load(best_path)["model"]
    probes = os.path.join(a.run, "probes") if a.run else None
    if probes:
        os.makedirs(probes, exist_ok=True)

    def measure(step, allowed):
        """Measures the current set on the probe and returns the figures; keeps it as the best where it
        is allowed, within the bounds and better than the best so far. Every measured set is written
        to the run."""
        nonlocal best, best_state
        r = probe(net, P)
        score = probe_score(r, a.harm_limit)
        if score is not None and a.cell_tol is not None and ref_cells is not None:
            if any(r["esr"][k] > ref_cells[k] + a.cell_tol for k in ref_cells):
                score = None
        if probes:
            export(net, os.path.join(probes, "step_%05d.json" % step))
        print("probe", json.dumps(dict(step=step, score=score, low=low_steps[state["low_stage"]], **r)), flush=True)
        if allowed and score is not None and score < best:
            best = score
            best_state = {k: v.clone() for k, v in net.state_dict().items()}
            if best_path:
                trainloop.save(best_path, net, None, dict(iteration=step, validation=score))
        return r

    def low_mean(r):
        return float(np.mean([v for k, v in r["esr"].items() if k.split()[1] in ("0", "2.5")]))

    def next_low(step, r):
        """Moves to the next --low-steps weight where the current one has stopped helping: after its
        first --low-patience steps, the probe's drive 0-2.5 mean is not --low-min-gain better than the
        best it had --low-patience steps ago."""
        nonlocal W
        h = state["low_history"]
        h.append((step, low_mean(r)))
        if state["low_stage"] + 1 >= len(low_steps):
            return
        first = state.get("low_stage_start", 0)
        before = [m for s, m in h if first <= s <= step - a.low_patience]
        if step - first < a.low_patience or not before:
            return
        if min(before) - h[-1][1] < a.low_min_gain:
            state["low_stage"] += 1
            state["low_stage_start"] = step
            h[:] = [(step, h[-1][1])]
            W = segment_weights(X, K, a.high, a.sweep_weight, low_steps[state["low_stage"]])
            print("step %d: drive 0-2.5 mean %.2f dB, low weight now %g" % (
                step, h[-1][1], low_steps[state["low_stage"]]), flush=True)

    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    if step == 0:
        state["low_history"] = [(0, low_mean(measure(0, bool(a.init))))]
    batch, length = 32, 1024
    while time.time() - start < a.minutes * 60 and not stop:
        frac = (time.time() - start) / (a.minutes * 60)
        for g in opt.param_groups:
            g["lr"] = a.lr * (a.decay ** frac)
        # Longer segments later in training (whole phrases of the slow output coupling).
        n = length if (frac < 0.4 and not a.init) else a.length
        if a.crop:
            n = min(n, a.crop)
        idx = torch.randint(0, len(X), (batch,))
        y = net(X[idx, :n])
        w = W[idx]
        loss_esr = esr(y, Y[idx, :n], w, a.log) + a.plain * esr_plain(y, Y[idx, :n], w)
        loss_anchor, _ = anchors(net)
        loss = loss_esr + a.anchor_weight * loss_anchor
        if a.harmonics:
            it = torch.randint(0, len(XT), (8,))
            xt, ft, yt = XT[it], FT[it], YT[it]
            if a.focus:
                jf = torch.randint(0, len(XF), (a.focus,))
                xt, ft, yt = torch.cat([xt, XF[jf]]), torch.cat([ft, FF[jf]]), torch.cat([yt, YF[jf]])
            loss = loss + a.harmonics * harmonic_loss(net, xt, ft, yt, a.harm_cap, a.cap_weight)
        if a.response:
            loss = loss + a.response * response_loss(net, XR, TR)
        if a.speech_term:
            js = torch.randint(0, len(XS), (a.speech_batch,))
            loss = loss + a.speech_term * esr(net(XS[js, :n]), YS[js, :n], log=True)
        if a.static:
            loss = loss + a.static * torch.log10(static_error(net, SL, ST) + 1e-12)
        if a.hold:
            ih = torch.randint(0, len(XH), (a.hold_batch,))
            loss = loss + a.hold * hold_loss(net, XH[ih], YH[ih], RH[ih], a.hold_margin, a.hold_linear)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
        opt.step()
        net.clamp_()
        step += 1
        if step % 50 == 0:
            with torch.no_grad():
                yv = net(XV)
                ev = esr(yv, YV, WV, a.log).item() + a.plain * esr_plain(yv, YV, WV).item()
                la, y = anchors(net)
                groups = groups_db(yv, YV, XV, KV)
                lh = harmonic_loss(net, XTV, FTV, YTV, a.harm_cap, a.cap_weight).item() if a.harmonics else 0.0
                print("response error, dB at 6/8/10/12/16/20 kHz: %s; per band (mean over the impulses) %s" % (
                    " ".join("%.1f" % v for v in response_db_at(net, XR, TR)),
                    " ".join("%.1f" % v for v in (10 * torch.log10(response_error(net, XR, TR))).mean(0).tolist())),
                    flush=True)
                if a.static:
                    print("static curve error %.2f dB" % (10 * np.log10(static_error(net, SL, ST).item())), flush=True)
                if a.hold:
                    dh = segment_db(net(XH), YH) - RH
                    print("hold: mean change %+.2f dB, worst %+.2f dB, segments worse %d of %d" % (
                        dh.mean().item(), dh.max().item(), int((dh > 0).sum()), len(dh)), flush=True)
            score = ev + a.anchor_weight * la.item() + a.harmonics * lh
            print("step %5d  %.1f min  loss %.4f  harmonics %.3f  low/high/high-sweep %.1f/%.1f/%.1f dB  anchors %s" % (
                step, (time.time() - start) / 60, ev, lh, *groups,
                np.round(y.numpy(), 4).tolist()), flush=True)
        if a.probe_every and step % a.probe_every == 0:
            r = measure(step, frac > 0.3 or bool(a.init))
            if a.low_steps:
                next_low(step, r)
        if step % 50 == 0:
            if ckpt:
                state.update(iteration=step, seconds=time.time() - start, best=best)
                state["validations"].append((step, score))
                if step % 500 == 0:
                    trainloop.save(ckpt, net, opt, state)
                if best_state is not None and state["seconds"] - last_snapshot >= a.snapshot * 60:
                    # The best set so far, as a weight table that can be evaluated while the run goes on.
                    last_snapshot = state["seconds"]
                    keep = {k: v.clone() for k, v in net.state_dict().items()}
                    net.load_state_dict(best_state)
                    path = os.path.join(a.run, "snapshot_%03d.json" % int(last_snapshot / 60))
                    export(net, path)
                    net.load_state_dict(keep)
                    print("snapshot", path, flush=True)
    if ckpt:
        state.update(iteration=step, seconds=time.time() - start, best=best)
        trainloop.save(ckpt, net, opt, state)
    if best_state is not None:
        net.load_state_dict(best_state)
    flat = export(net, a.out)
    print("wrote", a.out, "min %.4f max %.4f" % (flat.min(), flat.max()))


if __name__ == "__main__":
    main()
