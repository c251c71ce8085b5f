#!/usr/bin/python3
"""The denoise candidates' sound at the other strength settings on the validation clips: mean SI-SDR
gain over the Wiener baseline at level 0 and level 2 (amount 100), per SNR and overall, rendered
through the plug-in's engine as denoise_candidates.py renders level 1. Never run on held-out clips.

    training/tarnavel/denoise_levels.py --engine <build>/tools/tarnavel_render/qv_tarnavel_render \
        --clips training/data/tarnavel/valclips_unseen_nx --log <file>.jsonl --text <name>=<text> [...]

One JSON line per text and level goes to --log (texts already there are skipped); the Wiener
baseline per clip and level is cached beside the clips (denoise_candidates.baseline).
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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from tarnavel import dsp  # noqa: E402
from tarnavel.dataset import EVAL_SNRS  # noqa: E402
from tarnavel.denoise_candidates import baseline, read  # noqa: E402
from tarnavel.evaluate import denoise_params, render  # noqa: E402


def clips_of(clips):
    with open(os.path.join(clips, "clips.json")) as f:
        return [m for m in json.load(f) if m["case"] == "denoise"]


def measure(engine, text, clips, level, jobs=1):
    """Mean SI-SDR gain over Wiener (mean over the SNRs of the per-SNR means) at one level."""
    meta = clips_of(clips)
    base = baseline(clips, level)
    params = denoise_params(level)
    with ThreadPoolExecutor(jobs) as pool:
        outs = list(pool.map(lambda m: render(engine, os.path.join(clips, m["name"] + "_mix.wav"), params, text)[0],
                             meta))
    net, wie = {}, {}
    for m, out in zip(meta, outs):
        mix, clean = read(clips, m["name"], "mix"), read(clips, m["name"], "clean")
        net.setdefault(m["snr"], []).append(dsp.si_sdr(out, clean) - dsp.si_sdr(mix, clean))
        wie.setdefault(m["snr"], []).append(base[m["name"]])
    per = {str(s): float(np.mean(net[s]) - np.mean(wie[s])) for s in EVAL_SNRS}
    return dict(gain_over_wiener=float(np.mean(list(per.values()))), per_snr=per)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", required=True)
    ap.add_argument("--clips", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--text", action="append", default=[], help="name=path of a denoise model text")
    ap.add_argument("--levels", default="0,2")
    ap.add_argument("--jobs", type=int, default=1)
    args = ap.parse_args()
    levels = [int(v) for v in args.levels.split(",")]
    done = set()
    if os.path.exists(args.log):
        with open(args.log) as f:
            done = {(r["name"], r["level"]) for r in map(json.loads, filter(str.strip, f))}
    for item in args.text:
        name, path = item.split("=", 1)
        for lv in levels:
            if (name, lv) in done:
                continue
            row = dict(name=name, text=path, level=lv, **measure(args.engine, path, args.clips, lv, args.jobs))
            with open(args.log, "a") as f:
                f.write(json.dumps(row) + "\n")
            print("%-28s level %d  gain over Wiener %.3f  per SNR %s" % (
                name, lv, row["gain_over_wiener"], " / ".join("%.2f" % v for v in row["per_snr"].values())),
                flush=True)


if __name__ == "__main__":
    main()
