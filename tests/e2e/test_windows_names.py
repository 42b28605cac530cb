"""File names and device names of the Windows build, under Wine.

Names outside ASCII (Latin-1, Greek, CJK, and one beyond the Basic Multilingual Plane, which
UTF-16 holds as a surrogate pair) must reach the very file they name, as input, as output and
as a -p device, and the console lines must show them as given (UTF-8 bytes on a pipe, the
characters themselves in a console window). Wine
maps Windows names to Linux names through the locale's character set, so these runs get a
UTF-8 locale whatever the caller's is.

A \\\\.\\ path that leads to a regular file is still a regular file: it is replaced through a
temporary file and a rename like any other, so a failed write leaves the old file as it was,
and a link to a file is followed to the file.
A -p name of the form COM<n> opens the port of that number (COM10 and up too), like -com."""
import os
import re
import resource
import select
import signal
import subprocess

import pytest
from PIL import Image

from conftest import BIN, ON_WINE, RUNNER, console_text
from test_serial import console, frame, run_upload
from test_serial_wine import FAST, ComPort

pytestmark = pytest.mark.skipif(not ON_WINE, reason="the Windows build's names, under Wine")

UTF8_ENV = dict(os.environ, LC_ALL="C.UTF-8")

# (folder, file name): the folder is made first when there is one.
NAMES = [
    ("", "x€.bin"),
    ("José", "ñandú.bin"),
    ("Ελληνικά", "αρχείο.bin"),
    ("画像", "出力データ.bin"),
    ("", "𝄞 clef.bin"),
]
NAME_IDS = ["latin", "latin-folder", "greek", "cjk", "beyond-bmp"]


def windows_name(folder, leaf):
    return f"{folder}\\{leaf}" if folder else leaf


def utf8(text: str) -> str:
    """The console as the tool wrote it: UTF-8 bytes (the suite reads them as Latin-1)."""
    return text.encode("latin-1").decode("utf-8", errors="backslashreplace")


def run(tool, *args, **kwargs):
    r = tool.run(*args, env=UTF8_ENV, **kwargs)
    return r.code, utf8(r.out), r.err


def lines(n):
    return f"len={n:08x}\nnewlen={n:08x}\n"


def tree(root):
    """Every file under `root`, as paths relative to it."""
    return sorted(os.path.relpath(os.path.join(d, f), root)
                  for d, _, files in os.walk(root) for f in files)


@pytest.mark.parametrize("folder,leaf", NAMES, ids=NAME_IDS)
def test_names_as_input_and_output(tool, folder, leaf):
    if folder:
        (tool.folder / folder).mkdir()
    payload = bytes(range(256)) * 3 + leaf.encode()
    tool.write(os.path.join(folder, "in-" + leaf), payload)
    code, out, err = run(tool, windows_name(folder, "in-" + leaf), windows_name(folder, leaf))
    assert (code, out, err) == (0, lines(len(payload)), "")
    assert tool.read(os.path.join(folder, leaf)) == payload
    assert tree(tool.folder) == sorted([os.path.join(folder, "in-" + leaf),
                                        os.path.join(folder, leaf)])


@pytest.mark.parametrize("folder,leaf", NAMES, ids=NAME_IDS)
def test_existing_output_is_replaced(tool, folder, leaf):
    if folder:
        (tool.folder / folder).mkdir()
    tool.write("in.bin", b"new contents")
    tool.write(os.path.join(folder, leaf), b"old contents, longer than the new ones")
    code, out, _ = run(tool, "in.bin", windows_name(folder, leaf))
    assert (code, out) == (0, lines(12))
    assert tool.read(os.path.join(folder, leaf)) == b"new contents"
    assert tree(tool.folder) == sorted(["in.bin", os.path.join(folder, leaf)])


@pytest.mark.parametrize("folder,leaf", NAMES, ids=NAME_IDS)
def test_failure_lines_show_the_names(tool, folder, leaf):
    missing = windows_name(folder or "nowhere", "missing-" + leaf)
    code, out, _ = run(tool, missing, "out.bin")
    assert (code, out) == (1, f"Can't Load '{missing}'\n")

    tool.write("in.bin", b"\x01")
    unreachable = windows_name(folder or "nowhere", leaf)  # the folder does not exist
    code, out, _ = run(tool, "in.bin", unreachable)
    assert (code, out) == (1, lines(1) + f"Can't Save '{unreachable}'\n")
    assert tool.files() == ["in.bin"]


def test_palette_file_is_named_from_the_output(tool):
    Image.new("P", (8, 2), 3).save(tool.folder / "bild€.bmp")
    size = (tool.folder / "bild€.bmp").stat().st_size
    code, out, _ = run(tool, "bild€.bmp", "Ωmega.bin")
    assert (code, out) == (0, f"len={size:08x}\nnewlen=00000010\n")
    assert tool.read("Ωmega.bin") == bytes([3]) * 16
    assert len(tool.read("Ωmega.bin.pal.bin")) == 1024
    assert tool.files() == sorted(["bild€.bmp", "Ωmega.bin", "Ωmega.bin.pal.bin"])


def test_port_path_outside_ascii(tool):
    # A plain file as the "device": it opens, GetCommState fails, and the frame goes into it.
    tool.write("in.bin", b"\x0a\x0b")
    tool.write("θύρα-ü", b"")
    code, out, got_err = run(tool, "in.bin", "out.bin", "-pθύρα-ü")
    first = "Opening Comport θύρα-ü\n"
    assert out.startswith(first + "GetCommState failed with error ")
    after_open = out[len(first):].split("\n", 1)[0] + "\n"
    assert out == console("θύρα-ü", 2, after_open=after_open)
    assert tool.read("θύρα-ü") == frame(0, b"\x0a\x0b")
    assert code == 1
    assert tool.files() == sorted(["θύρα-ü", "in.bin"])


# ---- \\.\ paths: a regular file behind one is replaced like any other ----

def device_path(path):
    """The \\\\.\\Z:\\... name of a Linux path (Wine's drive Z: is the root folder)."""
    return "\\\\.\\Z:" + str(path).replace("/", "\\")


def test_device_path_to_a_regular_file_is_replaced_by_rename(tool):
    tool.write("in.bin", b"new")
    out_path = tool.write("out.bin", b"old contents")
    os.link(out_path, tool.folder / "other-link.bin")  # shares the old file's contents
    name = device_path(out_path)
    code, out, _ = run(tool, "in.bin", name)
    assert (code, out) == (0, lines(3))
    assert tool.read("out.bin") == b"new"
    # Written in place, the old file itself would have changed under its other name.
    assert tool.read("other-link.bin") == b"old contents"
    assert tool.files() == ["in.bin", "other-link.bin", "out.bin"]


def small_file_limit():
    """preexec_fn: files may grow to 4 KiB only; a longer write fails (EFBIG) instead of
    raising SIGXFSZ. Stands in for a full disk."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))


@pytest.mark.parametrize("spelling", ["plain", "device path"])
def test_failed_write_keeps_the_old_file(tool, spelling):
    tool.write("in.bin", bytes(64 * 1024))
    out_path = tool.write("out.bin", b"old contents")
    name = device_path(out_path) if spelling == "device path" else "out.bin"
    # A run without the limit first: should Wine's server have to start, it must not start
    # under the limit, which would hold for it from then on.
    assert tool.run("--version").code == 0
    proc = subprocess.run(RUNNER + [BIN, "in.bin", name], cwd=tool.folder, env=UTF8_ENV,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                          preexec_fn=small_file_limit)
    assert console_text(proc.stdout) == lines(64 * 1024) + f"Can't Save '{name}'\n"
    assert proc.returncode == 1
    assert tool.read("out.bin") == b"old contents"
    assert tool.files() == ["in.bin", "out.bin"]


# NUL itself: test_driver.py.
@pytest.mark.parametrize("name", ["nul", "\\\\.\\NUL"])
def test_null_device_is_written_directly(tool, name):
    tool.write("in.bin", b"\x01\x02")
    code, out, _ = run(tool, "in.bin", name)
    assert (code, out) == (0, lines(2))
    assert tool.files() == ["in.bin"]


def test_link_to_a_file_is_followed(tool):
    # Wine shows a Linux symbolic link as the file it leads to; the handle's final path names
    # that file, so it is replaced and the link stays.
    tool.write("in.bin", b"new")
    tool.write("real.bin", b"old contents")
    os.symlink("real.bin", tool.folder / "link.bin")
    code, out, _ = run(tool, "in.bin", "link.bin")
    assert (code, out) == (0, lines(3))
    assert os.readlink(tool.folder / "link.bin") == "real.bin"
    assert tool.read("real.bin") == b"new"
    assert tool.files() == ["in.bin", "link.bin", "real.bin"]


# ---- -p COM<n> ----

@pytest.mark.parametrize("name", ["COM10", "com10", "Com12"])
def test_port_path_com_n_opens_the_port(tool, name):
    port = ComPort(int(name[3:]))
    try:
        tool.write("in.bin", b"\x01\x02\x03")
        code, out, got = run_upload(tool, port, "in.bin", "out.bin", f"-p{name}", FAST,
                                    env=UTF8_ENV)
    finally:
        port.close()
    assert got == frame(0, b"\x01\x02\x03")
    assert (code, out) == (0, console(name, 3))
    assert tool.files() == ["in.bin"]


# ---- a real console ----

def run_on_console(tool, *args, timeout=60):
    """Runs the tool with a pseudo-terminal as standard output, from which Wine makes a console
    window; returns what the window showed, as text without its cursor and colour controls."""
    master, slave = os.openpty()
    proc = subprocess.Popen(RUNNER + [BIN, *args], cwd=tool.folder, env=UTF8_ENV,
                            stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.PIPE)
    os.close(slave)
    shown = bytearray()
    try:
        while select.select([master], [], [], timeout)[0]:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: the window is gone
                break
            if not chunk:
                break
            shown += chunk
    finally:
        os.close(master)
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        proc.stderr.close()
    return proc.returncode, re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", shown.decode("utf-8", "replace"))


def test_console_window_shows_the_name(tool):
    # Wine draws a window's text on the terminal in UTF-8, but cell by cell in UTF-16 code
    # units, so a character beyond U+FFFF would show as two replacement marks whatever the
    # tool sent: these are all within it. Spaces may be drawn as cursor moves.
    name = "nope€α画.bin"
    code, shown = run_on_console(tool, name, "out.bin")
    assert re.sub(r"\s", "", shown) == f"Can'tLoad'{name}'"
    assert code == 1
