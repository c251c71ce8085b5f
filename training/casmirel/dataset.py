#!/usr/bin/python3
"""Clean voice material for Casmirel's networks: the magnitudes (bins 0..308, as the engine
analyses them) of speech from the training voices, one stream per voice (its utterances one
after another with short gaps), normalised to a peak of 0.5. Colouration, level and noise are
applied per training sequence in the magnitude domain (train.py); evaluation filters real
signals and runs them through the plug-in (evaluate.py).

    training/casmirel/dataset.py        # writes training/data/casmirel/voices.npz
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


def main():
    os.makedirs(C.DATA, exist_ok=True)
    os.makedirs(C.SPEECH_CACHE, exist_ok=True)
    groups = defaultdict(list)
    for s in C.voice_specs(False):
        groups[s["voice"]].append(s)
    keys = sorted(groups)
    from multiprocessing import Pool
    with Pool(2) as p:
        mags = p.map(voice_stream, [groups[k] for k in keys])
    lengths = np.array([len(m) for m in mags])
    np.savez(os.path.join(C.DATA, "voices.npz"), mags=np.concatenate(mags).astype(np.float32), lengths=lengths,
             names=np.array(keys))
    print("%d voices, %d frames (%.0f s)" % (len(keys), lengths.sum(), lengths.sum() * C.HOP / C.RATE))


if __name__ == "__main__":
    main()
