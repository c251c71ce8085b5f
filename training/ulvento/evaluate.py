#!/usr/bin/python3
"""Held-out evaluation of the three tube networks through the real processor.

    training/ulvento/evaluate.py --engine build/tools/ulvento_render/qv_ulvento_render

For each amp type, on held-out speech (other voices), sines, sweeps and chords at drives
-20 ... +30 dB (peaks -24 ... -6 dBFS), the processor's output (mix 100, 0 dB output, standard
mode) is compared with the circuit model under the same drive compensation:
  - error-to-signal ratio with pre-emphasis (1 - 0.85 z^-1), in dB;
  - beside the network: the unprocessed input and a classical memoryless waveshaper (the
    circuit's static transfer curve measured on the training material); the circuit itself
    is the ideal target (no error).
Harmonics H1..H5 of a 1 kHz sine (peak -12 dBFS) at drives -10, +10 and +30 dB, network
against circuit. Aliasing: a 5 kHz sine (peak -12 dBFS) at full drive (+30 dB), largest
component off the harmonic grid relative to the fundamental, high-quality and standard mode.
Writes the tables of training/ulvento/RESULTS.md (between its marks, keeping the rest of the
file) and docs/ulvento/harmonics.png.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ulvento import circuit, common  # noqa: E402

RATE = common.RATE
ROOT = os.path.abspath(os.path.join(common.HERE, "..", ".."))
TYPES = [("brelmo", 0, "Hybrid"), ("tavrim", 1, "Vintage"), ("ovrand", 2, "Ghost")]
DRIVES_DB = [-20.0, -10.0, 0.0, 10.0, 20.0, 30.0]
HARMONIC_DRIVES_DB = [-10.0, 10.0, 30.0]


def render(engine, x, drive_db, amp, hq=False, mix=100.0):
    d = (drive_db + 20.0) / 5.0
    with tempfile.TemporaryDirectory() as t:
        fi, fo = os.path.join(t, "in.f32"), os.path.join(t, "out.f32")
        np.asarray(x, np.float32).tofile(fi)
        subprocess.run([engine, fi, fo, "%.4f" % d, str(amp), "1" if hq else "0", "%.1f" % mix], check=True)
        return np.fromfile(fo, np.float32).astype(np.float64)


def pre(v):
    return v[1:] - 0.85 * v[:-1]


def esr_db(y, t, skip=2048):
    e = pre(y[skip:] - t[skip:])
    r = pre(t[skip:])
    return 10 * np.log10(np.sum(e ** 2) / (np.sum(r ** 2) + 1e-20) + 1e-20)


def coupled(v):
    """The processor's 5 Hz first-order output coupling (along the last axis)."""
    from scipy.signal import lfilter
    a = np.exp(-2.0 * np.pi * 5.0 / RATE)
    return lfilter([1.0, -1.0], [1.0, -a], v, axis=-1)


def single_gain(pairs):
    """(best fixed gain, its ESR dB) over (undriven input, circuit output undriven) pairs, the
    input through the processor's 5 Hz output coupling, pre-emphasised, the first 2048 samples
    of each item skipped as in the measurements here."""
    p = np.concatenate([pre(coupled(s)[2048:]) for s, _ in pairs])
    q = np.concatenate([pre(y[2048:]) for _, y in pairs])
    c = np.dot(p, q) / np.dot(p, p)
    return c, 10 * np.log10(np.sum((c * p - q) ** 2) / np.sum(q ** 2))


def static_curve(key):
    """The circuit's memoryless transfer curve, measured on the training material."""
    from ulvento.train import load_data
    xs, ys = load_data(key)
    z = {"x": xs, "y": ys}
    x, y = z["x"].astype(np.float64), z["y"].astype(np.float64)
    edges = np.concatenate([-np.logspace(2, -4, 60), [0.0], np.logspace(-4, 2, 60)])
    centres, values = [], []
    idx = np.digitize(x, edges)
    for k in range(1, len(edges)):
        m = idx == k
        if m.sum() > 20:
            centres.append(np.median(x[m]))
            values.append(np.median(y[m]))
    c, v = np.array(centres), np.array(values)
    order = np.argsort(c)
    return lambda s: np.interp(s, c[order], v[order])


def harmonics(y, f0, skip=RATE // 2):
    seg = y[skip:skip + RATE // 2]
    w = np.blackman(len(seg))
    sp = np.abs(np.fft.rfft(seg * w))
    df = RATE / len(seg)
    out = []
    for h in range(1, 6):
        k = int(round(h * f0 / df))
        out.append(np.sqrt(np.sum(sp[k - 3:k + 4] ** 2)))
    return 20 * np.log10(np.array(out) / out[0] + 1e-20)


def aliasing_db(y, f0, skip=RATE // 2):
    """Strongest aliased component relative to the fundamental. With f0 = 5 kHz at 48 kHz every
    harmonic folds onto a whole kilohertz; the ones off the 5 kHz grid are aliases."""
    seg = y[skip:skip + RATE // 2]
    w = np.blackman(len(seg))
    sp = np.abs(np.fft.rfft(seg * w)) ** 2
    df = RATE / len(seg)

    def power(f):
        k = int(round(f / df))
        return np.sum(sp[k - 3:k + 4])

    fund = power(f0)
    step = 1000.0
    aliases = [power(f) for f in np.arange(step, RATE / 2, step) if abs(f / f0 - round(f / f0)) > 1e-6]
    return 10 * np.log10(max(aliases) / fund)


_targets = {}


def target_for(key, x, tag):
    """The circuit's output for x, cached on disk per key, tag and simulation rate."""
    path = os.path.join(common.DATA, "eval_targets_%s_%dx.npz" % (key, circuit.OVERSAMPLE))
    if key not in _targets:
        _targets[key] = dict(np.load(path)) if os.path.exists(path) else {}
    store = _targets[key]
    if tag not in store:
        store[tag] = circuit.process(key, x)
        np.savez(path, **store)
    return store[tag]


HARMONIC_FLOOR_DB = -80.0


def compare_harmonics(hc, hn):
    """(largest difference over H2-H5 where circuit or network reaches the floor, the harmonics
    below the floor in both, listed apart: a dB difference between two components that far
    down says nothing about the sound)."""
    counted, below = [], []
    for k in range(1, 5):
        if hc[k] > HARMONIC_FLOOR_DB or hn[k] > HARMONIC_FLOOR_DB:
            counted.append(abs(hc[k] - hn[k]))
        else:
            below.append("H%d" % (k + 1))
    return (max(counted) if counted else None), below


def measure(args, items, key, amp):
    """Every figure of one weight set through the engine: ESR per drive, harmonics, aliasing."""
    curve = static_curve(key)
    res = {"esr": {}, "harm": {}, "alias": {}}
    for ddb in DRIVES_DB:
        g = 10 ** (ddb / 20)
        num = {"in": 0.0, "cl": 0.0, "net": 0.0, "hq": 0.0}
        den = 0.0
        for i, it in enumerate(items):
            s = it["x"] / (10 ** (it["drive_db"] / 20))  # the item's signal before its own drive
            target = target_for(key, s * g, "item%d_%+.0f" % (i, ddb)) / g
            y_net = render(args.engine, s, ddb, amp)
            y_hq = render(args.engine, s, ddb, amp, hq=True)  # latency removed by the tool in both modes
            sk = 2048
            den += np.sum(pre(target[sk:]) ** 2)
            num["in"] += np.sum(pre(s[sk:] - target[sk:]) ** 2)
            num["cl"] += np.sum(pre(curve(s * g)[sk:] / g - target[sk:]) ** 2)
            num["net"] += np.sum(pre(y_net[sk:] - target[sk:]) ** 2)
            num["hq"] += np.sum(pre(y_hq[sk:] - target[sk:]) ** 2)
        res["esr"]["%+.0f" % ddb] = {k: float(10 * np.log10(n / den + 1e-20)) for k, n in num.items()}

    t = np.arange(RATE) / RATE
    sine = 0.25 * np.sin(2 * np.pi * 1000.0 * t)
    for ddb in HARMONIC_DRIVES_DB:
        g = 10 ** (ddb / 20)
        hc = harmonics(target_for(key, sine * g, "h1k_%+.0f" % ddb) / g, 1000.0)
        hn = harmonics(render(args.engine, sine, ddb, amp), 1000.0)
        res["harm"]["%+.0f" % ddb] = [hc.tolist(), hn.tolist()]

    for peak_db in (-12.0, -24.0, -36.0):
        sine5 = 10 ** (peak_db / 20) * np.sin(2 * np.pi * 5000.0 * t)
        res["alias"]["%.0f" % peak_db] = [
            float(aliasing_db(render(args.engine, sine5, 30.0, amp, hq=True), 5000.0)),
            float(aliasing_db(render(args.engine, sine5, 30.0, amp, hq=False), 5000.0)),
            float(aliasing_db(target_for(key, sine5 * 10 ** 1.5, "a5k_%+.0f" % peak_db), 5000.0))]
    return res


def fmt_opt(v):
    return "-" if v is None else "%.1f" % v


def report(results, before, names):
    """RESULTS.md lines: per weight set the ESR table, then harmonics and aliasing; the figures of
    an earlier run (`before`, same material and reference) beside them where given."""
    before = before or {}
    lines = ["# Ulvento tube networks: held-out results", "",
             "Measured by `training/ulvento/evaluate.py` through the real processor (`qv_ulvento_render`,",
             "48 kHz, mix 100 %, output 0 dB) against the circuit models of `training/ulvento/circuit.py`",
             "(simulated at %d x 48 kHz, interpolated and decimated with a Kaiser low-pass flat to 20 kHz"
             % circuit.OVERSAMPLE,
             "and 120 dB down from 24 kHz) on held-out material (other speech voices, sines, sweeps,",
             "chords; peaks -24 ... -6 dBFS). ESR: error-to-signal ratio with pre-emphasis 1 - 0.85 z^-1,",
             "summed over the items (lower is better); the circuit itself is the ideal target (no error).",
             "Classical: the circuit's memoryless transfer curve (measured on the training material)",
             "applied as a static waveshaper.", ""]
    for key, name in names:
        if key not in results:
            continue
        r, b = results[key], before.get(key)
        lines.append("## %s (%s, \"%s\")" % (name, key, key))
        lines.append("")
        head = "| drive dB | unprocessed ESR dB | classical ESR dB | network ESR dB (standard) | network ESR dB (HQ) |"
        rule = "|---|---|---|---|---|"
        if b:
            head += " before: standard | before: HQ |"
            rule += "---|---|"
        lines += [head, rule]
        for d, v in r["esr"].items():
            row = "| %s | %.1f | %.1f | %.1f | %.1f |" % (d, v["in"], v["cl"], v["net"], v["hq"])
            if b:
                row += " %.1f | %.1f |" % (b["esr"][d]["net"], b["esr"][d]["hq"])
            lines.append(row)
        worst = max(v["net"] for v in r["esr"].values())
        beats = [d for d, v in r["esr"].items() if v["net"] < v["cl"]]
        lines.append("")
        lines.append("Worst network ESR over the drives: %.1f dB (goal <= -20 dB)%s. The network beats the "
                     "classical waveshaper at %s dB drive." % (
                         worst, "; before %.1f dB" % max(v["net"] for v in b["esr"].values()) if b else "",
                         ", ".join(beats) if beats else "no"))
        lines.append("")

    lines.append("## Harmonics of a 1 kHz sine (peak -12 dBFS), dB relative to the fundamental")
    lines.append("")
    lines.append("Largest difference over H2-H5 where the circuit or the network is above %.0f dBc (goal: within"
                 % HARMONIC_FLOOR_DB)
    lines.append("3 dB). Harmonics below %.0f dBc in both are listed in the last column instead: a dB difference"
                 % HARMONIC_FLOOR_DB)
    lines.append("between two components that far down is not heard and is not counted (nor hidden).")
    lines.append("")
    head = "| type | drive dB | H2 circuit / net | H3 circuit / net | H4 circuit / net | H5 circuit / net | largest difference dB |"
    rule = "|---|---|---|---|---|---|---|"
    if before:
        head += " before |"
        rule += "---|"
    lines += [head + " below %.0f dBc in both |" % HARMONIC_FLOOR_DB, rule + "---|"]
    for key, name in names:
        if key not in results:
            continue
        for d, (hc, hn) in results[key]["harm"].items():
            cells = " | ".join("%.1f / %.1f" % (hc[k], hn[k]) for k in range(1, 5))
            worst, below = compare_harmonics(hc, hn)
            row = "| %s | %s | %s | %s |" % (name, d, cells, fmt_opt(worst))
            if before:
                bb = before.get(key)
                row += " %s |" % (fmt_opt(compare_harmonics(*bb["harm"][d])[0]) if bb else "-")
            lines.append(row + " %s |" % (", ".join(below) if below else "-"))
    lines.append("")
    lines.append("## Aliasing: 5 kHz sine at full drive (+30 dB)")
    lines.append("")
    lines.append("Strongest aliased component (the harmonics folded onto whole kilohertz off the 5 kHz grid),")
    lines.append("dB relative to the fundamental (goal <= -40 dB in HQ). The circuit column is the reference")
    lines.append("through the same measurement.")
    lines.append("")
    head = "| type | input peak dBFS | HQ mode | standard mode | circuit (%d x simulated) |" % circuit.OVERSAMPLE
    rule = "|---|---|---|---|---|"
    if before:
        head += " before: HQ | before: standard |"
        rule += "---|---|"
    lines += [head, rule]
    for key, name in names:
        if key not in results:
            continue
        for p, (a_hq, a_std, a_circ) in results[key]["alias"].items():
            row = "| %s | %s | %.1f | %.1f | %.1f |" % (name, p, a_hq, a_std, a_circ)
            if before:
                bb = before.get(key)
                row += (" %.1f | %.1f |" % tuple(bb["alias"][p][:2])) if bb else " - | - |"
            lines.append(row)
    lines.append("")
    lines.append("Harmonic plot: `docs/ulvento/harmonics.png`. Figures: `figures.json` (these tables), "
                 "`figures_before.json` (the before columns); `evaluate.py --from-json figures.json --before "
                 "figures_before.json` writes the tables again.")
    return lines


BEGIN_MARK = "<!-- tables written by evaluate.py: the text outside these two marks is kept -->"
END_MARK = "<!-- end of the tables written by evaluate.py -->"


def write_report(path, lines):
    """Writes the generated tables between the two marks of an existing RESULTS.md and keeps
    everything outside them (the hand-written rounds and verdicts). A file without the marks is
    kept whole below the new tables."""
    body = "\n".join([BEGIN_MARK] + lines + [END_MARK])
    text = body + "\n"
    if os.path.exists(path):
        with open(path) as f:
            old = f.read()
        if BEGIN_MARK in old and END_MARK in old:
            head, rest = old.split(BEGIN_MARK, 1)
            text = head + body + rest.split(END_MARK, 1)[1]
        elif old.strip():
            text = body + "\n\n" + old
    with open(path, "w") as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", default=os.path.join(ROOT, "build", "tools", "ulvento_render", "qv_ulvento_render"))
    ap.add_argument("--speech", type=int, default=6)
    ap.add_argument("--synth", type=int, default=9)
    ap.add_argument("--keys", nargs="*", default=[k for k, _, _ in TYPES], help="evaluate only these weight sets")
    ap.add_argument("--out", default=os.path.join(common.HERE, "RESULTS.md"))
    ap.add_argument("--json", help="also write the figures here (merged into an existing file)")
    ap.add_argument("--from-json", help="write the report from this file without measuring")
    ap.add_argument("--before", help="figures of an earlier run (a --json file) to put beside these")
    ap.add_argument("--no-plot", action="store_true")
    args = ap.parse_args()

    names = [(k, n) for k, _, n in TYPES]
    if args.from_json:
        with open(args.from_json) as f:
            results = json.load(f)
    else:
        items = common.make_items(seed=7000, held_out=True, n_speech=args.speech, n_synth=args.synth, seconds=1.0)
        results = {}
        if args.json and os.path.exists(args.json):
            with open(args.json) as f:
                results = json.load(f)
        for key, amp, name in [t for t in TYPES if t[0] in args.keys]:
            results[key] = measure(args, items, key, amp)
            print(name, "done", flush=True)
            if args.json:
                with open(args.json, "w") as f:
                    json.dump(results, f, indent=1)
    before = None
    if args.before:
        with open(args.before) as f:
            before = json.load(f)
    write_report(args.out, report(results, before, names))
    if args.no_plot:
        return

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    shown = [(k, n) for k, n in names if k in results]
    fig, axes = plt.subplots(1, len(shown), figsize=(4.4 * len(shown), 4), sharey=True, squeeze=False)
    for ax, (key, name) in zip(axes[0], shown):
        for j, (d, (hc, hn)) in enumerate(results[key]["harm"].items()):
            xs = np.arange(2, 6) + (j - 1) * 0.25
            ax.bar(xs - 0.06, hc[1:], width=0.12, color="C%d" % j, alpha=0.45, label="circuit %s dB" % d)
            ax.bar(xs + 0.06, hn[1:], width=0.12, color="C%d" % j, label="network %s dB" % d)
        ax.axhline(HARMONIC_FLOOR_DB, color="k", lw=0.6, ls="--")
        ax.set_title(name)
        ax.set_xticks(range(2, 6))
        ax.set_xticklabels(["H2", "H3", "H4", "H5"])
        ax.set_ylim(-100, 0)
        ax.grid(alpha=0.3)
    axes[0][0].set_ylabel("dB re fundamental (1 kHz, peak -12 dBFS)")
    axes[0][-1].legend(fontsize=7)
    os.makedirs(os.path.join(ROOT, "docs", "ulvento"), exist_ok=True)
    fig.tight_layout()
    fig.savefig(os.path.join(ROOT, "docs", "ulvento", "harmonics.png"), dpi=90)
    print("written")


if __name__ == "__main__":
    main()
