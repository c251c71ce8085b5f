#!/usr/bin/python3
"""Writes a trained Tarnavel network as the plug-in's model text and records its reference
sequence.

    training/tarnavel/export.py --net denoise [--checkpoint best|last]
    training/tarnavel/export.py --net eq
    training/tarnavel/export.py --net denoise --text models/tarnavel/denoise_model.json \
        --calibration-clips training/data/tarnavel/calclips_unseen --max-false 0.07 --models <dir> --refs <dir>

The denoise network's presence is calibrated by default on the training voices' validation streams
(a 0.5 grid, at most 1 % of the frames far from speech passing); --calibration-clips calibrates it on
clips instead (a 0.1 grid over -6..8 added to the logits as they stand; max-false bounds the noise-only
frames, --max-false-babble the babble clips alone). Without a calibration option the committed
texts come out as they were.

Outputs:
  models/tarnavel/denoise_model.json | eq_model.json       the model text (one line, no "tests",
                                                           "hash" = SHA-256 by the family's rule)
  products/tarnavel/tests/models/reference/<same name>.sequence.json
      50 steps evaluated in double precision from the float32 weights read back from the text,
      the recurrent states carried (the first 30 steps on the band features of a test signal,
      the last 20 on random features and level values); the model library must reproduce them
      while carrying its own states.
"""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import argparse
import os
import sys

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))

from qvnn import architectures as A  # noqa: E402
from qvnn import export as qx  # noqa: E402
from tarnavel import dsp  # noqa: E402
from tarnavel.train import RUNS, build  # noqa: E402

MODELS = os.path.join(ROOT, "models", "tarnavel")
REFS = os.path.join(ROOT, "products", "tarnavel", "tests", "models", "reference")
FILES = {"denoise": "denoise_model", "eq": "eq_model"}


def builder(net):
    return A.denoise_model if net == "denoise" else A.eq_model


def example_signal():
    """Tone-and-noise bursts at changing levels with a pause of silence: busy band features."""
    rng = np.random.default_rng(314)
    n = 48000 * 2
    x = np.zeros(n)
    t = np.arange(n) / 48000
    for k, at in enumerate(range(0, n - 9000, 7000)):
        ln = 9000
        env = np.exp(-np.arange(ln) / 3000.0)
        f0 = 120 + 40 * k
        burst = sum(np.sin(2 * np.pi * f0 * h * t[:ln]) / h for h in range(1, 12))
        x[at:at + ln] += (burst + 0.3 * rng.standard_normal(ln)) * env * 0.2 * 10 ** (-k / 6)
    x[40000:52000] = 0.0
    return x.astype(np.float32)


def step_inputs(net, steps=50, signal_steps=30):
    rng = np.random.default_rng(2718)
    feats, silent = dsp.band_log(dsp.analyse(example_signal())[0])
    _, _, idx = dsp.holder_schedule(silent)
    out = []
    for t in range(steps):
        if t < signal_steps:
            f3 = dsp.frame_inputs(feats, idx)[t]
            level = (0.7, 0.9, 0.5)[t % 3]
        else:
            f3 = rng.uniform(-13.0, 0.0, size=(3, dsp.BANDS)).astype(np.float32)
            level = float(rng.uniform(0.4, 1.0))
        if net == "denoise":
            out.append([f3, np.full((1, 1), level, np.float32), np.zeros(128, np.float32), np.zeros(256, np.float32)])
        else:
            out.append([f3[2:3], np.zeros(128, np.float32), np.zeros(192, np.float32)])
    return out


@torch.no_grad()
def calibrate_presence(model, max_false=0.01, data_dir=None):
    """Shifts the logits of "speech_presence_out" by one constant so that the engine's gated
    presence (0.3 P + 0.7 max over bands 5..99, cleared when the network rests) passes 0.95 on as
    many speech frames of the validation streams (training voices, streams never trained on) as
    possible while staying at or below 0.95 on all but `max_false` of the frames far from the
    talker's speech (the gate drives auto level: a pass on noise lifts the noise, so that bound
    comes first).
    Returns the shift."""
    from qvnn.sequence import unroll
    from tarnavel import train as tr
    from tarnavel.presence import frame_labels
    _, val = tr.load_streams("denoise", data_dir or tr.DATA, 4)
    logits, pos, neg, ev = [], [], [], []
    for st in val:
        x = torch.from_numpy(st.inputs[None])
        lv = torch.full((1, st.n, 1, 1), 0.7)
        outs, _ = unroll(model, [x, lv, torch.zeros(1, 128), torch.zeros(1, 256)], [2, 3], [1, 2],
                         torch.from_numpy(st.reset[None].astype(np.float32)))
        p = outs[3][0, :, dsp.PRESENCE_BANDS].numpy().astype(np.float64).clip(1e-7, 1 - 1e-7)
        logits.append(np.log(p / (1 - p)))
        lab = np.zeros(st.n, np.float64)
        lab[1:] = st.presence[:-1, dsp.PRESENCE_BANDS].sum(1)         # hop t judges frame t - 1
        pos.append(lab >= 8)
        # far from the talker: no speech of the talker within 15 hops, however loud the noise (a
        # talker under louder noise dominates no band, yet it is speech the gate may pass)
        neg.append(frame_labels(st, near_hops=15) == 0)
        ev.append(st.evaluate)

    from tarnavel.presence_head import gate   # the engine's recursion, as the holder runs it

    def rates(shift):
        hits, fas = [], []
        for z, ps, ng, e in zip(logits, pos, neg, ev):
            P = gate((1 / (1 + np.exp(-(z + shift)))).max(1), e)
            hits.append(P[ps] > 0.95)
            fas.append(P[ng] > 0.95)
        return np.mean(np.concatenate(hits)), np.mean(np.concatenate(fas))
    # the largest share of speech frames passing with at most max_false false passes; if no shift
    # stays within that, the fewest false passes (the far-from-speech frames include babble, which
    # is speech of other voices)
    curve = [(float(sh),) + rates(sh) for sh in np.arange(-4.0, 6.01, 0.5)]
    print(" ".join("%+.1f:%.2f/%.3f" % c for c in curve))
    ok = [c for c in curve if c[2] <= max_false]
    best = max(ok, key=lambda c: c[1]) if ok else min(curve, key=lambda c: (c[2], -c[1]))
    layer = model.layer("speech_presence_out")
    layer.bias.add_(best[0])
    print("presence logits shifted by %+.2f: %.1f %% of speech frames pass, %.2f %% of frames far from speech" % (
        best[0], 100 * best[1], 100 * best[2]))
    return best[0]


def clip_curve(model, clips_dir, shifts):
    """Per shift of the presence logits: the share of voiced frames of the speech clips the gate
    passes, the shares of noise-only and of music-only frames it passes (from the second second
    on), and of the noise-only frames those of clips with babble and those of the other clips; the
    clips run through the network as the engine runs it (level 1)."""
    from tarnavel.presence_head import clip_vectors, gate, head_max_logit
    layer = model.layer("speech_presence_out")
    W = layer.kernel.detach().numpy().astype(np.float32)
    b = layer.bias.detach().numpy().astype(np.float32)
    clips = clip_vectors(model, clips_dir)
    for c in clips:
        c["z"] = head_max_logit(W, b, c["h"]).astype(np.float64)
    curve = []
    for sh in shifts:
        voiced, noise, music, babble, other = [], [], [], [], []
        for c in clips:
            P = gate(1.0 / (1.0 + np.exp(-(c["z"] + sh))), c["evaluate"])
            if c["case"] == "denoise":
                voiced.append(P[1:][:len(c["voiced"])][c["voiced"]] > 0.95)   # hop t + 1 judges frame t
            elif c["case"] == "noise":
                noise.append(P[46:] > 0.95)
                (babble if "babble" in (c.get("noise") or ()) else other).append(noise[-1])
            else:
                music.append(P[46:] > 0.95)

        def share(v):
            return float(np.mean(np.concatenate(v))) if v else 0.0
        curve.append((float(sh), share(voiced), share(noise), share(music), share(babble), share(other)))
    return curve


@torch.no_grad()
def voiced_bound(reference_text, clips_dir, voiced_budget):
    """The calibration bound {"min_voiced": v} that keeps the reference text's own share of voiced frames
    on the clips (as shipped, no shift) less voiced_budget, with the reference's row of clip_curve."""
    own = clip_curve(load_text("denoise", reference_text).eval(), clips_dir, [0.0])[0]
    return dict(min_voiced=own[1] - voiced_budget), own


def pick_shift(curve, max_false, max_music=0.01):
    """From (shift, voiced passing, noise-only passing, music-only passing[, babble-clip passing,
    other noise passing]) rows: the most voiced frames within the bounds (the smaller shift on a
    tie), else the fewest noise-only passes (then the most voiced frames). max_false: a bound on
    all noise-only frames, or a pair (babble clips, other noise clips) bounding each alone, or
    {"min_voiced": v}: the fewest noise-only passes among the shifts passing at least v of the voiced
    frames (a stricter gate on noise bought with a fixed share of voiced frames; the more voiced
    frames, then the smaller shift on a tie), else the most voiced frames; music bounded throughout."""
    if isinstance(max_false, dict):
        quiet = [c for c in curve if c[3] <= max_music] or curve
        ok = [c for c in quiet if c[1] >= max_false["min_voiced"] - 1e-12]
        return min(ok, key=lambda c: (c[2], -c[1], c[0])) if ok else max(quiet, key=lambda c: (c[1], -c[0]))

    def within(c):
        if isinstance(max_false, (tuple, list)):
            return c[4] <= max_false[0] and c[5] <= max_false[1] and c[3] <= max_music
        return c[2] <= max_false and c[3] <= max_music
    ok = [c for c in curve if within(c)]
    return max(ok, key=lambda c: (c[1], -c[0])) if ok else min(curve, key=lambda c: (c[2], -c[1]))


@torch.no_grad()
def calibrate_presence_on_clips(model, clips_dir, max_false=0.01, step=0.1, span=(-6.0, 8.0), max_music=0.01):
    """As calibrate_presence, on clips instead of the training streams: the shift (a grid of `step`
    over `span`, added to the logits as they are) passing the most voiced frames of the speech
    clips while the gate passes at most `max_false` of the noise-only frames and `max_music` of the
    music-only frames; if none stays within that, the fewest noise-only passes. A shipped text's
    own share of noise-only passes on the clips (noise_passing) as max_false gives a candidate the
    shipped text's noise operating point, so that what it gains shows as voiced frames. Meant for clips of voices the
    network was not trained on (dataset.py --calibration-clips: babble-only clips among the
    noise-only ones), kept apart from the clips that choose between candidates.
    Returns the shift."""
    shifts = np.round(np.arange(span[0], span[1] + step / 2, step), 6)
    curve = clip_curve(model, clips_dir, shifts)
    print(" ".join("%+.1f:%.3f/%.3f/%.3f/%.3f/%.3f" % c for c in curve[::5]))
    best = pick_shift(curve, max_false, max_music)
    model.layer("speech_presence_out").bias.add_(best[0])
    print("presence logits shifted by %+.2f on %s: %.1f %% of voiced frames pass, %.2f %% of noise-only "
          "frames (babble clips %.2f %%, others %.2f %%), %.2f %% of music-only frames" % (
              best[0], clips_dir, 100 * best[1], 100 * best[2], 100 * best[4], 100 * best[5], 100 * best[3]))
    return best[0]


@torch.no_grad()
def noise_passing(model, clips_dir, per_kind=False):
    """The share of the clips' noise-only frames the gate passes with the presence as it stands
    (per_kind: the pair babble clips, other noise clips)."""
    c = clip_curve(model.eval(), clips_dir, [0.0])[0]
    return (c[4], c[5]) if per_kind else c[2]


def export(net, model, models_dir=MODELS, refs_dir=REFS, calibrate=True, max_false=0.01, calibration_clips=None,
           calibration_step=0.1):
    """Writes the text; the denoise network's presence logits are calibrated first (on the training
    voices' validation streams, or with calibration_clips on those clips)."""
    model = model.eval()
    if net == "denoise" and calibrate:
        if calibration_clips:
            calibrate_presence_on_clips(model, calibration_clips, max_false, calibration_step)
        else:
            calibrate_presence(model, max_false)
    for layer in model.layers():
        if hasattr(layer, "fold_statistics"):
            layer.fold_statistics()
    stem = FILES[net]
    states = ([2, 3], [1, 2]) if net == "denoise" else ([1, 2], [1, 2])
    return qx.write_with_sequence(model, builder(net), os.path.join(models_dir, stem + ".json"),
                                  os.path.join(refs_dir, stem + ".sequence.json"), states[0], states[1],
                                  step_inputs(net))


def load_checkpoint(net, which="best", runs=RUNS):
    model = build(net)
    c = torch.load(os.path.join(runs, net, which + ".pt"))
    model.load_state_dict(c["model"])
    return model


def load_text(net, path):
    model = builder(net)()
    qx.load_text_into(model, path)
    return model


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--net", choices=("denoise", "eq"), required=True)
    ap.add_argument("--checkpoint", default="best", choices=("best", "checkpoint"))
    ap.add_argument("--runs", default=RUNS)
    ap.add_argument("--models", default=MODELS)
    ap.add_argument("--refs", default=REFS)
    ap.add_argument("--no-calibration", action="store_true", help="keep the presence head as trained")
    ap.add_argument("--max-false", type=float, default=0.01,
                    help="calibration: largest share of gate passes on frames far from speech (validation)")
    ap.add_argument("--calibration-clips", default=None,
                    help="calibrate the presence on these clips (dataset.py --calibration-clips writes "
                         "data/tarnavel/calclips_unseen) instead of the training voices' validation streams")
    ap.add_argument("--calibration-step", type=float, default=0.1, help="grid step of the clip calibration")
    ap.add_argument("--max-false-babble", type=float, default=None,
                    help="clip calibration: bound the babble clips' noise-only passes by this and the other "
                         "noise clips' by --max-false, each alone")
    ap.add_argument("--text", default=None,
                    help="export the network of this model text instead of a checkpoint (its presence "
                         "shift is kept and the calibration shifts it again)")
    ap.add_argument("--snapshot", default=None, help="export this weight snapshot of a run (snap_<iteration>.pt)")
    args = ap.parse_args()
    if args.snapshot:
        model = build(args.net)
        model.load_state_dict(torch.load(args.snapshot)["model"])
    else:
        model = load_text(args.net, args.text) if args.text else load_checkpoint(args.net, args.checkpoint, args.runs)
    bound = args.max_false if args.max_false_babble is None else (args.max_false_babble, args.max_false)
    export(args.net, model, args.models, args.refs, not args.no_calibration, bound,
           args.calibration_clips, args.calibration_step)


if __name__ == "__main__":
    main()
