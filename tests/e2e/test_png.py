"""PNG inputs end to end: each PNG gives the bytes its BMP twin gives (palette file included),
or, where no BMP holds the same data, the bytes computed here from Pillow's reading of the
file or from the samples the fixture script encoded; and damaged or oversized PNGs are refused
with one line, leaving any existing output alone. The fixtures come from
tests/fixtures/make_png_fixtures.py."""
import importlib.util
import struct
import zlib
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

from conftest import ON_WINE
from test_images import lines, packed_4bit, rgb332

FIXTURES = Path(__file__).resolve().parent.parent / "fixtures" / "png"
W, H = 19, 11

_spec = importlib.util.spec_from_file_location(
    "make_png_fixtures", FIXTURES.parent / "make_png_fixtures.py")
make_png_fixtures = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(make_png_fixtures)
SAMPLES16 = make_png_fixtures.rgb16_samples()  # what the 16-bit fixtures hold


def fixture(name):
    return (FIXTURES / name).read_bytes()


def rgb565(pixels):
    pixels = pixels.astype(np.uint16)
    r, g, b = pixels[..., 0], pixels[..., 1], pixels[..., 2]
    return ((r >> 3) << 11 | (g >> 2) << 5 | b >> 3).astype("<u2").tobytes()


def table_of(colours):
    """The 1024-byte colour table of a list of (r, g, b): blue, green, red, 0; zeros after."""
    table = bytearray(1024)
    for k, (r, g, b) in enumerate(colours):
        table[4 * k: 4 * k + 3] = bytes((b, g, r))
    return bytes(table)


def png_indices(name):
    """The indices of a palette PNG as Pillow reads them, and its palette."""
    img = Image.open(FIXTURES / name)
    assert img.mode == "P"
    pal = img.getpalette()
    plte = [c for k, c in make_png_fixtures.chunks(FIXTURES / name) if k == "PLTE"][0]
    entries = len(plte) // 3
    return np.asarray(img, dtype=np.uint8), [tuple(pal[3 * k: 3 * k + 3]) for k in range(entries)]


def grey_levels(name):
    """The stored levels of a low-depth grey PNG (Pillow scales them to 0..255)."""
    depth = make_png_fixtures.ihdr(FIXTURES / name)[0]
    top = (1 << depth) - 1
    grey = Image.open(FIXTURES / name).convert("L")  # a 1-bit one opens as black and white
    return np.asarray(grey, dtype=np.uint16) * top // 255, top


def run_png(tool, name, *options, out="out.bin", as_name="pic.png"):
    data = fixture(name)
    tool.write(as_name, data)
    return tool.run(as_name, out, *options), data


# The PNG and its twin, and the options under which each reads at the twin's own bit count.
TWINS = [
    ("p2.png", "p2.im4.bmp", []),
    ("p2_trns.png", "p2.im4.bmp", []),
    ("p4.png", "p4.im4.bmp", []),
    ("p4_trns.png", "p4.im4.bmp", []),
    ("p8.png", "p8.pil8.bmp", []),
    ("p8_trns.png", "p8.pil8.bmp", []),
    ("g8.png", "g8.im8.bmp", []),
    ("rgb8.png", "rgb8.pil24.bmp", []),
    ("rgb8.png", "rgb8.im24.bmp", []),
    ("rgb8_interlaced.png", "rgb8.pil24.bmp", []),
    ("rgb8_gama.png", "rgb8.pil24.bmp", []),
    ("rgba8.png", "rgba8.pil32.bmp", []),
    ("rgb8.png", "rgb8.pil24.bmp", ["-b24"]),
    ("rgb8.png", "rgb8.im24.bmp", ["-t", "-a8000"]),
    ("rgba8.png", "rgba8.pil32.bmp", ["-b32"]),
    ("rgba8.png", "rgba8.pil32.bmp", ["-B32"]),
] + [(png, bmp, options)
     for png, bmp in [("p8.png", "p8.pil8.bmp"), ("p8_trns.png", "p8.pil8.bmp"),
                      ("g8.png", "g8.im8.bmp")]
     for options in (["-b8"], ["-b4"], ["-b8", "-332"], ["-b8", "-7"], ["-b8", "-m8", "-r1"],
                     ["-b8", "-m8"], ["-t"], ["-b8", "-t", "-a10"])]


@pytest.mark.parametrize("png,bmp,options", TWINS,
                         ids=[f"{p}-{b}-{''.join(o)}" for p, b, o in TWINS])
def test_a_png_gives_what_its_bmp_twin_gives(tool, png, bmp, options):
    tool.write("pic.bmp", fixture(bmp))
    r_bmp = tool.run("pic.bmp", "bmp.bin", *options)
    r_png, data = run_png(tool, png, *options, out="png.bin")
    if options == ["-b4"] and png.startswith(("p8", "g8")):
        # Indices above 15: both twins refuse at the same pixel, and make nothing.
        assert (r_bmp.code, r_png.code) == (1, 1)
        assert r_bmp.out.splitlines()[-1].startswith("Index above 15 in 'pic.bmp' at x=")
        assert r_png.out.splitlines()[-1] == \
            r_bmp.out.splitlines()[-1].replace("'pic.bmp'", "'pic.png'")
        assert tool.files() == ["pic.bmp", "pic.png"]
        return
    assert r_bmp.code == 0
    assert r_png.code == 0
    newlen = r_bmp.out.splitlines()[-1]
    assert r_png.out.splitlines() == r_bmp.out.splitlines()[:-2] + [f"len={len(data):08x}",
                                                                    newlen]
    made = [f for f in tool.files() if f.startswith("bmp.")]
    assert made and [f.replace("bmp.", "png.", 1) for f in made] == \
        [f for f in tool.files() if f.startswith("png.")]
    for f in made:
        assert tool.read(f.replace("bmp.", "png.", 1)) == tool.read(f), f


@pytest.mark.parametrize("name", ["p1.png", "p1_trns.png", "p2.png", "p4.png",
                                  "p4_interlaced.png"])
def test_low_depth_palette_images_pack_their_indices(tool, name):
    # 209 pixels: the last one sits alone in the low nibble of byte 104.
    idx, colours = png_indices(name)
    r, data = run_png(tool, name)
    assert (r.code, r.out) == (0, lines(len(data), 105))
    assert tool.read("out.bin") == packed_4bit(idx)
    assert tool.files() == ["out.bin", "pic.png"]  # no palette file, as for a 4-bit BMP
    # -b8: the indices one a byte, and the palette's colours in the palette file.
    r, _ = run_png(tool, name, "-b8", out="b8.bin")
    assert (r.code, tool.read("b8.bin")) == (0, idx.tobytes())
    assert tool.read("b8.bin.pal.bin") == table_of(colours)
    # -b24: each pixel's palette colour.
    r, _ = run_png(tool, name, "-b24", out="c.bin")
    assert (r.code, tool.read("c.bin")) == (0, rgb565(np.array(colours)[idx]))


@pytest.mark.parametrize("name", ["g1.png", "g2.png", "g4.png"])
def test_low_depth_grey_images_are_indices_with_a_grey_table(tool, name):
    levels, top = grey_levels(name)
    r, data = run_png(tool, name)
    assert (r.code, r.out) == (0, lines(len(data), 105))
    assert tool.read("out.bin") == packed_4bit(levels)
    r, _ = run_png(tool, name, "-b8", "-332", out="b8.bin")
    grey = [(v * 255 // top,) * 3 for v in range(top + 1)]
    assert r.code == 0
    assert tool.read("b8.bin") == rgb332(np.array(grey, dtype=np.uint8)[levels])
    assert tool.read("b8.bin.pal.bin") == table_of(grey)


def test_16_bit_grey_reads_its_high_byte_as_256_levels(tool):
    high = (SAMPLES16[..., 0] >> 8).astype(np.uint8)
    r, data = run_png(tool, "g16.png")
    assert (r.code, r.out) == (0, lines(len(data), W * H))
    assert tool.read("out.bin") == high.tobytes()
    assert tool.read("out.bin.pal.bin") == table_of([(v, v, v) for v in range(256)])
    r, _ = run_png(tool, "g16.png", "-B32", out="raw.bin")
    assert (r.code, tool.read("raw.bin")) == (0, np.stack([high] * 3 + [np.full_like(high, 255)],
                                                          axis=-1).tobytes())


@pytest.mark.parametrize("name,channels", [
    ("rgb16.png", [0, 1, 2, None]),
    ("rgba16.png", [0, 1, 2, 3]),
    ("ga16.png", [0, 0, 0, 3]),
])
def test_16_bit_colour_images_use_the_high_byte_of_each_sample(tool, name, channels):
    high = (SAMPLES16 >> 8).astype(np.uint8)
    rgb = high[..., channels[:3]]
    r, data = run_png(tool, name)
    assert (r.code, r.out) == (0, lines(len(data), 2 * W * H))
    assert tool.read("out.bin") == rgb565(rgb)
    alpha = high[..., 3] if channels[3] is not None else np.full((H, W), 255, np.uint8)
    r, _ = run_png(tool, name, "-B32", out="raw.bin")
    assert r.code == 0
    assert tool.read("raw.bin") == np.dstack([rgb[..., ::-1], alpha]).tobytes()


def test_grey_with_alpha_at_8_bits(tool):
    la = np.asarray(Image.open(FIXTURES / "ga8.png"))
    r, _ = run_png(tool, "ga8.png", "-b32")
    assert (r.code, tool.read("out.bin")) == (0, rgb565(np.dstack([la[..., 0]] * 3)))
    r, _ = run_png(tool, "ga8.png", "-B32", out="raw.bin")
    assert tool.read("raw.bin") == np.dstack([la[..., 0]] * 3 + [la[..., 1]]).tobytes()


@pytest.mark.parametrize("name", ["p1_trns.png", "p2_trns.png", "p8_trns.png", "p8.png",
                                  "g8.png", "p4_interlaced.png"])
def test_raw_32_of_an_index_image_takes_alpha_from_trns(tool, name):
    rgba = np.asarray(Image.open(FIXTURES / name).convert("RGBA"))
    r, data = run_png(tool, name, "-B32")
    assert (r.code, r.out) == (0, lines(len(data), 4 * W * H))
    assert tool.read("out.bin") == rgba[..., [2, 1, 0, 3]].tobytes()
    assert tool.files() == ["out.bin", "pic.png"]


def first_appearance(name):
    """Exact indexing done here: each colour's index in order of first appearance."""
    pixels = np.asarray(Image.open(FIXTURES / name).convert("RGB")).reshape(-1, 3)
    order = {}
    idx = [order.setdefault(tuple(p), len(order)) for p in pixels.tolist()]
    return np.array(idx, dtype=np.uint8), list(order)


@pytest.mark.parametrize("name,options", [
    ("colours12.png", ["-b8"]), ("colours40.png", ["-b8"]), ("colours12.png", ["-b4"]),
    ("colours40.png", ["-b8", "-332"]), ("colours12.png", ["-b8", "-m8"]),
    ("rgba8.png", ["-b8"]),
])
def test_exact_indexing_numbers_colours_in_order_of_first_appearance(tool, name, options):
    idx, colours = first_appearance(name)
    r, data = run_png(tool, name, *options)
    assert r.code == 0
    if "-b4" in options:
        # The palette pixport made is written for -b4 too.
        assert tool.read("out.bin") == packed_4bit(idx)
        assert tool.read("out.bin.pal.bin") == table_of(colours)
        assert tool.files() == ["out.bin", "out.bin.pal.bin", "pic.png"]
        return
    if "-m8" in options:
        # Tiles cut from the indices; the map file names the palette file.
        tile = idx.reshape(H, W)[:8, :8]
        assert tool.read("out.bin") == tile.tobytes() + idx.reshape(H, W)[:8, 8:16].tobytes()
        assert tool.read("out.map.pal.bin") == table_of(colours)
        return
    assert r.out == lines(len(data), W * H)
    if "-332" in options:
        # Each pixel's own colour as RGB332: the bytes are colours, so no palette file.
        assert tool.read("out.bin") == rgb332(np.array(colours, dtype=np.uint8)[idx])
        assert tool.files() == ["out.bin", "pic.png"]
        return
    assert tool.read("out.bin") == idx.tobytes()
    assert tool.read("out.bin.pal.bin") == table_of(colours)


# More colours than the mode numbers are reduced now (test_colour.py), not refused.
@pytest.mark.parametrize("name,options,line", [
    ("colours40.png", ["-b4", "-m8"],
     "Tiles need 8-bit indices, and -b4 packs two pixels a byte: write -b8 -m8"),
    ("p8.png", ["-b8", "-B32"], "Unsupported PNG 'pic.png': -B32 together with a pixel mode"),
])
def test_refused_modes(tool, name, options, line):
    data = fixture(name)
    tool.write("pic.png", data)
    tool.write("out.bin", b"keep")
    r = tool.run("pic.png", "out.bin", *options)
    assert (r.code, r.out) == (1, f"len={len(data):08x}\n{line}\n")
    assert tool.files() == ["out.bin", "pic.png"] and tool.read("out.bin") == b"keep"


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def split_chunks(data):
    pos, out = 8, []
    while pos < len(data):
        length, = struct.unpack_from(">I", data, pos)
        out.append(data[pos: pos + 12 + length])
        pos += 12 + length
    return out


def damaged(how):
    data = fixture("p8.png")
    parts = split_chunks(data)
    kinds = [p[4:8] for p in parts]
    sig = data[:8]
    if how == "flipped CRC byte":
        i = kinds.index(b"IDAT")
        p = bytearray(parts[i])
        p[-1] ^= 0x01
        parts[i] = bytes(p)
    elif how == "cut IDAT":
        i = kinds.index(b"IDAT")
        return sig + b"".join(parts[:i]) + parts[i][:len(parts[i]) // 2]
    elif how == "bad zlib data":
        i = kinds.index(b"IDAT")
        body = bytearray(parts[i][8:-4])
        body[0] ^= 0xFF  # the zlib header
        parts[i] = chunk(b"IDAT", bytes(body))
    elif how == "no IDAT":
        parts = [p for p in parts if p[4:8] != b"IDAT"]
    elif how == "no IHDR":
        parts = parts[1:]
    elif how == "PLTE after IDAT":
        i, j = kinds.index(b"PLTE"), kinds.index(b"IDAT")
        parts[i], parts[j] = parts[j], parts[i]
    elif how == "signature only":
        return sig
    return sig + b"".join(parts)


def ihdr_png(width, height, colour_type=2, depth=8, rows=4):
    """A PNG whose IHDR claims `width` x `height`, with a few rows of zeros as its IDAT."""
    row = 1 + (width * {0: 1, 2: 3, 3: 1, 6: 4}[colour_type] * depth + 7) // 8
    idat = zlib.compress(bytes(row * rows), 9)
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) +
            chunk(b"IEND", b""))


BAD = "Bad PNG 'pic.png': "


@pytest.mark.parametrize("how", ["flipped CRC byte", "cut IDAT", "bad zlib data", "no IDAT",
                                 "PLTE after IDAT", "signature only", "no IHDR"])
def test_damaged_pngs_are_refused_in_the_decoders_words(tool, how):
    data = damaged(how)
    tool.write("pic.png", data)
    tool.write("out.bin", b"keep")
    r = tool.run("pic.png", "out.bin")
    assert r.code == 1
    head, line = r.out.splitlines()
    assert head == f"len={len(data):08x}"
    assert line.startswith(BAD) and len(line) > len(BAD), line
    assert tool.files() == ["out.bin", "pic.png"] and tool.read("out.bin") == b"keep"


@pytest.mark.parametrize("name,data,options,line", [
    ("width 0", ihdr_png(0, 8), [], "Unsupported PNG 'pic.png'"),
    ("height 0", ihdr_png(8, 0), [], "Unsupported PNG 'pic.png'"),
    ("70000 wide", ihdr_png(70000, 2), [], "Unsupported PNG 'pic.png'"),
    ("70000 high", ihdr_png(2, 70000), ["-b8"], "Unsupported PNG 'pic.png'"),
    ("65535 x 65535 RGB", ihdr_png(65535, 65535), [],
     "Too large PNG 'pic.png': 65535 x 65535 pixels need 8589672450 bytes beside the file, "
     "{free} are free"),
    ("65535 x 65535 grey, 1 bit", ihdr_png(65535, 65535, 0, 1), [],
     "Too large PNG 'pic.png': 65535 x 65535 pixels need 2147418113 bytes beside the file, "
     "{free} are free"),
    ("65535 x 65535 raw 32", ihdr_png(65535, 65535, 6), ["-B32"],
     "Too large PNG 'pic.png': 65535 x 65535 pixels need 17179344900 bytes beside the file, "
     "{free} are free"),
])
def test_sizes_refused_before_decoding(tool, name, data, options, line):
    # The Windows build bounds WIC's own copy of the picture first (rows of 4-byte multiples).
    wic = {"65535 x 65535 RGB": 12884705280, "65535 x 65535 raw 32": 17179344900}
    if ON_WINE and name in wic:
        line = (f"Too large PNG 'pic.png': 65535 x 65535 pixels need {wic[name]} bytes in the "
                "decoder, at most 1073741824 are allowed")
    assert len(data) < 4096
    tool.write("pic.png", data)
    tool.write("out.bin", b"keep")
    r = tool.run("pic.png", "out.bin", *options)
    free = (1 << 30) - (len(data) + 63) // 64 * 64
    assert (r.code, r.out) == (1, f"len={len(data):08x}\n{line.format(free=free)}\n")
    assert tool.files() == ["out.bin", "pic.png"] and tool.read("out.bin") == b"keep"


@pytest.mark.parametrize("as_name,options,image", [
    ("PIC.PNG", [], True), ("pic.PnG", [], True), ("pic.bmp", [], True),
    ("pic.bin", ["-b24"], True), ("pic.raw", [], False),
])
def test_the_content_tells_a_png_when_image_work_is_asked(tool, as_name, options, image):
    # A name ending in png (any case) asks for automatic image mode as bmp does; whatever the
    # name, image work reads a PNG as a PNG. Without image work the file is raw bytes.
    data = fixture("rgb8.png")
    r, _ = run_png(tool, "rgb8.png", *options, as_name=as_name)
    assert r.code == 0
    if image:
        assert r.out == lines(len(data), 2 * W * H)
        assert tool.read("out.bin") == rgb565(np.asarray(Image.open(FIXTURES / "rgb8.png")))
    else:
        assert r.out == lines(len(data), len(data))
        assert tool.read("out.bin") == data


def test_skip_and_chop_do_not_apply_to_a_png(tool):
    r, data = run_png(tool, "p8.png", "-s10", "-c4")
    assert r.code == 0
    assert r.out == "Skp=00000010\nChp=00000004\n" + lines(len(data), W * H)
    assert tool.read("out.bin") == png_indices("p8.png")[0].tobytes()


def test_a_bmp_named_png_is_read_as_a_bmp(tool):
    data = fixture("rgb8.pil24.bmp")
    tool.write("pic.png", data)
    r = tool.run("pic.png", "out.bin")
    assert (r.code, r.out) == (0, lines(len(data), 2 * W * H))
    assert tool.read("out.bin") == rgb565(np.asarray(Image.open(FIXTURES / "rgb8.png")))


def test_a_file_of_no_format_read_named_png(tool):
    tool.write("pic.png", b"II*\0" + bytes(42))
    r = tool.run("pic.png", "out.bin")
    assert (r.code, r.out) == (1, "len=0000002e\nNot a BMP, PNG, JPEG or GIF 'pic.png'\n")
    assert tool.files() == ["pic.png"]
