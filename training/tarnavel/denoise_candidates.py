#!/usr/bin/python3
"""Measures denoise candidates through the plug-in's engine on the unseen-voice validation clips
(dataset.py --unseen-validation-clips: languages and voice variants that neither training nor the
held-out clips use, babble-only clips among the noise-only ones), never on the held-out clips, and
names the one to take further by a rule fixed before any candidate is measured.

    training/tarnavel/denoise_candidates.py --engine <build>/tools/tarnavel_render/qv_tarnavel_render \
        --runs training/runs/t27 --text models/tarnavel/denoise_model.json [--watch 70]

Every snapshot (snap_<iteration>.pt, and without --watch best.pt and checkpoint.pt) of
<runs>/denoise not yet measured is exported as the plug-in would ship it (export.py, the presence
calibration included) under <runs>/candidates/<name>/ and every clip is rendered at level 1, amount
100, with the presence trace. One JSON line per candidate goes to <runs>/candidates.jsonl:
SI-SDR improvement per SNR and its gain over the Wiener baseline, noise removed in pauses, clean
speech level change, and the gate: voiced frames passing, noise-only and music-only frames at or
below 0.95, the share of babble-only frames passing.

With --calibration-clips (dataset.py --calibration-clips: the unseen voices again, other
utterances and noise draws, more babble-only clips) every snapshot, and the reference text's network
(text-network), is exported with the presence calibrated on those clips instead (export.py
--calibration-clips, a 0.1 grid); --max-false text gives every candidate the reference text's own
share of noise-only passes there, text-per-kind its shares on the babble clips and on the other
noise clips each alone, so that a candidate's gain shows as voiced frames at the shipped text's
noise operating point (--false-scale s: s times those shares). Those candidates and their log go to
<runs>/candidates_clipcal[_kind][_x<s>].

Choice (`choose`): a candidate qualifies when its mean SI-SDR gain over Wiener is no more than
0.05 dB below the reference text's, pauses lose at most 0.5 dB, clean speech changes by less than
0.5 dB on average and music stays below the gate on 99 % of frames; among those the smallest shortfall on the
two gate goals (90 % voiced passing, 99 % noise-only below) wins, then the larger SI-SDR gain. It
is taken to the held-out clips only if that beats the reference text's shortfall, or equals it
with a larger SI-SDR gain. With --hold-sound a candidate must also denoise at least as well as the
reference text (no 0.05 dB allowance) and keep more noise-only frames below the gate than it does.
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

from tarnavel import dsp  # noqa: E402
from tarnavel.candidates import follow_snapshots  # noqa: E402
from tarnavel.dataset import OUT, EVAL_SNRS  # noqa: E402
from tarnavel.evaluate import (denoise_params, level_change, noise_removed, presence_of_frames, render,  # noqa: E402
                               wiener)
from tarnavel.presence import presence_frames  # noqa: E402

CLIPS = os.path.join(OUT, "valclips_unseen")
GATE = 0.95
VOICED_GOAL, NOISE_GOAL = 0.90, 0.99


def read(clips, name, tag):
    return sf.read(os.path.join(clips, "%s_%s.wav" % (name, tag)), dtype="float32")[0]


def baseline(clips, level=1):
    """Wiener's SI-SDR improvement per clip (amount 100), cached beside the clips (wiener.json at
    level 1, wiener_level<n>.json at the others)."""
    path = os.path.join(clips, "wiener.json" if level == 1 else "wiener_level%d.json" % level)
    if os.path.exists(path):
        with open(path) as f:
            return json.load(f)
    with open(os.path.join(clips, "clips.json")) as f:
        meta = [m for m in json.load(f) if m["case"] == "denoise"]
    out = {}
    for m in meta:
        mix, clean = read(clips, m["name"], "mix"), read(clips, m["name"], "clean")
        out[m["name"]] = float(dsp.si_sdr(wiener(mix, level, 100), clean) - dsp.si_sdr(mix, clean))
    with open(path, "w") as f:
        json.dump(out, f)
    return out


def measure(engine, text, clips=CLIPS):
    """Denoise and gate figures of one denoise text on the clips through the engine."""
    with open(os.path.join(clips, "clips.json")) as f:
        meta = [m for m in json.load(f) if m["case"] in ("denoise", "clean", "noise", "music")]
    base = baseline(clips)
    params = denoise_params(1, 100)
    net, wie, pauses, clean_change, voiced = {}, {}, [], [], {}
    noise, music, babble, fan, more = [], [], [], [], []
    for m in meta:
        wav = os.path.join(clips, m["name"] + "_mix.wav")
        out, pres = render(engine, wav, params, text, None, presence=m["case"] != "clean")
        mix = read(clips, m["name"], "mix")
        if m["case"] == "denoise":
            clean = read(clips, m["name"], "clean")
            net.setdefault(m["snr"], []).append(dsp.si_sdr(out, clean) - dsp.si_sdr(mix, clean))
            wie.setdefault(m["snr"], []).append(base[m["name"]])
            pauses.append(noise_removed(mix, out, clean))
            pf = presence_of_frames(pres)
            v = presence_frames(clean, len(pf))
            voiced.setdefault(m["snr"], []).append(pf[:len(v)][v] > GATE)
        elif m["case"] == "clean":
            clean_change.append(level_change(mix, out))
        else:
            p = pres[int(48000 / 1024):] > GATE          # from the second second on, as the evaluation
            (noise if m["case"] == "noise" else music).append(p)
            if m["case"] == "noise" and "babble" in m.get("noise", ()):
                babble.append(p)
            if m["case"] == "noise" and "fan" in m.get("noise", ()):
                fan.append(p)
            if m["case"] == "noise" and m["name"].startswith("noisemore"):
                more.append(p)
    cat = np.concatenate
    si = {str(s): float(np.mean(net[s])) for s in EVAL_SNRS}
    gain = float(np.mean([np.mean(net[s]) - np.mean(wie[s]) for s in EVAL_SNRS]))
    row = dict(sisdr=si, gain_over_wiener=gain, pauses=float(np.mean(pauses)),
               clean_mean=float(np.mean(clean_change)) if clean_change else 0.0,
               clean_worst=float(max(clean_change, key=abs)) if clean_change else 0.0,
               voiced={str(s): float(np.mean(cat(voiced[s]))) for s in EVAL_SNRS},
               voiced_all=float(np.mean(cat([cat(v) for v in voiced.values()]))),
               noise_below=float(1 - np.mean(cat(noise))), music_below=float(1 - np.mean(cat(music))),
               babble_pass=float(np.mean(cat(babble))) if babble else 0.0,
               fan_pass=float(np.mean(cat(fan))) if fan else 0.0)
    if more:        # the clips beside the set led by babble or fan (dataset.py --noise-clips)
        row["more_below"] = float(1 - np.mean(cat(more)))
    row["shortfall"] = shortfall(row)
    return row


def shortfall(row):
    return max(0.0, VOICED_GOAL - row["voiced_all"]) + max(0.0, NOISE_GOAL - row["noise_below"])


def qualifies(row, ref, hold_sound=False):
    allowance = 0.0 if hold_sound else 0.05
    ok = (row["gain_over_wiener"] >= ref["gain_over_wiener"] - allowance and row["pauses"] >= ref["pauses"] - 0.5
          and abs(row["clean_mean"]) < 0.5 and row["music_below"] >= 0.99)
    return ok and (not hold_sound or row["noise_below"] > ref["noise_below"])


def choose(rows, ref_name, hold_sound=False):
    """The candidate to take to the held-out clips (None: none beats the reference text)."""
    ref = next(r for r in rows if r["name"] == ref_name)
    ok = [r for r in rows if r["name"] != ref_name and qualifies(r, ref, hold_sound)]
    if not ok:
        return None
    best = min(ok, key=lambda r: (round(r["shortfall"], 4), -r["gain_over_wiener"]))
    if best["shortfall"] < ref["shortfall"] - 1e-4 or (abs(best["shortfall"] - ref["shortfall"]) <= 1e-4 and
                                                       best["gain_over_wiener"] > ref["gain_over_wiener"]):
        return best
    return None


def choose_gate(rows, ref_name, voiced_budget):
    """For candidates whose sound is the reference text's (a presence layer refitted or recalibrated,
    nothing else): the one keeping the most noise-only frames below the gate (then the more voiced
    frames) among those whose sound matches (SI-SDR gain over Wiener within 0.005 dB, pauses within
    0.05 dB), with music below the gate on 99 % of frames and at most `voiced_budget` + 0.005 fewer
    voiced frames passing than the reference text; None unless it keeps more noise below the gate
    than the reference text."""
    ref = next(r for r in rows if r["name"] == ref_name)
    ok = [r for r in rows if r["name"] != ref_name and abs(r["gain_over_wiener"] - ref["gain_over_wiener"]) <= 0.005
          and abs(r["pauses"] - ref["pauses"]) <= 0.05 and r["music_below"] >= 0.99
          and r["voiced_all"] >= ref["voiced_all"] - voiced_budget - 0.005]
    best = max(ok, key=lambda r: (round(r["noise_below"], 6), r["voiced_all"])) if ok else None
    return best if best and best["noise_below"] > ref["noise_below"] else None


def write_text(runs, name, path, calibration=None, folder="candidates"):
    """Exports a snapshot (or with a .json path, a model text's network) under <runs>/<folder>/<name>;
    calibration: export() arguments (calibration_clips, max_false) in place of its defaults."""
    from tarnavel.export import export, load_text
    from tarnavel.train import build
    if path.endswith(".json"):
        model = load_text("denoise", path)
    else:
        model = build("denoise")
        model.load_state_dict(torch.load(path)["model"])
    d = os.path.join(runs, folder, name)
    os.makedirs(d, exist_ok=True)
    export("denoise", model, d, d, **(calibration or {}))
    return os.path.join(d, "denoise_model.json")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", required=True)
    ap.add_argument("--runs", required=True)
    ap.add_argument("--text", action="append", default=[], help="also measure this model text (the first is "
                                                                 "the reference)")
    ap.add_argument("--clips", default=CLIPS)
    ap.add_argument("--watch", type=float, default=0.0, help="minutes to keep measuring new snapshots")
    ap.add_argument("--choose", action="store_true", help="only name the candidate the rule takes")
    ap.add_argument("--hold-sound", action="store_true",
                    help="--choose: no SI-SDR allowance, and more noise-only frames below the gate than the text")
    ap.add_argument("--calibration-clips", default=None,
                    help="export the snapshots with the presence calibrated on these clips (export.py "
                         "--calibration-clips; candidates and log under <runs>/candidates_clipcal), and "
                         "also the reference text's network calibrated the same way (text-network)")
    ap.add_argument("--max-false", default="0.01",
                    help="calibration bound: share of gate passes on the calibration's noise-only frames, or "
                         "'text': the reference text's own share there, or 'text-per-kind': the reference "
                         "text's own shares on the babble clips and on the other noise clips, each alone")
    ap.add_argument("--false-scale", type=float, default=1.0,
                    help="with --max-false text: a share this many times the reference text's (e.g. 0.5: a "
                         "stricter gate on noise, paid for in voiced frames where the voiced goal has room)")
    ap.add_argument("--voiced-budget", type=float, default=None,
                    help="calibrate instead to the fewest noise-only passes while passing at least the "
                         "reference text's own share of voiced frames on the calibration clips less this "
                         "(e.g. 0.03: three points of voiced frames spent on a stricter gate)")
    args = ap.parse_args()
    torch.set_num_threads(1)
    folder, calibration = "candidates", None
    if args.calibration_clips:
        from tarnavel.export import load_text, noise_passing, voiced_bound
        folder = "candidates_clipcal"
        if args.voiced_budget is not None:
            bound, own = voiced_bound(args.text[0], args.calibration_clips, args.voiced_budget)
            folder += "_vb%g" % args.voiced_budget
            print("reference text on the calibration clips: voiced %.4f, noise-only passing %.4f" % own[1:3],
                  flush=True)
        elif args.max_false.startswith("text"):
            per_kind = args.max_false == "text-per-kind"
            bound = noise_passing(load_text("denoise", args.text[0]), args.calibration_clips, per_kind)
            folder += "_kind" if per_kind else ""
            if args.false_scale != 1.0:
                scale = lambda v: v * args.false_scale
                bound = tuple(scale(v) for v in bound) if isinstance(bound, tuple) else scale(bound)
                folder += "_x%g" % args.false_scale
        else:
            bound = float(args.max_false)
        print("calibration bound: %s" % (bound,) if isinstance(bound, dict) else
              "calibration bound: %s of the noise-only frames passing" % (bound,), flush=True)
        calibration = dict(calibration_clips=args.calibration_clips, max_false=bound)
    log = os.path.join(args.runs, folder + ".jsonl")
    rows = []
    if os.path.exists(log):
        with open(log) as f:
            rows = [json.loads(line) for line in f if line.strip()]
    done = {r["name"] for r in rows}
    ref_name = "text:" + os.path.relpath(args.text[0]) if args.text else None
    if args.choose and args.voiced_budget is not None:
        best = choose_gate(rows, ref_name, args.voiced_budget)
        print(json.dumps(best) if best else "none beats " + ref_name)
        return
    if args.choose:
        best = choose(rows, ref_name, args.hold_sound)
        print(json.dumps(best) if best else "none beats " + ref_name)
        return

    def record(name, text):
        row = dict(name=name, text=text, **measure(args.engine, text, args.clips))
        with open(log, "a") as f:
            f.write(json.dumps(row) + "\n")
        rows.append(row)
        print("%-24s gain %.2f  si %s  pauses %.1f  clean %.2f/%.2f  voiced %.3f %s  noise %.4f  babble %.3f  "
              "fan %.3f  more %.4f  music %.3f  shortfall %.4f" % (
                  name, row["gain_over_wiener"], "/".join("%.2f" % v for v in row["sisdr"].values()), row["pauses"],
                  row["clean_mean"], row["clean_worst"], row["voiced_all"],
                  "/".join("%.2f" % v for v in row["voiced"].values()), row["noise_below"], row["babble_pass"],
                  row["fan_pass"], row.get("more_below", float("nan")), row["music_below"], row["shortfall"]),
              flush=True)
        done.add(name)

    for text in args.text:
        name = "text:" + os.path.relpath(text)
        if name not in done:
            record(name, text)
    if calibration and args.text and "text-network" not in done:
        record("text-network", write_text(args.runs, "text-network", args.text[0], calibration, folder))
    follow_snapshots(args.runs, "denoise", done, record,
                     lambda runs, name, path: write_text(runs, name, path, calibration, folder), args.watch)


if __name__ == "__main__":
    main()
