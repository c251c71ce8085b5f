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
voices. Its classical anchor, "running LTAS", is the LTAS match over a running 2-s average of
the input, computed per hop and applied through the engine as a curve that changes every hop
(the renderer's --curve-track, block = hop).
Pumping: held-out voices (uncoloured, boxy, harsh) with level steps of +-10 dB and pauses (pink
floor, digital silence) against the same voice at one level without pauses; the difference of
the engine's transfer (output over input power per 1/3-octave band, 0.5-s windows) between the
two runs is what level and pauses alone did (level and shape parts, see pumping()).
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


SWITCH_PAIRS = (("boxy", "harsh"), ("boomy", "thin"), ("nasal", "dull"), ("flat", "boxy"), ("telephone", "flat"),
                ("harsh", "boomy"))


def build_clips(per_kind=4, folder=EVAL, voices=None, pairs=SWITCH_PAIRS, seed=4242):
    """Static and switching clips in `folder` (made once), from the held-out voices unless
    `voices` (lists of specs) are given."""
    if os.path.exists(os.path.join(folder, "clips.json")):
        with open(os.path.join(folder, "clips.json")) as f:
            return json.load(f)
    os.makedirs(folder, exist_ok=True)
    voices = voices or held_out_voices()
    rng = np.random.default_rng(seed)
    meta = []

    def finish(name, clean, coloured, **info):
        g = 10 ** (rng.uniform(-20, -6) / 20) / (np.max(np.abs(coloured)) + 1e-12)
        floor = 10 ** (-80 / 20) * pink(rng, len(clean)) / 0.1
        pad = np.zeros(C.RATE // 4)
        for tag, v in (("clean", clean * g + floor), ("mix", coloured * g + floor)):
            sf.write(os.path.join(folder, "%s_%s.wav" % (name, tag)), np.concatenate([pad, v, pad]).astype(np.float32),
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
    with open(os.path.join(folder, "clips.json"), "w") as f:
        json.dump(meta, f, indent=1)
    return meta


PUMP_STEPS = (0.0, -10.0, 0.0, 10.0, 0.0, -10.0, 10.0, -10.0, 0.0, 10.0)   # dB against the clip's level
PUMP_PAUSES = (None, "floor", None, "digital", None, None, "floor", None, "digital", None)  # after each segment


def build_pumping_clips(seconds_per_segment=1.6, pause_seconds=1.0, folder=EVAL, voices=None, seed=5151,
                        kinds=("flat", "boxy", "harsh"), per_kind=2):
    """Level steps and pauses: a held-out voice cut into segments, each at the clip's level
    shifted by PUMP_STEPS, some followed by a pause (the pink floor alone, or digital silence);
    its reference is the same segments one after another at the clip's level without pauses.
    Per colouration of `kinds` (uncoloured, boxy and harsh), `per_kind` voices."""
    path = os.path.join(folder, "pumping.json")
    if os.path.exists(path):
        with open(path) as f:
            return json.load(f)
    os.makedirs(folder, exist_ok=True)
    voices = voices or held_out_voices()
    rng = np.random.default_rng(seed)
    seg = int(seconds_per_segment * C.RATE)
    meta = []
    k = 7
    for kind in kinds:
        for j in range(per_kind):
            s = voice_clip(voices[k % len(voices)], rng, seconds_per_segment * len(PUMP_STEPS))
            k += 3
            sos = C.colouration(rng, kind)
            y = sosfilt(sos, s) if sos is not None else s.copy()
            g = 10 ** (rng.uniform(-24, -20) / 20) / (np.max(np.abs(y)) + 1e-12)
            pad = np.zeros(C.RATE // 4)
            ref = np.concatenate([pad, y * g, pad])
            ref = ref + 10 ** (-80 / 20) * pink(rng, len(ref)) / 0.1
            parts, segments, pos = [pad], [], len(pad)
            for i, (step, pause) in enumerate(zip(PUMP_STEPS, PUMP_PAUSES)):
                part = y[i * seg:(i + 1) * seg] * g * 10 ** (step / 20)
                segments.append(dict(start=pos, ref_start=len(pad) + i * seg, length=len(part), step=step))
                parts.append(part)
                pos += len(part)
                if pause is not None:
                    n = int(pause_seconds * C.RATE)
                    parts.append(np.full(n, np.nan) if pause == "digital" else np.zeros(n))
                    pos += n
            parts.append(pad)
            x = np.concatenate(parts)
            floor = 10 ** (-80 / 20) * pink(rng, len(x)) / 0.1
            x = np.where(np.isnan(x), 0.0, x + floor)
            name = "pump_%s_%d" % (kind, j)
            sf.write(os.path.join(folder, name + "_mix.wav"), x.astype(np.float32), C.RATE, subtype="FLOAT")
            sf.write(os.path.join(folder, name + "_ref.wav"), ref.astype(np.float32), C.RATE, subtype="FLOAT")
            meta.append(dict(name=name, kind=kind, segments=segments))
    with open(path, "w") as f:
        json.dump(meta, f, indent=1)
    return meta


# --------------------------------------------------------------------------------------------

def band_powers(x, start, stop):
    """Power per 1/3-octave band (100 Hz .. 6.3 kHz) of x[start:stop] (Hann frames of 4096 every
    1024) and the total power over the same range."""
    x = np.asarray(x[start:stop], np.float64)
    n = 4096
    frames = np.lib.stride_tricks.sliding_window_view(x, n)[::n // 4] * np.hanning(n)
    p = np.mean(np.abs(np.fft.rfft(frames, axis=1)) ** 2, axis=0)
    f = np.fft.rfftfreq(n, 1.0 / C.RATE)
    out = np.array([p[(f >= fc * 2 ** (-1 / 6)) & (f < fc * 2 ** (1 / 6))].mean() for fc in THIRD_OCTAVES])
    return out, p[(f >= THIRD_OCTAVES[0] * 2 ** (-1 / 6)) & (f < THIRD_OCTAVES[-1] * 2 ** (1 / 6))].sum()


def pumping(out, inp, ref_out, ref_in, segments, window=C.RATE // 2, step=C.RATE // 8):
    """What level alone does: for every 0.5-s window inside a segment of the stepped clip (from the
    segment's start, so right after a step or a pause) against the same stretch of the voice in
    the steady reference run, the difference of the transfer (output over input power, per
    1/3-octave band, in dB). Returns per window (level part = mean over bands of the difference,
    i.e. the output level moved by level alone; shape part = RMS over bands with that mean
    removed)."""
    levels, shapes = [], []
    for sg in segments:
        for o in range(0, sg["length"] - window + 1, step):
            a, b = sg["start"] + o, sg["ref_start"] + o
            po, to = band_powers(out, a, a + window)
            pi, ti = band_powers(inp, a, a + window)
            qo, uo = band_powers(ref_out, b, b + window)
            qi, ui = band_powers(ref_in, b, b + window)
            d = 10 * np.log10((po / pi) / (qo / qi))
            levels.append(10 * np.log10((to / ti) / (uo / ui)))
            shapes.append(float(np.sqrt(np.mean((d - d.mean()) ** 2))))
    return np.array(levels), np.array(shapes)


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


def switch_deviations(x, clean):
    """A switching clip's deviation in 1-s windows every 0.25 s (inside its 0.25-s pads), with the
    time of each window's end after the switch (s): (times, deviations)."""
    pad, win, step = C.RATE // 4, C.RATE, C.RATE // 4
    half = pad + (len(clean) - 2 * pad) // 2
    starts = range(pad, len(clean) - pad - win, step)
    return (np.array([(s + win - half) / C.RATE for s in starts]),
            np.array([deviation(x, clean, s, s + win) for s in starts]))


def settled_deviation(times, dev):
    """The settled value: the mean over the windows of the last 2 s."""
    return float(np.mean(dev[times > times[-1] - 2.0]))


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


def running_ltas_track(x, ref, seconds=2.0, octave=0.5):
    """Classical dynamic-mode anchor: per hop, the long-term-spectrum match of ltas_curve over a
    running (exponential, `seconds`) average of the band power of the frames so far that are not
    near silence, limited like the dynamic mode's curve at default settings. Returns [hops, 64]."""
    m = C.magnitudes(x).astype(np.float64)
    p = (m ** 2) @ C.POOL
    tot = p.sum(1)
    a = 1.0 / (seconds * C.RATE / C.HOP)
    f = np.maximum(C.BAND_HZ, 20.0)
    near = [np.abs(np.log2(f / f[b])) <= octave for b in range(C.BANDS)]
    avg, peak, out, c = None, 0.0, [], np.zeros(C.BANDS)
    for t in range(len(p)):
        peak = max(peak * (1 - a), tot[t])
        if tot[t] > 1e-3 * peak and tot[t] > 0:
            avg = p[t] if avg is None else (1 - a) * avg + a * p[t]
            c = 0.5 * np.log(avg + 1e-30) - ref
            c -= c[3:55].mean()
            c = np.array([c[s].mean() for s in near])
            c = np.minimum(np.clip(c, *C.TARGET_RANGE), C.DYNAMIC_CUT_LIMIT)
        out.append(c.copy())
    return np.array(out)


def write_track(path, bands):
    np.savetxt(path, C.bands_to_points(np.asarray(bands, np.float32)), fmt="%.6g")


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


HAND_WRITTEN = "## Against the goals"


def keep_written(tables, old):
    """The new tables with what the old file holds beyond them: the independent set's section
    (heldout/validate.py) and the sections written by hand from HAND_WRITTEN on."""
    from heldout.sections import carry_section
    new = carry_section(old, tables)
    if HAND_WRITTEN in old:
        new = new.rstrip("\n") + "\n\n" + old[old.index(HAND_WRITTEN):]
    return new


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
        write_track(base + "_track.txt", running_ltas_track(mix, ref))
        outs["running LTAS"] = engine.run(inp, base + "_r.wav", "--curve-track", base + "_track.txt", "--block",
                                          str(C.HOP))
        start = 2 * C.RATE
        row = {k: deviation(v, clean) for k, v in outs.items() if k not in ("dynamic", "running LTAS")}
        row["dynamic"] = deviation(outs["dynamic"], clean, start)
        row["running LTAS"] = deviation(outs["running LTAS"], clean, start)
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
        write_track(os.path.join(tmp, name + "_track.txt"), running_ltas_track(mix, ref))
        classical = engine.run(inp, os.path.join(tmp, name + "_r.wav"), "--curve-track",
                               os.path.join(tmp, name + "_track.txt"), "--block", str(C.HOP))
        times, dev = switch_deviations(out, clean)
        dev_in, dev_c = switch_deviations(mix, clean)[1], switch_deviations(classical, clean)[1]
        settled = settled_deviation(times, dev)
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
                          settle=settle, unprocessed_after=settled_deviation(times, dev_in),
                          classical_after=settled_deviation(times, dev_c))

    def pump_case(c):
        name = c["name"]
        mix = sf.read(os.path.join(EVAL, name + "_mix.wav"), dtype="float32")[0]
        refin = sf.read(os.path.join(EVAL, name + "_ref.wav"), dtype="float32")[0]
        row = {}
        for tag, extra in (("dynamic network", []), ("running LTAS", ["--curve-track"])):
            outs = []
            for which, x in (("mix", mix), ("ref", refin)):
                args_ = []
                if extra:
                    track = os.path.join(tmp, "%s_%s_track.txt" % (name, which))
                    write_track(track, running_ltas_track(x, ref))
                    args_ = ["--curve-track", track, "--block", str(C.HOP)]
                outs.append(engine.run(os.path.join(EVAL, "%s_%s.wav" % (name, which)),
                                       os.path.join(tmp, "%s_%s_%d.wav" % (name, which, len(extra))), *args_))
            lv, sh = pumping(outs[0], mix, outs[1], refin, c["segments"])
            row[tag] = dict(level=lv.tolist(), shape=sh.tolist())
        return name, row

    fmax, nframes = feature_check(engine, tmp, clips[0]["name"])
    print("features: engine vs numpy over %d recorded frames: max |difference| %.2e" % (nframes, fmax), flush=True)
    static = [c for c in clips if not c["switch"]]
    switch = [c for c in clips if c["switch"]]
    pump_clips = build_pumping_clips()
    with ThreadPoolExecutor(args.workers) as ex:
        srows = dict(ex.map(static_case, static))
        wrows = dict(ex.map(switch_case, switch))
        prows = dict(ex.map(pump_case, pump_clips))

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
              "Running LTAS: the classical match above over a running 2-s average of the input (per hop,",
              "causal), applied through the same engine as a curve that changes every hop.", "",
              "| colouration | unprocessed | running LTAS | dynamic network | output level change (dB) |",
              "|---|---|---|---|---|"]
    dyn = {}
    for kind in C.EVAL_KINDS:
        rows = [srows[c["name"]] for c in static if c["kind"] == kind]
        dyn[kind] = (np.mean([r["unprocessed (from 2 s)"] for r in rows]), np.mean([r["running LTAS"] for r in rows]),
                     np.mean([r["dynamic"] for r in rows]), np.mean([r["level dynamic"] for r in rows]))
        lines.append("| %s | %.2f | %.2f | %.2f | %+.2f |" % ((kind,) + dyn[kind]))
    lines.append("| **mean of coloured** | **%.2f** | **%.2f** | **%.2f** | |" % tuple(
        np.mean([dyn[k][i] for k in coloured]) for i in range(3)))
    lines += ["", "Output level change on uncoloured voices in dynamic mode (defaults, auto make-up): %+.2f dB "
              "(goal within +-1 dB)." % dyn["flat"][3], ""]
    lines += ["## Dynamic mode: colouration switching halfway", "",
              "Deviation of 1-s windows every 0.25 s; settled = mean of the last 2 s; settle time = time after",
              "the switch from which the deviation stays within 1.5 dB of the settled value (goal <= 3 s).", "",
              "| clip | switch | before switch | peak after | settled | unprocessed settled | running LTAS settled |"
              " settle time (s) |",
              "|---|---|---|---|---|---|---|---|"]
    for name, r in wrows.items():
        lines.append("| %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %s |" % (
            name, r["kind"], r["before"], r["peak"], r["settled"], r["unprocessed_after"], r["classical_after"],
            "%.2f" % r["settle"] if r["settle"] is not None else "never"))
    lines.append("| **mean** | | | | **%.2f** | **%.2f** | **%.2f** | |" % tuple(
        np.mean([r[k] for r in wrows.values()]) for k in ("settled", "unprocessed_after", "classical_after")))
    lines += ["", "## Dynamic mode: pumping under level steps and pauses", "",
              "Held-out voices cut into 1.6-s segments at the clip's level %s dB, with pauses of 1 s (pink" %
              "/".join("%+d" % v for v in PUMP_STEPS),
              "floor or digital silence) after four of them, against the same segments at one level without",
              "pauses. For every 0.5-s window of a segment (every 0.125 s, from the segment's start), the",
              "difference of the transfer (output over input power per 1/3-octave band) between the two",
              "runs: what the level and the pauses alone did to the curve. Level = broadband output level",
              "moved (dB); shape = RMS over bands with the level removed (dB). Criterion: the 95th percentile",
              "over every window of every clip below 1 dB for both (a level or timbre change under 1 dB is",
              "about the smallest a listener notices, and the level goal above is 1 dB).", "",
              "| clip | method | level mean abs | level p95 abs | level max abs | shape mean | shape p95 | shape max |",
              "|---|---|---|---|---|---|---|---|"]
    pump_all = defaultdict(lambda: ([], []))
    for name, r in prows.items():
        for tag, v in r.items():
            lv, sh = np.abs(np.array(v["level"])), np.array(v["shape"])
            pump_all[tag][0].extend(lv)
            pump_all[tag][1].extend(sh)
            lines.append("| %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |" % (
                name, tag, lv.mean(), np.percentile(lv, 95), lv.max(), sh.mean(), np.percentile(sh, 95), sh.max()))
    for tag, (lv, sh) in pump_all.items():
        lv, sh = np.array(lv), np.array(sh)
        lines.append("| **all** | **%s** | **%.2f** | **%.2f** | **%.2f** | **%.2f** | **%.2f** | **%.2f** |" % (
            tag, lv.mean(), np.percentile(lv, 95), lv.max(), sh.mean(), np.percentile(sh, 95), sh.max()))
    text = "\n".join(lines) + "\n"
    old = open(args.out).read() if os.path.exists(args.out) else ""
    with open(args.out, "w") as f:
        f.write(keep_written(text, old))
    with open(os.path.join(tmp, "rows.json"), "w") as f:
        json.dump(dict(static=srows, switch=wrows, pumping=prows), f, indent=1)
    print("rows: %s" % os.path.join(tmp, "rows.json"))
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
