#!/usr/bin/python3
"""Refits the FET network's 24 output weights for fixed GRU weights.

    training/zerrina/refit_output.py weights.json refit.json [--high 2 --sweep-weight 2]

The output is linear in them, so for a given GRU the weights that minimise the weighted sum of
the segments' pre-emphasised error-to-signal ratios are a least-squares problem; it is solved
within the weight bounds (-0.63 ... +0.70) with the behavioural reference points as heavily
weighted extra rows. With --log the segments are reweighted by their current ratio a few times
(iteratively reweighted least squares for the mean of the log ratios, so that quiet segments
count as much as loud ones, as train.py --log).
"""
import argparse
import os
import sys

import numpy as np
import torch
from scipy import optimize

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
import jfet  # noqa: E402
import train  # noqa: E402


def hidden(net, x):
    with torch.no_grad():
        h, _ = net.gru(torch.from_numpy(np.ascontiguousarray(x, np.float32)).unsqueeze(-1))
    return h.double().numpy()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("weights")
    ap.add_argument("out")
    ap.add_argument("--data", default=os.path.join(train.DATA, "train_v5_2400_4096_0.25_0.15.npz"))
    ap.add_argument("--segments", type=int, default=480)
    ap.add_argument("--length", type=int, default=2048)
    ap.add_argument("--high", type=float, default=2.0)
    ap.add_argument("--sweep-weight", type=float, default=2.0)
    ap.add_argument("--log", action="store_true")
    ap.add_argument("--anchor-weight", type=float, default=30.0)
    a = ap.parse_args()
    torch.set_num_threads(1)
    net = train.Net()
    train.load(net, a.weights)
    z = np.load(a.data)
    # Every fifth segment from the end of the set: the part train.py's validation does not use.
    sel = np.arange(len(z["x"]) - 1, 255, -5)[: a.segments]
    x, t, k = z["x"][sel, : a.length], z["y"][sel, : a.length].astype(np.float64), z["k"][sel]
    w = train.segment_weights(torch.from_numpy(x), torch.from_numpy(k), a.high, a.sweep_weight).numpy()
    H = hidden(net, x)  # [S, N, 24]
    pre = lambda v: v[:, 1:] - 0.85 * v[:, :-1]  # noqa: E731
    Hp = H[:, 1:] - 0.85 * H[:, :-1]
    tp = pre(t)
    energy = np.sum(tp ** 2, 1) + 1e-10
    levels = np.array([l for l, _ in jfet.REFERENCE])
    want = np.array([r for _, r in jfet.REFERENCE])
    Ha = hidden(net, np.repeat(levels[:, None], 13, 1))[:, 12]  # [5, 24]
    w_out = net.out.weight.detach().double().numpy()[0]

    def ratios(v):
        return np.sum((Hp @ v - tp) ** 2, 1) / energy

    print("before: mean ratio %.2f dB, mean log %.2f dB" % (
        10 * np.log10(np.sum(w * ratios(w_out)) / w.sum()), 10 * np.sum(w * np.log10(ratios(w_out))) / w.sum()))
    seg_w = w.copy()
    v = w_out
    for it in range(4 if a.log else 1):
        if a.log:
            seg_w = w / np.maximum(ratios(v), 1e-7)
        s = np.sqrt(seg_w / energy / seg_w.sum())
        A = (Hp * s[:, None, None]).reshape(-1, 24)
        b = (tp * s[:, None]).reshape(-1)
        # Reference rows: relative error, scaled like train.py's anchor term.
        sa = np.sqrt(a.anchor_weight / len(levels)) / np.abs(want)
        A = np.vstack([A, Ha * sa[:, None]])
        b = np.concatenate([b, want * sa])
        res = optimize.lsq_linear(A, b, bounds=(train.LO, train.HI), lsmr_tol="auto", method="bvls")
        v = res.x
        print("iteration %d: mean ratio %.2f dB, mean log %.2f dB, references %s" % (
            it, 10 * np.log10(np.sum(w * ratios(v)) / w.sum()), 10 * np.sum(w * np.log10(ratios(v))) / w.sum(),
            np.round(Ha @ v, 4).tolist()), flush=True)
    with torch.no_grad():
        net.out.weight.copy_(torch.from_numpy(v[None].astype(np.float32)))
    train.export(net, a.out)
    print("wrote", a.out)


if __name__ == "__main__":
    main()
