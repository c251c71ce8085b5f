#!/usr/bin/python3
"""Writes an equaliser validation set built like the held-out clips in what can be copied without
their voices: espeak-ng languages related to the held-out ones (af beside nl, nb beside da, sk beside
pl, and is, lv) that no Tarnavel stream or clip set uses, spoken by the unseen-validation variants at
the held-out clips' speed and pitch ranges; a sixth of the utterances from flite (its training voices
with new sentences: the held-out clips hold flite's awb at that share, and every other validation
set is espeak-ng alone); the validation vocabulary (neither training nor held-out words); voices no
darker than the training talkers' 5th percentile of tilt, as in the matched set.

    training/tarnavel/eq_kin.py [--out training/data/tarnavel/valclips_eq_kin]
    training/tarnavel/eq_kin.py --bright -14 --out training/data/tarnavel/valclips_eq_bright

More clips of the colourations earlier candidates lost on held-out (boom 24, harsh and proximity 18),
12 of the others and 12 flat. clips.json keeps, per clip, the voices of its four sentences (engine,
voice, espeak pitch or flite f0), so that a candidate's change can be read by engine and language.
"""
import argparse
import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from synth import speech as sp  # noqa: E402
from synth.text import SentenceMaker  # noqa: E402
from tarnavel import dataset as ds  # noqa: E402

KIN_LANGS = ("af", "nb", "sk", "is", "lv")
FLITE_SHARE = 0.15
COUNTS = dict(boom=24, harsh=18, proximity=18)


def kin_specs(count=200, seed=8181):
    rng = np.random.default_rng(seed)
    words = SentenceMaker(seed + 1, held_out=False, validation=True)
    used = set(sp.TRAIN_LANGS + sp.HELDOUT_LANGS) | set(ds.EXTRA_LANGS) | set(ds.MORE_LANGS) | set(ds.UNSEEN_LANGS)
    assert not used & set(KIN_LANGS)
    flite = list(sp.TRAIN_FLITE) + ["kal"]
    specs = []
    for _ in range(count):
        text = words.text(int(rng.integers(1, 4)))
        if sp.have_flite() and rng.random() < FLITE_SHARE:
            specs.append(dict(engine="flite", voice=flite[rng.integers(len(flite))],
                              stretch=round(float(rng.uniform(0.8, 1.3)), 2), f0=int(rng.integers(90, 200)), text=text))
        else:
            var = ds.UNSEEN_VARIANTS[rng.integers(len(ds.UNSEEN_VARIANTS))]
            specs.append(dict(engine="espeak", voice=KIN_LANGS[rng.integers(len(KIN_LANGS))] + "+" + var,
                              speed=int(rng.integers(120, 221)), pitch=int(rng.integers(30, 71)), text=text))
    return specs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=os.path.join(ds.OUT, "valclips_eq_kin"))
    ap.add_argument("--seed", type=int, default=24601)
    ap.add_argument("--bright", type=float, default=None,
                    help="instead of the tilt floor: only espeak-ng utterances at least this bright (tilt, dB), from "
                         "these voices and the matched set's 480 unseen-validation utterances, beside the flite ones "
                         "(the held-out espeak-ng voices average -10 dB, the unseen variants -19)")
    args = ap.parse_args()
    import soundfile as sf
    if os.path.exists(os.path.join(args.out, "clips.json")):
        print("exists:", args.out)
        return
    specs = kin_specs()
    sp.render_pool(specs, ds.SPEECH_CACHE, workers=1)
    if args.bright is None:
        floor = ds.tilt_floor(ds.split_voices(ds.train_specs())[0])
        specs = ds.no_darker_than(specs, floor)
    else:
        flite = [s for s in specs if s["engine"] == "flite"]
        floor = args.bright
        specs = ds.no_darker_than([s for s in specs if s["engine"] != "flite"] + ds.unseen_specs(480, 6868), floor)
        specs += flite
    print("tilt floor %.1f dB: %d utterances kept (%d flite)" % (
        floor, len(specs), sum(s["engine"] == "flite" for s in specs)), flush=True)
    os.makedirs(args.out, exist_ok=True)
    pool = sp.DrawnPool(ds.speech_pool(specs))
    rng = np.random.default_rng(args.seed)
    meta = []
    for kind in ds.COLOURATIONS:
        for k in range(COUNTS.get(kind, 12)):
            name = "eq_%s_%02d" % (kind, k)
            pool.drawn = []
            mix, clean = ds.eq_clip(rng, pool, kind)
            for tag, v in (("mix", mix), ("clean", clean)):
                sf.write(os.path.join(args.out, "%s_%s.wav" % (name, tag)), np.asarray(v, np.float32), ds.RATE,
                         subtype="FLOAT")
            voices = [dict(engine=specs[i]["engine"], voice=specs[i]["voice"],
                           pitch=specs[i].get("pitch", specs[i].get("f0"))) for i in pool.drawn]
            meta.append(dict(name=name, case="eq", colouration=kind, voices=voices))
    with open(os.path.join(args.out, "clips.json"), "w") as f:
        json.dump(meta, f, indent=1)
    print("%d clips in %s" % (len(meta), args.out))


if __name__ == "__main__":
    main()
