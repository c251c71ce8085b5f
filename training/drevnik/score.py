#!/usr/bin/python3
"""Scores a network as the plug-in will be judged, on a validation set of clips, through the
Python copy of the engine's path (dsp.py): the trainer picks its best checkpoint by this score
rather than by the loss, which does not follow the plug-in's figures closely enough.

Two validation sets, both built on first use and then read back unchanged:

unseen (data/drevnik/val_unseen, the one that picked checkpoints in the fifth round): twenty espeak-ng voices of
languages and voice variants used neither for training nor for the held-out evaluation
(synth.speech UNSEEN_LANGS x UNSEEN_VARIANTS), speaking the training vocabulary, with clicks, knocks and keyboard
noise at speech-to-impulse ratios of 0, 5 and 10 dB (four clips of each, half of them over a
steady background) and clean speech. Twice a network that scored better on the old set measured
worse on the held-out voices: the old set's voices are the training voices, so it cannot see how
a network carries over to a voice it has never heard.

unseen_large (data/drevnik/val_unseen_large): the same twenty voices and recipe, 18 fresh utterances
each, three times the clips (twelve of each kind and SIR, 12 clean).

unseen_words (data/drevnik/val_unseen_words, the one that picks checkpoints since): as unseen_large,
but the voices speak the vocabulary neither training nor the held-out evaluation uses
(synth.text, validation=True).

On 108 impulse clips the per-clip differences of two networks have a standard error of about
0.012 dB (0.017 at the top of the range), so gaps of 0.04-0.05 dB are resolved. Both larger sets
still rank a network against another by their own voices: a candidate that lost 0.07 dB on the
held-out voices (standard error 0.02) gained 0.05 dB on both (see RESULTS.md, sixth round).

wide (data/drevnik/val_wide): sixty voices, every natural-sounding espeak-ng variant neither
training nor held-out uses (synth.speech WIDE_*, the high ones twice) over 26 further languages,
validation vocabulary, 126 impulse clips weighted to the speech's share (SIR 0 / 5 / 10 dB: 8 / 14 /
20 of each kind) and 12 clean. It too ranked the two networks the held-out clips call worse above
the committed one; split by voice, its clips spoken by two high voices ranked them below it and
those spoken by low voices above (RESULTS.md, seventh round).

wide_high (data/drevnik/val_wide_high, the one that picks checkpoints since): the nine high
variants of the wide pool, each in three languages, spoken at espeak-ng pitch settings 40-85
(training and held-out speech use 30-70), 72 impulse clips (4 / 8 / 12 per kind at SIR 0 / 5 / 10
dB) and 8 clean. The committed network takes 0.37 dB off its clean speech and its impulse sweep
falls from sensitivity 25 on: the voices where it does worst.

Each clip of a set records the voices it speaks (clip_voices draws older sets again, checked
equal to the stored clips, to find them).

old (data/drevnik/val, kept for comparison with earlier rounds): training voices with fresh draws of
sentences, clicks, knocks and keyboard noise at speech-to-impulse ratios of 0, 5 and 10 dB (half
of them over a steady background), and clean speech. They are neither the held-out evaluation
clips (other voices) nor the training streams.

Figures (all against "keep" through the same path with no reduction):
  sisdr12 / sisdr80   SI-SDR improvement at the default maximum (12 dB) and at the top (80 dB)
  drop12 / drop80     impulse reduction (drop of the error energy) at those maxima
  sweep               impulse reduction at sensitivity 0/25/50/75/100, default maximum
  sweep5              the impulse sweep on the SIR 5 dB clips alone (as the evaluation sweeps)
  removed             level removed from the mixture at those sensitivities
  clean_level / clean_lsd   clean speech at default settings
Old score (set "old") = sisdr12 + sisdr80 + drop12, minus twice every fall of each sweep from one sensitivity
to the next (the SIR 5 dB sweep counts beside the sweep over all clips: a fall there hid
behind rises at 0 and 10 dB), minus three times what the level removed rises short of 1 dB from sensitivity 0 to
100 (the sensitivity must be clearly heard), minus 10 where clean speech changes by more than
0.3 dB in level or 0.6 dB in log-spectral distance.

Selection score (set "unseen"; fixed before any candidate was scored on it) = sisdr12 + sisdr80
+ 2 drop12 + drop80 (the default's impulse reduction is the figure furthest from its goal),
minus three times every fall of either impulse sweep below its value at ANY lower sensitivity
(not only the next lower one: a sweep that peaks at 50 and ends under it pays for the whole
shortfall at 100 even where 75 -> 100 rises), twice the same for the level removed, three times
what the level removed rises short of 1 dB from 0 to 100, and 10 where clean speech changes by
more than 0.3 dB in level or 0.6 dB in log-spectral distance.

    training/drevnik/score.py [--set wide_high|wide|unseen_words|unseen_large|unseen|old] [--model models/drevnik/base_model.json | --checkpoint <run>/best_score.pt]
    training/drevnik/score.py --watch <run folder>    # scores each new checkpoint of a running trainer
"""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import argparse  # noqa: E402
import json  # noqa: E402
import os  # noqa: E402
import sys  # noqa: E402

import numpy as np  # noqa: E402
import torch  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))

from drevnik import dsp  # noqa: E402
from drevnik.evaluate import energy, lsd  # noqa: E402  (the evaluation's own measures)
from qvnn.sequence import unroll  # noqa: E402
from synth.speech import DrawnPool  # noqa: E402

VAL = os.path.join(os.path.dirname(HERE), "data", "drevnik", "val")
VAL_UNSEEN = os.path.join(os.path.dirname(HERE), "data", "drevnik", "val_unseen")
VAL_UNSEEN_LARGE = os.path.join(os.path.dirname(HERE), "data", "drevnik", "val_unseen_large")
VAL_UNSEEN_WORDS = os.path.join(os.path.dirname(HERE), "data", "drevnik", "val_unseen_words")
VAL_WIDE = os.path.join(os.path.dirname(HERE), "data", "drevnik", "val_wide")
VAL_WIDE_HIGH = os.path.join(os.path.dirname(HERE), "data", "drevnik", "val_wide_high")
SWEEP = (0, 25, 50, 75, 100)
SIRS = (0, 5, 10)

def unseen_utterances(utterances=6, seed=6017, validation_words=False, wide=False):
    """Utterance settings of the unseen voices (synth.speech UNSEEN_*), training vocabulary
    (validation_words: the vocabulary neither training nor the held-out evaluation uses; wide:
    the sixty voices of synth.speech WIDE_*, validation vocabulary)."""
    from synth import speech as sp
    if wide == "high":
        # the high voices only, each in three languages, spoken higher than training or held-out speak
        return [u for voice in sp.wide_voice_specs(utterances, seed, variants=3 * sp.WIDE_HIGH_VARIANTS,
                                                   pitch=(40, 86)) for u in voice]
    if wide:
        return [u for voice in sp.wide_voice_specs(utterances, seed) for u in voice]
    return [u for voice in sp.unseen_voice_specs(utterances, seed, validation_words=validation_words) for u in voice]


SETS = dict(old=dict(folder=VAL, per_case=3, seed=90210),
            unseen=dict(folder=VAL_UNSEEN, per_case=4, seed=61717, utterances=6, voice_seed=6017),
            unseen_large=dict(folder=VAL_UNSEEN_LARGE, per_case=12, n_clean=12, seed=61718, utterances=18,
                              voice_seed=6018),
            unseen_words=dict(folder=VAL_UNSEEN_WORDS, per_case=12, n_clean=12, seed=61719, utterances=18,
                              voice_seed=6019, validation_words=True),
            wide=dict(folder=VAL_WIDE, per_sir={0: 8, 5: 14, 10: 20}, n_clean=12, seed=61720, utterances=6,
                      voice_seed=6020, wide=True),
            wide_high=dict(folder=VAL_WIDE_HIGH, per_sir={0: 4, 5: 8, 10: 12}, n_clean=8, seed=61721,
                           utterances=6, voice_seed=6021, wide="high"))


def draw_clips(per_case=3, n_clean=4, workers=1, seed=90210, specs=None, per_sir=None):
    """The validation clips: {mix_i, keep_i} arrays and each clip's case, with the voices it speaks."""
    from synth import speech as sp
    from drevnik import dataset as D
    specs = specs or sp.make_specs(1200, seed=2000, held_out=False)
    sp.render_pool(specs, D.SPEECH_CACHE, workers=workers)
    pool = DrawnPool(D.speech_pool(specs))
    rng = np.random.default_rng(seed)
    arrays, meta = {}, []

    def add(case, keep, mix):
        case["voices"] = [specs[i]["voice"] for i in pool.drawn]
        pool.drawn = []
        meta.append(case)
        arrays["mix_%d" % (len(meta) - 1)], arrays["keep_%d" % (len(meta) - 1)] = mix, keep

    for kind in D.IMPULSE_KINDS:
        for sir in SIRS:
            for k in range((per_sir or {}).get(sir, per_case)):
                snr = None if k % 2 == 0 else rng.uniform(20, 35)
                keep, v, _ = D.mix(rng, pool, rng.uniform(-30, -6), -sir, snr, imp_kinds=(kind,), n_utts=2,
                                   lead=(0.6, 1.0))
                add(dict(case="impulse", kind=kind, sir=sir), keep, keep + v)
    for k in range(n_clean):
        keep, _, _ = D.mix(rng, pool, rng.uniform(-35, -3), None, None, n_utts=2, lead=(0.5, 0.8))
        add(dict(case="clean"), keep, keep)
    return {k: v.astype(np.float32) for k, v in arrays.items()}, meta


def build_val(out_dir=VAL, per_case=3, n_clean=4, workers=1, seed=90210, specs=None, per_sir=None):
    """The validation clips as one npz of mixtures and what should stay, with their cases
    (specs: the voices' utterances, default the training voices; per_sir: clips of each kind at
    each SIR, default per_case at every one)."""
    path = os.path.join(out_dir, "clips.npz")
    if os.path.exists(path):
        return path
    os.makedirs(out_dir, exist_ok=True)
    arrays, meta = draw_clips(per_case, n_clean, workers, seed, specs, per_sir)
    tmp = path + ".tmp.npz"
    np.savez(tmp, meta=json.dumps(meta), **arrays)
    os.replace(tmp, path)
    return path


def set_args(name):
    c = SETS[name]
    specs = (unseen_utterances(c["utterances"], c["voice_seed"], c.get("validation_words", False), c.get("wide", False))
             if "utterances" in c else None)
    return dict(per_case=c.get("per_case", 0), n_clean=c.get("n_clean", 4), seed=c["seed"], specs=specs,
                per_sir=c.get("per_sir"))


def clip_voices(name):
    """The voices each clip of a built set speaks (sets built before clips recorded them are
    drawn again, unchanged, and checked against the stored clips)."""
    with np.load(val_path(name)) as z:
        meta = json.loads(str(z["meta"]))
        if all("voices" in m for m in meta):
            return [m["voices"] for m in meta]
        arrays, again = draw_clips(**set_args(name))
        assert len(again) == len(meta)
        for i in range(len(meta)):
            assert np.array_equal(arrays["mix_%d" % i], z["mix_%d" % i]), i
    return [m["voices"] for m in again]


class Clip:
    """A clip's analysis, holder schedule and references, computed once."""

    def __init__(self, mix, keep, meta):
        self.meta, self.length = meta, len(mix)
        x = dsp._padded(mix)
        self.mag, self.ph, f, silent = dsp.features(x)
        self.evaluate, self.reset, idx = dsp.holder_schedule(silent)
        self.rows = dsp.frame_inputs(f, idx)
        self.ref = dsp.render_unprocessed(keep)
        self.unproc = dsp.render_unprocessed(mix)

    def output(self, birds, cap_db):
        red = dsp.engine_reduction(dsp.bins_from_network(birds, cap_db), self.evaluate)
        return dsp.apply_reduction(self.mag, self.ph, red, self.length)


def val_path(name):
    return build_val(SETS[name]["folder"], **set_args(name))


def falls_below_any_lower(seq):
    """Every step's shortfall under the highest value at a lower sensitivity, summed."""
    return float(sum(max(0.0, max(seq[:j]) - seq[j]) for j in range(1, len(seq))))


class Scorer:
    """formula "old": the score earlier rounds picked by; "select": the selection score (see the
    header). The set decides the formula unless one is given."""

    def __init__(self, path=None, clips=None, set_name="unseen", formula=None):
        self.formula = formula or ("old" if set_name == "old" else "select")
        if clips is not None:
            self.clips = clips
            return
        path = path or val_path(set_name)
        with np.load(path) as z:
            meta = json.loads(str(z["meta"]))
            self.clips = [Clip(z["mix_%d" % i], z["keep_%d" % i], m) for i, m in enumerate(meta)]

    def network_bands(self, model, sensitivities, chunk=24, group=24):
        """Band reductions [clip][sensitivity] -> [n, 128], the clips' sensitivities as lanes of
        unrolled runs of `group` clips each (the lanes of a whole large set at once held
        gigabytes)."""
        res = {}
        for a in range(0, len(self.clips), group):
            res.update(self._group_bands(model, self.clips[a:a + group], sensitivities, chunk))
        return res

    @torch.no_grad()
    def _group_bands(self, model, clips, sensitivities, chunk):
        """One unrolled run over the clips' lanes (padded with floor rows; outputs past a clip's
        end are dropped)."""
        lanes = [(c, s) for c in clips for s in sensitivities]
        n = max(len(c.rows) for c in clips)
        x = np.full((len(lanes), n, 3, dsp.BANDS), dsp.FLOOR, np.float32)
        sens = np.zeros((len(lanes), n, 1, 1), np.float32)
        reset = np.zeros((len(lanes), n), np.float32)
        for b, (c, s) in enumerate(lanes):
            x[b, :len(c.rows)] = c.rows
            reset[b, :len(c.rows)] = c.reset
            sens[b] = dsp.sensitivity_input(s)
        was = model.training
        model.eval()
        # in chunks of hops with the states carried: the time-parallel layers of a whole clip set
        # at once would hold gigabytes
        h1, h2 = torch.zeros(len(lanes), 128), torch.zeros(len(lanes), 256)
        y = np.zeros((len(lanes), n, dsp.BANDS), np.float32)
        for a in range(0, n, chunk):
            sl = slice(a, min(n, a + chunk))
            outs, (h1, h2) = unroll(model, [torch.from_numpy(x[:, sl]), torch.from_numpy(sens[:, sl]), h1, h2],
                                    [2, 3], [1, 2], torch.from_numpy(reset[:, sl]))
            y[:, sl] = outs[0].numpy()
        model.train(was)
        res = {}
        for b, (c, s) in enumerate(lanes):
            res[(id(c), s)] = y[b, :len(c.rows)]
        return res

    def score(self, model):
        bands = self.network_bands(model, SWEEP)
        sis = {12: [], 80: []}
        drop = {12: [], 80: []}
        sweep = {s: [] for s in SWEEP}
        sweep5 = {s: [] for s in SWEEP}
        removed = {s: [] for s in SWEEP}
        level, dist, sirs, kinds = [], [], [], []
        clip_sweep, clip_removed = [], []
        for c in self.clips:
            if c.meta["case"] == "clean":
                out = c.output(bands[(id(c), 50)], 12.0)
                level.append(10 * np.log10(energy(out) / energy(c.unproc)))
                dist.append(lsd(out, c.ref))
                continue
            sirs.append(c.meta.get("sir"))
            kinds.append(c.meta.get("kind"))
            clip_sweep.append([])
            clip_removed.append([])
            base_sis = dsp.si_sdr(c.unproc, c.ref)
            base_err = energy(c.unproc - c.ref)
            for s in SWEEP:
                caps = (12, 80) if s == 50 else (12,)
                for cap in caps:
                    out = c.output(bands[(id(c), s)], float(cap))
                    d = 10 * np.log10(base_err / energy(out - c.ref))
                    if cap == 12:
                        sweep[s].append(d)
                        if c.meta.get("sir") == 5:
                            sweep5[s].append(d)
                        removed[s].append(10 * np.log10(energy(c.unproc) / energy(out)))
                        clip_sweep[-1].append(float(d))
                        clip_removed[-1].append(float(removed[s][-1]))
                    if s == 50:
                        drop[cap].append(d)
                        sis[cap].append(dsp.si_sdr(out, c.ref) - base_sis)
        r = dict(sisdr12=float(np.mean(sis[12])), sisdr80=float(np.mean(sis[80])),
                 drop12=float(np.mean(drop[12])), drop80=float(np.mean(drop[80])),
                 sweep=[float(np.mean(sweep[s])) for s in SWEEP],
                 sweep5=[float(np.mean(sweep5[s])) for s in SWEEP] if sweep5[50] else None,
                 removed=[float(np.mean(removed[s])) for s in SWEEP],
                 clean_level=float(np.mean(level)) if level else 0.0, clean_lsd=float(np.mean(dist)) if dist else 0.0,
                 # per impulse clip, in the set's order: two networks' paired differences tell
                 # whether a gap between them is larger than the clips' spread
                 clips=dict(sisdr12=[float(v) for v in sis[12]], sisdr80=[float(v) for v in sis[80]],
                            drop12=[float(v) for v in drop[12]], drop80=[float(v) for v in drop[80]],
                            sir=sirs, kind=kinds,
                            # impulse reduction and level removed at sensitivity 0/25/50/75/100
                            sweep=clip_sweep, removed=clip_removed))
        falls = sum(-np.minimum(np.diff(r[k]), 0.0).sum() for k in ("sweep", "sweep5", "removed") if r[k])
        short = max(0.0, 1.0 - (r["removed"][-1] - r["removed"][0]))
        clean_bad = abs(r["clean_level"]) > 0.3 or r["clean_lsd"] > 0.6
        if self.formula == "old":
            r["score"] = float(r["sisdr12"] + r["sisdr80"] + r["drop12"] - 2.0 * falls - 3.0 * short
                               - (10.0 if clean_bad else 0.0))
        else:
            falls = sum(falls_below_any_lower(r[k]) for k in ("sweep", "sweep5") if r[k])
            r["score"] = float(r["sisdr12"] + r["sisdr80"] + 2.0 * r["drop12"] + r["drop80"] - 3.0 * falls
                               - 2.0 * falls_below_any_lower(r["removed"]) - 3.0 * short
                               - (10.0 if clean_bad else 0.0))
        r["formula"] = self.formula
        return r


def describe(r):
    return ("score %.2f  SI-SDR %.2f / %.2f  drop %.2f / %.2f  sweep %s  SIR 5 %s  removed %s  clean %+.2f / %.2f" %
            (r["score"], r["sisdr12"], r["sisdr80"], r["drop12"], r["drop80"],
             "/".join("%.2f" % v for v in r["sweep"]), "/".join("%.2f" % v for v in r.get("sweep5") or []),
             "/".join("%.2f" % v for v in r.get("removed", [])),
             r["clean_level"], r["clean_lsd"]))


def watch(run, scorer, every_minutes):
    """Scores each new iteration of a running trainer's checkpoint.pt (the trainer never waits
    for it), and first any copies of it taken while the scorer was busy or not yet started
    (pending_*.pt, oldest iteration first): keeps the weights as snap_<iteration>.pt, appends
    the figures to scores.jsonl and copies the best-scoring weights to best_select.pt. Ends
    after the trainer (train.pid) has."""
    import glob
    import time
    from qvnn import architectures as A
    with open(os.path.join(run, "train.pid")) as f:
        pid = int(f.read())
    seen, best = set(), -float("inf")
    log = os.path.join(run, "scores.jsonl")
    if os.path.exists(log):
        with open(log) as f:
            for line in f:
                r = json.loads(line)
                seen.add(r["iteration"])
                best = max(best, r["score"])

    def alive():
        try:
            os.kill(pid, 0)
            return True
        except OSError:
            return False

    def load(path):
        try:
            return torch.load(path)
        except (OSError, RuntimeError, EOFError):
            return None   # being written or gone

    while True:
        running = alive()
        found = {}
        for path in sorted(glob.glob(os.path.join(run, "pending_*.pt"))) + [os.path.join(run, "checkpoint.pt")]:
            c = load(path) if os.path.exists(path) else None
            if c is not None and c["state"]["iteration"] not in seen:
                found[c["state"]["iteration"]] = c["model"]
            if c is not None and os.path.basename(path).startswith("pending_"):
                os.remove(path)
        for it in sorted(found):
            seen.add(it)
            snap = dict(model=found[it], opt=None, state=dict(iteration=it))
            torch.save(snap, os.path.join(run, "snap_%05d.pt" % it))
            model = A.noise_model()
            model.load_state_dict(found[it])
            r = scorer.score(model)
            r["iteration"] = it
            with open(log, "a") as f:
                f.write(json.dumps(r) + "\n")
            if r["score"] > best:
                best = r["score"]
                torch.save(snap, os.path.join(run, "best_select.pt"))
            print("it %d: %s" % (it, describe(r)), flush=True)
        if not running:
            break
        time.sleep(every_minutes * 60)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", default=None, help="a model text (default: the committed network)")
    ap.add_argument("--checkpoint", action="append", default=[], help="a trainer checkpoint (.pt; may be repeated)")
    ap.add_argument("--set", default="wide_high", choices=sorted(SETS))
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--watch", default=None, help="a run folder whose checkpoints to score as they come")
    ap.add_argument("--every", type=float, default=4.0, help="minutes between looks (--watch)")
    ap.add_argument("--json", default=None, help="append each network's figures to this file (one line each)")
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    from qvnn import architectures as A
    scorer = Scorer(set_name=args.set)
    if args.watch:
        watch(args.watch, scorer, args.every)
        return
    # a model text first when one is given (or nothing else is), then the checkpoints
    items = ([None] if args.model or not args.checkpoint else []) + args.checkpoint
    for path in items:
        model = A.noise_model()
        if path:
            model.load_state_dict(torch.load(path)["model"])
        else:
            from qvnn import export as qx
            qx.load_text_into(model, args.model or os.path.join(ROOT, "models", "drevnik", "base_model.json"))
        r = scorer.score(model)
        if args.json:
            with open(args.json, "a") as f:
                f.write(json.dumps(dict(r, source=path or args.model or "committed network")) + "\n")
        print("%s: %s" % (path or args.model or "committed network", describe(r)), flush=True)


if __name__ == "__main__":
    main()
