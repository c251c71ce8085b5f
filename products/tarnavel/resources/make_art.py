#!/usr/bin/python3
"""Draws Tarnavel's editor pictures: the maker's logo (134 x 135, the kit's round logo), the two power symbols of the
bypass switch (SVG, 192 x 192 view box: a full ring and a bar from the ring's upper inner edge to
its centre) and the four 100 x 100 section icons (a black disc with a thin light rim and a glowing
cyan figure). Shapes are drawn at 4x size and reduced for smooth edges.
Run: /usr/bin/python3 products/tarnavel/resources/make_art.py products/tarnavel/resources"""
import importlib.util
import math
import os
import sys
from PIL import Image, ImageDraw

# The kit's drawing tool: the maker's round logo and the glow come from there.
_kit_spec = importlib.util.spec_from_file_location(
    "kit_art", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "ui", "tools", "make_art.py"))
kit_art = importlib.util.module_from_spec(_kit_spec)
_kit_spec.loader.exec_module(kit_art)
glow = kit_art.glow

SS = 4
CYAN = (0, 255, 255)
out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))


def canvas(w, h):
    img = Image.new("RGBA", (w * SS, h * SS), (0, 0, 0, 0))
    return img, ImageDraw.Draw(img)


def save(img, w, h, name):
    img.resize((w, h), Image.LANCZOS).save(os.path.join(out, name), optimize=True)


def icon(name, draw_figure):
    w = h = 100
    base, d = canvas(w, h)
    c = 50 * SS
    r = 46 * SS
    d.ellipse([c - r, c - r, c + r, c + r], fill=(0, 0, 0, 255), outline=(190, 200, 205, 255), width=int(1.5 * SS))
    figure, fd = canvas(w, h)
    draw_figure(fd)
    base.alpha_composite(glow(figure, 2.5))
    save(base, w, h, name)


def noise_figure(d):
    # A jagged wave across the disc.
    xs = [20, 27, 32, 37, 42, 47, 52, 57, 62, 67, 72, 80]
    ys = [50, 41, 62, 30, 68, 38, 60, 26, 71, 44, 57, 50]
    pts = [(x * SS, y * SS) for x, y in zip(xs, ys)]
    d.line(pts, fill=CYAN + (255,), width=int(3.2 * SS), joint="curve")


def eq_figure(d):
    # Five vertical bars of different heights on a common base line.
    heights = [18, 34, 26, 40, 22]
    bw = 7
    x0 = 50 - (5 * bw + 4 * 4) / 2
    for i, bh in enumerate(heights):
        x = x0 + i * (bw + 4)
        d.rounded_rectangle([x * SS, (70 - bh) * SS, (x + bw) * SS, 70 * SS], radius=2 * SS, fill=CYAN + (255,))


def comp_figure(d):
    # Axes, then a line that rises steeply and bends to a flatter slope above the knee.
    axis = (0, 150, 160, 255)
    d.line([(24 * SS, 74 * SS), (76 * SS, 74 * SS)], fill=axis, width=int(1.5 * SS))
    d.line([(26 * SS, 76 * SS), (26 * SS, 24 * SS)], fill=axis, width=int(1.5 * SS))
    d.line([(26 * SS, 74 * SS), (48 * SS, 40 * SS), (76 * SS, 30 * SS)], fill=CYAN + (255,), width=int(3.5 * SS), joint="curve")


def level_figure(d):
    # Four stacked horizontal bars, the top one dimmer.
    for i in range(4):
        y = 30 + i * 11
        colour = (0, 120, 128, 255) if i == 0 else CYAN + (255,)
        d.rounded_rectangle([28 * SS, y * SS, 72 * SS, (y + 7) * SS], radius=2 * SS, fill=colour)


def power_svg(name, stroke):
    # A full ring around the centre (96, 100) and a bar from the ring's upper inner edge down to
    # the centre, stroked with round caps and joins.
    text = (
        '<svg xmlns="http://www.w3.org/2000/svg" width="192" height="192" viewBox="0 0 192 192">\n'
        f'  <circle cx="96" cy="100" r="70" fill="none" stroke="{stroke}" stroke-width="14"/>\n'
        f'  <line x1="96" y1="37" x2="96" y2="100" stroke="{stroke}" stroke-width="14" '
        'stroke-linecap="round" stroke-linejoin="round"/>\n'
        '</svg>\n'
    )
    open(os.path.join(out, name), "w").write(text)


os.makedirs(out, exist_ok=True)
kit_art.round_logo(os.path.join(out, "logo.png"))
power_svg("bypass_on.svg", "rgb(255,0,0)")
power_svg("bypass_off.svg", "rgb(0,255,255)")
icon("TN_noise_small.png", noise_figure)
icon("TN_eq_small.png", eq_figure)
icon("TN_comp_small.png", comp_figure)
icon("TN_level_small.png", level_figure)
