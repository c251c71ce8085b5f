#!/usr/bin/python3
"""Draws the Tarnavel application's pictures: the white title (671 x 73, the product name in
Montserrat Bold with wide letter spacing) and the six 100 x 100 transport pictures (a play
triangle and a stop square in white, cyan for the mouse-over state and light grey for the
pressed and disabled state). Shapes are drawn at 4x size and reduced for smooth edges.
Run: /usr/bin/python3 apps/tarnavel/resources/make_art.py apps/tarnavel/resources"""
import os
import sys
from PIL import Image, ImageDraw, ImageFont

SS = 4
here = os.path.dirname(os.path.abspath(__file__))
out = sys.argv[1] if len(sys.argv) > 1 else here
root = os.path.abspath(os.path.join(here, "..", "..", ".."))
BOLD = os.path.join(root, "node_modules", "@expo-google-fonts", "montserrat", "700Bold", "Montserrat_700Bold.ttf")

WHITE = (255, 255, 255, 255)
CYAN = (0, 255, 255, 255)
GREY = (180, 180, 180, 255)


def save(img, w, h, name):
    img.resize((w, h), Image.LANCZOS).save(os.path.join(out, name), optimize=True)


def title():
    w, h = 671, 73
    img = Image.new("RGBA", (w * SS, h * SS), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    font = ImageFont.truetype(BOLD, 62 * SS)
    text = "TARNAVEL"
    spacing = 22 * SS
    widths = [d.textlength(c, font=font) for c in text]
    total = sum(widths) + spacing * (len(text) - 1)
    x = (w * SS - total) / 2
    top, bottom = font.getbbox("T")[1], font.getbbox("T")[3]
    y = (h * SS - (bottom - top)) / 2 - top
    for c, cw in zip(text, widths):
        d.text((x, y), c, font=font, fill=WHITE)
        x += cw + spacing
    save(img, w, h, "title.png")


def button(name, colour, shape):
    img = Image.new("RGBA", (100 * SS, 100 * SS), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    s = SS
    if shape == "play":
        d.polygon([(30 * s, 20 * s), (30 * s, 80 * s), (82 * s, 50 * s)], fill=colour)
    else:
        d.rounded_rectangle([26 * s, 26 * s, 74 * s, 74 * s], radius=4 * s, fill=colour)
    save(img, 100, 100, name)


title()
for shape in ("play", "stop"):
    button("btn_%s.png" % shape, WHITE, shape)
    button("btn_%s_hover.png" % shape, CYAN, shape)
    button("btn_%s_pressed.png" % shape, GREY, shape)
