#!/usr/bin/env python3
"""Makes the sample images in this folder with Pillow, all of one 64x32 picture: an 8-bit
palette BMP and the same as a palette PNG (sample8.bmp, sample8.png), a 24-bit BMP
(sample24.bmp), and an RGBA PNG of the 24-bit picture with an alpha channel that fades it out
towards the edges, as a sprite's would (sample32.png). Run it again to remake them; the output
is deterministic."""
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

indexed = rgb.quantize(colors=16, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
indexed.save(here / "sample8.bmp")
# Bit depth 8, as the BMP: in automatic mode both give 8-bit indices and the palette file.
indexed.save(here / "sample8.png", bits=8, optimize=False)

# Opaque in an ellipse around the centre, fading to transparent over 6 pixels beyond it.
alpha = Image.new("L", (w, h))
ap = alpha.load()
for y in range(h):
    for x in range(w):
        dx, dy = (x - (w - 1) / 2) / (w / 2), (y - (h - 1) / 2) / (h / 2)
        outside = max(0.0, ((dx * dx + dy * dy) ** 0.5 - 0.8) * (h / 2))
        ap[x, y] = max(0, 255 - round(outside * 255 / 6))
rgba = rgb.copy()
rgba.putalpha(alpha)
rgba.save(here / "sample32.png", optimize=False)
