"""--preview=FILE: a PNG of what the device shows, made from the bytes written or sent. The
expected colours are worked out here from Pillow's reading of the input; the PNG is read back
with Pillow. Also the long options themselves: their warnings and their order."""
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

FIXTURES = Path(__file__).resolve().parent.parent / "fixtures" / "bmp"
PALETTE = bytes((i * 5 + c * 70) & 255 for i in range(256) for c in range(3))  # RGB triples


def widen565(rgb):
    """RGB565 and back: each channel's kept bits repeated into its low bits."""
    r, g, b = (rgb[..., k].astype(np.uint16) for k in range(3))
    r, g, b = r >> 3, g >> 2, b >> 3
    return np.stack([r << 3 | r >> 2, g << 2 | g >> 4, b << 3 | b >> 2], -1).astype(np.uint8)


def widen332(rgb):
    r, g, b = (rgb[..., k].astype(np.uint16) for k in range(3))
    r, g, b = r >> 5, g >> 5, b >> 6
    return np.stack([r << 5 | r << 2 | r >> 1, g << 5 | g << 2 | g >> 1, b * 0x55],
                    -1).astype(np.uint8)


def fixture_rgb(name):
    return np.asarray(Image.open(FIXTURES / name).convert("RGB"))


def paletted(tool, name, idx):
    """Saves a top-down array of indices as an 8-bit BMP with PALETTE (Pillow)."""
    img = Image.fromarray(np.ascontiguousarray(idx, dtype=np.uint8), "P")
    img.putpalette(PALETTE)
    img.save(tool.folder / name, format="BMP")
    return np.asarray(img.convert("RGB"))


def through_palette(idx):
    return np.frombuffer(PALETTE, np.uint8).reshape(256, 3)[idx]


def read_png(tool, name):
    img = Image.open(tool.folder / name)
    assert img.format == "PNG"
    return img


# Each case: (id, options, input maker). A maker writes "pic.bmp" into the folder and gives the
# RGB picture the device shows, and the PNG mode and palette size the preview must have.
def rgb565_24(tool):
    tool.write("pic.bmp", (FIXTURES / "a_pil_24.bmp").read_bytes())
    return widen565(fixture_rgb("a_pil_24.bmp")), "RGB", None


def rgb565_32_topdown(tool):
    tool.write("pic.bmp", (FIXTURES / "a_im_v5_32_topdown.bmp").read_bytes())
    return widen565(fixture_rgb("a_im_v5_32_topdown.bmp")), "RGB", None


def rgb332(tool):
    rgb = paletted(tool, "pic.bmp", np.arange(7 * 5).reshape(5, 7) * 7 % 256)
    return widen332(rgb), "RGB", None


def indices8(tool):
    rgb = paletted(tool, "pic.bmp", np.arange(9 * 4).reshape(4, 9) * 7 % 256)
    return rgb, "P", 256


def indices4(tool):
    # An odd width: the device's pairs run on across rows.
    rgb = paletted(tool, "pic.bmp", np.arange(5 * 3).reshape(3, 5) % 16)
    return rgb, "P", 16


def raw32(tool):
    tool.write("pic.bmp", (FIXTURES / "a_pil_32.bmp").read_bytes())
    return fixture_rgb("a_pil_32.bmp"), "RGB", None


def tiles_128_wrapped(tool):
    # 17 x 16 distinct tiles: indices from 256 on keep their low 8 bits in the one-byte map, so
    # tile 256 shows tile 0, and so on.
    cols, rows = 17, 16
    rng = np.random.default_rng(7)
    kinds = rng.integers(0, 256, (cols * rows, 8, 8), dtype=np.uint8)
    img = np.zeros((rows * 8, cols * 8), np.uint8)
    shown = np.zeros_like(img)
    for n in range(cols * rows):
        r, c = divmod(n, cols)
        img[8 * r:8 * r + 8, 8 * c:8 * c + 8] = kinds[n]
        shown[8 * r:8 * r + 8, 8 * c:8 * c + 8] = kinds[n & 0xFF]
    assert not np.array_equal(img, shown)
    paletted(tool, "pic.bmp", img)
    return through_palette(shown), "P", 256


def tiles_and_map(tool):
    # 21 x 13 pixels: the whole tiles are the top-left 16 x 8; repeated tiles share an index.
    rng = np.random.default_rng(3)
    img = rng.integers(0, 4, (13, 21), dtype=np.uint8)
    img[0:8, 8:16] = img[0:8, 0:8]
    paletted(tool, "pic.bmp", img)
    return through_palette(img[:8, :16]), "P", 256


def tiles_332(tool):
    img = (np.arange(16 * 8).reshape(8, 16) * 3 % 256).astype(np.uint8)
    rgb = paletted(tool, "pic.bmp", img)
    return widen332(rgb), "RGB", None


WRAP_WARNING = ("Warning: 272 tiles; the 128x128 map holds one byte per tile, so indices from "
                "256 on wrap to their low 8 bits\n")

CASES = [
    ("rgb565-24bit", ["-b24"], rgb565_24),
    ("rgb565-32bit-topdown", [], rgb565_32_topdown),
    ("rgb332", ["-b8", "-332"], rgb332),
    ("8bit", ["-b8"], indices8),
    ("4bit-odd-width", ["-b4"], indices4),
    ("B32", ["-B32"], raw32),
    ("tiles-7-wrapped", ["-b8", "-7"], tiles_128_wrapped, WRAP_WARNING),
    ("tiles-m8", ["-b8", "-m8", "-r1"], tiles_and_map,
     "Warning: 'pic.bmp' is 21 x 13 pixels: its last 5 columns and 5 rows of pixels are in no "
     "tile (tiles are 8 x 8)\n"),
    ("tiles-7-rgb332", ["-b8", "-332", "-7"], tiles_332),
    # What an upload sends, and a listing's bytes, show the same way.
    ("frame-rgb565", ["-b24", "--frame=f.bin"], rgb565_24),
    ("listing-8bit", ["-b8", "-t"], indices8),
]


@pytest.mark.parametrize("options,make,err", [(c[1], c[2], c[3] if len(c) > 3 else "")
                                              for c in CASES], ids=[c[0] for c in CASES])
def test_preview_colours(tool, options, make, err):
    expected, mode, colours = make(tool)
    r = tool.run("pic.bmp", "out.bin", *options, "--preview=view.png")
    assert (r.code, r.err) == (0, err)
    img = read_png(tool, "view.png")
    assert img.mode == mode
    if colours is not None:
        assert len(img.getpalette()) == 3 * colours
    assert img.size == (expected.shape[1], expected.shape[0])
    np.testing.assert_array_equal(np.asarray(img.convert("RGB")), expected)


def test_preview_replaces_a_file_and_leaves_no_temp(tool):
    rgb565_24(tool)
    tool.write("view.png", b"old")
    r = tool.run("pic.bmp", "out.bin", "--preview=view.png")
    assert r.code == 0
    assert read_png(tool, "view.png").size == (13, 7)
    assert tool.files() == ["out.bin", "pic.bmp", "view.png"]


def test_raw_job_has_nothing_to_show(tool):
    tool.write("in.raw", bytes(range(64)))
    r = tool.run("in.raw", "out.bin", "--preview=view.png")
    assert r.code == 0
    assert r.out == "len=00000040\nnewlen=00000040\n"
    assert r.err == "Warning: the output is not a picture; no preview written to 'view.png'\n"
    assert tool.files() == ["in.raw", "out.bin"]


def test_failed_job_writes_no_preview(tool):
    r = tool.run("missing.bmp", "out.bin", "--preview=view.png")
    assert (r.code, r.out) == (1, "Can't Load 'missing.bmp'\n")
    tool.write("pic.bmp", b"BM" + bytes(100))
    r = tool.run("pic.bmp", "out.bin", "--preview=view.png")
    assert r.code == 1 and r.out.startswith("len=")
    # An output that cannot be written fails the job before the preview.
    rgb565_24(tool)
    r = tool.run("pic.bmp", "nodir/out.bin", "--preview=view.png")
    assert r.code == 1 and r.out.endswith("Can't Save 'nodir/out.bin'\n")
    assert tool.files() == ["pic.bmp"]


def test_preview_that_cannot_be_saved(tool):
    indices8(tool)
    r = tool.run("pic.bmp", "out.bin", "-b8", "--preview=nodir/view.png")
    assert r.code == 1
    assert r.out == "len=00000466\nnewlen=00000024\nCan't Save 'nodir/view.png'\n"
    # The preview is one of the job's files: without it none is put in place.
    assert tool.files() == ["pic.bmp"]


def test_long_options_warnings_and_order(tool):
    rgb565_24(tool)
    # (--preview without its value is refused: test_mistakes.py.)
    r = tool.run("pic.bmp", "out.bin", "--preview=a.png", "--colour", "-b24", "--bogus",
                 "--preview=b.png", "--dither=1")
    assert r.code == 0
    note = ("(long options: --preview=FILE, --frame=FILE, --dither[=diffusion|ordered], "
            "--dither-strength=N, --colors=N, --palette=FILE, --transparent=HEX, --frames=WxH, "
            "--json=FILE, --watch)")
    assert r.err == ("Warning: unknown option '--colour' ignored; did you mean --colors=?\n"
                     f"Warning: unknown option '--bogus' ignored {note}\n"
                     "Warning: unknown option '--dither=1' ignored; did you mean --dither?\n")
    # The one further left wins, as for the single-dash options.
    assert tool.files() == ["a.png", "out.bin", "pic.bmp"]
