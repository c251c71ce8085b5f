#!/usr/bin/python3
"""Trains one of the reverb remover's five network variants.

    training/brisquelpro/train.py --variant 0 --minutes 60
    training/brisquelpro/train.py --variant 2 --init 0 --minutes 12   # fine-tune from variant 0

Variants: 0 all room sizes (output for the middle of the five input frames),
1 small, 2 medium, 3 large rooms, 4 all room sizes without look-ahead (output
for the newest frame). Checkpoints go to training/runs/brisquelpro/variant<N>/;
a run resumes from its checkpoint. `--export` writes the model text and the
reference cases after training (see export.py).

Target, per band b at the output frame o: T = max(0, ln Y - ln D) with Y the
reverberant and D the dry-reference band means (engine units). With the
controls s = sensitivity/100 and m = reduction/100 of the sequence the network
learns e = min(m * L_MAX, (s / 0.75) * T): Sensitivity scales how much of the
detected reverberation is removed (0.75 = all of it), Reduction caps the depth.
"""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import argparse
import glob
import json
import os
import sys
import time

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from qvnn import trainloop as qt  # noqa: E402
from qvnn.trainloop import save as save_checkpoint  # noqa: E402
from brisquelpro import dsp  # noqa: E402
from brisquelpro.model import build, forward_seq  # noqa: E402

DATA = os.path.join(os.path.dirname(HERE), "data", "brisquelpro")
RUNS = os.path.join(os.path.dirname(HERE), "runs", "brisquelpro")
L_MAX = 4.6            # deepest reduction the target asks for: 40 dB
S_DEFAULT = 0.75       # sensitivity at which the whole detected reverberation is removed
VARIANT_CLASSES = {0: ("small", "medium", "large"), 1: ("small",), 2: ("medium",), 3: ("large",),
                   4: ("small", "medium", "large")}
VARIANT_LOOKAHEAD = {0: 4, 1: 4, 2: 4, 3: 4, 4: 0}


def look_ahead(variant):
    return VARIANT_LOOKAHEAD[variant]


class Stream:
    def __init__(self, path):
        with np.load(path) as z:
            self.feats = z["feats"].astype(np.float32)
            self.dry = z["dry"].astype(np.float32)
            self.silent = z["silent"]
            self.rate = int(z["rate"])
            self.room_class = str(z["room_class"])
        self.n = len(self.feats)
        self.idx, self.evaluate, self.reset = dsp.holder_inputs(self.silent)
        self.reduction = np.maximum(self.feats - self.dry, 0.0)
        fmax = self.feats.max(axis=1, keepdims=True)
        self.weight = np.clip(1.0 + (self.feats - fmax) / 6.0, 0.1, 1.0)
        self.weight[np.all(self.feats <= dsp.FLOOR, axis=1)] = 0.0


def load_streams(classes, data_dir=DATA):
    paths = sorted(p for c in classes for p in glob.glob(os.path.join(data_dir, "train", "%s_*.npz" % c)))
    if not paths:
        raise SystemExit("no training streams under %s: run training/brisquelpro/dataset.py first" % data_dir)
    return [Stream(p) for p in paths]


def target_rule(s, m, reduction):
    """The band target for sensitivity s and reduction m given the detected reduction (nepers)."""
    return np.minimum(m * L_MAX, (s / S_DEFAULT) * reduction)


EXTREME_SHARE = 0.3     # sequences drawn at the control extremes, where the target is (almost) zero


def draw_controls(rng, extreme_share=EXTREME_SHARE):
    """Sensitivity s and reduction m of a sequence. A share of the draws sits at the extremes:
    half with s = 0 or just above (nothing detected is removed), half with m in [0.01, 0.1]
    (a shallow cap); the rest as the plain draw below."""
    if rng.random() < extreme_share:
        if rng.random() < 0.5:
            s = 0.0 if rng.random() < 0.5 else rng.uniform(0.0, 0.05)
            m = 1.0 if rng.random() < 0.5 else rng.uniform(0.005, 1.0)
        else:
            s = S_DEFAULT if rng.random() < 0.4 else rng.uniform(0.0, 1.2)
            m = 0.01 if rng.random() < 0.25 else rng.uniform(0.01, 0.1)
        return s, m
    s = S_DEFAULT if rng.random() < 0.4 else rng.uniform(0.0, 1.2)
    r = rng.random()
    m = 1.0 if r < 0.5 else (rng.uniform(0.005, 0.1) if r < 0.6 else rng.uniform(0.005, 1.0))
    return s, m


class Lanes:
    """B parallel readers over the streams; each carries its position, its controls and its state."""

    def __init__(self, streams, batch, steps, lookahead, rng, draw=None, rule=None):
        """`draw(rng)` gives a sequence's controls (s, m), `rule(s, m, reduction)` its target from the
        bands' detected reduction; both default to this product's. After `next_batch`, `evaluated`
        [B, T] says which hops the holder evaluated and `frame_weight` [B, T, 128] is the loss
        weight of each output frame whether or not its hop was evaluated."""
        self.streams, self.batch, self.steps, self.lookahead, self.rng = streams, batch, steps, lookahead, rng
        self.draw = draw or draw_controls
        self.rule = rule or target_rule
        self.evaluated = self.frame_weight = None
        self.lane = [self._fresh() for _ in range(batch)]

    def _fresh(self):
        k = int(self.rng.integers(len(self.streams)))
        st = self.streams[k]
        start = int(self.rng.integers(0, max(1, st.n - self.steps)))
        if self.rng.random() < 0.3:
            start = 0
        s, m = self.draw(self.rng)
        return dict(k=k, pos=start, start=start, s=s, m=m, fresh=True)

    def next_batch(self):
        B, T, L = self.batch, self.steps, self.lookahead
        frames = np.full((B, T, 5, dsp.BANDS), dsp.FLOOR, np.float32)
        target = np.zeros((B, T, dsp.BANDS), np.float32)
        weight = np.zeros((B, T, dsp.BANDS), np.float32)
        sens = np.zeros((B, T), np.float32)
        red = np.zeros((B, T), np.float32)
        reset = np.zeros((B, T), np.float32)
        self.evaluated = np.zeros((B, T), bool)
        self.frame_weight = np.zeros((B, T, dsp.BANDS), np.float32)
        for b in range(B):
            ln = self.lane[b]
            st = self.streams[ln["k"]]
            if ln["pos"] + T > st.n:
                ln = self.lane[b] = self._fresh()
                st = self.streams[ln["k"]]
            elif self.rng.random() < 0.25:
                ln["s"], ln["m"] = self.draw(self.rng)
            p = ln["pos"]
            sl = slice(p, p + T)
            idx = st.idx[sl].copy()
            idx[idx < ln["start"]] = -1          # a fresh lane starts like a holder after reset
            ok = idx >= 0
            frames[b][ok] = st.feats[idx[ok]]
            o = np.arange(p, p + T) - L
            valid = st.evaluate[sl] & (o >= ln["start"])
            oc = np.maximum(o, 0)
            target[b] = self.rule(ln["s"], ln["m"], st.reduction[oc])
            weight[b] = st.weight[oc] * valid[:, None]
            self.evaluated[b] = st.evaluate[sl]
            self.frame_weight[b] = st.weight[oc] * (o >= ln["start"])[:, None]
            sens[b] = ln["s"]
            red[b] = ln["m"]
            reset[b] = st.reset[sl]
            if ln["fresh"]:
                reset[b, 0] = 1.0
                ln["fresh"] = False
            ln["pos"] = p + T
        t = torch.from_numpy
        return t(frames), t(sens), t(red), t(reset), t(target), t(weight)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--variant", type=int, required=True, choices=range(5))
    ap.add_argument("--minutes", type=float, default=60.0, help="wall-clock training budget")
    ap.add_argument("--init", type=int, default=None, help="start from this variant's checkpoint")
    ap.add_argument("--init-text", default=None,
                    help="start from this model text (e.g. the committed models/brisquelpro/variant<N>.json)")
    ap.add_argument("--lr", type=float, default=None)
    ap.add_argument("--batch", type=int, default=32)
    ap.add_argument("--steps", type=int, default=64, help="hops per truncated back-propagation chunk")
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--data", default=DATA)
    ap.add_argument("--runs", default=RUNS)
    ap.add_argument("--max-iters", type=int, default=None)
    ap.add_argument("--export", action="store_true", help="export the model text when done")
    args = ap.parse_args()

    torch.set_num_threads(args.threads)
    seed = args.seed if args.seed is not None else 1234 + args.variant
    torch.manual_seed(seed)
    rng = np.random.default_rng(seed)
    run_dir = os.path.join(args.runs, "variant%d" % args.variant)
    os.makedirs(run_dir, exist_ok=True)
    ckpt = os.path.join(run_dir, "checkpoint.pt")

    model = build()
    tuning = args.init is not None or args.init_text is not None
    lr = args.lr if args.lr is not None else (3e-4 if tuning else 1e-3)
    opt = torch.optim.Adam(model.parameters(), lr=lr)
    state = dict(iteration=0, seconds=0.0, hops=0, history=[])
    resumed = qt.resume(ckpt, model, opt)
    if resumed:
        state = resumed
    elif args.init is not None:
        init_path = os.path.join(args.runs, "variant%d" % args.init, "checkpoint.pt")
        if not os.path.exists(init_path):
            raise SystemExit("no checkpoint of variant %d at %s: train it first" % (args.init, init_path))
        c = torch.load(init_path)
        model.load_state_dict(c["model"])
        print("initialised from variant %d" % args.init, flush=True)
    elif args.init_text is not None:
        from brisquelpro.export_variant import load_text
        if not os.path.exists(args.init_text):
            raise SystemExit("no model text at %s" % args.init_text)
        model.load_state_dict(load_text(args.init_text).state_dict())
        print("initialised from %s" % args.init_text, flush=True)

    streams = load_streams(VARIANT_CLASSES[args.variant], args.data)
    print("%d streams, %d hops" % (len(streams), sum(s.n for s in streams)), flush=True)
    lanes = Lanes(streams, args.batch, args.steps, look_ahead(args.variant), rng)
    h1 = torch.zeros(args.batch, 128)
    h2 = torch.zeros(args.batch, 192)
    budget = args.minutes * 60.0
    t_start = time.time() - state["seconds"]
    running = None
    last_save = time.time()
    while True:
        elapsed = time.time() - t_start
        if elapsed >= budget or (args.max_iters is not None and state["iteration"] >= args.max_iters):
            break
        frac = elapsed / budget
        qt.set_lr(opt, lr, state["iteration"], frac, warm_up=0 if tuning else 100, floor=0.1)
        frames, sens, red, reset, target, weight = lanes.next_batch()
        out, h1n, h2n = forward_seq(model, frames, sens, red, h1, h2, reset)
        loss = (weight * (out - target) ** 2).sum() / weight.sum().clamp_min(1.0)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        opt.step()
        h1, h2 = h1n.detach(), h2n.detach()
        state["iteration"] += 1
        state["hops"] += args.batch * args.steps
        running = loss.item() if running is None else 0.98 * running + 0.02 * loss.item()
        if state["iteration"] % 25 == 0:
            state["seconds"] = time.time() - t_start
            state["history"].append((state["iteration"], state["seconds"], running))
            print("it %d  %.1f min  loss %.4f  lr %.2e" % (state["iteration"], state["seconds"] / 60, running,
                                                            opt.param_groups[0]["lr"]), flush=True)
        if time.time() - last_save > 120:
            state["seconds"] = time.time() - t_start
            save_checkpoint(ckpt, model, opt, state)
            last_save = time.time()
    state["seconds"] = time.time() - t_start
    save_checkpoint(ckpt, model, opt, state)
    with open(os.path.join(run_dir, "log.json"), "w") as f:
        json.dump(dict(variant=args.variant, iterations=state["iteration"], hops=state["hops"],
                       minutes=state["seconds"] / 60, loss=running, history=state["history"]), f)
    print("done: %d iterations, %d hops, loss %.4f" % (state["iteration"], state["hops"], running or float("nan")))
    if args.export:
        from brisquelpro.export_variant import export_variant
        export_variant(args.variant, model)


if __name__ == "__main__":
    main()
