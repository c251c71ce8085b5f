#!/usr/bin/python3
"""Synthesises the training streams and held-out clips of Drevnik's impulse network.

A stream is a chain of stretches at 48 kHz. A speech stretch is 1-3 sentences of one training
voice (espeak-ng / flite, dry or in a small room) at a peak of -40..-1 dBFS, under a steady
background (white, pink, brown, hum, fan; none in a quarter) at 5..40 dB SNR, and impulsive
noise of one or two kinds (clicks and crackle, knocks, keyboard typing and mouse clicks; knocks
drawn most often) at an impulse-to-speech power ratio of -10..+20 dB (none in one stretch of six). Other stretches hold
impulses over a steady background only, the steady background only, or clean speech only.
The focus_* streams hold mostly speech under clicks or keyboard noise at a speech-to-impulse
ratio of 5-10 dB, where the network kept the most impulse energy.
Stretches follow each other directly or after 12-20 hops of digital silence (the holder rests
and is reset).

Per hop the stream keeps the band features of the mixture as the engine computes them and the
ideal band reduction ln sqrt((K + I) / K), with K the band power of what should stay (speech and
steady background) and I that of the impulses.

    training/drevnik/dataset.py                 # builds what is missing (streams and held-out clips)
    training/drevnik/dataset.py --quick         # a tiny set for the smoke test
"""
import argparse
import json
import os
import sys

import numpy as np
from scipy.signal import butter, fftconvolve, lfilter, sosfilt

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from synth import speech as sp  # noqa: E402
from synth.levels import db, rms, unit  # noqa: E402
from synth.rir import make_rir  # noqa: E402
from drevnik import dsp  # noqa: E402

DATA = os.path.join(os.path.dirname(HERE), "data")
SPEECH_CACHE = os.path.join(DATA, "speech")
OUT = os.path.join(DATA, "drevnik")
RATE = dsp.RATE
STEADY_KINDS = ("white", "pink", "brown", "hum", "fan")
IMPULSE_KINDS = ("clicks", "knocks", "keyboard")
MAX_TARGET = 6.0


def gain_of_sensitivity(s, rise_above=1.0, at_zero=0.1):
    """The share of the ideal reduction the network learns at sensitivity s (0..1): a tenth at 0,
    rising straight to all of it at the default 0.5, then ever more slowly to 1.25 at 1 (cutting
    far beyond the ideal only takes speech with the impulses; the first round's 1.75 at 1 did).
    The gentle low end is where the sensitivity is heard: at the default maximum the loudest
    impulse bands are capped from a quarter of the ideal on, so the second round's quarter at 0
    removed almost as much as the default.
    rise_above (training only; the evaluation's ideal keeps 1) scales the rise above the default:
    0.5 learns 1.125 of the ideal at 1.
    at_zero (training only as well) is the share at 0, the curve straight from there to the
    default: a lower one leaves sensitivity 0 gentler and widens what the control is heard to do."""
    if s <= 0.5:
        return 1.0 - 2.0 * (1.0 - at_zero) * (0.5 - s)
    return 1.0 + rise_above * (0.25 + 2.0 * s - s * s - 1.0)


def scaled_target(t, s, rise_above=1.0, extra_from=0.0, at_zero=0.1):
    """The reduction the network learns at sensitivity s (0..1) from the ideal one t (any
    shape): gain_of_sensitivity(s) t, except that with extra_from > 0 the depth above the
    default goes only to the bands the impulses dominate: none where t <= extra_from, all of it
    from 2 extra_from up, in between a straight ramp. On clicks and keyboard noise even the
    ideal target leaves more error at 100 than at 75 when every band is cut deeper: in the bands
    speech shares, a deeper cut takes the speech's strong bins with the impulse's."""
    g = gain_of_sensitivity(s, rise_above, at_zero)
    if s <= 0.5 or extra_from <= 0.0:
        return g * t
    share = np.clip((t - extra_from) / extra_from, 0.0, 1.0)
    return t * (1.0 + (g - 1.0) * share)


def speech_pool(specs):
    return sp.SpeechPool(specs, SPEECH_CACHE, RATE)


# --------------------------------------------------------------------------------------------
# Steady backgrounds (unit RMS)

def pink(rng, n):
    return unit(lfilter([0.049922035, -0.095993537, 0.050612699, -0.004408786],
                        [1, -2.494956002, 2.017265875, -0.522189400], rng.standard_normal(n)))


def steady(rng, n, kind):
    if kind == "white":
        return rng.standard_normal(n)
    if kind == "pink":
        return pink(rng, n)
    if kind == "brown":
        y = lfilter([1.0], [1.0, -0.995], rng.standard_normal(n))
        return unit(sosfilt(butter(2, 40, "hp", fs=RATE, output="sos"), y))
    if kind == "hum":
        f0 = (50.0 if rng.random() < 0.5 else 60.0) * rng.uniform(0.995, 1.005)
        t = np.arange(n) / RATE
        y = np.zeros(n)
        decay = rng.uniform(0.3, 1.5)
        for k in range(1, int(min(40, 4000 / f0))):
            y += k ** -decay * rng.uniform(0.3, 1.0) * np.sin(2 * np.pi * f0 * k * t + rng.uniform(0, 2 * np.pi))
        return unit(unit(y) + db(rng.uniform(-50, -25)) * rng.standard_normal(n))
    # fan / air conditioning
    base = pink(rng, n) if rng.random() < 0.6 else rng.standard_normal(n)
    y = unit(sosfilt(butter(int(rng.integers(1, 3)), rng.uniform(200, 3000), "lp", fs=RATE, output="sos"), base))
    t = np.arange(n) / RATE
    blade = rng.uniform(60, 400)
    for k in range(1, 4):
        y += db(rng.uniform(-30, -8)) * np.sin(2 * np.pi * blade * k * t + rng.uniform(0, 6.3))
    return unit(y)



# Steady backgrounds start at full level at their stretch's first sample unless BACKGROUND_FADE is
# set to (lo, hi) seconds: then each fades in over a raised cosine of lo-hi s, so that a sound that
# starts sharply and then holds is not, in the streams, always the start of a background to keep.
BACKGROUND_FADE = None


def fade_in(rng, n):
    """The background's envelope over n samples, or None when backgrounds start at full level."""
    if BACKGROUND_FADE is None:
        return None
    m = max(1, min(n, int(rng.uniform(*BACKGROUND_FADE) * RATE)))
    env = np.ones(n)
    env[:m] = 0.5 - 0.5 * np.cos(np.pi * np.arange(m) / m)
    return env


def machinery(rng, n):
    """A running machine, a background to keep: a motor's rotation (8-60 Hz) and its harmonics,
    mains hum or a gear's whine (300-3000 Hz, slowly drifting), a low-passed noise body that the
    rotation modulates, and in most of them a stroke that repeats at a steady 0.7-8 per second
    (a press, a mill, a conveyor's joint): one sound, a clunk or a knock, repeated with a few
    per cent of jitter and within 2 dB, its peak 10-20 dB over the body's RMS. Returned at unit RMS."""
    t = np.arange(n) / RATE
    rot = rng.uniform(8, 60)
    y = np.zeros(n)
    for k in range(1, int(rng.integers(3, 12))):
        y += k ** -rng.uniform(0.5, 1.5) * np.sin(2 * np.pi * rot * k * t + rng.uniform(0, 6.3))
    y = unit(y) * db(rng.uniform(-12, 0))
    if rng.random() < 0.5:
        f0 = 50.0 if rng.random() < 0.5 else 60.0
        for k in range(1, 8):
            y += db(rng.uniform(-30, -10)) * np.sin(2 * np.pi * f0 * k * t + rng.uniform(0, 6.3))
    if rng.random() < 0.6:
        fw = rng.uniform(300, 3000)
        drift = 1.0 + 0.01 * np.sin(2 * np.pi * rng.uniform(0.05, 0.5) * t)
        y += db(rng.uniform(-30, -10)) * np.sin(2 * np.pi * fw * np.cumsum(drift) / RATE)
    base = pink(rng, n) if rng.random() < 0.6 else rng.standard_normal(n)
    body = unit(sosfilt(butter(2, rng.uniform(300, 5000), "lp", fs=RATE, output="sos"), base))
    body *= 1.0 + rng.uniform(0.1, 0.6) * np.sin(2 * np.pi * rot * t + rng.uniform(0, 6.3))
    y = unit(y + body * db(rng.uniform(-6, 6)))
    if rng.random() < 0.7:
        ev = _clunk_event(rng) if rng.random() < 0.5 else _knock_event(rng)
        period = RATE / rng.uniform(0.7, 8.0)
        g = db(rng.uniform(0, 10))
        strokes = np.zeros(n)
        at = rng.uniform(0, period)
        while at < n:
            _place(strokes, int(at), ev, db(rng.uniform(-2, 0)))
            at += period * rng.uniform(0.97, 1.03)
        y = y + 3.0 * g * strokes / (np.max(np.abs(ev)) + 1e-12) * np.sqrt(np.mean(y ** 2))
    return unit(y)

# --------------------------------------------------------------------------------------------
# Impulsive noises: a list of events placed into silence (returned at unit peak-free scale; the
# caller sets the level)

def _place(y, at, ev, gain):
    e = min(len(y), at + len(ev))
    if e > at >= 0:
        y[at:e] += gain * ev[:e - at]


def _click_event(rng):
    """A click: 0.05-3 ms, a decaying spike or a filtered noise blip, random polarity."""
    ln = max(2, int(rng.uniform(0.05e-3, 3e-3) * RATE))
    if rng.random() < 0.5:
        ev = np.exp(-np.arange(ln) / max(1.0, ln / rng.uniform(2, 6))) * (1 if rng.random() < 0.5 else -1)
    else:
        ev = rng.standard_normal(ln) * np.exp(-np.arange(ln) / max(1.0, ln / 3))
    if rng.random() < 0.6:
        lo = rng.uniform(100, 4000)
        ev = sosfilt(butter(2, lo, "hp", fs=RATE, output="sos"), np.concatenate([ev, np.zeros(64)]))
    return ev / (np.max(np.abs(ev)) + 1e-12)


def clicks(rng, n):
    """Isolated clicks (1-12 per second) or crackle (30-300 small clicks per second)."""
    y = np.zeros(n)
    crackle = rng.random() < 0.35
    rate = rng.uniform(30, 300) if crackle else rng.uniform(1, 12)
    at = int(rng.uniform(0, 0.3) * RATE)
    while at < n:
        amp = rng.pareto(2.0) + 0.2 if crackle else rng.uniform(0.3, 1.0)
        _place(y, at, _click_event(rng), amp)
        at += max(1, int(rng.exponential(RATE / rate)))
    return y


def _knock_event(rng):
    """A knock or thud: damped low resonances (70-900 Hz, 8-80 ms) with a short noisy attack."""
    ln = int(rng.uniform(0.06, 0.2) * RATE)
    t = np.arange(ln) / RATE
    ev = np.zeros(ln)
    for _ in range(int(rng.integers(2, 6))):
        f = rng.uniform(70, 900)
        tau = rng.uniform(0.008, 0.08)
        ev += rng.uniform(0.3, 1.0) * np.sin(2 * np.pi * f * t + rng.uniform(0, 6.3)) * np.exp(-t / tau)
    att = int(rng.uniform(0.001, 0.006) * RATE)
    ev[:att] += rng.uniform(0.2, 1.0) * rng.standard_normal(att) * np.exp(-np.arange(att) / (att / 3))
    return ev / (np.max(np.abs(ev)) + 1e-12)


def knocks(rng, n):
    """Groups of 1-4 knocks 0.12-0.35 s apart, a group every 0.5-3 s."""
    y = np.zeros(n)
    at = int(rng.uniform(0, 1.0) * RATE)
    while at < n:
        g = rng.uniform(0.4, 1.0)
        pos = at
        for _ in range(int(rng.integers(1, 5))):
            _place(y, pos, _knock_event(rng), g * rng.uniform(0.7, 1.0))
            pos += int(rng.uniform(0.12, 0.35) * RATE)
        at = pos + int(rng.uniform(0.5, 3.0) * RATE)
    return y


def _key_event(rng, bright):
    """A key: press (a 3-15 ms band-limited noise burst with a sharp start, plus a faint
    resonance of the case) and a weaker release 60-160 ms later."""
    total = int(0.2 * RATE)
    ev = np.zeros(total)
    lo = rng.uniform(600, 2500) if bright else rng.uniform(200, 1200)
    hi = min(lo * rng.uniform(2.5, 10), 20000)
    sos = butter(2, [lo, hi], "bp", fs=RATE, output="sos")
    for k, (at, g) in enumerate(((0, 1.0), (int(rng.uniform(0.06, 0.16) * RATE), rng.uniform(0.2, 0.6)))):
        ln = int(rng.uniform(0.003, 0.015) * RATE)
        b = rng.standard_normal(ln) * np.exp(-np.arange(ln) / (ln / rng.uniform(2, 5)))
        b = sosfilt(sos, b)
        if k == 0 and rng.random() < 0.7:
            f = rng.uniform(150, 600)
            t = np.arange(int(0.03 * RATE)) / RATE
            b = np.concatenate([b, np.zeros(max(0, len(t) - len(b)))])
            b[:len(t)] += 0.3 * rms(b) * np.sin(2 * np.pi * f * t) * np.exp(-t / 0.008) * 3
        _place(ev, at, b / (np.max(np.abs(b)) + 1e-12), g)
    return ev


def keyboard(rng, n):
    """Typing: words of 2-9 keys at 4-12 keys per second with pauses, sometimes a space bar
    (lower, longer) or mouse clicks (two sharp ticks)."""
    y = np.zeros(n)
    bright = rng.random() < 0.6
    rate = rng.uniform(4, 12)
    at = int(rng.uniform(0, 0.5) * RATE)
    while at < n:
        if rng.random() < 0.12:
            for _ in range(int(rng.integers(1, 3))):
                tick = _click_event(rng)
                _place(y, at, tick, rng.uniform(0.2, 0.6))
                _place(y, at + int(rng.uniform(0.05, 0.12) * RATE), _click_event(rng), rng.uniform(0.1, 0.4))
                at += int(rng.uniform(0.15, 0.5) * RATE)
        for _ in range(int(rng.integers(2, 10))):
            _place(y, at, _key_event(rng, bright and rng.random() > 0.1), rng.uniform(0.4, 1.0))
            at += int(rng.exponential(RATE / rate) + 0.04 * RATE)
        at += int(rng.uniform(0.1, 1.2) * RATE)
    return y


def mouse(rng, n):
    """Mouse buttons: press and release ticks 40-160 ms apart, sharp (0.1-1 ms) with a plastic
    resonance of 2-7 kHz, in bursts of single and double clicks, sometimes a wheel's ratchet."""
    y = np.zeros(n)
    at = int(rng.uniform(0, 0.8) * RATE)
    while at < n:
        for _ in range(1 if rng.random() < 0.6 else 2):
            for g in (1.0, rng.uniform(0.3, 0.8)):
                ln = int(rng.uniform(0.004, 0.012) * RATE)
                t = np.arange(ln) / RATE
                ev = np.sin(2 * np.pi * rng.uniform(2000, 7000) * t) * np.exp(-t / rng.uniform(4e-4, 2e-3))
                ev[:max(2, int(rng.uniform(5e-5, 1e-3) * RATE))] += rng.standard_normal(1)[0]
                _place(y, at, ev / (np.max(np.abs(ev)) + 1e-12), g * rng.uniform(0.5, 1.0))
                at += int(rng.uniform(0.04, 0.16) * RATE)
            at += int(rng.uniform(0.08, 0.25) * RATE)
        if rng.random() < 0.15:
            for _ in range(int(rng.integers(4, 16))):
                _place(y, at, _click_event(rng), rng.uniform(0.1, 0.3))
                at += int(rng.uniform(0.015, 0.05) * RATE)
        at += int(rng.uniform(0.3, 3.0) * RATE)
    return y


def mouth(rng, n):
    """Lip smacks and mouth clicks: 1-15 ms bursts of noise band-limited to 1-10 kHz, alone or in
    pairs and threes a few tens of ms apart, every 0.3-3 s."""
    y = np.zeros(n)
    at = int(rng.uniform(0, 1.0) * RATE)
    while at < n:
        for _ in range(int(rng.integers(1, 4))):
            ln = int(rng.uniform(0.001, 0.015) * RATE)
            lo = rng.uniform(800, 3000)
            ev = rng.standard_normal(ln) * np.exp(-np.arange(ln) / max(1.0, ln / rng.uniform(1.5, 4)))
            ev = sosfilt(butter(2, [lo, min(lo * rng.uniform(2, 6), 20000)], "bp", fs=RATE, output="sos"),
                         np.concatenate([ev, np.zeros(96)]))
            _place(y, at, ev / (np.max(np.abs(ev)) + 1e-12), rng.uniform(0.4, 1.0))
            at += int(rng.uniform(0.01, 0.06) * RATE)
        at += int(rng.uniform(0.3, 3.0) * RATE)
    return y


def bumps(rng, n):
    """Microphone bumps and handling: low thumps (a 15-120 Hz half-wave of 10-60 ms into a damped
    resonance of the stand) and stretches of rubbing noise low-passed under 300-1500 Hz."""
    y = np.zeros(n)
    at = int(rng.uniform(0, 1.0) * RATE)
    while at < n:
        if rng.random() < 0.65:
            ln = int(rng.uniform(0.01, 0.06) * RATE)
            tail = int(rng.uniform(0.05, 0.3) * RATE)
            t = np.arange(tail) / RATE
            ev = np.concatenate([np.sin(np.pi * np.arange(ln) / ln), np.zeros(tail)])
            ev[ln:] += 0.4 * np.sin(2 * np.pi * rng.uniform(40, 250) * t) * np.exp(-t / rng.uniform(0.01, 0.08))
            ev[:int(0.002 * RATE)] += 0.3 * rng.standard_normal(int(0.002 * RATE))
        else:
            ln = int(rng.uniform(0.1, 0.6) * RATE)
            env = np.sin(np.pi * np.arange(ln) / ln) ** 2 * (0.5 + np.abs(rng.standard_normal(ln)).clip(0, 3) / 3)
            ev = sosfilt(butter(2, rng.uniform(300, 1500), "lp", fs=RATE, output="sos"), rng.standard_normal(ln)) * env
        _place(y, at, ev / (np.max(np.abs(ev)) + 1e-12), rng.uniform(0.4, 1.0) * (1 if rng.random() < 0.5 else -1))
        at += int(rng.uniform(0.5, 4.0) * RATE)
    return y


def pops(rng, n):
    """Plosive pops: a breath's pressure wave on the capsule, a 20-90 ms low burst (30-150 Hz
    half-cosine with some turbulence under 500 Hz), every 0.4-2.5 s."""
    y = np.zeros(n)
    at = int(rng.uniform(0, 0.8) * RATE)
    while at < n:
        ln = int(rng.uniform(0.02, 0.09) * RATE)
        t = np.arange(ln) / RATE
        f = rng.uniform(30, 150)
        ev = np.sin(2 * np.pi * f * t) * np.exp(-t / (ln / RATE / rng.uniform(1.5, 4)))
        ev += 0.3 * sosfilt(butter(2, 500, "lp", fs=RATE, output="sos"), rng.standard_normal(ln)) * np.exp(-t / 0.02)
        _place(y, at, ev / (np.max(np.abs(ev)) + 1e-12), rng.uniform(0.5, 1.0))
        at += int(rng.uniform(0.4, 2.5) * RATE)
    return y


def crackle(rng, n):
    """Crackle: 30-400 small clicks a second of Pareto-distributed size (worn cables, vinyl)."""
    y = np.zeros(n)
    rate = rng.uniform(30, 400)
    at = int(rng.uniform(0, 0.3) * RATE)
    while at < n:
        _place(y, at, _click_event(rng), rng.pareto(2.0) + 0.2)
        at += max(1, int(rng.exponential(RATE / rate)))
    return y


def _clunk_event(rng):
    """A clunk or a sounded click (a latch, a stapler, a shutter, a key that rings, a UI sound
    played into the room): a sharp onset (0.2-3 ms) into a body that holds for 15-300 ms within a
    few dB before a 5-60 ms release. The body is a few inharmonic partials of 120-6000 Hz,
    band-passed noise (half an octave to three) or both, sometimes rattling (10-60 Hz) or with
    two to four sub-clicks inside; half of them band-limited under 3.5-8 kHz as sounds recorded at
    a low rate are. Unlike the other kinds it does not decay within a frame or two."""
    body, rel = rng.uniform(0.015, 0.3), rng.uniform(0.005, 0.06)
    n = int((body + rel) * RATE)
    t = np.arange(n) / RATE
    att = max(2, int(rng.uniform(0.0002, 0.003) * RATE))
    env = np.exp(-t / rng.uniform(0.1, 1.5))
    env[:att] *= np.arange(att) / att
    nb = int(body * RATE)
    env[nb:] *= np.cos(0.5 * np.pi * np.arange(n - nb) / max(1, n - nb)) ** 2
    r = rng.random()
    ev = np.zeros(n)
    if r < 0.65:
        f0 = np.exp(rng.uniform(np.log(120), np.log(3000)))
        for k in range(int(rng.integers(1, 5))):
            f = min(f0 * (1.0 if k == 0 else rng.uniform(1.1, 3.5)), 6000)
            ev += rng.uniform(0.3, 1.0) * np.sin(2 * np.pi * f * t + rng.uniform(0, 6.3))
    if r > 0.35:
        lo = np.exp(rng.uniform(np.log(100), np.log(4000)))
        hi = min(lo * 2 ** rng.uniform(0.5, 3), 20000)
        nz = sosfilt(butter(2, [lo, hi], "bp", fs=RATE, output="sos"), rng.standard_normal(n))
        ev += nz / (rms(nz) + 1e-12) * (rms(ev) if r < 0.65 else 1.0)
    if rng.random() < 0.3:
        ev *= 1.0 + 0.6 * np.sin(2 * np.pi * rng.uniform(10, 60) * t)
    ev = ev * env
    if rng.random() < 0.3:
        for _ in range(int(rng.integers(2, 5))):
            _place(ev, int(rng.uniform(0, body) * RATE), _click_event(rng), rng.uniform(0.5, 1.5) * np.max(np.abs(ev)))
    if rng.random() < 0.5:
        ev = sosfilt(butter(4, rng.uniform(3500, 8000), "lp", fs=RATE, output="sos"), ev)
    return ev / (np.max(np.abs(ev)) + 1e-12)


def _stretched(ev, rng):
    """The same sound a little faster or slower (a key struck harder, another latch of the kind)."""
    r = rng.uniform(0.8, 1.25)
    at = np.arange(0, len(ev) - 1, r)
    return np.interp(at, np.arange(len(ev)), ev)


def clunks(rng, n):
    """Clunks in typing-like trains (bursts of 3-12, 70-250 ms apart, so that long ones overlap,
    each train repeating one to three sounds) or one by one every 0.3-3 s."""
    y = np.zeros(n)
    protos = [_clunk_event(rng) for _ in range(int(rng.integers(1, 4)))]
    train = rng.random() < 0.6
    at = int(rng.uniform(0, 0.5) * RATE)
    while at < n:
        for _ in range(int(rng.integers(3, 13)) if train else 1):
            ev = _stretched(protos[int(rng.integers(len(protos)))], rng)
            _place(y, at, ev, db(rng.uniform(-8, 0)))
            at += int(rng.uniform(0.07, 0.25) * RATE)
        at += int(rng.uniform(0.3, 1.5) * RATE) if train else int(rng.uniform(0.3, 3.0) * RATE)
    return y


# Every kind of impulsive noise the wide streams (wide_*.npz) draw, evenly.
WIDE_KINDS = ("clicks", "knocks", "keyboard", "mouse", "mouth", "bumps", "pops", "crackle")


# Knocks are the hardest kind (long, low events under speech's fundamentals): training streams
# draw them more often than the other two.
KIND_WEIGHTS = dict(clicks=0.27, knocks=0.46, keyboard=0.27)


def _pick_kind(rng, kinds, weighted):
    if not weighted or len(kinds) == 1 or any(k not in KIND_WEIGHTS for k in kinds):
        return kinds[int(rng.integers(len(kinds)))]
    w = np.array([KIND_WEIGHTS[k] for k in kinds])
    return kinds[int(np.searchsorted(np.cumsum(w / w.sum()), rng.random(), side="right"))]


def impulses(rng, n, kinds=IMPULSE_KINDS, weighted=False):
    k1 = _pick_kind(rng, kinds, weighted)
    y = globals()[k1](rng, n)
    names = [k1]
    if rng.random() < 0.25:
        k2 = _pick_kind(rng, kinds, weighted)
        y2 = globals()[k2](rng, n)
        y = y / (rms(y) + 1e-12) + db(rng.uniform(-10, 0)) * y2 / (rms(y2) + 1e-12)
        names.append(k2)
    return y / (rms(y) + 1e-12), names


# --------------------------------------------------------------------------------------------
# Speech

def make_speech(rng, pool, n_utts, reverb_share=0.4):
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


def mix(rng, pool, peak_db, isr_db, snr_db, imp_kinds=IMPULSE_KINDS, steady_kinds=STEADY_KINDS, n_utts=None,
        lead=(0.2, 1.2), speech=True, seconds=None, weighted=False):
    """(keep, impulses, names): speech plus steady background (what should stay) and the
    impulses, of equal length. isr_db: impulse-to-speech power ratio; snr_db: speech to steady
    background; None: none of that component."""
    if speech:
        s = make_speech(rng, pool, int(rng.integers(1, 4)) if n_utts is None else n_utts)
        pre, post = (int(rng.uniform(*lead) * RATE) for _ in range(2))
        s = np.concatenate([np.zeros(pre), s, np.zeros(post)]) * db(peak_db)
        ref_power = active_power(s)
    else:
        s = np.zeros(int(seconds * RATE))
        ref_power = db(peak_db) ** 2 / 10.0   # a speech-like level for the ratios
    n = len(s)
    names = []
    keep = s.copy()
    if snr_db is not None:
        kind = steady_kinds[int(rng.integers(len(steady_kinds)))]
        bg = (machinery(rng, n) if kind == "machinery" else steady(rng, n, kind)) * \
            np.sqrt(ref_power / 10 ** (snr_db / 10))
        env = fade_in(rng, n)
        keep += bg if env is None else bg * env
        names.append(kind)
    else:
        keep += db(rng.uniform(-100, -85)) * rng.standard_normal(n)
    if isr_db is not None:
        v, k = impulses(rng, n, imp_kinds, weighted)
        v = v * np.sqrt(ref_power * 10 ** (isr_db / 10))
        names += k
    else:
        v = np.zeros(n)
    return keep, v, names


def under_full_scale(keep, v):
    """The stretch scaled down, both parts alike, so that its peak is at most 0.99."""
    peak_now = np.max(np.abs(keep + v))
    if peak_now > 0.99:
        keep, v = keep * 0.99 / peak_now, v * 0.99 / peak_now
    return keep, v


def stretch(rng, pool):
    r = rng.random()
    peak = rng.uniform(-40, -1)
    snr = None if rng.random() < 0.25 else rng.uniform(5, 40)
    if r < 0.62:
        isr = None if rng.random() < 1 / 6 else rng.uniform(-10, 20)
        keep, v, names = mix(rng, pool, peak, isr, snr, weighted=True)
    elif r < 0.80:
        keep, v, names = mix(rng, pool, peak, rng.uniform(-10, 20), snr, speech=False, seconds=rng.uniform(1, 5))
    elif r < 0.92:
        keep, v, names = mix(rng, pool, peak, None, rng.uniform(-10, 30), speech=False, seconds=rng.uniform(1, 5))
    else:
        keep, v, names = mix(rng, pool, peak, None, None)
    keep, v = under_full_scale(keep, v)
    return keep, v, names


def steady_stretch(rng, pool):
    """Stretches that teach the network to leave sustained broadband noise alone: several
    seconds of a steady background (white and pink in most of them), alone, under speech, or with
    impulses over it."""
    kinds = ("white", "white", "pink", "pink", "fan", "brown", "hum")
    peak = rng.uniform(-40, -1)
    r = rng.random()
    if r < 0.4:
        keep, v, names = mix(rng, pool, peak, None, rng.uniform(-15, 20), steady_kinds=kinds, speech=False,
                             seconds=rng.uniform(3, 10))
    elif r < 0.7:
        keep, v, names = mix(rng, pool, peak, None, rng.uniform(0, 30), steady_kinds=kinds, lead=(1.0, 3.0))
    else:
        keep, v, names = mix(rng, pool, peak, rng.uniform(-10, 15), rng.uniform(-5, 30), steady_kinds=kinds,
                             speech=rng.random() < 0.5, seconds=rng.uniform(3, 8), lead=(1.0, 3.0), weighted=True)
    keep, v = under_full_scale(keep, v)
    return keep, v, names


def focus_stretch(rng, pool, kinds=("clicks", "keyboard")):
    """Stretches of speech under clicks or keyboard noise at a speech-to-impulse ratio of
    5-10 dB (sometimes 0-5 dB), the case where the network kept the most impulse energy, with some
    clean speech among them so that it learns to tell the two apart. kinds: the impulses drawn
    (all three, knocks weighted as in the ordinary streams, for the knocking high-voice streams)."""
    peak = rng.uniform(-40, -1)
    snr = None if rng.random() < 0.4 else rng.uniform(10, 40)
    r = rng.random()
    if r < 0.1:
        keep, v, names = mix(rng, pool, peak, None, snr)
    else:
        isr = -rng.uniform(5, 10) if r < 0.8 else -rng.uniform(0, 5)
        keep, v, names = mix(rng, pool, peak, isr, snr, imp_kinds=kinds, weighted=len(kinds) > 2)
    keep, v = under_full_scale(keep, v)
    return keep, v, names


def between_words(s, v):
    """The impulses only where the speech rests (its 10 ms envelope 35 dB under its peak, 30 ms
    margins)."""
    b = RATE // 100
    m = len(s) // b + 1
    e = np.zeros(m)
    for k in range(m):
        seg = s[k * b:(k + 1) * b]
        e[k] = np.max(np.abs(seg)) if len(seg) else 0.0
    rest = e < np.max(e) * db(-35)
    rest = np.minimum.reduce([np.roll(rest, d) for d in (-3, -2, -1, 0, 1, 2, 3)])
    return v * np.repeat(rest, b)[:len(v)]


def wide_stretch(rng, pool):
    """Every kind of impulsive noise (WIDE_KINDS) under speech down to a speech-to-impulse ratio of
    25 dB, and the cases where the network must do no harm: clean speech, clicks only between
    words, speech under a steady background at 20-30 dB SNR, which is left alone."""
    peak = rng.uniform(-40, -1)
    snr = None if rng.random() < 0.4 else rng.uniform(10, 40)
    r = rng.random()
    if r < 0.55:
        isr = -rng.uniform(5, 25) if rng.random() < 0.7 else rng.uniform(-5, 10)
        keep, v, names = mix(rng, pool, peak, isr, snr, imp_kinds=WIDE_KINDS)
    elif r < 0.65:
        keep, v, names = mix(rng, pool, peak, None, None)
    elif r < 0.8:
        keep, v, names = mix(rng, pool, peak, rng.uniform(-15, 10), None,
                             imp_kinds=("clicks", "mouse", "keyboard", "mouth", "knocks"))
        v = between_words(keep, v)
    elif r < 0.9:
        keep, v, names = mix(rng, pool, peak, None, rng.uniform(20, 30))
    else:
        keep, v, names = mix(rng, pool, peak, rng.uniform(-10, 15), snr, imp_kinds=WIDE_KINDS, speech=False,
                             seconds=rng.uniform(1, 4))
    keep, v = under_full_scale(keep, v)
    return keep, v, names


def band_limited_share(rng, keep, v, share=0.25):
    """The stretch band-limited under 3.5-8 kHz in that share of draws (a voice recorded at a low
    rate), then brought under full scale."""
    if rng.random() < share:
        sos = butter(6, rng.uniform(3500, 8000), "lp", fs=RATE, output="sos")
        keep, v = sosfilt(sos, keep), sosfilt(sos, v)
    return under_full_scale(keep, v)


CLUNK_MIX = ("clunks", "clunks", "clunks", "keyboard", "mouse", "clicks")


def clunk_stretch(rng, pool):
    """Speech under clunks (CLUNK_MIX: sometimes keys, mouse buttons or clicks instead) mostly 5-25 dB
    under the speech, clunks between words, and the do-no-harm cases they could be mistaken
    for: clean speech and speech over a quiet hum or fan (20-30 dB SNR); a quarter of the
    stretches band-limited under 3.5-8 kHz (a voice recorded at a low rate)."""
    peak = rng.uniform(-40, -1)
    snr = None if rng.random() < 0.4 else rng.uniform(10, 40)
    r = rng.random()
    if r < 0.6:
        isr = -rng.uniform(5, 25) if rng.random() < 0.75 else rng.uniform(-5, 10)
        keep, v, names = mix(rng, pool, peak, isr, snr, imp_kinds=CLUNK_MIX)
    elif r < 0.7:
        keep, v, names = mix(rng, pool, peak, rng.uniform(-15, 10), None, imp_kinds=CLUNK_MIX)
        v = between_words(keep, v)
    elif r < 0.8:
        keep, v, names = mix(rng, pool, peak, None, None)
    elif r < 0.93:
        keep, v, names = mix(rng, pool, peak, None, rng.uniform(20, 30),
                             steady_kinds=("hum", "hum", "fan", "pink", "brown"))
    else:
        keep, v, names = mix(rng, pool, peak, rng.uniform(-10, 15), snr, imp_kinds=CLUNK_MIX, speech=False,
                             seconds=rng.uniform(1, 4))
    keep, v = band_limited_share(rng, keep, v)
    return keep, v, names



MACHINE_MIX = ("clunks", "keyboard", "mouse", "clicks", "knocks")


def machinery_stretch(rng, pool):
    """The do-no-harm case of a running machine (machinery()) under speech, mostly at 15-30 dB SNR,
    where its strokes and the speech must both stay: the machine under speech, under speech with
    clunks, keys, mouse buttons, clicks or knocks on top (those still go), with them over the
    machine alone, or the machine alone; a quarter band-limited under 3.5-8 kHz as in clunk_stretch."""
    peak = rng.uniform(-40, -1)
    snr = rng.uniform(15, 30) if rng.random() < 0.75 else rng.uniform(5, 15)
    r = rng.random()
    kinds = ("machinery",)
    if r < 0.45:
        keep, v, names = mix(rng, pool, peak, None, snr, steady_kinds=kinds)
    elif r < 0.75:
        isr = -rng.uniform(5, 20) if rng.random() < 0.7 else rng.uniform(-5, 10)
        keep, v, names = mix(rng, pool, peak, isr, snr, imp_kinds=MACHINE_MIX, steady_kinds=kinds)
    elif r < 0.85:
        keep, v, names = mix(rng, pool, peak, rng.uniform(-10, 10), rng.uniform(-10, 10), imp_kinds=MACHINE_MIX,
                             steady_kinds=kinds, speech=False, seconds=rng.uniform(2, 5))
    else:
        keep, v, names = mix(rng, pool, peak, None, rng.uniform(-10, 10), steady_kinds=kinds, speech=False,
                             seconds=rng.uniform(2, 6))
    keep, v = band_limited_share(rng, keep, v)
    return keep, v, names


def stream_arrays(keep, v):
    """Band features of the mixture and the ideal band reduction per hop."""
    y = (keep + v).astype(np.float32)
    _, _, feats, silent = dsp.features(y)
    pk = dsp.band_powers(dsp.high_pass(keep))
    pv = dsp.band_powers(dsp.high_pass(v))
    target = np.clip(0.5 * np.log((pk + pv + 1e-30) / (pk + 1e-30)), 0.0, MAX_TARGET)
    # where even the mixture sits at the feature floor the target means nothing
    target[feats <= dsp.FLOOR] = 0.0
    return dict(feats=feats, target=target.astype(np.float16), silent=silent)


def build_stream(seed, pool, seconds, steady_share=0.0, focus_share=0.0, focus_kinds=("clicks", "keyboard"),
                 wide_share=0.0, clunk_share=0.0, machine_share=0.0):
    rng = np.random.default_rng(seed)
    ks, vs = [], []
    total = 0
    while total < seconds * RATE:
        r = rng.random()
        if r < machine_share:
            k, v, _ = machinery_stretch(rng, pool)
        elif r < clunk_share:
            k, v, _ = clunk_stretch(rng, pool)
        elif r < wide_share:
            k, v, _ = wide_stretch(rng, pool)
        elif r < steady_share:
            k, v, _ = steady_stretch(rng, pool)
        elif r < steady_share + focus_share:
            k, v, _ = focus_stretch(rng, pool, focus_kinds)
        else:
            k, v, _ = stretch(rng, pool)
        ks.append(k)
        vs.append(v)
        total += len(k)
        if rng.random() < 0.3:
            gap = np.zeros(int(rng.integers(12, 21)) * dsp.HOP)
            ks.append(gap)
            vs.append(gap)
            total += len(gap)
    return np.concatenate(ks), np.concatenate(vs)


def _build(job):
    global BACKGROUND_FADE
    opts = job[-1] if isinstance(job[-1], dict) else {}
    job = job[:-1] if opts else job
    seed, seconds, path, specs = job[:4]
    if os.path.exists(path):
        return path
    BACKGROUND_FADE = opts.get("fade")
    pool = speech_pool(specs)
    if len(job) > 7 and job[7]:
        from synth import voices
        pool = voices.MixedPool(pool, voices.load_pool(job[7]), job[7])
    rest = list(job[4:])
    if len(rest) > 3:
        del rest[3]                # the voices folder, taken above
    k, v = build_stream(seed, pool, seconds, *rest)
    arr = stream_arrays(k, v)
    tmp = path + ".tmp.npz"
    np.savez(tmp, **arr)
    os.replace(tmp, path)
    return path


def build_training(n_streams, seconds, workers, out_dir, n_utts=1200, n_steady=0, n_focus=0, n_high=0,
                   n_high_knocks=0, n_wide=0, voices_dir=None, n_clunk=0, n_machine=0, fade=None):
    """n_streams ordinary streams (stream_*.npz), n_steady streams in which 70 % of the
    stretches are steady_stretch ones (steady_*.npz, added for the fine-tuning), n_focus
    streams in which 80 % are focus_stretch ones (focus_*.npz: clicks and keyboard under speech)
    and n_high streams like the focus ones spoken by the training voices at espeak-ng pitch
    settings 55-99 (high_*.npz: the other streams reach a voice's pitch setting 70 at most, and
    networks that did better on low voices did worse on high ones), and n_high_knocks streams
    like those but with knocks among the impulses (highk_*.npz: trained on the high streams
    alone, the network lost knock reduction on held-out voices), and n_wide streams of 85 %
    wide_stretch ones (wide_*.npz: every kind of impulse, weak ones under speech, the do-no-harm
    cases) spoken half by the training voices and half by the real recorded clips of voices_dir
    (synth/voices.py's pool, its default filter), and n_clunk streams of 85 % clunk_stretch ones
    (clunk_*.npz: sustained clunks and sounded clicks under speech, hum and band-limited voices
    left alone), voiced like the wide ones, and n_machine streams of half machinery_stretch ones
    and a third clunk_stretch ones (mach_*.npz: running machines with their strokes kept under
    speech, clunks cut over them), voiced like the wide ones. fade: (lo, hi) s over which every
    stream's steady backgrounds fade in (BACKGROUND_FADE), None for backgrounds at full level
    from their stretch's start."""
    os.makedirs(out_dir, exist_ok=True)
    specs = sp.make_specs(n_utts, seed=2000, held_out=False)
    sp.render_pool(specs, SPEECH_CACHE, workers=workers)
    jobs = []
    if n_high or n_high_knocks:
        high = sp.make_specs(n_utts // 3, seed=2400, held_out=False, pitch=(55, 100))
        sp.render_pool(high, SPEECH_CACHE, workers=workers)
        jobs += [(95000 + k, seconds, os.path.join(out_dir, "high_%03d.npz" % k), high, 0.0, 0.8)
                 for k in range(n_high)]
        jobs += [(97000 + k, seconds, os.path.join(out_dir, "highk_%03d.npz" % k), high, 0.0, 0.8, IMPULSE_KINDS)
                 for k in range(n_high_knocks)]
    jobs += [(70000 + k, seconds, os.path.join(out_dir, "stream_%03d.npz" % k), specs) for k in range(n_streams)]
    jobs += [(80000 + k, seconds, os.path.join(out_dir, "steady_%03d.npz" % k), specs, 0.7) for k in range(n_steady)]
    jobs += [(90000 + k, seconds, os.path.join(out_dir, "focus_%03d.npz" % k), specs, 0.0, 0.8) for k in range(n_focus)]
    jobs += [(99000 + k, seconds, os.path.join(out_dir, "wide_%03d.npz" % k), specs, 0.0, 0.0, ("clicks", "keyboard"),
              voices_dir, 0.85) for k in range(n_wide)]
    jobs += [(99500 + k, seconds, os.path.join(out_dir, "clunk_%03d.npz" % k), specs, 0.0, 0.0, ("clicks", "keyboard"),
              voices_dir, 0.0, 0.85) for k in range(n_clunk)]
    jobs += [(99800 + k, seconds, os.path.join(out_dir, "mach_%03d.npz" % k), specs, 0.0, 0.0, ("clicks", "keyboard"),
              voices_dir, 0.0, 0.85, 0.5) for k in range(n_machine)]
    if fade is not None:
        jobs = [j + (dict(fade=tuple(fade)),) for j in jobs]
    from multiprocessing import Pool as MPool
    with MPool(workers) as p:
        for i, path in enumerate(p.imap_unordered(_build, jobs)):
            print("stream %d/%d %s" % (i + 1, len(jobs), os.path.basename(path)), flush=True)


# --------------------------------------------------------------------------------------------
# Held-out clips: other voices and vocabulary, fresh impulse and background draws. SIR is the
# speech-to-impulse power ratio (speech active power against the impulses' mean power).

EVAL_SIRS = (0, 5, 10)


def build_eval(out_dir, per_case=4, workers=3):
    import soundfile as sf
    if os.path.exists(os.path.join(out_dir, "clips.json")):
        return
    os.makedirs(out_dir, exist_ok=True)
    specs = sp.make_specs(120, seed=2777, held_out=True)
    sp.render_pool(specs, SPEECH_CACHE, workers=workers)
    pool = speech_pool(specs)
    rng = np.random.default_rng(31337)
    meta = []

    def write(name, **sig):
        for tag, x in sig.items():
            sf.write(os.path.join(out_dir, "%s_%s.wav" % (name, tag)), np.asarray(x, np.float32), RATE, subtype="FLOAT")

    for kind in IMPULSE_KINDS:
        for sir in EVAL_SIRS:
            for k in range(per_case):
                snr = None if k % 2 == 0 else rng.uniform(20, 35)
                keep, v, names = mix(rng, pool, rng.uniform(-30, -6), -sir, snr, imp_kinds=(kind,), n_utts=2,
                                     lead=(0.6, 1.0))
                name = "%s_sir%02d_%d" % (kind, sir, k)
                write(name, mix=keep + v, keep=keep)
                meta.append(dict(name=name, case="impulse", kind=kind, sir=sir, background=names[:-1]))
    for k in range(2 * per_case):
        keep, v, _ = mix(rng, pool, rng.uniform(-35, -3), None, None, n_utts=2, lead=(0.5, 0.8))
        name = "clean_%d" % k
        write(name, mix=keep, keep=keep)
        meta.append(dict(name=name, case="clean"))
    for kind in ("white", "pink"):
        for k in range(per_case):
            n = 6 * RATE
            x = steady(rng, n, kind) * db(rng.uniform(-45, -20))
            name = "%s_%d" % (kind, k)
            write(name, mix=x, keep=x)
            meta.append(dict(name=name, case="steady", kind=kind))
    with open(os.path.join(out_dir, "clips.json"), "w") as f:
        json.dump(meta, f, indent=1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="tiny set under data/drevnik_quick")
    ap.add_argument("--streams", type=int, default=40)
    ap.add_argument("--steady", type=int, default=16, help="streams weighted towards steady backgrounds")
    ap.add_argument("--focus", type=int, default=16, help="streams weighted towards clicks and keyboard under speech")
    ap.add_argument("--high", type=int, default=0, help="streams spoken higher than the others (high_*.npz)")
    ap.add_argument("--high-knocks", type=int, default=0,
                    help="streams spoken higher with knocks among the impulses (highk_*.npz)")
    ap.add_argument("--wide", type=int, default=0,
                    help="streams of every impulse kind and the do-no-harm cases, half real voices (wide_*.npz)")
    ap.add_argument("--clunks", type=int, default=0,
                    help="streams of sustained clunks and sounded clicks under speech, half real voices (clunk_*.npz)")
    ap.add_argument("--machinery", type=int, default=0,
                    help="streams of running machines kept under speech, clunks cut over them (mach_*.npz)")
    ap.add_argument("--fade-in", type=float, nargs=2, default=None, metavar=("LO", "HI"),
                    help="every steady background fades in over LO-HI seconds")
    ap.add_argument("--out", default=OUT, help="the data folder (its train/ and eval/)")
    ap.add_argument("--voices", default=os.path.join(DATA, "voices"), help="synth/voices.py's pool (for --wide)")
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--workers", type=int, default=3)
    ap.add_argument("--no-eval", action="store_true")
    args = ap.parse_args()
    if args.quick:
        build_training(2, 10.0, 2, os.path.join(OUT + "_quick", "train"), n_utts=30)
        return
    build_training(args.streams, args.seconds, args.workers, os.path.join(args.out, "train"), n_steady=args.steady,
                   n_focus=args.focus, n_high=args.high, n_high_knocks=args.high_knocks, n_wide=args.wide,
                   voices_dir=args.voices, n_clunk=args.clunks, n_machine=args.machinery, fade=args.fade_in)
    if not args.no_eval:
        build_eval(os.path.join(args.out, "eval"), workers=args.workers)


if __name__ == "__main__":
    main()
