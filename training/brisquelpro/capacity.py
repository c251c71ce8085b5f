#!/usr/bin/python3
"""Diagnostics of how far the reverb network's design can go: what it reaches on the material it
was trained on, and what it reaches when fitted to the very clips it is judged on.

    # training streams as clips (the exact segments training drew, regenerated from their seeds)
    training/brisquelpro/capacity.py segments --out training/runs/<dir>/train_clips
    # judged like the held-out set (through the engine, beside input, classical and ideal)
    training/brisquelpro/evaluate_rooms.py --engine ... --clips training/runs/<dir>/train_clips --variants 0 --no-write

    # clips (held-out or validation) as trainer streams, and the trainer fitted to them
    training/brisquelpro/capacity.py streams --clips training/data/brisquelpro/mix/test --out training/runs/<dir>/fit
    training/brisquelpro/capacity.py fit --default-controls -- --variant 0 --data training/runs/<dir>/fit ...

A network fitted to its test clips is a bound, never a product text: it says what this
architecture under this trainer can do on those clips at best. Keep such runs out of models/.

`segments` rebuilds mixed-reverberation training streams (dataset.build_mixed_stream's seeds,
voices and draws; it checks that the features match the stored stream) and keeps each segment with
its reverberant signal, dry reference and aligned source, padded with 0.5 s of silence like the
held-out clips, the first `--per-cell` met per room class of the held-out set and kind of
reverberation plus the first `--dry` dry segments. The segments keep the level training saw;
`--level-like-test` scales them to the held-out clips' peak range instead.

`streams` writes one trainer stream per clip (the band features, dry-reference band log-magnitudes
and silent flags dataset.stream_arrays computes), named by the trainer's size class (very small and
small clips as "small", dry clips as `--dry-class`), so that train.py --data reads them.

`fit` runs train.py with the arguments after "--"; `--default-controls` draws every sequence at the
default settings (Sensitivity 75, Reduction 100 %) instead of the trainer's control draws. `export`
writes a run's checkpoint (its running average of the weights unless --raw) as a model text and
reference cases under --out, for measuring through the engine.

`ablate` applies altered ideal targets (one hop late or early, smoothed over hops or bands, shallower,
capped, only the deep or only the shallow cuts) through the Python copy of the engine path: where the
ideal's gain lies.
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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

# size class of the trainer's stream names for each clip class of the held-out set
STREAM_CLASS = {"very small": "small", "small": "small", "medium": "medium", "large": "large"}


def clip_class(rt60, classes):
    """The held-out room class whose RT60 range [lo, hi) holds rt60, or None."""
    for name, (lo, hi) in classes:
        if lo <= rt60 < hi:
            return name
    return None


def cell_of(segment, classes):
    """(held-out class, kind) of a training segment ({"cls": trainer class or "dry", "kind", "rt60"}),
    or None when its RT60 lies outside every class."""
    if segment["cls"] == "dry":
        return ("dry", "dry")
    c = clip_class(segment["rt60"], classes)
    return None if c is None else (c, segment["kind"])


class Picker:
    """Keeps the first `per_cell` segments met of every (class, kind) cell and the first `n_dry` dry
    ones, in the order the streams are read (no choice by content), dropping the rest as they come."""

    def __init__(self, classes, kinds, per_cell, n_dry):
        self.classes = classes
        self.want = {(c, k): per_cell for c, _ in classes for k in kinds}
        self.want[("dry", "dry")] = n_dry
        self.kept = {cell: [] for cell in self.want}

    def offer(self, segment):
        cell = cell_of(segment, self.classes)
        if cell is None or cell not in self.want or len(self.kept[cell]) >= self.want[cell]:
            return False
        self.kept[cell].append(dict(segment, cls=cell[0], kind=cell[1]))
        return True

    def full(self):
        return all(len(self.kept[c]) >= n for c, n in self.want.items())

    def picks(self):
        return [s for cell in self.want for s in self.kept[cell]]


def regenerate_stream(seed, pool, rate, room_class, seconds, drr=None):
    """dataset.build_mixed_stream with every segment's signals kept: (reverberant, dry reference,
    [segment dicts with "rev", "dry", "src", "kind", "rt60", "drr", "start"]). The draws are the
    same, so the stream is the one training read."""
    from brisquelpro import dataset as ds

    def segment(rng, cls):
        room = ds.mixed_room(rng, rate, cls, drr=None if drr is None or cls == "dry" else float(rng.uniform(*drr)))
        y, d, a = ds.render_segment(rng, ds.make_source(rng, pool, rate, int(rng.integers(1, 5))), room, rate)
        return y, d, dict(cls=cls, kind=room.get("kind", "dry"), rt60=room["rt60"], drr=room.get("drr"),
                          rev=y.astype(np.float32), dry=d.astype(np.float32), src=a.astype(np.float32))
    y, d, rooms = ds._stream(np.random.default_rng(seed), rate, room_class, seconds, 0.2, segment)
    return y, d, rooms


def write_clips(out_dir, clips, level_like_test=False, seed=0):
    """Writes clips (dicts with rev, dry, src and metadata) as a clip set load_clips reads."""
    import soundfile as sf
    from brisquelpro import dataset as ds
    os.makedirs(out_dir, exist_ok=True)
    rng = np.random.default_rng(seed)
    pad = np.zeros(24000, np.float32)
    meta = []
    for i, c in enumerate(clips):
        g = 1.0
        if level_like_test:
            g = ds.db(rng.uniform(-20.0, -6.0)) / (np.max(np.abs(c["rev"])) + 1e-12)
        name = "%s_%s_%03d" % (c["cls"].replace(" ", ""), c["kind"], i)
        for tag in ("rev", "dry", "src"):
            sf.write(os.path.join(out_dir, "%s_%s.wav" % (name, tag)),
                     np.concatenate([pad, (c[tag] * g).astype(np.float32), pad]), 48000, subtype="FLOAT")
        meta.append(dict(name=name, cls=c["cls"], kind=c["kind"], rt60=c["rt60"],
                         drr=None if c["cls"] == "dry" else c["drr"], stream=c.get("stream"),
                         start=c.get("start")))
    with open(os.path.join(out_dir, "clips.json"), "w") as f:
        json.dump(meta, f, indent=1)


def cmd_segments(args):
    from brisquelpro import dataset as ds
    from synth import speech as sp
    specs = sp.make_specs(3000, seed=1000, held_out=False)
    pool = ds.Pool(specs, 48000)
    picker = Picker(ds.HELDOUT_CLASSES, [k for k, _ in ds.MIX_KINDS], args.per_cell, args.dry)
    ks = [k for k in range(args.streams) if k % 5 != 4]          # the 48 kHz streams
    # the first streams (dataset.build_mixed_training), then the further ones (build_more_training)
    order = [(args.data, 50000, None, cls, k) for k in ks for cls in ds.CLASSES]
    if args.more:
        order += [(args.more, 70000, ds.MORE_DRR[cls], cls, k) for k in ks for cls in ds.CLASSES]
    for folder, base, drr, cls, k in order:
        stored = os.path.join(folder, "train", "%s_%03d.npz" % (cls, k))
        if picker.full():
            break
        if not os.path.exists(stored):
            continue
        ci = ds.CLASSES.index(cls)
        y, d, rooms = regenerate_stream(base + 100 * ci + k, pool, 48000, cls, args.seconds, drr)
        with np.load(stored) as z:
            feats = z["feats"]
        mine = ds.stream_arrays(y, d)["feats"]
        diff = float(np.max(np.abs(mine - feats))) if len(mine) == len(feats) else float("inf")
        if diff >= 1e-4:
            raise SystemExit("regenerated stream %s_%03d differs from the stored one" % (cls, k))
        name = "%s/%s_%03d" % (os.path.basename(folder.rstrip("/")), cls, k)
        n = sum(picker.offer(dict(r, stream=name)) for r in rooms)
        print("%s: %d segments (features match the stored stream, max diff %.2g), %d kept" % (
            name, len(rooms), diff, n), flush=True)
    picks = picker.picks()
    write_clips(args.out, picks, args.level_like_test, args.seed)
    counts = {}
    for p in picks:
        counts[p["cls"]] = counts.get(p["cls"], 0) + 1
    print("wrote %d clips to %s: %s" % (len(picks), args.out, counts))


def cmd_streams(args):
    from brisquelpro import dataset as ds
    clips = ds.load_clips(args.clips)
    keep = set(args.classes.split(",")) if args.classes else None
    out = os.path.join(args.out, "train")
    os.makedirs(out, exist_ok=True)
    n = 0
    for c in clips:
        if keep is not None and c["cls"] not in keep:
            continue
        size = args.dry_class if c["cls"] == "dry" else STREAM_CLASS[c["cls"]]
        arr = ds.stream_arrays(c["rev"], c["dry"])
        np.savez(os.path.join(out, "%s_%s.npz" % (size, c["name"])), rate=48000, room_class=size, **arr)
        n += 1
    print("wrote %d streams to %s" % (n, out))


def shifted(t, k):
    """t delayed by k frames (k < 0: taken from later frames), edges held."""
    if k == 0:
        return t
    idx = np.clip(np.arange(len(t)) - k, 0, len(t) - 1)
    return t[idx]


# altered ideal targets: name -> function of the target [n, 128] -> the target applied
ABLATIONS = (
    ("ideal", lambda t: t),
    ("ideal, one hop late", lambda t: shifted(t, 1)),
    ("ideal, one hop early", lambda t: shifted(t, -1)),
    ("ideal, mean over 3 hops", lambda t: (shifted(t, 1) + t + shifted(t, -1)) / 3.0),
    ("ideal, mean over pairs of bands", lambda t: np.repeat(t.reshape(len(t), 64, 2).mean(axis=-1), 2, axis=-1)),
    ("ideal, half depth", lambda t: 0.5 * t),
    ("ideal, at most 1.5 Np", lambda t: np.minimum(t, 1.5)),
    ("ideal, only cuts >= 1 Np", lambda t: np.where(t >= 1.0, t, 0.0)),
    ("ideal, only cuts < 1 Np", lambda t: np.where(t < 1.0, t, 0.0)),
)


def cmd_ablate(args):
    from brisquelpro import dataset as ds
    from brisquelpro import evaluate_rooms as er
    from brisquelpro.evaluate import process_oracle
    clips = [c for c in ds.load_clips(args.clips) if c["cls"] != "dry"]
    out = {}
    for name, alter in ABLATIONS:
        figs = [er.clip_figures(c, process_oracle(c["rev"], c["dry"], alter=alter)) for c in clips]
        sm = er.summary(figs, clips)
        out[name] = sm
        print("%-34s " % name + " ".join("%+.3f" % sm[c]["gain"] for c in er.CLASSES) +
              "  mean %+.3f  late %+.2f" % (sm["mean"]["gain"], sm["mean"]["late"]) +
              "  kinds " + " ".join("%+.2f" % sm[k]["gain"] for k in er.KINDS), flush=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(out, f, indent=1)


def default_controls(rng):
    return 0.75, 1.0


def cmd_fit(args, rest):
    from brisquelpro import train
    if args.default_controls:
        train.draw_controls = default_controls
    sys.argv = [os.path.join(HERE, "train.py")] + rest
    train.main()


def cmd_export(args):
    """A trainer checkpoint (its running average of the weights where it keeps one, unless --raw) as a
    model text and reference cases under --out (never models/)."""
    import torch
    from brisquelpro.export_variant import export_variant
    from brisquelpro.model import build
    c = torch.load(args.checkpoint)
    weights = c["model"]
    if not args.raw and isinstance(c.get("state"), dict) and c["state"].get("average") is not None:
        weights = c["state"]["average"]
    model = build()
    model.load_state_dict(weights)
    export_variant(args.variant, model, os.path.join(args.out, "models"), os.path.join(args.out, "refs"))


def main():
    argv = sys.argv[1:]
    rest = []
    if "--" in argv:
        rest = argv[argv.index("--") + 1:]
        argv = argv[:argv.index("--")]
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("segments", help="training segments as a clip set")
    s.add_argument("--out", required=True)
    s.add_argument("--data", default=None, help="the mixed data folder whose streams are rebuilt (checked)")
    s.add_argument("--more", default=None, help="a folder of further streams (dataset.py --more) read after --data's")
    s.add_argument("--streams", type=int, default=12, help="streams per class to read at most (48 kHz ones)")
    s.add_argument("--seconds", type=float, default=120.0)
    s.add_argument("--per-cell", type=int, default=3)
    s.add_argument("--dry", type=int, default=8)
    s.add_argument("--seed", type=int, default=77)
    s.add_argument("--level-like-test", action="store_true")
    t = sub.add_parser("streams", help="a clip set as trainer streams")
    t.add_argument("--clips", required=True)
    t.add_argument("--out", required=True)
    t.add_argument("--classes", default=None, help="comma-separated clip classes to keep (default all)")
    t.add_argument("--dry-class", default="small", help="trainer size class dry clips are filed under")
    b = sub.add_parser("ablate", help="altered ideal targets through the Python engine path")
    b.add_argument("--clips", required=True)
    b.add_argument("--json", default=None)
    e = sub.add_parser("export", help="a checkpoint as a model text under --out/models")
    e.add_argument("--checkpoint", required=True)
    e.add_argument("--variant", type=int, required=True)
    e.add_argument("--out", required=True)
    e.add_argument("--raw", action="store_true", help="the step's weights rather than their running average")
    f = sub.add_parser("fit", help="train.py, optionally at the default controls only (arguments after --)")
    f.add_argument("--default-controls", action="store_true")
    args = ap.parse_args(argv)
    if args.cmd == "segments":
        from brisquelpro.dataset import MIX_OUT
        args.data = args.data or MIX_OUT
        cmd_segments(args)
    elif args.cmd == "streams":
        cmd_streams(args)
    elif args.cmd == "ablate":
        cmd_ablate(args)
    elif args.cmd == "export":
        cmd_export(args)
    else:
        cmd_fit(args, rest)


if __name__ == "__main__":
    main()
