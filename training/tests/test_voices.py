"""The voices of synth.speech: training, held-out and the two pools of unheard voices share no
espeak-ng language or variant, and every variant named exists (espeak-ng answers an unknown
variant with its plain voice and no error, so a misspelt one would quietly repeat a voice)."""
import os
import shutil
import subprocess
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from synth import speech as S  # noqa: E402


def voices_of(specs):
    return {u["voice"] for voice in specs for u in voice}


class Voices(unittest.TestCase):
    def test_unheard_pools_share_nothing_with_training_or_held_out(self):
        used_langs = set(S.TRAIN_LANGS) | set(S.HELDOUT_LANGS)
        used_variants = set(S.TRAIN_VARIANTS) | set(S.HELDOUT_VARIANTS)
        self.assertEqual(set(S.TRAIN_LANGS) & set(S.HELDOUT_LANGS), set())
        self.assertEqual(set(S.TRAIN_VARIANTS) & set(S.HELDOUT_VARIANTS), set())
        for name, langs, variants in (("unseen", S.UNSEEN_LANGS, S.UNSEEN_VARIANTS),
                                      ("wide", S.WIDE_LANGS, S.WIDE_VARIANTS + S.WIDE_HIGH_VARIANTS)):
            self.assertEqual(set(langs) & used_langs, set(), name)
            self.assertEqual(set(variants) & used_variants, set(), name)
        self.assertLessEqual(set(S.WIDE_HIGH_VARIANTS), set(S.WIDE_VARIANTS))

    def test_wide_pool_gives_every_variant_a_voice_and_the_high_ones_two(self):
        voices = voices_of(S.wide_voice_specs(2, seed=5))
        variants = [v.split("+")[1] for v in voices]
        self.assertEqual(len(voices), len(S.WIDE_VARIANTS) + len(S.WIDE_HIGH_VARIANTS))
        self.assertEqual(set(variants), set(S.WIDE_VARIANTS))
        for var in S.WIDE_HIGH_VARIANTS:
            self.assertEqual(variants.count(var), 2, var)
        self.assertEqual({v.split("+")[0] for v in voices}, set(S.WIDE_LANGS))
        # a product that trains on further voices keeps them out of the pool
        with self.assertRaises(AssertionError):
            S.wide_voice_specs(1, seed=5, also_avoid_variants=("Hugo",))
        with self.assertRaises(AssertionError):
            S.unseen_voice_specs(1, seed=5, also_avoid_langs=("et",))

    @unittest.skipUnless(shutil.which("espeak-ng"), "espeak-ng is not installed")
    def test_every_named_voice_exists_in_espeak_ng(self):
        def listed(kind):
            out = subprocess.run(["espeak-ng", "--voices" + ("=variant" if kind == "variant" else "")],
                                 check=True, capture_output=True, text=True).stdout.splitlines()[1:]
            if kind == "variant":
                return {line.split("!v/")[1].strip() for line in out if "!v/" in line}
            return {line.split()[1] for line in out}
        variants, langs = listed("variant"), listed("language")
        for name in S.UNSEEN_VARIANTS + S.WIDE_VARIANTS + tuple(S.HELDOUT_VARIANTS):
            self.assertIn(name, variants)
        for name in S.UNSEEN_LANGS + S.WIDE_LANGS + tuple(S.HELDOUT_LANGS):
            self.assertIn(name, langs)

    def test_festival_specs_use_the_training_vocabulary_and_listed_voices(self):
        per_voice = S.festival_voice_specs(3, seed=7)
        self.assertEqual([v[0]["voice"] for v in per_voice], S.TRAIN_FESTIVAL)
        self.assertEqual(per_voice, S.festival_voice_specs(3, seed=7))
        from synth.text import SentenceMaker
        held = SentenceMaker(0, held_out=True)
        held_words = set(held.nouns)
        for specs in per_voice:
            for spec in specs:
                self.assertTrue(0.8 <= spec["stretch"] <= 1.3)
                self.assertFalse(held_words & set(spec["text"].replace(".", " ").split()))
        self.assertFalse(set(S.TRAIN_FESTIVAL) & {"awb", "cmu_us_awb_arctic_clunits"})

    @unittest.skipUnless(shutil.which("text2wave"), "festival is not installed")
    def test_every_festival_voice_speaks_and_text_is_never_code(self):
        for voice in S.TRAIN_FESTIVAL:
            x, rate = S._render(dict(engine="festival", voice=voice, stretch=1.0, text="a quiet garden"))
            self.assertIn(rate, (16000, 22050, 32000, 44100, 48000), voice)
            self.assertGreater(len(x) / rate, 0.3, voice)
            self.assertGreater(float(np.sqrt(np.mean((x / 32768.0) ** 2))), 0.01, voice)
        # A text that reads like Scheme is spoken like any other text.
        x, rate = S._render(dict(engine="festival", voice="kal_diphone", stretch=1.0, text='(quit) ") (exit'))
        self.assertGreater(len(x), 0)
        with self.assertRaises(ValueError):
            S._render(dict(engine="festival", voice="kal_diphone) (quit", stretch=1.0, text="a"))


if __name__ == "__main__":
    unittest.main()
