#!/usr/bin/python3
"""Writes a trained variant as the plug-in's model text and records reference cases.

    training/brisquelpro/export_variant.py --variant 0

Outputs:
  models/brisquelpro/variant<N>.json                     the model text (one line)
  tests/models/brisquelpro_reference/variant<N>.json    three input/output cases that the
                                                          model library must reproduce
The reference outputs are evaluated in double precision from the float32 weights.
"""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import argparse
import json
import os
import sys

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))

from qvnn import export as qx  # noqa: E402
from qvnn.architectures import reverb_model  # noqa: E402
from brisquelpro import dsp  # noqa: E402
from brisquelpro.model import build, step  # noqa: E402

MODELS = os.path.join(ROOT, "models", "brisquelpro")
REFS = os.path.join(ROOT, "tests", "models", "brisquelpro_reference")
RUNS = os.path.join(os.path.dirname(HERE), "runs", "brisquelpro")
CONTROLS = ((0.75, 1.0), (1.2, 0.5), (0.3, 0.05))


def _example_signal():
    """A short reverberant-like test signal: decaying noise bursts at changing levels."""
    rng = np.random.default_rng(99)
    x = np.zeros(48000 * 2, np.float32)
    for k, at in enumerate(range(0, len(x) - 12000, 9000)):
        n = 12000
        env = np.exp(-np.arange(n) / (2000 + 1500 * k % 5000))
        x[at:at + n] += (rng.standard_normal(n) * env * 0.3 * 10 ** (-k / 8)).astype(np.float32)
    return x


def reference_cases(model, hops=(24, 36, 48), controls=CONTROLS):
    feats, _ = dsp.band_log(dsp.analyse(_example_signal())[0])
    idx, _, _ = dsp.holder_inputs(np.zeros(len(feats), bool))
    padded = np.concatenate([feats, np.full((1, dsp.BANDS), dsp.FLOOR, np.float32)])
    h1, h2 = torch.zeros(1, 128), torch.zeros(1, 192)
    batches = [[] for _ in range(5)]
    with torch.no_grad():
        for t in range(max(hops) + 1):
            fr = torch.from_numpy(padded[idx[t]][None])
            s, m = controls[hops.index(t)] if t in hops else controls[0]
            sv, mv = torch.tensor([s]), torch.tensor([m])
            if t in hops:
                for lst, v in zip(batches, (fr, sv.reshape(1, 1, 1), mv.reshape(1, 1, 1), h1, h2)):
                    lst.append(v.numpy().astype(np.float32))
            _, h1, h2 = step(model, fr, sv, mv, h1, h2)
    inputs = [np.concatenate(b) for b in batches]
    return qx.make_tests(model, inputs)


def write_references(path, variant, cases, key="variant"):
    def flat(a):
        return [float("%.9g" % v) for v in np.asarray(a, np.float32).reshape(-1)]
    doc = {key: variant}
    doc.update(tolerance=1e-4,
               cases=[dict(inputs=[flat(x) for x in ins], outputs=[flat(y) for y in outs]) for ins, outs in cases])
    with open(path, "w") as f:
        json.dump(doc, f, separators=(",", ":"))


def export_variant(variant, model, models_dir=MODELS, refs_dir=REFS, name=None, controls=CONTROLS):
    """Writes <models_dir>/<name>.json and <refs_dir>/<name>.json (name "variant<N>" unless given;
    a named network's references record its name instead of a variant number)."""
    model = model.eval()
    stem = name or "variant%d" % variant
    for layer in model.layers():
        if hasattr(layer, "fold_statistics"):
            layer.fold_statistics()
    os.makedirs(models_dir, exist_ok=True)
    os.makedirs(refs_dir, exist_ok=True)
    path = os.path.join(models_dir, stem + ".json")
    tmp = path + ".tmp"
    text = qx.write_model(tmp, model, reverb_model.STYLE)
    os.replace(tmp, path)
    # read back into a fresh network: what the text holds is what the references describe
    check = reverb_model()
    qx.load_weights_into(check, qx.load_document(text))
    cases = reference_cases(check, controls=controls)
    write_references(os.path.join(refs_dir, stem + ".json"), name or variant, cases,
                     "name" if name else "variant")
    print("wrote %s (%d characters) and %d reference cases" % (path, len(text), len(cases)))
    return path


def load_checkpoint(variant, runs=RUNS, name="checkpoint.pt"):
    """A run's weights: its latest checkpoint, or name "best.pt" for the best on validation."""
    model = build()
    c = torch.load(os.path.join(runs, "variant%d" % variant, name))
    model.load_state_dict(c["model"])
    return model


def load_text(path):
    model = reverb_model()
    qx.load_text_into(model, path)
    return model


def load_weights(path):
    """The network's weights from a model text (.json) or a trainer checkpoint (.pt)."""
    if path.endswith(".json"):
        return load_text(path).state_dict()
    return torch.load(path)["model"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--variant", type=int, required=True, choices=range(5))
    ap.add_argument("--runs", default=RUNS)
    ap.add_argument("--models", default=MODELS)
    ap.add_argument("--refs", default=REFS)
    ap.add_argument("--checkpoint", default="checkpoint.pt", help="file in the run's folder (best.pt: best on validation)")
    args = ap.parse_args()
    export_variant(args.variant, load_checkpoint(args.variant, args.runs, args.checkpoint), args.models, args.refs)


if __name__ == "__main__":
    main()
