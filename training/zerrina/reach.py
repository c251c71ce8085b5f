#!/usr/bin/python3
"""What a per-sample design at 48 kHz can reach at high drive: the JFET stage itself computed in
other ways, against the evaluation's target (the stage at 4 x 48 kHz with linear-phase
resampling, alias-free), on the evaluation's sines and sweep at -6 dBFS.

    training/zerrina/reach.py

Rows: the circuit simulated sample by sample at 48 kHz (what a per-sample model computes when it
follows the circuit exactly), at 2 x and 8 x with the same linear-phase resampling (look-ahead,
not available to a zero-latency design), and at 4 x with minimum-phase (causal, zero-latency)
interpolation and decimation filters of the same magnitude; beside them the error-to-signal
ratio of the target's content above 12 kHz alone (the band where the stage's folded harmonics
land at 48 kHz), i.e. what a model that gets everything below 12 kHz right but nothing above
it would score.
"""
import os
import sys

import numpy as np
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
import evaluate as ev  # noqa: E402
import jfet  # noqa: E402

FS = 48000


def causal_oversampled(stage, x, k=4):
    """The stage at k times the rate with minimum-phase interpolation and decimation filters."""
    h = signal.firwin(20 * k + 1, 1.0 / k, window=("kaiser", 5.0))
    hm = signal.minimum_phase(np.convolve(h, h), method="homomorphic")  # magnitude of h, causal
    up = signal.upfirdn(hm * k, x, up=k)[: len(x) * k]
    y = stage.raw(up * stage.values["vscale"], FS * k)
    y = signal.upfirdn(hm, y, down=k)[: len(x)]
    return -stage.norm * y


def above(t, fc=12000.0):
    sos = signal.butter(8, fc / (FS / 2), "high", output="sos")
    return signal.sosfiltfilt(sos, t)


def main():
    stage = jfet.Stage()
    items = ev.material()
    rows = []
    for d in (5.0, 7.5, 10.0):
        g = ev.drive_gain(d)
        for kind in ("sine", "sweep"):
            res = {k: [] for k in ("48k", "2x", "8x", "4x causal", "top band")}
            for name, xi in items[kind]:
                t = stage.process(xi * g) / g
                res["48k"].append(ev.esr_db(stage.process(xi * g, oversample=1) / g, t))
                res["2x"].append(ev.esr_db(stage.process(xi * g, oversample=2) / g, t))
                res["8x"].append(ev.esr_db(stage.process(xi * g, oversample=8) / g, t))
                res["4x causal"].append(ev.esr_db(causal_oversampled(stage, xi * g) / g, t))
                res["top band"].append(ev.esr_db(t - above(t), t))
            rows.append((kind, d, res))
    print("| material | drive | " + " | ".join(rows[0][2]) + " |")
    print("|---|---|" + "---|" * len(rows[0][2]))
    for kind, d, res in rows:
        print("| %s | %.1f | %s |" % (kind, d, " | ".join("%.1f (%.1f)" % (np.mean(v), max(v)) for v in res.values())))


if __name__ == "__main__":
    main()
