#!/usr/bin/env python3
"""Makes the palette fuzz target's seed corpus: each seed is a 4-byte header (flags, the kept
index, width and height), a small picture's pixels, then a palette file in one of the forms
pixport reads (JASC-PAL, GIMP Palette, indexed and colour PNG and BMP, the 1024-byte table),
made with Pillow where it is an image."""
import io
from pathlib import Path

from PIL import Image

root = Path(__file__).resolve().parent
corpus = root / "palette_corpus"

COLOURS = [(0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 255, 0), (0, 0, 255), (128, 128, 128),
           (255, 255, 0), (0, 128, 255), (17, 34, 51), (200, 100, 50)]


def jasc(colours, newline="\r\n"):
    lines = ["JASC-PAL", "0100", str(len(colours))] + [f"{r} {g} {b}" for r, g, b in colours]
    return (newline.join(lines) + newline).encode()


def gimp(colours):
    lines = ["GIMP Palette", "Name: seed", "Columns: 4", "#"]
    lines += [f"{r:3} {g:3} {b:3}\tcolour {i}" for i, (r, g, b) in enumerate(colours)]
    return ("\n".join(lines) + "\n").encode()


def table(colours):
    out = bytearray(1024)
    for i, (r, g, b) in enumerate(colours):
        out[4 * i:4 * i + 4] = bytes((b, g, r, 0))
    return bytes(out)


def image(colours, kind, mode):
    img = Image.new("RGB", (4, 3))
    img.putdata([colours[i % len(colours)] for i in range(12)])
    if mode == "P":
        img = img.quantize(colors=len(colours), dither=Image.Dither.NONE)
    out = io.BytesIO()
    img.save(out, kind)
    return out.getvalue()


def pixels(width, height, bpp, seed):
    return bytes((seed * 37 + i * 53 + (i // bpp) * 11) & 255 if i % bpp != 3 else
                 (0 if (i // bpp) % 5 == 0 else 255) for i in range(width * height * bpp))


FILES = {
    "jasc": jasc(COLOURS), "jasc_lf": jasc(COLOURS[:3], "\n"), "jasc_one": jasc(COLOURS[:1]),
    "gimp": gimp(COLOURS), "table": table(COLOURS), "table_full": table(
        [(i, 255 - i, (i * 7) & 255) for i in range(256)]),
    "png_indexed": image(COLOURS, "PNG", "P"), "png_rgb": image(COLOURS, "PNG", "RGB"),
    "bmp_indexed": image(COLOURS, "BMP", "P"), "bmp_rgb": image(COLOURS, "BMP", "RGB"),
}
HEADERS = [(0, 0, 3, 2), (1, 0, 7, 3), (2 | 4, 0, 4, 4), (1 | 2 | 4, 2, 15, 1), (2 | 4, 200, 5, 5)]

corpus.mkdir(exist_ok=True)
for old in corpus.iterdir():
    old.unlink()
for n, (name, data) in enumerate(FILES.items()):
    for k, header in enumerate(HEADERS):
        if (n + k) % 2 and k:
            continue
        flags, kept, w, h = header
        bpp = 4 if flags & 2 else 3
        seed = bytes(header) + pixels((w & 15) + 1, (h & 15) + 1, bpp, n + k) + data
        (corpus / f"{name}-{k}").write_bytes(seed)
