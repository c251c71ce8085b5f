#!/usr/bin/python3
"""Seconds-long checks of the impulse network's pipeline (CTest `training_drevnik`):

- the holder schedule: a fresh holder rests on silence, rests from the tenth silent frame on,
  and its rows before the first frame are floor rows;
- the target: zero without impulses, large on a click, scaled monotonically by sensitivity;
- the time-parallel trainer (qvnn.sequence.unroll) computes what the hop-by-hop holder computes;
- the trainer's paired lanes differ only in sensitivity, the loss depends on the sensitivity
  (an output that ignores it is penalised, the order of a pair's cuts is checked) and the
  boosted steps reach only the sensitivity's kernel rows;
- onsets of what should stay (speech starting): only they are marked, a deeper cut there costs
  more with the onset weight, and the onset draws start lanes shortly before them;
- the checkpoint score: no reduction scores zero, the ideal target well, a sensitivity sweep
  that falls or a sensitivity that changes nothing costs and cutting clean speech disqualifies; the network run in chunks of hops
  gives what one run gives; the watcher of a running trainer scores every copy of its checkpoint
  once, oldest first, and keeps the best;
- given the render tool (`test_drevnik.py <qv_drevnik_render>`), the Python path agrees with the
  plug-in: the holder's input features and sensitivity, the engine's per-bin reductions and the
  output, with the committed network.

    /usr/bin/python3 training/drevnik/test_drevnik.py [build/tools/drevnik_render/qv_drevnik_render]
"""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
# the training modules re-execute the process on first import to run on OpenBLAS; doing it here,
# before the render tool's path is taken off the command line, keeps that path for the new process
# (otherwise the comparison with the plug-in was silently skipped)
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import os  # noqa: E402
import subprocess  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
import unittest  # noqa: E402

import numpy as np  # noqa: E402
import torch  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))

from drevnik import dsp  # noqa: E402
from drevnik.dataset import MAX_TARGET  # noqa: E402
from drevnik.dataset import gain_of_sensitivity  # noqa: E402
from synth.levels import rms  # noqa: E402
from qvnn import architectures as A  # noqa: E402
from qvnn import export as qx  # noqa: E402
from qvnn.sequence import unroll  # noqa: E402

ENGINE = None
MODEL = os.path.join(ROOT, "models", "drevnik", "base_model.json")


def decaying_clicks(n, seed):
    """25 clicks of either sign decaying over 40 samples, at random places (the impulses to remove)."""
    v = np.zeros(n)
    rng = np.random.default_rng(seed)
    for at in rng.integers(1000, n - 100, 25):
        v[at:at + 40] += 0.4 * np.exp(-np.arange(40) / 8.0) * rng.choice([-1, 1])
    return v


def test_signal(seconds=4.0, seed=3):
    """Harmonic syllables with pauses, clicks, a stretch of digital silence, low noise."""
    rng = np.random.default_rng(seed)
    n = int(seconds * dsp.RATE)
    t = np.arange(n) / dsp.RATE
    x = 1e-4 * rng.standard_normal(n)
    for at in np.arange(0.2, seconds - 0.5, 0.6):
        i, ln = int(at * dsp.RATE), int(0.3 * dsp.RATE)
        f0 = rng.uniform(100, 200)
        env = np.sin(np.pi * np.arange(ln) / ln) ** 2
        x[i:i + ln] += 0.1 * env * sum(np.sin(2 * np.pi * f0 * h * t[:ln]) / h for h in range(1, 20))
    for at in rng.uniform(0.1, seconds - 0.1, 12):
        i = int(at * dsp.RATE)
        x[i:i + 30] += 0.5 * np.exp(-np.arange(30) / 6.0) * rng.choice([-1, 1])
    x[int(1.5 * dsp.RATE):int(2.0 * dsp.RATE)] = 0.0
    return x.astype(np.float32)


class Schedule(unittest.TestCase):
    def test_rests_on_silence_and_fills_floor_rows(self):
        silent = np.array([1] * 3 + [0] * 5 + [1] * 12 + [0] * 2, bool)
        evaluate, reset, idx = dsp.holder_schedule(silent)
        self.assertFalse(evaluate[:3].any())            # a fresh holder counts ten silent frames
        self.assertTrue(evaluate[3:8].all())
        self.assertTrue(evaluate[8:17].all())           # nine silent frames still run
        self.assertFalse(evaluate[17:20].any())         # from the tenth on it rests
        self.assertTrue(reset[3] and reset[20] and not reset[4])
        feats = np.zeros((len(silent), dsp.BANDS), np.float32)
        rows = dsp.frame_inputs(feats, idx)
        self.assertTrue(np.all(rows[0, :2] == dsp.FLOOR) and np.all(rows[1, 0] == dsp.FLOOR))
        self.assertTrue(np.all(rows[2] == 0.0))


class Target(unittest.TestCase):
    def test_zero_without_impulses_large_on_clicks(self):
        from drevnik.evaluate import ideal_bands
        x = test_signal()
        keep = x.copy()
        clicks = np.zeros_like(x)
        clicks[48000:48030] = 0.5
        t0 = ideal_bands(keep, keep)(np.zeros((200, 3, 128)), None, None)
        self.assertEqual(float(np.abs(t0).max()), 0.0)
        t1 = ideal_bands(keep, keep + clicks)(np.zeros((200, 3, 128)), None, None)
        self.assertGreater(t1[47:51].max(), 2.0)       # hop t carries frame t - 1's target
        self.assertLessEqual(t1.max(), MAX_TARGET * gain_of_sensitivity(0.5) + 1e-6)
        gains = [gain_of_sensitivity(s) for s in (0.0, 0.25, 0.5, 0.75, 1.0)]
        self.assertTrue(all(a < b for a, b in zip(gains, gains[1:])))
        self.assertEqual(gain_of_sensitivity(0.5), 1.0)

    def test_scaled_target_puts_the_depth_above_the_default_only_where_impulses_rule(self):
        from drevnik.dataset import scaled_target
        t = np.array([0.0, 0.3, 0.6, 0.9, 1.2, 3.0])
        g = gain_of_sensitivity
        # (sensitivity, extra_from, at_zero, expected)
        cases = [(1.0, 0.0, 0.1, g(1.0) * t),                              # every band, as before
                 (0.75, 0.0, 0.1, g(0.75) * t),
                 (1.0, 0.6, 0.1, t * np.array([1, 1, 1, 1 + 0.5 * (g(1.0) - 1), g(1.0), g(1.0)])),
                 (0.75, 0.6, 0.1, t * np.array([1, 1, 1, 1 + 0.5 * (g(0.75) - 1), g(0.75), g(0.75)])),
                 (0.5, 0.6, 0.1, t),                                      # the default is the ideal
                 (0.25, 0.6, 0.1, g(0.25) * t),                           # below it, every band alike
                 (0.0, 0.6, 0.1, 0.1 * t),
                 (0.0, 0.0, 0.05, 0.05 * t),                              # a gentler sensitivity 0
                 (0.25, 0.0, 0.05, 0.525 * t),
                 (0.5, 0.0, 0.05, t)]
        for s, extra_from, at_zero, expected in cases:
            np.testing.assert_allclose(scaled_target(t, s, 1.0, extra_from, at_zero), expected, atol=1e-12,
                                       err_msg="s %.2f from %.2f at zero %.2f" % (s, extra_from, at_zero))
        self.assertAlmostEqual(gain_of_sensitivity(0.0), 0.1, places=12)   # the evaluation's curve unchanged
        self.assertAlmostEqual(gain_of_sensitivity(0.25), 0.55, places=12)
        # the target still rises with the sensitivity in every band
        for extra_from in (0.0, 0.6):
            rows = np.array([scaled_target(t, s, 1.0, extra_from, 0.05) for s in np.linspace(0, 1, 21)])
            self.assertTrue(np.all(np.diff(rows, axis=0) >= -1e-12))


class Trainer(unittest.TestCase):
    def test_unroll_matches_hop_by_hop(self):
        torch.manual_seed(0)
        model = A.noise_model().eval().double()
        _, _, f, silent = dsp.features(test_signal(1.5))
        evaluate, reset, idx = dsp.holder_schedule(silent)
        rows = dsp.frame_inputs(f, idx)[:30].astype(np.float64)
        n = len(rows)
        s = torch.full((1, n, 1, 1), 0.6, dtype=torch.float64)
        with torch.no_grad():
            outs, _ = unroll(model, [torch.from_numpy(rows[None]), s, torch.zeros(1, 128, dtype=torch.float64),
                                     torch.zeros(1, 256, dtype=torch.float64)], [2, 3], [1, 2],
                             torch.from_numpy(reset[None, :n].astype(np.float64)))
            h1, h2 = torch.zeros(1, 128, dtype=torch.float64), torch.zeros(1, 256, dtype=torch.float64)
            for t in range(n):
                if reset[t]:
                    h1, h2 = torch.zeros_like(h1), torch.zeros_like(h2)
                y, h1, h2 = model(torch.from_numpy(rows[t][None]), s[:, t], h1, h2)
                np.testing.assert_allclose(outs[0][0, t].numpy(), y[0].numpy(), atol=1e-9)


class SensitivityInTheLoss(unittest.TestCase):
    """The trainer's lanes come in pairs that differ only in sensitivity, and the loss cannot be
    met by an output that ignores the sensitivity."""

    @classmethod
    def setUpClass(cls):
        from drevnik.dataset import stream_arrays
        from drevnik.train import Lanes, Stream
        keep = test_signal(3.0, seed=5).astype(np.float64)
        v = decaying_clicks(len(keep), seed=1)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "s.npz")
            np.savez(path, **stream_arrays(keep, v))
            stream = Stream(path)
        cls.batch = Lanes([stream], 8, 48, np.random.default_rng(2), default_share=0.0, pairs=True).next_batch()

    def test_pairs_share_their_input_and_differ_in_sensitivity(self):
        b = self.batch
        self.assertTrue(torch.equal(b["x"][0::2], b["x"][1::2]))
        self.assertTrue(torch.equal(b["weight"][0::2], b["weight"][1::2]))
        ds = (b["s"][0::2] - b["s"][1::2]).abs()
        self.assertGreaterEqual(float(ds.min()), 0.2 - 1e-6)
        np.testing.assert_allclose(b["sens"][:, 0, 0, 0].numpy(), 0.35 + 0.5 * b["s"].numpy(), atol=1e-6)
        hi_first = (b["s"][0::2] > b["s"][1::2])[:, None, None]
        hi = torch.where(hi_first, b["target"][0::2], b["target"][1::2])
        lo = torch.where(hi_first, b["target"][1::2], b["target"][0::2])
        cut = b["raw"][0::2] > 0.05
        self.assertGreater(int(cut.sum()), 20)
        self.assertTrue(bool(torch.all(hi[cut] > lo[cut])))

    def test_loss_depends_on_the_sensitivity(self):
        from drevnik.train import losses
        b = self.batch
        right, parts = losses(b["target"].clone(), b)
        self.assertAlmostEqual(right.item(), 0.0, places=9)
        ignoring, _ = losses(b["raw"].clone(), b)           # the default's answer at every sensitivity
        self.assertGreater(ignoring.item(), 0.01)
        swapped = torch.empty_like(b["target"])
        swapped[0::2], swapped[1::2] = b["target"][1::2], b["target"][0::2]
        _, parts = losses(swapped, b)
        self.assertGreater(parts["order"], 0.0)              # the lower sensitivity cutting deeper costs
        model = A.noise_model()
        sens = b["sens"].clone().requires_grad_(True)
        from drevnik.train import forward
        out, _ = forward(model, dict(b, sens=sens), torch.zeros(8, 128), torch.zeros(8, 256))
        losses(out, b)[0].backward()
        self.assertGreater(float(sens.grad.abs().sum()), 0.0)

    def test_sparing_term_charges_only_depth_beyond_the_targets_difference(self):
        from drevnik.train import losses
        b = self.batch
        hi_first = (b["s"][0::2] > b["s"][1::2])[:, None, None]
        little = b["raw"][0::2] <= 0.35
        self.assertGreater(int(little.sum()), 20)
        _, parts = losses(b["target"].clone(), b, spare_weight=1.0, spare_below=0.35)
        self.assertAlmostEqual(parts["spare"], 0.0, places=9)     # the targets' own spread is free

        def deeper(lane_hi, lane_lo):
            out = b["target"].clone()
            out[0::2] += torch.where(hi_first, lane_hi, lane_lo)
            out[1::2] += torch.where(hi_first, lane_lo, lane_hi)
            return losses(out, b, spare_weight=1.0, spare_below=0.35)[1]["spare"]
        extra = torch.full_like(b["target"][0::2], 0.3)
        self.assertGreater(deeper(extra, 0 * extra), 0.01)      # the higher one cutting speech deeper costs
        self.assertAlmostEqual(deeper(0 * extra, extra), 0.0, places=9)   # the lower one's excess is not its business
        # it moves only the higher lane: the lower one cutting more must not be a way to meet it
        out = b["target"].clone()
        out[0::2] += torch.where(hi_first, extra, 0 * extra)
        out[1::2] += torch.where(hi_first, 0 * extra, extra)
        out.requires_grad_()
        _, parts = losses(out, b, spare_weight=1.0, spare_below=0.35)
        self.assertGreater(parts["spare"], 0.0)
        losses(out, b, spare_weight=1.0, spare_below=0.35)[0].backward()
        mse_only = out.detach().clone().requires_grad_()
        losses(mse_only, b)[0].backward()
        spare_grad = out.grad - mse_only.grad
        lane_hi = torch.where(hi_first, spare_grad[0::2], spare_grad[1::2])
        lane_lo = torch.where(hi_first, spare_grad[1::2], spare_grad[0::2])
        self.assertGreater(float(lane_hi.abs().sum()), 0.0)
        self.assertEqual(float(lane_lo.abs().sum()), 0.0)
        # with the first round's threshold only bands with (almost) nothing to cut are watched
        _, parts = losses(b["target"].clone(), b, spare_weight=1.0)
        self.assertAlmostEqual(parts["spare"], 0.0, places=9)

    def test_error_energy_is_speech_lost_plus_impulse_kept(self):
        from drevnik.train import DEFAULT_CAP, error_energy
        # (power that stays K, impulse power I, cut r in nepers): K (1 - e^-r)^2 + I e^-2r, the
        # cut floored at 0 and capped at the default maximum
        cases = [(1.0, 0.0, 0.0), (1.0, 3.0, 0.0), (1.0, 3.0, 0.5 * np.log(4.0)), (0.2, 5.0, 0.9),
                 (1.0, 0.0, 0.4), (1.0, 8.0, -0.7), (0.5, 100.0, 3.0)]
        k = torch.tensor([c[0] for c in cases], dtype=torch.float64)
        i = torch.tensor([c[1] for c in cases], dtype=torch.float64)
        r = torch.tensor([c[2] for c in cases], dtype=torch.float64)
        batch = dict(mixlog=(0.5 * torch.log(k + i)).view(1, 1, -1), raw=(0.5 * torch.log((k + i) / k)).view(1, 1, -1))
        e_all = []
        for n in range(len(cases)):
            one = torch.zeros(len(cases), dtype=torch.float64)
            one[n] = 1.0
            masked = dict(mixlog=torch.where(one.bool(), batch["mixlog"], torch.full_like(batch["mixlog"], -60.0)),
                          raw=batch["raw"] * one)
            e, i_sum, k_sum = error_energy(r.view(1, 1, -1), masked)
            e_all.append(float(e))
            self.assertAlmostEqual(float(i_sum), cases[n][1], places=6)
            self.assertAlmostEqual(float(k_sum), cases[n][0], places=6)
        g = torch.exp(-r.clamp(0.0, DEFAULT_CAP))
        expected = k * (1 - g) ** 2 + i * g ** 2
        np.testing.assert_allclose(e_all, expected.numpy(), rtol=1e-6, atol=1e-12)
        # the ideal cut of I = 3K halves the amplitude: a quarter of K lost, a quarter of I kept
        self.assertAlmostEqual(e_all[2], 1.0, places=6)

    def test_drop_term_charges_the_higher_sensitivity_for_leaving_more_error(self):
        from drevnik.train import error_energy, losses
        b = self.batch
        hi_first = (b["s"][0::2] > b["s"][1::2])[:, None, None]
        _, i, k = error_energy(b["target"], b)
        self.assertTrue(bool(torch.all(i[0::2] >= 0.03 * k[0::2])))   # every chunk holds clicks

        def with_extra(lane_hi, lane_lo):
            out = b["target"].clone()
            out[0::2] += torch.where(hi_first, lane_hi, lane_lo)
            out[1::2] += torch.where(hi_first, lane_lo, lane_hi)
            return out
        # the targets of two sensitivities: the higher one takes more impulse than speech
        _, parts = losses(b["target"].clone(), b, drop_weight=1.0)
        self.assertAlmostEqual(parts["drop"], 0.0, places=9)
        speech_bands = (b["raw"][0::2] < 0.02).float()
        extra = 1.5 * speech_bands
        _, parts = losses(with_extra(extra, 0 * extra), b, drop_weight=1.0)
        self.assertGreater(parts["drop"], 0.01)                         # cutting speech deeper costs
        _, parts = losses(with_extra(0 * extra, extra), b, drop_weight=1.0)
        self.assertAlmostEqual(parts["drop"], 0.0, places=9)             # the lower one's loss is not its business
        out = with_extra(extra, 0 * extra).requires_grad_()
        losses(out, b, drop_weight=1.0)[0].backward()
        mse_only = out.detach().clone().requires_grad_()
        losses(mse_only, b)[0].backward()
        grad = out.grad - mse_only.grad
        self.assertGreater(float(torch.where(hi_first, grad[0::2], grad[1::2]).abs().sum()), 0.0)
        self.assertEqual(float(torch.where(hi_first, grad[1::2], grad[0::2]).abs().sum()), 0.0)

    def test_drop_top_weighs_only_the_pairs_whose_higher_sensitivity_is_above_75(self):
        from drevnik.train import losses
        b = dict(self.batch, s=torch.tensor([0.2, 0.5, 0.9, 0.6, 0.3, 0.8, 0.1, 0.4]))
        hi_first = (b["s"][0::2] > b["s"][1::2])[:, None, None]
        extra = 1.5 * (b["raw"][0::2] < 0.02).float()
        # both lanes of a pair at the same cut leave the same error: only the extra is charged
        out = b["raw"].clone()
        out[0::2] += torch.where(hi_first, extra, 0 * extra)
        out[1::2] += torch.where(hi_first, 0 * extra, extra)

        def drop(pairs, top):
            mask = torch.zeros(4, 1, 1)
            mask[list(pairs)] = 1.0
            o = b["raw"] + (out - b["raw"]) * mask.repeat_interleave(2, 0)
            return losses(o, b, drop_weight=1.0, drop_top=top)[1]["drop"]
        # pairs 1 and 2 reach above 0.75 (0.9 / 0.6, 0.3 / 0.8), pairs 0 and 3 do not
        for pairs, factor in (((1,), 3.0), ((2,), 3.0), ((0,), 1.0), ((3,), 1.0), ((0, 1, 2, 3), None)):
            plain, weighted = drop(pairs, 1.0), drop(pairs, 3.0)
            self.assertGreater(plain, 0.001)
            if factor is None:
                self.assertAlmostEqual(weighted, plain + 2.0 * (drop((1,), 1.0) + drop((2,), 1.0)), places=6)
            else:
                self.assertAlmostEqual(weighted, factor * plain, places=6)

    def test_level_row_boost_multiplies_only_the_sensitivity_rows(self):
        from drevnik.train import LevelRowBoost, level_rows
        torch.manual_seed(3)
        model = A.noise_model()
        opt = torch.optim.SGD(model.parameters(), lr=0.1)
        before = [k.detach().clone() for k in level_rows(model)]
        for k in level_rows(model):
            k.grad = torch.ones_like(k)
        boost = LevelRowBoost(model, 10.0)
        boost.snapshot()
        opt.step()
        boost.apply()
        for k, b0 in zip(level_rows(model), before):
            np.testing.assert_allclose((k.detach() - b0)[-1].numpy(), -1.0, rtol=1e-5)
            np.testing.assert_allclose((k.detach() - b0)[:-1].numpy(), -0.1, rtol=1e-5)


class Clunks(unittest.TestCase):
    def test_clunks_hold_past_a_frame_and_their_streams_get_the_asked_share_of_draws(self):
        from drevnik import dataset as D
        from drevnik.train import Lanes, Stream
        rng = np.random.default_rng(8)
        held = []
        for _ in range(40):
            ev = D._clunk_event(rng)
            e = np.cumsum(ev ** 2) / np.sum(ev ** 2)
            held.append((np.searchsorted(e, 0.9) - np.searchsorted(e, 0.1)) / D.RATE)
        # the click and key kinds spend 90 % of their energy within a few ms; clunks hold for tens
        self.assertGreater(np.median(held), 0.03)
        self.assertLess(max(held), 0.36)
        keep = test_signal(2.0, seed=6).astype(np.float64)
        v = decaying_clicks(len(keep), seed=2)
        with tempfile.TemporaryDirectory() as d:
            paths = [os.path.join(d, n) for n in ("stream_000.npz", "stream_001.npz", "stream_002.npz", "clunk_000.npz")]
            for path in paths:
                np.savez(path, **D.stream_arrays(keep, v))
            streams = [Stream(path) for path in paths]
        for share, want in ((0.0, 0.25), (0.6, 0.6)):
            lanes = Lanes(streams, 2, 16, np.random.default_rng(3), clunk_share=share)
            draws = [streams[lanes._fresh()["k"]].clunk for _ in range(4000)]
            self.assertAlmostEqual(np.mean(draws), want, delta=0.03)



class FadedBackgroundsAndMachines(unittest.TestCase):
    def test_backgrounds_fade_in_only_when_asked(self):
        from drevnik import dataset as D
        was = D.BACKGROUND_FADE
        try:
            for fade in (None, (0.5, 2.0)):
                D.BACKGROUND_FADE = fade
                for seed in range(6):
                    keep, v, names = D.mix(np.random.default_rng(seed), None, -20.0, None, 0.0, speech=False,
                                           seconds=3.0)
                    head = rms(keep[:int(0.02 * D.RATE)])
                    tail = rms(keep[int(2.0 * D.RATE):])
                    if fade is None:
                        self.assertGreater(head, 0.5 * tail, names)
                    else:
                        # a raised cosine of 0.5-2 s: nearly nothing in the first 20 ms, all of it after 2 s
                        self.assertLess(head, 0.02 * tail, names)
                        self.assertAlmostEqual(rms(keep[int(2.0 * D.RATE):int(2.5 * D.RATE)]) / tail, 1.0, delta=0.25)
        finally:
            D.BACKGROUND_FADE = was

    def test_machines_hold_with_strokes_that_repeat_steadily(self):
        from drevnik import dataset as D
        periodic = 0
        for seed in range(16):
            y = D.machinery(np.random.default_rng(seed), 4 * D.RATE)
            self.assertAlmostEqual(rms(y), 1.0, places=6)
            p = np.mean(y[:len(y) // 480 * 480].reshape(-1, 480) ** 2, axis=1)
            # it runs throughout: no 10 ms under 20 dB below the mean power
            self.assertGreater(np.min(p), 0.01)
            e = np.log(p) - np.mean(np.log(p))
            ac = np.correlate(e, e, "full")[len(e) - 1:] / np.sum(e * e)
            # a stroke every 0.12-1.4 s makes the level's autocorrelation peak at its period
            periodic += np.max(ac[12:144]) > 0.45
        # most machines strike a steady stroke (the rest only run)
        self.assertGreaterEqual(periodic, 7)

class OnsetsOfWhatStays(unittest.TestCase):
    """A syllable starting over a quiet hiss, a softer one over a louder hiss that fades in and
    loud clicks over the quiet hiss alone: only the syllables' starts are onsets of what stays,
    the one over the quiet hiss at full weight (the hiss fading in less); a deeper cut than the
    target costs more there and only there, and the onset draws start a lane shortly before the
    strong onset."""

    @classmethod
    def setUpClass(cls):
        from drevnik.dataset import stream_arrays
        from drevnik.train import Stream
        rng = np.random.default_rng(4)
        n = int(3.0 * dsp.RATE)
        t = np.arange(n) / dsp.RATE
        keep = 1e-4 * rng.standard_normal(n)
        fade = np.clip((t - 1.5) / 0.6, 0.0, 1.0)
        keep += 3e-2 * np.sin(0.5 * np.pi * fade) ** 2 * rng.standard_normal(n)
        cls.starts = (1.0, 2.3)
        for at, a in zip(cls.starts, (0.1, 0.05)):
            i, ln = int(at * dsp.RATE), int(0.3 * dsp.RATE)
            keep[i:i + ln] += a * sum(np.sin(2 * np.pi * 150 * h * t[:ln]) / h for h in range(1, 20))
        v = np.zeros(n)
        for at in (0.3, 0.5, 0.7):
            i = int(at * dsp.RATE)
            v[i:i + 40] += 0.9 * np.exp(-np.arange(40) / 8.0)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "stream_000.npz")
            np.savez(path, **stream_arrays(keep, v))
            cls.stream = Stream(path)

    def frame(self, seconds):
        return int(seconds * dsp.RATE / dsp.HOP)

    def test_only_starts_of_what_stays_are_onsets_weighted_by_their_rise(self):
        from drevnik.train import ONSET_HOPS
        w, strong = self.stream.onset, self.stream.onset_frames
        loud, soft = self.frame(self.starts[0]), self.frame(self.starts[1])
        # the syllable over the quiet hiss rises by far more than 24 dB: one strong onset, full weight
        self.assertEqual(len(strong), 1)
        self.assertLessEqual(abs(int(strong[0]) - loud), 2)
        self.assertEqual(float(w[strong[0]:strong[0] + ONSET_HOPS].min()), 1.0)
        self.assertEqual(float(w[strong[0] - 1]), 1.0)
        # over the louder hiss the softer syllable rises less: some weight, not all of it
        near = w[soft - 3:soft + 6]
        self.assertGreater(float(near.max()), 0.0)
        self.assertLess(float(near.max()), 1.0)
        # the clicks over the hiss alone are no onsets; the louder hiss fading in weighs less than full
        self.assertEqual(float(w[self.frame(0.2):loud - 3].max()), 0.0)
        self.assertEqual(float(w[strong[0] + ONSET_HOPS:self.frame(1.5)].max()), 0.0)
        self.assertLess(float(w[self.frame(1.5):soft - 3].max()), 1.0)

    def test_over_cut_costs_more_only_around_onsets(self):
        from drevnik.train import Lanes, losses
        lanes = Lanes([self.stream], 2, 48, np.random.default_rng(1), default_share=1.0, pairs=False, onset_draw=1.0)
        b = lanes.next_batch()
        on = b["onset"] > 0
        self.assertTrue(bool(on.any()) and not bool(on.all()))
        for where, dearer in ((on, True), (~on, False)):
            out = b["target"].clone()
            out[where] += 0.5            # a deeper cut than asked on those hops, every band
            plain = losses(out, b)[1]["mse"]
            weighted = losses(out, b, onset_weight=6.0)[1]["mse"]
            if dearer:
                self.assertGreater(weighted, 1.5 * plain)
            else:
                self.assertAlmostEqual(weighted, plain, places=9)
        # a shallower cut than asked costs the same with or without the onset weight
        out = b["target"] - 0.5
        self.assertAlmostEqual(losses(out, b)[1]["mse"], losses(out, b, onset_weight=6.0)[1]["mse"], places=9)

    def test_onset_draws_start_shortly_before_a_strong_onset(self):
        from drevnik.train import Lanes
        onset = int(self.stream.onset_frames[0])
        for share in (1.0, 0.0):
            lanes = Lanes([self.stream], 2, 48, np.random.default_rng(5), onset_draw=share)
            before = [onset - lanes._fresh()["start"] for _ in range(400)]
            if share:
                self.assertTrue(all(16 <= d <= 48 for d in before))
            else:
                self.assertGreater(np.mean([d < 0 for d in before]), 0.2)    # starts after the onset too


class CheckpointScore(unittest.TestCase):
    """The score that picks the trainer's checkpoint: what the path makes of a network's bands."""

    @classmethod
    def setUpClass(cls):
        from drevnik.score import Clip, Scorer
        keep = test_signal(3.0, seed=8).astype(np.float64)
        v = decaying_clicks(len(keep), seed=4)
        cls.imp = Clip((keep + v).astype(np.float32), keep.astype(np.float32), dict(case="impulse", sir=5))
        clean = test_signal(2.0, seed=9)
        cls.scorer = Scorer(clips=[cls.imp, Clip(clean, clean, dict(case="clean"))], formula="old")
        from drevnik.evaluate import ideal_bands
        cls.ideal = {s: ideal_bands(keep, keep + v, s)(cls.imp.rows, None, None) for s in (0, 25, 50, 75, 100)}

    def score_with(self, bands_of):
        self.scorer.network_bands = lambda model, sens: {(id(c), s): bands_of(c, s) for c in self.scorer.clips
                                                         for s in sens}
        return self.scorer.score(None)

    def test_no_reduction_scores_nothing_and_the_ideal_scores_well(self):
        r = self.score_with(lambda c, s: np.zeros((len(c.rows), dsp.BANDS), np.float32))
        for key in ("sisdr12", "sisdr80", "drop12", "drop80", "clean_level", "clean_lsd"):
            self.assertAlmostEqual(r[key], 0.0, places=3, msg=key)
        self.assertLessEqual(r["score"], 0.0)
        r = self.score_with(lambda c, s: self.ideal[s] if c is self.imp else np.zeros((len(c.rows), dsp.BANDS)))
        self.assertGreater(r["sisdr12"], 3.0)
        self.assertGreater(r["sisdr80"], r["sisdr12"])             # deeper maximum, more of the clicks gone
        self.assertGreater(r["drop12"], 3.0)
        self.assertGreater(r["sweep"][4], r["sweep"][0])

    def test_falling_or_flat_sweeps_cost_and_cut_speech_disqualifies(self):
        good = self.score_with(lambda c, s: self.ideal[s] if c is self.imp else np.zeros((len(c.rows), dsp.BANDS)))
        fall = self.score_with(lambda c, s: self.ideal[50] if c is self.imp and s < 100
                               else np.zeros((len(c.rows), dsp.BANDS)))
        drop = fall["sweep"][3] - fall["sweep"][4]
        self.assertGreater(drop, 2.0)
        self.assertAlmostEqual(fall["sisdr12"], good["sisdr12"], places=6)   # the same at the default
        # the clip is an SIR 5 dB one: its fall counts in the sweep over all clips and again in
        # the SIR 5 dB sweep the evaluation reports
        self.assertEqual(fall["sweep5"], fall["sweep"])
        self.assertLessEqual(fall["score"], good["score"] - 4 * drop)
        # a sensitivity that changes nothing is not heard: it costs too
        flat = self.score_with(lambda c, s: self.ideal[50] if c is self.imp else np.zeros((len(c.rows), dsp.BANDS)))
        self.assertAlmostEqual(flat["removed"][0], flat["removed"][4], places=9)
        self.assertLess(flat["score"], flat["sisdr12"] + flat["sisdr80"] + flat["drop12"] - 2.9)
        cutting = self.score_with(lambda c, s: np.full((len(c.rows), dsp.BANDS), 0.3 if c is not self.imp else 0.0,
                                                       np.float32))
        self.assertLess(cutting["clean_level"], -0.3)
        self.assertLess(cutting["score"], -9.0)

    def test_per_clip_sweep_holds_each_clips_steps_and_the_step_table_finds_the_fall(self):
        from drevnik import compare
        fall = self.score_with(lambda c, s: self.ideal[50] if c is self.imp and s < 100
                               else np.zeros((len(c.rows), dsp.BANDS)))
        clips = fall["clips"]
        self.assertEqual(clips["kind"], [None])
        # one impulse clip: its own sweep is the set's sweep, its level removed the set's
        np.testing.assert_allclose(clips["sweep"][0], fall["sweep"], atol=1e-9)
        np.testing.assert_allclose(clips["removed"][0], fall["removed"], atol=1e-9)
        # two copies of the clip, the second falling less at the top: the steps are per clip
        two = dict(source="two", clips=dict(sir=[5, 5], kind=["clicks", "clicks"],
                                            sweep=[clips["sweep"][0], clips["sweep"][0][:4] + [clips["sweep"][0][3] - 0.5]],
                                            removed=[clips["removed"][0], clips["removed"][0]]))
        st = compare.steps(two)
        self.assertEqual(st.shape, (2, 4))
        self.assertAlmostEqual(st[1, 3], -0.5, places=9)
        self.assertLess(st[0, 3], -2.0)
        lines = compare.step_table(two)
        clicks = [ln for ln in lines if ln.split()[:2] == ["sweep", "clicks"]][0]
        self.assertTrue(clicks.endswith("falling 75->100: 2"), clicks)
        self.assertIn("n   2", clicks)

    def test_selection_score_charges_falls_below_any_lower_sensitivity(self):
        from drevnik.score import falls_below_any_lower
        for seq, expected in (([1, 2, 3, 4, 5], 0.0), ([1, 2, 3, 2.5, 2.8], 0.7), ([3, 1, 2, 2, 4], 4.0)):
            self.assertAlmostEqual(falls_below_any_lower(seq), expected, places=9, msg=str(seq))
        self.scorer.formula = "select"
        try:
            good = self.score_with(lambda c, s: self.ideal[s] if c is self.imp else np.zeros((len(c.rows), dsp.BANDS)))
            # a sweep that peaks at 50, dips at 75 and ends between the two still pays for all of
            # its shortfall under 50 (the old rule, next step only, charged the dip alone)
            dip = self.score_with(lambda c, s: self.ideal[0 if s == 100 else s] if c is self.imp and s != 75
                                  else np.zeros((len(c.rows), dsp.BANDS)))
            w = dip["sweep"]
            self.assertLess(w[3], w[4])
            self.assertLess(w[4], w[2])
            self.assertAlmostEqual(dip["drop12"], good["drop12"], places=6)
            short = (w[2] - w[3]) + (w[2] - w[4])
            self.assertLessEqual(dip["score"], good["score"] - 2 * 3.0 * short + 1e-6)
            cutting = self.score_with(lambda c, s: np.full((len(c.rows), dsp.BANDS), 0.3 if c is not self.imp else 0.0,
                                                           np.float32))
            self.assertLess(cutting["score"], -9.0)
        finally:
            self.scorer.formula = "old"

    def test_chunked_network_run_is_one_run(self):
        from drevnik.score import Scorer
        torch.manual_seed(5)
        model = A.noise_model().eval()
        scorer = Scorer(clips=self.scorer.clips)
        whole = scorer.network_bands(model, (30, 80), chunk=100000)
        # in hops carried across chunks, and clip by clip (lanes of unequal lengths run apart)
        for parts in (scorer.network_bands(model, (30, 80), chunk=7),
                      scorer.network_bands(model, (30, 80), chunk=7, group=1)):
            self.assertEqual(whole.keys(), parts.keys())
            for k in whole:
                np.testing.assert_allclose(parts[k], whole[k], atol=1e-5)


class WatchingARun(unittest.TestCase):
    """score.py --watch on a finished run: copies of the checkpoint taken while the scorer was busy
    are scored oldest iteration first beside the checkpoint itself, iterations already scored are
    not scored again, the copies are removed once read and best_select.pt holds the best weights."""

    def test_scores_copies_in_order_once_and_keeps_the_best(self):
        import json
        from drevnik import score
        from qvnn import trainloop as qt
        model = A.noise_model()
        first = next(model.parameters())

        def save_at(path, it, value):
            with torch.no_grad():
                first.fill_(value)
            qt.save(path, model, None, dict(iteration=it))

        class ByWeight:
            """Scores a network by its first parameter (the value each iteration was saved with)."""
            def __init__(self):
                self.order = []

            def score(self, m):
                v = float(next(m.parameters()).flatten()[0])
                self.order.append(v)
                return dict(score=v, sisdr12=0.0, sisdr80=0.0, drop12=0.0, drop80=0.0, sweep=[0.0], sweep5=None,
                            removed=[0.0], clean_level=0.0, clean_lsd=0.0)

        with tempfile.TemporaryDirectory() as run:
            done = subprocess.Popen([sys.executable, "-c", "pass"])
            done.wait()
            with open(os.path.join(run, "train.pid"), "w") as f:
                f.write(str(done.pid))
            with open(os.path.join(run, "scores.jsonl"), "w") as f:
                f.write(json.dumps(dict(iteration=20, score=1.5)) + "\n")
            save_at(os.path.join(run, "pending_200.pt"), 30, 3.0)
            save_at(os.path.join(run, "pending_100.pt"), 10, 1.0)
            save_at(os.path.join(run, "pending_150.pt"), 20, 9.0)    # scored before: skipped
            save_at(os.path.join(run, "checkpoint.pt"), 40, 2.0)
            scorer = ByWeight()
            score.watch(run, scorer, every_minutes=0.0)
            self.assertEqual(scorer.order, [1.0, 3.0, 2.0])
            self.assertEqual(sorted(f for f in os.listdir(run) if f.startswith(("pending", "snap"))),
                             ["snap_00010.pt", "snap_00030.pt", "snap_00040.pt"])
            best = torch.load(os.path.join(run, "best_select.pt"))
            self.assertEqual(best["state"]["iteration"], 30)
            self.assertEqual(float(best["model"][next(iter(model.state_dict()))].flatten()[0]), 3.0)
            with open(os.path.join(run, "scores.jsonl")) as f:
                lines = [json.loads(line) for line in f]
            self.assertEqual([r["iteration"] for r in lines], [20, 10, 30, 40])
            # a second look finds nothing new
            score.watch(run, scorer, every_minutes=0.0)
            self.assertEqual(len(scorer.order), 3)


class AgainstTheEngine(unittest.TestCase):
    def test_python_path_is_the_plugin_path(self):
        if not ENGINE or not os.path.exists(MODEL):
            self.skipTest("no render tool given or no committed network")
        import soundfile as sf
        x = test_signal()
        with tempfile.TemporaryDirectory() as d:
            i, o, tr = (os.path.join(d, f) for f in ("in.wav", "out.wav", "trace.txt"))
            sf.write(i, x, dsp.RATE, subtype="FLOAT")
            subprocess.run([ENGINE, "--in", i, "--out", o, "--model", MODEL, "--trace", tr, "--param",
                            "instat_max_red=40", "--param", "instat_sensitivity=70"], check=True,
                           stdout=subprocess.DEVNULL)
            trace = np.loadtxt(tr)
            y = sf.read(o, dtype="float32")[0]
        hop = trace[:, 0].astype(int)
        ran = trace[:, 1] > 0
        fin = trace[:, 2:386].reshape(-1, 3, 128)
        sens = trace[:, 386]
        red = trace[:, 387:387 + dsp.BINS]

        mag, ph, f, silent = dsp.features(dsp._padded(x))
        evaluate, reset, idx = dsp.holder_schedule(silent)
        rows = dsp.frame_inputs(f, idx)
        k = hop - 1
        ok = k < len(f)
        np.testing.assert_array_equal(ran[ok], evaluate[k[ok]])
        sel = ok & ran
        self.assertGreater(sel.sum(), 100)
        d = np.abs(fin[sel] - rows[k[sel]])
        # The plug-in's high-pass runs in float32: bins 0..2 (0-47 Hz, deep in its stop band)
        # carry its rounding, a few hundredths of a neper up to about one. Above them the
        # features agree to float precision but for single values near the floor.
        self.assertLess(float(np.max(d[:, :, :3])), 2.0)
        self.assertLess(float(np.mean(d[:, :, 3:])), 1e-4)
        self.assertLess(float(np.quantile(d[:, :, 3:], 0.999)), 5e-3)
        self.assertLess(float(np.max(d[:, :, 3:])), 0.1)
        np.testing.assert_allclose(sens[sel], dsp.sensitivity_input(70), atol=1e-6)

        model = A.noise_model().eval()
        with open(MODEL) as fh:
            qx.load_weights_into(model, qx.load_document(fh.read()))

        def reductions(r):
            with torch.no_grad():
                outs, _ = unroll(model, [torch.from_numpy(r[None]), torch.full((1, len(r), 1, 1),
                                         dsp.sensitivity_input(70)), torch.zeros(1, 128), torch.zeros(1, 256)],
                                 [2, 3], [1, 2], torch.from_numpy(reset[None].astype(np.float32)))
            return dsp.engine_reduction(dsp.bins_from_network(outs[0][0].numpy(), 40.0), evaluate)
        # on its own features (whose lowest bins carry the float32 high-pass's rounding) the
        # network gives the plug-in's reductions but for a few hops
        pred = reductions(rows)
        self.assertLess(float(np.mean(np.abs(pred[k[ok]] - red[ok]))), 1e-3)
        # on the plug-in's features the whole path (network, holder caps, slew limit, cap,
        # smoothing, look-ahead, resynthesis) is the plug-in's
        own = rows.copy()
        own[k[sel]] = fin[sel]
        pred = reductions(own)
        self.assertLess(float(np.max(np.abs(pred[k[ok]] - red[ok]))), 1e-3)
        yp = dsp.apply_reduction(mag, ph, pred, len(x))
        err = 10 * np.log10(np.sum((y - yp) ** 2) / np.sum(y ** 2))
        self.assertLess(err, -60.0)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        ENGINE = sys.argv.pop(1)
    torch.set_num_threads(1)
    unittest.main()
