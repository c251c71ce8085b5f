#!/usr/bin/python3
"""What the equaliser does to flat (uncoloured) speech, and how that depends on the voice.

    training/tarnavel/eq_flat_study.py --engine <build>/tools/tarnavel_render/qv_tarnavel_render \
        --text models/tarnavel/eq_model.json [--levels 0,1] [--out study.json]

Every clean reference of the equaliser clip sets (unseen-voice validation, training-voice validation,
held-out) is flat input of its voices: each is rendered through the engine's equaliser at the levels
given and its change measured as the flat clips are (evaluate.rms_dev). Beside it, the long-term
1/3-octave shape of each clip and of single utterances of the training, further and unseen voice
pools: the tilt (mean level of 1-4 kHz against 200-500 Hz, dB) places a clip's voices against the
range the equaliser was trained on. The unseen 12-per-colouration set's flat clips are traced back to
the utterances (voice, pitch) they were made of by replaying its draw."""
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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from tarnavel import dataset as ds  # noqa: E402
from tarnavel.dataset import utterance_tilt as tilt  # noqa: E402
from tarnavel.evaluate import eq_params, render, rms_dev  # noqa: E402

SETS = ("valclips_eq_unseen12", "valclips_eq", "eval")


def pool_tilts(specs, n, seed):
    """Tilts of n utterances drawn from the specs (rendered or cached), one per utterance."""
    return [dict(voice=s["voice"], pitch=s.get("pitch", s.get("f0")), tilt=t) for s, t in ds.drawn_tilts(specs, n, seed)]


def unseen12_flat_voices():
    """Replays the unseen 12-per-colouration set's draw, noting the utterances of its flat clips."""
    specs = ds.unseen_specs(200, 6565)
    pool = ds.speech_pool(specs)
    used = []
    get = pool.get
    pool.get = lambda i: (used.append(i), get(i))[1]
    rng = np.random.default_rng(31415)
    voices = {}
    for kind in ds.COLOURATIONS:
        for k in range(12):
            used.clear()
            ds.eq_clip(rng, pool, kind)
            if kind == "flat":
                voices["eq_flat_%02d" % k] = [dict(voice=specs[i]["voice"], pitch=specs[i]["pitch"],
                                                   tilt=tilt(get(i))) for i in used]
    return voices


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", required=True)
    ap.add_argument("--text", required=True)
    ap.add_argument("--levels", default="0,1")
    ap.add_argument("--out", default=None)
    args = ap.parse_args()
    levels = [int(v) for v in args.levels.split(",")]
    result = dict(text=args.text, clips={}, pools={})
    for name in SETS:
        d = os.path.join(ds.OUT, name)
        with open(os.path.join(d, "clips.json")) as f:
            meta = [m for m in json.load(f) if m["case"] == "eq"]
        for m in meta:
            wav = os.path.join(d, m["name"] + "_clean.wav")
            clean = sf.read(wav, dtype="float32")[0]
            row = dict(set=name, colouration=m["colouration"], tilt=tilt(clean))
            for level in levels:
                o, _ = render(args.engine, wav, eq_params(level), None, args.text)
                row["L%d" % level] = rms_dev(o, clean)
            result["clips"]["%s/%s" % (name, m["name"])] = row
        print("rendered", name, flush=True)
    result["flat_voices"] = unseen12_flat_voices()
    result["pools"]["training"] = pool_tilts(ds.train_specs(), 300, 1)
    result["pools"]["further"] = pool_tilts(ds.more_specs(), 200, 2)
    result["pools"]["unseen"] = pool_tilts(ds.unseen_specs(200, 6565), 200, 3)
    if args.out:
        with open(args.out, "w") as f:
            json.dump(result, f, indent=1)
    summarise(result, levels)


def summarise(result, levels):
    for name in SETS:
        rows = [r for r in result["clips"].values() if r["set"] == name]
        t = np.array([r["tilt"] for r in rows])
        for level in levels:
            v = np.array([r["L%d" % level] for r in rows])
            print("%-22s level %d: clean refs %3d, change mean %.2f, > 1 dB %2d, worst %.2f; corr(tilt, change) %+.2f"
                  % (name, level, len(v), v.mean(), (v > 1).sum(), v.max(), np.corrcoef(t, v)[0, 1]))
        print("%-22s tilt 5/50/95 %%: %s" % (name, " ".join("%.1f" % q for q in np.percentile(t, [5, 50, 95]))))
    for k, rows in result["pools"].items():
        t = np.array([r["tilt"] for r in rows])
        print("pool %-10s utterances %3d, tilt 1/5/50/95/99 %%: %s" % (
            k, len(t), " ".join("%.1f" % q for q in np.percentile(t, [1, 5, 50, 95, 99]))))
    for k, v in sorted(result["flat_voices"].items()):
        print(k, "; ".join("%s p%s %.1f" % (u["voice"], u["pitch"], u["tilt"]) for u in v))


if __name__ == "__main__":
    main()
