#!/usr/bin/python3
"""Checks of the crowd streams and of how the trainer reads them (seconds; no data, no training)."""
import os as _os
import sys as _sys
_sys.path.insert(0, _os.path.dirname(_os.path.dirname(_os.path.abspath(__file__))))
from brisquelpro import runtime as _runtime  # noqa: E402
_runtime.prepare()

import os  # noqa: E402
import sys  # noqa: E402
import unittest  # noqa: E402

import numpy as np  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from tarnavel import dataset as ds  # noqa: E402
from tarnavel import dsp  # noqa: E402
from tarnavel import train as tr  # noqa: E402


class Voices:
    """'Utterances': harmonic bursts of 0.4-0.8 s at a pitch per item."""

    def __len__(self):
        return 12

    def get(self, i):
        t = np.arange(int(48000 * (0.4 + 0.04 * (i % 11)))) / 48000.0
        f0 = 100 + 23 * i
        x = sum(np.sin(2 * np.pi * f0 * h * t) / h for h in range(1, 6))
        return (x * np.hanning(len(t))).astype(np.float32)


class CrowdStreams(unittest.TestCase):
    def test_crowds_vary_in_size_and_some_have_a_leading_voice(self):
        class Tone:                         # one steady utterance: a chain's peak gives its level
            def __len__(self):
                return 1

            def get(self, i):
                return np.sin(2 * np.pi * 200 * np.arange(24000) / 48000.0).astype(np.float32)

        rng = np.random.default_rng(1)
        sizes, lifts = [], []
        for _ in range(300):
            chains = ds.crowd_chains(rng, 3 * 48000, Tone(), levels=(0.0, 0.0))
            sizes.append(len(chains))
            peaks = np.array([np.max(np.abs(c)) for c in chains]) / np.sqrt(2)
            lifts.append(20 * np.log10(np.sort(peaks)))
        self.assertEqual((min(sizes), max(sizes)), (3, 10))
        # equal draws: all voices at 0 dB but, in about three crowds of ten, one lifted by 3-6 dB
        top = np.array([lf[-1] for lf in lifts])
        self.assertTrue(all(np.allclose(lf[:-1], 0.0, atol=1e-3) for lf in lifts))
        led = top > 1e-3
        self.assertTrue(0.22 < led.mean() < 0.38, led.mean())
        self.assertTrue(np.all((top[led] >= 3.0 - 1e-3) & (top[led] <= 6.0 + 1e-3)))

    def test_crowd_streams_hold_no_speech(self):
        arr = ds.build_crowd_stream(3, Voices(), 8.0)
        self.assertEqual(int(arr["presence"].max()), 0)
        self.assertTrue(np.all(arr["snr"] == -99))
        self.assertGreater((~arr["silent"]).mean(), 0.5)
        self.assertNotIn("lead", arr)

    def test_talker_lead_is_read_for_the_frames_the_stream_holds(self):
        arr = ds.build_crowd_talk_stream(5, Voices(), Voices(), 12.0)
        lead, snr = arr["lead"].astype(np.float32), arr["snr"].astype(np.float32)
        self.assertEqual(len(lead), len(arr["feats"]))
        talker = snr > -98
        # the talker's frames are the same on both arrays (one talker signal, one framing); only the
        # first and last traces of a sentence, where either figure reaches its floor, may differ
        self.assertLess(np.sum((lead > -98) != talker), 0.01 * len(lead))
        self.assertGreater(talker.mean(), 0.3)
        # the talker speaks over a crowd (this crowd's voices pause now and then), and the loudest
        # voice is part of the noise: the talker stands out of it at least as far as out of all of it
        self.assertGreater(np.mean(lead[talker] < 98), 0.8)
        self.assertGreater(np.mean(lead[talker] >= snr[talker] - 0.5), 0.97)
        self.assertGreater(np.ptp(lead[talker] - snr[talker]), 3.0)     # not the same figure


class CrowdLanes(unittest.TestCase):
    def _stream(self, n=80, lead=None, snr_at=(30, 50)):
        st = tr.Stream.__new__(tr.Stream)
        rng = np.random.default_rng(n)
        st.feats = rng.uniform(-12, -2, size=(n, dsp.BANDS)).astype(np.float32)
        st.silent = np.zeros(n, bool)
        st.n = n
        st.evaluate, st.reset, st.idx = dsp.holder_schedule(st.silent)
        st.inputs = dsp.frame_inputs(st.feats, st.idx)
        st.loud = np.ones_like(st.feats)
        st.gain = np.full_like(st.feats, -0.5)
        st.presence = np.zeros_like(st.feats)
        st.snr = np.full(n, -99.0, np.float32)
        st.snr[snr_at[0]:snr_at[1]] = 6.0
        st.lead = lead
        return st

    def test_crowd_lanes_take_every_crowd_once_before_any_again_from_its_start(self):
        main = [self._stream() for _ in range(3)]
        crowd = [self._stream(n=70 + k) for k in range(5)]
        lanes = tr.Lanes("denoise", main, 5, 16, np.random.default_rng(0), crowd=crowd, crowd_share=1.0)
        taken = [ln["k"] for ln in lanes.lane]
        self.assertEqual(sorted(taken), [3, 4, 5, 6, 7])
        self.assertTrue(all(ln["pos"] == 0 and ln["start"] == 0 for ln in lanes.lane))
        again = [lanes._fresh()["k"] for _ in range(5)]
        self.assertEqual(sorted(again), [3, 4, 5, 6, 7])
        self.assertEqual(lanes.crowd_rounds, 2)
        # without a share the crowd streams are never drawn, even though they sit in the list
        plain = tr.Lanes("denoise", [self._stream() for _ in range(2)], 4, 16, np.random.default_rng(1),
                         crowd=[self._stream(n=75)], crowd_share=0.0)
        self.assertTrue(all(plain._fresh()["k"] < 2 for _ in range(200)))
        mixed = tr.Lanes("denoise", [self._stream() for _ in range(2)], 4, 16, np.random.default_rng(2),
                         crowd=[self._stream(n=70 + k) for k in range(40)], crowd_share=0.3)
        share = np.mean([mixed._fresh()["k"] >= 2 for _ in range(2000)])
        self.assertTrue(0.26 < share < 0.34, share)

    def test_lead_margin_uncharges_only_talker_frames_no_clearer_than_the_crowd(self):
        lead = np.full(80, -99.0, np.float32)
        lead[30:40] = 1.0                   # the talker barely above its loudest crowd voice
        lead[40:50] = 9.0                   # the talker clearly above it
        with_lead = self._stream(lead=lead)
        without = self._stream()
        for margin, expect in ((None, (1.0, 1.0)), (3.0, (0.0, 1.0)), (10.0, (0.0, 0.0))):
            for st, has_lead in ((with_lead, True), (without, False)):
                st.frame_scale = 1.0
                lanes = tr.Lanes("denoise", [st], 1, 70, np.random.default_rng(0), talker_label=True,
                                 lead_margin=margin)
                lanes.lane[0].update(pos=0, start=0)
                b = lanes.next_batch()
                fy, fw = b["fy"][0].numpy(), b["fw"][0].numpy()
                # hop t judges frame t - 1: frames 30..49 are hops 31..50
                self.assertTrue(np.all(fy[31:51] == 1))
                got = (fw[35] / tr.TALKER_WEIGHTS[1], fw[45] / tr.TALKER_WEIGHTS[1])
                self.assertEqual(got, expect if has_lead else (1.0, 1.0), (margin, has_lead))
                self.assertEqual(fw[10], tr.TALKER_WEIGHTS[0])      # far from the talker: charged as ever
                self.assertEqual(fw[55], tr.TALKER_WEIGHTS[2])      # the pause next to it too



class BabbleVoiceByVoice(unittest.TestCase):
    def test_collecting_the_chains_changes_no_draw_and_they_sum_to_the_crowd(self):
        for seed, n in ((0, 3 * 48000), (7, 48000 // 2), (123, 5 * 48000 + 17)):
            plain = ds.babble(np.random.default_rng(seed), n, Voices())
            rng, chains = np.random.default_rng(seed), []
            kept = ds.babble(rng, n, Voices(), chains=chains)
            # byte-identical crowd, and the generator left where the plain call leaves it, so that
            # every later draw of a clip replays the same
            self.assertTrue(np.array_equal(plain, kept), seed)
            after = np.random.default_rng(seed)
            ds.babble(after, n, Voices())
            self.assertEqual(rng.random(), after.random())
            self.assertTrue(3 <= len(chains) <= 7, len(chains))
            self.assertTrue(all(c.shape == (n,) for c in chains))
            np.testing.assert_allclose(np.sum(chains, axis=0), plain, rtol=0, atol=1e-12 * np.max(np.abs(plain)))
            # the chains are distinct voices at their own levels, not copies of the crowd or empty
            powers = np.array([np.mean(c ** 2) for c in chains])
            self.assertTrue(np.all(powers > 0))
            self.assertLess(powers.max(), np.mean(plain ** 2))


if __name__ == "__main__":
    unittest.main()
