#!/usr/bin/python3
"""Near-clean diagnosis of every speech network: does a loss on near-clean speech come from the
network (it attenuates speech) or from its signal path (the path cannot pass clean speech)?

    training/heldout/build.py                      # the validation set, once
    training/heldout/diagnose.py --build build [--jobs 4] [--per-class 8]

On the validation set's near-clean classes (clean, 30 dB and 20 dB SNR, isolated clicks between
words, dry rooms; real held-out voices), for each network through its plug-in engine (the render
tools under <build>/tools/*_render) at the setting named:
  network   the engine with its network;
  ideal     the network's own training target computed from the clean reference, through the same
            path (the products' copies of their engine paths in training/<product>/, or the engine
            itself where it takes a curve): the ceiling of the design;
  zero      the engine with the stage's reduction at 0 (or a flat curve): does the real engine path
            pass the speech unchanged at all.
Each against what the network should leave (the target reference):
  BrisquelPro v0 / Brisquel medium (reverberation): the input, or in a dry room its direct sound
    plus the first 50 ms;
  Tarnavel denoise (100 % and the default 25 %): the clean speech (the room kept in a dry room);
  Tarnavel equaliser 100 % and Casmirel dynamic: the input (nothing is coloured);
  Drevnik (impulses): the input without the clicks, through Drevnik's own path at reduction 0
    (its 75 Hz high-pass), as Drevnik's evaluation measures.
Figures (training/heldout/metrics.py): SI-SDR (dB), long-term 1/3-octave spectral deviation LTSD
(dB, 100 Hz - 8 kHz, mean level removed), active level change (dB), and the cut on speech: the mean
and 90th percentile of the input-to-output power ratio over the time-frequency cells where the
clean speech dominates. Writes training/heldout/DIAGNOSIS.md and a JSON of the figures.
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
import tempfile
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import soundfile as sf

HERE = os.path.dirname(os.path.abspath(__file__))
TRAINING = os.path.dirname(HERE)
ROOT = os.path.dirname(TRAINING)

from heldout import metrics as M  # noqa: E402
from heldout.build import DEFAULT_OUT, NEAR_CLEAN, load_items  # noqa: E402

RATE = 48000
LEVEL_SPLIT = -27               # dBFS: the clean items split by their active speech level
CASMIREL_SETTLE = 2 * RATE      # the dynamic mode's figures from 2 s on, as its own evaluation takes them


def tool(build, name):
    p = os.path.join(build, "tools", "%s_render" % name, "qv_%s_render" % name)
    if not os.path.isfile(p):
        raise SystemExit("missing %s (cmake --build %s --target qv_%s_render)" % (p, build, name))
    return os.path.abspath(p)


# --------------------------------------------------------------------------------------------
# One entry per network: how to run it, its ideal through its path, its zero setting and the
# reference it is judged against. Each runner takes (item meta, arrays) and returns the output.

def brisquelpro_network(build):
    from brisquelpro import evaluate as ev
    exe = tool(build, "brisquelpro")
    text = os.path.join(ROOT, "models", "brisquelpro", "variant0.json")

    def engine(x, **params):
        with tempfile.TemporaryDirectory() as d:
            fin, fout = os.path.join(d, "in.wav"), os.path.join(d, "out.wav")
            sf.write(fin, x, RATE, subtype="FLOAT")
            cmd = [exe, "--in", fin, "--out", fout, "--model", text, "--variant", "0"]
            for k, v in params.items():
                cmd += ["--param", "%s=%s" % (k, v)]
            subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
            y, _ = sf.read(fout, dtype="float32")
        return (y if y.ndim == 1 else y[:, 0])[:len(x)]

    return dict(label="BrisquelPro v0 (defaults)", ref=reverb_reference,
                network=lambda m, a: engine(a["in"]),
                ideal=lambda m, a: ev.process_oracle(a["in"], reverb_reference(m, a), look=4),
                zero=lambda m, a: engine(a["in"], instat_max_red=0))


def brisquel_network(build):
    from brisquel import evaluate as ev
    exe = tool(build, "brisquel")
    text = os.path.join(ROOT, "models", "brisquel", "medium.json")
    return dict(label="Brisquel medium (defaults)", ref=reverb_reference,
                network=lambda m, a: ev.render(exe, text, "medium", a["in"]),
                ideal=lambda m, a: ev.process_ideal(a["in"], reverb_reference(m, a)),
                zero=lambda m, a: ev.render(exe, text, "medium", a["in"], red=0.0))


def tarnavel_render(exe, x, params, denoise_model=None, eq_model=None):
    from tarnavel import evaluate as ev
    with tempfile.TemporaryDirectory() as d:
        w = os.path.join(d, "in.wav")
        sf.write(w, x, RATE, subtype="FLOAT")
        y, _ = ev.render(exe, w, params, denoise_model, eq_model)
    return (y if y.ndim == 1 else y[:, 0])[:len(x)]


def tarnavel_denoise_network(build, amount):
    from tarnavel import evaluate as ev
    exe = tool(build, "tarnavel")

    def ideal(m, a):
        clean, noise = denoise_reference(m, a), a["in"] - denoise_reference(m, a)
        return ev.ideal_denoise(a["in"], clean, noise, 1, amount)

    return dict(label="Tarnavel denoise %d %% (others off)" % amount, ref=denoise_reference,
                network=lambda m, a: tarnavel_render(exe, a["in"], ev.denoise_params(1, amount)),
                ideal=ideal,
                zero=lambda m, a: tarnavel_render(exe, a["in"], ev.denoise_params(1, 0)))


def tarnavel_eq_network(build):
    from tarnavel import evaluate as ev
    from tarnavel import dsp
    exe = tool(build, "tarnavel")

    def ideal(m, a):
        # nothing is coloured: the target is 0 in every band, through the equaliser's holder path
        n = len(dsp.analyse(a["in"])[0])
        return dsp.apply_bins(a["in"], dsp.eq_bins(np.zeros((n, dsp.BANDS), np.float32), 1.2, 1))

    return dict(label="Tarnavel equaliser 100 % (others off)", ref=lambda m, a: a["in"],
                network=lambda m, a: tarnavel_render(exe, a["in"], ev.eq_params(1, 100)),
                ideal=ideal,
                zero=lambda m, a: tarnavel_render(exe, a["in"], ev.eq_params(1, 0)))


def drevnik_network(build):
    from drevnik import evaluate as ev
    from drevnik import dsp
    exe = tool(build, "drevnik")
    model = os.path.join(ROOT, "models", "drevnik", "base_model.json")

    def keep(m, a):
        # what should stay: everything but the clicks (steady noise and rooms are not its job)
        return a["ref"] if m["cls"] == "clicks" else a["in"]

    def run(x, params):
        y = ev.render(exe, x, params, model)
        return (y if y.ndim == 1 else y[:, 0])[:len(x)]

    return dict(label="Drevnik (defaults)",
                ref=lambda m, a: run(keep(m, a), {"instat_max_red": 0}),
                network=lambda m, a: run(a["in"], {}),
                ideal=lambda m, a: dsp.render(a["in"], ev.ideal_bands(keep(m, a), a["in"]), 12.0),
                zero=lambda m, a: run(a["in"], {"instat_max_red": 0}))


def casmirel_network(build):
    from casmirel import evaluate as ev
    from casmirel import common as C
    engine = ev.Engine(tool(build, "casmirel"))
    return dict(label="Casmirel dynamic (defaults)", ref=lambda m, a: a["in"], start=CASMIREL_SETTLE,
                network=lambda m, a: casmirel_render(engine, a["in"]),
                ideal=lambda m, a: casmirel_render(engine, a["in"], curve=np.zeros(C.BANDS)),
                zero=None)


def casmirel_render(engine, x, curve=None, track=None, learn=False):
    """Casmirel's engine on x at default settings (dynamic mode), or in static mode with the band
    curve `curve`, or with a curve per hop `track` ([hops, bands], the renderer's block = hop), or
    (`learn`) a learning run on x and then x in static mode with the learned curve."""
    from casmirel import evaluate as ev
    from casmirel import common as C
    with tempfile.TemporaryDirectory() as d:
        i, o, c = os.path.join(d, "in.wav"), os.path.join(d, "out.wav"), os.path.join(d, "curve.txt")
        sf.write(i, x, RATE, subtype="FLOAT")
        extra = ()
        if curve is not None:
            ev.write_curve(c, curve)
            extra = ("--curve", c)
        elif track is not None:
            ev.write_track(c, track)
            extra = ("--curve-track", c, "--block", str(C.HOP))
        elif learn:
            extra = ("--learn",)
        y = engine.run(i, o, *extra)
    return (y if y.ndim == 1 else y[:, 0])[:len(x)]


def reverb_reference(m, a):
    return a["early"] if "early" in a else a["in"]


def denoise_reference(m, a):
    return a["in"] if m["cls"] == "dry room" else a["ref"]


NETWORKS = {"brisquelpro": brisquelpro_network, "brisquel": brisquel_network,
            "tarnavel_denoise_100": lambda b: tarnavel_denoise_network(b, 100),
            "tarnavel_denoise_25": lambda b: tarnavel_denoise_network(b, 25),
            "tarnavel_eq": tarnavel_eq_network, "drevnik": drevnik_network, "casmirel": casmirel_network}


# --------------------------------------------------------------------------------------------

def figures(out, inp, ref, clean, start=0):
    o, i, r, c = out[start:], inp[start:], ref[start:], clean[start:]
    n = min(len(o), len(r))
    cut = M.speech_cut(o[:n], i[:n], c[:n])
    return dict(sisdr=M.si_sdr(o[:n], r[:n]), ltsd=M.ltsd(o[:n], r[:n]), level=M.active_level_change(o[:n], r[:n]),
                cut=cut[0], cut90=cut[1])


def speech_level(x, block=960):
    """Active speech level (dBFS RMS over the 20 ms blocks within 30 dB of the loudest)."""
    m = len(x) // block
    p = np.mean(x[:m * block].astype(np.float64).reshape(m, block) ** 2, axis=1)
    return float(10 * np.log10(np.mean(p[p > p.max() * 1e-3]) + 1e-30))


def run_network(net, items, jobs):
    start = net.get("start", 0)

    def one(entry):
        m, a = entry
        ref = net["ref"](m, a)
        row = dict(name=m["name"], cls=m["cls"], speaker=m["speaker"], level=speech_level(a["ref"]),
                   input=figures(a["in"], a["in"], ref, a["ref"], start))
        for k in ("network", "ideal", "zero"):
            if net.get(k) is not None:
                row[k] = figures(net[k](m, a), a["in"], ref, a["ref"], start)
        return row

    with ThreadPoolExecutor(jobs) as p:
        return list(p.map(one, items))


def mean(rows, method, key, cls=None):
    v = [r[method][key] for r in rows if method in r and (cls is None or r["cls"] == cls) and r[method][key] == r[method][key]]
    return float(np.mean(v)) if v else float("nan")


def verdict(rows):
    """Where the loss on clean speech comes from, from the clean and 20 dB classes."""
    ideal_clean = mean(rows, "ideal", "sisdr", "clean")
    ideal_ltsd = mean(rows, "ideal", "ltsd", "clean")
    net_clean = mean(rows, "network", "sisdr", "clean")
    net_cut = mean(rows, "network", "cut", "clean")
    net20, ideal20 = mean(rows, "network", "sisdr", "snr20"), mean(rows, "ideal", "sisdr", "snr20")
    path_ok = ideal_clean >= 25.0 and ideal_ltsd <= 0.5
    harm = net_clean < min(ideal_clean, 40.0) - 3.0 or net_cut > 0.5
    if path_ok and harm:
        where = "network: the path passes clean speech (ideal %.1f dB SI-SDR, LTSD %.2f dB) but the network " \
                "cuts it (%.1f dB SI-SDR, %.2f dB mean cut on speech)" % (ideal_clean, ideal_ltsd, net_clean, net_cut)
    elif not path_ok and harm and net_clean < ideal_clean - 3.0:
        where = "both: the path already loses on clean speech (ideal %.1f dB, LTSD %.2f dB) and the network " \
                "loses more (%.1f dB)" % (ideal_clean, ideal_ltsd, net_clean)
    elif not path_ok:
        where = "path: the ideal target through the path gives only %.1f dB SI-SDR / LTSD %.2f dB on clean speech; " \
                "the network (%.1f dB) is near that ceiling" % (ideal_clean, ideal_ltsd, net_clean)
    else:
        where = "neither on clean speech (network %.1f dB, ideal %.1f dB)" % (net_clean, ideal_clean)
    return where + "; at 20 dB SNR network %.1f dB against ideal %.1f dB" % (net20, ideal20)


def report(results, n_items, folder):
    L = ["# Near-clean diagnosis of the speech networks", "",
         "Written by `training/heldout/diagnose.py` on the independent validation set "
         "(`training/heldout/build.py`: real held-out voices, recorded noises, sox rooms), %d items per network " % n_items,
         "in the classes %s. Every network runs in its plug-in engine; `ideal` is its training target from the "
         "clean reference through the same path, `zero` the engine at reduction 0 (flat curve for Casmirel, whose "
         "ideal is the engine itself with a flat static curve). SI-SDR and LTSD against what the network should "
         "leave (see the script); cut = input-to-output power ratio on the cells where clean speech dominates "
         "(mean / 90th percentile, dB, positive = attenuated)." % ", ".join(NEAR_CLEAN), ""]
    for key, (label, rows) in results.items():
        L += ["## %s" % label, "",
              "| class | input SI-SDR | network SI-SDR | ideal SI-SDR | zero SI-SDR | input LTSD | network LTSD | "
              "ideal LTSD | zero LTSD | network level | network cut (mean / p90) | ideal cut |",
              "|---|---|---|---|---|---|---|---|---|---|---|---|"]
        for cls in NEAR_CLEAN:
            f = lambda meth, k: mean(rows, meth, k, cls)  # noqa: E731
            L.append("| %s | %.1f | %.1f | %.1f | %.1f | %.2f | %.2f | %.2f | %.2f | %+.2f | %.2f / %.2f | %.2f |" % (
                cls, f("input", "sisdr"), f("network", "sisdr"), f("ideal", "sisdr"), f("zero", "sisdr"),
                f("input", "ltsd"), f("network", "ltsd"), f("ideal", "ltsd"), f("zero", "ltsd"), f("network", "level"),
                f("network", "cut"), f("network", "cut90"), f("ideal", "cut")))
        quiet = [r for r in rows if r["cls"] == "clean" and r["level"] <= LEVEL_SPLIT]
        loud = [r for r in rows if r["cls"] == "clean" and r["level"] > LEVEL_SPLIT]
        L += ["", "Clean speech by level: at or under %d dBFS (%d items) network SI-SDR %.1f dB, cut %.2f dB; "
              "above (%d items) %.1f dB, cut %.2f dB." % (LEVEL_SPLIT, len(quiet), mean(quiet, "network", "sisdr"),
                                                          mean(quiet, "network", "cut"), len(loud),
                                                          mean(loud, "network", "sisdr"), mean(loud, "network", "cut")),
              "", "Verdict: " + verdict(rows), ""]
    return "\n".join(L).replace("| nan |", "| n/a |").replace(" nan ", " n/a ") + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True, help="the build folder holding tools/*_render")
    ap.add_argument("--set", default=DEFAULT_OUT, help="the validation set (training/heldout/build.py)")
    ap.add_argument("--networks", default=",".join(NETWORKS))
    ap.add_argument("--per-class", type=int, default=None, help="at most this many items of each class")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--out", default=os.path.join(HERE, "DIAGNOSIS.md"))
    ap.add_argument("--from-json", default=None, help="write the report again from an earlier run's figures")
    args = ap.parse_args()
    if args.from_json:
        saved = json.load(open(args.from_json))
        results = {k: (v["label"], v["rows"]) for k, v in saved.items()}
        with open(args.out, "w") as f:
            f.write(report(results, len(next(iter(results.values()))[1]), args.set))
        return
    items = load_items(args.set, NEAR_CLEAN)
    if args.per_class:
        kept, seen = [], {}
        for m, a in items:
            seen[m["cls"]] = seen.get(m["cls"], 0) + 1
            if seen[m["cls"]] <= args.per_class:
                kept.append((m, a))
        items = kept
    results = {}
    for key in args.networks.split(","):
        net = NETWORKS[key](args.build)
        rows = run_network(net, items, args.jobs)
        results[key] = (net["label"], rows)
        print(net["label"], verdict(rows), flush=True)
    with open(args.out, "w") as f:
        f.write(report(results, len(items), args.set))
    with open(os.path.splitext(args.out)[0] + ".json", "w") as f:
        json.dump({k: dict(label=v[0], rows=v[1]) for k, v in results.items()}, f, indent=1)
    print("wrote", args.out)


if __name__ == "__main__":
    main()
