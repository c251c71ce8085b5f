#!/usr/bin/python3
"""Writes a trained Brisquel room network as its model text with reference cases.

    training/brisquel/export.py --room medium            # the best checkpoint of that room
    training/brisquel/export.py --room medium --latest   # the latest one

Outputs:
  models/brisquel/<room>.json                     the model text (one line, no "tests" member)
  tests/models/brisquel_reference/<room>.json     three input/output cases (with carried recurrent
                                                  state) that the model library must reproduce
The cases use Brisquel's control range (Sensitivity/100 and Reduction/100 in 0..1).
"""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))

from brisquelpro.export_variant import export_variant  # noqa: E402

RUNS = os.path.join(os.path.dirname(HERE), "runs", "brisquel")
ROOMS = ("small", "medium", "large")
MODELS = os.path.join(ROOT, "models", "brisquel")
REFS = os.path.join(ROOT, "tests", "models", "brisquel_reference")
CONTROLS = ((0.5, 1.0), (1.0, 0.5), (0.2, 0.0))


def export_room(room, model, models_dir=MODELS, refs_dir=REFS):
    return export_variant(None, model, models_dir, refs_dir, name=room, controls=CONTROLS)


def load_checkpoint(room, runs=RUNS, name="best.pt"):
    import torch
    from brisquelpro.model import build
    model = build()
    model.load_state_dict(torch.load(os.path.join(runs, room, name))["model"])
    return model


def load_best(room, runs=RUNS):
    return load_checkpoint(room, runs)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--room", required=True, choices=ROOMS)
    ap.add_argument("--runs", default=RUNS)
    ap.add_argument("--models", default=MODELS)
    ap.add_argument("--refs", default=REFS)
    ap.add_argument("--latest", action="store_true", help="export the latest checkpoint instead of best.pt")
    ap.add_argument("--checkpoint", default=None, help="this file of the run's folder (e.g. val_<iteration>.pt)")
    args = ap.parse_args()
    model = load_checkpoint(args.room, args.runs, args.checkpoint or ("checkpoint.pt" if args.latest else "best.pt"))
    export_room(args.room, model, args.models, args.refs)


if __name__ == "__main__":
    main()
