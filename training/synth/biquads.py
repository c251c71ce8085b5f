"""RBJ biquads used to colour material, as rows [b0 b1 b2 a0 a1 a2] normalised to a0 = 1."""
import numpy as np

from .levels import db


def peaking(f, q, gain_db, rate=48000):
    a = db(gain_db / 2)
    w = 2 * np.pi * f / rate
    al = np.sin(w) / (2 * q)
    b = [1 + al * a, -2 * np.cos(w), 1 - al * a]
    c = [1 + al / a, -2 * np.cos(w), 1 - al / a]
    return np.array([b + c]) / c[0]


def shelf(f, gain_db, high, s=0.8, rate=48000):
    a = db(gain_db / 2)
    w = 2 * np.pi * f / rate
    al = np.sin(w) / 2 * np.sqrt((a + 1 / a) * (1 / s - 1) + 2)
    cw = np.cos(w)
    sq = 2 * np.sqrt(a) * al
    if not high:
        b = [a * ((a + 1) - (a - 1) * cw + sq), 2 * a * ((a - 1) - (a + 1) * cw), a * ((a + 1) - (a - 1) * cw - sq)]
        c = [(a + 1) + (a - 1) * cw + sq, -2 * ((a - 1) + (a + 1) * cw), (a + 1) + (a - 1) * cw - sq]
    else:
        b = [a * ((a + 1) + (a - 1) * cw + sq), -2 * a * ((a - 1) + (a + 1) * cw), a * ((a + 1) + (a - 1) * cw - sq)]
        c = [(a + 1) - (a - 1) * cw + sq, 2 * ((a - 1) - (a + 1) * cw), (a + 1) - (a - 1) * cw - sq]
    return np.array([b + c]) / c[0]
