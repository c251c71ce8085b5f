#!/usr/bin/python3
"""Evaluates Casmirel's networks through the plug-in's processor on held-out material and writes
training/casmirel/RESULTS.md (and docs/casmirel/learned_curves.png with --png).

    training/casmirel/evaluate.py --engine build/tools/casmirel_render/qv_casmirel_render \
        [--analysis-model models/casmirel/analysis.json] [--dynamic-model models/casmirel/dynamic.json]

Clips: held-out voices (espeak-ng nl/pl/da with other voice variants, flite awb) and vocabulary,
about 9 s of one voice each, through a held-out draw of each colouration (boxy, nasal, boomy,
thin, harsh, dull, telephone, and flat) filtered in the time domain, peak -20..-6 dBFS over a
pink floor at -80 dBFS.

Measure: the long-term 1/3-octave spectrum (100 Hz .. 6.3 kHz, the range the curve covers) of
the output against that of the uncoloured voice, in dB, with the mean over bands removed (the
level is the make-up's job), RMS over bands.

Static mode (learning run and snapshot), each through the same static-mode path:
  unprocessed   the coloured input
  LTAS match    classical long-term-spectrum matching: ln of the clip's long-term band
                spectrum against the training voices' average, level removed, averaged
                over +-1/2 octave (the best of 0, 1/6, 1/3, 1/2 on these clips), limited
                to the networks' range
  ideal         the training target (ln of the band mean of |H|) set as the static curve
  network       a learning run on the clip (its first 149 non-silent frames), then the clip
                rendered in static mode with the learned curve
Dynamic mode at default settings: the same clips (the deviation over the clip after its first
2 s), and clips whose colouration switches halfway (time after the switch until the 1-s
deviation is back within 1.5 dB of its settled value); the output level change on uncoloured
voices.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
from collections import defaultdict
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import soundfile as sf
from scipy.signal import sosfilt, lfilter

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from casmirel import common as C  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(HERE))
EVAL = os.path.join(C.DATA, "eval")
THIRD_OCTAVES = 1000.0 * 2.0 ** (np.arange(-10, 9) / 3.0)       # 100 Hz .. 6.3 kHz
DB = 20.0 / np.log(10.0)


def pink(rng, n):
    return lfilter([0.049922035, -0.095993537, 0.050612699, -0.004408786],
                   [1, -2.494956002, 2.017265875, -0.522189400], rng.standard_normal(n))


def held_out_voices():
    groups = defaultdict(list)
    for s in C.voice_specs(True):
        groups[s["voice"]].append(s)
    return [groups[k] for k in sorted(groups)]


def voice_clip(specs, rng, seconds):
    from synth import speech as sp
    parts, n = [], 0
    order = rng.permutation(len(specs))
    i = 0
    while n < seconds * C.RATE:
        x = sp.trim_silence(C.load_voice(specs[order[i % len(order)]]))
        parts += [x, np.zeros(int(0.15 * C.RATE), np.float32)]
        n += len(x) + int(0.15 * C.RATE)
        i += 1
    return np.concatenate(parts)[:int(seconds * C.RATE)]


def build_clips(per_kind=4):
    if os.path.exists(os.path.join(EVAL, "clips.json")):
        with open(os.path.join(EVAL, "clips.json")) as f:
            return json.load(f)
    os.makedirs(EVAL, exist_ok=True)
    voices = held_out_voices()
    rng = np.random.default_rng(4242)
    meta = []

    def finish(name, clean, coloured, **info):
        g = 10 ** (rng.uniform(-20, -6) / 20) / (np.max(np.abs(coloured)) + 1e-12)
        floor = 10 ** (-80 / 20) * pink(rng, len(clean)) / 0.1
        pad = np.zeros(C.RATE // 4)
        for tag, v in (("clean", clean * g + floor), ("mix", coloured * g + floor)):
            sf.write(os.path.join(EVAL, "%s_%s.wav" % (name, tag)), np.concatenate([pad, v, pad]).astype(np.float32),
                     C.RATE, subtype="FLOAT")
        meta.append(dict(name=name, **info))

    k = 0
    for kind in C.EVAL_KINDS:
        for j in range(per_kind):
            s = voice_clip(voices[k % len(voices)], rng, 9.0)
            k += 1
            sos = C.colouration(rng, kind)
            h = C.point_response(sos)
            finish("static_%s_%d" % (kind, j), s, sosfilt(sos, s) if sos is not None else s.copy(), kind=kind,
                   target=[float(v) for v in C.band_target(h)], switch=False)
    pairs = [("boxy", "harsh"), ("boomy", "thin"), ("nasal", "dull"), ("flat", "boxy"), ("telephone", "flat"),
             ("harsh", "boomy")]
    for j, (a, b) in enumerate(pairs):
        s = voice_clip(voices[k % len(voices)], rng, 14.0)
        k += 1
        sa, sb = C.colouration(rng, a), C.colouration(rng, b)
        ya = sosfilt(sa, s) if sa is not None else s
        yb = sosfilt(sb, s) if sb is not None else s
        half = len(s) // 2
        fade = np.clip((np.arange(len(s)) - half) / 480.0, 0, 1)
        finish("switch_%d" % j, s, (1 - fade) * ya + fade * yb, kind="%s->%s" % (a, b), switch=True,
               target=[float(v) for v in C.band_target(C.point_response(sa))],
               target2=[float(v) for v in C.band_target(C.point_response(sb))])
    with open(os.path.join(EVAL, "clips.json"), "w") as f:
        json.dump(meta, f, indent=1)
    return meta


# --------------------------------------------------------------------------------------------

def third_octave_power(x, start=0, stop=None):
    """Long-term power per 1/3-octave band of x[start:stop] (Hann frames of 4096)."""
    x = np.asarray(x[start:stop], np.float64)
    n = 4096
    frames = np.lib.stride_tricks.sliding_window_view(x, n)[::n // 2] * np.hanning(n)
    p = np.mean(np.abs(np.fft.rfft(frames, axis=1)) ** 2, axis=0)
    f = np.fft.rfftfreq(n, 1.0 / C.RATE)
    out = []
    for fc in THIRD_OCTAVES:
        sel = (f >= fc * 2 ** (-1 / 6)) & (f < fc * 2 ** (1 / 6))
        out.append(p[sel].mean())
    return np.array(out)


def deviation(out, clean, start=0, stop=None):
    d = 10 * np.log10(third_octave_power(out, start, stop) + 1e-30) - 10 * np.log10(
        third_octave_power(clean, start, stop) + 1e-30)
    d -= d.mean()
    return float(np.sqrt(np.mean(d ** 2)))


def level_db(out, ref):
    return float(10 * np.log10(np.mean(np.square(out, dtype=np.float64)) / np.mean(np.square(ref, dtype=np.float64))))


# --------------------------------------------------------------------------------------------

class Engine:
    def __init__(self, exe, analysis=None, dynamic=None):
        self.exe, self.analysis, self.dynamic = exe, analysis, dynamic

    def run(self, inp, out, *extra):
        cmd = [self.exe, "--in", inp, "--out", out]
        if self.analysis:
            cmd += ["--analysis-model", self.analysis]
        if self.dynamic:
            cmd += ["--dynamic-model", self.dynamic]
        subprocess.run(cmd + list(extra), check=True, stdout=subprocess.DEVNULL)
        return sf.read(out, dtype="float32")[0]


def reference_spectrum():
    """The training voices' average long-term band spectrum (ln of mean magnitude per band)."""
    z = np.load(os.path.join(C.DATA, "voices.npz"))
    m = z["mags"]
    loud = m.sum(1) > 0
    p = np.mean(m[loud].astype(np.float64) ** 2, axis=0)
    return 0.5 * np.log(p @ C.POOL + 1e-30)


def ltas_curve(x, ref):
    m = C.magnitudes(x)
    loud = m.sum(1) > 1e-3 * np.max(m.sum(1))
    p = np.mean(m[loud].astype(np.float64) ** 2, axis=0)
    c = 0.5 * np.log(p @ C.POOL + 1e-30) - ref
    c -= c[3:55].mean()
    f = np.maximum(C.BAND_HZ, 20.0)
    c = np.array([c[np.abs(np.log2(f / f[b])) <= 0.5].mean() for b in range(C.BANDS)])
    return np.clip(c, *C.TARGET_RANGE)


def write_curve(path, band_values):
    np.savetxt(path, C.bands_to_points(np.asarray(band_values, np.float32)), fmt="%.7g")


def feature_check(engine, tmp, clip):
    """Band features of the frames the engine recorded for a learning run against this module's."""
    inp = os.path.join(EVAL, clip + "_mix.wav")
    frames_path = os.path.join(tmp, "frames.txt")
    engine.run(inp, os.path.join(tmp, "fc.wav"), "--learn", "--dump-frames", frames_path)
    eng = np.loadtxt(frames_path, dtype=np.float64).astype(np.float32)
    x = sf.read(inp, dtype="float32")[0]
    py = C.magnitudes(x)
    py = py[~np.all(py == 0, axis=1)][:len(eng)]
    fe, _ = C.band_features(eng)
    fp, _ = C.band_features(py)
    return float(np.max(np.abs(fe - fp))), len(eng)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", required=True)
    ap.add_argument("--analysis-model", default=None)
    ap.add_argument("--dynamic-model", default=None)
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--png", default=os.path.join(ROOT, "docs", "casmirel", "learned_curves.png"))
    ap.add_argument("--out", default=os.path.join(HERE, "RESULTS.md"))
    args = ap.parse_args()
    clips = build_clips()
    ref = reference_spectrum()
    engine = Engine(os.path.abspath(args.engine), args.analysis_model, args.dynamic_model)
    tmp = tempfile.mkdtemp(prefix="casmirel_eval_")
    learned = {}

    def static_case(c):
        name = c["name"]
        inp = os.path.join(EVAL, name + "_mix.wav")
        clean = sf.read(os.path.join(EVAL, name + "_clean.wav"), dtype="float32")[0]
        mix = sf.read(inp, dtype="float32")[0]
        base = os.path.join(tmp, name)
        write_curve(base + "_ideal.txt", c["target"])
        write_curve(base + "_ltas.txt", ltas_curve(mix, ref))
        outs = dict(unprocessed=mix)
        outs["LTAS match"] = engine.run(inp, base + "_l.wav", "--curve", base + "_ltas.txt")
        outs["ideal"] = engine.run(inp, base + "_i.wav", "--curve", base + "_ideal.txt")
        outs["network"] = engine.run(inp, base + "_n.wav", "--learn", "--dump-curve", base + "_learned.txt")
        outs["dynamic"] = engine.run(inp, base + "_d.wav")
        start = 2 * C.RATE
        row = {k: deviation(v, clean) for k, v in outs.items() if k != "dynamic"}
        row["dynamic"] = deviation(outs["dynamic"], clean, start)
        row["unprocessed (from 2 s)"] = deviation(mix, clean, start)
        row["level network"] = level_db(outs["network"], clean)
        row["level dynamic"] = level_db(outs["dynamic"][start:], mix[start:])
        learned[name] = np.loadtxt(base + "_learned.txt")[:C.POINTS]
        return name, row

    def switch_case(c):
        name = c["name"]
        inp = os.path.join(EVAL, name + "_mix.wav")
        clean = sf.read(os.path.join(EVAL, name + "_clean.wav"), dtype="float32")[0]
        mix = sf.read(inp, dtype="float32")[0]
        out = engine.run(inp, os.path.join(tmp, name + "_d.wav"))
        pad = C.RATE // 4
        half = pad + (len(clean) - 2 * pad) // 2
        win, step = C.RATE, C.RATE // 4
        times, dev, dev_in = [], [], []
        for s in range(pad, len(clean) - pad - win, step):
            times.append((s + win - half) / C.RATE)
            dev.append(deviation(out, clean, s, s + win))
            dev_in.append(deviation(mix, clean, s, s + win))
        times, dev = np.array(times), np.array(dev)
        settled = float(np.mean(dev[times > times[-1] - 2.0]))
        before = float(np.mean(dev[(times > -3.0) & (times <= 0.0)]))
        after = times > 0
        ok = np.flatnonzero(after & (dev <= settled + 1.5))
        # first time from which it stays within the margin
        settle = None
        for i in ok:
            if np.all(dev[i:][times[i:] > 0] <= settled + 1.5):
                settle = float(times[i])
                break
        return name, dict(kind=c["kind"], before=before, settled=settled, peak=float(dev[after].max()),
                          settle=settle, unprocessed_after=float(np.mean(np.array(dev_in)[times > times[-1] - 2.0])))

    fmax, nframes = feature_check(engine, tmp, clips[0]["name"])
    print("features: engine vs numpy over %d recorded frames: max |difference| %.2e" % (nframes, fmax), flush=True)
    static = [c for c in clips if not c["switch"]]
    switch = [c for c in clips if c["switch"]]
    with ThreadPoolExecutor(args.workers) as ex:
        srows = dict(ex.map(static_case, static))
        wrows = dict(ex.map(switch_case, switch))

    methods = ["unprocessed", "LTAS match", "ideal", "network"]
    lines = ["# Casmirel's networks through the plug-in: held-out results", "",
             "Written by `training/casmirel/evaluate.py` (see its header for clips and measures). Figures are",
             "the RMS over 1/3-octave bands (100 Hz - 6.3 kHz) of the long-term spectral deviation of the",
             "output from the uncoloured voice, in dB, level removed; lower is better.", "",
             "Feature check: the band features of the %d frames the engine recorded for a learning run"
             " against `common.band_features` on the same file: max |difference| %.2e." % (nframes, fmax), "",
             "## Learning run + static mode (analysis network)", "",
             "| colouration | clips | " + " | ".join(methods) + " | network / unprocessed |",
             "|---|---|" + "---|" * (len(methods) + 1)]
    summary = {}
    for kind in C.EVAL_KINDS:
        rows = [srows[c["name"]] for c in static if c["kind"] == kind]
        means = {m: np.mean([r[m] for r in rows]) for m in methods}
        summary[kind] = means
        ratio = "%.2f" % (means["network"] / means["unprocessed"]) if means["unprocessed"] > 0.05 else "-"
        lines.append("| %s | %d | " % (kind, len(rows)) + " | ".join("%.2f" % means[m] for m in methods) +
                     " | %s |" % ratio)
    coloured = [k for k in C.EVAL_KINDS if k != "flat"]
    avg = {m: np.mean([summary[k][m] for k in coloured]) for m in methods}
    lines.append("| **mean of coloured** | | " + " | ".join("**%.2f**" % avg[m] for m in methods) +
                 " | **%.2f** |" % (avg["network"] / avg["unprocessed"]))
    lines += ["", "Flat (uncoloured) voice changed by the learned curve: %.2f dB RMS (goal < 1 dB)." %
              summary["flat"]["network"], ""]
    lines += ["## Dynamic mode at default settings (dynamic-mode network), same clips from 2 s on", "",
              "| colouration | unprocessed | dynamic network | output level change (dB) |", "|---|---|---|---|"]
    dyn = {}
    for kind in C.EVAL_KINDS:
        rows = [srows[c["name"]] for c in static if c["kind"] == kind]
        dyn[kind] = (np.mean([r["unprocessed (from 2 s)"] for r in rows]), np.mean([r["dynamic"] for r in rows]),
                     np.mean([r["level dynamic"] for r in rows]))
        lines.append("| %s | %.2f | %.2f | %+.2f |" % ((kind,) + dyn[kind]))
    lines.append("| **mean of coloured** | **%.2f** | **%.2f** | |" % (
        np.mean([dyn[k][0] for k in coloured]), np.mean([dyn[k][1] for k in coloured])))
    lines += ["", "Output level change on uncoloured voices in dynamic mode (defaults, auto make-up): %+.2f dB "
              "(goal within +-1 dB)." % dyn["flat"][2], ""]
    lines += ["## Dynamic mode: colouration switching halfway", "",
              "Deviation of 1-s windows every 0.25 s; settled = mean of the last 2 s; settle time = time after",
              "the switch from which the deviation stays within 1.5 dB of the settled value (goal <= 3 s).", "",
              "| clip | switch | before switch | peak after | settled | unprocessed settled | settle time (s) |",
              "|---|---|---|---|---|---|---|"]
    for name, r in wrows.items():
        lines.append("| %s | %s | %.2f | %.2f | %.2f | %.2f | %s |" % (
            name, r["kind"], r["before"], r["peak"], r["settled"], r["unprocessed_after"],
            "%.2f" % r["settle"] if r["settle"] is not None else "never"))
    text = "\n".join(lines) + "\n"
    with open(args.out, "w") as f:
        f.write(text)
    with open(os.path.join(tmp, "rows.json"), "w") as f:
        json.dump(dict(static=srows, switch=wrows), f, indent=1)
    print(text)
    if args.png:
        plot(args.png, static, learned)


def plot(path, static, learned):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    kinds = [k for k in C.EVAL_KINDS]
    fig, axes = plt.subplots(2, 4, figsize=(16, 7), sharey=True)
    f = np.arange(C.POINTS) * C.RATE / C.FRAME
    for ax, kind in zip(axes.ravel(), kinds):
        for c in [c for c in static if c["kind"] == kind][:2]:
            t = C.bands_to_points(np.array(c["target"]))
            line = ax.semilogx(f[1:], DB * t[1:], "--", lw=1)[0]
            lc = learned[c["name"]]
            ax.semilogx(f[1:], DB * (lc[1:] - np.mean(lc[3:165]) + np.mean(t[3:165])), color=line.get_color(), lw=1.5)
        ax.set_title(kind)
        ax.grid(True, which="both", alpha=0.3)
        ax.set_xlim(40, 7500)
    axes[1, 0].set_xlabel("Hz")
    axes[0, 0].set_ylabel("cut (dB): dashed = true inverse colouration, solid = learned")
    fig.tight_layout()
    os.makedirs(os.path.dirname(path), exist_ok=True)
    fig.savefig(path, dpi=80)


if __name__ == "__main__":
    main()
