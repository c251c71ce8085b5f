#!/usr/bin/python3
"""Chooses among dynamic-mode candidates (checkpoints or model texts) through the plug-in, on
validation material: the ten training voices the trainer holds back (never the held-out voices
of evaluate.py), coloured and switched like evaluate.py's clips, with more switching pairs and
more of them across regions (a low colouration after a high one and back).

    training/casmirel/select_dynamic.py --engine build/tools/casmirel_render/qv_casmirel_render \
        models/casmirel/dynamic.json training/runs/c6/dynamic/snaps/*.pt [avg:a.pt,b.pt,...]

Per candidate, at default dynamic-mode settings: the static clips' mean deviation (from 2 s on),
the output level change on the uncoloured clips, every switching clip's settled deviation
against unprocessed (and how many settle above it, by how much), and the pumping measure's
level and shape 95th percentiles. A candidate's score puts the goals first: the worst switching
clip's excess over unprocessed, the pumping percentiles' excess over 1 dB, then the means.
Prints a table and writes the figures to --out (select.json).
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
import tempfile
from collections import defaultdict
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import soundfile as sf

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from casmirel import common as C  # noqa: E402
from casmirel import evaluate as E  # noqa: E402

FOLDER = os.path.join(C.DATA, "val_eval")
PAIRS = (("boxy", "harsh"), ("harsh", "boomy"), ("boomy", "harsh"), ("harsh", "boxy"), ("nasal", "boomy"),
         ("thin", "harsh"), ("boomy", "thin"), ("dull", "boxy"), ("flat", "harsh"), ("telephone", "boomy"),
         ("boxy", "dull"), ("flat", "boomy"))


def validation_voices(n=10):
    """The voices train.py holds back for validation: the last n of its sorted voice groups."""
    groups = defaultdict(list)
    for s in C.voice_specs(False):
        groups[s["voice"]].append(s)
    return [groups[k] for k in sorted(groups)[-n:]]


def material():
    voices = validation_voices()
    clips = E.build_clips(per_kind=2, folder=FOLDER, voices=voices, pairs=PAIRS, seed=9090)
    pump = E.build_pumping_clips(folder=FOLDER, voices=voices, seed=9191)
    return clips, pump


def text_for(candidate, tmp):
    if candidate.endswith(".json"):
        return os.path.abspath(candidate)
    import torch
    from qvnn import architectures as A
    from casmirel import export as X
    torch.set_num_threads(1)
    model = A.casmirel_model()
    if candidate.startswith("avg:"):
        # The mean of several checkpoints' weights (late checkpoints of one run lie close together;
        # their mean is often steadier than any one of them).
        states = [torch.load(p)["model"] for p in candidate[4:].split(",")]
        model.load_state_dict({k: sum(st[k].float() for st in states) / len(states) if states[0][k].is_floating_point()
                               else states[0][k] for k in states[0]})
    else:
        model.load_state_dict(torch.load(candidate)["model"])
    folder = tempfile.mkdtemp(prefix="sel_", dir=tmp)
    X.export("dynamic", model, folder, folder)
    return os.path.join(folder, "dynamic.json")


def measure(engine, clips, pump, tmp, workers):
    def static_case(c):
        name = c["name"]
        clean = sf.read(os.path.join(FOLDER, name + "_clean.wav"), dtype="float32")[0]
        mix = sf.read(os.path.join(FOLDER, name + "_mix.wav"), dtype="float32")[0]
        out = engine.run(os.path.join(FOLDER, name + "_mix.wav"), os.path.join(tmp, name + ".wav"))
        start = 2 * C.RATE
        return c["kind"], E.deviation(out, clean, start), E.deviation(mix, clean, start), \
            E.level_db(out[start:], mix[start:])

    def switch_case(c):
        name = c["name"]
        clean = sf.read(os.path.join(FOLDER, name + "_clean.wav"), dtype="float32")[0]
        mix = sf.read(os.path.join(FOLDER, name + "_mix.wav"), dtype="float32")[0]
        out = engine.run(os.path.join(FOLDER, name + "_mix.wav"), os.path.join(tmp, name + ".wav"))
        pad, win, step = C.RATE // 4, C.RATE, C.RATE // 4
        starts = list(range(pad, len(clean) - pad - win, step))[-8:]      # windows of the last 2 s
        return c["kind"], float(np.mean([E.deviation(out, clean, s, s + win) for s in starts])), \
            float(np.mean([E.deviation(mix, clean, s, s + win) for s in starts]))

    def pump_case(c):
        name = c["name"]
        mix = sf.read(os.path.join(FOLDER, name + "_mix.wav"), dtype="float32")[0]
        ref = sf.read(os.path.join(FOLDER, name + "_ref.wav"), dtype="float32")[0]
        o1 = engine.run(os.path.join(FOLDER, name + "_mix.wav"), os.path.join(tmp, name + "_m.wav"))
        o2 = engine.run(os.path.join(FOLDER, name + "_ref.wav"), os.path.join(tmp, name + "_r.wav"))
        return E.pumping(o1, mix, o2, ref, c["segments"])

    with ThreadPoolExecutor(workers) as ex:
        st = list(ex.map(static_case, [c for c in clips if not c["switch"]]))
        sw = list(ex.map(switch_case, [c for c in clips if c["switch"]]))
        pu = list(ex.map(pump_case, pump))
    lv = np.abs(np.concatenate([p[0] for p in pu]))
    sh = np.concatenate([p[1] for p in pu])
    excess = [s - u for _, s, u in sw]
    r = dict(static=float(np.mean([d for k, d, _, _ in st if k != "flat"])),
             flat_level=float(np.mean([lvl for k, _, _, lvl in st if k == "flat"])),
             switch=float(np.mean([s for _, s, _ in sw])), switch_unprocessed=float(np.mean([u for _, _, u in sw])),
             above=int(sum(e > 0 for e in excess)), worst_excess=float(max(excess)),
             level_p95=float(np.percentile(lv, 95)), shape_p95=float(np.percentile(sh, 95)),
             per_switch={k: round(s - u, 2) for k, s, u in sw})
    r["score"] = (3 * max(r["worst_excess"], 0.0) + sum(max(e, 0.0) for e in excess) +
                  3 * max(r["shape_p95"] - 1.0, 0.0) + 3 * max(r["level_p95"] - 1.0, 0.0) +
                  r["static"] + r["switch"] + 0.5 * r["shape_p95"])
    return r


def label(candidate):
    if candidate.startswith("avg:"):
        return "mean of " + " ".join(os.path.basename(p) for p in candidate[4:].split(","))
    return os.path.basename(candidate)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", required=True)
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--out", default=None)
    ap.add_argument("candidates", nargs="+")
    args = ap.parse_args()
    clips, pump = material()
    tmp = tempfile.mkdtemp(prefix="casmirel_select_")
    results = {}
    print("| candidate | static | switch (unproc.) | above | worst excess | level p95 | shape p95 | flat level | score |")
    print("|---|---|---|---|---|---|---|---|---|")
    for cand in args.candidates:
        engine = E.Engine(os.path.abspath(args.engine), None, text_for(cand, tmp))
        r = measure(engine, clips, pump, tmp, args.workers)
        results[cand] = r
        print("| %s | %.2f | %.2f (%.2f) | %d | %+.2f | %.2f | %.2f | %+.2f | %.3f |" % (
            label(cand), r["static"], r["switch"], r["switch_unprocessed"], r["above"], r["worst_excess"],
            r["level_p95"], r["shape_p95"], r["flat_level"], r["score"]), flush=True)
    out = args.out or "select.json"
    with open(out, "w") as f:
        json.dump(results, f, indent=1)
    best = min(results, key=lambda k: results[k]["score"])
    print("best: %s (score %.3f)" % (best, results[best]["score"]))


if __name__ == "__main__":
    main()
