#!/usr/bin/python3
"""Builds the independent validation set of the speech networks.

    training/heldout/build.py [--out training/data/heldout] [--per-class 8] [--seconds 6] [--seed 46]

Written apart from the training generators and their recipes, on purpose:
  voices   real recorded people from packages the training pool (synth/voices.py) never reads:
           Kajongg's tile callers (four English and four German speakers, 44.1 kHz) and the
           recordings of pocketsphinx's test data (English readers, 16 kHz); whole speakers, so
           nothing of them is in training. Words of one speaker are chained into an item of
           `--seconds` with pauses of 0.15-0.7 s, under the recording-like floor of pink noise 70 dB
           below the speech (never digital silence).
  noises   recorded ambiences of LinCity-NG (market crowds, sports crowd, heavy industry, power
           station, mills, traffic, water), recorded clicks (LinCity-NG, Tux Typing, the
           freedesktop sound theme) as isolated clicks between words or as typing trains, and
           recipes of this module: mains hum with wandering harmonics, a fan (blade tone and
           band-limited turbulence), babble of four other held-out speakers.
  rooms    sox's `reverb` (a Freeverb-type network) on a unit impulse, measured here (Schroeder
           decay) and convolved with the speech; the reference is the dry speech, the early
           reference the first 50 ms of that response.
  colours  sox equaliser chains (bass/treble shelves, peaking bands, telephone band, tilt).
Classes (each `--per-class` items, speakers in rotation):
  do-no-harm: clean, snr30, snr20 (ambiences, hum, fan), clicks (isolated, clean speech),
              dry room (RT60 < 0.25 s);
  noisy:      snr10, snr5, snr0 (crowd, machinery, traffic, hum, fan, babble), typing (10-20 dB);
  rooms:      room 0.3 s, room 0.6 s, room 1.2 s (sox reverb);
  colours:    boomy, harsh, muffled, thin, telephone, tilt (clean speech otherwise).
Writes <out>/<name>_in.wav (what the plug-in gets), _ref.wav (clean dry speech, same floor),
_noise.wav (in - ref when additive), _early.wav (rooms: direct + 50 ms) as 24-bit WAV at 48 kHz,
and <out>/items.json. The packages install with `scripts/deps.sh --training`.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
from math import gcd

import numpy as np
import soundfile as sf
from scipy.signal import fftconvolve, resample_poly, sosfilt, butter

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

# the pool's package names (kept disjoint from these) and its file reader; nothing of its making
from synth.voices import POOL_PACKAGES, RESERVED, read_audio, refuse_reserved  # noqa: E402

RATE = 48000
DEFAULT_OUT = os.path.join(os.path.dirname(HERE), "data", "heldout")
KAJONGG = "/usr/share/kajongg/voices"
POCKETSPHINX = "/usr/share/pocketsphinx/test/data"
LINCITY = "/usr/share/games/lincity-ng/sounds"
VOICE_PACKAGES = ("kajongg", "pocketsphinx-testdata")
NOISE_PACKAGES = ("lincity-ng-data", "tuxtype-data", "sound-theme-freedesktop")
AMBIENCES = {"crowd": ("MarketFull", "MarketMed", "SportsCroud", "School", "ResidentialHigh"),
             "machinery": ("IndustryHigh", "IndustryLight", "PowerCoalFull", "Mill", "Substation", "Blacksmith"),
             "traffic": ("TraficHigh", "TraficLow", "RailTrain"),
             "water": ("Water", "ParklandLake")}
CLICK_FILES = (LINCITY + "/Click.wav", "/usr/share/tuxtype/sounds/tock.wav", LINCITY + "/WindowClose.wav",
               LINCITY + "/WindowOpen.wav", "/usr/share/sounds/freedesktop/stereo/camera-shutter.oga")
# sox reverb per room class: RT60 range (s), HF damping %, room scale % range; the reverberance
# is searched for a drawn RT60
ROOMS = {"dry room": ((0.12, 0.22), 20, (20, 60)), "room 0.3 s": ((0.25, 0.4), 40, (30, 80)),
         "room 0.6 s": ((0.45, 0.8), 50, (50, 100)), "room 1.2 s": ((0.9, 1.6), 60, (60, 100))}
COLOURS = {"boomy": ["bass", "+9", "160", "equalizer", "300", "1.2q", "+4"],
           "harsh": ["equalizer", "3200", "1q", "+9"],
           "muffled": ["treble", "-14", "2500"],
           "thin": ["highpass", "-2", "300", "bass", "-6", "200"],
           "telephone": ["sinc", "320-3400"],
           "tilt": ["bass", "-5", "400", "treble", "+6", "3000"]}
NEAR_CLEAN = ("clean", "snr30", "snr20", "clicks", "dry room")
CLASSES = NEAR_CLEAN + ("snr10", "snr5", "snr0", "typing", "room 0.3 s", "room 0.6 s", "room 1.2 s") + tuple(
    "colour " + c for c in COLOURS)


def check_disjoint():
    """The validation packages are neither pool packages nor reserved ones."""
    for p in VOICE_PACKAGES + NOISE_PACKAGES:
        if p in POOL_PACKAGES:
            raise RuntimeError("%s feeds the training pool; it cannot validate" % p)
    refuse_reserved(VOICE_PACKAGES + NOISE_PACKAGES)
    assert not set(RESERVED) & set(VOICE_PACKAGES + NOISE_PACKAGES)


def to_rate(x, rate):
    if rate == RATE:
        return x.astype(np.float32)
    g = gcd(rate, RATE)
    return resample_poly(x.astype(np.float64), RATE // g, rate // g).astype(np.float32)


def read(path):
    refuse_reserved(paths=[path])
    if path.endswith(".raw"):
        x = np.fromfile(path, dtype="<i2").astype(np.float32) / 32768.0
        return to_rate(x, 16000)
    x, r = read_audio(path)
    return to_rate(x, r)


def words_of(x, gap_ms=120.0, below_db=35.0):
    """Splits a recording into its spoken stretches: 20 ms frames within `below_db` of the loudest,
    joined across pauses shorter than `gap_ms`, each padded by 30 ms."""
    b = RATE // 50
    m = len(x) // b
    if m == 0:
        return []
    e = 10 * np.log10(np.mean(x[:m * b].astype(np.float64).reshape(m, b) ** 2, axis=1) + 1e-20)
    on = e > e.max() - below_db
    out, start, last = [], None, None
    for i, v in enumerate(on):
        if v:
            if start is None:
                start = i
            elif (i - last) * 20 > gap_ms:
                out.append((start, last + 1))
                start = i
            last = i
    if start is not None:
        out.append((start, last + 1))
    # a read sentence runs on for seconds: cut it at its quietest frames into pieces of at most 2.5 s
    pieces = []
    while out:
        a, c = out.pop()
        if (c - a) * 20 > 2500:
            k = a + 25 + int(np.argmin(e[a + 25:c - 25]))
            out += [(a, k), (k + 1, c)]
        else:
            pieces.append((a, c))
    pieces.sort()
    pad = int(0.03 * RATE)
    return [x[max(0, a * b - pad):min(len(x), c * b + pad)] for a, c in pieces if (c - a) >= 5]


def speakers():
    """{speaker: [word arrays]} of the held-out voices."""
    spk = {}
    if os.path.isdir(KAJONGG):
        for lang in ("en", "de"):
            base = KAJONGG if lang == "en" else os.path.join(KAJONGG, "de")
            for name in sorted(os.listdir(base)):
                d = os.path.join(base, name)
                if not os.path.isdir(d) or name == "de":
                    continue
                ws = []
                for f in sorted(os.listdir(d)):
                    if f.endswith(".ogg"):
                        ws += words_of(read(os.path.join(d, f)))
                if ws:
                    spk["kajongg-%s-%s" % (lang, name)] = ws
    if os.path.isdir(POCKETSPHINX):
        lib = os.path.join(POCKETSPHINX, "librivox")
        spk["ps-librivox"] = sum((words_of(read(os.path.join(lib, f)), gap_ms=250)
                                  for f in sorted(os.listdir(lib)) if f.endswith(".wav")), [])
        cards = os.path.join(POCKETSPHINX, "cards")
        spk["ps-cards"] = sum((words_of(read(os.path.join(cards, f)), gap_ms=250)
                               for f in sorted(os.listdir(cards)) if f.endswith(".wav")), [])
        spk["ps-goforward"] = sum((words_of(read(os.path.join(POCKETSPHINX, f)), gap_ms=250)
                                   for f in ("goforward.raw", "numbers.raw", "something.raw")), [])
    return {k: v for k, v in spk.items() if v}


def unit_rms(x):
    return x / (np.sqrt(np.mean(x.astype(np.float64) ** 2)) + 1e-12)


def pink(rng, n):
    f = np.fft.rfftfreq(n, 1.0 / RATE)
    s = (rng.standard_normal(len(f)) + 1j * rng.standard_normal(len(f))) / np.sqrt(np.maximum(f, 20.0))
    return unit_rms(np.fft.irfft(s, n)).astype(np.float32)


def utterance(rng, words, seconds):
    """Words of one speaker chained with pauses; returns (speech, [(start, end) word spans], gaps)."""
    n = int(seconds * RATE)
    y = np.zeros(n, np.float32)
    spans, pos = [], int(rng.uniform(0.2, 0.5) * RATE)
    order = rng.permutation(len(words))
    k = 0
    while True:
        w = words[order[k % len(order)]]
        k += 1
        if pos + len(w) > n - int(0.2 * RATE):
            break
        y[pos:pos + len(w)] = w * (10 ** (rng.uniform(-3, 3) / 20))
        spans.append((pos, pos + len(w)))
        pos += len(w) + int(rng.uniform(0.15, 0.7) * RATE)
        if k > 4 * len(words):
            break
    return y, spans


def speech_power(x, spans):
    idx = np.concatenate([np.arange(a, b) for a, b in spans]) if spans else np.arange(len(x))
    return float(np.mean(x[idx].astype(np.float64) ** 2))


def looped(x, n, rng):
    if len(x) == 0:
        return np.zeros(n, np.float32)
    reps = int(np.ceil((n + len(x)) / len(x)))
    y = np.tile(x, reps)
    s = int(rng.integers(0, len(x)))
    return y[s:s + n]


def ambience_files(kind, names):
    """The recordings of an ambience kind among LinCity-NG's file names ("TraficLow2.wav")."""
    return sorted(f for f in names if re.fullmatch(r"([A-Za-z]+)[0-9]*\.wav", f)
                  and re.fullmatch(r"([A-Za-z]+)[0-9]*\.wav", f).group(1) in AMBIENCES[kind])


def ambience(rng, kind, n):
    files = [os.path.join(LINCITY, f) for f in ambience_files(kind, os.listdir(LINCITY))] if os.path.isdir(LINCITY) else []
    if not files:
        raise RuntimeError("lincity-ng-data is missing (scripts/deps.sh --training)")
    # two recordings crossfaded over the item so that a loop point never lines up with speech
    a = looped(read(files[int(rng.integers(len(files)))]), n, rng)
    b = looped(read(files[int(rng.integers(len(files)))]), n, rng)
    w = np.clip(np.linspace(-1, 2, n), 0, 1) if rng.random() < 0.5 else np.zeros(n)
    return unit_rms((1 - w) * unit_rms(a) + w * unit_rms(b)).astype(np.float32)


def hum(rng, n):
    f0 = 50.0 if rng.random() < 0.5 else 60.0
    t = np.arange(n) / RATE
    y = np.zeros(n)
    for h in range(1, 16):
        amp = rng.uniform(0.2, 1.0) / h ** rng.uniform(0.5, 1.2)
        wander = 1 + 0.15 * np.sin(2 * np.pi * rng.uniform(0.05, 0.4) * t + rng.uniform(0, 6.3))
        y += amp * wander * np.sin(2 * np.pi * f0 * h * (1 + rng.uniform(-2e-4, 2e-4)) * t + rng.uniform(0, 6.3))
    return unit_rms(y + 0.05 * pink(rng, n)).astype(np.float32)


def fan(rng, n):
    t = np.arange(n) / RATE
    lo, hi = rng.uniform(80, 200), rng.uniform(2000, 6000)
    turb = sosfilt(butter(2, [lo, hi], "bandpass", fs=RATE, output="sos"), rng.standard_normal(n))
    blade = rng.uniform(60, 180)
    tone = sum(np.sin(2 * np.pi * blade * k * t + rng.uniform(0, 6.3)) / k for k in (1, 2, 3))
    am = 1 + 0.2 * np.sin(2 * np.pi * blade / rng.integers(3, 9) * t)
    return unit_rms(unit_rms(turb) * am + rng.uniform(0.1, 0.4) * unit_rms(tone)).astype(np.float32)


def babble(rng, n, pool, avoid):
    others = [s for s in pool if s != avoid]
    y = np.zeros(n, np.float32)
    for s in rng.choice(others, size=min(4, len(others)), replace=False):
        u, _ = utterance(rng, pool[s], n / RATE)
        y += unit_rms(u + 1e-6)
    return unit_rms(y).astype(np.float32)


def click_bank():
    out = []
    for p in CLICK_FILES:
        if os.path.isfile(p):
            x = read(p)
            e = np.abs(x)
            k = int(np.argmax(e > e.max() * 0.05))
            out.append(x[k:k + int(0.25 * RATE)])
    if not out:
        raise RuntimeError("no recorded clicks (scripts/deps.sh --training)")
    return out


def place_click(rng, y, at, bank, level):
    c = bank[int(rng.integers(len(bank)))]
    r = rng.uniform(0.8, 1.25)
    c = resample_poly(c, int(100 * r), 100).astype(np.float32) if abs(r - 1) > 0.02 else c
    c = c / (np.max(np.abs(c)) + 1e-12) * level
    end = min(len(y), at + len(c))
    y[at:end] += c[:end - at]


def isolated_clicks(rng, n, spans, bank, peak):
    """One to three clicks in each pause between words (never over a word)."""
    y = np.zeros(n, np.float32)
    for (a0, b0), (a1, _) in zip(spans[:-1], spans[1:]):
        room = a1 - b0 - int(0.06 * RATE)
        if room <= int(0.05 * RATE):
            continue
        for _ in range(int(rng.integers(1, 4))):
            place_click(rng, y, b0 + int(0.03 * RATE) + int(rng.integers(0, room // 2)), bank, peak * 10 ** (rng.uniform(-12, 0) / 20))
    return y


def typing(rng, n, bank):
    """Key presses at a typist's pace: bursts of 3-12 keys 70-250 ms apart, pauses between bursts."""
    y = np.zeros(n, np.float32)
    pos = int(rng.uniform(0, 0.3) * RATE)
    while pos < n:
        for _ in range(int(rng.integers(3, 13))):
            place_click(rng, y, pos, bank, 10 ** (rng.uniform(-8, 0) / 20))
            pos += int(rng.uniform(0.07, 0.25) * RATE)
            if pos >= n:
                break
        pos += int(rng.uniform(0.3, 1.5) * RATE)
    return unit_rms(y).astype(np.float32)


def sox_room(reverberance, damping, scale, rng):
    """The impulse response of sox's reverb (wet part only) and its measured RT60."""
    n = int(3.5 * RATE)
    with tempfile.TemporaryDirectory() as d:
        i, o = os.path.join(d, "i.wav"), os.path.join(d, "o.wav")
        x = np.zeros(n, np.float32)
        x[0] = 1.0
        sf.write(i, x, RATE, subtype="FLOAT")
        pre = rng.uniform(2, 12)
        subprocess.run(["sox", i, "-e", "floating-point", o, "reverb", "-w", str(reverberance), str(damping), str(scale),
                        "0", "%.1f" % pre, "0"], check=True, capture_output=True)
        h, _ = sf.read(o, dtype="float32")
    h = h[:n] if h.ndim == 1 else h[:n, 0]
    return h, rt60_of(h)


def room_for(rng, rt60, damping, scale):
    """The sox room nearest to the reverberation time asked (bisection on the reverberance)."""
    lo, hi = 0.0, 100.0
    best = None
    for _ in range(8):
        mid = 0.5 * (lo + hi)
        h, rt = sox_room(mid, damping, scale, rng)
        if best is None or abs(rt - rt60) < abs(best[1] - rt60):
            best = (h, rt)
        lo, hi = (mid, hi) if rt < rt60 else (lo, mid)
    return best


def rt60_of(h):
    """Reverberation time from the Schroeder decay between -5 and -25 dB (T20 x 3)."""
    e = np.cumsum((h.astype(np.float64) ** 2)[::-1])[::-1]
    d = 10 * np.log10(e / (e[0] + 1e-30) + 1e-30)
    a, b = np.argmax(d <= -5), np.argmax(d <= -25)
    if b <= a:
        return 0.0
    slope = (d[b] - d[a]) / ((b - a) / RATE)
    return float(-60.0 / slope)


def sox_colour(x, chain):
    with tempfile.TemporaryDirectory() as d:
        i, o = os.path.join(d, "i.wav"), os.path.join(d, "o.wav")
        sf.write(i, x, RATE, subtype="FLOAT")
        subprocess.run(["sox", i, "-e", "floating-point", o] + chain, check=True, capture_output=True)
        y, _ = sf.read(o, dtype="float32")
    return y[:len(x)]


def make_item(rng, cls, spk, pool, seconds, bank, index):
    words = pool[spk]
    s, spans = utterance(rng, words, seconds)
    n = len(s)
    level = 10 ** (rng.uniform(-32, -22) / 20)      # active speech RMS, dBFS
    s = s * level / np.sqrt(speech_power(s, spans) + 1e-20)
    floor = pink(rng, n) * level * 10 ** (-70 / 20)
    ref = (s + floor).astype(np.float32)
    meta = dict(cls=cls, speaker=spk, spans=len(spans))
    noise = np.zeros(n, np.float32)
    early = None
    snr_of = {"snr30": 30.0, "snr20": 20.0, "snr10": 10.0, "snr5": 5.0, "snr0": 0.0}
    if cls in snr_of:
        kinds = ("crowd", "machinery", "hum", "fan") if cls in ("snr30", "snr20") else \
            ("crowd", "machinery", "traffic", "hum", "fan", "babble")
        kind = kinds[index % len(kinds)]
        v = hum(rng, n) if kind == "hum" else fan(rng, n) if kind == "fan" else \
            babble(rng, n, pool, spk) if kind == "babble" else ambience(rng, kind, n)
        noise = v * np.sqrt(speech_power(s, spans) / 10 ** (snr_of[cls] / 10))
        meta.update(kind=kind, snr=snr_of[cls])
    elif cls == "clicks":
        noise = isolated_clicks(rng, n, spans, bank, float(np.max(np.abs(s))) * 10 ** (rng.uniform(-6, 3) / 20))
        meta.update(kind="isolated clicks")
    elif cls == "typing":
        snr = float(rng.uniform(10, 20))
        noise = typing(rng, n, bank) * np.sqrt(speech_power(s, spans) / 10 ** (snr / 10))
        meta.update(kind="typing", snr=snr)
    elif cls in ROOMS:
        rt_range, damp, scale = ROOMS[cls]
        h, rt = room_for(rng, rng.uniform(*rt_range), damp, rng.uniform(*scale))
        drr = rng.uniform(-3, 9) if cls != "dry room" else rng.uniform(6, 15)
        d0 = int(0.05 * RATE)
        wet = h / np.sqrt(np.sum(h.astype(np.float64) ** 2) + 1e-20) * 10 ** (-drr / 20)
        wet_sig = fftconvolve(s, wet)[:n].astype(np.float32)
        early_h = wet.copy()
        early_h[d0:] = 0
        early = (s + fftconvolve(s, early_h)[:n] + floor).astype(np.float32)
        noise = wet_sig
        meta.update(kind="sox reverb", rt60=round(rt, 3), drr=round(drr, 2))
    elif cls.startswith("colour "):
        name = cls[len("colour "):]
        coloured = sox_colour(ref, COLOURS[name])
        noise = (coloured - ref).astype(np.float32)
        meta.update(kind=name, chain=" ".join(COLOURS[name]))
    x = (ref + noise).astype(np.float32)
    peak = max(float(np.max(np.abs(x))), float(np.max(np.abs(ref))))
    g = min(1.0, 0.89 / peak)
    return x * g, ref * g, noise * g, (early * g if early is not None else None), meta


def build(out=DEFAULT_OUT, per_class=8, seconds=6.0, seed=46, classes=CLASSES):
    check_disjoint()
    pool = speakers()
    if not pool:
        raise RuntimeError("no held-out voices installed (scripts/deps.sh --training)")
    names = sorted(pool)
    bank = click_bank()
    os.makedirs(out, exist_ok=True)
    items = []
    k = 0
    for ci, cls in enumerate(classes):
        for i in range(per_class):
            spk = names[(ci * 3 + i) % len(names)]
            item_rng = np.random.default_rng([seed, ci, i])
            x, ref, noise, early, meta = make_item(item_rng, cls, spk, pool, seconds, bank, i)
            name = "%03d_%s" % (k, cls.replace(" ", "_").replace(".", ""))
            sf.write(os.path.join(out, name + "_in.wav"), x, RATE, subtype="PCM_24")
            sf.write(os.path.join(out, name + "_ref.wav"), ref, RATE, subtype="PCM_24")
            if not cls.startswith("room") and cls != "dry room":
                sf.write(os.path.join(out, name + "_noise.wav"), noise, RATE, subtype="PCM_24")
            if early is not None:
                sf.write(os.path.join(out, name + "_early.wav"), early, RATE, subtype="PCM_24")
            items.append(dict(meta, name=name))
            k += 1
    summary = dict(items=len(items), seconds_each=seconds, classes={c: per_class for c in classes},
                   speakers={s: sum(1 for it in items if it["speaker"] == s) for s in names},
                   voice_packages=VOICE_PACKAGES, noise_packages=NOISE_PACKAGES)
    with open(os.path.join(out, "items.json"), "w") as f:
        json.dump(dict(summary=summary, items=items), f, indent=1)
    return summary


def load_items(folder=DEFAULT_OUT, classes=None):
    """[(meta, {"in", "ref", "noise", "early": arrays})] of the set's items of the given classes."""
    meta = json.load(open(os.path.join(folder, "items.json")))["items"]
    out = []
    for m in meta:
        if classes is not None and m["cls"] not in classes:
            continue
        a = {}
        for tag in ("in", "ref", "noise", "early"):
            p = os.path.join(folder, "%s_%s.wav" % (m["name"], tag))
            if os.path.isfile(p):
                a[tag] = sf.read(p, dtype="float32")[0]
        out.append((m, a))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--out", default=DEFAULT_OUT)
    ap.add_argument("--per-class", type=int, default=8)
    ap.add_argument("--seconds", type=float, default=6.0)
    ap.add_argument("--seed", type=int, default=46)
    args = ap.parse_args()
    print(json.dumps(build(args.out, args.per_class, args.seconds, args.seed), indent=1))


if __name__ == "__main__":
    main()
