"""PyTorch layers that compute exactly as the Keras layers of our networks.

Every tensor is batch-first and channels-last, as Keras lays it out:
images [batch, rows, cols, channels], sequences [batch, steps, channels],
vectors [batch, features].  All parameters are held in the Keras layout
(conv kernel [kh, kw, in, filters], dense kernel [in, units], GRU kernel
[in, 3u] with gate blocks z, r, h), so exporting them needs no reordering
beyond what the model text format itself asks for.

Each layer knows its Keras class name, its configuration settings and its
weights in three orders:
  * `keras_weights()`  - the arrays as Keras' get_weights() returns them
                          (used for the model hash),
  * `stored_weights()` - the named tensors as the model text stores them,
                          flattened in stored order.
"""
from collections import OrderedDict
import math

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

ACTIVATIONS = ("linear", "relu", "tanh", "sigmoid", "hard_sigmoid")


def hard_sigmoid(x):
    """Keras' hard sigmoid: clip(0.2 x + 0.5, 0, 1) (not torch's slope 1/6)."""
    return torch.clamp(0.2 * x + 0.5, 0.0, 1.0)


def apply_activation(name, x):
    if name == "linear":
        return x
    if name == "relu":
        return torch.relu(x)
    if name == "tanh":
        return torch.tanh(x)
    if name == "sigmoid":
        return torch.sigmoid(x)
    if name == "hard_sigmoid":
        return hard_sigmoid(x)
    raise ValueError("unsupported activation: %r" % (name,))


def _np(t):
    return t.detach().cpu().numpy().astype(np.float32)


def _pair(v):
    if isinstance(v, (tuple, list)):
        return tuple(int(i) for i in v)
    return (int(v), int(v))


def same_padding(length, kernel, stride, dilation):
    """Zero padding (before, after) of Keras/TensorFlow "same" along one axis."""
    out = -(-length // stride)
    effective = (kernel - 1) * dilation + 1
    total = max((out - 1) * stride + effective - length, 0)
    return total // 2, total - total // 2


def conv_output_length(length, kernel, stride, dilation, padding):
    if padding == "same":
        return -(-length // stride)
    effective = (kernel - 1) * dilation + 1
    return (length - effective) // stride + 1


class KerasLayer(nn.Module):
    """Base of all layers: a name, a Keras class and its settings."""

    class_name = None

    def __init__(self, name):
        super().__init__()
        self.name = name

    # Settings that change the computation, in Keras' key order; the
    # model-text writer surrounds them with Keras' fixed training settings.
    def settings(self):
        return OrderedDict()

    def keras_weights(self):
        return []

    def stored_weights(self):
        return OrderedDict()

    def num_outputs(self):
        return 1

    def output_shapes(self, input_shapes):
        """Shapes (without batch) of the outputs for the given input shapes."""
        raise NotImplementedError

    def set_weights_np(self, arrays):
        """Loads arrays in the `keras_weights()` order and shapes."""
        params = self._keras_param_list()
        if len(params) != len(arrays):
            raise ValueError("%s: expected %d arrays" % (self.name, len(params)))
        with torch.no_grad():
            for p, a in zip(params, arrays):
                a = np.asarray(a, dtype=np.float32)
                if tuple(p.shape) != a.shape:
                    raise ValueError("%s: shape %s != %s" % (self.name, tuple(p.shape), a.shape))
                p.copy_(torch.from_numpy(a).to(p.dtype))

    def _keras_param_list(self):
        return []


class InputLayer(KerasLayer):
    class_name = "InputLayer"

    def __init__(self, name, shape):
        super().__init__(name)
        self.shape = tuple(int(s) for s in shape)

    def settings(self):
        return OrderedDict(batch_input_shape=[None] + list(self.shape))

    def output_shapes(self, input_shapes):
        return [self.shape]

    def forward(self, x):
        return x


class Reshape(KerasLayer):
    class_name = "Reshape"

    def __init__(self, name, target_shape):
        super().__init__(name)
        self.target_shape = tuple(int(s) for s in target_shape)

    def settings(self):
        return OrderedDict(target_shape=list(self.target_shape))

    def output_shapes(self, input_shapes):
        if int(np.prod(input_shapes[0])) != int(np.prod(self.target_shape)):
            raise ValueError("%s: cannot reshape %s to %s" % (self.name, input_shapes[0], self.target_shape))
        return [self.target_shape]

    def forward(self, x):
        return x.reshape((x.shape[0],) + self.target_shape)


class Flatten(KerasLayer):
    class_name = "Flatten"

    def settings(self):
        return OrderedDict(data_format="channels_last")

    def output_shapes(self, input_shapes):
        return [(int(np.prod(input_shapes[0])),)]

    def forward(self, x):
        return x.reshape(x.shape[0], -1)


class Concatenate(KerasLayer):
    class_name = "Concatenate"

    def settings(self):
        return OrderedDict(axis=-1)

    def output_shapes(self, input_shapes):
        first = input_shapes[0]
        for s in input_shapes[1:]:
            if tuple(s[:-1]) != tuple(first[:-1]):
                raise ValueError("%s: incompatible shapes %s" % (self.name, input_shapes))
        return [tuple(first[:-1]) + (sum(s[-1] for s in input_shapes),)]

    def forward(self, *xs):
        return torch.cat(xs, dim=-1)


class Activation(KerasLayer):
    class_name = "Activation"

    def __init__(self, name, activation):
        super().__init__(name)
        if activation not in ACTIVATIONS:
            raise ValueError(activation)
        self.activation = activation

    def settings(self):
        return OrderedDict(activation=self.activation)

    def output_shapes(self, input_shapes):
        return [tuple(input_shapes[0])]

    def forward(self, x):
        return apply_activation(self.activation, x)


class LeakyReLU(KerasLayer):
    class_name = "LeakyReLU"

    def __init__(self, name, alpha=0.3):
        super().__init__(name)
        # Keras keeps alpha as float32 and writes the float32 value as a double.
        self.alpha = float(np.float32(alpha))

    def settings(self):
        return OrderedDict(alpha=float("%.10g" % self.alpha))

    def output_shapes(self, input_shapes):
        return [tuple(input_shapes[0])]

    def forward(self, x):
        return torch.where(x > 0, x, x * self.alpha)


class BatchNormInference(KerasLayer):
    """BatchNormalization at inference: a fixed per-channel affine of the last axis.

    y = (x - moving_mean) * gamma / sqrt(moving_variance + epsilon) + beta.
    gamma and beta train; the moving statistics are constants (buffers).
    """

    class_name = "BatchNormalization"

    def __init__(self, name, channels, epsilon=0.001, axis=-1):
        super().__init__(name)
        self.channels = int(channels)
        self.epsilon = float(epsilon)
        self.axis = axis  # as written in the config: -1, or [rank] counting the batch axis
        self.gamma = nn.Parameter(torch.ones(self.channels))
        self.beta = nn.Parameter(torch.zeros(self.channels))
        self.register_buffer("moving_mean", torch.zeros(self.channels))
        self.register_buffer("moving_variance", torch.ones(self.channels))

    def settings(self):
        return OrderedDict(axis=self.axis, momentum=0.99, epsilon=self.epsilon, center=True, scale=True)

    def output_shapes(self, input_shapes):
        if input_shapes[0][-1] != self.channels:
            raise ValueError("%s: %d channels expected, got %s" % (self.name, self.channels, input_shapes[0]))
        return [tuple(input_shapes[0])]

    def forward(self, x):
        scale = self.gamma / torch.sqrt(self.moving_variance + self.epsilon)
        return (x - self.moving_mean) * scale + self.beta

    def fold_statistics(self):
        """Moves the moving statistics into gamma/beta, leaving mean 0 and variance 1."""
        with torch.no_grad():
            s = torch.sqrt(self.moving_variance + self.epsilon)
            new_gamma = self.gamma * math.sqrt(1.0 + self.epsilon) / s
            new_beta = self.beta - self.gamma * self.moving_mean / s
            self.gamma.copy_(new_gamma)
            self.beta.copy_(new_beta)
            self.moving_mean.zero_()
            self.moving_variance.fill_(1.0)

    def _keras_param_list(self):
        return [self.gamma, self.beta, self.moving_mean, self.moving_variance]

    def keras_weights(self):
        return [_np(p) for p in self._keras_param_list()]

    def stored_weights(self):
        return OrderedDict([("moving_mean", _np(self.moving_mean)), ("moving_variance", _np(self.moving_variance)),
                            ("beta", _np(self.beta)), ("gamma", _np(self.gamma))])


class Conv2D(KerasLayer):
    """Channels-last 2-D cross-correlation; kernel held as Keras [kh, kw, in, filters]."""

    class_name = "Conv2D"

    def __init__(self, name, in_channels, filters, kernel_size, strides=1, padding="valid",
                 dilation_rate=1, activation="linear", use_bias=True):
        super().__init__(name)
        if padding not in ("valid", "same"):
            raise ValueError(padding)
        if activation not in ACTIVATIONS:
            raise ValueError(activation)
        self.in_channels = int(in_channels)
        self.filters = int(filters)
        self.kernel_size = _pair(kernel_size)
        self.strides = _pair(strides)
        self.dilation_rate = _pair(dilation_rate)
        self.padding = padding
        self.activation = activation
        self.use_bias = bool(use_bias)
        kh, kw = self.kernel_size
        self.kernel = nn.Parameter(torch.empty(kh, kw, self.in_channels, self.filters))
        self.bias = nn.Parameter(torch.zeros(self.filters)) if self.use_bias else None
        fan_in = kh * kw * self.in_channels
        fan_out = kh * kw * self.filters
        limit = math.sqrt(6.0 / (fan_in + fan_out))
        nn.init.uniform_(self.kernel, -limit, limit)

    def settings(self):
        return OrderedDict(filters=self.filters, kernel_size=list(self.kernel_size), strides=list(self.strides),
                           padding=self.padding, data_format="channels_last",
                           dilation_rate=list(self.dilation_rate), activation=self.activation,
                           use_bias=self.use_bias)

    def output_shapes(self, input_shapes):
        h, w, c = input_shapes[0]
        if c != self.in_channels:
            raise ValueError("%s: %d input channels expected, got %d" % (self.name, self.in_channels, c))
        oh = conv_output_length(h, self.kernel_size[0], self.strides[0], self.dilation_rate[0], self.padding)
        ow = conv_output_length(w, self.kernel_size[1], self.strides[1], self.dilation_rate[1], self.padding)
        if oh <= 0 or ow <= 0:
            raise ValueError("%s: input %s too small" % (self.name, input_shapes[0]))
        return [(oh, ow, self.filters)]

    def forward(self, x):
        x = x.permute(0, 3, 1, 2)
        if self.padding == "same":
            pt, pb = same_padding(x.shape[2], self.kernel_size[0], self.strides[0], self.dilation_rate[0])
            pl, pr = same_padding(x.shape[3], self.kernel_size[1], self.strides[1], self.dilation_rate[1])
            x = F.pad(x, (pl, pr, pt, pb))
        w = self.kernel.permute(3, 2, 0, 1)
        y = F.conv2d(x, w, self.bias, stride=self.strides, dilation=self.dilation_rate)
        return apply_activation(self.activation, y.permute(0, 2, 3, 1))

    def _keras_param_list(self):
        return [self.kernel] + ([self.bias] if self.use_bias else [])

    def keras_weights(self):
        return [_np(p) for p in self._keras_param_list()]

    def stored_weights(self):
        out = OrderedDict(weights=_np(self.kernel).transpose(3, 0, 1, 2).reshape(-1))
        if self.use_bias:
            out["bias"] = _np(self.bias)
        return out


class Conv1D(KerasLayer):
    """Channels-last 1-D cross-correlation; kernel held as Keras [k, in, filters]."""

    class_name = "Conv1D"

    def __init__(self, name, in_channels, filters, kernel_size, strides=1, padding="valid",
                 dilation_rate=1, activation="linear", use_bias=True):
        super().__init__(name)
        if padding not in ("valid", "same"):
            raise ValueError(padding)
        if activation not in ACTIVATIONS:
            raise ValueError(activation)
        self.in_channels = int(in_channels)
        self.filters = int(filters)
        self.kernel_size = int(kernel_size[0] if isinstance(kernel_size, (list, tuple)) else kernel_size)
        self.strides = int(strides[0] if isinstance(strides, (list, tuple)) else strides)
        self.dilation_rate = int(dilation_rate[0] if isinstance(dilation_rate, (list, tuple)) else dilation_rate)
        self.padding = padding
        self.activation = activation
        self.use_bias = bool(use_bias)
        self.kernel = nn.Parameter(torch.empty(self.kernel_size, self.in_channels, self.filters))
        self.bias = nn.Parameter(torch.zeros(self.filters)) if self.use_bias else None
        limit = math.sqrt(6.0 / (self.kernel_size * (self.in_channels + self.filters)))
        nn.init.uniform_(self.kernel, -limit, limit)

    def settings(self):
        return OrderedDict(filters=self.filters, kernel_size=[self.kernel_size], strides=[self.strides],
                           padding=self.padding, data_format="channels_last",
                           dilation_rate=[self.dilation_rate], activation=self.activation,
                           use_bias=self.use_bias)

    def output_shapes(self, input_shapes):
        length, c = input_shapes[0]
        if c != self.in_channels:
            raise ValueError("%s: %d input channels expected, got %d" % (self.name, self.in_channels, c))
        ol = conv_output_length(length, self.kernel_size, self.strides, self.dilation_rate, self.padding)
        if ol <= 0:
            raise ValueError("%s: input %s too short" % (self.name, input_shapes[0]))
        return [(ol, self.filters)]

    def forward(self, x):
        x = x.permute(0, 2, 1)
        if self.padding == "same":
            x = F.pad(x, same_padding(x.shape[2], self.kernel_size, self.strides, self.dilation_rate))
        y = F.conv1d(x, self.kernel.permute(2, 1, 0), self.bias, stride=self.strides, dilation=self.dilation_rate)
        return apply_activation(self.activation, y.permute(0, 2, 1))

    def _keras_param_list(self):
        return [self.kernel] + ([self.bias] if self.use_bias else [])

    def keras_weights(self):
        return [_np(p) for p in self._keras_param_list()]

    def stored_weights(self):
        out = OrderedDict(weights=_np(self.kernel).transpose(2, 0, 1).reshape(-1))
        if self.use_bias:
            out["bias"] = _np(self.bias)
        return out


class Dense(KerasLayer):
    """y = act(x . W + b) on the last axis; W held as Keras [in, units]."""

    class_name = "Dense"

    def __init__(self, name, in_features, units, activation="linear", use_bias=True):
        super().__init__(name)
        if activation not in ACTIVATIONS:
            raise ValueError(activation)
        self.in_features = int(in_features)
        self.units = int(units)
        self.activation = activation
        self.use_bias = bool(use_bias)
        self.kernel = nn.Parameter(torch.empty(self.in_features, self.units))
        self.bias = nn.Parameter(torch.zeros(self.units)) if self.use_bias else None
        limit = math.sqrt(6.0 / (self.in_features + self.units))
        nn.init.uniform_(self.kernel, -limit, limit)

    def settings(self):
        return OrderedDict(units=self.units, activation=self.activation, use_bias=self.use_bias)

    def output_shapes(self, input_shapes):
        s = tuple(input_shapes[0])
        if s[-1] != self.in_features:
            raise ValueError("%s: %d inputs expected, got %s" % (self.name, self.in_features, s))
        return [s[:-1] + (self.units,)]

    def forward(self, x):
        y = torch.matmul(x, self.kernel)
        if self.use_bias:
            y = y + self.bias
        return apply_activation(self.activation, y)

    def _keras_param_list(self):
        return [self.kernel] + ([self.bias] if self.use_bias else [])

    def keras_weights(self):
        return [_np(p) for p in self._keras_param_list()]

    def stored_weights(self):
        out = OrderedDict(weights=_np(self.kernel).reshape(-1))
        if self.use_bias:
            out["bias"] = _np(self.bias)
        return out


class GRUCell(nn.Module):
    """One Keras GRU step; gate blocks z, r, h along the 3u axis.

    reset_after False: c = act(x W_h + b_h + (r * h) U_h)   (one bias row of 3u)
    reset_after True:  c = act(x W_h + b_h + r * (h U_h + b'_h))  (bias [2, 3u])
    """

    def __init__(self, input_size, units, activation="tanh", recurrent_activation="hard_sigmoid",
                 use_bias=True, reset_after=False):
        super().__init__()
        self.input_size = int(input_size)
        self.units = int(units)
        self.activation = activation
        self.recurrent_activation = recurrent_activation
        self.use_bias = bool(use_bias)
        self.reset_after = bool(reset_after)
        u = self.units
        self.kernel = nn.Parameter(torch.empty(self.input_size, 3 * u))
        self.recurrent_kernel = nn.Parameter(torch.empty(u, 3 * u))
        if self.use_bias:
            self.bias = nn.Parameter(torch.zeros((2, 3 * u) if self.reset_after else (3 * u,)))
        else:
            self.bias = None
        limit = math.sqrt(6.0 / (self.input_size + 3 * u))
        nn.init.uniform_(self.kernel, -limit, limit)
        for g in range(3):
            nn.init.orthogonal_(self.recurrent_kernel.data[:, g * u:(g + 1) * u])

    def input_part(self, x):
        """x . W (+ input bias) for any leading axes; may be computed for all steps at once."""
        xw = torch.matmul(x, self.kernel)
        if self.use_bias:
            xw = xw + (self.bias[0] if self.reset_after else self.bias)
        return xw

    def step(self, xw, h):
        """One step from the precomputed input part xw [batch, 3u] and the state h [batch, u]."""
        u = self.units
        ra = self.recurrent_activation
        if self.reset_after:
            hu = torch.matmul(h, self.recurrent_kernel)
            if self.use_bias:
                hu = hu + self.bias[1]
            z = apply_activation(ra, xw[..., :u] + hu[..., :u])
            r = apply_activation(ra, xw[..., u:2 * u] + hu[..., u:2 * u])
            c = apply_activation(self.activation, xw[..., 2 * u:] + r * hu[..., 2 * u:])
        else:
            hu = torch.matmul(h, self.recurrent_kernel[:, :2 * u])
            z = apply_activation(ra, xw[..., :u] + hu[..., :u])
            r = apply_activation(ra, xw[..., u:2 * u] + hu[..., u:])
            c = apply_activation(self.activation, xw[..., 2 * u:] + torch.matmul(r * h, self.recurrent_kernel[:, 2 * u:]))
        return z * h + (1.0 - z) * c

    def forward(self, x, h):
        return self.step(self.input_part(x), h)


class GRU(KerasLayer):
    """Keras GRU layer over [batch, steps, in].

    Inputs: the sequence and, optionally, the initial state [batch, units]
    (zeros when absent).  Outputs: the sequence [batch, steps, units] when
    `return_sequences`, else the last step [batch, units]; with
    `return_state` also the final state.
    """

    class_name = "GRU"

    def __init__(self, name, input_size, units, activation="tanh", recurrent_activation="hard_sigmoid",
                 use_bias=True, reset_after=False, return_sequences=False, return_state=True):
        super().__init__(name)
        if activation not in ACTIVATIONS or recurrent_activation not in ACTIVATIONS:
            raise ValueError((activation, recurrent_activation))
        self.cell = GRUCell(input_size, units, activation, recurrent_activation, use_bias, reset_after)
        self.return_sequences = bool(return_sequences)
        self.return_state = bool(return_state)

    @property
    def units(self):
        return self.cell.units

    @property
    def reset_after(self):
        return self.cell.reset_after

    def settings(self):
        c = self.cell
        return OrderedDict(return_sequences=self.return_sequences, return_state=self.return_state,
                           go_backwards=False, stateful=False, unroll=False, units=c.units,
                           activation=c.activation, recurrent_activation=c.recurrent_activation,
                           use_bias=c.use_bias, reset_after=c.reset_after)

    def num_outputs(self):
        return 2 if self.return_state else 1

    def output_shapes(self, input_shapes):
        steps, features = input_shapes[0]
        if features != self.cell.input_size:
            raise ValueError("%s: %d inputs expected, got %s" % (self.name, self.cell.input_size, input_shapes[0]))
        if len(input_shapes) > 1 and tuple(input_shapes[1]) != (self.units,):
            raise ValueError("%s: initial state must be (%d,)" % (self.name, self.units))
        out = (steps, self.units) if self.return_sequences else (self.units,)
        return [out, (self.units,)] if self.return_state else [out]

    def forward(self, x, h0=None):
        if h0 is None:
            h0 = x.new_zeros(x.shape[0], self.units)
        h = h0
        outs = []
        xw = self.cell.input_part(x)
        for t in range(x.shape[1]):
            h = self.cell.step(xw[:, t], h)
            if self.return_sequences:
                outs.append(h)
        y = torch.stack(outs, dim=1) if self.return_sequences else h
        return (y, h) if self.return_state else y

    def _keras_param_list(self):
        c = self.cell
        return [c.kernel, c.recurrent_kernel] + ([c.bias] if c.use_bias else [])

    def keras_weights(self):
        return [_np(p) for p in self._keras_param_list()]

    def stored_weights(self):
        c = self.cell
        out = OrderedDict([("weights", _np(c.kernel).reshape(-1)),
                           ("recurrent_weights", _np(c.recurrent_kernel).reshape(-1))])
        if c.use_bias:
            out["bias"] = _np(c.bias).reshape(-1)
        return out


class UpSampling1D(KerasLayer):
    class_name = "UpSampling1D"

    def __init__(self, name, size=2):
        super().__init__(name)
        self.size = int(size)

    def settings(self):
        return OrderedDict(size=self.size)

    def output_shapes(self, input_shapes):
        length, c = input_shapes[0]
        return [(length * self.size, c)]

    def forward(self, x):
        return torch.repeat_interleave(x, self.size, dim=1)


class Cropping1D(KerasLayer):
    class_name = "Cropping1D"

    def __init__(self, name, cropping=(1, 1)):
        super().__init__(name)
        self.cropping = tuple(int(c) for c in cropping)

    def settings(self):
        return OrderedDict(cropping=list(self.cropping))

    def output_shapes(self, input_shapes):
        length, c = input_shapes[0]
        out = length - self.cropping[0] - self.cropping[1]
        if out <= 0:
            raise ValueError("%s: cropping %s leaves nothing of %s" % (self.name, self.cropping, input_shapes[0]))
        return [(out, c)]

    def forward(self, x):
        return x[:, self.cropping[0]:x.shape[1] - self.cropping[1]]


class TimeDistributed(KerasLayer):
    """Applies a parameterless inner layer to every slice along the first non-batch axis."""

    class_name = "TimeDistributed"

    def __init__(self, name, layer):
        super().__init__(name)
        self.layer = layer
        self._in_rank = None
        self._out_rank = None

    def settings(self):
        return OrderedDict(layer=OrderedDict(class_name=self.layer.class_name, config=self.layer.settings()))

    def output_shapes(self, input_shapes):
        s = tuple(input_shapes[0])
        inner = self.layer.output_shapes([s[1:]])[0]
        self._in_rank = len(s)
        self._out_rank = 1 + len(inner)
        return [(s[0],) + tuple(inner)]

    def forward(self, x):
        b, t = x.shape[0], x.shape[1]
        y = self.layer(x.reshape((b * t,) + tuple(x.shape[2:])))
        return y.reshape((b, t) + tuple(y.shape[1:]))

    def stored_weights(self):
        # The model format records the ranks (without batch) of the wrapped input and output.
        if self._in_rank is None:
            raise RuntimeError("%s: shapes unknown; build the graph first" % self.name)
        return OrderedDict([("td_input_len", np.array([self._in_rank], np.float32)),
                            ("td_output_len", np.array([self._out_rank], np.float32))])


def gru_from_torch(layer, torch_gru):
    """Copies a single-layer torch.nn.GRU (batch_first or not) into a Keras GRU with
    reset_after true and logistic gates: torch's gate blocks (r, z, n) become (z, r, h),
    weights are transposed to [in, 3u] / [u, 3u], bias_ih / bias_hh become the bias rows."""
    c = layer.cell
    if not c.reset_after or c.recurrent_activation != "sigmoid" or c.activation != "tanh":
        raise ValueError("torch's GRU is the reset_after form with sigmoid gates and tanh")
    u = c.units

    def reorder(w):  # rows r, z, n -> z, r, n
        return torch.cat([w[u:2 * u], w[:u], w[2 * u:]], dim=0)

    with torch.no_grad():
        c.kernel.copy_(reorder(torch_gru.weight_ih_l0).t())
        c.recurrent_kernel.copy_(reorder(torch_gru.weight_hh_l0).t())
        if c.use_bias:
            c.bias[0].copy_(reorder(torch_gru.bias_ih_l0))
            c.bias[1].copy_(reorder(torch_gru.bias_hh_l0))
