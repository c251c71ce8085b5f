#!/usr/bin/python3
"""Writes the mean weights of equaliser checkpoints (all fine-tuned from one text, so their weights
stay close enough for a mean to be a network of the same kind) as a model text to measure.

    training/tarnavel/average_eq.py --runs training/runs/t32avg --name mean_a_b a.pt b.pt [c.pt ...]
    training/tarnavel/eq_candidates.py --engine <render> --runs training/runs/t32avg \
        --text models/tarnavel/eq_model.json --text training/runs/t32avg/candidates/mean_a_b/eq_model.json

The text goes to <runs>/candidates/<name>/eq_model.json (with its reference sequence beside it).
"""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import argparse  # noqa: E402

import torch  # noqa: E402

from tarnavel.eq_candidates import write_text  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", required=True, help="folder whose candidates/<name>/ receives the text")
    ap.add_argument("--name", required=True)
    ap.add_argument("checkpoints", nargs="+", help="checkpoint files (.pt with a 'model' state)")
    args = ap.parse_args()
    torch.set_num_threads(1)
    print(write_text(args.runs, args.name, list(args.checkpoints)))


if __name__ == "__main__":
    main()
