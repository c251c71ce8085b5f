#!/usr/bin/python3
"""The denoise candidates' sound at the other strength settings on the validation clips: mean SI-SDR
gain over the Wiener baseline at level 0 and level 2 (amount 100), per SNR and overall, rendered
through the plug-in's engine as denoise_candidates.py renders level 1. Never run on held-out clips.

    training/tarnavel/denoise_levels.py --engine <build>/tools/tarnavel_render/qv_tarnavel_render \
        --clips training/data/tarnavel/valclips_unseen_nx --log <file>.jsonl --text <name>=<text> [...]

One JSON line per text and level goes to --log (texts already there are skipped); the Wiener
baseline per clip and level is cached beside the clips (wiener_levels.json).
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

from tarnavel import dsp  # noqa: E402
from tarnavel.dataset import EVAL_SNRS  # noqa: E402
from tarnavel.evaluate import ISOLATE, render, wiener  # noqa: E402

LEVELS = (0, 2)


def params(level):
    p = dict(ISOLATE, eq_toggle=0, denoising_amount=100)
    if level != 1:
        p.update(expert_toggle=1, noise_expert=level)
    return p


def clips_of(clips):
    with open(os.path.join(clips, "clips.json")) as f:
        return [m for m in json.load(f) if m["case"] == "denoise"]


def read(clips, name, tag):
    return sf.read(os.path.join(clips, "%s_%s.wav" % (name, tag)), dtype="float32")[0]


def baseline(clips, levels=LEVELS):
    """Wiener's SI-SDR improvement per clip and level, cached beside the clips."""
    path = os.path.join(clips, "wiener_levels.json")
    cache = {}
    if os.path.exists(path):
        with open(path) as f:
            cache = json.load(f)
    todo = [lv for lv in levels if str(lv) not in cache]
    if todo:
        meta = clips_of(clips)
        for lv in todo:
            row = {}
            for m in meta:
                mix, clean = read(clips, m["name"], "mix"), read(clips, m["name"], "clean")
                row[m["name"]] = float(dsp.si_sdr(wiener(mix, lv, 100), clean) - dsp.si_sdr(mix, clean))
            cache[str(lv)] = row
        with open(path, "w") as f:
            json.dump(cache, f)
    return cache


def measure(engine, text, clips, level, jobs=1):
    """Mean SI-SDR gain over Wiener (mean over the SNRs of the per-SNR means) at one level."""
    meta = clips_of(clips)
    base = baseline(clips)[str(level)]
    with ThreadPoolExecutor(jobs) as pool:
        outs = list(pool.map(lambda m: render(engine, os.path.join(clips, m["name"] + "_mix.wav"), params(level),
                                              text)[0], meta))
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
