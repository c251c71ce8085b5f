#!/usr/bin/python3
"""Draws the editor's header lettering: "ULVENTO" in Montserrat Bold, white with a cyan
underline, on a transparent 400 x 100 RGBA picture (the editor fits it into 140 x 35).

    products/ulvento/resources/make_title.py [font.ttf]   (writes title.png next to this script;
    the font defaults to the npm package's Montserrat Bold under node_modules)
"""
import os
import sys

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
FONT = os.path.join(ROOT, "node_modules", "@expo-google-fonts", "montserrat", "700Bold", "Montserrat_700Bold.ttf")
W, H = 400, 100


def main():
    img = Image.new("RGBA", (W, H), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    font = ImageFont.truetype(sys.argv[1] if len(sys.argv) > 1 else FONT, 64)
    text = "ULVENTO"
    spacing = 6
    widths = [d.textlength(c, font=font) for c in text]
    total = sum(widths) + spacing * (len(text) - 1)
    x = (W - total) / 2
    for c, w in zip(text, widths):
        d.text((x, 6), c, font=font, fill=(255, 255, 255, 255))
        x += w + spacing
    d.rectangle([(W - total) / 2, 84, (W + total) / 2, 89], fill=(0, 255, 255, 255))
    img.save(os.path.join(HERE, "title.png"), optimize=True)


if __name__ == "__main__":
    main()
