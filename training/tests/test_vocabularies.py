"""The three vocabularies of synth.text (training, held-out, validation) share no word but the
determiners and prepositions: a validation or held-out clip that spoke a training word would
measure, in part, what the network learned of that word."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from synth import text as T  # noqa: E402


def spoken_words(maker, sentences=400):
    words = set(re.findall(r"[a-z]+", " ".join(maker.sentence() for _ in range(sentences)).lower()))
    return words - {w.lower() for w in T._DETS + T._PREPS}


class Vocabularies(unittest.TestCase):
    def test_training_held_out_and_validation_words_are_disjoint(self):
        spoken = dict(training=spoken_words(T.SentenceMaker(1)),
                      held_out=spoken_words(T.SentenceMaker(2, held_out=True)),
                      validation=spoken_words(T.SentenceMaker(3, validation=True)))
        for name, words in spoken.items():
            self.assertGreater(len(words), 40, name)
        self.assertEqual(spoken["validation"] & spoken["training"], set())
        self.assertEqual(spoken["validation"] & spoken["held_out"], set())
        # "early" is both an adjective and an adverb of the older lists, and the every-fifth-word
        # split gives it to training in one list and to held-out in the other; changing either
        # list now would change every product's data sets, so it stays the one known exception
        self.assertEqual(spoken["training"] & spoken["held_out"], {"early"})
        with self.assertRaises(AssertionError):
            T.SentenceMaker(4, held_out=True, validation=True)


if __name__ == "__main__":
    unittest.main()
