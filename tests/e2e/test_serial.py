"""Serial upload end to end: a pseudo-terminal stands in for the device, and the tool opens
its slave side through -p<path>. The test reads the master side while the tool runs (a pty
holds only about 20 KiB) and checks the bytes that arrived and the console lines."""
import errno
import fcntl
import grp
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

from conftest import BIN, NEWLINE, ON_WINE, RUNNER, as_user, console_text, termios_requests

pytestmark = pytest.mark.skipif(sys.platform != "linux",
                                reason="pseudo-terminals stand in for the port on Linux only")

TCGETS2 = 0x802C542A  # struct termios2: four flag words, c_line, c_cc[19], c_ispeed, c_ospeed
TERMIOS2 = struct.Struct("IIIIB19sII")
NONE_PERMITTED = 65534  # "nobody", for opens that root would pass


class Line:
    """One pseudo-terminal. The test keeps the slave open too, so the master never sees a
    hang-up between runs; os.openpty's descriptors are not inherited by the tool."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        os.set_blocking(self.master, False)

    def close(self):
        for fd in (self.master, self.slave):
            if fd >= 0:
                os.close(fd)
        self.master = self.slave = -1

    def settings(self):
        """The slave's line as the kernel holds it, read through the master."""
        raw = fcntl.ioctl(self.master, TCGETS2, bytes(TERMIOS2.size))
        iflag, oflag, cflag, lflag, _line, _cc, ispeed, ospeed = TERMIOS2.unpack(raw)
        return dict(iflag=iflag, oflag=oflag, cflag=cflag, lflag=lflag, ispeed=ispeed,
                    ospeed=ospeed, raw=raw)

    def pending(self, wait=0.0):
        """Whatever the master can read within `wait` seconds."""
        data = bytearray()
        while select.select([self.master], [], [], wait)[0]:
            try:
                chunk = os.read(self.master, 65536)
            except (BlockingIOError, OSError):
                break
            if not chunk:
                break
            data += chunk
            wait = 0.0
        return bytes(data)


@pytest.fixture
def line():
    if ON_WINE:
        pytest.skip("-p names the pseudo-terminal by its Linux path; under Wine the Windows "
                    "backend is tested through COM ports in test_serial_wine.py")
    ln = Line()
    yield ln
    ln.close()


@pytest.fixture
def keyboard():
    """A second pseudo-terminal whose slave is the tool's terminal; keys are typed into the
    master."""
    ln = Line()
    yield ln
    ln.close()


def frame(address, payload):
    return b" JB" + struct.pack("<II", address, len(payload)) + b"JB" + payload


def dots(n):
    return "." * (n // 1024 + 1) + "\n" if n >= 1024 else ""


def console(port, n, address=0, after_open=""):
    add = f"Add={address:08x}\n" if address else ""
    return (f"Opening Comport {port}\n{after_open}Writing to comport \n{add}"
            f"len={n:08x}\nnewlen={n:08x}\nWriting to comport \n")


def run_upload(tool, line, *args, stdin=subprocess.DEVNULL, when=None, timeout=20, err="",
               binary=None, **popen):
    """Runs the tool while reading the master side. `when` = (text, action): once `text` has
    appeared on the console, action(proc) runs once. `err` is what standard error must hold
    (the reasons of failure lines). Returns (code, console, bytes received)."""
    proc = subprocess.Popen(RUNNER + [binary or BIN, *map(str, args)], cwd=tool.folder, stdin=stdin,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, **popen)
    out_fd = proc.stdout.fileno()
    os.set_blocking(out_fd, False)
    out, received = bytearray(), bytearray()
    deadline = time.monotonic() + timeout
    out_open = True
    try:
        while out_open or proc.poll() is None:
            if time.monotonic() > deadline:
                pytest.fail(f"the tool did not end within {timeout} s; console: {out!r}")
            fds = [out_fd] if out_open else []
            if line.master >= 0:
                fds.append(line.master)
            for fd in select.select(fds, [], [], 0.05)[0]:
                try:
                    chunk = os.read(fd, 65536)
                except BlockingIOError:
                    continue
                except OSError:  # EIO: the master after the last slave closed
                    chunk = b""
                if fd == out_fd:
                    out += chunk
                    out_open = bool(chunk)
                elif chunk:
                    received += chunk
            if when and when[0].encode().replace(b"\n", NEWLINE) in out:
                action, when = when[1], None
                action(proc)
        if line.master >= 0:
            received += line.pending()
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        errors = proc.stderr.read()
        proc.stdout.close()
        proc.stderr.close()
    assert console_text(errors) == err
    return proc.returncode, console_text(bytes(out)), bytes(received)


# Every byte value, 0x0A and 0x0D among them: a raw line passes them unchanged (no CR LF).
def pattern(n):
    return (bytes(range(256)) * (n // 256 + 1))[:n]


def test_frame_matches_the_example(tool, line):
    tool.write("in.bin", bytes([0xAA, 0xBB, 0xCC]))
    code, out, got = run_upload(tool, line, "in.bin", "out.bin", f"-p{line.path}", "-a1000")
    assert got == bytes.fromhex("20 4A 42 00 10 00 00 03 00 00 00 4A 42 AA BB CC")
    assert out == console(line.path, 3, address=0x1000)
    assert code == 0
    assert not tool.exists("out.bin")


@pytest.mark.parametrize("n", [0, 1, 1023, 1024, 3000, 100_000])
def test_payload_arrives_whole_with_its_dots(tool, line, n):
    # 100000 bytes overfill the pty many times: the tool must wait for room, not drop bytes.
    payload = pattern(n)
    tool.write("in.bin", payload)
    code, out, got = run_upload(tool, line, "in.bin", "out.bin", f"-p{line.path}", "-a8000")
    assert got == frame(0x8000, payload)
    assert out == console(line.path, n, address=0x8000) + dots(n)
    assert code == 0


def test_newline_byte_is_not_translated(tool, line):
    assert line.settings()["oflag"] & termios.OPOST  # the pty starts with output processing
    tool.write("in.bin", b"\n\r\n")
    code, _, got = run_upload(tool, line, "in.bin", "out.bin", f"-p{line.path}")
    assert code == 0 and got == frame(0, b"\n\r\n")


@pytest.mark.parametrize("args, speed", [([], 900000), (["-bd115200"], 115200),
                                         (["-bd250000"], 250000)])
def test_line_is_raw_8n1_at_the_speed_and_keeps_flow_control(tool, line, args, speed,
                                                              termios_spy):
    # Start from a line that is wrong in every respect the tool sets: 7 bits, even parity, two
    # stop bits, no CLOCAL, cooked, echoing; with hardware and software flow control on.
    iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(line.slave)
    cflag = (cflag & ~(termios.CSIZE | termios.CLOCAL)) | termios.CS7 | termios.PARENB \
        | termios.CSTOPB | termios.CRTSCTS
    iflag |= termios.IXON | termios.IXOFF | termios.ICRNL | termios.INPCK
    lflag |= termios.ICANON | termios.ECHO | termios.ISIG | termios.IEXTEN
    oflag |= termios.OPOST
    termios.tcsetattr(line.slave, termios.TCSANOW,
                      [iflag, oflag, cflag, lflag, termios.B9600, termios.B9600, cc])

    tool.write("in.bin", b"\x01\x02")
    # The pty forces CS8, no parity and CREAD on every request, so those are checked in what
    # the tool asked for; the rest is read back from the line as well.
    log = tool.folder / "termios.log"
    env = dict(os.environ, LD_PRELOAD=str(termios_spy), PIXPORT_TERMIOS_LOG=str(log),
               ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
    code, _, got = run_upload(tool, line, "in.bin", "out.bin", f"-p{line.path}", *args, env=env)
    assert code == 0 and got == frame(0, b"\x01\x02")
    requests = termios_requests(log)
    assert len(requests) == 1
    cflag = requests[0][2]
    assert cflag & termios.CSIZE == termios.CS8
    assert cflag & (termios.PARENB | termios.CSTOPB) == 0
    assert cflag & (termios.CLOCAL | termios.CREAD) == termios.CLOCAL | termios.CREAD

    s = line.settings()
    assert s["ospeed"] == speed and s["ispeed"] == speed
    assert s["cflag"] & termios.CSTOPB == 0
    assert s["oflag"] & termios.OPOST == 0
    assert s["lflag"] & (termios.ICANON | termios.ECHO | termios.ISIG | termios.IEXTEN) == 0
    assert s["iflag"] & (termios.ICRNL | termios.INLCR | termios.IGNCR | termios.ISTRIP
                         | termios.INPCK | termios.PARMRK | termios.BRKINT) == 0
    # Flow control as it was.
    assert s["cflag"] & termios.CRTSCTS
    assert s["iflag"] & (termios.IXON | termios.IXOFF) == termios.IXON | termios.IXOFF


def test_baud_rate_zero_applies_nothing_and_still_uploads(tool, line):
    before = line.settings()["raw"]
    tool.write("in.bin", b"\xaa\xbb\xcc")
    code, out, got = run_upload(tool, line, "in.bin", "out.bin", f"-p{line.path}", "-bd",
                                err=f"pixport: {line.path}: Invalid argument\n")
    assert out == console(line.path, 3, after_open="SetCommState failed with error 22.\n")
    assert got == frame(0, b"\xaa\xbb\xcc")
    assert line.settings()["raw"] == before
    assert code == 1


def test_not_a_terminal_reports_get_comm_state_and_still_uploads(tool, line):
    # A plain file as the "device": tcgetattr fails with ENOTTY, the upload goes into it.
    tool.write("in.bin", b"\x0a\x0b")
    tool.write("dev", b"")
    code, out, _ = run_upload(tool, line, "in.bin", "out.bin", "-pdev",
                              err=f"pixport: dev: {os.strerror(errno.ENOTTY)}\n")
    assert out == console("dev", 2, after_open=f"GetCommState failed with error {errno.ENOTTY}.\n")
    assert tool.read("dev") == frame(0, b"\x0a\x0b")
    assert code == 1


# ---- -k: one key before the upload ----

def controlling_terminal(path):
    """preexec_fn: a new session whose controlling terminal is `path`, stdin elsewhere."""
    def setup():
        os.setsid()
        fd = os.open(path, os.O_RDWR)
        fcntl.ioctl(fd, termios.TIOCSCTTY, 0)
        os.close(fd)
    return setup


def key_sources(keyboard):
    return {"stdin": dict(stdin=keyboard.slave),
            "dev-tty": dict(stdin=subprocess.DEVNULL,
                            preexec_fn=controlling_terminal(keyboard.path))}


@pytest.mark.parametrize("source", ["stdin", "dev-tty"])
def test_key_press_starts_the_upload(tool, line, keyboard, source):
    tool.write("in.bin", b"\x11\x22\x33")
    settings_before = termios.tcgetattr(keyboard.slave)
    early = []

    def press(_proc):
        early.append(line.pending(wait=0.3))  # nothing goes out before the key
        os.write(keyboard.master, b"x")

    code, out, got = run_upload(tool, line, "in.bin", "out.bin", f"-p{line.path}", "-k1",
                                when=("PressAnyKey\n", press), **key_sources(keyboard)[source])
    assert early == [b""]
    assert out == console(line.path, 3) + "PressAnyKey\n"
    assert got == frame(0, b"\x11\x22\x33")
    assert code == 0
    assert b"x" not in keyboard.pending()  # not echoed
    assert termios.tcgetattr(keyboard.slave) == settings_before


def test_ctrl_c_at_the_prompt_cancels(tool, line, keyboard):
    tool.write("in.bin", b"\x11\x22\x33")
    settings_before = termios.tcgetattr(keyboard.slave)
    ctrl_c = ("PressAnyKey\n", lambda _: os.write(keyboard.master, b"\x03"))
    code, out, got = run_upload(tool, line, "in.bin", "out.bin", f"-p{line.path}", "-k1",
                                stdin=keyboard.slave, when=ctrl_c)
    assert out == console(line.path, 3) + "PressAnyKey\nUpload cancelled\n"
    assert got == b""
    assert code == 1
    assert termios.tcgetattr(keyboard.slave) == settings_before


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT,
                                 signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM],
                         ids=lambda s: signal.Signals(s).name)
def test_signal_at_the_prompt_restores_the_terminal_and_releases_the_port(tool, line, keyboard,
                                                                           sig):
    # The test holds the port open too, as a monitor of the device's replies would: the
    # exclusive mode would outlive the tool unless it is released.
    os.chmod(line.path, 0o666)
    tool.write("in.bin", b"\x11\x22\x33")
    settings_before = termios.tcgetattr(keyboard.slave)
    code, out, got = run_upload(tool, line, "in.bin", "out.bin", f"-p{line.path}", "-k1",
                                stdin=keyboard.slave,
                                when=("PressAnyKey\n", lambda p: p.send_signal(sig)))
    assert code == -sig
    assert out == console(line.path, 3) + "PressAnyKey\n"
    assert got == b""
    assert termios.tcgetattr(keyboard.slave) == settings_before
    assert second_open(line.path) == 0


def process_state(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def wait_for(check, timeout=10):
    deadline = time.monotonic() + timeout
    while not check():
        if time.monotonic() > deadline:
            pytest.fail("timed out waiting")
        time.sleep(0.02)


@pytest.mark.skipif(any("valgrind" in part for part in RUNNER),
                    reason="under valgrind the tool never reaches the stopped state on SIGTSTP")
def test_stop_at_the_prompt_gives_the_terminal_back_until_continued(tool, line, keyboard):
    tool.write("in.bin", b"\x11\x22\x33")
    settings_before = termios.tcgetattr(keyboard.slave)
    seen = {}

    def stop_and_continue(proc):
        raw = termios.tcgetattr(keyboard.slave)
        proc.send_signal(signal.SIGTSTP)
        wait_for(lambda: process_state(proc.pid) == "T")
        seen["stopped"] = termios.tcgetattr(keyboard.slave)
        proc.send_signal(signal.SIGCONT)
        wait_for(lambda: termios.tcgetattr(keyboard.slave) == raw)
        os.write(keyboard.master, b"x")

    # A process group of its own: a stop signal to an orphaned group is discarded.
    code, out, got = run_upload(tool, line, "in.bin", "out.bin", f"-p{line.path}", "-k1",
                                stdin=keyboard.slave, preexec_fn=os.setpgrp,
                                when=("PressAnyKey\n", stop_and_continue))
    assert seen["stopped"] == settings_before
    assert code == 0 and got == frame(0, b"\x11\x22\x33")
    assert termios.tcgetattr(keyboard.slave) == settings_before


def test_hangup_ignored_at_start_does_not_end_the_wait(tool, line, keyboard):
    # Under nohup a closed terminal must not end the upload.
    tool.write("in.bin", b"\x11\x22\x33")

    def hang_up_then_press(proc):
        proc.send_signal(signal.SIGHUP)
        time.sleep(0.3)
        os.write(keyboard.master, b"x")

    code, out, got = run_upload(tool, line, "in.bin", "out.bin", f"-p{line.path}", "-k1",
                                stdin=keyboard.slave,
                                preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN),
                                when=("PressAnyKey\n", hang_up_then_press))
    assert code == 0 and got == frame(0, b"\x11\x22\x33")


def test_no_terminal_for_the_key_fails_at_once(tool, line):
    tool.write("in.bin", b"\x11\x22\x33")
    code, out, got = run_upload(tool, line, "in.bin", "out.bin", f"-p{line.path}", "-k1",
                                start_new_session=True, timeout=10)
    assert out == console(line.path, 3) + "No terminal to read a key from\n"
    assert got == b""
    assert code == 1


def test_port_never_becomes_standard_input(tool, line):
    # Started with descriptor 0 closed: were the port opened as descriptor 0, the key would be
    # awaited from the device for ever.
    def closed_stdin():
        os.setsid()
        os.close(0)

    tool.write("in.bin", b"\x11")
    code, out, got = run_upload(tool, line, "in.bin", "out.bin", f"-p{line.path}", "-k1",
                                stdin=None, preexec_fn=closed_stdin, timeout=10)
    assert out == console(line.path, 1) + "No terminal to read a key from\n"
    assert got == b"" and code == 1


# ---- ports that cannot be had ----

@pytest.mark.parametrize("option, name", [("-comFFFF", "COM65535"),
                                          ("-p/dev/no-such-port", "/dev/no-such-port")])
def test_missing_port_falls_back_to_the_output_file(tool, option, name):
    tool.write("in.bin", b"\x01\x02\x03\x04")
    r = tool.run("in.bin", "out.bin", option, timeout=20)
    assert r.out == f"Opening Comport {name}\nError Opening {name}\nlen=00000004\nnewlen=00000004\n"
    # Wine's words for ERROR_FILE_NOT_FOUND; the same remedy on both systems.
    missing = "File not found" if ON_WINE else "No such file or directory"
    assert r.err == f"pixport: {name}: {missing}; pixport --list-ports lists the serial ports\n"
    assert tool.read("out.bin") == b"\x01\x02\x03\x04"
    assert r.code == 1


HELD = "another program has the port open"


def test_port_locked_by_another_process_does_not_open(tool, line):
    holder = os.open(line.path, os.O_RDWR | os.O_NOCTTY | os.O_CLOEXEC)
    try:
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        tool.write("in.bin", b"\x05\x06")
        code, out, got = run_upload(
            tool, line, "in.bin", "out.bin", f"-p{line.path}",
            err=f"pixport: {line.path}: {os.strerror(errno.EWOULDBLOCK)}; {HELD}\n")
    finally:
        os.close(holder)
    assert out == (f"Opening Comport {line.path}\nError Opening {line.path}\n"
                   "len=00000002\nnewlen=00000002\n")
    assert got == b""
    assert tool.read("out.bin") == b"\x05\x06"
    assert code == 1


# Users and groups that need no account.
ALICE, OTHERS = 61001, 61010
AS_ROOT = pytest.mark.skipif(os.geteuid() != 0, reason="needs root to give the device away")


def device_group():
    """A group of the system that is not dialout, so the remedy can only have read it from the
    device."""
    for name in ("uucp", "plugdev", "audio", "users"):
        try:
            return grp.getgrnam(name)
        except KeyError:
            continue
    pytest.skip("no spare group to give the device")


@AS_ROOT
@pytest.mark.parametrize("owner, mode, remedy", [
    ("group", 0o660, "the device belongs to group {group}: sudo usermod -aG {group} $USER, "
                     "then log in again"),
    ("root", 0o600, "only root may open it"),
    # The group may only write (a terminal's mode): joining it would not help.
    ("tty", 0o620, "only root may open it"),
], ids=["group", "root-only", "terminal"])
def test_device_the_user_may_not_open_names_the_remedy(tool, line, shared_bin, owner, mode,
                                                       remedy):
    gid = {"group": device_group().gr_gid, "root": 0, "tty": grp.getgrnam("tty").gr_gid}[owner]
    os.chown(line.path, 0, gid)
    os.chmod(line.path, mode)
    os.chmod(tool.folder, 0o777)
    tool.write("in.bin", b"\x01")
    remedy = remedy.format(group=grp.getgrgid(gid).gr_name)
    code, out, got = run_upload(
        tool, line, "in.bin", "out.bin", f"-p{line.path}", binary=shared_bin,
        preexec_fn=as_user(ALICE, ALICE, [OTHERS]),
        err=f"pixport: {line.path}: Permission denied; {remedy}\n")
    assert out == (f"Opening Comport {line.path}\nError Opening {line.path}\n"
                   "len=00000001\nnewlen=00000001\n")
    assert got == b"" and code == 1


@AS_ROOT
def test_port_held_exclusively_by_another_program_is_busy(tool, line, shared_bin):
    # A terminal program holds the port in exclusive mode: another user's open gets EBUSY
    # (root would pass it).
    os.chmod(line.path, 0o666)
    os.chmod(tool.folder, 0o777)
    holder = os.open(line.path, os.O_RDWR | os.O_NOCTTY | os.O_CLOEXEC)
    try:
        fcntl.ioctl(holder, termios.TIOCEXCL)
        tool.write("in.bin", b"\x01")
        code, out, got = run_upload(
            tool, line, "in.bin", "out.bin", f"-p{line.path}", binary=shared_bin,
            preexec_fn=as_user(ALICE, ALICE),
            err=f"pixport: {line.path}: {os.strerror(errno.EBUSY)}; {HELD}\n")
    finally:
        os.close(holder)
    assert out == (f"Opening Comport {line.path}\nError Opening {line.path}\n"
                   "len=00000001\nnewlen=00000001\n")
    assert got == b"" and code == 1


def second_open(path):
    """Opens `path` in another process, as an unprivileged user when we are root (root passes
    TIOCEXCL). Returns the errno, 0 when it opened."""
    script = ("import os,sys\ntry: os.close(os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY))\n"
              "except OSError as e: print(e.errno)\nelse: print(0)")
    preexec = (lambda: os.setuid(NONE_PERMITTED)) if os.geteuid() == 0 else None
    r = subprocess.run([sys.executable, "-c", script, path], capture_output=True, timeout=20,
                       preexec_fn=preexec)
    return int(r.stdout)


def test_port_is_exclusive_while_open_and_released_after(tool, line, keyboard):
    os.chmod(line.path, 0o666)
    tool.write("in.bin", b"\x07")
    seen = {}

    def probe(_proc):
        seen["open"] = second_open(line.path)
        fd = os.open(line.path, os.O_RDWR | os.O_NOCTTY | os.O_CLOEXEC)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            seen["flock"] = 0
        except BlockingIOError as e:
            seen["flock"] = e.errno
        finally:
            os.close(fd)
        os.write(keyboard.master, b" ")

    code, _, got = run_upload(tool, line, "in.bin", "out.bin", f"-p{line.path}", "-k1",
                              stdin=keyboard.slave, when=("PressAnyKey\n", probe))
    assert code == 0 and got == frame(0, b"\x07")
    assert seen == {"open": errno.EBUSY, "flock": errno.EWOULDBLOCK}
    assert second_open(line.path) == 0  # released at the close


# ---- the device going away ----

def test_reader_closing_mid_upload_fails_the_write(tool, line):
    tool.write("in.bin", pattern(1 << 20))
    path = line.path

    def unplug(_proc):
        line.close()

    code, out, _ = run_upload(tool, line, "in.bin", "out.bin", f"-p{path}",
                              when=(".", unplug), timeout=15,
                              err=f"pixport: {path}: {os.strerror(errno.EIO)}\n")
    head = console(path, 1 << 20)
    assert out.startswith(head)
    assert re.fullmatch(r"\.+\n" + re.escape(f"Error writing to {path}\n"), out[len(head):])
    assert code == 1
