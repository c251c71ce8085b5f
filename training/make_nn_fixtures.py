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
import zlib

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

# Each model input is described by a plan entry:
#   ("frames", offsets, bands): rows of one feature stream at the given hop offsets (oldest first)
#   ("scalar", low, high, per_step): a control value; per_step(t) gives its value at sequence step t
#   ("state", units): a recurrent state (random in cases, carried in sequences)

def plan_batch(rng, plan, n):
    out = []
    for entry in plan:
        kind = entry[0]
        if kind == "frames":
            offsets, bands = entry[1], entry[2]
            span = max(offsets) + 1
            streams = random_features(rng, n, span, bands)
            out.append(streams[:, offsets])
        elif kind == "scalar":
            out.append(rng.uniform(entry[1], entry[2], (n, 1, 1)).astype(np.float32))
        else:
            out.append(random_states(rng, n, entry[1]))
    return out


def plan_sequence(rng, plan, steps):
    span = max(max(e[1]) for e in plan if e[0] == "frames") + 1
    bands = [e[2] for e in plan if e[0] == "frames"][0]
    stream = feature_stream(rng, steps + span, bands)
    seq = []
    for t in range(steps):
        xs = []
        for entry in plan:
            if entry[0] == "frames":
                xs.append(stream[[t + o for o in entry[1]]])
            elif entry[0] == "scalar":
                xs.append(np.full((1, 1), entry[3](t), np.float32))
            else:
                xs.append(None)
        seq.append(xs)
    return seq


def architecture_fixture(w, rng, name, builder, plan, steps=100, cases=4):
    torch.manual_seed(int(rng.integers(1 << 31)))
    model = builder()
    calib = plan_batch(rng, plan, 48)
    calibrate(model, to_torch(calib), rng)
    check_activity(name, model, calib)
    # Random cases plus two edges the engines produce: silence (every band at the floor) from
    # reset states, and full-scale bands.
    edge = plan_batch(rng, plan, 2)
    for k, entry in enumerate(plan):
        if entry[0] == "frames":
            edge[k][0] = -13.0
            edge[k][1] = 0.0
        elif entry[0] == "state":
            edge[k][:] = 0.0
    w.model(name, model, builder.STYLE, [np.concatenate([a[:cases], e]) for a, e in zip(calib, edge)])
    state_inputs = [i for i, e in enumerate(plan) if e[0] == "state"]
    # Each state output follows its state input in the same order (outputs 1.. of every architecture).
    state_outputs = list(range(1, 1 + len(state_inputs)))
    for i, j in zip(state_inputs, state_outputs):
        assert model.input_shapes[i] == model.output_shapes[j], name
    w.sequence(name, model, state_inputs, state_outputs, plan_sequence(rng, plan, steps))


def reverb_fixture(w, rng):
    plan = [("frames", [0, 2, 4, 6, 8], 128),
            ("scalar", 0.0, 1.2, lambda t: 0.75 if t < 50 else 1.1),
            ("scalar", 0.0, 1.0, lambda t: 1.0 if t < 80 else 0.4),
            ("state", 128), ("state", 192)]
    architecture_fixture(w, rng, "reverb_model_2", A.reverb_model, plan, cases=6)


def denoise_fixture(w, rng):
    # The full-size graph of this network is the noise network's plus one dense head; to keep the
    # committed fixtures small this one is written with narrower bottleneck and GRUs.
    def reduced():
        return A.denoise_model(bottleneck_units=48, gru1_units=64, gru2_units=96)
    reduced.STYLE = A.denoise_model.STYLE
    plan = [("frames", [0, 1, 2], 128), ("scalar", 0.5, 0.9, lambda t: (0.9, 0.7, 0.5)[(t // 40) % 3]),
            ("state", 64), ("state", 96)]
    architecture_fixture(w, rng, "denoise_functional_1_reduced", reduced, plan)


def noise_fixture(w, rng):
    plan = [("frames", [0, 1, 2], 128), ("scalar", 0.35, 0.85, lambda t: 0.6 if t < 60 else 0.85),
            ("state", 128), ("state", 256)]
    architecture_fixture(w, rng, "noise_model_1", A.noise_model, plan)


def eq_fixture(w, rng):
    plan = [("frames", [0], 128), ("state", 128), ("state", 192)]
    architecture_fixture(w, rng, "eq_model_2", A.eq_model, plan)


def casmirel_fixture(w, rng):
    plan = [("frames", [0, 1, 2, 3], 64), ("state", 192), ("state", 96)]
    architecture_fixture(w, rng, "casmirel_functional_3", A.casmirel_model, plan)

# ---------------------------------------------------------------------------
# One small model per layer kind and setting

def _single(name, in_shape, make_layer):
    g = Graph(name)
    x = g.input("input_1", in_shape)
    y = g.add(make_layer(), x)
    return g.build([y])


def _gru_model(name, steps, features, units, reset_after, recurrent_activation, return_sequences,
               return_state, with_state, use_bias=True, activation="tanh"):
    g = Graph(name)
    x = g.input("input_1", (steps, features))
    args = [x]
    if with_state:
        args.append(g.input("input_2", (units,)))
    out = g.add(L.GRU("gru", features, units, activation=activation, recurrent_activation=recurrent_activation,
                      use_bias=use_bias, reset_after=reset_after, return_sequences=return_sequences,
                      return_state=return_state), *args)
    if return_state:
        return g.build([out[0], out[1]])
    return g.build([out])


def _concat_model():
    g = Graph("concat_several")
    a = g.input("input_1", (2, 3))
    b = g.input("input_2", (2, 1))
    c = g.input("input_3", (2, 5))
    d = g.add(L.Dense("dense", 3, 2, activation="tanh"), a)
    y = g.add(L.Concatenate("concatenate"), b, a, d, c, b)
    z = g.add(L.Flatten("flatten"), y)
    return g.build([z, y])


def _branching_model():
    """Two GRUs with state inputs, a shared bottleneck read twice, outputs in mixed order."""
    g = Graph("branching")
    x = g.input("input_1", (4, 6))
    h1 = g.input("input_2", (5,))
    x2 = g.add(L.Conv1D("conv", 6, 4, 3, padding="same", activation="relu"), x)
    s1 = g.add(L.GRU("gru_a", 4, 5, recurrent_activation="sigmoid", reset_after=True, return_sequences=True,
                     return_state=True), x2, h1)
    cat = g.add(L.Concatenate("concatenate"), s1[0], x2)
    h2 = g.input("input_3", (3,))
    s2 = g.add(L.GRU("gru_b", 9, 3, recurrent_activation="hard_sigmoid", reset_after=False,
                     return_sequences=False, return_state=True), cat, h2)
    d1 = g.add(L.Dense("head_a", 3, 4, activation="sigmoid"), s2[0])
    d2 = g.add(L.Dense("head_b", 3, 2, activation="linear"), s2[0])
    return g.build([d2, s2[1], s1[1], d1, s1[0]])


def _state_consumer_model():
    """Layers that read a GRU's tensor 1 (its final state) through an inbound reference."""
    g = Graph("state_consumer")
    x = g.input("input_1", (3, 4))
    h = g.input("input_2", (5,))
    s = g.add(L.GRU("gru", 4, 5, recurrent_activation="sigmoid", reset_after=True, return_sequences=True,
                    return_state=True), x, h)
    d = g.add(L.Dense("dense", 5, 3, activation="tanh"), s[1])
    c = g.add(L.Concatenate("concatenate"), s[1], d)
    return g.build([c, s[0]])


def _bn_model(name, shape, axis):
    return _single(name, shape, lambda: L.BatchNormInference("bn", shape[-1], axis=axis))


def small_models():
    """(fixture name, model, style, input sampler(rng, batch) or None for N(0,1))."""
    K3, K4 = E.KERAS_2_3, E.KERAS_2_4
    C2, C1 = L.Conv2D, L.Conv1D
    out = []

    def add(name, model, style=K4, sampler=None):
        out.append(("layer_" + name, model, style, sampler))

    add("conv2d_valid_relu", _single("m", (6, 7, 3), lambda: C2("conv", 3, 4, (3, 2), activation="relu")))
    add("conv2d_same_tanh", _single("m", (5, 6, 2), lambda: C2("conv", 2, 3, (3, 3), padding="same",
                                                               activation="tanh")), K3)
    add("conv2d_same_1x3_old", _single("m", (1, 9, 4), lambda: C2("conv", 4, 5, (1, 3), padding="same",
                                                                  activation="relu")), K3)
    add("conv2d_strides_valid", _single("m", (7, 8, 2), lambda: C2("conv", 2, 3, (3, 3), strides=(2, 2))))
    add("conv2d_strides_same", _single("m", (7, 8, 2), lambda: C2("conv", 2, 3, (3, 3), strides=(2, 2),
                                                                  padding="same")))
    add("conv2d_dilation_valid", _single("m", (7, 7, 2), lambda: C2("conv", 2, 3, (3, 3), dilation_rate=(2, 1),
                                                                    activation="sigmoid")))
    add("conv2d_dilation_same", _single("m", (6, 7, 2), lambda: C2("conv", 2, 3, (3, 3), dilation_rate=(1, 2),
                                                                   padding="same", activation="hard_sigmoid")))
    add("conv2d_no_bias", _single("m", (4, 5, 3), lambda: C2("conv", 3, 2, (2, 3), use_bias=False)))
    for a in ("linear", "relu", "tanh", "sigmoid", "hard_sigmoid"):
        add("conv1d_same_" + a, _single("m", (9, 3), lambda a=a: C1("conv", 3, 4, 3, padding="same", activation=a)))
    add("conv1d_valid_k5", _single("m", (12, 2), lambda: C1("conv", 2, 3, 5, activation="relu")))
    add("conv1d_strides_same", _single("m", (10, 3), lambda: C1("conv", 3, 2, 3, strides=2, padding="same")))
    add("conv1d_strides_valid", _single("m", (11, 3), lambda: C1("conv", 3, 2, 3, strides=3)))
    add("conv1d_dilation", _single("m", (12, 2), lambda: C1("conv", 2, 3, 3, dilation_rate=2, padding="same",
                                                            activation="tanh")), K3)
    add("conv1d_k1", _single("m", (8, 5), lambda: C1("conv", 5, 1, 1, padding="same")))
    for a in ("linear", "relu", "tanh", "sigmoid", "hard_sigmoid"):
        add("dense_" + a, _single("m", (7,), lambda a=a: L.Dense("dense", 7, 5, activation=a)))
    add("dense_sequence", _single("m", (3, 6), lambda: L.Dense("dense", 6, 4, activation="relu")), K3)
    add("dense_no_bias", _single("m", (6,), lambda: L.Dense("dense", 6, 3, use_bias=False)))
    add("bn_image_axis3", _bn_model("m", (3, 4, 5), -1))
    add("bn_sequence_axis2", _bn_model("m", (6, 4), -1))
    add("bn_vector", _bn_model("m", (7,), -1))
    add("bn_old_axis_minus1", _bn_model("m", (2, 5, 3), -1), K3)
    for a in ("linear", "relu", "tanh", "sigmoid", "hard_sigmoid"):
        add("activation_" + a, _single("m", (3, 4), lambda a=a: L.Activation("activation", a)))
    add("leaky_relu_0_1", _single("m", (4, 3), lambda: L.LeakyReLU("leaky_re_lu", 0.1)))
    add("leaky_relu_0_3", _single("m", (10,), lambda: L.LeakyReLU("leaky_re_lu", 0.3)))
    add("reshape_flatten", _reshape_flatten_model(), K3)
    add("upsampling1d_2", _single("m", (5, 3), lambda: L.UpSampling1D("up_sampling1d", 2)))
    add("upsampling1d_3", _single("m", (4, 2), lambda: L.UpSampling1D("up_sampling1d", 3)))
    add("cropping1d", _single("m", (9, 2), lambda: L.Cropping1D("cropping1d", (2, 3))))
    add("time_distributed_cropping1d", _td_model())
    add("concatenate_several", _concat_model())
    add("branching_outputs", _branching_model())
    add("inbound_state_tensor", _state_consumer_model())
    gru_cases = [
        # name, steps, features, units, reset_after, recurrent activation, return_sequences, return_state, state
        ("gru_v1_hard_seq_state", 1, 6, 5, False, "hard_sigmoid", True, True, True),
        ("gru_v1_hard_last_state", 1, 6, 5, False, "hard_sigmoid", False, True, True),
        ("gru_v1_hard_multistep_seq", 5, 4, 6, False, "hard_sigmoid", True, True, True),
        ("gru_v1_hard_multistep_last", 5, 4, 6, False, "hard_sigmoid", False, True, True),
        ("gru_v1_sigmoid_multistep_nostate", 4, 3, 5, False, "sigmoid", True, False, False),
        ("gru_v2_sigmoid_seq_state", 1, 6, 5, True, "sigmoid", True, True, True),
        ("gru_v2_sigmoid_last_state", 1, 6, 5, True, "sigmoid", False, True, True),
        ("gru_v2_sigmoid_multistep_seq", 6, 3, 4, True, "sigmoid", True, True, True),
        ("gru_v2_sigmoid_multistep_last", 6, 3, 4, True, "sigmoid", False, True, True),
        ("gru_v2_hard_multistep_nostate", 3, 5, 4, True, "hard_sigmoid", False, False, False),
    ]
    for (name, steps, feat, units, ra, rec, seq, st, with_state) in gru_cases:
        style = K3 if not ra and name.endswith("_state") else K4
        add(name, _gru_model("m", steps, feat, units, ra, rec, seq, st, with_state), style,
            lambda rng, n, s=(steps, feat), u=units, w=with_state:
            [rng.uniform(-2, 2, (n,) + s).astype(np.float32)] + ([random_states(rng, n, u)] if w else []))
    add("gru_v1_no_bias", _gru_model("m", 3, 4, 3, False, "hard_sigmoid", True, True, True, use_bias=False))
    add("gru_v2_no_bias", _gru_model("m", 3, 4, 3, True, "sigmoid", True, True, True, use_bias=False))
    return out


def _reshape_flatten_model():
    g = Graph("m")
    x = g.input("input_1", (2, 3, 4))
    y = g.add(L.Reshape("reshape", (6, 4)), x)
    y = g.add(L.Conv1D("conv", 4, 2, 1), y)
    y = g.add(L.Reshape("reshape_1", (3, 2, 2)), y)
    f = g.add(L.Flatten("flatten"), y)
    r = g.add(L.Reshape("reshape_2", (12,)), f)
    return g.build([f, y, r])


def _td_model():
    g = Graph("m")
    x = g.input("input_1", (3, 12))
    y = g.add(L.Reshape("reshape", (3, 12, 1)), x)
    y = g.add(L.TimeDistributed("time_distributed", L.Cropping1D("cropping1d", (1, 4))), y)
    y = g.add(L.Conv2D("conv", 1, 2, (3, 1), activation="relu"), y)
    return g.build([y])


def small_fixtures(w, _rng):
    for name, model, style, sampler in small_models():
        # Each fixture draws from its own generator and redraws every parameter from it, so adding
        # or changing one fixture leaves all others as they were.
        rng = np.random.default_rng([SEED, zlib.crc32(name.encode("ascii"))])
        with torch.no_grad():
            for p in model.parameters():
                p.copy_(torch.from_numpy(rng.uniform(-1, 1, tuple(p.shape)).astype(np.float32)))
        n = 5
        if sampler is None:
            sampler = (lambda rng, n, m=model: [rng.normal(0, 1, (n,) + tuple(s)).astype(np.float32)
                                                for s in m.input_shapes])
        calib = sampler(rng, 64)
        calibrate(model, to_torch(calib), rng)
        w.model(name, model, style, sampler(rng, n))
        if name in ("layer_gru_v1_hard_seq_state", "layer_gru_v2_sigmoid_last_state"):
            steps = 150
            xs = sampler(rng, steps)
            w.sequence(name, model, [1], [1], [[xs[0][t], None] for t in range(steps)])


ARCHITECTURES = {
    "reverb_model_2": reverb_fixture,
    "layer_": small_fixtures,
    "denoise_functional_1_reduced": denoise_fixture,
    "noise_model_1": noise_fixture,
    "eq_model_2": eq_fixture,
    "casmirel_functional_3": casmirel_fixture,
}


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--out", default=DEFAULT_OUT)
    ap.add_argument("--only", nargs="*", default=None, help="name prefixes to (re)write")
    args = ap.parse_args()
    torch.set_num_threads(4)
    w = Writer(args.out)
    jobs = list(ARCHITECTURES.items())
    for name, fn in jobs:
        if args.only and not any(name.startswith(p) for p in args.only):
            continue
        # Every job draws from its own generator, so one job's output does not depend on the others.
        rng = np.random.default_rng([SEED, sum(map(ord, name))])
        torch.manual_seed(SEED + sum(map(ord, name)))
        print("writing", name)
        fn(w, rng)
    for name, size in sorted(w.sizes.items()):
        print("%10d  %s" % (size, name))


if __name__ == "__main__":
    main()
