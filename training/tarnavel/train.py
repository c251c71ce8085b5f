#!/usr/bin/python3
"""Trains Tarnavel's denoise or equaliser network on the streams of dataset.py.

    training/tarnavel/train.py --net denoise --minutes 60 --threads 2
    training/tarnavel/train.py --net eq --minutes 60 --threads 1

Truncated back-propagation through time (qvnn.sequence.unroll) over chunks of hops, B
lanes reading the streams in parallel with their recurrent states carried between chunks
and cleared where the holder clears them (from the tenth silent frame on, and where a
lane starts). Both networks give per-band attenuations for frame t - 1 from the hop of
frame t.

Denoise: target a_b = min(cap(L), -ln g_b) with g_b = sqrt(S_b / (S_b + N_b)) and the cap
the holder applies at the lane's level value L (0.9 -> 2.5, 0.7 -> 2.0, 0.5 -> 1.5).
Squared error, four times as strong where the output cuts a speech-dominated band
(g_b > 0.5) deeper than the target, weighted towards the frame's loud bands. Speech
presence: binary cross-entropy against the per-band label (twice as strong on "no
speech"). Equaliser: squared error against the colouration's band response limited to
the holder's range at full amount, [-0.6, 1.2]; or (--bin-loss) on the per-bin curve the
holder makes of the outputs (limits, level 1 scaling, smoothing: dsp.eq_curve_torch) against
the colouration's per-bin response ln |H|, both with their mean over 100 Hz - 8 kHz removed
(the long-term 1/3-octave figure ignores the overall level), every bin weighted by the
inverse of its frequency (each third octave counts alike) and every frame by its loudness.

A run stops after its wall-clock budget and resumes from its checkpoint; best.pt keeps the
weights with the lowest validation loss (the last streams, not trained on).
"""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import argparse
import glob
import json
import math
import os
import sys
import time

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from qvnn import architectures as A  # noqa: E402
from qvnn import trainloop as qt  # noqa: E402
from qvnn.sequence import unroll  # noqa: E402
from tarnavel import dsp  # noqa: E402

DATA = os.path.join(os.path.dirname(HERE), "data", "tarnavel")
RUNS = os.path.join(os.path.dirname(HERE), "runs", "tarnavel")
EQ_RANGE = (-0.6, 1.2)
LEVELS = (0.9, 0.7, 0.5)


def build(net):
    return A.denoise_model() if net == "denoise" else A.eq_model()


def state_sizes(net):
    return (128, 256) if net == "denoise" else (128, 192)


def frame_loudness(feats, silent):
    """Frame weights for the equaliser: a long-term spectrum is made by the loud frames, so a
    frame counts by its band energy against the stream's loud frames (1 within 6 dB of the 95th
    percentile, falling to 0.05 at 36 dB below)."""
    e = 0.5 * np.log(np.maximum(np.exp(2.0 * feats.astype(np.float64)).sum(1), 1e-30))
    ref = np.percentile(e[~silent], 95) if (~silent).any() else 0.0
    return np.clip(1.0 + (e - ref + 0.69) / 3.45, 0.05, 1.0).astype(np.float32)


# the equaliser's per-bin loss: bins of 100 Hz - 8 kHz, each weighted by the inverse of its
# frequency (every third octave alike, as the figure the network is judged by)
EQ_LOSS_BINS = slice(4, 342)
_w = 1.0 / np.arange(4, 342, dtype=np.float64)
EQ_BIN_WEIGHT = (_w / _w.sum()).astype(np.float32)
EQ_TARGET_LIMIT = 3.0
EQ_RELATIVE_FLOOR = 0.03      # squared deviation (ln units) below which a colouration counts as flat


def eq_frame_loss(out, batch, level=1, level_weight=0.1):
    """Per frame [B, T]: squared deviation of the holder's per-bin curve (at the level value) from
    ln |H| with the mean removed (plus a little of the mean itself, so the overall level does not
    wander), relative to the colouration's own squared deviation from flat (the figure is a ratio
    per colouration: a telephone band must not outweigh a boxy peak, and flat input is held close
    to flat)."""
    curve = dsp.eq_curve_torch(out, 1.2, level)[..., EQ_LOSS_BINS]
    tgt = batch["tbins"][..., EQ_LOSS_BINS].clamp(-EQ_TARGET_LIMIT, EQ_TARGET_LIMIT)
    w = torch.from_numpy(EQ_BIN_WEIGHT)
    d = curve - tgt
    mean = (d * w).sum(-1, keepdim=True)
    per_frame = ((d - mean) ** 2 * w).sum(-1) + level_weight * mean[..., 0] ** 2
    own = ((tgt - (tgt * w).sum(-1, keepdim=True)) ** 2 * w).sum(-1)
    return per_frame / (own + EQ_RELATIVE_FLOOR)


def eq_bin_loss(out, batch, level_weight=0.1, level0_share=0.0, flat_weight=1.0):
    """eq_frame_loss at level 1, frames weighted by batch["fr"]; with level0_share > 0 that share of
    it taken at level 0 instead. The two levels' curves differ below about 1.3 kHz (level 1 takes
    the network's values there at 0.8, level 0 at 1.0) and by a few per cent above, so the share
    trains the low corrections for both levels where level 1 alone leaves level 0 to over-correct."""
    per_frame = eq_frame_loss(out, batch, 1, level_weight)
    if level0_share > 0:
        per_frame = (1.0 - level0_share) * per_frame + level0_share * eq_frame_loss(out, batch, 0, level_weight)
    fr = batch["fr"]
    if flat_weight != 1.0:
        fr = fr * flat_frames(batch, flat_weight)
    return (per_frame * fr).sum() / fr.sum().clamp_min(1.0)


def flat_frames(batch, flat_weight):
    """Frame weights [B, T]: flat_weight on the frames of uncoloured stretches (ln |H| = 0 everywhere),
    1 elsewhere. A flat frame's loss is its deviation over EQ_RELATIVE_FLOOR alone, some 30 times what
    a frame of a colouration costs for the same deviation: with a large share of real voices (whose
    own spectra spread widely) as flat material, that weight teaches the network to correct nothing."""
    flat = (batch["tbins"].abs().amax(-1) == 0).float()
    return 1.0 + (flat_weight - 1.0) * flat


def eq_lane_losses(out, batch, level):
    """eq_frame_loss averaged over each lane's chunk (one stretch of one colouration, mostly) with
    the frames' weights, and those weights' sums [B]."""
    fr = batch["fr"]
    per_frame = eq_frame_loss(out, batch, level)
    n = fr.sum(-1)
    return (per_frame * fr).sum(-1) / n.clamp_min(1e-6), n


# bins of 70-260 Hz, where boom and proximity lift and where a dark voice's own spectrum leans
EQ_LOW_BINS = slice(3, 12)
EQ_LOW_LIFT = 0.35            # ln |H|: a lift of 3 dB


# bins of 2.5-6 kHz, where harsh peaks sit (bin k lies at k * 48000 / 2048 Hz)
EQ_HARSH_BINS = slice(107, 257)


def lift_lanes(batch, bins):
    """1 for the lanes whose chunk is mostly (by frame weight) a colouration lifting some bin of `bins`
    by 3 dB or more, else 0 [B]."""
    fr = batch["fr"]
    lift = batch["tbins"][..., bins].max(-1)[0] >= EQ_LOW_LIFT
    return ((lift.float() * fr).sum(-1) > 0.5 * fr.sum(-1)).float()


def low_lift_lanes(batch):
    """1 for the lanes whose chunk is mostly (by frame weight) a colouration lifting 70-260 Hz by 3 dB
    or more (boom, proximity, a low peak or shelf: what a dark voice looks like), else 0 [B]."""
    return lift_lanes(batch, EQ_LOW_BINS)


def harsh_lift_lanes(batch):
    """1 for the lanes whose chunk is mostly a colouration lifting some bin of 2.5-6 kHz by 3 dB or more
    (harsh peaks; high shelves and peaks that lift only above 6 kHz are not counted), else 0 [B]."""
    return lift_lanes(batch, EQ_HARSH_BINS)


def eq_hold_loss(out, held_out, batch, levels=(1, 0), low_weight=1.0, high_weight=1.0):
    """What a lane's chunk loses against the held network (the text being improved on), at every
    level named: the mean over lanes of max(0, loss - held loss), the low-lift lanes (low_lift_lanes)
    counted low_weight times and the other lanes lifted at 2.5-6 kHz (harsh_lift_lanes) high_weight
    times. Gains elsewhere cannot buy back a colouration that got worse, so the colourations the text
    already treats well keep their figure; learning darker voices as flat costs boom first, which
    low_weight guards, and a stop that keeps boom tends to give up harsh, which high_weight guards."""
    total = 0.0
    low = low_lift_lanes(batch)
    lane_weight = 1.0 + (low_weight - 1.0) * low
    if high_weight != 1.0:
        lane_weight = lane_weight + (high_weight - 1.0) * harsh_lift_lanes(batch) * (1.0 - low)
    for level in levels:
        mine, n = eq_lane_losses(out, batch, level)
        with torch.no_grad():
            theirs, _ = eq_lane_losses(held_out, batch, level)
        live = (n > 0).float()
        total = total + (torch.relu(mine - theirs) * live * lane_weight).sum() / live.sum().clamp_min(1.0)
    return total


def denoise_hold_loss(out, held_out, batch):
    """Squared difference of the attenuations the holder applies (each band limited to [0, cap])
    from the held network's, weighted towards the frame's loud bands: the sound the text makes,
    kept while the presence output learns."""
    cap = batch["cap"]
    zero = torch.zeros_like(out)
    mine = torch.minimum(torch.maximum(out, zero), cap.expand_as(out))
    theirs = torch.minimum(torch.maximum(held_out, zero), cap.expand_as(held_out))
    w = batch["weight"]
    return (w * (mine - theirs) ** 2).sum() / w.sum().clamp_min(1.0)


def denoise_distortion_loss(out, batch, floor=1e-3):
    """What the sound's SI-SDR counts, per lane: ln of the distortion energy over the speech energy
    of the lane's chunk, with the band gains G = exp(-a) the holder applies (a limited to [0, cap]):
    per band and frame, the mixture power M (from the features) split by the target's ratio
    r = S / (S + N) into speech and the rest, distortion M ((G - 1)^2 r + G^2 (1 - r)). Lanes with
    next to no speech (noise-only chunks) count nothing; a floor of `floor` times the speech energy
    keeps clean lanes from dominating. Averaged over the lanes with speech."""
    cap = batch["cap"]
    a = torch.minimum(torch.relu(out), cap.expand_as(out))
    return _lane_log_distortion(torch.exp(-a), torch.exp(2.0 * batch["gain"]), batch["mixp"], floor)


def _lane_log_distortion(g, r, m, floor, harm_weight=1.0, harm_snr_db=20.0):
    """The distortion terms' common part: gains g applied to the mixture power m split by the speech
    ratio r (lanes x frames x cells), ln of each lane's distortion over its speech energy, averaged
    over the lanes with speech; with harm_weight, lanes whose speech stands harm_snr_db or more above
    the rest count that many times."""
    d = (m * ((g - 1.0) ** 2 * r + g ** 2 * (1.0 - r))).sum((1, 2))
    s = (m * r).sum((1, 2))
    live = (s > 0.01 * m.sum((1, 2))).float()
    per = torch.log((d + floor * s + 1e-12) / (s + 1e-12))
    if harm_weight != 1.0:
        rest = (m * (1.0 - r)).sum((1, 2))
        live = live * (1.0 + (harm_weight - 1.0) * (s > rest * 10 ** (harm_snr_db / 10)).float())
    return (per * live).sum() / live.sum().clamp_min(1.0)


def denoise_path_loss(out, batch, floor=1e-3, harm_weight=1.0, harm_snr_db=20.0):
    """denoise_distortion_loss through the engine's path per bin: the band outputs limited to
    [0, cap], spread over the bins and smoothed as the holder smooths them (dsp.denoise_gains_torch),
    so that what the loss counts is what the resynthesised frame t - 1 carries, per bin: the mixture
    power of the bin's band split by the band's ratio r into speech and the rest, distortion
    M ((G - 1)^2 r + G^2 (1 - r)), ln of its sum over the speech energy per lane. With harm_weight, the
    lanes whose speech stands harm_snr_db or more above the rest (clean and high-SNR chunks, where the
    network must leave the speech alone) count harm_weight times."""
    g = dsp.denoise_gains_torch(out, batch["cap"])
    idx = torch.from_numpy(dsp.BIN_BAND[:dsp.GAIN_BINS].astype(np.int64))
    r = torch.exp(2.0 * batch["gain"]).index_select(-1, idx)
    m = (batch["mixp"] / torch.from_numpy(dsp.BAND_WIDTH.astype(np.float32))).index_select(-1, idx)
    return _lane_log_distortion(g, r, m, floor, harm_weight, harm_snr_db)


def presence_hold_loss(pres, held_pres, eps=1e-6, frames=None):
    """Squared difference of the presence logits of the trained and the held network over the presence
    bands (what the gate reads), averaged over lanes, frames and bands; with `frames` (lanes x frames,
    0 or 1) over those frames alone."""
    band = dsp.PRESENCE_BANDS
    mine = torch.logit(pres[..., band].clamp(eps, 1.0 - eps))
    theirs = torch.logit(held_pres[..., band].clamp(eps, 1.0 - eps))
    d = (mine - theirs) ** 2
    if frames is None:
        return d.mean()
    return (d.mean(-1) * frames).sum() / frames.sum().clamp_min(1.0)


GATE = 0.95


def gated_presence(m, mix=0.3):
    """The engine's gate value from the per-hop frame presence m (lanes x frames): each hop mixes the
    previous value 0.3 with the new 0.7. A lane's first frame in the batch starts from its own value."""
    g = [m[:, 0]]
    for t in range(1, m.shape[1]):
        g.append(mix * g[-1] + (1.0 - mix) * m[:, t])
    return torch.stack(g, 1)


def presence_rank_loss(pres, batch, keep=0.9, pos_band=0.1, neg_share=0.05, margin=1.0, eps=1e-6):
    """Ordering term at the gate's operating point: the logit of the gated presence of the hardest
    no-talker frames (the highest neg_share of them, at least one) against that of the talker frames
    just at the voiced share the gate keeps (those between the 1 - keep and 1 - keep + pos_band
    quantiles of the talker frames, at least one), a hinge on every such pair: zero once every hard
    negative lies margin below every hard-kept positive. The absolute level is left to the export's
    calibration; charged frames (fw > 0) alone, the talker label fy."""
    m = pres[..., dsp.PRESENCE_BANDS].max(-1)[0]
    s = torch.logit(gated_presence(m).clamp(eps, 1.0 - eps))
    charged = batch["fw"] > 0
    pos = s[charged & (batch["fy"] > 0.5)]
    neg = s[charged & (batch["fy"] < 0.5)]
    if pos.numel() == 0 or neg.numel() == 0:
        return s.sum() * 0.0
    ps, _ = torch.sort(pos)
    lo = int((1.0 - keep) * ps.numel())
    hi = max(lo + 1, int((1.0 - keep + pos_band) * ps.numel()))
    hard_pos = ps[lo:hi]
    k = max(1, int(neg_share * neg.numel()))
    hard_neg = torch.topk(neg, k).values
    return torch.relu(margin + hard_neg[:, None] - hard_pos[None, :]).mean()


def gate_miss_weights(batch, held_pres, miss_weight):
    """Frame presence weights with the frames the held network lets through the gate by mistake
    (no talker, the maximum presence over the presence bands above GATE) counted miss_weight times:
    the noise the shipped text still passes is where the gate has to learn."""
    m = held_pres[..., dsp.PRESENCE_BANDS].max(-1)[0]
    miss = (batch["fy"] < 0.5) & (batch["fw"] > 0) & (m > GATE)
    return torch.where(miss, batch["fw"] * miss_weight, batch["fw"])


def loud_rows(feats):
    """Band weights towards each frame's loud bands: 1 at the frame's loudest band, falling to 0.2."""
    fmax = feats.max(axis=1, keepdims=True)
    return np.clip(1.0 + (feats - fmax) / 8.0, 0.2, 1.0).astype(np.float32)


class FrameInputs:
    """The denoise inputs of a stream ([n, 3, 128], dsp.frame_inputs) gathered where read from the
    features and the schedule's indices, instead of held as a copy three times the features' size;
    a slice gives the same array frame_inputs would."""

    def __init__(self, padded, idx):
        self.padded, self.idx = padded, idx
        self.shape = (len(idx), idx.shape[1], padded.shape[1])

    def __len__(self):
        return self.shape[0]

    def __getitem__(self, key):
        return self.padded[self.idx[key]]


class Stream:
    def __init__(self, path, net):
        with np.load(path) as z:
            feats = z["feats"].astype(np.float32)
            if net == "denoise":        # one zero row after the features: the cleared history's frame
                padded = np.concatenate([feats, np.zeros((1, feats.shape[1]), np.float32)])
                feats = padded[:-1]
            self.feats = feats
            self.silent = z["silent"]
            if net == "denoise":
                # kept as stored (float16, 0/1 bytes): a batch takes them to float32 exactly
                self.gain = z["gain"]
                self.presence = z["presence"]
                self.snr = z["snr"].astype(np.float32) if "snr" in z.files else None
                # talker over crowds: how far the talker stands out of its loudest crowd voice (dB)
                self.lead = z["lead"].astype(np.float32) if "lead" in z.files else None
            else:
                self.raw_target = z["target"].astype(np.float32)
                self.target = np.clip(self.raw_target, *EQ_RANGE)
                # per-bin response per stretch, where the stream has it
                self.seg = z["seg"].astype(np.int64) if "seg" in z.files else None
                self.resp_bins = z["resp_bins"].astype(np.float32) if "resp_bins" in z.files else None
        self.n = len(self.feats)
        self.evaluate, self.reset, self.idx = dsp.holder_schedule(self.silent)
        self.inputs = FrameInputs(padded, self.idx) if net == "denoise" else self.feats[:, None, :]
        # denoise: the band weights (loud_rows) are computed where a batch reads them
        self.loud = loud_rows(self.feats) if net != "denoise" else None
        if net != "denoise":
            self.frame_loud = frame_loudness(self.feats, self.silent)


def stream_paths(net, data_dir, prefix=None):
    return sorted(p for p in glob.glob(os.path.join(data_dir, "train", "%s_*.npz" % (prefix or net)))
                  if ".tmp" not in p)


def load_streams(net, data_dir, n_val, prefix=None):
    """Training and validation streams: the first n_val streams (the first written) validate, so
    the split stays the same while dataset.py is still adding streams."""
    paths = stream_paths(net, data_dir, prefix)
    if not paths:
        raise SystemExit("no %s streams under %s: run training/tarnavel/dataset.py first" % (net, data_dir))
    streams = [Stream(p, net) for p in paths]
    for st, p in zip(streams, paths):
        st.path = p
    n_val = min(n_val, len(streams) // 4)
    return streams[n_val:] or streams, streams[:n_val] or streams[:1]


def add_new_streams(net, data_dir, train, val, prefixes=(None,)):
    """Appends the streams written since the run started (dataset.py still running)."""
    known = {st.path for st in train + val}
    fresh = [p for q in prefixes for p in stream_paths(net, data_dir, q) if p not in known]
    for p in fresh:
        try:
            st = Stream(p, net)
        except Exception:        # still being written
            continue
        st.path = p
        train.append(st)
    return len(fresh)


TALKER_WEIGHTS = {1: 1.0, 0: 3.0, 2: 0.5}     # talker, far from the talker, pause next to it


class Lanes:
    def __init__(self, net, streams, batch, steps, rng, hard_weight=3.0, noise_weight=2.0, talker_label=False,
                 crowd=(), crowd_share=0.0, lead_margin=None):
        """crowd: streams a fresh lane takes with probability crowd_share, from their start, each once
        before any is taken again (appended to streams; the other draws never take them).
        lead_margin (with talker_label): talker frames of streams with `lead` count only where the
        talker stands out of its loudest crowd voice by at least this many dB; elsewhere not at all."""
        self.net, self.streams, self.batch, self.steps, self.rng = net, streams, batch, steps, rng
        self.hard_weight, self.noise_weight = hard_weight, noise_weight
        self.talker_label = talker_label
        self.lead_margin = lead_margin
        self.want_mix = False          # set by --distortion-weight: the batch carries the mixture band power
        self.crowd_share = crowd_share if len(crowd) else 0.0
        self.crowd_idx = set(range(len(streams), len(streams) + len(crowd)))
        streams.extend(crowd)
        self.crowd_order, self.crowd_rounds = [], 0
        if talker_label:
            for st in streams:
                self._label(st)
        self.lane = [self._fresh() for _ in range(batch)]

    @staticmethod
    def _label(st):
        """The talker label of a stream (streams a running trainer picks up get theirs when first read)."""
        if not hasattr(st, "talker_kind"):
            from tarnavel.presence import frame_labels
            st.talker_kind = frame_labels(st)
        return st.talker_kind

    def _next_crowd(self):
        if not self.crowd_order:
            self.crowd_order = [int(i) for i in self.rng.permutation(sorted(self.crowd_idx))]
            self.crowd_rounds += 1
        return self.crowd_order.pop()

    def _fresh(self):
        if self.crowd_share > 0 and self.rng.random() < self.crowd_share:
            k = self._next_crowd()
            return dict(k=k, pos=0, start=0, level=self._level(), fresh=True)
        while True:
            k = int(self.rng.integers(len(self.streams)))
            if k not in self.crowd_idx or len(self.crowd_idx) == len(self.streams):
                break
        st = self.streams[k]
        start = 0 if self.rng.random() < 0.3 else int(self.rng.integers(0, max(1, st.n - self.steps)))
        return dict(k=k, pos=start, start=start, level=self._level(), fresh=True)

    def _level(self):
        r = self.rng.random()
        return 0.7 if r < 0.5 else (0.9 if r < 0.75 else 0.5)

    def next_batch(self):
        B, T = self.batch, self.steps
        denoise = self.net == "denoise"
        x = np.zeros((B, T) + self.streams[0].inputs.shape[1:], np.float32)
        level = np.zeros((B, T, 1, 1), np.float32)
        reset = np.zeros((B, T), np.float32)
        target = np.zeros((B, T, dsp.BANDS), np.float32)
        weight = np.zeros((B, T, dsp.BANDS), np.float32)
        gain = np.zeros((B, T, dsp.BANDS), np.float32)
        pres = np.zeros((B, T, dsp.BANDS), np.float32)
        pw = np.zeros((B, T, 1), np.float32)
        tbins = np.zeros((B, T, dsp.GAIN_BINS), np.float32) if not denoise else None
        fr = np.zeros((B, T), np.float32)
        fy = np.zeros((B, T), np.float32)
        fw = np.zeros((B, T), np.float32)
        capv = np.full((B, 1, 1), 13.0, np.float32)
        mixp = np.zeros((B, T, dsp.BANDS), np.float32) if denoise and self.want_mix else None
        for b in range(B):
            ln = self.lane[b]
            st = self.streams[ln["k"]]
            if ln["pos"] + T > st.n:
                ln = self.lane[b] = self._fresh()
                st = self.streams[ln["k"]]
            p = ln["pos"]
            sl = slice(p, p + T)
            x[b] = st.inputs[sl]
            reset[b] = st.reset[sl]
            if ln["fresh"]:
                reset[b, 0] = 1.0
                ln["fresh"] = False
            o = np.arange(p, p + T) - 1
            valid = (st.evaluate[sl] & (o >= ln["start"])).astype(np.float32)
            oc = np.maximum(o, 0)
            if denoise:
                level[b] = ln["level"]
                cap = dsp.LEVEL_CAP[ln["level"]]
                capv[b] = cap
                target[b] = np.minimum(cap, -st.gain[oc])
                gain[b] = st.gain[oc]
                pres[b] = st.presence[oc]
                weight[b] = (st.loud[oc] if st.loud is not None else loud_rows(st.feats[oc])) * valid[:, None]
                pw[b] = valid[:, None]
                if mixp is not None:
                    mixp[b] = np.exp(2.0 * st.feats[oc].astype(np.float64)) * dsp.BAND_WIDTH[None, :] * valid[:, None]
                # frame label for the gate (the maximum over the presence bands): speech where at
                # least 8 presence bands are speech-dominated, none where no band is; hard speech
                # frames (0-5 dB in the presence bands, a little either side) and noise with no
                # speech at all count more
                count = st.presence[oc, dsp.PRESENCE_BANDS].sum(1)
                if self.talker_label:
                    # the talker against everything else (presence.frame_labels, per hop)
                    k = self._label(st)[sl]
                    fy[b] = k == 1
                    fw[b] = np.select([k == 1, k == 0, k == 2], [TALKER_WEIGHTS[1], TALKER_WEIGHTS[0],
                                                                 TALKER_WEIGHTS[2]], 0.0) * valid * getattr(
                                                                     st, "frame_scale", 1.0)
                    if self.lead_margin is not None and getattr(st, "lead", None) is not None:
                        # a talker no clearer than a voice of the crowd teaches nothing either way
                        fw[b] *= ~((k == 1) & (st.lead[oc] < self.lead_margin))
                    ln["pos"] = p + T
                    continue
                fy[b] = count >= 8
                w = ((count >= 8) | (count == 0)).astype(np.float32)
                if getattr(st, "snr", None) is not None:      # streams of the earlier format have none
                    snr = st.snr[oc]
                    w *= np.where(count >= 8, np.where((snr > -2) & (snr < 8), self.hard_weight, 1.0),
                                  np.where(snr <= -98, self.noise_weight, 1.0))
                fw[b] = w * valid
            else:
                target[b] = st.target[oc]
                weight[b] = valid[:, None] * (~st.silent[oc])[:, None]
                if st.resp_bins is not None:
                    tbins[b] = st.resp_bins[st.seg[oc]]
                else:                                  # streams without it: the band response
                    tbins[b] = dsp.band_to_bins(st.raw_target[oc])
                fr[b] = weight[b, :, 0] * st.frame_loud[oc]
            ln["pos"] = p + T
        t = torch.from_numpy
        out = dict(x=t(x), level=t(level), reset=t(reset), target=t(target), weight=t(weight), gain=t(gain),
                   pres=t(pres), pw=t(pw), fy=t(fy), fw=t(fw), cap=t(capv))
        if tbins is not None:
            out.update(tbins=t(tbins), fr=t(fr))
        if mixp is not None:
            out.update(mixp=t(mixp))
        return out


def forward(net, model, batch, h1, h2):
    if net == "denoise":
        outs, finals = unroll(model, [batch["x"], batch["level"], h1, h2], [2, 3], [1, 2], batch["reset"])
        return outs[0], outs[3], finals
    outs, finals = unroll(model, [batch["x"], h1, h2], [1, 2], [1, 2], batch["reset"])
    return outs[0], None, finals


def losses(net, out, pres_out, batch, over_weight=4.0, presence_weight=0.5, engine_loss=False, frame_weight=0.0,
           bin_loss=False, level0_share=0.0, flat_weight=1.0, attenuation_weight=1.0, under_weight=1.0):
    if net != "denoise" and bin_loss:
        loss = eq_bin_loss(out, batch, level0_share=level0_share, flat_weight=flat_weight)
        return loss, dict(bins=loss.item())
    w = batch["weight"]
    err = out - batch["target"]
    if net == "denoise":
        speechy = (batch["gain"] > math.log(0.5)).float()
        w = w * (1.0 + (over_weight - 1.0) * speechy * (err > 0).float())
        if under_weight != 1.0:
            # a noise-dominated band left less cut than its target: the noise the sound keeps
            w = w * (1.0 + (under_weight - 1.0) * (1.0 - speechy) * (err < 0).float())
        if engine_loss:
            # the holder limits every band to [0, cap]: beyond either end in the direction the
            # target already lies (a cut at the cap, or none) nothing of the error reaches the sound
            cap = batch["cap"]
            tgt = batch["target"]
            harmless = ((out > cap) & (tgt >= cap - 1e-6)) | ((out < 0) & (tgt <= 1e-6))
            err = torch.where(harmless, torch.zeros_like(err), err)
    mse = (w * err ** 2).sum() / w.sum().clamp_min(1.0)
    if net != "denoise":
        return mse, dict(mse=mse.item())
    mse = attenuation_weight * mse
    p = pres_out.clamp(1e-6, 1 - 1e-6)
    y = batch["pres"]
    bce = -(y * torch.log(p) + 2.0 * (1 - y) * torch.log(1 - p))
    pw = batch["pw"]
    bce = (bce * pw).sum() / (pw.sum() * dsp.BANDS).clamp_min(1.0)
    total = mse + presence_weight * bce
    parts = dict(mse=mse.item(), bce=bce.item())
    if frame_weight > 0:
        m = pres_out[..., dsp.PRESENCE_BANDS].max(-1)[0].clamp(1e-6, 1 - 1e-6)
        fy, fw = batch["fy"], batch["fw"]
        fb = -(fy * torch.log(m) + (1 - fy) * torch.log(1 - m))
        fb = (fb * fw).sum() / fw.sum().clamp_min(1.0)
        total = total + frame_weight * fb
        parts["frame"] = fb.item()
    return total, parts


@torch.no_grad()
def init_norms(net, model, batch):
    """Sets every normalisation layer's statistics to those of its input on a batch (in graph
    order, so each sees the layers before it already normalised); gamma and beta then train."""
    u1, u2 = state_sizes(net)
    with qt.norm_statistics(model):
        forward(net, model, batch, torch.zeros(batch["x"].shape[0], u1), torch.zeros(batch["x"].shape[0], u2))


@torch.no_grad()
def validate(net, model, streams, steps=64, batch=8, chunks=12, **loss_args):
    rng = np.random.default_rng(7)
    lanes = Lanes(net, streams, batch, steps, rng)
    u1, u2 = state_sizes(net)
    h1, h2 = torch.zeros(batch, u1), torch.zeros(batch, u2)
    tot, parts = 0.0, {}
    for _ in range(chunks):
        b = lanes.next_batch()
        out, pres, (h1, h2) = forward(net, model, b, h1, h2)
        loss, d = losses(net, out, pres, b, **loss_args)
        tot += loss.item()
        for k, v in d.items():
            parts[k] = parts.get(k, 0.0) + v / chunks
    return tot / chunks, parts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--net", choices=("denoise", "eq"), required=True)
    ap.add_argument("--minutes", type=float, default=60.0)
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--batch", type=int, default=32)
    ap.add_argument("--steps", type=int, default=64)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--seed", type=int, default=4321)
    ap.add_argument("--data", default=DATA)
    ap.add_argument("--runs", default=RUNS)
    ap.add_argument("--validate", type=float, default=3.0, help="minutes between validations")
    ap.add_argument("--max-iters", type=int, default=None)
    ap.add_argument("--presence-weight", type=float, default=0.5, help="weight of the presence loss")
    ap.add_argument("--frame-presence", type=float, default=0.0,
                    help="weight of the frame-level presence loss (maximum over the presence bands)")
    ap.add_argument("--hard-weight", type=float, default=3.0, help="frame presence weight of 0-5 dB speech frames")
    ap.add_argument("--noise-weight", type=float, default=2.0, help="frame presence weight of frames without speech")
    ap.add_argument("--engine-loss", action="store_true",
                    help="no cost for outputs beyond the holder's limits on the side the target lies")
    ap.add_argument("--init-text", default=None, help="start a new run from a model text")
    ap.add_argument("--init-checkpoint", default=None,
                    help="start a new run from the weights of a checkpoint or snapshot (as trained, no calibration)")
    ap.add_argument("--talker-label", action="store_true",
                    help="frame presence: the talker against everything else (presence_head.py's label)")
    ap.add_argument("--extra", default=None,
                    help="glob (or comma-separated globs) of further denoise streams (noise alone, babble among it)")
    ap.add_argument("--extra-weight", type=float, default=2.0, help="frame presence weight of the further streams")
    ap.add_argument("--crowd", default=None,
                    help="glob (or comma-separated globs) of crowd streams (crowd_*, crowdtalk_*) a fresh lane "
                         "takes with probability --crowd-share, each once before any again, from its start")
    ap.add_argument("--crowd-share", type=float, default=0.0)
    ap.add_argument("--crowd-weight", type=float, default=None,
                    help="frame presence weight of the crowd streams (default: --extra-weight)")
    ap.add_argument("--lead-margin", type=float, default=None,
                    help="with --talker-label: talker frames of streams with a lead (crowdtalk_*) count only "
                         "where the talker stands out of its loudest crowd voice by this many dB")
    ap.add_argument("--train-layers", default=None,
                    help="comma-separated layer names to train (the others stay as they are)")
    ap.add_argument("--warm-up", type=int, default=200, help="iterations of learning-rate warm-up")
    ap.add_argument("--lr-floor", type=float, default=0.05,
                    help="the share of --lr the cosine falls to by the end of the run (1.0: a constant rate after warm-up)")
    ap.add_argument("--bin-loss", action="store_true",
                    help="equaliser: loss on the holder's per-bin curve against the per-bin response")
    ap.add_argument("--streams", default=None,
                    help="comma-separated stream name prefixes (default: the network's own, e.g. eq,eqlong)")
    ap.add_argument("--snapshot", type=float, default=0.0,
                    help="minutes between weight snapshots (snap_<iteration>.pt) kept for choosing later")
    ap.add_argument("--presence-shift", type=float, default=0.0,
                    help="added to the presence logits of --init-text (undo the export's calibration)")
    ap.add_argument("--hold-text", default=None, help="a model text whose results the run must keep (see --hold-weight)")
    ap.add_argument("--hold-checkpoint", default=None, help="the same from a checkpoint or snapshot")
    ap.add_argument("--hold-weight", type=float, default=0.0,
                    help="weight of the term keeping the held network's results: denoise, the difference of "
                         "the applied attenuations; equaliser, what each lane loses against it (eq_hold_loss)")
    ap.add_argument("--level0-share", type=float, default=0.0,
                    help="equaliser, --bin-loss: the share of the loss taken at level 0 in place of level 1")
    ap.add_argument("--flat-weight", type=float, default=1.0,
                    help="equaliser (--bin-loss): the loss weight of frames of uncoloured stretches")
    ap.add_argument("--hold-levels", default="1,0", help="equaliser: the level values the hold term judges")
    ap.add_argument("--hold-low-weight", type=float, default=1.0,
                    help="equaliser: the hold term counts the lanes of colourations lifting 70-260 Hz (boom, "
                         "proximity) this many times")
    ap.add_argument("--hold-high-weight", type=float, default=1.0,
                    help="equaliser: the hold term counts the other lanes of colourations lifting 2.5-6 kHz "
                         "(harsh peaks) this many times")
    ap.add_argument("--miss-weight", type=float, default=1.0,
                    help="denoise: frame presence weight multiplier of frames without the talker that the held "
                         "network (a shipped text, calibrated) still passes through the gate")
    ap.add_argument("--distortion-weight", type=float, default=0.0,
                    help="denoise: weight of the per-lane distortion term (denoise_distortion_loss: ln of the "
                         "distortion over the speech energy, what SI-SDR counts) beside the attenuation loss")
    ap.add_argument("--path-weight", type=float, default=0.0,
                    help="denoise: weight of the distortion term through the engine's path per bin "
                         "(denoise_path_loss: limits, spreading and gain smoothing as the holder applies them)")
    ap.add_argument("--path-floor", type=float, default=1e-3,
                    help="denoise: the path term's floor, a share of the lane's speech energy (lower: clean and "
                         "high-SNR lanes keep gaining down to a smaller distortion)")
    ap.add_argument("--path-harm-weight", type=float, default=1.0,
                    help="denoise: the path term counts the lanes whose speech stands 20 dB or more above the rest "
                         "(clean and high-SNR chunks) this many times")
    ap.add_argument("--over-weight", type=float, default=4.0,
                    help="denoise: how much stronger the attenuation loss counts a speech band cut deeper than its target")
    ap.add_argument("--under-weight", type=float, default=1.0,
                    help="denoise: how much stronger the attenuation loss counts a noise-dominated band (target "
                         "gain under one half) cut less deeply than its target")
    ap.add_argument("--attenuation-weight", type=float, default=1.0,
                    help="denoise: weight of the attenuation loss (against the per-band target)")
    ap.add_argument("--presence-hold-weight", type=float, default=0.0,
                    help="denoise: weight of a term keeping the held network's speech presence (squared "
                         "difference of the presence logits over the presence bands), for runs that train "
                         "layers the presence output reads while its own loss is off")
    ap.add_argument("--presence-hold-speech", action="store_true",
                    help="denoise: the presence hold counts the talker's charged frames alone (the frame label "
                         "1 with a weight), so that the presence of everything else is free to move")
    ap.add_argument("--rank-weight", type=float, default=0.0,
                    help="denoise: weight of the ordering term on the gated presence (presence_rank_loss: the "
                         "hardest no-talker frames against the talker frames at the voiced share the gate keeps)")
    ap.add_argument("--rank-keep", type=float, default=0.9, help="denoise: the voiced share the ordering term aims at")
    ap.add_argument("--rank-neg-share", type=float, default=0.05,
                    help="denoise: the share of the no-talker frames of a batch the ordering term counts (highest)")
    ap.add_argument("--rank-margin", type=float, default=1.0, help="denoise: the ordering term's margin (logits)")
    args = ap.parse_args()

    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    rng = np.random.default_rng(args.seed)
    run_dir = os.path.join(args.runs, args.net)
    os.makedirs(run_dir, exist_ok=True)
    ckpt = os.path.join(run_dir, "checkpoint.pt")
    best_path = os.path.join(run_dir, "best.pt")

    model = build(args.net)
    params = list(model.parameters())
    if args.train_layers:
        for q in params:
            q.requires_grad_(False)
        params = [q for name in args.train_layers.split(",") for q in model.layer(name).parameters()]
        for q in params:
            q.requires_grad_(True)
    opt = torch.optim.Adam(params, lr=args.lr)
    state = dict(iteration=0, seconds=0.0, hops=0, history=[], best=float("inf"), validations=[])
    resumed = qt.resume(ckpt, model, opt)
    state = resumed or state
    if resumed is None and args.init_text:
        from qvnn import export as qx
        qx.load_text_into(model, args.init_text)
        if args.net == "denoise" and args.presence_shift:
            with torch.no_grad():
                model.layer("speech_presence_out").bias.add_(args.presence_shift)
        state["init_text"] = args.init_text
        print("starting from", args.init_text, flush=True)
    elif resumed is None and args.init_checkpoint:
        model.load_state_dict(torch.load(args.init_checkpoint)["model"])
        state["init_checkpoint"] = args.init_checkpoint
        print("starting from", args.init_checkpoint, flush=True)

    held = None
    if args.hold_weight > 0 or args.presence_hold_weight > 0:
        held = build(args.net)
        if args.hold_text:
            from qvnn import export as qx
            qx.load_text_into(held, args.hold_text)
        elif args.hold_checkpoint:
            held.load_state_dict(torch.load(args.hold_checkpoint)["model"])
        else:
            raise SystemExit("--hold-weight needs --hold-text or --hold-checkpoint")
        held.eval()
        for q in held.parameters():
            q.requires_grad_(False)
        hold_levels = tuple(int(v) for v in args.hold_levels.split(","))
        print("holding", args.hold_text or args.hold_checkpoint, "weight", args.hold_weight, flush=True)

    prefixes = args.streams.split(",") if args.streams else [None]
    train, val = [], []
    for q in prefixes:
        tr_q, va_q = load_streams(args.net, args.data, 4, q)
        train += tr_q
        val += va_q
    for st in train + val:
        st.frame_scale = 1.0
    if args.extra:
        for p in sorted(p for g in args.extra.split(",") for p in glob.glob(g)):
            st = Stream(p, args.net)
            st.path, st.frame_scale = p, args.extra_weight
            train.append(st)
    crowd = []
    if args.crowd:
        for p in sorted(p for g in args.crowd.split(",") for p in glob.glob(g)):
            st = Stream(p, args.net)
            st.path = p
            st.frame_scale = args.extra_weight if args.crowd_weight is None else args.crowd_weight
            crowd.append(st)
    print("%d training streams (%d hops), %d crowd streams (%d hops), %d validation streams" % (
        len(train), sum(s.n for s in train), len(crowd), sum(s.n for s in crowd), len(val)), flush=True)
    lanes = Lanes(args.net, train, args.batch, args.steps, rng, args.hard_weight, args.noise_weight,
                  args.talker_label, crowd, args.crowd_share, args.lead_margin)
    lanes.want_mix = args.net == "denoise" and (args.distortion_weight > 0 or args.path_weight > 0)
    if state["iteration"] == 0 and not (args.init_text or args.init_checkpoint):
        init_norms(args.net, model, Lanes(args.net, train, 16, args.steps, np.random.default_rng(1)).next_batch())
    u1, u2 = state_sizes(args.net)
    h1, h2 = torch.zeros(args.batch, u1), torch.zeros(args.batch, u2)
    g1, g2 = torch.zeros(args.batch, u1), torch.zeros(args.batch, u2)      # the held network's states
    budget = args.minutes * 60.0
    loss_args = dict(presence_weight=args.presence_weight, engine_loss=args.engine_loss,
                     frame_weight=args.frame_presence, bin_loss=args.bin_loss, level0_share=args.level0_share,
                     flat_weight=args.flat_weight, over_weight=args.over_weight,
                     attenuation_weight=args.attenuation_weight, under_weight=args.under_weight)
    t_start = time.time() - state["seconds"]
    running = None
    last_save = last_val = last_snap = time.time()
    while True:
        elapsed = time.time() - t_start
        if elapsed >= budget or (args.max_iters is not None and state["iteration"] >= args.max_iters):
            break
        frac = elapsed / budget
        qt.set_lr(opt, args.lr, state["iteration"], frac, warm_up=args.warm_up, floor=args.lr_floor)
        model.train()
        batch = lanes.next_batch()
        if held is not None:
            with torch.no_grad():
                held_out, held_pres, (g1, g2) = forward(args.net, held, batch, g1, g2)
            if args.net == "denoise" and args.miss_weight != 1.0:
                batch["fw"] = gate_miss_weights(batch, held_pres, args.miss_weight)
        out, pres, (h1n, h2n) = forward(args.net, model, batch, h1, h2)
        loss, parts = losses(args.net, out, pres, batch, **loss_args)
        if lanes.want_mix and args.distortion_weight > 0:
            dist = denoise_distortion_loss(out, batch)
            loss = loss + args.distortion_weight * dist
            parts["dist"] = dist.item()
        if lanes.want_mix and args.path_weight > 0:
            path = denoise_path_loss(out, batch, floor=args.path_floor, harm_weight=args.path_harm_weight)
            loss = loss + args.path_weight * path
            parts["path"] = path.item()
        if held is not None and args.hold_weight > 0:
            hold = (denoise_hold_loss(out, held_out, batch) if args.net == "denoise"
                    else eq_hold_loss(out, held_out, batch, hold_levels, args.hold_low_weight,
                                 args.hold_high_weight))
            loss = loss + args.hold_weight * hold
            parts["hold"] = hold.item()
        if held is not None and args.net == "denoise" and args.presence_hold_weight > 0:
            ph = presence_hold_loss(pres, held_pres, frames=((batch["fy"] > 0.5) & (batch["fw"] > 0)).float()
                                    if args.presence_hold_speech else None)
            loss = loss + args.presence_hold_weight * ph
            parts["phold"] = ph.item()
        if args.net == "denoise" and args.rank_weight > 0:
            rk = presence_rank_loss(pres, batch, keep=args.rank_keep, neg_share=args.rank_neg_share,
                                    margin=args.rank_margin)
            loss = loss + args.rank_weight * rk
            parts["rank"] = rk.item()
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        opt.step()
        h1, h2 = h1n.detach(), h2n.detach()
        state["iteration"] += 1
        state["hops"] += args.batch * args.steps
        running = loss.item() if running is None else 0.98 * running + 0.02 * loss.item()
        if state["iteration"] % 25 == 0:
            state["seconds"] = time.time() - t_start
            state["history"].append((state["iteration"], state["seconds"], running))
            print("it %d  %.1f min  loss %.4f  %s  lr %.2e%s" % (
                state["iteration"], state["seconds"] / 60, running,
                " ".join("%s %.4f" % kv for kv in parts.items()), opt.param_groups[0]["lr"],
                "  crowd round %d, %d left" % (lanes.crowd_rounds, len(lanes.crowd_order))
                if lanes.crowd_share else ""), flush=True)
        now = time.time()
        if now - last_val > args.validate * 60 or (args.max_iters and state["iteration"] == args.max_iters):
            model.eval()
            v, vp = validate(args.net, model, val, **loss_args)
            qt.record_validation(state, v, model, best_path)
            print("validation %.4f %s" % (v, vp), flush=True)
            if add_new_streams(args.net, args.data, train, val, prefixes):
                print("%d training streams" % len(train), flush=True)
            last_val = now
        if args.snapshot and now - last_snap > args.snapshot * 60:
            qt.save(os.path.join(run_dir, "snap_%06d.pt" % state["iteration"]), model, None,
                    dict(iteration=state["iteration"], seconds=time.time() - t_start))
            last_snap = now
        if now - last_save > 120:
            state["seconds"] = time.time() - t_start
            qt.save(ckpt, model, opt, state)
            last_save = now
    model.eval()
    v, vp = validate(args.net, model, val, **loss_args)
    qt.record_validation(state, v, model, best_path)
    state["seconds"] = time.time() - t_start
    qt.save(ckpt, model, opt, state)
    with open(os.path.join(run_dir, "log.json"), "w") as f:
        json.dump(dict(net=args.net, iterations=state["iteration"], hops=state["hops"], minutes=state["seconds"] / 60,
                       loss=running, best_validation=state["best"], validations=state["validations"]), f)
    print("done: %d iterations, %d hops, validation %.4f (best %.4f)" % (state["iteration"], state["hops"], v,
                                                                      state["best"]), flush=True)


if __name__ == "__main__":
    main()
