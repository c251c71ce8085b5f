#!/usr/bin/python3
"""Compares two equaliser texts clip by clip through the engine: for every colouration, the mean of
the per-clip differences of the deviation ratio (second text minus first) and its standard error,
at full amount and the levels asked for. A colouration whose mean difference stands two standard
errors (--spread) above zero got worse beyond the clips' own spread.

    training/tarnavel/eq_compare.py --engine <build>/tools/tarnavel_render/qv_tarnavel_render \
        --old models/tarnavel/eq_model.json --new <candidate>/eq_model.json [--clips <folder>] [--levels 1,0]

The default clips are the held-out ones (evaluate.py's); pass --clips for validation clips.
"""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import argparse
import json
import os
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import soundfile as sf

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from tarnavel import evaluate  # noqa: E402


def ratio(engine, clips, name, text, level):
    wav = os.path.join(clips, name + "_mix.wav")
    mix = sf.read(wav, dtype="float32")[0]
    clean = sf.read(os.path.join(clips, name + "_clean.wav"), dtype="float32")[0]
    out, _ = evaluate.render(engine, wav, evaluate.eq_params(level), None, text)
    return evaluate.rms_dev(out, clean) / evaluate.rms_dev(mix, clean)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", required=True)
    ap.add_argument("--old", required=True)
    ap.add_argument("--new", required=True)
    ap.add_argument("--clips", default=evaluate.EVAL)
    ap.add_argument("--levels", default="1,0")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--spread", type=float, default=2.0, help="standard errors above zero that count as worse")
    args = ap.parse_args()
    with open(os.path.join(args.clips, "clips.json")) as f:
        meta = [m for m in json.load(f) if m["case"] == "eq" and m["colouration"] != "flat"]
    pool = ThreadPoolExecutor(args.jobs)
    for level in (int(v) for v in args.levels.split(",")):
        jobs = {(m["name"], t): pool.submit(ratio, args.engine, args.clips, m["name"], t, level)
                for m in meta for t in (args.old, args.new)}
        for col in sorted({m["colouration"] for m in meta}):
            d = np.array([jobs[(m["name"], args.new)].result() - jobs[(m["name"], args.old)].result()
                          for m in meta if m["colouration"] == col])
            se = d.std(ddof=1) / np.sqrt(len(d)) if len(d) > 1 else float("nan")
            flag = "  worse" if d.mean() > args.spread * se else ""
            print("level %d %-10s mean difference %+.3f  standard error %.3f%s" % (level, col, d.mean(), se, flag),
                  flush=True)


if __name__ == "__main__":
    main()
