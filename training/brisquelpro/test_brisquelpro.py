#!/usr/bin/python3
"""Quick checks of the reverb remover's training pipeline (seconds; no training data needed)."""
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
sys.path.insert(0, os.path.dirname(HERE))

from brisquelpro import dsp  # noqa: E402
from brisquelpro.model import build, forward_seq, step  # noqa: E402
from brisquelpro.export_variant import export_variant, load_text  # noqa: E402
from synth.rir import make_rir  # noqa: E402


class Features(unittest.TestCase):
    def test_full_scale_sine_centred_on_a_bin_reads_one(self):
        for k in (5, 100, 300):
            t = np.arange(48000)
            x = np.sin(2 * np.pi * k * t / dsp.FRAME).astype(np.float32)
            mag, _ = dsp.analyse(x)
            self.assertAlmostEqual(float(mag[10, k]), 1.0, places=4)
            self.assertAlmostEqual(float(mag[10, k + 1]), 0.5, places=4)

    def test_band_features(self):
        cases = [  # (bins set to 1, band, expected feature)
            ((7,), 7, 0.0), ((88,), 59, np.log(0.5)), ((90, 91), 60, np.log(0.5)), ((386,), 127, np.log(0.125))]
        for bins, band, value in cases:
            mag = np.zeros((1, dsp.BINS), np.float32)
            mag[0, list(bins)] = 1.0
            f, silent = dsp.band_log(mag)
            self.assertAlmostEqual(float(f[0, band]), value, places=5)
            self.assertEqual(int(np.sum(f[0] > dsp.FLOOR)), 1)
            self.assertFalse(silent[0])
        f, silent = dsp.band_log(np.zeros((1, dsp.BINS), np.float32))
        self.assertTrue(silent[0] and np.all(f == dsp.FLOOR))
        f, _ = dsp.band_log(np.full((1, dsp.BINS), 3.0, np.float32))
        self.assertTrue(np.all(f == 0.0))

    def test_unity_processing_reproduces_the_input(self):
        rng = np.random.default_rng(1)
        x = (rng.standard_normal(30000) * 0.1).astype(np.float32)
        n = len(x) // dsp.HOP
        y = dsp.apply_reduction(x, np.zeros((n, 128), np.float32), np.ones(n, bool), 4)
        np.testing.assert_allclose(y[:n * dsp.HOP - dsp.HOP], x[:n * dsp.HOP - dsp.HOP], atol=1e-5)

    def test_constant_reduction_survives_smoothing(self):
        r = dsp.smooth_log_spectrum(np.full((1, dsp.BINS), 1.3, np.float32))
        np.testing.assert_allclose(r, 1.3, atol=1e-5)

    def test_holder_rests_from_the_tenth_silent_frame(self):
        silent = np.array([True] * 3 + [False] * 5 + [True] * 12 + [False] * 3)
        idx, ev, reset = dsp.holder_inputs(silent)
        self.assertFalse(ev[:3].any())              # a new holder rests until sound arrives
        self.assertTrue(ev[3:17].all())             # sound, then nine silent frames still evaluated
        self.assertFalse(ev[17:20].any())           # the tenth silent frame on: reset, no evaluation
        self.assertTrue(reset[3] and reset[20] and not reset[4:20].any())
        np.testing.assert_array_equal(idx[20], [-1, -1, -1, -1, 20])   # history refilled with floor frames
        np.testing.assert_array_equal(idx[11], [3, 5, 7, 9, 11])


class Rooms(unittest.TestCase):
    def test_dry_reference_is_the_start_of_the_response(self):
        rng = np.random.default_rng(3)
        for cls in ("small", "large"):
            room = make_rir(rng, 48000, cls)
            n = len(room["early"])
            self.assertLess(n, room["direct"] + 0.051 * 48000)
            self.assertEqual(int(np.argmax(np.abs(room["rir"]))), int(np.argmax(np.abs(room["early"]))))
            late = np.sum(room["rir"][n:] ** 2)
            self.assertGreater(late, 0.0)


class Reverberation(unittest.TestCase):
    def test_every_kind_decays_as_drawn_at_the_drawn_ratio(self):
        from synth import reverbs
        from synth.rir import measured_rt60
        rng = np.random.default_rng(7)
        for kind in reverbs.KINDS:
            for rt60, drr in ((0.25, 10.0), (1.2, -4.0)):
                room = reverbs.make(rng, 48000, kind, rt60, drr)
                h, d = room["rir"], room["direct"]
                self.assertTrue(np.all(np.isfinite(h)))
                # broadband T20 is shorter than the mid-band RT60 (the highs decay faster); the comb/all-pass
                # design's all-passes add up to about 0.1 s of their own to a short decay
                # the close-miked kind's strong reflections (up to 70 % of the reverberant energy in its
                # first 25 ms) steepen the start of the decay curve: its tail is measured after them
                start = d + (int(0.03 * 48000) if kind == "reflections" else 0)
                self.assertTrue(0.45 * rt60 < measured_rt60(h[start:], 48000) < 1.3 * rt60 + 0.12, (kind, rt60))
                ratio = 10 * np.log10(np.sum(h[:d + 8] ** 2) / np.sum(h[d + 8:] ** 2))
                self.assertLess(abs(ratio - drr), 1.5, (kind, drr))
                n = len(room["early"])
                np.testing.assert_allclose(room["early"][:n - 240], h[:n - 240])
                self.assertLess(n, d + 0.051 * 48000)


class RealVoiceStreams(unittest.TestCase):
    def test_segments_are_dry_very_small_or_of_the_class_and_every_other_utterance_is_real(self):
        from brisquelpro import dataset as ds
        from synth import reverbs, voices
        rng = np.random.default_rng(5)

        class Synthetic:                      # noise bursts standing in for rendered utterances
            def __init__(self):
                self.clips = [rng.standard_normal(int(0.4 * 48000)) * 0.1 for _ in range(3)]

            def __len__(self):
                return len(self.clips)

            def get(self, i):
                return self.clips[i]
        real = [np.full(4800, 0.5)]            # a recognisable "recording"
        mixed = voices.MixedPool(Synthetic(), [dict(file="x")], "unused")
        mixed._cache[0] = real[0]
        self.assertIs(mixed.get(1), real[0])
        self.assertIs(mixed.get(2), mixed.synthetic.clips[1])

        class Source:
            items = range(len(mixed))

            def get(self, i, rate):
                return mixed.get(i)
        y, d, rooms = ds.build_real_stream(11, Source(), 48000, "small", 40.0)
        self.assertEqual(len(y), len(d))
        kinds = {r["kind"] for r in rooms}
        self.assertTrue(kinds <= set(reverbs.KINDS) | {"dry"}, kinds)
        self.assertTrue({r["cls"] for r in rooms} <= {"dry", "tiny", "small"})
        for r in rooms:
            if r["cls"] == "tiny":
                self.assertTrue(ds.TINY_RT60[0] - 1e-9 <= r["rt60"] <= ds.TINY_RT60[1] + 1e-9)
            elif r["cls"] == "small":
                self.assertTrue(ds.MIX_RT60["small"][0] - 1e-9 <= r["rt60"] <= ds.MIX_RT60["small"][1] + 1e-9)
        self.assertGreater(len(rooms), 5)
        # the reverberant stream carries at least the dry reference's energy
        self.assertGreater(np.sum(y.astype(np.float64) ** 2), 0.9 * np.sum(d.astype(np.float64) ** 2))


class EnginePath(unittest.TestCase):
    def test_differentiable_copy_gives_the_engine_estimate(self):
        from brisquelpro import path
        rng = np.random.default_rng(2)
        bands = (rng.standard_normal((6, 128)) * 3).astype(np.float32)    # below 0 and above 6 as well
        bands[1] = 0.7                                                    # flat
        evaluated = np.array([1, 1, 0, 1, 1, 1], np.float32)
        want = np.maximum(dsp.smooth_log_spectrum(np.clip(dsp.bins_from_bands(np.clip(bands, 0.0, 6.0)), 0, 6)), 0)
        want[evaluated == 0] = 0.0
        got = path.estimate(torch.from_numpy(bands), torch.from_numpy(evaluated)).numpy()
        np.testing.assert_allclose(got, want, atol=1e-4)

    def test_signal_loss_is_zero_for_the_asked_cut_and_weighs_loud_bands(self):
        from brisquelpro import path
        rev = np.full((1, 3, 128), -4.0, np.float32)
        rev[..., 10] = -1.0                                               # one loud band
        want = rev - 0.5
        mask = torch.ones(1, 3)
        t = torch.from_numpy
        exact = path.estimate(t(np.full((1, 3, 128), 0.5, np.float32)), mask)
        self.assertLess(float(path.signal_loss(exact, t(rev), t(want), mask)), 1e-8)
        over_loud, over_quiet = np.full((1, 3, 128), 0.5, np.float32), np.full((1, 3, 128), 0.5, np.float32)
        over_loud[..., 10] = 2.0
        over_quiet[..., 40] = 2.0
        loss = [float(path.signal_loss(path.estimate(t(b), mask), t(rev), t(want), mask)) for b in (over_loud, over_quiet)]
        self.assertGreater(loss[0], 5 * loss[1])

    def test_late_loss_counts_the_shortfall_in_late_bands_only(self):
        from brisquelpro import path
        target = np.zeros((1, 2, 128), np.float32)
        target[..., 20:40] = 2.0                  # reverberation well above the dry reference
        target[..., 50:60] = 0.8                  # below the late threshold: not counted
        t = torch.from_numpy
        weight, inside = torch.ones(1, 2, 128), torch.ones(1, 2)
        # (cap, flat cut in nepers) -> loss: the squared shortfall on the late bands below the target
        # or the cap, nothing for cutting deeper
        for cap, cut, want in ((3.0, 2.0, 0.0), (3.0, 3.0, 0.0), (3.0, 1.5, 0.25), (3.0, 0.0, 4.0),
                               (1.2, 1.2, 0.0), (1.2, 0.2, 1.0)):
            est = path.estimate(t(np.full((1, 2, 128), cut, np.float32)), torch.ones(1, 2))
            self.assertAlmostEqual(float(path.late_loss(est, t(target), weight, inside, 1.0, cap)), want,
                                   places=3, msg="cap %.1f cut %.1f" % (cap, cut))
        # outside the sequence (inside = 0) nothing counts
        est = path.estimate(torch.zeros(1, 2, 128), torch.ones(1, 2))
        self.assertEqual(float(path.late_loss(est, t(target), weight, torch.zeros(1, 2), 1.0)), 0.0)

    def test_tail_loss_judges_reverberation_dominated_frames_against_their_own_energy(self):
        from brisquelpro import path
        t = torch.from_numpy
        # frame 0: loud speech with little reverberation (dry 0.1 Np below); frame 1: a tail 40 dB
        # quieter whose dry reference lies 3 Np (26 dB) below it
        rev = np.full((1, 2, 128), -2.0, np.float32)
        rev[0, 1] = -6.6
        dry = rev.copy()
        dry[0, 0] -= 0.1
        dry[0, 1] -= 3.0
        mask = torch.ones(1, 2)

        def loss(cut0, cut1, want=dry, db=10.0, m=mask):
            bands = np.zeros((1, 2, 128), np.float32)
            bands[0, 0], bands[0, 1] = cut0, cut1
            est = path.estimate(t(bands), torch.ones(1, 2))
            return float(path.tail_loss(est, t(rev), t(want), t(dry), m, db))

        # nothing cut in the tail: its whole energy is missed (close to 1, whatever the speech frame
        # does, however quiet the tail against the chunk); cut to the dry reference: nothing missed
        self.assertAlmostEqual(loss(0.0, 0.0), (1 - np.exp(-3.0)) ** 2, places=3)
        self.assertAlmostEqual(loss(2.0, 0.0), loss(0.0, 0.0), places=5)
        self.assertLess(loss(0.0, 3.0), 1e-4)
        self.assertLess(loss(0.0, 1.5), loss(0.0, 0.5))
        # the controls' goal is the reference: a tail the controls leave alone asks for no cut
        self.assertLess(loss(0.0, 0.0, want=rev), 1e-6)
        self.assertGreater(loss(0.0, 2.0, want=rev), 0.5)
        # a tail only 26 dB above its dry reference is not one at a 30 dB threshold; outside the
        # sequence nothing counts
        self.assertEqual(loss(0.0, 0.0, db=30.0), 0.0)
        self.assertEqual(loss(0.0, 0.0, m=torch.tensor([[1.0, 0.0]])), 0.0)


class Network(unittest.TestCase):
    def test_time_parallel_forward_equals_hop_by_hop_evaluation(self):
        torch.manual_seed(0)
        m = build()
        B, T = 2, 6
        fr = torch.rand(B, T, 5, 128) * -13
        s, r = torch.rand(B, T), torch.rand(B, T)
        reset = torch.zeros(B, T)
        reset[1, 3] = 1
        h1, h2 = torch.rand(B, 128) - 0.5, torch.rand(B, 192) - 0.5
        out, a, b = forward_seq(m, fr, s, r, h1, h2, reset)
        for t in range(T):
            h1, h2 = h1 * (1 - reset[:, t:t + 1]), h2 * (1 - reset[:, t:t + 1])
            y, h1, h2 = step(m, fr[:, t], s[:, t], r[:, t], h1, h2)
            torch.testing.assert_close(y, out[:, t])
        torch.testing.assert_close(h1, a)
        torch.testing.assert_close(h2, b)

    def test_output_edit_maps_every_band_output_and_keeps_the_recurrent_states(self):
        from brisquelpro.edit_output import sharpen
        torch.manual_seed(2)
        m = build()
        m.load_state_dict({**m.state_dict(), "layer_list.27.bias": torch.tensor([0.4])})   # not the zero it starts at
        fr = torch.rand(2, 5, 5, 128) * -13
        s, r = torch.rand(2, 5) * 1.2, torch.rand(2, 5)
        reset, h1, h2 = torch.zeros(2, 5), torch.rand(2, 128) - 0.5, torch.rand(2, 192) - 0.5
        with torch.no_grad():
            base, a, b = forward_seq(m, fr, s, r, h1, h2, reset)
        for gain, p in ((1.3, 0.5), (1.2, 0.75), (1.0, 2.0), (0.8, 0.0)):
            e = build()
            e.load_state_dict(sharpen(m.state_dict(), gain, p))
            with torch.no_grad():
                out, ea, eb = forward_seq(e, fr, s, r, h1, h2, reset)
            torch.testing.assert_close(out, gain * base - p * (gain - 1.0), atol=1e-5, rtol=1e-5)
            torch.testing.assert_close(ea, a)
            torch.testing.assert_close(eb, b)
            if gain >= 1.0:            # no cut stays no cut
                self.assertTrue(bool(torch.all(out[base <= 0] <= 1e-6)))
        with torch.no_grad():          # the edited copies left the original network as it was
            again, _, _ = forward_seq(m, fr, s, r, h1, h2, reset)
        torch.testing.assert_close(again, base)

    def test_export_round_trip_and_references(self):
        torch.manual_seed(1)
        m = build()
        with tempfile.TemporaryDirectory() as d:
            path = export_variant(3, m, os.path.join(d, "models"), os.path.join(d, "refs"))
            with open(path) as f:
                text = f.read()
            self.assertNotIn("\n", text)
            self.assertNotIn('"tests"', text)
            doc = json.loads(text)
            self.assertEqual(list(doc)[0], "architecture")
            self.assertEqual(list(doc)[-1], "hash")
            back = load_text(path)
            with open(os.path.join(d, "refs", "variant3.json")) as f:
                refs = json.load(f)
            self.assertEqual(len(refs["cases"]), 3)
            for case in refs["cases"]:
                ins = [torch.tensor(v, dtype=torch.float32) for v in case["inputs"]]
                outs = back(ins[0].reshape(1, 5, 128), ins[1].reshape(1, 1, 1), ins[2].reshape(1, 1, 1),
                            ins[3].reshape(1, 128), ins[4].reshape(1, 192))
                for y, e in zip(outs, case["outputs"]):
                    np.testing.assert_allclose(y.detach().numpy().reshape(-1), e, atol=2e-5)
            # the references carry state: the recurrent inputs are not all zero
            self.assertGreater(np.abs(refs["cases"][1]["inputs"][3]).max(), 0.0)


class Controls(unittest.TestCase):
    def test_control_draws_reach_the_extremes_and_stay_in_range(self):
        from brisquelpro.train import draw_controls
        rng = np.random.default_rng(5)
        draws = np.array([draw_controls(rng) for _ in range(4000)])
        s, m = draws[:, 0], draws[:, 1]
        self.assertTrue(np.all((s >= 0.0) & (s <= 1.2)) and np.all((m > 0.0) & (m <= 1.0)))
        self.assertGreater(np.mean(s == 0.0), 0.05)                    # Sensitivity 0 itself is trained
        self.assertGreater(np.mean(s <= 0.05), 0.12)
        self.assertGreater(np.mean((m >= 0.01) & (m <= 0.1)), 0.15)     # shallow caps
        self.assertGreater(np.mean((s == 0.75) & (m == 1.0)), 0.08)    # the default setting stays common


if __name__ == "__main__":
    unittest.main()
