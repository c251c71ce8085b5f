#!/usr/bin/python3
"""Checks of the ceiling diagnostics (capacity.py): which training segments become clips, and that
clips written as streams are the ones the trainer reads for a variant (seconds; no data needed)."""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import argparse
import json
import os
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from brisquelpro import capacity as cap  # noqa: E402
from brisquelpro import train  # noqa: E402
from brisquelpro.dataset import HELDOUT_CLASSES  # noqa: E402


class Segments(unittest.TestCase):
    def test_room_class_ranges_are_half_open(self):
        cases = [(0.2, "very small"), (0.2999, "very small"), (0.3, "small"), (0.45, "medium"), (0.9, "large"),
                 (1.7999, "large"), (1.8, None), (0.15, None)]
        for rt60, want in cases:
            self.assertEqual(cap.clip_class(rt60, HELDOUT_CLASSES), want, rt60)

    def test_picker_keeps_the_first_of_each_cell_in_reading_order(self):
        p = cap.Picker(HELDOUT_CLASSES, ("fdn", "shoebox"), per_cell=2, n_dry=1)
        offered = [dict(cls="small", kind="fdn", rt60=0.25, n=i) for i in range(3)]       # very small, fdn
        offered += [dict(cls="medium", kind="fdn", rt60=0.42, n=10)]                       # small by RT60
        offered += [dict(cls="large", kind="fdn", rt60=2.2, n=20)]                         # outside every class
        offered += [dict(cls="dry", kind="dry", rt60=0.0, n=30 + i) for i in range(2)]
        kept = [p.offer(s) for s in offered]
        self.assertEqual(kept, [True, True, False, True, False, True, False])
        picks = p.picks()
        self.assertEqual([(s["cls"], s["n"]) for s in picks], [("very small", 0), ("very small", 1), ("small", 10),
                                                              ("dry", 30)])
        self.assertFalse(p.full())


class Streams(unittest.TestCase):
    def test_clips_become_the_streams_a_variant_trains_on(self):
        import soundfile as sf
        rng = np.random.default_rng(5)
        with tempfile.TemporaryDirectory() as d:
            clips_dir, out = os.path.join(d, "clips"), os.path.join(d, "fit")
            os.makedirs(clips_dir)
            meta = []
            for name, cls in (("a", "very small"), ("b", "large"), ("c", "dry"), ("e", "medium")):
                dry = (0.1 * rng.standard_normal(24000)).astype(np.float32)
                rev = dry if cls == "dry" else (dry + 0.05 * rng.standard_normal(24000)).astype(np.float32)
                for tag, v in (("rev", rev), ("dry", dry), ("src", dry)):
                    sf.write(os.path.join(clips_dir, "%s_%s.wav" % (name, tag)), v, 48000, subtype="FLOAT")
                meta.append(dict(name=name, cls=cls, kind="dry" if cls == "dry" else "fdn", rt60=0.5, drr=0.0))
            with open(os.path.join(clips_dir, "clips.json"), "w") as f:
                json.dump(meta, f)
            cap.cmd_streams(argparse.Namespace(clips=clips_dir, out=out, classes="large,dry", dry_class="large"))
            streams = train.load_streams(train.VARIANT_CLASSES[3], out)
            self.assertEqual(sorted(os.path.basename(p) for p in os.listdir(os.path.join(out, "train"))),
                             ["large_b.npz", "large_c.npz"])
            self.assertEqual(len(streams), 2)
            # the dry clip asks for (almost) no cut, the noisy one for some
            by_cut = sorted(float(np.mean(s.reduction)) for s in streams)
            self.assertLess(by_cut[0], 0.01)
            self.assertGreater(by_cut[1], 0.05)
            with self.assertRaises(SystemExit):      # the variant 1 classes are not there
                train.load_streams(train.VARIANT_CLASSES[1], out)


if __name__ == "__main__":
    unittest.main()
