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
