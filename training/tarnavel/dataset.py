#!/usr/bin/python3
"""Synthesises Tarnavel's training streams and held-out evaluation clips.

Denoise streams: chains of stretches at 48 kHz. A speech stretch is 1-3 sentences of one
voice (espeak-ng / flite), dry or in a small room, at a peak of -45..-1 dBFS (levels of the
band features then span about -50..0 dBFS), with noise of one or two kinds at an SNR of
-5..+30 dB (one in ten without noise) running from before the speech to after it. Other
stretches are noise only, music-like only (chords, arpeggios) or speech over music.
Stretches follow each other directly or after at least twelve hops of digital silence
(the holders reset). Per hop the stream keeps the band features of the mixture, the band
gain ln sqrt(S / (S + N)) from the band powers of speech S and everything else N, and the
per-band speech-presence label.

Equaliser streams: speech stretches (low noise) through a colouration drawn per stretch
(boom, boxy, nasal, harsh, dull, telephone band, proximity, thin, or flat), per hop the
band features and the colouration's band response ln |H| (the attenuation that brings the
long-term band spectrum back to the speaker's own).

    training/tarnavel/dataset.py              # builds what is missing
    training/tarnavel/dataset.py --quick      # a tiny set for the smoke test
"""
import argparse
import json
import os
import sys

import numpy as np
from scipy.signal import fftconvolve, lfilter, butter, sosfilt, sosfreqz

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from synth import speech as sp  # noqa: E402
from synth.levels import db, rms, unit  # noqa: E402
from synth.biquads import peaking, shelf  # noqa: E402
from synth.rir import make_rir  # noqa: E402
from tarnavel import dsp  # noqa: E402

DATA = os.path.join(os.path.dirname(HERE), "data")
SPEECH_CACHE = os.path.join(DATA, "speech")
OUT = os.path.join(DATA, "tarnavel")
RATE = 48000
NOISE_KINDS = ("white", "pink", "brown", "hum", "fan", "rumble", "clicks", "bursts", "babble", "music")


def speech_pool(specs):
    return sp.SpeechPool(specs, SPEECH_CACHE, RATE)


# --------------------------------------------------------------------------------------------
# Noises (unit RMS)

def pink(rng, n):
    return lfilter([0.049922035, -0.095993537, 0.050612699, -0.004408786],
                   [1, -2.494956002, 2.017265875, -0.522189400], rng.standard_normal(n))


def brown(rng, n):
    y = lfilter([1.0], [1.0, -0.995], rng.standard_normal(n))
    return sosfilt(butter(2, 20, "hp", fs=RATE, output="sos"), y)


def hum(rng, n):
    f0 = (50.0 if rng.random() < 0.5 else 60.0) * rng.uniform(0.995, 1.005)
    t = np.arange(n) / RATE
    y = np.zeros(n)
    decay = rng.uniform(0.3, 1.5)
    odd = rng.random() < 0.5
    for k in range(1, int(min(40, 4000 / f0))):
        a = k ** -decay * rng.uniform(0.3, 1.0) * (0.2 if odd and k % 2 == 0 else 1.0)
        y += a * np.sin(2 * np.pi * f0 * k * t + rng.uniform(0, 2 * np.pi))
    return unit(y) + db(rng.uniform(-50, -25)) * rng.standard_normal(n)


def fan(rng, n):
    base = pink(rng, n) if rng.random() < 0.6 else rng.standard_normal(n)
    fc = rng.uniform(200, 3000)
    y = unit(sosfilt(butter(int(rng.integers(1, 3)), fc, "lp", fs=RATE, output="sos"), base))
    t = np.arange(n) / RATE
    blade = rng.uniform(60, 400)
    for k in range(1, 4):
        y += db(rng.uniform(-30, -8)) * np.sin(2 * np.pi * blade * k * t + rng.uniform(0, 6.3))
    am = 1 + rng.uniform(0, 0.3) * np.sin(2 * np.pi * rng.uniform(0.1, 1.0) * t)
    return y * am


def rumble(rng, n):
    y = unit(sosfilt(butter(2, rng.uniform(60, 250), "lp", fs=RATE, output="sos"), brown(rng, n)))
    y += db(rng.uniform(-30, -15)) * unit(pink(rng, n))
    env = np.full(n, rng.uniform(0.2, 0.6))
    t = np.arange(n) / RATE
    at = rng.uniform(0, 3)
    while at < n / RATE:
        w = rng.uniform(0.8, 3.0)
        env += rng.uniform(0.5, 2.0) * np.exp(-0.5 * ((t - at) / w) ** 2)
        at += rng.uniform(2, 7)
    return y * env


def clicks(rng, n):
    y = db(rng.uniform(-45, -25)) * rng.standard_normal(n)
    rate = rng.uniform(3, 12)
    at = 0
    while True:
        at += int(rng.exponential(RATE / rate))
        if at >= n:
            break
        ln = int(rng.uniform(0.002, 0.015) * RATE)
        burst = rng.standard_normal(ln) * np.exp(-np.arange(ln) / (ln / rng.uniform(2, 6)))
        lo = rng.uniform(500, 3000)
        burst = sosfilt(butter(2, [lo, min(lo * rng.uniform(2, 8), 20000)], "bp", fs=RATE, output="sos"), burst)
        e = min(n, at + ln)
        y[at:e] += rng.uniform(0.3, 1.0) * unit(burst)[:e - at] * 3
    return y


def bursts(rng, n):
    y = db(rng.uniform(-40, -20)) * rng.standard_normal(n)
    at = 0
    while True:
        at += int(rng.exponential(RATE / rng.uniform(0.3, 1.2)))
        if at >= n:
            break
        ln = int(rng.uniform(0.03, 0.25) * RATE)
        b = (pink(rng, ln) if rng.random() < 0.5 else rng.standard_normal(ln)) * np.exp(-np.arange(ln) / (ln / 4))
        e = min(n, at + ln)
        y[at:e] += rng.uniform(0.3, 1.0) * unit(b)[:e - at] * 4
    return y


def utterance_chain(rng, n, pool, gain):
    """One voice of a crowd: utterances of the pool one after another from a random start (up to a
    second before the signal), 0.05-0.5 s apart, each at unit RMS times gain() (drawn per utterance
    after the utterance itself). Float64, length n."""
    y = np.zeros(n)
    at = int(rng.integers(-RATE, n))
    while at < n:
        u = unit(pool.get(int(rng.integers(len(pool)))).astype(np.float64)) * gain()
        s, e = max(at, 0), min(n, at + len(u))
        if e > s:
            y[s:e] += u[s - at:e - at]
        at += len(u) + int(rng.uniform(0.05, 0.5) * RATE)
    return y


def babble(rng, n, pool, chains=None):
    """A crowd of 3-7 chains of utterances, each utterance at its own level. With a list `chains`, each
    chain's own signal is appended to it as well (the crowd voice by voice; the draws and the
    returned sum are the same either way)."""
    y = np.zeros(n)
    for _ in range(int(rng.integers(3, 8))):
        own = utterance_chain(rng, n, pool, lambda: db(rng.uniform(-6, 0)))
        y += own
        if chains is not None:
            chains.append(own)
    return y


def note(rng, f0, ln):
    t = np.arange(ln) / RATE
    y = np.zeros(ln)
    tilt = rng.uniform(0.8, 2.0)
    for k in range(1, 16):
        if f0 * k > 16000:
            break
        y += k ** -tilt * np.sin(2 * np.pi * f0 * k * t + rng.uniform(0, 6.3))
    att = max(1, int(rng.uniform(0.003, 0.03) * RATE))
    env = np.minimum(1.0, np.arange(ln) / att) * np.exp(-t * rng.uniform(0.5, 6.0))
    rel = min(ln, int(0.02 * RATE))
    env[ln - rel:] *= np.linspace(1, 0, rel)
    return y * env


def music(rng, n):
    y = np.zeros(n)
    at = 0
    arp = rng.random() < 0.5
    while at < n:
        root = 110 * 2 ** (rng.integers(-12, 13) / 12)
        chord = [root * 2 ** (i / 12) for i in ([0, 4, 7, 12] if rng.random() < 0.5 else [0, 3, 7, 10])]
        dur = int(rng.uniform(0.4, 1.6) * RATE)
        if arp:
            step = int(rng.uniform(0.08, 0.25) * RATE)
            for j, s in enumerate(range(at, min(n, at + dur), step)):
                ln = min(n - s, int(step * rng.uniform(1.0, 2.5)))
                y[s:s + ln] += note(rng, chord[j % len(chord)] * (2 if rng.random() < 0.3 else 1), ln)
        else:
            ln = min(n - at, dur)
            for f in chord:
                y[at:at + ln] += note(rng, f, ln)
        at += dur
    if rng.random() < 0.5:  # a bass line
        y += 0.5 * unit(np.sin(2 * np.pi * np.cumsum(np.repeat(
            55 * 2 ** (rng.integers(0, 12, size=n // RATE + 2) / 12), RATE)[:n]) / RATE))
    return y


def _resonant_tick(rng, ln, freqs, decay_ms):
    """A short transient: a noise burst through damped resonances at `freqs` (Hz), ln samples."""
    t = np.arange(ln) / RATE
    y = np.zeros(ln)
    for f in freqs:
        y += rng.uniform(0.3, 1.0) * np.sin(2 * np.pi * f * t + rng.uniform(0, 6.3)) * np.exp(
            -t / (rng.uniform(0.5, 1.5) * decay_ms * 1e-3))
    y += 0.5 * rng.standard_normal(ln) * np.exp(-t / (0.3 * decay_ms * 1e-3))
    return unit(y)


def keys(rng, n):
    """Typing: words of 2-9 keystrokes at 5-13 keys a second, 0.15-1.5 s between words; a stroke is
    a press and, 30-130 ms later, a softer release, each a resonant tick with a low thump (the board)."""
    y = db(rng.uniform(-60, -40)) * pink(rng, n)
    board = rng.uniform(1200, 7000, size=int(rng.integers(2, 5)))
    thump = rng.uniform(120, 450)
    rate = rng.uniform(5, 13)
    at = int(rng.uniform(0, 0.5) * RATE)
    while at < n:
        for _ in range(int(rng.integers(2, 10))):
            for part, level in ((0, 1.0), (1, rng.uniform(0.2, 0.6))):
                ln = int(rng.uniform(0.008, 0.03) * RATE)
                tick = _resonant_tick(rng, ln, board * rng.uniform(0.9, 1.1, size=len(board)), rng.uniform(2, 8))
                tick += db(rng.uniform(-12, 0)) * _resonant_tick(rng, ln, [thump], rng.uniform(4, 12))
                pos = at + (int(rng.uniform(0.03, 0.13) * RATE) if part else 0)
                e = min(n, pos + ln)
                if pos < n:
                    y[pos:e] += level * db(rng.uniform(-6, 0)) * unit(tick)[:e - pos]
            at += int(RATE / rate * rng.uniform(0.6, 1.5))
        at += int(rng.uniform(0.15, 1.5) * RATE)
    return y


def passing(rng, n):
    """Road traffic: a low rumbling bed and vehicles passing, each a swell of 2-8 s of band noise
    with its engine's harmonics gliding down as it goes by."""
    t = np.arange(n) / RATE
    y = unit(sosfilt(butter(2, rng.uniform(200, 1200), "lp", fs=RATE, output="sos"), pink(rng, n)))
    y *= db(rng.uniform(-15, -3))
    at = rng.uniform(-3, 2)
    while at < n / RATE:
        w = rng.uniform(1.0, 4.0)
        env = np.exp(-0.5 * ((t - at) / w) ** 2)
        lo = rng.uniform(60, 300)
        band = sosfilt(butter(2, [lo, lo * rng.uniform(4, 20)], "bp", fs=RATE, output="sos"), rng.standard_normal(n))
        f0 = rng.uniform(25, 110)
        glide = f0 * (1 + rng.uniform(0.02, 0.08) * np.tanh(-(t - at) / w))
        ph = 2 * np.pi * np.cumsum(glide) / RATE
        tone = sum(k ** -1.0 * np.sin(k * ph) for k in range(1, 8))
        y += rng.uniform(0.3, 1.0) * env * (unit(band) + db(rng.uniform(-20, -6)) * unit(tone))
        at += rng.uniform(1.0, 6.0)
    return y


def machine(rng, n):
    """Machinery: a motor's harmonic tone, band noise pulsing with the machine's cycle and resonant
    impacts on the cycle (1-8 a second), each with a little jitter."""
    t = np.arange(n) / RATE
    f0 = rng.uniform(40, 300)
    y = sum(rng.uniform(0.1, 1.0) * k ** -0.7 * np.sin(2 * np.pi * f0 * k * t + rng.uniform(0, 6.3))
            for k in range(1, int(rng.integers(3, 12))))
    y = db(rng.uniform(-18, -4)) * unit(y)
    cycle = rng.uniform(1, 8)
    lo = rng.uniform(300, 3000)
    band = unit(sosfilt(butter(2, [lo, min(lo * rng.uniform(2, 6), 20000)], "bp", fs=RATE, output="sos"),
                        rng.standard_normal(n)))
    y += band * (1 + rng.uniform(0.2, 0.9) * np.sin(2 * np.pi * cycle * t)) * db(rng.uniform(-12, 0))
    res = rng.uniform(500, 6000, size=int(rng.integers(1, 4)))
    at = rng.uniform(0, 1 / cycle)
    while at < n / RATE:
        ln = int(rng.uniform(0.02, 0.12) * RATE)
        i = int(at * RATE)
        e = min(n, i + ln)
        y[i:e] += db(rng.uniform(-6, 3)) * _resonant_tick(rng, ln, res, rng.uniform(10, 40))[:e - i]
        at += (1 / cycle) * rng.uniform(0.95, 1.05)
    return y


def crowd(rng, n, pool):
    """A room full of people: 8-24 chains of utterances at their own levels (babble of three to seven
    voices, several times over) through one room, the nearest few louder."""
    y = np.zeros(n)
    for _ in range(int(rng.integers(8, 25))):
        y += utterance_chain(rng, n, pool, lambda: db(rng.uniform(-14, 0)))
    room = make_rir(rng, RATE, "medium" if rng.random() < 0.6 else "large")
    return fftconvolve(y, room["rir"])[:n]


EFFECT_FOLDERS = ("/usr/share/games/hedgewars/Data/Sounds", "/usr/share/tuxpaint/stamps/household",
                  "/usr/share/tuxpaint/stamps/vehicles", "/usr/share/tuxpaint/stamps/naturalforces",
                  "/usr/share/tuxpaint/stamps/space", "/usr/share/tuxpaint/stamps/hobbies/camera_35mm.ogg")
VOCAL_EFFECTS = ("yoohoo", "kiss", "hellish", "laugh", "scream", "cheer", "whistle")
_EFFECTS = []


def recorded_effects():
    """Recorded sound effects of the voice pool's own packages (no speech: hedgewars' effects beside
    its voice folders, Tux Paint's household, vehicle and weather stamps without their spoken
    descriptions), at 48 kHz, loaded once per process."""
    if not _EFFECTS:
        from synth.voices import read_audio
        from scipy.signal import resample_poly
        paths = []
        for f in EFFECT_FOLDERS:
            if os.path.isfile(f):
                paths.append(f)
            elif os.path.isdir(f):
                for root, _, files in os.walk(f):
                    if "voices" in root.lower() or "desc" in root.lower():
                        continue
                    paths += [os.path.join(root, x) for x in files
                              if x.endswith((".ogg", ".wav")) and "desc" not in x and not x[:2].isdigit()
                              and not any(v in x.lower() for v in VOCAL_EFFECTS)]
        for p in sorted(paths):
            try:
                x, r = read_audio(p)
            except Exception:
                continue
            if r != RATE:
                from math import gcd
                g = gcd(RATE, r)
                x = resample_poly(x, RATE // g, r // g)
            if len(x) > RATE // 50 and np.max(np.abs(x)) > 0:
                _EFFECTS.append(unit(np.asarray(x, np.float64)))
    return _EFFECTS


def effects(rng, n):
    """Recorded effects at random places, 0.2-3 s apart, at their own levels, over a faint bed."""
    fx = recorded_effects()
    y = db(rng.uniform(-50, -30)) * pink(rng, n)
    if not fx:
        return y + clicks(rng, n)
    at = int(rng.uniform(0, 1.0) * RATE)
    while at < n:
        e = fx[int(rng.integers(len(fx)))]
        if len(e) > 3 * RATE:
            o = int(rng.integers(0, len(e) - 3 * RATE))
            e = e[o:o + 3 * RATE]
        end = min(n, at + len(e))
        y[at:end] += db(rng.uniform(-10, 0)) * e[:end - at]
        at = end + int(rng.uniform(0.2, 3.0) * RATE)
    return y


MORE_KINDS = ("keys", "passing", "machine", "crowd", "effects")


# Recorded noises of packages neither the voice pool nor the validation set reads: one mechanical
# keyboard's presses and releases, key by key, and a game's recorded transport, industry and weather
# effects (a catalogue of WAV files).
KEYBOARD_FOLDER = "/usr/share/buckle/wav"
AMBIENCE_CATALOGUE = "/usr/share/games/openttd/baseset/opensfx/opensfx.cat"
RECORDED_NOISE_PACKAGES = ("bucklespring-data", "openttd-opensfx")
RECORDED_KINDS = ("typed", "ambience")
_RECORDED = {}


def _at_rate(x, r):
    from math import gcd
    from scipy.signal import resample_poly
    x = np.asarray(x, np.float64)
    if x.ndim > 1:
        x = x.mean(1)
    if r != RATE:
        g = gcd(RATE, r)
        x = resample_poly(x, RATE // g, r // g)
    return x


def recorded_keystrokes():
    """[(press, release)] of every key of the recorded keyboard (<key>-0.wav pressed, <key>-1.wav
    released), at 48 kHz, their levels as recorded; loaded once per process."""
    if "keys" not in _RECORDED:
        from synth.voices import read_audio
        pairs = []
        names = sorted(os.listdir(KEYBOARD_FOLDER)) if os.path.isdir(KEYBOARD_FOLDER) else []
        for f in names:
            if f.endswith("-0.wav") and f[:-6] + "-1.wav" in names:
                pairs.append(tuple(_at_rate(*read_audio(os.path.join(KEYBOARD_FOLDER, f[:-6] + end)))
                                   for end in ("-0.wav", "-1.wav")))
        _RECORDED["keys"] = pairs
    return _RECORDED["keys"]


def catalogue_sounds(path):
    """The sounds of a catalogue file: a table of (offset, size) pairs of little-endian 32-bit words
    (offsets flagged in their top bit), each entry a length-prefixed name and a WAV file; empty or
    unreadable entries are left out. At 48 kHz, mono."""
    import io
    import struct
    import soundfile as sf
    b = open(path, "rb").read()
    out = []
    for i in range((struct.unpack_from("<I", b, 0)[0] & 0x7FFFFFFF) // 8):
        off, size = struct.unpack_from("<II", b, 8 * i)
        off &= 0x7FFFFFFF
        if off + size > len(b) or size < 2:
            continue
        name_len = b[off]
        try:
            x, r = sf.read(io.BytesIO(b[off + 1 + name_len:off + size]))
        except Exception:
            continue
        if len(x) > RATE // 20:
            out.append(_at_rate(x, r))
    return out


def recorded_ambiences():
    """The recorded effects of the ambience catalogue, unit RMS; loaded once per process."""
    if "ambience" not in _RECORDED:
        _RECORDED["ambience"] = ([unit(x) for x in catalogue_sounds(AMBIENCE_CATALOGUE) if np.max(np.abs(x)) > 0]
                                 if os.path.isfile(AMBIENCE_CATALOGUE) else [])
    return _RECORDED["ambience"]


def _board(rng, y):
    """One desk and microphone for a stream of recorded strokes: a low-pass at 2.5-14 kHz or a
    high-pass at 60-500 Hz (or neither), and a small room half the time."""
    r = rng.random()
    if r < 0.4:
        y = sosfilt(butter(2, rng.uniform(2500, 14000), "lp", fs=RATE, output="sos"), y)
    elif r < 0.7:
        y = sosfilt(butter(2, rng.uniform(60, 500), "hp", fs=RATE, output="sos"), y)
    if rng.random() < 0.5:
        y = fftconvolve(y, make_rir(rng, RATE, "small" if rng.random() < 0.7 else "medium")["rir"])[:len(y)]
    return y


def typed(rng, n):
    """Typing on the recorded keyboard: words of 2-9 keystrokes at 4-12 keys a second, 0.15-1.5 s
    between words; a stroke is a recorded key's press and, 40-160 ms later, its release, the board
    played 0.85-1.2 times as fast as recorded (another keyboard's pitch) through one desk and room."""
    strokes = recorded_keystrokes()
    if not strokes:
        return keys(rng, n)
    speed = rng.uniform(0.85, 1.2)
    y = np.zeros(n)
    rate = rng.uniform(4, 12)
    at = int(rng.uniform(0, 0.5) * RATE)
    while at < n:
        for _ in range(int(rng.integers(2, 10))):
            press, release = strokes[int(rng.integers(len(strokes)))]
            level = db(rng.uniform(-6, 0))
            for pos, x in ((at, press), (at + int(rng.uniform(0.04, 0.16) * RATE), release)):
                if pos < n:
                    e = min(n, pos + len(x))
                    y[pos:e] += level * x[:e - pos]
            at += int(RATE / rate * rng.uniform(0.6, 1.5))
        at += int(rng.uniform(0.15, 1.5) * RATE)
    if speed != 1.0:
        t = np.arange(n) * speed
        y = np.interp(t, np.arange(n), y, right=0.0)
    return _board(rng, y) + db(rng.uniform(-70, -50)) * pink(rng, n)


def ambience(rng, n):
    """A recorded ambience: 2-5 layers, each of the catalogue's recordings one after another (from a
    random point, 5 ms fades, 0-2 s apart), at their own levels, played 0.8-1.25 times as fast, over a
    pink bed 20-40 dB down."""
    fx = recorded_ambiences()
    y = db(rng.uniform(-40, -20)) * pink(rng, n)
    if not fx:
        return y + machine(rng, n)
    fade = int(0.005 * RATE)
    ramp = np.linspace(0.0, 1.0, fade)
    for _ in range(int(rng.integers(2, 6))):
        layer = np.zeros(n)
        gain = db(rng.uniform(-12, 0))
        at = int(rng.uniform(-1.0, 1.0) * RATE)
        while at < n:
            e = fx[int(rng.integers(len(fx)))]
            o = int(rng.integers(0, max(1, len(e) - RATE // 2)))
            e = e[o:].copy()
            if len(e) > 2 * fade:
                e[:fade] *= ramp
                e[-fade:] *= ramp[::-1]
            s = max(at, 0)
            end = min(n, at + len(e))
            if end > s:
                layer[s:end] += db(rng.uniform(-6, 0)) * e[s - at:end - at]
            at += len(e) + int(rng.uniform(0, 2.0) * RATE)
        speed = rng.uniform(0.8, 1.25)
        layer = np.interp(np.arange(n) * speed, np.arange(n), layer, period=n)
        y += gain * layer
    return y


_NOISES = {"white": lambda rng, n, pool: rng.standard_normal(n), "pink": lambda rng, n, pool: pink(rng, n),
           "brown": lambda rng, n, pool: brown(rng, n), "hum": lambda rng, n, pool: hum(rng, n),
           "fan": lambda rng, n, pool: fan(rng, n), "rumble": lambda rng, n, pool: rumble(rng, n),
           "clicks": lambda rng, n, pool: clicks(rng, n), "bursts": lambda rng, n, pool: bursts(rng, n),
           "babble": babble, "keys": lambda rng, n, pool: keys(rng, n), "passing": lambda rng, n, pool: passing(rng, n),
           "machine": lambda rng, n, pool: machine(rng, n), "crowd": crowd, "effects": lambda rng, n, pool: effects(rng, n),
           "typed": lambda rng, n, pool: typed(rng, n), "ambience": lambda rng, n, pool: ambience(rng, n)}


def make_noise(rng, n, kind, pool):
    """Unit-RMS noise of a kind (any other name: music)."""
    return unit(_NOISES.get(kind, lambda rng, n, pool: music(rng, n))(rng, n, pool))


def draw_noise(rng, n, pool, kinds=NOISE_KINDS):
    k1 = kinds[int(rng.integers(len(kinds)))]
    y = make_noise(rng, n, k1, pool)
    names = [k1]
    if rng.random() < 0.3:
        k2 = kinds[int(rng.integers(len(kinds)))]
        y = y + db(rng.uniform(-12, 0)) * make_noise(rng, n, k2, pool)
        names.append(k2)
    return unit(y), names


# --------------------------------------------------------------------------------------------
# Speech

def make_speech(rng, pool, n_utts, reverb_share=0.5):
    """Sentences with short gaps, dry or lightly reverberated, unit peak. Each utterance is drawn
    from the whole pool (pool items are single voices), so the sentences of one call are mostly of
    different voices: a clip's long-term spectrum is its voices' mix."""
    parts = []
    for k in range(n_utts):
        parts.append(pool.get(int(rng.integers(len(pool)))))
        if k + 1 < n_utts:
            parts.append(np.zeros(int(rng.uniform(0.15, 0.9) * RATE), np.float32))
    s = np.concatenate(parts).astype(np.float64)
    room = make_rir(rng, RATE, "small" if rng.random() < reverb_share else "dry")
    s = fftconvolve(s, room["rir"])[:len(s) + int(0.3 * RATE)]
    return s / (np.max(np.abs(s)) + 1e-12)


def active_power(s):
    """Mean power over the 20 ms blocks within 30 dB of the loudest block."""
    b = 960
    m = len(s) // b
    p = np.mean(s[:m * b].reshape(m, b) ** 2, axis=1)
    act = p > p.max() * 1e-3
    return float(np.mean(p[act])) if act.any() else float(np.mean(p) + 1e-30)


def mix_speech(rng, pool, babble_pool, snr_db, peak_db, kinds=NOISE_KINDS, lead=(0.2, 1.5), n_utts=None):
    """Speech at a peak of `peak_db` and noise at `snr_db` (None: practically none) around it.
    Returns (speech, other) of equal length."""
    s = make_speech(rng, pool, int(rng.integers(1, 4)) if n_utts is None else n_utts)
    pre, post = (int(rng.uniform(*lead) * RATE) for _ in range(2))
    s = np.concatenate([np.zeros(pre), s, np.zeros(post)]) * db(peak_db)
    n = len(s)
    if snr_db is None:
        v = db(rng.uniform(-100, -80)) * rng.standard_normal(n)
        names = ["none"]
    else:
        v, names = draw_noise(rng, n, babble_pool, kinds)
        v = v * np.sqrt(active_power(s) / 10 ** (snr_db / 10))
    return s, v, names


# --------------------------------------------------------------------------------------------
# Denoise streams

def stretch(rng, pool, babble_pool):
    r = rng.random()
    if r < 0.68:
        snr = None if rng.random() < 0.1 else rng.uniform(-5, 30)
        s, v, names = mix_speech(rng, pool, babble_pool, snr, rng.uniform(-45, -1))
    elif r < 0.83:
        n = int(rng.uniform(1.0, 5.0) * RATE)
        # babble alone a third of the time: other voices that the presence head must not take
        # for the talker
        v, names = draw_noise(rng, n, babble_pool, ("babble",) if rng.random() < 0.33 else NOISE_KINDS)
        v = v * db(rng.uniform(-70, -10))
        s = np.zeros(n)
    elif r < 0.93:
        n = int(rng.uniform(2.0, 6.0) * RATE)
        v = unit(music(rng, n)) * db(rng.uniform(-50, -8))
        names = ["music only"]
        if rng.random() < 0.3:
            v = v + unit(pink(rng, n)) * rms(v) * db(rng.uniform(-30, -10))
        s = np.zeros(n)
    else:
        s, v, names = mix_speech(rng, pool, babble_pool, rng.uniform(0, 20), rng.uniform(-35, -3), kinds=("music",))
    peak = np.max(np.abs(s + v))
    if peak > 0.99:
        s, v = s * 0.99 / peak, v * 0.99 / peak
    return s, v, names


def band_powers(x):
    spec = np.fft.rfft(dsp.frames(x).astype(np.float64), axis=1)
    return dsp.power_bands(np.abs(spec) ** 2)


def denoise_arrays(s, v):
    y = (s + v).astype(np.float32)
    mag, _ = dsp.analyse(y)
    feats, silent = dsp.band_log(mag)
    ps, pv = band_powers(s.astype(np.float32)), band_powers(v.astype(np.float32))
    gain = 0.5 * np.log(np.maximum(ps / (ps + pv + 1e-30), 1e-6))
    # presence: the speech band is at least as strong as the rest, above the feature floor, in a
    # frame whose speech energy lies within 40 dB of the stream's loudest speech frames nearby
    fs = ps[:, 5:100].sum(1)
    from scipy.ndimage import maximum_filter1d
    local_max = maximum_filter1d(fs, size=200)
    active = fs > 1e-4 * local_max
    band_mean_sq = ps / dsp.BAND_WIDTH[None, :]  # mean power of the band ~ (band mean magnitude)^2
    audible = 0.5 * np.log(np.maximum(band_mean_sq, 1e-30)) > dsp.FLOOR + 1.0
    presence = (ps >= pv) & active[:, None] & audible & (fs > 0)[:, None]
    # the frame's speech-to-rest ratio over the presence bands (dB; -99 where there is no speech):
    # the presence loss leans on hard speech frames (0-5 dB) and on noise far from any speech
    fv = pv[:, 5:100].sum(1)
    snr = np.where(fs > 0, 10 * np.log10(np.maximum(fs, 1e-30) / np.maximum(fv, 1e-30)), -99.0).clip(-99, 99)
    return dict(feats=feats, gain=gain.astype(np.float16), presence=presence.astype(np.uint8), silent=silent,
                snr=snr.astype(np.float16))


def build_denoise_stream(seed, pool, babble_pool, seconds):
    rng = np.random.default_rng(seed)
    ss, vs = [], []
    total = 0
    while total < seconds * RATE:
        s, v, _ = stretch(rng, pool, babble_pool)
        ss.append(s)
        vs.append(v)
        total += len(s)
        if rng.random() < 0.35:
            gap = np.zeros(int(rng.integers(12, 21)) * dsp.HOP)
            ss.append(gap)
            vs.append(gap)
            total += len(gap)
    return np.concatenate(ss), np.concatenate(vs)


def build_babble_stream(seed, babble_pool, seconds):
    """Other voices alone (3-7 at once, now and then under a second noise) at -70..-10 dBFS in
    stretches of 1-6 s, sometimes after a rest of silence: "no speech" throughout, for the
    presence layer, which must not take a crowd for the talker."""
    def crowd(rng, n):
        v = unit(babble(rng, n, babble_pool))
        if rng.random() < 0.25:
            v = unit(v + db(rng.uniform(-15, 0)) * make_noise(rng, n, NOISE_KINDS[int(rng.integers(8))], babble_pool))
        return v

    return no_speech_stream(np.random.default_rng(seed), seconds, 6.0, (-70, -10), crowd)


def no_speech_stream(rng, seconds, longest, levels, draw):
    """A stream with no talker: stretches of 1..`longest` s from draw(rng, n) (unit RMS) at a level
    drawn from `levels` dBFS, a quarter of them followed by a rest of 12-20 hops of silence,
    peak-limited below full scale."""
    vs = []
    total = 0
    while total < seconds * RATE:
        n = int(rng.uniform(1.0, longest) * RATE)
        vs.append(draw(rng, n) * db(rng.uniform(*levels)))
        total += n
        if rng.random() < 0.25:
            gap = np.zeros(int(rng.integers(12, 21)) * dsp.HOP)
            vs.append(gap)
            total += len(gap)
    v = np.concatenate(vs)
    v = v * min(1.0, 0.99 / (np.max(np.abs(v)) + 1e-12))
    return denoise_arrays(np.zeros_like(v), v)


def save_once(path, make):
    """Writes make()'s arrays to path unless it exists (through a temporary name, so an interrupted
    build never leaves a partial stream behind)."""
    if not os.path.exists(path):
        np.savez(path + ".tmp.npz", **make())
        os.replace(path + ".tmp.npz", path)
    return path


def write_streams(build, jobs, workers):
    """Runs build(job) for every job in `workers` processes, naming each stream as it is written."""
    from multiprocessing import Pool as MPool
    with MPool(workers) as p:
        for path in p.imap_unordered(build, jobs):
            print("stream", os.path.basename(path), flush=True)


def _build_babble(job):
    seed, seconds, path, babble_specs = job
    return save_once(path, lambda: build_babble_stream(seed, speech_pool(babble_specs), seconds))


def build_babble(n, seconds, workers, out_dir):
    """Babble-only streams (babble_<k>.npz beside the denoise streams; train.py does not read them)."""
    _, babble_specs = split_voices(train_specs())                  # the training streams' babble voices
    jobs = [(70000 + k, seconds, os.path.join(out_dir, "babble_%03d.npz" % k), babble_specs) for k in range(n)]
    write_streams(_build_babble, jobs, workers)


# --------------------------------------------------------------------------------------------
# Real recorded voices (synth/voices.py's pool) with do-no-harm stretches

class RealPool:
    """The clips of pool rows (synth.voices.load_pool) as a speech pool: get(i) is clip i at 48 kHz."""

    def __init__(self, folder, rows):
        self.folder, self.rows, self._cache = folder, rows, {}

    def __len__(self):
        return len(self.rows)

    def get(self, i):
        if i not in self._cache:
            from synth.voices import load_clip
            self._cache[i] = load_clip(self.folder, self.rows[i]).astype(np.float32)
        return self._cache[i]


def real_stretch(rng, pool, babble_pool, shares=(0.3, 0.55, 0.65), kinds=NOISE_KINDS, between=("clicks", "bursts")):
    """A stretch of real speech, most of them the cases where the denoiser must leave the speech
    alone: by default 30 % clean (a recording-like floor 55-80 dB under the speech), 25 % at 20-30 dB SNR,
    10 % clicks between words at 10-30 dB, 25 % at -5..20 dB, 10 % noise alone (`shares`: where the clean,
    20-30 dB and between-words stretches end; `kinds` the noises drawn, `between` those between words)."""
    r = rng.random()
    if r < 0.9:
        if r < shares[0]:
            s, v, names = mix_speech(rng, pool, babble_pool, rng.uniform(55, 80), rng.uniform(-45, -1),
                                     kinds=("pink", "white", "brown"))
        elif r < shares[1]:
            s, v, names = mix_speech(rng, pool, babble_pool, rng.uniform(20, 30), rng.uniform(-45, -1), kinds=kinds)
        elif r < shares[2]:
            s, v, names = mix_speech(rng, pool, babble_pool, rng.uniform(10, 30), rng.uniform(-40, -3), kinds=between)
        else:
            s, v, names = mix_speech(rng, pool, babble_pool, rng.uniform(-5, 20), rng.uniform(-45, -1), kinds=kinds)
    else:
        n = int(rng.uniform(1.0, 5.0) * RATE)
        v, names = draw_noise(rng, n, babble_pool, kinds)
        v = v * db(rng.uniform(-70, -10))
        s = np.zeros(n)
    peak = np.max(np.abs(s + v))
    if peak > 0.99:
        s, v = s * 0.99 / peak, v * 0.99 / peak
    return s, v, names


def build_real_stream(seed, pool, babble_pool, seconds, draw=None):
    rng = np.random.default_rng(seed)
    ss, vs, total = [], [], 0
    while total < seconds * RATE:
        s, v, _ = (draw or real_stretch)(rng, pool, babble_pool)
        ss += [s]
        vs += [v]
        total += len(s)
        if rng.random() < 0.35:
            gap = np.zeros(int(rng.integers(12, 21)) * dsp.HOP)
            ss += [gap]
            vs += [gap]
            total += len(gap)
    return np.concatenate(ss), np.concatenate(vs)


def real_more_stretch(rng, pool, babble_pool):
    """A stretch of real speech over the wider noise recipe (MORE_KINDS beside NOISE_KINDS, the new
    kinds drawn alone half the time): 20 % clean, 20 % at 20-30 dB SNR, 10 % clicks, keys or effects between
    words at 10-30 dB, 40 % at -5..20 dB, 10 % noise alone."""
    kinds = MORE_KINDS if rng.random() < 0.5 else NOISE_KINDS + MORE_KINDS
    return real_stretch(rng, pool, babble_pool, (0.2, 0.4, 0.5), kinds, ("clicks", "keys", "effects"))


def real_recorded_stretch(rng, pool, babble_pool):
    """A stretch of real speech over the recorded noises (RECORDED_KINDS) as much as the rest of the
    wider recipe: the recorded kinds alone half the time, else among NOISE_KINDS and MORE_KINDS; 20 %
    clean, 20 % at 20-30 dB SNR, 15 % recorded or made typing or clicks between words at 10-30 dB,
    35 % at -5..20 dB, 10 % noise alone."""
    kinds = RECORDED_KINDS if rng.random() < 0.5 else NOISE_KINDS + MORE_KINDS + RECORDED_KINDS
    return real_stretch(rng, pool, babble_pool, (0.2, 0.4, 0.55), kinds, ("typed", "typed", "keys", "clicks"))


def real_voice_split(folder):
    """(talker rows, babble rows) of the pool's default selection: a third of the speakers (fixed
    draw) give babble, the others talk."""
    from synth.voices import load_pool
    rows = load_pool(folder)
    speakers = sorted({r["speaker"] for r in rows})
    order = np.random.default_rng(11).permutation(len(speakers))
    babble = {speakers[i] for i in order[:len(speakers) // 3]}
    return [r for r in rows if r["speaker"] not in babble], [r for r in rows if r["speaker"] in babble]


# the real-voice stream families: name -> (seed of stream 0, the stretch drawer)
REAL_FAMILIES = {"real": (90000, real_stretch), "realmore": (95000, real_more_stretch),
                 "realrec": (97000, real_recorded_stretch)}


def _build_real(job):
    seed, seconds, path, folder, draw = job

    def make():
        talk, bab = real_voice_split(folder)
        return denoise_arrays(*build_real_stream(seed, RealPool(folder, talk), RealPool(folder, bab), seconds, draw))
    return save_once(path, make)


def build_real(family, n, seconds, workers, out_dir, folder, first=0):
    """Denoise streams of real recorded voices, <family>_<k>.npz: real (do-no-harm stretches over the
    synthetic recipe's noises), realmore (the wider recipe), realrec (recorded keyboards and ambiences)."""
    seed, draw = REAL_FAMILIES[family]
    os.makedirs(out_dir, exist_ok=True)
    jobs = [(seed + k, seconds, os.path.join(out_dir, "%s_%03d.npz" % (family, k)), folder, draw)
            for k in range(first, first + n)]
    write_streams(_build_real, jobs, workers)


# --------------------------------------------------------------------------------------------
# Colourations (RBJ biquads at 48 kHz)

COLOURATIONS = ("boom", "boxy", "nasal", "harsh", "dull", "telephone", "proximity", "thin", "flat")


def colouration(rng, kind, held_out=False):
    """Second-order sections of one colouration of the kind."""
    u = rng.uniform
    if kind == "boom":
        return peaking(u(80, 250), u(0.7, 2.0), u(5, 12))
    if kind == "boxy":
        return peaking(u(250, 650), u(1.0, 3.0), u(5, 11))
    if kind == "nasal":
        return peaking(u(800, 2000), u(1.0, 3.0), u(5, 11))
    if kind == "harsh":
        return peaking(u(2500, 6000), u(0.8, 2.5), u(5, 11))
    if kind == "dull":
        return np.vstack([shelf(u(1500, 5000), -u(6, 15), True)])
    if kind == "telephone":
        return np.vstack([butter(2, u(200, 400), "hp", fs=RATE, output="sos"),
                          butter(4, u(3000, 4000), "lp", fs=RATE, output="sos")])
    if kind == "proximity":
        return shelf(u(120, 300), u(6, 14), False)
    if kind == "thin":
        return butter(2, u(150, 400), "hp", fs=RATE, output="sos")
    return None


def band_response(sos):
    """ln of the band mean of |H| over each band's bins (engine band layout at 48 kHz)."""
    if sos is None:
        return np.zeros(dsp.BANDS, np.float32)
    w = np.arange(dsp.FEATURE_BINS) * 2 * np.pi / dsp.FRAME
    _, h = sosfreqz(sos, worN=w)
    mag = np.abs(h)
    out = np.array([mag[dsp.BAND_START[b]:dsp.BAND_START[b] + dsp.BAND_WIDTH[b]].mean() for b in range(dsp.BANDS)])
    return np.log(np.maximum(out, 1e-4)).astype(np.float32)


def random_colouration(rng):
    """A peak, dip or shelf anywhere in the speech range: variety beyond the named kinds."""
    u = rng.uniform
    r = rng.random()
    if r < 0.6:
        return peaking(np.exp(u(np.log(80), np.log(9000))), u(0.6, 3.0), u(-6, 12))
    return shelf(np.exp(u(np.log(100), np.log(6000))), u(-10, 12), rng.random() < 0.5)


def draw_colouration(rng, kinds=COLOURATIONS, random_share=0.0):
    if rng.random() < random_share:
        return random_colouration(rng), ["random"]
    k = kinds[int(rng.integers(len(kinds)))]
    sos = colouration(rng, k)
    names = [k]
    if k != "flat" and rng.random() < 0.3:
        k2 = kinds[int(rng.integers(len(kinds) - 1))]
        s2 = colouration(rng, k2)
        if s2 is not None:
            sos = np.vstack([sos, s2])
            names.append(k2)
    return sos, names


def build_eq_stream(seed, pool, seconds):
    rng = np.random.default_rng(seed)
    ys, ts = [], []
    total = 0
    while total < seconds * RATE:
        s = make_speech(rng, pool, int(rng.integers(2, 5)), reverb_share=0.4)
        s = np.concatenate([np.zeros(int(rng.uniform(0.05, 0.5) * RATE)), s])
        sos, _ = draw_colouration(rng, random_share=0.15)
        y = sosfilt(sos, s) if sos is not None else s
        y = y / (np.max(np.abs(y)) + 1e-12) * db(rng.uniform(-40, -1))
        y = y + db(rng.uniform(-85, -55)) * unit(pink(rng, len(y)))
        t = band_response(sos)
        ys.append(y)
        ts.append(np.repeat(t[None], int(np.ceil(len(y) / dsp.HOP)) + 1, axis=0))
        total += len(y)
        if rng.random() < 0.3:
            gap = np.zeros(int(rng.integers(12, 21)) * dsp.HOP)
            ys.append(gap)
            ts.append(np.zeros((len(gap) // dsp.HOP, dsp.BANDS), np.float32))
            total += len(gap)
    # per-hop target: the colouration of the stretch the frame's samples belong to
    y = np.concatenate(ys).astype(np.float32)
    owner = np.concatenate([np.full(len(v), i) for i, v in enumerate(ys)])
    mag, _ = dsp.analyse(y)
    feats, silent = dsp.band_log(mag)
    n = len(feats)
    centre = np.minimum(np.arange(n) * dsp.HOP, len(y) - 1)      # frame t's centre sample
    resp = np.stack([ts[i][0] if len(ts[i]) else np.zeros(dsp.BANDS) for i in range(len(ys))])
    target = resp[owner[centre]].astype(np.float32)
    return dict(feats=feats, target=target, silent=silent)


def bin_response(sos):
    """ln |H| at each of bins 0..393 (what the equaliser's per-bin curve should take away)."""
    if sos is None:
        return np.zeros(dsp.GAIN_BINS, np.float32)
    w = np.arange(dsp.GAIN_BINS) * 2 * np.pi / dsp.FRAME
    _, h = sosfreqz(sos, worN=w)
    return np.log(np.maximum(np.abs(h), 1e-4)).astype(np.float32)


def narrow_peak(rng):
    """A narrow resonance (now and then a notch) between 250 Hz and 2 kHz: the boxy and nasal
    colourations' region, where a wide band response hides most of the peak."""
    f = np.exp(rng.uniform(np.log(250), np.log(2000)))
    if rng.random() < 0.2:
        return peaking(f, rng.uniform(1.5, 5.0), -rng.uniform(4, 9))
    return peaking(f, rng.uniform(1.5, 6.0), rng.uniform(4, 12))


def draw_long_colouration(rng):
    """The colouration of one speaker's long stretch: boxy and nasal more often than the other
    kinds, narrow peaks in 250 Hz - 2 kHz, now and then a second colouration on top."""
    r = rng.random()
    if r < 0.3:
        k = ("boxy", "nasal")[int(rng.integers(2))]
        sos, names = colouration(rng, k), [k]
    elif r < 0.5:
        sos, names = narrow_peak(rng), ["narrow"]
    elif r < 0.9:
        sos, names = draw_colouration(rng)
        return sos, names
    else:
        sos, names = random_colouration(rng), ["random"]
    if rng.random() < 0.25:
        k2 = COLOURATIONS[int(rng.integers(len(COLOURATIONS) - 1))]
        sos = np.vstack([sos, colouration(rng, k2)])
        names.append(k2)
    return sos, names


def voice_groups(pool_specs):
    """Indices of the pool's utterances per voice (one speaker)."""
    groups = {}
    for i, s in enumerate(pool_specs):
        groups.setdefault((s["engine"], s["voice"]), []).append(i)
    return [g for g in groups.values() if len(g) >= 3]


def chained(rng, pool, group, seconds):
    """Utterances of one voice group drawn at random for about `seconds`, 0.15-0.9 s pauses between."""
    parts, total = [], 0
    while total < seconds * RATE:
        u = pool.get(group[int(rng.integers(len(group)))])
        parts += [u, np.zeros(int(rng.uniform(0.15, 0.9) * RATE), np.float32)]
        total += len(u) + len(parts[-1])
    return np.concatenate(parts).astype(np.float64)


def speaker_speech(rng, pool, group, seconds):
    """One voice's sentences for about `seconds`, in one room, with short gaps. Unit peak."""
    s = chained(rng, pool, group, seconds)
    room = make_rir(rng, RATE, "small" if rng.random() < 0.4 else "dry")
    s = fftconvolve(s, room["rir"])[:len(s)]
    return s / (np.max(np.abs(s)) + 1e-12)


class LongStreamParts:
    """The stretches of a long equaliser stream as they are drawn, and the stream's arrays."""

    def __init__(self):
        self.ys, self.resp, self.band = [], [], []

    def stretch(self, rng, s, draw, rest):
        """Appends one speaker's speech `s` (unit peak) after a short lead-in of silence, through the
        colouration `draw(rng)` gives (None: flat), at a drawn level over a faint pink floor; then, if
        `rest`, half the time a rest of 12-20 hops of digital silence. The draws come in this order."""
        s = np.concatenate([np.zeros(int(rng.uniform(0.05, 0.5) * RATE)), s])
        sos = draw(rng)
        y = sosfilt(sos, s) if sos is not None else s
        y = y / (np.max(np.abs(y)) + 1e-12) * db(rng.uniform(-40, -1))
        y = y + db(rng.uniform(-85, -55)) * unit(pink(rng, len(y)))
        self.ys.append(y)
        self.resp.append(bin_response(sos))
        self.band.append(band_response(sos))
        if rest and rng.random() < 0.5:
            self.ys.append(np.zeros(int(rng.integers(12, 21)) * dsp.HOP))
            self.resp.append(np.zeros(dsp.GAIN_BINS, np.float32))
            self.band.append(np.zeros(dsp.BANDS, np.float32))

    def arrays(self):
        """Per hop: band features, the band response (target) and the stretch index into
        `resp_bins`, the stretches' per-bin responses ln |H|."""
        y = np.concatenate(self.ys).astype(np.float32)
        owner = np.concatenate([np.full(len(v), i) for i, v in enumerate(self.ys)])
        mag, _ = dsp.analyse(y)
        feats, silent = dsp.band_log(mag)
        centre = np.minimum(np.arange(len(feats)) * dsp.HOP, len(y) - 1)      # frame t's centre sample
        seg = owner[centre].astype(np.int16)
        return dict(feats=feats, silent=silent, target=np.stack(self.band)[seg], seg=seg,
                    resp_bins=np.stack(self.resp))


def build_eq_long_stream(seed, pool, groups, seconds):
    """One speaker through one colouration for most of the stream (a third of the streams switch
    once to another speaker and colouration half way, after a rest of silence or without): the
    equaliser's recurrent states must build a long-term spectrum. Per hop: band features, the
    band response (target) and the stretch index into `resp_bins`, the per-bin response ln |H|."""
    rng = np.random.default_rng(seed)
    n_seg = 2 if rng.random() < 0.33 else 1
    parts = LongStreamParts()
    for k in range(n_seg):
        s = speaker_speech(rng, pool, groups[int(rng.integers(len(groups)))], seconds / n_seg)
        parts.stretch(rng, s, lambda r: draw_long_colouration(r)[0], rest=k + 1 < n_seg)
    return parts.arrays()


def _build_long(job):
    seed, seconds, path, specs = job
    return save_once(path, lambda: build_eq_long_stream(seed, speech_pool(specs), voice_groups(specs), seconds))


def build_eq_long(n, seconds, workers, out_dir, first=0, more=False):
    """Long single-speaker equaliser streams (eqlong_<k>.npz beside the others; with `more`,
    eqlong_nv<k>.npz of the further training voices)."""
    if more:
        specs = more_specs()
        sp.render_pool(specs, SPEECH_CACHE, workers=workers)
        speech_specs = specs[len(specs) // 3:]                      # the further voices' talkers
    else:
        speech_specs, _ = split_voices(train_specs())               # the training streams' speech voices
    name = "eqlong_nv%03d.npz" if more else "eqlong_%03d.npz"
    jobs = [(80000 + 7919 * more + k, seconds, os.path.join(out_dir, name % k), speech_specs)
            for k in range(first, first + n)]
    if workers <= 1:
        for job in jobs:
            print("stream", os.path.basename(_build_long(job)), flush=True)
        return
    write_streams(_build_long, jobs, workers)


THIRD_OCTAVES = 1000 * 2.0 ** (np.arange(-10, 10) / 3)
THIRD_OCTAVES = THIRD_OCTAVES[(THIRD_OCTAVES >= 100) & (THIRD_OCTAVES <= 8000)]


def third_octave_db(x):
    """The long-term spectrum of x in 1/3-octave bands from 100 Hz to 8 kHz (dB)."""
    from scipy.signal import welch
    f, p = welch(x.astype(np.float64), RATE, nperseg=4096)
    out = []
    for c in THIRD_OCTAVES:
        m = (f >= c * 2 ** (-1 / 6)) & (f < c * 2 ** (1 / 6))
        out.append(10 * np.log10(p[m].mean() + 1e-30))
    return np.array(out)


TILT_LOW = (THIRD_OCTAVES >= 190) & (THIRD_OCTAVES <= 510)
TILT_HIGH = (THIRD_OCTAVES >= 990) & (THIRD_OCTAVES <= 4100)


def utterance_tilt(x):
    """Mean 1-4 kHz level against the mean 200-500 Hz level of the long-term 1/3-octave spectrum
    (dB); dark voices are low."""
    b = third_octave_db(x)
    return float(b[TILT_HIGH].mean() - b[TILT_LOW].mean())


def group_tilts(pool, groups):
    """Per voice group: the mean tilt of up to three of its utterances (utterance_tilt)."""
    return np.array([float(np.mean([utterance_tilt(pool.get(i)) for i in g[:3]])) for g in groups])


def drawn_tilts(specs, n, seed, measure=None):
    """[(spec, utterance_tilt)] of n utterances drawn from the specs, those under half a second left out;
    with `measure` (a function of the utterance's signal), [(spec, measure)] of the same draw."""
    measure = utterance_tilt if measure is None else measure
    pick = np.random.default_rng(seed).choice(len(specs), size=min(n, len(specs)), replace=False)
    chosen = [specs[i] for i in pick]
    pool = speech_pool(chosen)
    out = []
    for i, s in enumerate(chosen):
        x = pool.get(i)
        if len(x) >= RATE // 2:
            out.append((s, measure(x)))
    return out


def tilt_floor(specs, n=300, seed=1, share=5.0):
    """The tilt (dB) that `share` % of n utterances drawn from the specs fall below (drawn_tilts)."""
    return float(np.percentile([t for _, t in drawn_tilts(specs, n, seed)], share))


def no_darker_than(specs, floor_db):
    """The specs whose utterance's tilt is at least floor_db."""
    pool = speech_pool(specs)
    return [s for i, s in enumerate(specs) if utterance_tilt(pool.get(i)) >= floor_db]


def build_eq_flat_stream(seed, pool, groups, dark, seconds):
    """A long equaliser stream where half the stretches are flat: one speaker per stretch (two
    stretches, a rest between them or not), the speaker half the time from the darkest third of the
    voices (`dark`: group indices), so that the equaliser learns the range of voices' own spectra
    and leaves an uncoloured dark voice alone. Otherwise as build_eq_long_stream."""
    rng = np.random.default_rng(seed)
    parts = LongStreamParts()
    for k in range(2):
        g = dark[int(rng.integers(len(dark)))] if rng.random() < 0.5 else int(rng.integers(len(groups)))
        s = speaker_speech(rng, pool, groups[g], seconds / 2)
        parts.stretch(rng, s, lambda r: None if r.random() < 0.5 else draw_long_colouration(r)[0], rest=k == 0)
    return parts.arrays()


def build_eq_flat(n, seconds, out_dir):
    """eqflat_<k>.npz: half-flat long equaliser streams of the training and further voices' talkers
    (never a validation or held-out voice), dark voices drawn more often."""
    talkers, _ = split_voices(train_specs())
    more = more_specs()
    talkers += more[len(more) // 3:]
    pool = speech_pool(talkers)
    groups = voice_groups(talkers)
    tilts = group_tilts(pool, groups)
    dark = [int(i) for i in np.argsort(tilts)[:max(1, len(groups) // 3)]]
    print("%d voices, tilt 5/50/95 %%: %s; darkest third below %.1f dB" % (
        len(groups), " ".join("%.1f" % q for q in np.percentile(tilts, [5, 50, 95])), tilts[dark[-1]]), flush=True)
    for k in range(n):
        path = os.path.join(out_dir, "eqflat_%03d.npz" % k)
        save_once(path, lambda: build_eq_flat_stream(97000 + k, pool, groups, dark, seconds))
        print("stream", os.path.basename(path), flush=True)


# --------------------------------------------------------------------------------------------
# Equaliser streams of real recorded voices: their own long-term spectra as flat material

def tilt(rng):
    """A broad tilt over the speech range: a low and a high shelf of opposite sign, 3-8 dB each."""
    g = rng.uniform(3, 8) * (1 if rng.random() < 0.5 else -1)
    return np.vstack([shelf(np.exp(rng.uniform(np.log(150), np.log(500))), g, False),
                      shelf(np.exp(rng.uniform(np.log(1500), np.log(5000))), -g, True)])


def muffle(rng):
    """Highs lost: a low-pass at 2.5-7 kHz (a blanket over the microphone, a cheap headset)."""
    return butter(int(rng.integers(1, 3)) * 2, rng.uniform(2500, 7000), "lp", fs=RATE, output="sos")


def draw_real_colouration(rng, flat=0.4):
    """A real voice's stretch: `flat` of them uncoloured (the voice as recorded must pass), else half
    a colouration of the long streams' kinds, half a tilt, a low-pass or a narrow peak, now and then
    two on top of each other."""
    r = rng.random()
    if r < flat:
        return None
    if r < flat + 0.5 * (1.0 - flat):
        return draw_long_colouration(rng)[0]
    sos = (tilt, muffle, narrow_peak)[int(rng.integers(3))](rng)
    if rng.random() < 0.2:
        sos = np.vstack([sos, colouration(rng, COLOURATIONS[int(rng.integers(len(COLOURATIONS) - 1))])])
    return sos


def real_speakers(folder, held, typical=None):
    """Row indices per speaker of the pool's default selection (synth.voices.load_pool): the held
    eighth of the speakers (fixed draw) with `held`, the others without. With `typical` (a share),
    only that share of the speakers whose long-term spectra lie nearest the pool's median one
    (speaker_profiles): the voices a recording engineer would call uncoloured."""
    from synth.voices import load_pool
    rows = load_pool(folder)
    speakers = sorted({r["speaker"] for r in rows})
    order = np.random.default_rng(23).permutation(len(speakers))
    keep = {speakers[i] for i in order[:max(1, len(speakers) // 8)]} if held else \
        {speakers[i] for i in order[max(1, len(speakers) // 8):]}
    groups = {}
    for i, r in enumerate(rows):
        if r["speaker"] in keep:
            groups.setdefault(r["speaker"], []).append(i)
    groups = {k: g for k, g in sorted(groups.items()) if len(g) >= 3}
    if typical is not None:
        prof = speaker_profiles(folder, rows, groups)
        dist = {k: float(np.sqrt(np.mean((v - np.median(list(prof.values()), 0)) ** 2))) for k, v in prof.items()}
        bound = np.percentile(list(dist.values()), 100 * typical)
        groups = {k: g for k, g in groups.items() if dist[k] <= bound}
    return rows, list(groups.values())


def speaker_profiles(folder, rows, groups, clips=4):
    """Per speaker: the long-term 1/3-octave spectrum (third_octave_db, mean removed) of up to
    `clips` of its clips together."""
    from synth.voices import load_clip
    out = {}
    for k, g in groups.items():
        x = np.concatenate([load_clip(folder, rows[i]) for i in g[:clips]])
        b = third_octave_db(x)
        out[k] = b - b.mean()
    return out


def real_speaker_speech(rng, pool, group, seconds):
    """One real speaker's clips for about `seconds` with 0.15-0.9 s pauses, unit peak (the rooms are
    the recordings' own)."""
    s = chained(rng, pool, group, seconds)
    return s / (np.max(np.abs(s)) + 1e-12)


def build_eq_real_stream(seed, pool, groups, seconds, flat=0.4):
    """Two stretches of one real speaker each (a rest between them or not), each flat or coloured
    (draw_real_colouration); arrays as build_eq_long_stream's."""
    rng = np.random.default_rng(seed)
    parts = LongStreamParts()
    for k in range(2):
        s = real_speaker_speech(rng, pool, groups[int(rng.integers(len(groups)))], seconds / 2)
        parts.stretch(rng, s, lambda r: draw_real_colouration(r, flat), rest=k == 0)
    return parts.arrays()


def _build_eq_real(job):
    seed, seconds, path, folder, held, typical, flat = job

    def make():
        rows, groups = real_speakers(folder, held, typical)
        return build_eq_real_stream(seed, RealPool(folder, rows), groups, seconds, flat)
    return save_once(path, make)


def build_eq_real(n, seconds, workers, out_dir, folder, first=0, typical=None, flat=0.4):
    """eqreal_<k>.npz (with `typical`, eqrealtyp_<k>.npz: only the speakers of typical spectra, see
    real_speakers): equaliser streams of real recorded voices, `flat` of the stretches uncoloured;
    the first four (what train.py validates on) of the held eighth of the speakers, the rest of the
    others."""
    os.makedirs(out_dir, exist_ok=True)
    name, base = ("eqreal_%03d.npz", 70000) if typical is None else ("eqrealtyp_%03d.npz", 73000)
    jobs = [(base + k, seconds, os.path.join(out_dir, name % k), folder, k < 4, typical, flat)
            for k in range(first, first + n)]
    write_streams(_build_eq_real, jobs, workers)


# --------------------------------------------------------------------------------------------

def _build(job):
    kind, seed, seconds, path, specs, babble_specs = job

    def make():
        pool = speech_pool(specs)
        if kind == "denoise":
            return denoise_arrays(*build_denoise_stream(seed, pool, speech_pool(babble_specs), seconds))
        return build_eq_stream(seed, pool, seconds)

    return save_once(path, make)


# Voices beyond the family's shared training set: more espeak-ng variants and languages and
# flite's kal, with wider speed and pitch (speaking styles). None of them is a held-out voice
# (variants m6, f4, Andrea, Michael, zac; languages nl, pl, da; flite awb) or a close relative
# of a held-out language.
EXTRA_LANGS = ["en-us", "en-gb", "en-us", "en-029", "ro", "fi", "tr", "id", "eo", "ca", "sw", "hr"]
EXTRA_VARIANTS = ["adam", "Andy", "aunty", "belinda", "benjamin", "caleb", "david", "ed", "edward", "iven", "john",
                  "Lee", "max", "norbert", "pablo", "quincy", "shelby", "travis", "victor", "m8", "grandma",
                  "grandpa", "klatt2", "klatt3", "steph2", "Gene2", "iven2", "whisper", "whisperf", "croak"]
EXTRA_FLITE = ["kal", "kal16", "rms", "slt"]


def extra_specs(count, seed):
    from synth.text import SentenceMaker
    rng = np.random.default_rng(seed)
    words = SentenceMaker(seed + 1, held_out=False)
    specs = []
    for _ in range(count):
        text = words.text(int(rng.integers(1, 4)))
        if sp.have_flite() and rng.random() < 0.15:
            specs.append(dict(engine="flite", voice=EXTRA_FLITE[rng.integers(len(EXTRA_FLITE))],
                              stretch=round(float(rng.uniform(0.7, 1.5)), 2), f0=int(rng.integers(80, 240)),
                              text=text))
        else:
            var = EXTRA_VARIANTS[rng.integers(len(EXTRA_VARIANTS))]
            specs.append(dict(engine="espeak", voice=EXTRA_LANGS[rng.integers(len(EXTRA_LANGS))] + "+" + var,
                              speed=int(rng.integers(100, 261)), pitch=int(rng.integers(15, 91)), text=text))
    return specs


# Voices of the unseen-voice validation clips: espeak-ng languages and variants used neither by the
# training streams (synth.speech TRAIN_*, EXTRA_*, MORE_* here) nor by the held-out clips, so that a
# candidate is chosen on voices as new to it as the held-out ones. The languages are the family's
# unseen ones; the variants are Tarnavel's own (some of synth.speech's are its further training voices).
UNSEEN_LANGS = sp.UNSEEN_LANGS
UNSEEN_VARIANTS = ("Denis", "Hugo", "Jacky", "Mario", "Alicia", "gustave", "iven3", "klatt4", "anika", "steph3")
# Further training voices: languages and variants of neither the unseen-voice validation nor the
# held-out clips (nor a close relative of a held-out language).
MORE_LANGS = ("mt", "cy", "az", "uz", "tk", "haw", "mi", "la", "qu", "ht", "tn", "vi", "en-us", "en-gb-x-rp")
MORE_VARIANTS = ("antonio", "boris", "Diogo", "edward2", "Henrique", "iven4", "kaukovalta", "marcelo", "Marco",
                 "michel", "miguel", "Nguyen", "pedro", "rob", "sandro", "klatt5", "klatt6")


def espeak_specs(count, seed, langs, variants, speed=(100, 261), pitch=(15, 91)):
    """espeak-ng utterances of the training vocabulary in the languages and variants given."""
    from synth.text import SentenceMaker
    rng = np.random.default_rng(seed)
    words = SentenceMaker(seed + 1, held_out=False)
    return [dict(engine="espeak", voice=langs[rng.integers(len(langs))] + "+" + variants[rng.integers(len(variants))],
                 speed=int(rng.integers(*speed)), pitch=int(rng.integers(*pitch)),
                 text=words.text(int(rng.integers(1, 4))))
            for _ in range(count)]


def unseen_specs(count=120, seed=6464):
    return espeak_specs(count, seed, UNSEEN_LANGS, UNSEEN_VARIANTS, speed=(120, 221), pitch=(30, 71))


def more_specs(count=1200, seed=3000):
    return espeak_specs(count, seed, MORE_LANGS, MORE_VARIANTS)


def build_more(n_denoise, n_babble, seconds, workers, out_dir):
    """Denoise streams (denoise_nv<k>.npz) and babble-only streams (babble_nv<k>.npz) of the further
    training voices alone: two thirds talk, one third makes the babble."""
    os.makedirs(out_dir, exist_ok=True)
    specs = more_specs()
    sp.render_pool(specs, SPEECH_CACHE, workers=workers)
    talk, crowd = specs[len(specs) // 3:], specs[:len(specs) // 3]
    jobs = [("denoise", 55000 + k, seconds, os.path.join(out_dir, "denoise_nv%03d.npz" % k), talk, crowd)
            for k in range(n_denoise)]
    bjobs = [(75000 + k, 40.0, os.path.join(out_dir, "babble_nv%03d.npz" % k), crowd) for k in range(n_babble)]
    from multiprocessing import Pool as MPool
    with MPool(workers) as p:
        for path in p.imap_unordered(_build_babble, bjobs):
            print("stream", os.path.basename(path), flush=True)
        for path in p.imap_unordered(_build, jobs):
            print("stream", os.path.basename(path), flush=True)


def noise_only_draw(rng, n, crowd_pool):
    """Noise alone of the kinds the gate passes most on new voices: babble of other voices (under a
    second noise of any kind half the time), fan or air conditioning (alone, or under babble or
    another noise), and now and then any kind as draw_noise makes it. Returns unit RMS and names."""
    r = rng.random()
    if r < 0.4:
        y, names = make_noise(rng, n, "babble", crowd_pool), ["babble"]
        if rng.random() < 0.5:
            other = NOISE_KINDS[int(rng.integers(8))]
            y, names = unit(y + db(rng.uniform(-12, 0)) * make_noise(rng, n, other, crowd_pool)), names + [other]
    elif r < 0.7:
        y, names = make_noise(rng, n, "fan", crowd_pool), ["fan"]
        if rng.random() < 0.3:
            other = NOISE_KINDS[int(rng.integers(8))]
            y, names = unit(y + db(rng.uniform(-12, 0)) * make_noise(rng, n, other, crowd_pool)), names + [other]
    elif r < 0.85:
        y = unit(make_noise(rng, n, "fan", crowd_pool) + db(rng.uniform(-12, 6)) *
                 make_noise(rng, n, "babble", crowd_pool))
        names = ["fan", "babble"]
    else:
        y, names = draw_noise(rng, n, crowd_pool, NOISE_KINDS[:8])
    return y, names


def build_noise_only_stream(seed, crowd_pool, seconds):
    """Noise-only stream (noise_only_draw) in stretches of 1-8 s at -65..-12 dBFS, a quarter of them
    after a rest of silence: "no speech" throughout."""
    return no_speech_stream(np.random.default_rng(seed), seconds, 8.0, (-65, -12),
                            lambda rng, n: noise_only_draw(rng, n, crowd_pool)[0])


def _build_noise_only(job):
    seed, seconds, path, specs = job
    return save_once(path, lambda: build_noise_only_stream(seed, speech_pool(specs), seconds))


def build_noise_only(n, seconds, workers, out_dir):
    """Noise-only streams (noiseonly_nv<k>.npz) whose babble is made of the further training voices'
    crowd third (as babble_nv<k>.npz)."""
    os.makedirs(out_dir, exist_ok=True)
    specs = more_specs()
    crowd = specs[:len(specs) // 3]
    sp.render_pool(crowd, SPEECH_CACHE, workers=workers)
    jobs = [(77000 + k, seconds, os.path.join(out_dir, "noiseonly_nv%03d.npz" % k), crowd) for k in range(n)]
    write_streams(_build_noise_only, jobs, workers)


STEADY_KINDS = ("white", "pink", "brown", "fan")


def babble_under_steady(rng, n, crowd_pool):
    """A crowd (3-7 other voices) under a steady noise (white, pink, brown or fan) from 12 dB below
    it to 6 dB above: where the loudest voice of the crowd reads most like a talker in noise, the
    noise-only kind on which the gate passes most. Unit RMS."""
    kind = STEADY_KINDS[int(rng.integers(len(STEADY_KINDS)))]
    return unit(make_noise(rng, n, "babble", crowd_pool) + db(rng.uniform(-12, 6)) * make_noise(rng, n, kind,
                                                                                                crowd_pool))


def _build_babble_steady(job):
    seed, seconds, path, specs = job

    def make():
        crowd = speech_pool(specs)
        return no_speech_stream(np.random.default_rng(seed), seconds, 8.0, (-65, -12),
                                lambda rng, n: babble_under_steady(rng, n, crowd))
    return save_once(path, make)


def build_babble_steady(n, seconds, workers, out_dir):
    """Noise-only streams (babblesteady_<k>.npz) of babble under a steady noise, the crowd alternately
    the training voices' babble third and the further voices' crowd third: "no speech" throughout."""
    os.makedirs(out_dir, exist_ok=True)
    crowds = (split_voices(train_specs())[1], more_specs()[:len(more_specs()) // 3])
    for c in crowds:
        sp.render_pool(c, SPEECH_CACHE, workers=workers)
    jobs = [(79000 + k, seconds, os.path.join(out_dir, "babblesteady_%03d.npz" % k), crowds[k % 2]) for k in range(n)]
    write_streams(_build_babble_steady, jobs, workers)


# --------------------------------------------------------------------------------------------
# Many crowds: crowds of varied size and make-up, alone, under another noise or under a talker

CROWD_NOISE_KINDS = NOISE_KINDS[:8]


def crowd_chains(rng, n, pool, voices=(3, 10), levels=(-8.0, 0.0), lead_share=0.3, lead=(3.0, 6.0)):
    """The voices of one crowd, each a chain of utterances as babble makes them: 3-10 chains at
    -8..0 dB, and in a share of the crowds one chain lifted 3-6 dB more, a leading voice. Returns
    the chains (float64, length n) unsummed."""
    k = int(rng.integers(voices[0], voices[1] + 1))
    gains = rng.uniform(*levels, size=k)
    if rng.random() < lead_share:
        gains[int(rng.integers(k))] += rng.uniform(*lead)
    return [utterance_chain(rng, n, pool, lambda g=g: db(g)) for g in gains]


def crowd_under_noise(rng, n, chains):
    """A crowd alone (two in five), under a steady noise (white, pink, brown or fan; two in five)
    or under any other noise kind, the noise 12 dB below the crowd to 6 dB above it. Returns the
    factor for the chains and the noise: the scaled crowd and the noise sum to unit RMS."""
    c = np.sum(chains, axis=0)
    g = 1.0 / (rms(c) + 1e-12)
    r = rng.random()
    if r < 0.4:
        return g, np.zeros(n)
    kinds = STEADY_KINDS if r < 0.8 else CROWD_NOISE_KINDS
    v = db(rng.uniform(-12, 6)) * make_noise(rng, n, kinds[int(rng.integers(len(kinds)))], None)
    k = 1.0 / (rms(c * g + v) + 1e-12)
    return g * k, v * k


def build_crowd_stream(seed, pool, seconds):
    """Crowds alone or under another noise (crowd_chains, crowd_under_noise), a new crowd every 1-8 s
    at -65..-12 dBFS, a quarter of them after a rest of silence: "no speech" throughout."""
    def draw(rng, n):
        chains = crowd_chains(rng, n, pool)
        g, v = crowd_under_noise(rng, n, chains)
        return g * np.sum(chains, axis=0) + v
    return no_speech_stream(np.random.default_rng(seed), seconds, 8.0, (-65, -12), draw)


def frame_power(x):
    """Per analysis frame of x (x starting on a frame boundary), its power over the presence bands;
    one frame more than x holds whole hops: the last one reads x's tail."""
    x = np.concatenate([x, np.zeros(dsp.HOP)])
    return band_powers(x.astype(np.float32))[:, dsp.PRESENCE_BANDS].sum(1)


def build_crowd_talk_stream(seed, talk_pool, crowd_pool, seconds):
    """A talker over crowds: stretches of 1-3 sentences at -40..-6 dBFS with a 0.2-1.5 s lead-in and
    tail, each over a crowd drawn anew (crowd_chains, crowd_under_noise) at 0..20 dB SNR to the whole
    noise, a third of them followed by a rest of silence. Beside the denoise arrays, per frame
    `lead`: the talker's power against its loudest crowd voice's over the presence bands (dB; -99
    where the talker is silent, 99 where no crowd voice sounds)."""
    rng = np.random.default_rng(seed)
    ss, vs, parts = [], [], []
    total = 0
    while total < seconds * RATE:
        s = make_speech(rng, talk_pool, int(rng.integers(1, 4)))
        pre, post = (int(rng.uniform(0.2, 1.5) * RATE) for _ in range(2))
        n = -(-(pre + len(s) + post) // dsp.HOP) * dsp.HOP     # whole hops: every stretch starts on a frame
        s = np.concatenate([np.zeros(pre), s, np.zeros(n - pre - len(s))]) * db(rng.uniform(-40, -6))
        chains = crowd_chains(rng, n, crowd_pool)
        g, v = crowd_under_noise(rng, n, chains)
        k = np.sqrt(active_power(s) / 10 ** (rng.uniform(0, 20) / 10))
        c = g * k * np.sum(chains, axis=0)
        v = v * k
        peak = np.max(np.abs(s + c + v))
        limit = 0.99 / peak if peak > 0.99 else 1.0
        ss.append(s * limit)
        vs.append((c + v) * limit)
        parts.append((total, g * k * limit, chains))
        total += n
        if rng.random() < 0.35:
            gap = np.zeros(int(rng.integers(12, 21)) * dsp.HOP)
            ss.append(gap)
            vs.append(gap)
            total += len(gap)
    s, v = np.concatenate(ss), np.concatenate(vs)
    arr = denoise_arrays(s, v)
    m = len(arr["snr"])
    ps = frame_power(s)[:m]
    loudest = np.zeros(m)
    for at, g, chains in parts:
        f0 = at // dsp.HOP
        for ch in chains:
            p = frame_power(ch * g)[:m - f0]
            loudest[f0:f0 + len(p)] = np.maximum(loudest[f0:f0 + len(p)], p)
    lead = 10 * np.log10(np.maximum(ps, 1e-30) / np.maximum(loudest, 1e-30))
    arr["lead"] = np.where(ps > 0, np.where(loudest > 0, lead, 99.0), -99.0).clip(-99, 99).astype(np.float16)
    return arr


_CROWD_POOLS = {}


def _crowd_pools(key):
    """The pools of a crowd build, loaded once per worker process."""
    if key not in _CROWD_POOLS:
        talk, crowd = split_voices(train_specs())
        _CROWD_POOLS[key] = (speech_pool(talk), speech_pool(talk + crowd))
    return _CROWD_POOLS[key]


def _build_crowd(job):
    kind, seed, seconds, path = job
    talk, crowd = _crowd_pools("train")
    if kind == "crowd":
        return save_once(path, lambda: build_crowd_stream(seed, crowd, seconds))
    return save_once(path, lambda: build_crowd_talk_stream(seed, talk, crowd, seconds))


def crowd_jobs(out_dir, first, n, n_talk, seconds, crowd, talk):
    """Jobs (kind, seed, seconds, path) of n "crowd" and n_talk "talk" streams from index `first`, each
    kind named and seeded by its (name, base seed): <name>_<k>.npz with seed base + k, in index order so
    that both kinds grow together."""
    jobs = [("crowd", crowd[1] + k, seconds, os.path.join(out_dir, "%s_%03d.npz" % (crowd[0], k)))
            for k in range(first, first + n)]
    jobs += [("talk", talk[1] + k, seconds, os.path.join(out_dir, "%s_%03d.npz" % (talk[0], k)))
             for k in range(first, first + n_talk)]
    jobs.sort(key=lambda j: int(os.path.basename(j[3]).split("_")[1][:3]))
    return jobs


def build_crowds(n, n_talk, seconds, workers, out_dir, first=0):
    """Crowd streams of the training voices alone (crowd_<k>.npz, "no speech") and a talker over
    crowds (crowdtalk_<k>.npz, with `lead`): the crowds drawn from every training utterance, talkers
    and babble voices alike (a voice is a crowd's or a talker's by its setting, not by who speaks);
    the talkers from the training talkers. Seeds 81000 + k and 85000 + k."""
    os.makedirs(out_dir, exist_ok=True)
    write_streams(_build_crowd, crowd_jobs(out_dir, first, n, n_talk, seconds, ("crowd", 81000), ("crowdtalk", 85000)),
                  workers)


# --------------------------------------------------------------------------------------------
# Crowds of shifted voices: every utterance a training voice moved anew, so that no crowd voice is
# the same twice (a crowd cannot be learnt voice by voice)

def shift_effects(rng):
    """sox effects that move one utterance to another voice: a light tilt (bass and treble shelves of
    -4..+4 dB), in a third a band limit (high-pass 80-300 Hz, low-pass 3-7.5 kHz), in a third a light
    room, then pitch 2-6 semitones up or down (the formants move with it) and tempo 0.8-1.25. The
    filters come first: sox's pitch resamples inside, below the limits' rates."""
    fx = ["bass", "%.1f" % rng.uniform(-4, 4), "treble", "%.1f" % rng.uniform(-4, 4)]
    if rng.random() < 1 / 3:
        fx += ["highpass", "%.0f" % rng.uniform(80, 300), "lowpass", "%.0f" % rng.uniform(3000, 7500)]
    if rng.random() < 1 / 3:
        fx += ["reverb", "%.0f" % rng.uniform(10, 40), "50", "%.0f" % rng.uniform(20, 60), "100", "0",
               "%.1f" % rng.uniform(-10, -5)]
    return fx + ["pitch", "%.0f" % (rng.choice((-1.0, 1.0)) * rng.uniform(200.0, 600.0)),
                 "tempo", "-s", "%.3f" % rng.uniform(0.8, 1.25)]


def shifted(x, rate, fx):
    """An int16 utterance at its own rate (taken to 16 kHz first where lower) through sox's effects
    `fx`, as float32 at RATE, trimmed of leading and trailing silence."""
    import subprocess
    up = ["rate", "16000"] if rate < 16000 else []
    raw = ["-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1"]
    y = subprocess.run(["sox", "-q", "-t", "raw", "-e", "signed-integer", "-b", "16", "-c", "1", "-r", str(rate),
                        "-"] + raw + ["-r", str(RATE), "-"] + up + fx, input=np.ascontiguousarray(x, "<i2").tobytes(),
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
    return sp.trim_silence(np.frombuffer(y, "<f4").copy())


class ShiftedPool:
    """A pool's utterances (int16 at their own rate, as sp.render_pool gives them), each one moved
    anew on every draw (shift_effects with its own generator): a pool of voices never heard twice."""

    def __init__(self, items, rng):
        self.items, self.rng = items, rng

    def __len__(self):
        return len(self.items)

    def get(self, i):
        x, rate = self.items[i]
        return shifted(x, rate, shift_effects(self.rng))


_SHIFT_ITEMS = {}


def _shift_items():
    """The training talkers', babble voices' and all training utterances as rendered items, loaded
    once (before the workers fork)."""
    if not _SHIFT_ITEMS:
        talk, crowd = split_voices(train_specs())
        everyone = sp.render_pool(talk + crowd, SPEECH_CACHE, workers=1)
        _SHIFT_ITEMS.update(talk=everyone[:len(talk)], babble=everyone[len(talk):], all=everyone)
    return _SHIFT_ITEMS


def _build_shifted(job):
    kind, seed, seconds, path = job
    items = _shift_items()
    shift = np.random.default_rng([seed, 7])            # the voice moves, apart from the stream's own draws
    if kind == "crowd":
        return save_once(path, lambda: build_crowd_stream(seed, ShiftedPool(items["all"], shift), seconds))
    talk, babble = ShiftedPool(items["talk"], shift), ShiftedPool(items["babble"], shift)
    return save_once(path, lambda: denoise_arrays(*build_denoise_stream(seed, talk, babble, seconds)))


def build_shifted(n, n_talk, seconds, workers, out_dir, first=0):
    """Crowd streams (shcrowd_<k>.npz, as build_crowd_stream: no speech) whose every utterance is a
    training utterance through shift_effects, and denoise streams (shdenoise_<k>.npz, as the denoise
    streams) whose talkers and babble are moved the same way, so that a moved voice is not a crowd's
    mark. Seeds 91000 + k and 95000 + k."""
    os.makedirs(out_dir, exist_ok=True)
    jobs = crowd_jobs(out_dir, first, n, n_talk, seconds, ("shcrowd", 91000), ("shdenoise", 95000))
    _shift_items()
    write_streams(_build_shifted, jobs, workers)


# --------------------------------------------------------------------------------------------
# Crowds and talkers with festival's recorded voices beside the training voices: every other voice
# the networks hear is a formant or flite voice, so crowds and talkers of another timbre

FESTIVAL_UTTERANCES, FESTIVAL_SPEC_SEED = 80, 97000
FESTIVAL_CROWD_SHARE, FESTIVAL_TALK_SHARE = 0.5, 0.5


def festival_specs(utterances=FESTIVAL_UTTERANCES, seed=FESTIVAL_SPEC_SEED):
    """Every festival training voice's utterances (sp.festival_voice_specs), voice after voice."""
    return [s for voice in sp.festival_voice_specs(utterances, seed) for s in voice]


def _festival_item(spec):
    """A festival utterance rendered (or loaded), or None where the voice's front end gives no sound for
    the text (the Italian diphone voices fail on some English sentences)."""
    import subprocess
    try:
        return sp.render_cached(spec, SPEECH_CACHE)
    except (RuntimeError, subprocess.CalledProcessError):
        return None


def festival_items(workers=1):
    """The festival utterances that render to at least 0.3 s of sound, as (int16, rate) items; prints how
    many are kept."""
    specs = festival_specs()
    if workers > 1:
        from multiprocessing import Pool as MPool
        with MPool(workers) as p:
            items = p.map(_festival_item, specs, chunksize=4)
    else:
        items = [_festival_item(spec) for spec in specs]
    kept = [it for it in items if it is not None and len(sp.trim_silence(it[0] / 32768.0)) >= 0.3 * it[1]]
    print("festival utterances: %d of %d rendered with sound" % (len(kept), len(specs)), flush=True)
    return kept


class ItemPool:
    """Rendered items (int16 at their own rate) converted to RATE and trimmed on every draw and not
    kept, so that workers forked after loading share the items and none grows a copy at 48 kHz."""

    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def get(self, i):
        x, rate = self.items[i]
        return sp.trim_silence(sp.to_float(x, rate, RATE))


class JoinedPool:
    """Two pools as one: an index drawn uniformly over it reaches pool `b` with probability `share`
    (uniformly over b's items), pool `a` otherwise, whatever the pools' sizes."""

    SIZE = 1 << 20

    def __init__(self, a, b, share):
        self.a, self.b, self.cut = a, b, int(round(share * self.SIZE))

    def __len__(self):
        return self.SIZE

    def get(self, i):
        if i < self.cut:
            return self.b.get(i % len(self.b))
        return self.a.get((i - self.cut) % len(self.a))


def festival_stream(kind, seed, seconds, talk, everyone, festival):
    """One stream of the festival build from its pools: "crowd", a crowd stream (build_crowd_stream,
    no speech) whose utterances are festival's with FESTIVAL_CROWD_SHARE, the training utterances'
    (`everyone`) otherwise; "talk", a talker over such crowds (build_crowd_talk_stream, with `lead`)
    whose sentences are festival's with FESTIVAL_TALK_SHARE, the training talkers' otherwise."""
    crowd = JoinedPool(everyone, festival, FESTIVAL_CROWD_SHARE)
    if kind == "crowd":
        return build_crowd_stream(seed, crowd, seconds)
    return build_crowd_talk_stream(seed, JoinedPool(talk, festival, FESTIVAL_TALK_SHARE), crowd, seconds)


_FESTIVAL_POOLS = {}


def _festival_pools(festival=None):
    """The training talkers', all training utterances' and the festival utterances' pools, loaded once
    (before the workers fork); festival: the festival items when they are at hand (festival_items)."""
    if not _FESTIVAL_POOLS:
        talk, crowd = split_voices(train_specs())
        everyone = sp.render_pool(talk + crowd, SPEECH_CACHE, workers=1)
        _FESTIVAL_POOLS.update(talk=ItemPool(everyone[:len(talk)]), everyone=ItemPool(everyone),
                               festival=ItemPool(festival if festival is not None else festival_items()))
    return _FESTIVAL_POOLS


def _build_festival(job):
    kind, seed, seconds, path = job
    p = _festival_pools()
    return save_once(path, lambda: festival_stream(kind, seed, seconds, p["talk"], p["everyone"], p["festival"]))


def build_festival(n, n_talk, seconds, workers, out_dir, first=0):
    """Crowd streams (fcrowd_<k>.npz, no speech) and talker-over-crowd streams (fcrowdtalk_<k>.npz, with
    `lead`) mixing festival's recorded voices with the training voices (festival_stream). The festival
    utterances are rendered first in `workers` processes (those that fail to render or give less than
    0.3 s of sound are left out: 1,029 of 1,040 kept). Seeds 101000 + k and 105000 + k."""
    os.makedirs(out_dir, exist_ok=True)
    _festival_pools(festival_items(workers))
    jobs = crowd_jobs(out_dir, first, n, n_talk, seconds, ("fcrowd", 101000), ("fcrowdtalk", 105000))
    write_streams(_build_festival, jobs, workers)


def build_noise_clips(out_dir, base_dir, n, clip_seed, specs):
    """`n` noise-only clips of 8 s (noise_only_draw with the babble of the base set's crowd voices,
    specs[80:], alternately led by babble and by fan, at -50..-15 dBFS as the evaluation draws its
    noise-only clips) under <out_dir>/extra, and <out_dir> itself: the base clip set (links to its
    files) with these clips added to its clips.json."""
    import soundfile as sf
    if os.path.exists(os.path.join(out_dir, "clips.json")):
        return
    extra = os.path.join(out_dir, "extra")
    os.makedirs(extra, exist_ok=True)
    crowd = speech_pool(specs[80:])
    rng = np.random.default_rng(clip_seed)
    meta = []
    for k in range(n):
        m = 8 * RATE
        while True:         # every clip led by babble or fan, alternately
            v, names = noise_only_draw(rng, m, crowd)
            if names[0] == ("babble" if k % 2 == 0 else "fan"):
                break
        v = v * db(rng.uniform(-50, -15))
        name = "noisemore_%02d" % k
        for tag, x in (("mix", v), ("clean", np.zeros(m)), ("noise", v)):
            sf.write(os.path.join(extra, "%s_%s.wav" % (name, tag)), np.asarray(x, np.float32), RATE,
                     subtype="FLOAT")
        meta.append(dict(name=name, case="noise", noise=names))
    with open(os.path.join(base_dir, "clips.json")) as f:
        base = json.load(f)
    for f in sorted(os.listdir(base_dir)):
        if f.endswith(".wav") or f == "wiener.json":
            os.symlink(os.path.abspath(os.path.join(base_dir, f)), os.path.join(out_dir, f))
    for f in sorted(os.listdir(extra)):
        os.symlink(os.path.join("extra", f), os.path.join(out_dir, f))
    with open(os.path.join(out_dir, "clips.json"), "w") as f:
        json.dump(base + meta, f, indent=1)


def train_specs(extra=1500):
    return sp.make_specs(3000, seed=1000, held_out=False) + (extra_specs(extra, seed=2000) if extra else [])


def split_voices(specs):
    """(talkers, babble voices) of training specs as every training stream splits them: after one
    fixed shuffle, a third of the utterances give babble and the rest speech."""
    order = np.random.default_rng(5).permutation(len(specs))
    specs = [specs[i] for i in order]
    return specs[len(specs) // 3:], specs[:len(specs) // 3]


def build_training(n_denoise, n_eq, seconds, workers, out_dir, n_utts=None):
    os.makedirs(out_dir, exist_ok=True)
    specs = train_specs() if n_utts is None else sp.make_specs(n_utts, seed=1000, held_out=False)
    sp.render_pool(specs, SPEECH_CACHE, workers=workers)
    # Babble from a third of the training voices' utterances, speech from the rest (mixed so
    # that both draw on the shared and the extra voices).
    speech_specs, babble_specs = split_voices(specs)
    jobs = [("denoise", 50000 + k, seconds, os.path.join(out_dir, "denoise_%03d.npz" % k), speech_specs, babble_specs)
            for k in range(n_denoise)]
    jobs += [("eq", 60000 + k, seconds, os.path.join(out_dir, "eq_%03d.npz" % k), speech_specs, None)
             for k in range(n_eq)]
    # interleaved, so that both networks' streams grow together
    jobs.sort(key=lambda j: (int(os.path.basename(j[3])[-7:-4]) + 0.5) / (n_denoise if j[0] == "denoise" else n_eq))
    from multiprocessing import Pool as MPool
    with MPool(workers) as p:
        for i, path in enumerate(p.imap_unordered(_build, jobs)):
            print("stream %d/%d %s" % (i + 1, len(jobs), os.path.basename(path)), flush=True)


def build_eq_short(n, seconds, workers, out_dir, first=0):
    """More eq streams of the training set's kind (eq_<k>.npz, k from `first`, seeds as build_training
    gives them), so that later rounds can train on streams no earlier run has read."""
    os.makedirs(out_dir, exist_ok=True)
    speech_specs, _ = split_voices(train_specs())
    jobs = [("eq", 60000 + k, seconds, os.path.join(out_dir, "eq_%03d.npz" % k), speech_specs, None)
            for k in range(first, first + n)]
    write_streams(_build, jobs, workers)


# --------------------------------------------------------------------------------------------
# Held-out evaluation clips: other voices, vocabulary and noise draws

EVAL_SNRS = (0, 5, 10, 20)


def build_eval(out_dir, per_case=6, workers=4, spec_seed=777, held_out=True, clip_seed=90210, with_eq=True,
               noise_kinds_each=0, specs=None, babble_clips=0, noise_clips=None):
    """Evaluation clips; with held_out False, clips of the training voices and vocabulary (new
    sentences and noise draws) that choose between candidates without looking at the held-out set;
    `specs` (120 utterances: 80 talk, 40 babble) replaces the voices; `babble_clips` more noise-only
    clips of babble (half of them under a second noise); `noise_clips` another number of noise-only
    clips than per_case, drawn by the same rule."""
    import soundfile as sf
    if os.path.exists(os.path.join(out_dir, "clips.json")):
        return
    os.makedirs(out_dir, exist_ok=True)
    specs = specs or sp.make_specs(120, seed=spec_seed, held_out=held_out)
    sp.render_pool(specs, SPEECH_CACHE, workers=workers)
    pool = speech_pool(specs[:80])
    babble_pool = speech_pool(specs[80:])
    rng = np.random.default_rng(clip_seed)
    meta = []
    kinds = ("white", "pink", "brown", "hum", "fan", "rumble", "clicks", "babble", "bursts", "music")

    def write(name, **sig):
        for tag, v in sig.items():
            sf.write(os.path.join(out_dir, "%s_%s.wav" % (name, tag)), np.asarray(v, np.float32), RATE, subtype="FLOAT")

    for snr in EVAL_SNRS:
        for k in range(per_case * 2):
            kind = kinds[k % len(kinds)]
            s, v, names = mix_speech(rng, pool, babble_pool, snr, rng.uniform(-30, -6), kinds=(kind,),
                                     lead=(0.8, 1.2), n_utts=2)
            name = "snr%02d_%02d" % (snr, k)
            write(name, mix=s + v, clean=s, noise=v)
            meta.append(dict(name=name, case="denoise", snr=snr, noise=names))
    for k in range(per_case):
        s, v, _ = mix_speech(rng, pool, babble_pool, None, rng.uniform(-40, -3), lead=(0.5, 1.0), n_utts=2)
        name = "clean_%02d" % k
        write(name, mix=s + v, clean=s, noise=v)
        meta.append(dict(name=name, case="clean"))
    # noise-only clips: random kinds, or (noise_kinds_each > 0) that many clips of each kind alone
    for k in range((per_case if noise_clips is None else noise_clips) if not noise_kinds_each else 8 * noise_kinds_each):
        n = 8 * RATE
        v, names = draw_noise(rng, n, babble_pool, kinds[:8] if not noise_kinds_each else (kinds[k % 8],))
        v = v * db(rng.uniform(-50, -15))
        name = "noiseonly_%02d" % k
        write(name, mix=v, clean=np.zeros(n), noise=v)
        meta.append(dict(name=name, case="noise", noise=names))
    for k in range(babble_clips):
        n = 8 * RATE
        v = make_noise(rng, n, "babble", babble_pool)
        names = ["babble"]
        if k % 2:
            other = kinds[int(rng.integers(7))]
            v = unit(v + db(rng.uniform(-12, 0)) * make_noise(rng, n, other, babble_pool))
            names.append(other)
        v = v * db(rng.uniform(-50, -15))
        name = "babbleonly_%02d" % k
        write(name, mix=v, clean=np.zeros(n), noise=v)
        meta.append(dict(name=name, case="noise", noise=names))
    for k in range(per_case):
        n = 8 * RATE
        v = unit(music(rng, n)) * db(rng.uniform(-40, -10))
        name = "music_%02d" % k
        write(name, mix=v, clean=np.zeros(n), noise=v)
        meta.append(dict(name=name, case="music"))
    # equaliser clips: held-out speech through each colouration, and flat
    for kind in COLOURATIONS if with_eq else ():
        for k in range(per_case):
            name = "eq_%s_%02d" % (kind, k)
            mix, clean = eq_clip(rng, pool, kind)
            write(name, mix=mix, clean=clean)
            meta.append(dict(name=name, case="eq", colouration=kind))
    with open(os.path.join(out_dir, "clips.json"), "w") as f:
        json.dump(meta, f, indent=1)


def eq_clip(rng, pool, kind):
    """Four sentences through one colouration of the kind: (coloured, clean) over a faint floor."""
    s = make_speech(rng, pool, 4, reverb_share=0.3)
    s = np.concatenate([np.zeros(RATE // 2), s, np.zeros(RATE // 2)])
    sos = colouration(rng, kind)
    y = sosfilt(sos, s) if sos is not None else s.copy()
    g = db(rng.uniform(-20, -6)) / (np.max(np.abs(y)) + 1e-12)
    noise_floor = db(-80) * unit(pink(rng, len(y)))
    return y * g + noise_floor, s * g + noise_floor


def build_eq_validation(out_dir, per_case=4, spec_seed=4343, clip_seed=27182, specs=None, counts=None):
    """Equaliser clips of training voices and vocabulary (new sentences and draws; or of the voices
    `specs`) for choosing between equaliser candidates without looking at the held-out clips;
    `counts` gives other numbers of clips for the colourations it names."""
    import soundfile as sf
    if os.path.exists(os.path.join(out_dir, "clips.json")):
        return
    os.makedirs(out_dir, exist_ok=True)
    specs = specs or sp.make_specs(80, seed=spec_seed, held_out=False)
    sp.render_pool(specs, SPEECH_CACHE, workers=1)
    pool = speech_pool(specs)
    rng = np.random.default_rng(clip_seed)
    meta = []
    for kind in COLOURATIONS:
        for k in range((counts or {}).get(kind, per_case)):
            name = "eq_%s_%02d" % (kind, k)
            mix, clean = eq_clip(rng, pool, kind)
            for tag, v in (("mix", mix), ("clean", clean)):
                sf.write(os.path.join(out_dir, "%s_%s.wav" % (name, tag)), np.asarray(v, np.float32), RATE,
                         subtype="FLOAT")
            meta.append(dict(name=name, case="eq", colouration=kind))
    with open(os.path.join(out_dir, "clips.json"), "w") as f:
        json.dump(meta, f, indent=1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="tiny set under data/tarnavel_quick")
    ap.add_argument("--denoise", type=int, default=64)
    ap.add_argument("--eq", type=int, default=32)
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--no-eval", action="store_true")
    ap.add_argument("--validation-clips", action="store_true",
                    help="only the denoise clips of training voices under data/tarnavel/valclips")
    ap.add_argument("--babble", type=int, default=0, help="only write this many babble-only streams")
    ap.add_argument("--unseen-validation-clips", action="store_true",
                    help="only the denoise clips of voices neither training nor the held-out clips use "
                         "(data/tarnavel/valclips_unseen)")
    ap.add_argument("--calibration-clips", action="store_true",
                    help="only the presence calibration clips (data/tarnavel/calclips_unseen): the unseen "
                         "validation voices with other utterances and noise draws, more babble-only clips")
    ap.add_argument("--eq-unseen-validation-clips", action="store_true",
                    help="only the equaliser clips of the unseen-validation voices (data/tarnavel/valclips_eq_unseen)")
    ap.add_argument("--eq-unseen-validation-large", action="store_true",
                    help="only twelve equaliser clips per colouration of the unseen-validation voices, with more "
                         "utterances of them (data/tarnavel/valclips_eq_unseen12): a spread fine enough to see a "
                         "loss of a few hundredths on one colouration")
    ap.add_argument("--eq-matched-validation", action="store_true",
                    help="only the equaliser clips of unseen-validation voices no darker than the training "
                         "talkers' 5th percentile of tilt, 24 boom clips and 12 of every other colouration "
                         "(data/tarnavel/valclips_eq_matched): the spread of the held-out clips, whose voices "
                         "are as dark as the training ones, so that a boom loss of a few hundredths shows")
    ap.add_argument("--more-voices", type=int, default=0,
                    help="only write this many denoise streams (and a third as many babble-only streams of "
                         "40 s) of the further training voices")
    ap.add_argument("--noise-only", type=int, default=0,
                    help="only write this many noise-only streams (babble of the further voices, fan)")
    ap.add_argument("--babble-steady", type=int, default=0,
                    help="only write this many noise-only streams of babble under a steady noise (babblesteady_*)")
    ap.add_argument("--crowds", type=int, default=0,
                    help="only write this many crowd streams of the training voices (crowd_*, no speech; "
                         "--seconds long), with --crowd-talk talker-over-crowd streams (crowdtalk_*)")
    ap.add_argument("--crowd-talk", type=int, default=0)
    ap.add_argument("--crowd-first", type=int, default=0, help="index of the first crowd stream")
    ap.add_argument("--shifted-crowds", type=int, default=0,
                    help="only write this many crowd streams of shifted training voices (shcrowd_*, every "
                         "utterance moved anew in pitch, tempo, tilt, band and room; --seconds long), with "
                         "--shifted-talk denoise streams of shifted talkers and babble (shdenoise_*)")
    ap.add_argument("--shifted-talk", type=int, default=0)
    ap.add_argument("--festival-crowds", type=int, default=0,
                    help="only write this many crowd streams mixing festival's recorded voices with the training "
                         "voices (fcrowd_*, no speech; --seconds long), with --festival-talk talker-over-crowd "
                         "streams of such crowds, a share of the talkers festival's (fcrowdtalk_*)")
    ap.add_argument("--festival-talk", type=int, default=0)
    ap.add_argument("--festival-first", type=int, default=0, help="index of the first festival crowd stream")
    ap.add_argument("--noise-clips", type=int, default=0,
                    help="only write this many noise-only clips (babble, fan) beside the unseen-voice validation "
                         "and calibration clips (valclips_unseen_nx, calclips_unseen_nx)")
    ap.add_argument("--eq-long", type=int, default=0, help="only write this many long single-speaker eq streams")
    ap.add_argument("--eq-long-first", type=int, default=0, help="index of the first long eq stream")
    ap.add_argument("--eq-long-more", action="store_true", help="long eq streams of the further training voices")
    ap.add_argument("--eq-short", type=int, default=0,
                    help="only write this many eq streams (eq_<k>.npz, the training set's kind) from --eq-short-first on")
    ap.add_argument("--eq-short-first", type=int, default=0, help="index of the first eq stream --eq-short writes")
    ap.add_argument("--eq-flat", type=int, default=0,
                    help="only write this many half-flat long eq streams (eqflat_<k>.npz), dark voices drawn more often")
    ap.add_argument("--eq-validation-clips", action="store_true",
                    help="only the equaliser clips of training voices under data/tarnavel/valclips_eq")
    ap.add_argument("--fresh-eval", default=None,
                    help="only a further held-out draw under data/tarnavel/<name>: the held-out voices and "
                         "vocabulary, other utterances and noise draws (--eval-seeds spec,clip), --eval-per-case "
                         "clips per case and --eval-noise-clips noise-only clips by the held-out set's rule")
    ap.add_argument("--eval-seeds", default="1777,190210")
    ap.add_argument("--eval-per-case", type=int, default=6)
    ap.add_argument("--eval-noise-clips", type=int, default=None)
    ap.add_argument("--real", type=int, default=0,
                    help="only write this many denoise streams of real recorded voices (real_<k>.npz)")
    ap.add_argument("--real-more", type=int, default=0,
                    help="only write this many denoise streams of real recorded voices over the wider noise "
                         "recipe (realmore_<k>.npz)")
    ap.add_argument("--real-recorded", type=int, default=0,
                    help="only write this many denoise streams of real recorded voices over recorded keyboards and "
                         "ambiences (realrec_<k>.npz)")
    ap.add_argument("--real-first", type=int, default=0, help="index of the first real-voice stream")
    ap.add_argument("--eq-real", type=int, default=0,
                    help="only write this many equaliser streams of real recorded voices (eqreal_<k>.npz)")
    ap.add_argument("--eq-real-typical", type=float, default=None,
                    help="with --eq-real: only this share of the speakers, those of the most typical spectra")
    ap.add_argument("--eq-real-flat", type=float, default=0.4, help="with --eq-real: the share of flat stretches")
    ap.add_argument("--voices", default=os.path.join(DATA, "voices"), help="the real-voice pool (synth/voices.py)")
    args = ap.parse_args()
    for family, n, most in (("realrec", args.real_recorded, 3), ("realmore", args.real_more, 3), ("real", args.real, 2)):
        if n:
            build_real(family, n, args.seconds, min(args.workers, most), os.path.join(OUT, "train"), args.voices,
                       args.real_first)
            return
    if args.eq_real:
        build_eq_real(args.eq_real, args.seconds, min(args.workers, 2), os.path.join(OUT, "train"), args.voices,
                      args.real_first, args.eq_real_typical, args.eq_real_flat)
        return
    if args.fresh_eval:
        spec_seed, clip_seed = (int(v) for v in args.eval_seeds.split(","))
        if spec_seed == 777 or clip_seed == 90210:
            raise SystemExit("--fresh-eval needs seeds other than the held-out set's (777, 90210)")
        build_eval(os.path.join(OUT, args.fresh_eval), per_case=args.eval_per_case, workers=min(args.workers, 2),
                   spec_seed=spec_seed, clip_seed=clip_seed, noise_clips=args.eval_noise_clips)
        return
    if args.eq_long:
        build_eq_long(args.eq_long, args.seconds, args.workers, os.path.join(OUT, "train"), args.eq_long_first,
                      args.eq_long_more)
        return
    if args.eq_short:
        build_eq_short(args.eq_short, args.seconds, args.workers, os.path.join(OUT, "train"), args.eq_short_first)
        return
    if args.eq_flat:
        build_eq_flat(args.eq_flat, args.seconds, os.path.join(OUT, "train"))
        return
    if args.eq_validation_clips:
        build_eq_validation(os.path.join(OUT, "valclips_eq"))
        return
    if args.unseen_validation_clips:
        build_eval(os.path.join(OUT, "valclips_unseen"), workers=min(args.workers, 2), clip_seed=4711,
                   with_eq=False, noise_kinds_each=3, specs=unseen_specs(), babble_clips=8)
        return
    if args.calibration_clips:
        build_eval(os.path.join(OUT, "calclips_unseen"), workers=min(args.workers, 2), clip_seed=5151,
                   with_eq=False, noise_kinds_each=3, specs=unseen_specs(120, 7373), babble_clips=16)
        return
    if args.eq_unseen_validation_large:
        build_eq_validation(os.path.join(OUT, "valclips_eq_unseen12"), per_case=12, clip_seed=31415,
                            specs=unseen_specs(200, 6565))
        return
    if args.eq_matched_validation:
        floor = tilt_floor(split_voices(train_specs())[0])
        unseen = unseen_specs(480, 6868)
        sp.render_pool(unseen, SPEECH_CACHE, workers=min(args.workers, 2))
        voices = no_darker_than(unseen, floor)
        print("tilt floor %.1f dB: %d of 480 utterances" % (floor, len(voices)), flush=True)
        build_eq_validation(os.path.join(OUT, "valclips_eq_matched"), per_case=12, clip_seed=14142, specs=voices,
                            counts=dict(boom=24))
        return
    if args.eq_unseen_validation_clips:
        build_eq_validation(os.path.join(OUT, "valclips_eq_unseen"), clip_seed=16180, specs=unseen_specs(80, 6565))
        return
    if args.noise_only:
        build_noise_only(args.noise_only, 40.0, min(args.workers, 2), os.path.join(OUT, "train"))
        return
    if args.babble_steady:
        build_babble_steady(args.babble_steady, 40.0, min(args.workers, 2), os.path.join(OUT, "train"))
        return
    if args.shifted_crowds or args.shifted_talk:
        build_shifted(args.shifted_crowds, args.shifted_talk, args.seconds, args.workers, os.path.join(OUT, "train"),
                      args.crowd_first)
        return
    if args.festival_crowds or args.festival_talk:
        build_festival(args.festival_crowds, args.festival_talk, args.seconds, args.workers,
                       os.path.join(OUT, "train"), args.festival_first)
        return
    if args.crowds or args.crowd_talk:
        build_crowds(args.crowds, args.crowd_talk, args.seconds, args.workers, os.path.join(OUT, "train"),
                     args.crowd_first)
        return
    if args.noise_clips:
        # held-out-like noise-only clips beside the unseen-voice validation and calibration sets
        build_noise_clips(os.path.join(OUT, "valclips_unseen_nx"), os.path.join(OUT, "valclips_unseen"),
                          args.noise_clips, 8080, unseen_specs())
        build_noise_clips(os.path.join(OUT, "calclips_unseen_nx"), os.path.join(OUT, "calclips_unseen"),
                          args.noise_clips, 9090, unseen_specs(120, 7373))
        return
    if args.more_voices:
        build_more(args.more_voices, args.more_voices // 3, args.seconds, min(args.workers, 2),
                   os.path.join(OUT, "train"))
        return
    if args.babble:
        build_babble(args.babble, args.seconds, min(args.workers, 2), os.path.join(OUT, "train"))
        return
    if args.validation_clips:
        build_eval(os.path.join(OUT, "valclips"), workers=min(args.workers, 2), spec_seed=4242, held_out=False,
                   clip_seed=31337, with_eq=False, noise_kinds_each=3)
        return
    if args.quick:
        out = OUT + "_quick"
        build_training(2, 1, 12.0, 2, os.path.join(out, "train"), n_utts=30)
        return
    build_training(args.denoise, args.eq, args.seconds, args.workers, os.path.join(OUT, "train"))
    if not args.no_eval:
        build_eval(os.path.join(OUT, "eval"), workers=args.workers)


if __name__ == "__main__":
    main()
