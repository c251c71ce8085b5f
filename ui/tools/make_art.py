#!/usr/bin/python3
"""Draws the kit's pictures (power icons, arrows, gears, the small logo and the maker's round
logo of 134 x 135) as PNG files and the power symbol as SVG text. Shapes are drawn at 4x size and
reduced for smooth edges. Products that draw pictures of their own import glow() and
round_logo() from here.
Run: /usr/bin/python3 ui/tools/make_art.py ui/resources"""
import math
import os
import sys
from PIL import Image, ImageDraw, ImageFilter

SS = 4
CYAN = (0, 255, 255)
out = sys.argv[1] if __name__ == "__main__" else None


def canvas(w, h):
    img = Image.new("RGBA", (w * SS, h * SS), (0, 0, 0, 0))
    return img, ImageDraw.Draw(img)


def save(img, w, h, name):
    img.resize((w, h), Image.LANCZOS).save(os.path.join(out, name), optimize=True)


def power_icon(name, rgb):
    w = h = 100
    img, d = canvas(w, h)
    c = 50 * SS
    r = 34 * SS
    lw = 9 * SS
    # Open ring with a gap at the top, then the vertical bar through the gap.
    d.arc([c - r, c - r + 4 * SS, c + r, c + r + 4 * SS], start=-60, end=240, fill=rgb + (255,), width=lw)
    for a in (-60, 240):
        x = c + (r - lw / 2) * math.cos(math.radians(a))
        y = c + 4 * SS + (r - lw / 2) * math.sin(math.radians(a))
        d.ellipse([x - lw / 2, y - lw / 2, x + lw / 2, y + lw / 2], fill=rgb + (255,))
    d.rounded_rectangle([c - lw / 2, 10 * SS, c + lw / 2, 52 * SS], radius=lw / 2, fill=rgb + (255,))
    save(img, w, h, name)


def arrow(name, pointing_left):
    w, h = 48, 51
    img, d = canvas(w, h)
    if pointing_left:
        pts = [(40 * SS, 6 * SS), (40 * SS, 45 * SS), (8 * SS, 25.5 * SS)]
    else:
        pts = [(8 * SS, 6 * SS), (8 * SS, 45 * SS), (40 * SS, 25.5 * SS)]
    d.polygon(pts, fill=(255, 255, 255, 255))
    save(img, w, h, name)


def gear(name, rgb):
    w = h = 200
    img, d = canvas(w, h)
    c = 100 * SS
    teeth = 8
    outer, inner = 88 * SS, 70 * SS
    pts = []
    for i in range(teeth * 4):
        a = 2 * math.pi * i / (teeth * 4)
        rr = outer if (i % 4) in (1, 2) else inner
        pts.append((c + rr * math.cos(a), c + rr * math.sin(a)))
    d.polygon(pts, fill=rgb + (255,))
    hole = 30 * SS
    d.ellipse([c - hole, c - hole, c + hole, c + hole], fill=(0, 0, 0, 0))
    save(img, w, h, name)


def logo(name):
    w, h = 100, 101
    img, d = canvas(w, h)
    c = 50 * SS
    cy = 48 * SS
    r = 38 * SS
    lw = 10 * SS
    d.ellipse([c - r, cy - r, c + r, cy + r], outline=(0, 255, 255, 255), width=lw)
    # The tail of the "Q".
    d.line([(c + 12 * SS, cy + 14 * SS), (c + 38 * SS, cy + 44 * SS)], fill=(255, 255, 255, 255), width=lw)
    d.ellipse([c - 9 * SS, cy - 9 * SS, c + 9 * SS, cy + 9 * SS], fill=(255, 255, 255, 255))
    save(img, w, h, name)


def glow(layer, radius):
    """The layer over a blurred, brightened copy of itself."""
    blurred = layer.filter(ImageFilter.GaussianBlur(radius * SS))
    a = blurred.getchannel("A").point(lambda v: min(255, int(v * 1.6)))
    blurred.putalpha(a)
    result = Image.new("RGBA", layer.size, (0, 0, 0, 0))
    result.alpha_composite(blurred)
    result.alpha_composite(layer)
    return result


def round_logo(path):
    # The maker's mark, 134 x 135: a cyan ring with a white tail and a white core, glowing.
    w, h = 134, 135
    base, d = canvas(w, h)
    cx, cy = 67 * SS, 66 * SS
    r = 52 * SS
    lw = 12 * SS
    mark, md = canvas(w, h)
    md.ellipse([cx - r, cy - r, cx + r, cy + r], outline=CYAN + (255,), width=lw)
    md.line([(cx + 18 * SS, cy + 20 * SS), (cx + 56 * SS, cy + 60 * SS)], fill=(255, 255, 255, 255), width=lw)
    md.ellipse([cx - 12 * SS, cy - 12 * SS, cx + 12 * SS, cy + 12 * SS], fill=(255, 255, 255, 255))
    base.alpha_composite(glow(mark, 2.0))
    base.resize((w, h), Image.LANCZOS).save(path, optimize=True)


def power_svg(name, stroke):
    text = (
        '<svg xmlns="http://www.w3.org/2000/svg" width="192" height="192" viewBox="0 0 192 192">\n'
        f'  <path d="M 130 46 A 64 64 0 1 1 62 46" fill="none" stroke="{stroke}" stroke-width="14" stroke-linecap="round"/>\n'
        f'  <line x1="96" y1="22" x2="96" y2="92" stroke="{stroke}" stroke-width="14" stroke-linecap="round"/>\n'
        '</svg>\n'
    )
    open(os.path.join(out, name), "w").write(text)


if __name__ == "__main__":
    os.makedirs(out, exist_ok=True)
    power_icon("power_off.png", (0, 255, 255))
    power_icon("power_off_hover.png", (0, 128, 128))
    power_icon("power_on.png", (255, 0, 0))
    power_icon("power_on_hover.png", (150, 0, 0))
    arrow("arrow_left.png", True)
    arrow("arrow_right.png", False)
    gear("gear_white.png", (255, 255, 255))
    gear("gear_quenvald.png", (0, 255, 255))
    logo("logo.png")
    power_svg("power_cyan.svg", "rgb(0,255,255)")
    power_svg("power_red.svg", "rgb(255,0,0)")
    round_logo(os.path.join(out, "logo_round.png"))
