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
