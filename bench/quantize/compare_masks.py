#!/usr/bin/python3
"""The ordered dither with different threshold masks, side by side: builds of pixport that differ
only in src/quantize/ordered_mask.h, each run with -b8 --colors=N --dither=ordered on each PNG at
256 and 16 colours. Prints a Markdown table: PSNR over R, G, B against the original (higher is
better), butteraugli's distance (Debian's butteraugli; lower is better) and the distinct 8x8
tiles of the result, with the undithered result's tiles for comparison; then the same counts
for tile art with large shaded areas cut with -m8 -r1 --colors=16 (the picture of the
end-to-end test test_ordered_dither_keeps_tiles_repeating), and a summary per mask.

    compare_masks.py WORK LABEL=PIXPORT_BIN... -- IMAGE.png...
"""
import os
import subprocess
import sys

import numpy as np
from PIL import Image

# The measures are the bench table's own.
from compare import butteraugli, psnr, rgb, tiles

COLOURS = [int(c) for c in os.environ.get("COLOURS", "256 16").split()]


def reduced(binary, image, out, n, extra):
    subprocess.run([binary, image, out, "-b8", f"--colors={n}", *extra], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    shape = Image.open(image).size[::-1]
    idx = np.frombuffer(open(out, "rb").read(), dtype=np.uint8).reshape(shape)
    pal = np.frombuffer(open(out + ".pal.bin", "rb").read(), dtype=np.uint8).reshape(256, 4)
    return pal[:, [2, 1, 0]].astype(np.int64)[idx]


def shaded_tile_picture(w=256, h=128):
    """As tests/e2e/test_colour.py makes it: a sky shaded from top to bottom, a hill shaded
    across its width, and a ground of four repeated textured tiles."""
    y, x = np.mgrid[0:h, 0:w]
    rgb_ = np.zeros((h, w, 3), np.float64)
    rgb_[...] = np.stack([40 + y * 0.8, 80 + y * 0.9, 200 - y * 0.4], -1)
    hill = (x - w * 0.6) ** 2 / (w * 0.4) ** 2 + (y - h * 0.9) ** 2 / (h * 0.5) ** 2 < 1
    rgb_[hill] = np.stack([30 + x * 0.3, 120 + x * 0.25, 40 + x * 0.05], -1)[hill]
    rng = np.random.default_rng(3)
    texture = rng.integers(60, 160, (4, 8, 8, 3))
    ground = y >= h - 32
    kinds = ((x // 8 + (y // 8) * 3) % 4)
    rgb_[ground] = texture[kinds, y % 8, x % 8][ground]
    return np.clip(rgb_, 0, 255).astype(np.uint8)


def main():
    work = sys.argv[1]
    split = sys.argv.index("--")
    builds = [a.split("=", 1) for a in sys.argv[2:split]]
    images = sys.argv[split + 1:]
    first_bin = builds[0][1]
    print("| picture | N | undithered 8x8 tiles | "
          + " | ".join(f"{label}: PSNR dB, butteraugli, 8x8 tiles" for label, _ in builds) + " |")
    print("|---|---:|---:|" + "---|" * len(builds))
    summary = {label: [] for label, _ in builds}
    for image in images:
        name = os.path.splitext(os.path.basename(image))[0]
        original = rgb(image)
        for n in COLOURS:
            plain = tiles(reduced(first_bin, image, f"{work}/plain.bin", n, []))
            cells = []
            for label, binary in builds:
                picture = reduced(binary, image, f"{work}/o.bin", n, ["--dither=ordered"])
                shown = f"{work}/o.png"
                Image.fromarray(picture.astype(np.uint8)).save(shown)
                q, b, t = psnr(original, picture), butteraugli(image, shown), tiles(picture)
                summary[label].append((name, n, q, b, t / plain))
                cells.append(f"{q:.2f}, {b:.2f}, {t}")
            print(f"| {name} | {n} | {plain} | " + " | ".join(cells) + " |", flush=True)
    art = f"{work}/shaded.png"
    Image.fromarray(shaded_tile_picture()).save(art)
    print()
    counts = {}
    for label, binary in builds:
        for kind in ([], ["--dither=ordered"]):
            subprocess.run([binary, art, f"{work}/t.bin", "-b8", "-m8", "-r1", "--colors=16",
                            *kind], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            counts[label, bool(kind)] = os.path.getsize(f"{work}/t.bin") // 64
    for label, _ in builds:
        print(f"shaded tile art, -m8 -r1 --colors=16: {label} ordered {counts[label, True]} "
              f"tiles against {counts[label, False]} undithered "
              f"({counts[label, True] / counts[label, False]:.2f} x)")
    print()
    base = builds[0][0]
    for label, _ in builds:
        s = summary[label]
        dq = [x[2] - y[2] for x, y in zip(s, summary[base])]
        db = [x[3] - y[3] for x, y in zip(s, summary[base])]
        better_b = sum(1 for d in db if d < 0)
        print(f"{label}: PSNR minus {base}'s from {min(dq):+.2f} to {max(dq):+.2f} dB "
              f"(mean {np.mean(dq):+.3f}); butteraugli minus {base}'s from {min(db):+.2f} to "
              f"{max(db):+.2f} (mean {np.mean(db):+.3f}, lower on {better_b} of {len(db)}); "
              f"8x8 tiles at most {max(x[4] for x in s):.2f} x the undithered count "
              f"(16 colours: mean {np.mean([x[4] for x in s if x[1] == 16]):.3f} x)")


if __name__ == "__main__":
    main()
