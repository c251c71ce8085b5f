#!/usr/bin/python3
"""Quick checks of Brisquel's network pipeline (seconds; no training data needed)."""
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

from brisquelpro import dsp as shared  # noqa: E402
from brisquelpro.model import build  # noqa: E402
from brisquelpro.export_variant import load_text  # noqa: E402
from brisquel import dsp  # noqa: E402
from brisquel.train import target_rule, draw_controls, loss_terms, signal_loss, validation_score, validation_line  # noqa: E402
from brisquel.train import favoured_segments, FavouredLanes  # noqa: E402
from brisquel.export import export_room  # noqa: E402


class Smoothing(unittest.TestCase):
    def test_coefficient_follows_sensitivity(self):
        for s, a in ((0.0, 1.0), (0.25, 1.0), (0.5, 0.75), (0.65, 0.6), (1.0, 0.6)):
            self.assertAlmostEqual(dsp.smoothing_coefficient(s), a, places=6)

    def test_forward_then_backward_pass(self):
        rng = np.random.default_rng(2)
        t = rng.uniform(-1, 5, 394).astype(np.float32)
        np.testing.assert_array_equal(dsp.smooth(t, 1.0), t)          # sensitivity <= 0.25: as expanded
        s = dsp.smooth(t, 0.6)
        self.assertEqual(s[393], t[393])                               # never smoothed
        np.testing.assert_allclose(dsp.smooth(np.full(394, 2.5, np.float32), 0.6), 2.5, rtol=1e-6)
        # a step: the forward pass runs into bin 392 only, the backward pass leaves 392 as it is
        step = np.zeros(394, np.float32)
        step[200:] = 1.0
        s = dsp.smooth(step, 0.75)
        self.assertAlmostEqual(float(s[392]), 1.0, places=6)
        self.assertTrue(0.0 < s[199] < s[200] < 1.0)
        self.assertTrue(np.all(np.diff(s) >= -1e-7))

    def test_tail_bins_take_the_mean_of_three_targets(self):
        t = np.arange(394, dtype=np.float32)
        e = dsp.to_bins(dsp.with_tail(t))
        np.testing.assert_allclose(e[394:], (387 + 390 + 393) / 3.0)
        np.testing.assert_array_equal(e[:394], t)


class Estimate(unittest.TestCase):
    def test_slew_cap_and_floor(self):
        seq = [10.0] * 6 + [20.0] * 2 + [-5.0] * 8
        got = dsp.estimates(np.array(seq, np.float32)[:, None].repeat(dsp.EST, 1))[:, 0]
        want = [2, 4, 6, 8, 10, 10, 12, 12.21, 10.21, 8.21, 6.21, 4.21, 2.21, 0.21, 0, 0]
        np.testing.assert_allclose(got, want, atol=1e-5)

    def test_differentiable_copy_equals_the_engine(self):
        rng = np.random.default_rng(4)
        B, T = 3, 12
        bands = rng.uniform(-2, 6, (B, T, 128)).astype(np.float32)
        evaluated = rng.random((B, T)) > 0.2
        sens = np.array([0.1, 0.5, 0.9])
        e0 = rng.uniform(0, 5, (B, dsp.EST)).astype(np.float32)
        x = torch.tensor(bands, requires_grad=True)
        est, _, last = dsp.torch_estimates(x, evaluated, sens, torch.from_numpy(e0))
        for b in range(B):
            ref = dsp.estimates(dsp.hop_targets(bands[b], evaluated[b], sens[b]), start=e0[b])
            np.testing.assert_allclose(est[b].detach().numpy(), ref, atol=1e-4)
        torch.testing.assert_close(last, est[:, -1])
        est.sum().backward()
        self.assertGreater(float(x.grad.abs().sum()), 0.0)

    def test_no_cut_gives_the_input_back(self):
        rng = np.random.default_rng(5)
        x = (rng.standard_normal(40000) * 0.05).astype(np.float32)
        n = len(x) // shared.HOP
        for bands in (np.zeros((n, 128), np.float32), np.full((n, 128), -3.0, np.float32)):
            y = dsp.apply_bands(x, bands, np.ones(n, bool))
            m = (n - 1) * shared.HOP
            np.testing.assert_allclose(y[:m], x[:m], atol=1e-5)

    def test_a_cut_lowers_the_frame_four_hops_earlier(self):
        rng = np.random.default_rng(6)
        x = (rng.standard_normal(48000) * 0.05).astype(np.float32)
        n = len(x) // shared.HOP
        bands = np.zeros((n, 128), np.float32)
        bands[20:] = 1.0                                   # from hop 20 on: 1 neper everywhere
        y = dsp.apply_bands(x, bands, np.ones(n, bool), sensitivity=0.0)
        # frame i covers samples (i - 1) * HOP .. (i + 1) * HOP; hop 20 lowers frame 16
        seg = slice(14 * shared.HOP, 15 * shared.HOP)        # frames 14 and 15 only: untouched
        np.testing.assert_allclose(y[seg], x[seg], atol=1e-5)
        seg = slice(15 * shared.HOP, 16 * shared.HOP)        # frame 16 overlaps: changed
        self.assertGreater(float(np.max(np.abs(y[seg] - x[seg]))), 1e-3)
        late = slice(30 * shared.HOP, 40 * shared.HOP)
        self.assertAlmostEqual(float(np.sqrt(np.mean(y[late] ** 2) / np.mean(x[late] ** 2))), np.exp(-1.0), places=3)


class Training(unittest.TestCase):
    def test_target_rule(self):
        t = np.array([0.0, 0.5, 2.0, 9.0], np.float32)
        np.testing.assert_allclose(target_rule(0.5, 1.0, t), [0, 0.5, 2.0, 4.6], rtol=1e-6)  # default: all of it
        np.testing.assert_array_equal(target_rule(0.0, 1.0, t), 0)
        np.testing.assert_array_equal(target_rule(0.7, 0.0, t), 0)
        grid = np.linspace(0, 1, 11)
        for v in t:
            by_s = [float(target_rule(s, 1.0, v)) for s in grid]
            by_r = [float(target_rule(0.5, r, v)) for r in grid]
            self.assertTrue(np.all(np.diff(by_s) >= 0) and np.all(np.diff(by_r) >= 0))

    def test_controls_cover_default_and_zero_target_extremes(self):
        rng = np.random.default_rng(7)
        d = np.array([draw_controls(rng) for _ in range(3000)])
        self.assertTrue(np.all((d >= 0) & (d <= 1)))
        self.assertGreater(np.mean((d[:, 0] == 0.5) & (d[:, 1] == 1.0)), 0.3)
        self.assertGreater(np.mean(d[:, 1] == 0.0), 0.1)
        self.assertGreater(np.mean(d[:, 0] == 0.0), 0.05)

    def test_zero_target_only_asks_for_a_margin_below_zero(self):
        target = torch.zeros(1, 2, 128)
        weight = torch.ones(1, 2, 128)
        fw = np.ones((1, 2, 128), np.float32)
        est = torch.zeros(1, 2, dsp.EST)
        below = torch.full((1, 2, 128), -1.0)
        _, band = loss_terms(below, est, target, weight, fw)
        self.assertEqual(float(band), 0.0)
        _, band = loss_terms(torch.zeros(1, 2, 128), est, target, weight, fw)
        self.assertGreater(float(band), 0.0)

    def test_signal_loss_weighs_errors_by_energy(self):
        # band 10 loud (ln 0), band 50 quiet (ln -6); target: half a neper off band 50
        rev = np.full((1, 3, 128), -8.0, np.float32)
        rev[..., 10], rev[..., 50] = 0.0, -6.0
        target = torch.zeros(1, 3, 128)
        target[..., 50] = 0.5
        inside = np.array([[True, True, False]])

        def with_cut(band, depth):
            e = torch.from_numpy(dsp.desired_estimate(target.numpy()).copy())
            e[..., :dsp.FEATURE_BINS][..., shared.BIN_BAND == band] += depth
            return e

        self.assertAlmostEqual(float(signal_loss(with_cut(50, 0.0), target, rev, inside)), 0.0, places=7)
        loud = float(signal_loss(with_cut(10, 0.5), target, rev, inside))
        quiet = float(signal_loss(with_cut(50, 0.5), target, rev, inside))
        self.assertGreater(loud, 1e3 * quiet)
        # frames outside the sequence and floor bands count for nothing
        outside = with_cut(50, 0.0)
        outside[0, 2] += 3.0
        self.assertAlmostEqual(float(signal_loss(outside, target, rev, inside)), 0.0, places=7)
        rev[..., 10] = shared.FLOOR
        self.assertAlmostEqual(float(signal_loss(with_cut(10, 0.5), target, rev, inside)), 0.0, places=7)

    def test_validation_score_leaves_late_reverb_to_the_larger_rooms(self):
        f = dict(gain=1.0, late=-4.0, dry=-0.1, zero=0.0)
        self.assertEqual(validation_score(f, "small"), 1.0)
        self.assertLess(validation_score(f, "large"), 1.0)
        self.assertLess(validation_score(dict(f, zero=0.1), "small"), 1.0)
        self.assertLess(validation_score(dict(f, dry=-0.6), "small"), 1.0)

    def test_validation_line_shows_any_cut_at_reduction_zero(self):
        # a cut of 7.5e-4 at Reduction 0 once printed as 0.0 and hid a text that changed the signal
        for zero in (7.5e-4, 3.2e-7, 0.28):
            line = json.loads(validation_line(dict(gain=1.23456, zero=zero)))
            self.assertGreater(line["zero"], 0.0)
            self.assertAlmostEqual(line["zero"] / zero, 1.0, places=2)
            self.assertEqual(line["gain"], 1.235)
        self.assertEqual(json.loads(validation_line(dict(zero=0.0)))["zero"], 0.0)

    def test_running_average_follows_the_weights_by_its_decay(self):
        from qvnn.trainloop import RunningAverage

        class Net(torch.nn.Module):
            def __init__(self):
                super().__init__()
                self.w = torch.nn.Parameter(torch.zeros(3))
                self.register_buffer("steps", torch.zeros((), dtype=torch.int64))
        model = Net()
        avg = RunningAverage(model, Net(), 0.9)
        with torch.no_grad():
            model.w.fill_(1.0)
            model.steps.fill_(5)
        avg.update()
        avg.update()
        np.testing.assert_allclose(avg.net.w.detach().numpy(), 1.0 - 0.9 ** 2, rtol=1e-6)
        self.assertEqual(int(avg.net.steps), 5)                    # not averaged: copied
        self.assertEqual(float(model.w[0]), 1.0)                   # the trained weights are left alone
        resumed = RunningAverage(model, Net(), 0.9, saved=avg.net.state_dict())
        np.testing.assert_allclose(resumed.net.w.detach().numpy(), 1.0 - 0.9 ** 2, rtol=1e-6)


class FavouredDraws(unittest.TestCase):
    """Lanes weighted towards rooms of chosen kinds, read from the streams' own room records."""

    @classmethod
    def setUpClass(cls):
        from brisquelpro.train import Stream
        cls.tmp = tempfile.TemporaryDirectory()
        hop = shared.HOP

        def stream(name, room_class, rooms, late_db):
            # rooms (cls, kind, rt60, first hop, hops), 10 silent hops between; late_db: reverberant band
            # energy beyond the dry reference, per room, relative to it
            n = rooms[-1][3] + rooms[-1][4] + 10
            feats = np.full((n, 128), shared.FLOOR, np.float32)
            dry = np.full((n, 128), shared.FLOOR, np.float32)
            recs = []
            for (c, kind, rt60, a, h), db in zip(rooms, late_db):
                dry[a:a + h] = -2.0
                feats[a:a + h] = -2.0 + 0.5 * np.log(1.0 + 10 ** (db / 10))
                recs.append(dict(cls=c, kind=kind, rt60=rt60, start=a * hop, length=h * hop))
            path = os.path.join(cls.tmp.name, name)
            np.savez(path, feats=feats, dry=dry.astype(np.float16), silent=np.all(feats <= shared.FLOOR, axis=-1),
                     rate=48000, room_class=room_class, rooms=json.dumps(recs))
            return Stream(path)

        cls.medium = stream("medium_000.npz", "medium",
                            [("medium", "schroeder", 0.6, 0, 300),      # late-dominated: favoured
                             ("medium", "schroeder", 0.6, 310, 300),    # early-dominated
                             ("medium", "shoebox", 0.6, 620, 300),      # other kind
                             ("dry", "dry", 0.0, 930, 300)], [6.0, -6.0, 6.0, -60.0])
        cls.large = stream("large_000.npz", "large",
                           [("large", "fdn", 1.2, 0, 200), ("large", "fdn", 1.2, 210, 40)], [3.0, 3.0])
        cls.streams = [cls.medium, cls.large]
        cls.segs = favoured_segments(cls.streams, ["schroeder", "fdn"], ["medium", "large"], 0.4, 0.0, 68)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_favoured_rooms_by_kind_class_rt60_ratio_and_length(self):
        self.assertEqual(self.segs, [(0, 0, 300), (1, 0, 200)])     # the 40-hop fdn room is too short
        self.assertEqual(favoured_segments(self.streams, ["schroeder"], ["medium"], 0.8, 0.0, 68), [])
        self.assertEqual(favoured_segments(self.streams, ["schroeder"], ["medium"], 0.4, 10.0, 68),
                         [(0, 0, 300), (0, 310, 610)])

    def test_lanes_stay_inside_their_room_and_plain_draws_keep_to_the_own_streams(self):
        for share in (1.0, 0.0, 0.4):
            lanes = FavouredLanes(self.streams, [0], self.segs, share, 8, 32, dsp.LOOK_AHEAD,
                                  np.random.default_rng(11), draw=draw_controls, rule=target_rule)
            favoured = plain = 0
            for _ in range(300):
                lanes.next_batch()
                for ln in lanes.lane:                    # each has just read hops pos - 32 .. pos
                    self.assertLessEqual(ln["pos"], ln["end"])
                    self.assertGreaterEqual(ln["pos"] - 32, ln["start"])
                    first = ln["pos"] == ln["start"] + 32
                    if ln["end"] != self.streams[ln["k"]].n:
                        seg = [(k, a, b) for k, a, b in self.segs if k == ln["k"] and a <= ln["start"] < b]
                        self.assertEqual([s[2] for s in seg], [ln["end"]])   # read only inside its room
                        favoured += first
                    else:
                        self.assertEqual(ln["k"], 0)                         # the large stream: favoured only
                        plain += first
            if share == 1.0:
                self.assertEqual(plain, 0)
            elif share == 0.0:
                self.assertEqual(favoured, 0)
            else:
                self.assertAlmostEqual(favoured / (favoured + plain), 0.4, delta=0.12)


class Export(unittest.TestCase):
    def test_room_text_and_references(self):
        torch.manual_seed(3)
        m = build()
        with tempfile.TemporaryDirectory() as d:
            path = export_room("medium", m, os.path.join(d, "models"), os.path.join(d, "refs"))
            self.assertEqual(os.path.basename(path), "medium.json")
            with open(path) as f:
                text = f.read()
            self.assertNotIn('"tests"', text)
            with open(os.path.join(d, "refs", "medium.json")) as f:
                refs = json.load(f)
            self.assertEqual(refs["name"], "medium")
            back = load_text(path)
            controls = []
            for case in refs["cases"]:
                ins = [torch.tensor(v, dtype=torch.float32) for v in case["inputs"]]
                controls.append((round(float(ins[1]), 3), round(float(ins[2]), 3)))
                outs = back(ins[0].reshape(1, 5, 128), ins[1].reshape(1, 1, 1), ins[2].reshape(1, 1, 1),
                            ins[3].reshape(1, 128), ins[4].reshape(1, 192))
                for y, e in zip(outs, case["outputs"]):
                    np.testing.assert_allclose(y.detach().numpy().reshape(-1), e, atol=2e-5)
            self.assertEqual(controls, [(0.5, 1.0), (1.0, 0.5), (0.2, 0.0)])   # Brisquel's control range


if __name__ == "__main__":
    unittest.main()
