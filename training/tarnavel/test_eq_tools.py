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

from tarnavel import dataset as ds  # noqa: E402
from tarnavel import dsp  # noqa: E402
from tarnavel import train as tr  # noqa: E402
from tarnavel.eq_kin import PROFILE_BANDS, HumpedPool, matched_to, utterance_profile  # noqa: E402
from tarnavel.eq_robust import qualifies, worse  # noqa: E402
from tarnavel.eq_scale import region_scaled, scaled  # noqa: E402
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

    def test_region_scale_moves_only_its_bands_and_each_region_its_own_way(self):
        rng = np.random.default_rng(4)
        base = rng.normal(-6.0, 1.5, 128)
        x = torch.from_numpy((base[None, :] + 0.3 * rng.standard_normal((40, 128)))[None, :, None, :]
                             .astype(np.float32))
        ref = outputs(scaled(TEXT, 1.0), x)
        # one region reaching the top band is the from-band scale exactly
        np.testing.assert_array_equal(outputs(region_scaled(TEXT, [(36, 128, 1.16)]), x),
                                      outputs(scaled(TEXT, 1.16, from_band=36), x))
        # a middle region leaves the bands more than three below and above it exactly as they were
        mid = outputs(region_scaled(TEXT, [(30, 64, 1.2)]), x)
        np.testing.assert_allclose(mid[..., :27], ref[..., :27], rtol=0, atol=1e-6)
        np.testing.assert_allclose(mid[..., 68:], ref[..., 68:], rtol=0, atol=1e-6)
        self.assertGreater(np.abs(mid[..., 32:62] - ref[..., 32:62]).max(), 1e-3)
        # two regions scaled in opposite directions: inside each, the corrections grow or shrink
        both = outputs(region_scaled(TEXT, [(30, 64, 1.2), (64, 128, 0.8)]), x)
        np.testing.assert_allclose(both[..., :27], ref[..., :27], rtol=0, atol=1e-6)
        big = np.abs(ref) > 0.05
        inner_up, inner_down = big.copy(), big.copy()
        inner_up[..., list(range(0, 34)) + list(range(60, 128))] = False
        inner_down[..., :70] = False
        self.assertGreater(np.median(both[inner_up] / ref[inner_up]), 1.1)
        self.assertLess(np.median(both[inner_down] / ref[inner_down]), 0.9)


class TiltMatchedVoices(unittest.TestCase):
    def test_matched_draw_follows_the_target_distribution_without_repeats(self):
        rng = np.random.default_rng(5)
        tilts = rng.normal(-16.0, 6.0, 1200)             # a darker pool than the target, wide enough to serve it
        target = rng.normal(-11.0, 4.0, 300)
        pick = matched_to(list(range(1200)), tilts, target, np.random.default_rng(6))
        self.assertEqual(len(pick), 300)
        self.assertEqual(len(set(pick)), 300)
        for q in (10, 50, 90):
            self.assertLess(abs(np.percentile(tilts[pick], q) - np.percentile(target, q)), 1.0, q)
        # the plain pool is far darker at the median: the draw moved it
        self.assertLess(np.median(tilts), np.percentile(target, 50) - 4.0)
        # fewer utterances than targets: every one taken once
        self.assertEqual(sorted(matched_to(list(range(5)), tilts[:5], target, rng)), list(range(5)))

    def test_profile_draw_takes_the_nearest_whole_shape_not_the_nearest_single_figure(self):
        # two kinds of pool profile share their mean level over the bands; only one has the target's shape
        bands = int(PROFILE_BANDS.sum())
        shape = np.linspace(3.0, -3.0, bands)
        rng = np.random.default_rng(7)
        near = shape + rng.normal(0, 0.3, (40, bands))
        other = shape[::-1] + rng.normal(0, 0.3, (40, bands))
        pool = np.concatenate([other, near])
        target = shape + rng.normal(0, 0.3, (20, bands))
        pick = matched_to(list(range(80)), pool, target, np.random.default_rng(8))
        self.assertEqual(len(set(pick)), 20)
        self.assertTrue(all(i >= 40 for i in pick))
        # a vector of one element gives the scalar draw's picks
        t = rng.normal(0, 1, 30)
        p1 = matched_to(list(range(30)), t, t[:9] + 0.01, np.random.default_rng(3))
        p2 = matched_to(list(range(30)), t[:, None], (t[:9] + 0.01)[:, None], np.random.default_rng(3))
        self.assertEqual(p1, p2)

    def test_profile_is_the_spectrum_shape_over_its_bands_whatever_the_level(self):
        rng = np.random.default_rng(2)
        x = rng.standard_normal(ds.RATE * 3)
        from scipy.signal import sosfilt
        from synth.biquads import peaking
        p = utterance_profile(x)
        self.assertAlmostEqual(float(p.mean()), 0.0, places=9)
        np.testing.assert_allclose(utterance_profile(10 * x), p, atol=1e-9)
        self.assertLess(np.abs(p).max(), 1.0)                # white noise: flat per 1/3 octave within a dB
        y = sosfilt(peaking(1000.0, 2.0, 9.0), x)
        q = utterance_profile(y)
        centres = ds.THIRD_OCTAVES[PROFILE_BANDS]
        self.assertEqual(int(np.argmax(q - p)), int(np.argmin(np.abs(centres - 1000.0))))
        self.assertGreater(float(np.max(q - p)), 5.0)

    def test_hump_centre_and_gain_ranges_are_the_pools_own(self):
        class Pool:
            x = [np.random.default_rng(0).standard_normal(ds.RATE * 2).astype(np.float32)] * 8

            def __len__(self):
                return 8

            def get(self, i):
                return self.x[i]
        specs = [dict(engine="flite")] * 8
        pool = HumpedPool(Pool(), specs, f=(170, 210), gain_db=(10.5, 12.5))
        humps = [pool.hump(i) for i in range(8)]
        self.assertTrue(all(170 <= f <= 210 and 1.2 <= q <= 2.0 and 10.5 <= g <= 12.5 for f, q, g in humps))
        # the default pool draws the same quantiles of its own ranges
        plain = HumpedPool(Pool(), specs)
        for (f, q, g), (f0, q0, g0) in zip(humps, (plain.hump(i) for i in range(8))):
            self.assertAlmostEqual((f - 170) / 40, (f0 - 150) / 50, places=9)
            self.assertAlmostEqual(q, q0, places=12)
            self.assertAlmostEqual((g - 10.5) / 2, (g0 - 5) / 2, places=9)

    def test_hump_is_in_the_flite_utterances_alone_at_its_frequency_and_fixed_per_utterance(self):
        class Pool:
            def __init__(self):
                self.x = [np.random.default_rng(k).standard_normal(ds.RATE * 4).astype(np.float32) for k in range(3)]

            def __len__(self):
                return 3

            def get(self, i):
                return self.x[i]
        specs = [dict(engine="espeak"), dict(engine="flite"), dict(engine="flite")]
        base = Pool()
        pool = HumpedPool(base, specs)
        np.testing.assert_array_equal(pool.get(0), base.get(0))
        for i in (1, 2):
            f, q, g = pool.hump(i)
            self.assertTrue(150 <= f <= 200 and 5 <= g <= 7)
            y = pool.get(i)
            np.testing.assert_array_equal(y, pool.get(i))
            spec = lambda v, lo, hi: np.mean(np.abs(np.fft.rfft(v))[int(lo * 4):int(hi * 4)] ** 2)   # 0.25 Hz bins
            at = 10 * np.log10(spec(y, f * 0.97, f * 1.03) / spec(base.get(i), f * 0.97, f * 1.03))
            far = 10 * np.log10(spec(y, 2000, 4000) / spec(base.get(i), 2000, 4000))
            self.assertAlmostEqual(at, g, delta=0.5)
            self.assertLess(abs(far), 0.2)
        self.assertNotEqual(pool.hump(1), pool.hump(2))


class LevelShare(unittest.TestCase):
    def test_level0_share_moves_the_loss_onto_the_level0_curve(self):
        out = torch.zeros(1, 2, dsp.BANDS)
        out[..., 4:30] = 0.5                                  # a low cut: level 1 takes it at 0.8
        fr = torch.ones(1, 2)
        at0 = dict(fr=fr, tbins=dsp.eq_curve_torch(out, 1.2, 0))
        at1 = dict(fr=fr, tbins=dsp.eq_curve_torch(out, 1.2, 1))
        self.assertAlmostEqual(tr.eq_bin_loss(out, at1).item(), 0.0, places=6)
        self.assertGreater(tr.eq_bin_loss(out, at0).item(), 1e-3)
        self.assertAlmostEqual(tr.eq_bin_loss(out, at0, level0_share=1.0).item(), 0.0, places=6)
        self.assertGreater(tr.eq_bin_loss(out, at1, level0_share=1.0).item(), 1e-3)
        # a level-1 target: the cut that serves both levels best at half and half is weaker than
        # the one level 1 alone wants
        cost = lambda k, share: tr.eq_bin_loss(out * k, at1, level0_share=share).item()
        ks = np.linspace(0.6, 1.2, 61)
        self.assertAlmostEqual(ks[int(np.argmin([cost(k, 0.0) for k in ks]))], 1.0, places=6)
        self.assertLess(ks[int(np.argmin([cost(k, 0.5) for k in ks]))], 0.97)


class LaneJudge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        import tempfile
        from unittest import mock
        cls.dir = tempfile.TemporaryDirectory()

        class Pool:                           # "utterances": a voice's harmonic tones in bursts
            def get(self, i):
                t = np.arange(24000) / 48000.0
                f0 = 110 + 15 * (i % 4)
                x = sum(np.sin(2 * np.pi * f0 * h * t) / h for h in range(1, 30))
                return (x * np.hanning(len(t))).astype(np.float32)
        specs = [dict(engine="espeak", voice="v%d" % (k % 2)) for k in range(8)]
        cls.paths = []
        # streams of one colouration each: a low boom (low-lift lanes) and a harsh peak (not)
        for name, sos in (("boom", ds.peaking(150, 1.0, 10.0)), ("harsh", ds.peaking(3000, 1.5, 8.0))):
            with mock.patch.object(ds, "draw_long_colouration", lambda r, sos=sos: (sos, [name])):
                arr = ds.build_eq_long_stream(7, Pool(), ds.voice_groups(specs), 8.0)
            p = os.path.join(cls.dir.name, "eqlong_%s.npz" % name)
            np.savez(p, **arr)
            cls.paths.append(p)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_every_text_is_judged_on_the_same_lanes_and_the_low_lanes_are_the_boom_streams(self):
        from tarnavel import eq_lanes
        a = eq_lanes.judge_batches(self.paths, n_batches=3, lanes=4, steps=32)
        b = eq_lanes.judge_batches(self.paths, n_batches=3, lanes=4, steps=32)
        for x, y in zip(a, b):
            for k in ("x", "tbins", "fr"):
                np.testing.assert_array_equal(x[k].numpy(), y[k].numpy())
        low = eq_lanes.low_lanes(a)
        self.assertTrue(low.any() and not low.all())
        boom = np.concatenate([(x["tbins"][..., 6].amax(-1) > 0.8).numpy()[eq_lanes.live_lanes(x)] for x in a])
        np.testing.assert_array_equal(low, boom)

    def test_a_text_against_itself_is_level_and_one_that_corrects_nothing_loses_the_boom_lanes(self):
        from tarnavel import eq_lanes
        batches = eq_lanes.judge_batches(self.paths, n_batches=3, lanes=4, steps=32)
        low = eq_lanes.low_lanes(batches)
        text = eq_lanes.load_text(TEXT)
        ref = eq_lanes.lane_losses(text, batches)
        same = eq_lanes.compare(eq_lanes.lane_losses(eq_lanes.load_text(TEXT), batches), ref, low)
        for k in ("dL1", "dL0", "dO1", "dO0", "dA"):
            self.assertEqual(same[k], 0.0, k)
        idle = eq_lanes.load_text(TEXT)
        with torch.no_grad():
            for q in list(idle.parameters())[-2:]:            # the last layer: no correction at all
                q.zero_()
        row = eq_lanes.compare(eq_lanes.lane_losses(idle, batches), ref, low)
        self.assertGreater(row["dL1"], 0.03)
        self.assertGreater(row["dL0"], 0.03)

    def test_the_high_lanes_are_the_harsh_streams_and_count_apart_from_the_low_ones(self):
        from tarnavel import eq_lanes
        batches = eq_lanes.judge_batches(self.paths, n_batches=3, lanes=4, steps=32)
        low, high = eq_lanes.low_lanes(batches), eq_lanes.high_lanes(batches)
        harsh = np.concatenate([(x["tbins"][..., 128].amax(-1) > 0.8).numpy()[eq_lanes.live_lanes(x)]
                                for x in batches])                  # 3 kHz, the harsh peak's centre
        np.testing.assert_array_equal(high, harsh)
        np.testing.assert_array_equal(eq_lanes.harsh_lanes(batches), harsh)   # a 3 kHz peak lies in 2.5-6 kHz
        self.assertTrue(high.any() and not (high & low).any())
        ref = eq_lanes.lane_losses(eq_lanes.load_text(TEXT), batches)
        same = eq_lanes.compare(ref, ref, low, high)
        self.assertEqual((same["dH1"], same["dH0"]), (0.0, 0.0))
        self.assertNotIn("dH1", eq_lanes.compare(ref, ref, low))
        # a text worse on the harsh lanes alone shows in dH only, never in the low lanes' figure
        worse = {lev: v + 0.1 * high for lev, v in ref.items()}
        row = eq_lanes.compare(worse, ref, low, high, high)
        for lev in (1, 0):
            self.assertAlmostEqual(row["dH%d" % lev], 0.1, places=6)
            self.assertAlmostEqual(row["dK%d" % lev], 0.1, places=6)
            self.assertAlmostEqual(row["dL%d" % lev], 0.0, places=6)
            self.assertAlmostEqual(row["seH%d" % lev], 0.0, places=6)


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
