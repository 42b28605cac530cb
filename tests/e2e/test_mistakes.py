"""Common mistakes, one table of command lines. A job that cannot give what was asked is
refused: exit status 1, one line on stdout that says what to write instead, no file made and an
existing output left alone. A job whose result stands but would surprise warns on stderr and
otherwise gives what the job without the warning's cause gives: the same stdout lines and the
same files, byte for byte. Inputs are the BMP and PNG fixtures, pictures encoded here by Pillow
(JPEG, GIF, WebP, TIFF) and a QOI file written by a small encoder below."""
import io
import struct
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

FIXTURES = Path(__file__).resolve().parent.parent / "fixtures"
WINS = "(options apply from the last back, so of two the one further left wins)"
DITHER = ("Warning: --dither changes nothing: it acts where RGB565 (-b24, -b32) and RGB332 "
          "(-332) drop bits, and this job's output is ")
FOREIGN = "taken as raw bytes: pixport reads BMP and PNG images, so convert it to PNG first"


def encoded(fmt, **params):
    """A small colour picture in `fmt`, by Pillow's encoder."""
    img = Image.new("RGB", (12, 5))
    img.putdata([(x * 20, y * 50, 100) for y in range(5) for x in range(12)])
    out = io.BytesIO()
    img.save(out, format=fmt, **params)
    return out.getvalue()


def qoi(width, height, pixels):
    """A QOI file: the 14-byte header, one QOI_OP_RGB per pixel, the end marker."""
    body = b"".join(b"\xfe" + bytes(p) for p in pixels)
    return b"qoif" + struct.pack(">IIBB", width, height, 3, 0) + body + bytes(7) + b"\x01"


def bmp8(indices):
    """An 8-bit BMP of these top-down indices, by Pillow."""
    img = Image.fromarray(np.asarray(indices, dtype=np.uint8), "P")
    img.putpalette([(i * 9 + c * 40) & 255 for i in range(256) for c in range(3)])
    out = io.BytesIO()
    img.save(out, format="BMP")
    return out.getvalue()


def fixture(path):
    return (FIXTURES / path).read_bytes()


def first_above_15(indices):
    """(x, y, index) of the first index above 15, rows from the top, left to right."""
    y, x = np.argwhere(indices > 15)[0]
    return int(x), int(y), int(indices[y, x])


# Indices below 16 but two: the first in the device's order lies in row 3, the other below it,
# so a scan of the stored (bottom-up) rows would name the wrong one.
WIDE = np.array([[(x + y) % 16 for x in range(11)] for y in range(9)])
WIDE[3, 5], WIDE[6, 1] = 200, 17
TILES16x8 = np.array([[(x // 8) * 5 + (x + y) % 3 for x in range(16)] for y in range(8)])
INPUTS = {
    "pic.bmp": fixture("bmp/b_pil_8.bmp"),      # 10 x 6, 8-bit, indices up to 38
    "low.bmp": fixture("bmp/a_pil_8.bmp"),      # 13 x 7, 8-bit, indices below 16
    "c24.bmp": fixture("bmp/a_pil_24.bmp"),
    "c32.bmp": fixture("bmp/a_pil_32.bmp"),
    "c4.bmp": fixture("bmp/a_im_v5_4.bmp"),
    "p8.png": fixture("png/p8.png"),            # 19 x 11, palette, indices up to 39
    "g8.png": fixture("png/g8.png"),            # 19 x 11, grey levels up to 255
    "rgb.png": fixture("png/rgb8.png"),
    "wide.bmp": bmp8(WIDE),                     # 11 x 9, bottom-up
    "wide-topdown.bmp": fixture("bmp/b_im_v5_8_topdown.bmp"),
    "tiles.bmp": bmp8(TILES16x8),               # 16 x 8: two whole tiles, indices below 16
    "data.raw": bytes((i * 7 + 3) & 255 for i in range(300)),
    "text.bmp": b"width=16\nheight=8\n",
    "four.bmp": b"\x01\x02\x03\x04",
    "empty.png": b"",
    "elf.bmp": b"\x7fELF\x02\x01\x01\x00" + bytes(56),
    "short.bmp": fixture("bmp/b_pil_8.bmp")[:20],
    "photo.png": encoded("JPEG"),
}
# The same bytes under names that ask for no image mode.
INPUTS.update({
    "bmp.dat": INPUTS["pic.bmp"], "rgb.dat": INPUTS["rgb.png"], "p8.dat": INPUTS["p8.png"],
    "jpeg.dat": INPUTS["photo.png"], "gif.dat": encoded("GIF"), "webp.dat": encoded("WEBP"),
    "tiff.dat": encoded("TIFF"), "tiffbe.dat": b"MM\x00*" + encoded("TIFF")[4:],
    "qoi.dat": qoi(2, 1, [(255, 0, 0), (0, 0, 255)]),
})

PIC = np.asarray(Image.open(io.BytesIO(INPUTS["pic.bmp"])))
TOPDOWN = np.asarray(Image.open(io.BytesIO(INPUTS["wide-topdown.bmp"])))
P8 = np.asarray(Image.open(io.BytesIO(INPUTS["p8.png"])))
G8 = np.asarray(Image.open(io.BytesIO(INPUTS["g8.png"])).convert("L"))


def index_line(name, pixel):
    x, y, index = pixel
    return (f"Index above 15 in '{name}' at x={x}, y={y}: {index}, and -b4 packs indices 0 to "
            "15: add --colors=16 to reduce the picture to 16 colours, or write -b8 for 8-bit "
            "indices")


def tiles_line(cause, fix):
    return f"Tiles need 8-bit indices, and {cause}: {fix}"


def m8_tiles_of_p8(tool):
    """p8.png's whole tiles: the top-left 16 x 8 pixels, two tiles, the map 2 x 1."""
    tiles = b"".join(P8[0:8, 8 * c:8 * c + 8].tobytes() for c in range(2))
    assert tool.read("out.bin") == tiles
    assert tool.read("out.map") == struct.pack("<HHHH", 2, 1, 0, 1)


def raw_copy(name):
    def check(tool):
        assert tool.read("out.bin") == INPUTS[name]
    return check


def empty_map_128(tool):
    assert tool.read("out.bin") == bytes(16384)


def R(id, name, options, line, err=""):
    """A refusal: `len=`, then `line`; nothing made."""
    return pytest.param(name, options, 1, ["len", line], err, [], None, None, id=id)


def W(id, name, options, stdout, err, made, same_as=None, check=None):
    """A job that runs: its stdout lines (`len` for the input's size line), its stderr, the
    files it makes; the same files and stdout as the job with options `same_as`."""
    return pytest.param(name, options, 0, stdout, err, made, same_as, check, id=id)


PAL = ["out.bin", "out.bin.pal.bin"]
CASES = [
    # Tile jobs whose picture is not 8-bit indices.
    R("m8-b8", "pic.bmp", ["-m8", "-b8"],
      tiles_line("-m8 clears the pixel mode that -b8 to its right sets (options apply from the "
                 "last back)", "write -b8 -m8"),
      f"Warning: -b8 does nothing: -m8 to its left clears the pixel mode {WINS}\n"),
    R("m8-auto", "pic.bmp", ["-m8"],
      tiles_line("-m8 clears the automatic image mode of 'pic.bmp'", "write -b8 -m8")),
    R("m8-raw", "data.raw", ["-m8"],
      tiles_line("'data.raw' is read as raw bytes",
                 "write -b8 -m8 to read it as an 8-bit BMP or PNG")),
    R("7-raw", "data.raw", ["-7"],
      tiles_line("'data.raw' is read as raw bytes",
                 "write -b8 -7 to read it as an 8-bit BMP or PNG")),
    R("b24-m8", "pic.bmp", ["-b24", "-m8"],
      tiles_line("-b24 reduces the picture to RGB565", "write -b8 -m8")),
    R("b32-m8-colour-bmp", "c24.bmp", ["-b32", "-m8"],
      tiles_line("-b32 reduces the picture to RGB565",
                 "save 'c24.bmp' as an 8-bit BMP or a PNG, then write -b8 -m8")),
    R("b4-m8", "tiles.bmp", ["-b4", "-m8"],
      tiles_line("-b4 packs two pixels a byte", "write -b8 -m8")),
    R("B32-7", "c32.bmp", ["-B32", "-7"],
      tiles_line("-B32 keeps 32-bit pixels",
                 "save 'c32.bmp' as an 8-bit BMP or a PNG, then write -b8 -7 without -B32")),
    R("B32-7-8bit", "pic.bmp", ["-B32", "-7"],
      tiles_line("-B32 keeps 32-bit pixels", "write -b8 -7 without -B32")),
    R("auto-24bit-7", "c24.bmp", ["-7"],
      tiles_line("'c24.bmp' is a colour image, reduced to RGB565",
                 "save 'c24.bmp' as an 8-bit BMP or a PNG, then write -b8 -7")),
    R("auto-4bit-7", "c4.bmp", ["-7", "-r1"],
      tiles_line("'c4.bmp' has 4-bit pixels, packed two a byte",
                 "save 'c4.bmp' as an 8-bit BMP or a PNG, then write -b8 -7")),
    R("auto-colour-png-7", "rgb.png", ["-7"],
      tiles_line("'rgb.png' is a colour image, reduced to RGB565", "write -b8 -7")),
    # -b4 on indices above 15.
    R("b4-bmp", "pic.bmp", ["-b4"], index_line("pic.bmp", first_above_15(PIC))),
    R("b4-bmp-row-3", "wide.bmp", ["-b4"], index_line("wide.bmp", (5, 3, 200))),
    R("b4-bmp-topdown", "wide-topdown.bmp", ["-b4"],
      index_line("wide-topdown.bmp", first_above_15(TOPDOWN))),
    R("b4-bmp-preview", "pic.bmp", ["-b4", "--preview=view.png"],
      index_line("pic.bmp", first_above_15(PIC))),
    R("b4-png", "p8.png", ["-b4"], index_line("p8.png", first_above_15(P8))),
    R("b4-grey-png", "g8.png", ["-b4"], index_line("g8.png", first_above_15(G8))),
    R("b4-frame", "p8.png", ["-b4", "--frame=f.bin"], index_line("p8.png", first_above_15(P8))),
    # A picture whose first bytes are no BMP and no PNG: the reason line says what they are.
    R("not-image-text", "text.bmp", [], "Not a BMP or PNG 'text.bmp'",
      "pixport: text.bmp: a text file\n"),
    R("not-image-jpeg", "photo.png", [], "Not a BMP or PNG 'photo.png'",
      "pixport: photo.png: a JPEG image; pixport reads BMP and PNG images: convert it to PNG "
      "first\n"),
    R("not-image-webp-b8", "webp.dat", ["-b8"], "Not a BMP or PNG 'webp.dat'",
      "pixport: webp.dat: a WebP image; pixport reads BMP and PNG images: convert it to PNG "
      "first\n"),
    R("not-image-4-bytes", "four.bmp", [], "Not a BMP or PNG 'four.bmp'",
      "pixport: four.bmp: 4 bytes: 01 02 03 04\n"),
    R("not-image-empty", "empty.png", [], "Not a BMP or PNG 'empty.png'",
      "pixport: empty.png: an empty file\n"),
    R("not-image-binary", "elf.bmp", [], "Not a BMP or PNG 'elf.bmp'",
      "pixport: elf.bmp: its first bytes are 7f 45 4c 46 02 01 01 00\n"),
    R("not-image-short-bmp", "short.bmp", [], "Not a BMP or PNG 'short.bmp'",
      "pixport: short.bmp: 20 bytes, too few for a BMP header\n"),

    # Options whose every effect an option further left overwrites.
    W("b8-b24", "pic.bmp", ["-b8", "-b24"], ["len", "newlen=0000003c"],
      f"Warning: -b24 does nothing: -b8 to its left sets the pixel mode {WINS}\n", PAL, ["-b8"]),
    W("t-b", "pic.bmp", ["-t", "-b"], ["len", "newlen=0000003c"],
      f"Warning: -b does nothing: -t to its left sets binary or text output {WINS}\n",
      ["out.bin", "out.bin.pal.txt"], ["-t"]),
    W("a-a-r-r", "low.bmp", ["-a100", "-a200", "-r0", "-r1"],
      ["Add=00000100", "len", "newlen=0000005b"],
      f"Warning: -a200 does nothing: -a100 to its left sets the load address {WINS}\n"
      f"Warning: -r1 does nothing: -r0 to its left sets tile sharing {WINS}\n",
      PAL, ["-a100"]),
    W("B32-m8-b8-t", "pic.bmp", ["-m8", "-B32", "-b8", "-t"], ["len", "newlen=0000047e"],
      f"Warning: -B32 does nothing: -m8 to its left clears the 32-bit pixels of -B32 {WINS}\n"
      f"Warning: -b8 does nothing: -m8 to its left clears the pixel mode {WINS}\n"
      "Warning: 'pic.bmp' is a BMP image, but -m8 clears the image mode, so its bytes are taken "
      "raw: write -b8 to the left of -m8\n",
      ["out.bin"]),
    W("b8-m8-not-overwritten", "tiles.bmp", ["-b8", "-m8", "-r1"], ["len", "newlen=00000080"],
      "", ["out.bin", "out.map", "out.map.pal.bin"]),
    W("same-option-twice", "low.bmp", ["-b8", "-b8", "-a10", "-a010"],
      ["Add=00000010", "len", "newlen=0000005b"], "", PAL),
    # A raw job on a file that is an image.
    W("raw-bmp", "bmp.dat", [], ["len", "newlen=0000047e"],
      "Warning: 'bmp.dat' is a BMP image, but without an image mode its bytes are taken raw: "
      "write -b8 to convert it, or name it .bmp\n", ["out.bin"], check=raw_copy("bmp.dat")),
    W("raw-png-colour", "rgb.dat", [], ["len", f"newlen={len(INPUTS['rgb.dat']):08x}"],
      "Warning: 'rgb.dat' is a PNG image, but without an image mode its bytes are taken raw: "
      "write -b24 to convert it, or name it .png\n", ["out.bin"], check=raw_copy("rgb.dat")),
    W("raw-png-palette-frame", "p8.dat", ["--frame=f.bin"],
      ["len", f"newlen={len(INPUTS['p8.dat']):08x}"],
      "Warning: 'p8.dat' is a PNG image, but without an image mode its bytes are taken raw: "
      "write -b8 to convert it, or name it .png\n", ["f.bin"]),
    *[W(f"raw-{kind}", f"{kind}.dat", [], ["len", f"newlen={len(INPUTS[kind + '.dat']):08x}"],
        f"Warning: '{kind}.dat' is {words}, {FOREIGN}\n", ["out.bin"],
        check=raw_copy(f"{kind}.dat"))
      for kind, words in [("jpeg", "a JPEG image"), ("gif", "a GIF image"),
                          ("webp", "a WebP image"), ("tiff", "a TIFF image"),
                          ("tiffbe", "a TIFF image"), ("qoi", "a QOI image")]],
    W("raw-bmp-skipped", "bmp.dat", ["-s2"], ["Skp=00000002", "len", "newlen=0000047c"], "",
      ["out.bin"]),
    W("raw-data", "data.raw", [], ["len", "newlen=0000012c"], "", ["out.bin"],
      check=raw_copy("data.raw")),
    # Tile pictures that are not a whole number of tiles.
    W("tiles-partial", "p8.png", ["-b8", "-m8"], ["len", "newlen=000000d1"],
      "Warning: 'p8.png' is 19 x 11 pixels: its last 3 columns and 3 rows of pixels are in no "
      "tile (tiles are 8 x 8)\n", ["out.bin", "out.map", "out.map.pal.bin"],
      check=m8_tiles_of_p8),
    W("tiles-none", "pic.bmp", ["-b8", "-7"], ["len", "newlen=0000003c"],
      "Warning: 'pic.bmp' is 10 x 6 pixels, no whole 8 x 8 tile: no tile is cut\n", PAL,
      check=empty_map_128),
    W("tiles-listing", "p8.png", ["-b8", "-m8", "-t"], ["len", "newlen=000000d1"], "",
      ["out.bin", "out.bin.pal.txt"]),
    # --dither where no bits are dropped.
    W("dither-8bit", "pic.bmp", ["-b8", "--dither"], ["len", "newlen=0000003c"],
      DITHER + "8-bit indices\n", PAL, ["-b8"]),
    W("dither-auto-8bit", "pic.bmp", ["--dither"], ["len", "newlen=0000003c"],
      DITHER + "8-bit indices\n", PAL, []),
    W("dither-4bit", "low.bmp", ["-b4", "--dither"], ["len", "newlen=0000002e"],
      DITHER + "4-bit indices\n", ["out.bin"], ["-b4"]),
    W("dither-B32", "c32.bmp", ["-B32", "--dither"], ["len", "newlen=0000016c"],
      DITHER + "32-bit pixels kept as they are (-B32)\n", ["out.bin"], ["-B32"]),
    W("dither-raw", "data.raw", ["--dither"], ["len", "newlen=0000012c"],
      DITHER + "raw bytes\n", ["out.bin"], []),
    W("dither-rgb332", "pic.bmp", ["-b8", "-332", "--dither"], ["len", "newlen=0000003c"], "",
      PAL),
    W("dither-rgb565", "c24.bmp", ["--dither"], ["len", "newlen=000000b6"], "", ["out.bin"]),
    W("b4-low-indices", "low.bmp", ["-b4"], ["len", "newlen=0000002e"], "", ["out.bin"]),
]


@pytest.mark.parametrize("name,options,code,stdout,err,made,same_as,check", CASES)
def test_common_mistakes(tool, name, options, code, stdout, err, made, same_as, check):
    data = INPUTS[name]
    tool.write(name, data)
    out = "\n".join(f"len={len(data):08x}" if line == "len" else line for line in stdout) + "\n"
    reference = None
    if same_as is not None:
        r = tool.run(name, "out.bin", *same_as)
        assert (r.code, r.out, r.err) == (0, out, "")
        reference = {f: tool.read(f) for f in made}
        for f in made:
            (tool.folder / f).unlink()
    if code != 0:
        tool.write("out.bin", b"keep")
    r = tool.run(name, "out.bin", *options)
    assert (r.code, r.out, r.err) == (code, out, err)
    if code != 0:
        # Nothing made, and the output that was there is left as it was.
        assert tool.files() == sorted([name, "out.bin"])
        assert tool.read("out.bin") == b"keep"
        return
    assert tool.files() == sorted([name, *made])
    if reference is not None:
        for f in made:
            assert tool.read(f) == reference[f], f
    if check is not None:
        check(tool)
