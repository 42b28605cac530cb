#!/usr/bin/env python3
"""Writes a large uncompressed bottom-up BMP for the conversion benchmark.

    make_input.py OUT.bmp WIDTH HEIGHT BITS     (BITS: 8, 24 or 32)

The pixels are a repeating pattern of varied colours; an 8-bit image gets a 256-entry colour
table. The header is the 40-byte info header that every reader takes.
"""
import struct
import sys

import numpy as np


def main():
    out, width, height, bits = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    bpp = bits // 8
    row = (width * bpp + 3) // 4 * 4
    colours = 256 if bits == 8 else 0
    offset = 14 + 40 + 4 * colours
    size = offset + row * height
    header = struct.pack("<2sIHHI", b"BM", size, 0, 0, offset)
    header += struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, row * height,
                          2835, 2835, colours, 0)
    rng = np.random.default_rng(1)
    line = rng.integers(0, 256, size=row * 64, dtype=np.uint8)
    with open(out, "wb") as f:
        f.write(header)
        if colours:
            table = np.zeros((256, 4), dtype=np.uint8)
            table[:, :3] = rng.integers(0, 256, size=(256, 3), dtype=np.uint8)
            f.write(table.tobytes())
        block = line.tobytes()
        for y in range(0, height, 64):
            f.write(block[: row * min(64, height - y)])


if __name__ == "__main__":
    main()
