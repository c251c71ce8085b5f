"""A small functional-graph model that mirrors a Keras functional model.

    g = Graph("model_2")
    x = g.input("input_8", (5, 128))
    y = g.add(Reshape("reshape_7", (5, 128, 1)), x)
    ...
    seq, state = g.add(GRU("GRU1", 194, 128, return_sequences=True), c, h0)
    model = g.build([birds, state1, state2])

The built `FunctionalModel` is an nn.Module whose forward takes the model
inputs (batch-first, in input order) and returns the outputs (in output
order); it also carries everything the model-text writer needs: layer order,
inbound references, input and output layers and every tensor's shape.
"""
from collections import OrderedDict

import torch
import torch.nn as nn

from .layers import InputLayer, KerasLayer


class TensorRef:
    """Output `tensor_index` of the (single) node of layer `layer`."""

    __slots__ = ("layer", "tensor_index", "shape")

    def __init__(self, layer, tensor_index, shape):
        self.layer = layer
        self.tensor_index = tensor_index
        self.shape = tuple(shape)

    def __repr__(self):
        return "TensorRef(%s, %d, %s)" % (self.layer, self.tensor_index, self.shape)


class LayerOutputs(tuple):
    """The outputs of one layer call; usable directly as its tensor 0."""

    @property
    def layer(self):
        return self[0].layer

    @property
    def tensor_index(self):
        return 0

    @property
    def shape(self):
        return self[0].shape


def _ref(x):
    if isinstance(x, LayerOutputs):
        return x[0]
    if not isinstance(x, TensorRef):
        raise TypeError("expected a tensor reference, got %r" % (x,))
    return x


class Graph:
    def __init__(self, name):
        self.name = name
        self.layers = OrderedDict()
        self.inbound = OrderedDict()
        self.shapes = OrderedDict()  # layer name -> list of output shapes
        self.inputs = []

    def input(self, name, shape):
        layer = InputLayer(name, shape)
        self._register(layer, [])
        self.inputs.append(name)
        return self._outputs(layer)[0]

    def add(self, layer, *inbound):
        if not isinstance(layer, KerasLayer) or isinstance(layer, InputLayer):
            raise TypeError("add() takes a non-input layer")
        refs = [_ref(x) for x in inbound]
        for r in refs:
            if r.layer not in self.layers:
                raise ValueError("%s: unknown inbound layer %s" % (layer.name, r.layer))
        self._register(layer, refs)
        outs = self._outputs(layer)
        return outs if len(outs) > 1 else outs[0]

    def _register(self, layer, refs):
        if layer.name in self.layers:
            raise ValueError("duplicate layer name %s" % layer.name)
        if isinstance(layer, InputLayer):
            shapes = layer.output_shapes([])
        else:
            shapes = layer.output_shapes([r.shape for r in refs])
        if len(shapes) != layer.num_outputs():
            raise AssertionError(layer.name)
        self.layers[layer.name] = layer
        self.inbound[layer.name] = refs
        self.shapes[layer.name] = [tuple(s) for s in shapes]

    def _outputs(self, layer):
        return LayerOutputs(TensorRef(layer.name, i, s) for i, s in enumerate(self.shapes[layer.name]))

    def build(self, outputs):
        return FunctionalModel(self.name, self.layers, self.inbound, self.shapes, self.inputs,
                               [_ref(o) for o in outputs])


class FunctionalModel(nn.Module):
    def __init__(self, name, layers, inbound, shapes, inputs, outputs):
        super().__init__()
        self.name = name
        self.layer_list = nn.ModuleList(layers.values())
        self.layer_names = list(layers.keys())
        self.inbound = OrderedDict((k, list(v)) for k, v in inbound.items())
        self.shapes = OrderedDict((k, list(v)) for k, v in shapes.items())
        self.input_names = list(inputs)
        self.outputs = list(outputs)

    def layer(self, name):
        return self.layer_list[self.layer_names.index(name)]

    def layers(self):
        return list(self.layer_list)

    @property
    def input_shapes(self):
        return [self.shapes[n][0] for n in self.input_names]

    @property
    def output_shapes(self):
        return [r.shape for r in self.outputs]

    def forward(self, *inputs):
        if len(inputs) != len(self.input_names):
            raise ValueError("%s: %d inputs expected, got %d" % (self.name, len(self.input_names), len(inputs)))
        values = {}
        for name, x in zip(self.input_names, inputs):
            expected = self.shapes[name][0]
            if tuple(x.shape[1:]) != expected:
                raise ValueError("%s: input %s must be [batch]+%s, got %s" % (self.name, name, expected, tuple(x.shape)))
            values[name] = [x]
        for name, layer in zip(self.layer_names, self.layer_list):
            if isinstance(layer, InputLayer):
                continue
            args = [values[r.layer][r.tensor_index] for r in self.inbound[name]]
            out = layer(*args)
            values[name] = list(out) if isinstance(out, tuple) else [out]
        return [values[r.layer][r.tensor_index] for r in self.outputs]

    def parameter_count(self):
        """Stored values per layer (what the model text holds), in layer order."""
        from .export import stored_tensors
        return OrderedDict((n, sum(a.size for a in t.values())) for n, t in stored_tensors(self).items())

    def macs(self):
        """Multiply-adds of one evaluation (zero-padded positions counted)."""
        from .layers import Conv1D, Conv2D, Dense, GRU
        total = OrderedDict()
        for name, layer in zip(self.layer_names, self.layer_list):
            out = self.shapes[name][0]
            if isinstance(layer, Conv2D):
                kh, kw = layer.kernel_size
                total[name] = out[0] * out[1] * out[2] * kh * kw * layer.in_channels
            elif isinstance(layer, Conv1D):
                total[name] = out[0] * out[1] * layer.kernel_size * layer.in_channels
            elif isinstance(layer, Dense):
                rows = 1
                for d in out[:-1]:
                    rows *= d
                total[name] = rows * layer.in_features * layer.units
            elif isinstance(layer, GRU):
                steps = self.inbound[name][0].shape[0]
                c = layer.cell
                total[name] = steps * 3 * c.units * (c.input_size + c.units)
        return total

    def fold_batchnorms(self):
        """Moves every normalisation layer's moving statistics into gamma/beta (mean 0, variance 1
        afterwards), as texts that require unit statistics store them. Outputs are unchanged."""
        from .layers import BatchNormInference
        for layer in self.layer_list:
            if isinstance(layer, BatchNormInference):
                layer.fold_statistics()
        return self

    def double_copy(self):
        import copy
        m = copy.deepcopy(self)
        return m.double()

    @torch.no_grad()
    def predict_np(self, *inputs, dtype=torch.float64):
        """Evaluates numpy inputs (batch-first) in the given precision; returns numpy outputs."""
        m = self if dtype == torch.float32 else self.double_copy()
        xs = [torch.as_tensor(x, dtype=dtype) for x in inputs]
        return [y.cpu().numpy() for y in m(*xs)]
