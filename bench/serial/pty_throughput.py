#!/usr/bin/python3
"""Throughput of a 1 MiB upload through a pseudo-terminal, against a plain `cat` of the same
bytes into it, measured by hyperfine in one run. A `cat` child drains the master side.
The same run times both commands on an empty input too, so the fixed cost of starting each
program can be told apart from the cost of moving the bytes.

usage: bench/serial/pty_throughput.py [path/to/pixport]   (default build/release/pixport)
"""
import json
import os
import subprocess
import sys
import tempfile
import tty

SIZE = 1 << 20


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/release/pixport")
    master, slave = os.openpty()  # the slave stays open here: the master never sees a hang-up
    tty.setraw(slave)  # both commands then write through a raw line
    path = os.ttyname(slave)
    reader = subprocess.Popen(["cat"], stdin=master, stdout=subprocess.DEVNULL)
    try:
        with tempfile.TemporaryDirectory() as folder:
            data = os.path.join(folder, "in.bin")
            with open(data, "wb") as f:
                f.write(os.urandom(SIZE))
            empty = os.path.join(folder, "empty.bin")
            open(empty, "wb").close()
            report = os.path.join(folder, "report.json")
            subprocess.run(["hyperfine", "--warmup", "2", "--runs", "15", "--export-json", report,
                            "-n", "cat", f"cat {data} > {path}",
                            "-n", "pixport", f"{binary} {data} {folder}/out.bin -p{path}",
                            "-n", "cat-empty", f"cat {empty} > {path}",
                            "-n", "pixport-empty", f"{binary} {empty} {folder}/out.bin -p{path}"],
                           check=True)
            with open(report) as f:
                results = {r["command"]: r for r in json.load(f)["results"]}
    finally:
        reader.kill()
        reader.wait()
        os.close(master)
        os.close(slave)
    print("1 MiB     whole run                 bytes alone (run minus empty run)")
    moving = {}
    for name in ("cat", "pixport"):
        mean = results[name]["mean"]
        moving[name] = mean - results[name + "-empty"]["mean"]
        print(f"{name:8} {mean * 1000:7.2f} ms {SIZE / mean / (1 << 20):7.1f} MiB/s"
              f"   {moving[name] * 1000:7.2f} ms {SIZE / moving[name] / (1 << 20):7.1f} MiB/s")
    whole = results["pixport"]["mean"] / results["cat"]["mean"]
    alone = moving["pixport"] / moving["cat"]
    print(f"pixport / cat time: whole run {whole:.2f}, bytes alone {alone:.2f}")


if __name__ == "__main__":
    main()
