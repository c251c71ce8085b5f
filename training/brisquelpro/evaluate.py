#!/usr/bin/python3
"""Measures the reverb remover's networks on the held-out clips.

    training/brisquelpro/evaluate.py                      # every committed variant text
    training/brisquelpro/evaluate.py --variants 0 4 --checkpoints
    training/brisquelpro/evaluate.py --engine build-engine/tools/brisquelpro_render/qv_brisquelpro_render

Each held-out clip (voices, sentences and rooms that training never saw) is
processed at the default settings (Sensitivity 75, Reduction 100, attack and
release 0). By default the spectral path is the Python re-implementation in
dsp.py; with --engine the clips go through the plug-in's own engine.

Figures per variant and room size:
  SI-SDR improvement  SI-SDR against the dry reference (direct path + first 50 ms),
                      processed minus unprocessed, in dB
  LSD                 band log-spectral distance to the dry reference (dB), before -> after
  late reverb         energy 50-300 ms after the ends of words (where the source is
                      silent), processed relative to unprocessed, in dB
On dry speech: level change (dB) and the standard deviation of the
frame-to-frame change of the broadband gain (dB), a measure of pumping.
Writes training/brisquelpro/RESULTS.md and docs/brisquelpro_spectrogram.png.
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

from brisquelpro import dsp  # noqa: E402
from brisquelpro.model import forward_seq  # noqa: E402
from brisquelpro.dataset import load_clips  # noqa: E402
from brisquelpro.export_variant import load_checkpoint, load_text, MODELS  # noqa: E402

EVAL = os.path.join(os.path.dirname(HERE), "data", "brisquelpro", "eval")
CLASSES = ("small", "medium", "large")
RATE = 48000


def network_bands(model, x, sens=0.75, red=1.0):
    """Runs the holder over signal x: band outputs per hop and whether the hop was evaluated."""
    mag, _ = dsp.analyse(x)
    feats, silent = dsp.band_log(mag)
    idx, evaluate, reset = dsp.holder_inputs(silent)
    padded = np.concatenate([feats, np.full((1, dsp.BANDS), dsp.FLOOR, np.float32)])
    frames = torch.from_numpy(padded[idx][None])
    n = len(feats)
    with torch.no_grad():
        out, _, _ = forward_seq(model, frames, torch.full((1, n), sens), torch.full((1, n), red),
                                torch.zeros(1, 128), torch.zeros(1, 192), torch.from_numpy(reset[None].astype(np.float32)))
    return out[0].numpy(), evaluate


CONTROL_SETTINGS = (("Sensitivity 0", 0.0, 1.0), ("Sensitivity 75", 0.75, 1.0), ("Sensitivity 120", 1.2, 1.0),
                    ("Reduction 1 %", 0.75, 0.01), ("Reduction 50 %", 0.75, 0.5), ("Reduction 100 %", 0.75, 1.0))


def control_figures(model, clips):
    """Band cut (nepers, the network output as the engine applies it: clipped to [0, max]) over the
    evaluated hops of all clips, per control setting: {label: (mean, max)}."""
    sums = np.zeros(len(CONTROL_SETTINGS))
    peaks = np.zeros(len(CONTROL_SETTINGS))
    count = 0
    k = len(CONTROL_SETTINGS)
    for c in clips:
        feats, silent = dsp.band_log(dsp.analyse(c["rev"])[0])
        idx, evaluate, reset = dsp.holder_inputs(silent)
        padded = np.concatenate([feats, np.full((1, dsp.BANDS), dsp.FLOOR, np.float32)])
        n = len(feats)
        frames = torch.from_numpy(np.repeat(padded[idx][None], k, axis=0))
        sens = torch.tensor([[st[1]] * n for st in CONTROL_SETTINGS], dtype=torch.float32)
        red = torch.tensor([[st[2]] * n for st in CONTROL_SETTINGS], dtype=torch.float32)
        with torch.no_grad():
            out, _, _ = forward_seq(model, frames, sens, red, torch.zeros(k, 128), torch.zeros(k, 192),
                                    torch.from_numpy(np.repeat(reset[None].astype(np.float32), k, axis=0)))
        cut = np.clip(out.numpy()[:, evaluate], 0.0, dsp.MAX_TARGET)
        sums += cut.sum(axis=(1, 2))
        peaks = np.maximum(peaks, cut.max(axis=(1, 2)))
        count += cut.shape[1] * cut.shape[2]
    return {st[0]: (float(sums[i] / count), float(peaks[i])) for i, st in enumerate(CONTROL_SETTINGS)}


def control_lines(controls):
    """controls: {row label: control_figures(...)}."""
    out = ["Control extremes: band cut in nepers (1 Np = 8.7 dB) over the evaluated hops of all held-out clips, "
           "mean / max. Sensitivity rows at Reduction 100 %, Reduction rows at Sensitivity 75. The target is 0 at "
           "Sensitivity 0 and at most 0.046 Np at Reduction 1 %.", "",
           "| model | " + " | ".join(st[0] for st in CONTROL_SETTINGS) + " |",
           "|---" * (len(CONTROL_SETTINGS) + 1) + "|"]
    for label, fig in controls.items():
        out.append("| %s | " % label + " | ".join("%.3f / %.2f" % fig[st[0]] for st in CONTROL_SETTINGS) + " |")
    return out


def process_python(model, variant, x):
    bands, ev = network_bands(model, x)
    return dsp.apply_reduction(x, bands, ev, dsp.look_ahead(variant))


def process_oracle(x, dry, look=4, alter=None):
    """The ideal target (reverberant minus dry band log-magnitudes) through the same spectral path;
    `alter`, if given, maps the target [n_frames, 128] to the one applied (ablations of the ideal)."""
    fy, silent = dsp.band_log(dsp.analyse(x)[0])
    fd, _ = dsp.band_log(dsp.analyse(dry)[0])
    t = np.maximum(fy - fd, 0.0)
    if alter is not None:
        t = alter(t)
    bands = np.zeros_like(t)
    bands[look:] = t[:len(t) - look]
    return dsp.apply_reduction(x, bands, np.ones(len(t), bool), look)


def process_classical(x, rt60, delay_hops=2, floor_db=-20.0, alpha=0.5):
    """Late-reverberation spectral subtraction on the engine's frames: the late power of a frame is
    the recursively smoothed power `delay_hops` earlier times exp(-2 delta T_d), delta = 3 ln 10 / RT60;
    the gain is sqrt(1 - late / smoothed power), floored at `floor_db`."""
    mag, ph = dsp.analyse(x)
    p = mag.astype(np.float64) ** 2
    ps = np.zeros_like(p)
    acc = np.zeros(p.shape[1])
    for i in range(len(p)):
        acc = alpha * acc + (1 - alpha) * p[i]
        ps[i] = acc
    td = delay_hops * dsp.HOP / RATE
    decay = np.exp(-2.0 * (3.0 * np.log(10.0) / max(rt60, 0.05)) * td)
    late = np.zeros_like(ps)
    late[delay_hops:] = decay * ps[:-delay_hops]
    with np.errstate(divide="ignore", invalid="ignore"):
        g2 = np.where(ps > 0, 1.0 - late / ps, 1.0)
    g = np.sqrt(np.clip(g2, 10 ** (2 * floor_db / 20), 1.0))
    return dsp.resynthesise((mag * g).astype(np.float32), ph, len(x))


def process_engine(engine, text_path, variant, x):
    with tempfile.TemporaryDirectory() as d:
        fin, fout = os.path.join(d, "in.wav"), os.path.join(d, "out.wav")
        sf.write(fin, x, RATE, subtype="FLOAT")
        cmd = [engine, "--in", fin, "--out", fout, "--model", text_path, "--variant", str(variant)]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        y, r = sf.read(fout, dtype="float32")
    if y.ndim > 1:
        y = y[:, 0]
    # remove the plug-in's delay if the renderer kept it
    lat = (dsp.look_ahead(variant) + 2) * dsp.HOP
    best, best_c = 0, -np.inf
    for lag in (0, lat):
        seg = y[lag:lag + len(x)]
        c = np.dot(seg, x[:len(seg)]) / (np.linalg.norm(seg) * np.linalg.norm(x[:len(seg)]) + 1e-12)
        if c > best_c:
            best, best_c = lag, c
    y = y[best:best + len(x)]
    return np.concatenate([y, np.zeros(len(x) - len(y), np.float32)])


def si_sdr(est, ref):
    ref = ref - ref.mean()
    est = est - est.mean()
    a = np.dot(est, ref) / (np.dot(ref, ref) + 1e-12)
    t = a * ref
    return 10 * np.log10(np.sum(t ** 2) / (np.sum((est - t) ** 2) + 1e-12))


def band_db(x):
    mag, _ = dsp.analyse(x)
    return 20 * np.log10(np.maximum(dsp.band_means(mag), 1e-7))


def lsd(est, ref):
    e, r = band_db(est), band_db(ref)
    active = r.max(axis=1) > r.max() - 50
    return float(np.mean(np.sqrt(np.mean((e[active] - r[active]) ** 2, axis=1))))


def word_end_windows(src, rate=RATE):
    """Sample ranges 50-300 ms after the ends of words, where the source stays silent."""
    frame = int(0.01 * rate)
    n = len(src) // frame
    e = np.array([np.sum(src[i * frame:(i + 1) * frame] ** 2) for i in range(n)])
    active = e > e.max() * 10 ** (-45 / 10)
    windows = []
    i = 0
    while i < n - 1:
        if active[i] and not active[i + 1]:
            j = i + 1
            while j < n and not active[j]:
                j += 1
            if j - (i + 1) >= 30:   # silent for at least 300 ms
                windows.append(((i + 1 + 5) * frame, (i + 1 + 30) * frame))
            i = j
        else:
            i += 1
    return windows


def late_energy(x, windows):
    return sum(float(np.sum(x[a:b] ** 2)) for a, b in windows)


def frame_gains_db(x, y):
    fx = np.add.reduceat(x ** 2, np.arange(0, len(x), dsp.HOP))
    fy = np.add.reduceat(y ** 2, np.arange(0, len(y), dsp.HOP))
    ok = fx > fx.max() * 10 ** (-40 / 10)
    return 10 * np.log10((fy[ok] + 1e-20) / (fx[ok] + 1e-20)), ok


def evaluate_variant(proc, clips, per_clip=False):
    """Figures per room size for proc(signal) (or proc(clip) with per_clip; the ideal target
    through BrisquelPro's path when proc is None)."""
    rows = {}
    for c in clips:
        if per_clip:
            y = proc(c)
        else:
            y = proc(c["rev"]) if proc is not None else process_oracle(c["rev"], c["dry"])
        r = rows.setdefault(c["cls"], dict(sisdr_in=[], sisdr_out=[], lsd_in=[], lsd_out=[], late=[], late_ideal=[],
                                           level=[], pump=[], pump_in=[]))
        if c["cls"] == "dry":
            g, _ = frame_gains_db(c["rev"], y)
            r["level"].append(10 * np.log10(np.sum(y ** 2) / np.sum(c["rev"] ** 2)))
            r["pump"].append(float(np.std(np.diff(g))))
            continue
        r["sisdr_in"].append(si_sdr(c["rev"], c["dry"]))
        r["sisdr_out"].append(si_sdr(y, c["dry"]))
        r["lsd_in"].append(lsd(c["rev"], c["dry"]))
        r["lsd_out"].append(lsd(y, c["dry"]))
        w = word_end_windows(c["src"])
        if w:
            base = late_energy(c["rev"], w)
            r["late"].append(10 * np.log10(late_energy(y, w) / base))
            r["late_ideal"].append(10 * np.log10(late_energy(c["dry"], w) / base))
    return {k: {m: float(np.mean(v)) if v else float("nan") for m, v in d.items()} for k, d in rows.items()}


def spectrogram_png(path, clip, processed, title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(3, 1, figsize=(10, 8), sharex=True)
    for ax, (name, x) in zip(axes, (("reverberant input", clip["rev"]), ("processed", processed),
                                    ("dry reference", clip["dry"]))):
        mag, _ = dsp.analyse(x)
        db = 20 * np.log10(np.maximum(mag[:, :400].T, 1e-6))
        t = np.arange(mag.shape[0]) * dsp.HOP / RATE
        f = np.arange(400) * RATE / dsp.FRAME / 1000
        ax.pcolormesh(t, f, db, vmin=db.max() - 80, vmax=db.max(), shading="auto", cmap="magma")
        ax.set_ylabel("kHz")
        ax.set_title(name)
    axes[-1].set_xlabel("s")
    fig.suptitle(title)
    fig.tight_layout()
    os.makedirs(os.path.dirname(path), exist_ok=True)
    fig.savefig(path, dpi=80)
    plt.close(fig)


def fmt(v, signed=True):
    if v != v:
        return "n/a"
    return ("%+.1f" if signed else "%.1f") % v


def engine_agreement(engine, variants, clips, models):
    """Relative RMS difference between the plug-in engine and the Python path on one clip per variant."""
    clip = next(c for c in clips if c["cls"] == "medium")
    out = {}
    for v in variants:
        text = os.path.join(MODELS, "variant%d.json" % v)
        a = process_engine(engine, text, v, clip["rev"])
        b = process_python(models[v], v, clip["rev"])
        out[v] = float(np.sqrt(np.mean((a - b) ** 2) / np.mean(clip["rev"] ** 2)))
    return out


def goal_lines(results):
    def gain(v, cls):
        r = results[v][cls]
        return r["sisdr_out"] - r["sisdr_in"]

    def mean_gain(v):
        return float(np.mean([gain(v, c) for c in CLASSES]))

    out = ["Goals (met / not met):", ""]
    if 0 in results:
        g = mean_gain(0)
        late = float(np.mean([results[0][c]["late"] for c in CLASSES]))
        out.append("- variant 0 SI-SDR improvement >= 5 dB averaged over rooms: %s (%+.1f dB)" % (
            "met" if g >= 5 else "NOT met", g))
        out.append("- late reverberation reduced by >= 10 dB (variant 0): %s (%+.1f dB)" % (
            "met" if late <= -10 else "NOT met", late))
    for v in results:
        if v == "oracle" or "dry" not in results[v]:
            continue
        lv = results[v]["dry"]["level"]
        out.append("- variant %d on dry speech: level change below 1 dB: %s (%+.2f dB, pumping %.2f dB)" % (
            v, "met" if abs(lv) < 1 else "NOT met", lv, results[v]["dry"]["pump"]))
    for v, cls in ((1, "small"), (2, "medium"), (3, "large")):
        if v in results and 0 in results:
            a, b = gain(v, cls), gain(0, cls)
            la, lb = results[v][cls]["lsd_out"], results[0][cls]["lsd_out"]
            out.append("- variant %d better than variant 0 on %s rooms: %s (SI-SDR gain %+.1f vs %+.1f dB, "
                       "LSD %.2f vs %.2f dB)" % (v, cls, "met" if (a > b and la <= lb) else
                                                 ("partly" if (a > b or la < lb) else "NOT met"), a, b, la, lb))
    if 4 in results and 0 in results:
        d = mean_gain(0) - mean_gain(4)
        out.append("- variant 4 within 2 dB of variant 0 (mean SI-SDR gain): %s (%.1f dB behind)" % (
            "met" if d <= 2 else "NOT met", d))
    return out


def write_results(path, results, source, n_clips, agreement=None, controls=None):
    lines = ["# Reverb remover networks: held-out results", "",
             "Produced by `training/brisquelpro/evaluate.py` (%s) on %s held-out clips per room size "
             "(voices, vocabulary and rooms not used in training; RT60 0.25-2.0 s), default settings "
             "(Sensitivity 75, Reduction 100, attack/release 0). \"ideal\" applies the training target itself "
             "(reverberant minus dry band log-magnitudes, known only offline) through the same spectral path: "
             "the ceiling of what a per-band magnitude reduction with the original phase can reach here."
             % (source, n_clips), "",
             "| variant | room | SI-SDR in (dB) | SI-SDR out (dB) | SI-SDR gain (dB) | LSD in -> out (dB) | "
             "late reverb (dB) | ideal late (dB) |",
             "|---|---|---|---|---|---|---|---|"]
    for v, res in results.items():
        label = "ideal" if v == "oracle" else str(v)
        gains = []
        for cls in CLASSES:
            r = res.get(cls)
            if not r:
                continue
            g = r["sisdr_out"] - r["sisdr_in"]
            gains.append(g)
            lines.append("| %s | %s | %s | %s | %s | %.1f -> %.1f | %s | %s |" % (
                label, cls, fmt(r["sisdr_in"]), fmt(r["sisdr_out"]), fmt(g), r["lsd_in"], r["lsd_out"], fmt(r["late"]),
                fmt(r["late_ideal"])))
        lates = [res[c]["late"] for c in CLASSES if c in res]
        lines.append("| %s | **mean** | | | **%s** | | **%s** | |" % (label, fmt(np.mean(gains)), fmt(np.mean(lates))))
    lines += ["", "Dry speech (no room): level change of the whole clip and pumping (standard deviation of the "
              "hop-to-hop change of the broadband gain).", "",
              "| variant | level change (dB) | pumping (dB) |", "|---|---|---|"]
    for v, res in results.items():
        r = res.get("dry")
        if r and v != "oracle":
            lines.append("| %d | %s | %.2f |" % (v, fmt(r["level"]), r["pump"]))
    lines += [""] + goal_lines(results)
    if controls:
        lines += [""] + control_lines(controls)
    if agreement:
        lines += ["", "Agreement of the Python spectral path with the plug-in engine (same model text, one "
                  "held-out clip): relative RMS difference of the outputs " +
                  ", ".join("variant %d: %.1e" % (v, d) for v, d in agreement.items()) + "."]
    text = "\n".join(lines) + "\n"
    # keep the section evaluate_rooms.py writes (the held-out set by room class) in front
    old = open(path).read() if os.path.exists(path) else ""
    begin, end = "<!-- rooms: begin -->", "<!-- rooms: end -->"
    if begin in old and end in old:
        head, _, rest = text.partition("\n")
        text = head + "\n\n" + old[old.index(begin):old.index(end) + len(end)] + "\n\n## Earlier held-out set (first " \
            "round: shoebox rooms only, RT60 0.25-2.0 s)\n" + rest
    from heldout.sections import carry_section
    with open(path, "w") as f:
        f.write(carry_section(old, text))
    return "\n".join(lines)


def select_clips(eval_dir, limit):
    clips = load_clips(eval_dir)
    if limit:
        keep, seen = [], {}
        for c in clips:
            seen[c["cls"]] = seen.get(c["cls"], 0) + 1
            if seen[c["cls"]] <= limit:
                keep.append(c)
        clips = keep
    return clips


def _evaluate_job(job):
    v, checkpoints, engine, eval_dir, limit = job
    torch.set_num_threads(1)
    clips = select_clips(eval_dir, limit)
    if v == "oracle":
        return v, evaluate_variant(None, clips)
    if isinstance(v, tuple):                      # ("controls", label, model text)
        return v, control_figures(load_text(v[2]).eval(), clips)
    text = os.path.join(MODELS, "variant%d.json" % v)
    if engine:
        return v, evaluate_variant(lambda x: process_engine(engine, text, v, x), clips)
    model = (load_checkpoint(v) if checkpoints else load_text(text)).eval()
    return v, evaluate_variant(lambda x: process_python(model, v, x), clips)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--variants", type=int, nargs="*", default=None)
    ap.add_argument("--checkpoints", action="store_true", help="evaluate training checkpoints, not model texts")
    ap.add_argument("--engine", default=None, help="path of the qv_brisquelpro_render renderer")
    ap.add_argument("--eval-dir", default=EVAL)
    ap.add_argument("--results", default=os.path.join(HERE, "RESULTS.md"))
    ap.add_argument("--png", default=os.path.join(ROOT, "docs", "brisquelpro_spectrogram.png"))
    ap.add_argument("--limit", type=int, default=None, help="clips per room size")
    ap.add_argument("--jobs", type=int, default=3, help="variants evaluated in parallel")
    ap.add_argument("--oracle", action="store_true", help="also report the ideal target through the same path")
    ap.add_argument("--baseline-models", default=None,
                    help="directory of earlier model texts whose control figures are listed as \"before\"")
    args = ap.parse_args()
    torch.set_num_threads(2)
    clips = select_clips(args.eval_dir, args.limit)
    variants = args.variants
    if variants is None:
        variants = [v for v in range(5) if os.path.exists(os.path.join(MODELS, "variant%d.json" % v))]
    results = {}
    models = {}
    jobs = [(v, args.checkpoints, args.engine, args.eval_dir, args.limit) for v in variants]
    if args.oracle:
        jobs.append(("oracle", False, None, args.eval_dir, args.limit))
    control_jobs = []
    for v in variants:
        if args.baseline_models:
            control_jobs.append(("controls", "%d before" % v, os.path.join(args.baseline_models, "variant%d.json" % v)))
        if not args.checkpoints:
            control_jobs.append(("controls", str(v) if not args.baseline_models else "%d after" % v,
                                 os.path.join(MODELS, "variant%d.json" % v)))
    jobs += [(c, False, None, args.eval_dir, args.limit) for c in control_jobs]
    controls = {}
    import multiprocessing
    with multiprocessing.get_context("spawn").Pool(min(len(jobs), args.jobs)) as p:
        for v, res in p.imap(_evaluate_job, jobs):
            if isinstance(v, tuple):
                controls[v[1]] = res
            else:
                results[v] = res
            print(v, json.dumps(res), flush=True)
    controls = {c[1]: controls[c[1]] for c in control_jobs}
    for v in variants:
        models[v] = (load_checkpoint(v) if args.checkpoints else load_text(os.path.join(MODELS, "variant%d.json" % v))).eval()
    source = ("the plug-in engine through %s" % os.path.basename(args.engine)) if args.engine else \
        "Python re-implementation of the engine's spectral path"
    n = sum(1 for c in clips if c["cls"] == "large")
    agreement = engine_agreement(args.engine, variants, clips, models) if args.engine and not args.checkpoints else None
    print(write_results(args.results, results, source, n, agreement, controls))
    if variants and args.png:
        v0 = variants[0]
        clip = next(c for c in clips if c["cls"] == "large")
        spectrogram_png(args.png, clip, process_python(models[v0], v0, clip["rev"]),
                        "variant %d on held-out clip %s (RT60 %.2f s)" % (v0, clip["name"], clip["rt60"]))


if __name__ == "__main__":
    main()
