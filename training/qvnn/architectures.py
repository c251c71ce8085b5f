"""Builders of the family's network architectures (random initial weights).

Each builder returns a `FunctionalModel` whose layer names, settings, graph,
inputs and outputs are those of the shipped network; `STYLE` tells which
model text generation it is written in.
"""
from .export import KERAS_2_3, KERAS_2_4, KERAS_2_4_VS
from .graph import Graph
from .layers import (Activation, BatchNormInference as BN, Concatenate, Conv1D, Conv2D, Cropping1D, Dense,
                     Flatten, GRU, LeakyReLU, Reshape, TimeDistributed, UpSampling1D)


def _band_decoder(g, x, reshape_name):
    """Decoder shared by the reverb and equaliser networks: Dense 192, reshaped to 64 x 3,
    convolved up to 128 band values ("birds")."""
    x = g.add(Dense("Dense", 192, 192, activation="relu"), x)
    x = g.add(Reshape(reshape_name, (64, 3)), x)
    x = g.add(Conv1D("ConvOut1", 3, 32, 3, padding="same", activation="relu"), x)
    x = g.add(UpSampling1D("up_sampling1d_2", 2), x)
    x = g.add(Conv1D("ConvOut3", 32, 16, 3, padding="same", activation="tanh"), x)
    x = g.add(Conv1D("ConvOut4", 16, 1, 1, padding="same", activation="linear"), x)
    return g.add(Flatten("birds"), x)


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
    birds = _band_decoder(g, gru2[0], "reshape_9")
    return g.build([birds, gru1[1], gru2[1]])


reverb_model.STYLE = KERAS_2_3


def _denoise_like(name, names, bottleneck_units=128, gru1_units=128, gru2_units=256):
    """Shared shape of the speech denoiser and the noise reducer: three frames, cropped to 120
    bands, a conv front end, two GRUs (reset_after, logistic gates) and a conv decoder.
    The widths are those of the shipped networks unless given (reduced test variants)."""
    n = names
    b, u1, u2 = bottleneck_units, gru1_units, gru2_units
    g = Graph(name)
    x = g.input(n["in"], (3, 128))
    x = g.add(Reshape(n["reshape"], (3, 128, 1)), x)
    x = g.add(TimeDistributed(n["td"], Cropping1D(n["crop"], (0, 8))), x)
    x = g.add(BN("NormIn1", 1), x)
    x = g.add(Conv2D("ConvIn1", 1, 32, (3, 1), padding="valid", activation="relu"), x)
    x = g.add(Conv2D("ConvIn3", 32, 24, (1, 3), padding="same", activation="relu"), x)
    x = g.add(Conv2D("ConvIn4", 24, 24, (1, 3), padding="same", activation="relu"), x)
    x = g.add(BN("NormIn2", 24), x)
    x = g.add(Flatten(n["flatten"]), x)
    x = g.add(Dense("DenseBeforeGru", 2880, b, activation="relu"), x)
    bottleneck = g.add(Reshape(n["reshape_1"], (1, b)), x)
    level = g.input(n["in_level"], (1, 1))
    c1 = g.add(Concatenate(n["concat"]), bottleneck, level)
    h1 = g.input(n["in_h1"], (u1,))
    gru1 = g.add(GRU("GRU1", b + 1, u1, recurrent_activation="sigmoid", reset_after=True,
                     return_sequences=True, return_state=True), c1, h1)
    c2 = g.add(Concatenate(n["concat_1"]), gru1[0], bottleneck, level)
    h2 = g.input(n["in_h2"], (u2,))
    gru2 = g.add(GRU("GRU2s", u1 + b + 1, u2, recurrent_activation="sigmoid", reset_after=True,
                     return_sequences=False, return_state=True), c2, h2)
    x = g.add(Dense("Dense", u2, 128, activation="relu"), gru2[0])
    x = g.add(Reshape(n["reshape_2"], (32, 4)), x)
    x = g.add(BN("NormOut1", 4), x)
    x = g.add(Conv1D("ConvOut0", 4, 64, 3, padding="same", activation="relu"), x)
    x = g.add(UpSampling1D(n["up"], 2), x)
    x = g.add(Conv1D("ConvOut1", 64, 32, 3, padding="same", activation="relu"), x)
    x = g.add(UpSampling1D(n["up_1"], 2), x)
    x = g.add(Conv1D("ConvOut3", 32, 16, 3, padding="same", activation="tanh"), x)
    x = g.add(Conv1D("ConvOut4", 16, 1, 1, padding="same", activation="linear"), x)
    birds = g.add(Flatten("birds"), x)
    return g, birds, gru1, gru2


def denoise_model(**widths):
    """Tarnavel denoise network "functional_1": outputs birds, GRU1 state, GRU2s state, speech presence."""
    names = dict(**{"in": "input_1"}, reshape="reshape", td="time_distributed", crop="cropping1d",
                 flatten="flatten", reshape_1="reshape_1", in_level="input_2", concat="concatenate",
                 in_h1="input_3", concat_1="concatenate_1", in_h2="input_4", reshape_2="reshape_2",
                 up="up_sampling1d", up_1="up_sampling1d_1")
    g, birds, gru1, gru2 = _denoise_like("functional_1", names, **widths)
    presence = g.add(Dense("speech_presence_out", widths.get("gru2_units", 256), 128, activation="sigmoid"),
                     gru2[0])
    return g.build([birds, gru1[1], gru2[1], presence])


denoise_model.STYLE = KERAS_2_4


def noise_model():
    """Drevnik built-in noise network "model_1"."""
    names = dict(**{"in": "input_5"}, reshape="reshape_7", td="time_distributed_8", crop="cropping1d_3",
                 flatten="flatten_1", reshape_1="reshape_8", in_level="input_6", concat="concatenate_3",
                 in_h1="input_7", concat_1="concatenate_4", in_h2="input_8", reshape_2="reshape_9",
                 up="up_sampling1d_2", up_1="up_sampling1d_3")
    g, birds, gru1, gru2 = _denoise_like("model_1", names)
    return g.build([birds, gru1[1], gru2[1]])


noise_model.STYLE = KERAS_2_4


def eq_model():
    """Tarnavel equaliser network "model_2" (Keras 2.4, reset_after false, hard sigmoid gates)."""
    g = Graph("model_2")
    x = g.input("input_2", (1, 128))
    x = g.add(Reshape("reshape_3", (128, 1)), x)
    x = g.add(BN("norm1", 1), x)
    x = g.add(Conv1D("ConvIn1", 1, 24, 5, padding="valid", activation="relu"), x)
    x = g.add(BN("norm2", 24), x)
    x = g.add(Conv1D("ConvIn2", 24, 32, 5, padding="valid", activation="relu"), x)
    x = g.add(BN("norm3", 32), x)
    x = g.add(Conv1D("ConvIn3", 32, 16, 3, padding="same", activation="relu"), x)
    x = g.add(BN("norm4", 16), x)
    x = g.add(Flatten("flatten_2"), x)
    x = g.add(Dense("DenseBeforeGru", 1920, 192, activation="relu"), x)
    bottleneck = g.add(Reshape("reshape_4", (1, 192)), x)
    h1 = g.input("input_5", (128,))
    gru1 = g.add(GRU("GRU1", 192, 128, recurrent_activation="hard_sigmoid", reset_after=False,
                     return_sequences=True, return_state=True), bottleneck, h1)
    c = g.add(Concatenate("concatenate_2"), gru1[0], bottleneck)
    h2 = g.input("input_6", (192,))
    gru2 = g.add(GRU("GRU2s", 320, 192, recurrent_activation="hard_sigmoid", reset_after=False,
                     return_sequences=False, return_state=True), c, h2)
    birds = _band_decoder(g, gru2[0], "reshape_5")
    return g.build([birds, gru1[1], gru2[1]])


eq_model.STYLE = KERAS_2_4_VS


def casmirel_model():
    """Casmirel network "functional_3" (dynamic-mode and analysis networks share it)."""
    g = Graph("functional_3")
    x = g.input("input_5", (4, 64))
    x = g.add(Reshape("reshape_9", (4, 64, 1)), x)
    x = g.add(BN("NormIn1", 1), x)
    x = g.add(Conv2D("ConvIn1", 1, 32, (4, 1), padding="valid", activation="linear"), x)
    x = g.add(LeakyReLU("leaky_re_lu_3", 0.1), x)
    x = g.add(BN("NormIn2", 32), x)
    x = g.add(Conv2D("ConvIn2", 32, 32, (1, 3), padding="same", activation="linear"), x)
    x = g.add(LeakyReLU("leaky_re_lu_4", 0.1), x)
    x = g.add(BN("NormIn3", 32), x)
    x = g.add(Conv2D("ConvIn3", 32, 16, (1, 3), padding="same", activation="linear"), x)
    x = g.add(LeakyReLU("leaky_re_lu_5", 0.1), x)
    x = g.add(BN("NormIn4", 16), x)
    x = g.add(Flatten("flatten_1"), x)
    x = g.add(Dense("DenseBeforeGru", 1024, 64, activation="relu"), x)
    x = g.add(Activation("activation", "relu"), x)
    x = g.add(Reshape("reshape_10", (1, 64)), x)
    h1 = g.input("input_6", (192,))
    gru1 = g.add(GRU("GRU1", 64, 192, recurrent_activation="sigmoid", reset_after=True,
                     return_sequences=True, return_state=True), x, h1)
    h2 = g.input("input_7", (96,))
    gru2 = g.add(GRU("GRU2", 192, 96, recurrent_activation="sigmoid", reset_after=True,
                     return_sequences=True, return_state=True), gru1[0], h2)
    x = g.add(Dense("Dense", 96, 64, activation="linear"), gru2[0])
    x = g.add(Activation("activation_1", "relu"), x)
    x = g.add(Reshape("reshape_11", (16, 4)), x)
    x = g.add(BN("NormOut1", 4), x)
    x = g.add(Conv1D("ConvOut0", 4, 32, 3, padding="same", activation="linear"), x)
    x = g.add(Activation("activation_2", "relu"), x)
    x = g.add(UpSampling1D("up_sampling1d_2", 2), x)
    x = g.add(Conv1D("ConvOut1", 32, 24, 3, padding="same", activation="linear"), x)
    x = g.add(Activation("activation_3", "relu"), x)
    x = g.add(UpSampling1D("up_sampling1d_3", 2), x)
    x = g.add(Conv1D("ConvOut3", 24, 16, 3, padding="same", activation="linear"), x)
    x = g.add(Activation("activation_4", "tanh"), x)
    x = g.add(Conv1D("ConvOut4", 16, 1, 1, padding="same", activation="linear"), x)
    birds = g.add(Flatten("birds"), x)
    return g.build([birds, gru1[1], gru2[1]])


casmirel_model.STYLE = KERAS_2_4
