#!/usr/bin/python3
"""Held-out evaluation of Drevnik's impulse network through the plug-in's own engine.

    training/drevnik/evaluate.py --engine <build>/tools/drevnik_render/qv_drevnik_render \
        [--model models/drevnik/base_model.json] [--png docs/drevnik_spectrogram.png]

Clips (dataset.py, data/drevnik/eval): held-out voices and vocabulary (espeak-ng nl/pl/da with
other variants, flite awb) with fresh draws of clicks, knocks and keyboard noise at an
speech-to-impulse power ratio (SIR) of 0, 5 and 10 dB (half of them over a steady background), clean speech,
and white and pink noise alone. Each clip has the mixture and what should stay ("keep": speech
and steady background).

Rows, all through the same signal path (75 Hz high-pass, analysis, one hop of look-ahead,
resynthesis), so the path itself costs none of them anything:
  unprocessed      the mixture through the plug-in with the impulse reduction at 0 dB
  median filter    the classical anchor: a median-filter transient detector with spectral
                   interpolation on the same STFT (dsp.median_click_remover; a bin more than 6 or
                   10 dB above the median of its four neighbour frames, in a frame where at least
                   30 % of the bins are, takes that median), in the Python copy of the path
  ideal target     the training target at sensitivity 50 (ln sqrt((K + I) / K) per band, from the
                   known components) in place of the network, through the Python copy of the path
                   with the engine's holder caps, slew limit and smoothing
  network          the plug-in's processor (qv_drevnik_render) with the network
at the default maximum reduction (12 dB), at 40 dB and at the top of its range (80 dB), all at the
default sensitivity (50). With --previous, the rows of an earlier network's results file (the
same clips) stand beside them. The reference of every figure is "keep" through the plug-in with
the reduction at 0 dB.

Figures: SI-SDR improvement over the unprocessed row; impulse reduction, the drop of the error
energy against the reference (10 log10 |unprocessed - ref|^2 / |out - ref|^2; the impulses are
almost all of that error); for clean speech the level change and the log-spectral distance to the
reference; for steady noise alone the level it loses; the sensitivity sweep (0..100 on the SIR
5 dB clips, at the default maximum and at the top of the range, the ideal target scaled as the
trainer scales it beside the network); the difference between the plug-in at 0 dB maximum and the
path without any reduction; and a table of the quality goals with what was measured.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import soundfile as sf

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))

from drevnik import dsp  # noqa: E402

EVAL = os.path.join(os.path.dirname(HERE), "data", "drevnik", "eval")
MODEL = os.path.join(ROOT, "models", "drevnik", "base_model.json")
RESULTS = os.path.join(HERE, "RESULTS.md")
CAPS = (12, 40, 80)
SWEEP = (0, 25, 50, 75, 100)


def render(engine, x, params, model=None):
    with tempfile.TemporaryDirectory() as d:
        i, o = os.path.join(d, "in.wav"), os.path.join(d, "out.wav")
        sf.write(i, x.astype(np.float32), dsp.RATE, subtype="FLOAT")
        cmd = [engine, "--in", i, "--out", o]
        if model:
            cmd += ["--model", model]
        for k, v in params.items():
            cmd += ["--param", "%s=%s" % (k, v)]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        return sf.read(o, dtype="float32")[0]


def ideal_bands(keep, mix, sensitivity=50.0):
    """The training target for frame t - 1 at hop t (dataset.stream_arrays), scaled for the
    sensitivity as the trainer scales it."""
    from drevnik.dataset import MAX_TARGET, gain_of_sensitivity
    x = dsp._padded(mix)
    k = dsp._padded(keep)
    pk = dsp.band_powers(dsp.high_pass(k))
    pv = dsp.band_powers(dsp.high_pass(x - k))
    t = np.clip(0.5 * np.log((pk + pv + 1e-30) / (pk + 1e-30)), 0.0, MAX_TARGET)
    _, _, f, _ = dsp.features(x)
    t[f <= dsp.FLOOR] = 0.0
    t = gain_of_sensitivity(sensitivity / 100.0) * t
    out = np.zeros_like(t)
    out[1:] = t[:-1]
    return lambda rows, evaluate, reset: out[:len(rows)]


def energy(x):
    return float(np.sum(np.square(x, dtype=np.float64)) + 1e-20)


def err_drop(out, unproc, ref):
    return 10 * np.log10(energy(unproc - ref) / energy(out - ref))


def lsd(out, ref):
    a, _ = dsp.analyse(out)
    b, _ = dsp.analyse(ref)
    pa, pb = a.astype(np.float64) ** 2 + 1e-12, b.astype(np.float64) ** 2 + 1e-12
    fe = pb.sum(1)
    act = fe > fe.max() * 1e-4
    d = 10 * np.log10(pa[act] / pb[act])
    return float(np.mean(np.sqrt(np.mean(d ** 2, axis=1))))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", required=True)
    ap.add_argument("--model", default=MODEL)
    ap.add_argument("--eval", default=EVAL)
    ap.add_argument("--out", default=RESULTS)
    ap.add_argument("--workers", type=int, default=3)
    ap.add_argument("--png", default=None)
    ap.add_argument("--budget", default="", help="training budget line for the results")
    ap.add_argument("--png-only", action="store_true", help="only the picture")
    ap.add_argument("--previous", action="append", default=[],
                    help="an earlier results file (.json) to stand beside (may be repeated, oldest first)")
    ap.add_argument("--previous-label", action="append", default=[],
                    help="its label, one per --previous (default: first round, second round, ...)")
    ap.add_argument("--anchors", default=None,
                    help="take the median-filter and ideal-target figures (default sensitivity) from an earlier results file "
                         "(.json) of the same clips instead of computing them again")
    ap.add_argument("--notes", default=None, help="a text file appended to the results")
    args = ap.parse_args()
    if args.png_only:
        spectrogram(args, lambda name: tuple(sf.read(os.path.join(args.eval, "%s_%s.wav" % (name, t)),
                                                     dtype="float32")[0] for t in ("mix", "keep")), args.png)
        return
    meta = json.load(open(os.path.join(args.eval, "clips.json")))

    def load(name):
        mix = sf.read(os.path.join(args.eval, name + "_mix.wav"), dtype="float32")[0]
        keep = sf.read(os.path.join(args.eval, name + "_keep.wav"), dtype="float32")[0]
        return mix, keep

    def job(m):
        name = m["name"]
        mix, keep = load(name)
        off = {"instat_max_red": 0}
        r = dict(meta=m)
        ref = render(args.engine, keep, off, args.model)
        unproc = render(args.engine, mix, off, args.model)
        outs = {"unprocessed": unproc}
        a = anchors.get(name)
        if a is None:
            outs["median filter 6 dB"] = dsp.median_click_remover(mix, ratio_db=6.0)
            outs["median filter 10 dB"] = dsp.median_click_remover(mix, ratio_db=10.0)
        for cap in CAPS:
            if a is None:
                outs["ideal target %d dB" % cap] = dsp.render(mix, ideal_bands(keep, mix), cap)
            outs["network %d dB" % cap] = render(args.engine, mix, {"instat_max_red": cap}, args.model)
        r["sisdr"] = {k: dsp.si_sdr(v, ref) for k, v in outs.items()}
        r["drop"] = {k: err_drop(v, unproc, ref) for k, v in outs.items()}
        r["level"] = {k: 10 * np.log10(energy(v) / energy(unproc)) for k, v in outs.items()}
        r["lsd"] = {k: lsd(v, ref) for k, v in outs.items()}
        if a is not None:
            if abs(a["sisdr"]["unprocessed"] - r["sisdr"]["unprocessed"]) > 1e-3:
                raise SystemExit("%s: the anchors file is not of these clips" % name)
            for key in ("sisdr", "drop", "level", "lsd"):
                r[key].update({k: v for k, v in a[key].items() if k.startswith(("median", "ideal"))})
        # 0 dB maximum: the plug-in against the path without any reduction
        plain = dsp.render_unprocessed(mix)
        r["zero_max"] = 10 * np.log10(energy(unproc - plain) / energy(plain))
        if m["case"] == "impulse" and m["sir"] == 5:
            for cap in (12, 80):
                for label in ("sweep", "ideal sweep"):
                    r["%s %d" % (label, cap)], r["%s removed %d" % (label, cap)] = {}, {}
                for s in SWEEP:
                    net = render(args.engine, mix, {"instat_max_red": cap, "instat_sensitivity": s}, args.model)
                    # the ideal sweep follows the trainer's sensitivity curve: always computed
                    ideal = dsp.render(mix, ideal_bands(keep, mix, s), cap)
                    for label, out in (("sweep", net), ("ideal sweep", ideal)):
                        r["%s %d" % (label, cap)][s] = err_drop(out, unproc, ref)
                        r["%s removed %d" % (label, cap)][s] = 10 * np.log10(energy(unproc) / energy(out))
        return r

    # the median filter and the ideal target at the default sensitivity do not depend on the
    # network: an earlier results file of the same clips may give them
    anchors = {p["meta"]["name"]: p for p in json.load(open(args.anchors))} if args.anchors else {}
    with ThreadPoolExecutor(args.workers) as ex:
        res = list(ex.map(job, meta))

    rows = ["unprocessed", "median filter 6 dB", "median filter 10 dB"]
    for cap in CAPS:
        rows += ["ideal target %d dB" % cap, "network %d dB" % cap]
    ordinals = ("first round", "second round", "third round", "fourth round")
    old_rows, labels = [], []
    for n, path in enumerate(args.previous):
        label = args.previous_label[n] if n < len(args.previous_label) else ordinals[n]
        labels.append(label)
        previous = {p["meta"]["name"]: p for p in json.load(open(path))}
        for r in res:
            p = previous.get(r["meta"]["name"])
            # the earlier rows stand only where the clips are the same ones (same anchors)
            if p is None or abs(p["sisdr"]["median filter 6 dB"] - r["sisdr"]["median filter 6 dB"]) > 0.05:
                raise SystemExit("%s: the previous results are not of the same clips" % r["meta"]["name"])
            for key in ("sisdr", "drop", "level", "lsd"):
                for k, v in p[key].items():
                    # an earlier file's own earlier rows are not carried again
                    if k.startswith("network") and "(" not in k:
                        r[key]["%s (%s)" % (k, label)] = v
            for key in [k for k in p if k.startswith("sweep ") and "(" not in k]:
                r["%s (%s)" % (key, label)] = p[key]
        old_rows += [k for k in res[0]["sisdr"] if k.endswith("(%s)" % label)]
    rows = rows[:3] + old_rows + rows[3:]
    lines = ["# Drevnik's built-in impulse network: held-out evaluation", "",
             "Generated by `training/drevnik/evaluate.py` (see its header for the clips, rows and figures).",
             "Every row except the median filter and the ideal target ran through the plug-in's own processor "
             "(`qv_drevnik_render`); those two ran through the Python copy of the same path "
             "(`training/drevnik/dsp.py`, which agrees with the engine to about -85 dB on the output).", ""]
    if args.budget:
        lines += [args.budget, ""]
    imp = [r for r in res if r["meta"]["case"] == "impulse"]

    def table(title, sel, key, fmt="%+.1f"):
        lines.append("### " + title)
        lines.append("")
        lines.append("| method | " + " | ".join(c for c, _ in sel) + " |")
        lines.append("|---|" + "---|" * len(sel))
        for row in rows:
            vals = []
            for _, group in sel:
                if key == "sisdr":
                    v = np.mean([g["sisdr"][row] - g["sisdr"]["unprocessed"] for g in group])
                else:
                    v = np.mean([g[key][row] for g in group])
                vals.append(fmt % v)
            lines.append("| %s | %s |" % (row, " | ".join(vals)))
        lines.append("")

    by_kind = [(k, [r for r in imp if r["meta"]["kind"] == k]) for k in ("clicks", "knocks", "keyboard")]
    by_sir = [("SIR %d dB" % s, [r for r in imp if r["meta"]["sir"] == s]) for s in (0, 5, 10)]
    allc = [("all", imp)]
    table("Impulses over speech: SI-SDR improvement (dB) by kind", by_kind + allc, "sisdr")
    table("Impulses over speech: SI-SDR improvement (dB) by speech-to-impulse ratio (SIR)", by_sir, "sisdr")
    table("Impulses over speech: impulse reduction (dB) by kind", by_kind + allc, "drop")
    table("Impulses over speech: impulse reduction (dB) by speech-to-impulse ratio (SIR)", by_sir, "drop")
    clean = [r for r in res if r["meta"]["case"] == "clean"]
    table("Clean speech: level change (dB)", [("clean", clean)], "level", "%+.2f")
    table("Clean speech: log-spectral distance to the reference (dB)", [("clean", clean)], "lsd", "%.2f")
    steady = [(k, [r for r in res if r["meta"]["case"] == "steady" and r["meta"]["kind"] == k]) for k in ("white", "pink")]
    table("Steady noise alone: level change (dB)", steady, "level", "%+.2f")
    sw = [r for r in imp if "sweep 12" in r]

    def sweep_means(key):
        # results files store their sweep's keys as text
        return [float(np.mean([r[key][s] if s in r[key] else r[key][str(s)] for r in sw])) for s in SWEEP]
    for title, what in (("impulse reduction", ""), ("level removed from the mixture", "removed ")):
        lines.append("### Sensitivity sweep: %s (dB, SIR 5 dB clips)" % title)
        lines.append("")
        lines.append("| method | " + " | ".join("sensitivity %d" % s for s in SWEEP) + " |")
        lines.append("|---|" + "---|" * len(SWEEP))
        for cap in (12, 80):
            earlier = [("network (%s)" % lb, "sweep %s%d (%s)" % (what, cap, lb)) for lb in labels
                       if "sweep %s%d (%s)" % (what, cap, lb) in sw[0]]
            for label, key in [("ideal target", "ideal sweep %s%d" % (what, cap))] + earlier + \
                    [("network", "sweep %s%d" % (what, cap))]:
                lines.append("| %s %d dB | " % (label, cap) + " | ".join("%.1f" % v for v in sweep_means(key)) + " |")
        lines.append("")
    zero = max(r["zero_max"] for r in res)
    lines.append("Maximum reduction 0 dB: the engine skips the network; the plug-in's output differs from the path "
                 "without any reduction by at most %.0f dB (relative to the signal) over all %d clips." % (zero, len(res)))
    lines.append("")

    # the goals, judged as ruled: the 12 dB impulse improvement and the 4 dB margin over the
    # classical remover at the top of the maximum's range and default sensitivity; at default
    # settings >= 80 % of the ideal target's impulse improvement and ahead of the classical remover
    def mean(key, row, group=imp):
        if key == "sisdr":
            return float(np.mean([g["sisdr"][row] - g["sisdr"]["unprocessed"] for g in group]))
        return float(np.mean([g[key][row] for g in group]))
    med_best = max(mean("sisdr", "median filter 6 dB"), mean("sisdr", "median filter 10 dB"))
    top = max(CAPS)
    net_top_drop, net_top = mean("drop", "network %d dB" % top), mean("sisdr", "network %d dB" % top)
    net_def_drop, ideal_def_drop = mean("drop", "network 12 dB"), mean("drop", "ideal target 12 dB")
    net_def = mean("sisdr", "network 12 dB")
    lvl, dist = mean("level", "network 12 dB", clean), mean("lsd", "network 12 dB", clean)
    white = mean("level", "network 12 dB", steady[0][1])
    pinkl = mean("level", "network 12 dB", steady[1][1])
    sweep12 = sweep_means("sweep 12")
    removed12 = sweep_means("sweep removed 12")

    def monotonic(v):
        return bool(np.all(np.diff(v) >= 0.0)) and v[-1] - v[0] >= 1.0
    goals = [
        ("impulse-to-speech ratio improvement >= 12 dB (maximum %d dB, sensitivity 50)" % top,
         "%.1f dB (ideal target %.1f dB)" % (net_top_drop, mean("drop", "ideal target %d dB" % top)),
         net_top_drop >= 12.0),
        ("SI-SDR improvement >= 4 dB above the median-filter remover (maximum %d dB)" % top,
         "%+.1f dB (%.1f against %.1f)" % (net_top - med_best, net_top, med_best), net_top - med_best >= 4.0),
        ("default settings: impulse improvement >= 80 % of the ideal target's",
         "%.1f of %.1f dB (%.0f %%)" % (net_def_drop, ideal_def_drop, 100 * net_def_drop / ideal_def_drop),
         net_def_drop >= 0.8 * ideal_def_drop),
        ("default settings: SI-SDR improvement above the median-filter remover",
         "%.1f against %.1f dB" % (net_def, med_best), net_def > med_best),
        ("clean speech: level change < 0.5 dB, log-spectral distance < 1 dB", "%+.2f dB, %.2f dB" % (lvl, dist),
         abs(lvl) < 0.5 and dist < 1.0),
        ("white / pink noise alone: < 3 dB removed", "%+.2f / %+.2f dB" % (white, pinkl),
         white > -3.0 and pinkl > -3.0),
        ("sensitivity monotonic, clearly measurable (default maximum, sensitivity 0/25/50/75/100; rising "
         "at every step, >= 1 dB from 0 to 100): level removed",
         " / ".join("%.1f" % v for v in removed12) + " dB", monotonic(removed12)),
        ("the same for the impulse reduction (the ideal target: %s dB)" % " / ".join(
            "%.1f" % v for v in sweep_means("ideal sweep 12")),
         " / ".join("%.1f" % v for v in sweep12) + " dB", monotonic(sweep12)),
        ("maximum reduction 0 gives no change", "%.0f dB difference" % zero, zero < -60.0),
    ]
    lines.append("### Quality goals")
    lines.append("")
    lines.append("| goal | measured | met |")
    lines.append("|---|---|---|")
    for g, v, ok in goals:
        lines.append("| %s | %s | %s |" % (g, v, "yes" if ok else "no"))
    lines.append("")
    if args.notes:
        lines += open(args.notes).read().rstrip("\n").split("\n")
        lines.append("")
    from heldout.sections import carry_section     # the independent set's section stays
    old = open(args.out).read() if os.path.exists(args.out) else ""
    with open(args.out, "w") as f:
        f.write(carry_section(old, "\n".join(lines) + "\n"))
    with open(os.path.splitext(args.out)[0] + ".json", "w") as f:
        json.dump(res, f, default=float)
    print("\n".join(lines))

    if args.png:
        spectrogram(args, load, args.png)


def spectrogram(args, load, png):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    name = "keyboard_sir05_1"
    mix, keep = load(name)
    out = render(args.engine, mix, {}, args.model)
    deep = render(args.engine, mix, {"instat_max_red": 40}, args.model)
    fig, ax = plt.subplots(4, 1, figsize=(10, 10), sharex=True)
    for a, (title, x) in zip(ax, (("keyboard over speech and a steady background (input)", mix),
                                  ("Drevnik, default settings (impulse maximum 12 dB)", out),
                                  ("Drevnik, impulse maximum 40 dB", deep),
                                  ("speech and background alone", keep))):
        m, _ = dsp.analyse(x)
        a.imshow(20 * np.log10(m[:, :600].T + 1e-7), origin="lower", aspect="auto", vmin=-110, vmax=-30,
                 extent=(0, len(m) * dsp.HOP / dsp.RATE, 0, 600 * dsp.RATE / dsp.FRAME / 1000))
        a.set_title(title)
        a.set_ylabel("kHz")
    ax[-1].set_xlabel("s")
    fig.tight_layout()
    fig.savefig(png, dpi=80)


if __name__ == "__main__":
    main()
