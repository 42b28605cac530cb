"""--c-source: OUTPUT as one C header. For each kind of output the header is compiled, warning-
free and included twice, into a program that writes its arrays out again, and what it writes
must be the bytes of the files the binary job writes: the payload, the map file, the palette
file. With gcc and g++ the program runs here; the MinGW compilers build it too, and under Wine
(PIXPORT_RUNNER) their program runs there, reading the header the exe wrote."""
import shutil
import subprocess
import textwrap
from pathlib import Path

import pytest
from PIL import Image

from conftest import NEWLINE, ON_WINE, RUNNER

FLAGS_C = ["-std=c99", "-Wall", "-Wextra", "-Werror", "-pedantic"]
FLAGS_CXX = ["-std=c++17", "-Wall", "-Wextra", "-Werror", "-pedantic"]
# (compiler, flags, whether its program runs here: natively, or under Wine when the tool does).
NATIVE = [("gcc", FLAGS_C), ("g++", FLAGS_CXX)]
MINGW = [("x86_64-w64-mingw32-gcc", FLAGS_C), ("x86_64-w64-mingw32-g++", FLAGS_CXX)]


def write_inputs(folder: Path):
    """An 8-bit BMP of 3 x 2 tiles, two of them alike; a 24-bit BMP; a colour PNG; a raw file."""
    pic8 = Image.new("P", (24, 16))
    pic8.putpalette([(i * 7) % 256 for i in range(768)])
    pic8.putdata([(x // 8 + 3 * (y // 8)) % 5 for y in range(16) for x in range(24)])
    pic8.save(folder / "pic8.bmp")
    pic24 = Image.new("RGB", (10, 3))
    pic24.putdata([(x * 20, y * 80, 255 - x * 20) for y in range(3) for x in range(10)])
    pic24.save(folder / "pic24.bmp")
    pic24.save(folder / "pic24.png")
    pic8.crop((0, 0, 4, 4)).save(folder / "tiny.bmp")  # smaller than one tile
    (folder / "data.raw").write_bytes(bytes(range(256)) * 3)


INPUTS = ["pic8.bmp", "pic24.bmp", "pic24.png", "tiny.bmp", "data.raw"]

# id, INPUT, the header's name, the arrays' name it gives, options, the files of the binary job
# (OUTPUT "out.bin" first, then the map file, then the palette file), and every define the
# header gives.
PIC8 = dict(ADDRESS=0, WIDTH=24, HEIGHT=16)
CASES = [
    ("bitmap8", "pic8.bmp", "sprite.h", "sprite", ["-b8", "-a8000"],
     ["out.bin", "out.bin.pal.bin"], dict(PIC8, ADDRESS=0x8000, LENGTH=384, PALETTE_LENGTH=1024)),
    ("bitmap4", "pic8.bmp", "8x8-font.h", "asset_8x8_font", ["-b4"], ["out.bin"],
     dict(PIC8, LENGTH=192)),
    ("rgb565", "pic24.bmp", "logo.rgb565.h", "logo_rgb565", [], ["out.bin"],
     dict(ADDRESS=0, WIDTH=10, HEIGHT=3, LENGTH=60)),
    ("palette_made", "pic24.png", "int.h", "asset_int", ["-b4", "--colors=4"],
     ["out.bin", "out.bin.pal.bin"],
     dict(ADDRESS=0, WIDTH=10, HEIGHT=3, LENGTH=15, PALETTE_LENGTH=1024)),
    ("tiles_and_map", "pic8.bmp", "level-1.h", "level_1", ["-b8", "-m8", "-r1"],
     ["out.bin", "out.map", "out.map.pal.bin"],
     dict(PIC8, TILE_COUNT=5, MAP_WIDTH=3, MAP_HEIGHT=2, LENGTH=320, MAP_LENGTH=6,
          PALETTE_LENGTH=1024)),
    ("map_128", "pic8.bmp", "map.h", "map", ["-b8", "-7"], ["out.bin", "out.bin.pal.bin"],
     dict(PIC8, TILE_COUNT=6, TILES_OFFSET=16384, MAP_WIDTH=128, MAP_HEIGHT=128,
          LENGTH=16384 + 384, PALETTE_LENGTH=1024)),
    # A sheet of 8x8 frames: the payload is the frames one after another, the picture their
    # stack; and 8x16 frames cut into tiles.
    ("frames", "pic8.bmp", "walk.h", "walk", ["-b8", "--frames=8x8"],
     ["out.bin", "out.bin.pal.bin"],
     dict(ADDRESS=0, WIDTH=8, HEIGHT=48, LENGTH=384, PALETTE_LENGTH=1024, FRAME_COUNT=6,
          FRAME_WIDTH=8, FRAME_HEIGHT=8)),
    ("frames_tiles", "pic8.bmp", "walk_tiles.h", "walk_tiles", ["-b8", "-m8", "-r1", "--frames=8x16"],
     ["out.bin", "out.map", "out.map.pal.bin"],
     dict(ADDRESS=0, WIDTH=8, HEIGHT=48, TILE_COUNT=5, MAP_WIDTH=1, MAP_HEIGHT=6, LENGTH=320,
          MAP_LENGTH=6, PALETTE_LENGTH=1024, FRAME_COUNT=3, FRAME_WIDTH=8, FRAME_HEIGHT=16)),
    ("raw_window", "data.raw", "data.h", "named",
     ["-s10", "-c20", "-a12345678", "--c-source=named"], ["out.bin"],
     dict(ADDRESS=0x12345678, LENGTH=768 - 0x30)),
    # C has no empty array: an empty one holds a 0 that its _LENGTH does not count.
    ("empty_payload", "data.raw", "empty.h", "empty", ["-s300"], ["out.bin"],
     dict(ADDRESS=0, LENGTH=0)),
    ("empty_tiles_and_map", "tiny.bmp", "none.h", "none", ["-b8", "-m8"],
     ["out.bin", "out.map", "out.map.pal.bin"],
     dict(ADDRESS=0, WIDTH=4, HEIGHT=4, TILE_COUNT=0, MAP_WIDTH=0, MAP_HEIGHT=0, LENGTH=0,
          MAP_LENGTH=0, PALETTE_LENGTH=1024)),
]

DEFINES = ["ADDRESS", "WIDTH", "HEIGHT", "TILE_COUNT", "TILES_OFFSET", "MAP_WIDTH", "MAP_HEIGHT",
           "LENGTH", "MAP_LENGTH", "PALETTE_LENGTH", "FRAME_COUNT", "FRAME_WIDTH", "FRAME_HEIGHT"]


def dumper(header: str, name: str) -> str:
    """A program that writes the header's arrays to the file it is given, as the binary job
    writes them: the payload, the map file (its two sizes, then the entries, little-endian),
    the palette; and on standard output each define the header gives."""
    p = name.upper()
    prints = "".join(
        f'#ifdef {p}_{d}\n    printf("{d}=%lu\\n", (unsigned long){p}_{d});\n#endif\n'
        for d in DEFINES)
    return textwrap.dedent("""\
        #include <stdio.h>
        #include "{header}"
        #include "{header}" /* a second time: the guard keeps it out */

        #ifdef {p}_MAP_LENGTH
        static int put16(FILE *f, unsigned v) {{
            return fputc((int)(v & 0xff), f) != EOF && fputc((int)(v >> 8), f) != EOF;
        }}
        #endif

        int main(int argc, char **argv) {{
            FILE *f;
            int ok;
            size_t i;
            if (argc != 2 || (f = fopen(argv[1], "wb")) == NULL) return 2;
            (void)i;
            ok = fwrite({name}, 1, {p}_LENGTH, f) == {p}_LENGTH;
            if ({p}_LENGTH > 0 && sizeof {name} != {p}_LENGTH) return 3;
        #ifdef {p}_MAP_LENGTH
            ok = ok && put16(f, {p}_MAP_WIDTH) && put16(f, {p}_MAP_HEIGHT);
            for (i = 0; i != {p}_MAP_LENGTH; ++i) ok = ok && put16(f, {name}_map[i]);
        #endif
        #ifdef {p}_PALETTE_LENGTH
            ok = ok && fwrite({name}_palette, 1, {p}_PALETTE_LENGTH, f) == {p}_PALETTE_LENGTH;
        #endif
            if (fclose(f) != 0 || !ok) return 4;
        {prints}    return 0;
        }}
        """).format(header=header, name=name, p=p, prints=prints)


def compile_program(folder: Path, compiler: str, flags, source: Path, out: str) -> Path:
    exe = folder / out
    proc = subprocess.run([compiler, *flags, "-o", str(exe), str(source)], cwd=folder,
                          capture_output=True, text=True)
    assert proc.returncode == 0 and proc.stderr == "", f"{compiler}:\n{proc.stderr}"
    return exe


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_header_holds_the_bytes_of_the_binary_files(tool, case):
    _, inp, header, name, options, files, defines = case
    write_inputs(tool.folder)
    binary = tool.run(inp, "out.bin", *[o for o in options if not o.startswith("--c-source")])
    assert binary.code == 0, binary.out + binary.err
    assert tool.files() == sorted({inp, *INPUTS, *files})
    expected = b"".join(tool.read(f) for f in files)
    for f in files:
        (tool.folder / f).unlink()

    options = options if any(o.startswith("--c-source") for o in options) else [*options,
                                                                                "--c-source"]
    made = tool.run(inp, header, *options)
    # The same job, the same lines; only OUTPUT is written, the header holding the rest.
    assert (made.code, made.out, made.err) == (0, binary.out, binary.err)
    assert tool.files() == sorted({*INPUTS, header})
    text = tool.read(header)
    assert b"\n" not in text.replace(NEWLINE, b""), "line ends"
    assert text.startswith(b"/* Made by pixport. */" + NEWLINE)

    source = tool.write("dump.c", dumper(header, name).encode())
    shown = "".join(f"{d}={defines[d]}\n" for d in DEFINES if d in defines)
    compilers = NATIVE + (MINGW if shutil.which(MINGW[0][0]) else [])
    for compiler, flags in compilers:
        windows = compiler.startswith("x86_64-w64-mingw32")
        exe = compile_program(tool.folder, compiler, flags, source,
                              "dump-" + compiler + (".exe" if windows else ""))
        if windows and not ON_WINE:
            continue  # built warning-free; Wine runs it when the tool itself runs there
        runner = RUNNER if windows else []
        dump = tool.folder / "dump.bin"
        proc = subprocess.run([*runner, str(exe), dump.name], cwd=tool.folder,
                              capture_output=True, timeout=120)
        assert proc.returncode == 0, (compiler, proc.returncode, proc.stderr)
        assert dump.read_bytes() == expected, compiler
        assert proc.stdout.replace(b"\r\n", b"\n").decode() == shown, compiler
        dump.unlink()


def test_whole_header_of_a_small_raw_job(tool):
    tool.write("in.raw", bytes(range(0xf0, 0x100)) + bytes([1, 2, 3]))
    r = tool.run("in.raw", "blob.h", "--c-source", "-a10000", "-s2")
    assert (r.code, r.out, r.err) == (
        0, "Add=00010000\nSkp=00000002\nlen=00000013\nnewlen=00000011\n", "")
    assert tool.read("blob.h") == textwrap.dedent("""\
        /* Made by pixport. */
        #ifndef PIXPORT_ASSET_BLOB_H
        #define PIXPORT_ASSET_BLOB_H

        #include <stdint.h>

        #define BLOB_ADDRESS 0x10000
        #define BLOB_LENGTH 17

        static const uint8_t blob[17] = {
            0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff, 0x01, 0x02,
            0x03
        };

        #endif
        """).encode().replace(b"\n", NEWLINE)


def test_two_translation_units_link(tool):
    """Static arrays: each file that includes the header has its own, and they link."""
    write_inputs(tool.folder)
    assert tool.run("pic8.bmp", "tiles.h", "-b8", "-m8", "--c-source").code == 0
    for n in (1, 2):
        tool.write(f"unit{n}.c", (f'#include "tiles.h"\n'
                                  f"unsigned unit{n}(void) {{ return tiles[{n}] + tiles_map[0]"
                                  f" + tiles_palette[4]; }}\n").encode())
    tool.write("main.c", b"unsigned unit1(void);\nunsigned unit2(void);\n"
                         b"int main(void) { return (int)(unit1() + unit2()) == 70 ? 0 : 1; }\n")
    proc = subprocess.run(["gcc", *FLAGS_C, "-o", "two", "main.c", "unit1.c", "unit2.c"],
                          cwd=tool.folder, capture_output=True, text=True)
    assert (proc.returncode, proc.stderr) == (0, "")
    if not ON_WINE:
        assert subprocess.run([str(tool.folder / "two")]).returncode == 0


# Options that leave --c-source no sense, and names the arrays cannot take: refused before the
# job, with nothing written.
WITH = "--c-source with {}: {}\n"
LISTING = "a C header holds the bytes themselves, a listing their text: write one of them"
UPLOAD = "an upload sends the data and writes no OUTPUT to hold as C: write one of them"
FRAME = ("the frame file takes OUTPUT's place, so no OUTPUT is written to hold as C: write one "
         "of them")
BAD = "Bad --c-source={}: {}: write a name such as --c-source={}\n"
NOT_ID = "not a C identifier (letters, digits and '_', not first a digit)"
REFUSED = [
    ("listing", ["-t", "--c-source"], WITH.format("-t", LISTING)),
    ("listing-after", ["--c-source=logo", "-t"], WITH.format("-t", LISTING)),
    ("com-port", ["--c-source", "-com3"], WITH.format("-com3", UPLOAD)),
    ("port-path", ["-p/dev/null", "--c-source"], WITH.format("-p/dev/null", UPLOAD)),
    ("frame-file", ["--c-source", "--frame=f.bin"], WITH.format("--frame=f.bin", FRAME)),
    ("digit-first", ["--c-source=8bit"], BAD.format("8bit", NOT_ID, "asset_8bit")),
    ("dash", ["--c-source=my-logo"], BAD.format("my-logo", NOT_ID, "my_logo")),
    ("keyword-c", ["--c-source=static"], BAD.format("static", "a keyword of C or C++",
                                                    "asset_static")),
    ("keyword-cxx", ["--c-source=class"], BAD.format("class", "a keyword of C or C++",
                                                     "asset_class")),
    ("reserved", ["--c-source=_Logo"], BAD.format(
        "_Logo", "reserved to the compiler (a leading '_' or a \"__\")", "Logo")),
    ("stdint", ["--c-source=uint8_t"], BAD.format("uint8_t", "a name of <stdint.h>",
                                                  "asset_uint8_t")),
    ("empty", ["--c-source="], "Option --c-source= needs a value after its '=': write "
                               "--c-source=logo\n"),
]


@pytest.mark.parametrize("options,line", [c[1:] for c in REFUSED], ids=[c[0] for c in REFUSED])
def test_refused(tool, options, line):
    tool.write("in.raw", b"abc")
    r = tool.run("in.raw", "out.h", *options)
    assert (r.code, r.out) == (1, line)
    assert not tool.exists("out.h") and not tool.exists("f.bin")


@pytest.mark.parametrize("output", ["t", "d/h"])
def test_tiles_to_a_name_no_map_file_could_be_named_from(tool, output):
    """-m8 names its map file from OUTPUT's last three characters; a header names none."""
    write_inputs(tool.folder)
    (tool.folder / "d").mkdir()
    r = tool.run("pic8.bmp", output, "-b8", "-m8", "--c-source")
    assert (r.code, r.err) == (0, "")
    assert b"static const uint16_t " + output[-1].encode() + b"_map[6] = {" in tool.read(output)


def test_leftmost_name_wins_and_names_the_header(tool):
    tool.write("in.raw", b"\x07")
    assert tool.run("in.raw", "x.h", "--c-source=first", "--c-source=second").code == 0
    assert b"static const uint8_t first[1] = {" in tool.read("x.h")
    assert tool.run("in.raw", "x.h", "--c-source", "--c-source=second").code == 0
    assert b"static const uint8_t x[1] = {" in tool.read("x.h")
