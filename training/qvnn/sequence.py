"""Time-parallel evaluation of a per-hop recurrent model over many hops.

The family's networks are evaluated once per hop with their recurrent states
passed in as inputs and returned as outputs. For training, `unroll` computes
exactly what that loop computes, but runs every non-recurrent layer over all
hops of a batch at once (hops folded into the batch axis) and loops over time
only inside the GRUs whose initial state is a model input.
"""
import torch

from .layers import GRU, InputLayer


def unroll(model, inputs, state_inputs, state_outputs, reset=None):
    """Runs `model` over T hops carrying its states.

    inputs: one tensor per model input, in input order: [B, T, ...] for ordinary
        inputs, [B, units] (the initial state) for the inputs in `state_inputs`.
    state_inputs / state_outputs: indices of the state inputs and of the outputs that
        feed them at the next hop (same order).
    reset: optional [B, T] tensor; where 1, the states are cleared before that hop.
    Returns (outputs, final_states): every output as [B, T, ...] (state outputs give
    the state after each hop) and the states after the last hop.
    """
    if len(inputs) != len(model.input_names):
        raise ValueError("%d inputs expected" % len(model.input_names))
    state_names = {model.input_names[i]: i for i in state_inputs}
    feeds = {}
    for k, i in zip(state_inputs, state_outputs):
        ref = model.outputs[i]
        feeds[model.input_names[k]] = ref
    b = t = None
    for i, x in enumerate(inputs):
        if i not in state_inputs:
            b, t = x.shape[0], x.shape[1]
            break
    if b is None:
        raise ValueError("no per-hop input")
    keep = None if reset is None else (1.0 - reset.to(inputs[0].dtype))

    values = {}
    for name, x in zip(model.input_names, inputs):
        if name in state_names:
            values[name] = [x]  # initial state [B, u], consumed by its GRU
        else:
            values[name] = [x.reshape((b * t,) + tuple(x.shape[2:]))]
    for name, layer in zip(model.layer_names, model.layer_list):
        if isinstance(layer, InputLayer):
            continue
        refs = model.inbound[name]
        if isinstance(layer, GRU) and len(refs) > 1 and refs[1].layer in state_names:
            values[name] = _unrolled_gru(model, layer, values[refs[0].layer][refs[0].tensor_index],
                                         values[refs[1].layer][0], feeds[refs[1].layer], b, t, keep)
            continue
        for r in refs:
            if r.layer in state_names:
                raise ValueError("%s reads state input %s directly; only GRUs may" % (name, r.layer))
        out = layer(*[values[r.layer][r.tensor_index] for r in refs])
        values[name] = list(out) if isinstance(out, tuple) else [out]
    outputs = [values[r.layer][r.tensor_index] for r in model.outputs]
    outputs = [y.reshape((b, t) + tuple(y.shape[1:])) for y in outputs]
    finals = [outputs[i][:, -1] for i in state_outputs]
    return outputs, finals


def _unrolled_gru(model, layer, x, h, feed_ref, b, t, keep):
    if feed_ref.layer != layer.name or feed_ref.tensor_index != 1 or not layer.return_state:
        raise ValueError("%s: its initial state must be fed by its own final state" % layer.name)
    steps = x.shape[1]
    if steps != 1:
        raise ValueError("%s: one step per hop expected, got %d" % (layer.name, steps))
    c = layer.cell
    # Each hop's slices are taken by unbind rather than by indexing: an indexed read sends a
    # full-size zero-padded gradient back for every hop, which made the backward pass quadratic
    # in the number of hops; unbind's backward is one stack. Values and gradients are the same.
    xs = c.input_part(x.reshape(b, t, -1)).unbind(1)
    keeps = None if keep is None else keep.unsqueeze(2).unbind(1)
    hs = []
    for k in range(t):
        if keeps is not None:
            h = h * keeps[k]
        h = c.step(xs[k], h)
        hs.append(h)
    seq = torch.stack(hs, dim=1).reshape(b * t, c.units)
    out = seq.reshape(b * t, 1, c.units) if layer.return_sequences else seq
    return [out, seq]
