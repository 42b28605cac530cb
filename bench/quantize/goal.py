#!/usr/bin/python3
"""Checks error diffusion against pngquant's dithering, case by case: for each PNG at 256 and 16
colours, pixport's PSNR and butteraugli distance with --dither=diffusion against pngquant's
default (dithered), and pixport's undithered PSNR against pngquant --nofs's. pngquant's figures
are kept in CACHE (a JSON file) and made only for the cases it lacks. Prints one line a case and
how many cases meet the goal (PSNR at or above pngquant's and butteraugli at or below it).

    goal.py WORK CACHE.json PIXPORT_BIN IMAGE.png...
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import COLOURS, butteraugli, pixport_picture, psnr, rgb  # noqa: E402

import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402


def pixport(binary, image, out, n, extra, original):
    subprocess.run([binary, image, out, "-b8", f"--colors={n}"] + extra, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    picture = pixport_picture(out, original.shape)
    shown = out + ".png"
    Image.fromarray(picture.astype(np.uint8)).save(shown)
    return picture, shown


def main():
    work, cache_path, binary = sys.argv[1:4]
    images = sys.argv[4:]
    cache = json.load(open(cache_path)) if os.path.exists(cache_path) else {}
    met = 0
    total = 0
    for image in images:
        name = os.path.splitext(os.path.basename(image))[0]
        original = rgb(image)
        for n in COLOURS:
            key = f"{name}.{n}"
            if key not in cache:
                figures = {}
                for label, extra in (("nofs", ["--nofs"]), ("fs", [])):
                    out = f"{work}/{key}.pq.{label}.png"
                    subprocess.run(["pngquant", "--force", "--output", out] + extra +
                                   [str(n), image], check=True)
                    figures[label] = (psnr(original, rgb(out)), butteraugli(image, out))
                cache[key] = figures
                json.dump(cache, open(cache_path, "w"), indent=1)
            pq = cache[key]
            plain, _ = pixport(binary, image, f"{work}/{key}.plain.bin", n, [], original)
            dith, shown = pixport(binary, image, f"{work}/{key}.diff.bin", n,
                                  ["--dither=diffusion"], original)
            q, b = psnr(original, dith), butteraugli(image, shown)
            qp = psnr(original, plain)
            dq, db = q - pq["fs"][0], b - pq["fs"][1]
            ok = dq >= 0 and db <= 0
            met += ok
            total += 1
            print(f"{name:40s} {n:3d}  diffusion {q:6.2f} dB {b:6.2f}  vs pngquant {dq:+6.2f} dB "
                  f"{db:+6.2f}  {'met' if ok else 'MISS'}   undithered {qp:6.2f} dB "
                  f"vs --nofs {qp - pq['nofs'][0]:+6.2f}", flush=True)
    print(f"goal met on {met} of {total}")


if __name__ == "__main__":
    main()
