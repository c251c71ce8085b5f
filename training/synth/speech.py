"""Speech from Debian's text-to-speech programs (espeak-ng, flite, festival), cached.

Each utterance is rendered at the program's own rate and stored as int16 in
a cache folder; `load_utterance` returns float32 resampled to the rate asked.
Training and held-out material use disjoint voices and vocabularies.
"""
import hashlib
import os
import shutil
import subprocess
import tempfile
from math import gcd

import numpy as np
import soundfile as sf
from scipy.signal import resample_poly

from .text import SentenceMaker

TRAIN_LANGS = ["en-us", "en-gb", "en-gb-x-rp", "en-gb-scotland", "de", "fr", "es", "it", "sv", "hu", "cs", "pt"]
TRAIN_VARIANTS = ["m1", "m2", "m3", "m4", "m5", "m7", "f1", "f2", "f3", "f5", "Alex", "Annie", "Gene", "Mike",
                  "robert", "steph", "Storm", "paul", "klatt", "linda", ""]
HELDOUT_LANGS = ["nl", "pl", "da"]
HELDOUT_VARIANTS = ["m6", "f4", "Andrea", "Michael", "zac"]
TRAIN_FLITE = ["kal16", "rms", "slt"]
HELDOUT_FLITE = ["awb"]

# Festival's voices (Debian's festvox-* packages): recorded speakers (diphone, unit-selection and HTS
# voices), a timbre neither espeak-ng's formant voices nor flite's give. Training only: none is a
# held-out speaker (kal and slt are flite training speakers already). Festival reads the training
# vocabulary with each voice's own letter-to-sound rules. The Indian voices are left out: their
# front ends fail on English words.
TRAIN_FESTIVAL = ["kal_diphone", "ked_diphone", "cmu_us_slt_arctic_hts", "lp_diphone", "pc_diphone",
                  "upc_ca_ona_hts", "czech_dita", "czech_krb", "czech_machac", "czech_ph",
                  "suo_fi_lj_diphone", "hy_fi_mv_diphone", "msu_ru_nsh_clunits"]

# Voices for validation sets on voices nothing trains on: espeak-ng languages and variants used
# neither by the training voices above nor by the held-out ones. A product whose training adds
# further voices passes them to `unseen_voice_specs` so they are kept out as well.
UNSEEN_LANGS = ("et", "lt", "sl", "sq", "eu", "ga", "ms", "lb")
UNSEEN_VARIANTS = ("m8", "Andy", "Denis", "Hugo", "Lee", "belinda", "benjamin", "david", "edward", "john", "max",
                   "norbert", "quincy", "shelby", "travis", "victor", "aunty", "grandpa", "Jacky", "Mario")

# A wider pool of unheard voices: the further espeak-ng languages written in the Latin alphabet
# and the natural-sounding variants (not the robot, whisper or effect ones), none used by the
# training or held-out voices. Twenty voices ranked two networks by their own sound; this pool
# gives one voice to every variant. The high voices (pitch range above about 180 Hz) come twice,
# as two of the five held-out variants are high voices.
WIDE_LANGS = ("af", "ca", "cy", "eo", "fi", "hr", "id", "is", "lv", "ro", "sk", "sw", "tr", "nb", "bs", "mt",
              "gd", "la", "et", "lt", "sl", "sq", "eu", "ga", "ms", "lb")
WIDE_VARIANTS = ("Alicia", "Andy", "Denis", "Diogo", "Gene2", "Henrique", "Hugo", "Jacky", "Lee", "Marco",
                 "Mario", "Nguyen", "adam", "anika", "antonio", "aunty", "belinda", "benjamin", "boris", "caleb",
                 "david", "ed", "edward", "edward2", "grandma", "grandpa", "gustave", "iven", "iven2", "iven3",
                 "john", "kaukovalta", "klatt2", "klatt3", "klatt4", "m8", "marcelo", "max", "michel", "miguel",
                 "norbert", "pablo", "pedro", "quincy", "rob", "sandro", "shelby", "steph2", "steph3", "travis",
                 "victor")
WIDE_HIGH_VARIANTS = ("Alicia", "anika", "aunty", "belinda", "grandma", "shelby", "steph2", "steph3", "Nguyen")


def have_flite():
    return shutil.which("flite") is not None


def _render(spec):
    """spec: dict(engine, voice, speed, pitch, text). Returns (int16 array, rate)."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "u.wav")
        if spec["engine"] == "espeak":
            cmd = ["espeak-ng", "-v", spec["voice"], "-s", str(spec["speed"]), "-p", str(spec["pitch"]),
                   "-w", path, spec["text"]]
        elif spec["engine"] == "festival":
            # The voice is one of a fixed list and the stretch a number, so neither can reach the
            # Scheme expressions as code; the text goes through a file, never the command line.
            if spec["voice"] not in TRAIN_FESTIVAL:
                raise ValueError("unknown festival voice: %r" % (spec["voice"],))
            text_path = os.path.join(d, "u.txt")
            with open(text_path, "w") as f:
                f.write(spec["text"])
            cmd = ["text2wave", "-eval", "(voice_%s)" % spec["voice"],
                   "-eval", "(Parameter.set 'Duration_Stretch %.3f)" % float(spec["stretch"]),
                   "-o", path, text_path]
        else:
            cmd = ["flite", "-voice", spec["voice"], "--setf", "duration_stretch=%.3f" % spec["stretch"],
                   "--setf", "int_f0_target_mean=%d" % spec["f0"], "-t", spec["text"], "-o", path]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        x, rate = sf.read(path, dtype="int16")
    if x.ndim > 1:
        x = x[:, 0]
    return x, rate


def spec_key(spec):
    s = "|".join("%s=%s" % (k, spec[k]) for k in sorted(spec))
    return hashlib.sha1(s.encode()).hexdigest()[:20]


def render_cached(spec, cache_dir):
    path = os.path.join(cache_dir, spec_key(spec) + ".npz")
    if os.path.exists(path):
        with np.load(path) as z:
            return z["x"], int(z["rate"])
    x, rate = _render(spec)
    tmp = path + ".tmp.npz"
    np.savez(tmp, x=x, rate=rate)
    os.replace(tmp, path)
    return x, rate


def make_specs(count, seed, held_out, pitch=(30, 71)):
    """Random utterance settings (voice, speed, pitch, text of 1-3 sentences); pitch: espeak-ng's
    pitch setting, drawn from [lo, hi)."""
    rng = np.random.default_rng(seed)
    words = SentenceMaker(seed + 1, held_out=held_out)
    langs = HELDOUT_LANGS if held_out else TRAIN_LANGS
    variants = HELDOUT_VARIANTS if held_out else TRAIN_VARIANTS
    flite_voices = (HELDOUT_FLITE if held_out else TRAIN_FLITE) if have_flite() else []
    specs = []
    for _ in range(count):
        text = words.text(int(rng.integers(1, 4)))
        if flite_voices and rng.random() < 0.15:
            specs.append(dict(engine="flite", voice=flite_voices[rng.integers(len(flite_voices))],
                              stretch=round(float(rng.uniform(0.8, 1.3)), 2), f0=int(rng.integers(90, 200)),
                              text=text))
        else:
            # Mostly English voices, the others for variety of phonemes.
            lang = langs[0] if (not held_out and rng.random() < 0.4) else langs[rng.integers(len(langs))]
            var = variants[rng.integers(len(variants))]
            specs.append(dict(engine="espeak", voice=lang + ("+" + var if var else ""),
                              speed=int(rng.integers(120, 221)), pitch=int(rng.integers(*pitch)), text=text))
    return specs


def festival_voice_specs(utterances, seed, voices=None):
    """Per festival voice, `utterances` settings on the training vocabulary (one list per voice,
    as `wide_voice_specs`): the voice's own pitch, a duration stretch of 0.8-1.3."""
    rng = np.random.default_rng(seed)
    words = SentenceMaker(seed + 1, held_out=False)
    out = []
    for voice in (voices or TRAIN_FESTIVAL):
        out.append([dict(engine="festival", voice=voice, stretch=round(float(rng.uniform(0.8, 1.3)), 2),
                         text=words.text(int(rng.integers(1, 4)))) for _ in range(utterances)])
    return out


def to_float(x, rate, target_rate):
    y = x.astype(np.float32) / 32768.0
    if rate != target_rate:
        g = gcd(int(rate), int(target_rate))
        y = resample_poly(y, target_rate // g, rate // g).astype(np.float32)
    return y


def trim_silence(x, threshold=1e-4):
    idx = np.flatnonzero(np.abs(x) > threshold)
    if idx.size == 0:
        return x[:0]
    return x[idx[0]:idx[-1] + 1]


def render_pool(specs, cache_dir, workers=4):
    """Renders (or loads) every spec; returns a list of (int16 array, rate)."""
    os.makedirs(cache_dir, exist_ok=True)
    if workers <= 1:
        return [render_cached(s, cache_dir) for s in specs]
    from multiprocessing import Pool
    with Pool(workers) as p:
        return p.starmap(render_cached, [(s, cache_dir) for s in specs], chunksize=8)


class SpeechPool:
    """The utterances of a list of specs, rendered (or loaded) at once and converted to one rate
    and trimmed of leading and trailing silence on first use."""

    def __init__(self, specs, cache_dir, rate):
        self.items = render_pool(specs, cache_dir, workers=1)
        self.rate = rate
        self._cache = {}

    def __len__(self):
        return len(self.items)

    def get(self, i):
        if i not in self._cache:
            x, r = self.items[i]
            self._cache[i] = trim_silence(to_float(x, r, self.rate))
        return self._cache[i]


class DrawnPool:
    """A speech pool that notes which utterances were drawn from it (so a clip knows its voices)."""

    def __init__(self, pool):
        self.pool, self.drawn = pool, []

    def __len__(self):
        return len(self.pool)

    def get(self, i):
        self.drawn.append(i)
        return self.pool.get(i)


def _checked_unheard(lang, var, also_avoid_langs, also_avoid_variants):
    assert lang not in TRAIN_LANGS + HELDOUT_LANGS + list(also_avoid_langs), lang
    assert var not in TRAIN_VARIANTS + HELDOUT_VARIANTS + list(also_avoid_variants), var
    return lang + "+" + var


def wide_voice_specs(utterances, seed, also_avoid_langs=(), also_avoid_variants=(), validation_words=True,
                     variants=None, pitch=(30, 71)):
    """One list of utterance settings per voice of the wide unheard pool: every variant of
    WIDE_VARIANTS (the high ones twice; or the variants given) with the languages taken in turn,
    in the validation vocabulary unless told otherwise. pitch: espeak-ng's pitch setting, drawn
    from [lo, hi) (training and held-out material draw 30-70)."""
    rng = np.random.default_rng(seed)
    words = SentenceMaker(seed + 1, held_out=False, validation=validation_words)
    variants = list(WIDE_VARIANTS) + list(WIDE_HIGH_VARIANTS) if variants is None else list(variants)
    voices = []
    for i, var in enumerate(variants):
        voice = _checked_unheard(WIDE_LANGS[i % len(WIDE_LANGS)], var, also_avoid_langs, also_avoid_variants)
        voices.append([dict(engine="espeak", voice=voice, speed=int(rng.integers(120, 221)),
                            pitch=int(rng.integers(*pitch)), text=words.text(int(rng.integers(1, 4))))
                       for _ in range(utterances)])
    return voices


def unseen_voice_specs(utterances, seed, also_avoid_langs=(), also_avoid_variants=(), validation_words=False):
    """One list of utterance settings per unseen voice (language i mod 8 with variant i), in the
    training vocabulary (validation_words: in the vocabulary neither training nor held-out
    material uses)."""
    rng = np.random.default_rng(seed)
    words = SentenceMaker(seed + 1, held_out=False, validation=validation_words)
    voices = []
    for i, var in enumerate(UNSEEN_VARIANTS):
        voice = _checked_unheard(UNSEEN_LANGS[i % len(UNSEEN_LANGS)], var, also_avoid_langs, also_avoid_variants)
        voices.append([dict(engine="espeak", voice=voice, speed=int(rng.integers(120, 221)),
                            pitch=int(rng.integers(30, 71)), text=words.text(int(rng.integers(1, 4))))
                       for _ in range(utterances)])
    return voices
