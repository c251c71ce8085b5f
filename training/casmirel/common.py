"""Casmirel's network side in numpy: the engine's analysis and band features, the holder's
curve, the colourations the networks learn to undo, and the voice material.

Analysis (the family's frame path, see brisquelpro/dsp.py): periodic Hann frames of 2048
samples every 1024 at 48 kHz, scaled by 1/512, magnitudes of bins 0..308 (0 .. 7.2 kHz).
A frame whose bins are all at or below 5e-9 is silent (the holder resets on it).

Band features (the holder's computeBandFeatures): 64 bands over bins 0..308 - 25 single
bins, 10 pairs, 10 fours, 10 eights, 9 sixteens - ln of the band's mean magnitude limited to
[-13, 0]. The network sees the current frame and the three before it (oldest first, -13
after a reset).

Outputs: 64 band values; the holder writes curve[bin] = s * value over the band's bins with
s = 0.75 (dynamic mode) or 0.9 (analysis), and the engine applies the curve as a cut in
natural-log amplitude units (gain e^-curve). The ideal curve for a voice coloured by H is
therefore ln |H| per band: it brings the band spectrum back to the speaker's own.
"""
import os
import sys

import numpy as np
from scipy.signal import butter, sosfreqz

HERE = os.path.dirname(os.path.abspath(__file__))
TRAINING = os.path.dirname(HERE)
sys.path.insert(0, TRAINING)

from brisquelpro.dsp import FRAME, HOP, frames  # noqa: E402,F401
from synth.biquads import peaking, shelf  # noqa: E402

RATE = 48000
POINTS = 309
BANDS = 64
FLOOR = -13.0
SILENT_MAGNITUDE = 5e-9
DYNAMIC_SCALE = 0.75
ANALYSIS_SCALE = 0.9
RECORDED = 149          # frames a learning run records
WARM_UP = 51            # predictions of a run before it starts averaging
# Dynamic mode at default settings: cuts limited to Max Reduction 12 dB (less 0.06 Np).
DYNAMIC_CUT_LIMIT = 12.0 * np.log(10.0) / 20.0 - 0.06
# Range of the ideal curve the networks learn (natural-log units): about -12 .. +12 dB.
TARGET_RANGE = (-1.4, 1.4)
DATA = os.path.join(TRAINING, "data", "casmirel")
SPEECH_CACHE = os.path.join(TRAINING, "data", "speech")


def band_layout():
    starts, widths = [], []
    for b in range(BANDS):
        if b < 25:
            s, w = b, 1
        elif b < 35:
            s, w = 25 + 2 * (b - 25), 2
        elif b < 45:
            s, w = 45 + 4 * (b - 35), 4
        elif b < 55:
            s, w = 85 + 8 * (b - 45), 8
        else:
            s, w = 165 + 16 * (b - 55), 16
        starts.append(s)
        widths.append(w)
    assert starts[-1] + widths[-1] == POINTS
    return np.array(starts), np.array(widths)


BAND_START, BAND_WIDTH = band_layout()
BIN_BAND = np.repeat(np.arange(BANDS), BAND_WIDTH)
POOL = np.zeros((POINTS, BANDS), np.float32)
POOL[np.arange(POINTS), BIN_BAND] = 1.0 / BAND_WIDTH[BIN_BAND]
BAND_HZ = (BAND_START + 0.5 * (BAND_WIDTH - 1)) * RATE / FRAME


def magnitudes(x):
    """Magnitudes [n_frames, 309] of signal x at 48 kHz as the engine analyses it (frame n ends at
    sample (n + 1) * 1024); silent frames all zero."""
    spec = np.fft.rfft(frames(x).astype(np.float64), axis=1)[:, :POINTS]
    mag = np.abs(spec).astype(np.float32)
    silent = np.all(mag <= SILENT_MAGNITUDE, axis=1)
    mag[silent] = 0.0
    return mag


def band_features(mag):
    """[..., 309] magnitudes -> ([..., 64] features, [...] silent)."""
    with np.errstate(divide="ignore", invalid="ignore"):
        f = np.log(mag.astype(np.float32) @ POOL)
    f = np.where(np.isfinite(f), np.clip(f, FLOOR, 0.0), FLOOR).astype(np.float32)
    return f, np.all(f == FLOOR, axis=-1)


def frame_rows(feats, fresh=True):
    """[T, 64] features of consecutive predictions -> [T, 4, 64] network inputs (rows t-3..t),
    -13 before the first when the holder starts fresh."""
    pad = np.full((3, BANDS), FLOOR, np.float32)
    f = np.concatenate([pad, feats]) if fresh else feats
    idx = np.arange(len(f) - 3)[:, None] + np.arange(4)[None, :]
    return f[idx]


def bands_to_points(v):
    return np.asarray(v)[..., BIN_BAND]


# --------------------------------------------------------------------------------------------
# Colourations (RBJ biquads at 48 kHz)

KINDS = ("boomy", "boxy", "nasal", "harsh", "dull", "telephone", "thin", "bright", "proximity", "random", "flat")
# Further recipes the dynamic-mode training draws besides KINDS (--more-kinds): broad tilts, low
# passes, broad scoops, narrow resonances, low cuts with a presence lift, and mild colourations of
# a few dB (where the voice's own balance and the equalisation are hardest to tell apart).
MORE_KINDS = ("tilt", "muffled", "scooped", "resonant", "lowcut_presence", "mild")
WIDE_KINDS = KINDS[:-1] + MORE_KINDS + ("flat",)
EVAL_KINDS = ("boxy", "nasal", "boomy", "thin", "harsh", "dull", "telephone", "flat")


def colouration(rng, kind):
    """Second-order sections of one colouration of the kind (None: flat)."""
    u = rng.uniform
    if kind == "boomy":
        return peaking(u(80, 250), u(0.7, 2.0), u(5, 12))
    if kind == "boxy":
        return peaking(u(250, 650), u(1.0, 3.0), u(5, 11))
    if kind == "nasal":
        return peaking(u(800, 2000), u(1.0, 3.0), u(5, 11))
    if kind == "harsh":
        return peaking(u(2500, 6000), u(0.8, 2.5), u(5, 11))
    if kind == "dull":
        return shelf(u(1500, 5000), -u(6, 14), True)
    if kind == "bright":
        return shelf(u(1500, 5000), u(5, 11), True)
    if kind == "telephone":
        return np.vstack([butter(2, u(250, 450), "hp", fs=RATE, output="sos"),
                          butter(4, u(3000, 4000), "lp", fs=RATE, output="sos")])
    if kind == "proximity":
        return shelf(u(120, 300), u(6, 12), False)
    if kind == "thin":
        return butter(2, u(150, 400), "hp", fs=RATE, output="sos")
    if kind == "tilt":
        # one shelf up and the other down about a pivot: a slope over the speech band
        g = u(3, 9) * (1 if rng.random() < 0.5 else -1)
        pivot = np.exp(u(np.log(500), np.log(2500)))
        return np.vstack([shelf(pivot / u(2, 4), g, False, s=0.5), shelf(pivot * u(1.5, 3), -g, True, s=0.5)])
    if kind == "muffled":
        if rng.random() < 0.5:
            return butter(int(rng.integers(1, 3)), u(1800, 6000), "lp", fs=RATE, output="sos")
        return np.vstack([shelf(u(1000, 3000), -u(4, 10), True, s=0.5), peaking(u(200, 500), u(0.7, 1.5), u(0, 5))])
    if kind == "scooped":
        return peaking(np.exp(u(np.log(300), np.log(3000))), u(0.4, 1.2), -u(4, 10))
    if kind == "resonant":
        return np.vstack([peaking(np.exp(u(np.log(120), np.log(6500))), u(3, 8), u(5, 12))
                          for _ in range(int(rng.integers(1, 3)))])
    if kind == "lowcut_presence":
        return np.vstack([butter(int(rng.integers(1, 3)), u(100, 300), "hp", fs=RATE, output="sos"),
                          peaking(u(2500, 6000), u(0.7, 2.0), u(3, 9))])
    if kind == "mild":
        return np.vstack([peaking(np.exp(u(np.log(100), np.log(7000))), u(0.5, 2.0), u(-4, 4))
                          for _ in range(int(rng.integers(1, 4)))])
    if kind == "random":
        parts = []
        for _ in range(int(rng.integers(1, 4))):
            g = u(-10, 10)
            parts.append(peaking(np.exp(u(np.log(80), np.log(7000))), u(0.5, 3.0), g))
        if rng.random() < 0.4:
            parts.append(shelf(np.exp(u(np.log(100), np.log(6000))), u(-8, 8), bool(rng.random() < 0.5)))
        return np.vstack(parts)
    return None


def draw_colouration(rng, kinds=KINDS, flat_share=0.15):
    if rng.random() < flat_share:
        return None, ["flat"]
    k = kinds[int(rng.integers(len(kinds) - 1))]
    sos = colouration(rng, k)
    names = [k]
    if rng.random() < 0.3:
        k2 = kinds[int(rng.integers(len(kinds) - 1))]
        sos = np.vstack([sos, colouration(rng, k2)])
        names.append(k2)
    return sos, names


def point_response(sos):
    """|H| at bins 0..308 (48 kHz, 2048-point frames)."""
    if sos is None:
        return np.ones(POINTS, np.float32)
    w = np.arange(POINTS) * 2 * np.pi / FRAME
    _, h = sosfreqz(sos, worN=w)
    return np.maximum(np.abs(h), 1e-5).astype(np.float32)


def band_target(h_points):
    """Ideal curve per band for a colouration of per-bin gain h (..., 309): ln of the band's mean
    gain, limited to the range the networks learn."""
    return np.clip(np.log(np.asarray(h_points, np.float32) @ POOL), *TARGET_RANGE).astype(np.float32)


# --------------------------------------------------------------------------------------------
# Voices

# More training voices than the family's common set: espeak-ng languages and accents none of the
# held-out voices use (those are nl, pl, da with their own variants, and flite awb), with the
# training variants, speaking the training vocabulary.
EXTRA_LANGS = ("en-029", "en-us-nyc", "en-gb-x-gbclan", "en-gb-x-gbcwmd", "es-419", "pt-br", "fr-be", "fi", "ro",
               "ru", "el", "tr", "sk", "hr", "ca", "eo", "id", "af", "is", "lv", "sw", "cy", "nb")


def extra_specs(count, seed):
    from synth import speech as sp
    from synth.text import SentenceMaker
    rng = np.random.default_rng(seed)
    words = SentenceMaker(seed + 1, held_out=False)
    specs = []
    for _ in range(count):
        text = words.text(int(rng.integers(1, 4)))
        var = sp.TRAIN_VARIANTS[rng.integers(len(sp.TRAIN_VARIANTS))]
        lang = EXTRA_LANGS[rng.integers(len(EXTRA_LANGS))]
        specs.append(dict(engine="espeak", voice=lang + ("+" + var if var else ""), speed=int(rng.integers(110, 231)),
                          pitch=int(rng.integers(20, 81)), text=text))
    return specs


def voice_specs(held_out):
    from synth import speech as sp
    if held_out:
        return sp.make_specs(120, seed=777, held_out=True)
    return sp.make_specs(900, seed=1000, held_out=False) + extra_specs(700, seed=2000)


def load_voice(spec):
    from synth import speech as sp
    x, r = sp.render_cached(spec, SPEECH_CACHE)
    return sp.to_float(x, r, RATE)
