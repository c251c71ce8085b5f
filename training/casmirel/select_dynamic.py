#!/usr/bin/python3
"""Chooses among dynamic-mode candidates (checkpoints or model texts) through the plug-in, on
validation material only (never the held-out voices of evaluate.py), in two sets coloured and
switched like evaluate.py's clips, with more switching pairs and more of them across regions (a
low colouration after a high one and back):

  held back   the ten training voices the trainer holds back (the last ten voice groups);
  unseen      twenty espeak-ng voices of languages and voice variants that neither the trainer
              nor the held-out set use (synth.speech UNSEEN_LANGS x UNSEEN_VARIANTS), speaking the training
              vocabulary: voices no candidate has ever been trained on, so a candidate that
              leaves a voice worse than untouched after a colour switch shows here as it would
              on held-out voices. Several draws of the hard pairs (boxy->harsh, harsh->boomy)
              and twelve pumping clips (uncoloured, boxy, harsh, boomy) with level steps and
              pauses.

    training/casmirel/select_dynamic.py --engine build/tools/casmirel_render/qv_casmirel_render \
        models/casmirel/dynamic.json training/runs/c6/dynamic/snaps/*.pt [avg:a.pt,b.pt,...]

Per candidate, at default dynamic-mode settings, pooled over both sets: the static clips' mean
deviation (from 2 s on), the output level change on the uncoloured clips, every switching clip's
settled deviation against unprocessed (how many settle above it, the worst excess), and the
pumping measure's level and shape 95th percentiles over every window of every pumping clip.

Score (lower is better; goals first, each with a margin because held-out voices have come out
a little worse than validation ones):
  3 x the worst switching clip's excess over unprocessed (if above)
  + 12 x the mean over switching clips of the excess over unprocessed (if above)
  (both over the clips that switch to a colouration: after a switch to the uncoloured voice the
  unprocessed deviation is zero, which no curve can be below; those clips count in the means)
  + 3 x each pumping 95th percentile's excess over 0.9 dB
  + 3 x the uncoloured clips' level change beyond 0.8 dB
  + static mean + switching mean + half the shape 95th percentile.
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
UNSEEN_FOLDER = os.path.join(C.DATA, "val_unseen")
PAIRS = (("boxy", "harsh"), ("harsh", "boomy"), ("boomy", "harsh"), ("harsh", "boxy"), ("nasal", "boomy"),
         ("thin", "harsh"), ("boomy", "thin"), ("dull", "boxy"), ("flat", "harsh"), ("telephone", "boomy"),
         ("boxy", "dull"), ("flat", "boomy"))


UNSEEN_PAIRS = (("boxy", "harsh"), ("harsh", "boomy"), ("boxy", "harsh"), ("harsh", "boomy"), ("boxy", "harsh"),
                ("harsh", "boomy"), ("boxy", "harsh"), ("harsh", "boomy"), ("boomy", "harsh"), ("harsh", "boxy"),
                ("boxy", "nasal"), ("nasal", "boxy"), ("thin", "harsh"), ("boomy", "dull"), ("dull", "boomy"),
                ("boxy", "telephone"), ("flat", "harsh"), ("flat", "boxy"), ("harsh", "flat"), ("boomy", "flat"),
                ("thin", "nasal"), ("nasal", "thin"), ("dull", "boxy"), ("boomy", "thin"))


def unseen_voices(utterances=6, seed=6060):
    """One spec list per unseen voice (synth.speech UNSEEN_*; Casmirel's further training languages
    kept out as well)."""
    from synth import speech as sp
    return sp.unseen_voice_specs(utterances, seed, also_avoid_langs=C.EXTRA_LANGS)


def validation_voices(n=10):
    """The voices train.py holds back for validation: the last n of its sorted voice groups."""
    groups = defaultdict(list)
    for s in C.voice_specs(False):
        groups[s["voice"]].append(s)
    return [groups[k] for k in sorted(groups)[-n:]]


def material():
    """[(set name, folder, clips, pumping clips)] for the held-back and the unseen voices."""
    voices = validation_voices()
    clips = E.build_clips(per_kind=2, folder=FOLDER, voices=voices, pairs=PAIRS, seed=9090)
    pump = E.build_pumping_clips(folder=FOLDER, voices=voices, seed=9191)
    unseen = None if os.path.exists(os.path.join(UNSEEN_FOLDER, "pumping.json")) else unseen_voices()
    clips2 = E.build_clips(per_kind=1, folder=UNSEEN_FOLDER, voices=unseen, pairs=UNSEEN_PAIRS, seed=6161)
    pump2 = E.build_pumping_clips(folder=UNSEEN_FOLDER, voices=unseen, seed=6262,
                                  kinds=("flat", "boxy", "harsh", "boomy"), per_kind=3)
    return [("held back", FOLDER, clips, pump), ("unseen", UNSEEN_FOLDER, clips2, pump2)]


def text_for(candidate, tmp):
    if candidate.endswith(".json"):
        return os.path.abspath(candidate)
    import torch
    from qvnn import architectures as A
    from qvnn.trainloop import mean_state
    from casmirel import export as X
    torch.set_num_threads(1)
    model = A.casmirel_model()
    if candidate.startswith("avg:"):
        # The mean of several checkpoints' weights (late checkpoints of one run lie close together;
        # their mean is often steadier than any one of them).
        model.load_state_dict(mean_state([torch.load(p)["model"] for p in candidate[4:].split(",")]))
    else:
        model.load_state_dict(torch.load(candidate)["model"])
    folder = tempfile.mkdtemp(prefix="sel_", dir=tmp)
    X.export("dynamic", model, folder, folder)
    return os.path.join(folder, "dynamic.json")


def measure(engine, sets, tmp, workers):
    def static_case(folder, out_dir, c):
        name = c["name"]
        clean = sf.read(os.path.join(folder, name + "_clean.wav"), dtype="float32")[0]
        mix = sf.read(os.path.join(folder, name + "_mix.wav"), dtype="float32")[0]
        out = engine.run(os.path.join(folder, name + "_mix.wav"), os.path.join(out_dir, name + ".wav"))
        start = 2 * C.RATE
        return c["kind"], E.deviation(out, clean, start), E.deviation(mix, clean, start), \
            E.level_db(out[start:], mix[start:])

    def switch_case(folder, out_dir, c):
        name = c["name"]
        clean = sf.read(os.path.join(folder, name + "_clean.wav"), dtype="float32")[0]
        mix = sf.read(os.path.join(folder, name + "_mix.wav"), dtype="float32")[0]
        out = engine.run(os.path.join(folder, name + "_mix.wav"), os.path.join(out_dir, name + ".wav"))
        times, dev = E.switch_deviations(out, clean)
        return c["kind"], E.settled_deviation(times, dev), E.settled_deviation(*E.switch_deviations(mix, clean))

    def pump_case(folder, out_dir, c):
        name = c["name"]
        mix = sf.read(os.path.join(folder, name + "_mix.wav"), dtype="float32")[0]
        ref = sf.read(os.path.join(folder, name + "_ref.wav"), dtype="float32")[0]
        o1 = engine.run(os.path.join(folder, name + "_mix.wav"), os.path.join(out_dir, name + "_m.wav"))
        o2 = engine.run(os.path.join(folder, name + "_ref.wav"), os.path.join(out_dir, name + "_r.wav"))
        return E.pumping(o1, mix, o2, ref, c["segments"])

    st, sw, pu, per_set = [], [], [], {}
    with ThreadPoolExecutor(workers) as ex:
        for set_name, folder, clips, pump in sets:
            out_dir = os.path.join(tmp, set_name.replace(" ", "_"))
            os.makedirs(out_dir, exist_ok=True)
            s1 = list(ex.map(lambda c: static_case(folder, out_dir, c), [c for c in clips if not c["switch"]]))
            s2 = list(ex.map(lambda c: switch_case(folder, out_dir, c), [c for c in clips if c["switch"]]))
            s3 = list(ex.map(lambda c: pump_case(folder, out_dir, c), pump))
            ex_set = [s - u for k, s, u in s2 if not k.endswith("->flat")]
            per_set[set_name] = dict(
                static=float(np.mean([d for k, d, _, _ in s1 if k != "flat"])),
                switch=float(np.mean([s for _, s, _ in s2])), above=int(sum(e > 0 for e in ex_set)),
                worst_excess=float(max(ex_set)),
                shape_p95=float(np.percentile(np.concatenate([p[1] for p in s3]), 95)),
                level_p95=float(np.percentile(np.abs(np.concatenate([p[0] for p in s3])), 95)),
                per_switch=[[k, round(s - u, 2)] for k, s, u in s2],
                per_pump=[[c["name"], round(float(np.percentile(p[1], 95)), 2)] for c, p in zip(pump, s3)])
            st += s1
            sw += s2
            pu += s3
    lv = np.abs(np.concatenate([p[0] for p in pu]))
    sh = np.concatenate([p[1] for p in pu])
    excess = [s - u for k, s, u in sw if not k.endswith("->flat")]
    r = dict(static=float(np.mean([d for k, d, _, _ in st if k != "flat"])),
             flat_level=float(np.mean([lvl for k, _, _, lvl in st if k == "flat"])),
             switch=float(np.mean([s for _, s, _ in sw])), switch_unprocessed=float(np.mean([u for _, _, u in sw])),
             above=int(sum(e > 0 for e in excess)), worst_excess=float(max(excess)),
             level_p95=float(np.percentile(lv, 95)), shape_p95=float(np.percentile(sh, 95)), sets=per_set)
    r["score"] = (3 * max(r["worst_excess"], 0.0) + 12 * float(np.mean([max(e, 0.0) for e in excess])) +
                  3 * max(r["shape_p95"] - 0.9, 0.0) + 3 * max(r["level_p95"] - 0.9, 0.0) +
                  3 * max(abs(r["flat_level"]) - 0.8, 0.0) +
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
    sets = material()
    tmp = tempfile.mkdtemp(prefix="casmirel_select_")
    results = {}
    print("| candidate | static | switch (unproc.) | above | worst excess | level p95 | shape p95 | flat level "
          "| unseen: above, worst, shape p95 | score |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for cand in args.candidates:
        engine = E.Engine(os.path.abspath(args.engine), None, text_for(cand, tmp))
        r = measure(engine, sets, tmp, args.workers)
        results[cand] = r
        u = r["sets"]["unseen"]
        print("| %s | %.2f | %.2f (%.2f) | %d | %+.2f | %.2f | %.2f | %+.2f | %d, %+.2f, %.2f | %.3f |" % (
            label(cand), r["static"], r["switch"], r["switch_unprocessed"], r["above"], r["worst_excess"],
            r["level_p95"], r["shape_p95"], r["flat_level"], u["above"], u["worst_excess"], u["shape_p95"],
            r["score"]), flush=True)
        out = args.out or "select.json"
        with open(out, "w") as f:
            json.dump(results, f, indent=1)
    best = min(results, key=lambda k: results[k]["score"])
    print("best: %s (score %.3f)" % (best, results[best]["score"]))


if __name__ == "__main__":
    main()
