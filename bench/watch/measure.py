#!/usr/bin/env python3
"""From an editor's save to the device's data: the time from a save of a 320 x 240 PNG (written
beside INPUT, then renamed over it) until `pixport --watch` has the new OUTPUT complete.

    measure.py PIXPORT [SAVES]   (default 20 saves; prints each latency and the median)

The baseline, measured in the same run, is the same job as one whole process: the watch adds
up to one 20 ms look after the rename's moved-to event on Linux, or its 200 ms of stillness
where the end of a write is not reported."""
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from PIL import Image


def picture(path, shift):
    im = Image.new("RGB", (320, 240))
    im.putdata([((x + shift) % 256, y, (x ^ y ^ shift) % 256) for y in range(240) for x in range(320)])
    im.save(path)


def stamp(path):
    try:
        st = os.stat(path)
    except FileNotFoundError:
        return None
    return (st.st_ino, st.st_mtime_ns, st.st_size)


def main():
    tool = os.path.abspath(sys.argv[1])
    saves = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    work = Path(tempfile.mkdtemp(prefix="pixport-bench-watch-"))
    pictures = []
    for i in range(2):
        p = work / f"pic{i}.png"
        picture(p, 37 * i)
        pictures.append(p.read_bytes())
    expected = []
    for i in range(2):
        (work / "in.png").write_bytes(pictures[i])
        subprocess.run([tool, "in.png", f"expect{i}.bin"], cwd=work, check=True,
                       stdout=subprocess.DEVNULL)
        expected.append((work / f"expect{i}.bin").read_bytes())

    # The baseline: the job as one process, from start to exit.
    whole = []
    for _ in range(saves):
        t0 = time.perf_counter()
        subprocess.run([tool, "in.png", "once.bin"], cwd=work, check=True, stdout=subprocess.DEVNULL)
        whole.append(time.perf_counter() - t0)

    (work / "in.png").write_bytes(pictures[0])
    proc = subprocess.Popen([tool, "in.png", "out.bin", "--watch"], cwd=work,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        while (work / "out.bin").exists() is False or (work / "out.bin").read_bytes() != expected[0]:
            assert time.monotonic() < deadline, "the first run never finished"
            time.sleep(0.01)
        time.sleep(0.5)
        latencies = []
        for n in range(saves):
            which = (n + 1) % 2
            temp = work / "in.png.tmp"
            temp.write_bytes(pictures[which])
            before = stamp(work / "out.bin")
            t0 = time.perf_counter()
            os.replace(temp, work / "in.png")
            while stamp(work / "out.bin") == before:
                time.sleep(0.0005)
            latencies.append(time.perf_counter() - t0)
            assert (work / "out.bin").read_bytes() == expected[which]
            time.sleep(0.4)
    finally:
        proc.terminate()
        proc.wait()
    ms = [1000 * t for t in latencies]
    print("save to complete OUTPUT, ms:", " ".join(f"{t:.0f}" for t in ms))
    print(f"median of {saves} saves: {statistics.median(ms):.0f} ms "
          f"(min {min(ms):.0f}, max {max(ms):.0f})")
    print(f"baseline, the same job as a whole process: median {1000 * statistics.median(whole):.1f} ms")
    for f in work.iterdir():
        f.unlink()
    work.rmdir()


if __name__ == "__main__":
    main()
