#!/usr/bin/python3
"""Continues training one tube network from its committed weights, aimed at the high drives.

    training/ulvento/finetune.py --key ovrand --minutes 20

Starts from training/ulvento/weights/<key>.json (given values and bound pins kept as they are)
and trains on:
  - the error-to-signal ratio against the circuit on the training stream, with half of every
    batch drawn from the loud stretches (driven peak above 1, the regions where the stage
    clips and the earlier run was weakest);
  - an aliasing term: steady sines (1 ... 9 kHz on a 50 Hz grid, driven to peaks of 1 ... 16)
    through the network; the energy of the product x * gain outside the harmonics of the
    sine (folded components and any sub-harmonic or chaotic motion), relative to the
    fundamental, is penalised. The gain is computed at 48 kHz in both of the plug-in's modes,
    so this is the only place aliasing of the gain itself can be taught away;
  - a harmonic-profile term: steady sines (200 Hz ... 4 kHz, driven peaks 0.02 ... 16) whose
    settled circuit output is simulated once (cached); the levels of H2 ... H5 of x * gain
    relative to the fundamental are held against the circuit's in dB (both floored at -90 dBc,
    so components far below audibility do not steer the fit).
The target is the circuit model as it stands in circuit.py (a fresh training stream is made
when the cached one was simulated at another rate).
Writes the candidate to training/data/ulvento/cand_<key>.json (same layout as weights/).
"""
import argparse
import json
import os
import sys
import time

import numpy as np
import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ulvento import common  # noqa: E402
from ulvento.train import TubeNet, esr, load_data  # noqa: E402

torch.set_num_threads(1)
RATE = common.RATE


def from_weights(key, path=None):
    with open(path or os.path.join(common.HERE, "weights", "%s.json" % key)) as f:
        d = json.load(f)
    net = TubeNet(key, 1)
    with torch.no_grad():
        for name, p in net.mats().items():
            p.copy_(torch.tensor(d[name], dtype=torch.float32).view_as(p))
    net.pins = {m: {int(k): v for k, v in pins.items()} for m, pins in d["pinned"].items()}
    net.enforce()
    return net


def loud_starts(x, seg, threshold=1.0):
    """Segment starts whose window holds driven samples above the threshold."""
    hop = 256
    peaks = np.maximum.reduceat(np.abs(x), np.arange(0, len(x), hop))
    idx = np.nonzero(peaks > threshold)[0] * hop
    return idx[(idx > seg) & (idx < len(x) - seg)] - seg // 2


ALIAS_N = 960


def alias_inputs(rng, batch, length):
    """Steady driven sines f0 = 50 m Hz, 1 ... 9 kHz (m cycles in the last ALIAS_N samples)."""
    m = rng.integers(20, 181, batch)
    peak = np.exp(rng.uniform(np.log(1.0), np.log(16.0), batch))
    t = np.arange(length)
    x = peak[:, None] * np.sin(2 * np.pi * m[:, None] * t[None, :] / ALIAS_N + rng.uniform(0, 6.3, (batch, 1)))
    return torch.from_numpy(x.astype(np.float32)), m


def alias_loss(y, m):
    """Mean off-harmonic energy ratio of the settled product y (rows: the sines of alias_inputs)."""
    y = y[:, -ALIAS_N:]
    y = y - y.mean(1, keepdim=True)
    sp = torch.fft.rfft(y, dim=1).abs() ** 2           # rectangular window: the sine is exactly periodic
    bins = np.arange(sp.shape[1])
    allowed = np.zeros(sp.shape, bool)
    for i, mi in enumerate(m):
        allowed[i, bins % mi == 0] = True
    allowed = torch.from_numpy(allowed)
    fund = sp[torch.arange(len(m)), torch.from_numpy(m)]
    off = torch.where(allowed, torch.zeros_like(sp), sp).sum(1)
    return (off / (fund + 1e-9)).mean()


HARM_N = 960
HARM_KEEP = 4096  # samples of each settled sine kept for the network (its own settling included)
HARM_FLOOR_DB = -90.0


def harmonic_bank(key, count=120, seed=11):
    """Steady sines f0 = 50 m Hz (m cycles in HARM_N samples) with the circuit's settled output."""
    from ulvento import circuit
    path = os.path.join(common.DATA, "harm_%s_%dx.npz" % (key, circuit.OVERSAMPLE))
    if not os.path.exists(path):
        rng = np.random.default_rng(seed)
        m = rng.integers(4, 81, count)
        peak = np.exp(rng.uniform(np.log(0.02), np.log(16.0), count))
        settle = RATE // 3
        t = np.arange(settle + HARM_N)
        xs, levels = [], []
        for mi, pk in zip(m, peak):
            x = pk * np.sin(2 * np.pi * mi * t / HARM_N)
            y = circuit.process(key, x)[-HARM_N:]
            sp = np.abs(np.fft.rfft(y - y.mean())) ** 2
            levels.append(10 * np.log10(sp[mi * np.arange(2, 6)] / sp[mi] + 1e-30))
            xs.append(x[-HARM_KEEP:])
        np.savez(path, m=m, x=np.array(xs, np.float32), levels=np.array(levels, np.float32))
    z = np.load(path)
    return z["m"], z["x"], z["levels"]


def harmonic_inputs(bank, rng, batch, length):
    m_all, x_all, lev_all = bank
    pick = rng.choice(len(m_all), batch, replace=False)
    return torch.from_numpy(x_all[pick][:, -length:]), pick


def harmonic_loss(y, bank, pick):
    """Mean squared difference (in units of 10 dB) of H2 ... H5 re the fundamental against the circuit."""
    m_all, _, lev_all = bank
    m = torch.from_numpy(m_all[pick].astype(np.int64))
    y = y[:, -HARM_N:]
    y = y - y.mean(1, keepdim=True)
    sp = torch.fft.rfft(y, dim=1).abs() ** 2
    rows = torch.arange(len(pick))
    fund = sp[rows, m]
    lev = torch.stack([10 * torch.log10(sp[rows, k * m] / (fund + 1e-20) + 1e-20) for k in range(2, 6)], 1)
    ref = torch.from_numpy(lev_all[pick])
    d = torch.clamp(lev, min=HARM_FLOOR_DB) - torch.clamp(ref, min=HARM_FLOOR_DB)
    return ((d / 10.0) ** 2).mean()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--key", required=True, choices=common.KEYS)
    ap.add_argument("--minutes", type=float, default=20.0)
    ap.add_argument("--seed", type=int, default=3)
    ap.add_argument("--batch", type=int, default=24)
    ap.add_argument("--burn", type=int, default=512)
    ap.add_argument("--length", type=int, default=1536)
    ap.add_argument("--lr", type=float, default=1e-3)
    ap.add_argument("--alias-weight", type=float, default=1.0)
    ap.add_argument("--alias-batch", type=int, default=8)
    ap.add_argument("--harm-weight", type=float, default=0.0)
    ap.add_argument("--harm-batch", type=int, default=8)
    ap.add_argument("--loud-fraction", type=float, default=0.5)
    ap.add_argument("--snap-every", type=int, default=200, help="keep a numbered copy of the candidate this often")
    ap.add_argument("--init", help="weights file to start from (default: the committed weights/<key>.json)")
    args = ap.parse_args()

    x_all, y_all = load_data(args.key)
    bank = harmonic_bank(args.key) if args.harm_weight > 0 else None
    rng = np.random.default_rng(args.seed)
    net = from_weights(args.key, args.init)
    masks = net.masks()
    seg = args.burn + args.length
    loud = loud_starts(x_all, seg)
    print("material %.1f s, loud windows %d" % (len(x_all) / RATE, len(loud)), flush=True)
    opt = torch.optim.Adam(net.parameters(), lr=args.lr)
    t0, budget, step = time.time(), args.minutes * 60.0, 0
    avg = None
    out = os.path.join(common.DATA, "cand_%s.json" % args.key)
    while time.time() - t0 < budget:
        frac = (time.time() - t0) / budget
        for gp in opt.param_groups:
            gp["lr"] = args.lr * (0.1 ** max(0.0, (frac - 0.4) / 0.6))
        half = int(round(args.batch * args.loud_fraction))
        starts = np.concatenate([rng.integers(0, len(x_all) - seg, args.batch - half), rng.choice(loud, half)])
        xb = torch.from_numpy(np.stack([x_all[s:s + seg] for s in starts]))
        yb = torch.from_numpy(np.stack([y_all[s:s + seg] for s in starts]))
        # one pass of the network over the stream windows, the aliasing sines and the harmonic
        # sines together (the recurrence is sequential in time, so one pass of 2048 steps costs
        # about as much as three)
        xa, ma = alias_inputs(rng, args.alias_batch, seg)
        parts = [xb, xa]
        if bank is not None:
            xh, pick = harmonic_inputs(bank, rng, args.harm_batch, seg)
            parts.append(xh)
        xall = torch.cat(parts)
        pall = xall * net(xall)
        nb, na = len(xb), len(xa)
        e = esr(pall[:nb, args.burn:], yb[:, args.burn:])
        a = alias_loss(pall[nb:nb + na], ma)
        hm = harmonic_loss(pall[nb + na:], bank, pick) if bank is not None else torch.zeros(())
        loss = e + args.alias_weight * a + args.harm_weight * hm
        opt.zero_grad()
        loss.backward()
        for name, p in net.mats().items():
            p.grad *= masks[name]
        torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
        opt.step()
        net.enforce()
        step += 1
        cur = np.array([e.item(), a.item(), hm.item()])
        avg = cur if avg is None else 0.97 * avg + 0.03 * cur
        if step % 50 == 0:
            print("step %d esr %.1f dB alias %.1f dB harm %.2f (rms %.1f dB) %.0fs" % (
                step, 10 * np.log10(avg[0] + 1e-12), 10 * np.log10(avg[1] + 1e-12), avg[2],
                10 * np.sqrt(avg[2]), time.time() - t0), flush=True)
            with open(out, "w") as f:
                json.dump(net.export(), f)
            if step % args.snap_every == 0:
                with open(out.replace(".json", "_%d.json" % step), "w") as f:
                    json.dump(net.export(), f)
    with open(out, "w") as f:
        json.dump(net.export(), f)
    print("written", out, flush=True)


if __name__ == "__main__":
    main()
