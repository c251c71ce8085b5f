#!/usr/bin/python3
"""Where a weight set's error on speech lies at one drive: by band, by level and by onset against
sustained sound, beside the fitted shaper's, in the engine's path (PyTorch, the same path as
evaluate.py --weights).

    training/zerrina/diagnose.py --weights training/zerrina/weights.json --drive 5
    training/zerrina/diagnose.py --weights ... --drive 5 --material probe   # training voices, other sentences

Band: the pre-emphasised error's energy per band relative to the whole pre-emphasised target (dB).
Level: 5 ms frames grouped by the peak of the network's input in the frame; each group's share of the
error energy (dB re the whole target) and its own ratio. Onset: the first 40 ms after the envelope
rises out of a pause (at least 30 ms 30 dB below the utterance's peak) against the rest. Static: the
part of the error that a memoryless function of the network's input explains (the error binned by
input level, its mean per bin taken as that function). With --by-level, that function itself: the
network's mean error per signed input level beside the error of its settled output for a constant
input at the same level (its static curve against the stage's), which shows whether the misfit is
one of the curve or of how fast the network follows it.
"""
import argparse
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
import evaluate  # noqa: E402
from evaluate import pre  # noqa: E402
import jfet  # noqa: E402
import shaper  # noqa: E402
from train import FS, speech_pool  # noqa: E402

BANDS = (0, 150, 500, 1000, 2000, 4000, 6000, 8000, 12000, 24000)
LEVELS = (0.0, 0.25, 0.5, 1.0, 1.5, 2.0, 100.0)
FRAME = 240
SIGNED_LEVELS = (-3.0, -2.2, -1.8, -1.4, -1.0, -0.6, -0.3, 0.3, 0.6, 0.9, 1.0, 1.1, 1.25, 1.4, 1.6, 1.8, 2.0, 2.3, 3.0)


def band_db(e, t):
    """Pre-emphasised error energy per band re the whole pre-emphasised target, dB."""
    E, T = np.abs(np.fft.rfft(pre(e))) ** 2, np.abs(np.fft.rfft(pre(t))) ** 2
    f = np.fft.rfftfreq(len(e) - 1, 1 / FS)
    total = T.sum()
    return [10 * np.log10(E[(f >= lo) & (f < hi)].sum() / total + 1e-20) for lo, hi in zip(BANDS[:-1], BANDS[1:])]


def frames(x):
    n = len(x) // FRAME
    return x[:n * FRAME].reshape(n, FRAME)


def onset_mask(x):
    """Per frame: inside the first 40 ms after a rise out of a pause."""
    env = np.abs(frames(x)).max(1)
    quiet = env < np.max(env) * 10 ** (-30 / 20)
    mask = np.zeros(len(env), bool)
    run = 0
    for i, q in enumerate(quiet):
        if q:
            run += 1
        else:
            if run >= 6 or i == 0:
                mask[i:i + 8] = True
            run = 0
    return mask & ~quiet


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--weights", default=os.path.join(HERE, "weights.json"))
    ap.add_argument("--drive", type=float, default=5.0)
    ap.add_argument("--material", choices=("eval", "probe"), default="eval")
    ap.add_argument("--by-level", action="store_true",
                    help="the network's mean error per signed input level beside its static curve's error there")
    a = ap.parse_args()
    stage = jfet.Stage()
    d = a.drive
    g = evaluate.drive_gain(d)
    if a.material == "eval":
        items = [x for _, x in evaluate.material()["speech"]]
    else:
        items = []
        for s in speech_pool(8, 4242, held_out=False)[:3]:
            s = s[:FS]
            x = evaluate.LEVEL * s / (np.max(np.abs(s)) + 1e-9)
            x[:64] *= np.linspace(0, 1, 64)
            items.append(x)
    run = evaluate.torch_render(a.weights)
    fitted, _ = shaper.fitted(stage, d, g, evaluate.DATA)
    acc = {m: dict(band=[], band_loud=[], band_quiet=[], level=np.zeros(len(LEVELS) - 1), levelT=np.zeros(len(LEVELS) - 1), count=np.zeros(len(LEVELS) - 1),
                   onset=np.zeros(2), onsetT=np.zeros(2), esr=[], static=[], total=0.0)
           for m in ("network", "shaper")}
    signed = []
    for x in items:
        t = stage.process(x * g) / g
        outs = dict(network=run(None, x, d), shaper=fitted(x * g) / g)
        signed.append((x * g, (outs["network"] - t) * g))
        for m, y in outs.items():
            r = acc[m]
            e = y - t
            pe, pt = pre(e), pre(t)
            total = np.sum(pt ** 2)
            r["esr"].append(10 * np.log10(np.sum(pe ** 2) / total))
            r["band"].append(band_db(e, t))
            # The same split by band for the error in loud frames (input peak 1 and above) and the rest.
            loud = np.repeat(np.abs(frames(x * g)).max(1) >= 1.0, FRAME)
            loud = np.r_[loud, np.zeros(len(e) - len(loud), bool)]
            r["band_loud"].append(band_db(np.where(loud, e, 0.0), t))
            r["band_quiet"].append(band_db(np.where(loud, 0.0, e), t))
            fe, ft, fx = frames(np.r_[0, pe]), frames(np.r_[0, pt]), frames(x * g)
            peak = np.abs(fx).max(1)
            for i, (lo, hi) in enumerate(zip(LEVELS[:-1], LEVELS[1:])):
                sel = (peak >= lo) & (peak < hi)
                r["level"][i] += np.sum(fe[sel] ** 2) / total
                r["levelT"][i] += np.sum(ft[sel] ** 2) / total
                r["count"][i] += sel.sum()
            on = onset_mask(x)
            r["onset"] += [np.sum(fe[on] ** 2) / total, np.sum(fe[~on] ** 2) / total]
            r["onsetT"] += [np.sum(ft[on] ** 2) / total, np.sum(ft[~on] ** 2) / total]
            # Memoryless part of the error: the mean error per input-level bin (200 bins over the range).
            v = x * g
            edges = np.quantile(v, np.linspace(0, 1, 201))
            k = np.clip(np.searchsorted(edges, v) - 1, 0, 199)
            mean_e = np.bincount(k, e, 200) / np.maximum(np.bincount(k, None, 200), 1)
            s = mean_e[k]
            r["static"].append((10 * np.log10(np.sum(pre(s) ** 2) / total),
                                10 * np.log10(np.sum(pre(e - s) ** 2) / total)))
    n = len(items)
    db = lambda v: 10 * np.log10(v / n + 1e-20)  # noqa: E731
    print("speech (%s), drive %g, %d items" % (a.material, d, n))
    for m, r in acc.items():
        print("\n%s: ESR mean %.2f dB (items %s)" % (m, np.mean(r["esr"]), " ".join("%.1f" % v for v in r["esr"])))
        print("  band (Hz)        " + " ".join("%9s" % ("%d-%d" % (lo, hi)) for lo, hi in zip(BANDS[:-1], BANDS[1:])))
        print("  error re target  " + " ".join("%9.1f" % v for v in np.mean(r["band"], 0)))
        print("  loud frames (>= 1) " + " ".join("%9.1f" % v for v in np.mean(r["band_loud"], 0)))
        print("  other frames      " + " ".join("%9.1f" % v for v in np.mean(r["band_quiet"], 0)))
        print("  level (input peak) " + " ".join("%10s" % ("%g-%g" % (lo, hi)) for lo, hi in zip(LEVELS[:-1], LEVELS[1:])))
        print("  frames             " + " ".join("%10d" % v for v in r["count"]))
        print("  target share dB    " + " ".join("%10.1f" % db(v) for v in r["levelT"]))
        print("  error re target dB " + " ".join("%10.1f" % db(v) for v in r["level"]))
        print("  ratio in group dB  " + " ".join("%10.1f" % (10 * np.log10(e / (t + 1e-20) + 1e-20)) for e, t in zip(r["level"], r["levelT"])))
        print("  onset / rest: error re target %.1f / %.1f dB; target share %.1f / %.1f dB" % (
            db(r["onset"][0]), db(r["onset"][1]), db(r["onsetT"][0]), db(r["onsetT"][1])))
        st = np.mean(r["static"], 0)
        print("  memoryless part of the error %.1f dB, the rest %.1f dB (re target)" % tuple(st))
    if a.by_level:
        import torch
        import train
        torch.set_num_threads(1)
        net = train.Net()
        train.load(net, a.weights)
        v = np.concatenate([s for s, _ in signed])
        e = np.concatenate([s for _, s in signed])
        print("\nnetwork error by signed input level (network input and output scale)")
        print("  level          samples  mean error  static curve error at the middle")
        for lo, hi in zip(SIGNED_LEVELS[:-1], SIGNED_LEVELS[1:]):
            m = (v >= lo) & (v < hi)
            c = 0.5 * (lo + hi)
            with torch.no_grad():
                settled = net(torch.full((1, 49), c))[0, 48].item()
            print("  %+.2f ... %+.2f  %7d  %+10.4f  %+10.4f" % (lo, hi, m.sum(), e[m].mean() if m.any() else np.nan,
                                                          settled - stage.settle(c, 48)))


if __name__ == "__main__":
    main()
