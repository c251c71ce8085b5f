"""Data-driven initialisation: random weights scaled so that no layer is dead or saturated.

`calibrate` walks the layers in graph order and, on a batch of realistic
inputs, rescales each kernel so that its pre-activation output has a chosen
spread, draws small random biases, and gives each normalisation layer
statistics close to those of its actual input. Useful both as a training
start and for reference fixtures with random weights.
"""
import numpy as np
import torch

from .layers import BatchNormInference, Conv1D, Conv2D, Dense, GRU


def _capture(model, layer, inputs, pre=False):
    box = {}

    def hook_out(_m, args, out):
        box["out"] = out

    def hook_in(_m, args):
        box["in"] = args

    h = layer.register_forward_pre_hook(hook_in) if pre else layer.register_forward_hook(hook_out)
    try:
        with torch.no_grad():
            model(*inputs)
    finally:
        h.remove()
    return box


@torch.no_grad()
def calibrate(model, inputs, rng, target_std=1.0, bias_scale=0.2, gate_std=1.5, recurrent_gain=0.8,
              bn_noise=0.3):
    """inputs: list of float32 tensors [batch, ...] in model input order; rng: numpy Generator."""

    def uniform(shape, lo, hi):
        return torch.from_numpy(rng.uniform(lo, hi, size=shape).astype(np.float32))

    for layer in model.layers():
        if isinstance(layer, BatchNormInference):
            x = _capture(model, layer, inputs, pre=True)["in"][0]
            flat = x.reshape(-1, layer.channels)
            mean = flat.mean(0)
            var = flat.var(0, unbiased=False)
            # Near the true statistics but not equal, so the formula matters.
            layer.moving_mean.copy_(mean + bn_noise * uniform(mean.shape, -1, 1) * torch.sqrt(var + 1e-3))
            layer.moving_variance.copy_((var + 1e-3) * uniform(var.shape, 0.7, 1.4))
            layer.gamma.copy_(uniform(layer.gamma.shape, 0.6, 1.4))
            layer.beta.copy_(uniform(layer.beta.shape, -0.2, 0.2))
        elif isinstance(layer, (Conv2D, Conv1D, Dense)):
            act = layer.activation
            layer.activation = "linear"
            if layer.use_bias:
                layer.bias.zero_()
            try:
                y = _capture(model, layer, inputs)["out"]
            finally:
                layer.activation = act
            flat = y.reshape(-1, y.shape[-1])
            std = flat.std(0).mean().clamp_min(1e-6)
            layer.kernel.mul_(target_std / std)
            if layer.use_bias:
                layer.bias.copy_(uniform(layer.bias.shape, -bias_scale, bias_scale) * target_std)
        elif isinstance(layer, GRU):
            c = layer.cell
            x = _capture(model, layer, inputs, pre=True)["in"][0]
            u = c.units
            xw = torch.matmul(x, c.kernel)
            for g in range(3):
                std = xw[..., g * u:(g + 1) * u].std().clamp_min(1e-6)
                c.kernel[:, g * u:(g + 1) * u].mul_(gate_std / std)
            for g in range(3):
                q = torch.linalg.qr(torch.from_numpy(rng.standard_normal((u, u)).astype(np.float32)))[0]
                c.recurrent_kernel[:, g * u:(g + 1) * u].copy_(q * recurrent_gain)
            if c.use_bias:
                c.bias.copy_(uniform(tuple(c.bias.shape), -0.3, 0.3))
    return model


@torch.no_grad()
def activity_report(model, inputs):
    """Per layer with an activation: fraction of relu outputs > 0, of tanh/sigmoid outputs unsaturated."""
    report = {}
    hooks = []
    for layer in model.layers():
        act = getattr(layer, "activation", None)
        if act in ("relu", "tanh", "sigmoid", "hard_sigmoid"):
            def hook(m, args, out, name=layer.name, act=act):
                y = out[0] if isinstance(out, tuple) else out
                if act == "relu":
                    report[name] = ("alive", float((y > 0).float().mean()))
                elif act == "tanh":
                    report[name] = ("unsaturated", float((y.abs() < 0.99).float().mean()))
                else:
                    report[name] = ("unsaturated", float(((y > 0.01) & (y < 0.99)).float().mean()))
            hooks.append(layer.register_forward_hook(hook))
    try:
        model(*inputs)
    finally:
        for h in hooks:
            h.remove()
    return report
