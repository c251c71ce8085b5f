#!/usr/bin/python3
"""Ulvento's standard and high-quality modes measured through the processor (qv_ulvento_render):

- the frequency response: a quiet sine (peak 0.05) at unity drive (4), amp type Ghost, mix 100 and
  mix 50, its fundamental relative to 1 kHz, at 48 and 44.1 kHz (at mix 50 the high-quality
  product, about 2 samples late, meets the dry signal 3 samples late);
- the aliasing of a 7 kHz and an 11 kHz sine (peak 0.25) at drive 9, each amp type: the energy of
  the components that fold back from harmonics above half the rate, relative to the energy of the
  in-band harmonics and to the fundamental.

    /usr/bin/python3 tools/ulvento_render/measure_hq.py build/tools/ulvento_render/qv_ulvento_render [plot.png]

Prints the tables (Markdown) and, given a file name, writes the plot of both responses.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

AMPS = [(0, "Hybrid"), (1, "Vintage"), (2, "Ghost")]


def render(engine, x, drive, amp, hq, mix, rate):
    with tempfile.TemporaryDirectory() as t:
        fi, fo = os.path.join(t, "in.f32"), os.path.join(t, "out.f32")
        np.asarray(x, np.float32).tofile(fi)
        subprocess.run([engine, fi, fo, "%.4f" % drive, str(amp), "1" if hq else "0", "%.1f" % mix, "%.1f" % rate],
                       check=True)
        return np.fromfile(fo, np.float32).astype(np.float64)


def tone(f, rate, peak, seconds=1.5):
    t = np.arange(int(seconds * rate)) / rate
    return peak * np.sin(2 * np.pi * f * t)


def amplitude_at(y, f, rate, skip):
    """Amplitude of the component at f (least squares on sine and cosine) after `skip` samples."""
    seg = y[skip:]
    t = (np.arange(len(seg)) + skip) / rate
    a = np.stack([np.sin(2 * np.pi * f * t), np.cos(2 * np.pi * f * t)], axis=1)
    c, *_ = np.linalg.lstsq(a, seg, rcond=None)
    return float(np.hypot(*c))


def response(engine, rate, hq, mix, freqs):
    ref = None
    out = []
    for f in [1000.0] + list(freqs):
        y = render(engine, tone(f, rate, 0.05, 0.5), 4.0, 2, hq, mix, rate)
        a = amplitude_at(y, f, rate, int(0.1 * rate)) / 0.05
        if ref is None:
            ref = a
            continue
        out.append(20 * np.log10(a / ref))
    return np.array(out)


def folded(f, rate):
    return abs(((f + rate / 2) % rate) - rate / 2)


def aliasing(engine, rate, hq, amp, f0, drive=9.0, peak=0.25):
    y = render(engine, tone(f0, rate, peak, 1.5), drive, amp, hq, 100.0, rate)
    seg = y[int(0.5 * rate):int(1.5 * rate)]
    w = np.blackman(len(seg))
    sp = np.abs(np.fft.rfft(seg * w)) ** 2
    df = rate / len(seg)

    def power(f):
        k = int(round(f / df))
        return float(np.sum(sp[max(0, k - 4):k + 5]))

    harmonic, alias, seen = 0.0, 0.0, set()
    fundamental = power(f0)
    for k in range(2, 60):
        fk = k * f0
        at = folded(fk, rate)
        key = round(at / df)
        if at < 20.0 or key in seen or abs(at - f0) < 10 * df:
            continue
        seen.add(key)
        if fk < rate / 2:
            harmonic += power(at)
        else:
            alias += power(at)
    return 10 * np.log10(alias / fundamental), 10 * np.log10(alias / (harmonic + 1e-30))


def main():
    engine = sys.argv[1]
    plot = sys.argv[2] if len(sys.argv) > 2 else None
    table_freqs = [5000.0, 10000.0, 15000.0, 18000.0, 20000.0]
    plot_freqs = np.concatenate([np.geomspace(50.0, 10000.0, 16), np.linspace(11000.0, 21000.0, 11)])
    curves = {}
    print("| rate | mode | mix | " + " | ".join("%.0f Hz" % f for f in table_freqs) + " |")
    print("|---|---|---|" + "---|" * len(table_freqs))
    for rate in (48000.0, 44100.0):
        for hq in (False, True):
            for mix in (100.0, 50.0):
                r = response(engine, rate, hq, mix, table_freqs)
                print("| %.1f kHz | %s | %d | " % (rate / 1000, "HQ" if hq else "standard", mix)
                      + " | ".join("%+.2f dB" % v for v in r) + " |")
                if mix == 100.0 or hq:
                    curves[(rate, hq, mix)] = response(engine, rate, hq, mix, plot_freqs)

    print()
    print("| rate | sine | amp type | standard: aliases / fundamental, / in-band harmonics | HQ: the same |")
    print("|---|---|---|---|---|")
    for rate in (48000.0, 44100.0):
        for f0 in (7000.0, 11000.0):
            for amp, name in AMPS:
                s = aliasing(engine, rate, False, amp, f0)
                h = aliasing(engine, rate, True, amp, f0)
                print("| %.1f kHz | %.0f kHz | %s | %.1f dB, %.1f dB | %.1f dB, %.1f dB |"
                      % (rate / 1000, f0 / 1000, name, s[0], s[1], h[0], h[1]))

    if plot:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        fig, ax = plt.subplots(figsize=(8, 4.5), dpi=100)
        for (rate, hq, mix), r in sorted(curves.items()):
            ax.semilogx(plot_freqs, r, marker="." if hq else None, linestyle="-" if mix == 100.0 else "--",
                        label="%s, %.1f kHz, mix %d" % ("HQ" if hq else "standard", rate / 1000, mix))
        ax.set_xlabel("frequency (Hz)")
        ax.set_ylabel("level relative to 1 kHz (dB)")
        ax.set_title("Ulvento small-signal response (Ghost, drive 4, peak 0.05)")
        ax.set_ylim(-12, 3)
        ax.grid(True, which="both", alpha=0.3)
        ax.legend()
        fig.tight_layout()
        fig.savefig(plot)


if __name__ == "__main__":
    main()
