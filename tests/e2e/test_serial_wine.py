"""Serial upload through the Windows backend, under Wine. $WINEPREFIX/dosdevices/com<n> points
at the slave side of a pseudo-terminal, so -com<n> opens \\\\.\\COM<n> with CreateFileA and sets
the line with GetCommState and SetCommState; the test reads the master side.

What Wine cannot show: it maps only the standard speeds onto a terminal, so the default
900000 baud is accepted by SetCommState but not applied (the line keeps its speed; these tests
use -bd921600, which is applied). A pseudo-terminal has no DTR line, and Wine does not hold a
serial device to the share mode 0 that keeps the port to the tool alone (a second program opens
COM6 while the tool has it): neither is visible here. A pseudo-terminal also forces 8 data bits
and no parity, so those two are read from what Wine asks of the terminal (termios_spy.c)."""
import os
import re
import subprocess
import termios
from pathlib import Path

import pytest

from conftest import ON_WINE
from test_serial import Line, console, dots, frame, pattern, run_upload

pytestmark = pytest.mark.skipif(not ON_WINE, reason="the Windows serial backend, under Wine")

FAST = "-bd921600"


class ComPort(Line):
    """A pseudo-terminal that Wine knows as COM<number>."""

    def __init__(self, number):
        super().__init__()
        self.name = f"COM{number}"
        self.link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", f"com{number}")
        if os.path.lexists(self.link):
            os.remove(self.link)
        os.symlink(self.path, self.link)

    def close(self):
        if os.path.lexists(self.link):
            os.remove(self.link)
        super().close()


@pytest.fixture
def com6():
    port = ComPort(6)
    yield port
    port.close()


@pytest.fixture
def keyboard():
    """The tool's terminal: Wine makes its console from it, and keys are typed into the master."""
    ln = Line()
    yield ln
    ln.close()


@pytest.mark.parametrize("n", [0, 1023, 1024, 3000, 100_000])
def test_frame_and_dots(tool, com6, n):
    # 100000 bytes overfill the pty many times: every byte must still arrive, in order.
    payload = pattern(n)
    tool.write("in.bin", payload)
    code, out, got = run_upload(tool, com6, "in.bin", "out.bin", "-com6", "-a8000", FAST)
    assert got == frame(0x8000, payload)
    assert out == console("COM6", n, address=0x8000) + dots(n)
    assert code == 0
    assert not tool.exists("out.bin")


def test_frame_matches_the_example(tool, com6):
    tool.write("in.bin", bytes([0xAA, 0xBB, 0xCC]))
    code, out, got = run_upload(tool, com6, "in.bin", "out.bin", "-com6", "-a1000", FAST)
    assert got == bytes.fromhex("20 4A 42 00 10 00 00 03 00 00 00 4A 42 AA BB CC")
    assert (code, out) == (0, console("COM6", 3, address=0x1000))


def cooked_7e2_line(port):
    """Two stop bits, 9600 baud, cooked and echoing, with both kinds of flow control (the
    7 bits and parity asked for here do not stick on a pseudo-terminal)."""
    iflag, oflag, cflag, lflag, _, _, cc = termios.tcgetattr(port.slave)
    cflag = (cflag & ~(termios.CSIZE | termios.CLOCAL)) | termios.CS7 | termios.PARENB \
        | termios.CSTOPB | termios.CRTSCTS
    iflag |= termios.IXON | termios.IXOFF | termios.ICRNL
    lflag |= termios.ICANON | termios.ECHO | termios.ISIG | termios.IEXTEN
    oflag |= termios.OPOST | termios.ONLCR
    termios.tcsetattr(port.slave, termios.TCSANOW,
                      [iflag, oflag, cflag, lflag, termios.B9600, termios.B9600, cc])


def test_line_is_raw_8n1_at_921600_and_keeps_flow_control(tool, com6, termios_spy):
    cooked_7e2_line(com6)
    tool.write("in.bin", b"\n\r\n\x00\xff")
    requests = tool.folder / "termios.log"
    env = dict(os.environ, LD_PRELOAD=str(termios_spy), PIXPORT_TERMIOS_LOG=str(requests))
    code, _, got = run_upload(tool, com6, "in.bin", "out.bin", "-com6", FAST, env=env)
    assert code == 0
    assert got == frame(0, b"\n\r\n\x00\xff")  # no CR added, none dropped

    # Wine sets the data bits and parity of the DCB in one request; its other requests copy
    # what the terminal holds, which on a pseudo-terminal is always 8 bits without parity.
    # So other data bits or parity in the tool's DCB would show as one request that differs.
    cflags = [int(line.split()[2], 8) for line in requests.read_text().splitlines()]
    assert len(cflags) >= 2
    assert [c & (termios.CSIZE | termios.PARENB) for c in cflags] == [termios.CS8] * len(cflags)

    s = com6.settings()
    assert s["ospeed"] == 921600 and s["ispeed"] == 921600
    assert s["cflag"] & termios.CSTOPB == 0
    assert s["oflag"] & termios.OPOST == 0
    assert s["lflag"] & (termios.ICANON | termios.ECHO | termios.ISIG) == 0
    assert s["iflag"] & (termios.ICRNL | termios.INLCR | termios.IGNCR | termios.ISTRIP) == 0
    # GetCommState reported the flow control, and SetCommState gave it back unchanged.
    assert s["cflag"] & termios.CRTSCTS
    assert s["iflag"] & (termios.IXON | termios.IXOFF) == termios.IXON | termios.IXOFF


def test_baud_rate_zero_applies_nothing_and_still_uploads(tool, com6):
    cooked_7e2_line(com6)
    before = com6.settings()["raw"]
    tool.write("in.bin", b"\xaa\xbb\xcc")
    # Wine's words for ERROR_INVALID_PARAMETER.
    code, out, got = run_upload(tool, com6, "in.bin", "out.bin", "-com6", "-bd",
                                err="pixport: COM6: Invalid parameter\n")
    assert out == console("COM6", 3, after_open="SetCommState failed with error 87.\n")
    assert got == frame(0, b"\xaa\xbb\xcc")
    assert com6.settings()["raw"] == before
    assert code == 1


def test_com10_and_up_open(tool):
    # Hexadecimal 10 is COM16, which opens only through the device namespace (\\.\COM16).
    port = ComPort(16)
    try:
        tool.write("in.bin", b"\x01\x02")
        code, out, got = run_upload(tool, port, "in.bin", "out.bin", "-com10", FAST)
    finally:
        port.close()
    assert got == frame(0, b"\x01\x02")
    assert (code, out) == (0, console("COM16", 2))


def test_key_press_starts_the_upload(tool, com6, keyboard):
    tool.write("in.bin", b"\x11\x22\x33")
    early = []

    def press(_proc):
        early.append(com6.pending(wait=0.3))  # nothing goes out before the key
        os.write(keyboard.master, b"x")

    code, out, got = run_upload(tool, com6, "in.bin", "out.bin", "-com6", "-k1", FAST,
                                stdin=keyboard.slave, when=("PressAnyKey\n", press))
    assert early == [b""]
    assert out == console("COM6", 3) + "PressAnyKey\n"
    assert got == frame(0, b"\x11\x22\x33")
    assert code == 0
    assert b"x" not in keyboard.pending()  # not echoed
    # Ctrl-C is not tried here: Wine's console leaves signals on in the terminal, so the byte
    # becomes SIGINT instead of the key 3 that _getch returns on Windows.


def test_no_console_for_the_key_fails_at_once(tool, com6):
    tool.write("in.bin", b"\x11\x22\x33")
    code, out, got = run_upload(tool, com6, "in.bin", "out.bin", "-com6", "-k1", FAST,
                                stdin=subprocess.DEVNULL, start_new_session=True, timeout=10)
    assert out == console("COM6", 3) + "No terminal to read a key from\n"
    assert got == b""
    assert code == 1


def test_list_ports_shows_the_com_links_by_number(tool, com6):
    # COM16 after COM6: sorted by number, not by name. The prefix's own links (com1 to the
    # machine's ttyS0) are listed too: every link of dosdevices whose device is there.
    port = ComPort(16)
    try:
        folder = os.path.join(os.environ["WINEPREFIX"], "dosdevices")
        expected = sorted(int(m.group(1)) for m in
                          (re.fullmatch(r"com(\d+)", n) for n in os.listdir(folder))
                          if m and os.path.exists(os.path.join(folder, m.group(0))))
        r = tool.run("--list-ports")
    finally:
        port.close()
    assert 6 in expected and 16 in expected
    assert (r.code, r.err) == (0, "")
    assert r.out.splitlines() == [f"COM{n}" for n in expected]
