"""The upload's progress: a bar redrawn in place when standard output is a terminal, the dots
byte for byte when it is not."""
import fcntl
import os
import re
import select
import signal
import struct
import subprocess
import sys
import termios
import time

import pytest

from conftest import BIN, ON_WINE, RUNNER
from test_serial import Line, dots, frame

pytestmark = pytest.mark.skipif(ON_WINE or sys.platform != "linux",
                                reason="pseudo-terminals stand in for the port on Linux only")

BAR = re.compile(r"\r\[([#-]{20})\] (\d+) of (\d+) bytes +(\d+)% +(\d+\.\d) KiB/s  "
                 r"(done|failed|\d+:\d\d left|--:-- left) *")


def upload_to_terminal(folder, port, terminal, payload):
    """Runs an upload of `payload` with standard output on the pty `terminal`; returns the
    exit status, what the terminal showed and what the port received."""
    (folder / "in.bin").write_bytes(payload)
    proc = subprocess.Popen(RUNNER + [BIN, "in.bin", "out.bin", f"-p{port.path}"], cwd=folder,
                            stdin=subprocess.DEVNULL, stdout=terminal.slave,
                            stderr=subprocess.PIPE)
    shown, received = bytearray(), bytearray()
    deadline = time.monotonic() + 60
    while proc.poll() is None:
        assert time.monotonic() < deadline, bytes(shown)
        for fd in select.select([terminal.master, port.master], [], [], 0.05)[0]:
            try:
                chunk = os.read(fd, 65536)
            except (BlockingIOError, OSError):
                continue
            (shown if fd == terminal.master else received).extend(chunk)
    shown += terminal.pending(wait=0.1)
    received += port.pending(wait=0.1)
    assert proc.stderr.read() == b""
    return proc.wait(), bytes(shown), bytes(received)


@pytest.fixture
def ptys():
    port, terminal = Line(), Line()
    yield port, terminal
    port.close()
    terminal.close()


def test_terminal_shows_a_bar_and_no_dots(tmp_path, ptys):
    port, terminal = ptys
    payload = bytes(range(256)) * 400  # 100 chunks
    code, shown, received = upload_to_terminal(tmp_path, port, terminal, payload)
    assert code == 0
    assert received == frame(0, payload)
    text = shown.decode()
    head, _, rest = text.partition("Writing to comport \r\nlen=")
    assert head == f"Opening Comport {port.path}\r\n"
    _lengths, _, bar = rest.partition("Writing to comport \r\n")
    # Nothing but drawings of the bar and the line end: no dots.
    drawings = BAR.findall(bar)
    assert "".join(m.group(0) for m in BAR.finditer(bar)) + "\r\n" == bar
    last = drawings[-1]
    assert last[0] == "#" * 20 and last[1:4] == ("102400", "102400", "100") and last[5] == "done"
    # Each drawing is of the same total and never goes back.
    sent = [int(d[1]) for d in drawings]
    assert sent == sorted(sent) and {d[2] for d in drawings} == {"102400"}


def test_pipe_gets_the_dots_byte_for_byte(tmp_path, ptys):
    port, _ = ptys
    payload = bytes(range(256)) * 400
    (tmp_path / "in.bin").write_bytes(payload)
    proc = subprocess.Popen(RUNNER + [BIN, "in.bin", "out.bin", f"-p{port.path}"], cwd=tmp_path,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    received = bytearray()
    while proc.poll() is None:
        received += port.pending(wait=0.05)
    received += port.pending(wait=0.1)
    out = proc.stdout.read()
    assert proc.wait() == 0
    assert received == frame(0, payload)
    assert out == (f"Opening Comport {port.path}\nWriting to comport \nlen=00019000\n"
                   f"newlen=00019000\nWriting to comport \n{dots(len(payload))}").encode()


def set_width(terminal, columns):
    fcntl.ioctl(terminal.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))


def drawings(shown: bytes):
    """The bar's drawings after the upload's line, each as the terminal shows it (padding
    included), and all that was shown from there on (ending with the line end)."""
    text = shown.decode()
    _, _, rest = text.partition("newlen=")
    _, _, bar = rest.partition("Writing to comport \r\n")
    return bar.removesuffix("\r\n").split("\r")[1:], bar


# Each drawing fits the terminal's width, its last column left free so the cursor never wraps;
# narrower terminals drop the rate, then the bytes, then narrow the bar, then keep the
# percentage alone; where not even that fits, the dots.
@pytest.mark.parametrize("columns, last", [
    (200, None),  # the widest form, as without a width
    (60, r"\[#{20}\] 102400 of 102400 bytes 100%  done"),
    (40, r"\[#{20}\] 100%  done"),
    (20, r"\[#{6}\] 100%  done"),
    (10, r"100%"),
    (5, r"100%"),
], ids=["wide", "no-rate", "no-bytes", "narrow-bar", "percent", "percent-at-5"])
def test_the_bar_fits_the_terminal(tmp_path, ptys, columns, last):
    port, terminal = ptys
    set_width(terminal, columns)
    payload = bytes(range(256)) * 400
    code, shown, received = upload_to_terminal(tmp_path, port, terminal, payload)
    assert code == 0
    assert received == frame(0, payload)
    lines, bar = drawings(shown)
    assert lines and bar.endswith("\r\n"), shown
    assert all(len(line) < columns for line in lines), lines
    final = lines[-1].rstrip(" ")
    if last is None:
        assert BAR.fullmatch("\r" + final), final
    else:
        assert re.fullmatch(last, final), final


@pytest.mark.parametrize("columns", [1, 4])
def test_a_terminal_too_narrow_for_any_bar_gets_the_dots(tmp_path, ptys, columns):
    port, terminal = ptys
    set_width(terminal, columns)
    payload = bytes(range(256)) * 400
    code, shown, received = upload_to_terminal(tmp_path, port, terminal, payload)
    assert code == 0
    assert received == frame(0, payload)
    _, bar = drawings(shown)
    assert bar == dots(len(payload)).replace("\n", "\r\n")


@pytest.mark.parametrize("narrower", [30, 3])
def test_a_resize_during_the_upload_is_followed(tmp_path, ptys, narrower):
    # The port is not read until the first drawing is out, so the upload waits there; then the
    # terminal narrows (and the tool is told, as a terminal tells its foreground programs). Too
    # narrow for any bar, the line is cleared and the dots go on.
    port, terminal = ptys
    set_width(terminal, 120)
    payload = bytes(range(256)) * 1600
    (tmp_path / "in.bin").write_bytes(payload)
    proc = subprocess.Popen(RUNNER + [BIN, "in.bin", "out.bin", f"-p{port.path}"], cwd=tmp_path,
                            stdin=subprocess.DEVNULL, stdout=terminal.slave,
                            stderr=subprocess.PIPE)
    shown, received = bytearray(), bytearray()
    deadline = time.monotonic() + 60
    while b"KiB/s" not in shown:
        assert time.monotonic() < deadline and proc.poll() is None, bytes(shown)
        shown += terminal.pending(wait=0.05)
    set_width(terminal, narrower)
    proc.send_signal(signal.SIGWINCH)
    while proc.poll() is None:
        assert time.monotonic() < deadline, bytes(shown)
        for fd in select.select([terminal.master, port.master], [], [], 0.05)[0]:
            try:
                chunk = os.read(fd, 65536)
            except (BlockingIOError, OSError):
                continue
            (shown if fd == terminal.master else received).extend(chunk)
    shown += terminal.pending(wait=0.1)
    received += port.pending(wait=0.1)
    assert proc.wait() == 0
    assert received == frame(0, payload)
    lines, bar = drawings(bytes(shown))
    assert len(lines[0]) > 30  # drawn for 120 columns
    final = lines[-1]
    if narrower == 30:
        assert len(final) < 30 and re.fullmatch(r"\[#+\] 100%  done *", final), final
    else:
        # The bar's line cleared as far as the width allows, then a dot per chunk left.
        assert lines[-2] == " " * (narrower - 1), lines
        assert re.fullmatch(r"\.+", final) and bar.endswith(".\r\n"), bar
        assert len(final) < len(payload) // 1024 + 1
