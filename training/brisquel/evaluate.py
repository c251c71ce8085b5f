#!/usr/bin/python3
"""Measures Brisquel's room networks on the held-out clips and writes brisquel/RESULTS.md.

    training/brisquel/evaluate.py                                  # committed texts, Python engine path
    training/brisquel/evaluate.py --checkpoints                    # best training checkpoints instead
    training/brisquel/evaluate.py --engine <build>/.../qv_brisquel_render

Each held-out clip (voices, sentences and rooms that training never saw; 48 kHz) is
processed at Brisquel's default settings (Sensitivity 50, Reduction 100, make-up 0) by
the network of every room class, and compared, per room class, with:
  input        the unprocessed clip
  classical    late-reverberation spectral subtraction (exponential-decay model of the late
               reverberation from the clip's RT60, 43 ms delay, power subtraction with a
               -20 dB floor) on the same frames
  ideal        the training target itself (known only offline) through Brisquel's path
  pro v0       BrisquelPro's automatic variant 0 through BrisquelPro's path at its defaults
Without --engine, Brisquel's path is the Python copy in brisquel/dsp.py (features, holder,
expansion, smoothing, slew and cap, resynthesis); with --engine the networks run in the
plug-in's engine through the renderer (same command line as qv_render_brisquelpro:
--in --out --model text.json --param id=value), which also gives the Reduction 0 check on
the real engine. The ideal, the classical method and BrisquelPro stay in Python.
"""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
import soundfile as sf
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))

from brisquelpro import dsp as shared  # noqa: E402
from brisquelpro import evaluate as pro_eval  # noqa: E402
from brisquelpro.export_variant import load_text, MODELS as PRO_MODELS  # noqa: E402
from brisquel import dsp  # noqa: E402
from brisquel.train import ROOMS, target_rule, process, load_best, network_bands, engine_estimates  # noqa: E402
from brisquel.export import MODELS  # noqa: E402

EVAL = os.path.join(os.path.dirname(HERE), "data", "brisquel", "eval")
RATE = 48000
LATENCY = 6144
DRY_RT60 = 0.3            # what the classical method assumes on dry speech (no room to measure)


# ---------------------------------------------------------------------------
# Anchors

def process_ideal(x, dry):
    """The default target computed from the dry reference, through Brisquel's path."""
    fy, _ = shared.band_log(shared.analyse(x)[0])
    fd, _ = shared.band_log(shared.analyse(dry)[0])
    t = target_rule(dsp.DEFAULT_SENSITIVITY, dsp.DEFAULT_REDUCTION, np.maximum(fy - fd, 0.0))
    bands = np.zeros_like(t)
    bands[dsp.LOOK_AHEAD:] = t[:len(t) - dsp.LOOK_AHEAD]
    return dsp.apply_bands(x, bands, np.ones(len(t), bool))


# ---------------------------------------------------------------------------
# The real engine

def render(engine, text, room, x, sens=50.0, red=100.0):
    with tempfile.TemporaryDirectory() as d:
        fin, fout = os.path.join(d, "in.wav"), os.path.join(d, "out.wav")
        sf.write(fin, x, RATE, subtype="FLOAT")
        cmd = [engine, "--in", fin, "--out", fout, "--model", text,
               "--param", "room_type=%d" % ROOMS.index(room), "--param", "fennrik_sensitivity=%g" % sens,
               "--param", "fennrik_reduction=%g" % red, "--param", "makeup=0"]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        y, _ = sf.read(fout, dtype="float32")
    if y.ndim > 1:
        y = y[:, 0]
    # the renderer removes the latency; accept a file that kept it
    best, best_c = 0, -np.inf
    for lag in (0, LATENCY):
        seg = y[lag:lag + len(x)]
        c = np.dot(seg, x[:len(seg)]) / (np.linalg.norm(seg) * np.linalg.norm(x[:len(seg)]) + 1e-12)
        if c > best_c:
            best, best_c = lag, c
    y = y[best:best + len(x)]
    return np.concatenate([y, np.zeros(len(x) - len(y), np.float32)])


# ---------------------------------------------------------------------------

def reduction_zero(proc_zero, clips):
    """Largest |output - input| with Reduction 0 over all clips (the resynthesis tail excluded)."""
    worst = 0.0
    for c in clips:
        x = c["rev"]
        y = proc_zero(x)
        n = (len(x) // shared.HOP - 1) * shared.HOP
        worst = max(worst, float(np.max(np.abs(y[:n] - x[:n]))))
    return worst


CONTROL_GRID = (("Sensitivity", (0.0, 0.25, 0.5, 0.75, 1.0)), ("Reduction", (0.0, 0.25, 0.5, 0.75, 1.0)))


def control_cuts(model, clips):
    """Mean engine estimate (nepers) over the hops of the clips, per control value (the other at default)."""
    settings = [(v, dsp.DEFAULT_REDUCTION) for v in CONTROL_GRID[0][1]] + \
               [(dsp.DEFAULT_SENSITIVITY, v) for v in CONTROL_GRID[1][1]]
    tot = np.zeros(len(settings))
    cnt = 0
    for c in clips:
        est = engine_estimates(model, c["rev"], settings)
        tot += [float(e.sum()) for e in est]
        cnt += est[0].size
    k = len(CONTROL_GRID[0][1])
    return {CONTROL_GRID[0][0]: list(tot[:k] / cnt), CONTROL_GRID[1][0]: list(tot[k:] / cnt)}


def zero_figures(model, clips):
    """Reduction 0 on every clip: largest |out - in| (Sensitivity 50 and 100) and largest estimate
    applied to an audible frame (Sensitivity 0, 50, 100), Python path."""
    worst, largest = 0.0, 0.0
    for c in clips:
        x = c["rev"]
        n = (len(x) // shared.HOP - 1) * shared.HOP
        audible = ~shared.band_log(shared.analyse(x)[0])[1]
        bands, ev = network_bands(model, x, [(0.0, 0.0), (0.5, 0.0), (1.0, 0.0)])
        for b, s in zip(bands, (0.0, 0.5, 1.0)):
            est = dsp.estimates(dsp.hop_targets(b, ev, s))
            applied = est[dsp.LOOK_AHEAD:][audible[:len(est) - dsp.LOOK_AHEAD]]
            largest = max(largest, float(applied.max()) if applied.size else 0.0)
            if s > 0:
                y = dsp.apply_estimates(x, est)
                worst = max(worst, float(np.max(np.abs(y[:n] - x[:n]))))
    return worst, largest


def synthetic_signals(seconds=4.0):
    """Test signals other than speech: white noise at -6 and -30 dBFS RMS, a -10 dBFS 1 kHz tone."""
    rng = np.random.default_rng(11)
    n = int(seconds * RATE)
    t = np.arange(n) / RATE
    return [dict(rev=(rng.standard_normal(n) * 10 ** (-6 / 20)).astype(np.float32)),
            dict(rev=(rng.standard_normal(n) * 10 ** (-30 / 20)).astype(np.float32)),
            dict(rev=(np.sin(2 * np.pi * 1000 * t) * 10 ** (-10 / 20) * np.sqrt(2)).astype(np.float32))]


def _job(job):
    kind, arg, opts = job
    torch.set_num_threads(1)
    clips = pro_eval.select_clips(opts["eval_dir"], opts["limit"])
    if kind == "ideal":
        return job[:2], pro_eval.evaluate_variant(lambda c: process_ideal(c["rev"], c["dry"]), clips, per_clip=True)
    if kind == "classical":
        return job[:2], pro_eval.evaluate_variant(
            lambda c: pro_eval.process_classical(c["rev"], c["rt60"] if c["cls"] != "dry" else DRY_RT60), clips, per_clip=True)
    if kind == "pro":
        m = load_text(os.path.join(PRO_MODELS, "variant0.json")).eval()
        return job[:2], pro_eval.evaluate_variant(lambda x: pro_eval.process_python(m, 0, x), clips)
    room = arg
    text = os.path.join(opts["models"], room + ".json")
    if opts["engine"]:
        res = pro_eval.evaluate_variant(lambda x: render(opts["engine"], text, room, x), clips)
        res["zero"] = reduction_zero(lambda x: render(opts["engine"], text, room, x, red=0.0), clips)
        res["zero_synthetic"] = reduction_zero(lambda x: render(opts["engine"], text, room, x, red=0.0),
                                               synthetic_signals())
        return job[:2], res
    m = (load_best(room) if opts["checkpoints"] else load_text(text)).eval()
    res = pro_eval.evaluate_variant(lambda x: process(m, x), clips)
    res["zero"], res["zero_estimate"] = zero_figures(m, clips)
    res["zero_synthetic"] = zero_figures(m, synthetic_signals())[0]
    res["controls"] = control_cuts(m, [c for c in clips if c["cls"] == room])
    return job[:2], res


def fmt(v, digits=1):
    return "n/a" if v != v else "%+.*f" % (digits, v)


KEEP_FROM = "## Training"


def write_results(path, res, source, n_clips, agreement=None):
    def gain(r):
        return r["sisdr_out"] - r["sisdr_in"]

    lines = ["# Brisquel room networks: held-out results", "",
             "Produced by `training/brisquel/evaluate.py`, measured through **%s**, on %d held-out clips per room "
             "class (voices, vocabulary and rooms that training never saw; RT60 small 0.25-0.4 s, medium 0.4-0.9 s, "
             "large 0.9-2.0 s) and %d dry clips, at Brisquel's default settings (Sensitivity 50, Reduction 100, "
             "make-up 0)." % (source, n_clips, n_clips), "",
             "Rows: *input* the unprocessed clip; *classical* late-reverberation spectral subtraction with the clip's "
             "true RT60 (exponential decay model, 43 ms delay, power subtraction, -20 dB floor; RT60 0.3 s assumed "
             "on dry speech); *ideal* the training target (reverberant minus dry-reference band log-magnitudes, "
             "known only offline) through Brisquel's path (expansion, smoothing, slew 2 / cap 12.21, 4-hop "
             "look-ahead, reverberant phase): the ceiling of the design; *BrisquelPro v0* BrisquelPro's automatic "
             "variant through BrisquelPro's own path at its defaults (Sensitivity 75); *small/medium/large* "
             "Brisquel's networks. SI-SDR against the dry reference (direct path + first 50 ms); late reverb = "
             "energy 50-300 ms after word ends, processed relative to the input.", "",
             "| room class | method | SI-SDR in (dB) | SI-SDR gain (dB) | LSD in -> out (dB) | late reverb (dB) |",
             "|---|---|---|---|---|---|"]
    order = [("classical", "classical"), ("ideal", "ideal"), ("pro", "BrisquelPro v0")] + [(r, r) for r in ROOMS]
    for cls in ROOMS:
        first = res["ideal"][cls]
        lines.append("| %s | input | %s | +0.00 | %.1f | +0.0 |" % (cls, fmt(first["sisdr_in"]), first["lsd_in"]))
        for key, label in order:
            r = res[key][cls]
            mark = "**" if key == cls else ""
            lines.append("| %s | %s%s%s | | %s%s%s | %.1f -> %.1f | %s |" % (
                cls, mark, label, mark, mark, fmt(gain(r), 2), mark, r["lsd_in"], r["lsd_out"], fmt(r["late"])))
    lines += ["", "Dry speech (no room): level change of the whole clip and pumping (standard deviation of the "
              "hop-to-hop change of the broadband gain).", "",
              "| method | level change (dB) | pumping (dB) |", "|---|---|---|"]
    for key, label in order:
        r = res[key]["dry"]
        lines.append("| %s | %+.2f | %.2f |" % (label, r["level"], r["pump"]))
    lines += ["", "Goals (each network on its own room class, default settings):", ""]
    for room in ROOMS:
        r, p = res[room][room], res["pro"][room]
        g, pg = gain(r), gain(p)
        ok_pro = g >= pg - 0.3
        lines.append("- %s: SI-SDR gain %s dB vs BrisquelPro v0 %s dB: %s; vs classical %s dB%s; late reverb %s dB%s; "
                     "dry level %+.2f dB: %s; Reduction 0 largest |out - in| %.1e: %s" % (
                         room, fmt(g, 2), fmt(pg, 2), "met" if ok_pro else "NOT met", fmt(gain(res["classical"][room]), 2),
                         " (beaten)" if g > gain(res["classical"][room]) else " (NOT beaten)", fmt(r["late"]),
                         "" if room == "small" else (": met" if r["late"] <= -8 else ": NOT met (goal <= -8)"),
                         res[room]["dry"]["level"], "met" if abs(res[room]["dry"]["level"]) < 0.5 else "NOT met",
                         res[room]["zero"], "met" if res[room]["zero"] < 1e-5 else "NOT met")
                     + "; on noise at -6/-30 dBFS and a 1 kHz tone %.1e" % res[room].get("zero_synthetic", float("nan")))
    if "controls" in res[ROOMS[0]]:
        lines += ["", "Controls: mean engine estimate (nepers, 1 Np = 8.7 dB) over all hops of the network's own "
                  "held-out room clips; Sensitivity rows at Reduction 100, Reduction rows at Sensitivity 50. "
                  "Largest estimate at Reduction 0 over every clip and Sensitivity 0/50/100 in the last column.", "",
                  "| network | control | 0 | 25 | 50 | 75 | 100 | max at Reduction 0 |", "|---|---|---|---|---|---|---|---|"]
        for room in ROOMS:
            for name, _ in CONTROL_GRID:
                lines.append("| %s | %s | %s | %s |" % (room, name, " | ".join("%.3f" % v for v in res[room]["controls"][name]),
                                                         "%.2e" % res[room]["zero_estimate"] if name == "Reduction" else ""))
    if agreement:
        lines += ["", "Agreement of the Python path with the engine (relative RMS difference, one held-out clip): " +
                  ", ".join("%s %.1e" % kv for kv in agreement.items()) + "."]
    kept, old = "", ""
    if os.path.exists(path):           # notes from "## Training" on are written by hand and kept
        with open(path) as f:
            old = f.read()
        if KEEP_FROM in old:
            kept = "\n" + old[old.index(KEEP_FROM):]
    from heldout.sections import carry_section     # and the independent set's section
    with open(path, "w") as f:
        f.write(carry_section(old, "\n".join(lines) + "\n" + kept))
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", default=None, help="path of the qv_brisquel_render renderer")
    ap.add_argument("--checkpoints", action="store_true", help="best training checkpoints instead of the texts")
    ap.add_argument("--models", default=MODELS)
    ap.add_argument("--eval-dir", default=EVAL)
    ap.add_argument("--results", default=os.path.join(HERE, "RESULTS.md"))
    ap.add_argument("--png", default=None, help="write a before/after spectrogram of a large-room clip here")
    ap.add_argument("--limit", type=int, default=None, help="clips per room class")
    ap.add_argument("--jobs", type=int, default=3)
    args = ap.parse_args()
    torch.set_num_threads(1)
    opts = dict(eval_dir=args.eval_dir, limit=args.limit, models=args.models, engine=args.engine,
                checkpoints=args.checkpoints)
    jobs = [("room", r, opts) for r in ROOMS] + [("pro", None, opts), ("ideal", None, opts), ("classical", None, opts)]
    res = {}
    import multiprocessing
    with multiprocessing.get_context("spawn").Pool(min(len(jobs), args.jobs)) as p:
        for (kind, arg), r in p.imap_unordered(_job, jobs):
            res[arg if kind == "room" else kind] = r
            print(kind, arg, json.dumps({k: v for k, v in r.items() if k != "controls"}), flush=True)
    if args.engine:
        # controls and the estimate at Reduction 0 come from the Python path with the same texts
        for room in ROOMS:
            m = load_text(os.path.join(args.models, room + ".json")).eval()
            clips = pro_eval.select_clips(args.eval_dir, args.limit)
            res[room]["zero_estimate"] = zero_figures(m, clips)[1]
            res[room]["controls"] = control_cuts(m, [c for c in clips if c["cls"] == room])
    clips = pro_eval.select_clips(args.eval_dir, args.limit)
    agreement = None
    if args.engine:
        clip = next(c for c in clips if c["cls"] == "medium")
        agreement = {}
        for room in ROOMS:
            text = os.path.join(args.models, room + ".json")
            a = render(args.engine, text, room, clip["rev"])
            b = process(load_text(text).eval(), clip["rev"])
            agreement[room] = float(np.sqrt(np.mean((a - b) ** 2) / np.mean(clip["rev"] ** 2)))
    source = ("the plug-in engine (%s)" % os.path.basename(args.engine)) if args.engine else \
        "the Python copy of Brisquel's engine path (brisquel/dsp.py; the C++ engine was not available)"
    n = sum(1 for c in clips if c["cls"] == "large")
    print(write_results(args.results, res, source, n, agreement))
    if args.png:
        clip = next(c for c in clips if c["cls"] == "large")
        m = (load_best("large") if args.checkpoints else load_text(os.path.join(args.models, "large.json"))).eval()
        pro_eval.spectrogram_png(args.png, clip, process(m, clip["rev"]),
                                 "Brisquel \"large\" on held-out clip %s (RT60 %.2f s)" % (clip["name"], clip["rt60"]))


if __name__ == "__main__":
    main()
