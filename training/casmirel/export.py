#!/usr/bin/python3
"""Writes a trained Casmirel network as its model text and its reference sequence.

    training/casmirel/export.py --net analysis [--checkpoint best|checkpoint]
    training/casmirel/export.py --net dynamic

Outputs:
  models/casmirel/analysis.json | dynamic.json   the model text (compact, no "tests", "hash"
                                                 = SHA-256 by the family's rule), embedded
  products/casmirel/tests/models/reference/<same name>.sequence.json
      50 steps evaluated in double precision from the float32 weights read back from the text,
      states carried (30 steps on the frames of a coloured test voice, 20 on random
      features); the model library must reproduce them carrying its own states.

The GRU biases are written with equal input and recurrent rows in the update and reset blocks
(each half their sum: the same network, since only the sum enters those gates).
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
from casmirel import common as C  # noqa: E402
from casmirel.train import RUNS, pin  # noqa: E402

MODELS = os.path.join(ROOT, "models", "casmirel")
REFS = os.path.join(ROOT, "products", "casmirel", "tests", "models", "reference")


def test_voice():
    """A few seconds of a harmonic, vowel-like test signal through a boxy colouration."""
    rng = np.random.default_rng(31)
    n = 40 * C.HOP
    t = np.arange(n) / C.RATE
    f0 = 140 + 20 * np.sin(2 * np.pi * 0.7 * t)
    phase = 2 * np.pi * np.cumsum(f0) / C.RATE
    x = sum(np.sin(k * phase) / k for k in range(1, 40)) * (0.6 + 0.4 * np.sin(2 * np.pi * 3 * t) ** 2)
    x = x + 0.01 * rng.standard_normal(n)
    from scipy.signal import sosfilt
    return (0.2 * sosfilt(C.peaking(400, 1.5, 9), x)).astype(np.float32)


def step_inputs(steps=50, signal_steps=30):
    rng = np.random.default_rng(2718)
    feats, _ = C.band_features(C.magnitudes(test_voice()))
    rows = C.frame_rows(feats)
    out = []
    for t in range(steps):
        x = rows[t] if t < signal_steps else rng.uniform(-13.0, 0.0, size=(4, C.BANDS)).astype(np.float32)
        out.append([x, np.zeros(192, np.float32), np.zeros(96, np.float32)])
    return out


@torch.no_grad()
def tie_gru_biases(model):
    for name in ("GRU1", "GRU2"):
        cell = model.layer(name).cell
        u = cell.units
        b = cell.bias
        half = 0.5 * (b[0, :2 * u] + b[1, :2 * u])
        b[0, :2 * u] = half
        b[1, :2 * u] = half


@torch.no_grad()
def export(net, model, models_dir=MODELS, refs_dir=REFS):
    model = model.eval()
    pin(model)
    tie_gru_biases(model)
    return qx.write_with_sequence(model, A.casmirel_model, os.path.join(models_dir, net + ".json"),
                                  os.path.join(refs_dir, net + ".sequence.json"), [1, 2], [1, 2], step_inputs())


def load_checkpoint(net, which="best", runs=RUNS):
    model = A.casmirel_model()
    model.load_state_dict(torch.load(os.path.join(runs, net, which + ".pt"))["model"])
    return model


def load_text(path):
    model = A.casmirel_model()
    qx.load_text_into(model, path)
    return model


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--net", choices=("analysis", "dynamic"), required=True)
    ap.add_argument("--checkpoint", default="best", choices=("best", "checkpoint"))
    ap.add_argument("--runs", default=RUNS)
    ap.add_argument("--models", default=MODELS)
    ap.add_argument("--refs", default=REFS)
    args = ap.parse_args()
    torch.set_num_threads(1)
    export(args.net, load_checkpoint(args.net, args.checkpoint, args.runs), args.models, args.refs)


if __name__ == "__main__":
    main()
