#!/usr/bin/python3
"""The reverb and impulse networks on the independent validation set, through their plug-in engines.

    cmake --build build --parallel 4 --target qv_brisquelpro_render qv_brisquel_render qv_drevnik_render
    training/heldout/independent.py --build build [--products brisquelpro,brisquel,drevnik] [--jobs 4]

The set is `training/heldout/build.py`'s (real held-out speakers, sox rooms, recorded clicks and
ambiences); every network runs in its product's render tool at the default controls. Each product's
table goes between the markers of its RESULTS.md, beside the figures of the product's own
in-distribution held-out clips (read from the tables its own evaluation wrote there).

Reverb removers (BrisquelPro variants 0-4; Brisquel small / medium / large), on the classes
room 0.3 s, room 0.6 s, room 1.2 s, dry room and clean (dry speech):
  input      the unprocessed item
  classical  late-reverberation spectral subtraction with the item's measured RT60 (0.3 s assumed
             on dry speech), brisquelpro/evaluate.py's
  ideal      the network's training target from the item's early part (direct sound + 50 ms)
             through the product's Python copy of its path: the ceiling of the design
  networks   the committed texts (or --candidate texts) in the engine
SI-SDR against the early part; on dry speech the integrated loudness change (LU) and SI-SDR
against the input.

Drevnik (impulses), on typing (keyboard under speech, 10-20 dB), clicks (isolated, between words),
snr0 ... snr30 (steady recorded and synthetic noises, nothing impulsive added) and clean speech:
  unprocessed      the item through the plug-in with the impulse reduction at 0 dB
  median filter    drevnik/dsp.py's median-filter click remover (6 and 10 dB detection ratios)
  ideal target     the training target from what should stay (the clean speech where clicks were
                   added, the whole input elsewhere) through the Python copy of the path
  network          the plug-in at the default maximum reduction (12 dB) and at the top of its
                   range (80 dB), sensitivity 50
SI-SDR against the clean speech through the plug-in at reduction 0 (its 75 Hz high-pass), its
improvement over the unprocessed row, the impulse reduction on the impulse classes
(drevnik/evaluate.py's err_drop) and the loudness change on clean speech.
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
ROOT = os.path.dirname(TRAINING)

from heldout import metrics as M  # noqa: E402
from heldout.build import DEFAULT_OUT, load_items  # noqa: E402
from heldout.diagnose import tool  # noqa: E402
from heldout.sections import BEGIN, END, write_section  # noqa: E402

ROOM_CLASSES = ("room 0.3 s", "room 0.6 s", "room 1.2 s")
REVERB_CLASSES = ROOM_CLASSES + ("dry room", "clean")
IMPULSE_CLASSES = ("typing", "clicks")
NOISY = IMPULSE_CLASSES + ("snr0", "snr5", "snr10", "snr20", "snr30")
DREVNIK_CLASSES = NOISY + ("clean",)
DRY_RT60 = 0.3
PRO_OWN = {0: ROOM_CLASSES, 1: ("room 0.3 s",), 2: ("room 0.6 s",), 3: ("room 1.2 s",), 4: ROOM_CLASSES}
BRISQUEL_OWN = {"small": "room 0.3 s", "medium": "room 0.6 s", "large": "room 1.2 s"}


# --------------------------------------------------------------------------------------------

def mean(rows, method, key, classes):
    v = [r[method][key] for r in rows if r["cls"] in classes and key in r.get(method, {})
         and r[method][key] == r[method][key]]
    return float(np.mean(v)) if v else float("nan")


def fmt(v, spec="%+.2f"):
    return "n/a" if v != v else spec % v


def run_items(items, methods, figures, jobs):
    def one(entry):
        m, a = entry
        row = dict(name=m["name"], cls=m["cls"], speaker=m["speaker"])
        row.update(figures(m, a, methods))
        return row
    with ThreadPoolExecutor(jobs) as p:
        return list(p.map(one, items))


# --------------------------------------------------------------------------------------------
# Reverb removers

def reverb_figures(m, a, methods):
    out = {}
    early = a.get("early", a["in"])
    for name, run in methods.items():
        y = run(m, a)[:len(a["in"])]
        if m["cls"] == "clean":
            out[name] = dict(lu=M.loudness_change(y, a["in"]), sisdr=M.si_sdr(y, a["in"]))
        else:
            s = M.si_sdr(y, early)
            out[name] = dict(sisdr=s)
    base = out["input"]["sisdr"] if m["cls"] != "clean" else None
    for name in out:
        if base is not None:
            out[name]["gain"] = out[name]["sisdr"] - base
    return out


def classical(m, a):
    from brisquelpro import evaluate as ev
    return ev.process_classical(a["in"], m.get("rt60", DRY_RT60) if m["cls"] != "clean" else DRY_RT60)


def brisquelpro_methods(build, candidates):
    from brisquelpro import evaluate as ev
    exe = tool(build, "brisquelpro")
    methods = {"input": lambda m, a: a["in"], "classical": classical,
               "ideal": lambda m, a: ev.process_oracle(a["in"], a.get("early", a["in"]), look=4)}
    texts = [("variant %d" % v, v, os.path.join(ROOT, "models", "brisquelpro", "variant%d.json" % v)) for v in range(5)]
    texts += candidates
    for label, v, text in texts:
        methods[label] = (lambda v, text: lambda m, a: ev.process_engine(exe, text, v, a["in"]))(v, text)
    return methods


def brisquel_methods(build, candidates):
    from brisquel import evaluate as ev
    exe = tool(build, "brisquel")
    methods = {"input": lambda m, a: a["in"], "classical": classical,
               "ideal": lambda m, a: ev.process_ideal(a["in"], a.get("early", a["in"]))}
    texts = [(room, room, os.path.join(ROOT, "models", "brisquel", "%s.json" % room)) for room in BRISQUEL_OWN]
    texts += candidates
    for label, room, text in texts:
        methods[label] = (lambda room, text: lambda m, a: ev.render(exe, text, room, a["in"]))(room, text)
    return methods


def table_rows(text, title_start):
    """{label: [cells]} of the first markdown table after the line starting with `title_start`."""
    lines = text.split("\n")
    for i, line in enumerate(lines):
        if line.startswith(title_start):
            break
    else:
        return {}
    out, seen = {}, False
    for line in lines[i + 1:]:
        if line.startswith("|"):
            seen = True
            cells = [c.strip().strip("*") for c in line.strip().strip("|").split("|")]
            out.setdefault(cells[0], cells[1:])
        elif seen:
            break
    return out


def number(s):
    try:
        return float(s.replace("+", ""))
    except (ValueError, AttributeError):
        return float("nan")


def brisquelpro_in_distribution(results_text):
    """{label: (mean SI-SDR improvement, dry level change dB)} from evaluate_rooms.py's section."""
    sec = results_text[results_text.find("<!-- rooms: begin -->"):results_text.find("<!-- rooms: end -->")]
    gains = table_rows(sec, "SI-SDR improvement (dB) per room class")
    dry = table_rows(sec, "Dry speech: level change")
    out = {}
    for label, cells in gains.items():
        if label in ("method",) or label.startswith("---"):
            continue
        ncls = 4
        out[label] = (number(cells[ncls]) if len(cells) > ncls else float("nan"),
                      number(dry[label][0]) if label in dry else (0.0 if label == "input" else float("nan")))
    return out


def brisquel_in_distribution(results_text):
    """{label: ({class: SI-SDR gain}, dry level change dB)} from brisquel/evaluate.py's table."""
    rows = [[c.strip().strip("*") for c in line.strip().strip("|").split("|")]
            for line in results_text.split("\n") if re.match(r"\| (small|medium|large) \| ", line)]
    gains = {}
    for cells in rows:
        if len(cells) >= 4:
            gains.setdefault(cells[1], {})[cells[0]] = number(cells[3])
    dry = table_rows(results_text, "Dry speech (no room)")
    return {label: (g, number(dry[label][0]) if label in dry else (0.0 if label == "input" else float("nan")))
            for label, g in gains.items()}


def reverb_table(rows, names, in_dist, in_dist_head, n_items):
    head = ["| method | " + " | ".join(ROOM_CLASSES) + " | rooms mean | dry room | dry speech: level (LU) | "
            "dry speech: SI-SDR (dB) | " + in_dist_head + " |",
            "|---" * (len(ROOM_CLASSES) + 6 + in_dist_head.count("|")) + "|"]
    lines = list(head)
    for n in names:
        per = [mean(rows, n, "gain", (c,)) for c in ROOM_CLASSES]
        lines.append("| %s | %s | **%s** | %s | %s | %s | %s |" % (
            n, " | ".join(fmt(v, "%+.2f") for v in per), fmt(float(np.mean(per)), "%+.2f"),
            fmt(mean(rows, n, "gain", ("dry room",)), "%+.2f"), fmt(mean(rows, n, "lu", ("clean",)), "%+.2f"),
            fmt(mean(rows, n, "sisdr", ("clean",)), "%.1f") if n != "input" else "(input)", in_dist(n)))
    lines += ["", "SI-SDR of the input against the early part (dB): " + ", ".join(
        "%s %s" % (c, fmt(mean(rows, "input", "sisdr", (c,)), "%.1f")) for c in ROOM_CLASSES + ("dry room",)) +
        "; %d items per class." % n_items]
    return lines


def brisquelpro_section(rows, names, results_text, n_items):
    ind = brisquelpro_in_distribution(results_text)

    def in_dist(n):
        g, d = ind.get(n, (float("nan"), float("nan")))
        return "%s | %s" % (fmt(g, "%+.1f"), fmt(d, "%+.2f"))
    L = [BEGIN, "", "## Independent validation set (real held-out voices, sox rooms)", "",
         "Written by `training/heldout/independent.py` (see its header): every network through the plug-in engine "
         "(qv_brisquelpro_render) at the default settings on `training/heldout/build.py`'s set: real speakers "
         "the training never heard (Kajongg's callers, pocketsphinx's recordings), rooms from sox's `reverb` "
         "(a method the training does not use). SI-SDR improvement (dB) against the early part (direct sound + "
         "50 ms) per room class; dry speech = the clean class (no room): integrated loudness change (LU, "
         "ITU-R BS.1770 gating) and SI-SDR against the input. The last two columns are the in-distribution "
         "held-out clips of `evaluate_rooms.py` (the section below): mean SI-SDR improvement over its four room "
         "classes, and the level change on its dry clips (dB).", ""]
    L += reverb_table(rows, names, in_dist, "in-distribution: rooms mean | in-distribution: dry level (dB)", n_items)
    L += ["", "Goals on this set (real voices only; the synthetic-voice halves are the in-distribution column):", ""]
    c = float(np.mean([mean(rows, "classical", "gain", (k,)) for k in ROOM_CLASSES]))
    for n in names:
        mv = re.fullmatch(r"variant (\d)", n)
        if not mv:
            continue
        v = int(mv.group(1))
        per = {k: mean(rows, n, "gain", (k,)) for k in ROOM_CLASSES}
        own = float(np.mean([per[k] for k in PRO_OWN[v]]))
        lu = mean(rows, n, "lu", ("clean",))
        if v == 0:
            per["dry room"] = mean(rows, n, "gain", ("dry room",))
            L.append("- variant 0: rooms mean %+.2f dB against classical %+.2f dB + 1 (%s); every room class >= 0, "
                     "the dry room (RT60 0.12-0.22 s) among them (%s: %s); dry speech %+.2f LU within 1.0 LU (%s), "
                     "SI-SDR %.1f dB (the 25 dB goal is set on synthetic voices)" % (
                         own, c, "met" if own >= c + 1 else "NOT met",
                         ", ".join("%s %+.2f" % kv for kv in per.items()),
                         "met" if min(per.values()) >= 0 else "NOT met", lu, "met" if abs(lu) <= 1.0 else "NOT met",
                         mean(rows, n, "sisdr", ("clean",))))
        elif v in (1, 2, 3):
            base = float(np.mean([mean(rows, "variant 0", "gain", (k,)) for k in PRO_OWN[v]]))
            L.append("- variant %d on %s: %+.2f dB against variant 0's %+.2f dB (%s)" % (
                v, PRO_OWN[v][0], own, base, "met" if own > base else "NOT met"))
        else:
            base = float(np.mean([mean(rows, "variant 0", "gain", (k,)) for k in ROOM_CLASSES]))
            L.append("- variant 4: rooms mean %+.2f dB, within 1 dB of variant 0's %+.2f dB (%s)" % (
                own, base, "met" if own >= base - 1 else "NOT met"))
    L += ["", END]
    return "\n".join(L)


def brisquel_section(rows, names, results_text, n_items):
    ind = brisquel_in_distribution(results_text)
    rooms = tuple(BRISQUEL_OWN)

    def in_dist(n):
        g, d = ind.get(n, ({}, float("nan")))
        vals = [g.get(r, 0.0 if n == "input" else float("nan")) for r in rooms]
        return "%s | %s" % (" | ".join(fmt(v, "%+.2f") for v in vals), fmt(d, "%+.2f"))
    L = [BEGIN, "", "## Independent validation set (real held-out voices, sox rooms)", "",
         "Written by `training/heldout/independent.py` (see its header): every network through the plug-in engine "
         "(qv_brisquel_render) at Brisquel's default settings (Sensitivity 50, Reduction 100, make-up 0) on "
         "`training/heldout/build.py`'s set: real speakers the training never heard, rooms from sox's `reverb` "
         "(a method the training does not use). SI-SDR improvement (dB) against the early part (direct sound + "
         "50 ms) per room class; dry speech = the clean class: integrated loudness change (LU, ITU-R BS.1770 "
         "gating) and SI-SDR against the input. *ideal*: the default target through Brisquel's path. The last "
         "columns are the in-distribution held-out clips of `evaluate.py` (the table below): SI-SDR gain per "
         "room class small / medium / large and the level change on its dry clips (dB).", ""]
    L += reverb_table(rows, names, in_dist, "in-distribution: small | medium | large | dry level (dB)", n_items)
    L += ["", "Goals on this set (real voices only):", ""]
    c_all = float(np.mean([mean(rows, "classical", "gain", (k,)) for k in ROOM_CLASSES]))
    for room, cls in BRISQUEL_OWN.items():
        if room not in names:
            continue
        g, c = mean(rows, room, "gain", (cls,)), mean(rows, "classical", "gain", (cls,))
        lu = mean(rows, room, "lu", ("clean",))
        line = "- %s on %s: %+.2f dB against classical %+.2f dB (%s); dry speech %+.2f LU within 1.0 LU (%s); " \
            "dry room %+.2f dB" % (room, cls, g, c, "met" if g > c else "NOT met", lu,
                                   "met" if abs(lu) <= 1.0 else "NOT met", mean(rows, room, "gain", ("dry room",)))
        if room == "medium":
            allm = float(np.mean([mean(rows, room, "gain", (k,)) for k in ROOM_CLASSES]))
            line += "; all rooms %+.2f dB against classical %+.2f dB + 1 (%s)" % (
                allm, c_all, "met" if allm >= c_all + 1 else "NOT met")
        L.append(line)
    L += ["", END]
    return "\n".join(L)


# --------------------------------------------------------------------------------------------
# Drevnik

def drevnik_methods(build, model):
    from drevnik import evaluate as ev
    from drevnik import dsp
    exe = tool(build, "drevnik")

    def keep(m, a):
        return a["ref"] if m["cls"] in IMPULSE_CLASSES else a["in"]

    def run(x, params, text=model):
        y = ev.render(exe, x, params, text)
        return (y if y.ndim == 1 else y[:, 0])[:len(x)]

    methods = {
        "unprocessed": lambda m, a: run(a["in"], {"instat_max_red": 0}),
        "median filter 6 dB": lambda m, a: dsp.median_click_remover(a["in"], ratio_db=6.0),
        "median filter 10 dB": lambda m, a: dsp.median_click_remover(a["in"], ratio_db=10.0)}
    for cap in (12, 80):
        methods["ideal target %d dB" % cap] = (lambda cap: lambda m, a: dsp.render(
            a["in"], ev.ideal_bands(keep(m, a), a["in"]), float(cap)))(cap)
        methods["network %d dB" % cap] = (lambda cap: lambda m, a: run(a["in"], {"instat_max_red": cap}))(cap)
    return methods, (lambda m, a: run(a["ref"], {"instat_max_red": 0}))


def drevnik_figures(reference):
    from drevnik import evaluate as ev

    def figures(m, a, methods):
        ref = reference(m, a)
        outs = {k: run(m, a) for k, run in methods.items()}
        base = outs["unprocessed"]
        r = {}
        for k, y in outs.items():
            r[k] = dict(sisdr=M.si_sdr(y, ref), lu=M.loudness_change(y, ref))
            r[k]["gain"] = r[k]["sisdr"] - M.si_sdr(base, ref)
            if m["cls"] in IMPULSE_CLASSES:
                r[k]["drop"] = ev.err_drop(y, base, ref)
        return r
    return figures


def drevnik_in_distribution(path):
    """{row: (clicks, keyboard, all impulses SI-SDR improvement, clean level change dB)} of the
    product's held-out clips (drevnik/evaluate.py's RESULTS.json)."""
    if not os.path.exists(path):
        return {}
    res = json.load(open(path))
    imp = [r for r in res if r["meta"]["case"] == "impulse"]
    clean = [r for r in res if r["meta"]["case"] == "clean"]
    out = {}
    for row in imp[0]["sisdr"]:
        g = lambda sel: float(np.mean([r["sisdr"][row] - r["sisdr"]["unprocessed"] for r in sel]))  # noqa: E731
        out[row] = (g([r for r in imp if r["meta"]["kind"] == "clicks"]),
                    g([r for r in imp if r["meta"]["kind"] == "keyboard"]), g(imp),
                    float(np.mean([r["level"][row] for r in clean])))
    return out


def drevnik_section(rows, names, in_dist, n_items):
    L = [BEGIN, "", "## Independent validation set (real held-out voices, recorded clicks and noises)", "",
         "Written by `training/heldout/independent.py` (see its header): the network through the plug-in's "
         "processor (qv_drevnik_render) at sensitivity 50, with the default maximum reduction (12 dB) and at the "
         "top of its range (80 dB), on `training/heldout/build.py`'s set: real speakers the training never "
         "heard; *typing*: recorded key clicks chained as typing under speech (10-20 dB); *clicks*: recorded "
         "clicks between words; *snr0..snr30*: recorded ambiences (crowd, machinery, traffic) and hum, fan and "
         "babble recipes, nothing impulsive added; *clean*: speech alone. The reference is the clean speech "
         "through the plug-in at reduction 0 (its 75 Hz high-pass), so that only the reduction is judged; "
         "*unprocessed* is the input through the same path. The median filter and the ideal target run in "
         "the Python copy of the path.", "",
         "SI-SDR improvement over the unprocessed input (dB); the last columns are the in-distribution held-out "
         "clips of `evaluate.py` (clicks, keyboard, all impulses; the tables below):", "",
         "| method | " + " | ".join(NOISY) + " | in-distribution: clicks | keyboard | all impulses |",
         "|---" * (len(NOISY) + 4) + "|"]
    for n in names:
        ind = in_dist.get(n, (float("nan"),) * 4)
        L.append("| %s | %s | %s |" % (n, " | ".join(fmt(mean(rows, n, "gain", (c,)), "%+.2f") for c in NOISY),
                                       " | ".join(fmt(v, "%+.2f") for v in ind[:3])))
    L += ["", "SI-SDR of the unprocessed input (dB): " + ", ".join(
        "%s %.1f" % (c, mean(rows, "unprocessed", "sisdr", (c,))) for c in DREVNIK_CLASSES) +
        "; %d items per class." % n_items, "",
        "Impulse reduction (dB; error energy against the reference, unprocessed over processed) and clean speech "
        "(SI-SDR against the reference, integrated loudness change; in-distribution: the level change of its "
        "clean clips, dB):", "",
        "| method | typing: reduction | clicks: reduction | clean: SI-SDR (dB) | clean: level (LU) | "
        "in-distribution: clean level (dB) |", "|---|---|---|---|---|---|"]
    for n in names:
        ind = in_dist.get(n, (float("nan"),) * 4)
        L.append("| %s | %s | %s | %s | %s | %s |" % (
            n, fmt(mean(rows, n, "drop", ("typing",)), "%+.2f"), fmt(mean(rows, n, "drop", ("clicks",)), "%+.2f"),
            fmt(mean(rows, n, "sisdr", ("clean",)), "%.1f"), fmt(mean(rows, n, "lu", ("clean",)), "%+.2f"),
            fmt(ind[3], "%+.2f")))
    nets = [n for n in names if n.startswith("network") or "candidate" in n]
    L += ["", "Goals on this set (real voices only):", ""]
    for n in nets:
        imp = float(np.mean([mean(rows, n, "gain", (c,)) for c in IMPULSE_CLASSES]))
        goal = 5.0 if "80 dB" in n else 3.0
        worst = min((mean(rows, n, "gain", (c,)), c) for c in NOISY)
        s, lu = mean(rows, n, "sisdr", ("clean",)), mean(rows, n, "lu", ("clean",))
        L.append("- %s: typing and clicks %+.2f dB (goal >= %+.0f: %s); worst class %s %+.2f dB (>= 0: %s); clean "
                 "SI-SDR %.1f dB (>= 30: %s), level %+.2f LU (within 0.3: %s)" % (
                     n, imp, goal, "met" if imp >= goal else "NOT met", worst[1], worst[0],
                     "met" if worst[0] >= 0 else "NOT met", s, "met" if s >= 30 else "NOT met", lu,
                     "met" if abs(lu) <= 0.3 else "NOT met"))
    L += ["", END]
    return "\n".join(L)


# --------------------------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True, help="the build folder holding tools/*_render")
    ap.add_argument("--set", default=DEFAULT_OUT, help="the validation set (training/heldout/build.py)")
    ap.add_argument("--products", default="brisquelpro,brisquel,drevnik")
    ap.add_argument("--candidate", action="append", default=[],
                    help="PRODUCT:LABEL=WHICH:TEXT, a model text beside the committed ones (WHICH: the BrisquelPro "
                         "variant, the Brisquel room, or anything for Drevnik)")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--per-class", type=int, default=None, help="at most this many items of each class (quick look)")
    ap.add_argument("--json", default=None, help="also write every item's figures here")
    ap.add_argument("--no-write", action="store_true", help="print the sections only")
    ap.add_argument("--from-json", default=None, help="write the sections again from an earlier run's --json")
    args = ap.parse_args()
    import torch
    torch.set_num_threads(1)
    cands = {}
    for c in args.candidate:
        product, rest = c.split(":", 1)
        label, rest = rest.split("=", 1)
        which, text = rest.split(":", 1)
        cands.setdefault(product, []).append((label, int(which) if product == "brisquelpro" else which, text))
    saved = {}
    if args.from_json:
        for product, rows in json.load(open(args.from_json)).items():
            names = [k for k in rows[0] if k not in ("name", "cls", "speaker")]
            results = os.path.join(TRAINING, product, "RESULTS.md")
            text = open(results).read()
            if product == "drevnik":
                section = drevnik_section(rows, names, drevnik_in_distribution(
                    os.path.join(TRAINING, "drevnik", "RESULTS.json")), len(rows) // len(DREVNIK_CLASSES))
            else:
                section = (brisquelpro_section if product == "brisquelpro" else brisquel_section)(
                    rows, names, text, len(rows) // len(REVERB_CLASSES))
            print(section)
            if not args.no_write:
                write_section(results, section)
        return

    def load(classes):
        items, seen = [], {}
        for m, a in load_items(args.set, classes):
            seen[m["cls"]] = seen.get(m["cls"], 0) + 1
            if args.per_class is None or seen[m["cls"]] <= args.per_class:
                items.append((m, a))
        return items
    for product in args.products.split(","):
        results = os.path.join(TRAINING, product, "RESULTS.md")
        text = open(results).read() if os.path.exists(results) else ""
        if product in ("brisquelpro", "brisquel"):
            items = load(REVERB_CLASSES)
            methods = (brisquelpro_methods if product == "brisquelpro" else brisquel_methods)(
                args.build, cands.get(product, []))
            rows = run_items(items, methods, reverb_figures, args.jobs)
            n = len(items) // len(REVERB_CLASSES)
            section = (brisquelpro_section if product == "brisquelpro" else brisquel_section)(
                rows, list(methods), text, n)
        elif product == "drevnik":
            items = load(DREVNIK_CLASSES)
            methods, reference = drevnik_methods(args.build, os.path.join(ROOT, "models", "drevnik", "base_model.json"))
            from drevnik import evaluate as dev
            for label, _, t in cands.get(product, []):
                for cap in (12, 80):
                    methods["%s %d dB" % (label, cap)] = (lambda cap, t: lambda m, a: np.atleast_2d(dev.render(
                        tool(args.build, "drevnik"), a["in"], {"instat_max_red": cap}, t).T)[0][:len(a["in"])])(cap, t)
            rows = run_items(items, methods, drevnik_figures(reference), args.jobs)
            section = drevnik_section(rows, list(methods), drevnik_in_distribution(
                os.path.join(TRAINING, "drevnik", "RESULTS.json")), len(items) // len(DREVNIK_CLASSES))
        else:
            raise SystemExit("unknown product %s" % product)
        saved[product] = rows
        print(section, flush=True)
        if not args.no_write:
            write_section(results, section)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(saved, f, indent=1)


if __name__ == "__main__":
    main()
