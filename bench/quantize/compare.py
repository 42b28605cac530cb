#!/usr/bin/python3
"""Runs pixport's reduction (without dithering, with error diffusion, with the ordered dither),
pngquant (--nofs and its default dithering) and ImageMagick (+dither and -dither
FloydSteinberg) on each PNG, at 256 and 16 colours, side by side, and prints a Markdown table:
for each result the PSNR over R, G, B against the original, butteraugli's distance (Debian's
butteraugli; lower is better), the median wall time of RUNS runs (each picture's methods run in
turn, RUNS rounds, so that they meet the same load) and its ratio to pngquant's
(to --nofs for the undithered results, to its default for the dithered ones; in brackets the
ratio of processor time, user and system, which a busy machine disturbs less), and the number
of distinct 8x8 tiles of the result (whole tiles only).

    compare.py WORK PIXPORT_BIN IMAGE.png...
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


def butteraugli(original, result_png):
    out = subprocess.run(["butteraugli", original, result_png], capture_output=True, text=True,
                         check=True).stdout
    return float(out.split()[0])


def tiles(picture):
    h, w = picture.shape[0] // 8 * 8, picture.shape[1] // 8 * 8
    t = picture[:h, :w].reshape(h // 8, 8, w // 8, 8, 3).transpose(0, 2, 1, 3, 4)
    return len(np.unique(t.reshape(-1, 192), axis=0))


def timed_in_turn(cmds):
    """Median wall time and median processor time (user + system) of RUNS runs of each command,
    the commands run in turn in each of RUNS rounds, so that each meets the machine's load as
    the others do (a busy moment slows a round, not one command's runs)."""
    wall = [[] for _ in cmds]
    cpu = [[] for _ in cmds]
    for _ in range(RUNS):
        for k, cmd in enumerate(cmds):
            start = time.perf_counter()
            child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            _, status, usage = os.wait4(child.pid, 0)
            wall[k].append(time.perf_counter() - start)
            cpu[k].append(usage.ru_utime + usage.ru_stime)
            if status != 0:
                sys.exit(f"failed: {' '.join(cmd)}")
    return [(statistics.median(w), statistics.median(c)) for w, c in zip(wall, cpu)]


def pixport_picture(out, shape):
    idx = np.frombuffer(open(out, "rb").read(), dtype=np.uint8).reshape(shape[:2])
    pal = np.frombuffer(open(out + ".pal.bin", "rb").read(), dtype=np.uint8).reshape(256, 4)
    return pal[:, [2, 1, 0]].astype(np.int64)[idx]


def main():
    work, binary = sys.argv[1:3]
    images = sys.argv[3:]
    # (name, command maker, whose time it is compared with, reader of the result)
    methods = [
        ("pixport", lambda i, o, n: [binary, i, o, "-b8", f"--colors={n}"], "pngquant --nofs"),
        ("pixport --dither=diffusion",
         lambda i, o, n: [binary, i, o, "-b8", f"--colors={n}", "--dither=diffusion"], "pngquant"),
        ("pixport --dither=ordered",
         lambda i, o, n: [binary, i, o, "-b8", f"--colors={n}", "--dither=ordered"], "pngquant"),
        ("pngquant --nofs",
         lambda i, o, n: ["pngquant", "--nofs", "--force", "--output", o, str(n), i], None),
        ("pngquant", lambda i, o, n: ["pngquant", "--force", "--output", o, str(n), i], None),
        ("ImageMagick +dither",
         lambda i, o, n: ["/usr/bin/convert", i, "+dither", "-colors", str(n), f"PNG8:{o}"], None),
        ("ImageMagick -dither FloydSteinberg",
         lambda i, o, n: ["/usr/bin/convert", i, "-dither", "FloydSteinberg", "-colors", str(n),
                          f"PNG8:{o}"], None),
    ]
    print("| picture | N | method | PSNR dB | butteraugli | time s | time ratio (cpu) | 8x8 tiles |")
    print("|---|---:|---|---:|---:|---:|---:|---:|")
    summary = {}
    for image in images:
        name = os.path.splitext(os.path.basename(image))[0]
        original = rgb(image)
        h, w = original.shape[:2]
        for n in COLOURS:
            rows = {}
            outs = [f"{work}/{name}.{n}.{k}" + (".bin" if method.startswith("pixport") else ".png")
                    for k, (method, _, _) in enumerate(methods)]
            # Every method's runs for this picture and N, in turn, before any measure of quality.
            times = timed_in_turn([make(image, out, n) for (_, make, _), out in zip(methods, outs)])
            for k, ((method, _, _), out, t) in enumerate(zip(methods, outs, times)):
                if method.startswith("pixport"):
                    picture = pixport_picture(out, original.shape)
                    shown = f"{work}/{name}.{n}.{k}.png"
                    Image.fromarray(picture.astype(np.uint8)).save(shown)
                else:
                    picture, shown = rgb(out), out
                rows[method] = (psnr(original, picture), butteraugli(image, shown), t,
                                tiles(picture))
            for method, _, against in methods:
                q, b, t, tc = rows[method]
                ratio = ""
                if against:
                    ref = rows[against][2]
                    ratio = f"{t[0] / ref[0]:.2f} ({t[1] / ref[1]:.2f})"
                print(f"| {name} {w}x{h} | {n} | {method} | {q:.2f} | {b:.2f} | {t[0]:.3f} | "
                      f"{ratio} | {tc} |", flush=True)
            s = summary.setdefault(n, [])
            px, pxd, pxo = (rows[m] for m in ("pixport", "pixport --dither=diffusion",
                                               "pixport --dither=ordered"))
            pq, pqd = rows["pngquant --nofs"], rows["pngquant"]
            s.append((name, pxd[0] - pqd[0], pxd[1] - pqd[1], pxd[2][0] / pqd[2][0],
                      px[2][0] / pq[2][0], px[2][1] / pq[2][1], pxo[3] / px[3]))
    print()
    for n, s in summary.items():
        print(f"{n} colours: diffusion's PSNR minus pngquant's (dithered) from "
              f"{min(x[1] for x in s):+.2f} to {max(x[1] for x in s):+.2f} dB; butteraugli "
              f"minus pngquant's from {min(x[2] for x in s):+.2f} to {max(x[2] for x in s):+.2f}; "
              f"diffusion's time at most {max(x[3] for x in s):.2f} x pngquant's; undithered time "
              f"at most {max(x[4] for x in s):.2f} x pngquant --nofs (processor time "
              f"{max(x[5] for x in s):.2f} x); ordered tiles at most {max(x[6] for x in s):.2f} x "
              f"the undithered count")


if __name__ == "__main__":
    main()
