#!/usr/bin/python3
"""Writes a trained Tarnavel network as the plug-in's model text and records its reference
sequence.

    training/tarnavel/export.py --net denoise [--checkpoint best|last]
    training/tarnavel/export.py --net eq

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

    def rates(shift):
        hits, fas = [], []
        for z, ps, ng, e in zip(logits, pos, neg, ev):
            m = (1 / (1 + np.exp(-(z + shift)))).max(1)
            P = np.zeros(len(m))
            prev = 0.0
            for t in range(len(m)):
                prev = 0.3 * prev + 0.7 * m[t] if e[t] else 0.0
                P[t] = prev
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


def export(net, model, models_dir=MODELS, refs_dir=REFS, calibrate=True, max_false=0.01):
    model = model.eval()
    if net == "denoise" and calibrate:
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
    with open(path) as f:
        qx.load_weights_into(model, qx.load_document(f.read()))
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
    args = ap.parse_args()
    export(args.net, load_checkpoint(args.net, args.checkpoint, args.runs), args.models, args.refs,
           not args.no_calibration, args.max_false)


if __name__ == "__main__":
    main()
