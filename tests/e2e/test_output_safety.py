"""An output is written to the file the user named and to no other, and what was there is
never destroyed behind a success: map names that would leave their folder, symbolic links,
names of open descriptors, owners and permissions, signals during a write, and a console that
cannot be written."""
import errno
import io
import os
import signal
import stat
import subprocess
from pathlib import Path

import pytest
from PIL import Image

from conftest import BIN, ON_WINE, RUNNER, as_user

RAW = bytes(range(256)) * 4
LINES = "len=00000400\nnewlen=00000400\n"

POSIX_ONLY = pytest.mark.skipif(ON_WINE, reason="POSIX file semantics")
AS_ROOT = pytest.mark.skipif(os.geteuid() != 0, reason="needs root to make files of other users")

# Users and a group that need no account.
ALICE, BOB, DEVS = 61001, 61002, 61010


def indexed_bmp(width=16, height=16):
    img = Image.new("P", (width, height))
    img.putpalette(bytes(range(256)) * 3)
    img.putdata([(x // 8 + y // 8) & 255 for y in range(height) for x in range(width)])
    out = io.BytesIO()
    img.save(out, "BMP")
    return out.getvalue()


def all_files(folder: Path):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))


# ---- the map file's name stays in the output's folder ----

@pytest.mark.parametrize("name", ["assets/t", "assets/ti", "assets/"] +
                         ([r"assets\t", "c:ab"] if ON_WINE else []))
def test_map_name_that_would_leave_the_folder_is_refused(tool, name):
    tool.write("pic.bmp", indexed_bmp())
    (tool.folder / "assets").mkdir()
    r = tool.run("pic.bmp", name, "-b8", "-m8")
    assert r.code == 1
    assert r.out.splitlines()[-1] == (f"Output name '{name}' has a folder separator in its last "
                                      "three characters; it cannot name the map file")
    assert all_files(tool.folder) == ["assets", "pic.bmp"]


@pytest.mark.skipif(ON_WINE, reason="a backslash is a folder separator on Windows")
def test_backslash_is_part_of_a_posix_name(tool):
    tool.write("pic.bmp", indexed_bmp())
    assert tool.run("pic.bmp", "a\\b", "-b8", "-m8").code == 0
    assert tool.files() == ["a\\b", "map", "map.pal.bin", "pic.bmp"]


# ---- symbolic links ----

@POSIX_ONLY
def test_dangling_link_is_written_through(tool):
    tool.write("in.bin", RAW)
    (tool.folder / "card").mkdir()
    os.symlink("card/fw.bin", tool.folder / "fw.bin")
    r = tool.run("in.bin", "fw.bin")
    assert (r.code, r.out) == (0, LINES)
    assert os.readlink(tool.folder / "fw.bin") == "card/fw.bin"
    assert tool.read("card/fw.bin") == RAW
    assert all_files(tool.folder) == ["card", "card/fw.bin", "fw.bin", "in.bin"]


@POSIX_ONLY
@pytest.mark.parametrize("links, reason", [({"fw.bin": "media/card/fw.bin"}, errno.ENOENT),
                                           ({"fw.bin": "fw.bin"}, errno.ELOOP),
                                           ({"fw.bin": "b", "b": "fw.bin"}, errno.ELOOP)],
                         ids=["folder-missing", "self-loop", "loop"])
def test_link_to_nowhere_is_refused_and_kept(tool, links, reason):
    tool.write("in.bin", RAW)
    for name, target in links.items():
        os.symlink(target, tool.folder / name)
    r = tool.run("in.bin", "fw.bin")
    assert (r.code, r.out) == (1, LINES + "Can't Save 'fw.bin'\n")
    assert r.err == f"pixport: fw.bin: {os.strerror(reason)}\n"
    for name, target in links.items():
        assert os.readlink(tool.folder / name) == target
    assert all_files(tool.folder) == sorted(["in.bin", *links])


@POSIX_ONLY
def test_link_to_an_existing_file_replaces_the_file_and_keeps_the_link(tool):
    tool.write("in.bin", RAW)
    (tool.folder / "sub").mkdir()
    tool.write("sub/real.bin", b"old")
    os.symlink("sub/real.bin", tool.folder / "out.bin")
    assert tool.run("in.bin", "out.bin").code == 0
    assert os.path.islink(tool.folder / "out.bin")
    assert tool.read("sub/real.bin") == RAW
    assert all_files(tool.folder) == ["in.bin", "out.bin", "sub", "sub/real.bin"]


# ---- names of descriptors the tool already holds ----

@POSIX_ONLY
@pytest.mark.parametrize("name", ["/dev/stdout", "/dev/stderr", "/dev/fd/{fd}",
                                  "/proc/self/fd/{fd}"])
def test_descriptor_names_are_written_where_they_lead(tool, name):
    # As with `pixport in.bin /dev/stdout >> log.txt`: the log keeps what it had and gets the
    # payload after it; it is neither replaced nor truncated.
    tool.write("in.bin", RAW)
    log = tool.write("log.txt", b"earlier lines\n")
    with open(log, "ab") as f:
        fd = f.fileno()
        to_stdout = name == "/dev/stdout"
        proc = subprocess.run(RUNNER + [BIN, "in.bin", name.format(fd=fd)], cwd=tool.folder,
                              stdin=subprocess.DEVNULL,
                              stdout=f if to_stdout else subprocess.PIPE,
                              stderr=f if name == "/dev/stderr" else subprocess.PIPE,
                              pass_fds=(fd,), timeout=60)
    assert proc.returncode == 0
    expected = b"earlier lines\n" + (LINES.encode() if to_stdout else b"") + RAW
    assert log.read_bytes() == expected
    if not to_stdout:
        assert proc.stdout == LINES.encode()
    assert all_files(tool.folder) == ["in.bin", "log.txt"]


# ---- owners, groups and permissions ----

def make_file(path: Path, data: bytes, uid: int, gid: int, mode: int):
    path.write_bytes(data)
    os.chown(path, uid, gid)
    os.chmod(path, mode)


def identity(path: Path):
    st = path.stat()
    return st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)


@POSIX_ONLY
@AS_ROOT
@pytest.mark.parametrize("runner, owner, mode", [
    ("bob", (ALICE, DEVS), 0o660),   # a shared group file, written by a member of the group
    ("root", (ALICE, DEVS), 0o640),  # a root run (an upload's fallback) in a user's folder
    ("root", (BOB, BOB), 0o4755),    # the mode bits a change of owner would clear
], ids=["group-member", "root-in-users-folder", "setuid-bit"])
def test_replacement_keeps_owner_group_and_mode(tool, shared_bin, runner, owner, mode):
    tool.write("in.bin", RAW)
    os.chmod(tool.folder, 0o777)
    out = tool.folder / "out.bin"
    make_file(out, b"old contents", *owner, mode)
    user = as_user(BOB, BOB, [DEVS]) if runner == "bob" else None
    r = tool.run("in.bin", "out.bin", preexec_fn=user, binary=shared_bin)
    assert (r.code, r.out) == (0, LINES)
    assert out.read_bytes() == RAW
    assert identity(out) == (*owner, mode)
    assert all_files(tool.folder) == ["in.bin", "out.bin"]


@POSIX_ONLY
@AS_ROOT
def test_file_the_user_may_not_write_is_refused(tool, shared_bin):
    tool.write("in.bin", RAW)
    os.chmod(tool.folder, 0o777)
    out = tool.folder / "out.bin"
    make_file(out, b"read-only", BOB, BOB, 0o444)
    r = tool.run("in.bin", "out.bin", preexec_fn=as_user(BOB, BOB), binary=shared_bin)
    assert (r.code, r.out) == (1, LINES + "Can't Save 'out.bin'\n")
    assert r.err == "pixport: out.bin: Permission denied\n"
    assert out.read_bytes() == b"read-only"
    assert identity(out) == (BOB, BOB, 0o444)


@POSIX_ONLY
@AS_ROOT
def test_writable_file_in_a_folder_the_user_may_not_write(tool, shared_bin):
    # As cp does: the file itself is written, in place.
    tool.write("in.bin", RAW)
    out = tool.folder / "out.bin"
    make_file(out, b"x" * 5000, BOB, BOB, 0o644)
    os.chmod(tool.folder, 0o555)
    try:
        r = tool.run("in.bin", "out.bin", preexec_fn=as_user(BOB, BOB), binary=shared_bin)
    finally:
        os.chmod(tool.folder, 0o755)
    assert (r.code, r.out) == (0, LINES)
    assert out.read_bytes() == RAW  # the longer old contents are cut off
    assert identity(out) == (BOB, BOB, 0o644)


@POSIX_ONLY
def test_file_with_other_hard_links_is_written_in_place(tool):
    tool.write("in.bin", RAW)
    out = tool.write("out.bin", b"old contents")
    os.link(out, tool.folder / "other-name.bin")
    assert tool.run("in.bin", "out.bin").code == 0
    assert tool.read("other-name.bin") == RAW
    assert os.stat(out).st_nlink == 2


# ---- signals during a write ----

@pytest.fixture(scope="session")
def signal_on_write(tmp_path_factory):
    lib = tmp_path_factory.mktemp("sig") / "signal_on_write.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", str(lib),
                    str(Path(__file__).with_name("signal_on_write.c")), "-ldl"], check=True)
    return lib


def signal_env(lib, sig):
    return dict(os.environ, LD_PRELOAD=str(lib), PIXPORT_SIGNAL_ON_WRITE=str(int(sig)),
                ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")


@POSIX_ONLY
@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
@pytest.mark.parametrize("old", [None, b"old contents"], ids=["new", "existing"])
def test_signal_during_a_write_leaves_no_temp_file(tool, signal_on_write, sig, old):
    tool.write("in.bin", RAW)
    if old is not None:
        tool.write("out.bin", old)
    r = tool.run("in.bin", "out.bin", env=signal_env(signal_on_write, sig))
    assert r.code == -sig
    assert tool.files() == (["in.bin"] if old is None else ["in.bin", "out.bin"])
    if old is not None:
        assert tool.read("out.bin") == old


@POSIX_ONLY
def test_hangup_ignored_at_start_stays_ignored(tool, signal_on_write):
    # Under nohup a closed terminal must not end the job.
    tool.write("in.bin", RAW)
    r = tool.run("in.bin", "out.bin", env=signal_env(signal_on_write, signal.SIGHUP),
                 preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
    assert (r.code, r.out) == (0, LINES)
    assert tool.read("out.bin") == RAW
    assert tool.files() == ["in.bin", "out.bin"]


# ---- the console ----

@POSIX_ONLY
@pytest.mark.parametrize("buffering", [[], ["stdbuf", "-oL"], ["stdbuf", "-o0"]],
                         ids=["full", "line", "none"])
def test_console_lines_that_cannot_be_written_fail_the_job(tool, buffering):
    tool.write("in.bin", RAW)
    env = dict(os.environ,
               ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
    with open("/dev/full", "wb") as full:
        proc = subprocess.run(buffering + RUNNER + [BIN, "in.bin", "out.bin"], cwd=tool.folder,
                              stdin=subprocess.DEVNULL, stdout=full, stderr=subprocess.PIPE,
                              env=env, timeout=60)
    assert proc.returncode == 1
    assert tool.read("out.bin") == RAW
