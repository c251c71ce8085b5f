"""A tiny numpy evaluator of model texts, written independently of qvnn's torch layers.

It reads only the JSON (architecture + stored tensors) and computes each layer
from its Keras definition with explicit loops over kernel taps, so that a
layout slip in the writer or in the torch layers shows up as a mismatch.
"""
import base64
import json

import numpy as np


def unescape_and_load(text):
    return json.loads(text)


def floats(strings):
    return np.frombuffer(base64.b64decode("".join(strings)), dtype="<f4").astype(np.float64)


def act(name, x):
    return {"linear": lambda v: v, "relu": lambda v: np.maximum(v, 0.0), "tanh": np.tanh,
            "sigmoid": lambda v: 1.0 / (1.0 + np.exp(-v)),
            "hard_sigmoid": lambda v: np.clip(0.2 * v + 0.5, 0.0, 1.0)}[name](x)


def pad_same(n, k, s, d):
    out = -(-n // s)
    total = max((out - 1) * s + (k - 1) * d + 1 - n, 0)
    return total // 2, total - total // 2


def conv2d(x, w, b, strides, dil, padding):
    """x [H, W, C]; w stored [F, kh, kw, C]."""
    f, kh, kw, c = w.shape
    if padding == "same":
        pt, pb = pad_same(x.shape[0], kh, strides[0], dil[0])
        pl, pr = pad_same(x.shape[1], kw, strides[1], dil[1])
        x = np.pad(x, ((pt, pb), (pl, pr), (0, 0)))
    oh = (x.shape[0] - ((kh - 1) * dil[0] + 1)) // strides[0] + 1
    ow = (x.shape[1] - ((kw - 1) * dil[1] + 1)) // strides[1] + 1
    y = np.zeros((oh, ow, f))
    for i in range(kh):
        for j in range(kw):
            rows = x[i * dil[0]: i * dil[0] + (oh - 1) * strides[0] + 1: strides[0],
                     j * dil[1]: j * dil[1] + (ow - 1) * strides[1] + 1: strides[1], :]
            y += rows @ w[:, i, j, :].T
    return y + (b if b is not None else 0.0)


def gru_step(x, h, W, U, b, u, reset_after, a, ra):
    """One Keras GRU step written from its definition (gate blocks z, r, h)."""
    if reset_after:
        bi, br = (b[0], b[1]) if b is not None else (0.0, 0.0)
        xz, xr, xh = np.split(x @ W + bi, 3)
        hz, hr, hh = np.split(h @ U + br, 3)
        z = act(ra, xz + hz)
        r = act(ra, xr + hr)
        c = act(a, xh + r * hh)
    else:
        bb = b if b is not None else np.zeros(3 * u)
        z = act(ra, x @ W[:, :u] + bb[:u] + h @ U[:, :u])
        r = act(ra, x @ W[:, u:2 * u] + bb[u:2 * u] + h @ U[:, u:2 * u])
        c = act(a, x @ W[:, 2 * u:] + bb[2 * u:] + (r * h) @ U[:, 2 * u:])
    return z * h + (1 - z) * c


class Model:
    def __init__(self, text):
        self.doc = json.loads(text)
        cfg = self.doc["architecture"]["config"]
        self.layers = cfg["layers"]
        self.inputs = [e[0] for e in cfg["input_layers"]]
        self.outputs = [(e[0], e[2]) for e in cfg["output_layers"]]
        self.params = self.doc["trainable_params"]
        self._decoded = {}

    def p(self, lname, key):
        if (lname, key) not in self._decoded:
            self._decoded[(lname, key)] = floats(self.params[lname][key])
        return self._decoded[(lname, key)]

    def run_layer(self, cls, cfg, name, xs, shapes_in):
        x = xs[0] if xs else None
        if cls == "Reshape":
            return [x.reshape(cfg["target_shape"])]
        if cls == "Flatten":
            return [x.reshape(-1)]
        if cls == "Concatenate":
            return [np.concatenate(xs, axis=-1)]
        if cls == "Activation":
            return [act(cfg["activation"], x)]
        if cls == "LeakyReLU":
            alpha = np.float32(cfg["alpha"])
            return [np.where(x > 0, x, alpha * x)]
        if cls == "BatchNormalization":
            mean, var = self.p(name, "moving_mean"), self.p(name, "moving_variance")
            beta, gamma = self.p(name, "beta"), self.p(name, "gamma")
            return [(x - mean) * gamma / np.sqrt(var + cfg["epsilon"]) + beta]
        if cls == "Dense":
            wv = self.p(name, "weights")
            units = cfg["units"]
            w = wv.reshape(-1, units)
            y = x @ w
            if cfg["use_bias"]:
                y = y + self.p(name, "bias")
            return [act(cfg["activation"], y)]
        if cls in ("Conv2D", "Conv1D"):
            f = cfg["filters"]
            ks = cfg["kernel_size"]
            wv = self.p(name, "weights")
            b = self.p(name, "bias") if cfg["use_bias"] else None
            if cls == "Conv1D":
                k = ks[0]
                w = wv.reshape(f, 1, k, -1)
                y = conv2d(x[None], w, b, (1, cfg["strides"][0]), (1, cfg["dilation_rate"][0]), cfg["padding"])[0]
            else:
                w = wv.reshape(f, ks[0], ks[1], -1)
                y = conv2d(x, w, b, cfg["strides"], cfg["dilation_rate"], cfg["padding"])
            return [act(cfg["activation"], y)]
        if cls == "UpSampling1D":
            return [np.repeat(x, cfg["size"], axis=0)]
        if cls == "Cropping1D":
            a, bcut = cfg["cropping"]
            return [x[a:x.shape[0] - bcut]]
        if cls == "TimeDistributed":
            inner = cfg["layer"]
            return [np.stack([self.run_layer(inner["class_name"], inner["config"], name, [s], None)[0] for s in x])]
        if cls == "GRU":
            u = cfg["units"]
            W = self.p(name, "weights").reshape(-1, 3 * u)
            U = self.p(name, "recurrent_weights").reshape(u, 3 * u)
            reset_after = cfg.get("reset_after", False)
            b = None
            if cfg["use_bias"]:
                b = self.p(name, "bias")
                b = b.reshape(2, 3 * u) if reset_after else b
            h = xs[1].reshape(u) if len(xs) > 1 else np.zeros(u)
            seq = []
            for t in range(x.shape[0]):
                h = gru_step(x[t], h, W, U, b, u, reset_after, cfg["activation"],
                             cfg.get("recurrent_activation", "hard_sigmoid"))
                seq.append(h)
            y = np.stack(seq) if cfg["return_sequences"] else h
            return [y, h] if cfg.get("return_state") else [y]
        raise ValueError("unknown class %s" % cls)

    def predict(self, inputs):
        vals = {}
        for name, x in zip(self.inputs, inputs):
            vals[name] = [np.asarray(x, np.float64)]
        for layer in self.layers:
            cls, cfg, name = layer["class_name"], layer["config"], layer["name"]
            if cls == "InputLayer":
                shape = cfg["batch_input_shape"][1:]
                vals[name] = [vals[name][0].reshape(shape)]
                continue
            node = layer["inbound_nodes"][0]
            xs = [vals[ref[0]][ref[2]] for ref in node]
            vals[name] = self.run_layer(cls, cfg, name, xs, None)
        return [vals[n][i] for n, i in self.outputs]
