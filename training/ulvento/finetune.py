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
    so this is the only place aliasing of the gain itself can be taught away.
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


def alias_term(net, rng, batch, burn=512, n=960):
    """Mean off-harmonic energy ratio of x * gain for steady driven sines (n samples, 50 Hz bins)."""
    m = rng.integers(20, 181, batch)            # f0 = 50 m Hz: 1 ... 9 kHz
    peak = np.exp(rng.uniform(np.log(1.0), np.log(16.0), batch))
    t = np.arange(burn + n)
    x = peak[:, None] * np.sin(2 * np.pi * m[:, None] * t[None, :] / n + rng.uniform(0, 6.3, (batch, 1)))
    xb = torch.from_numpy(x.astype(np.float32))
    y = (xb * net(xb))[:, burn:]
    y = y - y.mean(1, keepdim=True)
    sp = torch.fft.rfft(y, dim=1).abs() ** 2           # rectangular window: the sine is exactly periodic
    bins = np.arange(sp.shape[1])
    allowed = np.zeros(sp.shape, bool)
    for i, mi in enumerate(m):
        allowed[i, bins % mi == 0] = True
    allowed = torch.from_numpy(allowed)
    fund = sp[torch.arange(batch), torch.from_numpy(m)]
    off = torch.where(allowed, torch.zeros_like(sp), sp).sum(1)
    return (off / (fund + 1e-9)).mean()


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
    ap.add_argument("--init", help="weights file to start from (default: the committed weights/<key>.json)")
    args = ap.parse_args()

    x_all, y_all = load_data(args.key)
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
        half = args.batch // 2
        starts = np.concatenate([rng.integers(0, len(x_all) - seg, args.batch - half), rng.choice(loud, half)])
        xb = torch.from_numpy(np.stack([x_all[s:s + seg] for s in starts]))
        yb = torch.from_numpy(np.stack([y_all[s:s + seg] for s in starts]))
        pred = xb * net(xb)
        e = esr(pred[:, args.burn:], yb[:, args.burn:])
        a = alias_term(net, rng, args.alias_batch)
        loss = e + args.alias_weight * a
        opt.zero_grad()
        loss.backward()
        for name, p in net.mats().items():
            p.grad *= masks[name]
        torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
        opt.step()
        net.enforce()
        step += 1
        cur = np.array([e.item(), a.item()])
        avg = cur if avg is None else 0.97 * avg + 0.03 * cur
        if step % 50 == 0:
            print("step %d esr %.1f dB alias %.1f dB %.0fs" % (step, 10 * np.log10(avg[0] + 1e-12),
                                                              10 * np.log10(avg[1] + 1e-12), time.time() - t0), flush=True)
            with open(out, "w") as f:
                json.dump(net.export(), f)
    with open(out, "w") as f:
        json.dump(net.export(), f)
    print("written", out, flush=True)


if __name__ == "__main__":
    main()
