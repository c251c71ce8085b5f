#!/usr/bin/python3
"""Evaluates Tarnavel's networks through the plug-in's own engine on held-out clips and writes
training/tarnavel/RESULTS.md (and, with --png, a before/after spectrogram).

    training/tarnavel/evaluate.py --engine <build>/tools/tarnavel_render/qv_tarnavel_render \
        [--png docs/tarnavel/denoise_spectrogram.png] [--denoise-model m.json] [--eq-model m.json]

Held-out clips (dataset.py build_eval): voices, vocabulary and noise draws that training never
used. Every clip runs through qv_tarnavel_render (the processor with its embedded networks
unless texts are given), the compressor and loudness stages off so that each stage is judged
alone. Beside the network:
  - unprocessed: the mixture itself;
  - Wiener: a decision-directed Wiener filter with minimum-statistics noise tracking on the
    same STFT (Hann 2048 / hop 1024), its gain floor the holder's largest cut at that setting;
  - ideal: the training target (from the clip's own speech and noise) through the same path as
    the engine's (holder limits, gain smoothing, frame t - 1), in numpy;
  - classical (equaliser): a causal long-term-spectrum matching equaliser (classical_eq.py) that
    hands its band values to the same holder path in numpy (the last columns of the equaliser
    tables; --no-classical leaves them out).

Denoise figures: SI-SDR improvement over the mixture at 0/5/10/20 dB SNR, noise removed in
speech pauses (20 ms blocks where the clean speech lies 50 dB or more below its peak),
level change of clean speech, and the speech-presence gate (> 0.95 on voiced frames, <= 0.95 on
noise-only and music-only frames, the first second of each clip skipped). Voiced frames are
frames of the clean reference within 20 dB of its loudest frame that are periodic at a pitch
lag, each judged by the trace value that speaks for it (row t + 2 for frame t). Equaliser figures:
RMS deviation of the long-term 1/3-octave spectrum (100 Hz - 8 kHz, mean level removed) from
the clean reference, before and after, per colouration and on flat input.
"""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()   # before anything runs: importing the exporter later must not restart the script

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

from tarnavel import dsp  # noqa: E402
from tarnavel.presence import periodicity, presence_frames  # noqa: E402,F401
from tarnavel.dataset import EVAL_SNRS, COLOURATIONS, OUT, band_response, colouration, third_octave_db  # noqa: E402

EVAL = os.path.join(OUT, "eval")
RATE = 48000
ISOLATE = dict(compressor_toggle=0, loudness_toggle=0)


def render(engine, wav, params, denoise_model=None, eq_model=None, presence=False):
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "out.wav")
        cmd = [engine, "--in", wav, "--out", out, "--block", "1024"]
        if denoise_model:
            cmd += ["--denoise-model", denoise_model]
        if eq_model:
            cmd += ["--eq-model", eq_model]
        trace = os.path.join(d, "p.txt")
        if presence:
            cmd += ["--presence", trace]
        for k, v in params.items():
            cmd += ["--param", "%s=%s" % (k, v)]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        y, _ = sf.read(out, dtype="float32")
        p = np.loadtxt(trace)[:, 1] if presence else None
    return y, p


def load(name, tag):
    x, r = sf.read(os.path.join(EVAL, "%s_%s.wav" % (name, tag)), dtype="float32")
    assert r == RATE
    return x


def blocks_power(x, b=960):
    m = len(x) // b
    return np.mean(x[:m * b].astype(np.float64).reshape(m, b) ** 2, axis=1)


def pause_mask(clean, b=960):
    p = blocks_power(clean, b)
    return p < p.max() * 1e-5


def noise_removed(mix, out, clean):
    m = pause_mask(clean)
    pm, po = blocks_power(mix)[m].sum(), blocks_power(out)[m].sum()
    return 10 * np.log10((pm + 1e-20) / (po + 1e-20))


def level_change(inp, out):
    p = blocks_power(inp)
    act = p > p.max() * 1e-3
    return 10 * np.log10(blocks_power(out)[act].sum() / p[act].sum())


def ideal_denoise(mix, clean, noise, level, amount):
    s = dsp.denoise_strength(level, amount)
    from tarnavel.dataset import band_powers
    ps, pv = band_powers(clean), band_powers(noise)
    g = np.sqrt(np.maximum(ps / (ps + pv + 1e-30), 1e-6))
    a = np.minimum(s, -np.log(g))
    att = dsp.denoise_bins(a.astype(np.float32), s)
    att_hop = np.zeros_like(att)
    att_hop[1:] = att[:-1]            # the hop of frame t carries the values for frame t - 1
    return dsp.apply_bins(mix, att_hop)


def ideal_equaliser(mix, clean):
    """The ideal equaliser (amount 100, level 1): the colouration's band response through the
    holder's path. The response is not stored with a clip; it is estimated as the training target
    would be, from the long-term band difference between the coloured and the clean features."""
    fm, _ = dsp.band_log(dsp.analyse(mix)[0])
    fc, _ = dsp.band_log(dsp.analyse(clean)[0])
    act = fc.max(axis=1) > -9
    t = np.clip((fm[act] - fc[act]).mean(axis=0), -0.6, 1.2) if act.any() else np.zeros(dsp.BANDS)
    att = dsp.eq_bins(np.repeat(t[None], len(fm), 0).astype(np.float32), 1.2, 1)
    return dsp.apply_bins(mix, att)


def wiener(mix, level, amount):
    return dsp.wiener_min_stats(mix, floor_db=-20 * np.log10(np.e) * dsp.denoise_strength(level, amount))


def python_denoise(text_path, x, level=1, amount=100):
    """The denoise network run per hop in Python with the holder's schedule and the engine's path
    (features, limits, smoothing, frame t - 1): the figure the engine must agree with."""
    import torch
    from qvnn.sequence import unroll
    from tarnavel.export import load_text
    model = load_text("denoise", text_path).eval()
    mag, _ = dsp.analyse(x)
    feats, silent = dsp.band_log(mag)
    evaluate, reset, idx = dsp.holder_schedule(silent)
    inp = torch.from_numpy(dsp.frame_inputs(feats, idx)[None])
    lv = torch.full((1, len(feats), 1, 1), dsp.LEVEL_VALUES[level])
    with torch.no_grad():
        outs, _ = unroll(model, [inp, lv, torch.zeros(1, 128), torch.zeros(1, 256)], [2, 3], [1, 2],
                         torch.from_numpy(reset[None].astype(np.float32)))
    birds = outs[0][0].numpy()
    att = dsp.denoise_bins(birds, dsp.denoise_strength(level, amount))
    att[~evaluate] = 0.0      # a skipped hop leaves the frame as it is
    return dsp.apply_bins(x, att)


def engine_agreement(engine, text_path, name):
    x = load(name, "mix")
    a, _ = render(engine, os.path.join(EVAL, name + "_mix.wav"), dict(ISOLATE, eq_toggle=0, denoising_amount=100),
                  text_path, None)
    b = python_denoise(text_path, x)
    n = len(x) - 4096
    return float(np.sqrt(np.mean((a[:n] - b[:n]) ** 2) / np.mean(b[:n] ** 2)))


def python_eq(text_path, x, level=1, amount=100):
    """The equaliser network run per hop in Python with the holder's schedule and its path
    (features of frame t, limits, level scaling, smoothing, frame t - 1)."""
    import torch
    from qvnn.sequence import unroll
    from tarnavel.export import load_text
    model = load_text("eq", text_path).eval()
    mag, _ = dsp.analyse(x)
    feats, silent = dsp.band_log(mag)
    evaluate, reset, _ = dsp.holder_schedule(silent)
    with torch.no_grad():
        outs, _ = unroll(model, [torch.from_numpy(feats[None, :, None, :]), torch.zeros(1, 128), torch.zeros(1, 192)],
                         [1, 2], [1, 2], torch.from_numpy(reset[None].astype(np.float32)))
    return dsp.apply_bins(x, dsp.eq_attenuations(outs[0][0].numpy(), evaluate, level, amount))


def _alone(other_off, amount_key, expert_key, level, amount):
    """The plug-in's settings for one spectral stage alone (the other switched off by `other_off`) at
    `amount` %; a level other than the default 1 is set through the expert controls."""
    p = dict(ISOLATE, **{other_off: 0, amount_key: amount})
    if level != 1:
        p.update(expert_toggle=1, **{expert_key: level})
    return p


def denoise_params(level=1, amount=100):
    """The plug-in's settings for the denoiser alone."""
    return _alone("eq_toggle", "denoising_amount", "noise_expert", level, amount)


def eq_params(level=1, amount=100):
    """The plug-in's settings for the equaliser alone."""
    return _alone("denoising_toggle", "eq_amount", "eq_expert", level, amount)


def eq_engine_agreement(engine, text_path, wav, level=1):
    """Relative RMS difference between the engine's equalised clip and python_eq's."""
    x = sf.read(wav, dtype="float32")[0]
    a, _ = render(engine, wav, eq_params(level), None, text_path)
    b = python_eq(text_path, x, level)
    n = len(x) - 4096
    return float(np.sqrt(np.mean((a[:n] - b[:n]) ** 2) / np.mean(b[:n] ** 2)))


def rms_dev(x, ref):
    d = third_octave_db(x) - third_octave_db(ref)
    d -= d.mean()
    return float(np.sqrt(np.mean(d ** 2)))


def classical_devs(name, settings):
    """rms_dev of a clip equalised by the classical long-term-spectrum matching method (numpy, the
    holder's path) at each (amount, level) of settings; its band values do not depend on the
    setting and are computed once."""
    from tarnavel.classical_eq import clip_band_outputs
    mix, clean = load(name, "mix"), load(name, "clean")
    bands, evaluate = clip_band_outputs(mix)
    return {(amount, level): rms_dev(dsp.apply_bins(mix, dsp.eq_attenuations(bands, evaluate, level, amount)), clean)
            for amount, level in settings}


# The presence trace holds one value per 1024-sample block: row r is the engine's speech presence
# after the hop whose network judged frame r - 2 (the network of hop t sees frames t-2..t and
# speaks for frame t - 1, and the engine's hop t ends with block t + 1).
TRACE_FRAME_LAG = 2


def presence_of_frames(pres):
    """The trace re-indexed by the frame each value judges (frame t <- row t + TRACE_FRAME_LAG)."""
    return pres[TRACE_FRAME_LAG:]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--engine", required=True)
    ap.add_argument("--denoise-model", default=None)
    ap.add_argument("--eq-model", default=None)
    ap.add_argument("--png", default=None)
    ap.add_argument("--out", default=os.path.join(HERE, "RESULTS.md"))
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--quick", action="store_true", help="one clip per case")
    ap.add_argument("--budget", default="", help="training budget line for the report")
    ap.add_argument("--clips", default=None, help="clip folder (default: the held-out clips)")
    ap.add_argument("--eq-only", action="store_true", help="the equaliser tables only (written to --out)")
    ap.add_argument("--no-classical", action="store_true",
                    help="leave the classical long-term-spectrum matching equaliser out of the equaliser tables")
    ap.add_argument("--gate-only", action="store_true",
                    help="print the speech-presence figures only (level 1, amount 100); no report")
    args = ap.parse_args()
    global EVAL
    if args.clips:
        EVAL = args.clips
    if args.gate_only:
        print(json.dumps(gate_only(args)))
        return

    with open(os.path.join(EVAL, "clips.json")) as f:
        meta = json.load(f)
    if args.quick:
        seen, keep = set(), []
        for m in meta:
            key = (m["case"], m.get("snr"), m.get("colouration"))
            if key not in seen:
                seen.add(key)
                keep.append(m)
        meta = keep
    pool = ThreadPoolExecutor(args.jobs)

    def run(name, params, presence=False):
        return pool.submit(render, args.engine, os.path.join(EVAL, name + "_mix.wav"), params,
                           args.denoise_model, args.eq_model, presence)

    settings = [("level 1, amount 100", 1, 100), ("level 0, amount 100", 0, 100), ("level 2, amount 100", 2, 100),
                ("default (level 1, amount 25)", 1, 25)]

    # ---- denoise
    den = [m for m in meta if m["case"] in ("denoise", "clean", "noise", "music")] if not args.eq_only else []
    jobs = {}
    for label, level, amount in settings:
        for m in den:
            jobs[(label, m["name"])] = run(m["name"], denoise_params(level, amount), presence=(label == settings[0][0]))
    rows = {}
    gate = dict(voiced=[], voiced_energy=[], noise=[], music=[])
    for label, level, amount in settings:
        res = dict(net={}, wiener={}, ideal={}, pauses=dict(net=[], wiener=[], ideal=[]), clean=[], clean_w=[])
        for m in den:
            name = m["name"]
            mix, clean, noise = load(name, "mix"), load(name, "clean"), load(name, "noise")
            out, pres = jobs[(label, name)].result()
            if m["case"] == "denoise":
                w = wiener(mix, level, amount)
                ide = ideal_denoise(mix, clean, noise, level, amount)
                base = dsp.si_sdr(mix, clean)
                for k, y in (("net", out), ("wiener", w), ("ideal", ide)):
                    res[k].setdefault(m["snr"], []).append(dsp.si_sdr(y, clean) - base)
                    res["pauses"][k].append(noise_removed(mix, y, clean))
                if pres is not None:
                    pf = presence_of_frames(pres)
                    v = presence_frames(clean, len(pf))
                    gate["voiced"].append((m["snr"], pf[:len(v)][v]))
                    # the earlier labelling (energy alone, trace row t taken for frame t), for comparison
                    v0 = presence_frames(clean, len(pres), voicing=False)
                    gate["voiced_energy"].append((m["snr"], pres[:len(v0)][v0]))
            elif m["case"] == "clean":
                res["clean"].append(level_change(mix, out))
                res["clean_w"].append(level_change(mix, wiener(mix, level, amount)))
            elif pres is not None:
                gate["noise" if m["case"] == "noise" else "music"].append(pres[int(RATE / 1024):])
        rows[label] = res
        print(label, {k: {s: np.mean(v) for s, v in res[k].items()} for k in ("net", "wiener", "ideal")}, flush=True)

    # ---- equaliser
    eqm = [m for m in meta if m["case"] == "eq"]
    eq_settings = [("amount 100, level 1", 100, 1), ("amount 50 (default), level 1", 50, 1),
                   ("amount 100, level 0", 100, 0), ("amount 100, level 2", 100, 2)]
    eq_jobs, classical_jobs = {}, {}
    for label, amount, level in eq_settings:
        for m in eqm:
            eq_jobs[(label, m["name"])] = run(m["name"], eq_params(level, amount))
    if not args.no_classical:
        for m in eqm:
            classical_jobs[m["name"]] = pool.submit(classical_devs, m["name"], [(a, lv) for _, a, lv in eq_settings])
    eq_rows = {}
    for label, amount, level in eq_settings:
        per = {}
        for m in eqm:
            mix, clean = load(m["name"], "mix"), load(m["name"], "clean")
            out, _ = eq_jobs[(label, m["name"])].result()
            r = per.setdefault(m["colouration"], dict(before=[], after=[]))
            r["before"].append(rms_dev(mix, clean))
            r["after"].append(rms_dev(out, clean))
            if classical_jobs:
                r.setdefault("classical", []).append(classical_jobs[m["name"]].result()[(amount, level)])
        eq_rows[label] = per
        print(label, {k: (np.mean(v["before"]), np.mean(v["after"])) for k, v in per.items()}, flush=True)

    # ideal equaliser: the colouration's own band response through the holder's path (amount 100, level 1)
    ideal_eq = {}
    for m in eqm:
        mix, clean = load(m["name"], "mix"), load(m["name"], "clean")
        ideal_eq.setdefault(m["colouration"], []).append(rms_dev(ideal_equaliser(mix, clean), clean))

    text = args.denoise_model or os.path.join(ROOT, "models", "tarnavel", "denoise_model.json")
    agreement = [engine_agreement(args.engine, text, m["name"]) for m in [m for m in den if m["case"] == "denoise"][:3]] \
        if os.path.exists(text) else []
    if args.eq_only:
        with open(args.out, "w") as f:
            f.write("\n".join(eq_tables(eq_rows, eq_settings, ideal_eq)) + "\n")
        print("wrote", args.out)
        return
    eq_text = args.eq_model or os.path.join(ROOT, "models", "tarnavel", "eq_model.json")
    eq_agreement = [eq_engine_agreement(args.engine, eq_text, os.path.join(EVAL, m["name"] + "_mix.wav"), level)
                    for m in eqm[::len(eqm) // 3 or 1][:3] for level in (0, 1, 2)] if os.path.exists(eq_text) else []
    write_report(args, rows, settings, gate, eq_rows, eq_settings, ideal_eq, agreement, eq_agreement)
    if args.png:
        write_png(args, meta)


def gate_figures(voiced, noise, music):
    """Shares passing the gate: voiced frames per SNR and in all, noise-only and music-only frames
    at or below it."""
    out = {"voiced %d dB" % s: float(np.mean(np.concatenate([p for snr, p in voiced if snr == s]) > 0.95))
           for s in EVAL_SNRS}
    out["voiced"] = float(np.mean(np.concatenate([p for _, p in voiced]) > 0.95))
    out["noise at or below"] = float(np.mean(np.concatenate(noise) <= 0.95))
    out["music at or below"] = float(np.mean(np.concatenate(music) <= 0.95))
    return out


def gate_only(args):
    with open(os.path.join(EVAL, "clips.json")) as f:
        meta = [m for m in json.load(f) if m["case"] in ("denoise", "noise", "music")]
    params = dict(ISOLATE, eq_toggle=0, denoising_amount=100)
    with ThreadPoolExecutor(args.jobs) as pool:
        traces = list(pool.map(lambda m: render(args.engine, os.path.join(EVAL, m["name"] + "_mix.wav"), params,
                                                args.denoise_model, args.eq_model, True)[1], meta))
    voiced, noise, music = [], [], []
    for m, pres in zip(meta, traces):
        if m["case"] == "denoise":
            pf = presence_of_frames(pres)
            v = presence_frames(load(m["name"], "clean"), len(pf))
            voiced.append((m["snr"], pf[:len(v)][v]))
        else:
            (noise if m["case"] == "noise" else music).append(pres[int(RATE / 1024):])
    return gate_figures(voiced, noise, music)


def fmt(v):
    return "%.2f" % v


def write_report(args, rows, settings, gate, eq_rows, eq_settings, ideal_eq, agreement=(), eq_agreement=()):
    L = []
    L.append("# Tarnavel networks: held-out results\n")
    L.append("Written by `training/tarnavel/evaluate.py`; every network figure comes from the plug-in's own "
             "engine (`qv_tarnavel_render`, compressor and loudness stages off, the other spectral stage off). "
             "Clips: held-out voices (espeak-ng nl/pl/da with other voice variants, flite awb), a held-out "
             "vocabulary and fresh noise draws; 48 kHz.\n")
    if args.budget:
        L.append("Training budget: %s\n" % args.budget)
    if agreement:
        L.append("The numpy copy of the engine's path (`dsp.py`, used for the ideal target and the baseline) "
                 "agrees with the engine running the same denoise text to a relative RMS difference of at "
                 "most %.1e on %d clips.\n" % (max(agreement), len(agreement)))
    if eq_agreement:
        L.append("Its equaliser path (limits, level scaling, smoothing; the training loss's curve is the same "
                 "computation in torch) agrees with the engine running the same equaliser text to at most "
                 "%.1e on %d clip renders (levels 0, 1 and 2).\n" % (max(eq_agreement), len(eq_agreement)))
    L.append("## Denoise: SI-SDR improvement over the mixture (dB)\n")
    for label, _, _ in settings:
        res = rows[label]
        L.append("### %s\n" % label)
        L.append("| SNR | network | Wiener (min. statistics) | ideal target | network - Wiener |")
        L.append("|---|---|---|---|---|")
        diffs = []
        for s in EVAL_SNRS:
            n, w, i = (np.mean(res[k].get(s, [np.nan])) for k in ("net", "wiener", "ideal"))
            diffs.append(n - w)
            L.append("| %d dB | %s | %s | %s | %s |" % (s, fmt(n), fmt(w), fmt(i), fmt(n - w)))
        means = tuple(fmt(np.mean([np.mean(res[k][s]) for s in EVAL_SNRS])) for k in ("net", "wiener", "ideal"))
        L.append("| mean | %s | %s | %s | %s |" % (means + (fmt(np.mean(diffs)),)))
        L.append("")
        L.append("Noise removed in speech pauses (dB, mean over clips): network %s, Wiener %s, ideal %s. "
                 "Clean speech level change (dB): network %s (worst %s), Wiener %s.\n" % (
                     fmt(np.mean(res["pauses"]["net"])), fmt(np.mean(res["pauses"]["wiener"])),
                     fmt(np.mean(res["pauses"]["ideal"])), fmt(np.mean(res["clean"])),
                     fmt(min(res["clean"], key=abs) if False else max(res["clean"], key=abs)),
                     fmt(np.mean(res["clean_w"]))))
    L.append("## Speech presence gate (level 1, amount 100)\n")
    L.append("| frames | share with speechPresence > 0.95 |")
    L.append("|---|---|")
    for s in EVAL_SNRS:
        v = np.concatenate([p for snr, p in gate["voiced"] if snr == s] or [np.zeros(0)])
        L.append("| voiced, %d dB SNR | %.1f %% |" % (s, 100 * np.mean(v > 0.95) if len(v) else np.nan))
    allv = np.concatenate([p for _, p in gate["voiced"]])
    L.append("| voiced, all SNRs | %.1f %% |" % (100 * np.mean(allv > 0.95)))
    if gate.get("voiced_energy"):
        old = np.concatenate([p for _, p in gate["voiced_energy"]])
        L.append("| (earlier labelling: energy within 20 dB, trace row t as frame t) all SNRs | %.1f %% |" % (
            100 * np.mean(old > 0.95)))
    for k in ("noise", "music"):
        v = np.concatenate(gate[k])
        L.append("| %s only | %.1f %% (%.1f %% at or below 0.95) |" % (k, 100 * np.mean(v > 0.95), 100 * np.mean(v <= 0.95)))
    L.append("")
    L += eq_tables(eq_rows, eq_settings, ideal_eq)
    with open(args.out, "w") as f:
        f.write("\n".join(L) + "\n")
    print("wrote", args.out)


def eq_tables(eq_rows, eq_settings, ideal_eq):
    """The equaliser tables; with classical figures in the rows (per[c]["classical"]) two columns
    follow the others: the classical method's after-deviation and its ratio."""
    L = ["## Equaliser: RMS deviation of the long-term 1/3-octave spectrum from the clean reference (dB)\n"]
    for label, _, _ in eq_settings:
        per = eq_rows[label]
        L.append("### %s\n" % label)
        ideal = label.startswith("amount 100, level 1")
        classical = all("classical" in per[c] for c in COLOURATIONS)
        L.append("| colouration | before | after | ratio |" + (" ideal target |" if ideal else "")
                 + (" classical | classical ratio |" if classical else ""))
        L.append("|---|---|---|---|" + ("---|" if ideal else "") + ("---|---|" if classical else ""))
        ratios, c_ratios = [], []
        for c in COLOURATIONS:
            b, a = np.mean(per[c]["before"]), np.mean(per[c]["after"])
            if c != "flat":
                ratios.append(a / b)
            row = "| %s | %s | %s | %s |" % (c, fmt(b), fmt(a), fmt(a / b) if c != "flat" else "-") \
                + (" %s |" % fmt(np.mean(ideal_eq[c])) if ideal else "")
            if classical:
                k = np.mean(per[c]["classical"])
                if c != "flat":
                    c_ratios.append(k / b)
                row += " %s | %s |" % (fmt(k), fmt(k / b) if c != "flat" else "-")
            L.append(row)
        L.append("| mean over colourations | | | %s |%s%s" % (fmt(np.mean(ratios)), " |" if ideal else "",
                                                              " | %s |" % fmt(np.mean(c_ratios)) if classical else ""))
        L.append("")
    return L


def write_png(args, meta):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    name = next(m["name"] for m in meta if m["case"] == "denoise" and m["snr"] == 5 and "babble" not in m["noise"])
    mix, clean = load(name, "mix"), load(name, "clean")
    out, _ = render(args.engine, os.path.join(EVAL, name + "_mix.wav"),
                    dict(ISOLATE, eq_toggle=0, denoising_amount=100), args.denoise_model, args.eq_model)
    fig, ax = plt.subplots(3, 1, figsize=(10, 8), sharex=True)
    for a, (title, x) in zip(ax, (("input (%s, 5 dB SNR)" % name, mix), ("Tarnavel denoise, amount 100", out),
                                  ("clean speech", clean))):
        a.specgram(x + 1e-9, NFFT=1024, Fs=RATE, noverlap=768, vmin=-140, vmax=-30, cmap="magma")
        a.set_ylim(0, 12000)
        a.set_title(title)
        a.set_ylabel("Hz")
    ax[-1].set_xlabel("s")
    fig.tight_layout()
    os.makedirs(os.path.dirname(args.png), exist_ok=True)
    fig.savefig(args.png, dpi=80)
    print("wrote", args.png)


if __name__ == "__main__":
    main()
