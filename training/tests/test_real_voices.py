"""The pool of real voices (synth.voices) and the independent validation set (heldout): reserved
material is refused, the two never share a package, room tone is trimmed, speakers are told apart,
and the validation items hold what their class says (SNR over the words, clicks only in pauses,
the room's measured decay). Runs on synthetic signals: no data package is needed."""
import os
import re
import sys
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

from synth import voices as V  # noqa: E402
from heldout import build as B  # noqa: E402
from heldout import metrics as M  # noqa: E402
from tarnavel import dataset as TD  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(HERE))


def deps_list(name):
    with open(os.path.join(ROOT, "scripts", "deps.sh")) as f:
        text = f.read()
    return re.search(r"%s=\(([^)]*)\)" % name, text).group(1).split()


class Sources(unittest.TestCase):
    def test_reserved_material_is_refused_by_name_and_by_folder(self):
        for name in ("ktuberling-data", "klettres-data"):
            with self.assertRaises(RuntimeError):
                V.refuse_reserved([name])
            with self.assertRaises(RuntimeError):
                V.catalogue(("fillets-ng-data", name))
            with self.assertRaises(RuntimeError):
                V.package_files(name)
        for path in ("/usr/share/ktuberling/sounds/en/eye.ogg", "/usr/share/klettres/en/alpha/a.ogg"):
            with self.assertRaises(RuntimeError):
                V.refuse_reserved(paths=[path])
            with self.assertRaises(RuntimeError):
                B.read(path)
        V.refuse_reserved(["fillets-ng-data"], ["/usr/share/kajongg/voices/male1/b1.ogg"])

    def test_pool_validation_and_install_lists_agree_and_stay_apart(self):
        training = deps_list("TRAINING_PACKAGES")
        reserved = deps_list("RESERVED")
        self.assertEqual(set(reserved), set(V.RESERVED))
        self.assertEqual(set(training) & set(V.RESERVED), set())
        pool, held = set(V.POOL_PACKAGES), set(B.VOICE_PACKAGES) | set(B.NOISE_PACKAGES)
        noises = set(TD.RECORDED_NOISE_PACKAGES)
        self.assertEqual(pool & held, set())
        self.assertEqual(noises & (pool | held), set())
        self.assertEqual(pool | held | noises, set(training))
        self.assertEqual(set(V.READERS), pool)
        B.check_disjoint()

    def test_speakers_from_paths(self):
        f = V.FILLETS
        rows = V._fillets([f + "/airplane/cs/let-m-divna.ogg", f + "/keys/cs/kl-m-hop.ogg",
                           f + "/airplane/cs/let-v-oko.ogg", f + "/gods/nl/bohy-hs-uz.ogg",
                           f + "/keys/nl/kl-hs-ne.ogg", f + "/airplane/bubbles.ogg", f + "/music/a.ogg"], "p")
        self.assertEqual([r["speaker"] for r in rows], ["cs-m", "cs-m", "cs-v", "nl-gods-hs", "nl-keys-hs"])
        hw = V._hedgewars([V.HEDGEWARS + "/British/Amazing.ogg", V.HEDGEWARS + "/Robot/Amazing.ogg",
                           V.HEDGEWARS + "/Default_pl/Ow.ogg"], "p")
        self.assertEqual([(r["speaker"], r["lang"]) for r in hw], [("hw-British", "en-gb"), ("hw-Default_pl", "pl")])
        ast = V._asterisk_core([V.ASTERISK + "/en_US_f_Allison/activated.wav", V.ASTERISK + "/es_MX_f_Allison/a.wav",
                                V.ASTERISK + "/it_IT_m_Carlo/digits/1.wav", V.ASTERISK + "/en_US_f_Allison/silence/1.wav"], "p")
        self.assertEqual([(r["speaker"], r["lang"]) for r in ast], [("ast-Allison", "en"), ("ast-Allison", "es"),
                                                                    ("ast-Carlo", "it")])
        tp = V._tuxpaint([V.TUXPAINT + "/a/cat_desc_fr.ogg", V.TUXPAINT + "/a/cat_desc.ogg",
                          V.TUXPAINT + "/a/cat.ogg", V.TUXPAINT + "/a/cat_desc_pt_BR.ogg",
                          V.TUXPAINT + "/a/cat_desc_da.ogg.ogg"], "p")
        self.assertEqual([(r["speaker"], r["lang"]) for r in tp],
                         [("tp-fr", "fr"), ("tp-en", "en"), ("tp-pt_BR", "pt"), ("tp-da", "da")])


class Trimming(unittest.TestCase):
    def test_room_tone_is_cut_and_its_floor_reported(self):
        rate = 44100
        rng = np.random.default_rng(1)
        tone = 0.3 * np.sin(2 * np.pi * 220 * np.arange(rate) / rate)
        room = 0.3 / np.sqrt(2) * 10 ** (-40 / 20) * rng.standard_normal(3 * rate)
        x = room.copy()
        x[rate:2 * rate] += tone
        y, level, floor = V.trim(x.astype(np.float32), rate)
        self.assertAlmostEqual(len(y) / rate, 1.0 + 2 * 0.04, delta=0.03)
        self.assertAlmostEqual(level, 20 * np.log10(0.3 / np.sqrt(2)), delta=0.5)
        self.assertAlmostEqual(floor, -40.0, delta=2.0)
        self.assertIsNone(V.trim(np.zeros(rate, np.float32), rate))

    def test_offset_and_rumble_are_removed_on_reading(self):
        import tempfile
        import soundfile as sf
        rate = 16000
        t = np.arange(2 * rate) / rate
        speech = 0.1 * np.sin(2 * np.pi * 300 * t)
        with tempfile.TemporaryDirectory() as d:
            p = os.path.join(d, "a.wav")
            sf.write(p, speech + 0.05 + 0.05 * np.sin(2 * np.pi * 8 * t), rate, subtype="FLOAT")
            x, r = V.read_audio(p)
            raw, _ = V.read_audio(p, None)
        self.assertEqual(r, rate)
        self.assertAlmostEqual(float(np.mean(raw)), 0.05, delta=1e-3)
        mid = slice(rate // 2, 3 * rate // 2)
        self.assertLess(np.max(np.abs(x[mid] - speech[mid])), 0.01)

    def test_band_edge_tells_telephone_from_wide_band(self):
        rng = np.random.default_rng(2)
        wide = rng.standard_normal(48000)
        from scipy.signal import butter, sosfilt
        narrow = sosfilt(butter(8, 3400, fs=48000, output="sos"), wide)
        self.assertGreater(V.band_edge(wide, 48000), 20000)
        self.assertLess(V.band_edge(narrow, 48000), 7000)


def fake_pool(rng, speakers=3, words=6):
    """Speakers of 'words': harmonic bursts of 0.2-0.5 s with their own pitch."""
    pool = {}
    for s in range(speakers):
        f0 = 100 + 60 * s
        ws = []
        for _ in range(words):
            n = int(rng.uniform(0.2, 0.5) * B.RATE)
            t = np.arange(n) / B.RATE
            w = sum(np.sin(2 * np.pi * f0 * k * t) / k for k in range(1, 8)) * np.hanning(n)
            ws.append((0.1 * w).astype(np.float32))
        pool["spk%d" % s] = ws
    return pool


class ValidationItems(unittest.TestCase):
    def setUp(self):
        self.rng = np.random.default_rng(3)
        self.pool = fake_pool(self.rng)
        click = np.zeros(2000, np.float32)
        click[:50] = np.hanning(50)
        self.bank = [click]

    def item(self, cls, index=0):
        rng = np.random.default_rng([7, index])
        x, ref, noise, early, meta = B.make_item(rng, cls, "spk0", self.pool, 4.0, self.bank, index)
        return x, ref, noise, early, meta

    def test_snr_is_measured_over_the_words(self):
        for cls, index, snr in (("snr20", 2, 20.0), ("snr30", 3, 30.0), ("snr10", 4, 10.0)):
            x, ref, noise, _, meta = self.item(cls, index)
            self.assertIn(meta["kind"], ("hum", "fan", "babble"))
            np.testing.assert_allclose(x, ref + noise, atol=1e-6)
            words = np.abs(ref) > 1e-3 * np.abs(ref).max()
            ratio = 10 * np.log10(np.mean(ref[words].astype(np.float64) ** 2) / np.mean(noise.astype(np.float64) ** 2))
            self.assertAlmostEqual(ratio, snr, delta=1.0, msg=cls)

    def test_clean_item_is_its_reference(self):
        x, ref, noise, early, meta = self.item("clean")
        np.testing.assert_array_equal(x, ref)
        self.assertFalse(np.any(noise))
        self.assertIsNone(early)
        self.assertGreater(np.std(ref[:1000]), 0.0)      # a floor under the pauses, not digital silence

    def test_clicks_fall_only_between_words(self):
        x, ref, noise, _, _ = self.item("clicks")
        self.assertTrue(np.any(noise))
        words = np.abs(ref) > 1e-3 * np.abs(ref).max()
        self.assertEqual(float(np.max(np.abs(noise[words]))), 0.0)

    def test_sox_room_decays_as_measured(self):
        rate = B.RATE
        rt = 0.5
        t = np.arange(int(1.5 * rate)) / rate
        h = np.random.default_rng(4).standard_normal(len(t)) * 10 ** (-3 * t / rt)
        self.assertAlmostEqual(B.rt60_of(h), rt, delta=0.03)
        x, ref, noise, early, meta = self.item("room 0.3 s")
        self.assertTrue(0.2 <= meta["rt60"] <= 0.45, meta)
        np.testing.assert_allclose(x, ref + noise, atol=1e-6)
        self.assertEqual(len(early), len(ref))

    def test_ambience_recordings_by_kind(self):
        names = ["TraficLow1.wav", "TraficHigh2.wav", "RailTrain1.wav", "Water1.wav", "MarketFull1.wav",
                 "sounds.xml", "Click.wav", "MarketLow1.wav"]
        self.assertEqual(B.ambience_files("traffic", names), ["RailTrain1.wav", "TraficHigh2.wav", "TraficLow1.wav"])
        self.assertEqual(B.ambience_files("crowd", names), ["MarketFull1.wav"])
        self.assertEqual(B.ambience_files("water", names), ["Water1.wav"])

    def test_long_readings_are_cut_into_pieces(self):
        t = np.arange(6 * B.RATE) / B.RATE
        x = (0.1 * np.sin(2 * np.pi * 200 * t) * (1 + 0.5 * np.sin(2 * np.pi * 3 * t))).astype(np.float32)
        pieces = B.words_of(x)
        self.assertGreater(len(pieces), 2)
        self.assertTrue(all(len(p) <= 2.6 * B.RATE for p in pieces))


class Figures(unittest.TestCase):
    def test_figures_on_known_changes(self):
        rng = np.random.default_rng(5)
        ref = rng.standard_normal(48000).astype(np.float32)
        self.assertGreater(M.si_sdr(0.5 * ref, ref), 100)
        self.assertAlmostEqual(M.si_sdr(ref + 0.1 * rng.standard_normal(48000), ref), 20.0, delta=0.3)
        self.assertLess(M.ltsd(0.3 * ref, ref), 1e-6)
        from scipy.signal import butter, sosfilt
        dull = sosfilt(butter(2, 1000, fs=48000, output="sos"), ref)
        self.assertGreater(M.ltsd(dull, ref), 3.0)
        self.assertAlmostEqual(M.active_level_change(0.5 * ref, ref), -6.02, delta=0.01)
        mean, p90 = M.speech_cut(0.5 * ref, ref, ref)
        self.assertAlmostEqual(mean, 6.02, delta=0.05)
        self.assertAlmostEqual(p90, 6.02, delta=0.05)


if __name__ == "__main__":
    unittest.main()
