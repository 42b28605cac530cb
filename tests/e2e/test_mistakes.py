"""Common mistakes, one table of command lines. A job that cannot give what was asked is
refused: exit status 1, one line on stdout that says what to write instead, no file made and an
existing output left alone. A job whose result stands but would surprise warns on stderr and
otherwise gives what the job without the warning's cause gives: the same stdout lines and the
same files, byte for byte. Inputs are the BMP and PNG fixtures, pictures encoded here by Pillow
(JPEG, GIF, WebP, TIFF) and a QOI file written by a small encoder below."""
import io
import json
import struct
from pathlib import Path

import jsonschema
import numpy as np
import pytest
from PIL import Image

from conftest import ON_WINE

FIXTURES = Path(__file__).resolve().parent.parent / "fixtures"
SCHEMA = json.loads((FIXTURES.parent.parent / "docs" / "summary.schema.json").read_text())
WINS = "(options apply from the last back, so of two the one further left wins)"
DITHER = ("Warning: --dither changes nothing: it acts where RGB565 (-b24, -b32) and RGB332 "
          "(-332) drop bits or colours are reduced (-b8, -b4), and this job's output is ")
# Indices that keep their own palette entries: the colour stage says so itself.
DITHER_KEPT = ("Warning: --dither does nothing here: every colour of the picture keeps a palette "
               "entry of its own\n")
FOREIGN = "taken as raw bytes: pixport reads BMP, PNG, JPEG and GIF images, so convert it to PNG first"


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
    "photo.png": encoded("TIFF"),
}
# The same bytes under names that ask for no image mode.
INPUTS.update({
    "bmp.dat": INPUTS["pic.bmp"], "rgb.dat": INPUTS["rgb.png"], "p8.dat": INPUTS["p8.png"],
    "jpeg.dat": encoded("JPEG"), "gif.dat": encoded("GIF"), "webp.dat": encoded("WEBP"),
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
    R("not-image-text", "text.bmp", [], "Not a BMP, PNG, JPEG or GIF 'text.bmp'",
      "pixport: text.bmp: a text file\n"),
    R("not-image-tiff", "photo.png", [], "Not a BMP, PNG, JPEG or GIF 'photo.png'",
      "pixport: photo.png: a TIFF image; pixport reads BMP, PNG, JPEG and GIF images: convert it to PNG "
      "first\n"),
    R("not-image-webp-b8", "webp.dat", ["-b8"], "Not a BMP, PNG, JPEG or GIF 'webp.dat'",
      "pixport: webp.dat: a WebP image; pixport reads BMP, PNG, JPEG and GIF images: convert it to PNG "
      "first\n"),
    R("not-image-4-bytes", "four.bmp", [], "Not a BMP, PNG, JPEG or GIF 'four.bmp'",
      "pixport: four.bmp: 4 bytes: 01 02 03 04\n"),
    R("not-image-empty", "empty.png", [], "Not a BMP, PNG, JPEG or GIF 'empty.png'",
      "pixport: empty.png: an empty file\n"),
    R("not-image-binary", "elf.bmp", [], "Not a BMP, PNG, JPEG or GIF 'elf.bmp'",
      "pixport: elf.bmp: its first bytes are 7f 45 4c 46 02 01 01 00\n"),
    R("not-image-short-bmp", "short.bmp", [], "Not a BMP, PNG, JPEG or GIF 'short.bmp'",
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
        f"Warning: '{kind}.dat' is {words}, but without an image mode its bytes are taken raw: "
        f"write {option} to convert it, or name it .{suffix}\n", ["out.bin"],
        check=raw_copy(f"{kind}.dat"))
      for kind, words, option, suffix in [("jpeg", "a JPEG image", "-b24", "jpg"),
                                          ("gif", "a GIF image", "-b8", "gif")]],
    *[W(f"raw-{kind}", f"{kind}.dat", [], ["len", f"newlen={len(INPUTS[kind + '.dat']):08x}"],
        f"Warning: '{kind}.dat' is {words}, {FOREIGN}\n", ["out.bin"],
        check=raw_copy(f"{kind}.dat"))
      for kind, words in [("webp", "a WebP image"), ("tiff", "a TIFF image"),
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
      DITHER_KEPT, PAL, ["-b8"]),
    W("dither-auto-8bit", "pic.bmp", ["--dither"], ["len", "newlen=0000003c"],
      DITHER_KEPT, PAL, []),
    W("dither-4bit", "low.bmp", ["-b4", "--dither"], ["len", "newlen=0000002e"],
      DITHER_KEPT, ["out.bin"], ["-b4"]),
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


# Typing slips: whole command lines, INPUT and OUTPUT included. art.png is p8.png (an index
# PNG); out.bin holds "keep" before each run. A refusal leaves every file as it was; a warning
# row gives what the `same_as` command line gives (stdout and files, byte for byte), with
# the warning on stderr.
ART = INPUTS["p8.png"]
NOT_FOUND = "File not found" if ON_WINE else "No such file or directory"
WANTS_VALUE = "Option {} needs a value after its '=': write {}"


def grid_png(width, height, colour=False):
    """A picture whose 8 x 8 tiles all differ: tile n holds n in its first two pixels (a
    palette picture), or, in colour, a colour of its own in every pixel, so a colour job
    reduces it first."""
    if colour:
        y, x = np.mgrid[0:height, 0:width]
        n = (y // 8) * (width // 8) + x // 8
        rgb = np.stack([n & 255, (n >> 8) * 40 + (x % 8) * 3, (y % 8) * 30], axis=-1)
        img = Image.fromarray(rgb.astype(np.uint8), "RGB")
    else:
        pixels = np.zeros((height, width), dtype=np.uint8)
        for r in range(height // 8):
            for c in range(width // 8):
                n = r * (width // 8) + c
                pixels[8 * r, 8 * c], pixels[8 * r, 8 * c + 1] = n & 255, n >> 8
        img = Image.fromarray(pixels, "P")
        img.putpalette([(i * 5 + k * 70) & 255 for i in range(256) for k in range(3)])
    out = io.BytesIO()
    img.save(out, format="PNG")
    return out.getvalue()


TYPED_INPUTS = {
    "art.png": ART,
    "data.raw": INPUTS["data.raw"],
    "wide.png": grid_png(1032, 8),          # 129 x 1 tiles: over the 128x128 map
    "many.png": grid_png(512, 264),         # 64 x 33 = 2112 tiles, all different
    "many-rgb.png": grid_png(512, 264, colour=True),
}
TOO_MANY = ("Too many tiles: 2112 in a 64x33 grid, the tile set holds 2048: add -r1 to store "
            "identical tiles once, or use a smaller picture")


def T(id, argv, code, out, err, same_as=None):
    return pytest.param(argv, code, out, err, same_as, id=id)


TYPED = [
    # OUTPUT that is an option: the names come first.
    T("output-is-option", ["art.png", "-b8", "out.bin"], 1,
      "OUTPUT '-b8' is written as an option, but INPUT and OUTPUT come first, then the options: "
      "write pixport art.png out.bin -b8\n", ""),
    T("output-is-long-option", ["art.png", "--preview=p.png"], 1,
      "OUTPUT '--preview=p.png' is written as an option, but INPUT and OUTPUT come first, then "
      "the options: write pixport art.png OUTPUT --preview=p.png\n", ""),
    T("output-begins-with-dashes", ["art.png", "--out.bin", "-b8"], 1,
      "OUTPUT '--out.bin' is written as an option, but INPUT and OUTPUT come first, then the "
      "options: write pixport art.png OUTPUT --out.bin -b8\n", ""),
    T("output-is-a-hex-option", ["art.png", "-a8000"], 1,
      "OUTPUT '-a8000' is written as an option, but INPUT and OUTPUT come first, then the "
      "options: write pixport art.png OUTPUT -a8000\n", ""),
    # OUTPUT that is the picture itself: its art would be gone.
    T("output-is-input", ["art.png", "art.png"], 1,
      "OUTPUT 'art.png' is the image INPUT 'art.png', which the job's data would replace: name "
      "another OUTPUT\n", ""),
    T("output-is-input-by-another-name", ["art.png", "./art.png", "-b8"], 1,
      "OUTPUT './art.png' is the image INPUT 'art.png', which the job's data would replace: "
      "name another OUTPUT\n", ""),
    T("output-is-input-read-as-image", ["data.raw", "data.raw", "-b8"], 1,
      "OUTPUT 'data.raw' is the image INPUT 'data.raw', which the job's data would replace: "
      "name another OUTPUT\n", ""),
    # A long option without its value, or with an empty one (an unset shell variable).
    T("colors-without-value", ["art.png", "out.bin", "--colors"], 1,
      WANTS_VALUE.format("--colors", "--colors=16") + "\n", ""),
    T("colors-value-apart", ["art.png", "out.bin", "--colors", "16"], 1,
      WANTS_VALUE.format("--colors", "--colors=16") + "\n", ""),
    T("colors-value-apart-8", ["art.png", "out.bin", "-b8", "--colors", "8"], 1,
      WANTS_VALUE.format("--colors", "--colors=8") + "\n", ""),
    T("colors-empty", ["art.png", "out.bin", "--colors="], 1,
      WANTS_VALUE.format("--colors=", "--colors=16") + "\n", ""),
    T("preview-value-apart", ["art.png", "out.bin", "--preview", "p.png"], 1,
      WANTS_VALUE.format("--preview", "--preview=p.png") + "\n", ""),
    T("palette-empty", ["art.png", "out.bin", "--palette="], 1,
      WANTS_VALUE.format("--palette=", "--palette=palette.gpl") + "\n", ""),
    T("json-empty", ["art.png", "out.bin", "--json="], 1,
      WANTS_VALUE.format("--json=", "--json=summary.json") + "\n", ""),
    T("frame-empty", ["art.png", "out.bin", "--frame="], 1,
      WANTS_VALUE.format("--frame=", "--frame=frame.bin") + "\n", ""),
    T("transparent-empty", ["art.png", "out.bin", "-b8", "--transparent="], 1,
      WANTS_VALUE.format("--transparent=", "--transparent=0") + "\n", ""),
    # The port: a baud rate that is no decimal number, -p without a device.
    T("baud-not-decimal", ["art.png", "out.bin", "-bd115k", "-p/dev/ttyUSB0"], 1,
      "Bad baud rate -bd115k: the rate is decimal digits only: write it as such, for example "
      "-bd115200\n", ""),
    T("p-without-device", ["art.png", "out.bin", "-p"], 1,
      "-p names no serial device: write its path after -p, for example -p/dev/ttyUSB0 "
      "(pixport --list-ports lists the ports)\n", ""),
    # The grid is refused from the header: before the decoder, the colour reduction, newlen.
    T("grid-over-map-128", ["wide.png", "out.bin", "-b8", "-7", "-r1"], 1,
      f"len={len(TYPED_INPUTS['wide.png']):08x}\nTile grid 129x1 does not fit the 128x128 map "
      "(image over 1024 pixels a side)\n", ""),
    T("too-many-tiles-from-header", ["many.png", "out.bin", "-b8", "-m8"], 1,
      f"len={len(TYPED_INPUTS['many.png']):08x}\n{TOO_MANY}\n", ""),
    T("too-many-tiles-before-reduction", ["many-rgb.png", "out.bin", "-b8", "-m8"], 1,
      f"len={len(TYPED_INPUTS['many-rgb.png']):08x}\n{TOO_MANY}\n", ""),
    T("too-many-distinct-tiles", ["many.png", "out.bin", "-b8", "-m8", "-r1"], 1,
      f"len={len(TYPED_INPUTS['many.png']):08x}\nnewlen=00021000\nToo many tiles: 2112 distinct "
      "in a 64x33 grid, the tile set holds 2048: use a smaller picture, or one with more tiles "
      "alike\n", ""),
    # Options first: the load fails, and a line says where they go.
    T("options-before-names", ["-b8", "art.png", "out.bin"], 1, "Can't Load '-b8'\n",
      "Warning: 'out.bin' matches no option and is ignored\n"
      f"pixport: -b8: {NOT_FOUND}\n"
      "pixport: '-b8' is an option, but INPUT and OUTPUT come first: write pixport art.png "
      "out.bin -b8\n"),
    # Arguments no option accounts for: a warning each, the job as without them.
    T("b16", ["art.png", "out.bin", "-b16"], 0, None,
      "Warning: '-b16' is read as -b (binary output, the default); the pixel modes are -b4, -b8, "
      "-b24 and -b32\n", []),
    T("B8", ["art.png", "out.bin", "-B8"], 0, None,
      "Warning: '-B8' is read as -B (binary output, the default); did you mean -b8?\n", []),
    T("b-space-8", ["art.png", "out.bin", "-b", "8"], 0, None,
      "Warning: '8' matches no option and is ignored\n", ["-b"]),
    T("o-name", ["art.png", "out.bin", "-o", "x.bin"], 0, None,
      "Warning: '-o' matches no option and is ignored\n"
      "Warning: 'x.bin' matches no option and is ignored\n", []),
    T("m7", ["art.png", "out.bin", "-m7"], 0, None,
      "Warning: '-m7' matches no option and is ignored; did you mean -m8?\n", []),
    T("long-near", ["art.png", "out.bin", "--colour=16"], 0, None,
      "Warning: unknown option '--colour=16' ignored; did you mean --colors=?\n", []),
    T("double-dash-b8", ["art.png", "out.bin", "--b8"], 0, None,
      "Warning: unknown option '--b8' ignored; did you mean -b8?\n", []),
    T("p-beside-com", ["art.png", "out.bin", "-p", "-com3", "--frame=f.bin"], 0, None,
      "Warning: -p names no serial device and is ignored; the port is the one -com3 names\n",
      ["-com3", "--frame=f.bin"]),
    # Numbers with characters outside their base: the value used is named.
    T("address-0x", ["art.png", "out.bin", "-a0x10"], 0, None,
      "Warning: -a0x10 has characters that are not hexadecimal digits: the value used is "
      "0x2110\n", ["-a2110"]),
    T("baud-k-without-port", ["art.png", "out.bin", "-bd115k"], 0, None,
      "Warning: -bd115k has characters that are not decimal digits: the value used is 1209\n",
      ["-bd1209"]),
    # A raw input still converts onto itself.
    T("raw-onto-itself", ["data.raw", "data.raw", "-s10"], 0,
      "Skp=00000010\nlen=0000012c\nnewlen=0000011c\n", ""),
]


@pytest.mark.parametrize("argv,code,out,err,same_as", TYPED)
def test_typing_slips(tool, argv, code, out, err, same_as):
    for name, data in TYPED_INPUTS.items():
        if name in argv:
            tool.write(name, data)
    reference = None
    if same_as is not None:
        tool.write("out.bin", b"keep")
        r = tool.run(*argv[:2], *same_as)
        assert (r.code, r.err) == (0, "")
        out = r.out
        reference = {f: tool.read(f) for f in tool.files() if f not in TYPED_INPUTS}
        for f in reference:
            (tool.folder / f).unlink()
    tool.write("out.bin", b"keep")
    before = {f: tool.read(f) for f in tool.files()}
    r = tool.run(*argv)
    assert (r.code, r.out, r.err) == (code, out, err)
    if code != 0:
        assert {f: tool.read(f) for f in tool.files()} == before
    elif reference is not None:
        assert {f: tool.read(f) for f in tool.files() if f not in TYPED_INPUTS} == reference
    elif argv[0] == "data.raw":
        assert tool.read("data.raw") == TYPED_INPUTS["data.raw"][0x10:]


def test_one_name_says_output_is_missing(tool):
    usage = tool.run("-h").out
    r = tool.run("art.png")
    assert (r.code, r.out) == (2, "")
    assert r.err == "pixport: OUTPUT is missing: pixport art.png OUTPUT [options]\n" + usage
    r = tool.run("-b8")
    assert (r.code, r.out) == (2, "")
    assert r.err == ("pixport: INPUT and OUTPUT are missing; the options follow them: pixport "
                     "INPUT OUTPUT -b8\n" + usage)


@pytest.mark.parametrize("dedup,distinct", [([], None), (["-r1"], 2112)])
def test_too_many_tiles_gives_the_counts_in_the_summary(tool, dedup, distinct):
    tool.write("many.png", TYPED_INPUTS["many.png"])
    r = tool.run("many.png", "out.bin", "-b8", "-m8", *dedup, "--json=s.json")
    assert r.code == 1 and r.out.endswith(("alike\n", "picture\n"))
    summary = json.loads(tool.read("s.json"))
    assert summary["output"]["tiles"] == {"total": 2112, "distinct": distinct,
                                          "map_entries": 2112}
    jsonschema.validate(summary, SCHEMA)

# The colour stage's warnings, a table of their own. A picture's transparent pixels converted
# for want of --transparent: the job gives what it gives for the same picture made opaque (the
# same stdout lines but the input's size, and the same files, byte for byte), and one line on
# stderr that counts them.
def png_of(array, mode, **params):
    out = io.BytesIO()
    Image.fromarray(np.asarray(array, dtype=np.uint8), mode).save(out, format="PNG", **params)
    return out.getvalue()


def sprite_rgba(opaque=False):
    """12 x 6 colours; 8 pixels at alpha 4 hiding an olive, one at 127 (transparent too), one at
    128 (opaque)."""
    rgba = np.zeros((6, 12, 4), np.uint8)
    rgba[..., 0] = np.arange(12)[None, :] * 20
    rgba[..., 1] = np.arange(6)[:, None] * 40
    rgba[..., 2] = 90
    rgba[..., 3] = 255
    rgba[1:3, 2:6] = (128, 128, 0, 4)
    rgba[5, 11, 3] = 127
    rgba[0, 0, 3] = 128
    if opaque:
        rgba[..., 3] = 255
    return png_of(rgba, "RGBA")


def indexed_trns(opaque=False):
    """Indices of four colours, entry 1 (three pixels) transparent by tRNS."""
    img = Image.fromarray(np.array([[0, 1, 2, 3, 1], [3, 2, 1, 0, 0]], dtype=np.uint8), "P")
    img.putpalette([200, 0, 0, 90, 90, 0, 0, 0, 255, 250, 250, 250])
    out = io.BytesIO()
    img.save(out, format="PNG", **({} if opaque else {"transparency": bytes([255, 0])}))
    return out.getvalue()


KEY = (40, 80, 120)
KEYED = [[KEY, (200, 10, 10), KEY], [(1, 2, 3), (40, 80, 121), (0, 255, 0)]]
GREY = [[29, 30, 29, 200]]
HIDDEN_INPUTS = {
    "sprite.png": (sprite_rgba(), sprite_rgba(opaque=True)),
    "trns.png": (indexed_trns(), indexed_trns(opaque=True)),
    "key.png": (png_of(KEYED, "RGB", transparency=KEY), png_of(KEYED, "RGB")),
    "grey.png": (png_of(GREY, "L", transparency=29), png_of(GREY, "L")),
    "one.png": (png_of([[(9, 9, 9, 0), (200, 0, 0, 255)]], "RGBA"),
                png_of([[(9, 9, 9, 255), (200, 0, 0, 255)]], "RGBA")),
}
SIX = b"JASC-PAL\r\n0100\r\n6\r\n255 0 0\r\n0 128 0\r\n0 0 255\r\n250 250 250\r\n16 16 16\r\n128 128 0\r\n"


def hidden_line(name, count, entries, what):
    pixels = "pixel" if count == 1 else "pixels"
    take = ", and take palette entries" if entries else ""
    return (f"Warning: '{name}' has {count} transparent {pixels} (alpha below 128); without "
            f"--transparent their hidden colours are converted as if they were opaque{take}: add "
            f"--transparent=HEX to give them one {what}\n")


def H(id, name, options, count, entries, what):
    return pytest.param(name, options, hidden_line(name, count, entries, what), id=id)


HIDDEN_CASES = [
    H("rgb565", "sprite.png", [], 9, False, "value"),
    H("b24", "sprite.png", ["-b24", "--dither"], 9, False, "value"),
    H("rgb332", "sprite.png", ["-b8", "-332"], 9, False, "value"),
    H("b8-exact", "sprite.png", ["-b8"], 9, True, "index"),
    H("b4-reduced", "sprite.png", ["-b4"], 9, True, "index"),
    H("colors", "sprite.png", ["-b8", "--colors=4"], 9, True, "index"),
    H("palette", "sprite.png", ["-b8", "--palette=six.pal"], 9, False, "index"),
    H("preview", "sprite.png", ["-b8", "--preview=p.png"], 9, True, "index"),
    H("trns-kept", "trns.png", ["-b8"], 3, False, "index"),
    H("trns-auto", "trns.png", [], 3, False, "index"),
    H("trns-b4-colors", "trns.png", ["-b4", "--colors=2"], 3, True, "index"),
    H("trns-rgb565", "trns.png", ["-b24"], 3, False, "value"),
    H("key-colour", "key.png", [], 2, False, "value"),
    H("key-b8", "key.png", ["-b8"], 2, True, "index"),
    H("grey-level", "grey.png", ["-b8"], 2, False, "index"),
    H("one-pixel", "one.png", ["-b8"], 1, True, "index"),
    # Nothing to say: -B32 keeps alpha, --transparent gives the pixels their value.
    pytest.param("sprite.png", ["-B32"], "", id="b32-keeps-alpha"),
    pytest.param("sprite.png", ["-b8", "--transparent=0"], "", id="transparent-given"),
    pytest.param("trns.png", ["-b8", "--transparent=9"], "", id="trns-transparent-given"),
]


@pytest.mark.parametrize("name,options,err", HIDDEN_CASES)
def test_transparent_pixels_without_transparent_are_warned_of(tool, name, options, err):
    tool.write("six.pal", SIX)
    picture, opaque = HIDDEN_INPUTS[name]
    made = None
    if err:
        tool.write(name, opaque)
        r = tool.run(name, "out.bin", *options)
        assert (r.code, r.err) == (0, "")
        reference_out = r.out
        made = {f: tool.read(f) for f in tool.files() if f not in (name, "six.pal")}
        for f in made:
            (tool.folder / f).unlink()
    tool.write(name, picture)
    r = tool.run(name, "out.bin", *options)
    assert (r.code, r.err) == (0, err)
    if made is not None:
        # The same lines but the input's size, which the transparency chunk or channel adds to.
        assert reference_out.startswith(f"len={len(opaque):08x}\n")
        assert r.out == f"len={len(picture):08x}\n" + reference_out.split("\n", 1)[1]
        assert {f: tool.read(f) for f in tool.files() if f not in (name, "six.pal")} == made


def test_no_warning_for_a_32_bit_bmp(tool):
    """A BMP's fourth byte is no alpha here."""
    tool.write("c32.bmp", INPUTS["c32.bmp"])
    for options in ([], ["-b8"]):
        r = tool.run("c32.bmp", "out.bin", *options)
        assert (r.code, r.err) == (0, "")


# A 1024-byte palette file whose last entries are padding (0, 0, 0, 0) while the job maps onto
# all of them: the pixels mapped there are counted. The job's stdout and bytes stand.
PAD_COLOURS = [(k * 16, 255 - k * 9, 60 + k * 5) for k in range(16)]
PAD_PICTURE = np.array([[(5, 5, 5), (0, 0, 0), (16, 246, 65), (30, 30, 30)],
                        [(250, 120, 140), (2, 1, 0), (160, 165, 110), (12, 0, 9)]], np.uint8)


def palette_table(colours):
    return bytes(v for r, g, b in colours for v in (b, g, r, 0)).ljust(1024, b"\0")


def nearest_indices(rgb, entries):
    pal = np.array(entries, dtype=np.int64)
    d = ((rgb.reshape(-1, 1, 3).astype(np.int64) - pal[None]) ** 2).sum(-1)
    return d.argmin(1)  # ties to the lowest index


@pytest.mark.parametrize("file,colours,mode,padding", [
    ("pad16.bin", PAD_COLOURS, "-b8", 16),
    ("pad16.bin", PAD_COLOURS, "-b4", None),  # -b4 maps onto the first 16 alone
    ("pad4.bin", PAD_COLOURS[:4], "-b4", 4),
    ("full.bin", [(k, 255 - k, 7) for k in range(256)], "-b8", None),
    # One black entry at the end may be a colour of the palette: no padding.
    ("pad1.bin", [(k + 1, 255 - k, 7) for k in range(255)], "-b8", None),
], ids=["b8-16-colours", "b4-16-colours", "b4-4-colours", "no-padding", "one-black-entry"])
def test_pixels_on_the_padding_of_a_1024_byte_palette_are_warned_of(tool, file, colours, mode,
                                                                     padding):
    table = palette_table(colours)
    tool.write(file, table)
    Image.fromarray(PAD_PICTURE).save(tool.folder / "pic.png")
    entries = [(table[4 * k + 2], table[4 * k + 1], table[4 * k]) for k in range(256)]
    used = entries[:16] if mode == "-b4" else entries
    idx = nearest_indices(PAD_PICTURE, used)
    inexact = sum(tuple(p) not in used for p in PAD_PICTURE.reshape(-1, 3).tolist())
    r = tool.run("pic.png", "out.bin", mode, f"--palette={file}")
    size = (tool.folder / "pic.png").stat().st_size
    newlen = idx.size if mode == "-b8" else (idx.size + 1) // 2
    assert r.code == 0
    assert r.out == (f"len={size:08x}\nPalette '{file}': {len(used)} colours, {inexact} pixels not "
                     f"exact\nnewlen={newlen:08x}\n")
    expected = idx.astype(np.uint8).tobytes() if mode == "-b8" else bytes(
        int(a) + 16 * int(b) for a, b in zip(idx[0::2], idx[1::2]))
    assert tool.read("out.bin") == expected
    if padding is None:
        assert r.err == ""
        return
    on_padding = int((idx >= padding).sum())
    assert on_padding > 0
    assert r.err == (f"Warning: entries {padding} to 255 of '{file}' are padding (0, 0, 0, 0, as "
                     f"a palette file of fewer colours ends), and {on_padding} pixels were mapped "
                     "onto them: give the palette as a JASC-PAL or GIMP file of its own colours\n")
