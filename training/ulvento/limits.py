#!/usr/bin/python3
"""What the plug-in's structure allows at each drive, independent of any trained weights.

    training/ulvento/limits.py [--keys ovrand]

The processor's output is x * g: the undriven sample times a gain the network computes once
per sample at 48 kHz from the driven sample (|g| can never exceed outputScale * sum |wOut|,
since every hidden unit stays within [-1, 1]). On the held-out items of evaluate.py this
measures, per drive, the error-to-signal ratio (pre-emphasised, as in evaluate.py) of the
best gain sequence any network of that form could produce:
  - standard mode, "oracle": g = y / x per sample (the circuit's output y divided by the
    input), limited to the largest gain the committed weights can reach and to the bound
    reached with every output weight at its limit;
  - high-quality mode, "oracle": the same per-sample gains (limited to the committed weights'
    largest gain), but x and g are each interpolated
    to 8 x 48 kHz before the product, which is band-limited and decimated (ideal long
    filters here; the plug-in's are shorter): the gain sequence y / x is not band-limited
    where x crosses zero, so this form cannot reproduce the circuit there however the
    network is trained.
With --single-gain it measures instead the best one fixed gain (the same for every item and
sample, through the processor's 5 Hz output coupling) at each drive. For small inputs any network
of this form is a fixed gain to first order: x * g with g = g0 + (terms in x), so the part of its
output that is linear in x is g0 * x, and the stage's own linear response (the coupling
capacitors' and the partly bypassed cathode's phase and shelf, strongest on low-pitched material)
is out of its reach. Where the stage is near linear (the quiet drives) this is the floor of the
form; where it is not, a network can do better than it by following the nonlinearity.
With --linear-floor it measures the part of that floor the stage's small-signal response sets: the
best fixed gain against the stage driven 40 dB down (its linear response), that error over each
drive's own target energy, beside the share of the target that is not the small-signal response.
Where that share is far below the floor, no gain that depends on the input can move the linear
part, so the figure bounds the form.
With --hq-alias it takes the high-quality path apart for the aliasing figure (5 kHz sine at +30 dB
drive, peaks -12 / -24 / -36 dBFS): the path is computed as the plug-in computes it (`hq_path`:
its Lagrange interpolators, product and two Q = 1 low-passes at 8 x), and fed with
the committed network's gains, with the exact stage simulated at 8 x in place of the product, and
with band-limited gains (lines 0 ... 20 kHz only) that reproduce the stage's output lines 5 ... 20
kHz exactly (the fundamental in phase with the input, as a real gain gives it).
With --hq-floor it measures what the high-quality path itself leaves, per drive, on the held-out
items: the committed network's gains through `hq_path` (the plug-in's high-quality figure) and
through the same product with ideal long filters (`hq_product`), the best one fixed gain through
`hq_path` (the form's floor there where the stage is near linear, beside the standard mode's), and
the circuit's own output through the path's response (signal and a unit gain): an output that
matched the circuit exactly before the path would still score that.
With --shares DRIVE_DB it lists, on the fine-tuner's validation items at that drive, which items
hold the committed network's error energy, each beside its per-sample oracle (committed range).
Figures are written to the terminal (RESULTS.md quotes them).
"""
import argparse
import json
import os
import sys

import numpy as np
from scipy.signal import firwin, resample_poly

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ulvento import circuit, common, evaluate  # noqa: E402
from ulvento.evaluate import coupled, single_gain  # noqa: E402

RATE = common.RATE


def gain_bound(key, weights=None):
    d = weights
    if d is None:
        with open(os.path.join(common.HERE, "weights", "%s.json" % key)) as f:
            d = json.load(f)
    lo, hi = common.BOUNDS[key]["wOut"]
    s_out = circuit.OUTPUT_SCALE[key]
    return s_out * float(np.sum(np.abs(d["wOut"]))), s_out * 24 * max(abs(lo), abs(hi))


def hq_product(x, g, factor=8):
    h = firwin(8 * 64 * factor + 1, 22000.0, window=("kaiser", 10.0), fs=RATE * factor)
    xu = resample_poly(x, factor, 1, window=h)
    gu = resample_poly(g, factor, 1, window=h)
    return resample_poly(xu * gu, 1, factor, window=h)


def _low_pass_q1(rate, f):
    n = 1.0 / np.tan(np.pi * f / rate)
    c1 = 1.0 / (1.0 + n + n * n)
    return [c1, 2.0 * c1, c1], [1.0, 2.0 * c1 * (1.0 - n * n), c1 * (1.0 - n + n * n)]


HQ_FACTOR = 8


def _lagrange_weights(t):
    """Weights of the 5-point Lagrange interpolation through nodes 0 ... 4 at position t."""
    w = np.ones(5)
    for j in range(5):
        for m in range(5):
            if m != j:
                w[j] *= (t - m) / (j - m)
    return w


def hq_interpolate(x):
    """The plug-in's 8 x interpolation (JUCE's 5-point Lagrange interpolator at speed 1/8): the
    high-rate sample 8 k + p lies on the curve through x[k - 4] ... x[k] at node 2 + p / 8, that
    is 2 - p / 8 input samples late."""
    x = np.asarray(x, np.float64)
    padded = np.concatenate([np.zeros(4), x])
    frames = np.lib.stride_tricks.sliding_window_view(padded, 5)[:len(x)]
    weights = np.stack([_lagrange_weights(2.0 + p / HQ_FACTOR) for p in range(HQ_FACTOR)])
    return (frames @ weights.T).reshape(-1)


def hq_decimate(v, first_block=512):
    """The plug-in's way back from 8 x: low-passes at 25 and 24 kHz (Q = 1), then JUCE's Lagrange
    interpolator at speed 8, which takes every eighth sample two samples behind the newest it
    has read: sample 8 k - 2 in the stream's first block (of `first_block` samples, the render
    tool's), 8 k + 5 from its second block on (each later call reads its block's own eight)."""
    from scipy.signal import lfilter
    for f in (RATE * 0.5 + 1000.0, RATE * 0.5):
        v = lfilter(*_low_pass_q1(RATE * HQ_FACTOR, f), v)
    n = len(v) // HQ_FACTOR
    k = np.arange(n)
    idx = np.where(k < first_block, HQ_FACTOR * k - 2, HQ_FACTOR * k + 5)
    out = np.zeros(n)
    ok = (idx >= 0) & (idx < len(v))
    out[ok] = v[idx[ok]]
    return out


def hq_path(x, g, first_block=512):
    """The high-quality product of the plug-in at 48 kHz in float64: signal and gains through the
    8 x interpolator, multiplied, back, and held one sample (out of the low-passes it is about 2
    samples late; held, 3 like the dry path and the plug-in's latency)."""
    y = hq_decimate(hq_interpolate(x) * hq_interpolate(g), first_block)
    return np.concatenate([[0.0], y[:-1]])


def stage_at_8x(key, x_hi):
    """The stage simulated at 8 x 48 kHz on an already interpolated input, normalised."""
    lib = circuit._load()
    st = circuit.quiescent_state(key)
    p = np.asarray(circuit.VARIANTS[key], dtype=np.float64)
    xx = np.ascontiguousarray(x_hi, dtype=np.float64)
    yy = np.empty_like(xx)
    lib.triode_run(circuit._ptr(p), circuit._ptr(xx), circuit._ptr(yy), len(xx), float(RATE * HQ_FACTOR),
                   circuit._ptr(st))
    return yy / circuit.small_signal_gain(key)


def band_limited_gain(x, y, f0=5000.0, lines=4, weight_top=1000.0, settle=RATE // 2):
    """A gain made of lines 0 ... lines * f0 only whose product with the steady sine x has the
    lines 1 ... lines * f0 of y (the fundamental taken in phase with x). The fit has one degree of
    freedom to spare: it is spent on the smallest top line of the gain (weight_top), whose product
    with x is the one line above 24 kHz. Returns the gain at 48 kHz."""
    period = int(RATE // np.gcd(int(f0), RATE))
    n_hi = period * HQ_FACTOR
    seg = slice(settle, settle + period)
    Y, X = np.fft.rfft(y[seg]) / period, np.fft.rfft(x[seg]) / period
    k0 = int(round(f0 * period / RATE))
    th = np.arange(n_hi) / (RATE * HQ_FACTOR)
    target = np.zeros(n_hi)
    for k in range(1, lines + 1):
        c = 2.0 * Y[k * k0]
        if k == 1:
            u = X[k0] / abs(X[k0])
            c = np.real(c * np.conj(u)) * u
        target += (c * np.exp(2j * np.pi * k * f0 * th)).real
    xt = 2.0 * abs(X[k0]) * np.cos(2 * np.pi * f0 * th + np.angle(X[k0]))
    basis = [(0, np.cos)] + [(k, fn) for k in range(1, lines + 1) for fn in (np.cos, np.sin)]
    cols = []
    for k, fn in basis:
        c = np.fft.rfft(xt * fn(2 * np.pi * k * f0 * th))
        c[0] = 0.0  # the output coupling takes the DC away
        c[lines * k0 + 1:] = 0.0
        cols.append(np.fft.irfft(c, n_hi))
    P = np.array(cols).T
    D = np.diag([0.0 if k == 0 else (weight_top if k == lines else 1.0) for k, _ in basis])
    lam = 1e-4 * np.linalg.norm(P)
    coef = np.linalg.lstsq(np.vstack([P, lam * D]), np.concatenate([target, np.zeros(len(basis))]), rcond=None)[0]
    t = (np.arange(len(x)) - settle) / RATE
    return sum(c * fn(2 * np.pi * k * f0 * t) for c, (k, fn) in zip(coef, basis))


def gain_lines_split(g, f0=5000.0, settle=RATE // 2):
    """A steady gain's lines on f0's grid and off it (the off ones: its harmonics above 24 kHz
    folded), each as a signal."""
    period = int(RATE // np.gcd(int(f0), RATE))
    reps = (len(g) - settle) // period
    G = np.fft.rfft(g[settle:settle + reps * period]) / (reps * period)
    n = np.arange(len(g)) - settle
    on, off = np.zeros(len(g)), np.zeros(len(g))
    for b in range(period // 2 + 1):
        f = b * RATE / period
        c = G[b * reps] * (1.0 if b in (0, period // 2) else 2.0)
        comp = (c * np.exp(2j * np.pi * f * n / RATE)).real
        if abs(f / f0 - round(f / f0)) < 1e-9:
            on += comp
        else:
            off += comp
    return on, off


def hq_alias(keys):
    from ulvento.common import gru_forward_np
    t = np.arange(RATE) / RATE
    print("5 kHz sine at +30 dB drive, strongest aliased component dB re the fundamental")
    print("key | peak dBFS | network, plug-in | network through hq_path | its gain: lines on the 5 kHz grid only | "
          "off it only | circuit (16 x) | exact stage at 8 x through the path's way down (its interpolation / "
          "ideal) | band-limited gain with the stage's lines (top line free / smallest) | the network's gain: "
          "strongest folded line dB re its mean")
    drive = 10 ** 1.5
    with open(os.path.join(common.HERE, "figures.json")) as f:
        measured = json.load(f)
    for key in keys:
        with open(os.path.join(common.HERE, "weights", "%s.json" % key)) as f:
            w = json.load(f)
        h_ideal = firwin(8 * 64 * HQ_FACTOR + 1, 22000.0, window=("kaiser", 10.0), fs=RATE * HQ_FACTOR)
        for peak in (-12.0, -24.0, -36.0):
            x = 10 ** (peak / 20) * np.sin(2 * np.pi * 5000.0 * t)
            g = gru_forward_np(w, key, x * drive, exact=True)
            full = hq_path(x, g)
            on, off = gain_lines_split(g)
            ref = evaluate.aliasing_db
            # the on / off parts' aliases against the whole product's fundamental
            fund = ref(full, 5000.0) - 10 * np.log10(_alias_power(full) + 1e-30)
            part = lambda v: 10 * np.log10(_alias_power(v) + 1e-30) + fund
            y = evaluate.target_for(key, x * drive, "a5k_%+.0f" % peak) / drive
            st_p = hq_decimate(stage_at_8x(key, hq_interpolate(x * drive)) / drive)
            st_i = hq_decimate(stage_at_8x(key, resample_poly(x * drive, HQ_FACTOR, 1, window=h_ideal)) / drive)
            bl1 = hq_path(x, band_limited_gain(x, y, weight_top=1.0))
            bl2 = hq_path(x, band_limited_gain(x, y))
            settled = g[RATE // 2:RATE // 2 + 9600]  # 200 periods of 48 samples: lines every 1 kHz on bins of 5 Hz
            G = np.abs(np.fft.rfft(settled))
            folded = 20 * np.log10(max(G[b * 200] for b in range(1, 25) if b % 5) / G[0])
            print("%s | %.0f | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f / %.1f | %.1f / %.1f | %.1f" % (
                key, peak, measured[key]["alias"]["%.0f" % peak][0], ref(full, 5000.0), part(hq_path(x, on)), part(hq_path(x, off)), ref(y, 5000.0),
                ref(st_p, 5000.0), ref(st_i, 5000.0), ref(bl1, 5000.0), ref(bl2, 5000.0), folded), flush=True)


def _alias_power(y, f0=5000.0):
    """The strongest aliased component's power, as evaluate.aliasing_db finds it (not normalised)."""
    seg = y[RATE // 2:RATE]
    sp = np.abs(np.fft.rfft(seg * np.blackman(len(seg)))) ** 2
    df = RATE / len(seg)
    pw = lambda f: np.sum(sp[int(round(f / df)) - 3:int(round(f / df)) + 4])
    return max(pw(f) for f in np.arange(1000.0, RATE / 2, 1000.0) if abs(f / f0 - round(f / f0)) > 1e-6)



def shares(keys, drive_db, top):
    """On the fine-tuner's validation items at one drive: the committed network's pooled ESR and
    the per-sample oracle's (limited to the committed gain range), then the items that hold most
    of the network's error energy, each with its own ESR and oracle, its share of the error and of
    the target, and the driven input's peak and crest factor (steady tones are near 1.4)."""
    import torch
    from ulvento import finetune
    torch.set_num_threads(1)
    for key in keys:
        rows, targets, lengths, meta = finetune.validation_set(key)
        net = finetune.from_weights(key)
        bound = gain_bound(key)[0]
        sel = [i for i, m in enumerate(meta) if m[0] == "esr" and float(m[1]) == drive_db]
        gd = 10 ** (drive_db / 20)
        with torch.no_grad():
            x = torch.from_numpy(rows[sel])
            y = np.concatenate([coupled((c * net(c)).numpy().astype(np.float64)) for c in torch.split(x, 24)])
        sk, res = 2048, []
        for r, i in zip(y, sel):
            n = lengths[i]
            t, xd = targets[i][:n], rows[i][:n].astype(np.float64)
            g = t * gd / np.where(np.abs(xd) > 1e-9, xd, 1e-9)
            e, eo = (np.sum(evaluate.pre(v[sk:] - t[sk:]) ** 2) for v in
                     (r[:n] / gd, xd * np.clip(g, -bound, bound) / gd))
            te = np.sum(evaluate.pre(t[sk:]) ** 2)
            res.append((e, eo, te, meta[i][2], np.max(np.abs(xd)), np.sqrt(np.mean(xd ** 2))))
        tot = [sum(v[j] for v in res) for j in range(3)]
        print("%s at %+.0f dB: %d items, network %.2f dB, oracle (committed range %.1f) %.2f dB" % (
            key, drive_db, len(res), 10 * np.log10(tot[0] / tot[2]), bound, 10 * np.log10(tot[1] / tot[2])))
        print("item | driven peak | crest | ESR dB | oracle dB | share of the error % (cumulative) | of the target %")
        cum = 0.0
        for e, eo, te, idx, pk, rms in sorted(res, key=lambda v: -v[0])[:top]:
            cum += e
            print("%s | %.2f | %.1f | %.1f | %.1f | %.1f (%.1f) | %.1f" % (
                idx, pk, pk / rms, 10 * np.log10(e / te), 10 * np.log10(eo / te + 1e-20), 100 * e / tot[0],
                100 * cum / tot[0], 100 * te / tot[2]), flush=True)


def linear_floor(keys, items):
    """The best fixed gain against the stage's small-signal response (the stage driven 40 dB
    down), its error over each drive's target energy; beside it the share of each drive's target
    that is not the small-signal response."""
    small = 10 ** (-40.0 / 20)
    for key in keys:
        sigs = [it["x"] / (10 ** (it["drive_db"] / 20)) for it in items]
        lin = [evaluate.target_for(key, s * small, "item%d_%+.0f" % (i, -40.0)) / small for i, s in enumerate(sigs)]
        p = np.concatenate([evaluate.pre(coupled(s)[2048:]) for s in sigs])
        ql = np.concatenate([evaluate.pre(y[2048:]) for y in lin])
        c = np.dot(p, ql) / np.dot(p, p)
        e_lin = np.sum((c * p - ql) ** 2)
        print("%s: drive | linear floor dB | share of the target beyond the small-signal response dB" % key)
        for ddb in evaluate.DRIVES_DB:
            gd = 10 ** (ddb / 20)
            q = np.concatenate([evaluate.pre(evaluate.target_for(key, s * gd, "item%d_%+.0f" % (i, ddb))[2048:] / gd)
                                for i, s in enumerate(sigs)])
            print("%+.0f | %.2f | %.2f" % (ddb, 10 * np.log10(e_lin / np.sum(q ** 2)),
                                           10 * np.log10(np.sum((q - ql) ** 2) / np.sum(q ** 2))), flush=True)



def hq_floor(keys, items, drives):
    """Per drive: ESR of the committed gains through the plug-in's high-quality path and through an
    ideal band-limited product, of the best fixed gain in both modes, and of the circuit's output
    through the path's own response (the path's 3-sample hold taken out, as the render tool does)."""
    import torch
    from ulvento import finetune
    torch.set_num_threads(1)
    lat = 3
    adv = lambda v: np.concatenate([v[lat:], np.zeros(lat)])
    sk = 2048
    for key in keys:
        net = finetune.from_weights(key)
        print("%s: drive | network standard | network through hq_path | network, ideal long filters | "
              "fixed gain standard | fixed gain through hq_path | circuit output through hq_path" % key)
        for ddb in drives:
            gd = 10 ** (ddb / 20)
            num, den = np.zeros(3), 0.0
            parts = {"std": [], "hq": []}
            q, lin = [], 0.0
            for i, it in enumerate(items):
                s = it["x"] / (10 ** (it["drive_db"] / 20))
                y = evaluate.target_for(key, s * gd, "item%d_%+.0f" % (i, ddb)) / gd
                with torch.no_grad():
                    g = net(torch.from_numpy((s * gd).astype(np.float32))[None])[0].numpy().astype(np.float64)
                for j, o in enumerate((coupled(s * g), coupled(adv(hq_path(s, g))), coupled(hq_product(s, g)))):
                    num[j] += np.sum(evaluate.pre(o[sk:] - y[sk:]) ** 2)
                den += np.sum(evaluate.pre(y[sk:]) ** 2)
                lin += np.sum(evaluate.pre(adv(hq_path(y, np.ones_like(y)))[sk:] - y[sk:]) ** 2)
                parts["std"].append(evaluate.pre(coupled(s)[sk:]))
                parts["hq"].append(evaluate.pre(coupled(adv(hq_path(s, np.ones_like(s))))[sk:]))
                q.append(evaluate.pre(y[sk:]))
            q = np.concatenate(q)
            fixed = []
            for m in ("std", "hq"):
                p = np.concatenate(parts[m])
                c = np.dot(p, q) / np.dot(p, p)
                fixed.append(np.sum((c * p - q) ** 2))
            v = 10 * np.log10(np.array(list(num) + fixed + [lin]) / den + 1e-20)
            print("%+.0f | %s" % (ddb, " | ".join("%.2f" % a for a in v)), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--keys", nargs="*", default=list(common.KEYS))
    ap.add_argument("--speech", type=int, default=6)
    ap.add_argument("--synth", type=int, default=9)
    ap.add_argument("--single-gain", action="store_true", help="only the best fixed gain per drive")
    ap.add_argument("--linear-floor", action="store_true", help="only the small-signal response's share of the floor")
    ap.add_argument("--hq-alias", action="store_true", help="only the high-quality path's aliasing, taken apart")
    ap.add_argument("--hq-floor", action="store_true", help="only what the high-quality path leaves per drive")
    ap.add_argument("--drives", type=float, nargs="*", default=[-20.0, 0.0, 10.0, 20.0], help="drives of --hq-floor")
    ap.add_argument("--shares", type=float, metavar="DRIVE_DB", help="only the validation items that hold "
                    "the network's error at this drive, beside the per-sample oracle")
    ap.add_argument("--top", type=int, default=12, help="items listed by --shares")
    args = ap.parse_args()
    if args.shares is not None:
        shares(args.keys, args.shares, args.top)
        return
    if args.hq_alias:
        hq_alias(args.keys)
        return
    items = common.make_items(seed=7000, held_out=True, n_speech=args.speech, n_synth=args.synth, seconds=1.0)
    if args.linear_floor:
        linear_floor(args.keys, items)
        return
    if args.hq_floor:
        hq_floor(args.keys, items, args.drives)
        return
    if args.single_gain:
        for key in args.keys:
            print("%s: drive | best fixed gain | its ESR dB" % key)
            for ddb in evaluate.DRIVES_DB:
                gd = 10 ** (ddb / 20)
                pairs = []
                for i, it in enumerate(items):
                    s = it["x"] / (10 ** (it["drive_db"] / 20))
                    pairs.append((s, evaluate.target_for(key, s * gd, "item%d_%+.0f" % (i, ddb)) / gd))
                c, e = single_gain(pairs)
                print("%+.0f | %.4f | %.2f" % (ddb, c, e), flush=True)
        return
    for key in args.keys:
        g_net, g_max = gain_bound(key)
        print("%s: largest |gain| of the committed weights %.1f, with every output weight at its bound %.1f"
              % (key, g_net, g_max))
        print("drive | oracle std (committed bound) | oracle std (weight bound) | oracle std (unbounded) | "
              "oracle HQ (committed bound) | gain needed: 99.9th percentile |g| | share of samples |g| > committed bound")
        for ddb in evaluate.DRIVES_DB:
            gd = 10 ** (ddb / 20)
            num = np.zeros(4)
            den = 0.0
            gs = []
            for i, it in enumerate(items):
                s = it["x"] / (10 ** (it["drive_db"] / 20))
                y = evaluate.target_for(key, s * gd, "item%d_%+.0f" % (i, ddb)) / gd
                safe = np.where(np.abs(s) > 1e-9, s, 1e-9)
                g = y / safe
                gs.append(g[2048:])
                sk = 2048
                den += np.sum(evaluate.pre(y[sk:]) ** 2)
                for j, bound in enumerate((g_net, g_max, np.inf)):
                    yo = s * np.clip(g, -bound, bound)
                    num[j] += np.sum(evaluate.pre(yo[sk:] - y[sk:]) ** 2)
                # the HQ form with the same per-sample gains as the first column
                yq = hq_product(s, np.clip(g, -g_net, g_net))
                num[3] += np.sum(evaluate.pre(yq[sk:] - y[sk:]) ** 2)
            gs = np.abs(np.concatenate(gs))
            v = 10 * np.log10(num / den + 1e-20)
            print("%+.0f | %.1f | %.1f | %.1f | %.1f | %.2f | %.4f" % (
                ddb, v[0], v[1], v[2], v[3], np.percentile(gs, 99.9), np.mean(gs > g_net)), flush=True)


if __name__ == "__main__":
    main()
