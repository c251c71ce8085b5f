#!/usr/bin/python3
"""Independent validation of the denoise and equaliser networks through their plug-in engines:
Tarnavel's denoiser (100 %, the other stages off, and the default 25 %), Tarnavel's equaliser
(100 %) and Casmirel's dynamic mode (default settings).

    training/heldout/build.py                      # the validation set, once
    cmake --build build --parallel 4 --target qv_tarnavel_render qv_casmirel_render
    training/casmirel/dataset.py                   # the LTAS match's reference spectrum, once
    training/heldout/validate.py --build build [--jobs 4] [--only tarnavel_denoise_100,...]

On the validation set (real held-out voices, recorded noises; training/heldout/build.py), beside
each network as the engine runs it:
  unprocessed   the input itself;
  classical     denoise: the decision-directed Wiener filter with minimum-statistics noise tracking
                of Tarnavel's evaluation, its gain floor the holder's largest cut at that setting;
                Tarnavel's equaliser: the causal long-term-spectrum matching equaliser
                (tarnavel/classical_eq.py) through the holder's path; Casmirel: the running LTAS
                match of its evaluation, applied through the engine as a curve per hop;
  ideal         the network's training target from the clean reference through the same path
                (denoise: tarnavel/evaluate.ideal_denoise; Tarnavel's equaliser: ideal_equaliser;
                Casmirel: the colouration's band response estimated from input and reference,
                limited as the dynamic mode limits it, as a static curve in the engine).
Denoise: SI-SDR against the clean speech (in a dry room: the input), its improvement over the
input per noise kind and per SNR class, and on the do-no-harm classes SI-SDR, long-term spectral
deviation (LTSD), active level change and the cut on speech (heldout/metrics.py). Equalisers:
LTSD against the uncoloured speech and the active level change against the input, per colouration
and on clean (balanced) speech; Casmirel's figures from 2 s on, as its own evaluation takes them.
The in-distribution held-out figures (the products' own evaluations, parsed from the tables their
evaluate.py writes at the top of RESULTS.md) stand beside them where the two sets share a case.
Writes the independent section (heldout/sections.py) of tarnavel/RESULTS.md and casmirel/RESULTS.md, and
heldout/VALIDATION.json (--from-json writes the sections again from it).
"""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import argparse
import json
import os
import re
from concurrent.futures import ThreadPoolExecutor

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
TRAINING = os.path.dirname(HERE)

from heldout import metrics as M  # noqa: E402
from heldout import diagnose as D  # noqa: E402
from heldout.build import DEFAULT_OUT, load_items, COLOURS  # noqa: E402
from heldout.sections import BEGIN, END, write_section  # noqa: E402

DENOISE_CLASSES = ("clean", "snr30", "snr20", "snr10", "snr5", "snr0", "clicks", "typing", "dry room")
DO_NO_HARM = ("clean", "snr30", "snr20", "clicks", "dry room")
SNR_CLASSES = ("snr30", "snr20", "snr10", "snr5", "snr0")
NOISY = SNR_CLASSES + ("clicks", "typing")
KINDS = ("crowd", "machinery", "traffic", "hum", "fan", "babble")
EQ_CLASSES = tuple("colour " + c for c in COLOURS) + ("clean",)
METHODS = ("input", "classical", "ideal", "network")
MODELS = {}        # --denoise-model / --eq-model: texts in place of the embedded networks


# --------------------------------------------------------------------------------------------
# The four outputs of every item, per network

def tarnavel_denoise(build, amount):
    from tarnavel import evaluate as ev
    exe = D.tool(build, "tarnavel")

    def run(m, a):
        ref = D.denoise_reference(m, a)
        return dict(ref=ref, input=a["in"],
                    classical=ev.wiener(a["in"], 1, amount),
                    ideal=ev.ideal_denoise(a["in"], ref, a["in"] - ref, 1, amount),
                    network=D.tarnavel_render(exe, a["in"], ev.denoise_params(1, amount), MODELS.get("denoise")))
    return dict(label="Tarnavel denoise %d %% (other stages off)" % amount, classes=DENOISE_CLASSES, run=run,
                kind="denoise", product="tarnavel", amount=amount)


def tarnavel_eq(build):
    from tarnavel import evaluate as ev
    from tarnavel.classical_eq import classical_eq
    exe = D.tool(build, "tarnavel")

    def run(m, a):
        return dict(ref=a["ref"], input=a["in"], classical=classical_eq(a["in"], 1, 100),
                    ideal=ev.ideal_equaliser(a["in"], a["ref"]),
                    network=D.tarnavel_render(exe, a["in"], ev.eq_params(1, 100), None, MODELS.get("eq")))
    return dict(label="Tarnavel equaliser 100 % (other stages off)", classes=EQ_CLASSES, run=run, kind="eq",
                product="tarnavel")


def casmirel_ideal_curve(x, ref):
    """The colouration's band response ln |H| estimated from the long-term power of input and
    reference over the reference's speech frames, limited as the dynamic mode's target."""
    from casmirel import common as C
    mi, mr = C.magnitudes(x).astype(np.float64), C.magnitudes(ref).astype(np.float64)
    e = (mr ** 2).sum(1)
    act = e > 1e-3 * e.max()
    h = np.sqrt((mi[act] ** 2).mean(0) / ((mr[act] ** 2).mean(0) + 1e-30))
    return np.minimum(C.band_target(np.maximum(h, 1e-5)), C.DYNAMIC_CUT_LIMIT)


def casmirel_dynamic(build):
    from casmirel import evaluate as ev
    engine = ev.Engine(D.tool(build, "casmirel"))
    candidate = ev.Engine(D.tool(build, "casmirel"), dynamic=MODELS.get("casmirel_dynamic"))
    lt_ref = ev.reference_spectrum()

    def run(m, a):
        if MODELS.get("network_only"):       # choosing among candidates: the anchors stand for the input
            return dict(ref=a["ref"], input=a["in"], classical=a["in"], ideal=a["in"],
                        network=D.casmirel_render(candidate, a["in"]))
        return dict(ref=a["ref"], input=a["in"],
                    classical=D.casmirel_render(engine, a["in"], track=ev.running_ltas_track(a["in"], lt_ref)),
                    ideal=D.casmirel_render(engine, a["in"], curve=casmirel_ideal_curve(a["in"], a["ref"])),
                    network=D.casmirel_render(candidate, a["in"]))
    return dict(label="Casmirel dynamic mode (default settings)", classes=EQ_CLASSES, run=run, kind="eq",
                product="casmirel", start=D.CASMIREL_SETTLE)


def casmirel_learning(build):
    """A learning run on the item (the analysis network), then the item in static mode with the learned
    curve; classical: the long-term-spectrum match of the whole item as a static curve."""
    from casmirel import evaluate as ev
    engine = ev.Engine(D.tool(build, "casmirel"))
    candidate = ev.Engine(D.tool(build, "casmirel"), analysis=MODELS.get("casmirel_analysis"))
    lt_ref = ev.reference_spectrum()

    def run(m, a):
        network = D.casmirel_render(candidate, a["in"], learn=True)
        if MODELS.get("network_only"):
            return dict(ref=a["ref"], input=a["in"], classical=a["in"], ideal=a["in"], network=network)
        return dict(ref=a["ref"], input=a["in"], network=network,
                    classical=D.casmirel_render(engine, a["in"], curve=ev.ltas_curve(a["in"], lt_ref)),
                    ideal=D.casmirel_render(engine, a["in"], curve=casmirel_ideal_curve(a["in"], a["ref"])))
    return dict(label="Casmirel learning run + static mode (analysis network)", classes=EQ_CLASSES, run=run,
                kind="eq", product="casmirel", ind="learn")


NETWORKS = {"tarnavel_denoise_100": lambda b: tarnavel_denoise(b, 100),
            "tarnavel_denoise_25": lambda b: tarnavel_denoise(b, 25),
            "tarnavel_eq": tarnavel_eq, "casmirel_dynamic": casmirel_dynamic, "casmirel_learning": casmirel_learning}


def figures(outs, kind, start=0):
    ref, inp = outs["ref"][start:], outs["input"][start:]
    row = {}
    for k in METHODS:
        y = outs[k][start:]
        n = min(len(y), len(ref))
        f = dict(sisdr=M.si_sdr(y[:n], ref[:n]), ltsd=M.ltsd(y[:n], ref[:n]))
        if kind == "denoise":
            f["level"] = M.active_level_change(y[:n], ref[:n])
            f["cut"] = M.speech_cut(y[:n], inp[:n], ref[:n])[0]
        else:
            f["level"] = M.active_level_change(y[:n], inp[:n])
        row[k] = f
    return row


def run_network(net, items, jobs):
    def one(entry):
        m, a = entry
        row = dict(name=m["name"], cls=m["cls"], kind=m.get("kind"), speaker=m["speaker"])
        row.update(figures(net["run"](m, a), net["kind"], net.get("start", 0)))
        return row
    with ThreadPoolExecutor(jobs) as p:
        return list(p.map(one, [e for e in items if e[0]["cls"] in net["classes"]]))


# --------------------------------------------------------------------------------------------
# The in-distribution figures: the tables the products' evaluate.py write at the top of RESULTS.md

def _table_after(text, heading):
    """Rows (lists of cells) of the first table after the line `heading`, or []."""
    lines = text.splitlines()
    try:
        i = lines.index(heading)
    except ValueError:
        return []
    rows = []
    for line in lines[i + 1:]:
        if line.startswith("|"):
            rows.append([c.strip().strip("*") for c in line.strip("|").split("|")])
        elif rows:
            break
    return [r for r in rows[2:]]


def _num(s):
    try:
        return float(s)
    except ValueError:
        return float("nan")


def in_distribution(product, text):
    """{key: figure} of the product's in-distribution held-out evaluation."""
    out = {}
    if product == "tarnavel":
        for amount, heading in ((100, "### level 1, amount 100"), (25, "### default (level 1, amount 25)")):
            for r in _table_after(text, heading):
                key = r[0].replace(" dB", "")
                out["denoise %d %s" % (amount, "mean" if key == "mean" else "snr" + key)] = \
                    dict(classical=_num(r[2]), ideal=_num(r[3]), network=_num(r[1]))
            m = re.search(r"### %s.*?Clean speech level change \(dB\): network ([-+0-9.]+)" % re.escape(heading[4:]),
                          text, re.S)
            if m:
                out["denoise %d clean level" % amount] = _num(m.group(1))
        names = {"boom": "boomy", "flat": "clean"}
        rows = _table_after(text, "### amount 100, level 1")
        for r in rows:
            if r[0].startswith("mean"):
                continue
            out["eq " + names.get(r[0], r[0])] = dict(input=_num(r[1]), network=_num(r[2]), ideal=_num(r[4]),
                                                    classical=_num(r[5]))
        col = [r for r in rows if not r[0].startswith("mean") and r[0] != "flat"]
        if col:
            out["eq mean"] = {k: float(np.mean([_num(r[i]) for r in col]))
                              for k, i in (("input", 1), ("network", 2), ("ideal", 4), ("classical", 5))}
    else:
        rows = _table_after(text, "## Dynamic mode at default settings (dynamic-mode network), same clips from 2 s on")
        for r in rows:
            key = {"flat": "clean", "mean of coloured": "mean"}.get(r[0], r[0])
            out["eq " + key] = dict(input=_num(r[1]), classical=_num(r[2]), network=_num(r[3]),
                                    level=_num(r[4]) if len(r) > 4 and r[4] else float("nan"))
        for r in _table_after(text, "## Learning run + static mode (analysis network)"):
            key = {"flat": "clean", "mean of coloured": "mean"}.get(r[0], r[0])
            out["learn " + key] = dict(input=_num(r[2]), classical=_num(r[3]), network=_num(r[5]))
    return out


# --------------------------------------------------------------------------------------------
# Tables

def avg(rows, method, key, pick=lambda r: True):
    v = [r[method][key] for r in rows if pick(r) and r[method][key] == r[method][key]]
    return float(np.mean(v)) if v else float("nan")


def sem(values):
    v = np.asarray(values, np.float64)
    return float(np.std(v, ddof=1) / np.sqrt(len(v))) if len(v) > 1 else float("nan")


def f2(v, sign=False):
    return "-" if v != v else ("%+.2f" % v if sign else "%.2f" % v)


def denoise_tables(key, label, rows, ind):
    amount = 100 if key.endswith("100") else 25
    gain = lambda r, k: r[k]["sisdr"] - r["input"]["sisdr"]  # noqa: E731
    L = ["### %s" % label, "",
         "SI-SDR improvement over the input (dB) by class; the last columns are the in-distribution held-out "
         "figures (synthetic voices, the product's own evaluation) of the same SNR.", "",
         "| class | items | input SI-SDR | Wiener | ideal | network | network - Wiener (± s.e.) | "
         "in-distribution: Wiener | ideal | network |",
         "|---|---|---|---|---|---|---|---|---|---|"]

    def line(name, sel, idkey=None):
        if not sel:
            return
        g = {k: float(np.mean([gain(r, k) for r in sel])) for k in ("classical", "ideal", "network")}
        d = [gain(r, "network") - gain(r, "classical") for r in sel]
        i = ind.get(idkey, {}) if idkey else {}
        L.append("| %s | %d | %.1f | %s | %s | %s | %s ± %s | %s | %s | %s |" % (
            name, len(sel), float(np.mean([r["input"]["sisdr"] for r in sel])), f2(g["classical"], 1),
            f2(g["ideal"], 1), f2(g["network"], 1), f2(np.mean(d), 1), f2(sem(d)),
            f2(i.get("classical", float("nan")), 1), f2(i.get("ideal", float("nan")), 1),
            f2(i.get("network", float("nan")), 1)))

    for c in NOISY:
        line(c, [r for r in rows if r["cls"] == c], "denoise %d %s" % (amount, c))
    line("**mean of the noisy classes**", [r for r in rows if r["cls"] in NOISY], "denoise %d mean" % amount)
    L += ["", "By noise kind (SNR classes 30 to 0 dB together; clicks and typing as above):", "",
          "| noise kind | items | input SI-SDR | Wiener | ideal | network | network - Wiener (± s.e.) | | | |",
          "|---|---|---|---|---|---|---|---|---|---|"]
    for k in KINDS:
        line(k, [r for r in rows if r["cls"] in SNR_CLASSES and r["kind"] == k])
    L += ["", "Do-no-harm classes: SI-SDR (dB) / LTSD (dB) / active level change (dB) / mean cut on speech "
          "(dB, positive = attenuated), against the clean speech (a dry room: the input).", "",
          "| class | input | Wiener | ideal | network |", "|---|---|---|---|---|"]
    for c in DO_NO_HARM:
        sel = [r for r in rows if r["cls"] == c]
        cells = []
        for k in METHODS:
            cells.append("%.1f / %.2f / %+.2f / %s" % (avg(sel, k, "sisdr"), avg(sel, k, "ltsd"), avg(sel, k, "level"),
                                                         f2(avg(sel, k, "cut"))))
        L.append("| %s | %s |" % (c, " | ".join(cells)))
    lv = ind.get("denoise %d clean level" % amount)
    if lv is not None:
        L += ["", "In-distribution: clean speech level change of the network %+.2f dB." % lv]
    return L + [""]


def eq_tables(key, label, rows, ind, prefix="eq"):
    L = ["### %s" % label, "",
         "Long-term spectral deviation from the uncoloured speech (dB; 1/3 octaves 100 Hz - 8 kHz, level removed) "
         "and the active level change against the input (dB). The in-distribution columns are the product's own "
         "evaluation (synthetic voices, its own colourations and band range) where it has the same colouration.", "",
         "| colouration | items | input | classical | ideal | network (± s.e.) | level: classical | ideal | network | "
         "in-distribution: input | classical | network |",
         "|---|---|---|---|---|---|---|---|---|---|---|---|"]

    def line(name, sel, idkey):
        i = ind.get(idkey, {}) if idkey else {}
        L.append("| %s | %d | %s | %s | %s | %s ± %s | %s | %s | %s | %s | %s | %s |" % (
            name, len(sel), f2(avg(sel, "input", "ltsd")), f2(avg(sel, "classical", "ltsd")),
            f2(avg(sel, "ideal", "ltsd")), f2(avg(sel, "network", "ltsd")), f2(sem([r["network"]["ltsd"] for r in sel])),
            f2(avg(sel, "classical", "level"), 1), f2(avg(sel, "ideal", "level"), 1), f2(avg(sel, "network", "level"), 1),
            f2(i.get("input", float("nan"))), f2(i.get("classical", float("nan"))), f2(i.get("network", float("nan")))))

    for c in COLOURS:
        line(c, [r for r in rows if r["cls"] == "colour " + c], prefix + " " + c)
    line("**mean of coloured**", [r for r in rows if r["cls"].startswith("colour ")], prefix + " mean")
    line("mean of coloured without telephone", [r for r in rows if r["cls"].startswith("colour ")
                                                and r["cls"] != "colour telephone"], None)
    line("clean (balanced)", [r for r in rows if r["cls"] == "clean"], prefix + " clean")
    return L + [""]


def summary(net, rows):
    """The figures that choose between candidates: denoise, the mean SI-SDR improvement over the noisy
    classes and its margin over Wiener, the worst class against unprocessed, clean speech; the
    equalisers, the mean deviation over the colourations and on clean speech."""
    if net["kind"] == "denoise":
        g = lambda r, k: r[k]["sisdr"] - r["input"]["sisdr"]  # noqa: E731
        noisy = [r for r in rows if r["cls"] in NOISY]
        per = {c: float(np.mean([g(r, "network") for r in rows if r["cls"] == c])) for c in NOISY}
        clean = [r for r in rows if r["cls"] == "clean"]
        return dict(gain=float(np.mean([g(r, "network") for r in noisy])),
                    over_wiener=float(np.mean([g(r, "network") - g(r, "classical") for r in noisy])),
                    se=sem([g(r, "network") - g(r, "classical") for r in noisy]),
                    worst_class=min(per.items(), key=lambda kv: kv[1]), per_class=per,
                    clean_sisdr=avg(clean, "network", "sisdr"), clean_ltsd=avg(clean, "network", "ltsd"),
                    clean_level=avg(clean, "network", "level"), clean_cut=avg(clean, "network", "cut"))
    col = [r for r in rows if r["cls"].startswith("colour ")]
    plain = [r for r in col if r["cls"] != "colour telephone"]
    clean = [r for r in rows if r["cls"] == "clean"]
    return dict(coloured=avg(col, "network", "ltsd"), clean=avg(clean, "network", "ltsd"),
                coloured_no_telephone=avg(plain, "network", "ltsd"), coloured_no_telephone_se=sem(
                    [r["network"]["ltsd"] for r in plain]), clean_se=sem([r["network"]["ltsd"] for r in clean]),
                telephone=avg([r for r in col if r["cls"] == "colour telephone"], "network", "ltsd"),
                coloured_level=avg(col, "network", "level"), clean_level=avg(clean, "network", "level"))


def section(product, results, ind):
    L = [BEGIN, "## Independent validation (real held-out voices; written by `training/heldout/validate.py`)", "",
         "The validation set of `training/heldout/build.py`: voices of packages training never read (Kajongg's "
         "callers, pocketsphinx's readers), LinCity-NG's recorded ambiences, recorded clicks, hum/fan/babble "
         "recipes, sox colourations; 8 items of 6 s per class. Every network figure is the plug-in's engine "
         "(`qv_%s_render`). Classical: %s. Ideal: the training target from the clean reference through the "
         "same path. Checkpoints are chosen on this set; the in-distribution held-out figures stand beside "
         "it as the second column and never decide alone." % (
             product, "Wiener filter with minimum-statistics noise tracking (denoise), causal long-term-spectrum "
                      "matching equaliser (equaliser)" if product == "tarnavel"
             else "the running long-term-spectrum match applied through the engine as a curve per hop"), ""]
    for key, (net, rows) in results.items():
        if net["product"] != product:
            continue
        if net["kind"] == "denoise":
            L += denoise_tables(key, net["label"], rows, ind)
        else:
            L += eq_tables(key, net["label"], rows, ind, net.get("ind", "eq"))
    L.append(END)
    return "\n".join(L)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=None, help="the build folder holding tools/*_render")
    ap.add_argument("--set", default=DEFAULT_OUT)
    ap.add_argument("--only", default=",".join(NETWORKS))
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--per-class", type=int, default=None, help="at most this many items of each class (a quick look)")
    ap.add_argument("--json", default=os.path.join(HERE, "VALIDATION.json"))
    ap.add_argument("--from-json", action="store_true", help="write the sections again from --json")
    ap.add_argument("--no-write", action="store_true", help="print the tables, leave RESULTS.md as it is")
    ap.add_argument("--denoise-model", default=None, help="a Tarnavel denoise text in place of the embedded one")
    ap.add_argument("--eq-model", default=None, help="a Tarnavel equaliser text in place of the embedded one")
    ap.add_argument("--casmirel-dynamic-model", default=None,
                    help="a Casmirel dynamic-mode text in place of the embedded one")
    ap.add_argument("--casmirel-analysis-model", default=None,
                    help="a Casmirel analysis text in place of the embedded one")
    ap.add_argument("--network-only", action="store_true",
                    help="Casmirel: render only the network (with --no-write --summary, to choose candidates)")
    ap.add_argument("--summary", action="store_true",
                    help="print one line of the figures that choose a candidate (with --no-write)")
    args = ap.parse_args()
    MODELS.update(denoise=args.denoise_model, eq=args.eq_model, casmirel_dynamic=args.casmirel_dynamic_model,
                  casmirel_analysis=args.casmirel_analysis_model,
                  network_only=args.network_only and args.no_write)
    meta = dict(tarnavel_denoise_100=dict(kind="denoise", product="tarnavel"),
                tarnavel_denoise_25=dict(kind="denoise", product="tarnavel"),
                tarnavel_eq=dict(kind="eq", product="tarnavel"), casmirel_dynamic=dict(kind="eq", product="casmirel"),
                casmirel_learning=dict(kind="eq", product="casmirel", ind="learn"))
    if args.from_json:
        saved = json.load(open(args.json))
        results = {k: (dict(meta[k], label=v["label"]), v["rows"]) for k, v in saved.items()}
    else:
        items = load_items(args.set)
        if args.per_class:
            items = [e for e in items if int(e[0]["name"][:3]) % 8 < args.per_class]
        results = {}
        saved = json.load(open(args.json)) if os.path.exists(args.json) else {}
        for key in args.only.split(","):
            net = NETWORKS[key](args.build)
            rows = run_network(net, items, args.jobs)
            results[key] = (net, rows)
            saved[key] = dict(label=net["label"], rows=rows)
            print(net["label"], "done", flush=True)
        with open(args.json, "w") as f:
            json.dump(saved, f, indent=0)
        if args.summary:
            for key, (net, rows) in results.items():
                print(key, json.dumps(summary(net, rows)), flush=True)
            return
        results = {k: (dict(meta[k], label=v["label"]), v["rows"]) for k, v in saved.items()}
    for product in ("tarnavel", "casmirel"):
        path = os.path.join(TRAINING, product, "RESULTS.md")
        if not any(n["product"] == product for n, _ in results.values()):
            continue
        text = section(product, results, in_distribution(product, open(path).read()))
        print(text)
        if not args.no_write:
            write_section(path, text)


if __name__ == "__main__":
    main()
