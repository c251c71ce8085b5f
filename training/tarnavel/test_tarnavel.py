#!/usr/bin/python3
"""Quick checks of Tarnavel's training pipeline (seconds; no training data, no training)."""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import json
import os
import sys
import tempfile
import unittest

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))

from qvnn import architectures as A  # noqa: E402
from qvnn import export as qx  # noqa: E402
from qvnn.sequence import unroll  # noqa: E402
from tarnavel import dsp  # noqa: E402
from tarnavel import dataset as ds  # noqa: E402
from tarnavel import train as tr  # noqa: E402
from tarnavel.export import FILES, step_inputs  # noqa: E402


class HolderSemantics(unittest.TestCase):
    def test_network_rests_from_the_tenth_silent_frame_and_a_fresh_holder_counts_as_rested(self):
        silent = np.array([True] * 3 + [False] * 2 + [True] * 12 + [False])
        ev, reset, idx = dsp.holder_schedule(silent)
        self.assertFalse(ev[:3].any())                      # fresh holder, silent start
        self.assertTrue(ev[3] and reset[3] and not reset[4])
        self.assertTrue(ev[5:14].all())                      # silent frames 1..9 still run
        self.assertFalse(ev[14:17].any())                    # from the tenth on: skipped
        self.assertTrue(ev[17] and reset[17])               # states were zeroed
        np.testing.assert_array_equal(idx[0], [-1, -1, 0])   # cleared history reads zeros
        np.testing.assert_array_equal(idx[10], [8, 9, 10])   # oldest first, silent frames kept

    def test_zero_history_is_zeros_not_the_floor(self):
        f = np.full((3, dsp.BANDS), -5.0, np.float32)
        x = dsp.frame_inputs(f, dsp.holder_schedule(np.zeros(3, bool))[2])
        self.assertTrue(np.all(x[0, :2] == 0.0) and np.all(x[0, 2] == -5.0))


class SignalPath(unittest.TestCase):
    def test_denoise_smoothing_keeps_a_flat_cut_and_spreads_a_spike(self):
        flat = dsp.smooth_denoise(np.full((1, dsp.GAIN_BINS), 1.3, np.float32))
        np.testing.assert_allclose(flat, 1.3, atol=1e-4)
        spike = np.zeros((1, dsp.GAIN_BINS), np.float32)
        spike[0, 200] = 2.0
        s = dsp.smooth_denoise(spike)
        self.assertLess(s[0, 200], 2.0)
        self.assertGreater(s[0, 198], 0.0)

    def test_denoise_gains_in_torch_are_the_holders_and_learn_only_inside_its_limits(self):
        rng = np.random.default_rng(3)
        birds = rng.uniform(-1.0, 3.0, (4, dsp.BANDS)).astype(np.float32)
        for cap in (2.5, 2.0, 1.5, 0.5):
            want = np.exp(-dsp.denoise_bins(birds, cap).astype(np.float64))
            got = dsp.denoise_gains_torch(torch.from_numpy(birds), cap).numpy()
            np.testing.assert_allclose(got, want, atol=1e-6)
        x = torch.from_numpy(birds).requires_grad_(True)
        dsp.denoise_gains_torch(x, 2.0).sum().backward()
        inside = (birds > 0) & (birds < 2.0)
        self.assertTrue(np.all(x.grad.numpy()[~inside] == 0))
        self.assertTrue(np.all(x.grad.numpy()[:, 2:][inside[:, 2:]] != 0))

    def test_denoise_holder_limits_and_low_bins(self):
        birds = np.linspace(-1.0, 3.0, dsp.BANDS, dtype=np.float32)[None]
        h = np.clip(dsp.band_to_bins(birds), 0.0, 2.0)
        self.assertEqual(h.min(), 0.0)
        self.assertEqual(h.max(), 2.0)
        self.assertEqual(dsp.denoise_strength(0, 25), 0.625)
        self.assertEqual(dsp.denoise_strength(1, 100), 2.0)

    def test_equaliser_level_one_scales_the_lows_and_boosts_are_limited(self):
        h = dsp.eq_bins(np.full((1, dsp.BANDS), 0.5, np.float32), 0.6, 1)
        self.assertAlmostEqual(float(h[0, 300]), 0.5, places=4)
        self.assertLess(float(h[0, 10]), 0.5)
        np.testing.assert_array_less(np.abs(np.diff(h[0])), 0.8 + 1e-6)
        boost = dsp.eq_bins(np.full((1, dsp.BANDS), -5.0, np.float32), 1.2, 0)
        self.assertGreaterEqual(float(boost[0, 300]), -0.6 - 1e-5)
        np.testing.assert_array_equal(dsp.eq_bins(np.ones((1, dsp.BANDS), np.float32), 0.0, 1), 0.0)

    def test_equaliser_curve_in_torch_is_the_holders_curve_and_learns_only_inside_its_limits(self):
        rng = np.random.default_rng(8)
        birds = rng.uniform(-3.0, 3.0, size=(6, dsp.BANDS)).astype(np.float32)
        birds[0] = 0.0
        birds[1, 40:44] = 2.5                    # a steep step: the neighbour limit acts
        for level in (0, 1, 2):
            for strength in (1.2, 0.6):
                x = torch.from_numpy(birds).requires_grad_(True)
                curve = dsp.eq_curve_torch(x, strength, level)
                np.testing.assert_array_equal(curve.detach().numpy(), dsp.eq_bins(birds.copy(), strength, level),
                                              err_msg="level %d strength %.1f" % (level, strength))
                curve.sum().backward()
                inside = (birds > -0.5 * strength) & (birds < strength)
                self.assertTrue(np.all(x.grad.numpy()[~inside] == 0.0))
                self.assertTrue(np.all(x.grad.numpy()[0, 2:] > 0.0))       # bands 0, 1: bins 0, 1, fixed
                self.assertTrue(np.all(x.grad.numpy()[:, :2] == 0.0))

    @staticmethod
    def _curve_bin_by_bin(birds, strength, level, ties=None):
        """The equaliser curve as plain tensor ops, one bin after another (slow, but autograd's own
        derivative of every step, minimum and maximum); counts exact ties of the neighbour limit."""
        idx = torch.from_numpy(dsp.BIN_BAND[:dsp.GAIN_BINS].astype(np.int64))
        h = birds.index_select(-1, idx).clamp(-0.5 * strength, strength)
        h = torch.cat([torch.full_like(h[..., :2], min(strength, 13.0)), h[..., 2:]], -1)
        f, c = dsp.band_gain_factors(level)
        h = (h.double() * torch.from_numpy(f) + (torch.from_numpy(c) if level == 2 else 0.0)).float()
        a = float(np.float32(dsp.EQ_SMOOTHING))
        b = float(np.float32(1.0) - np.float32(dsp.EQ_SMOOTHING))

        def step(v, nb):
            y = a * v + b * nb
            if ties is not None:
                ties.append(int(((y == nb + dsp.EQ_MAX_STEP) | (y == nb - dsp.EQ_MAX_STEP)).sum()))
            return torch.maximum(torch.minimum(y, nb + dsp.EQ_MAX_STEP), nb - dsp.EQ_MAX_STEP)
        cols = [None] * dsp.GAIN_BINS
        cols[-1] = h[..., -1]
        for i in range(dsp.GAIN_BINS - 2, -1, -1):
            cols[i] = step(h[..., i], cols[i + 1])
        up = [cols[0]]
        for i in range(1, dsp.GAIN_BINS):
            up.append(step(cols[i], up[-1]))
        return torch.stack(up, -1)

    def test_equaliser_curve_values_and_gradients_equal_the_bin_by_bin_recursion(self):
        rng = np.random.default_rng(21)
        tie = np.float32(np.float32(dsp.EQ_MAX_STEP) / np.float32(dsp.EQ_SMOOTHING))
        self.assertEqual(np.float32(dsp.EQ_SMOOTHING) * tie, np.float32(dsp.EQ_MAX_STEP))
        rows = {
            "random": rng.uniform(-3.0, 3.0, dsp.BANDS),
            "zero": np.zeros(dsp.BANDS),
            "upper limit": np.full(dsp.BANDS, 1.2),
            "lower limit": np.full(dsp.BANDS, -0.6),
            "alternating extremes": np.where(np.arange(dsp.BANDS) % 2 == 0, 5.0, -5.0),
            "steps": np.repeat(rng.uniform(-1.0, 2.0, 16), 8),
            "small": rng.normal(0.0, 0.05, dsp.BANDS),
            # the top bin of band 126 meets its zero neighbour exactly at the neighbour limit, and
            # so (at a strength allowing it) does band 90's from below
            "ties": np.where(np.arange(dsp.BANDS) == 126, tie, np.where(np.arange(dsp.BANDS) == 90, -tie, 0.0)),
        }
        names = list(rows)
        birds = np.stack([rows[n] for n in names]).astype(np.float32)
        lanes = np.stack([birds, birds[::-1]], 0)            # [2, rows, 128]: the training layout
        for level in (0, 1, 2):
            for strength in (1.2, 0.6, 0.3, 13.5):
                case = "level %d strength %.1f" % (level, strength)
                x = torch.from_numpy(lanes).requires_grad_(True)
                ref_x = torch.from_numpy(lanes.copy()).requires_grad_(True)
                ties = []
                curve = dsp.eq_curve_torch(x, strength, level)
                ref = self._curve_bin_by_bin(ref_x, strength, level, ties)
                self.assertEqual(tuple(curve.shape), (2, len(names), dsp.GAIN_BINS))
                np.testing.assert_array_equal(curve.detach().numpy(), ref.detach().numpy(), err_msg=case)
                np.testing.assert_array_equal(curve.detach().numpy()[0],
                                              dsp.eq_bins(birds.copy(), strength, level), err_msg=case)
                if strength == 13.5 and level == 1:
                    self.assertGreaterEqual(sum(ties), 4, "the tie rows must meet the limit exactly")
                w = torch.from_numpy(rng.normal(size=(2, len(names), dsp.GAIN_BINS)).astype(np.float32))
                (curve * w).sum().backward()
                (ref * w).sum().backward()
                g, gr = x.grad.numpy(), ref_x.grad.numpy()
                self.assertTrue(np.all(np.isfinite(g)), case)
                np.testing.assert_allclose(g, gr, rtol=1e-5, atol=1e-6 * np.abs(gr).max(), err_msg=case)
                self.assertGreater(np.abs(g).sum(), 0.0, case)

    def test_equaliser_curve_runs_without_gradients_and_in_every_layout(self):
        rng = np.random.default_rng(5)
        birds = rng.uniform(-1.0, 2.0, (3, 4, dsp.BANDS)).astype(np.float32)
        want = dsp.eq_bins(birds.reshape(-1, dsp.BANDS).copy(), 1.2, 1).reshape(3, 4, dsp.GAIN_BINS)
        with torch.no_grad():                                  # the held network's curves
            held = dsp.eq_curve_torch(torch.from_numpy(birds), 1.2, 1)
        np.testing.assert_array_equal(held.numpy(), want)
        one = dsp.eq_curve_torch(torch.from_numpy(birds[1, 2]), 1.2, 1)
        self.assertEqual(tuple(one.shape), (dsp.GAIN_BINS,))
        np.testing.assert_array_equal(one.detach().numpy(), want[1, 2])
        strided = torch.from_numpy(birds).transpose(0, 1)      # a non-contiguous input
        np.testing.assert_array_equal(dsp.eq_curve_torch(strided, 1.2, 1).numpy(), want.transpose(1, 0, 2))
        empty = dsp.eq_curve_torch(torch.zeros(0, 5, dsp.BANDS, requires_grad=True), 1.2, 1)
        self.assertEqual(tuple(empty.shape), (0, 5, dsp.GAIN_BINS))

    def test_training_losses_are_those_of_the_bin_by_bin_curve(self):
        from unittest import mock
        rng = np.random.default_rng(9)
        out = rng.uniform(-1.0, 1.5, (3, 5, dsp.BANDS)).astype(np.float32)
        held = (out + rng.normal(0.0, 0.3, out.shape)).astype(np.float32)
        tbins = torch.from_numpy(rng.normal(0.0, 0.6, (3, 5, dsp.GAIN_BINS)).astype(np.float32))
        tbins[0, :, 3:12] = 0.6                               # a low lift: counts in the hold term
        batch = dict(fr=torch.from_numpy((rng.random((3, 5)) > 0.2).astype(np.float32)), tbins=tbins)

        def run():
            x = torch.from_numpy(out.copy()).requires_grad_(True)
            loss = tr.eq_bin_loss(x, batch, level0_share=0.5) + 3.0 * tr.eq_hold_loss(
                x, torch.from_numpy(held), batch, (1, 0), 4.0)
            loss.backward()
            return loss.item(), x.grad.numpy()
        loss, grad = run()
        with mock.patch.object(dsp, "eq_curve_torch", self._curve_bin_by_bin):
            ref_loss, ref_grad = run()
        self.assertAlmostEqual(loss, ref_loss, places=6)
        self.assertGreater(np.abs(ref_grad).max(), 0.0)
        np.testing.assert_allclose(grad, ref_grad, rtol=1e-5, atol=1e-6 * np.abs(ref_grad).max())

    def test_no_attenuation_reproduces_the_input(self):
        rng = np.random.default_rng(1)
        x = (rng.standard_normal(30000) * 0.1).astype(np.float32)
        n = len(dsp.analyse(x)[0])
        y = dsp.apply_bins(x, np.zeros((n, dsp.GAIN_BINS), np.float32))
        m = n * dsp.HOP - dsp.HOP
        np.testing.assert_allclose(y[:m], x[:m], atol=1e-5)

    def test_wiener_baseline_removes_stationary_noise_and_keeps_a_tone(self):
        rng = np.random.default_rng(2)
        t = np.arange(48000 * 4) / 48000
        tone = 0.1 * np.sin(2 * np.pi * 1000 * t) * (t > 3)
        noise = 0.003 * rng.standard_normal(len(t))
        y = dsp.wiener_min_stats((tone + noise).astype(np.float32))
        pause = slice(96000, 140000)      # after the tracker's first window
        self.assertGreater(10 * np.log10(np.mean(noise[pause] ** 2) / np.mean(y[pause] ** 2)), 8.0)
        self.assertGreater(dsp.si_sdr(y[150000:190000], tone[150000:190000]), 25.0)


class Targets(unittest.TestCase):
    def test_speech_band_gain_and_presence_follow_the_band_powers(self):
        rng = np.random.default_rng(3)
        t = np.arange(48000 * 2) / 48000
        speechlike = 0.2 * np.sin(2 * np.pi * 200 * t) * (t > 1)       # band 8-9 only, second half
        noise = 0.01 * ds.unit(ds.pink(rng, len(t)))
        arr = ds.denoise_arrays(speechlike, noise)
        band = int(dsp.BIN_BAND[int(round(200 * dsp.FRAME / 48000))])
        self.assertGreater(arr["gain"][70, band], -0.05)                 # speech dominates: gain ~ 1
        self.assertLess(arr["gain"][70, 100], -2.0)                      # noise only: deep cut
        self.assertEqual(arr["presence"][20].max(), 0)                   # noise-only frame
        self.assertEqual(arr["presence"][70, band], 1)

    def test_colouration_targets(self):
        self.assertTrue(np.all(ds.band_response(None) == 0))
        self.assertTrue(np.all(ds.bin_response(None) == 0))
        boom = ds.band_response(ds.peaking(150, 1.0, 10.0))
        self.assertGreater(float(boom[6]), 0.9)                          # ~ +10 dB at 150 Hz: a cut of ~1.15
        self.assertLess(abs(float(boom[100])), 0.02)
        peak = ds.bin_response(ds.peaking(750, 4.0, 10.0))
        self.assertEqual(int(np.argmax(peak)), 32)                        # 750 Hz is bin 32
        self.assertAlmostEqual(float(peak[32]), 10.0 / 20.0 * np.log(10.0), places=2)
        rng = np.random.default_rng(11)
        for _ in range(20):
            f = int(np.argmax(np.abs(ds.bin_response(ds.narrow_peak(rng))))) * 48000 / dsp.FRAME
            self.assertTrue(230 <= f <= 2050, f)

    def test_long_equaliser_streams_hold_each_speakers_colouration_throughout(self):
        class Pool:                           # "utterances": a voice's harmonic tone in bursts
            def get(self, i):
                t = np.arange(24000) / 48000.0
                return (np.sin(2 * np.pi * (100 + 20 * i) * t) * np.hanning(len(t))).astype(np.float32)
        specs = [dict(engine="espeak", voice="v%d" % (k % 3)) for k in range(12)]
        groups = ds.voice_groups(specs)
        self.assertEqual(sorted(len(g) for g in groups), [4, 4, 4])
        self.assertTrue(all(len({specs[i]["voice"] for i in g}) == 1 for g in groups))
        flat_stretches = 0                    # uncoloured speech in the half-flat streams
        for half_flat, seed in [(False, k) for k in range(4)] + [(True, k) for k in range(6)]:
            arr = ds.build_eq_flat_stream(seed, Pool(), groups, [0], 6.0) if half_flat else \
                ds.build_eq_long_stream(seed, Pool(), groups, 6.0)
            seg = arr["seg"]
            self.assertEqual(len(seg), len(arr["feats"]))
            changes = np.flatnonzero(np.diff(seg))
            self.assertLessEqual(len(changes), 2)                    # one stretch, or two (a rest between)
            self.assertTrue(np.all(np.diff(seg) >= 0))
            for k in np.unique(seg):
                np.testing.assert_array_equal(arr["target"][seg == k], np.repeat(
                    arr["target"][seg == k][:1], (seg == k).sum(), axis=0))
            self.assertEqual(arr["resp_bins"].shape, (seg.max() + 1, dsp.GAIN_BINS))
            spoken = arr["resp_bins"][np.unique(seg[~arr["silent"]])]
            flat_stretches += half_flat * int((np.abs(spoken).max(axis=1) == 0).sum())
        self.assertGreater(flat_stretches, 0)


class FreshEqStreams(unittest.TestCase):
    def test_more_eq_streams_are_the_ones_a_longer_first_build_would_have_written(self):
        # stream k must have the same seed, voices and name whichever command writes it, so that a
        # range written later is new material and never a second copy of an earlier stream
        from unittest import mock
        specs = [dict(engine="espeak", voice="v%d" % k) for k in range(6)]
        seen = {}

        class FakePool:
            def __init__(self, workers):
                pass

            def __enter__(self):
                return self

            def __exit__(self, *a):
                return False

            def imap_unordered(self, build, jobs):
                seen.setdefault("jobs", []).extend(jobs)
                return iter(())

        with tempfile.TemporaryDirectory() as out, mock.patch.object(ds, "train_specs", lambda: specs), \
                mock.patch.object(ds.sp, "render_pool", lambda *a, **k: None), \
                mock.patch("multiprocessing.Pool", FakePool):
            ds.build_training(0, 12, 60.0, 2, out)
            first = [j for j in seen.pop("jobs") if j[0] == "eq"]
            ds.build_eq_short(5, 60.0, 2, out, first=7)
            later = seen.pop("jobs")
            ds.build_eq_short(3, 60.0, 2, out, first=12)
            beyond = seen.pop("jobs")
        self.assertEqual(later, sorted(first, key=lambda j: j[3])[7:12])
        self.assertEqual([os.path.basename(j[3]) for j in beyond], ["eq_012.npz", "eq_013.npz", "eq_014.npz"])
        self.assertFalse({j[1] for j in beyond} & {j[1] for j in first})


class NoiseOnlyMaterial(unittest.TestCase):
    class Crowd:                              # "utterances": short harmonic bursts
        def __len__(self):
            return 5

        def get(self, i):
            t = np.arange(9600) / 48000.0
            return (np.sin(2 * np.pi * (120 + 30 * i) * t) * np.hanning(len(t))).astype(np.float32)

    def test_noise_only_draws_lean_on_babble_and_fan_and_streams_hold_no_speech(self):
        rng = np.random.default_rng(2)
        names = [ds.noise_only_draw(rng, 4800, self.Crowd())[1] for _ in range(300)]
        share = {k: np.mean([k in n for n in names]) for k in ("babble", "fan")}
        self.assertTrue(0.45 < share["babble"] < 0.7 and 0.35 < share["fan"] < 0.6, share)
        self.assertTrue(all(set(n) <= set(ds.NOISE_KINDS[:9]) for n in names))    # music is not noise here
        arr = ds.build_noise_only_stream(5, self.Crowd(), 6.0)
        self.assertEqual(int(arr["presence"].max()), 0)
        self.assertTrue(np.all(arr["snr"] == -99))
        loud = ~arr["silent"]
        self.assertGreater(loud.mean(), 0.5)
        self.assertLess(float(arr["gain"][loud].astype(np.float32).max()), -2.0)   # every band cut deep

    def test_babble_under_steady_noise_holds_no_speech(self):
        rng = np.random.default_rng(3)
        arr = ds.no_speech_stream(rng, 6.0, 3.0, (-40, -20), lambda r, n: ds.babble_under_steady(r, n, self.Crowd()))
        self.assertEqual(int(arr["presence"].max()), 0)
        self.assertTrue(np.all(arr["snr"] == -99))
        self.assertGreater((~arr["silent"]).mean(), 0.5)

    def test_noise_clips_join_the_base_set_led_alternately_by_babble_and_fan(self):
        import soundfile as sf
        with tempfile.TemporaryDirectory() as d:
            base, out = os.path.join(d, "base"), os.path.join(d, "nx")
            os.makedirs(base)
            sf.write(os.path.join(base, "snr00_00_mix.wav"), np.zeros(480, np.float32), 48000)
            meta = [dict(name="snr00_00", case="denoise", snr=0, noise=["white"])]
            with open(os.path.join(base, "clips.json"), "w") as f:
                json.dump(meta, f)
            real = ds.speech_pool
            ds.speech_pool = lambda specs: self.Crowd()
            try:
                ds.build_noise_clips(out, base, 4, 1, [None] * 120)
            finally:
                ds.speech_pool = real
            with open(os.path.join(out, "clips.json")) as f:
                got = json.load(f)
            self.assertEqual(got[0], meta[0])
            self.assertEqual([m["noise"][0] for m in got[1:]], ["babble", "fan", "babble", "fan"])
            self.assertTrue(all(m["case"] == "noise" for m in got[1:]))
            self.assertEqual(len(sf.read(os.path.join(out, "snr00_00_mix.wav"))[0]), 480)   # the base, linked
            for m in got[1:]:
                x = sf.read(os.path.join(out, m["name"] + "_mix.wav"))[0]
                level = 20 * np.log10(np.sqrt(np.mean(x ** 2)))
                self.assertTrue(-50.5 < level < -14.5, level)


class Voices(unittest.TestCase):
    def test_unseen_validation_voices_share_no_language_or_variant_with_training_or_held_out_voices(self):
        def langs_and_variants(specs):
            voices = [s["voice"].partition("+") for s in specs if s["engine"] == "espeak"]
            return {v[0] for v in voices}, {v[2] for v in voices}
        unseen = ds.unseen_specs()
        self.assertTrue(all(s["engine"] == "espeak" for s in unseen))
        u_langs, u_vars = langs_and_variants(unseen)
        self.assertEqual((u_langs, u_vars), (set(ds.UNSEEN_LANGS), set(ds.UNSEEN_VARIANTS)))
        for name, specs in (("training", ds.train_specs() + ds.more_specs()),
                            ("held-out", ds.sp.make_specs(120, seed=777, held_out=True))):
            langs, variants = langs_and_variants(specs)
            self.assertFalse(u_langs & langs, name)
            self.assertFalse(u_vars & variants, name)
        more_langs, more_vars = langs_and_variants(ds.more_specs())
        self.assertFalse(more_langs & set(ds.sp.HELDOUT_LANGS) or more_vars & set(ds.sp.HELDOUT_VARIANTS))


class PresenceMeasurement(unittest.TestCase):
    def test_voiced_frames_need_energy_and_periodicity(self):
        from tarnavel import evaluate as ev
        rng = np.random.default_rng(5)
        t = np.arange(48000 * 3) / 48000
        voiced = 0.3 * ((t * 140) % 1 - 0.5) * (t < 1)                  # a buzz: voiced
        hiss = 0.3 * rng.standard_normal(len(t)) * ((t > 1.5) & (t < 2.5))   # as loud, unvoiced
        v = ev.presence_frames((voiced + hiss).astype(np.float32), 140)
        self.assertTrue(v[5:40].all())
        self.assertFalse(v[75:110].any())
        self.assertTrue(ev.presence_frames((voiced + hiss).astype(np.float32), 140, voicing=False)[75:110].all())

    def test_trace_rows_are_read_for_the_frame_they_judge(self):
        from tarnavel import evaluate as ev
        rows = np.arange(10.0)
        np.testing.assert_array_equal(ev.presence_of_frames(rows)[:3], [2.0, 3.0, 4.0])


class Networks(unittest.TestCase):
    def _stream(self, net, n=40):
        rng = np.random.default_rng(4)
        st = tr.Stream.__new__(tr.Stream)
        st.feats = rng.uniform(-12, -2, size=(n, dsp.BANDS)).astype(np.float32)
        st.silent = np.zeros(n, bool)
        st.silent[15:28] = True
        st.feats[st.silent] = dsp.FLOOR
        st.n = n
        st.evaluate, st.reset, st.idx = dsp.holder_schedule(st.silent)
        st.inputs = dsp.frame_inputs(st.feats, st.idx) if net == "denoise" else st.feats[:, None, :]
        st.loud = np.ones_like(st.feats)
        st.gain = np.full_like(st.feats, -0.5)
        st.presence = np.zeros_like(st.feats)
        st.target = np.zeros_like(st.feats)
        st.raw_target = np.zeros_like(st.feats)
        st.seg = np.zeros(n, np.int64)
        st.resp_bins = rng.uniform(-1.0, 1.0, size=(1, dsp.GAIN_BINS)).astype(np.float32)
        st.frame_loud = np.ones(n, np.float32)
        return st

    def test_time_parallel_training_pass_equals_hop_by_hop_evaluation(self):
        for net in ("denoise", "eq"):
            torch.manual_seed(0)
            model = tr.build(net).eval()
            st = self._stream(net)
            lanes = tr.Lanes(net, [st], 1, 36, np.random.default_rng(0))
            lanes.lane[0].update(pos=0, start=0)
            b = lanes.next_batch()
            u1, u2 = tr.state_sizes(net)
            with torch.no_grad():
                out, _, _ = tr.forward(net, model, b, torch.zeros(1, u1), torch.zeros(1, u2))
                h1, h2 = torch.zeros(1, u1), torch.zeros(1, u2)
                for t in range(36):
                    if b["reset"][0, t] > 0:
                        h1, h2 = torch.zeros(1, u1), torch.zeros(1, u2)
                    if net == "denoise":
                        ys = model(b["x"][:, t], b["level"][:, t], h1, h2)
                    else:
                        ys = model(b["x"][:, t], h1, h2)
                    h1, h2 = ys[1], ys[2]
                    np.testing.assert_allclose(out[0, t].numpy(), ys[0][0].numpy(), atol=2e-5, err_msg="%s %d" % (net, t))

    def test_one_training_step_lowers_nothing_to_nan(self):
        for net, args in (("denoise", {}), ("eq", {}), ("eq", dict(bin_loss=True))):
            model = tr.build(net)
            st = self._stream(net)
            lanes = tr.Lanes(net, [st], 2, 16, np.random.default_rng(1))
            tr.init_norms(net, model, lanes.next_batch())
            opt = torch.optim.Adam(model.parameters(), 1e-3)
            u1, u2 = tr.state_sizes(net)
            b = lanes.next_batch()
            out, pres, _ = tr.forward(net, model, b, torch.zeros(2, u1), torch.zeros(2, u2))
            loss, _ = tr.losses(net, out, pres, b, **args)
            opt.zero_grad()
            loss.backward()
            opt.step()
            self.assertTrue(torch.isfinite(loss))
            self.assertTrue(all(torch.isfinite(p).all() for p in model.parameters()))

    def test_equaliser_bin_loss_weighs_the_curves_shape_relative_to_the_colouration(self):
        out = torch.full((1, 2, dsp.BANDS), 0.3)
        curve = dsp.eq_curve_torch(out, 1.2, 1)
        base = dict(fr=torch.ones(1, 2))
        loss = lambda tb, fr=base["fr"]: tr.eq_bin_loss(out, dict(fr=fr, tbins=tb)).item()
        # the overall level costs only a little, a peak the curve leaves in place a lot
        offset = loss(curve + 0.2)
        peaked = curve.clone()
        peaked[..., 30:40] += 1.0
        self.assertGreater(loss(peaked), 4 * offset)
        # the same miss costs more on an input near flat than on a strongly coloured one (the
        # figure is a ratio per colouration)
        strong = torch.zeros(1, 2, dsp.BANDS)
        strong[..., 2:12] = 1.1                               # a deep low cut the curve makes
        shape = torch.zeros_like(curve)
        shape[..., 100:110] = 0.4                             # the same miss on both
        miss_strong = tr.eq_bin_loss(strong, dict(base, tbins=dsp.eq_curve_torch(strong, 1.2, 1) + shape)).item()
        self.assertLess(miss_strong, 0.5 * loss(curve + shape))
        # only weighted frames count, and a target beyond the holder's reach is bounded
        mixed = torch.cat([peaked[:, :1], curve[:, 1:] + 99], 1)
        self.assertAlmostEqual(loss(mixed, torch.tensor([[1.0, 0.0]])), loss(peaked), places=5)
        self.assertTrue(np.isfinite(loss(curve + torch.linspace(-50, 50, dsp.GAIN_BINS))))

    def test_engine_loss_ignores_only_what_the_holder_limits_away(self):
        B, T = 1, 1
        target = torch.tensor([[[2.0, 0.0, 1.0, 2.0]]])
        out = torch.tensor([[[2.7, -0.4, 1.5, 1.6]]])     # beyond cap at cap, below 0 at 0, two real errors
        pad = lambda v: torch.nn.functional.pad(v, (0, dsp.BANDS - 4))
        batch = dict(weight=pad(torch.ones(B, T, 4)), target=pad(target), gain=torch.full((B, T, dsp.BANDS), -3.0),
                     pres=torch.zeros(B, T, dsp.BANDS), pw=torch.zeros(B, T, 1), cap=torch.full((B, 1, 1), 2.0))
        pres = torch.full((B, T, dsp.BANDS), 0.5)
        plain, _ = tr.losses("denoise", pad(out), pres, batch, presence_weight=0.0)
        engine, _ = tr.losses("denoise", pad(out), pres, batch, presence_weight=0.0, engine_loss=True)
        self.assertAlmostEqual(plain.item(), (0.49 + 0.16 + 0.25 + 0.16) / 4, places=5)
        self.assertAlmostEqual(engine.item(), (0.25 + 0.16) / 4, places=5)

    def test_attenuation_loss_charges_over_cut_speech_and_under_cut_noise_as_weighted(self):
        # four bands: speech cut too deep, speech cut too little, noise cut too little, noise cut too deep
        pad = lambda v: torch.nn.functional.pad(v, (0, dsp.BANDS - 4))
        target = torch.tensor([[[1.0, 1.0, 2.0, 2.0]]])
        err2 = np.array([0.5, -0.2, -0.4, 0.3]) ** 2
        batch = dict(weight=pad(torch.ones(1, 1, 4)), target=pad(target),
                     gain=pad(torch.tensor([[[0.0, 0.0, -3.0, -3.0]]])) - 3.0 * (torch.arange(dsp.BANDS) >= 4),
                     pres=torch.zeros(1, 1, dsp.BANDS), pw=torch.zeros(1, 1, 1), cap=torch.full((1, 1, 1), 3.0))
        out = pad(target + torch.tensor([[[0.5, -0.2, -0.4, 0.3]]]))
        pres = torch.full((1, 1, dsp.BANDS), 0.5)
        for over, under, w in ((4.0, 1.0, [4, 1, 1, 1]), (4.0, 3.0, [4, 1, 3, 1]), (1.0, 3.0, [1, 1, 3, 1])):
            with self.subTest(over=over, under=under):
                loss, _ = tr.losses("denoise", out, pres, batch, presence_weight=0.0, over_weight=over,
                                    under_weight=under)
                self.assertAlmostEqual(loss.item(), float((np.array(w) * err2).sum() / sum(w)), places=5)

    def test_distortion_term_counts_what_si_sdr_counts_and_is_least_at_the_power_ratio(self):
        # two lanes: one band of speech and noise at ratio r (mixture power 4), and a noise-only lane
        r = torch.tensor(0.2)
        T = 3
        gain = torch.full((2, T, dsp.BANDS), -6.9)
        gain[0, :, 0] = 0.5 * torch.log(r)
        mixp = torch.zeros(2, T, dsp.BANDS)
        mixp[:, :, 0] = 4.0
        batch = dict(gain=gain, mixp=mixp, cap=torch.full((2, 1, 1), 2.0))

        def loss(a0, a1=0.0):
            out = torch.zeros(2, T, dsp.BANDS)
            out[0, :, 0], out[1, :, 0] = a0, a1
            return tr.denoise_distortion_loss(out, batch, floor=0.0).item()
        for a in (0.0, 0.5, 1.2):       # ln of distortion over speech: ((G - 1)^2 r + G^2 (1 - r)) / r
            g = np.exp(-a)
            self.assertAlmostEqual(loss(a), np.log(((g - 1) ** 2 * 0.2 + g * g * 0.8) / 0.2), places=5)
        best = -np.log(0.2)             # the power ratio S / (S + N) as the gain
        self.assertLess(loss(best), loss(-0.5 * np.log(0.2)))      # beats the magnitude ratio (the target)
        self.assertLess(loss(best), min(loss(best - 0.2), loss(best + 0.2)))
        self.assertAlmostEqual(loss(1.0, 0.0), loss(1.0, 2.0), places=6)    # the noise-only lane counts nothing
        self.assertAlmostEqual(loss(2.0), loss(5.0), places=6)              # beyond the cap the holder stops

    def test_path_term_counts_the_holders_smoothed_gains_per_bin(self):
        rng = np.random.default_rng(5)
        B, T = 3, 4
        out = torch.from_numpy(rng.uniform(-0.5, 3.0, (B, T, dsp.BANDS)).astype(np.float32))
        gain = torch.from_numpy(0.5 * np.log(rng.uniform(0.01, 1.0, (B, T, dsp.BANDS))).astype(np.float32))
        mixp = torch.from_numpy(rng.uniform(0.1, 4.0, (B, T, dsp.BANDS)).astype(np.float32))
        mixp[2] = 0.0                    # a lane without sound counts nothing
        cap = torch.tensor([2.0, 1.5, 2.5]).reshape(B, 1, 1)
        batch = dict(gain=gain, mixp=mixp, cap=cap)
        want = []
        for b in range(2):
            g = np.exp(-dsp.denoise_bins(out[b].numpy(), float(cap[b])).astype(np.float64))
            r = np.exp(2.0 * gain[b].numpy().astype(np.float64))[:, dsp.BIN_BAND]
            m = (mixp[b].numpy() / dsp.BAND_WIDTH)[:, dsp.BIN_BAND]
            s = (m * r).sum()
            want.append(np.log(((m * ((g - 1) ** 2 * r + g ** 2 * (1 - r))).sum() + 1e-3 * s) / s))
        self.assertAlmostEqual(tr.denoise_path_loss(out, batch).item(), float(np.mean(want)), places=4)
        # all speech, no cut asked: the band term sees nothing, the path the cut the holder puts on bins 0 and 1 and
        # smooths into the bins above; a deep cut of one narrow band reaches the sound only in part
        one = dict(gain=torch.zeros(1, 1, dsp.BANDS), mixp=torch.ones(1, 1, dsp.BANDS), cap=torch.full((1, 1, 1), 2.0))
        none, narrow = torch.zeros(1, 1, dsp.BANDS), torch.zeros(1, 1, dsp.BANDS)
        narrow[0, 0, 10] = 2.0
        self.assertAlmostEqual(tr.denoise_distortion_loss(none, one).item(), np.log(1e-3), places=5)
        self.assertGreater(tr.denoise_path_loss(none, one).item(), np.log(1e-3) + 1.0)
        self.assertLess(tr.denoise_path_loss(narrow, one).item() - tr.denoise_path_loss(none, one).item(),
                        0.1 * (tr.denoise_distortion_loss(narrow, one).item() - np.log(1e-3)))
        # the do-no-harm weight: a lane whose speech stands 20 dB over the rest counts w times, a noisy one once
        two = dict(gain=torch.stack([torch.full((1, dsp.BANDS), 0.5 * np.log(0.999)),
                                     torch.full((1, dsp.BANDS), 0.5 * np.log(0.2))]),
                   mixp=torch.ones(2, 1, dsp.BANDS), cap=torch.full((2, 1, 1), 2.0))
        cut = torch.full((2, 1, dsp.BANDS), 0.5)
        lanes = [tr.denoise_path_loss(cut[k:k + 1], {n: v[k:k + 1] for n, v in two.items()}).item() for k in (0, 1)]
        self.assertAlmostEqual(tr.denoise_path_loss(cut, two, harm_weight=3.0).item(),
                               (3 * lanes[0] + lanes[1]) / 4, places=5)

    def test_presence_hold_reads_the_gate_bands_in_logits(self):
        B, T = 2, 4
        held = torch.full((B, T, dsp.BANDS), 0.5)
        sig = torch.sigmoid
        n = dsp.PRESENCE_BANDS.stop - dsp.PRESENCE_BANDS.start
        self.assertEqual(tr.presence_hold_loss(held.clone(), held).item(), 0.0)
        outside = held.clone()
        outside[..., :dsp.PRESENCE_BANDS.start] = 0.99      # bands the gate never reads
        outside[..., dsp.PRESENCE_BANDS.stop:] = 0.01
        self.assertEqual(tr.presence_hold_loss(outside, held).item(), 0.0)
        one = held.clone()
        one[0, 1, 50] = sig(torch.tensor(2.0))              # one gate band two logits away
        self.assertAlmostEqual(tr.presence_hold_loss(one, held).item(), 4.0 / (B * T * n), places=6)
        # near the gate a step counts as much as one in the middle: 0.95 -> 0.99 is far in logits
        hi, top = torch.full((B, T, dsp.BANDS), 0.95), torch.full((B, T, dsp.BANDS), 0.99)
        mid = torch.full((B, T, dsp.BANDS), 0.55)
        self.assertGreater(tr.presence_hold_loss(top, hi).item(), tr.presence_hold_loss(mid, held).item())
        # saturated outputs stay finite
        self.assertTrue(torch.isfinite(tr.presence_hold_loss(torch.ones(B, T, dsp.BANDS), torch.zeros(B, T, dsp.BANDS))))

    def test_streams_read_lean_give_the_batches_of_the_full_arrays(self):
        with tempfile.TemporaryDirectory() as d:
            rng = np.random.default_rng(5)
            n = 90
            feats = rng.uniform(-12, -1, size=(n, dsp.BANDS)).astype(np.float32)
            silent = np.zeros(n, bool)
            silent[30:45] = True
            feats[silent] = dsp.FLOOR
            gain = rng.uniform(-3, 0, size=(n, dsp.BANDS)).astype(np.float16)
            presence = (rng.random((n, dsp.BANDS)) < 0.5).astype(np.uint8)
            path = os.path.join(d, "denoise_000.npz")
            np.savez(path, feats=feats, silent=silent, gain=gain, presence=presence,
                     snr=rng.uniform(-5, 20, n).astype(np.float16))
            lean = tr.Stream(path, "denoise")
            full = tr.Stream(path, "denoise")
            full.inputs = dsp.frame_inputs(full.feats, full.idx)
            full.gain, full.presence = gain.astype(np.float32), presence.astype(np.float32)
            fmax = feats.max(axis=1, keepdims=True)
            full.loud = np.clip(1.0 + (feats - fmax) / 8.0, 0.2, 1.0).astype(np.float32)
            np.testing.assert_array_equal(lean.inputs[None], full.inputs[None])
            a = tr.Lanes("denoise", [lean], 2, 16, np.random.default_rng(1))
            b = tr.Lanes("denoise", [full], 2, 16, np.random.default_rng(1))
            a.want_mix = b.want_mix = True
            for _ in range(4):
                x, y = a.next_batch(), b.next_batch()
                for k in x:
                    np.testing.assert_array_equal(x[k].numpy(), y[k].numpy(), err_msg=k)

    def test_hold_terms_charge_only_what_the_held_network_would_not_do(self):
        # equaliser: per lane, only a loss beyond the held network's counts; a lane doing better
        # buys nothing back for a lane doing worse
        torch.manual_seed(3)
        held = torch.rand(2, 3, dsp.BANDS) * 0.6
        target = torch.rand(2, 3, dsp.BANDS) * 0.6
        batch = dict(fr=torch.ones(2, 3), tbins=dsp.eq_curve_torch(target, 1.2, 1))
        better = held.clone()
        better[0] = target[0]                                  # lane 0 reaches the target
        worse = held.clone()
        worse[1] = held[1] + torch.linspace(-0.5, 0.5, dsp.BANDS)
        both = torch.stack([better[0], worse[1]])
        for levels in ((1,), (1, 0)):
            self.assertEqual(tr.eq_hold_loss(held, held, batch, levels).item(), 0.0)
            self.assertEqual(tr.eq_hold_loss(better, held, batch, levels).item(), 0.0)
            lost = tr.eq_hold_loss(worse, held, batch, levels).item()
            self.assertGreater(lost, 0.0)
            self.assertAlmostEqual(tr.eq_hold_loss(both, held, batch, levels).item(), lost, places=6)
        # a lane without weighted frames counts nowhere
        quiet = dict(batch, fr=torch.tensor([[0.0, 0.0, 0.0], [1.0, 1.0, 1.0]]))
        self.assertAlmostEqual(tr.eq_hold_loss(worse, held, quiet, (1,)).item(),
                               2 * tr.eq_hold_loss(worse, held, batch, (1,)).item(), places=6)
        # the lanes of a colouration lifting 70-260 Hz (boom, proximity) count low_weight times
        kinds = [ds.peaking(150, 1.0, 8.0), ds.shelf(200, 10.0, False), ds.peaking(1200, 2.0, 9.0),
                 ds.butter(2, 300, "hp", fs=48000, output="sos"), None]
        tb = torch.stack([torch.from_numpy(ds.bin_response(k)) for k in kinds])[:, None].expand(-1, 3, -1)
        self.assertEqual(tr.low_lift_lanes(dict(fr=torch.ones(5, 3), tbins=tb)).tolist(), [1, 1, 0, 0, 0])
        for lane, w in ((0, 3.0), (2, 1.0)):                  # only lane `lane` does worse than held
            lb = dict(fr=torch.ones(2, 3), tbins=tb[[2, lane]])
            mine = torch.zeros(2, 3, dsp.BANDS)
            mine[1] = torch.linspace(-0.3, 0.6, dsp.BANDS)
            base = tr.eq_hold_loss(mine, torch.zeros_like(mine), lb, (1, 0)).item()
            self.assertGreater(base, 0.0)
            self.assertAlmostEqual(tr.eq_hold_loss(mine, torch.zeros_like(mine), lb, (1, 0), low_weight=3.0).item(),
                                   w * base, places=5)
        # the lanes lifted at 2.5-6 kHz (harsh peaks) count high_weight times; a lift above 6 kHz only, a
        # mid peak or a low lift does not (a low-lift lane keeps low_weight even when it is lifted there too)
        highs = [(ds.peaking(3000, 1.5, 8.0), 4.0), (ds.peaking(5000, 2.0, 6.0), 4.0),
                 (ds.peaking(8000, 3.0, 9.0), 1.0), (ds.peaking(1200, 2.0, 9.0), 1.0),
                 (ds.peaking(150, 1.0, 8.0), 2.0), (np.concatenate([ds.peaking(150, 1.0, 8.0),
                                                                    ds.peaking(3000, 1.5, 8.0)]), 2.0)]
        tb = torch.stack([torch.from_numpy(ds.bin_response(k)) for k, _ in highs])[:, None].expand(-1, 3, -1)
        self.assertEqual(tr.harsh_lift_lanes(dict(fr=torch.ones(6, 3), tbins=tb)).tolist(), [1, 1, 0, 0, 0, 1])
        for lane, (_, w) in enumerate(highs):
            lb = dict(fr=torch.ones(2, 3), tbins=tb[[3, lane]])
            mine = torch.zeros(2, 3, dsp.BANDS)
            mine[1] = torch.linspace(-0.3, 0.6, dsp.BANDS)
            base = tr.eq_hold_loss(mine, torch.zeros_like(mine), lb, (1, 0)).item()
            self.assertAlmostEqual(tr.eq_hold_loss(mine, torch.zeros_like(mine), lb, (1, 0), low_weight=2.0,
                                                   high_weight=4.0).item(), w * base, places=5, msg=str(lane))
        # denoise: what the holder limits away on the same side (both beyond the cap, both below 0)
        # is no change of sound; a change inside the limits is, weighted by the band weights
        pad = lambda v: torch.nn.functional.pad(torch.tensor([[v]]), (0, dsp.BANDS - 4))
        dbatch = dict(cap=torch.full((1, 1, 1), 2.0), weight=pad([1.0, 1.0, 1.0, 0.0]))
        same = tr.denoise_hold_loss(pad([2.5, -0.3, 1.0, 0.0]), pad([3.1, -0.9, 1.0, 0.0]), dbatch).item()
        self.assertEqual(same, 0.0)
        moved = tr.denoise_hold_loss(pad([1.5, 0.4, 1.0, 5.0]), pad([2.5, -0.2, 1.0, 0.0]), dbatch).item()
        self.assertAlmostEqual(moved, (0.25 + 0.16) / 3, places=6)

    def test_frames_the_shipped_gate_passes_without_the_talker_count_more(self):
        # frames: no talker and passed, no talker and held back, talker and passed, unweighted and
        # passed, no talker with only a band outside the presence bands above the gate
        pres = torch.full((1, 5, dsp.BANDS), 0.2)
        pres[0, [0, 2, 3], dsp.PRESENCE_BANDS.start + 3] = 0.97
        pres[0, 4, dsp.PRESENCE_BANDS.stop] = 0.99
        batch = dict(fy=torch.tensor([[0.0, 0.0, 1.0, 0.0, 0.0]]), fw=torch.tensor([[3.0, 3.0, 1.0, 0.0, 3.0]]))
        got = tr.gate_miss_weights(batch, pres, 4.0)
        np.testing.assert_allclose(got.numpy(), [[12.0, 3.0, 1.0, 0.0, 3.0]])

    def test_frame_presence_labels_speech_and_noise_frames_with_their_weights(self):
        st = self._stream("denoise")
        st.presence[:, 5:20] = 1.0                 # 15 presence bands: a speech frame ...
        st.presence[10:20] = 0.0                   # ... but for frames without speech
        st.presence[20:25] = 0.0
        st.presence[20:25, 5:8] = 1.0              # 3 bands: neither, left out
        st.snr = np.full(st.n, 20.0, np.float32)
        st.snr[10:20] = -99.0
        st.snr[30:35] = 3.0                        # hard speech frames
        lanes = tr.Lanes("denoise", [st], 1, 36, np.random.default_rng(0), hard_weight=3.0, noise_weight=2.0)
        lanes.lane[0].update(pos=0, start=0)
        b = lanes.next_batch()
        fy, fw = b["fy"][0].numpy(), b["fw"][0].numpy()
        # hop t is labelled by frame t - 1
        self.assertTrue(fy[5] == 1 and fw[5] == 1.0)
        self.assertTrue(fy[15] == 0 and fw[15] == 2.0)
        self.assertEqual(fw[22], 0.0)
        self.assertTrue(fy[32] == 1 and fw[32] == 3.0)
        out = torch.zeros(1, 36, dsp.BANDS)
        lo = torch.full((1, 36, dsp.BANDS), 0.01)
        lo[:, :, 50] = 0.99                       # one confident band decides the gate's maximum
        _, a = tr.losses("denoise", out, lo, b, frame_weight=1.0)
        _, z = tr.losses("denoise", out, torch.full((1, 36, dsp.BANDS), 0.01), b, frame_weight=1.0)
        self.assertLess(a["frame"], z["frame"])   # mostly speech frames: the maximum matters

    def test_export_round_trip_keeps_hash_and_sequence(self):
        from tarnavel.export import export
        for net in ("denoise", "eq"):
            torch.manual_seed(1)
            model = tr.build(net)
            with tempfile.TemporaryDirectory() as d:
                # The presence calibration needs the generated training streams, which only a
                # training machine has; the round trip does not depend on it.
                export(net, model, os.path.join(d, "m"), os.path.join(d, "r"), calibrate=False)
                with open(os.path.join(d, "m", FILES[net] + ".json")) as f:
                    text = f.read()
                doc = qx.load_document(text)
                self.assertNotIn("tests", doc)
                back = (A.denoise_model if net == "denoise" else A.eq_model)()
                qx.load_weights_into(back, doc)
                self.assertEqual(qx.model_hash(back), doc["hash"])
                with open(os.path.join(d, "r", FILES[net] + ".sequence.json")) as f:
                    seq = json.load(f)
                self.assertEqual(seq["steps"], 50)
                self.assertEqual(len(seq["inputs"][0]), 4 if net == "denoise" else 3)


class PresenceHead(unittest.TestCase):
    """Refitting the speech-presence layer alone: its frame labels and the gate it is fitted to."""

    def _stream(self, snr, silent=None):
        n = len(snr)
        st = tr.Stream.__new__(tr.Stream)
        st.n = n
        st.feats = np.full((n, dsp.BANDS), -4.0, np.float32)       # the mixture level stays put
        st.snr = np.asarray(snr, np.float32)
        st.silent = np.zeros(n, bool) if silent is None else silent
        st.evaluate, st.reset, st.idx = dsp.holder_schedule(st.silent)
        return st

    def test_talker_frames_are_judged_against_the_talker_whatever_the_noise(self):
        from tarnavel.presence_head import frame_labels
        n = 120
        snr = np.full(n, -99.0)
        snr[50:60] = 10.0                  # the talker, loud
        snr[60:66] = -8.0                  # the same talker under babble: 18 dB fainter, still the talker
        snr[66:70] = -25.0                 # a faint decay: not charged either way
        silent = np.zeros(n, bool)
        silent[100:115] = True
        k = frame_labels(self._stream(snr, silent), near_hops=15)
        cases = [   # (hop, kind): hop t speaks for frame t - 1
            (51, 1), (60, 1), (61, 1), (66, 1), (67, -1), (70, -1),
            (20, 0),                       # babble or noise alone, far from the talker
            (40, 2), (80, 2),              # pauses next to the talker's speech
            (50, 2),                       # the frame before the talker starts
            (95, 0), (105, -1), (112, -1), # silence, and hops the holder skips
            (117, 0),                      # noise again after the rest
        ]
        for hop, kind in cases:
            self.assertEqual(k[hop], kind, "hop %d" % hop)

    def test_trainer_reads_the_talker_label_for_the_frame_each_hop_judges(self):
        st = Networks._stream(self, "denoise", n=60)
        st.snr = np.full(st.n, -99.0, np.float32)
        st.snr[30:40] = -6.0                  # the talker under louder noise
        st.frame_scale = 2.0
        lanes = tr.Lanes("denoise", [st], 1, 50, np.random.default_rng(0), talker_label=True)
        lanes.lane[0].update(pos=0, start=0)
        b = lanes.next_batch()
        fy, fw = b["fy"][0].numpy(), b["fw"][0].numpy()
        self.assertTrue(fy[31] == 1 and fy[40] == 1 and fy[30] == 0 and fy[41] == 0)   # hop t: frame t - 1
        self.assertEqual(fw[35], 2.0 * tr.TALKER_WEIGHTS[1])
        self.assertEqual(fw[30], 2.0 * tr.TALKER_WEIGHTS[2])                          # pause next to it
        self.assertEqual(fw[20], 0.0)                                                 # silence: not charged

    def test_a_stream_picked_up_during_a_run_gets_its_talker_label_and_plain_weight(self):
        first = Networks._stream(self, "denoise", n=60)
        first.snr = np.full(first.n, -99.0, np.float32)
        lanes = tr.Lanes("denoise", [first], 1, 50, np.random.default_rng(0), talker_label=True)
        late = Networks._stream(self, "denoise", n=60)       # no label, no frame scale yet
        late.snr = np.full(late.n, -99.0, np.float32)
        late.snr[30:40] = 3.0
        lanes.streams.append(late)
        lanes.lane[0].update(k=1, pos=0, start=0)
        b = lanes.next_batch()
        fy, fw = b["fy"][0].numpy(), b["fw"][0].numpy()
        self.assertTrue(fy[31] == 1 and fy[30] == 0)
        self.assertEqual(fw[35], tr.TALKER_WEIGHTS[1])

    def test_clip_calibration_takes_the_most_voiced_frames_within_the_noise_and_music_bounds(self):
        from tarnavel.export import pick_shift
        curve = [(-1.0, 0.60, 0.000, 0.0), (0.0, 0.80, 0.004, 0.0), (0.1, 0.84, 0.010, 0.0),
                 (0.2, 0.84, 0.010, 0.0), (0.3, 0.90, 0.020, 0.0), (0.4, 0.93, 0.009, 0.02)]
        cases = [
            (0.01, 0.01, 0.1),     # 0.4 passes music, 0.3 too much noise; the tie goes to the smaller shift
            (0.01, 0.05, 0.4),     # music allowed: the most voiced frames
            (0.02, 0.01, 0.3),
            (0.001, 0.01, -1.0),   # only the first stays within the bound
        ]
        for max_false, max_music, want in cases:
            self.assertEqual(pick_shift(curve, max_false, max_music)[0], want, (max_false, max_music))
        # babble clips and other noise bounded each alone: 0.3 passes little noise overall but too
        # much babble, 0.2 too much of the other noise
        kinds = [(0.1, 0.70, 0.02, 0.0, 0.03, 0.01), (0.2, 0.80, 0.03, 0.0, 0.03, 0.03),
                 (0.3, 0.85, 0.02, 0.0, 0.05, 0.00)]
        self.assertEqual(pick_shift(kinds, (0.04, 0.02))[0], 0.1)
        self.assertEqual(pick_shift(kinds, 0.02)[0], 0.3)
        # nothing within the bound: the fewest noise-only passes, then the most voiced frames
        self.assertEqual(pick_shift([(0.0, 0.7, 0.05, 0.0), (1.0, 0.9, 0.05, 0.0), (2.0, 0.95, 0.2, 0.0)], 0.01)[0],
                         1.0)
        # a voiced floor instead: the fewest noise-only passes among the shifts keeping that many voiced
        # frames (music bounded as before; equal noise: the more voiced frames)
        floors = [
            (0.80, 0.01, 0.0),     # 0.0 passes 0.004; -1.0 passes less but too few voiced frames
            (0.84, 0.05, 0.4),     # music allowed: 0.4 keeps the most noise below
            (0.84, 0.01, 0.1),     # 0.1 and 0.2 tie on noise and voiced frames: the smaller shift
            (0.60, 0.01, -1.0),
            (0.99, 0.01, 0.3),     # no shift keeps that many: the most voiced frames within the music bound
        ]
        for floor, max_music, want in floors:
            self.assertEqual(pick_shift(curve, dict(min_voiced=floor), max_music)[0], want, (floor, max_music))

    def test_fitted_gate_follows_the_engine_recursion(self):
        from tarnavel.presence_head import gate, gated
        rng = np.random.default_rng(3)
        z = rng.normal(0, 3, size=(2, 30)).astype(np.float32)
        ev = np.ones((2, 30), np.float32)
        ev[1, 10:14] = 0.0                 # the network rests: presence cleared, then builds up again
        got = gated(torch.from_numpy(z), torch.from_numpy(ev)).numpy()
        for i in range(2):
            want = gate(1 / (1 + np.exp(-z[i].astype(np.float64))), ev[i] > 0)
            np.testing.assert_allclose(got[i], want, atol=1e-6)
        self.assertTrue(np.all(got[1, 10:14] == 0.0))
        # steady input m: the gate settles at m (0.3 P + 0.7 m = P)
        steady = gated(torch.full((1, 40), 3.0), torch.ones(1, 40)).numpy()
        self.assertAlmostEqual(float(steady[0, -1]), 1 / (1 + np.exp(-3.0)), places=5)

    def test_refitted_head_leaves_the_denoised_output_and_other_bands_alone(self):
        from tarnavel.presence_head import set_head
        torch.manual_seed(2)
        model = tr.build("denoise").eval()
        st = Networks._stream(self, "denoise")
        x = [torch.from_numpy(st.inputs[None]), torch.full((1, st.n, 1, 1), 0.7), torch.zeros(1, 128),
             torch.zeros(1, 256)]
        reset = torch.from_numpy(st.reset[None].astype(np.float32))
        layer = model.layer("speech_presence_out")
        W0, b0 = layer.kernel.detach().numpy().copy(), layer.bias.detach().numpy().copy()
        with torch.no_grad():
            before, _ = unroll(model, x, [2, 3], [1, 2], reset)
            W = np.random.default_rng(1).normal(size=W0[:, dsp.PRESENCE_BANDS].shape).astype(np.float32)
            set_head(model, W0, b0, W, np.full(W.shape[1], 2.0, np.float32))
            after, _ = unroll(model, x, [2, 3], [1, 2], reset)
        for i in range(3):                 # band attenuations and both states: unchanged
            np.testing.assert_array_equal(before[i].numpy(), after[i].numpy())
        outside = np.r_[0:dsp.PRESENCE_BANDS.start, dsp.PRESENCE_BANDS.stop:dsp.BANDS]
        np.testing.assert_array_equal(before[3].numpy()[..., outside], after[3].numpy()[..., outside])
        self.assertFalse(np.allclose(before[3].numpy()[..., dsp.PRESENCE_BANDS],
                                     after[3].numpy()[..., dsp.PRESENCE_BANDS]))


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
        cost = lambda k, share: tr.eq_bin_loss(out * k, at1, level0_share=share).item()  # noqa: E731
        ks = np.linspace(0.6, 1.2, 61)
        self.assertAlmostEqual(ks[int(np.argmin([cost(k, 0.0) for k in ks]))], 1.0, places=6)
        self.assertLess(ks[int(np.argmin([cost(k, 0.5) for k in ks]))], 0.97)


class FlatWeight(unittest.TestCase):
    def test_flat_frames_count_by_their_weight_and_coloured_ones_stay(self):
        out = torch.zeros(1, 4, dsp.BANDS)
        out[..., 20:40] = 0.3                                 # the same wrong correction on every frame
        tb = torch.zeros(1, 4, dsp.GAIN_BINS)
        tb[0, 2:, 60:120] = 0.5                               # frames 2, 3: a coloured stretch
        fr = torch.ones(1, 4)
        whole = dict(tbins=tb, fr=fr)
        flat_only = dict(tbins=tb[:, :2], fr=fr[:, :2])
        col_only = dict(tbins=tb[:, 2:], fr=fr[:, 2:])
        f = tr.eq_bin_loss(out[:, :2], flat_only).item()
        c = tr.eq_bin_loss(out[:, 2:], col_only).item()
        for w in (1.0, 0.25):
            got = tr.eq_bin_loss(out, whole, flat_weight=w).item()
            self.assertAlmostEqual(got, (2 * w * f + 2 * c) / (2 * w + 2), places=5)
        # the weight changes nothing where no stretch is flat
        self.assertAlmostEqual(tr.eq_bin_loss(out[:, 2:], col_only, flat_weight=0.25).item(), c, places=6)


class MoreNoiseKinds(unittest.TestCase):
    def test_each_kind_gives_unit_noise_of_the_length_asked(self):
        rng = np.random.default_rng(8)

        class Voices:        # a crowd's pool: utterances of a few tones
            def __len__(self):
                return 3

            def get(self, i):
                t = np.arange(ds.RATE // 2) / ds.RATE
                return (np.sin(2 * np.pi * (120 + 60 * i) * t) * np.hanning(len(t))).astype(np.float32)
        babble_pool = Voices()
        for kind in ds.MORE_KINDS + ds.RECORDED_KINDS:
            with self.subTest(kind=kind):
                y = ds.make_noise(rng, 3 * ds.RATE, kind, babble_pool)
                self.assertEqual(len(y), 3 * ds.RATE)
                self.assertTrue(np.isfinite(y).all())
                self.assertAlmostEqual(float(np.sqrt(np.mean(y ** 2))), 1.0, places=6)

    def test_typing_is_strokes_between_quiet(self):
        y = ds.keys(np.random.default_rng(2), 4 * ds.RATE)
        p = np.sort((y[:len(y) // 480 * 480].reshape(-1, 480) ** 2).sum(1))[::-1]
        self.assertGreater(p[:len(p) // 5].sum() / p.sum(), 0.9)      # a fifth of the 10 ms blocks hold it

    def test_recorded_effects_come_from_the_pools_packages_and_no_voice_folder(self):
        from heldout import build as hb
        for f in ds.EFFECT_FOLDERS:
            self.assertFalse(any(f.startswith(q) for q in (hb.LINCITY, hb.KAJONGG, hb.POCKETSPHINX, "/usr/share/tuxtype",
                                                           "/usr/share/sounds")))
            self.assertNotIn("voices", f.lower())


class RecordedNoises(unittest.TestCase):
    def test_recorded_noises_come_from_packages_neither_the_pool_nor_the_validation_set_reads(self):
        from heldout import build as hb
        from synth.voices import POOL_PACKAGES, RESERVED
        for p in ds.RECORDED_NOISE_PACKAGES:
            self.assertNotIn(p, hb.NOISE_PACKAGES + hb.VOICE_PACKAGES + tuple(POOL_PACKAGES) + tuple(RESERVED))
        for f in (ds.KEYBOARD_FOLDER, ds.AMBIENCE_CATALOGUE):
            self.assertFalse(any(f.startswith(q) for q in (hb.LINCITY, hb.KAJONGG, hb.POCKETSPHINX, "/usr/share/tuxtype",
                                                           "/usr/share/sounds")))

    def test_catalogue_gives_each_readable_sound_at_48_khz(self):
        import io
        import struct
        import soundfile as sf

        def wav(f, rate, seconds):
            b = io.BytesIO()
            t = np.arange(int(rate * seconds)) / rate
            sf.write(b, 0.5 * np.sin(2 * np.pi * f * t), rate, format="WAV", subtype="PCM_16")
            return b.getvalue()
        entries = [(b"tone", wav(440, 44100, 0.5)), (b"empty", b""), (b"short", wav(880, 48000, 0.01)),
                   (b"other", wav(1000, 22050, 0.2))]
        table = 8 * len(entries)
        body, offsets = b"", []
        for name, data in entries:
            offsets.append((table + len(body), 1 + len(name) + len(data)))
            body += bytes([len(name)]) + name + data
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "sounds.cat")
            with open(path, "wb") as f:
                f.write(b"".join(struct.pack("<II", off | 0x80000000, size) for off, size in offsets) + body)
            sounds = ds.catalogue_sounds(path)
        # the empty and the too-short entry are left out; the others resampled to 48 kHz, tone kept
        self.assertEqual([len(x) for x in sounds], [24000, 9600])
        for x, f in zip(sounds, (440, 1000)):
            spec = np.abs(np.fft.rfft(x * np.hanning(len(x))))
            self.assertAlmostEqual(np.argmax(spec) * ds.RATE / len(x), f, delta=4)

    def test_typing_plays_each_key_pressed_then_released(self):
        import soundfile as sf
        saved = (ds.KEYBOARD_FOLDER, ds._RECORDED.pop("keys", None))
        try:
            with tempfile.TemporaryDirectory() as d:
                t = np.arange(2205) / 44100
                burst = lambda f: np.sin(2 * np.pi * f * t) * np.hanning(len(t))
                sf.write(os.path.join(d, "01-0.wav"), 0.5 * burst(500), 44100)      # key 01 pressed ...
                sf.write(os.path.join(d, "01-1.wav"), 0.5 * burst(4000), 44100)     # ... and released
                sf.write(os.path.join(d, "02-0.wav"), 0.5 * burst(9000), 44100)     # a press without release
                ds.KEYBOARD_FOLDER = d
                self.assertEqual(len(ds.recorded_keystrokes()), 1)
                self.assertEqual(len(ds.recorded_keystrokes()[0][0]), 2400)
                y = ds.typed(np.random.default_rng(5), 6 * ds.RATE)
            spec = np.abs(np.fft.rfft(y))
            f = np.fft.rfftfreq(len(y), 1 / ds.RATE)
            band = lambda lo, hi: spec[(f > lo) & (f < hi)].sum()
            # both halves of the stroke are there (at the board's speed of 0.85-1.2), the unpaired key never
            self.assertGreater(band(350, 700), 5 * band(8500, 12000))
            self.assertGreater(band(3000, 5200), 5 * band(8500, 12000))
        finally:
            ds.KEYBOARD_FOLDER = saved[0]
            ds._RECORDED.pop("keys", None)
            if saved[1] is not None:
                ds._RECORDED["keys"] = saved[1]


class RealVoiceEqualiserStreams(unittest.TestCase):
    class Pool:
        """Three speakers of noise-like 'clips' of different tone."""
        def __init__(self):
            rng = np.random.default_rng(4)
            self.clips = [np.convolve(rng.standard_normal(9000), np.ones(1 + i % 3) / (1 + i % 3), "same")
                          .astype(np.float32) for i in range(9)]

        def get(self, i):
            return self.clips[i]

    def test_stretches_are_flat_or_carry_their_colouration_and_share_the_stream_per_hop(self):
        pool, groups = self.Pool(), [[0, 1, 2], [3, 4, 5], [6, 7, 8]]
        flat = coloured = 0
        for seed in range(6):
            z = ds.build_eq_real_stream(seed, pool, groups, 4.0)
            n = len(z["feats"])
            self.assertEqual(z["target"].shape, (n, dsp.BANDS))
            self.assertEqual(z["seg"].shape, (n,))
            self.assertLess(int(z["seg"].max()), len(z["resp_bins"]))
            self.assertTrue(np.all(np.isfinite(z["resp_bins"])))
            # every stretch's per-hop target is the band response of its own colouration
            for k in np.unique(z["seg"]):
                rows = z["target"][z["seg"] == k]
                np.testing.assert_array_equal(rows, np.repeat(rows[:1], len(rows), 0))
            speech = [r for r in z["resp_bins"] if np.any(r != 0)]
            coloured += len(speech)
            flat += 2 - len(speech)
        self.assertGreater(flat, 0)                      # the recordings as they are must pass too
        self.assertGreater(coloured, 0)

    def test_new_colouration_kinds_tilt_and_muffle_as_named(self):
        rng = np.random.default_rng(1)
        for _ in range(20):
            t = ds.bin_response(ds.tilt(rng))
            low, high = t[5:20].mean(), t[150:300].mean()       # ~120-450 Hz against 3.5-7 kHz
            self.assertGreater(abs(low - high), 0.2)             # a tilt of a few dB at least
            self.assertLess(low * high, 0.0)                     # the two ends go opposite ways
            m = ds.bin_response(ds.muffle(rng))
            self.assertLess(m[320:394].mean(), -0.5)             # 7.5-9.2 kHz well down
            self.assertLess(abs(m[4:40].mean()), 0.05)           # the lows left alone


class CommittedTexts(unittest.TestCase):
    def test_committed_texts_carry_their_hash(self):
        for net, stem in FILES.items():
            path = os.path.join(ROOT, "models", "tarnavel", stem + ".json")
            if not os.path.exists(path):
                continue
            with open(path) as f:
                doc = qx.load_document(f.read())
            m = (A.denoise_model if net == "denoise" else A.eq_model)()
            qx.load_weights_into(m, doc)
            self.assertEqual(qx.model_hash(m), doc["hash"], stem)
            for layer in m.layers():
                if hasattr(layer, "moving_mean"):
                    self.assertTrue(torch.all(layer.moving_mean == 0) and torch.all(layer.moving_variance == 1))


# the classical long-term-spectrum matching equaliser and the tables that carry it
from tarnavel.test_classical_eq import ClassicalEqualiser, EqualiserTables  # noqa: E402,F401
# the crowd streams (festival's voices among them) and the trainer's crowd lanes and lead margin
from tarnavel.test_crowds import (BabbleVoiceByVoice, CrowdLanes, CrowdStreams, FestivalCrowds,  # noqa: E402,F401
                                   PresenceOrdering, ShiftedVoices)


if __name__ == "__main__":
    torch.set_num_threads(2)
    unittest.main()
