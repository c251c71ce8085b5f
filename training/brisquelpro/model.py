"""The reverb network ("model_2") and a time-parallel forward pass for training.

`forward_seq` computes exactly what evaluating the model once per hop with the
recurrent states carried gives, but runs the feed-forward parts (input
convolutions, bottleneck, output head) over all hops of a batch at once and
loops over time only inside the two GRUs.
"""
import os
import sys

import torch

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from qvnn.architectures import reverb_model  # noqa: E402
from qvnn.layers import apply_activation  # noqa: E402

FRONT = ("reshape_7", "norm1", "ConvIn1", "norm2", "ConvIn2", "norm3", "ConvIn3", "norm4", "ConvIn4", "norm5",
         "flatten_2", "DenseBeforeGru")
HEAD = ("Dense", "reshape_9", "ConvOut1", "up_sampling1d_2", "ConvOut3", "ConvOut4", "birds")


def build():
    return reverb_model()


def _run(model, names, x):
    for n in names:
        x = model.layer(n)(x)
    return x


def _gru_sequence(layer, x, h, reset):
    """Runs a Keras GRU (reset_after false) over x [B, T, in] from h [B, u];
    reset [B, T] (1 where the state is cleared before that step)."""
    c = layer.cell
    u = c.units
    xw = torch.matmul(x, c.kernel) + c.bias
    ra, act = c.recurrent_activation, c.activation
    uzr = c.recurrent_kernel[:, :2 * u]
    uc = c.recurrent_kernel[:, 2 * u:]
    outs = []
    keep = 1.0 - reset
    for t in range(x.shape[1]):
        h = h * keep[:, t:t + 1]
        hu = torch.matmul(h, uzr)
        z = apply_activation(ra, xw[:, t, :u] + hu[:, :u])
        r = apply_activation(ra, xw[:, t, u:2 * u] + hu[:, u:])
        cand = apply_activation(act, xw[:, t, 2 * u:] + torch.matmul(r * h, uc))
        h = z * h + (1.0 - z) * cand
        outs.append(h)
    return torch.stack(outs, dim=1), h


def forward_seq(model, frames, sens, red, h1, h2, reset):
    """frames [B, T, 5, 128]; sens, red [B, T]; h1 [B, 128]; h2 [B, 192]; reset [B, T] float.
    Returns (band outputs [B, T, 128], final h1, final h2)."""
    return back(model, front(model, frames), sens, red, h1, h2, reset)


def front(model, frames):
    """The feed-forward part before the GRUs: frames [B, T, 5, 128] -> bottleneck [B, T, 192]."""
    b, t = frames.shape[:2]
    return _run(model, FRONT, frames.reshape(b * t, 5, 128)).reshape(b, t, 192)


def back(model, bott, sens, red, h1, h2, reset):
    """The GRUs and the output head over bottleneck values [B, T, 192] (see forward_seq)."""
    b, t = bott.shape[:2]
    ctl = torch.stack([sens, red], dim=-1)
    seq1, h1 = _gru_sequence(model.layer("GRU1"), torch.cat([bott, ctl], -1), h1, reset)
    seq2, h2 = _gru_sequence(model.layer("GRU2s"), torch.cat([seq1, bott, ctl], -1), h2, reset)
    out = _run(model, HEAD, seq2.reshape(b * t, 192)).reshape(b, t, 128)
    return out, h1, h2


def step(model, frames, sens, red, h1, h2):
    """One evaluation as the plug-in runs it: frames [B, 5, 128], sens/red [B]."""
    return model(frames, sens.reshape(-1, 1, 1), red.reshape(-1, 1, 1), h1, h2)
