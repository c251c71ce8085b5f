"""Random sentences from three disjoint vocabularies (training, held-out and validation)."""
import numpy as np

_NOUNS = """time person year way day thing man world life hand part child eye woman place work week case point
government company number group problem fact house river garden window kitchen table letter market doctor teacher
student village city country island mountain forest valley bridge station airport harbour engine machine computer
telephone picture story song voice music paper book pencil bottle glass plate knife spoon chair door wall floor
ceiling roof corner street road path field farm horse dog cat bird fish tree flower grass stone sand water fire
wind rain snow cloud morning evening night summer winter autumn spring minute hour moment question answer reason
idea plan method result report meeting letter office factory shop hotel theatre museum library school church hospital
castle tower ship boat train car bicycle camera radio lamp clock mirror blanket pillow jacket shoe hat ring coin
key box basket bag wheel rope chain hammer nail ladder bucket""".split()
_VERBS = """finds takes makes sees brings carries opens closes paints builds watches follows remembers forgets
moves pushes pulls holds drops lifts cleans breaks fixes sells buys writes reads sends answers counts covers
crosses visits leaves reaches touches measures collects describes explains prepares""".split()
_ADJS = """old new small large long short bright dark quiet loud warm cold heavy light early late green red blue
yellow white black brown simple strange famous empty full round narrow wide deep soft hard clean dirty quick
slow gentle rough sweet bitter fresh tired happy careful""".split()
_ADVS = """slowly quickly quietly carefully suddenly always never often again today tomorrow yesterday outside
inside together alone early later almost""".split()
_PREPS = "near behind under over beside across through inside around beyond".split()
_DETS = "the a this that every one another my your our their his her".split()
_NAMES = """Anna Peter Maria John Clara Thomas Julia Martin Sofia David Laura Simon Elena Robert Nina Paul Helen
Oscar Greta Victor Ida Felix Mona Hugo""".split()


# A third vocabulary that neither training nor held-out material uses, for validation sets: a
# checkpoint picked on clips that speak the training words can favour what it learned of those
# words over what carries to new speech.
_VAL_NOUNS = """apple orange lemon carpet curtain sofa drawer shelf candle envelope ticket wallet umbrella helmet
glove scarf button needle thread pocket jar kettle oven sink towel soap brush comb ribbon feather shell pebble
puddle meadow pond canyon desert cottage barn fence gate tunnel canal lighthouse""".split()
_VAL_VERBS = """borrows wraps folds hides throws catches spills fills empties polishes sharpens weighs tastes
smells guards shakes twists ties unlocks delivers""".split()
_VAL_ADJS = """tiny huge shiny dusty rusty smooth sharp hollow golden silver purple pale noisy lazy proud brave
calm busy wooden plastic""".split()
_VAL_ADVS = "softly gladly nearly rarely seldom briefly firmly loosely".split()
_VAL_NAMES = "Bruno Carla Dora Emil Frida Gustav Hanna Igor Jonas Karin Lena Moritz".split()


def _split(words, held_out):
    # Every fifth word (by position) belongs to the held-out vocabulary.
    return [w for i, w in enumerate(words) if (i % 5 == 4) == held_out]


class SentenceMaker:
    """Makes grammatical nonsense sentences. `held_out` selects the vocabulary
    that training material never uses; `validation` the third one, used by neither."""

    def __init__(self, seed, held_out=False, validation=False):
        assert not (held_out and validation)
        self.rng = np.random.default_rng(seed)
        if validation:
            self.nouns, self.verbs, self.adjs, self.advs, self.names = (
                list(_VAL_NOUNS), list(_VAL_VERBS), list(_VAL_ADJS), list(_VAL_ADVS), list(_VAL_NAMES))
            return
        self.nouns = _split(_NOUNS, held_out)
        self.verbs = _split(_VERBS, held_out)
        self.adjs = _split(_ADJS, held_out)
        self.advs = _split(_ADVS, held_out)
        self.names = _split(_NAMES, held_out)

    def _pick(self, words):
        return words[self.rng.integers(len(words))]

    def _np(self):
        r = self.rng.random()
        if r < 0.15:
            return self._pick(self.names)
        s = self._pick(_DETS)
        if self.rng.random() < 0.5:
            s += " " + self._pick(self.adjs)
        return s + " " + self._pick(self.nouns)

    def sentence(self):
        parts = [self._np(), self._pick(self.verbs), self._np()]
        if self.rng.random() < 0.5:
            parts += [self._pick(_PREPS), self._np()]
        if self.rng.random() < 0.4:
            parts.append(self._pick(self.advs))
        s = " ".join(parts)
        s = s[0].upper() + s[1:]
        return s + (". " if self.rng.random() < 0.8 else "? ")

    def text(self, sentences):
        return "".join(self.sentence() for _ in range(sentences)).strip()
