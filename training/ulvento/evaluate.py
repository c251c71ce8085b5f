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
Writes training/ulvento/RESULTS.md and docs/ulvento/harmonics.png.
"""
import argparse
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


def static_curve(key):
    """The circuit's memoryless transfer curve, measured on the training material."""
    path = os.path.join(common.DATA, "train_%s.npz" % key)
    z = np.load(path)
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", default=os.path.join(ROOT, "build", "tools", "ulvento_render", "qv_ulvento_render"))
    ap.add_argument("--speech", type=int, default=6)
    ap.add_argument("--synth", type=int, default=9)
    ap.add_argument("--keys", nargs="*", default=[k for k, _, _ in TYPES], help="evaluate only these weight sets")
    ap.add_argument("--out", default=os.path.join(common.HERE, "RESULTS.md"))
    ap.add_argument("--no-plot", action="store_true")
    args = ap.parse_args()

    items = common.make_items(seed=7000, held_out=True, n_speech=args.speech, n_synth=args.synth, seconds=1.0)
    lines = ["# Ulvento tube networks: held-out results", "",
             "Measured by `training/ulvento/evaluate.py` through the real processor (`qv_ulvento_render`,",
             "48 kHz, mix 100 %, output 0 dB) against the circuit models of `training/ulvento/circuit.py`",
             "on held-out material (other speech voices, sines, sweeps, chords; peaks -24 ... -6 dBFS).",
             "ESR: error-to-signal ratio with pre-emphasis 1 - 0.85 z^-1 (lower is better); the circuit",
             "itself is the ideal target (no error). Classical: the circuit's memoryless transfer curve",
             "(measured on the training material) applied as a static waveshaper.", ""]

    harm_rows, alias_rows = [], []
    plot = {}
    for key, amp, name in [t for t in TYPES if t[0] in args.keys]:
        curve = static_curve(key)
        lines.append("## %s (%s, \"%s\")" % (name, key, key))
        lines.append("")
        lines.append("| drive dB | unprocessed ESR dB | classical ESR dB | network ESR dB (standard) | network ESR dB (HQ) |")
        lines.append("|---|---|---|---|---|")
        worst = -1e9
        for ddb in DRIVES_DB:
            g = 10 ** (ddb / 20)
            e_in, e_cl, e_net, e_hq = [], [], [], []
            num = {"in": 0, "cl": 0, "net": 0, "hq": 0}
            den = 0
            for it in items:
                s = it["x"] / (10 ** (it["drive_db"] / 20))  # the item's signal before its own drive
                target = circuit.process(key, s * g) / g
                y_net = render(args.engine, s, ddb, amp)
                y_hq = render(args.engine, s, ddb, amp, hq=True)
                # the HQ path is 3 samples late like the standard one (latency removed by the tool)
                sk = 2048
                r = pre(target[sk:])
                den += np.sum(r ** 2)
                num["in"] += np.sum(pre(s[sk:] - target[sk:]) ** 2)
                num["cl"] += np.sum(pre(curve(s * g)[sk:] / g - target[sk:]) ** 2)
                num["net"] += np.sum(pre(y_net[sk:] - target[sk:]) ** 2)
                num["hq"] += np.sum(pre(y_hq[sk:] - target[sk:]) ** 2)
            v = {k: 10 * np.log10(n / den + 1e-20) for k, n in num.items()}
            worst = max(worst, v["net"])
            lines.append("| %+.0f | %.1f | %.1f | %.1f | %.1f |" % (ddb, v["in"], v["cl"], v["net"], v["hq"]))
        lines.append("")
        lines.append("Worst network ESR over the drives: %.1f dB (goal <= -20 dB)." % worst)
        lines.append("")

        t = np.arange(RATE) / RATE
        sine = 0.25 * np.sin(2 * np.pi * 1000.0 * t)
        plot[name] = []
        for ddb in (-10.0, 10.0, 30.0):
            g = 10 ** (ddb / 20)
            hc = harmonics(circuit.process(key, sine * g) / g, 1000.0)
            hn = harmonics(render(args.engine, sine, ddb, amp), 1000.0)
            harm_rows.append((name, ddb, hc, hn))
            plot[name].append((ddb, hc, hn))

        for peak_db in (-12.0, -24.0, -36.0):
            sine5 = 10 ** (peak_db / 20) * np.sin(2 * np.pi * 5000.0 * t)
            a_hq = aliasing_db(render(args.engine, sine5, 30.0, amp, hq=True), 5000.0)
            a_std = aliasing_db(render(args.engine, sine5, 30.0, amp, hq=False), 5000.0)
            a_circ = aliasing_db(circuit.process(key, sine5 * 10 ** 1.5), 5000.0)
            alias_rows.append((name, peak_db, a_hq, a_std, a_circ))
        print(name, "done", flush=True)

    lines.append("## Harmonics of a 1 kHz sine (peak -12 dBFS), dB relative to the fundamental")
    lines.append("")
    lines.append("Largest difference over the harmonics the circuit puts above -80 dB (goal: within 3 dB).")
    lines.append("")
    lines.append("| type | drive dB | H2 circuit / net | H3 circuit / net | H4 circuit / net | H5 circuit / net | largest difference dB |")
    lines.append("|---|---|---|---|---|---|---|")
    for name, ddb, hc, hn in harm_rows:
        cells = " | ".join("%.1f / %.1f" % (hc[k], hn[k]) for k in range(1, 5))
        audible = [abs(hc[k] - hn[k]) for k in range(1, 5) if hc[k] > -80.0]
        lines.append("| %s | %+.0f | %s | %s |" % (name, ddb, cells, "%.1f" % max(audible) if audible else "-"))
    lines.append("")
    lines.append("## Aliasing: 5 kHz sine at full drive (+30 dB)")
    lines.append("")
    lines.append("Strongest aliased component (the harmonics folded onto whole kilohertz off the 5 kHz grid),")
    lines.append("dB relative to the fundamental (goal <= -40 dB in HQ). The circuit column is the reference")
    lines.append("simulated at 8 x 48 kHz and decimated: its own aliasing bounds what any 48 kHz model can reach.")
    lines.append("")
    lines.append("| type | input peak dBFS | HQ mode | standard mode | circuit (8x simulated, decimated) |")
    lines.append("|---|---|---|---|---|")
    for name, peak_db, a_hq, a_std, a_circ in alias_rows:
        lines.append("| %s | %.0f | %.1f | %.1f | %.1f |" % (name, peak_db, a_hq, a_std, a_circ))
    lines.append("")
    lines.append("Harmonic plot: `docs/ulvento/harmonics.png`.")

    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")
    if args.no_plot:
        return

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(1, 3, figsize=(13, 4), sharey=True)
    for ax, (name, rows) in zip(axes, plot.items()):
        for j, (ddb, hc, hn) in enumerate(rows):
            xs = np.arange(2, 6) + (j - 1) * 0.25
            ax.bar(xs - 0.06, hc[1:], width=0.12, color="C%d" % j, alpha=0.45, label="circuit %+.0f dB" % ddb)
            ax.bar(xs + 0.06, hn[1:], width=0.12, color="C%d" % j, label="network %+.0f dB" % ddb)
        ax.set_title(name)
        ax.set_xticks(range(2, 6))
        ax.set_xticklabels(["H2", "H3", "H4", "H5"])
        ax.set_ylim(-100, 0)
        ax.grid(alpha=0.3)
    axes[0].set_ylabel("dB re fundamental (1 kHz, peak -12 dBFS)")
    axes[-1].legend(fontsize=7)
    os.makedirs(os.path.join(ROOT, "docs", "ulvento"), exist_ok=True)
    fig.tight_layout()
    fig.savefig(os.path.join(ROOT, "docs", "ulvento", "harmonics.png"), dpi=90)
    print("written")


if __name__ == "__main__":
    main()
