#!/usr/bin/python3
"""Judges equaliser snapshots and texts on streams no run trains on, in seconds and without the engine: the
per-lane per-bin loss the runs train on (train.eq_lane_losses) at levels 1 and 0, on one fixed draw of lanes,
against a reference text on the very same lanes, split into the lanes of colourations lifting 70-260 Hz
(train.low_lift_lanes: boom, proximity, low peaks and shelves) and the others; the lanes of colourations lifting
somewhere above 2.5 kHz (harsh peaks, high lifts) are reported as a group of their own.

    training/tarnavel/eq_lanes.py --streams 'training/data/tarnavel/train/eqlong_3[23]?.npz,...' \
        --runs training/runs/teq8_F4,training/runs/teq8_F2 [--text other/eq_model.json] \
        --out judge.jsonl [--watch 40]

One JSON line per snapshot or text: dL<level> (mean difference against the reference over the low-lift
lanes) with its standard error seL<level>, dO<level> (the other lanes), dH<level> with seH<level> (the lanes
lifted above 2.5 kHz; they may be low-lift lanes too), dK<level> with seK<level> (the lanes lifted at
2.5-6 kHz, the harsh peaks' range: train.harsh_lift_lanes), and dA (the difference of the mean over
all lanes, levels 1 and 0 averaged). The lanes overlap within a stream, so the standard errors are too small
for a test; they tell the draw's scatter only. Streams a run reads must not be given here.
"""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import argparse
import glob
import json
import os
import sys
import time

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from tarnavel import export as E  # noqa: E402
from tarnavel import train as T  # noqa: E402

LEVELS = (1, 0)


def judge_batches(paths, n_batches=24, lanes=24, steps=128, seed=23):
    """The fixed draw: n_batches consecutive batches of the streams at paths (each lane runs on through
    its stream, as in training), the same on every call for the same arguments."""
    streams = []
    for p in paths:
        st = T.Stream(p, "eq")
        st.path, st.frame_scale = p, 1.0
        streams.append(st)
    draw = T.Lanes("eq", streams, lanes, steps, np.random.default_rng(seed))
    return [draw.next_batch() for _ in range(n_batches)]


def live_lanes(b):
    return (b["fr"].sum(-1) > 0).numpy()


def _lanes(batches, lanes_of):
    """Per live lane chunk of the draw: True where lanes_of (one of train's lane tests) marks it."""
    return np.concatenate([(lanes_of(b).numpy() > 0.5)[live_lanes(b)] for b in batches])


def low_lanes(batches):
    """Per live lane chunk of the draw: True where its colouration lifts 70-260 Hz (train.low_lift_lanes)."""
    return _lanes(batches, T.low_lift_lanes)


# bins from 2.5 kHz up to the top of the correction (bin k lies at k * 48000 / 2048 Hz)
HIGH_BINS = slice(107, None)


def high_lanes(batches):
    """Per live lane chunk of the draw: True where its colouration (mostly, by frame weight) lifts some bin
    above 2.5 kHz by 3 dB or more: harsh peaks, and high shelves or peaks of other draws."""
    return _lanes(batches, lambda b: T.lift_lanes(b, HIGH_BINS))


def harsh_lanes(batches):
    """Per live lane chunk of the draw: True where its colouration lifts some bin of 2.5-6 kHz by 3 dB or more
    (train.harsh_lift_lanes: the harsh peaks, without the lifts above 6 kHz that high_lanes also counts)."""
    return _lanes(batches, T.harsh_lift_lanes)


def lane_losses(model, batches, levels=LEVELS):
    """{level: per live lane chunk loss} of a network over the draw, its states carried from batch to batch."""
    u1, u2 = T.state_sizes("eq")
    h = (torch.zeros(batches[0]["fr"].shape[0], u1), torch.zeros(batches[0]["fr"].shape[0], u2))
    res = {lev: [] for lev in levels}
    with torch.no_grad():
        for b in batches:
            out, _, h = T.forward("eq", model, b, *h)
            keep = live_lanes(b)
            for lev in levels:
                fl, _ = T.eq_lane_losses(out, b, lev)
                res[lev].append(fl.numpy()[keep])
    return {lev: np.concatenate(v) for lev, v in res.items()}


def _mean_se(d, sel):
    mean = float(d[sel].mean()) if sel.any() else float("nan")
    se = float(d[sel].std(ddof=1) / np.sqrt(sel.sum())) if sel.sum() > 1 else float("nan")
    return mean, se


def compare(got, ref, low, high=None, harsh=None):
    """The judge's row for one network's lane losses against the reference's (lane_losses, low_lanes; with
    high (high_lanes) also dH and seH, with harsh (harsh_lanes) dK and seK)."""
    row = {}
    for lev in ref:
        d = got[lev] - ref[lev]
        if high is not None:
            row["dH%d" % lev], row["seH%d" % lev] = _mean_se(d, high)
        if harsh is not None:
            row["dK%d" % lev], row["seK%d" % lev] = _mean_se(d, harsh)
        row["dL%d" % lev], row["seL%d" % lev] = _mean_se(d, low)
        row["dO%d" % lev] = _mean_se(d, ~low)[0]
    row["dA"] = float(np.mean([(got[lev] - ref[lev]).mean() for lev in ref]))
    return row


def load_text(path):
    return E.load_text("eq", path).eval()


def load_snapshot(path):
    m = T.build("eq")
    m.load_state_dict(torch.load(path)["model"])
    return m.eval()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--streams", required=True, help="comma-separated globs of streams no run trains on")
    ap.add_argument("--ref", default="models/tarnavel/eq_model.json")
    ap.add_argument("--runs", default="", help="comma-separated run folders whose eq/snap_*.pt are judged")
    ap.add_argument("--text", action="append", default=[], help="also judge this model text")
    ap.add_argument("--out", required=True, help="JSON lines, appended; snapshots already there are skipped")
    ap.add_argument("--watch", type=float, default=0.0, help="minutes to keep judging new snapshots")
    ap.add_argument("--batches", type=int, default=24)
    ap.add_argument("--seed", type=int, default=23)
    ap.add_argument("--threads", type=int, default=1)
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    paths = [p for g in args.streams.split(",") for p in sorted(glob.glob(g))]      # in the order the globs give
    if not paths:
        raise SystemExit("no streams match --streams")
    batches = judge_batches(paths, args.batches, seed=args.seed)
    low = low_lanes(batches)
    high = high_lanes(batches)
    harsh = harsh_lanes(batches)
    ref = lane_losses(load_text(args.ref), batches)
    show = lambda sel: " / ".join("%.4f" % ref[lev][sel].mean() if sel.any() else "nan" for lev in LEVELS)
    print("%d streams, %d lane chunks, %d low-lift, %d lifted above 2.5 kHz, %d at 2.5-6 kHz; reference low %s "
          "other %s high %s harsh %s (levels %s)" % (
              len(paths), len(low), low.sum(), high.sum(), harsh.sum(), show(low), show(~low), show(high),
              show(harsh), " / ".join(map(str, LEVELS))), flush=True)
    done = set()
    if os.path.exists(args.out):
        with open(args.out) as f:
            done = {json.loads(line)["name"] for line in f if line.strip()}
    end = time.time() + 60 * args.watch
    while True:
        todo = [("text:" + t, t) for t in args.text]
        for d in filter(None, args.runs.split(",")):
            for p in sorted(glob.glob(os.path.join(d, "eq", "snap_*.pt"))):
                if time.time() - os.path.getmtime(p) > 10:
                    todo.append(("%s:%s" % (os.path.basename(d), os.path.basename(p)[5:11]), p))
        for name, p in todo:
            if name in done:
                continue
            got = lane_losses(load_text(p) if name.startswith("text:") else load_snapshot(p), batches)
            row = dict(name=name, path=p, **compare(got, ref, low, high, harsh))
            done.add(name)
            with open(args.out, "a") as f:
                f.write(json.dumps(row) + "\n")
            print(time.strftime("%H:%M:%S"), json.dumps(row), flush=True)
        if time.time() >= end:
            break
        time.sleep(30)


if __name__ == "__main__":
    main()
