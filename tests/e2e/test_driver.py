"""The job driver, the raw window and the output files, seen from outside."""
import io
import os
import stat
import subprocess

import pytest
from PIL import Image

from conftest import ON_WINE, as_user, hex_listing

RAW = bytes(range(256))

# The system's words for the failures below: strerror on Linux, Wine's FormatMessage texts.
NOT_FOUND = "File not found" if ON_WINE else "No such file or directory"
NO_FOLDER = "Path not found" if ON_WINE else "No such file or directory"
NOT_REGULAR = "not a regular file (a device or a pipe has no size to load)"


def indexed_bmp(width=64, height=32):
    """An 8-bit BMP written by Pillow with a full colour table, and its indices top-down."""
    img = Image.new("P", (width, height))
    img.putpalette(bytes((i * 7) & 255 for i in range(768)))
    img.putdata([(x * 3 + y * 5) & 255 for y in range(height) for x in range(width)])
    out = io.BytesIO()
    img.save(out, "BMP")
    return out.getvalue(), img.tobytes()


def test_raw_window_with_skip_and_chop(tool):
    tool.write("in.raw", RAW)
    r = tool.run("in.raw", "out.bin", "-s10", "-c20")
    assert r.code == 0
    assert r.out == "Skp=00000010\nChp=00000020\nlen=00000100\nnewlen=000000d0\n"
    assert r.err == ""
    assert tool.read("out.bin") == RAW[16:224]


def test_raw_copy_without_options(tool):
    tool.write("in.raw", RAW)
    r = tool.run("in.raw", "out.bin")
    assert (r.code, r.out) == (0, "len=00000100\nnewlen=00000100\n")
    assert tool.read("out.bin") == RAW
    assert tool.files() == ["in.raw", "out.bin"]


def test_hex_listing_with_address(tool):
    tool.write("in.raw", RAW)
    r = tool.run("in.raw", "out.bin", "-s10", "-c20", "-a8000", "-t")
    assert r.code == 0
    assert r.out == "Add=00008000\nSkp=00000010\nChp=00000020\nlen=00000100\nnewlen=000000d0\n"
    assert tool.read("out.bin") == hex_listing(RAW[16:224], 0x8000)[0]


def test_empty_input(tool):
    tool.write("empty.raw", b"")
    for args, expected in ((["out.bin"], b""), (["out.txt", "-t"], b"")):
        r = tool.run("empty.raw", *args)
        assert (r.code, r.out) == (0, "len=00000000\nnewlen=00000000\n")
        assert tool.read(args[0]) == expected


def test_missing_input(tool):
    r = tool.run("nothing.raw", "out.bin", "-a8000")
    assert (r.code, r.out) == (1, "Add=00008000\nCan't Load 'nothing.raw'\n")
    assert r.err == f"pixport: nothing.raw: {NOT_FOUND}\n"
    assert not tool.exists("out.bin")


WINDOWS_DEVICE = pytest.mark.skipif(not ON_WINE, reason="a Windows device name")


@pytest.mark.parametrize("name, reason", [
    (".", "a folder, not a file"), ("/dev/null", NOT_REGULAR), ("fifo", NOT_REGULAR),
    pytest.param("NUL", NOT_REGULAR, marks=WINDOWS_DEVICE),
    # Wine opens no console for a program whose standard input is /dev/null.
    pytest.param("CON", "Invalid handle", marks=WINDOWS_DEVICE)])
def test_folder_device_or_pipe_as_input(tool, name, reason):
    if name == "fifo":
        os.mkfifo(tool.folder / "fifo")
    r = tool.run(name, "out.bin")
    assert (r.code, r.out) == (1, f"Can't Load '{name}'\n")
    assert r.err == f"pixport: {name}: {reason}\n"
    assert not tool.exists("out.bin")


def test_window_past_the_end_is_refused(tool):
    tool.write("in.raw", RAW)
    tool.write("out.bin", b"keep")
    for args in (["-s80", "-c81"], ["-s101"], ["-cffffffff", "-s1"]):
        r = tool.run("in.raw", "out.bin", *args)
        assert r.code == 1
        last = r.out.splitlines()[-1]
        assert last.startswith("Window does not fit:") and "len=00000100" in last
        assert "newlen" not in r.out
        assert tool.read("out.bin") == b"keep"
    # A window that just fits is the empty one.
    r = tool.run("in.raw", "out.bin", "-s80", "-c80")
    assert r.code == 0 and tool.read("out.bin") == b""


def test_palette_file_for_pixel_mode_8(tool):
    # An 8-bit image: the colour table sits after the 54-byte headers.
    data, _ = indexed_bmp()
    tool.write("in.raw", data)
    r = tool.run("in.raw", "pic.bin", "-b8")
    assert r.code == 0
    assert tool.read("pic.bin.pal.bin") == data[54:1078]


def test_palette_listing_numbers_on_from_the_payload(tool):
    # An 8-bit image listed as hex text: the payload listing covers the pixels, and the palette
    # listing goes on from the address it reached.
    data, pixels = indexed_bmp()
    tool.write("in.raw", data)
    r = tool.run("in.raw", "pic.txt", "-b8", "-t", "-a100")
    assert r.code == 0
    payload, address = hex_listing(pixels, 0x100)
    assert tool.read("pic.txt") == payload
    assert tool.read("pic.txt.pal.txt") == hex_listing(data[54:1078], address)[0]


def test_long_names_have_no_limit(tool):
    data, _ = indexed_bmp()
    tool.write("in.raw", data)
    # Well past 512 characters in all, with a last part near the file system's limit.
    folder = tool.folder / ("d" * 200) / ("e" * 200)
    folder.mkdir(parents=True)
    name = f"{'d' * 200}/{'e' * 200}/{'n' * 240}"
    r = tool.run("in.raw", name, "-b8")
    assert r.code == 0
    assert (tool.folder / (name + ".pal.bin")).read_bytes() == data[54:1078]


@pytest.mark.skipif(ON_WINE, reason="Windows has no full device, and Wine does not take "
                                    "/dev/full for a device")
def test_full_disk_is_a_failure(tool):
    tool.write("in.raw", RAW)
    r = tool.run("in.raw", "/dev/full")
    assert (r.code, r.out) == (1, "len=00000100\nnewlen=00000100\nCan't Save '/dev/full'\n")
    assert r.err == "pixport: /dev/full: No space left on device\n"


def test_missing_folder_for_output_and_palette(tool):
    tool.write("in.raw", indexed_bmp()[0])
    r = tool.run("in.raw", "nowhere/out.bin", "-b8")
    assert r.code == 1
    assert r.out.endswith("Can't Save 'nowhere/out.bin'\nCan't Save 'nowhere/out.bin.pal.bin'\n")
    assert r.err == (f"pixport: nowhere/out.bin: {NO_FOLDER}\n"
                     f"pixport: nowhere/out.bin.pal.bin: {NO_FOLDER}\n")


@pytest.mark.skipif(ON_WINE, reason="another user cannot reach this user's wineserver")
@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to drop privileges")
def test_failed_write_keeps_the_old_file(tool, shared_bin):
    # A read-only folder and a file the user may not write: nothing can be made or changed,
    # and the old file stays.
    tool.write("in.raw", RAW)
    out = tool.write("out.bin", b"old contents")
    os.chmod(tool.folder, 0o555)
    try:
        r = tool.run("in.raw", "out.bin", preexec_fn=as_user(65534, 65534), binary=shared_bin)
    finally:
        os.chmod(tool.folder, 0o755)
    assert r.code == 1 and r.out.endswith("Can't Save 'out.bin'\n")
    assert r.err == "pixport: out.bin: Permission denied\n"
    assert out.read_bytes() == b"old contents"


@pytest.mark.skipif(ON_WINE, reason="another user cannot reach this user's wineserver")
@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to drop privileges")
def test_new_file_in_a_read_only_folder(tool, shared_bin):
    tool.write("in.raw", RAW)
    os.chmod(tool.folder, 0o555)
    try:
        r = tool.run("in.raw", "new.bin", preexec_fn=as_user(65534, 65534), binary=shared_bin)
    finally:
        os.chmod(tool.folder, 0o755)
    assert (r.code, r.out) == (1, "len=00000100\nnewlen=00000100\nCan't Save 'new.bin'\n")
    assert r.err == "pixport: new.bin: Permission denied\n"
    assert tool.files() == ["in.raw"]


def test_output_replaces_existing_file_and_leaves_no_temp(tool):
    tool.write("in.raw", RAW)
    tool.write("out.bin", b"x" * 1000)
    assert tool.run("in.raw", "out.bin", "-sf0").code == 0
    assert tool.read("out.bin") == RAW[0xf0:]
    assert tool.files() == ["in.raw", "out.bin"]


@pytest.mark.parametrize("args", [[], ["-t"]])
def test_output_to_the_null_device(tool, args):
    tool.write("in.raw", RAW)
    r = tool.run("in.raw", "NUL" if ON_WINE else "/dev/null", *args)
    assert (r.code, r.out) == (0, "len=00000100\nnewlen=00000100\n")
    assert tool.files() == ["in.raw"]


@pytest.mark.skipif(not ON_WINE, reason="folder names as a Windows user types them")
def test_windows_folder_names(tool):
    data, pixels = indexed_bmp()
    tool.write("in.raw", data)
    (tool.folder / "sub").mkdir()
    r = tool.run("in.raw", "sub\\pic.bin", "-b8")
    assert r.code == 0
    assert tool.read("sub/pic.bin") == pixels
    assert tool.read("sub/pic.bin.pal.bin") == data[54:1078]
    assert sorted(p.name for p in (tool.folder / "sub").iterdir()) == ["pic.bin", "pic.bin.pal.bin"]
    r = tool.run("in.raw", "nowhere\\out.bin", "-b8")
    assert r.code == 1
    assert r.out.endswith("Can't Save 'nowhere\\out.bin'\nCan't Save 'nowhere\\out.bin.pal.bin'\n")
    assert r.err == (f"pixport: nowhere\\out.bin: {NO_FOLDER}\n"
                     f"pixport: nowhere\\out.bin.pal.bin: {NO_FOLDER}\n")


def test_output_same_as_input(tool):
    tool.write("same.raw", RAW)
    r = tool.run("same.raw", "same.raw", "-s80")
    assert r.code == 0
    assert tool.read("same.raw") == RAW[0x80:]


def test_input_over_1_gib_is_refused(tool):
    big = tool.folder / "big.raw"
    with open(big, "wb") as f:
        f.truncate(0x40000001)
    r = tool.run("big.raw", "out.bin")
    assert (r.code, r.out) == (1, "Can't Load 'big.raw': larger than 1 GiB\n")
    assert r.err == ""  # the tool's own limit: no reason from the system
    assert not tool.exists("out.bin")


def test_usage_and_exit_statuses(tool):
    # With one name, a line says first what is missing.
    for args, first in (([], ""),
                        (["only.raw"], "pixport: OUTPUT is missing: pixport only.raw OUTPUT "
                                       "[options]\n")):
        r = tool.run(*args)
        assert r.code == 2 and r.out == ""
        assert r.err.startswith(first + "usage: pixport INPUT OUTPUT")
    for flag in ("-h", "--help"):
        r = tool.run(flag)
        assert r.code == 0 and r.out.startswith("usage: pixport") and r.err == ""
        for option in ("-com", "-p<path>", "-bd", "-m8", "-B32", "-332", "--preview=FILE",
                       "--frame=FILE", "--dither", "exit status"):
            assert option in r.out
    r = tool.run("--version")
    assert r.code == 0 and r.out.startswith("pixport ")
