#!/usr/bin/python3
"""Draws Zerrina's title picture: the product name in white Montserrat Bold lettering, centred
on a transparent 400 x 100 ground (drawn at 4x size and reduced for smooth edges).
Run: /usr/bin/python3 products/zerrina/resources/make_art.py products/zerrina/resources"""
import os
import sys
from PIL import Image, ImageDraw, ImageFont

SS = 4
here = os.path.dirname(os.path.abspath(__file__))
out = sys.argv[1] if len(sys.argv) > 1 else here
font_file = os.path.join(here, "..", "..", "..", "node_modules", "@expo-google-fonts", "montserrat",
                         "700Bold", "Montserrat_700Bold.ttf")

w, h = 400, 100
img = Image.new("RGBA", (w * SS, h * SS), (0, 0, 0, 0))
d = ImageDraw.Draw(img)
font = ImageFont.truetype(font_file, 72 * SS)
d.text((w * SS / 2, h * SS / 2), "ZERRINA", font=font, fill=(255, 255, 255, 255), anchor="mm")
img.resize((w, h), Image.LANCZOS).save(os.path.join(out, "title.png"), optimize=True)
