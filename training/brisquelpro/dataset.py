#!/usr/bin/python3
"""Synthesises the reverb remover's training streams and held-out evaluation clips.

A training stream is a long signal made of segments: a few sentences from
one voice, at one level (sometimes with a level step), convolved with one
room of the stream's size class (or with an almost dry response), plus
low-level noise. Segments follow each other directly, after a noise-only
pause, or after digital silence of at least ten hops (which resets the
network holder). For every hop the stream stores the band features of the
reverberant signal, the band log-magnitudes of the reverberant and of the
dry reference (direct path plus the first 50 ms of the response, same
noise), from which the training target is formed.

    training/brisquelpro/dataset.py            # builds what is missing
    training/brisquelpro/dataset.py --quick    # a tiny set for smoke tests
"""
import argparse
import json
import os
import sys

# The builders fork worker processes: a BLAS thread pool started before a fork can hang the
# children (the feedback delay networks solve small systems), so BLAS runs single-threaded here.
for _v in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_v, "1")

import numpy as np  # noqa: E402
from scipy.signal import fftconvolve, lfilter

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from synth import speech as sp  # noqa: E402
from synth.rir import make_rir  # noqa: E402
from brisquelpro import dsp  # noqa: E402

DATA = os.path.join(os.path.dirname(HERE), "data")
SPEECH_CACHE = os.path.join(DATA, "speech")
OUT = os.path.join(DATA, "brisquelpro")
CLASSES = ("small", "medium", "large")


def db(x):
    return 10 ** (x / 20.0)


def noise(rng, n, level_db):
    w = rng.standard_normal(n)
    if rng.random() < 0.5:  # pinkish
        w = lfilter([0.049922035, -0.095993537, 0.050612699, -0.004408786], [1, -2.494956002, 2.017265875, -0.522189400], w)
    w *= db(level_db) / (np.sqrt(np.mean(w ** 2)) + 1e-12)
    return w


class Pool:
    def __init__(self, specs, rate):
        self.items = sp.render_pool(specs, SPEECH_CACHE, workers=1)
        self.rate = rate
        self._cache = {}

    def get(self, i, rate):
        key = (i, rate)
        if key not in self._cache:
            x, r = self.items[i]
            self._cache[key] = sp.trim_silence(sp.to_float(x, r, rate))
        return self._cache[key]


def make_source(rng, pool, rate, n_utts):
    parts = []
    for k in range(n_utts):
        u = pool.get(int(rng.integers(len(pool.items))), rate)
        parts.append(u)
        if k + 1 < n_utts:
            parts.append(np.zeros(int(rng.uniform(0.08, 0.7) * rate), np.float32))
    s = np.concatenate(parts).astype(np.float64)
    return s / (np.max(np.abs(s)) + 1e-9)


def make_segment(rng, pool, rate, room_class, n_utts, noise_below_peak=None):
    """Returns (reverberant, dry reference, anechoic source aligned, room info).
    Noise is drawn at -70..-45 dBFS, or at `noise_below_peak` dB under the segment's peak."""
    src = make_source(rng, pool, rate, n_utts)
    room = make_rir(rng, rate, room_class)
    y, d, a = render_segment(rng, src, room, rate, noise_below_peak)
    return y, d, a, room


def render_segment(rng, src, room, rate, noise_below_peak=None):
    """Reverberant, dry reference and aligned source of one segment through `room`: a level drawn
    at -40..-1 dB peak, in 30 % of segments a level step of up to +-20 dB, and noise."""
    y = fftconvolve(src, room["rir"])
    d = fftconvolve(src, room["early"])
    d = np.concatenate([d, np.zeros(len(y) - len(d))])
    a = np.concatenate([np.zeros(room["direct"]), src, np.zeros(len(y) - len(src) - room["direct"])])
    peak = np.max(np.abs(y)) + 1e-12
    g = db(rng.uniform(-40.0, -1.0)) / peak
    gain = np.full(len(y), g)
    if rng.random() < 0.3:
        at = int(rng.integers(len(y) // 5, 4 * len(y) // 5))
        step = db(rng.uniform(-20.0, 20.0))
        ramp = int(0.05 * rate)
        gain[at:at + ramp] *= np.linspace(1.0, step, len(gain[at:at + ramp]))
        gain[at + ramp:] *= step
        gain = np.minimum(gain, 0.99 / peak)
    y, d, a = y * gain, d * gain, a * gain
    if noise_below_peak is not None:
        peak_db = 20 * np.log10(np.max(np.abs(y)) + 1e-12)
        n = noise(rng, len(y), peak_db - noise_below_peak)
        y, d = y + n, d + n
    elif rng.random() < 0.85:
        n = noise(rng, len(y), rng.uniform(-70.0, -45.0))
        y, d = y + n, d + n
    return y, d, a


def _stream(rng, rate, room_class, seconds, dry_share, segment):
    """Segments of `room_class` (a share `dry_share` dry) drawn by segment(rng, cls) -> (reverberant,
    dry reference, room info), separated by digital silence (the holder resets), faint noise or
    nothing, up to `seconds`."""
    ys, ds, rooms = [], [], []
    total = 0
    while total < seconds * rate:
        cls = "dry" if rng.random() < dry_share else room_class
        y, d, info = segment(rng, cls)
        ys.append(y)
        ds.append(d)
        rooms.append(dict(info, start=total, length=len(y)))
        total += len(y)
        r = rng.random()
        if r < 0.45:
            gap = np.zeros(int(rng.integers(12, 31)) * dsp.HOP)
        elif r < 0.8:
            gap = noise(rng, int(rng.uniform(0.1, 0.6) * rate), rng.uniform(-75.0, -50.0))
        else:
            gap = np.zeros(0)
        ys.append(gap)
        ds.append(gap)
        total += len(gap)
    return np.concatenate(ys).astype(np.float32), np.concatenate(ds).astype(np.float32), rooms


def build_stream(seed, pool, rate, room_class, seconds, dry_share=0.18):
    def segment(rng, cls):
        y, d, _, room = make_segment(rng, pool, rate, cls, int(rng.integers(1, 5)))
        return y, d, dict(cls=cls, rt60=room["rt60"])
    return _stream(np.random.default_rng(seed), rate, room_class, seconds, dry_share, segment)


def stream_arrays(y, d):
    my, _ = dsp.analyse(y)
    md, _ = dsp.analyse(d)
    feats, silent = dsp.band_log(my)
    ldry, _ = dsp.band_log(md)
    return dict(feats=feats, dry=ldry.astype(np.float16), silent=silent)


def _build_one(args):
    """One training stream file (`mixed`: the reverberation kinds mixed, else the first round's rooms;
    an optional ninth item is the DRR range of a mixed stream's rooms instead of its class's)."""
    idx, seed, room_class, rate, seconds, path, specs, mixed = args[:8]
    if os.path.exists(path):
        return path
    if mixed == "real":
        y, d, rooms = build_real_stream(seed, _MixedSource(specs, rate, args[8]), rate, room_class, seconds)
        arr = stream_arrays(y, d)
        tmp = path + ".tmp.npz"
        np.savez(tmp, rate=rate, room_class=room_class, rooms=json.dumps(rooms), **arr)
        os.replace(tmp, path)
        return path
    pool = Pool(specs, rate)
    if mixed:
        y, d, rooms = build_mixed_stream(seed, pool, rate, room_class, seconds, drr=args[8] if len(args) > 8 else None)
    else:
        y, d, rooms = build_stream(seed, pool, rate, room_class, seconds)
    arr = stream_arrays(y, d)
    tmp = path + ".tmp.npz"
    np.savez(tmp, rate=rate, room_class=room_class, rooms=json.dumps(rooms), **arr)
    os.replace(tmp, path)
    return path


def _build_streams(jobs, workers):
    from multiprocessing import Pool as MPool
    with MPool(workers) as p:
        for i, path in enumerate(p.imap_unordered(_build_one, jobs)):
            print("stream %d/%d %s" % (i + 1, len(jobs), os.path.basename(path)), flush=True)


def build_training(n_per_class, seconds, n_utts, workers, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    specs = sp.make_specs(n_utts, seed=1000, held_out=False)
    sp.render_pool(specs, SPEECH_CACHE, workers=workers)   # fill the cache once
    jobs = []
    for ci, cls in enumerate(CLASSES):
        for k in range(n_per_class):
            seed = 10000 + 100 * ci + k
            rate = 44100 if k % 5 == 4 else 48000
            path = os.path.join(out_dir, "%s_%03d.npz" % (cls, k))
            jobs.append((k, seed, cls, rate, seconds, path, specs, False))
    _build_streams(jobs, workers)


EVAL_RT60 = {"small": (0.25, 0.4), "medium": (0.4, 0.9), "large": (0.9, 2.0)}


def build_eval(n_per_class, workers, out_dir, spec_seed=777, room_seed=4242, held_out=True):
    """Held-out clips: other voices, other vocabulary, other rooms. Stored as 48 kHz wav files.
    With held_out false the clips use the training voices and vocabulary (new sentences and
    rooms): a validation set for choosing checkpoints."""
    import soundfile as sf
    if os.path.exists(os.path.join(out_dir, "clips.json")):
        return
    os.makedirs(out_dir, exist_ok=True)
    specs = sp.make_specs(20 * n_per_class, seed=spec_seed, held_out=held_out)
    sp.render_pool(specs, SPEECH_CACHE, workers=workers)
    pool = Pool(specs, 48000)
    rng = np.random.default_rng(room_seed)
    meta = []
    for cls in CLASSES + ("dry",):
        k = 0
        while k < n_per_class:
            y, d, a, room = make_segment(rng, pool, 48000, cls, 3, noise_below_peak=rng.uniform(50.0, 65.0))
            if cls != "dry":
                lo, hi = EVAL_RT60[cls]
                if not (lo <= room["rt60"] <= hi):
                    continue
            # loud enough to judge, with 0.5 s of silence before and after
            g = db(rng.uniform(-20.0, -6.0)) / (np.max(np.abs(y)) + 1e-12)
            pad = np.zeros(24000)
            y, d, a = (np.concatenate([pad, v * g, pad]).astype(np.float32) for v in (y, d, a))
            name = "%s_%02d" % (cls, k)
            for tag, v in (("rev", y), ("dry", d), ("src", a)):
                sf.write(os.path.join(out_dir, "%s_%s.wav" % (name, tag)), v, 48000, subtype="FLOAT")
            meta.append(dict(name=name, cls=cls, rt60=room["rt60"], drr=None if cls == "dry" else room["drr"]))
            k += 1
    with open(os.path.join(out_dir, "clips.json"), "w") as f:
        json.dump(meta, f, indent=1)


# ---------------------------------------------------------------------------
# Mixed reverberation: rooms, diffuse tails and algorithmic reverberators (synth/reverbs.py)

MIX_RT60 = {"small": (0.15, 0.45), "medium": (0.4, 0.9), "large": (0.9, 2.5)}
MIX_DRR = {"small": (-3.0, 15.0), "medium": (-6.0, 12.0), "large": (-8.0, 9.0)}
MIX_KINDS = (("shoebox", 0.4), ("stochastic", 0.2), ("fdn", 0.2), ("schroeder", 0.2))
MIX_OUT = os.path.join(OUT, "mix")
# held-out and validation room classes (RT60 ranges, s); DRR -6..+12 dB in every class
HELDOUT_CLASSES = (("very small", (0.2, 0.3)), ("small", (0.3, 0.45)), ("medium", (0.45, 0.9)),
                   ("large", (0.9, 1.8)))
HELDOUT_DRR = (-6.0, 12.0)


def draw_kind(rng, shares=MIX_KINDS):
    u, acc = rng.random(), 0.0
    for kind, share in shares:
        acc += share
        if u < acc:
            return kind
    return shares[-1][0]


def mixed_room(rng, rate, room_class, kind=None, rt60=None, drr=None):
    """A response of the class: kind, RT60 and DRR drawn unless given ("dry": almost anechoic)."""
    from synth import reverbs
    if room_class == "dry":
        return make_rir(rng, rate, "dry")
    kind = kind or draw_kind(rng)
    rt60 = rt60 if rt60 is not None else float(np.exp(rng.uniform(*np.log(MIX_RT60[room_class]))))
    drr = drr if drr is not None else float(rng.uniform(*MIX_DRR[room_class]))
    room = reverbs.make(rng, rate, kind, rt60, drr)
    room["kind"] = kind
    return room


def build_mixed_stream(seed, pool, rate, room_class, seconds, dry_share=0.2, drr=None):
    """A mixed-reverberation stream; `drr` (lo, hi) dB replaces the class's DRR range where given."""
    def segment(rng, cls):
        room = mixed_room(rng, rate, cls, drr=None if drr is None or cls == "dry" else float(rng.uniform(*drr)))
        y, d, _ = render_segment(rng, make_source(rng, pool, rate, int(rng.integers(1, 5))), room, rate)
        return y, d, dict(cls=cls, kind=room.get("kind", "dry"), rt60=room["rt60"])
    return _stream(np.random.default_rng(seed), rate, room_class, seconds, dry_share, segment)


def build_mixed_training(n_per_class, seconds, n_utts, workers, out_dir):
    """Training streams with mixed reverberation (same layout as build_training; other seeds)."""
    os.makedirs(out_dir, exist_ok=True)
    specs = sp.make_specs(n_utts, seed=1000, held_out=False)
    sp.render_pool(specs, SPEECH_CACHE, workers=workers)
    jobs = []
    for k in range(n_per_class):
        for ci, cls in enumerate(CLASSES):
            seed = 50000 + 100 * ci + k
            rate = 44100 if k % 5 == 4 else 48000
            jobs.append((k, seed, cls, rate, seconds, os.path.join(out_dir, "%s_%03d.npz" % (cls, k)), specs, True))
    _build_streams(jobs, workers)


# DRR ranges of further streams: the held-out clips reach -6 dB in small rooms and +12 dB in large
# ones, beyond the first streams' ranges (MIX_DRR)
MORE_DRR = {"small": (-6.0, 15.0), "medium": (-6.0, 12.0), "large": (-8.0, 12.0)}


def build_more_training(n_per_class, classes, seconds, n_utts, workers, out_dir, drr=MORE_DRR):
    """Further mixed training streams of `classes` (other seeds than build_mixed_training, the same
    training voices and vocabulary) with rooms over the DRR ranges `drr` per class, for --extra-data."""
    _build_class_streams(n_per_class, classes, seconds, n_utts, workers, out_dir, 70000, True, lambda cls: drr[cls])


def _build_class_streams(n_per_class, classes, seconds, n_utts, workers, out_dir, base_seed, mode, extra):
    """Streams k = 0..n_per_class-1 of each class (one in five at 44.1 kHz), seeded from `base_seed`, built
    by _build_one in `mode` with extra(cls) as the job's ninth item."""
    os.makedirs(out_dir, exist_ok=True)
    specs = sp.make_specs(n_utts, seed=1000, held_out=False)
    sp.render_pool(specs, SPEECH_CACHE, workers=workers)
    jobs = []
    for k in range(n_per_class):
        for cls in classes:
            seed = base_seed + 100 * CLASSES.index(cls) + k
            rate = 44100 if k % 5 == 4 else 48000
            jobs.append((k, seed, cls, rate, seconds, os.path.join(out_dir, "%s_%03d.npz" % (cls, k)), specs, mode,
                         extra(cls)))
    _build_streams(jobs, workers)


# Real voices, very small and dry rooms and more kinds of reverberation: half the utterances are
# real recorded clips of synth/voices.py's pool (its own room sound is part of the dry reference, so
# it is not to be removed), a quarter of the segments dry, a quarter in very small rooms or close-miked
# with strong early reflections (RT60 0.08-0.25 s, DRR 0..+18 dB), the rest in the stream's class; the
# kinds include the measured-style responses and the all-pass ring of synth/reverbs.py.
REAL_OUT = os.path.join(OUT, "real")
REAL_KINDS = (("shoebox", 0.2), ("stochastic", 0.1), ("fdn", 0.15), ("schroeder", 0.15), ("reflections", 0.25),
              ("ring", 0.15))
TINY_KINDS = (("shoebox", 0.2), ("stochastic", 0.1), ("fdn", 0.1), ("schroeder", 0.1), ("reflections", 0.4),
              ("ring", 0.1))
TINY_RT60 = (0.08, 0.25)
TINY_DRR = (0.0, 18.0)


class _MixedSource:
    """make_source's pool over synth/voices.py's MixedPool: every other draw a real recorded clip."""

    def __init__(self, specs, rate, voices_dir):
        from synth import voices
        self.mixed = voices.MixedPool(sp.SpeechPool(specs, SPEECH_CACHE, rate), voices.load_pool(voices_dir),
                                      voices_dir, rate)
        self.items = range(len(self.mixed))

    def get(self, i, rate):
        return self.mixed.get(i)


def build_real_stream(seed, pool, rate, room_class, seconds):
    from synth import reverbs

    def segment(rng, _):
        u = rng.random()
        if u < 0.25:
            room, cls, kind = make_rir(rng, rate, "dry"), "dry", "dry"
        elif u < 0.5:
            cls, kind = "tiny", draw_kind(rng, TINY_KINDS)
            room = reverbs.make(rng, rate, kind, float(np.exp(rng.uniform(*np.log(TINY_RT60)))),
                                float(rng.uniform(*TINY_DRR)))
        else:
            cls, kind = room_class, draw_kind(rng, REAL_KINDS)
            room = reverbs.make(rng, rate, kind, float(np.exp(rng.uniform(*np.log(MIX_RT60[room_class])))),
                                float(rng.uniform(*MORE_DRR[room_class])))
        y, d, _ = render_segment(rng, make_source(rng, pool, rate, int(rng.integers(1, 5))), room, rate)
        return y, d, dict(cls=cls, kind=kind, rt60=room["rt60"])
    return _stream(np.random.default_rng(seed), rate, room_class, seconds, 0.0, segment)


def build_real_training(n_per_class, classes, seconds, n_utts, workers, out_dir, voices_dir):
    """Streams of build_real_stream per class (seeds apart from the other builders')."""
    _build_class_streams(n_per_class, classes, seconds, n_utts, workers, out_dir, 90000, "real", lambda cls: voices_dir)


def load_clips(eval_dir):
    """The clips a clip set's clips.json lists, with their reverberant, dry and source signals."""
    import soundfile as sf
    with open(os.path.join(eval_dir, "clips.json")) as f:
        meta = json.load(f)
    clips = []
    for m in meta:
        c = dict(m)
        for tag in ("rev", "dry", "src"):
            c[tag], _ = sf.read(os.path.join(eval_dir, "%s_%s.wav" % (m["name"], tag)), dtype="float32")
        clips.append(c)
    return clips


def build_mixed_clips(per_cell, out_dir, spec_seed, room_seed, held_out, n_dry=8, workers=2):
    """Clips for judging: per room class of HELDOUT_CLASSES and per reverberation kind `per_cell`
    clips (RT60 in the class's range, DRR uniform over HELDOUT_DRR), and `n_dry` dry clips.
    held_out true: voices and vocabulary training never uses (test set); false: training voices
    and vocabulary with new sentences and rooms (validation set). 48 kHz wav files."""
    import soundfile as sf
    if os.path.exists(os.path.join(out_dir, "clips.json")):
        return
    os.makedirs(out_dir, exist_ok=True)
    n = per_cell * len(HELDOUT_CLASSES) * len(MIX_KINDS) + n_dry
    specs = sp.make_specs(3 * n + 10, seed=spec_seed, held_out=held_out)
    sp.render_pool(specs, SPEECH_CACHE, workers=workers)
    pool = Pool(specs, 48000)
    rng = np.random.default_rng(room_seed)
    cells = [(c, k) for c, _ in HELDOUT_CLASSES for k, _ in MIX_KINDS for _ in range(per_cell)] + [("dry", "dry")] * n_dry
    ranges = dict(HELDOUT_CLASSES)
    meta = []
    for i, (cls, kind) in enumerate(cells):
        if cls == "dry":
            room = make_rir(rng, 48000, "dry")
        else:
            room = mixed_room(rng, 48000, "small", kind=kind, rt60=float(rng.uniform(*ranges[cls])),
                              drr=float(rng.uniform(*HELDOUT_DRR)))
        src = make_source(rng, pool, 48000, 3)
        y, d, a = render_segment(rng, src, room, 48000, noise_below_peak=rng.uniform(50.0, 65.0))
        g = db(rng.uniform(-20.0, -6.0)) / (np.max(np.abs(y)) + 1e-12)
        pad = np.zeros(24000)
        y, d, a = (np.concatenate([pad, v * g, pad]).astype(np.float32) for v in (y, d, a))
        name = "%s_%s_%03d" % (cls.replace(" ", ""), kind, i)
        for tag, v in (("rev", y), ("dry", d), ("src", a)):
            sf.write(os.path.join(out_dir, "%s_%s.wav" % (name, tag)), v, 48000, subtype="FLOAT")
        meta.append(dict(name=name, cls=cls, kind=kind, rt60=room["rt60"],
                         drr=None if cls == "dry" else room["drr"]))
    with open(os.path.join(out_dir, "clips.json"), "w") as f:
        json.dump(meta, f, indent=1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="tiny set under data/brisquelpro_quick")
    ap.add_argument("--streams", type=int, default=20, help="streams per room class")
    ap.add_argument("--seconds", type=float, default=150.0)
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--mixed", action="store_true",
                    help="mixed reverberation kinds: streams under data/brisquelpro/mix/train, held-out clips "
                         "under mix/test and validation clips under mix/val")
    ap.add_argument("--more", default=None, help="build further mixed streams (build_more_training) of "
                    "--more-classes under this folder's train/ (for train.py --extra-data)")
    ap.add_argument("--more-classes", default="small", help="comma-separated room classes of --more")
    ap.add_argument("--val-more", action="store_true",
                    help="further validation clips under mix/val_more (training voices and vocabulary, other "
                         "sentences and rooms than mix/val's; 2 per class and kind, 4 dry), for train.py --val-extra")
    ap.add_argument("--real", action="store_true",
                    help="streams of real and synthetic voices in dry, very small and --more-classes rooms of "
                         "more kinds under data/brisquelpro/real/train (for --extra-data)")
    ap.add_argument("--voices", default=os.path.join(DATA, "voices"), help="synth/voices.py's pool (--real)")
    args = ap.parse_args()
    if args.real:
        build_real_training(args.streams, tuple(args.more_classes.split(",")), args.seconds, 3000, args.workers,
                            os.path.join(REAL_OUT, "train"), args.voices)
        return
    if args.val_more:
        build_mixed_clips(2, os.path.join(MIX_OUT, "val_more"), 5151, 9393, False, n_dry=4, workers=args.workers)
        return
    if args.more:
        build_more_training(args.streams, tuple(args.more_classes.split(",")), args.seconds, 3000, args.workers,
                            os.path.join(args.more, "train"))
        return
    if args.mixed:
        build_mixed_clips(3, os.path.join(MIX_OUT, "test"), 2718, 8181, True, workers=args.workers)
        build_mixed_clips(1, os.path.join(MIX_OUT, "val"), 3141, 9292, False, n_dry=4, workers=args.workers)
        build_mixed_training(args.streams, args.seconds, 3000, args.workers, os.path.join(MIX_OUT, "train"))
        return
    if args.quick:
        out = OUT + "_quick"
        build_training(1, 20.0, 24, args.workers, os.path.join(out, "train"))
        build_eval(1, args.workers, os.path.join(out, "eval"))
        return
    build_training(args.streams, args.seconds, 3000, args.workers, os.path.join(OUT, "train"))
    build_eval(6, args.workers, os.path.join(OUT, "eval"))


if __name__ == "__main__":
    main()
