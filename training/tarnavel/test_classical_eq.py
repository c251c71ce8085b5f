#!/usr/bin/python3
"""Checks of the classical long-term-spectrum matching equaliser and of the equaliser tables that
carry it (seconds; no data, no engine)."""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import os  # noqa: E402
import sys  # noqa: E402
import unittest  # noqa: E402

import numpy as np  # noqa: E402
from scipy.signal import sosfilt  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from synth.biquads import peaking  # noqa: E402
from tarnavel import classical_eq as ce  # noqa: E402
from tarnavel import dsp  # noqa: E402
from tarnavel.dataset import COLOURATIONS  # noqa: E402
from tarnavel.evaluate import eq_tables, rms_dev  # noqa: E402

RATE = 48000


def reference_noise(seconds, seed=1, shape=None):
    """Stationary noise whose long-term band spectrum has the given shape (default: the reference's),
    at about -26 dBFS RMS."""
    ref = ce.load_reference() if shape is None else shape
    n = int(seconds * RATE)
    spec = np.fft.rfft(np.random.default_rng(seed).standard_normal(n))
    f = np.fft.rfftfreq(n, 1 / RATE)
    spec *= np.exp(np.interp(f, ce.CENTRE_HZ, ref))
    x = np.fft.irfft(spec, n)
    return (0.05 * x / np.sqrt(np.mean(x ** 2))).astype(np.float32)


class ClassicalEqualiser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.flat = reference_noise(20.0)
        cls.boom = sosfilt(peaking(160.0, 1.0, 12.0), cls.flat).astype(np.float32)

    def test_a_spectrum_like_the_reference_is_left_nearly_alone_and_a_boom_is_cut(self):
        y = ce.classical_eq(self.flat)
        self.assertLess(rms_dev(y, self.flat), 0.2)
        before = rms_dev(self.boom, self.flat)
        self.assertGreater(before, 3.0)
        for level in (0, 1):          # (level 2 halves the lows and lowers the top of every input)
            after = rms_dev(ce.classical_eq(self.boom, level=level), self.flat)
            self.assertLess(after, 0.88 * before, level)
        # the cut sits on the boom: settled band values around 160 Hz positive, nothing from 700 Hz on
        mag, _ = dsp.analyse(self.boom)
        bands, _ = ce.band_outputs(*dsp.band_log(mag))
        late = bands[-100:].mean(axis=0)
        at, far = np.abs(ce.CENTRE_HZ - 160).argmin(), (ce.CENTRE_HZ > 700) & (ce.CENTRE_HZ < 4000)
        self.assertGreater(late[at], 0.25)
        self.assertLess(np.abs(late[far]).max(), 0.05)

    def test_a_weak_band_is_lifted_only_as_far_as_the_holder_lets_it(self):
        ref = ce.load_reference()
        dip = ref - np.where((ce.CENTRE_HZ > 1500) & (ce.CENTRE_HZ < 3500), 2.0, 0.0)
        x = reference_noise(12.0, 2, dip)
        att = ce.attenuations(x)
        mid = slice(int(2000 * dsp.FRAME / RATE), int(3000 * dsp.FRAME / RATE))
        settled = att[-100:, mid]
        self.assertLess(settled.max(), 0.0)                 # a lift ...
        self.assertGreaterEqual(settled.min(), -0.6 - 1e-6)  # ... never past half the strength
        self.assertLess(rms_dev(ce.classical_eq(x), reference_noise(12.0, 2)), rms_dev(x, reference_noise(12.0, 2)))

    def test_it_is_causal_and_rests_and_starts_afresh_with_the_holder(self):
        mag, _ = dsp.analyse(self.boom)
        feats, silent = dsp.band_log(mag)
        a, ev = ce.band_outputs(feats, silent)
        changed = feats.copy()
        changed[200:] = ce.load_reference().astype(np.float32) - 4.0
        b, _ = ce.band_outputs(changed, silent)
        np.testing.assert_array_equal(a[:200], b[:200])
        self.assertTrue(np.abs(a[200:] - b[200:]).max() > 0.05)
        # a rest of digital silence: nothing applied while it lasts, and after it the average is
        # built again from the new material alone
        whole = len(self.boom) // dsp.HOP * dsp.HOP       # the flat part starts on a frame boundary
        quiet = np.concatenate([self.boom[:whole], np.zeros(30 * dsp.HOP, np.float32), self.flat])
        mag, _ = dsp.analyse(quiet)
        f, s = dsp.band_log(mag)
        bands, ev = ce.band_outputs(f, s)
        fresh, _ = ce.band_outputs(*dsp.band_log(dsp.analyse(self.flat)[0]))
        rest = np.flatnonzero(~ev)
        self.assertGreater(len(rest), 10)
        self.assertEqual(np.abs(bands[rest]).max(), 0.0)
        start = rest[-1] + 1
        np.testing.assert_allclose(bands[start + 5:start + 200], fresh[5:200], atol=1e-5)

    def test_nothing_non_finite_on_silence_bursts_and_extreme_levels(self):
        rng = np.random.default_rng(4)
        x = np.zeros(8 * RATE, np.float32)
        x[RATE:RATE + 4800] = rng.standard_normal(4800)          # a full-scale burst
        x[3 * RATE:6 * RATE] = 1e-7 * rng.standard_normal(3 * RATE)   # at the silence threshold
        x[7 * RATE] = 1.0                                          # a click
        for level in (0, 1, 2):
            for amount in (0, 50, 100):
                att = ce.attenuations(x, level, amount)
                self.assertTrue(np.all(np.isfinite(att)), (level, amount))
                self.assertTrue(np.all(att >= -0.6 * amount / 100 * 1.2 - 1e-6))
                if amount == 0:
                    self.assertEqual(np.abs(att).max(), 0.0)
        self.assertTrue(np.all(np.isfinite(ce.classical_eq(x))))


class EqualiserTables(unittest.TestCase):
    def rows(self, classical):
        per = {}
        for k, c in enumerate(COLOURATIONS):
            b = 0.0 if c == "flat" else 2.0 + k
            r = dict(before=[b, b], after=[0.5 * b + 0.6, 0.5 * b + 0.6])
            if classical:
                r["classical"] = [0.8 * b + 1.0] * 2
            per[c] = r
        return per

    def test_classical_columns_follow_the_existing_ones(self):
        settings = [("amount 100, level 1", 100, 1), ("amount 50 (default), level 1", 50, 1)]
        ideal = {c: [0.3] for c in COLOURATIONS}
        old = eq_tables({s[0]: self.rows(False) for s in settings}, settings, ideal)
        new = eq_tables({s[0]: self.rows(True) for s in settings}, settings, ideal)
        self.assertEqual(len(old), len(new))
        for o, n in zip(old, new):
            if not o.startswith("|"):
                self.assertEqual(o, n)
                continue
            co, cn = o.strip("|").split("|"), n.strip("|").split("|")
            self.assertEqual(len(cn), len(co) + 2, n)
            self.assertEqual(cn[:len(co)], co)               # the earlier columns exactly as they were
        text = "\n".join(new)
        self.assertIn("| colouration | before | after | ratio | ideal target | classical | classical ratio |", text)
        self.assertIn("| colouration | before | after | ratio | classical | classical ratio |", text)
        boom = 2.0
        self.assertIn("| boom | 2.00 | 1.60 | 0.80 | 0.30 | %.2f | %.2f |" % (0.8 * boom + 1, (0.8 * boom + 1) / boom),
                      text)
        self.assertIn("| flat | 0.00 | 0.60 | - | 0.30 | 1.00 | - |", text)
        b = [2.0 + k for k, c in enumerate(COLOURATIONS) if c != "flat"]
        self.assertIn("| mean over colourations | | | %.2f | | | %.2f |" % (
            np.mean([(0.5 * v + 0.6) / v for v in b]), np.mean([(0.8 * v + 1.0) / v for v in b])), text)


if __name__ == "__main__":
    unittest.main()
