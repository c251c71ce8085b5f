#!/usr/bin/python3
"""Measures equaliser candidates through the plug-in's engine on the equaliser validation clips
(training voices, new sentences and draws: dataset.py --eq-validation-clips), never on the
held-out clips, so that the one to export is chosen without looking at the held-out set.

    training/tarnavel/eq_candidates.py --engine <build>/tools/tarnavel_render/qv_tarnavel_render \
        --runs training/runs/tarnavel_eqlong [--text models/tarnavel/eq_model.json] [--watch 75]

Every snapshot (snap_<iteration>.pt, best.pt, checkpoint.pt) of <runs>/eq not yet measured is
written as a model text under <runs>/candidates/<name>/ and every clip is rendered with it at
amount 100 and level 1 (flat clips also at levels 0 and 2). One JSON line per candidate goes to
<runs>/candidates.jsonl: the deviation ratio (after / before) per colouration, its mean over the
colourations and the flat clips' deviation (the worst clip per level; flat_clips holds each one).
--watch keeps measuring new snapshots for that many minutes. --average measures the mean weights of
the snapshots named (training/tarnavel/average_eq.py writes means of checkpoints of different runs).

Every row also keeps each clip's ratio at levels 1 and 0, so that a candidate can be held against
the reference text (the first --text) clip by clip. --choose names the candidate the rule takes:
no colouration worse than the reference text beyond the clips' spread at either level (the mean of
the per-clip differences at most two standard errors above zero, or --spread of them), flat input made worse by less
than 1 dB at every level on the mean over the flat clips (as the held-out table gives it) and no
more than the reference text changes them beyond their spread (--flat-worst: every flat clip under
1 dB); among those the lowest mean ratio at level 1, taken further only if it is
below the reference text's.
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

import numpy as np
import soundfile as sf
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from qvnn.trainloop import mean_state  # noqa: E402
from tarnavel.candidates import follow_snapshots  # noqa: E402
from tarnavel.dataset import OUT  # noqa: E402
from tarnavel.evaluate import eq_params, render, rms_dev  # noqa: E402

CLIPS = os.path.join(OUT, "valclips_eq")


def measure(engine, text, clips=CLIPS):
    """Deviation figures of one equaliser text on the clips of `clips` through the engine."""
    with open(os.path.join(clips, "clips.json")) as f:
        meta = [m for m in json.load(f) if m["case"] == "eq"]
    per = {}
    flat = {0: [], 1: [], 2: []}
    per_clip, flat_clips = {}, {}
    for m in meta:
        wav = os.path.join(clips, m["name"] + "_mix.wav")
        mix = sf.read(wav, dtype="float32")[0]
        clean = sf.read(os.path.join(clips, m["name"] + "_clean.wav"), dtype="float32")[0]
        out, _ = render(engine, wav, eq_params(), None, text)
        before, after = rms_dev(mix, clean), rms_dev(out, clean)
        if m["colouration"] == "flat":
            flat[1].append(after)
            for level in (0, 2):
                o, _ = render(engine, wav, eq_params(level), None, text)
                flat[level].append(rms_dev(o, clean))
            flat_clips[m["name"]] = {str(level): flat[level][-1] for level in (0, 1, 2)}
            continue
        r = per.setdefault(m["colouration"], dict(before=[], after=[]))
        r["before"].append(before)
        r["after"].append(after)
        o0, _ = render(engine, wav, eq_params(0), None, text)
        per_clip[m["name"]] = dict(colouration=m["colouration"], r1=after / before, r0=rms_dev(o0, clean) / before)
    ratio = {k: float(np.mean(v["after"]) / np.mean(v["before"])) for k, v in per.items()}
    return dict(ratio=ratio, mean=float(np.mean(list(ratio.values()))),
                flat={str(k): float(np.max(v)) for k, v in flat.items() if v}, clips=per_clip,
                flat_clips=flat_clips)


def paired(row, ref):
    """Per colouration and level: (mean of the per-clip ratio differences row - ref, standard error)."""
    out = {}
    for key in ("r1", "r0"):
        for col in sorted({c["colouration"] for c in ref["clips"].values()}):
            d = np.array([row["clips"][n][key] - c[key] for n, c in ref["clips"].items() if c["colouration"] == col])
            se = d.std(ddof=1) / np.sqrt(len(d)) if len(d) > 1 else 0.0
            out[(key, col)] = (float(d.mean()), float(se))
    return out


def worse(row, ref, spread=2.0):
    """The colourations (level, name) the row makes worse than ref beyond `spread` standard errors."""
    return [k for k, (m, se) in paired(row, ref).items() if m > spread * se]


def flat_paired(row, ref):
    """Per level: (mean of the flat clips' differences row - ref in dB, standard error)."""
    out = {}
    for level in ("0", "1", "2"):
        d = np.array([row["flat_clips"][n][level] - c[level] for n, c in ref["flat_clips"].items()])
        out[level] = (float(d.mean()), float(d.std(ddof=1) / np.sqrt(len(d))) if len(d) > 1 else 0.0)
    return out


def flat_means(row):
    """Per level: the mean change of the flat clips (dB), the figure the held-out table gives."""
    return {level: float(np.mean([c[level] for c in row["flat_clips"].values()])) for level in ("0", "1", "2")}


def flat_ok(row, ref, worst=False, spread=2.0):
    """Flat input within the limit. worst: every flat clip under 1 dB at every level (the tenth and
    eleventh rounds' reading). Otherwise the figure the held-out table gives, the mean over the flat
    clips, under 1 dB at every level, and the flat clips not changed more than by the reference text
    beyond `spread` standard errors of their differences at any level: the worst single clip is a property
    of its voices as much as of the text (the reference itself changes a dark unseen voice by 2.8 dB
    while the mean stays at 0.83)."""
    if worst:
        return max(row["flat"].values()) < 1.0
    return max(flat_means(row).values()) < 1.0 and all(m <= spread * se for m, se in flat_paired(row, ref).values())


def choose(rows, ref_name, flat_worst=False, spread=2.0):
    ref = next(r for r in rows if r["name"] == ref_name)
    ok = [r for r in rows if r["name"] != ref_name and "clips" in r and not worse(r, ref, spread)
          and flat_ok(r, ref, flat_worst, spread)]
    best = min(ok, key=lambda r: r["mean"]) if ok else None
    return best if best is not None and best["mean"] < ref["mean"] else None


def write_text(runs, name, path):
    """The snapshot at path (or the mean of the weights of a list of snapshots) as a model text."""
    from tarnavel.export import export
    from tarnavel.train import build
    model = build("eq")
    paths = path if isinstance(path, list) else [path]
    model.load_state_dict(mean_state([torch.load(p)["model"] for p in paths]))
    d = os.path.join(runs, "candidates", name)
    os.makedirs(d, exist_ok=True)
    export("eq", model, d, d)
    return os.path.join(d, "eq_model.json")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", required=True)
    ap.add_argument("--runs", required=True)
    ap.add_argument("--text", action="append", default=[], help="also measure this model text")
    ap.add_argument("--clips", default=CLIPS)
    ap.add_argument("--watch", type=float, default=0.0, help="minutes to keep measuring new snapshots")
    ap.add_argument("--choose", action="store_true", help="only name the candidate the rule takes")
    ap.add_argument("--flat-worst", action="store_true",
                    help="--choose: every flat clip under 1 dB (the earlier reading) instead of the mean and the "
                         "clip-by-clip guard against the reference")
    ap.add_argument("--spread", type=float, default=2.0,
                    help="--choose: standard errors of the per-clip differences a colouration (and the flat clips) "
                         "may stand above the reference")
    ap.add_argument("--average", action="append", default=[],
                    help="comma-separated snapshot names of <runs>/eq whose mean weights to measure")
    args = ap.parse_args()
    torch.set_num_threads(1)
    log = os.path.join(args.runs, "candidates.jsonl")
    done, rows = set(), []
    if os.path.exists(log):
        with open(log) as f:
            rows = [json.loads(line) for line in f if line.strip()]
        done = {r["name"] for r in rows}
    if args.choose:
        ref_name = "text:" + os.path.relpath(args.text[0])
        ref = next(r for r in rows if r["name"] == ref_name)
        for r in rows:
            if r is not ref and "clips" in r:
                fm = {lv: round(m, 3) for lv, m in flat_means(r).items()} \
                    if "flat_clips" in r else None
                fp = " ".join("L%s %+.3f (%.3f)" % (lv, m, se) for lv, (m, se) in flat_paired(r, ref).items()) \
                    if "flat_clips" in r and "flat_clips" in ref else ""
                print("%-28s mean %.4f  flat worst %s  flat mean %s  flat against ref %s  worse: %s" % (
                    r["name"], r["mean"], r["flat"], fm, fp, ", ".join(
                        "%s level %s" % (c, k[1]) for k, c in worse(r, ref, args.spread)) or "none"))
        best = choose(rows, ref_name, args.flat_worst, args.spread)
        print("chosen:", best["name"] if best else "none beats " + ref_name)
        return

    def record(name, text):
        row = dict(name=name, text=text, **measure(args.engine, text, args.clips))
        with open(log, "a") as f:
            f.write(json.dumps(row) + "\n")
        print("%-28s mean %.3f  %s  flat %s" % (name, row["mean"], " ".join(
            "%s %.2f" % kv for kv in sorted(row["ratio"].items())), row["flat"]), flush=True)
        done.add(name)

    for text in args.text:
        name = "text:" + os.path.relpath(text)
        if name not in done:
            record(name, text)
    for names in args.average:
        parts = names.split(",")
        name = "mean_" + "_".join(q.replace("snap_", "") for q in parts)
        if name not in done:
            record(name, write_text(args.runs, name, [os.path.join(args.runs, "eq", q + ".pt") for q in parts]))
    follow_snapshots(args.runs, "eq", done, record, write_text, args.watch)


if __name__ == "__main__":
    main()
