#!/usr/bin/python3
"""Writes an equaliser text with its corrections made stronger (or weaker) by a constant: the last
layer (ConvOut4, linear, one output per band) has its weights and bias multiplied by s, so every band
attenuation the network gives is s times what it was; the holder's limits, level scaling and smoothing
act on the scaled values as on any output.

    training/tarnavel/eq_scale.py --text models/tarnavel/eq_model.json --scale 1.08 \
        --runs training/runs/teq_S --name scale_108

With --from-band b only bands b..127 are scaled (b = 30: from about 700 Hz, where the "eq_expert" levels 0
and 1 take the network's values alike; below it level 0 takes them at 1.0 and level 1 at 0.8, so stronger
lows over-correct at level 0).

With --region b0:b1:s (repeatable) the bands b0..b1-1 (even bounds) are scaled by s through the same
Dense units, each region by its own factor (above or below 1), e.g. --region 30:64:1.12 --region
64:128:0.92 for stronger corrections over 0.7-2.5 kHz and weaker ones above.

The text goes to <runs>/candidates/<name>/eq_model.json (with its reference sequence beside it), where
eq_candidates.py measures it (--text) like any candidate.
"""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import argparse  # noqa: E402
import os  # noqa: E402

import torch  # noqa: E402

from qvnn import export as qx  # noqa: E402
from tarnavel.dsp import BANDS  # noqa: E402
from tarnavel.export import export  # noqa: E402
from tarnavel.train import build  # noqa: E402


def region_scaled(text, regions):
    """The text's network with the Dense units of band positions b0 // 2 .. b1 // 2 - 1 scaled by s for
    every (b0, b1, s) of regions (see scaled for the Dense layer's units)."""
    model = build("eq")
    qx.load_text_into(model, text)
    with torch.no_grad():
        dense = model.layer("Dense")
        pos = torch.arange(dense.units) // 3
        for b0, b1, s in regions:
            units = (pos >= b0 // 2) & (pos < b1 // 2)
            dense.kernel[:, units] *= s
            dense.bias[units] *= s
    return model


def parse_region(v):
    b0, b1, s = v.split(":")
    return int(b0), int(b1), float(s)


def scaled(text, s, from_band=None):
    """The text's network with its corrections s times as strong; from_band (even): only the bands from
    that one up, through the decoder's Dense layer, whose 192 units are 64 band positions x 3 (position p
    feeds bands 2p and 2p + 1 and, through the kernel-3 convolutions after it, their neighbours). The
    layers after it are ReLU, a tanh that works near its linear part and a linear one, so the band outputs
    follow the scale closely (slopes within about 0.03 of s two bands past the boundary, 1.00 below it)."""
    if from_band is not None:
        return region_scaled(text, [(from_band, BANDS, s)])
    model = build("eq")
    qx.load_text_into(model, text)
    with torch.no_grad():
        for q in model.layer("ConvOut4").parameters():
            q.mul_(s)
    return model


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--text", default="models/tarnavel/eq_model.json")
    ap.add_argument("--scale", type=float, default=None)
    ap.add_argument("--region", action="append", default=[], type=parse_region,
                    help="b0:b1:s, bands b0..b1-1 (even bounds) scaled by s through the Dense layer; repeatable")
    ap.add_argument("--runs", required=True)
    ap.add_argument("--name", required=True)
    ap.add_argument("--from-band", type=int, default=None,
                    help="scale only the bands from this one up (0..127, even), through the decoder's Dense layer")
    args = ap.parse_args()
    torch.set_num_threads(1)
    d = os.path.join(args.runs, "candidates", args.name)
    os.makedirs(d, exist_ok=True)
    if args.region:
        if args.scale is not None or args.from_band is not None:
            raise SystemExit("--region goes without --scale and --from-band")
        model = region_scaled(args.text, args.region)
    elif args.scale is None:
        raise SystemExit("--scale or --region is needed")
    else:
        model = scaled(args.text, args.scale, args.from_band)
    export("eq", model, d, d)
    print(os.path.join(d, "eq_model.json"))


if __name__ == "__main__":
    main()
