"""--watch: the job runs again on each save of INPUT, by a write in place or by a rename over
it, until Ctrl-C. Each finished run ends with the watch line on standard error, so the tests
count runs by it and never by time."""
import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

from conftest import BIN, ON_WINE, RUNNER, console_text

WATCHING = "Watching 'in.bin' for changes; Ctrl-C stops\n"
POSIX_ONLY = pytest.mark.skipif(ON_WINE or sys.platform != "linux",
                                reason="Ctrl-C as a signal; a console's Ctrl-C is not sent under Wine")


def lines(data):
    return f"len={len(data):08x}\nnewlen={len(data):08x}\n"


class Watch:
    """The tool running with --watch; its two streams are read as they come."""

    def __init__(self, folder: Path, *args, env=None):
        self.folder = folder
        self.proc = subprocess.Popen(RUNNER + [BIN, *map(str, args), "--watch"], cwd=folder,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, start_new_session=True)
        self.out, self.err = bytearray(), bytearray()
        self.readers = [threading.Thread(target=self._read, args=(s, b), daemon=True)
                        for s, b in ((self.proc.stdout, self.out), (self.proc.stderr, self.err))]
        for r in self.readers:
            r.start()

    @staticmethod
    def _read(stream, into):
        for chunk in iter(lambda: stream.read1(65536), b""):
            into += chunk

    def runs(self):
        return console_text(bytes(self.err)).count("for changes; Ctrl-C stops\n")

    def wait_runs(self, n, timeout=60):
        deadline = time.monotonic() + timeout
        while self.runs() < n:
            if self.proc.poll() is not None:
                pytest.fail(f"the watch ended ({self.proc.returncode}): {bytes(self.err)!r}")
            if time.monotonic() > deadline:
                pytest.fail(f"no run {n} within {timeout} s: {bytes(self.out)!r} {bytes(self.err)!r}")
            time.sleep(0.02)

    def stop(self, sig=signal.SIGINT):
        """Ends the watch: Ctrl-C's signal on Linux; under Wine, whose console Ctrl-C a test
        cannot send, the process group is killed. Returns the exit status and both streams."""
        if ON_WINE:
            os.killpg(self.proc.pid, signal.SIGKILL)
        else:
            self.proc.send_signal(sig)
        code = self.proc.wait(timeout=60)
        for r in self.readers:
            r.join(timeout=10)
        return code, console_text(bytes(self.out)), console_text(bytes(self.err))

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


@pytest.fixture
def watch(tmp_path):
    started = []

    def start(*args, env=None):
        w = Watch(tmp_path, *args, env=env)
        started.append(w)
        return w
    yield start
    for w in started:
        w.kill()


def save(path: Path, data: bytes, how: str):
    """An editor's save: written in place, or written beside and renamed over the old file."""
    if how == "write":
        with open(path, "r+b" if path.exists() else "wb") as f:
            f.truncate(0)
            f.write(data)
    else:
        temp = path.with_name(path.name + ".swp")
        temp.write_bytes(data)
        os.replace(temp, path)


@pytest.mark.parametrize("how", ["write", "rename"])
def test_each_save_runs_the_job_again(tool, watch, how):
    first, second, third = b"\x01" * 100, bytes(range(256)) * 9, b"\x7f" * 3
    tool.write("in.bin", first)
    w = watch("in.bin", "out.bin")
    w.wait_runs(1)
    assert tool.read("out.bin") == first
    save(tool.folder / "in.bin", second, how)
    w.wait_runs(2)
    assert tool.read("out.bin") == second
    save(tool.folder / "in.bin", third, how)
    w.wait_runs(3)
    assert tool.read("out.bin") == third
    code, out, err = w.stop()
    assert out == lines(first) + lines(second) + lines(third)
    assert err == WATCHING * 3
    if not ON_WINE:
        assert code == 0
    assert sorted(tool.files()) == ["in.bin", "out.bin"]  # no temporary file left


def test_a_broken_save_fails_its_run_and_the_watch_goes_on(tool, watch):
    from PIL import Image
    Image.new("RGB", (4, 2), (255, 0, 0)).save(tool.folder / "in.png")
    good = (tool.folder / "in.png").read_bytes()
    w = watch("in.png", "out.bin")
    w.wait_runs(1)
    red = tool.read("out.bin")
    assert red == b"\x00\xf8" * 8
    # Half of a PNG, as an editor's first write leaves it.
    save(tool.folder / "in.png", good[: len(good) // 2], "rename")
    w.wait_runs(2)
    assert tool.read("out.bin") == red  # what was written stays whole
    Image.new("RGB", (4, 2), (0, 0, 255)).save(tool.folder / "blue.png")
    blue = (tool.folder / "blue.png").stat().st_size
    os.replace(tool.folder / "blue.png", tool.folder / "in.png")
    w.wait_runs(3)
    assert tool.read("out.bin") == b"\x1f\x00" * 8
    code, out, err = w.stop()
    printed = out.splitlines()
    assert printed[:3] == [f"len={len(good):08x}", "newlen=00000010", f"len={len(good) // 2:08x}"]
    assert printed[3].startswith("Bad PNG 'in.png': ")  # the decoder's words
    assert printed[4:] == [f"len={blue:08x}", "newlen=00000010"]
    assert err.count("Watching 'in.png' for changes; Ctrl-C stops\n") == 3
    if not ON_WINE:
        assert code == 0


def test_two_quick_saves_end_with_the_last(tool, watch):
    tool.write("in.bin", b"a" * 10)
    w = watch("in.bin", "out.bin")
    w.wait_runs(1)
    save(tool.folder / "in.bin", b"b" * 20, "rename")
    save(tool.folder / "in.bin", b"c" * 30, "rename")
    deadline = time.monotonic() + 60
    # Until the run that read the last save has finished (its watch line is out).
    def last_run_done():
        out = console_text(bytes(w.out))
        runs = sum(line.startswith("len=") for line in out.splitlines())
        return "len=0000001e\nnewlen=0000001e\n" in out and w.runs() >= runs
    while not last_run_done():
        assert time.monotonic() < deadline, bytes(w.out)
        assert w.proc.poll() is None
        time.sleep(0.02)
    assert tool.read("out.bin") == b"c" * 30
    code, out, _err = w.stop()
    # A run reads a file the editor has finished: never one cut short.
    sizes = [line for line in out.splitlines() if line.startswith("len=")]
    assert sizes[0] == "len=0000000a" and sizes[-1] == "len=0000001e"
    assert set(sizes) <= {"len=0000000a", "len=00000014", "len=0000001e"}
    if not ON_WINE:
        assert code == 0


def test_input_missing_at_start_is_waited_for(tool, watch):
    w = watch("in.bin", "out.bin")
    w.wait_runs(1)
    assert not tool.exists("out.bin")
    save(tool.folder / "in.bin", b"\x05" * 5, "rename")
    w.wait_runs(2)
    assert tool.read("out.bin") == b"\x05" * 5
    _code, out, _err = w.stop()
    assert out == "Can't Load 'in.bin'\n" + lines(b"\x05" * 5)



@pytest.fixture(scope="module")
def write_slowly(tmp_path_factory):
    """A writer that holds the file open for writing, pauses mid-save, then finishes: a Windows
    program under Wine (write_slowly_windows.c), this process on Linux. Returns a function of
    the target, the data and the pause in seconds, which returns once the first half is
    written and the writer is still at it, and a function that waits for the writer's end."""
    if ON_WINE:
        exe = tmp_path_factory.mktemp("slow") / "write_slowly.exe"
        subprocess.run(["x86_64-w64-mingw32-gcc", "-O1", "-o", str(exe),
                        str(Path(__file__).with_name("write_slowly_windows.c"))], check=True)

    def start(target: Path, data: bytes, pause: float):
        if ON_WINE:
            source = target.with_name("slow-source.bin")
            source.write_bytes(data)
            proc = subprocess.Popen(RUNNER + [str(exe), target.name, source.name,
                                              str(int(pause * 1000))],
                                    cwd=target.parent, stdout=subprocess.PIPE)
            assert proc.stdout.readline().rstrip() == b"half"

            def finish():
                assert proc.wait(timeout=60) == 0
                source.unlink()
            return finish
        f = open(target, "r+b")
        f.truncate(0)
        f.write(data[: len(data) // 2])
        f.flush()
        done = threading.Event()

        def rest():
            time.sleep(pause)
            f.write(data[len(data) // 2:])
            f.close()
            done.set()
        threading.Thread(target=rest, daemon=True).start()

        def finish():
            assert done.wait(timeout=60)
        return finish
    return start


def test_a_writer_that_pauses_mid_save_is_waited_for(tool, watch, write_slowly):
    # The writer keeps the file open for writing and pauses far longer than the 200 ms of
    # stillness: its half file is never read (on Linux the end of the write is reported; on
    # Windows the file held open for writing is not read yet).
    first, second = b"\x01" * 100, bytes(range(256)) * 40
    tool.write("in.bin", first)
    w = watch("in.bin", "out.bin")
    w.wait_runs(1)
    finish = write_slowly(tool.folder / "in.bin", second, 1.5)
    finish()
    w.wait_runs(2)
    assert tool.read("out.bin") == second
    code, out, err = w.stop()
    assert out == lines(first) + lines(second)
    assert err == WATCHING * 2
    if not ON_WINE:
        assert code == 0


@POSIX_ONLY
def test_ctrl_c_between_runs_ends_the_watch_with_status_0(tool, watch):
    tool.write("in.bin", b"\x01\x02")
    w = watch("in.bin", "out.bin", "--json=s.json")
    w.wait_runs(1)
    code, out, err = w.stop(signal.SIGINT)
    assert (code, out, err) == (0, lines(b"\x01\x02"), WATCHING)
    assert sorted(tool.files()) == ["in.bin", "out.bin", "s.json"]


@POSIX_ONLY
def test_ctrl_c_during_a_run_cleans_up_that_run(tool, watch, signal_on_write):
    # The first regular file the tool writes gets SIGINT halfway: that is the second run's
    # output, since the first run's input is no PNG and writes nothing.
    tool.write("in.png", b"not yet a picture")
    tool.write("out.bin", b"old contents")
    env = dict(os.environ, LD_PRELOAD=str(signal_on_write),
               PIXPORT_SIGNAL_ON_WRITE=str(int(signal.SIGINT)),
               ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
    w = watch("in.png", "out.bin", env=env)
    w.wait_runs(1)
    from PIL import Image
    Image.new("RGB", (64, 64), (1, 2, 3)).save(tool.folder / "new.png")
    os.replace(tool.folder / "new.png", tool.folder / "in.png")
    assert w.proc.wait(timeout=60) == -signal.SIGINT
    assert sorted(tool.files()) == ["in.png", "out.bin"]  # no temporary file
    assert tool.read("out.bin") == b"old contents"


@pytest.fixture(scope="module")
def signal_on_write(tmp_path_factory):
    lib = tmp_path_factory.mktemp("sig") / "signal_on_write.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", str(lib),
                    str(Path(__file__).with_name("signal_on_write.c")), "-ldl"], check=True)
    return lib


@POSIX_ONLY
def test_the_port_is_opened_for_each_run(tool, watch):
    # The port is a link that comes and goes, as a device's node does when it is unplugged
    # and plugged back between two saves.
    from test_serial import Line, frame, second_open
    line = Line()
    try:
        os.chmod(line.path, 0o666)
        port = tool.folder / "port"
        tool.write("in.bin", b"\x01\x02\x03")
        w = watch("in.bin", "out.bin", f"-p{port}", "--json=s.json")
        w.wait_runs(1)  # no device: OUTPUT is written instead
        assert tool.read("out.bin") == b"\x01\x02\x03"
        os.symlink(line.path, port)
        save(tool.folder / "in.bin", b"\x04\x05", "rename")
        w.wait_runs(2)
        assert line.pending(wait=0.2) == frame(0, b"\x04\x05")
        assert tool.read("out.bin") == b"\x01\x02\x03"
        assert second_open(line.path) == 0  # released between runs
        import json
        upload = json.loads(tool.read("s.json"))["upload"]
        assert (upload["complete"], upload["bytes_sent"]) == (True, 15)
        os.unlink(port)
        save(tool.folder / "in.bin", b"\x06", "rename")
        w.wait_runs(3)
        assert tool.read("out.bin") == b"\x06"
        assert json.loads(tool.read("s.json"))["upload"]["not_used"] == "the port could not be opened"
        code, out, _err = w.stop()
        assert code == 0
        opening = f"Opening Comport {port}\n"
        failed = opening + f"Error Opening {port}\n"
        assert out == (failed + lines(b"\x01\x02\x03") +
                       opening + "Writing to comport \n" + lines(b"\x04\x05") + "Writing to comport \n" +
                       failed + lines(b"\x06"))
    finally:
        line.close()


@POSIX_ONLY
def test_ctrl_c_at_a_runs_key_wait_restores_the_terminal_and_releases_the_port(tool):
    import termios
    from test_serial import Line, second_open
    line, keyboard = Line(), Line()
    try:
        os.chmod(line.path, 0o666)
        tool.write("in.bin", b"\x01")
        before = termios.tcgetattr(keyboard.slave)
        deadline = time.monotonic() + 30
        # The first run waits for a key on its terminal; Ctrl-C's signal arrives there.
        proc = subprocess.Popen(RUNNER + [BIN, "in.bin", "out.bin", f"-p{line.path}", "-k1",
                                          "--watch"], cwd=tool.folder, stdin=keyboard.slave,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out = bytearray()
        os.set_blocking(proc.stdout.fileno(), False)
        while b"PressAnyKey\n" not in out:
            assert time.monotonic() < deadline and proc.poll() is None, bytes(out)
            time.sleep(0.02)
            try:
                out += proc.stdout.read() or b""
            except BlockingIOError:
                pass
        proc.send_signal(signal.SIGINT)
        assert proc.wait(timeout=30) == -signal.SIGINT
        assert termios.tcgetattr(keyboard.slave) == before
        assert second_open(line.path) == 0
        assert line.pending(wait=0.1) == b""
        proc.stdout.close()
        proc.stderr.close()
    finally:
        line.close()
        keyboard.close()


# A watch whose job writes a file it watches would run again on its own writes with no edit:
# refused before the first run, every file left as it was.
@pytest.mark.parametrize("output, options, line", [
    ("data.bin", ["-s10"], "'data.bin': the output would overwrite the input 'data.bin'"),
    ("data.bin", ["-t"], "'data.bin': the output would overwrite the input 'data.bin'"),
    ("./data.bin", [], "'./data.bin': the output would overwrite the input 'data.bin'"),
    ("game.gpl", ["-b8", "--palette=game.gpl"],
     "'game.gpl': the output would overwrite the --palette file 'game.gpl'"),
    ("out.bin", ["-b8", "--palette=out.bin.pal.bin"], "'out.bin.pal.bin': the palette file "
     "would overwrite the --palette file 'out.bin.pal.bin'"),
], ids=["raw-onto-itself", "listing-onto-itself", "dot-slash", "palette", "palette-beside"])
def test_a_watch_that_writes_a_watched_file_is_refused(tool, output, options, line):
    data = bytes(range(64))
    tool.write("data.bin", data)
    tool.write("game.gpl", b"GIMP Palette\n0 0 0 black\n255 255 255 white\n")
    tool.write("out.bin.pal.bin", b"GIMP Palette\n9 9 9 grey\n")
    before = {name: tool.read(name) for name in tool.files()}
    r = tool.run("data.bin", output, *options, "--watch", timeout=30)
    assert (r.code, r.out) == (1, f"Can't Save {line} that --watch watches, and "
                               "each run would start the next\n")
    assert r.err == ""
    assert {name: tool.read(name) for name in tool.files()} == before


@pytest.mark.skipif(ON_WINE, reason="a hard link made on the host")
def test_a_watch_whose_output_is_a_hard_link_of_the_input_is_refused(tool):
    tool.write("data.bin", bytes(64))
    os.link(tool.folder / "data.bin", tool.folder / "copy.bin")
    r = tool.run("data.bin", "copy.bin", "--watch", timeout=30)
    assert (r.code, r.out) == (1, "Can't Save 'copy.bin': the output would overwrite the input "
                               "'data.bin' that --watch watches, and each run would start the "
                               "next\n")
    assert tool.read("data.bin") == bytes(64)
