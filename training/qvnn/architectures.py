"""Builders of the family's network architectures (random initial weights).

Each builder returns a `FunctionalModel` whose layer names, settings, graph,
inputs and outputs are those of the shipped network; `STYLE` tells which
model text generation it is written in.
"""
from .export import KERAS_2_3, KERAS_2_4
from .graph import Graph
from .layers import (Activation, BatchNormInference as BN, Concatenate, Conv1D, Conv2D, Cropping1D, Dense,
                     Flatten, GRU, LeakyReLU, Reshape, TimeDistributed, UpSampling1D)


def reverb_model():
    """BrisquelPro reverb network "model_2" (all five algorithm variants)."""
    g = Graph("model_2")
    x = g.input("input_8", (5, 128))
    x = g.add(Reshape("reshape_7", (5, 128, 1)), x)
    x = g.add(BN("norm1", 1), x)
    x = g.add(Conv2D("ConvIn1", 1, 24, (3, 1), padding="valid", activation="relu"), x)
    x = g.add(BN("norm2", 24), x)
    x = g.add(Conv2D("ConvIn2", 24, 32, (3, 1), padding="valid", activation="relu"), x)
    x = g.add(BN("norm3", 32), x)
    x = g.add(Conv2D("ConvIn3", 32, 32, (1, 3), padding="same", activation="relu"), x)
    x = g.add(BN("norm4", 32), x)
    x = g.add(Conv2D("ConvIn4", 32, 16, (1, 1), padding="same", activation="relu"), x)
    x = g.add(BN("norm5", 16), x)
    x = g.add(Flatten("flatten_2"), x)
    x = g.add(Dense("DenseBeforeGru", 2048, 192, activation="relu"), x)
    bottleneck = g.add(Reshape("reshape_8", (1, 192)), x)
    sens = g.input("input_9", (1, 1))
    red = g.input("input_10", (1, 1))
    c6 = g.add(Concatenate("concatenate_6"), bottleneck, sens, red)
    h1 = g.input("input_11", (128,))
    gru1 = g.add(GRU("GRU1", 194, 128, recurrent_activation="hard_sigmoid", reset_after=False,
                     return_sequences=True, return_state=True), c6, h1)
    c7 = g.add(Concatenate("concatenate_7"), gru1[0], bottleneck, sens, red)
    h2 = g.input("input_12", (192,))
    gru2 = g.add(GRU("GRU2s", 322, 192, recurrent_activation="hard_sigmoid", reset_after=False,
                     return_sequences=False, return_state=True), c7, h2)
    x = g.add(Dense("Dense", 192, 192, activation="relu"), gru2[0])
    x = g.add(Reshape("reshape_9", (64, 3)), x)
    x = g.add(Conv1D("ConvOut1", 3, 32, 3, padding="same", activation="relu"), x)
    x = g.add(UpSampling1D("up_sampling1d_2", 2), x)
    x = g.add(Conv1D("ConvOut3", 32, 16, 3, padding="same", activation="tanh"), x)
    x = g.add(Conv1D("ConvOut4", 16, 1, 1, padding="same", activation="linear"), x)
    birds = g.add(Flatten("birds"), x)
    return g.build([birds, gru1[1], gru2[1]])


reverb_model.STYLE = KERAS_2_3
