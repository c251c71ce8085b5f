#!/usr/bin/python3
"""Seconds-long checks of the tube networks' trainer (CTest `training_ulvento`):

- the standard-mode cell of the trainer (finetune.forward_fast: the cheap activations, stepped in
  numpy with its own backward pass in time) gives the gains and the gradients of the same cell
  written step by step in torch with autograd;
- given the render tool (`test_ulvento.py <qv_ulvento_render>`), that cell is the plug-in's
  standard mode: for each committed weight set, the processor's output on loud and quiet material
  is the trainer's x * gain through the output coupling to float precision, and the H2 ... H5
  levels of a 1 kHz sine agree to a tenth of a dB where the exact cell misses them. The harmonic
  terms and validation figures of the trainer rely on this; a change of the plug-in's
  activations or of the trainer's copy of them fails here;
- and the high-quality mode is `limits.hq_path` (the plug-in's interpolators, product and
  low-passes at 8 x, which the aliasing analysis takes apart) fed with the exact cell's gains,
  on the same material and on the aliasing sine at full drive.

    /usr/bin/python3 training/ulvento/test_ulvento.py [build/tools/ulvento_render/qv_ulvento_render]
"""
import os
import sys
import unittest

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from ulvento import common, evaluate  # noqa: E402
from ulvento.finetune import fast_sigmoid, fast_tanh, forward_fast, from_weights  # noqa: E402

ENGINE = None
RATE = common.RATE
TYPES = [(key, amp) for key, amp, _ in evaluate.TYPES]


def stepwise_fast(net, x):
    """The standard-mode cell one step at a time in torch, differentiated by autograd."""
    u = 2.0 * fast_tanh(0.5 * net.s_in * x)
    h = torch.zeros(x.shape[0], 24)
    outs = []
    for i in range(x.shape[1]):
        g = h @ net.U
        a = u[:, i:i + 1] * net.W[0] + net.b
        z = fast_sigmoid(a[:, :24] + g[:, :24])
        r = fast_sigmoid(a[:, 24:48] + g[:, 24:48])
        c = fast_tanh(a[:, 48:] + r * g[:, 48:])
        h = z * h + (1 - z) * c
        outs.append(h @ net.wOut)
    return net.s_out * torch.stack(outs, 1)


def material(seconds=0.5, seed=4):
    """A 1 kHz sine swelling from -40 to -6 dBFS under a three-note chord, then a noise burst:
    the gates pass through every range of the cheap logistic at the higher drives."""
    rng = np.random.default_rng(seed)
    n = int(seconds * RATE)
    t = np.arange(n) / RATE
    x = 10 ** np.linspace(-2.0, -0.3, n) * np.sin(2 * np.pi * 1000.0 * t)
    x += 0.05 * sum(np.sin(2 * np.pi * f * t + rng.uniform(0, 6.3)) for f in (220.0, 277.2, 329.6))
    burst = slice(n - n // 5, n - n // 10)
    x[burst] += 0.3 * rng.standard_normal(n // 10)
    return x.astype(np.float32)


DRIVES_DB = (-10.0, 10.0, 30.0)


def coupled(product):
    """The processor's output coupling (5 Hz first-order high-pass) on each row."""
    from scipy.signal import lfilter
    a = np.float64(np.float32(np.exp(-2.0 * np.pi * 5.0 / RATE)))
    return lfilter([1.0, -1.0], [1.0, -a], np.asarray(product, np.float64), axis=-1)


def trainer_outputs(net, x, cell):
    """The trainer's standard-form output of x at each of DRIVES_DB (rows) through `cell`."""
    xd = torch.from_numpy(np.stack([x * np.float32(10 ** (d / 20)) for d in DRIVES_DB]))
    with torch.no_grad():
        return coupled(x[None] * cell(net, xd).numpy())


class StandardModeCell(unittest.TestCase):
    def test_gains_and_gradients_match_the_stepwise_cell(self):
        for key, _ in TYPES:
            with self.subTest(key=key):
                net = from_weights(key)
                x = torch.from_numpy(np.stack([material(0.01, s) for s in range(3)]) * np.float32(8.0))
                y = forward_fast(net, x)
                ref = stepwise_fast(net, x)
                np.testing.assert_allclose(y.detach().numpy(), ref.detach().numpy(), atol=2e-6)
                # a loss that weighs every step and both signs of the gain's error
                w = torch.linspace(-1.0, 2.0, x.shape[1])
                grads = []
                for out in (y, ref):
                    net.zero_grad()
                    ((out * w) ** 2).sum().backward()
                    grads.append([p.grad.clone() for p in (net.W, net.U, net.b, net.wOut)])
                for mine, theirs in zip(*grads):
                    self.assertGreater(float(theirs.abs().max()), 0.0)
                    np.testing.assert_allclose(mine.numpy(), theirs.numpy(), rtol=1e-4,
                                               atol=1e-5 * float(theirs.abs().max()))


class FixedGainFloor(unittest.TestCase):
    def test_a_fixed_gain_misses_a_phase_shift_by_exactly_its_sine(self):
        # evaluate.single_gain: the best fixed gain against a target that is the input (through the
        # processor's output coupling) scaled and turned by a phase: the gain found is the scale
        # times cos(phase), the ESR left sin(phase)^2; with no phase it is the scale, and no error
        from ulvento.evaluate import single_gain
        t = np.arange(RATE) / RATE
        w = 2 * np.pi * 1000.0 / RATE
        a = np.exp(-2.0 * np.pi * 5.0 / RATE)
        coupling = np.angle((1 - np.exp(-1j * w)) / (1 - a * np.exp(-1j * w)))
        x = 0.3 * np.sin(2 * np.pi * 1000.0 * t)
        for scale, phase_deg in ((0.8, 0.0), (1.0, 10.0), (0.95, 30.0), (1.2, 60.0)):
            with self.subTest(scale=scale, phase=phase_deg):
                ph = np.radians(phase_deg)
                y = scale * 0.3 * np.abs((1 - np.exp(-1j * w)) / (1 - a * np.exp(-1j * w))) * \
                    np.sin(2 * np.pi * 1000.0 * t + coupling + ph)
                g, esr = single_gain([(x, y)])
                self.assertAlmostEqual(g, scale * np.cos(ph), delta=1e-3 * scale)
                if phase_deg == 0.0:
                    self.assertLess(esr, -60.0)
                else:
                    self.assertAlmostEqual(esr, 20 * np.log10(np.sin(ph)), delta=0.02)


class ToneWindows(unittest.TestCase):
    def test_only_windows_of_steady_hard_driven_tone_after_the_burn_in_are_taken(self):
        # finetune.tone_starts (the goal pool's share of tones, --tone-share): a window is taken
        # when its part after the burn-in is a steady tone driven to a peak of 2 or more
        from ulvento.finetune import tone_starts
        seg, burn = 2048, 512
        rng = np.random.default_rng(5)
        t = np.arange(2 * RATE) / RATE
        sine = np.sin(2 * np.pi * 440.0 * t)
        sweep = np.sin(2 * np.pi * (100.0 * t + 2000.0 * t ** 2))
        bursts = sine * (np.sin(2 * np.pi * 25.0 * t) > 0)   # a tone broken by silences of 20 ms
        noise = rng.standard_normal(len(t))
        cases = [("sine at peak 3", 3 * sine, True), ("sweep at peak 3", 3 * sweep, True),
                 ("sine at peak 1.5", 1.5 * sine, False), ("broken tone at peak 3", 3 * bursts, False),
                 ("noise at peak 4", 4 * noise / np.abs(noise).max(), False)]
        for name, x, taken in cases:
            with self.subTest(name):
                n = len(tone_starts(x.astype(np.float32), seg, burn))
                self.assertEqual(n > 0.9 * ((len(x) - seg) // 256), taken, n)
                self.assertEqual(n > 0, taken, n)
        # quiet, then a tone: every window whose part after the burn-in lies in the tone is taken,
        # and none that has less than half of that part in the tone
        x = np.concatenate([0.1 * sine[:RATE], 3 * sine[:RATE]]).astype(np.float32)
        s = tone_starts(x, seg, burn)
        inside = np.arange(0, len(x) - seg, 256)
        inside = inside[inside + burn >= RATE]
        self.assertTrue(set(inside) <= set(s))
        self.assertTrue(np.all(s + burn + (seg - burn) // 2 >= RATE), s[:3])


class AgainstTheProcessor(unittest.TestCase):
    def setUp(self):
        if not ENGINE:
            self.skipTest("no render tool given")
        self.assertTrue(os.path.exists(ENGINE), ENGINE)

    def test_output_is_the_trainers_product_through_the_coupling(self):
        x = material()
        for key, amp in TYPES:
            net = from_weights(key)
            fast = trainer_outputs(net, x, forward_fast)
            exact = trainer_outputs(net, x, lambda n, v: n(v))
            for i, drive_db in enumerate(DRIVES_DB):
                with self.subTest(key=key, drive=drive_db):
                    y = evaluate.render(ENGINE, x, drive_db, amp)
                    peak = np.max(np.abs(y))
                    err = np.max(np.abs(y - fast[i])) / peak
                    self.assertLess(err, 5e-6)
                    # the check tells the two cells apart: the exact one stands far off
                    self.assertGreater(np.max(np.abs(y - exact[i])) / peak, 50 * max(err, 1e-6))

    def test_harmonics_of_the_probe_sine(self):
        t = np.arange(RATE) / RATE
        x = (0.25 * np.sin(2 * np.pi * 1000.0 * t)).astype(np.float32)
        for key, amp in TYPES:
            mine = trainer_outputs(from_weights(key), x, forward_fast)
            for i, drive_db in enumerate(DRIVES_DB):
                with self.subTest(key=key, drive=drive_db):
                    h = evaluate.harmonics(mine[i], 1000.0)
                    plug = evaluate.harmonics(evaluate.render(ENGINE, x, drive_db, amp), 1000.0)
                    heard = plug[1:] > -90.0
                    self.assertTrue(heard.any())
                    np.testing.assert_allclose(h[1:][heard], plug[1:][heard], atol=0.1)

    def test_high_quality_mode_is_the_analysed_path(self):
        from ulvento.limits import hq_path, hq_product
        t = np.arange(RATE // 2) / RATE
        cases = [("material", material(), (-10.0, 30.0)),
                 ("5 kHz", (0.25 * np.sin(2 * np.pi * 5000.0 * t)).astype(np.float32), (30.0,))]
        for key, amp in TYPES:
            net = from_weights(key)
            for name, x, drives in cases:
                for drive_db in drives:
                    with self.subTest(key=key, signal=name, drive=drive_db):
                        xd = torch.from_numpy(x[None] * np.float32(10 ** (drive_db / 20)))
                        with torch.no_grad():
                            g = net(xd).numpy()[0].astype(np.float64)
                        # mix 100: the product alone; the render tool takes the 3 samples of latency out
                        mine = coupled(hq_path(x.astype(np.float64), g))[3:]
                        y = evaluate.render(ENGINE, x, drive_db, amp, hq=True)[:len(mine)]
                        peak = np.max(np.abs(y))
                        err = np.max(np.abs(y - mine)) / peak
                        self.assertLess(err, 1e-4)
                        # the plug-in's short filters matter: the same product with long ones is far off
                        ideal = coupled(hq_product(x.astype(np.float64), g))[:len(mine)]
                        self.assertGreater(np.max(np.abs(y - ideal)) / peak, 30 * max(err, 1e-5))


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        ENGINE = sys.argv.pop(1)
    torch.set_num_threads(1)
    unittest.main()
