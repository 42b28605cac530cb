"""--dither: ordered dithering before RGB565 and RGB332 drop low bits. The expected bytes come
from numpy, with x and y the pixel's place in the device's picture (row 0 at the top)."""
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

FIXTURES = Path(__file__).resolve().parent.parent / "fixtures" / "bmp"
M = np.array([[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]], dtype=np.uint16)


def dither(rgb, shifts):
    """Each channel: min(255, v + ((M[y % 4][x % 4] << s) >> 4)), then its s low bits dropped."""
    h, w, _ = rgb.shape
    m = M[np.arange(h)[:, None] % 4, np.arange(w)[None, :] % 4]
    return [np.minimum(255, rgb[..., k].astype(np.uint16) + ((m << s) >> 4)) >> s
            for k, s in enumerate(shifts)]


def rgb565(rgb):
    r, g, b = dither(rgb, (3, 2, 3))
    return (r << 11 | g << 5 | b).astype("<u2").tobytes()


def rgb332(rgb):
    r, g, b = dither(rgb, (5, 5, 6))
    return (r << 5 | g << 2 | b).astype(np.uint8).tobytes()


def gradient(w, h):
    x = np.arange(w)[None, :]
    y = np.arange(h)[:, None]
    return np.stack([np.broadcast_to(x * 255 // (w - 1), (h, w)),
                     np.broadcast_to(y * 255 // (h - 1), (h, w)),
                     (x * 7 + y * 13) % 256], -1).astype(np.uint8)


def save_rgb(tool, rgb, mode="RGB"):
    img = Image.fromarray(rgb, "RGB")
    if mode == "RGBA":
        img = img.convert("RGBA")
    img.save(tool.folder / "pic.bmp", format="BMP")
    return rgb


def save_paletted(tool, idx, colours):
    img = Image.fromarray(idx.astype(np.uint8), "P")
    img.putpalette(colours.astype(np.uint8).tobytes())
    img.save(tool.folder / "pic.bmp", format="BMP")
    return np.asarray(img.convert("RGB"))


# Each case: (id, options, maker giving the device's picture as RGB, expected bytes from it).
# Heights that are not a multiple of 4 tell a bottom-up file's stored row from the device's.
CASES = [
    ("rgb565-24bit", ["-b24"], lambda t: save_rgb(t, gradient(16, 6)), rgb565),
    ("rgb565-32bit", ["-b32"], lambda t: save_rgb(t, gradient(9, 7), "RGBA"), rgb565),
    ("rgb565-topdown", [], lambda t: t.write("pic.bmp", (FIXTURES / "a_im_bmp3_24_topdown.bmp")
                                             .read_bytes()) and np.asarray(
        Image.open(FIXTURES / "a_im_bmp3_24_topdown.bmp").convert("RGB")), rgb565),
    ("rgb332", ["-b8", "-332"],
     lambda t: save_paletted(t, np.arange(11 * 6).reshape(6, 11) % 64,
                             gradient(16, 16).reshape(256, 3)), rgb332),
]


@pytest.mark.parametrize("options,make,expected", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_dithered_bytes(tool, options, make, expected):
    rgb = make(tool)
    r = tool.run("pic.bmp", "out.bin", *options, "--dither")
    assert (r.code, r.err) == (0, "")
    want = expected(rgb)
    assert tool.read("out.bin") == want
    # Without --dither the bytes are the plain reduction, which the gradient makes differ.
    r = tool.run("pic.bmp", "plain.bin", *options)
    assert r.code == 0 and tool.read("plain.bin") != want


def save_png(tool, img):
    img.save(tool.folder / "pic.png", format="PNG")
    return np.asarray(img.convert("RGB"))


def paletted(idx, colours):
    img = Image.fromarray(idx.astype(np.uint8), "P")
    img.putpalette(colours.astype(np.uint8).tobytes())
    return img


# A PNG is converted as its rows are decoded: the same dither, in every way a PNG reaches
# RGB565 or RGB332.
PNG_CASES = [
    ("rgb565-rgb", ["-b24"], lambda t: save_png(t, Image.fromarray(gradient(16, 6), "RGB"))),
    ("rgb565-rgba-auto", [],
     lambda t: save_png(t, Image.fromarray(gradient(9, 7), "RGB").convert("RGBA"))),
    ("rgb565-palette", ["-b24"],
     lambda t: save_png(t, paletted(np.arange(11 * 6).reshape(6, 11) % 64,
                                    gradient(16, 16).reshape(256, 3)))),
    ("rgb332-palette", ["-b8", "-332"],
     lambda t: save_png(t, paletted(np.arange(11 * 6).reshape(6, 11) % 64,
                                    gradient(16, 16).reshape(256, 3)))),
    ("rgb332-exact-indexing", ["-b8", "-332"],
     lambda t: save_png(t, Image.fromarray(np.ascontiguousarray(gradient(16, 16)[:6, :11]),
                                           "RGB"))),
]


@pytest.mark.parametrize("options,make", [c[1:] for c in PNG_CASES],
                         ids=[c[0] for c in PNG_CASES])
def test_dithered_bytes_from_png(tool, options, make):
    rgb = make(tool)
    r = tool.run("pic.png", "out.bin", *options, "--dither")
    assert (r.code, r.err) == (0, "")
    expected = rgb332 if "-332" in options else rgb565
    assert tool.read("out.bin") == expected(rgb)
    r = tool.run("pic.png", "plain.bin", *options)
    assert r.code == 0 and tool.read("plain.bin") != expected(rgb)


def test_one_index_dithers_by_place(tool):
    # Every pixel has index 1; its colour's dropped bits make neighbours differ.
    colours = np.zeros((256, 3), np.uint8)
    colours[1] = (0x70, 0x50, 0x30)
    rgb = save_paletted(tool, np.ones((4, 4), np.uint8), colours)
    r = tool.run("pic.bmp", "out.bin", "-b8", "-332", "--dither")
    assert r.code == 0
    out = tool.read("out.bin")
    assert out == rgb332(rgb) and len(set(out)) > 1


FLAT = [
    # Colours with no bits below what the mode keeps: the dither adds less than one step.
    ("rgb565", (0x40, 0x84, 0xC8)), ("rgb565", (0x60, 0xA0, 0xC0)),
    ("rgb565", (255, 255, 255)), ("rgb565", (0, 0, 0)),
    ("rgb332", (0x60, 0xA0, 0xC0)), ("rgb332", (0xE0, 0x20, 0x40)),
    ("rgb332", (255, 255, 255)), ("rgb332", (0, 0, 0)),
]


@pytest.mark.parametrize("mode,colour", FLAT, ids=[f"{m}-{c}" for m, c in FLAT])
def test_flat_colour_with_zero_low_bits_is_unchanged(tool, mode, colour):
    r8, g8, b8 = colour
    if mode == "rgb565":
        save_rgb(tool, np.broadcast_to(np.array(colour, np.uint8), (6, 9, 3)).copy())
        options = ["-b24"]
        plain = ((r8 >> 3) << 11 | (g8 >> 2) << 5 | b8 >> 3).to_bytes(2, "little") * 54
    else:
        save_paletted(tool, np.full((6, 9), 5), np.tile(np.array(colour, np.uint8), (256, 1)))
        options = ["-b8", "-332"]
        plain = bytes([(r8 >> 5) << 5 | (g8 >> 5) << 2 | b8 >> 6]) * 54
    r = tool.run("pic.bmp", "out.bin", *options, "--dither")
    assert r.code == 0
    assert tool.read("out.bin") == plain


@pytest.mark.parametrize("options", [["-b8"], ["-b4"], ["-B32"], []],
                         ids=["8bit", "4bit", "B32", "raw"])
def test_other_modes_are_unchanged(tool, options):
    name = "pic.bmp" if options else "in.raw"
    # a_pil_8.bmp: indices below 16, which -b4 packs.
    src = "a_pil_8.bmp" if options[:1] in (["-b8"], ["-b4"]) else "a_pil_32.bmp"
    tool.write(name, (FIXTURES / src).read_bytes())
    tool.run(name, "plain.bin", *options)
    r = tool.run(name, "out.bin", *options, "--dither")
    assert r.code == 0
    assert tool.read("out.bin") == tool.read("plain.bin")


def test_preview_shows_the_dithered_result(tool):
    rgb = save_rgb(tool, gradient(16, 6))
    r = tool.run("pic.bmp", "out.bin", "-b24", "--dither", "--preview=view.png")
    assert r.code == 0
    v = np.frombuffer(rgb565(rgb), "<u2").reshape(6, 16).astype(np.uint16)
    red, green, blue = v >> 11, (v >> 5) & 63, v & 31
    want = np.stack([red << 3 | red >> 2, green << 2 | green >> 4, blue << 3 | blue >> 2], -1)
    got = np.asarray(Image.open(tool.folder / "view.png").convert("RGB"))
    np.testing.assert_array_equal(got, want)



# The ordered dither onto a palette: its threshold mask repeats every this many pixels, across
# and down.
ORDERED_PERIOD = 8


def test_ordered_dither_onto_a_palette_repeats_and_fills_in_order(tool):
    """--dither=ordered: a flat grey between black and white is a fixed mix of its nearer entry
    and the other one that repeats every ORDERED_PERIOD pixels across and down; the sparsest mix
    (one pixel in 64) has no shorter period; a grey farther from its nearer entry takes the other
    at every place a nearer grey did, and more, in the share nearest its level (in 64ths); each
    run gives the same bytes."""
    p = ORDERED_PERIOD
    # Black, white, then black again: a 1024-byte palette file (blue, green, red, unused).
    tool.write("two.bin", bytes([0, 0, 0, 0, 255, 255, 255, 0]) + bytes(1016))
    side = 2 * p + 5
    options = ["-b8", "--palette=two.bin", "--dither=ordered", "--dither-strength=100"]
    # Each side of mid-grey, from its entry outwards: (nearer entry's index, greys).
    for nearer, greys in ((0, (4, 16, 60, 100, 127)), (1, (251, 200, 129))):
        before = np.zeros((p, p), bool)
        for grey in greys:
            Image.fromarray(np.full((side, side, 3), grey, np.uint8)).save(tool.folder / "g.png")
            r = tool.run("g.png", "out.bin", *options)
            assert (r.code, r.err) == (0, ""), grey
            out = tool.read("out.bin")
            assert tool.run("g.png", "again.bin", *options).code == 0
            assert tool.read("again.bin") == out, grey
            idx = np.frombuffer(out, np.uint8).reshape(side, side)
            assert set(idx.flat) <= {0, 1}, grey
            np.testing.assert_array_equal(idx[p:], idx[:-p], err_msg=f"grey {grey} down")
            np.testing.assert_array_equal(idx[:, p:], idx[:, :-p], err_msg=f"grey {grey} across")
            other = idx[:p, :p] != nearer
            away = grey if nearer == 0 else 255 - grey
            level = (away * 128 + 255) // 510  # the other entry's share nearest the grey, in 64ths
            assert other.sum() * 64 == level * p * p, grey
            assert (other | ~before).all(), f"grey {grey}: a place went back to the nearer entry"
            if level == 1:
                assert not (idx[p // 2:] == idx[:-(p // 2)]).all(), grey
                assert not (idx[:, p // 2:] == idx[:, :-(p // 2)]).all(), grey
            before = other


# A flat colour that the palette lacks, error diffusion onto that palette, and how near the
# area's mean colour must come to it (in levels, the length of the difference). Each palette
# file holds the listed entries, then the first one again up to 256.
FLAT_LACKED = [
    # A dark violet whose nearest entry, a grey blue, lies far off in green: the error points
    # out of the colour cube (green below 0), and clamped it changed nothing, leaving the whole
    # area grey blue (27 levels off); the near-black entry mixes in.
    ("violet-at-the-cube-face", [(4, 3, 4), (24, 27, 41), (200, 200, 200)], (25, 0, 42), 25),
    # A dark pure blue with red and green both at 0: flat grey blue before (36 levels off).
    ("blue-at-the-cube-face", [(4, 3, 4), (24, 27, 41), (18, 49, 80), (200, 200, 200)],
     (0, 0, 42), 32),
    # A flat dark violet between two entries, 6 levels from the nearer one: the damped error
    # never reached the other entry, so the area was one flat colour 6 levels off.
    ("violet-between-entries", [(0, 0, 0), (31, 0, 42), (11, 1, 50), (200, 200, 200)],
     (25, 0, 42), 4),
    # A near-black green between black and a dark green: 2 levels off before.
    ("dark-green-between-entries", [(0, 0, 0), (0, 27, 0), (0, 56, 28)], (0, 16, 0), 1),
]


@pytest.mark.parametrize("entries,colour,within", [c[1:] for c in FLAT_LACKED],
                         ids=[c[0] for c in FLAT_LACKED])
def test_diffusion_mixes_a_flat_colour_the_palette_lacks(tool, entries, colour, within):
    """--dither=diffusion onto a palette: a flat area of a colour the palette lacks becomes a mix
    of entries whose mean is within `within` levels of the colour, the same on every run."""
    padded = entries + [entries[0]] * (256 - len(entries))
    tool.write("pal.bin", b"".join(bytes((b, g, r, 0)) for r, g, b in padded))
    h, w = 24, 32
    Image.fromarray(np.full((h, w, 3), colour, np.uint8)).save(tool.folder / "flat.png")
    options = ["-b8", "--palette=pal.bin", "--dither=diffusion"]
    r = tool.run("flat.png", "out.bin", *options)
    assert (r.code, r.err) == (0, "")
    idx = np.frombuffer(tool.read("out.bin"), np.uint8).reshape(h, w)
    assert len(np.unique(idx)) >= 2
    mean = np.array(padded, np.float64)[idx].reshape(-1, 3).mean(0)
    assert np.sqrt(((mean - colour) ** 2).sum()) <= within, mean
    assert tool.run("flat.png", "again.bin", *options).code == 0
    assert tool.read("again.bin") == tool.read("out.bin")


# A grey ramp from 0 to 255 reduced to few colours with --dither=diffusion: the mixes reach only
# the levels between the palette's lowest and highest entries, so entries at the means of the
# ramp's end cells left its darkest and lightest 16 columns 24 and 23 levels off (at 4 colours)
# or 8 and 7 (at 8). Each case: (colours, how far the mean of each end's columns may lie from
# the ramp's there).
RAMP_ENDS = [(4, 21), (8, 6)]


@pytest.mark.parametrize("colours,within", RAMP_ENDS, ids=[f"{c}-colours" for c, _ in RAMP_ENDS])
def test_diffusion_reaches_the_ends_of_a_ramp(tool, colours, within):
    h, w = 16, 256
    ramp = np.broadcast_to(np.arange(w, dtype=np.uint8)[None, :, None], (h, w, 3))
    Image.fromarray(np.ascontiguousarray(ramp)).save(tool.folder / "ramp.png")
    r = tool.run("ramp.png", "out.bin", "-b8", f"--colors={colours}", "--dither=diffusion")
    assert (r.code, r.err) == (0, "")
    idx = np.frombuffer(tool.read("out.bin"), np.uint8).reshape(h, w)
    pal = np.frombuffer(tool.read("out.bin.pal.bin"), np.uint8).reshape(256, 4)[:, [2, 1, 0]]
    shown = pal[idx].astype(np.float64)
    for columns in (slice(0, 16), slice(w - 16, w)):
        off = shown[:, columns].mean() - ramp[:, columns].mean()
        assert abs(off) <= within, (columns, off)
