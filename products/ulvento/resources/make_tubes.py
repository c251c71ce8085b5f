#!/usr/bin/python3
"""Draws the tube animation's pictures: 24 frames from unlit to full glow and the bypass
picture, 500 x 500, opaque on the dark background 0x0f0f0f, the tube in the same place in all.

    products/ulvento/resources/make_tubes.py   (writes the PNGs next to this script)
"""
import os

from PIL import Image, ImageChops, ImageDraw, ImageFilter

HERE = os.path.dirname(os.path.abspath(__file__))
SIZE = 500
BACKGROUND = (15, 15, 15)
# Frame index -> name suffix (percent of full glow).
STEPS = [0, 2, 4, 6, 8, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100]


def mix(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def draw(glow, bypass=False):
    """glow 0..1: heater and plate warmth; bypass: the same tube unlit and darker."""
    img = Image.new("RGB", (SIZE, SIZE), BACKGROUND)

    # Halo behind the glass, growing with the glow.
    if glow > 0:
        halo = Image.new("RGB", (SIZE, SIZE), (0, 0, 0))
        hd = ImageDraw.Draw(halo)
        r = 70 + 90 * glow
        hd.ellipse((250 - r, 250 - r * 1.3, 250 + r, 250 + r * 1.3), fill=mix((0, 0, 0), (255, 110, 30), 0.55 * glow))
        halo = halo.filter(ImageFilter.GaussianBlur(40))
        img = _add(img, halo)

    d = ImageDraw.Draw(img)
    grey = (70, 70, 74) if bypass else (112, 112, 116)
    dark = (40, 40, 42) if bypass else (58, 58, 62)
    warm = mix(grey, (170, 120, 95), glow)

    # Socket and pins.
    d.rounded_rectangle((175, 380, 325, 430), radius=10, fill=dark, outline=grey, width=2)
    for x in (195, 225, 255, 285, 305):
        d.rectangle((x - 3, 430, x + 3, 460), fill=grey)
    # Glass envelope.
    d.rounded_rectangle((170, 70, 330, 390), radius=70, outline=mix(grey, (220, 180, 150), glow), width=4)
    # Getter flash at the top.
    d.ellipse((205, 82, 295, 112), fill=mix(dark, (80, 60, 50), glow))
    # Plate: two sheets left and right of the cathode.
    d.rectangle((200, 150, 232, 330), fill=warm, outline=grey)
    d.rectangle((268, 150, 300, 330), fill=warm, outline=grey)
    # Grid wires.
    for y in range(160, 325, 12):
        d.line((238, y, 262, y), fill=mix(dark, (150, 110, 90), glow), width=2)
    # Support rods.
    d.line((216, 120, 216, 380), fill=grey, width=3)
    d.line((284, 120, 284, 380), fill=grey, width=3)

    # Heater: a bright core that goes from dull grey to orange-white.
    core = Image.new("RGB", (SIZE, SIZE), (0, 0, 0))
    cd = ImageDraw.Draw(core)
    heat = mix((90, 90, 95) if not bypass else (55, 55, 58), (255, 150, 60), min(1.0, glow * 1.2))
    cd.rectangle((244, 150, 256, 330), fill=heat)
    if glow > 0:
        blur = core.filter(ImageFilter.GaussianBlur(6 + 14 * glow))
        img = _add(img, blur, 0.9 * glow)
    mask = Image.new("L", (SIZE, SIZE), 0)
    ImageDraw.Draw(mask).rectangle((244, 150, 256, 330), fill=255)
    img.paste(heat if glow < 0.85 else mix(heat, (255, 230, 190), (glow - 0.85) / 0.15), mask=mask)
    return img


def _add(a, b, k=1.0):
    """a + k b, saturating."""
    return ImageChops.add(a, Image.eval(b, lambda v: int(v * k)))


def main():
    for s in STEPS:
        draw(s / 100.0).save(os.path.join(HERE, "tube%d.png" % s), optimize=True)
    draw(0.0, bypass=True).save(os.path.join(HERE, "tube_bypass.png"), optimize=True)


if __name__ == "__main__":
    main()
