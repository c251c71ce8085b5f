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
    training/tarnavel/eq_kin.py --match-tilt 1600 --hump --out training/data/tarnavel/valclips_eq_tilt
    training/tarnavel/eq_kin.py --match-profile 2400 --hump --hump-f 175:205 --hump-db 8:10 \
        --out training/data/tarnavel/valclips_eq_profile

--match-tilt n renders n espeak-ng utterances of the unseen variants (these languages and the
unseen-validation ones) and keeps those whose tilts follow the training talkers' distribution
quantile by quantile (the held-out espeak-ng voices are as bright as the training talkers; the
unseen variants are darker on the whole, so the draw takes their brightest utterances as often as
the talkers have bright ones). --hump gives every flite utterance a low hump of 5-7 dB at 150-200 Hz,
in the utterance itself, so the clean reference keeps it as the speaker's own spectrum (a voice
whose natural low resonance sits where boom lifts); --hump-f and --hump-db move its centre and gain.

--match-profile n does what --match-tilt does on the whole shape of the long-term spectrum over
300 Hz - 2.5 kHz (1/3-octave levels less their mean): for every training talker's utterance, the
unseen-variant utterance nearest it. One tilt figure leaves the 0.8-1.6 kHz region free to sit a few
dB lower than the talkers' (and the held-out voices'), where a validation set then rewards stronger
nasal corrections that such voices do not need.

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
TILT_COUNTS = dict(boom=24, boxy=18, nasal=18, harsh=18, proximity=18)


PROFILE_BANDS = (ds.THIRD_OCTAVES >= 300) & (ds.THIRD_OCTAVES <= 2600)


def matched_to(specs, tilts, target, rng):
    """Indices of specs whose tilts follow the target tilts' distribution: for every target tilt in
    a random order, the nearest tilt not yet taken. Tilts may be vectors (rows; Euclidean distance)."""
    free = np.ones(len(specs), bool)
    tilts = np.asarray(tilts, float)
    target = np.asarray(target, float)
    if tilts.ndim == 1:
        tilts, target = tilts[:, None], target.reshape(-1, 1)
    out = []
    for t in rng.permutation(target):
        if not free.any():
            break
        i = int(np.argmin(np.where(free, np.sqrt(((tilts - t) ** 2).sum(axis=1)), np.inf)))
        free[i] = False
        out.append(i)
    return out


def unseen_variant_specs(n, seed, rng=None, workers=3):
    """n espeak-ng utterances (rendered) of the unseen variants in KIN_LANGS and the unseen-validation
    languages at the held-out speed and pitch ranges, the validation vocabulary."""
    rng = np.random.default_rng(seed) if rng is None else rng
    words = SentenceMaker(seed + 1, held_out=False, validation=True)
    langs = KIN_LANGS + tuple(ds.UNSEEN_LANGS)
    specs = [dict(engine="espeak", voice=langs[rng.integers(len(langs))] + "+" +
                  ds.UNSEEN_VARIANTS[rng.integers(len(ds.UNSEEN_VARIANTS))],
                  speed=int(rng.integers(120, 221)), pitch=int(rng.integers(30, 71)),
                  text=words.text(int(rng.integers(1, 4)))) for _ in range(n)]
    sp.render_pool(specs, ds.SPEECH_CACHE, workers=workers)
    return specs


def tilt_matched_specs(n, seed=9191):
    """(kept espeak-ng specs, their tilts, the training talkers' tilts): n utterances of the unseen
    variants in KIN_LANGS and the unseen-validation languages at the held-out speed and pitch ranges,
    the validation vocabulary, matched to the training talkers' tilt distribution."""
    rng = np.random.default_rng(seed)
    specs = unseen_variant_specs(n, seed, rng)
    drawn = ds.drawn_tilts(specs, n, seed + 2)
    target = [t for _, t in ds.drawn_tilts(ds.split_voices(ds.train_specs())[0], 300, 1)]
    # as many utterances as the talkers' draw, a quarter of the rendered ones at most
    k = min(len(target), len(drawn) // 4)
    target = np.percentile(target, (np.arange(k) + 0.5) * 100.0 / k)
    pick = matched_to([s for s, _ in drawn], [t for _, t in drawn], target, rng)
    return [drawn[i][0] for i in pick], [drawn[i][1] for i in pick], target


def utterance_profile(x):
    """The long-term 1/3-octave levels of x over 300 Hz - 2.5 kHz less their mean (dB)."""
    b = ds.third_octave_db(x)[PROFILE_BANDS]
    return b - b.mean()


def profile_matched_specs(n, seed=9191, workers=3):
    """(kept espeak-ng specs, their profiles, the training talkers' espeak-ng profiles): n utterances
    of the unseen variants drawn as tilt_matched_specs draws them (the same first utterances), for
    every one of 300 training talkers' espeak-ng utterances the nearest by profile not yet taken."""
    specs = unseen_variant_specs(n, seed, workers=workers)
    drawn = ds.drawn_tilts(specs, n, seed + 2, utterance_profile)
    talkers = [s for s in ds.split_voices(ds.train_specs())[0] if s["engine"] == "espeak"]
    target = [p for _, p in ds.drawn_tilts(talkers, 300, 1, utterance_profile)]
    pick = matched_to([s for s, _ in drawn], [p for _, p in drawn], target[:len(drawn) // 4],
                      np.random.default_rng(seed))
    return [drawn[i][0] for i in pick], np.array([drawn[i][1] for i in pick]), np.array(target)


class HumpedPool:
    """A speech pool whose flite utterances carry a low hump (peak of `gain_db` dB at `f` Hz, by default
    5-7 dB at 150-200 Hz, Q 1.2-2.0, fixed per utterance), so that mix and clean reference both hold it."""

    def __init__(self, pool, specs, seed=77, f=(150, 200), gain_db=(5, 7)):
        self.pool, self.specs, self.seed, self._cache = pool, specs, seed, {}
        self.f, self.gain_db = f, gain_db

    def __len__(self):
        return len(self.pool)

    def hump(self, i):
        r = np.random.default_rng([self.seed, i])
        return float(r.uniform(*self.f)), float(r.uniform(1.2, 2.0)), float(r.uniform(*self.gain_db))

    def get(self, i):
        x = self.pool.get(i)
        if self.specs[i]["engine"] != "flite":
            return x
        if i not in self._cache:
            from scipy.signal import sosfilt
            from synth.biquads import peaking
            f, q, g = self.hump(i)
            self._cache[i] = sosfilt(peaking(f, q, g), np.asarray(x, np.float64)).astype(np.float32)
        return self._cache[i]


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
    ap.add_argument("--match-tilt", type=int, default=None,
                    help="render this many espeak-ng utterances of the unseen variants and keep those matched to "
                         "the training talkers' tilt distribution (with a sixth flite), clip counts TILT_COUNTS")
    ap.add_argument("--match-profile", type=int, default=None,
                    help="as --match-tilt, matched on the 300 Hz - 2.5 kHz long-term 1/3-octave profile instead")
    ap.add_argument("--render-workers", type=int, default=3, help="speech rendering processes (--match-profile)")
    ap.add_argument("--hump", action="store_true", help="every flite utterance with a low hump of 5-7 dB at 150-200 Hz")
    ap.add_argument("--hump-f", default="150:200", help="the hump's centre range (Hz), lo:hi")
    ap.add_argument("--hump-db", default="5:7", help="the hump's gain range (dB), lo:hi")
    args = ap.parse_args()
    hump_f = tuple(float(v) for v in args.hump_f.split(":"))
    hump_db = tuple(float(v) for v in args.hump_db.split(":"))
    import soundfile as sf
    if os.path.exists(os.path.join(args.out, "clips.json")):
        print("exists:", args.out)
        return
    matching = args.match_tilt is not None or args.match_profile is not None
    specs = kin_specs() if not matching else [s for s in kin_specs(500, 5151) if s["engine"] == "flite"]
    sp.render_pool(specs, ds.SPEECH_CACHE, workers=1)
    counts = COUNTS
    if args.match_profile is not None:
        flite = specs
        specs, profiles, target = profile_matched_specs(args.match_profile, workers=args.render_workers)
        print("profile (dB, %s Hz): kept %s, training talkers %s" % (
            " ".join("%.0f" % c for c in ds.THIRD_OCTAVES[PROFILE_BANDS]),
            " ".join("%+.1f" % v for v in profiles.mean(axis=0)),
            " ".join("%+.1f" % v for v in target.mean(axis=0))), flush=True)
        n_flite = int(round(len(specs) * FLITE_SHARE / (1 - FLITE_SHARE)))
        specs += flite[:n_flite]
        floor = float("nan")
        counts = TILT_COUNTS
    elif args.match_tilt is not None:
        flite = specs
        specs, tilts, target = tilt_matched_specs(args.match_tilt)
        print("tilt 5 / 25 / 50 / 75 / 95 %%: kept %s, training talkers %s" % (
            " / ".join("%.1f" % v for v in np.percentile(tilts, (5, 25, 50, 75, 95))),
            " / ".join("%.1f" % v for v in np.percentile(target, (5, 25, 50, 75, 95)))), flush=True)
        # flite at the share the held-out pool has beside the espeak-ng utterances kept
        n_flite = int(round(len(specs) * FLITE_SHARE / (1 - FLITE_SHARE)))
        specs += flite[:n_flite]
        floor = float(np.min(tilts))
        counts = TILT_COUNTS
    elif args.bright is None:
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
    base = ds.speech_pool(specs)
    pool = sp.DrawnPool(HumpedPool(base, specs, f=hump_f, gain_db=hump_db) if args.hump else base)
    rng = np.random.default_rng(args.seed)
    meta = []
    for kind in ds.COLOURATIONS:
        for k in range(counts.get(kind, 12)):
            name = "eq_%s_%02d" % (kind, k)
            pool.drawn = []
            mix, clean = ds.eq_clip(rng, pool, kind)
            for tag, v in (("mix", mix), ("clean", clean)):
                sf.write(os.path.join(args.out, "%s_%s.wav" % (name, tag)), np.asarray(v, np.float32), ds.RATE,
                         subtype="FLOAT")
            voices = [dict(engine=specs[i]["engine"], voice=specs[i]["voice"],
                           pitch=specs[i].get("pitch", specs[i].get("f0"))) for i in pool.drawn]
            if args.hump:
                for v, i in zip(voices, pool.drawn):
                    if specs[i]["engine"] == "flite":
                        v["hump"] = dict(zip(("f", "q", "db"), pool.pool.hump(i)))
            meta.append(dict(name=name, case="eq", colouration=kind, voices=voices))
    with open(os.path.join(args.out, "clips.json"), "w") as f:
        json.dump(meta, f, indent=1)
    print("%d clips in %s" % (len(meta), args.out))


if __name__ == "__main__":
    main()
