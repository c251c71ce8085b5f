#!/usr/bin/python3
"""Averages the weights of checkpoints of one variant that were fine-tuned from the same text, and
scores the average on the validation clips beside each of them (the trainer's validation score).

    training/brisquelpro/average_weights.py --variant 1 --out runs/avg runs/a/variant1/best.pt runs/b/variant1/best.pt
    training/brisquelpro/export_variant.py --variant 1 --runs runs/avg --checkpoint best.pt ...

The average is written as <out>/variant<N>/best.pt; keep it only if it scores above each input.
An input may also be a model text (.json, e.g. the committed variant0.json), and one given twice
counts twice (a weighted mean); each distinct input is scored once, or not at all with --no-inputs.
"""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import argparse  # noqa: E402
import json  # noqa: E402
import os  # noqa: E402

import torch  # noqa: E402

from brisquelpro import train as tr  # noqa: E402
from brisquelpro.dataset import load_clips  # noqa: E402
from brisquelpro.model import build  # noqa: E402
from qvnn.trainloop import mean_state  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--variant", type=int, required=True, choices=range(5))
    ap.add_argument("--out", required=True, help="run folder for the average")
    ap.add_argument("--val", default=os.path.join(tr.DATA, "mix", "val"))
    ap.add_argument("--late-goal", type=float, default=None)
    ap.add_argument("--late-penalty", type=float, default=0.5)
    ap.add_argument("--no-inputs", action="store_true", help="score only the average")
    ap.add_argument("checkpoints", nargs="+")
    args = ap.parse_args()
    torch.set_num_threads(1)
    clips = [c for c in load_clips(args.val) if c["cls"] in tr.VAL_CLASSES[args.variant]]
    from brisquelpro.export_variant import load_weights
    loaded = {p: load_weights(p) for p in args.checkpoints}
    states = [loaded[p] for p in args.checkpoints]

    def score(sd, name):
        m = build()
        m.load_state_dict(sd)
        m.eval()
        with torch.no_grad():
            f = tr.validation_figures(m, args.variant, clips)
        f["score"] = tr.validation_score(f, args.late_goal, args.late_penalty)
        print(name, json.dumps({k: (round(v, 3) if isinstance(v, float) else v) for k, v in f.items()}), flush=True)
        return f
    for p, s in ([] if args.no_inputs else loaded.items()):
        score(s, p)
    avg = mean_state(states)
    f = score(avg, "average")
    os.makedirs(os.path.join(args.out, "variant%d" % args.variant), exist_ok=True)
    torch.save(dict(model=avg, figures=f), os.path.join(args.out, "variant%d" % args.variant, "best.pt"))


if __name__ == "__main__":
    main()
