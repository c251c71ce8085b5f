#!/usr/bin/python3
"""Trains Drevnik's built-in impulse network on the streams of dataset.py.

    training/drevnik/train.py --minutes 50 --threads 2
    training/drevnik/train.py --minutes 60 --threads 1 --init-text models/drevnik/base_model.json --lr 4e-4

Truncated back-propagation through time (qvnn.sequence.unroll) over chunks of hops, B lanes
reading the streams in parallel with their recurrent states carried between chunks and cleared
where the holder clears them (from the tenth silent frame on, and where a lane starts). The
network sees frames t-2, t-1, t and gives the band reduction of frame t - 1, the frame the
engine corrects.

Sensitivity: each lane draws s in [0, 1] (--default-share of them at the default 0.5), feeds
0.35 + 0.5 s as the holder does for the built-in network and learns g(s) * T,
g(s) = 0.1 + 1.8 s up to the default, 0.25 + 2 s - s^2 above (the ideal reduction T at the default,
a tenth of it at 0, 1.25 T at 1; --rise-above r trains 1 + r (g(s) - 1) above the default, a
flatter curve that asks less extra depth of the higher sensitivities; --gain-at-zero the share
at 0; --extra-from puts the depth above the default only into the bands the impulses dominate,
dataset.scaled_target). Lanes come in pairs that
read the same hops at two sensitivities at least 0.2 apart (--pairs). Loss: squared error
weighted towards the frame's loud bands, three times as strong where the output cuts deeper than
the target in bands the impulses do not dominate (T < 0.35: speech and steady background stay),
plus, for each pair where there is an impulse to cut, a squared hinge asking the higher
sensitivity to cut deeper than the lower one by half the difference of their targets, and
(--spare-weight) one where there is little to cut (T <= --spare-below) charging the higher
sensitivity for cutting deeper than the lower one by more than the difference of their targets.
With --spare-below 1.1 that covers every band whose target stays under the default maximum
(12 dB, 1.38 nepers) even at sensitivity 100: there a deeper cut than the target asks is not
capped away and takes speech, while in the bands the impulses rule the cap stops it anyway.
With --onset-weight W that over-cut weight is up to W times larger on the frames around a sharp
onset of the level that should stay (keep_onsets: speech starting, most of all over a quiet
background, where a speech onset taken for an impulse costs the most), and --onset-draw starts
that share of the lanes shortly before a strong onset. The
optimiser's steps on the two kernel rows through which the sensitivity enters the GRUs are
multiplied (--level-boost): a single scalar beside a 128-value bottleneck otherwise moves too
slowly to be picked up.

--init-text starts from the weights of a model text (the committed network; its normalisation
statistics are folded into gamma and beta). SIGTERM stops a run at the next iteration with its
checkpoint saved, so that a paused run resumes where it stopped.

A run stops after its wall-clock budget and resumes from its checkpoint; best.pt keeps the
weights with the lowest validation loss (the last streams, not trained on). That loss does not
follow the plug-in's figures closely (a longer run lowered it by half and measured worse), so with
--score M the weights are also scored every M minutes through the Python copy of the plug-in's
path on validation clips (score.py, --val-set: by default the voices neither training nor the
held-out evaluation uses; SI-SDR improvement at the default and the top maximum,
impulse reduction, sensitivity sweep, clean speech), the starting weights first; best_score.pt
keeps the best-scoring ones.
"""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import argparse  # noqa: E402
import glob  # noqa: E402
import json  # noqa: E402
import os  # noqa: E402
import signal  # noqa: E402
import sys  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402
import torch  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from qvnn import architectures as A  # noqa: E402
from qvnn import trainloop as qt  # noqa: E402
from qvnn.sequence import unroll  # noqa: E402
from drevnik import dsp  # noqa: E402
from drevnik.dataset import MAX_TARGET as TARGET_CAP, scaled_target  # noqa: E402

DATA = os.path.join(os.path.dirname(HERE), "data", "drevnik")
RUNS = os.path.join(os.path.dirname(HERE), "runs", "drevnik")


class Stream:
    def __init__(self, path):
        self.clunk = os.path.basename(path).startswith("clunk_")
        with np.load(path) as z:
            self.feats = z["feats"].astype(np.float32)
            self.silent = z["silent"]
            self.target = z["target"].astype(np.float32)
        self.n = len(self.feats)
        self.evaluate, self.reset, self.idx = dsp.holder_schedule(self.silent)
        self.inputs = dsp.frame_inputs(self.feats, self.idx)
        fmax = self.feats.max(axis=1, keepdims=True)
        self.loud = np.clip(1.0 + (self.feats - fmax) / 8.0, 0.2, 1.0).astype(np.float32)
        self.onset, self.onset_frames = keep_onsets(self.feats, self.target, self.silent)


# a rise of the level that should stay (speech and steady background, the impulses taken out)
# by more than ONSET_FROM dB over the loudest of the frames 3 to 8 before counts as an onset;
# its weight grows from a quarter to full at ONSET_FULL dB (speech starting over a quiet
# background, 20-30 dB SNR) and covers the frame before the crossing and ONSET_HOPS frames from it
ONSET_FROM, ONSET_FULL, ONSET_HOPS = 9.0, 24.0, 5


def keep_level_db(feats, target):
    """Per frame, the level (dB) of what should stay: the mixture's band powers less the
    impulses' (log band means less the ideal reduction). A band whose reduction reached the
    data's cap says only that the impulse towers over what stays: it counts at the floor."""
    t = np.clip(target, 0.0, None)
    keep = 2.0 * np.where(t >= TARGET_CAP - 0.05, dsp.FLOOR, feats.astype(np.float64) - t)
    top = keep.max(axis=1)
    return (top + np.log(np.exp(keep - top[:, None]).sum(axis=1))) / 2.0 / float(dsp.DB_TO_NAT)


def keep_onsets(feats, target, silent):
    """(weight per frame in [0, 1], frames where an onset starts): the frames around each sharp
    rise of the level that should stay, weighted by how far it rises above what came before."""
    level = keep_level_db(feats, target)
    level[silent] = level.min()
    n = len(level)
    prior = np.full(n, -np.inf)
    for d in range(3, 9):
        prior[d:] = np.maximum(prior[d:], level[:n - d])
    prior[:3] = level.min()
    rise = level - prior
    up = rise >= ONSET_FROM
    starts = np.flatnonzero(up & ~np.concatenate([[False], up[:-1]]))
    weight = np.zeros(n, np.float32)
    for t in starts:
        peak = rise[t:t + 4].max()
        w = float(np.clip((peak - ONSET_FROM) / (ONSET_FULL - ONSET_FROM), 0.0, 1.0))
        lo, hi = max(0, t - 1), min(n, t + ONSET_HOPS)
        weight[lo:hi] = np.maximum(weight[lo:hi], max(w, 0.25))
    strong = np.array([t for t in starts if rise[t:t + 4].max() >= ONSET_FULL], dtype=np.int64)
    return weight, strong


def load_streams(data_dir, n_val):
    """Training and validation streams: the last n_val ordinary streams validate (data_dir may be
    a list of folders: then the first folder's validate and every other folder's all train); the streams
    weighted towards steady backgrounds (steady_*.npz), towards clicks and keyboard under
    speech (focus_*.npz), the ones spoken higher (high_*.npz, highk_*.npz with knocks) and the
    wide ones (wide_*.npz: every impulse kind, real voices, do-no-harm cases), the clunk ones
    (clunk_*.npz) and the machinery ones (mach_*.npz), when present, all train."""
    if not isinstance(data_dir, str):
        train, val = load_streams(data_dir[0], n_val)
        for more in data_dir[1:]:
            t, v = load_streams(more, 0)
            train += t
        return train, val

    def found(pattern):
        return sorted(p for p in glob.glob(os.path.join(data_dir, "train", pattern)) if ".tmp" not in p)
    paths = found("stream_*.npz")
    if not paths:
        raise SystemExit("no streams under %s: run training/drevnik/dataset.py first" % data_dir)
    streams = [Stream(p) for p in paths]
    n_val = min(n_val, len(streams) // 4)
    if n_val == 0:
        train, val = streams, []
    else:
        train = streams[:len(streams) - n_val] or streams
        val = streams[len(streams) - n_val:] or streams[-1:]
    extra = found("steady_*.npz") + found("focus_*.npz") + found("high_*.npz") + found("highk_*.npz") + \
        found("wide_*.npz") + found("clunk_*.npz") + found("mach_*.npz")
    return train + [Stream(p) for p in extra], val


class Lanes:
    """B lanes reading the streams. With pairs, lanes 2i and 2i + 1 read the same stream at the
    same hops and differ only in their sensitivity, so every batch holds the same input at two
    sensitivities and the loss says directly how the output must move with it."""

    def __init__(self, streams, batch, steps, rng, fixed_s=None, default_share=0.4, pairs=False, rise_above=1.0,
                 extra_from=0.0, at_zero=0.1, clunk_share=0.0, onset_draw=0.0):
        self.streams, self.batch, self.steps, self.rng, self.fixed_s = streams, batch, steps, rng, fixed_s
        # with onset_draw > 0 that share of the lanes starts 16-48 hops before a strong onset of the
        # level that should stay (speech over a quiet background), in a stream that has one
        self.onset_draw = onset_draw
        # with clunk_share > 0 that share of the lanes' draws reads the clunk streams, the rest the others
        self.draw_p = None
        n_clunk = sum(st.clunk for st in streams)
        if clunk_share > 0 and 0 < n_clunk < len(streams):
            p = np.array([clunk_share / n_clunk if st.clunk else (1 - clunk_share) / (len(streams) - n_clunk)
                          for st in streams])
            self.draw_p = p / p.sum()
        self.default_share, self.rise_above = default_share, rise_above
        self.extra_from, self.at_zero = extra_from, at_zero
        self.pairs = pairs and batch % 2 == 0
        self.lane = [self._fresh() for _ in range(batch // 2 if self.pairs else batch)]

    def _draw_s(self):
        if self.fixed_s is not None:
            return self.fixed_s
        return 0.5 if self.rng.random() < self.default_share else float(self.rng.uniform(0, 1))

    def _fresh(self):
        k = int(self.rng.integers(len(self.streams))) if self.draw_p is None else \
            int(self.rng.choice(len(self.streams), p=self.draw_p))
        st = self.streams[k]
        start = 0 if self.rng.random() < 0.3 else int(self.rng.integers(0, max(1, st.n - self.steps)))
        if self.onset_draw > 0 and len(st.onset_frames) and self.rng.random() < self.onset_draw:
            t = int(st.onset_frames[self.rng.integers(len(st.onset_frames))])
            start = int(np.clip(t - self.rng.integers(16, 49), 0, max(0, st.n - self.steps)))
        s = [self._draw_s()]
        if self.pairs:
            s2 = float(self.rng.uniform(0, 1))
            while self.fixed_s is None and abs(s2 - s[0]) < 0.2:
                s2 = float(self.rng.uniform(0, 1))
            s.append(s2 if self.fixed_s is None else self.fixed_s)
        return dict(k=k, pos=start, start=start, s=s, fresh=True)

    def next_batch(self):
        B, T = self.batch, self.steps
        x = np.zeros((B, T, 3, dsp.BANDS), np.float32)
        sens = np.zeros((B, T, 1, 1), np.float32)
        reset = np.zeros((B, T), np.float32)
        target = np.zeros((B, T, dsp.BANDS), np.float32)
        raw = np.zeros((B, T, dsp.BANDS), np.float32)
        weight = np.zeros((B, T, dsp.BANDS), np.float32)
        mixlog = np.zeros((B, T, dsp.BANDS), np.float32)
        onset = np.zeros((B, T), np.float32)
        s_lane = np.zeros(B, np.float32)
        per = 2 if self.pairs else 1
        for i in range(len(self.lane)):
            ln = self.lane[i]
            st = self.streams[ln["k"]]
            if ln["pos"] + T > st.n:
                ln = self.lane[i] = self._fresh()
                st = self.streams[ln["k"]]
            p = ln["pos"]
            sl = slice(p, p + T)
            o = np.arange(p, p + T) - 1          # the frame each hop corrects
            valid = (st.evaluate[sl] & (o >= ln["start"])).astype(np.float32)
            oc = np.maximum(o, 0)
            for j in range(per):
                b = per * i + j
                x[b] = st.inputs[sl]
                reset[b] = st.reset[sl]
                if ln["fresh"]:
                    reset[b, 0] = 1.0
                s_lane[b] = ln["s"][j]
                sens[b] = dsp.sensitivity_input(100.0 * ln["s"][j])
                raw[b] = st.target[oc]
                target[b] = scaled_target(st.target[oc], ln["s"][j], self.rise_above, self.extra_from, self.at_zero)
                weight[b] = st.loud[oc] * valid[:, None]
                mixlog[b] = st.feats[oc] * valid[:, None] + dsp.FLOOR * (1.0 - valid[:, None])
                onset[b] = st.onset[oc]
            ln["fresh"] = False
            ln["pos"] = p + T
        t = torch.from_numpy
        return dict(x=t(x), sens=t(sens), reset=t(reset), target=t(target), raw=t(raw), weight=t(weight),
                    mixlog=t(mixlog), onset=t(onset), s=t(s_lane), pairs=self.pairs)


def forward(model, batch, h1, h2):
    outs, finals = unroll(model, [batch["x"], batch["sens"], h1, h2], [2, 3], [1, 2], batch["reset"])
    return outs[0], finals


# the engine's cap at the default maximum reduction (12 dB), in nepers
DEFAULT_CAP = 12.0 * float(dsp.DB_TO_NAT)


def error_energy(out, batch, cap=DEFAULT_CAP):
    """Per lane, the energy of what the output gets wrong over the chunk, from the band powers:
    with K the power that should stay and I the impulses' (I / K = e^(2 T) - 1 from the ideal
    reduction T, K + I the mixture's band power from its log band means), a cut r leaves
    K (1 - e^-r)^2 + I e^-2r of error (speech lost plus impulse kept), the cut floored at 0 and
    capped as the engine does at the default maximum. The plug-in's impulse reduction is the
    drop of this energy against the mixture's."""
    raw = batch["raw"].clamp(0.0, 6.0)
    p_mix = torch.exp(2.0 * batch["mixlog"])
    k = p_mix * torch.exp(-2.0 * raw)
    i = p_mix - k
    g = torch.exp(-out.clamp(0.0, cap))
    e = k * (1.0 - g) ** 2 + i * g ** 2
    return e.sum(dim=(1, 2)), i.sum(dim=(1, 2)), k.sum(dim=(1, 2))


# the sensitivity above which the drop term's pairs may count more (--drop-top): the sweep's last
# step (75 -> 100) is where the impulse reduction stopped rising
TOP_SENSITIVITY = 0.75


def losses(out, batch, over_weight=3.0, order_weight=1.0, spare_weight=0.0, spare_below=0.05, drop_weight=0.0,
           drop_top=1.0, onset_weight=1.0):
    w = batch["weight"]
    err = out - batch["target"]
    keep = (batch["raw"] < 0.35).float()
    over = over_weight
    if onset_weight != 1.0 and "onset" in batch:
        # around a sharp onset of what should stay a deeper cut than the target costs up to
        # onset_weight times more (by the onset's weight): at the onset a speech start and an
        # impulse look alike, and taking the speech for one costs most over a quiet background
        over = over_weight * (1.0 + (onset_weight - 1.0) * batch["onset"][:, :, None])
    w = w * (1.0 + (over - 1.0) * keep * (err > 0).float())
    # below zero the engine floors the value: only ask for "no cut", not for a number
    err = torch.where((batch["target"] <= 0) & (out < 0), torch.zeros_like(err), err)
    mse = (w * err ** 2).sum() / w.sum().clamp_min(1.0)
    parts = dict(mse=mse.item())
    loss = mse
    if batch.get("pairs") and order_weight > 0:
        # the lane with the higher sensitivity must cut at least as deep wherever there is an
        # impulse to cut (and by the target's difference where it can be reached)
        s = batch["s"]
        lo_first = (s[0::2] <= s[1::2]).float()[:, None, None]
        a, b = out[0::2], out[1::2]
        lo = lo_first * a + (1 - lo_first) * b
        hi = lo_first * b + (1 - lo_first) * a
        ta, tb = batch["target"][0::2], batch["target"][1::2]
        dt = (lo_first * (tb - ta) + (1 - lo_first) * (ta - tb)).clamp_min(0.0)
        wp = batch["weight"][0::2] * (batch["raw"][0::2] > 0.05).float()
        order = (wp * torch.relu(lo - hi + 0.5 * dt) ** 2).sum() / wp.sum().clamp_min(1.0)
        parts["order"] = order.item()
        loss = loss + order_weight * order
        if spare_weight > 0:
            # where there is little or nothing to cut (ideal reduction <= spare_below) the higher
            # sensitivity must not cut deeper than its target asks beyond the lower one's: its
            # extra depth belongs to the impulses, not to the speech between them. Only the higher
            # lane answers for it (the lower one held fixed): otherwise the term is as well met by
            # the lower sensitivity cutting more, which flattens the sensitivity from below
            wq = batch["weight"][0::2] * (batch["raw"][0::2] <= spare_below).float()
            spare = (wq * torch.relu(hi.clamp_min(0.0) - lo.detach().clamp_min(0.0) - dt) ** 2).sum() \
                / wq.sum().clamp_min(1.0)
            parts["spare"] = spare.item()
            loss = loss + spare_weight * spare
        if drop_weight > 0:
            # the plug-in's impulse reduction must rise with the sensitivity: over each pair's
            # chunk the higher sensitivity must not leave more error energy than the lower one
            # (log ratio, so a 0.1 dB excess costs about 0.023 in any chunk; the lower lane held
            # fixed). Only chunks with impulses in them (at least 3 % of the power that should
            # stay) count: where there are none the sparing term watches the speech. Pairs whose
            # higher sensitivity lies above TOP_SENSITIVITY count drop_top times
            e, i, k = error_energy(out, batch)
            e_lo = lo_first[:, 0, 0] * e[0::2] + (1 - lo_first[:, 0, 0]) * e[1::2]
            e_hi = lo_first[:, 0, 0] * e[1::2] + (1 - lo_first[:, 0, 0]) * e[0::2]
            floor = 1e-3 * (i[0::2] + k[0::2]) + 1e-12
            has = (i[0::2] >= 0.03 * k[0::2]).float()
            s_hi = torch.maximum(s[0::2], s[1::2])
            top = 1.0 + (drop_top - 1.0) * (s_hi > TOP_SENSITIVITY).float()
            drop = (has * top * torch.relu(torch.log(e_hi + floor) - torch.log(e_lo.detach() + floor))).sum() \
                / has.sum().clamp_min(1.0)
            parts["drop"] = drop.item()
            loss = loss + drop_weight * drop
    return loss, parts


def level_rows(model):
    """The kernel rows through which the sensitivity input enters the two GRUs."""
    rows = []
    for layer in model.layers():
        if layer.name in ("GRU1", "GRU2s"):
            rows.append(layer.cell.kernel)
    return rows


class LevelRowBoost:
    """Multiplies the optimiser's step on the sensitivity's kernel rows (the last row of each GRU
    kernel) by a factor: a single scalar beside a 128-value bottleneck otherwise moves far too
    slowly for the network to learn to use it."""

    def __init__(self, model, factor):
        self.rows, self.factor, self.before = level_rows(model), factor, None

    def snapshot(self):
        if self.factor != 1.0:
            self.before = [k.data[-1].clone() for k in self.rows]

    @torch.no_grad()
    def apply(self):
        if self.factor != 1.0:
            for k, b in zip(self.rows, self.before):
                k.data[-1] = b + self.factor * (k.data[-1] - b)


@torch.no_grad()
def init_norms(model, batch):
    """Every normalisation layer's statistics set to those of its input on a batch (in graph
    order); gamma and beta then train."""
    with qt.norm_statistics(model):
        forward(model, batch, torch.zeros(batch["x"].shape[0], 128), torch.zeros(batch["x"].shape[0], 256))


@torch.no_grad()
def validate(model, streams, steps=64, batch=8, chunks=12):
    rng = np.random.default_rng(7)
    lanes = Lanes(streams, batch, steps, rng, default_share=0.0, pairs=True)
    h1, h2 = torch.zeros(batch, 128), torch.zeros(batch, 256)
    tot = 0.0
    for _ in range(chunks):
        b = lanes.next_batch()
        out, (h1, h2) = forward(model, b, h1, h2)
        tot += losses(out, b)[0].item()
    return tot / chunks


def record_score(state, scorer, model, path):
    """Scores the weights through the Python copy of the plug-in's path (score.py); where they
    score best so far, path keeps them."""
    from drevnik.score import describe
    model.eval()
    r = scorer.score(model)
    model.train()
    state["scores"].append((state["iteration"], r))
    print("scored at it %d: %s" % (state["iteration"], describe(r)), flush=True)
    if r["score"] > state["best_score"]:
        state["best_score"] = r["score"]
        qt.save(path, model, None, dict(iteration=state["iteration"], score=r))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=60.0)
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--batch", type=int, default=24)
    ap.add_argument("--steps", type=int, default=64)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--seed", type=int, default=1717)
    ap.add_argument("--data", default=[DATA], nargs="+",
                    help="the data folders (the first one's last ordinary streams validate)")
    ap.add_argument("--runs", default=RUNS)
    ap.add_argument("--validate", type=float, default=3.0, help="minutes between validations")
    ap.add_argument("--max-iters", type=int, default=None)
    ap.add_argument("--default-share", type=float, default=0.4,
                    help="share of the lanes at the default sensitivity (the others draw it from 0..1)")
    ap.add_argument("--rise-above", type=float, default=1.0,
                    help="share of the target curve's rise above the default sensitivity that is trained "
                         "(1: the curve the evaluation's ideal uses; 0.5: 1.125 of the ideal at 100)")
    ap.add_argument("--extra-from", type=float, default=0.0,
                    help="the depth above the default only in bands whose ideal cut exceeds this, all of it "
                         "from twice this up (dataset.scaled_target; 0: in every band)")
    ap.add_argument("--gain-at-zero", type=float, default=0.1,
                    help="share of the ideal cut learnt at sensitivity 0 (the curve straight from there to "
                         "the default)")
    ap.add_argument("--pairs", type=int, default=1, help="lanes in pairs differing only in sensitivity")
    ap.add_argument("--over-weight", type=float, default=3.0,
                    help="weight of a deeper cut than the target in the bands the impulses do not dominate")
    ap.add_argument("--order-weight", type=float, default=1.0, help="weight of the sensitivity-order term")
    ap.add_argument("--spare-weight", type=float, default=0.0,
                    help="weight of the term that keeps the higher sensitivity from cutting deeper where "
                         "there is no impulse")
    ap.add_argument("--spare-below", type=float, default=0.05,
                    help="ideal reduction up to which a band counts as having little to cut (the sparing term)")
    ap.add_argument("--drop-weight", type=float, default=0.0,
                    help="weight of the term that keeps the higher sensitivity of a pair from leaving more "
                         "error energy (speech lost plus impulse kept) over the chunk than the lower one")
    ap.add_argument("--drop-top", type=float, default=1.0,
                    help="weight of the pairs whose higher sensitivity is above 0.75 in that term (the "
                         "others weigh 1; the sum is still divided by the number of chunks with impulses)")
    ap.add_argument("--score", type=float, default=0.0,
                    help="minutes between scorings through the Python copy of the plug-in's path on the "
                         "validation clips (score.py); best_score.pt keeps the best-scoring weights (0: off)")
    ap.add_argument("--val-set", default="wide_high", choices=("unseen", "unseen_large", "unseen_words", "wide", "wide_high", "old"),
                    help="the validation clips --score scores on (score.py; the unseen sets: voices neither "
                         "the training nor the held-out evaluation uses; unseen_words: in a vocabulary "
                         "neither uses either)")
    ap.add_argument("--lr-floor", type=float, default=0.05,
                    help="share of --lr the cosine schedule ends at")
    ap.add_argument("--level-boost", type=float, default=10.0,
                    help="step multiplier of the sensitivity input's kernel rows")
    ap.add_argument("--init-text", default=None,
                    help="start a new run from the weights of a model text (the committed network)")
    ap.add_argument("--clunk-share", type=float, default=0.0,
                    help="share of the lanes' draws that read the clunk streams (clunk_*.npz; 0: as many as they are)")
    ap.add_argument("--onset-weight", type=float, default=1.0,
                    help="the over-cut weight's multiplier on the frames around a sharp onset of the level "
                         "that should stay, at full onset weight (keep_onsets; 1: off)")
    ap.add_argument("--onset-draw", type=float, default=0.0,
                    help="share of the lanes' draws that start shortly before a strong onset of that level")
    ap.add_argument("--init-checkpoint", default=None,
                    help="start a new run from these weights and optimiser moments (fine-tuning)")
    args = ap.parse_args()

    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    rng = np.random.default_rng(args.seed)
    os.makedirs(args.runs, exist_ok=True)
    ckpt = os.path.join(args.runs, "checkpoint.pt")
    best_path = os.path.join(args.runs, "best.pt")

    model = A.noise_model()
    opt = torch.optim.Adam(model.parameters(), lr=args.lr)
    state = dict(iteration=0, seconds=0.0, hops=0, history=[], best=float("inf"), validations=[])
    resumed = qt.resume(ckpt, model, opt)
    if resumed:
        state = resumed
    elif args.init_checkpoint:
        c = torch.load(args.init_checkpoint)
        model.load_state_dict(c["model"])
        if c.get("opt"):
            opt.load_state_dict(c["opt"])
        state["iteration"] = 200   # past the warm-up; the norms keep their trained statistics
        print("fine-tuning from %s" % args.init_checkpoint, flush=True)
    elif args.init_text:
        from qvnn import export as qx
        qx.load_text_into(model, args.init_text)
        state["from_text"] = True     # normalisations folded into gamma/beta: no start-up statistics
        print("fine-tuning from %s" % args.init_text, flush=True)

    train, val = load_streams(args.data, 4)
    print("%d training streams (%d hops), %d validation streams" % (len(train), sum(s.n for s in train), len(val)),
          flush=True)
    lanes = Lanes(train, args.batch, args.steps, rng, default_share=args.default_share, pairs=bool(args.pairs),
                  rise_above=args.rise_above, extra_from=args.extra_from, at_zero=args.gain_at_zero,
                  clunk_share=args.clunk_share, onset_draw=args.onset_draw)
    boost = LevelRowBoost(model, args.level_boost)
    if state["iteration"] == 0 and not state.get("from_text"):
        init_norms(model, Lanes(train, 16, args.steps, np.random.default_rng(1)).next_batch())
    h1, h2 = torch.zeros(args.batch, 128), torch.zeros(args.batch, 256)
    budget = args.minutes * 60.0
    t_start = time.time() - state["seconds"]
    running = None
    last_save = last_val = time.time()
    scorer, score_path = None, os.path.join(args.runs, "best_score.pt")
    if args.score > 0:
        from drevnik.score import Scorer
        scorer = Scorer(set_name=args.val_set)
        state.setdefault("scores", [])
        state.setdefault("best_score", -float("inf"))
        if state["scores"] and state["scores"][-1][1].get("formula", "old") != scorer.formula:
            # scored by another formula or on another set: start the comparison again
            state["best_score"] = -float("inf")
            record_score(state, scorer, model, score_path)
        elif state["scores"] and "removed" not in state["scores"][-1][1]:
            # scored before the level-removed sweep counted: start the comparison again
            state["best_score"] = -float("inf")
            record_score(state, scorer, model, score_path)
        if not state["scores"]:
            record_score(state, scorer, model, score_path)   # the starting weights are the bar to beat
    last_score = time.time()
    stop = []
    signal.signal(signal.SIGTERM, lambda *a: stop.append(1))
    while not stop:
        elapsed = time.time() - t_start
        if elapsed >= budget or (args.max_iters is not None and state["iteration"] >= args.max_iters):
            break
        frac = elapsed / budget
        qt.set_lr(opt, args.lr, state["iteration"], frac, warm_up=200, floor=args.lr_floor)
        model.train()
        batch = lanes.next_batch()
        out, (h1n, h2n) = forward(model, batch, h1, h2)
        loss, parts = losses(out, batch, over_weight=args.over_weight, order_weight=args.order_weight,
                             spare_weight=args.spare_weight, spare_below=args.spare_below,
                             drop_weight=args.drop_weight, drop_top=args.drop_top,
                             onset_weight=args.onset_weight)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        boost.snapshot()
        opt.step()
        boost.apply()
        h1, h2 = h1n.detach(), h2n.detach()
        state["iteration"] += 1
        state["hops"] += args.batch * args.steps
        running = loss.item() if running is None else 0.98 * running + 0.02 * loss.item()
        if state["iteration"] % 25 == 0:
            state["seconds"] = time.time() - t_start
            state["history"].append((state["iteration"], state["seconds"], running))
            print("it %d  %.1f min  loss %.4f  lr %.2e  %s" % (state["iteration"], state["seconds"] / 60, running,
                                                             opt.param_groups[0]["lr"],
                                                             " ".join("%s %.4f" % kv for kv in parts.items())),
                  flush=True)
        now = time.time()
        if now - last_val > args.validate * 60:
            model.eval()
            v = validate(model, val)
            qt.record_validation(state, v, model, best_path)
            print("validation %.4f" % v, flush=True)
            last_val = now
        if scorer and now - last_score > args.score * 60:
            record_score(state, scorer, model, score_path)
            last_score = time.time()
        if now - last_save > 120:
            state["seconds"] = time.time() - t_start
            qt.save(ckpt, model, opt, state)
            last_save = now
    model.eval()
    v = validate(model, val)
    qt.record_validation(state, v, model, best_path)
    if scorer:
        record_score(state, scorer, model, score_path)
    state["seconds"] = time.time() - t_start
    qt.save(ckpt, model, opt, state)
    with open(os.path.join(args.runs, "log.json"), "w") as f:
        json.dump(dict(iterations=state["iteration"], hops=state["hops"], minutes=state["seconds"] / 60,
                       loss=running, best_validation=state["best"], validations=state["validations"],
                       scores=state.get("scores", []), best_score=state.get("best_score")), f)
    print("done: %d iterations, %d hops, validation %.4f (best %.4f)" % (state["iteration"], state["hops"], v,
                                                                      state["best"]), flush=True)


if __name__ == "__main__":
    main()
