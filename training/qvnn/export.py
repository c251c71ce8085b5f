"""Writes a FunctionalModel as model text (Keras architecture + base64 float32 weights).

The text is one line of compact ASCII JSON with the members, in this order:
  "architecture", "image_data_format", [the twelve offset flags of the older
  generation], "input_shapes", "output_shapes", "trainable_params", "hash",
  and optionally "tests".

Two generations of the format are written:
  KERAS_2_3 - class "Model", Keras 2.3.1: layer objects keyed name, class_name,
              config, inbound_nodes; the twelve offset flags (all false);
              shapes in five dimensions, padded at the front with 1.
  KERAS_2_4 - class "Functional", Keras 2.4.0: layer objects keyed class_name,
              config, name, inbound_nodes; no offset flags; shapes as Keras
              gives them without the batch axis.

Weight tensors are little-endian float32, standard base64, cut into strings
of 1024 characters (768 bytes, 192 values; the last string holds the rest).
Every "/" is written as "\\/".

"hash" is the SHA-256 (64 lower-case hex digits) over every layer in
architecture order: the layer's arrays in Keras' order and layout
(get_weights()), as little-endian float32, followed by the layer's name in
ASCII; layers without weights contribute their name only.
"""
import base64
import hashlib
import json
from collections import OrderedDict

import numpy as np

from .layers import (Activation, BatchNormInference, Concatenate, Conv1D, Conv2D, Cropping1D, Dense, Flatten,
                     GRU, InputLayer, LeakyReLU, Reshape, TimeDistributed, UpSampling1D)

CHARS_PER_STRING = 1024  # 768 bytes = 192 float32 values

OFFSET_FLAGS = (
    "conv2d_valid_offset_depth_1", "conv2d_same_offset_depth_1",
    "separable_conv2d_valid_offset_depth_1", "separable_conv2d_same_offset_depth_1",
    "conv2d_valid_offset_depth_2", "conv2d_same_offset_depth_2",
    "separable_conv2d_valid_offset_depth_2", "separable_conv2d_same_offset_depth_2",
    "max_pooling_2d_valid_offset", "max_pooling_2d_same_offset",
    "average_pooling_2d_valid_offset", "average_pooling_2d_same_offset",
)


class Style:
    def __init__(self, class_name, keras_version, name_first, offset_flags, five_dim_shapes, later,
                 glorot=None):
        self.class_name = class_name
        self.keras_version = keras_version
        self.name_first = name_first
        self.offset_flags = offset_flags
        self.five_dim_shapes = five_dim_shapes
        self.later = later  # Keras 2.4 config keys (ragged, groups, time_major)
        self.glorot = later if glorot is None else glorot  # kernel initializer written


KERAS_2_3 = Style("Model", "2.3.1", name_first=True, offset_flags=True, five_dim_shapes=True, later=False)
KERAS_2_4 = Style("Functional", "2.4.0", name_first=False, offset_flags=False, five_dim_shapes=False, later=True)
# Keras 2.4 text of a model whose kernels were declared with VarianceScaling.
KERAS_2_4_VS = Style("Functional", "2.4.0", name_first=False, offset_flags=False, five_dim_shapes=False,
                     later=True, glorot=False)


# ---------------------------------------------------------------------------
# Tensor encoding

def encode_floats(values):
    """float32 values -> list of base64 strings of at most 1024 characters."""
    data = np.ascontiguousarray(np.asarray(values, dtype="<f4").reshape(-1)).tobytes()
    if not data:
        raise ValueError("empty tensor")
    text = base64.b64encode(data).decode("ascii")
    return [text[i:i + CHARS_PER_STRING] for i in range(0, len(text), CHARS_PER_STRING)]


def decode_floats(strings):
    """List of base64 strings (JSON escapes already undone) -> float32 array."""
    if isinstance(strings, str):
        strings = [strings]
    data = base64.b64decode("".join(strings), validate=True)
    if len(data) % 4:
        raise ValueError("byte count %d is not a multiple of 4" % len(data))
    return np.frombuffer(data, dtype="<f4").astype(np.float32)


def stored_tensors(model):
    """OrderedDict layer name -> OrderedDict tensor name -> flat float32 array (stored order)."""
    out = OrderedDict()
    for layer in model.layers():
        w = layer.stored_weights()
        if w:
            out[layer.name] = w
    return out


def model_hash(model):
    h = hashlib.sha256()
    for layer in model.layers():
        for a in layer.keras_weights():
            h.update(np.ascontiguousarray(np.asarray(a, dtype="<f4")).tobytes())
        h.update(layer.name.encode("ascii"))
    return h.hexdigest()


# ---------------------------------------------------------------------------
# Architecture

def _init(class_name, config=None):
    return OrderedDict([("class_name", class_name), ("config", OrderedDict(config or []))])


def _kernel_init(style):
    if style.glorot:
        return _init("GlorotUniform", [("seed", None)])
    return _init("VarianceScaling", [("scale", 1.0), ("mode", "fan_avg"), ("distribution", "uniform"), ("seed", None)])


def _head(layer):
    return [("name", layer.name), ("trainable", True), ("dtype", "float32")]


def _weight_tail(style):
    return [("kernel_initializer", _kernel_init(style)), ("bias_initializer", _init("Zeros")),
            ("kernel_regularizer", None), ("bias_regularizer", None), ("activity_regularizer", None),
            ("kernel_constraint", None), ("bias_constraint", None)]


def layer_config(layer, style, input_shape):
    """The layer's Keras "config" object in Keras' key order for the style."""
    if isinstance(layer, InputLayer):
        items = [("batch_input_shape", [None] + list(layer.shape)), ("dtype", "float32"), ("sparse", False)]
        if style.later:
            items.append(("ragged", False))
        items.append(("name", layer.name))
        return OrderedDict(items)
    items = _head(layer)
    if isinstance(layer, Reshape):
        items.append(("target_shape", list(layer.target_shape)))
    elif isinstance(layer, BatchNormInference):
        axis = layer.axis
        if axis == -1 and style.later:
            axis = [len(input_shape)]
        items += [("axis", axis), ("momentum", 0.99), ("epsilon", layer.epsilon), ("center", True),
                  ("scale", True), ("beta_initializer", _init("Zeros")), ("gamma_initializer", _init("Ones")),
                  ("moving_mean_initializer", _init("Zeros")), ("moving_variance_initializer", _init("Ones")),
                  ("beta_regularizer", None), ("gamma_regularizer", None), ("beta_constraint", None),
                  ("gamma_constraint", None)]
    elif isinstance(layer, (Conv2D, Conv1D)):
        s = layer.settings()
        items += [("filters", s["filters"]), ("kernel_size", s["kernel_size"]), ("strides", s["strides"]),
                  ("padding", s["padding"]), ("data_format", "channels_last"),
                  ("dilation_rate", s["dilation_rate"])]
        if style.later:
            items.append(("groups", 1))
        items += [("activation", s["activation"]), ("use_bias", s["use_bias"])] + _weight_tail(style)
    elif isinstance(layer, Flatten):
        items.append(("data_format", "channels_last"))
    elif isinstance(layer, Dense):
        items += [("units", layer.units), ("activation", layer.activation), ("use_bias", layer.use_bias)]
        items += _weight_tail(style)
    elif isinstance(layer, Concatenate):
        items.append(("axis", -1))
    elif isinstance(layer, GRU):
        c = layer.cell
        items += [("return_sequences", layer.return_sequences), ("return_state", layer.return_state),
                  ("go_backwards", False), ("stateful", False), ("unroll", False)]
        if style.later:
            items.append(("time_major", False))
        items += [("units", c.units), ("activation", c.activation), ("recurrent_activation", c.recurrent_activation),
                  ("use_bias", c.use_bias), ("kernel_initializer", _kernel_init(style)),
                  ("recurrent_initializer", _init("Orthogonal", [("gain", 1.0), ("seed", None)])),
                  ("bias_initializer", _init("Zeros")), ("kernel_regularizer", None),
                  ("recurrent_regularizer", None), ("bias_regularizer", None), ("activity_regularizer", None),
                  ("kernel_constraint", None), ("recurrent_constraint", None), ("bias_constraint", None),
                  ("dropout", 0.0), ("recurrent_dropout", 0.0), ("implementation", 2 if c.reset_after else 1),
                  ("reset_after", c.reset_after)]
    elif isinstance(layer, UpSampling1D):
        items.append(("size", layer.size))
    elif isinstance(layer, Cropping1D):
        items.append(("cropping", list(layer.cropping)))
    elif isinstance(layer, LeakyReLU):
        items.append(("alpha", layer.settings()["alpha"]))
    elif isinstance(layer, Activation):
        items.append(("activation", layer.activation))
    elif isinstance(layer, TimeDistributed):
        inner = layer.layer
        items.append(("layer", OrderedDict([("class_name", inner.class_name),
                                            ("config", layer_config(inner, style, tuple(input_shape[1:])))])))
    else:
        raise TypeError("no writer for layer class %s" % type(layer).__name__)
    return OrderedDict(items)


def architecture(model, style):
    layers = []
    for layer in model.layers():
        refs = model.inbound[layer.name]
        in_shape = refs[0].shape if refs else None
        inbound = [] if not refs else [[[r.layer, 0, r.tensor_index, OrderedDict()] for r in refs]]
        cfg = layer_config(layer, style, in_shape)
        if style.name_first:
            entry = [("name", layer.name), ("class_name", layer.class_name), ("config", cfg),
                     ("inbound_nodes", inbound)]
        else:
            entry = [("class_name", layer.class_name), ("config", cfg), ("name", layer.name),
                     ("inbound_nodes", inbound)]
        layers.append(OrderedDict(entry))
    config = OrderedDict([("name", model.name), ("layers", layers),
                          ("input_layers", [[n, 0, 0] for n in model.input_names]),
                          ("output_layers", [[r.layer, 0, r.tensor_index] for r in model.outputs])])
    return OrderedDict([("class_name", style.class_name), ("config", config),
                        ("keras_version", style.keras_version), ("backend", "tensorflow")])


def format_shape(shape, style):
    shape = [int(s) for s in shape]
    if style.five_dim_shapes:
        if len(shape) > 5:
            raise ValueError("rank above 5: %s" % (shape,))
        return [1] * (5 - len(shape)) + shape
    return shape


# ---------------------------------------------------------------------------
# Document

def tensor_entry(array, shape, style):
    array = np.asarray(array, dtype=np.float32)
    if array.size != int(np.prod(shape)):
        raise ValueError("tensor of %d values for shape %s" % (array.size, shape))
    return OrderedDict([("shape", format_shape(shape, style)), ("values", encode_floats(array))])


def tests_member(model, cases, style):
    """cases: list of (inputs, outputs), each a list of arrays without the batch axis."""
    out = []
    for inputs, outputs in cases:
        if len(inputs) != len(model.input_shapes) or len(outputs) != len(model.output_shapes):
            raise ValueError("test case does not match the model's inputs/outputs")
        out.append(OrderedDict([
            ("inputs", [tensor_entry(x, s, style) for x, s in zip(inputs, model.input_shapes)]),
            ("outputs", [tensor_entry(y, s, style) for y, s in zip(outputs, model.output_shapes)])]))
    return out


def document(model, style, tests=None, hash_value=None):
    doc = OrderedDict()
    doc["architecture"] = architecture(model, style)
    doc["image_data_format"] = "channels_last"
    if style.offset_flags:
        for flag in OFFSET_FLAGS:
            doc[flag] = False
    doc["input_shapes"] = [format_shape(s, style) for s in model.input_shapes]
    doc["output_shapes"] = [format_shape(s, style) for s in model.output_shapes]
    params = OrderedDict()
    for lname, tensors in stored_tensors(model).items():
        params[lname] = OrderedDict((k, encode_floats(v)) for k, v in tensors.items())
    doc["trainable_params"] = params
    doc["hash"] = hash_value if hash_value is not None else model_hash(model)
    if tests is not None:
        doc["tests"] = tests_member(model, tests, style)
    return doc


def dumps(doc):
    """Compact ASCII JSON with every "/" escaped as "\\/"."""
    text = json.dumps(doc, separators=(",", ":"), ensure_ascii=True, allow_nan=False)
    return text.replace("/", "\\/")


def model_text(model, style, tests=None, hash_value=None):
    return dumps(document(model, style, tests, hash_value))


def write_model(path, model, style, tests=None, hash_value=None):
    text = model_text(model, style, tests, hash_value)
    with open(path, "w", encoding="ascii", newline="") as f:
        f.write(text)
    return text


def make_tests(model, input_batches, dtype=None):
    """Reference cases: evaluates each batch of inputs (list of arrays [batch, ...]).

    Returns a list of (inputs, outputs) without the batch axis, one per batch row.
    The reference is computed in float64 from the float32 weights.
    """
    import torch
    ref = model.double_copy() if dtype is None else model
    cases = []
    with torch.no_grad():
        xs = [torch.as_tensor(np.asarray(x, np.float32), dtype=torch.float64 if dtype is None else dtype)
              for x in input_batches]
        ys = [y.cpu().numpy() for y in ref(*xs)]
    for b in range(xs[0].shape[0]):
        cases.append(([np.asarray(x[b].numpy(), np.float32) for x in xs],
                      [np.asarray(y[b], np.float32) for y in ys]))
    return cases


# ---------------------------------------------------------------------------
# Reading back (for checks)

def load_document(text):
    return json.loads(text, object_pairs_hook=OrderedDict)


def load_weights_into(model, doc):
    """Sets the model's weights from a document written for the same architecture."""
    import torch
    params = doc["trainable_params"]
    for layer in model.layers():
        stored = layer.stored_weights()
        if not stored or isinstance(layer, TimeDistributed):
            continue
        entry = params[layer.name]
        flat = OrderedDict((k, decode_floats(entry[k])) for k in stored)
        for k, v in flat.items():
            if v.size != stored[k].size:
                raise ValueError("%s/%s: %d values, %d expected" % (layer.name, k, v.size, stored[k].size))
        with torch.no_grad():
            if isinstance(layer, BatchNormInference):
                for k in ("moving_mean", "moving_variance", "beta", "gamma"):
                    getattr(layer, k).copy_(torch.from_numpy(flat[k]))
            elif isinstance(layer, Conv2D):
                kh, kw = layer.kernel_size
                w = flat["weights"].reshape(layer.filters, kh, kw, layer.in_channels).transpose(1, 2, 3, 0)
                layer.kernel.copy_(torch.from_numpy(np.ascontiguousarray(w)))
                if layer.use_bias:
                    layer.bias.copy_(torch.from_numpy(flat["bias"]))
            elif isinstance(layer, Conv1D):
                w = flat["weights"].reshape(layer.filters, layer.kernel_size, layer.in_channels).transpose(1, 2, 0)
                layer.kernel.copy_(torch.from_numpy(np.ascontiguousarray(w)))
                if layer.use_bias:
                    layer.bias.copy_(torch.from_numpy(flat["bias"]))
            elif isinstance(layer, Dense):
                layer.kernel.copy_(torch.from_numpy(flat["weights"].reshape(layer.in_features, layer.units)))
                if layer.use_bias:
                    layer.bias.copy_(torch.from_numpy(flat["bias"]))
            elif isinstance(layer, GRU):
                c = layer.cell
                c.kernel.copy_(torch.from_numpy(flat["weights"].reshape(c.kernel.shape)))
                c.recurrent_kernel.copy_(torch.from_numpy(flat["recurrent_weights"].reshape(c.recurrent_kernel.shape)))
                if c.use_bias:
                    c.bias.copy_(torch.from_numpy(flat["bias"].reshape(c.bias.shape)))



def load_text_into(model, path):
    """Sets the model's weights from the model text file at path; returns the model."""
    with open(path) as f:
        load_weights_into(model, load_document(f.read()))
    return model

# ---------------------------------------------------------------------------
# Built-in networks: the text with its reference sequence

def record_sequence(model, state_inputs, state_outputs, inputs):
    """Steps the network in double precision from its float32 weights over a list of per-step
    inputs; from the second step on, the entries at `state_inputs` are replaced by the states
    the previous step gave at `state_outputs`. Returns the sequence document."""
    import torch
    ref = model.double_copy()
    states = None
    rec_in, rec_out = [], []
    with torch.no_grad():
        for xs in inputs:
            xs = list(xs)
            if states is not None:
                for k, i in enumerate(state_inputs):
                    xs[i] = states[k]
            ys = ref(*[torch.as_tensor(np.asarray(x, np.float32)[None], dtype=torch.float64) for x in xs])
            ys = [np.asarray(y[0].numpy(), np.float32) for y in ys]
            states = [ys[j] for j in state_outputs]
            rec_in.append([np.asarray(x, np.float32).reshape(-1) for x in xs])
            rec_out.append([y.reshape(-1) for y in ys])

    def fl(a):
        return [float("%.9g" % v) for v in a]
    return {"state_inputs": list(state_inputs), "state_outputs": list(state_outputs), "steps": len(rec_in),
            "inputs": [[fl(a) for a in step] for step in rec_in], "outputs": [[fl(a) for a in step] for step in rec_out]}


def write_with_sequence(model, builder, path, sequence_path, state_inputs, state_outputs, inputs):
    """Writes the model text to path (replaced whole), reads it back into a fresh builder()
    network, checks the hash and writes that network's reference sequence (record_sequence) to
    sequence_path. Returns path."""
    import os
    os.makedirs(os.path.dirname(path), exist_ok=True)
    os.makedirs(os.path.dirname(sequence_path), exist_ok=True)
    text = write_model(path + ".tmp", model, builder.STYLE)
    os.replace(path + ".tmp", path)
    check = builder()
    doc = load_document(text)
    load_weights_into(check, doc)
    if model_hash(check) != doc["hash"]:
        raise SystemExit("hash of the read-back network differs")
    seq = record_sequence(check, state_inputs, state_outputs, inputs)
    with open(sequence_path, "w") as f:
        json.dump(seq, f, separators=(",", ":"))
    print("wrote %s (%d characters, hash %s) and a %d-step reference sequence" % (path, len(text), doc["hash"][:12],
                                                                                   seq["steps"]))
    return path
