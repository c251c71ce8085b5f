"""Pieces every network trainer shares: checkpoints written atomically, resuming, the warm-up
and cosine learning-rate schedule, the start-up setting of normalisation statistics, the mean
of several checkpoints' weights and a running average of the weights."""
import contextlib
import math
import os

import torch

from .layers import BatchNormInference


def save(path, model, opt, state):
    """Writes weights, optimiser moments (None without an optimiser) and the run state; a
    reader never sees a half-written file."""
    tmp = path + ".tmp"
    torch.save(dict(model=model.state_dict(), opt=opt.state_dict() if opt else None, state=state), tmp)
    os.replace(tmp, path)


def record_validation(state, loss, model, best_path):
    """Adds a validation to the run state; where it is the lowest so far, best_path keeps the
    weights with it."""
    state["validations"].append((state["iteration"], loss))
    if loss < state["best"]:
        state["best"] = loss
        save(best_path, model, None, dict(iteration=state["iteration"], validation=loss))


def mean_state(states):
    """The mean of several state dicts of one network (checkpoints fine-tuned from one text lie
    close enough for their mean to be a network of the same kind): floating-point tensors averaged,
    any other entry taken from the first."""
    return {k: sum(s[k] for s in states) / len(states) if v.is_floating_point() else v
            for k, v in states[0].items()}


class RunningAverage:
    """A running average of a model's weights, kept in a second network of the same kind (`net`):
    after each step every floating-point tensor moves by 1 - decay towards the model's, any other
    entry is copied. Single steps move a recurrent network's output a lot (the validation figures
    of neighbouring checkpoints differ widely); the average does not. `saved` (a state dict, e.g.
    from a checkpoint being resumed) replaces the model's weights as the starting point."""

    def __init__(self, model, net, decay, saved=None):
        self.model, self.net, self.decay = model, net, decay
        net.load_state_dict(saved or model.state_dict())
        net.eval()

    def update(self):
        with torch.no_grad():
            cur = self.model.state_dict()
            for k, v in self.net.state_dict().items():
                if v.dtype.is_floating_point:
                    v.mul_(self.decay).add_(cur[k], alpha=1.0 - self.decay)
                else:
                    v.copy_(cur[k])


def resume(path, model, opt):
    """The run state of the checkpoint at path with its weights and optimiser moments loaded,
    or None where there is none yet."""
    if not os.path.exists(path):
        return None
    c = torch.load(path)
    model.load_state_dict(c["model"])
    opt.load_state_dict(c["opt"])
    state = c["state"]
    print("resumed at iteration %d (%.1f min)" % (state["iteration"], state["seconds"] / 60), flush=True)
    return state


def set_lr(opt, lr, iteration, frac, warm_up, floor):
    """Linear warm-up over warm_up iterations, then a cosine from lr down to floor * lr over the
    run's budget (frac: the share of it spent)."""
    warm = min(1.0, (iteration + 1) / float(warm_up)) if warm_up else 1.0
    for g in opt.param_groups:
        g["lr"] = lr * warm * (floor + (1.0 - floor) * 0.5 * (1 + math.cos(math.pi * frac)))


@contextlib.contextmanager
def norm_statistics(model, skip=()):
    """While open, every normalisation layer (but those named in skip) takes the mean and
    variance of its input as its statistics on each forward pass. Run one pass over a batch:
    in graph order each layer sees the layers before it already normalised; gamma and beta
    then train."""
    hooks = []

    def pre(layer, args):
        x = args[0].reshape(-1, layer.channels)
        layer.moving_mean.copy_(x.mean(0))
        layer.moving_variance.copy_(x.var(0, unbiased=False) + 1e-3)
    for layer in model.layers():
        if isinstance(layer, BatchNormInference) and layer.name not in skip:
            hooks.append(layer.register_forward_pre_hook(pre))
    try:
        with torch.no_grad():
            yield
    finally:
        for h in hooks:
            h.remove()
