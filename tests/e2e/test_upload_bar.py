"""The upload's progress: a bar redrawn in place when standard output is a terminal, the dots
byte for byte when it is not."""
import os
import re
import select
import subprocess
import sys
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
