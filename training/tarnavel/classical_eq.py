#!/usr/bin/python3
"""A classical long-term-spectrum matching equaliser on Tarnavel's spectral path: the baseline the
equaliser network is judged against in evaluate.py.

Like the plug-in's equaliser it is causal and knows only its input. Per hop, on the holder's own
schedule (dsp.holder_schedule: it rests from the tenth digitally silent frame on and starts afresh
after a rest), it
  1. takes the band features of frame t (ln band mean magnitude, the network's input);
  2. counts the frame as speech when its power over 100 Hz - 8 kHz lies within GATE_DB of a
     running peak (falling PEAK_FALL_DB_PER_S), so pauses and the floor stay out;
  3. keeps an exponential average of every band's power over speech frames (time constant TAU_S
     seconds of speech), normalised by the weight it has gathered so far;
  4. takes its shape (ln amplitude less the log-frequency-weighted mean over 100 Hz - 8 kHz, so
     only the shape counts), subtracts the reference shape (REFERENCE_PATH: the mean long-term
     spectrum of uncoloured clips of the training talkers, normalised alike), smooths the excess over +-SMOOTH_OCT
     octaves, shrinks it towards zero by DEADBAND (what lies within a voice's own spread is left
     alone) and scales it by STRENGTH, and by the gathered weight while it builds up;
  5. hands the result to the holder's path as the network's band outputs would be: dsp.eq_bins
     (limits [-s/2, s] with s = 1.2 * amount / 100: cuts up to s, lifts up to s/2, the level
     scaling and the smoothing over bins) and dsp.apply_bins (frame t - 1).
A band louder than the reference's is cut, a weaker one lifted; the holder's limits bound both.

    training/tarnavel/classical_eq.py --write-reference     # the reference from the training talkers
"""
import argparse
import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from tarnavel import dsp  # noqa: E402

RATE = 48000
REFERENCE_PATH = os.path.join(HERE, "classical_eq_reference.json")
REFERENCE_CLIPS = 160        # uncoloured clips of the training talkers the reference is the mean of
REFERENCE_SEED = 6161

# constants (chosen on the equaliser validation clips; see RESULTS.md)
TAU_S = 4.0                 # time constant of the long-term average, seconds of speech frames
GATE_DB = 25.0              # speech frames: within this of the running peak frame power
PEAK_FALL_DB_PER_S = 1.0    # how fast the running peak falls
SMOOTH_OCT = 0.5            # half-width of the smoothing of the excess over bands (octaves)
DEADBAND = 0.35             # Np of excess either way left alone (a voice's own spread), the rest kept
STRENGTH = 0.75             # band output per Np of excess
RAMP = True                 # scale by the weight gathered so far (1 - a^n) while the average builds

CENTRE_HZ = (dsp.BAND_START + dsp.BAND_WIDTH / 2.0 - 0.5) * RATE / dsp.FRAME
SPEECH_BANDS = (CENTRE_HZ >= 100) & (CENTRE_HZ <= 8000)
# each band's share of log frequency inside 100 Hz - 8 kHz (every octave counts alike)
LOG_WEIGHT = np.where(SPEECH_BANDS, dsp.BAND_WIDTH / np.maximum(CENTRE_HZ, 1.0), 0.0)
LOG_WEIGHT = LOG_WEIGHT / LOG_WEIGHT.sum()


def smoothing_matrix(half_oct):
    """[128, 128] row-normalised averaging over the bands whose centres lie within +-half_oct
    octaves of a band's centre, each weighted by its share of log frequency."""
    lf = np.log2(np.maximum(CENTRE_HZ, CENTRE_HZ[1]))
    share = dsp.BAND_WIDTH / np.maximum(CENTRE_HZ, CENTRE_HZ[1])
    m = (np.abs(lf[:, None] - lf[None, :]) <= half_oct + 1e-9) * share[None, :]
    return m / m.sum(axis=1, keepdims=True)


def shape(ln_amp):
    """Level-normalised shape: ln amplitude less its log-frequency-weighted mean over 100 Hz - 8 kHz."""
    return ln_amp - (ln_amp * LOG_WEIGHT).sum(-1, keepdims=True)


def frame_power(feats):
    """ln of each frame's power over the bands of 100 Hz - 8 kHz (band mean power times width)."""
    p = (np.exp(2.0 * feats.astype(np.float64)) * (dsp.BAND_WIDTH * SPEECH_BANDS)).sum(-1)
    return np.log(p + 1e-300)


def speech_frames(feats, silent, gate_db=GATE_DB, fall_db_per_s=PEAK_FALL_DB_PER_S, reset=None):
    """Causal speech-frame flags: not silent, and the frame's power within gate_db of a running peak
    that falls fall_db_per_s (cleared where `reset` is set)."""
    lp = frame_power(feats)
    gate = gate_db * np.log(10) / 10
    fall = fall_db_per_s * np.log(10) / 10 * dsp.HOP / RATE
    out = np.zeros(len(feats), bool)
    peak = -np.inf
    for t in range(len(feats)):
        if reset is not None and reset[t]:
            peak = -np.inf
        if silent[t]:
            continue
        peak = max(lp[t], peak - fall)
        out[t] = lp[t] >= peak - gate
    return out


def load_reference(path=REFERENCE_PATH):
    with open(path) as f:
        return np.asarray(json.load(f)["shape"], np.float64)


class Settings:
    def __init__(self, tau_s=TAU_S, gate_db=GATE_DB, fall_db_per_s=PEAK_FALL_DB_PER_S, smooth_oct=SMOOTH_OCT,
                 strength=STRENGTH, ramp=RAMP, deadband=DEADBAND):
        self.tau_s, self.gate_db, self.fall_db_per_s = tau_s, gate_db, fall_db_per_s
        self.smooth_oct, self.strength, self.ramp, self.deadband = smooth_oct, strength, ramp, deadband

    def __repr__(self):
        return "tau %.1f s, gate %.0f dB, smooth +-%.3f oct, deadband %.2f Np, strength %.2f, ramp %s" % (
            self.tau_s, self.gate_db, self.smooth_oct, self.deadband, self.strength, self.ramp)


def band_outputs(feats, silent, reference=None, settings=None):
    """Per hop: the band values [n, 128] (Np, positive cuts) the method hands to the holder for
    frame t, and the holder's evaluate flags."""
    st = settings or Settings()
    ref = shape(load_reference() if reference is None else reference)
    evaluate, reset, _ = dsp.holder_schedule(silent)
    active = speech_frames(feats, silent, st.gate_db, st.fall_db_per_s, reset)
    a = np.exp(-dsp.HOP / (st.tau_s * RATE))
    smooth = smoothing_matrix(st.smooth_oct)
    out = np.zeros(feats.shape, np.float32)
    power = np.zeros(dsp.BANDS)
    weight = 0.0
    for t in range(len(feats)):
        if not evaluate[t]:
            power[:], weight = 0.0, 0.0        # a resting holder starts afresh
            continue
        if reset[t]:
            power[:], weight = 0.0, 0.0
        if active[t]:
            power = a * power + (1 - a) * np.exp(2.0 * feats[t].astype(np.float64))
            weight = a * weight + (1 - a)
        if weight <= 0:
            continue
        excess = smooth @ (shape(0.5 * np.log(power / weight + 1e-300)) - ref)
        excess = np.sign(excess) * np.maximum(np.abs(excess) - st.deadband, 0.0)
        out[t] = st.strength * (weight if st.ramp else 1.0) * excess
    return out, evaluate


def clip_band_outputs(x, reference=None, settings=None):
    """band_outputs of a clip (the same at every setting of the holder)."""
    feats, silent = dsp.band_log(dsp.analyse(x)[0])
    return band_outputs(feats, silent, reference, settings)


def attenuations(x, level=1, amount=100, reference=None, settings=None):
    """Per-hop per-bin attenuations [n, 394] through the holder's path (zero where it rests)."""
    return dsp.eq_attenuations(*clip_band_outputs(x, reference, settings), level, amount)


def classical_eq(x, level=1, amount=100, reference=None, settings=None):
    """The input equalised by the long-term-spectrum matching method, aligned with it."""
    return dsp.apply_bins(x, attenuations(x, level, amount, reference, settings))


def clip_shape(x, gate_db=GATE_DB, fall_db_per_s=PEAK_FALL_DB_PER_S):
    """The shape of a clip's long-term spectrum over its speech frames (speech_frames), or None."""
    feats, silent = dsp.band_log(dsp.analyse(x)[0])
    act = speech_frames(feats, silent, gate_db, fall_db_per_s)
    if act.sum() < 20:
        return None
    return shape(0.5 * np.log(np.mean(np.exp(2.0 * feats[act].astype(np.float64)), axis=0)))


def reference_from_voices(n_clips=REFERENCE_CLIPS, seed=REFERENCE_SEED, gate_db=GATE_DB,
                          fall_db_per_s=PEAK_FALL_DB_PER_S):
    """The mean shape of the long-term spectra of uncoloured clips of the training talkers (the
    equaliser clips' recipe, dataset.eq_clip, drawn from the training streams' speech voices with
    a fixed seed): every clip counts alike whatever its level."""
    from tarnavel import dataset as ds
    talkers, _ = ds.split_voices(ds.train_specs())
    pool = ds.speech_pool(talkers)
    rng = np.random.default_rng(seed)
    shapes = [clip_shape(ds.eq_clip(rng, pool, "flat")[0], gate_db, fall_db_per_s) for _ in range(n_clips)]
    return np.mean([s for s in shapes if s is not None], axis=0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--write-reference", action="store_true",
                    help="compute the reference shape from the training talkers' speech into " + REFERENCE_PATH)
    args = ap.parse_args()
    if args.write_reference:
        ref = reference_from_voices()
        doc = dict(source="%d uncoloured clips of the training talkers (dataset.eq_clip, seed %d)" % (
            REFERENCE_CLIPS, REFERENCE_SEED), gate_db=GATE_DB, peak_fall_db_per_s=PEAK_FALL_DB_PER_S,
            units="ln band amplitude less its log-frequency-weighted mean over 100 Hz - 8 kHz",
            shape=[round(float(v), 5) for v in ref])
        with open(REFERENCE_PATH, "w") as f:
            json.dump(doc, f, indent=0)
            f.write("\n")
        print("wrote", REFERENCE_PATH)


if __name__ == "__main__":
    main()
