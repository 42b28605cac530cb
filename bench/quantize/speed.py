#!/usr/bin/python3
"""Time alone, in many rounds: pixport's reduction against pngquant's on each PNG, at 256 and 16
colours, undithered (pixport -b8 --colors=N against pngquant --nofs N) and dithered (pixport
--dither=diffusion against pngquant's default). The four commands run in turn, ROUNDS rounds
(default 40), so that each meets the machine's load as the others do; compare.py's table has
RUNS rounds (3 to 5), too few on a shared machine for the ratio of jobs that take 15 to 60 ms.
Prints a Markdown table: the median wall time of each command, the ratio of the medians, and
the quartiles of each round's own ratio (a round's two runs meet the same load, so its ratio
moves less than either time), then how many cases have each ratio at most GOAL (0.25
undithered, 0.5 dithered) by the median of the rounds' ratios.

    speed.py WORK PIXPORT_BIN IMAGE.png...
"""
import os
import statistics
import subprocess
import sys
import time

ROUNDS = int(os.environ.get("ROUNDS", "40"))
COLOURS = [int(c) for c in os.environ.get("COLOURS", "256 16").split()]
GOALS = {"undithered": 0.25, "diffusion": 0.5}


def run(cmd):
    start = time.perf_counter()
    status = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    if status != 0:
        sys.exit(f"failed: {' '.join(cmd)}")
    return time.perf_counter() - start


def quartiles(values):
    q = statistics.quantiles(values, n=4)
    return q[0], statistics.median(values), q[2]


def main():
    work, binary = sys.argv[1:3]
    images = sys.argv[3:]
    out, png = os.path.join(work, "out.bin"), os.path.join(work, "out.png")
    pairs = {
        "undithered": (lambda i, n: [binary, i, out, "-b8", f"--colors={n}"],
                       lambda i, n: ["pngquant", "--nofs", "--force", "-o", png, str(n), i]),
        "diffusion": (lambda i, n: [binary, i, out, "-b8", f"--colors={n}",
                                    "--dither=diffusion"],
                      lambda i, n: ["pngquant", "--force", "-o", png, str(n), i]),
    }
    print(f"Wall time, {ROUNDS} rounds; ratio: pixport's time over pngquant's (undithered: "
          "--nofs; diffusion: its default dithering)\n")
    print("| picture | N | kind | pixport ms | pngquant ms | ratio of medians "
          "| round ratio: 25% | median | 75% |")
    print("|---|---:|---|---:|---:|---:|---:|---:|---:|")
    met = {kind: 0 for kind in pairs}
    cases = 0
    for image in images:
        name = os.path.splitext(os.path.basename(image))[0]
        for n in COLOURS:
            cases += 1
            cmds = [make(image, n) for kind in pairs for make in pairs[kind]]
            times = [[] for _ in cmds]
            for _ in range(ROUNDS):
                for k, cmd in enumerate(cmds):
                    times[k].append(run(cmd))
            for j, kind in enumerate(pairs):
                ours, theirs = times[2 * j], times[2 * j + 1]
                low, mid, high = quartiles([a / b for a, b in zip(ours, theirs)])
                a, b = statistics.median(ours), statistics.median(theirs)
                met[kind] += mid <= GOALS[kind]
                print(f"| {name} | {n} | {kind} | {a * 1e3:.1f} | {b * 1e3:.1f} | {a / b:.3f} "
                      f"| {low:.3f} | {mid:.3f} | {high:.3f} |", flush=True)
    print()
    for kind, goal in GOALS.items():
        print(f"{kind}: the rounds' median ratio at most {goal} on {met[kind]} of {cases}")


if __name__ == "__main__":
    main()
