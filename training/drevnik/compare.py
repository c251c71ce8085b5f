#!/usr/bin/python3
"""Paired per-clip differences of networks scored on one validation set (score.py --json):
each network against the first, overall and by speech-to-impulse ratio, with standard errors;
and, where the figures hold the per-clip sweep, each network's sensitivity steps (impulse
reduction and level removed from one sensitivity to the next, at the default maximum) with
their per-clip standard errors, by SIR and by kind.

    training/drevnik/compare.py scores.jsonl [more.jsonl ...]
    training/drevnik/compare.py --heldout RESULTS.json [candidate.json ...]   # evaluate.py's files

With --heldout the files are evaluate.py's per-clip results (the SIR 5 dB clips it sweeps,
through the plug-in): the same step table, with the paired 75 -> 100 difference to the first.
"""
import json
import sys

import numpy as np

FIGS = ("sisdr12", "sisdr80", "drop12", "drop80")


def paired(a, b, fig, sir=None):
    x, y = np.array(a["clips"][fig]), np.array(b["clips"][fig])
    if sir is not None:
        keep = np.array(a["clips"]["sir"]) == sir
        x, y = x[keep], y[keep]
    d = y - x
    return float(d.mean()), float(d.std(ddof=1) / np.sqrt(len(d)))


def steps(r, what="sweep"):
    """Per clip, the rise of a sweep (0/25/50/75/100) at each step: [clips, 4]."""
    return np.diff(np.array(r["clips"][what]), axis=1)


def step_table(r):
    """The sweep's steps over all clips and by SIR and kind: mean (s.e.) and how many clips fall."""
    clips = r["clips"]
    groups = [("all", np.ones(len(clips["sir"]), bool))]
    groups += [("SIR %d" % s, np.array(clips["sir"]) == s) for s in sorted(set(clips["sir"]) - {None})]
    groups += [(k, np.array(clips["kind"]) == k) for k in ("clicks", "knocks", "keyboard")]
    lines = []
    for what in ("sweep", "removed"):
        st = steps(r, what)
        for label, sel in groups:
            d = st[sel]
            cells = ["%+.3f (%.3f)" % (d[:, j].mean(), d[:, j].std(ddof=1) / np.sqrt(len(d))) for j in range(4)]
            lines.append("  %-7s %-8s n %3d  steps 0-25 / 25-50 / 50-75 / 75-100: %s   falling 75->100: %d" %
                         (what, label, len(d), "  ".join(cells), int((d[:, 3] < 0).sum())))
    return lines


def heldout_rows(path, cap=12):
    """An evaluate.py results file as compare's rows: its swept clips' impulse reduction and
    level removed at 0/25/50/75/100 (the file keeps the sensitivities as text)."""
    swept = [r for r in json.load(open(path)) if "sweep %d" % cap in r]
    sens = ("0", "25", "50", "75", "100")

    def seq(r, key):
        return [float(r[key][s]) for s in sens]
    return dict(source=path, clips=dict(sir=[r["meta"]["sir"] for r in swept], kind=[r["meta"]["kind"] for r in swept],
                                        sweep=[seq(r, "sweep %d" % cap) for r in swept],
                                        removed=[seq(r, "sweep removed %d" % cap) for r in swept]))


def main_heldout(paths):
    rows = [heldout_rows(p) for p in paths]
    for r in rows:
        sw = np.array(r["clips"]["sweep"])
        rm = np.array(r["clips"]["removed"])
        print("%s: impulse sweep %s, level removed %s (rise %.2f)" % (
            r["source"], "/".join("%.2f" % v for v in sw.mean(0)), "/".join("%.2f" % v for v in rm.mean(0)),
            rm.mean(0)[4] - rm.mean(0)[0]))
        print("\n".join(step_table(r)))
        if r is not rows[0]:
            d = steps(r)[:, 3] - steps(rows[0])[:, 3]
            print("  75->100 impulse step against %s: %+.3f (%.3f)" % (rows[0]["source"], d.mean(),
                                                                        d.std(ddof=1) / np.sqrt(len(d))))


def main(paths):
    rows = [json.loads(line) for p in paths for line in open(p) if line.strip()]
    base = rows[0]
    sirs = sorted(set(base["clips"].get("sir", [])) - {None})
    print("against %s (score %.2f)" % (base["source"], base["score"]))
    for r in rows[1:]:
        print("%s: score %.2f" % (r["source"], r["score"]))
        for fig in FIGS:
            m, se = paired(base, r, fig)
            by = "  ".join("SIR %d %+.3f (%.3f)" % ((s,) + paired(base, r, fig, s)) for s in sirs)
            # the held-out clips weigh every SIR alike
            eq = np.mean([paired(base, r, fig, s)[0] for s in sirs]) if sirs else m
            print("  %-8s %+.3f (%.3f)  SIRs alike %+.3f   %s" % (fig, m, se, eq, by))
    for r in rows:
        if "sweep" in r["clips"]:
            print("%s: sensitivity steps per clip, mean (s.e.)" % r["source"])
            print("\n".join(step_table(r)))
            if r is not base and "sweep" in base["clips"]:
                d = steps(r)[:, 3] - steps(base)[:, 3]
                print("  75->100 impulse step against %s: %+.3f (%.3f)" %
                      (base["source"], d.mean(), d.std(ddof=1) / np.sqrt(len(d))))


if __name__ == "__main__":
    if sys.argv[1:2] == ["--heldout"]:
        main_heldout(sys.argv[2:])
    else:
        main(sys.argv[1:])
