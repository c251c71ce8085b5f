"""Shared pieces of the tube network trainer: the given values and bounds of each weight set,
the Keras-layout GRU in torch and the material (training and held-out)."""
import os

import numpy as np

from . import circuit

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data", "ulvento")
RATE = circuit.RATE
KEYS = ("brelmo", "tavrim", "ovrand")

# Given values per key: matrix -> {flat index in fill order: value}; bounds: matrix -> (min, max).
# Fill order is row by row: W (1 x 72) and b, wOut in element order; U (24 x 72) index 72*i + j.
PINNED = {
    "brelmo": {
        "W": {0: 3.01454926, 1: -2.45853186, 2: 2.77115032e-5, 71: 1.66519392},
        "U": {0: 0.689311564, 1: -1.57309222, 2: -1.36249530, 72: -1.32758546, 72 * 23 + 71: 0.261628389},
        "b": {0: -0.925094068, 1: -0.314266592, 2: -0.700563192},
        "wOut": {0: -0.221915752, 1: 0.554639995, 2: -0.408603072},
    },
    "tavrim": {
        "W": {0: -2.17438531, 1: -0.0695140660, 2: -0.761704683, 71: -0.737483263},
        "U": {0: 1.05280280, 1: -0.229074031, 2: 0.535466731},
        "b": {0: -0.748756945, 1: 0.617114007, 2: 0.178282037},
        "wOut": {0: 0.486963689, 1: -0.232261926, 2: 0.212251931, 23: -0.248802513},
    },
    "ovrand": {
        "W": {0: 0.524537981, 1: 0.739045858, 2: -26.6773453},
        "U": {0: 0.458943158, 1: -0.694201589, 2: 2.35862041, 72: 0.342230648},
        "b": {0: -1.25113988, 1: 0.909029484, 2: 0.435019940},
        "wOut": {0: -0.289654106, 1: 0.137001514, 2: 1.39898813},
    },
}

BOUNDS = {
    "brelmo": {"W": (-6.30107307, 3.04956579), "U": (-3.19339013, 2.45928097),
               "b": (-1.13984203, 0.792944312), "wOut": (-0.443079680, 0.554639995)},
    "tavrim": {"W": (-4.07934952, 7.20205212), "U": (-3.13263369, 3.24935699),
               "b": (-2.58732128, 0.774200261), "wOut": (-0.700302899, 0.946182847)},
    "ovrand": {"W": (-26.6773453, 4.46741152), "U": (-4.37967825, 5.72098398),
               "b": (-1.43150604, 0.909029484), "wOut": (-0.638840258, 1.39898813)},
}

SHAPES = {"W": (1, 72), "U": (24, 72), "b": (72,), "wOut": (24,)}


def gru_forward_np(weights, key, x, exact=True):
    """Reference evaluation in float64 of the per-sample network on driven samples x:
    returns the gains (the processor multiplies x by them)."""
    W = np.asarray(weights["W"], np.float64).reshape(72)
    U = np.asarray(weights["U"], np.float64).reshape(24, 72)
    b = np.asarray(weights["b"], np.float64)
    w = np.asarray(weights["wOut"], np.float64)
    s_in, s_out = circuit.INPUT_SCALE[key], circuit.OUTPUT_SCALE[key]
    h = np.zeros(24)
    g = np.empty(len(x))
    sig = lambda v: 1.0 / (1.0 + np.exp(-v))
    for i, xi in enumerate(x):
        u = 2.0 * np.tanh(0.5 * xi * s_in)
        a = u * W + b
        r_ = h @ U
        z = sig(a[:24] + r_[:24])
        r = sig(a[24:48] + r_[24:48])
        n = np.tanh(a[48:] + r * r_[48:])
        h = z * h + (1 - z) * n
        g[i] = s_out * (h @ w)
    return g


# ---------------------------------------------------------------------------------------------
# Material

def _speech(count, seed, held_out):
    from synth import speech
    specs = speech.make_specs(count, seed, held_out)
    pool = speech.render_pool(specs, os.path.join(DATA, "..", "speech_cache"), workers=2)
    out = []
    for x, r in pool:
        y = speech.trim_silence(speech.to_float(x, r, RATE))
        if len(y) > RATE // 4:
            out.append(y[:3 * RATE].astype(np.float64))
    return out


def _tone(rng, n):
    t = np.arange(n) / RATE
    f = np.exp(rng.uniform(np.log(40.0), np.log(9000.0)))
    env = np.minimum(1.0, t / rng.uniform(0.002, 0.05)) * np.exp(-t * rng.uniform(0.0, 3.0))
    return np.sin(2 * np.pi * f * t + rng.uniform(0, 2 * np.pi)) * env


def _sweep(rng, n):
    t = np.arange(n) / RATE
    f0, f1 = 20.0, rng.uniform(8000.0, 20000.0)
    T = n / RATE
    k = np.log(f1 / f0) / T
    ph = 2 * np.pi * f0 * (np.exp(k * t) - 1) / k
    return np.sin(ph)


def _chord(rng, n):
    t = np.arange(n) / RATE
    root = np.exp(rng.uniform(np.log(55.0), np.log(440.0)))
    choices = [[0, 4, 7], [0, 3, 7], [0, 4, 7, 11], [0, 5, 7, 12], [0, 7, 12, 16]]
    intervals = choices[int(rng.integers(len(choices)))]
    y = np.zeros(n)
    for iv in intervals:
        f = root * 2 ** (iv / 12.0)
        for h in range(1, 5):
            if f * h < 18000:
                y += np.sin(2 * np.pi * f * h * t + rng.uniform(0, 6.3)) / h ** 1.5
    env = np.minimum(1.0, t / 0.01) * np.exp(-t * rng.uniform(0.2, 2.0))
    return y * env


def make_items(seed, held_out, n_speech, n_synth, seconds=1.0):
    """(signal at 48 kHz, peak level and drive chosen) items; returns list of (x_driven, kind)."""
    rng = np.random.default_rng(seed)
    sigs = [(s, "speech") for s in _speech(n_speech, seed + 17, held_out)]
    n = int(seconds * RATE)
    for i in range(n_synth):
        kind = ("sine", "sweep", "chord")[i % 3]
        s = {"sine": _tone, "sweep": _sweep, "chord": _chord}[kind](rng, n)
        sigs.append((s, kind))
    items = []
    for s, kind in sigs:
        peak_db = rng.uniform(-24.0, -6.0)
        drive_db = rng.uniform(-20.0, 30.0)
        s = s / (np.max(np.abs(s)) + 1e-12) * 10 ** (peak_db / 20)
        x = s * 10 ** (drive_db / 20)
        items.append(dict(x=x, kind=kind, drive_db=drive_db, peak_db=peak_db))
    return items


def simulate(key, items):
    for it in items:
        # half a second of silence first so the stage starts from its resting point with the signal
        it["y"] = circuit.process(key, it["x"])
    return items
