#!/usr/bin/python3
"""Retrains only the speech-presence output ("speech_presence_out", one dense layer on the
second GRU's output) of a trained denoise network; every other weight stays as it is, so the
denoised sound does not change.

    training/tarnavel/presence_head.py --checkpoint training/runs/tarnavel_nw/denoise/checkpoint.pt \
        --out training/runs/tarnavel_ph --minutes 20 --threads 1

1. cache: the network runs once over every denoise stream with the holder's schedule (one
   level value per stream, the validation streams at 0.7) and keeps per hop the vector the
   presence layer reads (float16, one file per stream under <out>/cache, kept when the run
   starts again); the labels are computed from the streams when the fit starts.
2. fit: the dense layer trains on the cached vectors against the value the engine's gate
   reads: P_t = 0.3 P_{t-1} + 0.7 max over bands 5..99, cleared where the holder rests.
3. checkpoint: the full network with the new layer (<out>/denoise/best.pt, the form export.py
   reads) and the validation figures of every epoch; best.pt keeps the epoch that passes the
   most talker frames on the validation streams while at most 1 % of the frames far from the
   talker pass (the calibration export.py applies).

Label (level-relative: the talker against everything else, babble of other voices included):
a frame is the talker's when its speech energy over the presence bands lies within 20 dB of the
loudest speech nearby (about two seconds either side), whatever the noise; it is "no speech"
where the talker is silent (babble-only and music-only stretches, noise, pauses). Frames of the
talker fainter than that (decays, faint consonants) are not charged. Frames far from any speech
of the talker count more, as the gate must stay shut on 99 % of them.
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

from qvnn import export as qx  # noqa: E402
from qvnn.sequence import unroll  # noqa: E402
from tarnavel import dsp  # noqa: E402
from tarnavel.presence import frame_labels, presence_frames  # noqa: E402,F401
from tarnavel import train as tr  # noqa: E402

GATE = 0.95


@torch.no_grad()
def cache_stream(model, st, level):
    x = torch.from_numpy(st.inputs[None])
    lv = torch.full((1, st.n, 1, 1), level)
    outs, _ = unroll(model, [x, lv, torch.zeros(1, 128), torch.zeros(1, 256)], [2, 3], [1, 2],
                     torch.from_numpy(st.reset[None].astype(np.float32)))
    return outs[2][0].numpy().astype(np.float16)


def build_cache(model, out_dir, data_dir, seed=99, extra=()):
    """Per-stream files under out_dir/cache (already cached streams are kept); `extra` are paths
    of further training streams (babble alone)."""
    cdir = os.path.join(out_dir, "cache")
    os.makedirs(cdir, exist_ok=True)
    train, val = tr.load_streams("denoise", data_dir, 4)
    more = []
    for p in extra:
        st = tr.Stream(p, "denoise")
        st.path = p
        more.append(st)
    rng = np.random.default_rng(seed)
    items = []
    for role, group in (("val", val), ("train", train), ("extra", more)):
        for st in group:
            r = rng.random()
            level = 0.7 if role == "val" or r < 0.5 else (0.9 if r < 0.75 else 0.5)
            path = os.path.join(cdir, os.path.basename(st.path))
            items.append((role, path))
            if os.path.exists(path):
                continue
            t0 = time.time()
            h = cache_stream(model, st, level)
            tmp = path + ".tmp.npz"
            np.savez(tmp, h=h, evaluate=st.evaluate, level=level)
            os.replace(tmp, path)
            print("cached %s (%s, level %.1f, %d hops, %.1f s)" % (os.path.basename(path), role, level, st.n,
                                                                   time.time() - t0), flush=True)
    return items, train + val + more


def load_cache(items, streams, role, **label_args):
    """Cached vectors of one role with the labels of their streams."""
    by_name = {os.path.basename(st.path): st for st in streams}
    hs, ks, es = [], [], []
    for r, p in items:
        if r != role:
            continue
        with np.load(p) as z:
            hs.append(z["h"])
            es.append(z["evaluate"])
        ks.append(frame_labels(by_name[os.path.basename(p)], **label_args))
    return hs, ks, es


def gate(m, evaluate):
    """The engine's gated presence over one stream (numpy, m = max over the presence bands)."""
    P = np.zeros(len(m))
    prev = 0.0
    for t in range(len(m)):
        prev = 0.3 * prev + 0.7 * m[t] if evaluate[t] else 0.0
        P[t] = prev
    return P


def head_max_logit(W, b, h):
    z = h.astype(np.float32) @ W[:, dsp.PRESENCE_BANDS] + b[dsp.PRESENCE_BANDS]
    return z.max(1)


def rates(W, b, hs, ks, es, shift):
    hit, fa, fa_near = [], [], []
    for h, k, e in zip(hs, ks, es):
        m = 1.0 / (1.0 + np.exp(-(head_max_logit(W, b, h) + shift)))
        P = gate(m, e)
        hit.append(P[k == 1] > GATE)
        fa.append(P[k == 0] > GATE)
        fa_near.append(P[k == 2] > GATE)
    c = np.concatenate
    return float(np.mean(c(hit))), float(np.mean(c(fa))), float(np.mean(c(fa_near)))


def operating_point(W, b, hs, ks, es, max_false=0.01):
    """The shift passing the most talker frames with at most max_false false passes far from the
    talker (as the export calibrates), and its figures."""
    best = None
    for sh in np.arange(-4.0, 6.01, 0.5):
        hit, fa, fn = rates(W, b, hs, ks, es, sh)
        if fa <= max_false and (best is None or hit > best[1]):
            best = (float(sh), hit, fa, fn)
    return best


def clip_vectors(model, clips_dir, level=0.7):
    """Validation clips (dataset.py --validation-clips) through the network as the engine runs it:
    per clip its case, the presence layer's input per hop, the holder's schedule and (speech clips)
    the voiced frames of the clean reference."""
    import soundfile as sf
    with open(os.path.join(clips_dir, "clips.json")) as f:
        meta = [m for m in json.load(f) if m["case"] in ("denoise", "noise", "music")]
    out = []
    for m in meta:
        x, _ = sf.read(os.path.join(clips_dir, m["name"] + "_mix.wav"), dtype="float32")
        feats, silent = dsp.band_log(dsp.analyse(x)[0])
        evaluate, reset, idx = dsp.holder_schedule(silent)
        st = tr.Stream.__new__(tr.Stream)
        st.inputs, st.n, st.reset = dsp.frame_inputs(feats, idx), len(feats), reset
        voiced = None
        if m["case"] == "denoise":
            clean, _ = sf.read(os.path.join(clips_dir, m["name"] + "_clean.wav"), dtype="float32")
            voiced = presence_frames(clean, len(feats) - 1)
        out.append(dict(case=m["case"], snr=m.get("snr"), noise=m.get("noise"), h=cache_stream(model, st, level),
                        evaluate=evaluate, voiced=voiced))
    return out


def clip_figures(W, b, clips, shift, per_kind=False):
    """Gate figures on the clips: hop t + 1 speaks for frame t; noise and music clips from the
    second second on (as the evaluation reads the engine's trace). With per_kind, also the largest
    share passing on the noise-only clips of one kind (babble alone is the hardest)."""
    voiced, noise, music, kinds = [], [], [], {}
    for c in clips:
        m = 1.0 / (1.0 + np.exp(-(head_max_logit(W, b, c["h"]) + shift)))
        P = gate(m, c["evaluate"])
        if c["case"] == "denoise":
            pf = P[1:]
            voiced.append(pf[:len(c["voiced"])][c["voiced"]] > GATE)
        else:
            (noise if c["case"] == "noise" else music).append(P[46:] > GATE)
            if c["case"] == "noise" and c.get("noise"):
                kinds.setdefault("+".join(sorted(set(c["noise"]))), []).append(P[46:] > GATE)
    cat = np.concatenate
    out = (float(np.mean(cat(voiced))), float(1 - np.mean(cat(noise))), float(1 - np.mean(cat(music))))
    if per_kind:
        out += (max((float(np.mean(cat(v))) for v in kinds.values()), default=0.0),)
    return out


def export_rule_masks(st):
    """The frames export.py calibrates on (hop t judges frame t - 1): speech frames (8 or more
    speech-dominated presence bands) and frames far from the talker."""
    lab = np.zeros(st.n)
    lab[1:] = st.presence[:-1, dsp.PRESENCE_BANDS].sum(1)
    return lab >= 8, frame_labels(st, near_hops=15) == 0


def export_rule_shift(W, b, hs, masks, es, max_false=0.01):
    """The shift export.py's calibration would add to this layer (same grid, same bound)."""
    zs = [head_max_logit(W, b, h) for h in hs]
    best = fallback = None
    for sh in np.arange(-4.0, 6.01, 0.5):
        hit, fa = [], []
        for z, (pos, neg), e in zip(zs, masks, es):
            P = gate(1.0 / (1.0 + np.exp(-(z + sh))), e)
            hit.append(P[pos] > GATE)
            fa.append(P[neg] > GATE)
        h, f = np.mean(np.concatenate(hit)), np.mean(np.concatenate(fa))
        cand = (float(sh), h, f)
        if f <= max_false and (best is None or h > best[1]):
            best = cand
        if best is None and (fallback is None or f < fallback[2] or (f == fallback[2] and h > fallback[1])):
            fallback = cand
    return (best or fallback)[0]


def batches(hs, ks, es, batch, steps, rng, weights, scale=None):
    """Random chunks of `steps` hops (the first 4 only warm the gate up)."""
    lens = np.array([len(h) for h in hs])
    while True:
        H = np.zeros((batch, steps, hs[0].shape[1]), np.float32)
        Y = np.zeros((batch, steps), np.float32)
        Wt = np.zeros((batch, steps), np.float32)
        E = np.zeros((batch, steps), np.float32)
        for i in range(batch):
            s = int(rng.choice(len(hs), p=lens / lens.sum()))
            p = int(rng.integers(0, max(1, lens[s] - steps)))
            sl = slice(p, p + steps)
            k = ks[s][sl]
            H[i, :len(k)] = hs[s][sl]
            Y[i, :len(k)] = k == 1
            w = np.select([k == 1, k == 0, k == 2], [weights[1], weights[0], weights[2]], 0.0)
            w[:4] = 0.0
            if scale is not None:
                w = w * scale[s]
            Wt[i, :len(k)] = w
            E[i, :len(k)] = es[s][sl]
        yield torch.from_numpy(H), torch.from_numpy(Y), torch.from_numpy(Wt), torch.from_numpy(E)


def gated(z, E):
    """Gate recursion in torch over [B, T] max logits."""
    m = torch.sigmoid(z)
    prev = torch.zeros(z.shape[0])
    out = []
    for t in range(z.shape[1]):
        prev = (0.3 * prev + 0.7 * m[:, t]) * E[:, t]
        out.append(prev)
    return torch.stack(out, 1)


@torch.no_grad()
def set_head(model, W0, b0, W, b):
    """The presence layer with the gate's bands (5..99) taken from W, b and the others from the
    layer as trained (W0, b0); nothing else of the network changes."""
    layer = model.layer("speech_presence_out")
    layer.kernel.copy_(torch.from_numpy(W0))
    layer.bias.copy_(torch.from_numpy(b0))
    layer.kernel[:, dsp.PRESENCE_BANDS] = torch.from_numpy(W)
    layer.bias[dsp.PRESENCE_BANDS] = torch.from_numpy(b)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--checkpoint", required=True, help="train.py checkpoint of the denoise network (or a model text)")
    ap.add_argument("--out", required=True, help="run folder (cache, checkpoints)")
    ap.add_argument("--data", default=tr.DATA)
    ap.add_argument("--minutes", type=float, default=20.0)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--lr", type=float, default=3e-3)
    ap.add_argument("--batch", type=int, default=64)
    ap.add_argument("--steps", type=int, default=48)
    ap.add_argument("--epoch", type=int, default=300, help="iterations between validations")
    ap.add_argument("--weights", default="1,3,0.5", help="talker, far from the talker, near the talker")
    ap.add_argument("--restart", action="store_true", help="fit from the checkpoint's layer again")
    ap.add_argument("--cache", default=None, help="run folder whose cache to use (same checkpoint)")
    ap.add_argument("--write", default=None,
                    help="only write the network with the run's latest layer (head.pt) to this checkpoint path")
    ap.add_argument("--extra", default=None,
                    help="globs (comma-separated) of further training streams (babble alone, noise alone)")
    ap.add_argument("--snapshots", action="store_true",
                    help="also write the full network with each validation's layer (<out>/denoise/snap_<it>.pt, "
                         "each measurable as a text on the validation set)")
    ap.add_argument("--extra-weight", type=float, default=1.0, help="loss weight of the further streams' frames")
    ap.add_argument("--clips", default=None,
                    help="validation clips (dataset.py --validation-clips): best.pt is then the epoch passing "
                         "the most voiced frames of them at the export's calibration with at least "
                         "--noise-floor of the noise-only and music frames at or below the gate")
    ap.add_argument("--noise-floor", type=float, default=0.993)
    ap.add_argument("--kind-bound", type=float, default=0.025,
                    help="largest share of passes on the noise-only clips of any one kind")
    ap.add_argument("--within-db", type=float, default=20.0,
                    help="talker frames: within this many dB of the loudest speech nearby")
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    torch.manual_seed(5)
    model = tr.build("denoise")
    if args.checkpoint.endswith(".json"):         # a model text: its layer as shipped (calibration included)
        qx.load_text_into(model, args.checkpoint)
    else:
        model.load_state_dict(torch.load(args.checkpoint)["model"])
    model.eval()
    run_dir = os.path.join(args.out, "denoise")
    os.makedirs(run_dir, exist_ok=True)
    if args.write:
        layer = model.layer("speech_presence_out")
        c = torch.load(os.path.join(run_dir, "head.pt"))
        set_head(model, layer.kernel.detach().numpy().copy(), layer.bias.detach().numpy().copy(),
                 c["W"].numpy(), c["b"].numpy())
        os.makedirs(os.path.dirname(os.path.abspath(args.write)), exist_ok=True)
        torch.save(dict(model=model.state_dict(), state=dict(iteration=c["state"]["iteration"])), args.write)
        print("wrote %s (iteration %d)" % (args.write, c["state"]["iteration"]))
        return
    extra = sorted(p for g in args.extra.split(",") for p in glob.glob(g)) if args.extra else []
    items, streams = build_cache(model, args.cache or args.out, args.data, extra=extra)
    label_args = dict(within_db=args.within_db)
    hv, kv, ev = load_cache(items, streams, "val", **label_args)
    ht, kt, et = load_cache(items, streams, "train", **label_args)
    hx, kx, ex = load_cache(items, streams, "extra", **label_args)
    by_name = {os.path.basename(st.path): st for st in streams}
    val_masks = [export_rule_masks(by_name[os.path.basename(p)]) for r, p in items if r == "val"]
    del streams, by_name
    clips = None
    if args.clips:
        import pickle
        cpath = os.path.join(args.cache or args.out, "cache", "clips.pkl")
        if not os.path.exists(cpath):
            with open(cpath + ".tmp", "wb") as f:
                pickle.dump(clip_vectors(model, args.clips), f)
            os.replace(cpath + ".tmp", cpath)
        with open(cpath, "rb") as f:
            clips = pickle.load(f)
    scale = [1.0] * len(ht) + [args.extra_weight] * len(hx)
    ht, kt, et = ht + hx, kt + kx, et + ex
    print("train hops %d (talker %d, far %d, near %d); validation hops %d" % (
        sum(len(k) for k in kt), sum((k == 1).sum() for k in kt), sum((k == 0).sum() for k in kt),
        sum((k == 2).sum() for k in kt), sum(len(k) for k in kv)), flush=True)

    layer = model.layer("speech_presence_out")
    W0 = layer.kernel.detach().numpy().copy()
    b0 = layer.bias.detach().numpy().copy()
    start = operating_point(W0, b0, hv, kv, ev)
    print("as trained: shift %s, talker %.3f, far %.4f, near %.3f" % start if start else "as trained: none", flush=True)

    W = torch.nn.Parameter(torch.from_numpy(W0[:, dsp.PRESENCE_BANDS].copy()))
    b = torch.nn.Parameter(torch.from_numpy(b0[dsp.PRESENCE_BANDS].copy()))
    state_path = os.path.join(run_dir, "head.pt")
    opt = torch.optim.Adam([W, b], lr=args.lr)
    state = dict(iteration=0, seconds=0.0, best=None, history=[])
    if os.path.exists(state_path) and not args.restart:
        c = torch.load(state_path)
        W.data.copy_(c["W"])
        b.data.copy_(c["b"])
        opt.load_state_dict(c["opt"])
        state = c["state"]
        print("resumed at iteration %d" % state["iteration"], flush=True)
    weights = [float(v) for v in args.weights.split(",")]
    wmap = {1: weights[0], 0: weights[1], 2: weights[2]}
    gen = batches(ht, kt, et, args.batch, args.steps, np.random.default_rng(state["iteration"] + 11), wmap, scale)
    t_start = time.time() - state["seconds"]
    budget = args.minutes * 60

    def save_full(path, Wn, bn, extra):
        set_head(model, W0, b0, Wn, bn)
        torch.save(dict(model=model.state_dict(), state=extra), path + ".tmp")
        os.replace(path + ".tmp", path)

    running = None
    while time.time() - t_start < budget:
        H, Y, Wt, E = next(gen)
        frac = (time.time() - t_start) / budget
        for g in opt.param_groups:
            g["lr"] = args.lr * (0.05 + 0.95 * 0.5 * (1 + np.cos(np.pi * frac)))
        z = (H @ W + b).max(-1)[0]
        P = gated(z, E).clamp(1e-6, 1 - 1e-6)
        loss = -(Wt * (Y * torch.log(P) + (1 - Y) * torch.log(1 - P))).sum() / Wt.sum().clamp_min(1.0)
        opt.zero_grad()
        loss.backward()
        opt.step()
        state["iteration"] += 1
        running = loss.item() if running is None else 0.98 * running + 0.02 * loss.item()
        if state["iteration"] % args.epoch == 0:
            state["seconds"] = time.time() - t_start
            Wn, bn = W.detach().numpy().copy(), b.detach().numpy().copy()
            Wf = np.zeros_like(W0)
            bf = np.full_like(b0, -8.0)
            Wf[:, dsp.PRESENCE_BANDS], bf[dsp.PRESENCE_BANDS] = Wn, bn
            op = operating_point(Wf, bf, hv, kv, ev)
            rec = dict(iteration=state["iteration"], minutes=state["seconds"] / 60, loss=running,
                       shift=op[0] if op else None, talker=op[1] if op else 0.0, far=op[2] if op else None,
                       near=op[3] if op else None)
            if clips is not None:
                sh = export_rule_shift(Wf, bf, hv, val_masks, ev)
                v, nz, mu, worst = clip_figures(Wf, bf, clips, sh, per_kind=True)
                ok = min(nz, mu) >= args.noise_floor and worst <= args.kind_bound
                rec.update(export_shift=sh, clip_voiced=v, clip_noise=nz, clip_music=mu, clip_worst_kind=worst,
                           score=v if ok else v - 1.0)
            else:
                rec["score"] = rec["talker"]
            state["history"].append(rec)
            print(json.dumps(rec), flush=True)
            np.savez(os.path.join(run_dir, "head_%06d.npz" % state["iteration"]), W=Wn, b=bn)
            if args.snapshots:
                save_full(os.path.join(run_dir, "snap_%06d.pt" % state["iteration"]), Wn, bn, rec)
            if state["best"] is None or rec["score"] > state["best"]["score"]:
                state["best"] = rec
                save_full(os.path.join(run_dir, "best.pt"), Wn, bn, rec)
            torch.save(dict(W=W.detach().clone(), b=b.detach().clone(), opt=opt.state_dict(), state=state),
                       state_path + ".tmp")
            os.replace(state_path + ".tmp", state_path)
    save_full(os.path.join(run_dir, "last.pt"), W.detach().numpy().copy(), b.detach().numpy().copy(),
              dict(iteration=state["iteration"]))
    print("done: %d iterations; best %s" % (state["iteration"], json.dumps(state["best"])), flush=True)


if __name__ == "__main__":
    main()
