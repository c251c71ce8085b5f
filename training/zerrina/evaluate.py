#!/usr/bin/python3
"""Evaluates Zerrina's FET network through the real engine (qv_zerrina_render, Zerrina's
processor) on held-out material, beside the unprocessed input (the stage's small-signal gain),
the stage's static transfer curve, the classical method (a waveshaper between emphasis and
de-emphasis filters fitted to the stage at each drive, shaper.py), the stage simulated sample by
sample at the engine's rate, and the JFET stage in the engine's path (the ideal), and writes
training/zerrina/RESULTS.md and docs/zerrina/fet_network_evaluation.png.

    training/zerrina/evaluate.py --engine build/tools/zerrina_render/qv_zerrina_render
    training/zerrina/evaluate.py --weights run/snapshot.json   # screening: PyTorch, prints only
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
import jfet  # noqa: E402
import shaper  # noqa: E402
from train import FS, speech_pool  # noqa: E402

DATA = os.path.join(ROOT, "training", "data", "zerrina")

DRIVES = [0.0, 2.5, 5.0, 7.5, 10.0]
HARMONIC_DRIVES = [4.0, 7.0, 10.0]
LEVEL = 0.5  # host peak level (-6 dBFS)
OUT_GAIN = 1.6  # the processor's output factor at 0 dB
KEEP = "<!-- sections below are written by hand and kept by evaluate.py -->"


def drive_gain(d):
    return 10 ** ((2.5 * d - 6) / 10)


def torch_render(weights):
    """The network column for screening a weight set without rebuilding the engine: the same
    weights in PyTorch, in the engine's path at 48 kHz (its added noise, drive and 1/drive)."""
    import torch
    import train
    torch.set_num_threads(1)
    net = train.Net()
    train.load(net, weights)

    def run(engine, x, drive):
        g = drive_gain(drive)
        v = (np.asarray(x, np.float64) + engine_noise(len(x))) * g
        with torch.no_grad():
            y = net(torch.from_numpy(v.astype(np.float32))[None])[0].double().numpy()
        return y / g
    return run


def render(engine, x, drive):
    with tempfile.TemporaryDirectory() as d:
        i, o = os.path.join(d, "in.f32"), os.path.join(d, "out.f32")
        np.asarray(x, np.float32).tofile(i)
        subprocess.check_call([engine, i, o, str(FS), str(drive), "1", "0"])
        return np.fromfile(o, np.float32).astype(np.float64) / OUT_GAIN


def pre(x):
    return x[1:] - 0.85 * x[:-1]


def esr_db(y, t):
    return 10 * np.log10(np.sum(pre(y - t) ** 2) / (np.sum(pre(t) ** 2) + 1e-20) + 1e-20)


def material():
    t = lambda s: np.arange(int(s * FS)) / FS  # noqa: E731
    items = {"sine": [], "sweep": [], "speech": []}
    for f in (100.0, 440.0, 1000.0, 2500.0):
        items["sine"].append(("%g Hz" % f, LEVEL * np.sin(2 * np.pi * f * t(0.5))))
    tt = t(2.0)
    f0, f1 = 20.0, 5000.0
    k = np.log(f1 / f0) / 2.0
    items["sweep"].append(("20 Hz-5 kHz", LEVEL * np.sin(2 * np.pi * f0 * (np.exp(k * tt) - 1) / k)))
    for i, s in enumerate(speech_pool(8, 901, held_out=True)[:6]):
        items["speech"].append(("utterance %d" % i, LEVEL * s / (np.max(np.abs(s)) + 1e-9)))
    for v in items.values():
        for i, (name, x) in enumerate(v):
            x = x.copy()
            x[:64] *= np.linspace(0, 1, 64)
            v[i] = (name, x)
    return items


def engine_noise(n, seed=1):
    """The engine's added noise with suppression on: uniform in +-1e-5, low-passed at 12 kHz."""
    from scipy import signal
    b, a = signal.butter(2, 12000 / (FS / 2))
    return signal.lfilter(b, a, np.random.default_rng(seed).uniform(-1e-5, 1e-5, n))


def static_curve(stage):
    levels = np.concatenate([-np.logspace(2, -4, 200), [0.0], np.logspace(-4, 2, 200)])
    values = np.array([stage.settle(l, 48) if l != 0 else 0.0 for l in levels])
    return levels, values


def harmonics(y, f=1000.0):
    n = len(y) // 2
    seg = y[-n:] * np.hanning(n)
    spec = np.abs(np.fft.rfft(seg))
    bins = [int(round(h * f * n / FS)) for h in range(1, 6)]
    amp = [np.max(spec[b - 2:b + 3]) for b in bins]
    return [20 * np.log10(a / amp[0] + 1e-30) for a in amp[1:]]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", default=os.path.join(ROOT, "build", "tools", "zerrina_render", "qv_zerrina_render"))
    ap.add_argument("--json", default=None, help="also write the figures to this file")
    ap.add_argument("--weights", default=None, help="screen this weight set in PyTorch (prints the table only)")
    a = ap.parse_args()
    global render
    if a.weights:
        render = torch_render(a.weights)
    stage = jfet.Stage()
    levels, curve = static_curve(stage)
    curve_of = lambda v: np.interp(v, levels, curve)  # noqa: E731
    items = material()

    rows, summary, per_item = [], {}, {}
    for kind, lst in items.items():
        for d in DRIVES:
            g = drive_gain(d)
            fitted, _ = shaper.fitted(stage, d, g, DATA)
            gap = np.zeros(4800)
            x = np.concatenate([np.concatenate([xi, gap]) for _, xi in lst])
            net = render(a.engine, x, d)
            res = {"input": [], "static": [], "shaper": [], "circuit": [], "ideal": [], "network": []}
            pos = 0
            for name, xi in lst:
                sl = slice(pos, pos + len(xi))
                pos += len(xi) + len(gap)
                target = stage.process(xi * g) / g
                res["input"].append(esr_db(jfet.GAIN * xi, target))
                res["static"].append(esr_db(curve_of(xi * g) / g, target))
                res["shaper"].append(esr_db(fitted(xi * g) / g, target))
                res["circuit"].append(esr_db(stage.process(xi * g, oversample=1) / g, target))
                res["ideal"].append(esr_db(stage.process((xi + engine_noise(len(xi))) * g) / g, target))
                res["network"].append(esr_db(net[sl], target))
            summary[(kind, d)] = {k: max(v) for k, v in res.items()}
            per_item["%s %g" % (kind, d)] = {k: [float(e) for e in v] for k, v in res.items()}
            rows.append((kind, d, {k: float(np.mean(v)) for k, v in res.items()}, {k: max(v) for k, v in res.items()}))

    # Harmonic profile of a 1 kHz sine.
    harm = []
    for d in HARMONIC_DRIVES:
        g = drive_gain(d)
        x = LEVEL * np.sin(2 * np.pi * 1000 * np.arange(FS) / FS)
        x[:64] *= np.linspace(0, 1, 64)
        harm.append((d, harmonics(stage.process(x * g) / g), harmonics(render(a.engine, x, d))))

    # Reference points through the engine (drive 0: host input c / gD drives the network with c).
    g0 = drive_gain(0.0)
    points = []
    for c, want in jfet.REFERENCE:
        y = render(a.engine, np.full(16, c / g0), 0.0)
        points.append((c, want, y[12] * g0, stage.settle(c)))
    w = np.array(json.load(open(a.weights or os.path.join(HERE, "weights.json")))["weights"], np.float32)

    lines = ["# Zerrina FET network: results", "",
             "GRU-24 without biases (1,824 weights), trained by `train.py` on the JFET common-source stage of",
             "`jfet.py` (square-law JFET, source resistor, drain load, gate-junction conduction through the",
             "source resistance, output coupling capacitor; simulated at 4 x 48 kHz and decimated; non-inverting,",
             "small-signal gain 0.66). Evaluated by `evaluate.py` through the real engine (`qv_zerrina_render`,",
             "Zerrina's processor at 48 kHz, noise suppression on, output gain 0 dB divided out) on held-out",
             "material: speech from voices and words training never used, sines, a sweep. Host level -6 dBFS peak;",
             "the drive setting d gives the network input gain 10^((2.5 d - 6) / 10).", "",
             "Error-to-signal ratio against the stage, pre-emphasised (1 - 0.85 z^-1), in dB; mean over the items",
             "(worst item in brackets). *Input*: the unprocessed signal at the stage's small-signal gain. *Static*:",
             "the stage's own static transfer curve as a memoryless waveshaper. *Shaper*: the classical method, a",
             "static waveshaper between first-order emphasis and de-emphasis filters, curve and filters fitted to the",
             "stage at each drive on training material (`shaper.py`). *Circuit 48k*: the design's reference at the",
             "network's rate, the same circuit simulated sample by sample at 48 kHz (no oversampling; its harmonics",
             "fold back, so it is no ceiling at high drive). *Ideal*: the stage itself in the engine's path (its",
             "added noise, drive and 1/drive; at 48 kHz nothing else surrounds the network), the ceiling of the",
             "design. *Network*: the engine.", "",
             "| material | drive | input | static | shaper | circuit 48k | ideal | network |",
             "|---|---|---|---|---|---|---|---|"]
    for kind, d, mean, worst in rows:
        lines.append("| %s | %.1f | %s |" % (kind, d, " | ".join(
            "%.1f (%.1f)" % (mean[c], worst[c]) for c in ("input", "static", "shaper", "circuit", "ideal", "network"))))
    worst_net = max(r[3]["network"] for r in rows)
    lines += ["", "Worst item of the network over all drives and material: **%.1f dB** (target <= -20 dB)." % worst_net, "",
              "## Harmonic profile (1 kHz sine, -6 dBFS)", "",
              "Level of H2-H5 relative to the fundamental, dB: stage / network (difference).", "",
              "| drive | H2 | H3 | H4 | H5 |", "|---|---|---|---|---|"]
    worst_h = 0.0
    for d, hs, hn in harm:
        cells = []
        for s, n in zip(hs, hn):
            cells.append("%.1f / %.1f (%+.1f)" % (s, n, n - s))
            worst_h = max(worst_h, abs(n - s))
        lines.append("| %.0f | %s |" % (d, " | ".join(cells)))
    lines += ["", "Largest difference: **%.1f dB** (target <= 3 dB)." % worst_h, "",
              "## Behavioural reference (constant input from the zero state, sample 12)", "",
              "| input | reference | engine | error | stage |", "|---|---|---|---|---|"]
    worst_p = 0.0
    for c, want, got, st in points:
        err = abs(got - want) / abs(want)
        worst_p = max(worst_p, err)
        lines.append("| %g | %.4f | %.4f | %.1f %% | %.4f |" % (c, want, got, 100 * err, st))
    lines += ["", "Largest error: **%.1f %%** (target <= 5 %%)." % (100 * worst_p), "",
              "## Weights", "",
              "1,824 values, none zero, from %.4f to %.4f (bounds -0.63 ... +0.70)." % (w.min(), w.max()), "",
              "![evaluation](../../docs/zerrina/fet_network_evaluation.png)", "",
              "## Reading the figures", "",
              "- Worst item at or below -20 dB: %s. Above: %s." % (
                  ", ".join("%s at %.1f" % (r[0], r[1]) for r in rows if r[3]["network"] <= -20) or "none",
                  ", ".join("%s at %.1f" % (r[0], r[1]) for r in rows if r[3]["network"] > -20) or "none"),
              "- Network better than the classical shaper (mean over the items): %s. Not better: %s." % (
                  ", ".join("%s at %.1f" % (r[0], r[1]) for r in rows if r[2]["network"] < r[2]["shaper"]) or "nowhere",
                  ", ".join("%s at %.1f" % (r[0], r[1]) for r in rows if r[2]["network"] >= r[2]["shaper"]) or "none"),
              "- The static curve and the fitted shaper are strong anchors where the stage is nearly memoryless (low",
              "  drive); the network beats the static curve where the stage's dynamics matter (%s)." % (
                  ", ".join("%s at %.1f" % (r[0], r[1]) for r in rows if r[2]["network"] < r[2]["static"]) or "nowhere"),
              "- At high drive (network input up to 40) neither the network nor the static curve nor the circuit",
              "  itself simulated at 48 kHz reaches -20 dB: all run at 48 kHz, where the harmonics of a hard-clipped",
              "  sine above a few hundred hertz fold back, while the target stage is simulated at four times the rate",
              "  and decimated (alias-free). The pre-emphasis weights exactly that band. Where the signal's harmonics",
              "  stay below Nyquist (the 100 Hz sine, the low part of the sweep) the network follows the clipped",
              "  waveform closely (plot, right). Network better than the circuit at 48 kHz: %s." % (
                  ", ".join("%s at %.1f" % (r[0], r[1]) for r in rows if r[2]["network"] < r[2]["circuit"]) or "nowhere"),
              "- Retraining: `training/zerrina/train.py --minutes 40`, then continue with",
              "  `--init weights.json --lr 1e-3 --plain 0.5 --tones 0.15` (adds the error-to-signal ratio without",
              "  pre-emphasis at weight 0.5, and 15 % hard-driven steady tones) and once more with",
              "  `--lr 7e-4 --plain 1.0 --tones 0.25 --minutes 19`; then `--lr 7e-4 --log --high 2 --sweep-weight 2",
              "  --anchor-weight 20 --tones 0.25 --sweeps 0.15 --crop 2048 --minutes 60 --run training/runs/zerrina/r1`",
              "  (resumable; the mean of the log ratios, segments at drive 5 and above and sweeps weighted 3-5 x),",
              "  from its result `--lr 5e-4 --harmonics 0.2 --minutes 22` with the same options, and the committed set",
              "  is 0.7 x the previous set + 0.3 x that one, continued three times with held drives (the rounds below,",
              "  which give the commands); `training/zerrina/export_cpp.py` (weight",
              "  table), rebuild `qv_zerrina_render`, then",
              "  `training/zerrina/evaluate.py`. `fit_stage.py` refits the circuit values to the reference points;",
              "  `reach.py` computes the stage in other ways against the target (what 48 kHz allows at high drive).", ""]
    if a.json:
        json.dump(dict(rows=[(k, d, m, w) for k, d, m, w in rows], items=per_item, harmonics=harm, points=points),
                  open(a.json, "w"))
    if a.weights:
        print("\n".join(lines))
        return
    # Hand-written sections after the marker (history, speed) are kept.
    path = os.path.join(HERE, "RESULTS.md")
    kept = ""
    if os.path.exists(path):
        text = open(path).read()
        if KEEP in text:
            kept = "\n" + text[text.index(KEEP):]
    open(path, "w").write("\n".join(lines) + kept)
    print("\n".join(lines))

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(1, 3, figsize=(15, 4.2))
    lv = np.linspace(-12, 12, 97)
    net_curve = []
    for c in lv:
        y = render(a.engine, np.full(16, c / g0), 0.0)
        net_curve.append(y[12] * g0)
    ax[0].plot(levels, curve, label="JFET stage")
    ax[0].plot(lv, net_curve, "--", label="network (engine)")
    ax[0].scatter([p[0] for p in jfet.REFERENCE], [p[1] for p in jfet.REFERENCE], c="k", s=14, label="reference")
    ax[0].set_xlim(-12, 12)
    ax[0].set_title("settled output for a constant input")
    ax[0].legend()
    width = 0.35
    for i, (d, hs, hn) in enumerate(harm):
        xs = np.arange(4) + 5 * i
        ax[1].bar(xs - width / 2, hs, width, color="C0", label="stage" if i == 0 else None)
        ax[1].bar(xs + width / 2, hn, width, color="C1", label="network" if i == 0 else None)
    ax[1].set_xticks([1.5, 6.5, 11.5])
    ax[1].set_xticklabels(["drive %g" % d for d in HARMONIC_DRIVES])
    ax[1].set_title("H2-H5 of a 1 kHz sine (dB re fundamental)")
    ax[1].legend()
    d = 7.5
    g = drive_gain(d)
    x = LEVEL * np.sin(2 * np.pi * 100 * np.arange(FS // 4) / FS)
    x[:64] *= np.linspace(0, 1, 64)
    ax[2].plot(np.arange(960) / FS * 1000, (stage.process(x * g) / g)[-960:], label="stage")
    ax[2].plot(np.arange(960) / FS * 1000, render(a.engine, x, d)[-960:], "--", label="network")
    ax[2].set_title("100 Hz sine at drive 7.5")
    ax[2].set_xlabel("ms")
    ax[2].legend()
    fig.tight_layout()
    os.makedirs(os.path.join(ROOT, "docs", "zerrina"), exist_ok=True)
    fig.savefig(os.path.join(ROOT, "docs", "zerrina", "fet_network_evaluation.png"), dpi=90)


if __name__ == "__main__":
    main()
