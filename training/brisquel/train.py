#!/usr/bin/python3
"""Trains one of Brisquel's three room networks ("small", "medium", "large").

    training/brisquel/train.py --room medium --init-text models/brisquelpro/variant2.json --minutes 22

The network is BrisquelPro's reverb architecture; the streams are BrisquelPro's training
streams of the room's size class (training/brisquelpro/dataset.py). What differs is the
meaning of the controls and the path after the network, which is Brisquel's (dsp.py):

Controls: s = Sensitivity/100 (default 0.5), r = Reduction/100 (default 1). With T the
detected reduction of a band (reverberant minus dry-reference log band mean, >= 0) the
target is   r * min(L_MAX, g(s) * T),   g(s) = 2s up to s = 0.5, then 1 + (s - 0.5),
so the default removes the detected reverberation, Sensitivity 100 removes 1.5 times it,
Sensitivity 0 and Reduction 0 remove nothing; the target rises with both controls.

Loss: the network's bands go through Brisquel's expansion, frequency smoothing, slew
limit, cap and floor at 0 (differentiable copy, estimate carried between chunks); the
resulting per-bin estimate is compared with the unsmoothed target (squared error,
weighted towards the loud bands of the corrected frame). A band loss keeps the raw output
near the target, and where the target is 0 only asks the output to stay below -MARGIN,
so that a zero target (Reduction 0, Sensitivity 0, dry speech) reliably leaves the signal
alone after the engine's smoothing.

Fine-tuning keeps the convolutional front end (frame features -> 192 values) of the
initial network and trains the recurrent layers and the output head (--train-front trains
everything): the front end is most of the cost per hop, and what changes from BrisquelPro
is the meaning of the controls and the path after the network.

Checkpoints: training/runs/brisquel/<room>/checkpoint.pt (latest, a run resumes from it)
and best.pt, the best on the validation clips (training voices, new sentences and rooms;
never the held-out test clips), judged every --validate minutes by `validation_score`.
"""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import argparse
import json
import math
import os
import sys
import time

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from brisquelpro import dsp as shared  # noqa: E402
from brisquelpro.model import build, front, back, FRONT  # noqa: E402
from qvnn import trainloop as qt  # noqa: E402
from brisquelpro.train import Lanes, load_streams, save_checkpoint, DATA as STREAMS  # noqa: E402
from brisquel import dsp  # noqa: E402
from brisquel.export import ROOMS, RUNS, export_room, load_best  # noqa: E402,F401

ROOT = os.path.dirname(os.path.dirname(HERE))
VAL = os.path.join(os.path.dirname(HERE), "data", "brisquel", "val")
PRO_VARIANT = {"small": 1, "medium": 2, "large": 3}     # BrisquelPro's network for the same rooms
L_MAX = 4.6
MARGIN = 0.3
OFF_MARGIN = 1.0
OFF_WEIGHT = 4.0
BAND_LOSS = 0.5
SIGNAL_LOSS = 0.0


def sensitivity_gain(s):
    s = np.asarray(s, np.float32)
    return np.where(s <= 0.5, 2.0 * s, 1.0 + (s - 0.5)).astype(np.float32)


def target_rule(s, r, detected):
    """Band target (nepers) for sensitivity s, reduction r (0..1) and detected reduction T."""
    return (r * np.minimum(L_MAX, sensitivity_gain(s) * detected)).astype(np.float32)


def output_frame_bands(lanes):
    """Band log means of the reverberant signal [B, T, 128] at the frame each hop of the last
    batch corrects (LOOK_AHEAD hops back), and whether that frame lies inside the lane's
    sequence [B, T]; read from the lanes' positions after `next_batch`."""
    T, L = lanes.steps, lanes.lookahead
    rev = np.full((lanes.batch, T, shared.BANDS), shared.FLOOR, np.float32)
    inside = np.zeros((lanes.batch, T), bool)
    for b, ln in enumerate(lanes.lane):
        st = lanes.streams[ln["k"]]
        o = np.arange(ln["pos"] - T, ln["pos"]) - L
        inside[b] = o >= ln["start"]
        rev[b] = st.feats[np.maximum(o, 0)]
    return rev, inside


def signal_loss(est, target, rev, inside):
    """Error of the corrected magnitudes against the ones the target asks for, in the linear
    domain: each bin's band mean magnitude A, lowered by the estimate, against A lowered by the
    target, squared and summed over the chunk, relative to the chunk's energy per lane. Unlike
    the log-domain losses this weighs each bin by its energy, as SI-SDR does: cutting into
    loud direct sound costs what it costs in the signal, a fraction of a neper in a quiet band
    next to nothing. [B, T, 395] estimates, [B, T, 128] targets and band log means, [B, T] mask."""
    a2 = np.exp(2.0 * dsp.expand(np.maximum(rev, shared.FLOOR))) * np.asarray(inside, np.float32)[..., None]
    a2[np.broadcast_to((rev <= shared.FLOOR)[..., shared.BIN_BAND], a2.shape)] = 0.0
    a2 = torch.from_numpy(a2.astype(np.float32))
    want = torch.exp(-torch.from_numpy(dsp.expand(target.numpy())))
    got = torch.exp(-est[..., :dsp.FEATURE_BINS])
    err = (a2 * (got - want) ** 2).sum(dim=(1, 2))
    energy = a2.sum(dim=(1, 2))
    live = energy > 0
    if not bool(live.any()):
        return est.sum() * 0.0
    return (err[live] / energy[live]).mean()


def draw_controls(rng):
    """(s, r) of a training sequence: the default often, both zero-target extremes exactly."""
    u = rng.random()
    if u < 0.35:
        return dsp.DEFAULT_SENSITIVITY, dsp.DEFAULT_REDUCTION
    if u < 0.50:
        return rng.uniform(0.0, 1.0), 0.0
    if u < 0.58:
        return 0.0, (1.0 if rng.random() < 0.5 else rng.uniform(0.0, 1.0))
    if u < 0.65:
        return rng.uniform(0.0, 1.0), rng.uniform(0.005, 0.1)
    return rng.uniform(0.0, 1.0), (1.0 if rng.random() < 0.5 else rng.uniform(0.0, 1.0))


def early_to_late_db(stream, a, b):
    """Early-to-late ratio (dB) of hops a..b of a stream: the dry reference's band energy against what
    the reverberant bands hold beyond it, over the frames that are not silent."""
    audible = ~stream.silent[a:b]
    early = np.exp(2.0 * stream.dry[a:b][audible].astype(np.float64)).sum()
    total = np.exp(2.0 * stream.feats[a:b][audible].astype(np.float64)).sum()
    return float(10.0 * np.log10(max(early, 1e-30) / max(total - early, 1e-30)))


def favoured_segments(streams, kinds, classes, min_rt60, max_ratio_db, min_hops):
    """The rooms of the streams, by their own records, of one of `kinds` and `classes` with RT60 >=
    min_rt60 and an early-to-late ratio <= max_ratio_db, at least min_hops long: (stream index,
    first hop, end hop) each."""
    out = []
    for k, st in enumerate(streams):
        for r in st.rooms:
            if r.get("kind") not in kinds or r.get("cls") not in classes or r["rt60"] < min_rt60:
                continue
            a = int(r["start"]) // shared.HOP
            b = min(st.n, (int(r["start"]) + int(r["length"])) // shared.HOP)
            if b - a >= min_hops and early_to_late_db(st, a, b) <= max_ratio_db:
                out.append((k, a, b))
    return out


class FavouredLanes(Lanes):
    """Lanes of which a share `share` start in one of the favoured segments (drawn by length) and end
    where it ends; the others are drawn as before, over the streams `own` (indices) only."""

    def __init__(self, streams, own, segments, share, *args, **kw):
        self.own, self.segments, self.share = list(own), list(segments), float(share)
        lengths = np.array([b - a for _, a, b in self.segments], np.float64)
        self.p = lengths / lengths.sum() if len(lengths) else None
        super().__init__(streams, *args, **kw)

    def _fresh(self):
        if self.segments and self.rng.random() < self.share:
            k, a, b = self.segments[int(self.rng.choice(len(self.segments), p=self.p))]
            start = a if self.rng.random() < 0.3 else int(self.rng.integers(a, max(a + 1, b - self.steps)))
            return self._lane(k, start, b)
        return self._fresh_in(self.own[int(self.rng.integers(len(self.own)))])


def loss_terms(out, est, target, weight, frame_weight, evaluated=None, off=None, off_margin=None, off_weight=None):
    """Estimate loss and band loss of one chunk (tensors; evaluated [B, T] bool array; off [B]
    bool, lanes at Reduction 0 or Sensitivity 0). Where the target is 0 the band loss applies
    at full weight at every evaluated hop, loud or quiet, so that a zero target gives no cut
    whatever the frame holds; in lanes that are off it asks for OFF_MARGIN below zero, OFF_WEIGHT
    times as strongly."""
    desired = torch.from_numpy(dsp.desired_estimate(target.numpy()))
    wb = torch.from_numpy(dsp.with_tail(dsp.expand(frame_weight)))
    wb[..., -1] *= 16.0
    l_est = (wb * (est - desired) ** 2).sum() / wb.sum().clamp_min(1.0)
    zero = target <= 0
    w = weight if evaluated is None else torch.where(
        zero, torch.from_numpy(np.asarray(evaluated, np.float32))[..., None].expand_as(weight), weight)
    margin = torch.full_like(out, MARGIN)
    if off is not None:
        lane_off = torch.from_numpy(np.asarray(off, bool))[:, None, None].expand_as(out)
        margin = torch.where(lane_off, torch.full_like(out, OFF_MARGIN if off_margin is None else off_margin), margin)
        w = torch.where(lane_off & zero, w * (OFF_WEIGHT if off_weight is None else off_weight), w)
    band_err = torch.where(zero, torch.relu(out + margin), out - target)
    l_band = (w * band_err ** 2).sum() / w.sum().clamp_min(1.0)
    return l_est, l_band


# ---------------------------------------------------------------------------
# Validation (and the held-out evaluation, which uses the same processing)

def network_bands(model, x, settings):
    """Holder over signal x for each (sensitivity, reduction) of `settings`: band outputs
    [K, hops, 128] and whether each hop was evaluated. The front end runs once."""
    mag, _ = shared.analyse(x)
    feats, silent = shared.band_log(mag)
    idx, evaluate, reset = shared.holder_inputs(silent)
    padded = np.concatenate([feats, np.full((1, shared.BANDS), shared.FLOOR, np.float32)])
    frames = torch.from_numpy(padded[idx][None])
    n, k = len(feats), len(settings)
    with torch.no_grad():
        bott = front(model, frames).expand(k, n, 192)
        sens = torch.tensor([[float(s)] * n for s, _ in settings])
        red = torch.tensor([[float(r)] * n for _, r in settings])
        out, _, _ = back(model, bott, sens, red, torch.zeros(k, 128), torch.zeros(k, 192),
                         torch.from_numpy(np.repeat(reset[None].astype(np.float32), k, axis=0)))
    return out.numpy(), evaluate


def process(model, x, sens=dsp.DEFAULT_SENSITIVITY, red=dsp.DEFAULT_REDUCTION):
    bands, ev = network_bands(model, x, [(sens, red)])
    return dsp.apply_bands(x, bands[0], ev, sens)


def engine_estimates(model, x, settings):
    """The engine's estimate [hops, 395] on x for each setting."""
    bands, ev = network_bands(model, x, settings)
    return [dsp.estimates(dsp.hop_targets(b, ev, s)) for b, (s, _) in zip(bands, settings)]


def largest_estimate(model, x, sensitivities, red):
    """Largest estimate the engine applies to a frame of x that is not silent (0: the output is the input)."""
    audible = ~shared.band_log(shared.analyse(x)[0])[1]
    out = 0.0
    for e in engine_estimates(model, x, [(s, red) for s in sensitivities]):
        applied = e[dsp.LOOK_AHEAD:][audible[:len(e) - dsp.LOOK_AHEAD]]
        out = max(out, float(applied.max()) if applied.size else 0.0)
    return out


def validation_figures(model, clips, room):
    from brisquelpro.evaluate import evaluate_variant
    own = [c for c in clips if c["cls"] in (room, "dry")]
    res = evaluate_variant(lambda x: process(model, x), own)
    r = res[room]
    zero = max(largest_estimate(model, c["rev"], (0.5, 1.0), 0.0) for c in own)
    return dict(gain=r["sisdr_out"] - r["sisdr_in"], late=r["late"], dry=res["dry"]["level"], zero=zero)


SCORE_RULE = 3
LATE_GOAL = {"small": None, "medium": -8.0, "large": -8.0}


def validation_score(f, room=None):
    """Higher is better: SI-SDR gain, with penalties for a dry-speech level change beyond 0.3 dB,
    any cut of an audible frame at Reduction 0 and, in medium and large rooms, for less than
    8 dB of late reverberation removed (small rooms are judged on SI-SDR alone: their late
    reverberation is short, and cutting deeper into it costs early energy)."""
    goal = LATE_GOAL.get(room, -8.0)
    late = 0.0 if goal is None else 0.5 * max(0.0, f["late"] - goal)
    return f["gain"] - late - 2.0 * max(0.0, abs(f["dry"]) - 0.3) - 5.0 * f["zero"]


def validation_line(f):
    """The validation figures as printed: rounded to 3 decimals, except "zero" (the largest
    estimate applied to an audible frame at Reduction 0), which is kept to 3 significant digits,
    since any cut there, however small, changes the signal the control promises to leave alone."""
    return json.dumps({k: (float("%.3g" % v) if k == "zero" else round(v, 3)) for k, v in f.items()})


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--room", required=True, choices=ROOMS)
    ap.add_argument("--minutes", type=float, default=22.0, help="wall-clock training budget (total, over resumes)")
    ap.add_argument("--init-text", default=None, help="start from a model text, e.g. models/brisquelpro/variant2.json")
    ap.add_argument("--init-checkpoint", default=None,
                    help="start from an earlier run's checkpoint.pt (weights and optimiser moments) with a fresh "
                         "schedule and validation history, e.g. to fine-tune a finished network with another loss")
    ap.add_argument("--lr", type=float, default=3e-4)
    ap.add_argument("--batch", type=int, default=16)
    ap.add_argument("--steps", type=int, default=64)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--validate", type=float, default=3.0, help="minutes between validations")
    ap.add_argument("--data", default=STREAMS)
    ap.add_argument("--extra-data", action="append", default=[],
                    help="further stream folders (dataset.py --mixed / --more / --real) drawn beside --data's")
    ap.add_argument("--keep-validated", action="store_true",
                    help="keep every validated set of weights as val_<iteration>.pt in the run folder")
    ap.add_argument("--val", default=VAL)
    ap.add_argument("--runs", default=RUNS)
    ap.add_argument("--max-iters", type=int, default=None)
    ap.add_argument("--off-margin", type=float, default=OFF_MARGIN,
                    help="how far below zero the output is held in sequences at Reduction 0 or Sensitivity 0")
    ap.add_argument("--off-weight", type=float, default=OFF_WEIGHT, help="weight of that margin loss")
    ap.add_argument("--signal-weight", type=float, default=SIGNAL_LOSS,
                    help="weight of the linear-magnitude loss on the corrected frames (signal_loss)")
    ap.add_argument("--train-front", action="store_true",
                    help="also train the convolutional front end (by default it keeps the initial weights)")
    ap.add_argument("--export", action="store_true", help="export the best checkpoint when done")
    ap.add_argument("--favour-kinds", default="",
                    help="comma list of reverberation kinds (e.g. schroeder,fdn) whose rooms a share of the "
                         "lanes is drawn from (streams' own room records; empty: plain draws only)")
    ap.add_argument("--favour-share", type=float, default=0.4, help="share of fresh lanes drawn from those rooms")
    ap.add_argument("--favour-classes", default="medium,large",
                    help="room classes of the favoured rooms; streams of these classes are loaded for them")
    ap.add_argument("--favour-rt60", type=float, default=0.4, help="least RT60 (s) of a favoured room")
    ap.add_argument("--favour-ratio", type=float, default=0.0,
                    help="largest early-to-late ratio (dB) of a favoured room (early_to_late_db)")
    ap.add_argument("--average", type=float, default=0.0,
                    help="decay of a running average of the weights (e.g. 0.99; 0: none); where set, the "
                         "average is what is validated and kept (best.pt, val_<iteration>.pt)")
    args = ap.parse_args()

    torch.set_num_threads(args.threads)
    seed = 4321 + ROOMS.index(args.room)
    torch.manual_seed(seed)
    rng = np.random.default_rng(seed)
    run_dir = os.path.join(args.runs, args.room)
    os.makedirs(run_dir, exist_ok=True)
    ckpt, best_path = os.path.join(run_dir, "checkpoint.pt"), os.path.join(run_dir, "best.pt")

    model = build()
    front_params = {id(p) for n in FRONT for p in model.layer(n).parameters()}
    trained = [p for p in model.parameters() if args.train_front or id(p) not in front_params]
    opt = torch.optim.Adam(trained, lr=args.lr)
    state = dict(iteration=0, seconds=0.0, hops=0, history=[], validation=[], best=None)
    if os.path.exists(ckpt):
        c = torch.load(ckpt)
        model.load_state_dict(c["model"])
        opt.load_state_dict(c["opt"])
        state = c["state"]
        if state["best"] is not None and state["best"].get("rule") != SCORE_RULE:
            state["best"] = None          # judged by an earlier rule: judge again
        print("resumed at iteration %d (%.1f min)" % (state["iteration"], state["seconds"] / 60), flush=True)
    elif args.init_checkpoint:
        c = torch.load(args.init_checkpoint)
        model.load_state_dict(c["model"])
        opt.load_state_dict(c["opt"])
        for g in opt.param_groups:
            g["lr"] = args.lr
        print("initialised from %s (iteration %d)" % (args.init_checkpoint, c["state"]["iteration"]), flush=True)
    elif args.init_text:
        from brisquelpro.export_variant import load_text
        model.load_state_dict(load_text(args.init_text).state_dict())
        print("initialised from %s" % args.init_text, flush=True)

    average = qt.RunningAverage(model, build(), args.average, state.get("average")) if args.average > 0 else None
    judged = average.net if average is not None else model

    def save_run():
        if average is not None:
            state["average"] = average.net.state_dict()
        save_checkpoint(ckpt, model, opt, state)

    from brisquelpro.dataset import load_clips
    val_clips = load_clips(args.val) if os.path.exists(os.path.join(args.val, "clips.json")) else []
    if not val_clips:
        print("no validation clips under %s: best.pt follows the latest checkpoint" % args.val, flush=True)

    def validate():
        model.eval()
        f = validation_figures(judged, val_clips, args.room) if val_clips else dict(gain=0, late=0, dry=0, zero=0)
        model.train()
        score = validation_score(f, args.room) if val_clips else float(state["iteration"])
        f.update(iteration=state["iteration"], minutes=state["seconds"] / 60, score=score, rule=SCORE_RULE)
        state["validation"].append(f)
        print("validation %s" % validation_line(f), flush=True)
        save_run()
        if args.keep_validated:
            torch.save(dict(model=judged.state_dict(), figures=f), os.path.join(run_dir, "val_%d.pt" % state["iteration"]))
        if state["best"] is None or score > state["best"]["score"]:
            state["best"] = f
            torch.save(dict(model=judged.state_dict(), figures=f), best_path + ".tmp")
            os.replace(best_path + ".tmp", best_path)

    streams = load_streams((args.room,), args.data)
    for extra in args.extra_data:
        streams += load_streams((args.room,), extra)
    print("%d streams, %d hops" % (len(streams), sum(s.n for s in streams)), flush=True)
    if args.favour_kinds:
        own = list(range(len(streams)))
        classes = [c for c in args.favour_classes.split(",") if c]
        others = tuple(c for c in classes if c != args.room)
        if others:
            for folder in [args.data] + args.extra_data:
                streams += load_streams(others, folder)
        segs = favoured_segments(streams, args.favour_kinds.split(","), classes, args.favour_rt60,
                                 args.favour_ratio, args.steps + dsp.LOOK_AHEAD)
        print("favoured rooms: %d, %d hops, drawn for %.0f %% of fresh lanes" % (
            len(segs), sum(b - a for _, a, b in segs), 100 * args.favour_share), flush=True)
        lanes = FavouredLanes(streams, own, segs, args.favour_share, args.batch, args.steps, dsp.LOOK_AHEAD, rng,
                              draw=draw_controls, rule=target_rule)
    else:
        lanes = Lanes(streams, args.batch, args.steps, dsp.LOOK_AHEAD, rng, draw=draw_controls, rule=target_rule)
    h1, h2 = torch.zeros(args.batch, 128), torch.zeros(args.batch, 192)
    e = torch.zeros(args.batch, dsp.EST)
    budget = args.minutes * 60.0
    t_start = time.time() - state["seconds"]
    running = None
    last_save = last_val = time.time()
    if state["best"] is None:
        validate()
    while True:
        elapsed = time.time() - t_start
        if elapsed >= budget or (args.max_iters is not None and state["iteration"] >= args.max_iters):
            break
        frac = elapsed / budget
        for g in opt.param_groups:
            g["lr"] = args.lr * (0.1 + 0.9 * 0.5 * (1 + math.cos(math.pi * frac)))
        frames, sens, red, reset, target, weight = lanes.next_batch()
        e = e * (1.0 - reset[:, :1])          # a lane starting afresh starts from an engine at rest
        if args.train_front:
            bott = front(model, frames)
        else:
            with torch.no_grad():
                bott = front(model, frames)
        out, h1n, h2n = back(model, bott, sens, red, h1, h2, reset)
        est, _, e_last = dsp.torch_estimates(out, lanes.evaluated, sens[:, 0].numpy(), e)
        off = (red[:, 0] <= 0).numpy() | (sens[:, 0] <= 0).numpy()
        l_est, l_band = loss_terms(out, est, target, weight, lanes.frame_weight, lanes.evaluated, off,
                                   args.off_margin, args.off_weight)
        loss = l_est + BAND_LOSS * l_band
        if args.signal_weight > 0:
            l_sig = signal_loss(est, target, *output_frame_bands(lanes))
            loss = loss + args.signal_weight * l_sig
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(trained, 1.0)
        opt.step()
        if average is not None:
            average.update()
        h1, h2, e = h1n.detach(), h2n.detach(), e_last.detach()
        state["iteration"] += 1
        state["hops"] += args.batch * args.steps
        running = loss.item() if running is None else 0.95 * running + 0.05 * loss.item()
        if state["iteration"] % 10 == 0:
            state["seconds"] = time.time() - t_start
            state["history"].append((state["iteration"], state["seconds"], running))
            print("it %d  %.1f min  loss %.4f (estimate %.4f, band %.4f%s)  lr %.2e" % (
                state["iteration"], state["seconds"] / 60, running, l_est.item(), l_band.item(),
                ", signal %.4f" % l_sig.item() if args.signal_weight > 0 else "",
                opt.param_groups[0]["lr"]), flush=True)
        if time.time() - last_val > args.validate * 60:
            state["seconds"] = time.time() - t_start
            validate()
            last_val = time.time()
        if time.time() - last_save > 120:
            state["seconds"] = time.time() - t_start
            save_run()
            last_save = time.time()
    state["seconds"] = time.time() - t_start
    validate()
    save_run()
    with open(os.path.join(run_dir, "log.json"), "w") as f:
        json.dump(dict(room=args.room, iterations=state["iteration"], hops=state["hops"],
                       minutes=state["seconds"] / 60, loss=running, best=state["best"],
                       validation=state["validation"], history=state["history"]), f, indent=1)
    print("done: %d iterations, %d hops, best %s" % (state["iteration"], state["hops"], json.dumps(state["best"])))
    if args.export:
        export_room(args.room, load_best(args.room, args.runs))


if __name__ == "__main__":
    main()
