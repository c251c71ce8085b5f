#!/usr/bin/python3
"""Checks of the denoise weight averager (seconds; no data, no engine). test_tarnavel.py runs them with its own."""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import os  # noqa: E402
import sys  # noqa: E402
import tempfile  # noqa: E402
import unittest  # noqa: E402

import torch  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from tarnavel.average_denoise import mean_of, write_checkpoint  # noqa: E402
from tarnavel.train import build  # noqa: E402


class DenoiseAverage(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.paths = []
        for seed in range(3):
            torch.manual_seed(seed)
            model = build("denoise")
            with torch.no_grad():
                for p in model.parameters():
                    p.add_(torch.randn_like(p))
            path = os.path.join(self.tmp.name, "snap_%d.pt" % seed)
            torch.save(dict(model=model.state_dict(), opt=None), path)
            self.paths.append(path)
        self.states = [torch.load(p)["model"] for p in self.paths]

    def tearDown(self):
        self.tmp.cleanup()

    def test_means(self):
        # one checkpoint is its own mean; two or three are averaged entry by entry, whatever the order
        for chosen in ([0], [0, 1], [2, 0, 1]):
            with self.subTest(chosen=chosen):
                mean = mean_of([self.paths[k] for k in chosen])
                self.assertEqual(set(mean), set(self.states[0]))
                for key, v in self.states[0].items():
                    if not v.is_floating_point():
                        continue
                    want = sum(self.states[k][key].double() for k in chosen) / len(chosen)
                    torch.testing.assert_close(mean[key].double(), want, rtol=1e-6, atol=1e-6)

    def test_written_checkpoint_runs_as_the_mean(self):
        # the written file loads into the network and behaves as the network with the averaged weights,
        # which differs from either ingredient's
        out = write_checkpoint(os.path.join(self.tmp.name, "avg", "snap_mean.pt"), self.paths[:2])
        model = build("denoise")
        model.load_state_dict(torch.load(out)["model"])
        direct = build("denoise")
        direct.load_state_dict({k: (a + b) / 2 if a.is_floating_point() else a
                                for (k, a), b in zip(self.states[0].items(), self.states[1].values())})
        for a, b in zip(model.parameters(), direct.parameters()):
            torch.testing.assert_close(a, b)
        first = dict(self.states[0])
        self.assertTrue(any(not torch.allclose(p, first[k]) for k, p in model.state_dict().items()
                            if p.is_floating_point()))

    def test_refuses_what_is_not_averageable(self):
        text = os.path.join(self.tmp.name, "denoise_model.json")
        open(text, "w").close()
        other = os.path.join(self.tmp.name, "other.pt")
        state = dict(self.states[0])
        key = next(k for k, v in state.items() if v.is_floating_point())
        state[key] = torch.zeros(3)
        torch.save(dict(model=state), other)
        for bad in ([], [self.paths[0], text], [self.paths[0], other]):
            with self.subTest(bad=bad):
                with self.assertRaises(ValueError):
                    mean_of(bad)


if __name__ == "__main__":
    torch.set_num_threads(1)
    unittest.main()
