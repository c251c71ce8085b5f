#!/usr/bin/python3
"""The mean of several sets of weights of the impulse network fine-tuned from one text (trainer
checkpoints or snapshots, and model texts such as the committed one), written as a checkpoint that
score.py --checkpoint and export.py read. Neighbouring checkpoints of one run swing by up to
0.5 dB on the validation clips; their mean keeps what they share.

    training/drevnik/average.py --out runs/avg/best_score.pt runs/c/snap_00400.pt runs/c/snap_00650.pt \
        models/drevnik/base_model.json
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


def load_state(path):
    """The network's weights from a checkpoint (.pt) or a model text (.json)."""
    if path.endswith(".json"):
        from drevnik.export import load_text
        return load_text(path).state_dict()
    return torch.load(path)["model"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True, help="checkpoint file to write")
    ap.add_argument("inputs", nargs="+", help="checkpoints (.pt) or model texts (.json)")
    args = ap.parse_args()
    torch.set_num_threads(1)
    states = [load_state(p) for p in args.inputs]
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    torch.save(dict(model=mean_state(states), opt=None, state=dict(iteration=-1, averaged=args.inputs)), args.out)
    print("wrote the mean of %d to %s" % (len(states), args.out))


if __name__ == "__main__":
    main()
