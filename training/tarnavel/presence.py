#!/usr/bin/python3
"""What counts as speech for the speech-presence output: the kind of each training hop relative to
the talker (the labels the presence fit and the export's calibration use) and the voiced frames of
a clean reference (the frames the evaluation's gate must pass)."""
import numpy as np
from scipy.ndimage import maximum_filter1d

from tarnavel import dsp


def frame_labels(st, near_hops=15, window=200, within_db=20.0):
    """Per hop t (judging frame t - 1) the frame's kind: 1 talker, 0 far from the talker, 2 near
    the talker (a pause), -1 not charged (faint talker frames, silence, hops the holder skips)."""
    n = st.n
    f = st.feats[:, dsp.PRESENCE_BANDS].astype(np.float64)
    width = dsp.BAND_WIDTH[dsp.PRESENCE_BANDS].astype(np.float64)
    mix = (np.exp(2.0 * f) * width).sum(1)
    if getattr(st, "snr", None) is not None:
        snr = st.snr.astype(np.float64)
    else:   # streams of the earlier format: the talker where any presence band is speech, at 0 dB
        snr = np.where(st.presence[:, dsp.PRESENCE_BANDS].any(1), 0.0, -99.0)
    r = 10.0 ** (snr / 10.0)
    talker = np.where(snr > -98, mix * r / (1.0 + r), 0.0)
    local = maximum_filter1d(talker, size=window)
    active = (talker > local * 10 ** (-within_db / 10)) & (talker > 0)
    none = (snr <= -98) | (talker < local * 1e-5)
    near = np.convolve((talker > 0).astype(float), np.ones(2 * near_hops + 1), "same") > 0
    kind = np.full(n, -1, np.int8)
    kind[active] = 1
    kind[none & near] = 2
    kind[none & ~near] = 0
    kind[st.silent] = -1
    # hop t speaks for frame t - 1
    k = np.full(n, -1, np.int8)
    k[1:] = kind[:-1]
    k[~st.evaluate] = -1
    return k


def periodicity(fr, lo=96, hi=800):
    """Per windowed frame: the largest normalised autocorrelation over lags lo..hi (pitch 60-500
    Hz at 48 kHz), corrected for the window's own autocorrelation."""
    n = fr.shape[1]
    spec = np.fft.rfft(fr.astype(np.float64), 2 * n, axis=1)
    r = np.fft.irfft(np.abs(spec) ** 2, axis=1)[:, :hi + 1]
    w = np.fft.irfft(np.abs(np.fft.rfft(dsp.frames(np.ones(3 * n))[2].astype(np.float64), 2 * n)) ** 2)[:hi + 1]
    r = r / np.maximum(r[:, :1], 1e-30) / (w / w[0])
    return r[:, lo:hi + 1].max(axis=1)


def presence_frames(clean, n_frames, voicing=True):
    """Voiced frames of the clean reference: energy within 20 dB of the clip's loudest frame and
    (with voicing) periodic (a normalised autocorrelation of at least 0.5 at a pitch lag), so that
    unvoiced consonants, breaths and the decay of the room are not counted as voiced."""
    fr = dsp.frames(clean)
    e = np.sum(fr.astype(np.float64) ** 2, axis=1)
    v = e > e.max() * 1e-2
    if voicing:
        v &= periodicity(fr) >= 0.5
    return v[:n_frames]
