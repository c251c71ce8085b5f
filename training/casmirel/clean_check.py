#!/usr/bin/python3
"""A second check of clean speech for Casmirel's dynamic mode: the real recordings of pool speakers
that the trainer keeps out (its eight validation speakers and those given to --hold-speakers),
chained here from their own clips, independently of the training's streams and generators, and
run through the engine at default settings. The independent set decides; this adds speakers.

    training/casmirel/clean_check.py --model <dynamic.json or "embedded"> [--json out.json]
    training/casmirel/clean_check.py --method classical|ideal     # the running LTAS match / a flat curve

Per speaker: up to three items of 8 s, clips in file order with pauses of 0.15-0.7 s under a pink
floor 70 dB below the speech, at an active level of -32..-20 dBFS; long-term spectral deviation
against the input and active level change from 2 s on (heldout/metrics.py). Speaker means are the
units of the mean and its standard error.
"""
import argparse
import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from heldout import diagnose as D  # noqa: E402
from heldout import metrics as M  # noqa: E402
from synth import voices as sv  # noqa: E402

RATE = 48000
POOL = os.path.join(os.path.dirname(HERE), "data", "voices")
# the trainer's eight validation speakers (never trained on by any committed text) ...
UNSEEN = ("cs-viking2-4", "hw-HillBilly", "hw-Singer", "cs-hanoi-x", "nl-nowall-x", "hw-Classic",
          "en-viking2-x", "hw-British")
# ... and eight more kept out of the sixth round's runs on (well-balanced, several sources)
HELD = ("cs-linux-x", "cs-briefcase-x", "tp-ru", "hw-Mobster", "tp-fr", "nl-m", "tp-en", "en-elk-p")
SECONDS, ITEMS = 8.0, 3


def pink(n, rng):
    f = np.fft.rfftfreq(n, 1.0 / RATE)
    s = (rng.standard_normal(len(f)) + 1j * rng.standard_normal(len(f))) / np.sqrt(np.maximum(f, 20.0))
    x = np.fft.irfft(s, n)
    return x / (np.sqrt(np.mean(x ** 2)) + 1e-20)


def active_rms(x, block=960):
    m = len(x) // block
    p = np.mean(x[:m * block].reshape(m, block) ** 2, 1)
    return np.sqrt(np.mean(p[p > p.max() * 1e-3]))


def items(speaker, rng):
    rows = sorted(sv.load_pool(POOL, speakers=(speaker,)), key=lambda r: r["file"])
    out, cur, n = [], [], 0
    for r in rows:
        x = sv.load_clip(POOL, r).astype(np.float64)
        cur += [x, np.zeros(int(rng.uniform(0.15, 0.7) * RATE))]
        n += len(x) + len(cur[-1])
        if n >= SECONDS * RATE:
            out.append(np.concatenate(cur)[:int(SECONDS * RATE)])
            cur, n = [], 0
            if len(out) == ITEMS:
                break
    if not out and n >= 4.0 * RATE:           # a short speaker: one shorter item
        out.append(np.concatenate(cur))
    made = []
    for x in out:
        x = x * 10 ** (rng.uniform(-32, -20) / 20) / active_rms(x)
        made.append((x + pink(len(x), rng) * active_rms(x) * 10 ** (-70 / 20)).astype(np.float32))
    return made


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", default="embedded")
    ap.add_argument("--method", choices=("network", "classical", "ideal"), default="network")
    ap.add_argument("--build", default="build")
    ap.add_argument("--json", default=None)
    args = ap.parse_args()
    from casmirel import evaluate as ev
    eng = ev.Engine(D.tool(args.build, "casmirel"), dynamic=None if args.model == "embedded" else args.model)
    lt_ref = ev.reference_spectrum() if args.method == "classical" else None

    def render(x):
        if args.method == "classical":
            return D.casmirel_render(eng, x, track=ev.running_ltas_track(x, lt_ref))
        if args.method == "ideal":
            return D.casmirel_render(eng, x, curve=np.zeros(64))
        return D.casmirel_render(eng, x)
    per = {}
    for group, speakers in (("unseen", UNSEEN), ("held", HELD)):
        for k, spk in enumerate(speakers):
            rng = np.random.default_rng(700 + 31 * k + (group == "held"))
            rows = []
            for x in items(spk, rng):
                y = render(x)
                s = D.CASMIREL_SETTLE
                n = min(len(x), len(y))
                rows.append((M.ltsd(y[s:n], x[s:n]), M.active_level_change(y[s:n], x[s:n])))
            if rows:
                per[spk] = dict(group=group, items=len(rows), ltsd=float(np.mean([r[0] for r in rows])),
                                level=float(np.mean([r[1] for r in rows])))
    summary = {}
    for group in ("unseen", "held", "all"):
        v = [p for p in per.values() if group == "all" or p["group"] == group]
        d = np.array([p["ltsd"] for p in v])
        summary[group] = dict(speakers=len(v), items=int(sum(p["items"] for p in v)), ltsd=float(d.mean()),
                              ltsd_se=float(d.std(ddof=1) / np.sqrt(len(d))),
                              level=float(np.mean([p["level"] for p in v])))
    for spk, p in per.items():
        print("%-16s %-6s %d items  ltsd %.2f  level %+.2f" % (spk, p["group"], p["items"], p["ltsd"], p["level"]))
    for g, s in summary.items():
        print("%-6s %2d speakers %2d items  ltsd %.3f +- %.3f  level %+.2f" % (
            g, s["speakers"], s["items"], s["ltsd"], s["ltsd_se"], s["level"]))
    print("clean_check " + json.dumps(summary))
    if args.json:
        json.dump(dict(speakers=per, summary=summary), open(args.json, "w"), indent=1)


if __name__ == "__main__":
    main()
