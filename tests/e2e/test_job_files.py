"""The files of one job form one set: no file of it is named from a device or a descriptor,
no two of them (nor a side file and the input) are one file, and none is put in place unless
every one of them has been written, so a failure leaves every old file as it was."""
import io
import os
import signal
import subprocess
from pathlib import Path

import pytest
from PIL import Image

from conftest import ON_WINE, RUNNER, as_user

POSIX_ONLY = pytest.mark.skipif(ON_WINE, reason="POSIX devices, links and signals")
NOBODY = 65534


def p8_png(width=16, height=16):
    """An 8-bit palette PNG (Pillow): with -b8 -m8 it cuts 4 tiles, and it has a palette file."""
    img = Image.new("P", (width, height))
    img.putpalette(bytes((i * 7 + c * 50) & 255 for i in range(256) for c in range(3)))
    img.putdata([(x * 3 + y * 5) & 255 for y in range(height) for x in range(width)])
    out = io.BytesIO()
    img.save(out, "PNG")
    return out.getvalue()


def all_files(folder: Path):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))


def lines(data: bytes, newlen: int) -> str:
    return f"len={len(data):08x}\nnewlen={newlen:08x}\n"


def contents(tool):
    return {name: tool.read(name) for name in tool.files() if (tool.folder / name).is_file()}


# ---- names that clash are refused before any file is made ----

@pytest.mark.parametrize("output, options, line", [
    # -m8: the map's name is OUTPUT's own.
    ("tiles.map", ["-b8", "-m8"],
     "Can't Save 'tiles.map': the map file would overwrite the output 'tiles.map'"),
    ("old.bin", ["-b8", "--preview=old.bin"],
     "Can't Save 'old.bin': the preview would overwrite the output 'old.bin'"),
    ("old.bin", ["-b8", "--preview=p8.png"],
     "Can't Save 'p8.png': the preview would overwrite the input 'p8.png'"),
    ("old.bin", ["-b8", "--frame=p8.png"],
     "Can't Save 'p8.png': the frame file would overwrite the input 'p8.png'"),
    ("old.bin", ["-b8", "--preview=old.bin.pal.bin"],
     "Can't Save 'old.bin.pal.bin': the preview would overwrite the palette file "
     "'old.bin.pal.bin'"),
    ("tiles.bin", ["-b8", "-m8", "--preview=tiles.map.pal.bin"],
     "Can't Save 'tiles.map.pal.bin': the preview would overwrite the palette file "
     "'tiles.map.pal.bin'"),
    # Two spellings of one file.
    ("old.bin", ["-b8", "--preview=./old.bin"],
     "Can't Save './old.bin': the preview would overwrite the output 'old.bin'"),
    ("sub/../old.bin", ["-b8", "--preview=old.bin"],
     "Can't Save 'old.bin': the preview would overwrite the output 'sub/../old.bin'"),
], ids=["map-is-output", "preview-is-output", "preview-is-input", "frame-is-input",
        "preview-is-palette", "preview-is-map-palette", "dot-slash", "dot-dot"])
def test_roles_that_name_one_file_are_refused(tool, output, options, line):
    data = p8_png()
    tool.write("p8.png", data)
    (tool.folder / "sub").mkdir()
    for name in ("old.bin", "old.bin.pal.bin", "tiles.map", "tiles.map.pal.bin"):
        tool.write(name, b"old " + name.encode())
    before = contents(tool)
    r = tool.run("p8.png", output, *options)
    assert (r.code, r.out) == (1, lines(data, 256) + line + "\n")
    assert contents(tool) == before
    assert all_files(tool.folder) == sorted(["sub", *before.keys()])


@POSIX_ONLY
def test_hard_link_to_the_input_is_refused_as_a_preview(tool):
    data = p8_png()
    tool.write("p8.png", data)
    os.link(tool.folder / "p8.png", tool.folder / "view.png")
    r = tool.run("p8.png", "out.bin", "-b8", "--preview=view.png")
    assert (r.code, r.out) == (1, lines(data, 256) + "Can't Save 'view.png': the preview would "
                               "overwrite the input 'p8.png'\n")
    assert tool.read("view.png") == data
    assert tool.files() == ["p8.png", "view.png"]


# The file of --palette is read before the job: no file the job writes may replace it, and the
# names are refused before anything is read (no console line but the refusal).
GPL = b"GIMP Palette\n0 0 0 black\n255 255 255 white\n255 0 0 red\n"


@pytest.mark.parametrize("output, options, palette, line", [
    ("game.gpl", ["-b8"], "game.gpl",
     "Can't Save 'game.gpl': the output would overwrite the --palette file 'game.gpl'"),
    # A shared palette file as pixport writes it, beside this job's own output.
    ("s.bin", ["-b4"], "s.bin.pal.bin",
     "Can't Save 's.bin.pal.bin': the palette file would overwrite the --palette file "
     "'s.bin.pal.bin'"),
    ("s.bin", ["-b8", "-t"], "s.bin.pal.txt",
     "Can't Save 's.bin.pal.txt': the palette file would overwrite the --palette file "
     "'s.bin.pal.txt'"),
    ("tiles.bin", ["-b8", "-m8"], "tiles.map",
     "Can't Save 'tiles.map': the map file would overwrite the --palette file 'tiles.map'"),
    ("tiles.bin", ["-b8", "-m8"], "tiles.map.pal.bin",
     "Can't Save 'tiles.map.pal.bin': the palette file would overwrite the --palette file "
     "'tiles.map.pal.bin'"),
    ("old.bin", ["-b8", "--preview=game.gpl"], "game.gpl",
     "Can't Save 'game.gpl': the preview would overwrite the --palette file 'game.gpl'"),
    ("old.bin", ["-b8", "--frame=./game.gpl"], "game.gpl",
     "Can't Save './game.gpl': the frame file would overwrite the --palette file 'game.gpl'"),
    ("sub/../game.gpl", ["-b8"], "game.gpl",
     "Can't Save 'sub/../game.gpl': the output would overwrite the --palette file 'game.gpl'"),
    # A port that does not open leaves the job writing OUTPUT.
    ("game.gpl", ["-b8", "-pno-such-port"], "game.gpl",
     "Can't Save 'game.gpl': the output would overwrite the --palette file 'game.gpl'"),
], ids=["output", "palette-beside-output", "palette-listing", "map-file", "palette-beside-map",
        "preview", "frame", "dot-dot", "port-not-opened"])
def test_files_that_would_replace_the_palette_file_are_refused(tool, output, options, palette,
                                                               line):
    tool.write("p8.png", p8_png())
    (tool.folder / "sub").mkdir()
    tool.write(palette, GPL)
    before = contents(tool)
    r = tool.run("p8.png", output, *options, f"--palette={palette}")
    assert (r.code, r.out) == (1, line + "\n")
    assert contents(tool) == before
    assert all_files(tool.folder) == sorted(["sub", *before.keys()])


def test_palette_file_beside_another_output_is_read(tool):
    # The palette file of an earlier job (beside s.bin) is read by a job that writes other files.
    tool.write("p8.png", p8_png())
    tool.write("s.bin.pal.bin", GPL)
    r = tool.run("p8.png", "t.bin", "-b8", "-m8", "--palette=s.bin.pal.bin")
    assert r.code == 0
    assert tool.read("s.bin.pal.bin") == GPL
    assert sorted(tool.files()) == ["p8.png", "s.bin.pal.bin", "t.bin", "t.map", "t.map.pal.bin"]


@POSIX_ONLY
def test_hard_link_to_the_palette_file_is_refused_as_the_output(tool):
    tool.write("p8.png", p8_png())
    tool.write("game.gpl", GPL)
    os.link(tool.folder / "game.gpl", tool.folder / "out.bin")
    r = tool.run("p8.png", "out.bin", "-b8", "--palette=game.gpl")
    assert (r.code, r.out) == (1, "Can't Save 'out.bin': the output would overwrite the "
                               "--palette file 'game.gpl'\n")
    assert tool.read("game.gpl") == GPL
    assert tool.files() == ["game.gpl", "out.bin", "p8.png"]


# ---- no file name is made from a device or a descriptor ----

DEVICES = ["NUL"] if ON_WINE else ["/dev/null", "/dev/stdout"]


def new_names_in_dev(before):
    after = set(os.listdir("/dev")) if not ON_WINE else set()
    made = after - before
    for name in made:  # what a faulty build made there goes again
        if name.endswith((".pal.bin", "map")):
            os.unlink(os.path.join("/dev", name))
    return made


@pytest.mark.parametrize("device", DEVICES)
def test_palette_beside_a_device_is_left_out_with_a_warning(tool, device):
    data = p8_png()
    tool.write("p8.png", data)
    dev_before = set(os.listdir("/dev")) if not ON_WINE else set()
    r = tool.run("p8.png", device, "-b8")
    assert new_names_in_dev(dev_before) == set()
    assert r.code == 0
    assert r.err == (f"Warning: no palette file beside '{device}', a device or a descriptor; "
                     "name a file as OUTPUT to get OUTPUT.pal.bin beside it\n")
    assert tool.files() == ["p8.png"]


@pytest.mark.parametrize("device", DEVICES)
def test_map_job_to_a_device_is_refused_before_anything_is_written(tool, device):
    data = p8_png()
    tool.write("p8.png", data)
    dev_before = set(os.listdir("/dev")) if not ON_WINE else set()
    r = tool.run("p8.png", device, "-b8", "-m8")
    assert new_names_in_dev(dev_before) == set()
    # Nothing reached the device either: standard output holds the console lines alone.
    assert (r.code, r.out) == (1, lines(data, 256) + f"Output '{device}' is a device or a "
                               "descriptor; it cannot name the map file\n")
    assert tool.files() == ["p8.png"]


# ---- all or nothing ----

def test_folder_as_output_makes_no_palette(tool):
    data = p8_png()
    tool.write("p8.png", data)
    (tool.folder / "dir").mkdir()
    r = tool.run("p8.png", "dir/", "-b8")
    assert r.code == 1
    assert r.out == lines(data, 256) + "Can't Save 'dir/'\n"
    assert all_files(tool.folder) == ["dir", "p8.png"]


def run_as_owner_of_read_only(tool, *args, binary):
    """Runs the tool so that a file of mode 0444 is read-only to it: as another user under a
    root run on Linux (root may write any file); under Wine the mode is the read-only
    attribute."""
    if ON_WINE or os.geteuid() != 0:
        return tool.run(*args)
    os.chmod(tool.folder, 0o777)
    for p in tool.folder.iterdir():
        os.chown(p, NOBODY, NOBODY)
    return tool.run(*args, preexec_fn=as_user(NOBODY, NOBODY), binary=binary)


@pytest.mark.parametrize("read_only", ["out.bin", "out.bin.pal.bin", "view.png", "f.bin"])
def test_a_read_only_file_of_the_set_leaves_every_file_as_it_was(tool, read_only, shared_bin):
    data = p8_png()
    tool.write("p8.png", data)
    frame = read_only == "f.bin"
    names = ["f.bin", "view.png"] if frame else ["out.bin", "out.bin.pal.bin", "view.png"]
    for name in names:
        tool.write(name, b"old " + name.encode())
    os.chmod(tool.folder / read_only, 0o444)
    before = contents(tool)
    args = ["p8.png", "out.bin", "-b8", "--preview=view.png"] + (["--frame=f.bin"] if frame
                                                                  else [])
    r = run_as_owner_of_read_only(tool, *args, binary=shared_bin)
    assert r.code == 1
    assert r.out == lines(data, 256) + f"Can't Save '{read_only}'\n"
    assert contents(tool) == before
    assert tool.files() == sorted(["p8.png", *names])


def test_all_files_are_put_in_place_together(tool):
    # The good case, for contrast: every file of the set is there, and no temporary file.
    data = p8_png()
    tool.write("p8.png", data)
    r = tool.run("p8.png", "t.bin", "-b8", "-m8", "--preview=v.png")
    assert (r.code, r.out) == (0, lines(data, 256))
    assert tool.files() == ["p8.png", "t.bin", "t.map", "t.map.pal.bin", "v.png"]


# ---- a write in place completes before a signal takes effect ----

@pytest.fixture(scope="session")
def signal_on_write(tmp_path_factory):
    lib = tmp_path_factory.mktemp("sig") / "signal_on_write.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", str(lib),
                    str(Path(__file__).with_name("signal_on_write.c")), "-ldl"], check=True)
    return lib


@POSIX_ONLY
@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
def test_signal_during_an_in_place_write_waits_for_its_end(tool, signal_on_write, sig):
    raw = bytes(range(256)) * 64
    tool.write("in.bin", raw)
    out = tool.write("out.bin", b"o" * (2 * len(raw)))
    os.link(out, tool.folder / "other-name.bin")  # other hard links: written in place
    env = dict(os.environ, LD_PRELOAD=str(signal_on_write), PIXPORT_SIGNAL_ON_WRITE=str(int(sig)),
               PIXPORT_SIGNAL_ON_LINKED_WRITE="1",
               ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
    r = tool.run("in.bin", "out.bin", env=env)
    assert r.code == -sig
    assert tool.read("out.bin") == raw  # whole, and cut to its new length
    assert os.stat(out).st_nlink == 2
