#!/usr/bin/python3
"""Seconds-long checks of Casmirel's committed network texts and of the trainer's input path:
each text reads back to the network whose hash it carries, keeps the values given for the
trained arrays (input statistics, output offset, bias pattern, bounds) and escapes every "/";
the trainer's frame rows are the holder's (three previous frames oldest first, -13 after a
reset). Training never runs here.

    /usr/bin/python3 training/casmirel/test_casmirel.py
"""
import os
import sys
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))

from qvnn import architectures as A  # noqa: E402
from qvnn import export as qx  # noqa: E402
from casmirel import common as C  # noqa: E402
from casmirel import dataset as DS  # noqa: E402
from casmirel.train import BOUNDS, NORM_IN1, CONV_OUT4_BIAS  # noqa: E402

NAMES = ("analysis", "dynamic")


def read(name):
    with open(os.path.join(ROOT, "models", "casmirel", name + ".json")) as f:
        text = f.read()
    doc = qx.load_document(text)
    model = A.casmirel_model()
    qx.load_weights_into(model, doc)
    return text, doc, model


class CommittedTexts(unittest.TestCase):
    def test_hash_members_and_escapes(self):
        for name in NAMES:
            text, doc, model = read(name)
            self.assertEqual(list(doc), ["architecture", "image_data_format", "input_shapes", "output_shapes",
                                         "trainable_params", "hash"], name)
            self.assertEqual(qx.model_hash(model), doc["hash"], name)
            self.assertNotIn("/", text.replace("\\/", ""), name)
            self.assertEqual(qx.model_text(model, A.casmirel_model.STYLE), text, name)

    def test_given_values_and_bounds(self):
        for name in NAMES:
            _, _, model = read(name)
            n1 = model.layer("NormIn1")
            for k, v in NORM_IN1.items():
                self.assertEqual(float(getattr(n1, k)[0]), float(np.float32(v)), (name, k))
            self.assertEqual(float(model.layer("ConvOut4").bias[0]), float(np.float32(CONV_OUT4_BIAS)), name)
            for (layer, array), (lo, hi) in BOUNDS.items():
                obj = model.layer(layer)
                for part in array.split("."):
                    obj = getattr(obj, part)
                v = obj.detach().numpy()
                self.assertGreaterEqual(v.min(), np.float32(lo), (name, layer, array))
                self.assertLessEqual(v.max(), np.float32(hi), (name, layer, array))
            for gru in ("GRU1", "GRU2"):
                cell = model.layer(gru).cell
                b, u = cell.bias.detach().numpy(), cell.units
                np.testing.assert_array_equal(b[0, :2 * u], b[1, :2 * u], err_msg="%s %s z, r" % (name, gru))
                self.assertTrue(np.all(b[0, 2 * u:] != b[1, 2 * u:]), "%s %s candidate" % (name, gru))


class Colourations(unittest.TestCase):
    def test_every_training_recipe_is_stable_and_within_the_learnt_range(self):
        rng = np.random.default_rng(7)
        for kind in C.WIDE_KINDS[:-1]:
            for _ in range(20):
                sos = C.colouration(rng, kind)
                for row in np.atleast_2d(sos):
                    self.assertTrue(np.all(np.abs(np.roots(row[3:])) < 1.0), kind)
                t = C.band_target(C.point_response(sos))
                self.assertTrue(np.all(np.isfinite(t)), kind)
                self.assertGreater(np.abs(t).max(), 0.0, kind)
        self.assertEqual(C.WIDE_KINDS[-1], "flat")
        self.assertIsNone(C.colouration(rng, "flat"))


class BalancedPool(unittest.TestCase):
    """The trainer's smooth per-stream correction of the real voices toward the pool's median
    long-term spectrum (only what lies beyond the tolerance)."""

    def spectra(self, odd):
        s = np.zeros((9, C.BANDS))
        s[0] = odd
        return s

    def test_only_the_part_beyond_the_tolerance_is_taken_out(self):
        hz = C.BAND_HZ
        mid = (hz > 260) & (hz < 330)          # well inside the 180-500 Hz region below
        high = hz > 4800
        region = (hz > 180) & (hz < 500)
        # (own difference from the others, tolerance, bands looked at, correction expected there)
        cases = [
            (np.where(region, 2.0, 0.0), 3.0, mid, 0.0),        # within the tolerance: untouched
            (np.where(region, -8.0, 0.0), 3.0, mid, 5.0),       # 8 dB down: lifted by 8 - 3
            (np.where(region, -25.0, 0.0), 3.0, mid, 10.0),     # lifts end at 10 dB
            (np.where(region, 7.0, 0.0), 6.0, mid, -1.0),
            (np.where(hz > 4000, 9.0, 0.0), 3.0, high, -6.0),
            (np.where(hz < 140, -20.0, 0.0), 3.0, hz < 100, 0.0),  # never lifted below 150 Hz
            (np.where(hz < 140, 20.0, 0.0), 3.0, (hz > 70) & (hz < 100), -10.0),
        ]
        for odd, tol, where, want in cases:
            corr = DS.balance_gains(self.spectra(odd), tol)
            np.testing.assert_allclose(corr[0, where], want, atol=0.05, err_msg=str((tol, want)))
            np.testing.assert_array_equal(corr[1:], 0.0)

    def test_gains_keep_each_stream_power(self):
        rng = np.random.default_rng(3)
        lengths = np.array([40] * 9)
        mags = rng.exponential(1.0, (360, C.POINTS)).astype(np.float32)
        mags[:40, C.BAND_HZ[C.BIN_BAND] > 3000] *= 0.05       # one stream without its highs
        gains, corr = DS.balance_points(mags, lengths, 3.0)
        self.assertGreater(corr[0, -1], 5.0)
        np.testing.assert_allclose(gains[1:], 1.0, atol=0.05)
        for k in range(9):
            x = mags[40 * k:40 * (k + 1)].astype(np.float64)
            self.assertAlmostEqual(((x * gains[k]) ** 2).sum() / (x ** 2).sum(), 1.0, places=4)


class FrameRows(unittest.TestCase):
    def test_rows_are_the_three_previous_frames_oldest_first(self):
        f = np.arange(5 * C.BANDS, dtype=np.float32).reshape(5, C.BANDS)
        rows = C.frame_rows(f)
        self.assertEqual(rows.shape, (5, 4, C.BANDS))
        np.testing.assert_array_equal(rows[0, :3], C.FLOOR)
        np.testing.assert_array_equal(rows[0, 3], f[0])
        np.testing.assert_array_equal(rows[4], f[1:5])

    def test_band_layout_covers_bins_0_to_308(self):
        self.assertEqual(list(C.BAND_WIDTH[[0, 24, 25, 34, 35, 44, 45, 54, 55, 63]]), [1, 1, 2, 2, 4, 4, 8, 8, 16, 16])
        self.assertEqual(C.BAND_START[63] + C.BAND_WIDTH[63], 309)


if __name__ == "__main__":
    unittest.main()
