#!/usr/bin/python3
"""Trains one tube network (key brelmo, tavrim or ovrand) against its circuit model.

    training/ulvento/train.py --key brelmo --minutes 30

The network is the per-sample GRU-24 of the plug-in, held in the Keras layout (W [1,72],
U [24,72], b [72], wOut [24], gate blocks z, r, h; no recurrent bias). The given values stay
pinned after every step and every matrix is clamped into its bounds; late in the run the
largest and smallest free elements are pinned to the bounds so that each bound is attained.
The result goes to training/ulvento/weights/<key>.json (float32 values, row-by-row lists).
"""
import argparse
import json
import os
import sys
import time

import numpy as np
import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ulvento import circuit, common  # noqa: E402

torch.set_num_threads(1)


class TubeNet(torch.nn.Module):
    def __init__(self, key, seed):
        super().__init__()
        g = torch.Generator().manual_seed(seed)
        k = 1.0 / np.sqrt(24.0)
        self.key = key
        self.W = torch.nn.Parameter((torch.rand(1, 72, generator=g) * 2 - 1) * 1.0)
        self.U = torch.nn.Parameter((torch.rand(24, 72, generator=g) * 2 - 1) * k)
        self.b = torch.nn.Parameter((torch.rand(72, generator=g) * 2 - 1) * k)
        self.wOut = torch.nn.Parameter((torch.rand(24, generator=g) * 2 - 1) * k)
        self.s_in = circuit.INPUT_SCALE[key]
        self.s_out = circuit.OUTPUT_SCALE[key]
        self.pins = {m: dict(v) for m, v in common.PINNED[key].items()}
        self.enforce()

    def mats(self):
        return {"W": self.W, "U": self.U, "b": self.b, "wOut": self.wOut}

    @torch.no_grad()
    def enforce(self):
        for name, p in self.mats().items():
            lo, hi = common.BOUNDS[self.key][name]
            flat = p.view(-1)
            flat.clamp_(lo, hi)
            for idx, v in self.pins[name].items():
                flat[idx] = v

    @torch.no_grad()
    def pin_bounds(self):
        """Pins the largest and smallest free element of every matrix to its bounds."""
        for name, p in self.mats().items():
            lo, hi = common.BOUNDS[self.key][name]
            flat = p.view(-1)
            free = torch.ones_like(flat, dtype=torch.bool)
            for idx in self.pins[name]:
                free[idx] = False
            vals = self.pins[name].values()
            if not any(np.float32(v) == np.float32(hi) for v in vals):
                i = int(torch.where(free, flat, torch.full_like(flat, -1e9)).argmax())
                self.pins[name][i] = hi
                free[i] = False
            if not any(np.float32(v) == np.float32(lo) for v in vals):
                i = int(torch.where(free, flat, torch.full_like(flat, 1e9)).argmin())
                self.pins[name][i] = lo
        self.enforce()

    def masks(self):
        out = {}
        for name, p in self.mats().items():
            m = torch.ones(p.numel())
            for idx in self.pins[name]:
                m[idx] = 0.0
            out[name] = m.view_as(p)
        return out

    def forward(self, x):
        """x: [B, T] driven samples -> gains [B, T]."""
        u = 2.0 * torch.tanh(0.5 * self.s_in * x).unsqueeze(-1)
        W, U, b = self.W[0], self.U, self.b
        # torch gate order (r, z, n); ours (z, r, h)
        w_ih = torch.cat([W[24:48], W[0:24], W[48:72]]).unsqueeze(1)
        w_hh = torch.cat([U[:, 24:48].t(), U[:, 0:24].t(), U[:, 48:72].t()])
        b_ih = torch.cat([b[24:48], b[0:24], b[48:72]])
        b_hh = torch.zeros(72)
        h0 = torch.zeros(1, x.shape[0], 24)
        out, _ = torch._VF.gru(u, h0, [w_ih, w_hh, b_ih, b_hh], True, 1, 0.0, self.training, False, True)
        return self.s_out * (out @ self.wOut)

    def export(self):
        d = {"key": self.key, "inputScale": self.s_in, "outputScale": self.s_out}
        for name, p in self.mats().items():
            v = p.detach().numpy().astype(np.float32).reshape(-1)
            v[v == 0.0] = np.float32(1e-7)
            d[name] = [float("%.9g" % f) for f in v]
        d["pinned"] = {m: {str(k): v for k, v in pins.items()} for m, pins in self.pins.items()}
        return d


def pre_emphasis(v):
    return v[:, 1:] - 0.85 * v[:, :-1]


def esr(pred, target):
    e = pre_emphasis(pred - target)
    t = pre_emphasis(target)
    return ((e ** 2).sum(1) / ((t ** 2).sum(1) + 1e-9)).mean()


def train_path(key):
    """The cached training stream, per key and per simulation rate of the circuit."""
    return os.path.join(common.DATA, "train_%s_%dx.npz" % (key, circuit.OVERSAMPLE))


def load_data(key):
    path = train_path(key)
    if not os.path.exists(path):
        items = (common.make_items(seed=1000, held_out=False, n_speech=60, n_synth=150))
        # one stream with short gaps; the circuit state runs on through the whole stream
        xs = np.concatenate([np.concatenate([it["x"], np.zeros(256)]) for it in items])
        ys = circuit.process(key, xs)
        np.savez(path, x=xs.astype(np.float32), y=ys.astype(np.float32))
    z = np.load(path)
    return z["x"], z["y"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--key", required=True, choices=common.KEYS)
    ap.add_argument("--minutes", type=float, default=30.0)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--batch", type=int, default=32)
    ap.add_argument("--burn", type=int, default=512)
    ap.add_argument("--length", type=int, default=1024)
    ap.add_argument("--lr", type=float, default=3e-3)
    args = ap.parse_args()

    os.makedirs(common.DATA, exist_ok=True)
    x_all, y_all = load_data(args.key)
    print("material: %.1f s" % (len(x_all) / common.RATE), flush=True)
    rng = np.random.default_rng(args.seed)
    net = TubeNet(args.key, args.seed)
    ckpt = os.path.join(common.DATA, "ckpt_%s.pt" % args.key)
    if os.path.exists(ckpt):
        st = torch.load(ckpt)
        net.load_state_dict(st["model"])
        net.pins = st["pins"]
        print("resumed", flush=True)
    opt = torch.optim.Adam(net.parameters(), lr=args.lr)
    seg = args.burn + args.length
    t0 = time.time()
    budget = args.minutes * 60.0
    step = 0
    pinned_bounds = any(len(v) > len(common.PINNED[args.key][m]) for m, v in net.pins.items())
    masks = net.masks()
    avg = None
    while time.time() - t0 < budget:
        frac = (time.time() - t0) / budget
        if frac > 0.6 and not pinned_bounds:
            net.pin_bounds()
            masks = net.masks()
            pinned_bounds = True
            print("bounds pinned", flush=True)
        for gparam in opt.param_groups:
            gparam["lr"] = args.lr * (0.1 ** max(0.0, (frac - 0.5) * 2.0))
        starts = rng.integers(0, len(x_all) - seg, args.batch)
        xb = torch.from_numpy(np.stack([x_all[s:s + seg] for s in starts]))
        yb = torch.from_numpy(np.stack([y_all[s:s + seg] for s in starts]))
        g = net(xb)
        pred = xb * g
        loss = esr(pred[:, args.burn:], yb[:, args.burn:])
        opt.zero_grad()
        loss.backward()
        for name, p in net.mats().items():
            p.grad *= masks[name]
        torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
        opt.step()
        net.enforce()
        step += 1
        avg = loss.item() if avg is None else 0.98 * avg + 0.02 * loss.item()
        if step % 100 == 0:
            print("step %d esr %.4f (%.1f dB) %.0fs" % (step, avg, 10 * np.log10(avg + 1e-12), time.time() - t0),
                  flush=True)
            torch.save({"model": net.state_dict(), "pins": net.pins}, ckpt)
    if not pinned_bounds:
        net.pin_bounds()
    torch.save({"model": net.state_dict(), "pins": net.pins}, ckpt)
    out = os.path.join(common.HERE, "weights")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "%s.json" % args.key), "w") as f:
        json.dump(net.export(), f)
    print("written", flush=True)


if __name__ == "__main__":
    main()
