"""The validation set's loudness meter and the results section that survives a product's own
evaluation rewriting its RESULTS.md."""
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from heldout import metrics as M  # noqa: E402
from heldout import sections as S  # noqa: E402

RATE = 48000


def sine(freq, amp, seconds):
    t = np.arange(int(seconds * RATE)) / RATE
    return amp * np.sin(2 * np.pi * freq * t)


class Loudness(unittest.TestCase):
    def test_full_scale_997_hz_reads_minus_3_01_and_scales_with_level(self):
        x = sine(997, 1.0, 4)
        self.assertAlmostEqual(M.integrated_loudness(x), -3.01, places=2)
        self.assertAlmostEqual(M.loudness_change(0.1 * x, x), -20.0, places=6)

    def test_gates_leave_silence_and_quiet_stretches_out(self):
        tone = sine(997, 0.5, 2)
        quiet = sine(997, 0.5 * 10 ** (-30 / 20), 2)
        silent = np.zeros(2 * RATE)
        ref = M.integrated_loudness(tone)
        # the absolute gate drops the silence, the relative one the stretch 30 LU under (only the
        # blocks across the tone's end count beside it); ungated the reading would be ~4.8 LU lower
        self.assertAlmostEqual(M.integrated_loudness(np.concatenate([tone, silent, quiet])), ref, delta=0.5)

    def test_k_weighting_lifts_highs_and_cuts_lows(self):
        ref = M.integrated_loudness(sine(997, 0.5, 3))
        self.assertGreater(M.integrated_loudness(sine(4000, 0.5, 3)) - ref, 3.0)
        self.assertLess(M.integrated_loudness(sine(30, 0.5, 3)) - ref, -3.0)


class Section(unittest.TestCase):
    def test_section_is_replaced_in_place_and_carried_over_a_rewrite(self):
        import tempfile
        with tempfile.TemporaryDirectory() as d:
            p = os.path.join(d, "RESULTS.md")
            with open(p, "w") as f:
                f.write("# Title\n\nold tables\n")
            S.write_section(p, S.BEGIN + "\nfirst\n" + S.END)
            S.write_section(p, S.BEGIN + "\nsecond\n" + S.END)
            text = open(p).read()
            self.assertEqual(text.count(S.BEGIN), 1)
            self.assertIn("second", text)
            self.assertNotIn("first", text)
            self.assertTrue(text.startswith("# Title\n\n" + S.BEGIN))
            new = S.carry_section(text, "# Title\n\nnew tables\n")
            self.assertIn("second", new)
            self.assertIn("new tables", new)
            self.assertNotIn("old tables", new)


if __name__ == "__main__":
    unittest.main()
