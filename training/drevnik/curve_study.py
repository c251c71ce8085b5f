#!/usr/bin/python3
"""What the ideal target itself gives over the sensitivity sweep under other curves above the
default (train.py --rise-above), on a validation set, through the Python copy of the path: no
network, so it shows how much the target asks the sensitivity's top to change.

At sensitivity s the trainer asks for g(s) T with T = ln sqrt((K + I) / K) per band; a band's
error energy under a cut r is K (1 - e^-r)^2 + I e^-2r, least at r = 2 T (the Wiener gain
K / (K + I)). With the curve the evaluation uses (1.25 T at 100) the impulse bands are held at
the default maximum's cap from 50 on and the mixed bands gain little, so the ideal's own
impulse reduction hardly rises from 75 to 100; a steeper top asks for more of the cut that
still lowers the error.

    training/drevnik/curve_study.py --set wide_high --rise-above 1 2 3 4 [--extra-from 0 0.5] [--json out.json]
"""
import argparse
import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from drevnik import dsp  # noqa: E402
from drevnik.dataset import MAX_TARGET, gain_of_sensitivity, scaled_target  # noqa: E402
from drevnik.evaluate import energy  # noqa: E402

SWEEP = (0, 25, 50, 75, 100)


def ideal_raw(keep, mix):
    """The unscaled target of frame t - 1 at hop t, as the evaluation's ideal row computes it."""
    x, k = dsp._padded(mix), dsp._padded(keep)
    pk = dsp.band_powers(dsp.high_pass(k))
    pv = dsp.band_powers(dsp.high_pass(x - k))
    t = np.clip(0.5 * np.log((pk + pv + 1e-30) / (pk + 1e-30)), 0.0, MAX_TARGET)
    _, _, f, _ = dsp.features(x)
    t[f <= dsp.FLOOR] = 0.0
    out = np.zeros_like(t)
    out[1:] = t[:-1]
    return out


def clip_sweeps(mix, keep, curves, cap=12.0, sweep=SWEEP, at_zero=0.1):
    """{(rise, extra_from): (impulse reduction per sensitivity, level removed per sensitivity)}
    of one clip."""
    raw = ideal_raw(keep, mix)
    ref = dsp.render_unprocessed(keep)
    unproc = dsp.render_unprocessed(mix)
    base = energy(unproc - ref)
    res = {}
    for rise, extra_from in curves:
        drop, removed = [], []
        for s in sweep:
            t = scaled_target(raw, s / 100.0, rise, extra_from, at_zero)
            out = dsp.render(mix, lambda rows, ev, rs: t[:len(rows)], cap)
            drop.append(10 * np.log10(base / energy(out - ref)))
            removed.append(10 * np.log10(energy(unproc) / energy(out)))
        res[(rise, extra_from)] = (drop, removed)
    return res


def main():
    from drevnik.score import val_path
    ap = argparse.ArgumentParser()
    ap.add_argument("--set", default="wide_high")
    ap.add_argument("--rise-above", type=float, nargs="+", default=[1.0, 2.0, 3.0, 4.0])
    ap.add_argument("--extra-from", type=float, nargs="+", default=[0.0],
                    help="the extra depth above the default only in bands whose ideal cut exceeds this "
                         "(dataset.scaled_target); every one with every --rise-above")
    ap.add_argument("--at-zero", type=float, default=0.1, help="the curve's share at sensitivity 0")
    ap.add_argument("--cap", type=float, default=12.0)
    ap.add_argument("--sensitivities", type=float, nargs="+", default=list(SWEEP),
                    help="the sweep (the step shown is its last one)")
    ap.add_argument("--json", default=None)
    args = ap.parse_args()
    with np.load(val_path(args.set)) as z:
        meta = json.loads(str(z["meta"]))
        clips = [(m, z["mix_%d" % i], z["keep_%d" % i]) for i, m in enumerate(meta) if m["case"] == "impulse"]
    curves = [(r, e) for r in args.rise_above for e in args.extra_from]
    rows = []
    for n, (m, mix, keep) in enumerate(clips):
        rows.append((m, clip_sweeps(mix, keep, curves, args.cap, args.sensitivities, args.at_zero)))
        print("clip %d/%d" % (n + 1, len(clips)), file=sys.stderr, flush=True)
    out = []
    for rise, extra_from in curves:
        for label, sel in [("all", lambda m: True)] + [("SIR %d" % s, lambda m, s=s: m["sir"] == s) for s in (0, 5, 10)] + \
                [(k, lambda m, k=k: m["kind"] == k) for k in ("clicks", "knocks", "keyboard")]:
            got = [r[(rise, extra_from)] for m, r in rows if sel(m)]
            d = np.array([g[0] for g in got])
            w = np.array([g[1] for g in got])
            step = d[:, -1] - d[:, -2]
            print("rise %.1f from %.2f g(75) %.3f g(100) %.3f %-9s n %3d  impulse %s  (last step %+.3f, s.e. %.3f)  removed %s (rise %.2f)" %
                  (rise, extra_from, gain_of_sensitivity(0.75, rise), gain_of_sensitivity(1.0, rise), label, len(d),
                   "/".join("%.2f" % v for v in d.mean(0)), step.mean(), step.std(ddof=1) / np.sqrt(len(step)),
                   "/".join("%.2f" % v for v in w.mean(0)), w.mean(0)[-1] - w.mean(0)[0]))
            out.append(dict(rise=rise, extra_from=extra_from, group=label, impulse=d.mean(0).tolist(), removed=w.mean(0).tolist()))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(out, f, indent=1)


if __name__ == "__main__":
    main()
