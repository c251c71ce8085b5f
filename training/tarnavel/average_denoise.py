#!/usr/bin/python3
"""Writes the mean weights of denoise checkpoints as a checkpoint, or as a model text exported as the
plug-in ships it. The checkpoints must come from runs fine-tuned from one text (the presence path trained
with the decoder frozen and the sound held), so that their weights lie close enough for the mean to be a
network of the same kind: a run's tail (stochastic weight averaging) or several runs (a soup).

    training/tarnavel/average_denoise.py --out training/runs/avg/denoise/snap_tail.pt a.pt b.pt [c.pt ...]
    training/tarnavel/average_denoise.py --text-dir training/runs/avg/text \
        [--calibration-clips training/data/tarnavel/calclips_unseen_nx --voiced-budget 0] a.pt b.pt

A checkpoint written with --out is read like any snapshot (denoise_candidates.py finds snap_*.pt in
<runs>/denoise). --text-dir exports the mean with the presence calibrated as export.py does, or on the
given clips at the reference text's voiced share there less --voiced-budget (denoise_candidates.py's way).
Only checkpoints are averaged: a model text carries its calibration shift folded into the presence
layer, so its weights are not on the same footing as an uncalibrated snapshot's.
"""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import argparse  # noqa: E402
import os  # noqa: E402

import torch  # noqa: E402

from qvnn.trainloop import mean_state  # noqa: E402

TEXT = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                    "models", "tarnavel", "denoise_model.json")


def mean_of(paths):
    """The elementwise mean of the 'model' states of the checkpoints at paths."""
    if not paths:
        raise ValueError("no checkpoints to average")
    for p in paths:
        if not p.endswith(".pt"):
            raise ValueError("only checkpoints (.pt) are averaged, not %s" % p)
    states = [torch.load(p)["model"] for p in paths]
    keys = set(states[0])
    for p, s in zip(paths, states):
        if set(s) != keys or any(s[k].shape != states[0][k].shape for k in keys):
            raise ValueError("%s is not a checkpoint of the same network" % p)
    return mean_state(states)


def write_checkpoint(out, paths):
    d = os.path.dirname(os.path.abspath(out))
    os.makedirs(d, exist_ok=True)
    torch.save(dict(model=mean_of(paths), opt=None, state=dict(iteration=-1, averaged=list(paths))), out)
    return out


def write_text(text_dir, paths, calibration_clips=None, voiced_budget=None, reference=TEXT):
    """The mean exported as shipped into text_dir (denoise_model.json and its reference sequence)."""
    from tarnavel.export import export, voiced_bound
    from tarnavel.train import build
    model = build("denoise")
    model.load_state_dict(mean_of(paths))
    kw = {}
    if calibration_clips:
        if voiced_budget is None:
            raise ValueError("--calibration-clips needs --voiced-budget")
        kw = dict(calibration_clips=calibration_clips,
                  max_false=voiced_bound(reference, calibration_clips, voiced_budget)[0])
    os.makedirs(text_dir, exist_ok=True)
    export("denoise", model, text_dir, text_dir, **kw)
    return os.path.join(text_dir, "denoise_model.json")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", help="checkpoint file to write")
    ap.add_argument("--text-dir", help="folder to receive the mean as a shipped model text")
    ap.add_argument("--calibration-clips", default=None)
    ap.add_argument("--voiced-budget", type=float, default=None)
    ap.add_argument("--reference-text", default=TEXT, help="whose voiced share the calibration keeps")
    ap.add_argument("checkpoints", nargs="+")
    args = ap.parse_args()
    if not (args.out or args.text_dir):
        ap.error("give --out or --text-dir")
    torch.set_num_threads(1)
    if args.out:
        print("wrote the mean of %d to %s" % (len(args.checkpoints), write_checkpoint(args.out, args.checkpoints)))
    if args.text_dir:
        print(write_text(args.text_dir, args.checkpoints, args.calibration_clips, args.voiced_budget,
                         args.reference_text))


if __name__ == "__main__":
    main()
