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


def _f0(y, rate=48000):
    """The strongest spectral line of y between 80 and 1000 Hz (Hz, to a fraction of a bin)."""
    w = np.abs(np.fft.rfft(y * np.hanning(len(y)), 8 * len(y)))
    f = np.fft.rfftfreq(8 * len(y), 1.0 / rate)
    band = (f > 80) & (f < 1000)
    return f[band][np.argmax(w[band])]


class ShiftedVoices(unittest.TestCase):
    @staticmethod
    def _tone(rate, f0=200.0, seconds=1.0):
        t = np.arange(int(rate * seconds)) / rate
        return (8000 * np.sin(2 * np.pi * f0 * t)).astype(np.int16)

    def test_sox_moves_pitch_and_tempo_by_the_amounts_asked(self):
        # a 200 Hz tone of 1 s at each source rate the speech cache holds, moved +4 / -5 semitones at
        # tempo 1.25 / 0.8: the line moves by 2^(cents/1200), the length by 1/tempo, and the result is
        # at the stream rate whatever rate it came from
        for rate in (8000, 16000, 22050):
            for cents, tempo in ((400, 1.25), (-500, 0.8)):
                y = ds.shifted(self._tone(rate), rate, ["pitch", str(cents), "tempo", "-s", str(tempo)])
                self.assertEqual(y.dtype, np.float32)
                self.assertAlmostEqual(len(y) / 48000.0, 1.0 / tempo, delta=0.04)
                mid = y[len(y) // 4:3 * len(y) // 4]
                self.assertAlmostEqual(_f0(mid) / (200.0 * 2 ** (cents / 1200.0)), 1.0, delta=0.01, msg=(rate, cents))

    def test_drawn_moves_run_at_every_source_rate_and_stay_in_their_ranges(self):
        rng = np.random.default_rng(11)
        pitches, tempos, limited, rooms = [], [], 0, 0
        for k in range(60):
            fx = ds.shift_effects(rng)
            pitches.append(float(fx[fx.index("pitch") + 1]))
            tempos.append(float(fx[fx.index("tempo") + 2]))
            limited += "lowpass" in fx
            rooms += "reverb" in fx
            # filters before the pitch move (it resamples below the filters' limits inside sox)
            self.assertEqual(fx[-5], "pitch")
            rate = (8000, 16000, 22050)[k % 3]
            y = ds.shifted(self._tone(rate, 150.0 + 5 * k, 0.5), rate, fx)
            self.assertGreater(len(y), 0.35 * 48000)
            self.assertTrue(np.all(np.isfinite(y)) and 0.0 < np.max(np.abs(y)) < 2.0)
        mag = np.abs(pitches)
        self.assertTrue(np.all((mag >= 200) & (mag <= 600)))
        self.assertTrue(0.3 < np.mean(np.array(pitches) > 0) < 0.7)
        self.assertTrue(min(tempos) >= 0.8 and max(tempos) <= 1.25)
        self.assertTrue(8 < limited < 32 and 8 < rooms < 32, (limited, rooms))

    def test_a_shifted_pool_never_gives_the_same_voice_twice_and_its_crowds_hold_no_speech(self):
        items = [(self._tone(22050, 120.0 + 30 * i, 0.6), 22050) for i in range(6)]
        pool = ds.ShiftedPool(items, np.random.default_rng(3))
        a, b = pool.get(2), pool.get(2)
        self.assertGreater(abs(_f0(a) / _f0(b) - 1.0), 1e-3)
        # the same stream seed and the same mover give the same stream; another mover another one
        one = ds.build_crowd_stream(5, ds.ShiftedPool(items, np.random.default_rng(9)), 6.0)
        again = ds.build_crowd_stream(5, ds.ShiftedPool(items, np.random.default_rng(9)), 6.0)
        other = ds.build_crowd_stream(5, ds.ShiftedPool(items, np.random.default_rng(10)), 6.0)
        self.assertTrue(np.array_equal(one["feats"], again["feats"]))
        self.assertFalse(np.array_equal(one["feats"], other["feats"]))
        self.assertEqual(int(one["presence"].max()), 0)
        self.assertTrue(np.all(one["snr"] == -99))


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


    def test_presence_hold_on_chosen_frames_ignores_the_others(self):
        import torch
        rng = np.random.default_rng(4)
        held = torch.from_numpy(rng.uniform(0.05, 0.95, size=(3, 10, dsp.BANDS)).astype(np.float32))
        mine = torch.from_numpy(rng.uniform(0.05, 0.95, size=(3, 10, dsp.BANDS)).astype(np.float32))
        frames = torch.zeros(3, 10)
        frames[0, 2:5] = 1.0
        frames[2, 7] = 1.0
        got = tr.presence_hold_loss(mine, held, frames=frames).item()
        # the plain hold over just those frames, however the other frames differ
        picked = frames.bool()
        self.assertAlmostEqual(got, tr.presence_hold_loss(mine[picked][None], held[picked][None]).item(), places=5)
        moved = mine.clone()
        moved[~picked] = 0.5
        self.assertAlmostEqual(tr.presence_hold_loss(moved, held, frames=frames).item(), got, places=6)
        # every frame chosen is the plain hold; none chosen holds nothing
        self.assertAlmostEqual(tr.presence_hold_loss(mine, held, frames=torch.ones(3, 10)).item(),
                               tr.presence_hold_loss(mine, held).item(), places=5)
        self.assertEqual(tr.presence_hold_loss(mine, held, frames=torch.zeros(3, 10)).item(), 0.0)


class PresenceOrdering(unittest.TestCase):
    """The ordering term on the gated presence: talker frames against the frames without the talker."""

    @staticmethod
    def _batch(talker_level, other_level, rng, lanes=4, frames=40):
        import torch
        # talker in the first half of each lane, none in the second; steady levels so that the gate's
        # recursion settles within a few hops, the first hops of each half left uncharged
        p = np.full((lanes, frames, dsp.BANDS), 0.01, np.float32)
        half = frames // 2
        p[:, :half, 10:20] = talker_level + rng.uniform(-0.01, 0.01, size=(lanes, half, 10))
        p[:, half:, 30:40] = other_level + rng.uniform(-0.01, 0.01, size=(lanes, frames - half, 10))
        fy = np.zeros((lanes, frames), np.float32)
        fy[:, :half] = 1.0
        fw = np.ones((lanes, frames), np.float32)
        fw[:, :6] = 0.0
        fw[:, half:half + 6] = 0.0
        return torch.tensor(p, requires_grad=True), dict(fy=torch.from_numpy(fy), fw=torch.from_numpy(fw))

    def test_gated_presence_follows_the_engines_recursion(self):
        import torch
        m = torch.tensor([[0.2, 1.0, 0.0, 0.5]])
        want = [0.2, 0.3 * 0.2 + 0.7, 0.3 * (0.3 * 0.2 + 0.7), 0.3 * 0.3 * (0.3 * 0.2 + 0.7) + 0.35]
        np.testing.assert_allclose(tr.gated_presence(m)[0].numpy(), want, rtol=1e-6)

    def test_ordering_term_is_zero_when_separated_and_pushes_the_right_way_when_not(self):
        import torch
        rng = np.random.default_rng(9)
        # separated by far more than the margin: nothing to learn, whatever the absolute levels
        for talker, other in ((0.99, 0.5), (0.3, 0.01)):
            pres, batch = self._batch(talker, other, rng)
            self.assertEqual(tr.presence_rank_loss(pres, batch, margin=1.0).item(), 0.0, (talker, other))
        # a crowd as high as the talker (and one above it): a cost, lowering the crowd's presence
        # and raising the talker's, and only in the bands the gate reads (the frame maximum)
        for talker, other in ((0.9, 0.9), (0.8, 0.97)):
            pres, batch = self._batch(talker, other, rng)
            loss = tr.presence_rank_loss(pres, batch, margin=1.0)
            self.assertGreater(loss.item(), 0.5, (talker, other))
            loss.backward()
            g = pres.grad.numpy()
            fy = batch["fy"].numpy() > 0.5
            self.assertGreater(g[~fy][..., 30:40].sum(), 0.0)     # descent lowers the crowd frames
            self.assertLess(g[fy][..., 10:20].sum(), 0.0)         # and raises the talker frames
            self.assertEqual(np.abs(g[..., 40:]).sum(), 0.0)      # bands no frame's maximum is in
        # a larger overlap costs more
        a = tr.presence_rank_loss(*self._batch(0.9, 0.85, rng)).item()
        b = tr.presence_rank_loss(*self._batch(0.9, 0.95, rng)).item()
        self.assertGreater(b, a)
        # the operating point: a fifth of the talker lanes faint (below the crowd), the rest clear; at a 90 %
        # voiced share the gate must keep some faint ones and the crowd is in the way, at 60 % it is not
        pres, batch = self._batch(0.99, 0.6, rng, lanes=10)
        with torch.no_grad():
            pres[:2, :20, 10:20] = 0.3
        self.assertGreater(tr.presence_rank_loss(pres, batch, keep=0.9).item(), 0.5)
        self.assertEqual(tr.presence_rank_loss(pres, batch, keep=0.6).item(), 0.0)
        # a batch without talker frames (a crowd alone) costs nothing and trains nothing
        pres, batch = self._batch(0.9, 0.9, rng)
        batch["fy"].zero_()
        loss = tr.presence_rank_loss(pres, batch)
        loss.backward()
        self.assertEqual(loss.item(), 0.0)
        self.assertEqual(np.abs(pres.grad.numpy()).sum(), 0.0)


Drawn = ds.sp.DrawnPool   # a pool that notes its draws


class Recorded(Voices):
    """Other 'voices': the same bursts an octave and a half lower, fewer of them."""

    def __len__(self):
        return 5

    def get(self, i):
        x = super().get(i)
        return np.interp(np.arange(0, len(x), 1 / 3.0), np.arange(len(x)), x).astype(np.float32)


class FestivalCrowds(unittest.TestCase):
    def test_joined_pool_reaches_each_pool_at_its_share_and_every_item(self):
        rng = np.random.default_rng(2)
        for share, na, nb in ((0.5, 12, 3), (0.3, 4, 40), (0.0, 6, 6)):
            a, b = Drawn(_Sized(na)), Drawn(_Sized(nb))
            joined = ds.JoinedPool(a, b, share)
            for _ in range(6000):
                joined.get(int(rng.integers(len(joined))))
            got = len(b.drawn) / 6000.0
            self.assertAlmostEqual(got, share, delta=0.03, msg=share)
            if share > 0:
                self.assertEqual(set(b.drawn), set(range(nb)))
            self.assertEqual(set(a.drawn), set(range(na)))

    def test_festival_crowds_hold_no_speech_and_mix_both_voice_sets(self):
        talk, everyone, fest = Drawn(Voices()), Drawn(Voices()), Drawn(Recorded())
        arr = ds.festival_stream("crowd", 4, 20.0, talk, everyone, fest)
        self.assertEqual(int(arr["presence"].max()), 0)
        self.assertTrue(np.all(arr["snr"] == -99))
        self.assertNotIn("lead", arr)
        self.assertGreater((~arr["silent"]).mean(), 0.5)
        self.assertEqual(talk.drawn, [])
        share = len(fest.drawn) / float(len(fest.drawn) + len(everyone.drawn))
        self.assertTrue(0.35 < share < 0.65, share)

    def test_festival_talkers_carry_their_lead_over_the_crowd(self):
        # crowds of the training voices only: every festival draw is then a talker's sentence
        keep = ds.FESTIVAL_CROWD_SHARE
        ds.FESTIVAL_CROWD_SHARE = 0.0
        try:
            talk, everyone, fest = Drawn(Voices()), Drawn(Voices()), Drawn(Recorded())
            arr = ds.festival_stream("talk", 6, 30.0, talk, everyone, fest)
        finally:
            ds.FESTIVAL_CROWD_SHARE = keep
        self.assertGreater(len(fest.drawn), 0)
        self.assertGreater(len(talk.drawn), 0)
        self.assertGreater(len(everyone.drawn), 0)
        lead, snr = arr["lead"].astype(np.float32), arr["snr"].astype(np.float32)
        talker = snr > -98
        self.assertGreater(talker.mean(), 0.3)
        self.assertLess(np.sum((lead > -98) != talker), 0.01 * len(lead))
        self.assertGreater(np.mean(lead[talker] >= snr[talker] - 0.5), 0.97)
        self.assertEqual(int(arr["presence"][~talker].max()), 0)

    def test_festival_streams_are_named_and_seeded_apart_from_every_earlier_crowd_build(self):
        jobs = ds.crowd_jobs("out", 0, 600, 600, 25.0, ("fcrowd", 101000), ("fcrowdtalk", 105000))
        seeds = [j[1] for j in jobs]
        self.assertEqual(len(set(seeds)), len(seeds))
        earlier = set()
        for name, base in (("crowd", 81000), ("crowdtalk", 85000), ("shcrowd", 91000), ("shdenoise", 95000)):
            earlier |= {base + k for k in range(600)}
        self.assertFalse(earlier & set(seeds))
        names = {os.path.basename(j[3]).split("_")[0] for j in jobs}
        self.assertEqual(names, {"fcrowd", "fcrowdtalk"})
        # a later range continues the same streams
        later = ds.crowd_jobs("out", 100, 20, 20, 25.0, ("fcrowd", 101000), ("fcrowdtalk", 105000))
        self.assertTrue(set(later) <= set(jobs))


class _Sized:
    """`n` items, each its own index; a draw past them is a fault."""

    def __init__(self, n):
        self.n = n

    def __len__(self):
        return self.n

    def get(self, i):
        assert 0 <= i < self.n
        return i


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
