#!/usr/bin/python3
"""Reads equaliser candidates measured by eq_candidates.py on validation clip sets and names the one a
rule with a robust per-clip statistic takes; no rendering, no held-out clips.

    training/tarnavel/eq_robust.py --ref text:models/tarnavel/eq_model.json \
        --set K=training/runs/teq_Jk/candidates.jsonl,training/runs/teq_Kk/candidates.jsonl \
        --set M=training/runs/teq_Jm/candidates.jsonl,training/runs/teq_Km/candidates.jsonl \
        [--clips K=training/data/tarnavel/valclips_eq_kin]

A colouration is worse on a set (per-clip ratio differences candidate - reference, level 1 or 0) when
the mean difference exceeds --spread standard errors (and --floor) or the median difference exceeds --median (0.010):
a shift most clips share shows in the median though one clip in the other direction hides it from the
mean, and one clip alone cannot make it. A candidate qualifies on a set when no colouration is worse, the
flat clips' mean stays under 1 dB at every level and their mean difference against the reference is at
most --spread standard errors above zero (--flat-limit: the flat clips' mean below that at every level
instead). The first set ranks: among candidates qualifying on every set
(each set given), the lowest mean ratio at level 1 at least --margin below the
reference's there, and not above the reference's mean on the other sets. --clips prints, for a set whose
clips.json names each clip's voices, the differences of clips with and without a flite sentence.
"""
import argparse
import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from tarnavel.eq_candidates import flat_means, flat_paired  # noqa: E402


def read_rows(paths):
    rows = {}
    for p in paths:
        if not os.path.exists(p):
            continue
        with open(p) as f:
            for line in f:
                if line.strip():
                    r = json.loads(line)
                    rows.setdefault(r["name"], r)
    return rows


def differences(row, ref, key, col):
    return np.array([row["clips"][n][key] - c[key] for n, c in ref["clips"].items() if c["colouration"] == col])


def paired_robust(row, ref):
    """{(level key, colouration): (mean, standard error, median)} of the per-clip differences."""
    out = {}
    for key in ("r1", "r0"):
        for col in sorted({c["colouration"] for c in ref["clips"].values()}):
            d = differences(row, ref, key, col)
            se = d.std(ddof=1) / np.sqrt(len(d)) if len(d) > 1 else 0.0
            out[(key, col)] = (float(d.mean()), float(se), float(np.median(d)))
    return out


def worse(row, ref, spread, median, floor=0.0):
    return [k for k, (m, se, md) in paired_robust(row, ref).items() if m > max(spread * se, floor) or md > median]


def qualifies(row, ref, spread, median, flat_limit=None, floor=0.0):
    """flat_limit: the flat clips' mean below it at every level, in place of under 1 dB and the guard
    against the reference."""
    if flat_limit is not None:
        flat = max(flat_means(row).values()) < flat_limit
    else:
        flat = max(flat_means(row).values()) < 1.0 and all(m <= spread * se for m, se in flat_paired(row, ref).values())
    return flat and not worse(row, ref, spread, median, floor)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ref", default="text:models/tarnavel/eq_model.json")
    ap.add_argument("--set", action="append", required=True, help="NAME=jsonl[,jsonl...]; the first set ranks")
    ap.add_argument("--spread", type=float, default=2.0)
    ap.add_argument("--median", type=float, default=0.010)
    ap.add_argument("--margin", type=float, default=0.005)
    ap.add_argument("--floor", type=float, default=0.0,
                    help="a mean difference counts as worse only above this too (a text changed by a constant "
                         "shifts every clip alike, and the standard-error test alone flags any shift)")
    ap.add_argument("--flat-limit", type=float, default=None,
                    help="flat clips' mean below this (dB) at every level, in place of 1 dB and the guard against "
                         "the reference")
    ap.add_argument("--clips", action="append", default=[], help="NAME=clip folder whose clips.json names voices")
    args = ap.parse_args()
    sets = []
    for s in args.set:
        name, paths = s.split("=", 1)
        sets.append((name, read_rows(paths.split(","))))
    folders = dict(c.split("=", 1) for c in args.clips)
    verdict = {}
    for name, rows in sets:
        ref = rows[args.ref]
        print("== set %s: reference mean %.4f, flat %s" % (
            name, ref["mean"], " / ".join("%.2f" % v for v in flat_means(ref).values())))
        voices = None
        if name in folders:
            with open(os.path.join(folders[name], "clips.json")) as f:
                voices = {m["name"]: m.get("voices", []) for m in json.load(f)}
        for cand, row in sorted(rows.items()):
            if cand == args.ref:
                continue
            pr = paired_robust(row, ref)
            w = worse(row, ref, args.spread, args.median, args.floor)
            ok = qualifies(row, ref, args.spread, args.median, args.flat_limit, args.floor)
            verdict.setdefault(cand, {})[name] = (ok, row["mean"])
            fp = flat_paired(row, ref)
            print("%-34s mean %.4f  %s  flat %s (vs ref %s)  worse: %s" % (
                cand, row["mean"], "qualifies" if ok else "fails", " / ".join(
                    "%.2f" % v for v in flat_means(row).values()),
                " ".join("%+.3f(%.3f)" % v for v in fp.values()),
                ", ".join("%s L%s" % (c, k[1]) for k, c in w) or "none"))
            print("    " + "  ".join("%s %+.3f(%.3f) med %+.3f" % (c, *pr[("r1", c)]) for c in sorted(
                {k[1] for k in pr})))
            print("    L0 " + "  ".join("%s %+.3f(%.3f) med %+.3f" % (c, *pr[("r0", c)]) for c in sorted(
                {k[1] for k in pr})))
            if voices:
                fl = {n for n, v in voices.items() if any(u["engine"] == "flite" for u in v)}
                for c in sorted({k[1] for k in pr}):
                    d = {n: row["clips"][n]["r1"] - rc["r1"] for n, rc in ref["clips"].items() if rc["colouration"] == c}
                    a = [v for n, v in d.items() if n in fl]
                    b = [v for n, v in d.items() if n not in fl]
                    print("    %-10s with flite %+.3f (%d)  without %+.3f (%d)" % (
                        c, np.mean(a) if a else float("nan"), len(a), np.mean(b) if b else float("nan"), len(b)))
    first = sets[0][0]
    ref_means = {name: rows[args.ref]["mean"] for name, rows in sets}
    ok = [(v[first][1], c) for c, v in verdict.items()
          if len(v) == len(sets) and all(q for q, _ in v.values())
          and v[first][1] <= ref_means[first] - args.margin
          and all(m <= ref_means[s] for s, (_, m) in v.items() if s != first)]
    ranked = sorted((v[first][1], c) for c, v in verdict.items() if first in v and v[first][0])
    print("qualifying on %s, lowest first: %s" % (first, ", ".join("%s %.4f" % (c, m) for m, c in ranked[:6])))
    print("chosen:", min(ok)[1] if ok else "none")


if __name__ == "__main__":
    main()
