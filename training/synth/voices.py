#!/usr/bin/python3
"""A pool of real recorded human speech for training, from Debian data packages.

    training/synth/voices.py [--out training/data/voices] [--workers 3] [--limit N]

Every clip of the pool's packages (game dialogue and voice packs, educational descriptions,
an input method's syllables, telephone prompts) is read, mixed to mono, its DC offset and rumble
under 30 Hz removed, its leading and trailing
room tone trimmed (frames more than 40 dB under the clip's speech level, or within 6 dB of its
own noise floor), faded in and out over 10 ms, resampled to 48 kHz and written as 16-bit FLAC
under <out>/pool/<source>/<speaker>/. <out>/pool.jsonl lists one clip a line (path, source,
package, speaker, language, native rate, usable band, seconds, speech level, own noise floor
below the speech level, clipped samples); <out>/pool_summary.json counts speakers, languages and
hours. The packages install with `scripts/deps.sh --training`.

The validation packages (training/heldout/) are never read here: their speakers stay out of
training whole. Two packages are reserved for the team's own evaluation and are refused
outright, whatever a caller asks (RESERVED).

A trainer takes clips with `load_pool(folder, ...)`, filtered by band, own noise floor or
source, as float32 at 48 kHz.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from math import gcd

import numpy as np
import soundfile as sf
from scipy.signal import butter, resample_poly, sosfiltfilt

RATE = 48000
RESERVED = ("ktuberling-data", "klettres-data")
# folders the reserved packages would occupy: nothing under them is ever read
RESERVED_FOLDERS = ("/usr/share/ktuberling", "/usr/share/klettres", "/usr/share/sounds/ktuberling",
                    "/usr/share/apps/ktuberling", "/usr/share/apps/klettres")
HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUT = os.path.join(os.path.dirname(HERE), "data", "voices")

FILLETS = "/usr/share/games/fillets-ng/sound"
HEDGEWARS = "/usr/share/games/hedgewars/Data/Sounds/voices"
TUXPAINT = "/usr/share/tuxpaint/stamps"
GCIN = "/usr/share/gcin-voice/ogg"
ASTERISK = "/usr/share/asterisk/sounds"

# Hedgewars voice packs and their language; "Robot" is a vocoded voice, not a recording to train on.
HEDGEWARS_PACKS = {"Default": "en", "British": "en-gb", "Classic": "en", "HillBilly": "en", "Mobster": "en",
                   "Pirate": "en", "Singer": "en", "Surfer": "en", "Default_es": "es", "Default_pl": "pl",
                   "Default_ru": "ru", "Default_uk": "uk", "Russian": "ru", "Russian_pl": "pl"}
FILLETS_LANGS = ("en", "cs", "nl")
TUXPAINT_DEFAULT_LANG = "en"

# The pool's packages (the training-only part of scripts/deps.sh --training).
POOL_PACKAGES = ("fillets-ng-data", "fillets-ng-data-cs", "fillets-ng-data-nl", "hedgewars-data",
                 "tuxpaint-stamps-default", "gcin-voice", "asterisk-prompt-it-menardi-wav",
                 "asterisk-prompt-es-co", "asterisk-prompt-fr-armelle", "asterisk-core-sounds-en-wav",
                 "asterisk-core-sounds-es-wav", "asterisk-core-sounds-fr-wav", "asterisk-core-sounds-it-wav",
                 "asterisk-core-sounds-ru-wav")


def refuse_reserved(names=(), paths=()):
    """Raises when a reserved package is named or a path lies in one of their folders."""
    bad = [n for n in names if n in RESERVED]
    bad += [p for p in paths if any(os.path.abspath(p).startswith(f + "/") or os.path.abspath(p) == f
                                    for f in RESERVED_FOLDERS)]
    if bad:
        raise RuntimeError("reserved material refused: %s" % ", ".join(sorted(set(bad))))


def package_files(package):
    """The files a Debian package installed (empty when it is not installed)."""
    refuse_reserved([package])
    r = subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True)
    if r.returncode != 0:
        return []
    return [p for p in r.stdout.splitlines() if os.path.isfile(p)]


def _fillets(files, package):
    out = []
    for p in files:
        if not p.endswith(".ogg") or not p.startswith(FILLETS + "/"):
            continue
        parts = p[len(FILLETS) + 1:].split("/")
        if len(parts) < 3 or parts[-2] not in FILLETS_LANGS:
            continue            # effects and music have no language folder
        lang, level = parts[-2], "-".join(parts[:-2])
        stem = os.path.basename(p)[:-4].split("-")
        code = stem[1] if len(stem) > 2 else "x"
        # the two fish are the same actors throughout a language; other roles belong to their level
        speaker = "%s-%s" % (lang, code) if code in ("m", "v") else "%s-%s-%s" % (lang, level, code)
        out.append(dict(path=p, source="fillets", package=package, speaker=speaker, lang=lang))
    return out


def _hedgewars(files, package):
    out = []
    for p in files:
        if not p.endswith(".ogg") or not p.startswith(HEDGEWARS + "/"):
            continue
        pack = p[len(HEDGEWARS) + 1:].split("/")[0]
        if pack in HEDGEWARS_PACKS:
            out.append(dict(path=p, source="hedgewars", package=package, speaker="hw-" + pack,
                            lang=HEDGEWARS_PACKS[pack]))
    return out


def _tuxpaint(files, package):
    out = []
    for p in files:
        name = os.path.basename(p)
        if not p.endswith(".ogg") or "_desc" not in name:
            continue                 # the other sounds are the stamps' own noises
        while name.endswith(".ogg"):
            name = name[:-4]            # a few files carry the extension twice
        tail = name.split("_desc")[-1]
        lang = tail.lstrip("_") or TUXPAINT_DEFAULT_LANG
        # one reader per language as far as the package tells: the language is the speaker
        out.append(dict(path=p, source="tuxpaint", package=package, speaker="tp-" + lang, lang=lang.split("_")[0]))
    return out


def _gcin(files, package):
    return [dict(path=p, source="gcin", package=package, speaker="gcin-zh", lang="zh")
            for p in files if p.endswith(".ogg") and p.startswith(GCIN + "/")]


def _asterisk(speaker, lang):
    def pick(files, package):
        return [dict(path=p, source="asterisk", package=package, speaker=speaker, lang=lang)
                for p in files if p.endswith((".wav", ".gsm")) and "/silence/" not in p]
    return pick


def _asterisk_core(files, package):
    """Asterisk's core prompts: the folder names the speaker (en_US_f_Allison, es_MX_f_Allison: one
    speaker in two languages)."""
    out = []
    for p in files:
        if not p.endswith(".wav") or not p.startswith(ASTERISK + "/") or "/silence/" in p:
            continue
        folder = p[len(ASTERISK) + 1:].split("/")[0]
        parts = folder.split("_")
        if len(parts) >= 4:
            out.append(dict(path=p, source="asterisk", package=package, speaker="ast-" + parts[-1], lang=parts[0]))
    return out


READERS = {"fillets-ng-data": _fillets, "fillets-ng-data-cs": _fillets, "fillets-ng-data-nl": _fillets,
           "hedgewars-data": _hedgewars, "tuxpaint-stamps-default": _tuxpaint, "gcin-voice": _gcin,
           "asterisk-prompt-it-menardi-wav": _asterisk("ast-it-menardi", "it"),
           "asterisk-prompt-es-co": _asterisk("ast-es-co", "es"),
           "asterisk-prompt-fr-armelle": _asterisk("ast-fr-armelle", "fr"),
           **{"asterisk-core-sounds-%s-wav" % lang: _asterisk_core for lang in ("en", "es", "fr", "it", "ru")}}


def catalogue(packages=POOL_PACKAGES):
    """Every pool clip of the installed packages: [{path, source, package, speaker, lang}]."""
    refuse_reserved(packages)
    items = []
    for pkg in packages:
        files = package_files(pkg)
        if not files:
            print("not installed, skipped: %s (scripts/deps.sh --training)" % pkg, file=sys.stderr)
            continue
        items += READERS[pkg](files, pkg)
    refuse_reserved(paths=[i["path"] for i in items])
    items.sort(key=lambda i: i["path"])
    return items


def read_audio(path, high_pass_hz=30.0):
    """(mono float32 samples, rate) of any file soundfile or sox reads, its DC offset and rumble
    under `high_pass_hz` removed (zero-phase): a recording's offset would otherwise step up and
    down wherever clips are chained."""
    refuse_reserved(paths=[path])
    try:
        x, r = sf.read(path, dtype="float32", always_2d=True)
    except RuntimeError:
        with tempfile.TemporaryDirectory() as d:
            w = os.path.join(d, "a.wav")
            subprocess.run(["sox", path, "-e", "floating-point", w], check=True, capture_output=True)
            x, r = sf.read(w, dtype="float32", always_2d=True)
    x = x.mean(axis=1)
    return (dc_block(x, r, high_pass_hz) if high_pass_hz else x), int(r)


def dc_block(x, rate, hz=30.0):
    y = x.astype(np.float64) - np.mean(x)
    if len(y) > 64:
        y = sosfiltfilt(butter(2, hz, "highpass", fs=rate, output="sos"), y, padlen=min(len(y) - 1, 600))
    return y.astype(np.float32)


def resample(x, rate, target=RATE):
    if rate == target:
        return x.astype(np.float32)
    g = gcd(rate, target)
    return resample_poly(x.astype(np.float64), target // g, rate // g).astype(np.float32)


def frame_db(x, rate, ms=10.0):
    n = max(1, int(rate * ms / 1000))
    m = len(x) // n
    if m == 0:
        return np.full(1, -200.0), n
    e = np.mean(x[:m * n].astype(np.float64).reshape(m, n) ** 2, axis=1)
    return 10 * np.log10(e + 1e-20), n


def trim(x, rate, below_db=40.0, above_floor_db=6.0, margin_ms=40.0, fade_ms=10.0):
    """Cuts the room tone before the first and after the last speech frame; returns (clip, speech
    level dB, own floor relative to the level dB) or None when no speech is left."""
    d, n = frame_db(x, rate)
    level = float(np.percentile(d, 95))
    floor = float(np.percentile(d, 5))
    thr = max(level - below_db, floor + above_floor_db)
    act = np.nonzero(d > thr)[0]
    if level < -70 or len(act) == 0:
        return None
    m = int(rate * margin_ms / 1000)
    a, b = max(0, act[0] * n - m), min(len(x), (act[-1] + 1) * n + m)
    y = x[a:b].copy()
    f = min(int(rate * fade_ms / 1000), len(y) // 4)
    if f > 0:
        ramp = np.sin(np.linspace(0, np.pi / 2, f)) ** 2
        y[:f] *= ramp
        y[-f:] *= ramp[::-1]
    # the recording's own floor: its quietest frames before trimming (room tone, or speech when
    # the clip has no pause at all, so an upper bound of the room tone)
    return y, level, floor - level


def band_edge(x, rate, below_db=50.0):
    """Highest frequency at which the clip's long-term spectrum (smoothed over 1/6 octave) still
    stands within `below_db` of its peak: a telephone prompt stops near 3.5 kHz."""
    n = 4096
    if len(x) < n:
        x = np.pad(x, (0, n - len(x)))
    p = np.zeros(n // 2 + 1)
    w = np.hanning(n)
    for h in range(0, len(x) - n + 1, n // 2):
        p += np.abs(np.fft.rfft(x[h:h + n] * w)) ** 2
    f = np.arange(len(p)) * rate / n
    cs = np.concatenate([[0.0], np.cumsum(p)])
    k = np.arange(1, len(p))
    lo = np.maximum(1, (k * 2 ** (-1 / 12)).astype(int))
    hi = np.minimum(len(p), (k * 2 ** (1 / 12)).astype(int) + 1)
    sm = (cs[hi] - cs[lo]) / (hi - lo)
    db = 10 * np.log10(sm + 1e-30)
    up = np.nonzero(db > db.max() - below_db)[0]
    return float(f[1:][up[-1]]) if len(up) else 0.0


def process(item, out, min_seconds=0.25):
    x, r = read_audio(item["path"], None)
    clipped = int(np.sum(np.abs(x) >= 0.999))
    x = dc_block(x, r)
    t = trim(x, r)
    if t is None:
        return None
    y, level, floor = t
    y = resample(y, r)
    if len(y) < min_seconds * RATE:
        return None
    peak = float(np.max(np.abs(y)))
    if peak > 0.999:
        y *= 0.999 / peak
    rel = os.path.join("pool", item["source"], item["speaker"],
                       os.path.splitext(item["path"].replace("/", "_").lstrip("_"))[0] + ".flac")
    os.makedirs(os.path.dirname(os.path.join(out, rel)), exist_ok=True)
    sf.write(os.path.join(out, rel), y, RATE, subtype="PCM_16")
    return dict(item, file=rel, rate=r, band_hz=round(min(band_edge(x, r), r / 2)), seconds=round(len(y) / RATE, 3),
                level_db=round(level, 2), floor_db=round(floor, 2), clipped=clipped)


def summarise(rows):
    def count(sel):
        return dict(clips=len(sel), speakers=len({r["speaker"] for r in sel}),
                    languages=sorted({r["lang"] for r in sel}), hours=round(sum(r["seconds"] for r in sel) / 3600, 3))
    s = dict(all=count(rows), wideband=count([r for r in rows if r["band_hz"] >= 7000]),
             telephone=count([r for r in rows if r["band_hz"] < 7000]))
    s["sources"] = {src: count([r for r in rows if r["source"] == src]) for src in sorted({r["source"] for r in rows})}
    return s


def build(out=DEFAULT_OUT, workers=3, limit=None, packages=POOL_PACKAGES):
    items = catalogue(packages)
    if limit:
        items = items[::max(1, len(items) // limit)][:limit]
    os.makedirs(out, exist_ok=True)
    rows = []
    with ThreadPoolExecutor(workers) as pool:
        for r in pool.map(lambda i: process(i, out), items):
            if r is not None:
                rows.append(r)
    with open(os.path.join(out, "pool.jsonl"), "w") as f:
        for r in rows:
            f.write(json.dumps(r, ensure_ascii=False) + "\n")
    s = summarise(rows)
    with open(os.path.join(out, "pool_summary.json"), "w") as f:
        json.dump(s, f, indent=1, ensure_ascii=False)
    return s


def load_pool(folder=DEFAULT_OUT, min_band_hz=7000, max_floor_db=-35.0, max_clipped=10, sources=None, speakers=None):
    """The pool's manifest rows a trainer may use: wide-band clips whose own room tone lies at least
    `max_floor_db` under their speech and with at most `max_clipped` full-scale samples (None: no
    limit), of the given sources / speakers."""
    with open(os.path.join(folder, "pool.jsonl")) as f:
        rows = [json.loads(line) for line in f]
    return [r for r in rows if r["band_hz"] >= min_band_hz
            and (max_floor_db is None or r["floor_db"] <= max_floor_db)
            and (max_clipped is None or r["clipped"] <= max_clipped)
            and (sources is None or r["source"] in sources) and (speakers is None or r["speaker"] in speakers)]


def load_clip(folder, row, rate=RATE):
    x, r = sf.read(os.path.join(folder, row["file"]), dtype="float32")
    return resample(x, r, rate)


class MixedPool:
    """The synthetic utterances and the real recorded clips of synth/voices.py's pool, one of each
    in turn over the index range (half of the draws real), at `rate`; `synthetic` has get(i)."""

    def __init__(self, synthetic, rows, folder, rate=RATE):
        self.synthetic, self.rows, self.folder, self.rate = synthetic, rows, folder, rate
        self.half = max(len(synthetic), len(rows))
        self._cache = {}

    def __len__(self):
        return 2 * self.half

    def get(self, i):
        if i % 2 == 0 or not self.rows:
            return self.synthetic.get((i // 2) % len(self.synthetic))
        k = (i // 2) % len(self.rows)
        if k not in self._cache:
            self._cache[k] = load_clip(self.folder, self.rows[k], self.rate).astype(np.float64)
        return self._cache[k]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--out", default=DEFAULT_OUT)
    ap.add_argument("--workers", type=int, default=3)
    ap.add_argument("--limit", type=int, default=None, help="a spread sample of this many clips (quick look)")
    args = ap.parse_args()
    print(json.dumps(build(args.out, args.workers, args.limit), indent=1, ensure_ascii=False))


if __name__ == "__main__":
    main()
