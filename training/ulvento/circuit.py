"""Circuit models of the three triode stages the tube networks learn.

One common-cathode stage per amp type (triode.c): Koren's plate-current law, plate load,
partly bypassed cathode resistor, grid current through the grid stopper into the input
coupling capacitor (bias shift), output coupling capacitor. The 48 kHz input is interpolated
to 16 x 48 kHz, the stage simulated there and the result decimated back, both with a
linear-phase Kaiser low-pass (flat to 20 kHz, at least 120 dB down from 24 kHz), so that
neither images of the input nor the stage's harmonics above 24 kHz fold into the band: a
5 kHz sine at +30 dB drive and -12 dBFS aliases at -78 dB or less (-96 dB at 32 x, -143 dB at
128 x), and a 1 kHz sine there differs from the 128 x simulation by an error-to-signal ratio
of -62 dB or less. (The earlier 8 x simulation used scipy's default resampling filter, whose
cut-off sits at 24 kHz: the fifth harmonic of 5 kHz at 25 kHz folded to 23 kHz at -24 ... -31 dB.) The output is normalised to unity small-signal gain
at 1 kHz with the polarity of the input (the stage inverts, the network's gain does not).
"""
import ctypes
import os
import subprocess

import numpy as np
from scipy.signal import firwin, resample_poly

HERE = os.path.dirname(os.path.abspath(__file__))
RATE = 48000
OVERSAMPLE = 16
PASSBAND_HZ = 20000.0
STOPBAND_HZ = 24000.0
STOPBAND_DB = 120.0

# name: (bplus, rp, rk1, rk2, ck, rs, rg, cin, cout, rl, mu, kp, kvb, kg1, ex, gg, vscale)
VARIANTS = {
    # Hybrid: high-mu triode, moderate bias, the reference stage.
    "brelmo": (300.0, 100e3, 270.0, 1.2e3, 22e-6, 68e3, 1e6, 22e-9, 22e-9, 1e6,
               100.0, 600.0, 300.0, 1060.0, 1.4, 6e-4, 1.0),
    # Vintage: medium-mu triode, low plate voltage, more unbypassed cathode feedback.
    "tavrim": (250.0, 47e3, 470.0, 1.8e3, 10e-6, 33e3, 470e3, 47e-9, 47e-9, 470e3,
               21.5, 84.0, 300.0, 1180.0, 1.3, 6e-4, 4.0),
    # Ghost: high-mu triode, cold bias and a large plate load, driven hard.
    "ovrand": (200.0, 220e3, 100.0, 3.9e3, 4.7e-6, 100e3, 1e6, 10e-9, 22e-9, 1e6,
               100.0, 600.0, 300.0, 1060.0, 1.4, 6e-4, 1.5),
}

INPUT_SCALE = {"brelmo": 0.1, "tavrim": 0.05, "ovrand": 0.4}
OUTPUT_SCALE = {"brelmo": 2.0, "tavrim": 1.3, "ovrand": 1.46}

_lib = None


def _load():
    global _lib
    if _lib is None:
        out_dir = os.path.join(HERE, "..", "data", "ulvento")
        os.makedirs(out_dir, exist_ok=True)
        so = os.path.join(out_dir, "libtriode.so")
        src = os.path.join(HERE, "triode.c")
        if not os.path.exists(so) or os.path.getmtime(so) < os.path.getmtime(src):
            subprocess.run(["gcc", "-O2", "-shared", "-fPIC", "-o", so, src, "-lm"], check=True)
        _lib = ctypes.CDLL(so)
        _lib.triode_run.argtypes = [ctypes.POINTER(ctypes.c_double)] * 3 + [ctypes.c_long, ctypes.c_double,
                                                                              ctypes.POINTER(ctypes.c_double)]
    return _lib


def _ptr(a):
    return a.ctypes.data_as(ctypes.POINTER(ctypes.c_double))


_filter = None


def band_filter():
    """Kaiser-window low-pass at the simulation rate used for interpolation and decimation."""
    global _filter
    if _filter is None:
        fs = RATE * OVERSAMPLE
        beta = 0.1102 * (STOPBAND_DB - 8.7)
        width = 2.0 * np.pi * (STOPBAND_HZ - PASSBAND_HZ) / fs
        taps = int(np.ceil((STOPBAND_DB - 7.95) / (2.285 * width))) | 1
        _filter = firwin(taps, 0.5 * (PASSBAND_HZ + STOPBAND_HZ), window=("kaiser", beta), fs=fs)
    return _filter


def upsample(x):
    # resample_poly scales the given filter by the up factor itself
    return resample_poly(np.asarray(x, dtype=np.float64), OVERSAMPLE, 1, window=band_filter())


def downsample(y):
    return resample_poly(y, 1, OVERSAMPLE, window=band_filter())


_quiescent = {}
_gain = {}


def _run_hi(name, x_hi, state):
    lib = _load()
    p = np.asarray(VARIANTS[name], dtype=np.float64)
    x = np.ascontiguousarray(x_hi, dtype=np.float64)
    y = np.empty_like(x)
    lib.triode_run(_ptr(p), _ptr(x), _ptr(y), len(x), float(RATE * OVERSAMPLE), _ptr(state))
    return y


def quiescent_state(name):
    if name not in _quiescent:
        st = np.zeros(6)
        st[2] = 1e-3
        st[4] = VARIANTS[name][0]  # the output high-pass starts at the supply voltage
        _run_hi(name, np.zeros(RATE * OVERSAMPLE), st)
        _run_hi(name, np.zeros(RATE * OVERSAMPLE // 2), st)
        _quiescent[name] = st.copy()
    return _quiescent[name].copy()


def raw(name, x, chunk=RATE * 4):
    """Plate-side output (volts, AC-coupled) for input x (units) at 48 kHz.

    Long inputs run in chunks (the state carried over, each chunk's interpolation and
    decimation given enough neighbouring samples that the result equals one pass)."""
    x = np.asarray(x, dtype=np.float64)
    st = quiescent_state(name)
    if len(x) <= chunk:
        return downsample(_run_hi(name, upsample(x), st))
    margin = (len(band_filter()) // (2 * OVERSAMPLE)) + 16
    m_hi = margin * OVERSAMPLE
    xp = np.concatenate([np.zeros(margin), x, np.zeros(margin)])
    out = []
    before, prev = np.zeros(m_hi), None  # high-rate context before the pending chunk; the pending chunk

    def decimate(after):
        seg = downsample(np.concatenate([before, prev, after]))
        out.append(seg[margin:margin + len(prev) // OVERSAMPLE])

    for a in range(0, len(x), chunk):
        b = min(a + chunk, len(x))
        ext = upsample(xp[a:b + 2 * margin])  # x[a - margin, b + margin)
        cur = _run_hi(name, ext[m_hi:m_hi + (b - a) * OVERSAMPLE], st)
        if prev is not None:
            decimate(cur[:m_hi])
            before = prev[-m_hi:]
        prev = cur
    decimate(np.zeros(m_hi))
    return np.concatenate(out)


def small_signal_gain(name):
    if name not in _gain:
        t = np.arange(RATE // 2) / RATE
        x = 1e-4 * np.sin(2 * np.pi * 1000.0 * t)
        y = raw(name, x)
        seg = slice(RATE // 4, RATE // 2)
        # least-squares fit of y = g x over the settled part (g negative: the stage inverts)
        _gain[name] = float(np.dot(y[seg], x[seg]) / np.dot(x[seg], x[seg]))
    return _gain[name]


def process(name, x):
    """The stage normalised to unity small-signal gain at 1 kHz, non-inverting."""
    return (raw(name, x) / small_signal_gain(name)).astype(np.float64)


if __name__ == "__main__":
    for n in VARIANTS:
        g = small_signal_gain(n)
        t = np.arange(RATE // 2) / RATE
        print(n, "gain %.2f" % g, end=": ")
        for amp in (0.01, 0.1, 0.5, 1.0, 3.0, 8.0):
            y = process(n, amp * np.sin(2 * np.pi * 1000 * t))[RATE // 4:]
            sp = np.abs(np.fft.rfft(y * np.hanning(len(y))))
            h = [sp[k * 250] for k in range(1, 6)]
            thd = np.sqrt(sum(v * v for v in h[1:])) / h[0]
            print("a=%g pk=%.2f/%.2f thd=%.1f%%" % (amp, y.max(), -y.min(), 100 * thd), end="; ")
        print()
