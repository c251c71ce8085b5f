#!/usr/bin/python3
"""Writes the model library's reference fixtures into tests/nn/fixtures/.

Each fixture is a model text with random weights and a "tests" member of
reference cases computed by the PyTorch layers of qvnn (in float64 from the
float32 weights). Recurrent architectures also get `<name>.sequence.json`:
many steps in which the reference carries its own recurrent states.

Usage: make_nn_fixtures.py [--out DIR] [--only NAME_PREFIX ...]
"""
import argparse
import json
import os
import sys

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from qvnn import architectures as A  # noqa: E402
from qvnn import export as E  # noqa: E402
from qvnn import layers as L  # noqa: E402
from qvnn.graph import Graph  # noqa: E402
from qvnn.init import activity_report, calibrate  # noqa: E402

SEED = 20261217
DEFAULT_OUT = os.path.join(os.path.dirname(HERE), "tests", "nn", "fixtures")


# ---------------------------------------------------------------------------
# Realistic inputs

def feature_stream(rng, steps, bands):
    """Log band magnitudes in [-13, 0] that look like speech frames over time:
    a sloping spectral envelope, syllable-like level changes, pauses at the floor."""
    k = np.arange(bands) / max(bands - 1, 1)
    envelope = -2.5 - 6.0 * k + 0.8 * np.sin(2 * np.pi * (k * rng.uniform(1, 3) + rng.uniform()))
    level = np.zeros(steps)
    state = 0.0
    for t in range(steps):
        state = 0.85 * state + rng.normal(0, 1.2)
        level[t] = state
    on = (rng.uniform(size=steps) > 0.12).astype(float)
    out = np.empty((steps, bands))
    noise = np.zeros(bands)
    for t in range(steps):
        noise = 0.6 * noise + rng.normal(0, 0.7, bands)
        frame = envelope + level[t] + noise
        if not on[t]:
            frame = -11.0 + rng.normal(0, 0.8, bands)
        out[t] = frame
    # A few frames at the floor exactly, as the engine delivers for silence.
    out[rng.uniform(size=steps) < 0.03] = -13.0
    return np.clip(out, -13.0, 0.0).astype(np.float32)


def random_features(rng, batch, frames, bands):
    return np.stack([feature_stream(rng, frames, bands) for _ in range(batch)])


def random_states(rng, batch, units, scale=0.8):
    return rng.uniform(-scale, scale, size=(batch, units)).astype(np.float32)


def to_torch(arrays):
    return [torch.from_numpy(np.ascontiguousarray(a, dtype=np.float32)) for a in arrays]


# ---------------------------------------------------------------------------
# Writers

class Writer:
    def __init__(self, out_dir):
        self.out_dir = out_dir
        self.sizes = {}
        os.makedirs(out_dir, exist_ok=True)

    def model(self, name, model, style, case_inputs):
        cases = E.make_tests(model, case_inputs)
        path = os.path.join(self.out_dir, name + ".json")
        text = E.write_model(path, model, style, tests=cases)
        self.sizes[name + ".json"] = len(text)
        return cases

    def sequence(self, name, model, state_inputs, state_outputs, step_inputs):
        """step_inputs: list (per step) of lists (per model input) of arrays without batch;
        the entries at `state_inputs` are ignored and replaced by the carried states."""
        ref = model.double_copy()
        states = [np.zeros(model.input_shapes[i], np.float32) for i in state_inputs]
        rec_in, rec_out = [], []
        with torch.no_grad():
            for xs in step_inputs:
                xs = list(xs)
                for k, i in enumerate(state_inputs):
                    xs[i] = states[k]
                ys = ref(*[torch.as_tensor(np.asarray(x, np.float32)[None], dtype=torch.float64) for x in xs])
                ys = [np.asarray(y[0].numpy(), np.float32) for y in ys]
                states = [ys[j] for j in state_outputs]
                rec_in.append([np.asarray(x, np.float32).reshape(-1) for x in xs])
                rec_out.append([y.reshape(-1) for y in ys])

        def fl(a):
            return [float("%.9g" % v) for v in a]

        doc = {"state_inputs": list(state_inputs), "state_outputs": list(state_outputs), "steps": len(rec_in),
               "inputs": [[fl(a) for a in step] for step in rec_in],
               "outputs": [[fl(a) for a in step] for step in rec_out]}
        path = os.path.join(self.out_dir, name + ".sequence.json")
        text = json.dumps(doc, separators=(",", ":"))
        with open(path, "w") as f:
            f.write(text)
        self.sizes[name + ".sequence.json"] = len(text)


def check_activity(name, model, inputs):
    rep = activity_report(model, to_torch(inputs))
    bad = {k: v for k, v in rep.items() if v[1] < 0.1}
    if bad:
        print("  warning: %s has nearly dead or saturated layers: %s" % (name, bad))
    return rep


# ---------------------------------------------------------------------------
# Full architectures

def reverb_fixture(w, rng):
    torch.manual_seed(int(rng.integers(1 << 31)))
    m = A.reverb_model()
    n = 48
    calib = [random_features(rng, n, 5, 128), rng.uniform(0, 1.2, (n, 1, 1)).astype(np.float32),
             rng.uniform(0, 1, (n, 1, 1)).astype(np.float32), random_states(rng, n, 128),
             random_states(rng, n, 192)]
    calibrate(m, to_torch(calib), rng)
    check_activity("reverb", m, calib)
    cases = [a[:6] for a in calib]
    w.model("reverb_model_2", m, A.reverb_model.STYLE, cases)
    steps = 120
    feats = feature_stream(rng, steps + 8, 128)
    seq = []
    for t in range(steps):
        frames = feats[[t, t + 2, t + 4, t + 6, t + 8]]
        sens = np.full((1, 1), 0.75 if t < 60 else 1.1, np.float32)
        red = np.full((1, 1), 1.0 if t < 90 else 0.4, np.float32)
        seq.append([frames, sens, red, None, None])
    w.sequence("reverb_model_2", m, [3, 4], [1, 2], seq)


ARCHITECTURES = {
    "reverb_model_2": reverb_fixture,
}


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--out", default=DEFAULT_OUT)
    ap.add_argument("--only", nargs="*", default=None, help="name prefixes to (re)write")
    args = ap.parse_args()
    torch.set_num_threads(4)
    torch.manual_seed(SEED)
    w = Writer(args.out)
    jobs = list(ARCHITECTURES.items())
    for name, fn in jobs:
        if args.only and not any(name.startswith(p) for p in args.only):
            continue
        # Every job draws from its own generator, so one job's output does not depend on the others.
        rng = np.random.default_rng([SEED, sum(map(ord, name))])
        print("writing", name)
        fn(w, rng)
    for name, size in sorted(w.sizes.items()):
        print("%10d  %s" % (size, name))


if __name__ == "__main__":
    main()
