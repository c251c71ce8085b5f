#!/usr/bin/python3
"""Clean voice material for Casmirel's networks: the magnitudes (bins 0..308, as the engine
analyses them) of speech from the training voices, one stream per voice (its utterances one
after another with short gaps), normalised to a peak of 0.5. Colouration, level and noise are
applied per training sequence in the magnitude domain (train.py); evaluation filters real
signals and runs them through the plug-in (evaluate.py).

    training/casmirel/dataset.py        # writes training/data/casmirel/voices.npz
    training/casmirel/dataset.py --real # writes training/data/casmirel/voices_real.npz

--real: the same from the real-voice pool (synth/voices.py, default filter: wide band, quiet
room tone, no clipping), one stream per speaker (its clips one after another with short gaps,
in a fixed shuffled order), speakers sorted by name with a fixed shuffle so that the last ones
(which train.py holds back) are whole speakers of several sources.

train.py --real-balance TOL reads the real streams each with a smooth correction of its own
(balance_gains, balance_points): several pool recordings carry a colouration of their own
(a low end 12-28 dB down, both ends 10-20 dB up) that the training target would otherwise call a
balanced voice. Each stream's long-term band spectrum (level removed) is compared with the pool's
median one, the difference smoothed over half an octave, and whatever of it lies beyond +-TOL dB
is taken out (at most 10 dB either way; nothing is lifted below 150 Hz, where a voice's own pitch
decides how much it has).
"""
import os
import sys
from collections import defaultdict

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from casmirel import common as C  # noqa: E402


def voice_stream(specs):
    from synth import speech as sp
    parts = []
    for s in specs:
        x = sp.trim_silence(C.load_voice(s))
        parts += [x, np.zeros(int(0.12 * C.RATE), np.float32)]
    x = np.concatenate(parts)
    x = x / (np.max(np.abs(x)) + 1e-9) * 0.5
    return C.magnitudes(x)


def save(path, mags, keys):
    lengths = np.array([len(m) for m in mags])
    np.savez(path, mags=np.concatenate(mags).astype(np.float32), lengths=lengths, names=np.array(keys))
    print("%d voices, %d frames (%.0f s)" % (len(keys), lengths.sum(), lengths.sum() * C.HOP / C.RATE))


def real_stream(job):
    from synth import voices as sv
    folder, rows = job
    parts = []
    for r in rows:
        parts += [sv.load_clip(folder, r), np.zeros(int(0.12 * C.RATE), np.float32)]
    x = np.concatenate(parts)
    x = x / (np.max(np.abs(x)) + 1e-9) * 0.5
    return C.magnitudes(x)


def main_real(folder):
    from synth import voices as sv
    groups = defaultdict(list)
    for r in sv.load_pool(folder):
        groups[r["speaker"]].append(r)
    rng = np.random.default_rng(5050)
    keys = sorted(groups)
    keys = [keys[i] for i in rng.permutation(len(keys))]
    jobs = []
    for k in keys:
        rows = groups[k]
        jobs.append((folder, [rows[i] for i in rng.permutation(len(rows))]))
    from multiprocessing import Pool
    with Pool(2) as p:
        mags = p.map(real_stream, jobs)
    save(os.path.join(C.DATA, "voices_real.npz"), mags, keys)


def stream_spectra(mags, lengths):
    """Per stream: long-term band power (dB) over its frames within 30 dB of its loudest, with the
    mean over bands 3..54 (70 Hz - 4 kHz) removed."""
    out, a = [], 0
    for n in lengths:
        x = np.asarray(mags[a:a + n], np.float64)
        a += n
        e = x.sum(1)
        d = 10 * np.log10((x[e > 1e-3 * e.max()] ** 2).mean(0) @ C.POOL + 1e-30)
        out.append(d - d[3:55].mean())
    return np.array(out)


def balance_gains(spectra, tol, octaves=0.5, limit=10.0):
    """Per stream and band, the correction (dB) that takes out the part of its smoothed difference
    from the median spectrum beyond +-tol; below 150 Hz only cuts, bands 0..2 band 3's cut."""
    dev = spectra - np.median(spectra, 0)
    lf = np.log2(np.maximum(C.BAND_HZ, 1.0))
    w = (np.abs(lf[:, None] - lf[None, :]) <= octaves / 2).astype(np.float64)
    w[:, :3] = 0.0
    smooth = dev @ w.T / np.maximum(w.sum(1), 1.0)
    corr = np.clip(-(smooth - np.clip(smooth, -tol, tol)), -limit, limit)
    low = C.BAND_HZ < 150.0
    corr[:, low] = np.minimum(corr[:, low], 0.0)
    corr[:, :3] = corr[:, 3:4]
    return corr


def balance_points(mags, lengths, tol):
    """Per stream, the gain per bin (linear, [streams, 309]) of balance_gains, scaled so that each
    stream keeps its power (the training draws its own level)."""
    corr = balance_gains(stream_spectra(mags, lengths), tol)
    gains, a = [], 0
    for n, c in zip(lengths, corr):
        g = 10 ** (C.bands_to_points(c) / 20.0)
        x = np.asarray(mags[a:a + n], np.float64)
        a += n
        p = (x ** 2).sum(0)
        gains.append(g * np.sqrt(p.sum() / max((p * g * g).sum(), 1e-30)))
    return np.array(gains, np.float32), corr


def main():
    if "--real" in sys.argv[1:]:
        os.makedirs(C.DATA, exist_ok=True)
        return main_real(os.path.join(C.TRAINING, "data", "voices"))
    os.makedirs(C.DATA, exist_ok=True)
    os.makedirs(C.SPEECH_CACHE, exist_ok=True)
    groups = defaultdict(list)
    for s in C.voice_specs(False):
        groups[s["voice"]].append(s)
    keys = sorted(groups)
    from multiprocessing import Pool
    with Pool(2) as p:
        mags = p.map(voice_stream, [groups[k] for k in keys])
    save(os.path.join(C.DATA, "voices.npz"), mags, keys)


if __name__ == "__main__":
    main()
