#!/usr/bin/python3
"""Sharpens a reverb network's band outputs with an exact edit of its last, linear layer: every band
output o becomes k o - p (k - 1), so cuts deeper than p nepers get deeper and shallower ones shallower
(p is the fixed point). For k > 0 the output stays a monotone function of the original one; with
k >= 1 and p >= 0 an output at or below 0 (no cut, e.g. at Sensitivity 0) stays at or below 0.

    training/brisquelpro/edit_output.py --gain 1.3 --fixed-point 0.5 --out runs/x/variant0/best.pt \
        runs/a/variant0/val_164.pt
    training/brisquelpro/export_variant.py --variant 0 --runs runs/x --checkpoint best.pt ...

The input may be a model text or a checkpoint; the result is a checkpoint (the trainer's layout) for
score_texts.py and export_variant.py.
"""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import argparse  # noqa: E402
import os  # noqa: E402

import torch  # noqa: E402

from brisquelpro.export_variant import load_weights  # noqa: E402

LAST = "layer_list.27"          # ConvOut4: 16 -> 1, linear, shared by the 128 band positions


def sharpen(state, gain, fixed_point):
    """The state dict with the band outputs o mapped to gain * o - fixed_point * (gain - 1)."""
    out = {k: v.clone() for k, v in state.items()}
    out[LAST + ".kernel"] = state[LAST + ".kernel"] * gain
    out[LAST + ".bias"] = state[LAST + ".bias"] * gain - fixed_point * (gain - 1.0)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--gain", type=float, required=True, help="k: slope of the new output against the old")
    ap.add_argument("--fixed-point", type=float, default=0.0, help="p (nepers): the output left unchanged")
    ap.add_argument("--out", required=True, help="checkpoint to write (e.g. <run>/variant<N>/best.pt)")
    ap.add_argument("weights", help="model text or checkpoint")
    args = ap.parse_args()
    if args.gain <= 0 or args.fixed_point < 0:
        raise SystemExit("need --gain > 0 and --fixed-point >= 0")
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    torch.save(dict(model=sharpen(load_weights(args.weights), args.gain, args.fixed_point), figures={}), args.out)


if __name__ == "__main__":
    main()
