"""The classical method beside Zerrina's network: a static waveshaper between an emphasis and a
de-emphasis filter, fitted to the JFET stage at one drive setting.

    x -> P(z) -> f(.) -> D(z) -> y

P and D are first-order shelving filters with unit gain at DC, P(z) = (1 - a z^-1) / (1 - b z^-1)
(1 - b) / (1 - a) and D likewise with (c, e); f is a piecewise-linear curve on knots at the
quantiles of P's output. For given filters the curve's values are a linear least-squares
problem (pre-emphasised error, each segment scaled by its target's energy, so the fit minimises
the sum of the segments' error-to-signal ratios); the four filter coefficients are searched
around it with Nelder-Mead. The fit uses training material (the kinds train.py draws, the
training voices) at the evaluation's host level for that drive, never the held-out items.
"""
import hashlib
import json
import os

import numpy as np
from scipy import optimize, signal

HERE = os.path.dirname(os.path.abspath(__file__))
KNOTS = 41
FIT_KINDS = ["sine", "chord", "sweep", "slowsweep", "noise", "speech", "speech"]


def shelf(x, a, b):
    """(1 - a z^-1) / (1 - b z^-1), scaled to unit gain at DC, along the first axis."""
    k = (1 - b) / (1 - a)
    return signal.lfilter([k, -k * a], [1.0, -b], x, axis=0)


class Shaper:
    def __init__(self, a, b, c, e, knots, values):
        self.a, self.b, self.c, self.e = a, b, c, e
        self.knots, self.values = np.asarray(knots), np.asarray(values)

    def __call__(self, x):
        u = shelf(np.asarray(x, np.float64), self.a, self.b)
        return shelf(np.interp(u, self.knots, self.values), self.c, self.e)

    def to_dict(self):
        return dict(a=self.a, b=self.b, c=self.c, e=self.e, knots=self.knots.tolist(), values=self.values.tolist())


def _fit_material(gain, stage, count, n, seed):
    import train
    rng = np.random.default_rng(seed)
    speech = train.speech_pool(120, 10, held_out=False)
    xs, ts = [], []
    for i in range(count):
        kind = FIT_KINDS[i % len(FIT_KINDS)]
        if kind == "speech" and not speech:
            kind = "sine"
        x = train.make_signal(rng, n, kind, speech) * 0.5 * gain
        xs.append(x)
        ts.append(stage.process(x))
    return xs, ts


def _pre(v):
    return v[1:] - 0.85 * v[:-1]


def fit(stage, gain, count=21, n=4096, seed=4242):
    xs, ts = _fit_material(gain, stage, count, n, seed)
    x = np.concatenate(xs)
    # Row scaling: each segment's (pre-emphasised) target energy, so that all segments count alike.
    scale = np.concatenate([np.full(n, 1.0 / np.sqrt(np.sum(_pre(t) ** 2) + 1e-20)) for t in ts])
    target = np.concatenate(ts)
    seg_start = np.arange(count) * n

    def design(a, b):
        u = shelf(x, a, b)
        knots = np.unique(np.quantile(u, np.linspace(0, 1, KNOTS)))
        basis = np.empty((len(u), len(knots)))
        eye = np.eye(len(knots))
        for k in range(len(knots)):
            basis[:, k] = np.interp(u, knots, eye[k])
        return knots, basis

    def solve(params, want_curve=False):
        a, b, c, e = np.tanh(params) * 0.98
        knots, basis = design(a, b)
        cols = shelf(basis, c, e)
        # Pre-emphasis per segment (no term across segment borders), then the row scaling.
        pcols = cols.copy()
        pcols[1:] -= 0.85 * cols[:-1]
        pt = target.copy()
        pt[1:] -= 0.85 * target[:-1]
        keep = np.ones(len(x), bool)
        keep[seg_start] = False
        A = pcols[keep] * scale[keep, None]
        r = pt[keep] * scale[keep]
        # Normal equations (a small ridge keeps knots the material barely reaches in place).
        ata = A.T @ A
        values = np.linalg.solve(ata + 1e-9 * np.trace(ata) / len(ata) * np.eye(len(ata)), A.T @ r)
        loss = np.sum((A @ values - r) ** 2) / count
        if want_curve:
            return loss, Shaper(float(a), float(b), float(c), float(e), knots, values)
        return 10 * np.log10(loss + 1e-20)

    best = None
    # A few starts: no filters, a mild and a strong emphasis with the matching de-emphasis.
    for start in ([0, 0, 0, 0], [0.8, 0.2, 0.2, 0.8]):
        p0 = np.arctanh(np.array(start) / 0.98)
        simplex = np.vstack([p0] + [p0 + 0.4 * np.eye(4)[i] for i in range(4)])
        res = optimize.minimize(solve, p0, method="Nelder-Mead",
                                options=dict(maxfev=50, xatol=1e-3, fatol=0.01, initial_simplex=simplex))
        if best is None or res.fun < best.fun:
            best = res
    loss, shaper = solve(best.x, True)
    return shaper, 10 * np.log10(loss + 1e-20)


def fitted(stage, drive, gain, cache_dir):
    """The shaper fitted for one drive, cached by the stage's values and the drive."""
    key = hashlib.sha1(json.dumps([stage.values, drive, KNOTS, FIT_KINDS], sort_keys=True).encode()).hexdigest()[:16]
    path = os.path.join(cache_dir, "shaper_%s.json" % key)
    if os.path.exists(path):
        d = json.load(open(path))
        return Shaper(d["a"], d["b"], d["c"], d["e"], d["knots"], d["values"]), d["fit_db"]
    shaper, fit_db = fit(stage, gain)
    os.makedirs(cache_dir, exist_ok=True)
    d = shaper.to_dict()
    d["fit_db"] = fit_db
    json.dump(d, open(path, "w"))
    return shaper, fit_db
