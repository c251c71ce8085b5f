#!/usr/bin/python3
"""Fits the JFET stage's component values so that its settle values (constant input from
the quiescent point, read after 12 samples) match the behavioural reference points; prints
the values to put into jfet.DEFAULT."""
import sys

import numpy as np
from scipy import optimize

sys.path.insert(0, __import__("os").path.dirname(__file__))
import jfet  # noqa: E402

FREE = ["vscale", "rd", "rs", "idss", "vp", "vknee", "von", "rin", "vdd"]
LOG = {"vscale", "rd", "rs", "idss", "vknee", "rin", "vdd"}


def values_of(theta):
    v = {}
    for name, t in zip(FREE, theta):
        v[name] = float(np.exp(t)) if name in LOG else float(t)
    return v


def errors(theta):
    st = jfet.Stage(values_of(theta))
    return [np.log(st.settle(l) / r) for l, r in jfet.REFERENCE[1:]]


def main():
    x0 = [np.log(jfet.DEFAULT[n]) if n in LOG else jfet.DEFAULT[n] for n in FREE]
    lo = [np.log(0.02), np.log(500), np.log(50), np.log(5e-4), -5.0, np.log(0.1), 0.3, np.log(100), np.log(5)]
    hi = [np.log(5.0), np.log(2e4), np.log(5e3), np.log(0.02), -0.5, np.log(5.0), 0.8, np.log(2e4), np.log(30)]
    best = None
    rng = np.random.default_rng(1)
    for attempt in range(12):
        start = x0 if attempt == 0 else [rng.uniform(a, b) for a, b in zip(lo, hi)]
        try:
            r = optimize.least_squares(errors, start, bounds=(lo, hi))
        except Exception:
            continue
        if best is None or r.cost < best.cost:
            best = r
        if best.cost < 1e-6:
            break
    v = values_of(best.x)
    st = jfet.Stage(v)
    print("cost", best.cost)
    print(v)
    for l, ref in jfet.REFERENCE:
        print(l, st.settle(l), ref)


if __name__ == "__main__":
    main()
