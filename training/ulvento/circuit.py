"""Circuit models of the three triode stages the tube networks learn.

One common-cathode stage per amp type (triode.c): Koren's plate-current law, plate load,
partly bypassed cathode resistor, grid current through the grid stopper into the input
coupling capacitor (bias shift), output coupling capacitor. Simulated at 8 x 48 kHz and
decimated; the output is normalised to unity small-signal gain at 1 kHz with the polarity
of the input (the stage inverts, the network's gain does not).
"""
import ctypes
import os
import subprocess

import numpy as np
from scipy.signal import resample_poly

HERE = os.path.dirname(os.path.abspath(__file__))
RATE = 48000
OVERSAMPLE = 8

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


def raw(name, x):
    """Plate-side output (volts, AC-coupled) for input x (units) at 48 kHz."""
    st = quiescent_state(name)
    hi = resample_poly(np.asarray(x, dtype=np.float64), OVERSAMPLE, 1)
    y = _run_hi(name, hi, st)
    return resample_poly(y, 1, OVERSAMPLE)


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
