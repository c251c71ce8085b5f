"""A differentiable copy of the engine's path after the network, for training.

At each hop the engine takes the network's 128 band values, clips them to [0, 6], spreads
each band over the bins it pooled (bins 0..393; bins 394+ take the mean of bins 387, 390 and
393), smooths the per-bin reductions in time (attack/release: none at the defaults),
lifters them in the cepstral domain and scales the bins of the frame `look_ahead` hops back
by exp(-estimate), resynthesising with the frame's own phase (dsp.apply_reduction). This
module computes the same estimate with torch operations, so that a loss on what survives the
path can be back-propagated into the network.

`signal_loss` compares the corrected band magnitudes with the ones a reference asks for, in
the linear domain and relative to the chunk's energy: a cut is weighed by the energy it
takes, as SI-SDR weighs it.
"""
import numpy as np
import torch

from brisquelpro import dsp

_EXPAND = None
_LIFTER = None
_POOL = None


def _tables():
    global _EXPAND, _LIFTER
    if _EXPAND is None:
        m = np.zeros((dsp.BANDS, dsp.BINS), np.float32)
        m[dsp.BIN_BAND, np.arange(dsp.FEATURE_BINS)] = 1.0
        m[:, dsp.FEATURE_BINS:] = ((m[:, 387] + m[:, 390] + m[:, 393]) / 3.0)[:, None]
        _EXPAND = torch.from_numpy(m)
        _LIFTER = torch.from_numpy(dsp.LIFTER.astype(np.float32))
    return _EXPAND, _LIFTER


def estimate(bands, evaluated):
    """bands [..., 128] (network outputs), evaluated [...] (1 where the holder ran) ->
    the engine's per-bin estimate [..., 1025] (no attack/release)."""
    expand, lifter = _tables()
    r = torch.clamp(bands, 0.0, dsp.MAX_TARGET) * evaluated[..., None]
    r = torch.matmul(r, expand)
    r = torch.cat([r[..., 1:2], r[..., 1:]], dim=-1)          # bin 0 takes bin 1's value
    g = torch.exp(-r)
    c = torch.fft.irfft(g, dsp.FRAME, dim=-1) * lifter
    s = torch.fft.rfft(c, dim=-1).abs().clamp_min(1e-12)
    return torch.clamp(-torch.log(s), min=0.0)


def signal_loss(est, rev_log, want_log, mask):
    """est [B, T, 1025] estimates; rev_log, want_log [B, T, 128] band log magnitudes of the frame
    each hop corrects (reverberant, and what it should become); mask [B, T] (1 where the frame
    counts). Error of the corrected magnitudes of bins 0..393, squared, summed over the chunk and
    divided by the chunk's reverberant energy, averaged over lanes."""
    a = torch.exp(rev_log)[..., dsp.BIN_BAND] * mask[..., None]
    w = torch.exp(want_log)[..., dsp.BIN_BAND] * mask[..., None]
    a = torch.where(rev_log[..., dsp.BIN_BAND] <= dsp.FLOOR, torch.zeros_like(a), a)
    w = torch.minimum(w, a)
    got = a * torch.exp(-est[..., :dsp.FEATURE_BINS])
    err = ((got - w) ** 2).sum(dim=(1, 2))
    energy = (a ** 2).sum(dim=(1, 2))
    live = energy > 0
    if not bool(live.any()):
        return est.sum() * 0.0
    return (err[live] / energy[live]).mean()


def band_cut(est):
    """est [..., 1025] -> the cut each band takes after the path [..., 128] (nepers): minus the log
    of the band's mean gain over its bins, so a notch in one bin counts by the share it takes."""
    global _POOL
    if _POOL is None:
        _POOL = torch.from_numpy(dsp.POOL)
    return -torch.log(torch.matmul(torch.exp(-est[..., :dsp.FEATURE_BINS]), _POOL).clamp_min(1e-12))


def late_loss(est, target, weight, inside, least=1.0, cap=2.0):
    """Keeps the late reverberation removed: in the bands where the reverberation stands `least`
    nepers or more above the dry reference (target >= least: tails after a word, reverberation
    that covers quiet sound), the shortfall of the cut after the path below the target (counted
    up to `cap` nepers: deeper cuts of a tail add little to what is removed), squared, in nepers.
    Every such band counts by its weight within its own frame, not by its energy, so quiet tails
    weigh as much as loud ones. target, weight [B, T, 128]; inside [B, T]."""
    late = (target >= least).float() * weight * inside[..., None]
    short = torch.relu(torch.clamp(target, max=cap) - band_cut(est))
    return (late * short ** 2).sum() / late.sum().clamp_min(1.0)


def tail_loss(est, rev_log, want_log, dry_log, mask, tail_db=10.0):
    """The signal loss of the frames where the reverberation dominates (the tails after words and
    the reverberation over quiet sound): frames whose dry-reference energy lies at least `tail_db`
    dB below their reverberant energy. Same error as `signal_loss` but divided by the energy of
    those frames alone, so the tails count as much as the speech they follow (in `signal_loss`
    they weigh what they hold of the chunk's energy: little). Close to 1 when nothing is cut there,
    0 when the tail is lowered to what the controls ask. rev_log, want_log, dry_log [B, T, 128];
    mask [B, T]."""
    a = torch.exp(rev_log)[..., dsp.BIN_BAND] * mask[..., None]
    a = torch.where(rev_log[..., dsp.BIN_BAND] <= dsp.FLOOR, torch.zeros_like(a), a)
    w = torch.minimum(torch.exp(want_log)[..., dsp.BIN_BAND], a)
    e_rev = (a ** 2).sum(dim=-1)
    e_dry = torch.minimum(torch.exp(dry_log)[..., dsp.BIN_BAND], a).pow(2).sum(dim=-1)
    tail = ((e_dry < e_rev * 10.0 ** (-tail_db / 10.0)) & (e_rev > 0)).float()
    got = a * torch.exp(-est[..., :dsp.FEATURE_BINS])
    err = (((got - w) ** 2).sum(dim=-1) * tail).sum(dim=1)
    energy = (e_rev * tail).sum(dim=1)
    live = energy > 0
    if not bool(live.any()):
        return est.sum() * 0.0
    return (err[live] / energy[live]).mean()
