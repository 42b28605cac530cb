#!/usr/bin/python3
"""Runs pixport's reduction, pngquant and ImageMagick on each PNG, at 256 and 16 colours, side
by side, and prints the PSNR over R, G, B against the original and each one's median time.

    compare.py WORK PIXPORT_KIND PIXPORT_BIN IMAGE.png...
PIXPORT_KIND is "cli" (the pixport binary, -b8 --colors=N) or "driver" (bench's quantize_driver).
"""
import os
import statistics
import subprocess
import sys
import time

import numpy as np
from PIL import Image

RUNS = int(os.environ.get("RUNS", "3"))
COLOURS = [int(c) for c in os.environ.get("COLOURS", "256 16").split()]


def rgb(path):
    return np.asarray(Image.open(path).convert("RGB"), dtype=np.int64)


def psnr(a, b):
    mse = np.mean((a - b) ** 2)
    return float("inf") if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def timed(cmd):
    best = []
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        best.append(time.perf_counter() - start)
    return statistics.median(best)


def pixport_picture(kind, work, stem, shape):
    if kind == "driver":
        raw = open(f"{work}/{stem}.qnt", "rb").read()
        w, h, count = np.frombuffer(raw[4:16], dtype="<u4")
        pal = np.frombuffer(raw[16:16 + 768], dtype=np.uint8).reshape(256, 3).astype(np.int64)
        idx = np.frombuffer(raw[16 + 768:], dtype=np.uint8).reshape(h, w)
        return pal[idx]
    idx = np.frombuffer(open(f"{work}/{stem}.bin", "rb").read(), dtype=np.uint8).reshape(shape[:2])
    pal = np.frombuffer(open(f"{work}/{stem}.bin.pal.bin", "rb").read(), dtype=np.uint8).reshape(256, 4)
    pal = pal[:, [2, 1, 0]].astype(np.int64)
    return pal[idx]


def main():
    work, kind, binary = sys.argv[1:4]
    images = sys.argv[4:]
    print(f"{'image':28s} {'size':>10s} {'N':>4s} | {'pixport':>15s} | {'pngquant --nofs':>15s} | "
          f"{'ImageMagick':>15s} | time ratio")
    print(f"{'':28s} {'':>10s} {'':>4s} | {'PSNR':>7s} {'time':>7s} | {'PSNR':>7s} {'time':>7s} | "
          f"{'PSNR':>7s} {'time':>7s} | pixport/pngquant")
    worst = {n: [] for n in COLOURS}
    for image in images:
        name = os.path.basename(image)
        stem = os.path.splitext(name)[0]
        original = rgb(image)
        h, w = original.shape[:2]
        for n in COLOURS:
            if kind == "driver":
                px = [binary, image, f"{work}/{stem}.qnt", str(n)]
            else:
                px = [binary, "-b8", f"--colors={n}", image, f"{work}/{stem}.bin"]
            pq = ["pngquant", "--nofs", "--force", "--output", f"{work}/{stem}.pq.png", str(n), image]
            im = ["/usr/bin/convert", image, "+dither", "-colors", str(n), f"PNG8:{work}/{stem}.im.png"]
            t = [timed(px), timed(pq), timed(im)]
            q = [psnr(original, pixport_picture(kind, work, stem, original.shape)),
                 psnr(original, rgb(f"{work}/{stem}.pq.png")),
                 psnr(original, rgb(f"{work}/{stem}.im.png"))]
            worst[n].append((q[0] - q[1], q[0] - q[2], t[0] / t[1]))
            print(f"{name:28s} {f'{w}x{h}':>10s} {n:4d} | {q[0]:7.2f} {t[0]:6.3f}s | {q[1]:7.2f} {t[1]:6.3f}s | "
                  f"{q[2]:7.2f} {t[2]:6.3f}s | {t[0] / t[1]:5.2f}", flush=True)
    for n in COLOURS:
        d_pq = min(x[0] for x in worst[n])
        d_im = min(x[1] for x in worst[n])
        ratio = max(x[2] for x in worst[n])
        print(f"{n} colours: pixport's PSNR minus pngquant's at least {d_pq:+.2f} dB, minus ImageMagick's "
              f"at least {d_im:+.2f} dB; time at most {ratio:.2f} x pngquant's")


main()
