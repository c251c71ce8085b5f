#!/usr/bin/python3
"""Where the reverb remover's networks stand against the ceiling of their signal path.

    training/brisquelpro/evaluate_rooms.py --engine build/tools/brisquelpro_render/qv_brisquelpro_render
    training/brisquelpro/evaluate_rooms.py --engine ... --candidate 0=path/to/variant0.json --no-write

Held-out clips (training/brisquelpro/dataset.py --mixed: voices, vocabulary and rooms that
training never used) in four room classes by RT60 (very small 0.2-0.3 s, small 0.3-0.45 s,
medium 0.45-0.9 s, large 0.9-1.8 s), each with four kinds of reverberation (shoebox image-source
rooms, diffuse stochastic tails with frequency-dependent decay, feedback delay networks, comb
and all-pass reverberators) at direct-to-reverberant ratios of -6..+12 dB, plus dry speech.
Every network runs in the plug-in's engine (the renderer) at the default settings (Sensitivity
75, Reduction 100, attack/release 0). Beside it:
  input      the unprocessed clip
  classical  late-reverberation spectral subtraction (exponential-decay model from the clip's
             true RT60, 0.3 s assumed on dry speech; 43 ms delay, power subtraction, -20 dB floor)
  ideal      the training target (reverberant minus dry-reference band log-magnitudes, known
             only offline) through the same spectral path (Python copy of the engine path, which
             agrees with the engine to about 1e-7): the ceiling of a band target fed through it
Figures: SI-SDR against the dry reference (direct path + first 50 ms), the late-reverberation
energy 50-300 ms after word ends relative to the input (dB), band log-spectral distance to the
dry reference; on dry speech the level change, the band log-spectral change against the input
(active frames) and the pumping. Writes the section between the markers in RESULTS.md.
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
from concurrent.futures import ThreadPoolExecutor

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))

from brisquelpro import dsp  # noqa: E402
from brisquelpro import evaluate as ev  # noqa: E402
from brisquelpro.dataset import HELDOUT_CLASSES, MIX_KINDS, MIX_OUT, load_clips  # noqa: E402

CLASSES = tuple(c for c, _ in HELDOUT_CLASSES)
KINDS = tuple(k for k, _ in MIX_KINDS)
DRR_RANGES = (("DRR < 0 dB", -99.0, 0.0), ("DRR 0..6 dB", 0.0, 6.0), ("DRR > 6 dB", 6.0, 99.0))
OWN_CLASSES = {0: CLASSES, 1: ("very small", "small"), 2: ("medium",), 3: ("large",), 4: CLASSES}
DRY_RT60 = 0.3
BEGIN, END = "<!-- rooms: begin -->", "<!-- rooms: end -->"
RATE = 48000


def clip_figures(c, y):
    """Figures of one processed clip."""
    if c["cls"] == "dry":
        g, _ = ev.frame_gains_db(c["rev"], y)
        e, r = ev.band_db(y), ev.band_db(c["rev"])
        active = r.max(axis=1) > r.max() - 50
        lsc = float(np.mean(np.sqrt(np.mean((e[active] - r[active]) ** 2, axis=1))))
        return dict(level=float(10 * np.log10(np.sum(y ** 2) / np.sum(c["rev"] ** 2))),
                    lsc=lsc, pump=float(np.std(np.diff(g))))
    f = dict(sisdr_in=ev.si_sdr(c["rev"], c["dry"]), sisdr_out=ev.si_sdr(y, c["dry"]),
             lsd_in=ev.lsd(c["rev"], c["dry"]), lsd_out=ev.lsd(y, c["dry"]))
    f["gain"] = f["sisdr_out"] - f["sisdr_in"]
    w = ev.word_end_windows(c["src"])
    f["late"] = 10 * np.log10(ev.late_energy(y, w) / ev.late_energy(c["rev"], w)) if w else float("nan")
    return f


def method_runner(method, engine):
    """A function clip -> processed signal for a method: "input", "classical", "ideal" or
    (label, variant, model text) for a network in the engine."""
    if method == "input":
        return lambda c: c["rev"]
    if method == "classical":
        return lambda c: ev.process_classical(c["rev"], c["rt60"] if c["cls"] != "dry" else DRY_RT60)
    if method == "ideal":
        return lambda c: ev.process_oracle(c["rev"], c["dry"])
    _, variant, text = method
    return lambda c: ev.process_engine(engine, text, variant, c["rev"])


def run_method(method, engine, clips, jobs=2):
    run = method_runner(method, engine)
    with ThreadPoolExecutor(jobs) as p:
        return list(p.map(lambda c: clip_figures(c, run(c)), clips))


def mean_of(figs, clips, key, pick):
    v = [f[key] for f, c in zip(figs, clips) if pick(c) and key in f and f[key] == f[key]]
    return float(np.mean(v)) if v else float("nan")


def summary(figs, clips):
    """Per class, per kind, per DRR range and overall means."""
    out = {}
    for cls in CLASSES:
        out[cls] = {k: mean_of(figs, clips, k, lambda c, cls=cls: c["cls"] == cls)
                    for k in ("sisdr_in", "gain", "lsd_in", "lsd_out", "late")}
    for kind in KINDS:
        out[kind] = {k: mean_of(figs, clips, k, lambda c, kind=kind: c["cls"] != "dry" and c["kind"] == kind)
                     for k in ("gain", "late")}
    for label, lo, hi in DRR_RANGES:
        out[label] = {k: mean_of(figs, clips, k, lambda c, lo=lo, hi=hi: c["cls"] != "dry" and lo <= c["drr"] < hi)
                      for k in ("gain", "late")}
    out["mean"] = {k: float(np.mean([out[c][k] for c in CLASSES])) for k in ("gain", "late")}
    out["dry"] = {k: mean_of(figs, clips, k, lambda c: c["cls"] == "dry") for k in ("level", "lsc", "pump")}
    return out


def fmt(v, spec="%+.1f"):
    return "n/a" if v != v else spec % v


def class_rows(results, key):
    """One row per method: the figure `key` per room class, its mean and the mean's share of the
    ideal target's."""
    ideal = results.get("ideal", {}).get("mean", {}).get(key, float("nan"))
    rows = []
    for n, s in results.items():
        share = s["mean"][key] / ideal if ideal == ideal and ideal != 0 else float("nan")
        rows.append("| %s | " % n + " | ".join(fmt(s[c][key]) for c in CLASSES) +
                    " | **%s** | %s |" % (fmt(s["mean"][key]), fmt(100 * share + 0.0, "%.0f %%")))
    return rows


def tables(results, n_per_class, n_dry, controls):
    names = list(results)
    lines = [BEGIN, "",
             "## Held-out evaluation with mixed reverberation (this round)", "",
             "Produced by `training/brisquelpro/evaluate_rooms.py`: every network through the plug-in engine "
             "(qv_brisquelpro_render) at the default settings, on %d held-out clips per room class (voices, "
             "vocabulary and rooms never used in training; 3 per kind of reverberation: shoebox image-source "
             "rooms, diffuse stochastic tails with frequency-dependent decay, feedback delay networks, comb/all-pass "
             "reverberators; DRR -6..+12 dB) and %d dry clips. *classical*: late-reverberation spectral "
             "subtraction with the clip's true RT60; *ideal*: the training target through the same path (the "
             "ceiling of a band target). SI-SDR against the dry reference (direct path + first 50 ms); late "
             "reverb: energy 50-300 ms after word ends relative to the input." % (n_per_class, n_dry), "",
             "SI-SDR improvement (dB) per room class (RT60), and its mean:", "",
             "| method | " + " | ".join("%s (%s-%s s)" % (c, r[0], r[1]) for c, r in HELDOUT_CLASSES) +
             " | **mean** | share of ideal |",
             "|---" * (len(CLASSES) + 3) + "|"]
    lines += class_rows(results, "gain")
    lines += ["", "SI-SDR of the input per class (dB): " + ", ".join(
        "%s %s" % (c, fmt(results["input"][c]["sisdr_in"])) for c in CLASSES) + ".", "",
        "Late-reverberation energy change (dB, lower is more removed) per room class:", "",
        "| method | " + " | ".join(CLASSES) + " | **mean** | share of ideal |", "|---" * (len(CLASSES) + 3) + "|"]
    lines += class_rows(results, "late")
    lines += ["", "Log-spectral distance to the dry reference (dB), input -> output:", "",
              "| method | " + " | ".join(CLASSES) + " |", "|---" * (len(CLASSES) + 1) + "|"]
    for n in names:
        s = results[n]
        lines.append("| %s | " % n + " | ".join("%.1f -> %.1f" % (s[c]["lsd_in"], s[c]["lsd_out"]) for c in CLASSES)
                     + " |")
    lines += ["", "SI-SDR improvement (dB) per kind of reverberation and per direct-to-reverberant ratio "
              "(all room classes):", "",
              "| method | " + " | ".join(KINDS) + " | " + " | ".join(r[0] for r in DRR_RANGES) + " |",
              "|---" * (len(KINDS) + len(DRR_RANGES) + 1) + "|"]
    for n in names:
        s = results[n]
        lines.append("| %s | " % n + " | ".join(fmt(s[k]["gain"]) for k in KINDS) + " | " +
                     " | ".join(fmt(s[r[0]]["gain"]) for r in DRR_RANGES) + " |")
    lines += ["", "Dry speech: level change of the whole clip, band log-spectral change against the input "
              "(active frames) and pumping (standard deviation of the hop-to-hop change of the broadband gain):", "",
              "| method | level change (dB) | log-spectral change (dB) | pumping (dB) |", "|---|---|---|---|"]
    for n in names:
        if n == "input":
            continue
        d = results[n]["dry"]
        lines.append("| %s | %s | %.2f | %.2f |" % (n, fmt(d["level"], "%+.2f"), d["lsc"], d["pump"]))
    if controls:
        lines += ["", "Controls: mean / largest band cut of the network output as the engine takes it (nepers, "
                  "clipped to 0..6) over the evaluated hops of a quarter of the held-out clips (every "
                  "fourth). Reduction 0 % does not call the network (no cut at all).", "",
                  "| network | " + " | ".join(st[0] for st in ev.CONTROL_SETTINGS) + " |",
                  "|---" * (len(ev.CONTROL_SETTINGS) + 1) + "|"]
        for label, fig in controls.items():
            lines.append("| %s | " % label + " | ".join("%.3f / %.2f" % tuple(fig[st[0]]) for st in ev.CONTROL_SETTINGS)
                         + " |")
    lines += ["", END]
    return "\n".join(lines)


def spectrograms(path_pattern, clips, runners, engine):
    """One picture per room class (its first diffuse-tail clip, and a dry clip): input, each
    method of `runners` ([(label, method)]) and the dry reference."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    written = []
    for cls in CLASSES + ("dry",):
        pick = [c for c in clips if c["cls"] == cls and c["kind"] in ("stochastic", "dry")]
        if not pick:
            continue
        c = pick[0]
        panels = [("input", c["rev"])] + [(label, method_runner(m, engine)(c)) for label, m in runners] + \
            [("dry reference", c["dry"])]
        fig, axes = plt.subplots(len(panels), 1, figsize=(10, 2.2 * len(panels)), sharex=True)
        top = None
        for ax, (name, x) in zip(axes, panels):
            mag, _ = dsp.analyse(x[:RATE * 8])
            d = 20 * np.log10(np.maximum(mag[:, :400].T, 1e-6))
            top = d.max() if top is None else top
            t = np.arange(mag.shape[0]) * dsp.HOP / RATE
            f = np.arange(400) * RATE / dsp.FRAME / 1000
            ax.pcolormesh(t, f, d, vmin=top - 80, vmax=top, shading="auto", cmap="magma")
            ax.set_ylabel("kHz")
            ax.set_title(name, fontsize=9)
        axes[-1].set_xlabel("s")
        title = "dry speech" if cls == "dry" else "%s room, RT60 %.2f s, DRR %+.1f dB (diffuse tail)" % (
            cls, c["rt60"], c["drr"])
        fig.suptitle("held-out clip %s: %s" % (c["name"], title), fontsize=10)
        fig.tight_layout()
        path = path_pattern % cls.replace(" ", "_")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        fig.savefig(path, dpi=70)
        plt.close(fig)
        written.append(path)
    return written


def write_section(path, text):
    old = open(path).read() if os.path.exists(path) else ""
    if BEGIN in old and END in old:
        new = old[:old.index(BEGIN)] + text + old[old.index(END) + len(END):]
    else:
        head, _, rest = old.partition("\n")
        new = head + "\n\n" + text + "\n" + rest
    with open(path, "w") as f:
        f.write(new)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", required=True, help="path of qv_brisquelpro_render")
    ap.add_argument("--clips", default=os.path.join(MIX_OUT, "test"))
    ap.add_argument("--variants", type=int, nargs="*", default=[0, 1, 2, 3, 4])
    ap.add_argument("--candidate", action="append", default=[],
                    help="LABEL=VARIANT:TEXT, a model text to measure beside the committed ones")
    ap.add_argument("--no-anchors", action="store_true", help="only the networks (no classical/ideal)")
    ap.add_argument("--controls", action="store_true", help="also the control extremes of every network")
    ap.add_argument("--control-stride", type=int, default=4,
                    help="control extremes on every n-th held-out clip (the network alone, in Python)")
    ap.add_argument("--results", default=os.path.join(HERE, "RESULTS.md"))
    ap.add_argument("--no-write", action="store_true")
    ap.add_argument("--json", default=None, help="write the summaries here too")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--reuse", action="append", default=[],
                    help="figures of an earlier run (--json) to take for methods of the same label instead of "
                         "measuring them again (for texts and anchors that did not change)")
    ap.add_argument("--fresh", action="append", default=[], help="a label measured again even if reused")
    ap.add_argument("--spectrograms", default=None,
                    help="comma-separated method labels (e.g. \"variant 0 before,variant 0\") to picture per room "
                         "class in docs/brisquelpro_rooms_<class>.png")
    args = ap.parse_args()
    import torch
    torch.set_num_threads(1)
    clips = load_clips(args.clips)
    methods = ["input"] + ([] if args.no_anchors else ["classical", "ideal"])
    for cand in args.candidate:
        label, rest = cand.split("=", 1)
        v, text = rest.split(":", 1)
        methods.append((label, int(v), text))
    methods += [("variant %d" % v, v, os.path.join(ev.MODELS, "variant%d.json" % v)) for v in args.variants]
    reused, reused_controls = {}, {}
    for path in args.reuse:
        with open(path) as f:
            doc = json.load(f)
        reused.update(doc["results"])
        reused_controls.update(doc.get("controls", {}))
    results = {}
    for m in methods:
        name = m if isinstance(m, str) else m[0]
        if name in reused and name not in args.fresh:
            results[name] = reused[name]
            continue
        results[name] = summary(run_method(m, args.engine, clips, args.jobs), clips)
        print(name, json.dumps({k: results[name][k] for k in ("mean", "dry")}), flush=True)
    if args.json:                     # the figures are kept even if the control pass is stopped
        with open(args.json, "w") as f:
            json.dump(dict(results=results), f, indent=1)
    controls = {}
    if args.controls:
        for m in methods[1:]:
            if isinstance(m, tuple) and m[0] in reused_controls and m[0] not in args.fresh:
                controls[m[0]] = reused_controls[m[0]]
            elif isinstance(m, tuple):
                controls[m[0]] = ev.control_figures(ev.load_text(m[2]).eval(), clips[::args.control_stride])
                print("controls", m[0], json.dumps(controls[m[0]]), flush=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(dict(results=results, controls=controls), f, indent=1)
    print("figures written", flush=True)
    n_per = sum(1 for c in clips if c["cls"] == CLASSES[0])
    n_dry = sum(1 for c in clips if c["cls"] == "dry")
    text = tables(results, n_per, n_dry, controls)
    print(text)
    if not args.no_write:
        write_section(args.results, text)
    if args.spectrograms:
        by_label = {(m if isinstance(m, str) else m[0]): m for m in methods}
        runners = [(label, by_label[label]) for label in args.spectrograms.split(",")]
        for p in spectrograms(os.path.join(ROOT, "docs", "brisquelpro_rooms_%s.png"), clips, runners, args.engine):
            print("wrote", p)


if __name__ == "__main__":
    main()
