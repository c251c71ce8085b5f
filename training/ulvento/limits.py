#!/usr/bin/python3
"""What the plug-in's structure allows at each drive, independent of any trained weights.

    training/ulvento/limits.py [--keys ovrand]

The processor's output is x * g: the undriven sample times a gain the network computes once
per sample at 48 kHz from the driven sample (|g| can never exceed outputScale * sum |wOut|,
since every hidden unit stays within [-1, 1]). On the held-out items of evaluate.py this
measures, per drive, the error-to-signal ratio (pre-emphasised, as in evaluate.py) of the
best gain sequence any network of that form could produce:
  - standard mode, "oracle": g = y / x per sample (the circuit's output y divided by the
    input), limited to the largest gain the committed weights can reach and to the bound
    reached with every output weight at its limit;
  - high-quality mode, "oracle": the same per-sample gains (limited to the committed weights'
    largest gain), but x and g are each interpolated
    to 8 x 48 kHz before the product, which is band-limited and decimated (ideal long
    filters here; the plug-in's are shorter): the gain sequence y / x is not band-limited
    where x crosses zero, so this form cannot reproduce the circuit there however the
    network is trained.
With --single-gain it measures instead the best one fixed gain (the same for every item and
sample, through the processor's 5 Hz output coupling) at each drive. For small inputs any network
of this form is a fixed gain to first order: x * g with g = g0 + (terms in x), so the part of its
output that is linear in x is g0 * x, and the stage's own linear response (the coupling
capacitors' and the partly bypassed cathode's phase and shelf, strongest on low-pitched material)
is out of its reach. Where the stage is near linear (the quiet drives) this is the floor of the
form; where it is not, a network can do better than it by following the nonlinearity.
Figures are written to the terminal (RESULTS.md quotes them).
"""
import argparse
import json
import os
import sys

import numpy as np
from scipy.signal import firwin, resample_poly

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ulvento import circuit, common, evaluate  # noqa: E402

RATE = common.RATE


def gain_bound(key, weights=None):
    d = weights
    if d is None:
        with open(os.path.join(common.HERE, "weights", "%s.json" % key)) as f:
            d = json.load(f)
    lo, hi = common.BOUNDS[key]["wOut"]
    s_out = circuit.OUTPUT_SCALE[key]
    return s_out * float(np.sum(np.abs(d["wOut"]))), s_out * 24 * max(abs(lo), abs(hi))


def hq_product(x, g, factor=8):
    h = firwin(8 * 64 * factor + 1, 22000.0, window=("kaiser", 10.0), fs=RATE * factor)
    xu = resample_poly(x, factor, 1, window=h)
    gu = resample_poly(g, factor, 1, window=h)
    return resample_poly(xu * gu, 1, factor, window=h)


def single_gain(pairs):
    """(best fixed gain, its ESR dB) over (undriven input, circuit output undriven) pairs, the
    input through the processor's 5 Hz output coupling, pre-emphasised, the first 2048 samples
    of each item skipped as in evaluate.py."""
    from scipy.signal import lfilter
    a = np.exp(-2.0 * np.pi * 5.0 / RATE)
    p = np.concatenate([evaluate.pre(lfilter([1.0, -1.0], [1.0, -a], s)[2048:]) for s, _ in pairs])
    q = np.concatenate([evaluate.pre(y[2048:]) for _, y in pairs])
    c = np.dot(p, q) / np.dot(p, p)
    return c, 10 * np.log10(np.sum((c * p - q) ** 2) / np.sum(q ** 2))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--keys", nargs="*", default=list(common.KEYS))
    ap.add_argument("--speech", type=int, default=6)
    ap.add_argument("--synth", type=int, default=9)
    ap.add_argument("--single-gain", action="store_true", help="only the best fixed gain per drive")
    args = ap.parse_args()
    items = common.make_items(seed=7000, held_out=True, n_speech=args.speech, n_synth=args.synth, seconds=1.0)
    if args.single_gain:
        for key in args.keys:
            print("%s: drive | best fixed gain | its ESR dB" % key)
            for ddb in evaluate.DRIVES_DB:
                gd = 10 ** (ddb / 20)
                pairs = []
                for i, it in enumerate(items):
                    s = it["x"] / (10 ** (it["drive_db"] / 20))
                    pairs.append((s, evaluate.target_for(key, s * gd, "item%d_%+.0f" % (i, ddb)) / gd))
                c, e = single_gain(pairs)
                print("%+.0f | %.4f | %.2f" % (ddb, c, e), flush=True)
        return
    for key in args.keys:
        g_net, g_max = gain_bound(key)
        print("%s: largest |gain| of the committed weights %.1f, with every output weight at its bound %.1f"
              % (key, g_net, g_max))
        print("drive | oracle std (committed bound) | oracle std (weight bound) | oracle std (unbounded) | "
              "oracle HQ (committed bound) | gain needed: 99.9th percentile |g| | share of samples |g| > committed bound")
        for ddb in evaluate.DRIVES_DB:
            gd = 10 ** (ddb / 20)
            num = np.zeros(4)
            den = 0.0
            gs = []
            for i, it in enumerate(items):
                s = it["x"] / (10 ** (it["drive_db"] / 20))
                y = evaluate.target_for(key, s * gd, "item%d_%+.0f" % (i, ddb)) / gd
                safe = np.where(np.abs(s) > 1e-9, s, 1e-9)
                g = y / safe
                gs.append(g[2048:])
                sk = 2048
                den += np.sum(evaluate.pre(y[sk:]) ** 2)
                for j, bound in enumerate((g_net, g_max, np.inf)):
                    yo = s * np.clip(g, -bound, bound)
                    num[j] += np.sum(evaluate.pre(yo[sk:] - y[sk:]) ** 2)
                # the HQ form with the same per-sample gains as the first column
                yq = hq_product(s, np.clip(g, -g_net, g_net))
                num[3] += np.sum(evaluate.pre(yq[sk:] - y[sk:]) ** 2)
            gs = np.abs(np.concatenate(gs))
            v = 10 * np.log10(num / den + 1e-20)
            print("%+.0f | %.1f | %.1f | %.1f | %.1f | %.2f | %.4f" % (
                ddb, v[0], v[1], v[2], v[3], np.percentile(gs, 99.9), np.mean(gs > g_net)), flush=True)


if __name__ == "__main__":
    main()
