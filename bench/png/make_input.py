#!/usr/bin/env python3
"""Writes a photo-like RGB PNG for the PNG benchmark: smooth shading with edges and a little
grain, so it compresses as a photograph does (a few bits a pixel), not as noise or flat colour.

    make_input.py OUT.png [WIDTH HEIGHT]     (default 4096 x 4096)

Pillow writes it at its default compression level, as a paint program or a script would.
"""
import sys

import numpy as np
from PIL import Image


def main():
    out = sys.argv[1]
    width, height = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) > 3 else (4096, 4096)
    rng = np.random.default_rng(7)
    y, x = np.mgrid[0:height, 0:width].astype(np.float32)
    x /= width
    y /= height
    channels = []
    for phase in (0.0, 2.1, 4.2):
        shade = (0.5 + 0.25 * np.sin(6.0 * x + 3.0 * y + phase) +
                 0.15 * np.cos(11.0 * x * y + phase) +
                 0.1 * ((x * 7 + y * 5 + phase) % 1.0 > 0.5))  # edges between regions
        channels.append(shade)
    img = np.stack(channels, axis=-1) * 230.0
    img += rng.normal(0.0, 3.0, size=(height, width, 1)).astype(np.float32)  # grain
    Image.fromarray(np.clip(img, 0, 255).astype(np.uint8), "RGB").save(out)


if __name__ == "__main__":
    main()
