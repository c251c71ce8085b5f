#!/usr/bin/python3
"""Writes the trained impulse network as Drevnik's built-in model text and records its reference
sequence.

    training/drevnik/export.py [--checkpoint best|best_score|checkpoint] [--runs <run folder>]

Outputs:
  models/drevnik/base_model.json      the model text (one line, no "tests", "hash" = SHA-256 by
                                      the family's rule), embedded as the built-in network
  products/drevnik/tests/models/reference/base_model.sequence.json
      50 steps evaluated in double precision from the float32 weights read back from the text,
      the recurrent states carried (the first 30 steps on the band features of a test signal with
      clicks, the last 20 on random features and sensitivities); the model library must
      reproduce them within 1e-4 while carrying its own states.
"""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import argparse  # noqa: E402
import os  # noqa: E402
import sys  # noqa: E402

import numpy as np  # noqa: E402
import torch  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))

from qvnn import architectures as A  # noqa: E402
from qvnn import export as qx  # noqa: E402
from drevnik import dsp  # noqa: E402
from drevnik.train import RUNS  # noqa: E402

MODELS = os.path.join(ROOT, "models", "drevnik")
REFS = os.path.join(ROOT, "products", "drevnik", "tests", "models", "reference")
STEM = "base_model"


def example_signal():
    """Harmonic bursts with clicks and a pause of silence: busy band features."""
    rng = np.random.default_rng(314)
    n = 48000 * 2
    x = np.zeros(n)
    t = np.arange(n) / 48000
    for k, at in enumerate(range(0, n - 9000, 7000)):
        ln = 9000
        env = np.exp(-np.arange(ln) / 3000.0)
        f0 = 120 + 40 * k
        burst = sum(np.sin(2 * np.pi * f0 * h * t[:ln]) / h for h in range(1, 12))
        x[at:at + ln] += (burst + 0.1 * rng.standard_normal(ln)) * env * 0.2 * 10 ** (-k / 6)
    for at in range(3000, n, 11000):
        x[at:at + 40] += rng.uniform(-0.5, 0.5, 40)
    x[40000:52000] = 0.0
    return x.astype(np.float32)


def step_inputs(steps=50, signal_steps=30):
    rng = np.random.default_rng(2718)
    _, _, feats, silent = dsp.features(example_signal())
    _, _, idx = dsp.holder_schedule(silent)
    rows = dsp.frame_inputs(feats, idx)
    out = []
    for t in range(steps):
        if t < signal_steps:
            f3 = rows[t]
            s = dsp.sensitivity_input((50, 0, 100)[t % 3])
        else:
            f3 = rng.uniform(-13.0, 0.0, size=(3, dsp.BANDS)).astype(np.float32)
            s = float(rng.uniform(0.35, 0.85))
        out.append([f3, np.full((1, 1), s, np.float32), np.zeros(128, np.float32), np.zeros(256, np.float32)])
    return out


def export(model, models_dir=MODELS, refs_dir=REFS):
    model = model.eval()
    for layer in model.layers():
        if hasattr(layer, "fold_statistics"):
            layer.fold_statistics()
    return qx.write_with_sequence(model, A.noise_model, os.path.join(models_dir, STEM + ".json"),
                                  os.path.join(refs_dir, STEM + ".sequence.json"), [2, 3], [1, 2], step_inputs())


def load_checkpoint(which="best", runs=RUNS):
    model = A.noise_model()
    c = torch.load(os.path.join(runs, which + ".pt"))
    model.load_state_dict(c["model"])
    return model


def load_text(path):
    model = A.noise_model()
    qx.load_text_into(model, path)
    return model.eval()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--checkpoint", default="best", choices=("best", "best_score", "checkpoint"))
    ap.add_argument("--runs", default=RUNS)
    ap.add_argument("--models", default=MODELS)
    ap.add_argument("--refs", default=REFS)
    args = ap.parse_args()
    export(load_checkpoint(args.checkpoint, args.runs), args.models, args.refs)


if __name__ == "__main__":
    main()
