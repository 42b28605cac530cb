#!/usr/bin/env python3
"""Makes the sample images in this folder with Pillow: a 64x32 picture as an 8-bit palette
BMP and as a 24-bit BMP. Run it again to remake them; the output is deterministic."""
from pathlib import Path

from PIL import Image

here = Path(__file__).resolve().parent
w, h = 64, 32
rgb = Image.new("RGB", (w, h))
px = rgb.load()
for y in range(h):
    for x in range(w):
        # A checker of 8x8 tiles over a gradient, so tiles repeat and colours vary.
        if ((x // 8) + (y // 8)) % 2:
            px[x, y] = (255, 255, 255)
        else:
            px[x, y] = (x * 4, y * 8, 128)
rgb.save(here / "sample24.bmp")
rgb.quantize(colors=16, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE).save(
    here / "sample8.bmp")
