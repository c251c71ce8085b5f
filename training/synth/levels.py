"""Level helpers of the data generators."""
import numpy as np


def db(x):
    """The amplitude factor of x decibels."""
    return 10 ** (x / 20.0)


def rms(x):
    return float(np.sqrt(np.mean(np.square(x, dtype=np.float64)) + 1e-30))


def unit(x):
    """x scaled to unit RMS."""
    return x / rms(x)
