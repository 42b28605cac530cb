"""Runs the built pixport binary in a temp folder.

PIXPORT_BIN names the binary. PIXPORT_RUNNER, when set, is a command put in front of it
(valgrind, or a Wine wrapper); PIXPORT_NEWLINE gives the line end of text listings.
On Windows the console streams are text streams as well: their lines end in PIXPORT_NEWLINE,
which `Tool.run` checks and turns back into "\n", so the tests compare console lines alike.
"""
import os
import shlex
import shutil
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

import pytest

BIN = os.environ.get("PIXPORT_BIN", "")
RUNNER = shlex.split(os.environ.get("PIXPORT_RUNNER", ""))
NEWLINE = os.environ.get("PIXPORT_NEWLINE", "\n").encode().decode("unicode_escape").encode()
ON_WINE = any("wine" in part for part in RUNNER)


# The suite runs on several pytest-xdist workers at once (tools/test.sh, tools/valgrind-e2e.sh)
# with --dist loadgroup: each test where a worker is free, except the tests of the files below,
# which use one thing of the machine that a test of another worker would change under them, so
# they run on one worker, one after another. Every other test keeps to its own temp folder and
# its own pseudo-terminals. Under Wine: the COM<n> links in the prefix's dosdevices folder (one
# prefix and server for the whole run), which ComPort makes and removes, and which
# test_list_ports_shows_the_com_links_by_number lists whole.
SHARED_BY_FILE = {
    "test_serial_wine.py": "wine-com-ports",
    "test_windows_names.py": "wine-com-ports",
}


@pytest.hookimpl(tryfirst=True)  # before pytest-xdist reads the groups
def pytest_collection_modifyitems(items):
    for item in items:
        group = SHARED_BY_FILE.get(item.path.name)
        if group:
            item.add_marker(pytest.mark.xdist_group(group))


@dataclass
class Result:
    code: int
    out: str
    err: str


class Tool:
    def __init__(self, folder: Path):
        self.folder = folder

    def run(self, *args, stdin=subprocess.DEVNULL, timeout=120, env=None, preexec_fn=None,
            binary=None):
        proc = subprocess.run(RUNNER + [binary or BIN, *map(str, args)], cwd=self.folder,
                              stdin=stdin, capture_output=True, timeout=timeout, env=env,
                              preexec_fn=preexec_fn)
        return Result(proc.returncode, console_text(proc.stdout), console_text(proc.stderr))

    def write(self, name, data: bytes) -> Path:
        p = self.folder / name
        p.write_bytes(data)
        return p

    def read(self, name) -> bytes:
        return (self.folder / name).read_bytes()

    def exists(self, name) -> bool:
        return (self.folder / name).exists()

    def files(self):
        return sorted(p.name for p in self.folder.iterdir())


def console_text(data: bytes) -> str:
    if NEWLINE != b"\n":
        assert b"\n" not in data.replace(NEWLINE, b""), f"console line end is not {NEWLINE!r}: {data!r}"
        data = data.replace(NEWLINE, b"\n")
    return data.decode("latin-1")


@pytest.fixture(scope="session")
def termios_spy(tmp_path_factory):
    """A library to preload into the tool (or Wine) that logs every tcsetattr request: a
    pseudo-terminal forces 8 data bits, no parity and CREAD whatever it is asked, so those
    settings show only in the request (see termios_spy.c)."""
    lib = tmp_path_factory.mktemp("spy") / "termios_spy.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", str(lib),
                    str(Path(__file__).with_name("termios_spy.c")), "-ldl"], check=True)
    return lib


def termios_requests(log: Path):
    """The (iflag, oflag, cflag, lflag) of each request the spy logged."""
    return [tuple(int(v, 8) for v in line.split()) for line in log.read_text().splitlines()]


@pytest.fixture(scope="session")
def shared_bin():
    """The binary copied where every user may run it. Tests that run the tool as another user
    must not depend on where the checkout lives: a checkout in /root is closed to others."""
    folder = Path(tempfile.mkdtemp(prefix="pixport-bin-"))
    folder.chmod(0o755)
    dest = folder / Path(BIN).name
    shutil.copy2(BIN, dest)
    dest.chmod(0o755)
    yield str(dest)
    shutil.rmtree(folder)


def as_user(uid, gid, groups=()):
    """preexec_fn: the tool runs as `uid`:`gid` with these supplementary groups. The numbers
    need no account: files and processes carry them as they are."""
    def switch():
        os.setgroups(list(groups))
        os.setgid(gid)
        os.setuid(uid)
    return switch


@pytest.fixture
def tool(tmp_path):
    if not BIN:
        pytest.fail("PIXPORT_BIN is not set")
    return Tool(tmp_path)


def hex_listing(data: bytes, address: int = 0):
    """An independent rendering of the hex text listing, and the address after it."""
    out = bytearray()
    for i in range(0, len(data), 16):
        if i == 0 or address % 4096 == 0:
            out += b"0%x: " % address
        else:
            out += b": "
        for b in data[i:i + 16]:
            out += b"%x " % b
            address = (address + 1) & 0xFFFFFFFF
        out += NEWLINE
    return bytes(out), address
