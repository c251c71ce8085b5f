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
import signal
import sys
import time

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from qvnn import trainloop as qt  # noqa: E402
from qvnn.trainloop import save as save_checkpoint  # noqa: E402
from brisquelpro import dsp  # noqa: E402
from brisquelpro.model import build, forward_seq, front, back, FRONT  # noqa: E402
from brisquelpro import path as epath  # noqa: E402

DATA = os.path.join(os.path.dirname(HERE), "data", "brisquelpro")
RUNS = os.path.join(os.path.dirname(HERE), "runs", "brisquelpro")
L_MAX = 4.6            # deepest reduction the target asks for: 40 dB
S_DEFAULT = 0.75       # sensitivity at which the whole detected reverberation is removed
VARIANT_CLASSES = {0: ("small", "medium", "large"), 1: ("small",), 2: ("medium",), 3: ("large",),
                   4: ("small", "medium", "large")}
# validation room classes of each variant (dataset.HELDOUT_CLASSES) besides dry speech
VAL_CLASSES = {0: ("very small", "small", "medium", "large", "dry"), 1: ("very small", "small", "dry"),
               2: ("medium", "dry"), 3: ("large", "dry"), 4: ("very small", "small", "medium", "large", "dry")}

class Stream:
    def __init__(self, path):
        with np.load(path) as z:
            self.feats = z["feats"].astype(np.float32)
            self.dry = z["dry"].astype(np.float32)
            self.silent = z["silent"]
            self.rate = int(z["rate"])
            self.room_class = str(z["room_class"])
            # the rooms the stream was built from: cls, kind, rt60 and their sample span (start, length)
            self.rooms = json.loads(str(z["rooms"])) if "rooms" in z.files else []
        self.n = len(self.feats)
        self.idx, self.evaluate, self.reset = dsp.holder_inputs(self.silent)

    # The detected reduction and the loss weight of frames, computed where they are read (kept for
    # every hop they would double the memory of a run's streams).
    def reduction_at(self, i):
        return np.maximum(self.feats[i] - self.dry[i], 0.0)

    def weight_at(self, i):
        f = self.feats[i]
        w = np.clip(1.0 + (f - f.max(axis=-1, keepdims=True)) / 6.0, 0.1, 1.0)
        w[np.all(f <= dsp.FLOOR, axis=-1)] = 0.0
        return w

    @property
    def reduction(self):
        return self.reduction_at(slice(None))

    @property
    def weight(self):
        return self.weight_at(slice(None))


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
        return self._fresh_in(int(self.rng.integers(len(self.streams))))

    def _fresh_in(self, k):
        """A fresh lane anywhere in stream k (at its start 30 % of the time), reading to its end."""
        st = self.streams[k]
        start = int(self.rng.integers(0, max(1, st.n - self.steps)))
        if self.rng.random() < 0.3:
            start = 0
        return self._lane(k, start, st.n)

    def _lane(self, k, start, end):
        """A fresh lane in stream k from hop `start`, refreshed before it would read past hop `end`."""
        s, m = self.draw(self.rng)
        return dict(k=k, pos=start, start=start, s=s, m=m, fresh=True, end=end)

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
            if ln["pos"] + T > ln["end"]:     # a lane may end before its stream does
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
            target[b] = self.rule(ln["s"], ln["m"], st.reduction_at(oc))
            w_o = st.weight_at(oc)
            weight[b] = w_o * valid[:, None]
            self.evaluated[b] = st.evaluate[sl]
            self.frame_weight[b] = w_o * (o >= ln["start"])[:, None]
            sens[b] = ln["s"]
            red[b] = ln["m"]
            reset[b] = st.reset[sl]
            if ln["fresh"]:
                reset[b, 0] = 1.0
                ln["fresh"] = False
            ln["pos"] = p + T
        t = torch.from_numpy
        return t(frames), t(sens), t(red), t(reset), t(target), t(weight)


def output_frames(lanes):
    """For the last batch: band log means of the reverberant and of the dry-reference frame each
    hop corrects [B, T, 128], and whether that frame lies inside the lane's sequence [B, T]."""
    T, L = lanes.steps, lanes.lookahead
    rev = np.full((lanes.batch, T, dsp.BANDS), dsp.FLOOR, np.float32)
    dry = np.full((lanes.batch, T, dsp.BANDS), dsp.FLOOR, np.float32)
    inside = np.zeros((lanes.batch, T), np.float32)
    for b, ln in enumerate(lanes.lane):
        st = lanes.streams[ln["k"]]
        o = np.arange(ln["pos"] - T, ln["pos"]) - L
        inside[b] = o >= ln["start"]
        oc = np.maximum(o, 0)
        rev[b] = st.feats[oc]
        dry[b] = st.dry[oc]
    return rev, dry, inside


def band_loss(out, target, weight, evaluated, off, margin, off_weight):
    """Squared error of the raw band outputs. With margin > 0, a band whose target is 0 only asks
    the output to stay below -margin (at full weight at every evaluated hop, loud or quiet), and
    in lanes at the control extremes (`off`, [B]) `off_weight` times as strongly: after the
    engine's clip at 0 a zero target then reliably gives no cut."""
    if margin <= 0:
        return (weight * (out - target) ** 2).sum() / weight.sum().clamp_min(1.0)
    zero = target <= 0
    ev = torch.from_numpy(evaluated.astype(np.float32))[..., None].expand_as(weight)
    w = torch.where(zero, ev, weight)
    lane_off = torch.from_numpy(off)[:, None, None].expand_as(out)
    w = torch.where(lane_off & zero, w * off_weight, w)
    err = torch.where(zero, torch.relu(out + margin), out - target)
    return (w * err ** 2).sum() / w.sum().clamp_min(1.0)


# ---------------------------------------------------------------------------
# Validation: clips with the training voices and vocabulary, new sentences and rooms (never the
# held-out test clips), through the Python copy of the engine path.

def validation_figures(model, variant, clips):
    from brisquelpro import evaluate as ev
    gains, lates, per_cls, dry_level, dry_lsc = [], [], {}, [], []
    for c in clips:
        y = ev.process_python(model, variant, c["rev"])
        if c["cls"] == "dry":
            dry_level.append(10 * np.log10(np.sum(y ** 2) / np.sum(c["rev"] ** 2)))
            e, r = ev.band_db(y), ev.band_db(c["rev"])
            act = r.max(axis=1) > r.max() - 50
            dry_lsc.append(float(np.mean(np.sqrt(np.mean((e[act] - r[act]) ** 2, axis=1)))))
            continue
        g = ev.si_sdr(y, c["dry"]) - ev.si_sdr(c["rev"], c["dry"])
        per_cls.setdefault(c["cls"], []).append(g)
        w = ev.word_end_windows(c["src"])
        if w:
            lates.append(10 * np.log10(ev.late_energy(y, w) / ev.late_energy(c["rev"], w)))
    cls_means = {k: float(np.mean(v)) for k, v in per_cls.items()}
    return dict(gain=float(np.mean(list(cls_means.values()))), worst=min(cls_means.values()),
                late=float(np.mean(lates)) if lates else 0.0,
                dry=float(np.mean(dry_level)) if dry_level else 0.0,
                lsc=float(np.mean(dry_lsc)) if dry_lsc else 0.0, classes=cls_means)


def validation_score(f, late_goal=None, late_penalty=0.25):
    """Higher is better: mean SI-SDR gain over the room classes, with penalties for a class below
    0 dB, a dry-speech level change beyond 0.25 dB or log-spectral change beyond 0.8 dB, and
    (given the goal) `late_penalty` per dB of late reverberation removed short of `late_goal` dB."""
    late = 0.0 if late_goal is None else late_penalty * max(0.0, f["late"] - late_goal)
    return (f["gain"] + 0.5 * min(0.0, f["worst"]) - 2.0 * max(0.0, abs(f["dry"]) - 0.25)
            - 1.0 * max(0.0, f["lsc"] - 0.8) - late)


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
    ap.add_argument("--extra-data", action="append", default=[],
                    help="a further folder of streams (dataset.py --more) whose train/ streams of the variant's "
                         "classes are drawn beside --data's; may be given more than once")
    ap.add_argument("--all-classes-data", action="append", default=[],
                    help="a further folder of streams whose train/ streams of every room class are drawn (e.g. the "
                         "real-voice streams, whose dry and very small segments serve every variant)")
    ap.add_argument("--runs", default=RUNS)
    ap.add_argument("--max-iters", type=int, default=None)
    ap.add_argument("--export", action="store_true", help="export the model text when done")
    ap.add_argument("--signal-weight", type=float, default=0.0,
                    help="weight of the loss on the corrected magnitudes after the engine path (path.signal_loss)")
    ap.add_argument("--margin", type=float, default=0.0,
                    help="zero targets ask for outputs below -margin (0: plain squared error)")
    ap.add_argument("--off-weight", type=float, default=4.0, help="weight of the margin in lanes at the extremes")
    ap.add_argument("--freeze-front", action="store_true",
                    help="keep the convolutional front end (frames -> 192 values) as initialised; train the rest")
    ap.add_argument("--front-lr", type=float, default=1.0,
                    help="learning rate of the convolutional front end relative to the rest")
    ap.add_argument("--late-weight", type=float, default=0.0,
                    help="weight of the loss that keeps late reverberation removed after the engine path "
                         "(path.late_loss)")
    ap.add_argument("--late-least", type=float, default=1.0,
                    help="bands count as late reverberation where the target is at least this (nepers)")
    ap.add_argument("--late-cap", type=float, default=2.0,
                    help="the late-reverberation loss asks for cuts up to this depth (nepers)")
    ap.add_argument("--tail-weight", type=float, default=0.0,
                    help="weight of the signal loss of the reverberation-dominated frames alone (path.tail_loss): "
                         "tails after words count as much as the speech before them")
    ap.add_argument("--tail-db", type=float, default=10.0,
                    help="a frame is reverberation-dominated where its dry-reference energy lies this many dB "
                         "below its reverberant energy")
    ap.add_argument("--average", type=float, default=0.0,
                    help="decay of a running average of the weights (e.g. 0.995; 0: none); where set, the "
                         "average is what is validated, kept as best.pt and exported")
    ap.add_argument("--val", default=None, help="validation clips (dataset.py --mixed: data/brisquelpro/mix/val)")
    ap.add_argument("--val-extra", action="append", default=[],
                    help="a further folder of validation clips (dataset.py --val-more) judged with --val's")
    ap.add_argument("--keep-validated", action="store_true",
                    help="keep every validated set of weights as val_<iteration>.pt beside best.pt (for choosing "
                         "or averaging afterwards)")
    ap.add_argument("--validate", type=float, default=5.0, help="minutes between validations")
    ap.add_argument("--late-goal", type=float, default=None, help="late reverberation (dB) below which the "
                    "validation score stops rewarding deeper removal")
    ap.add_argument("--late-penalty", type=float, default=0.25,
                    help="validation score lost per dB of late reverberation short of --late-goal")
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
    front_ids = {id(p) for n in FRONT for p in model.layer(n).parameters()}
    rest = [p for p in model.parameters() if id(p) not in front_ids]
    groups = [dict(params=rest, scale=1.0)]
    if not args.freeze_front:
        groups.append(dict(params=[p for p in model.parameters() if id(p) in front_ids], scale=args.front_lr))
    opt = torch.optim.Adam(groups, lr=lr)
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
    for extra in args.extra_data:
        streams += load_streams(VARIANT_CLASSES[args.variant], extra)
    for extra in args.all_classes_data:
        streams += load_streams(VARIANT_CLASSES[0], extra)
    print("%d streams, %d hops" % (len(streams), sum(s.n for s in streams)), flush=True)
    lanes = Lanes(streams, args.batch, args.steps, dsp.look_ahead(args.variant), rng)
    h1 = torch.zeros(args.batch, 128)
    h2 = torch.zeros(args.batch, 192)
    budget = args.minutes * 60.0
    t_start = time.time() - state["seconds"]
    running = sig_running = late_running = tail_running = None
    last_save = time.time()
    val_clips = []
    if args.val:
        from brisquelpro.dataset import load_clips
        val_clips = [c for d in [args.val] + args.val_extra for c in load_clips(d)
                     if c["cls"] in VAL_CLASSES[args.variant]]
    best_path = os.path.join(run_dir, "best.pt")
    state.setdefault("validation", [])
    state.setdefault("best", None)
    if state["best"] is not None:        # judged again by this run's rule (a resumed run may set another goal)
        state["best"]["score"] = validation_score(state["best"], args.late_goal, args.late_penalty)

    # what is validated, kept and exported where --average is set (qvnn.trainloop.RunningAverage)
    averaged = average = None
    if args.average > 0:
        average = qt.RunningAverage(model, build(), args.average, state.get("average"))
        averaged = average.net

    def save_run():
        if averaged is not None:
            state["average"] = averaged.state_dict()
        save_checkpoint(ckpt, model, opt, state)

    def judged():
        return averaged if averaged is not None else model

    def validate():
        if not val_clips:
            return
        net = judged()
        net.eval()
        with torch.no_grad():
            f = validation_figures(net, args.variant, val_clips)
        model.train()
        f.update(iteration=state["iteration"], minutes=state["seconds"] / 60,
                 score=validation_score(f, args.late_goal, args.late_penalty))
        state["validation"].append(f)
        if args.keep_validated:
            torch.save(dict(model=net.state_dict(), figures=f), os.path.join(run_dir, "val_%d.pt" % state["iteration"]))
        print("validation " + json.dumps({k: (round(v, 3) if isinstance(v, float) else v) for k, v in f.items()}),
              flush=True)
        if state["best"] is None or f["score"] > state["best"]["score"]:
            state["best"] = f
            torch.save(dict(model=net.state_dict(), figures=f), best_path + ".tmp")
            os.replace(best_path + ".tmp", best_path)

    if val_clips and not state["validation"]:
        validate()                     # the starting point is a candidate too
    last_val = time.time()
    stopping = []                      # SIGTERM ends the run after the current step, validated and saved
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    while True:
        elapsed = time.time() - t_start
        if (elapsed >= budget or stopping
                or (args.max_iters is not None and state["iteration"] >= args.max_iters)):
            break
        frac = elapsed / budget
        qt.set_lr(opt, lr, state["iteration"], frac, warm_up=0 if tuning else 100, floor=0.1)
        for g in opt.param_groups:
            g["lr"] *= g.get("scale", 1.0)
        frames, sens, red, reset, target, weight = lanes.next_batch()
        if args.freeze_front:
            with torch.no_grad():
                bott = front(model, frames)
            out, h1n, h2n = back(model, bott, sens, red, h1, h2, reset)
        else:
            out, h1n, h2n = forward_seq(model, frames, sens, red, h1, h2, reset)
        off = np.array([ln["s"] <= 0.05 or ln["m"] <= 0.1 for ln in lanes.lane])
        loss = band_loss(out, target, weight, lanes.evaluated, off, args.margin, args.off_weight)
        if args.signal_weight > 0 or args.late_weight > 0 or args.tail_weight > 0:
            rev, dry, inside = output_frames(lanes)
            want = rev - target.numpy()            # the frame lowered by the target of its controls
            est = epath.estimate(out, torch.from_numpy(lanes.evaluated.astype(np.float32)))
            l_sig = epath.signal_loss(est, torch.from_numpy(rev), torch.from_numpy(want), torch.from_numpy(inside))
            loss = loss + args.signal_weight * l_sig
            sig_running = l_sig.item() if sig_running is None else 0.98 * sig_running + 0.02 * l_sig.item()
            if args.tail_weight > 0:
                l_tail = epath.tail_loss(est, torch.from_numpy(rev), torch.from_numpy(want), torch.from_numpy(dry),
                                         torch.from_numpy(inside), args.tail_db)
                loss = loss + args.tail_weight * l_tail
                tail_running = (l_tail.item() if tail_running is None
                                else 0.98 * tail_running + 0.02 * l_tail.item())
            if args.late_weight > 0:
                fw = torch.from_numpy(lanes.frame_weight)
                l_late = epath.late_loss(est, target, fw, torch.from_numpy(inside), args.late_least,
                                          args.late_cap)
                loss = loss + args.late_weight * l_late
                late_running = (l_late.item() if late_running is None
                                else 0.98 * late_running + 0.02 * l_late.item())
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        opt.step()
        if average is not None:
            average.update()
        h1, h2 = h1n.detach(), h2n.detach()
        state["iteration"] += 1
        state["hops"] += args.batch * args.steps
        running = loss.item() if running is None else 0.98 * running + 0.02 * loss.item()
        if state["iteration"] % 25 == 0:
            state["seconds"] = time.time() - t_start
            state["history"].append((state["iteration"], state["seconds"], running))
            print("it %d  %.1f min  loss %.4f%s%s%s  lr %.2e" % (
                state["iteration"], state["seconds"] / 60, running,
                "  signal %.4f" % sig_running if sig_running is not None else "",
                "  late %.4f" % late_running if late_running is not None else "",
                "  tail %.4f" % tail_running if tail_running is not None else "",
                opt.param_groups[0]["lr"]), flush=True)
        if val_clips and time.time() - last_val > args.validate * 60:
            state["seconds"] = time.time() - t_start
            validate()
            save_run()
            last_val = last_save = time.time()
        if time.time() - last_save > 120:
            state["seconds"] = time.time() - t_start
            save_run()
            last_save = time.time()
    state["seconds"] = time.time() - t_start
    validate()
    save_run()
    with open(os.path.join(run_dir, "log.json"), "w") as f:
        json.dump(dict(variant=args.variant, iterations=state["iteration"], hops=state["hops"],
                       minutes=state["seconds"] / 60, loss=running, history=state["history"]), f)
    print("done: %d iterations, %d hops, loss %.4f" % (state["iteration"], state["hops"], running or float("nan")))
    if args.export:
        from brisquelpro.export_variant import export_variant
        export_variant(args.variant, judged())


if __name__ == "__main__":
    main()
