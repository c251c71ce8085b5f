"""JFET common-source stage: the circuit model Zerrina's network is trained on.

The gate is driven through Rin (the source's resistance); the input coupling capacitor is
taken as large (cin), so the gate-source junction's conduction on large positive swings acts at
once (it raises the source node through Rs, pushes the FET into its ohmic region and folds the
output back) without a lasting bias shift, which a per-sample network that settles within a
dozen samples could not hold. The output coupling capacitor into RL has a 1 s time constant.

The circuit itself is simulated by jfet_stage.c (compiled on first use into the build folder
given by QV_TRAINING_BUILD, default /tmp). `Stage.process(x, fs)` takes the network's input
signal (the host signal times the drive gain) at rate fs, scales it into gate volts, runs the
stage at OVERSAMPLE times the rate and decimates, and returns the output normalised and
polarity-corrected so the small-signal gain is GAIN (non-inverting overall).
"""
import ctypes
import os
import subprocess

import numpy as np
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))
OVERSAMPLE = 4
GAIN = 0.66

# Circuit values (SI units). Fitted by fit_stage.py to the behavioural reference points.
DEFAULT = dict(vdd=6.923908959314894, rd=4487.114507020268, rs=889.8486428964973, idss=0.0012837676299369753,
               vp=-2.8552840855074826, vknee=4.464391681227445, rin=16035.655070077299, cin=1e3, rg=100e3,
               rl=100e3, cout=10e-6, von=0.5246148012588454, rdiode=150.0, vt=0.03,
               vscale=1.262775534555589)
ORDER = ["vdd", "rd", "rs", "idss", "vp", "vknee", "rin", "cin", "rg", "rl", "cout", "von", "rdiode", "vt"]

_lib = None


def _library():
    global _lib
    if _lib is None:
        out = os.path.join(os.environ.get("QV_TRAINING_BUILD", "/tmp"), "qv_zerrina_jfet.so")
        src = os.path.join(HERE, "jfet_stage.c")
        if not os.path.exists(out) or os.path.getmtime(out) < os.path.getmtime(src):
            subprocess.check_call(["gcc", "-O2", "-shared", "-fPIC", "-o", out, src, "-lm"])
        _lib = ctypes.CDLL(out)
        _lib.jfet_run.argtypes = [ctypes.POINTER(ctypes.c_double)] * 3 + [ctypes.c_int, ctypes.c_double,
                                                                          ctypes.POINTER(ctypes.c_double)]
    return _lib


def _ptr(a):
    return a.ctypes.data_as(ctypes.POINTER(ctypes.c_double))


class Stage:
    def __init__(self, values=None):
        self.values = dict(DEFAULT)
        if values:
            self.values.update(values)
        self.prm = np.array([self.values[k] for k in ORDER], dtype=np.float64)
        self.norm = 1.0
        self.norm = GAIN / self.small_signal_gain()

    def raw(self, volts, fs):
        """Output voltage for gate-side volts at rate fs (no resampling), from the quiescent point."""
        v = np.ascontiguousarray(volts, dtype=np.float64)
        out = np.zeros_like(v)
        state = np.array([np.nan, 0, 0, 0], dtype=np.float64)
        _library().jfet_run(_ptr(self.prm), _ptr(v), _ptr(out), len(v), float(fs), _ptr(state))
        return out

    def process(self, x, fs=48000.0, oversample=OVERSAMPLE):
        x = np.asarray(x, dtype=np.float64)
        if oversample > 1:
            up = signal.resample_poly(x, oversample, 1)
        else:
            up = x
        y = self.raw(up * self.values["vscale"], fs * oversample)
        if oversample > 1:
            y = signal.resample_poly(y, 1, oversample)[: len(x)]
        return -self.norm * y

    def small_signal_gain(self):
        x = np.full(64, 1e-4)
        y = -self.raw(x * self.values["vscale"], 48000.0 * OVERSAMPLE) * self.norm
        return y[47] / 1e-4

    def settle(self, level, samples=12):
        """Output after `samples` samples of a constant input from the quiescent start (no
        resampling filter, so the step is not smeared)."""
        n = samples * OVERSAMPLE
        y = -self.norm * self.raw(np.full(n, level * self.values["vscale"]), 48000.0 * OVERSAMPLE)
        return float(y[n - 1])


REFERENCE = [(0.01, 0.0066), (1.0, 0.56), (-1.0, -0.70), (10.0, 0.52), (-10.0, -1.41)]
