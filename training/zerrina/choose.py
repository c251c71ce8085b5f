#!/usr/bin/python3
"""Applies a choice rule, fixed before the run's probes are read, to the probe lines of a run's log
against the hold reference's probe (the "hold reference" line), and prints every probe's change per
drive group and per chosen cell.

    training/zerrina/choose.py training/runs/zerrina/r13.log

Eligible: H2-H5 within --harm-limit dB at drives 4, 7 and 10, reference points within --ref-limit,
the drive groups in --guard-groups no more than --group-tol dB worse than the reference's, the cells
in --guard-cells no more than --cell-tol dB worse. Chosen: the best mean over the cells of the drives
in --target (default 2.5 and 5), if it is at least --min-gain dB better than the reference's.
"""
import argparse
import json

import numpy as np


def group_means(esr):
    out = {}
    for k, v in esr.items():
        out.setdefault(k.split()[1], []).append(v)
    return {d: float(np.mean(v)) for d, v in out.items()}


def target_mean(esr, drives):
    return float(np.mean([v for k, v in esr.items() if k.split()[1] in drives]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("log")
    ap.add_argument("--target", default="2.5,5")
    ap.add_argument("--guard-groups", default="0,7.5,10")
    ap.add_argument("--group-tol", type=float, default=0.05)
    ap.add_argument("--guard-cells", default="sine 5,sweep 5")
    ap.add_argument("--cell-tol", type=float, default=0.1)
    ap.add_argument("--harm-limit", type=float, default=3.0)
    ap.add_argument("--ref-limit", type=float, default=0.04)
    ap.add_argument("--min-gain", type=float, default=0.2)
    a = ap.parse_args()
    target = a.target.split(",")
    guards = a.guard_groups.split(",")
    cells = a.guard_cells.split(",")
    ref, probes = None, []
    for line in open(a.log):
        if line.startswith("hold reference") and ref is None:
            ref = json.loads(line[line.index("probe ") + 6:])
        elif line.startswith("probe "):
            probes.append(json.loads(line[6:]))
    rg, rt = group_means(ref), target_mean(ref, target)
    print("reference: drive groups %s; target mean %.2f dB" % (
        " / ".join("%.2f" % rg[d] for d in sorted(rg, key=float)), rt))
    print("step   " + " ".join("%7s" % d for d in sorted(rg, key=float)) + "  target  "
          + " ".join("%9s" % c.replace(" ", "") for c in ("speech 2.5", "speech 5") + tuple(cells))
          + "  H2-H5 4/7/10     ref  eligible")
    best = None
    for p in probes:
        g = group_means(p["esr"])
        dt = target_mean(p["esr"], target) - rt
        h = p["harmonics"]
        why = []
        if max(h[d] for d in ("4", "7", "10")) > a.harm_limit:
            why.append("harmonics")
        if p["reference"] > a.ref_limit:
            why.append("reference")
        why += ["drive %s" % d for d in guards if g[d] - rg[d] > a.group_tol]
        why += [c for c in cells if p["esr"][c] - ref[c] > a.cell_tol]
        print("%5d  " % p["step"] + " ".join("%+7.2f" % (g[d] - rg[d]) for d in sorted(rg, key=float))
              + "  %+6.2f  " % dt
              + " ".join("%+9.2f" % (p["esr"][c] - ref[c]) for c in ("speech 2.5", "speech 5") + tuple(cells))
              + "  %.1f/%.1f/%.1f  %5.1f %%  %s" % (h["4"], h["7"], h["10"], 100 * p["reference"],
                                                  "yes" if not why else "no: " + ", ".join(why)))
        if not why and (best is None or dt < best[1]):
            best = (p["step"], dt)
    if best is None:
        print("no eligible probe")
    elif best[1] > -a.min_gain:
        print("best eligible: step %d (%+.2f dB), less than the %.2f dB needed" % (best[0], best[1], a.min_gain))
    else:
        print("chosen: step %d (%+.2f dB on the target mean)" % best)


if __name__ == "__main__":
    main()
