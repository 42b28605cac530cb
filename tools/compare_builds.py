#!/usr/bin/env python3
"""Runs two builds of pixport over the same jobs and reports every difference in what they do.

    tools/compare_builds.py BEFORE_BIN AFTER_BIN [--list] [--keep-going] [--runner=CMD]
                            [--jobs=N]

--runner=CMD runs both binaries through CMD (words split at spaces), as `--runner=wine` runs
two Windows builds under Wine; the uploads through a pseudo-terminal are left out then, since
the Windows build names its ports COM<n>. --jobs=N runs N jobs at a time; --only=TEXT runs
only the jobs whose label holds TEXT.

For a change that must not change behaviour (a reshaping of the code): each job runs in a
fresh temporary folder once per binary, and the console lines (standard output and standard
error), the exit status and every file left in the folder (name and bytes) must be the same.
The jobs are every image fixture under a table of option lists, raw inputs, the failures the
driver reports (missing input, a folder, an unwritable output, a port that does not open), and
every seed of the fuzz corpus and its regressions, read as the fuzz target reads them, and
uploads through a pseudo-terminal, whose received bytes are compared as well.

To compare against the tree of an earlier commit:

    git archive fb99f5b | (mkdir -p /tmp/before && tar -x -C /tmp/before)
    cmake -S /tmp/before -B /tmp/before/build -G Ninja -DPIXPORT_TESTS=OFF
    cmake --build /tmp/before/build -j2 --target pixport
    tools/compare_builds.py /tmp/before/build/pixport build/release/pixport
"""
import concurrent.futures
import hashlib
import os
import shutil
import pty
import select
import subprocess
import sys
import tempfile
import time
import tty

RUNNER = []  # --runner=CMD
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
FUZZ = os.path.join(ROOT, "fuzz")

# Option lists every image fixture runs under.
IMAGE_OPTIONS = [
    [], ["-b4"], ["-b8"], ["-b24"], ["-b32"], ["-B32"], ["-b8", "-B32"], ["-b24", "-B32"],
    ["-b4", "-B32"], ["-332"], ["-b8", "-332"], ["-b8", "-332", "--dither"], ["--dither"],
    ["-b24", "--dither"], ["-b32", "--dither"], ["-b24", "-B32", "--dither"], ["-t"],
    ["-t", "-a8000"], ["-b8", "-t"], ["-m8"], ["-b8", "-m8"], ["-b8", "-m8", "-r1"], ["-7"],
    ["-b8", "-7", "-r1"], ["-b8", "-7", "-332"], ["-s100"], ["-c20"], ["-a1234", "-s10"],
    ["--preview=p.png"], ["-b8", "--preview=p.png"], ["-b4", "--preview=p.png"],
    ["-b24", "--preview=p.png"], ["-B32", "--preview=p.png"], ["-b8", "-332", "--preview=p.png"],
    ["-b8", "-m8", "--preview=p.png"], ["-b8", "-7", "--preview=p.png"],
    ["-b8", "-7", "-332", "--preview=p.png"], ["--frame=f.bin"], ["-a8000", "--frame=f.bin"],
    ["-b8", "-t", "--preview=p.png"], ["--bogus"], ["-m8", "-b8", "@o"],
]

# The colour options, run over every image fixture too. "@NAME" stands for a palette file of
# PALETTE_FILES, written into the job's folder.
COLOUR_OPTIONS = [
    ["-b8", "--colors=16"], ["-b4", "--colors=8"], ["-b8", "--colors=2", "--dither"],
    ["-b8", "--transparent=0"], ["-b4", "--transparent=F"], ["-b8", "--colors=16", "--transparent=3"],
    ["-b4", "--colors=16", "--transparent=0", "--preview=p.png"], ["--transparent=1234"],
    ["-b24", "--transparent=F81F"], ["-b8", "-332", "--transparent=E3"], ["-b8", "-332", "--colors=16"],
    ["--colors=16"], ["-b8", "-m8", "--colors=16"], ["-b8", "--colors=300"],
    ["-b8", "--transparent=xyz"], ["-B32", "--transparent=0"], ["-b8", "--palette=@jasc"],
    ["-b4", "--palette=@jasc"], ["--palette=@gpl"], ["-b8", "--palette=@table", "--dither"],
    ["-b4", "--palette=@table"], ["-b8", "--palette=@jasc", "--transparent=0"],
    ["-b8", "--palette=@png"], ["-b8", "--palette=@jasc", "--colors=4"], ["-b8", "--palette=@bad"],
    ["-b24", "--palette=@jasc"],
]
_SIX = [(255, 0, 0), (0, 128, 0), (0, 0, 255), (250, 250, 250), (16, 16, 16), (255, 0, 8)]
PALETTE_FILES = {
    "jasc": ("p.pal", ("JASC-PAL\r\n0100\r\n6\r\n" + "".join(
        "%d %d %d\r\n" % c for c in _SIX)).encode()),
    "gpl": ("p.gpl", ("GIMP Palette\nName: six\n#\n" + "".join(
        "%3d %3d %3d\tc\n" % c for c in _SIX)).encode()),
    "table": ("p.bin", bytes(v for k in range(16) for v in (k * 16, 255 - k * 9, k * 5, 0))
              + bytes(4 * 240)),
    "png": ("p.png", None),  # a fixture, read in jobs()
    "bad": ("bad.pal", b"JASC-PAL\n0100\n2\n1 2 3\n"),
}

# Raw inputs: (file bytes, options).
RAW = bytes(range(256)) * 3
RAW_JOBS = [
    (RAW, []), (RAW, ["-s10", "-c20"]), (RAW, ["-t"]), (RAW, ["-t", "-a8000"]),
    (RAW, ["-s300", "-c600"]), (RAW, ["-s10", "-t", "-a0ffffff0"]), (b"", []), (b"", ["-t"]),
    (RAW, ["--frame=f.bin", "-a100"]), (RAW, ["--preview=p.png"]), (RAW, ["-m8"]),
    (RAW, ["-b8"]), (RAW, ["-b24"]), (RAW, ["-B32"]), (b"BM" + bytes(60), ["-b8"]),
    (b"\x89PNG\r\n\x1a\n" + bytes(40), ["-b8"]),
]

# Summaries and palette files, over a few fixtures: (fixture name, options). pal.gpl is made
# in the folder first.
PALETTE_GPL = b"GIMP Palette\n0 0 0 black\n255 255 255 white\n255 0 0 red\n0 0 255 blue\n"
SUMMARY_FIXTURES = ["sample8.bmp", "sample24.bmp", "sample32.png", "sample8.png"]
SUMMARY_OPTIONS = [
    ["--json=s.json"], ["-b8", "-m8", "-r1", "--json=s.json"], ["-b8", "-7", "--json=s.json"],
    ["-b8", "--preview=p.png", "--json=s.json"], ["-b8", "-t", "--json=s.json"],
    ["-b4", "--palette=pal.gpl", "--json=s.json"], ["-b8", "--palette=pal.gpl"],
    ["-b8", "--palette=pal.gpl", "-m8", "--preview=p.png"], ["--frame=f.bin", "--json=s.json"],
    ["-b8", "--colors=3", "--json=s.json"], ["-b8", "-pnodev", "--json=s.json"],
]

# Uploads through a pseudo-terminal: "@pty" becomes -p<its path>, and the bytes the port
# received are compared too. (file bytes, options)
PTY_JOBS = [
    (bytes([0xAA, 0xBB, 0xCC]), ["@pty", "-a1000"]),
    (RAW * 3, ["@pty", "-a8000"]),
    (bytes(2048), ["@pty"]),
    (RAW, ["@pty", "-s10", "-c20", "-t"]),
    (RAW, ["@pty", "-k"]),
    (RAW, ["@pty", "-bd115200"]),
    (RAW, ["@pty", "-bd0"]),
]

# Failures and refusals of the driver: (input name, output name, options, setup). The setup
# makes things in the folder before the run: ("dir", name) or ("file", name).
FAILURE_JOBS = [
    ("missing.raw", "out.bin", [], []),
    ("folder", "out.bin", [], [("dir", "folder")]),
    ("in.raw", "nodir/out.bin", [], [("file", "in.raw")]),
    ("in.raw", "folder", [], [("file", "in.raw"), ("dir", "folder")]),
    ("in.raw", "out.bin", ["--preview=nodir/p.png", "-b8"], [("file", "in.raw")]),
    ("in.raw", "out.bin", ["--frame=nodir/f.bin"], [("file", "in.raw")]),
    ("in.raw", "out.bin", ["-com99"], [("file", "in.raw")]),
    ("in.raw", "out.bin", ["-pnodev"], [("file", "in.raw")]),
    ("in.raw", "out.bin", ["-p/dev/null"], [("file", "in.raw")]),
    ("in.raw", "out.bin", ["-p/dev/null", "-bd0"], [("file", "in.raw")]),
    ("in.raw", "out.bin", ["-p/dev/null", "-k"], [("file", "in.raw")]),
    ("in.raw", "out.bin", ["-pfolder"], [("file", "in.raw"), ("dir", "folder")]),
    ("/dev/null", "out.bin", [], []),
    ("in.raw", "/dev/null", ["-t"], [("file", "in.raw")]),
    ("only-one-name", None, [], []),
    ("-h", None, [], []),
    ("--help", None, [], []),
    ("--version", None, [], []),
]


def fixtures():
    for sub in ("bmp", "png"):
        folder = os.path.join(FIXTURES, sub)
        for name in sorted(os.listdir(folder)):
            if name.endswith((".bmp", ".png")):
                yield os.path.join(folder, name)


def fuzz_seeds():
    for sub in ("corpus", "regressions"):
        folder = os.path.join(FUZZ, sub)
        if os.path.isdir(folder):
            for name in sorted(os.listdir(folder)):
                yield os.path.join(folder, name)


def seed_job(path):
    """The input name, its bytes, the output name and the options, as fuzz/fuzz_job.cpp reads
    a seed: the first line holds the options, the rest is the input file."""
    with open(path, "rb") as f:
        data = f.read()
    line, _, file_bytes = data.partition(b"\n")
    bmp = line.startswith(b"B")
    input_name = "in.bmp" if bmp else "in.raw"
    output = "out.bin"
    options = []
    for token in line[1 if bmp else 0:].split(b" "):
        if token == b"@o":
            output = "o"
        elif token == b"@p":
            options.append("--preview=p.png")
        elif token == b"@f":
            options.append("--frame=f.bin")
        elif token and b"\0" not in token:
            t = token.decode("utf-8", "surrogateescape")
            opens_port = t.startswith("-p") or t.startswith("-com")
            if not opens_port and not t.startswith(("--preview=", "--frame=")):
                options.append(t)
    return input_name, file_bytes, output, options


def jobs():
    """(label, setup, argv after the program's name): setup is a list of things to make."""
    for path in fixtures():
        base = os.path.basename(path)
        for opts in IMAGE_OPTIONS:
            output = "o" if "@o" in opts else "out.bin"
            opts = [o for o in opts if o != "@o"]
            yield (f"{base} {' '.join(opts)}", [("copy", base, path)], [base, output] + opts)
        for opts in COLOUR_OPTIONS:
            setup = [("copy", base, path)]
            argv = [base, "out.bin"]
            for o in opts:
                if "=@" in o:
                    option, key = o.split("=@")
                    name, data = PALETTE_FILES[key]
                    if data is None:
                        setup.append(("copy", name, os.path.join(FIXTURES, "png", "p8.png")))
                    else:
                        setup.append(("bytes", name, data))
                    o = f"{option}={name}"
                argv.append(o)
            yield (f"{base} {' '.join(argv[2:])}", setup, argv)
        # The same picture under a name that does not say BMP: raw unless an option asks.
        yield (f"{base} as raw", [("copy", "pic.dat", path)], ["pic.dat", "out.bin"])
        yield (f"{base} as raw -b8", [("copy", "pic.dat", path)], ["pic.dat", "out.bin", "-b8"])
    examples = os.path.join(ROOT, "examples")
    for base in SUMMARY_FIXTURES:
        path = os.path.join(examples, base)
        for opts in SUMMARY_OPTIONS:
            yield (f"{base} {' '.join(opts)}",
                   [("copy", base, path), ("bytes", "pal.gpl", PALETTE_GPL)], [base, "out.bin"] + opts)
    for i, (data, opts) in enumerate(RAW_JOBS):
        yield (f"raw#{i} {' '.join(opts)}", [("bytes", "in.raw", data)], ["in.raw", "out.bin"] + opts)
    for i, (data, opts) in enumerate(PTY_JOBS):
        yield (f"pty#{i} {' '.join(opts)}", [("bytes", "in.raw", data)], ["in.raw", "out.bin"] + opts)
    for path in fixtures():
        base = os.path.basename(path)
        yield (f"{base} upload", [("copy", base, path)], [base, "out.bin", "@pty"])
    for input_name, output, opts, setup in FAILURE_JOBS:
        made = []
        for kind, name in setup:
            made.append(("dir", name, None) if kind == "dir" else ("bytes", name, RAW))
        argv = [input_name] + ([output] if output is not None else []) + opts
        yield (f"failure {' '.join(argv)}", made, argv)
    for path in fuzz_seeds():
        input_name, data, output, opts = seed_job(path)
        yield (f"seed {os.path.relpath(path, FUZZ)}", [("bytes", input_name, data)],
               [input_name, output] + opts)


def run(binary, setup, argv):
    """What one run did: exit status, console lines, and every file in its folder."""
    folder = tempfile.mkdtemp(prefix="pixport-compare-")
    try:
        for kind, name, what in setup:
            target = os.path.join(folder, name)
            if kind == "dir":
                os.makedirs(target, exist_ok=True)
            elif kind == "copy":
                shutil.copyfile(what, target)
            else:
                with open(target, "wb") as f:
                    f.write(what)
        received = b""
        if "@pty" in argv:
            master, slave = pty.openpty()
            tty.setraw(master)
            path = os.ttyname(slave)
            argv = [f"-p{path}" if a == "@pty" else a for a in argv]
            proc = subprocess.Popen(RUNNER + [binary] + argv, cwd=folder, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            chunks = []
            deadline = time.time() + 120
            while time.time() < deadline:
                ready, _, _ = select.select([master], [], [], 0.05)
                if ready:
                    chunks.append(os.read(master, 65536))
                elif proc.poll() is not None:
                    break
            out, err = proc.communicate()
            os.close(master)
            os.close(slave)
            received = b"".join(chunks)
            p = subprocess.CompletedProcess(argv, proc.returncode, out.replace(path.encode(), b"<pty>"),
                                            err.replace(path.encode(), b"<pty>"))
        else:
            # A run under a runner that hangs (Wine under load, now and then) is run once more;
            # a hang that repeats is a difference like any other.
            for attempt in range(2 if RUNNER else 1):
                try:
                    p = subprocess.run(RUNNER + [binary] + argv, cwd=folder,
                                       stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                    break
                except subprocess.TimeoutExpired:
                    p = subprocess.CompletedProcess(argv, "timeout", b"", b"")
        files = {}
        for root, dirs, names in os.walk(folder):
            dirs.sort()
            for name in sorted(names):
                path = os.path.join(root, name)
                rel = os.path.relpath(path, folder)
                st = os.lstat(path)
                with open(path, "rb") as f:
                    data = f.read()
                # A summary lists the command line, whose first word is the binary's own path.
                # Under Wine that path is the drive Z: form, its backslashes escaped in JSON.
                if name.endswith(".json"):
                    data = data.replace(binary.encode(), b"<pixport>")
                    wine_path = "Z:" + binary.replace("/", "\\\\")
                    data = data.replace(wine_path.encode(), b"<pixport>")
                files[rel] = (hashlib.sha256(data).hexdigest(), oct(st.st_mode))
            for name in dirs:
                files[os.path.relpath(os.path.join(root, name), folder) + "/"] = ("folder",)
        # A folder's own name may show in a line; it differs between the two runs.
        out = p.stdout.replace(folder.encode(), b"<folder>")
        err = p.stderr.replace(folder.encode(), b"<folder>")
        return p.returncode, out, err, files, received
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if "--list" in sys.argv:
        for label, _, argv in jobs():
            print(label, "::", argv)
        return 0
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    before, after = (os.path.abspath(a) for a in args)
    workers = 1
    for a in sys.argv[1:]:
        if a.startswith("--runner="):
            RUNNER[:] = a[len("--runner="):].split()
        elif a.startswith("--jobs="):
            workers = max(1, int(a[len("--jobs="):]))
    only = [a[len("--only="):] for a in sys.argv[1:] if a.startswith("--only=")]
    todo = [j for j in jobs() if not (RUNNER and "@pty" in j[2])
            and (not only or only[0] in j[0])]
    count = 0
    differences = 0

    def both(job):
        _, setup, argv = job
        return run(before, setup, argv), run(after, setup, argv)

    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for (label, _, _), (a, b) in zip(todo, pool.map(both, todo)):
            count += 1
            if a == b:
                continue
            differences += 1
            print(f"DIFFERENT: {label}")
            for what, x, y in zip(("exit status", "stdout", "stderr", "files", "port"), a, b):
                if x != y:
                    print(f"  {what}:\n    before: {x!r}\n    after:  {y!r}")
            if "--keep-going" not in sys.argv and differences >= 20:
                break
    print(f"{count} jobs compared, {differences} different")
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
