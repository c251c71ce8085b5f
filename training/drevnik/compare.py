#!/usr/bin/python3
"""Paired per-clip differences of networks scored on one validation set (score.py --json):
each network against the first, overall and by speech-to-impulse ratio, with standard errors.

    training/drevnik/compare.py scores.jsonl [more.jsonl ...]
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


if __name__ == "__main__":
    main(sys.argv[1:])
