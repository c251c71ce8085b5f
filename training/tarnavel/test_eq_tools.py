#!/usr/bin/python3
"""Checks of the equaliser's scaled-text writer and the robust candidate rule (seconds; no data, no
engine). test_tarnavel.py runs them with its own."""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import os  # noqa: E402
import sys  # noqa: E402
import unittest  # noqa: E402

import numpy as np  # noqa: E402
import torch  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from tarnavel.eq_robust import qualifies, worse  # noqa: E402
from tarnavel.eq_scale import scaled  # noqa: E402
from tarnavel.train import forward  # noqa: E402

TEXT = os.path.join(os.path.dirname(os.path.dirname(HERE)), "models", "tarnavel", "eq_model.json")


def outputs(model, x):
    with torch.no_grad():
        out, _, _ = forward("eq", model, dict(x=x, reset=torch.zeros(x.shape[:2])), torch.zeros(x.shape[0], 128),
                            torch.zeros(x.shape[0], 192))
    return out.numpy()


def row(ratios, flat=(0.5, 0.5, 0.5)):
    """A measured row: per-clip ratios {name: (colouration, r1, r0)} and three flat clips alike."""
    return dict(clips={n: dict(colouration=c, r1=r1, r0=r0) for n, (c, r1, r0) in ratios.items()},
                flat_clips={"f%d" % k: {"0": flat[0], "1": flat[1], "2": flat[2]} for k in range(3)})


@unittest.skipUnless(os.path.exists(TEXT), "no committed equaliser text")
class ScaledText(unittest.TestCase):
    def test_last_layer_scale_multiplies_every_band_and_the_dense_scale_spares_the_bands_below(self):
        rng = np.random.default_rng(3)
        base = rng.normal(-6.0, 1.5, 128)
        x = torch.from_numpy((base[None, :] + 0.3 * rng.standard_normal((40, 128)))[None, :, None, :]
                             .astype(np.float32))
        ref = outputs(scaled(TEXT, 1.0), x)
        np.testing.assert_allclose(outputs(scaled(TEXT, 1.16), x), 1.16 * ref, rtol=1e-5, atol=1e-6)
        part = outputs(scaled(TEXT, 1.16, from_band=36), x)
        # Dense position 18 feeds bands 36, 37; a kernel-3 convolution before and one after the
        # upsampling reach three bands further down: bands 0..32 keep their values exactly
        np.testing.assert_allclose(part[..., :33], ref[..., :33], rtol=0, atol=1e-6)
        self.assertGreater(np.abs(part[..., 40:] - ref[..., 40:]).max(), 1e-3)


class RobustRule(unittest.TestCase):
    def test_worse_reads_the_mean_beyond_its_spread_and_floor_and_the_median(self):
        ref = row({"b%d" % k: ("boom", 0.6, 0.6) for k in range(6)})
        cases = [
            ([0.003] * 6, 0.0, True),         # the same tiny shift on every clip: no spread at all
            ([0.003] * 6, 0.01, False),       # ... under the floor
            ([0.05, -0.01, -0.01, -0.01, -0.01, -0.01], 0.0, False),   # one clip alone stays within the spread
            ([0.05, 0.03, 0.02, 0.02, -0.06, -0.06], 0.01, True),      # most clips worse: the median sees it
        ]
        for shift, floor, flagged in cases:
            cand = row({"b%d" % k: ("boom", 0.6 + s, 0.6) for k, s in enumerate(shift)})
            self.assertEqual(bool(worse(cand, ref, 2.0, 0.01, floor)), flagged, (shift, floor))

    def test_flat_limit_takes_the_place_of_the_guard_against_the_reference(self):
        clips = {"b0": ("boom", 0.6, 0.6), "b1": ("boom", 0.6, 0.6)}
        ref = row(clips, flat=(0.6, 0.5, 0.6))
        more = row(clips, flat=(0.7, 0.6, 0.7))
        self.assertFalse(qualifies(more, ref, 2.0, 0.01))               # every flat clip more changed
        self.assertTrue(qualifies(more, ref, 2.0, 0.01, flat_limit=0.9))
        self.assertFalse(qualifies(row(clips, flat=(0.95, 0.6, 0.7)), ref, 2.0, 0.01, flat_limit=0.9))


if __name__ == "__main__":
    unittest.main()
