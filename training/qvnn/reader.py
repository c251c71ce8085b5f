"""Builds a FunctionalModel back from a model text (architecture + stored weights).

Used to continue training from a committed text, to compare texts, and to
check that the writer and the layers agree: reading a text and writing the
model again gives the same text.
"""
import json
from collections import OrderedDict

from . import export as E
from . import layers as L
from .graph import Graph, TensorRef


def style_of(doc):
    arch = doc["architecture"]
    if arch["class_name"] == "Model" or any(f in doc for f in E.OFFSET_FLAGS):
        return E.KERAS_2_3
    for layer in arch["config"]["layers"]:
        init = layer["config"].get("kernel_initializer")
        if init is not None:
            return E.KERAS_2_4 if init["class_name"] == "GlorotUniform" else E.KERAS_2_4_VS
    return E.KERAS_2_4


def _make(cls, cfg, name, shapes, later):
    last = shapes[0][-1] if shapes else None
    if cls == "Reshape":
        return L.Reshape(name, cfg["target_shape"])
    if cls == "Flatten":
        return L.Flatten(name)
    if cls == "Concatenate":
        if cfg.get("axis", -1) not in (-1, len(shapes[0])):
            raise ValueError("%s: only the last axis is supported" % name)
        return L.Concatenate(name)
    if cls == "Activation":
        return L.Activation(name, cfg["activation"])
    if cls == "LeakyReLU":
        return L.LeakyReLU(name, cfg.get("alpha", 0.3))
    if cls == "BatchNormalization":
        axis = cfg["axis"]
        if later:
            axis = -1  # written back as [rank] by the Keras 2.4 writer
        return L.BatchNormInference(name, last, epsilon=cfg["epsilon"], axis=axis)
    if cls == "Conv2D":
        return L.Conv2D(name, last, cfg["filters"], cfg["kernel_size"], cfg["strides"], cfg["padding"],
                        cfg["dilation_rate"], cfg["activation"], cfg["use_bias"])
    if cls == "Conv1D":
        return L.Conv1D(name, last, cfg["filters"], cfg["kernel_size"], cfg["strides"], cfg["padding"],
                        cfg["dilation_rate"], cfg["activation"], cfg["use_bias"])
    if cls == "Dense":
        return L.Dense(name, last, cfg["units"], cfg["activation"], cfg["use_bias"])
    if cls == "GRU":
        if cfg.get("stateful", False) or cfg.get("go_backwards", False):
            raise ValueError("%s: stateful or backwards GRUs are not supported" % name)
        return L.GRU(name, last, cfg["units"], cfg.get("activation", "tanh"),
                     cfg.get("recurrent_activation", "hard_sigmoid"), cfg.get("use_bias", True),
                     cfg.get("reset_after", False), cfg.get("return_sequences", False),
                     cfg.get("return_state", False))
    if cls == "UpSampling1D":
        return L.UpSampling1D(name, cfg["size"])
    if cls == "Cropping1D":
        return L.Cropping1D(name, cfg["cropping"])
    if cls == "TimeDistributed":
        inner = cfg["layer"]
        return L.TimeDistributed(name, _make(inner["class_name"], inner["config"], inner["config"]["name"],
                                             [tuple(shapes[0][1:])], later))
    raise ValueError("unsupported layer class %s" % cls)


def from_document(doc):
    """(model, style) from a parsed model text."""
    style = style_of(doc)
    cfg = doc["architecture"]["config"]
    g = Graph(cfg["name"])
    for layer in cfg["layers"]:
        cls, lcfg, name = layer["class_name"], layer["config"], layer["name"]
        if cls == "InputLayer":
            g.input(name, lcfg["batch_input_shape"][1:])
            continue
        if len(layer["inbound_nodes"]) != 1:
            raise ValueError("%s: exactly one inbound node expected" % name)
        refs = []
        for src, _node, tensor_index, *_ in layer["inbound_nodes"][0]:
            refs.append(TensorRef(src, tensor_index, g.shapes[src][tensor_index]))
        g.add(_make(cls, lcfg, name, [r.shape for r in refs], style.later), *refs)
    outputs = [TensorRef(n, ti, g.shapes[n][ti]) for n, _node, ti in cfg["output_layers"]]
    inputs = [e[0] for e in cfg["input_layers"]]
    if inputs != g.inputs:
        # Keep the documented input order even when the input layers stand elsewhere in the list.
        g.inputs = inputs
    model = g.build(outputs)
    E.load_weights_into(model, doc)
    return model, style


def read_text(text):
    return from_document(json.loads(text, object_pairs_hook=OrderedDict))


def read_file(path):
    with open(path, encoding="ascii") as f:
        return read_text(f.read())
