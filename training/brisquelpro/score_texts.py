#!/usr/bin/python3
"""Scores model texts or checkpoints of one variant on validation clips with the trainer's figures
and rule (train.validation_figures / validation_score), one line each, and optionally as JSON.

    training/brisquelpro/score_texts.py --variant 0 --late-goal -16.2 --late-penalty 1.0 \
        --val-extra training/data/brisquelpro/mix/val_more models/brisquelpro/variant0.json runs/x/variant0/best.pt

Each input is scored on every folder apart (--val, then each --val-extra) and on all of them
together ("all").
"""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import argparse  # noqa: E402
import json  # noqa: E402
import os  # noqa: E402

import numpy as np  # noqa: E402
import torch  # noqa: E402

from brisquelpro import train as tr  # noqa: E402
from brisquelpro.dataset import load_clips  # noqa: E402
from brisquelpro.export_variant import load_weights  # noqa: E402
from brisquelpro.model import build  # noqa: E402


def merged(parts):
    """Figures of several clip folders as one: the class means and the dry figures weighted by
    their clip counts (`n` per class, `n_dry`, `n_late`)."""
    out = {}
    classes = {}
    for f in parts:
        for k, v in f["classes"].items():
            classes.setdefault(k, []).append((v, f["counts"][k]))
    out["classes"] = {k: sum(v * n for v, n in l) / sum(n for _, n in l) for k, l in classes.items()}
    out["gain"] = float(np.mean(list(out["classes"].values())))
    out["worst"] = min(out["classes"].values())
    for key, n in (("late", "n_late"), ("dry", "n_dry"), ("lsc", "n_dry")):
        tot = sum(f[n] for f in parts)
        out[key] = sum(f[key] * f[n] for f in parts) / tot if tot else 0.0
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--variant", type=int, required=True, choices=range(5))
    ap.add_argument("--val", default=os.path.join(tr.DATA, "mix", "val"))
    ap.add_argument("--val-extra", action="append", default=[])
    ap.add_argument("--late-goal", type=float, default=None)
    ap.add_argument("--late-penalty", type=float, default=0.5)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--json", default=None, help="write every input's figures here")
    ap.add_argument("inputs", nargs="+")
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    folders = [args.val] + args.val_extra
    sets = [[c for c in load_clips(d) if c["cls"] in tr.VAL_CLASSES[args.variant]] for d in folders]
    results = {}
    for p in args.inputs:
        m = build()
        m.load_state_dict(load_weights(p))
        m.eval()
        parts = []
        for d, clips in zip(folders, sets):
            with torch.no_grad():
                f = tr.validation_figures(m, args.variant, clips)
            f["counts"] = {k: sum(1 for c in clips if c["cls"] == k) for k in f["classes"]}
            f["n_dry"] = sum(1 for c in clips if c["cls"] == "dry")
            f["n_late"] = sum(1 for c in clips if c["cls"] != "dry")
            f["score"] = tr.validation_score(f, args.late_goal, args.late_penalty)
            parts.append(f)
        res = {os.path.basename(os.path.normpath(d)): f for d, f in zip(folders, parts)}
        if len(parts) > 1:
            a = merged(parts)
            a["score"] = tr.validation_score(a, args.late_goal, args.late_penalty)
            res["all"] = a
        results[p] = res
        for name, f in res.items():
            print("%s [%s] score %+.4f gain %+.4f late %.2f dry %+.3f lsc %.3f | %s" % (
                p, name, f["score"], f["gain"], f["late"], f["dry"], f["lsc"],
                " ".join("%s %+.3f" % (k, v) for k, v in f["classes"].items())), flush=True)
    if args.json:
        with open(args.json, "w") as fh:
            json.dump(results, fh, indent=1)


if __name__ == "__main__":
    main()
