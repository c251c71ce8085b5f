#!/usr/bin/python3
"""Trains Casmirel's analysis or dynamic-mode network (qvnn.architectures.casmirel_model).

    training/casmirel/train.py --net analysis --minutes 40 --threads 1
    training/casmirel/train.py --net dynamic --minutes 40 --threads 1

Material: the clean voice streams of dataset.py, coloured in the magnitude domain by a
colouration H (common.KINDS, 15 % flat, 30 % of two kinds), at a random level (-35..+3 dB
about the stream's peak of 0.5) over a noise floor of -95..-65 dBFS. Target per band:
T = ln of the band's mean |H| limited to [-1.4, 1.4] (the curve that brings the band spectrum
back to the speaker's own), in the holder's units (the network output times its scale).

Analysis: one sequence is the 149 frames a learning run records, fed newest first from a
fresh holder; the loss is on the 98 predictions the run averages (and a fifth of it on the
51 before), on each prediction and on their mean, with the common offset weighed by a
quarter (the run removes a positive offset and the level is the make-up's job).

Dynamic: lanes of continuous material read in chunks of 64 hops with the recurrent states
carried; the colouration fades to a new one (abruptly or over up to 3 s), the level steps by
up to +-12 dB, pauses of noise floor and of digital silence (the holder resets) occur. Half of
the rows are twins of the other half at a level stepping by up to +-10 dB against it. The loss
is on the curve as the engine applies it at default settings (applied_curve: cut limit 12 dB,
extension to every bin, the engine's cepstral smoothing; the offset counted by a quarter, the
measure and the make-up take the level): the running mean (16 hops) against that of the target
min(T, cap), three tenths of the per-hop error, half the hop-to-hop change, and the difference
between twins (what level alone does: pumping). The per-hop error alone made the network timid
(where a frame says little it pulls every output towards the mean). The first round's dynamic
network was fine-tuned from the analysis network (--init) on the raw curve; the second from
that text (--init-text) on the applied curve with twins.

Real voices (--real-share): that share of the material comes from the real-voice streams of
dataset.py --real (eight whole speakers held back for validation), optionally only the streams
whose long-term spectrum lies near the synthetic voices' (--real-max-dev); --more-kinds adds
common.MORE_KINDS to the colourations drawn and --flat-share sets the share of uncoloured
material (the do-no-harm case), for both networks.

Weights stay within the bounds the maker's networks show (BOUNDS); "NormIn1" is pinned to the
given input statistics and "ConvOut4"'s bias to its given value.
"""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import argparse
import json
import math
import os
import signal
import sys
import time

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from qvnn import architectures as A  # noqa: E402
from qvnn import trainloop as qt  # noqa: E402
from qvnn.sequence import unroll  # noqa: E402
from casmirel import common as C  # noqa: E402
from casmirel import dataset as D  # noqa: E402

RUNS = os.path.join(os.path.dirname(HERE), "runs", "casmirel")
SCALE = {"analysis": C.ANALYSIS_SCALE, "dynamic": C.DYNAMIC_SCALE}
N_VAL_VOICES = 10
N_VAL_REAL = 8

# Given values (min, max) of the trained arrays.
BOUNDS = {
    ("ConvIn1", "kernel"): (-0.272149, 0.374343), ("ConvIn1", "bias"): (-0.217688, 0.177548),
    ("NormIn2", "beta"): (-0.356944, 0.186879), ("NormIn2", "gamma"): (0.826757, 1.19243),
    ("ConvIn2", "kernel"): (-0.397497, 0.398021), ("ConvIn2", "bias"): (-0.364415, 0.234091),
    ("NormIn3", "beta"): (-0.268261, 0.179839), ("NormIn3", "gamma"): (0.860084, 1.20155),
    ("ConvIn3", "kernel"): (-0.393864, 0.351954), ("ConvIn3", "bias"): (-0.385182, 0.13728),
    ("NormIn4", "beta"): (-0.110066, 0.11077), ("NormIn4", "gamma"): (0.875523, 1.06701),
    ("DenseBeforeGru", "kernel"): (-0.399201, 0.370916), ("DenseBeforeGru", "bias"): (-0.11424, 0.0575062),
    ("GRU1", "cell.kernel"): (-0.407878, 0.457067), ("GRU1", "cell.recurrent_kernel"): (-0.53748, 0.537473),
    ("GRU1", "cell.bias"): (-0.0867276, 0.121242),
    ("GRU2", "cell.kernel"): (-0.51606, 0.519058), ("GRU2", "cell.recurrent_kernel"): (-0.646337, 0.693496),
    ("GRU2", "cell.bias"): (-0.0715345, 0.0692682),
    ("Dense", "kernel"): (-0.504052, 0.475641), ("Dense", "bias"): (-0.0472772, 0.0868988),
    ("NormOut1", "beta"): (-0.069333, 0.0443717), ("NormOut1", "gamma"): (0.902671, 0.9165),
    ("ConvOut0", "kernel"): (-0.337276, 0.256833), ("ConvOut0", "bias"): (-0.159882, 0.0502919),
    ("ConvOut1", "kernel"): (-0.479806, 0.284665), ("ConvOut1", "bias"): (-0.089825, 0.00154983),
    ("ConvOut3", "kernel"): (-0.26365, 0.260146), ("ConvOut3", "bias"): (-0.00123941, 0.00515669),
    ("ConvOut4", "kernel"): (-0.479018, 0.487843),
}
NORM_IN1 = dict(moving_mean=-8.60541, moving_variance=6.7473364, beta=-0.0406789, gamma=0.97721624)
CONV_OUT4_BIAS = 0.0029240334
BAND_WEIGHT = np.ones(C.BANDS, np.float32)
BAND_WEIGHT[:3] = 0.3


@torch.no_grad()
def pin(model):
    """Keeps every array within its bounds and the given values in place."""
    for (layer, name), (lo, hi) in BOUNDS.items():
        obj = model.layer(layer)
        for part in name.split("."):
            obj = getattr(obj, part)
        obj.clamp_(lo, hi)
    n1 = model.layer("NormIn1")
    for k, v in NORM_IN1.items():
        getattr(n1, k).fill_(v)
    model.layer("ConvOut4").bias.fill_(CONV_OUT4_BIAS)


# --------------------------------------------------------------------------------------------
# Material

def mapped(name):
    """(magnitudes, lengths) of a voices file; the magnitudes are read from a plain .npy copy beside
    it, memory-mapped, so that runs side by side share one copy in memory."""
    path = os.path.join(C.DATA, name)
    npy = path[:-4] + ".mags.npy"
    z = np.load(path)
    if not os.path.exists(npy) or os.path.getmtime(npy) < os.path.getmtime(path):
        np.save(npy + ".tmp.npy", z["mags"])
        os.replace(npy + ".tmp.npy", npy)
    return np.load(npy, mmap_mode="r"), z["lengths"]


long_term_spectra = D.stream_spectra


class Voices:
    def __init__(self, voices, rng):
        self.mags, self.starts, self.lengths = voices[:3]
        self.gains = voices[3] if len(voices) > 3 else None      # per stream, per bin (or none)
        self.rng = rng

    @staticmethod
    def load(n_val, name="voices.npz"):
        mags, lengths = mapped("voices_real.npz")
        starts = np.concatenate([[0], np.cumsum(lengths)[:-1]])
        k = len(lengths) - n_val
        return (mags, starts[:k], lengths[:k]), (mags, starts[k:], lengths[k:])

    @staticmethod
    def load_real(n_val, max_dev=None, hold=(), balance=None):
        """The real-voice streams of dataset.py --real; held back: the last n_val of the streams
        under 3,500 frames (whole speakers of several sources, leaving the long streams to training).
        max_dev: only the streams whose long-term band spectrum (level removed) lies within this
        RMS (dB, bands 3..63) of the synthetic voices' median one: several recordings of the pool
        carry a colouration of their own (low end 15-22 dB down, or both ends 8-11 dB up), which
        the target would teach as a balanced voice. hold: speakers kept out of training and validation altogether
        (an outside check of clean speech); balance: each stream read through its own smooth
        correction toward the pool's median long-term spectrum beyond +-balance dB
        (dataset.balance_points)."""
        mags, lengths = mapped("voices_real.npz")
        starts = np.concatenate([[0], np.cumsum(lengths)[:-1]])
        keep = np.ones(len(lengths), bool)
        if max_dev is not None:
            ref = np.median(long_term_spectra(*mapped("voices.npz")), 0)
            dev = np.sqrt(((long_term_spectra(mags, lengths) - ref)[:, 3:] ** 2).mean(1))
            keep = dev <= max_dev
            print("real voices within %.1f dB of the synthetic median: %d of %d streams, %.0f %% of frames" % (
                max_dev, keep.sum(), len(keep), 100.0 * lengths[keep].sum() / lengths.sum()), flush=True)
        val = np.zeros(len(lengths), bool)
        val[np.flatnonzero(keep & (lengths < 3500))[-n_val:]] = True
        if hold:
            names = list(np.load(os.path.join(C.DATA, "voices_real.npz"))["names"])
            missing = set(hold) - set(names)
            if missing:
                raise SystemExit("no such speakers: %s" % ", ".join(sorted(missing)))
            keep &= ~np.isin(names, list(hold))
        use = keep & ~val
        if balance is None:
            return (mags, starts[use], lengths[use]), (mags, starts[val], lengths[val])
        gains, corr = D.balance_points(mags, lengths, balance)
        size = np.sqrt((corr[:, 3:] ** 2).mean(1))
        print("balanced within %.1f dB: correction RMS median %.1f dB, largest %.1f dB, %d streams over 1 dB" % (
            balance, np.median(size), size.max(), (size > 1).sum()), flush=True)
        return (mags, starts[use], lengths[use], gains[use]), (mags, starts[val], lengths[val], gains[val])

    def segment(self, n):
        """n consecutive clean frames of one voice (longer voices more often)."""
        ok = np.flatnonzero(self.lengths > n + 1)
        p = self.lengths[ok] / self.lengths[ok].sum()
        v = ok[self.rng.choice(len(ok), p=p)]
        s = self.starts[v] + int(self.rng.integers(0, self.lengths[v] - n))
        if self.gains is not None:
            return (self.mags[s:s + n] * self.gains[v]).astype(np.float32)
        return self.mags[s:s + n]


class MixedVoices:
    """Segments from the synthetic voices or, with probability `share`, from the real ones."""

    def __init__(self, synthetic, real, share, rng):
        self.synthetic, self.real, self.share, self.rng = Voices(synthetic, rng), Voices(real, rng), share, rng

    def segment(self, n):
        return (self.real if self.rng.random() < self.share else self.synthetic).segment(n)


def noisy(rng, clean, h, gain_db, floor_db):
    """Coloured frames at a level over a noise floor (magnitudes add in power)."""
    g = 10 ** (gain_db / 20.0)
    sigma = 10 ** (floor_db / 20.0) * 0.0541   # bin magnitude of white noise of that RMS
    n = sigma * np.sqrt(rng.exponential(1.0, clean.shape)).astype(np.float32)
    return np.sqrt((clean * h * g) ** 2 + n * n).astype(np.float32)


def analysis_batch(voices, rng, batch):
    xs, ts = [], []
    for _ in range(batch):
        sos, _ = C.draw_colouration(rng, **DRAW)
        h = C.point_response(sos)
        m = noisy(rng, voices.segment(C.RECORDED), h, rng.uniform(-35, 3), rng.uniform(-95, -65))
        f, silent = C.band_features(m)
        f = f[~silent][::-1]               # the run feeds recorded (non-silent) frames newest first
        if len(f) < C.RECORDED:
            f = np.concatenate([f, np.repeat(f[-1:], C.RECORDED - len(f), axis=0)])
        xs.append(C.frame_rows(f))
        ts.append(C.band_target(h))
    t = torch.from_numpy
    return dict(x=t(np.stack(xs)), target=t(np.stack(ts)))


# Regions of the colourations: a change from one region to the other is the hard case (the network
# has to let go of a cut where the voice is now plain and find a peak it has not seen).
LOW_KINDS = ("boomy", "boxy", "proximity", "thin")
HIGH_KINDS = ("nasal", "harsh", "dull", "bright", "telephone")


# --more-kinds / --flat-share: the kinds a lane draws from and its share of uncoloured stretches
DRAW = dict(kinds=C.KINDS, flat_share=0.15)


def draw_after(rng, names, opposite):
    """The next colouration of a lane: with `opposite`, one from the other region than the
    current one's first kind (stacked on a second kind 30 % of the time, as draw_colouration)."""
    if opposite and names[0] in LOW_KINDS + HIGH_KINDS:
        group = HIGH_KINDS if names[0] in LOW_KINDS else LOW_KINDS
        return C.draw_colouration(rng, kinds=group + ("flat",), flat_share=0.0)
    return C.draw_colouration(rng, **DRAW)


class Lanes:
    """Continuous dynamic-mode material, one lane per batch row. With `paired`, the second half of
    the rows are twins of the first half: the same voice, colouration, pauses and noise floor at
    a level that steps by up to +-10 dB against it (what the network does because of level alone
    is then the difference between a row and its twin). With `twin_pauses`, the twin also has
    pauses of its own (noise floor or digital silence) where its row goes on speaking: what a
    pause alone does to the curve afterwards is then the difference too. `hard` is the share of
    colouration changes that go to the other region. Each row counts the hops since its last
    pause (`since`), so the loss can weigh the frames right after one."""

    def __init__(self, voices, batch, steps, rng, paired=False, twin_pauses=0.0, hard=0.0):
        self.v, self.batch, self.steps, self.rng, self.paired = voices, batch, steps, rng, paired
        self.twin_pauses, self.hard = twin_pauses, hard
        n = batch // 2 if paired else batch
        self.lanes = [self._fresh() for _ in range(n)]

    def _fresh(self):
        r = self.rng
        sos, names = C.draw_colouration(r, **DRAW)
        lh = np.log(C.point_response(sos))
        rows = np.full((3, C.BANDS), C.FLOOR, np.float32)
        return dict(buf=np.zeros((0, C.POINTS), np.float32), lh=lh, lh_from=lh, lh_to=lh, fade=0, fade_len=0,
                    gain=r.uniform(-30, 0), floor=r.uniform(-95, -65), pause=0, twin=0.0, twin_pause=0,
                    names=names, rows=[rows, rows.copy()], silent_before=[True, True], since=[1000, 1000])

    def _frames(self, ln, n):
        while len(ln["buf"]) < n:
            ln["buf"] = np.concatenate([ln["buf"], self.v.segment(int(self.rng.integers(200, 600)))])
        out, ln["buf"] = ln["buf"][:n], ln["buf"][n:]
        return out

    def next_batch(self):
        r = self.rng
        B, T = self.batch, self.steps
        half = len(self.lanes)
        x = np.zeros((B, T, 4, C.BANDS), np.float32)
        target = np.zeros((B, T, C.BANDS), np.float32)
        weight = np.zeros((B, T), np.float32)
        reset = np.zeros((B, T), np.float32)
        pausing = np.zeros((B, T), np.float32)
        since = np.zeros((B, T), np.float32)
        for b, ln in enumerate(self.lanes):
            clean = self._frames(ln, T)
            for t in range(T):
                # events
                if ln["fade"] == 0 and r.random() < 1 / 250:
                    sos, ln["names"] = draw_after(r, ln["names"], r.random() < self.hard)
                    ln["lh_from"], ln["lh_to"] = ln["lh"], np.log(C.point_response(sos))
                    ln["fade_len"] = 1 if r.random() < 0.4 else int(r.integers(2, 150))
                    ln["fade"] = ln["fade_len"]
                if ln["fade"] > 0:
                    ln["fade"] -= 1
                    a = 1.0 - ln["fade"] / ln["fade_len"]
                    ln["lh"] = (1 - a) * ln["lh_from"] + a * ln["lh_to"]
                if r.random() < 1 / 200:
                    step = r.choice([-10.0, 10.0]) if r.random() < 0.5 else r.uniform(-12, 12)
                    ln["gain"] = float(np.clip(ln["gain"] + step, -40, 3))
                if r.random() < 1 / 80:
                    ln["twin"] = 0.0 if r.random() < 0.2 else float(r.choice([-10.0, 10.0]) if r.random() < 0.5
                                                                      else r.uniform(-10, 10))
                if ln["pause"] == 0 and r.random() < 1 / 300:
                    ln["pause"] = int(r.integers(5, 80)) * (1 if r.random() < 0.5 else -1)  # <0: digital silence
                if self.paired and ln["pause"] == 0 and ln["twin_pause"] == 0 and r.random() < self.twin_pauses / 300:
                    ln["twin_pause"] = int(r.integers(5, 80)) * (1 if r.random() < 0.5 else -1)
                h = np.exp(ln["lh"]).astype(np.float32)
                pause = ln["pause"]
                if pause != 0:
                    ln["pause"] += -1 if pause > 0 else 1
                tp = ln["twin_pause"]
                if tp != 0:
                    ln["twin_pause"] += -1 if tp > 0 else 1
                gains = [ln["gain"], float(np.clip(ln["gain"] + ln["twin"], -45, 3))]
                for j, row in enumerate((b, b + half)[:2 if self.paired else 1]):
                    if j == 1 and pause == 0 and tp != 0:
                        pause = tp
                    ln["since"][j] = 0 if pause != 0 else ln["since"][j] + 1
                    pausing[row, t] = 1.0 if pause != 0 else 0.0
                    since[row, t] = ln["since"][j]
                    if pause < 0:
                        m = np.zeros(C.POINTS, np.float32)
                    elif pause > 0:
                        m = noisy(r, np.zeros(C.POINTS, np.float32), h, 0.0, ln["floor"])
                    else:
                        m = noisy(r, clean[t], h, gains[j], ln["floor"])
                    f, silent = C.band_features(m)
                    x[row, t, :3] = ln["rows"][j]
                    x[row, t, 3] = f
                    reset[row, t] = 1.0 if ln["silent_before"][j] else 0.0
                    ln["rows"][j] = np.concatenate([ln["rows"][j][1:], f[None]])
                    if silent:
                        ln["rows"][j][:] = C.FLOOR
                    ln["silent_before"][j] = bool(silent)
                    weight[row, t] = 0.0 if silent else 1.0
                    target[row, t] = C.band_target(h)
        t = torch.from_numpy
        return dict(x=t(x), target=t(target), weight=t(weight), reset=t(reset), pausing=t(pausing),
                    since=t(since))


# --------------------------------------------------------------------------------------------

def forward(model, x, h1, h2, reset=None):
    outs, finals = unroll(model, [x, h1, h2], [1, 2], [1, 2], reset)
    return outs[0], finals


def analysis_loss(out, batch, offset_weight=0.25):
    w = torch.from_numpy(BAND_WEIGHT)
    e = SCALE["analysis"] * out - batch["target"][:, None, :]          # [B, 149, 64]

    def shaped(err):
        mean = (err * w).sum(-1, keepdim=True) / w.sum()
        return ((err - mean) ** 2 * w).sum(-1) / w.sum() + offset_weight * mean[..., 0] ** 2
    per_step = shaped(e)
    steps = torch.ones(e.shape[1])
    steps[:C.WARM_UP] = 0.2
    step_loss = (per_step * steps).sum(-1) / steps.sum()
    avg = shaped(e[:, C.WARM_UP:].mean(1))
    loss = (step_loss + avg).mean()
    return loss, dict(step=step_loss.mean().item(), avg=avg.mean().item())


def running_mean(v, hops=16.0):
    """One-pole mean over hops of [B, T, 64] (from each chunk's start): what a listener hears of a
    curve is its average over a stretch, not each hop's value."""
    a = 1.0 / hops
    out, m = [], v[:, 0]
    for t in range(v.shape[1]):
        m = v[:, t] if t == 0 else (1 - a) * m + a * v[:, t]
        out.append(m)
    return torch.stack(out, 1)


MIN_CUT, MAX_CUT = -4.6051702, 12.21      # the engine's limits of a curve value (nepers)


def _lifter_window(size=C.FRAME):
    q = np.minimum(np.arange(size), size - np.arange(size))
    w = np.where(q < 128, 1.0, ((256.0 - q) / 128.0) ** 2)
    return torch.from_numpy(np.where(q >= 256, 0.0, w).astype(np.float32))


LIFTER = _lifter_window()


def applied_curve(points):
    """The curve as the engine applies it, from the holder's curve [..., 309] (natural-log cut
    per bin): extended to every bin by its last point, bin 0 set to bin 1, limited, and smoothed
    as the engine smooths it (the gain's impulse response kept to +-128 samples, faded out by
    256). Returns [..., 309]."""
    shape = points.shape
    v = points.reshape(-1, shape[-1])
    v = torch.cat([v[:, 1:2], v[:, 1:], v[:, -1:].expand(-1, C.FRAME // 2 + 1 - shape[-1])], 1)
    v = v.clamp(MIN_CUT, MAX_CUT)
    imp = torch.fft.irfft(torch.exp(-v), n=C.FRAME) * LIFTER
    mag = torch.fft.rfft(imp).abs()[:, :shape[-1]]
    return (-torch.log(mag.clamp_min(1e-6))).reshape(shape)


def applied_bands(out):
    """Network outputs [..., 64] -> band means [..., 64] of the curve the engine applies at
    default dynamic-mode settings (cut limit, smoothing)."""
    y = torch.clamp(SCALE["dynamic"] * out, max=C.DYNAMIC_CUT_LIMIT)
    return applied_curve(y[..., torch.from_numpy(C.BIN_BAND)]) @ torch.from_numpy(C.POOL)


def shaped(err, offset_weight):
    """Weighted squared error over bands with its mean over bands counted by offset_weight (the
    make-up follows the mean, the measure removes the level)."""
    w = torch.from_numpy(BAND_WEIGHT)
    mean = (err * w).sum(-1, keepdim=True) / w.sum()
    return ((err - mean) ** 2 * w).sum(-1) / w.sum() + offset_weight * mean[..., 0] ** 2


def _weighted(v, weight):
    return (v * weight).sum() / weight.sum().clamp_min(1.0)


def after_pause(since, weight, hops=16.0):
    """1 + weight * e^(-k / hops) for the k-th hop after a pause ended."""
    return 1.0 + weight * torch.exp(-since / hops)


def dynamic_loss(out, batch, paired, smooth_weight=0.5, hop_weight=0.3, pair_weight=1.0, offset_weight=0.25,
                 post_pause=0.0, harm_weight=0.0):
    """On the curve the engine applies: squared error (offset weighed by a quarter) of its running
    mean against that of the target (from the 16th hop of a chunk on), a share of the per-hop
    error, its hop-to-hop change, and with paired rows the difference between a row and its
    twin at another level or after a pause of its own (pumping; not while either is pausing,
    weighed up by post_pause just after a pause). harm_weight: how much more the running mean's
    shape error is than the target's own shape (a curve that leaves the voice worse than not
    touching it)."""
    app = applied_bands(out)
    target = batch["target"].clamp(max=C.DYNAMIC_CUT_LIMIT)
    hw = batch["weight"]
    per_hop = _weighted(shaped(app - target, offset_weight), hw)
    mw = hw.clone()
    mw[:, :16] = 0.0
    mean = _weighted(shaped(running_mean(app) - running_mean(target), offset_weight), mw)
    d = app[:, 1:] - app[:, :-1]
    dw = hw[:, 1:] * hw[:, :-1] * (1 - batch["reset"][:, 1:])
    smooth = _weighted(shaped(d, 1.0), dw)
    loss = mean + hop_weight * per_hop + smooth_weight * smooth
    parts = dict(mean=mean.item(), hop=per_hop.item(), smooth=smooth.item())
    if harm_weight > 0:
        rt = running_mean(target)
        excess = torch.relu(shaped(running_mean(app) - rt, 0.0) - shaped(rt, 0.0))
        harm = _weighted(excess, mw)
        loss = loss + harm_weight * harm
        parts["harm"] = harm.item()
    if paired:
        h = app.shape[0] // 2
        pw = hw[:h] * hw[h:]
        if "pausing" in batch:
            pw = pw * (1 - batch["pausing"][:h]) * (1 - batch["pausing"][h:])
            if post_pause > 0:
                pw = pw * after_pause(torch.minimum(batch["since"][:h], batch["since"][h:]), post_pause)
        pump = _weighted(shaped(app[:h] - app[h:], 1.0), pw)
        loss = loss + pair_weight * pump
        parts["pump"] = pump.item()
    return loss, parts


@torch.no_grad()
def init_norms(model, x):
    """Statistics of every normalisation layer but NormIn1 from its input on a batch."""
    with qt.norm_statistics(model, skip=("NormIn1",)):
        forward(model, x, torch.zeros(x.shape[0], 192), torch.zeros(x.shape[0], 96))


@torch.no_grad()
def validate(net, model, voices, lanes_n=8, chunks=6, twin_pauses=0.0, hard=0.0):
    """Analysis: RMS dB error of the run's averaged curve (offset removed). Dynamic: RMS dB of
    the shape error of the running mean of the applied curve and of the difference between twin
    rows at different levels, together."""
    rng = np.random.default_rng(11)
    v = MixedVoices(*voices["mixed"], rng) if isinstance(voices, dict) else Voices(voices, rng)
    db = 20 / math.log(10)
    if net == "analysis":
        errs = []
        for _ in range(4):
            b = analysis_batch(v, rng, 16)
            out, _ = forward(model, b["x"], torch.zeros(16, 192), torch.zeros(16, 96))
            e = (SCALE[net] * out[:, C.WARM_UP:]).mean(1) - b["target"]
            e = e - e.mean(-1, keepdim=True)
            errs.append((e ** 2).mean(-1))
        return float(torch.cat(errs).mean().sqrt() * db)
    lanes = Lanes(v, lanes_n, 64, rng, paired=True, twin_pauses=twin_pauses, hard=hard)
    h1, h2 = torch.zeros(lanes_n, 192), torch.zeros(lanes_n, 96)
    half = lanes_n // 2
    shape = pump = 0.0
    for _ in range(chunks):
        b = lanes.next_batch()
        out, (h1, h2) = forward(model, b["x"], h1, h2, b["reset"])
        app = applied_bands(out)
        target = b["target"].clamp(max=C.DYNAMIC_CUT_LIMIT)
        wt = b["weight"].clone()
        wt[:, :16] = 0.0
        shape += float(_weighted(shaped(running_mean(app) - running_mean(target), 0.0), wt))
        pw = b["weight"][:half] * b["weight"][half:] * (1 - b["pausing"][:half]) * (1 - b["pausing"][half:])
        pump += float(_weighted(shaped(app[:half] - app[half:], 1.0), pw))
    print("validation: shape %.3f dB, level-alone difference %.3f dB" % (math.sqrt(shape / chunks) * db,
                                                                          math.sqrt(pump / chunks) * db), flush=True)
    return math.sqrt((shape + pump) / chunks) * db


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--net", choices=("analysis", "dynamic"), required=True)
    ap.add_argument("--minutes", type=float, default=40.0)
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--batch", type=int, default=16)
    ap.add_argument("--steps", type=int, default=64)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--seed", type=int, default=1234)
    ap.add_argument("--runs", default=RUNS)
    ap.add_argument("--validate", type=float, default=3.0, help="minutes between validations")
    ap.add_argument("--init", default=None, help="start from this checkpoint's weights")
    ap.add_argument("--pair-weight", type=float, default=1.0, help="dynamic: weight of the twin difference")
    ap.add_argument("--init-text", default=None, help="start from this model text's weights (models/casmirel/*.json)")
    ap.add_argument("--twin-pauses", type=float, default=0.0, help="dynamic: rate of the twins' own pauses (x 1/300)")
    ap.add_argument("--hard", type=float, default=0.0, help="dynamic: share of colouration changes to the other region")
    ap.add_argument("--post-pause", type=float, default=0.0, help="dynamic: extra twin weight just after a pause")
    ap.add_argument("--harm-weight", type=float, default=0.0, help="dynamic: weight of error beyond the target's own")
    ap.add_argument("--val-lanes", type=int, default=8, help="dynamic: validation lanes (half of them twins)")
    ap.add_argument("--val-chunks", type=int, default=6, help="dynamic: validation chunks of 64 hops")
    ap.add_argument("--real-share", type=float, default=0.0,
                    help="share of material from the real-voice streams (dataset.py --real)")
    ap.add_argument("--real-max-dev", type=float, default=None,
                    help="only real-voice streams whose long-term spectrum is within this of the synthetic voices'")
    ap.add_argument("--real-balance", type=float, default=None,
                    help="read each real stream through its correction toward the pool's median spectrum beyond this (dB)")
    ap.add_argument("--hold-speakers", default="",
                    help="comma-separated real speakers kept out of training and validation")
    ap.add_argument("--flat-share", type=float, default=0.15, help="share of uncoloured material")
    ap.add_argument("--more-kinds", action="store_true", help="draw common.MORE_KINDS as well")
    ap.add_argument("--snapshot", type=float, default=0.0, help="minutes between copies of the weights in snaps/")
    args = ap.parse_args()

    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    rng = np.random.default_rng(args.seed)
    run_dir = os.path.join(args.runs, args.net)
    os.makedirs(run_dir, exist_ok=True)
    ckpt, best_path = os.path.join(run_dir, "checkpoint.pt"), os.path.join(run_dir, "best.pt")

    model = A.casmirel_model()
    opt = torch.optim.Adam(model.parameters(), lr=args.lr)
    state = dict(iteration=0, seconds=0.0, best=float("inf"), validations=[])
    DRAW.update(kinds=C.WIDE_KINDS if args.more_kinds else C.KINDS, flat_share=args.flat_share)
    train_v, val_v = Voices.load(N_VAL_VOICES)
    if args.real_share > 0:
        real_train, real_val = Voices.load_real(
            N_VAL_REAL, args.real_max_dev, tuple(s for s in args.hold_speakers.split(",") if s),
            args.real_balance)
        val_v = dict(mixed=(val_v, real_val, args.real_share))
    vkw = dict(lanes_n=args.val_lanes, chunks=args.val_chunks, twin_pauses=args.twin_pauses,
               hard=args.hard) if args.net == "dynamic" else {}
    voices = MixedVoices(train_v, real_train, args.real_share, rng) if args.real_share > 0 else Voices(train_v, rng)
    resumed = qt.resume(ckpt, model, opt)
    if resumed:
        state = resumed
    elif args.init:
        model.load_state_dict(torch.load(args.init)["model"])
    elif args.init_text:
        from qvnn import export as qx
        qx.load_text_into(model, args.init_text)
    else:
        pin(model)
        x0 = analysis_batch(voices, np.random.default_rng(1), 16)["x"] if args.net == "analysis" else \
            Lanes(voices, 16, args.steps, np.random.default_rng(1), paired=True).next_batch()["x"]
        init_norms(model, x0)
    pin(model)
    if not resumed and (args.init or args.init_text):
        # The starting weights are a candidate too: a fine-tune keeps them unless it beats them.
        v = validate(args.net, model, val_v, **vkw)
        qt.record_validation(state, v, model, best_path)
        print("validation of the starting weights %.3f dB" % v, flush=True)
    lanes = Lanes(voices, args.batch, args.steps, rng, paired=True, twin_pauses=args.twin_pauses,
                  hard=args.hard) if args.net == "dynamic" else None
    snaps = os.path.join(run_dir, "snaps")
    last_snap = time.time()
    h1, h2 = torch.zeros(args.batch, 192), torch.zeros(args.batch, 96)
    budget = args.minutes * 60.0
    t_start = time.time() - state["seconds"]
    running = None
    last_save = last_val = time.time()
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))    # finish the step, validate, save
    while time.time() - t_start < budget and not stop:
        frac = (time.time() - t_start) / budget
        qt.set_lr(opt, args.lr, state["iteration"], frac, warm_up=100, floor=0.05)
        if args.net == "analysis":
            b = analysis_batch(voices, rng, args.batch)
            out, _ = forward(model, b["x"], torch.zeros(args.batch, 192), torch.zeros(args.batch, 96))
            loss, parts = analysis_loss(out, b)
        else:
            b = lanes.next_batch()
            out, (h1n, h2n) = forward(model, b["x"], h1, h2, b["reset"])
            loss, parts = dynamic_loss(out, b, paired=True, pair_weight=args.pair_weight, post_pause=args.post_pause,
                                       harm_weight=args.harm_weight)
            h1, h2 = h1n.detach(), h2n.detach()
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        opt.step()
        pin(model)
        state["iteration"] += 1
        running = loss.item() if running is None else 0.97 * running + 0.03 * loss.item()
        if state["iteration"] % 20 == 0:
            state["seconds"] = time.time() - t_start
            print("it %d  %.1f min  loss %.4f  %s  lr %.2e" % (state["iteration"], state["seconds"] / 60, running,
                  " ".join("%s %.4f" % kv for kv in parts.items()), opt.param_groups[0]["lr"]), flush=True)
        now = time.time()
        if now - last_val > args.validate * 60:
            v = validate(args.net, model, val_v, **vkw)
            qt.record_validation(state, v, model, best_path)
            print("validation %.3f dB" % v, flush=True)
            last_val = now
        if args.snapshot > 0 and now - last_snap > args.snapshot * 60:
            os.makedirs(snaps, exist_ok=True)
            torch.save(dict(model=model.state_dict(), iteration=state["iteration"]),
                       os.path.join(snaps, "it%06d.pt" % state["iteration"]))
            last_snap = now
        if now - last_save > 120:
            state["seconds"] = time.time() - t_start
            qt.save(ckpt, model, opt, state)
            last_save = now
    v = validate(args.net, model, val_v, **vkw)
    qt.record_validation(state, v, model, best_path)
    state["seconds"] = time.time() - t_start
    qt.save(ckpt, model, opt, state)
    with open(os.path.join(run_dir, "log.json"), "w") as f:
        json.dump(dict(net=args.net, iterations=state["iteration"], minutes=state["seconds"] / 60,
                       best_validation_db=state["best"], validations=state["validations"]), f)
    print("done: %d iterations, validation %.3f dB (best %.3f)" % (state["iteration"], v, state["best"]), flush=True)


if __name__ == "__main__":
    main()
