"""--palette=FILE: every form of palette file read by its content (and a broken file of each
refused), the nearest-entry mapping against a brute-force model, remapping of indexed
pictures, the -b4 limits and the refusals; --transparent in each mode and in the preview."""
import struct
import zlib

import numpy as np
import pytest
from PIL import Image

from test_colour import table_of, unpack_4bit

# The palette every form below holds: 6 colours, two of them alike in one channel only.
COLOURS = [(255, 0, 0), (0, 128, 0), (0, 0, 255), (250, 250, 250), (16, 16, 16), (255, 0, 8)]


UTF8_MARK = b"\xef\xbb\xbf"


def jasc(colours, newline="\r\n", version="0100", count=None):
    rows = ["JASC-PAL", version, str(len(colours) if count is None else count)]
    rows += ["%d %d %d" % c for c in colours]
    return (newline.join(rows) + newline).encode()


def gimp(colours):
    rows = ["GIMP Palette", "Name: test", "Columns: 4", "#", "# a comment"]
    rows += ["%3d %3d %3d\tcolour %d" % (*c, k) for k, c in enumerate(colours)]
    return ("\n".join(rows) + "\n").encode()


def indexed_image(tool, name, colours, bits=None):
    """An indexed PNG whose PLTE holds exactly the colours (Pillow's optimize), or with `bits`
    one of 2^bits entries; or an 8-bit BMP whose header counts the colours."""
    img = Image.fromarray(np.arange(len(colours), dtype=np.uint8).reshape(1, -1), "P")
    img.putpalette(bytes(v for c in colours for v in c))
    path = tool.folder / name
    if not name.endswith(".png"):
        img.save(path)
    elif bits is None:
        img.save(path, optimize=True)
    else:
        img.save(path, bits=bits)
    return path.read_bytes()


def colour_image(tool, name, colours):
    """The colours as pixels, each first appearing in list order (and repeated after)."""
    px = np.array(colours + colours[::-1], dtype=np.uint8).reshape(1, -1, 3)
    Image.fromarray(px).save(tool.folder / name)
    return (tool.folder / name).read_bytes()


def picture_of_palette(tool, colours, name="pic.png"):
    """A picture whose pixels are the palette's colours in a shuffled order."""
    rng = np.random.default_rng(1)
    idx = rng.integers(0, len(colours), (5, 7))
    Image.fromarray(np.array(colours, dtype=np.uint8)[idx]).save(tool.folder / name)
    return idx


def png_with_bad_crc(tool):
    data = bytearray(indexed_image(tool, "x.png", COLOURS))
    data[-20] ^= 0xFF  # inside the last chunks before IEND
    return bytes(data)


# Each form, and the entries it gives: the palette's own, or all its table holds.
FORMS = [
    ("jasc.pal", lambda t: jasc(COLOURS), 6),
    ("jasc_lf.pal", lambda t: jasc(COLOURS, newline="\n"), 6),
    ("palette.gpl", lambda t: gimp(COLOURS), 6),
    ("indexed.png", lambda t: indexed_image(t, "indexed.png", COLOURS), 6),
    ("indexed4.png", lambda t: indexed_image(t, "indexed4.png", COLOURS, bits=4), 16),
    ("indexed.bmp", lambda t: indexed_image(t, "indexed.bmp", COLOURS), 6),
    ("rgb.png", lambda t: colour_image(t, "rgb.png", COLOURS), 6),
    ("rgb.bmp", lambda t: colour_image(t, "rgb.bmp", COLOURS), 6),
    ("pal.bin", lambda t: table_of(COLOURS), 256),
    ("named.txt", lambda t: gimp(COLOURS), 6),  # the content decides, not the name
    # What editors write: a UTF-8 byte-order mark, lines ended by CR alone, blanks after a header.
    ("jasc_bom.pal", lambda t: UTF8_MARK + jasc(COLOURS), 6),
    ("jasc_cr.pal", lambda t: jasc(COLOURS, newline="\r"), 6),
    ("jasc_blanks.pal", lambda t: jasc(COLOURS).replace(b"JASC-PAL\r\n0100", b"JASC-PAL \r\n0100\t"), 6),
    ("gimp_bom_cr.gpl", lambda t: UTF8_MARK + gimp(COLOURS).replace(b"\n", b"\r"), 6),
    ("gimp_crlf.gpl", lambda t: gimp(COLOURS).replace(b"\n", b"\r\n"), 6),
]


@pytest.mark.parametrize("name,make,count", FORMS, ids=[f[0] for f in FORMS])
def test_each_palette_form_is_read(tool, name, make, count):
    data = make(tool)
    tool.write(name, data)
    idx = picture_of_palette(tool, COLOURS)
    r = tool.run("pic.png", "out.bin", "-b8", f"--palette={name}")
    assert r.code == 0 and r.err == ""
    assert f"\nPalette '{name}': {count} colours, 0 pixels not exact\nnewlen=" in r.out
    assert tool.read("out.bin") == idx.astype(np.uint8).tobytes()
    assert tool.read("out.bin.pal.bin") == table_of(COLOURS)


def too_many_rgb(tool):
    px = np.arange(257 * 3, dtype=np.uint32).reshape(1, 257, 3) % 256
    px[0, :, 0] = np.arange(257) % 256
    px[0, :, 1] = np.arange(257) // 256
    Image.fromarray(px.astype(np.uint8)).save(tool.folder / "many.png")
    return (tool.folder / "many.png").read_bytes()


BROKEN = [
    ("version.pal", lambda t: jasc(COLOURS, version="0200"),
     "JASC-PAL: the second line is not the version 0100"),
    ("short.pal", lambda t: jasc(COLOURS, count=8), "JASC-PAL: 8 colours announced, 6 given"),
    ("value.pal", lambda t: jasc(COLOURS[:2] + [(1, 2, 300)]),
     "JASC-PAL line 6: '1 2 300' is not a colour (three numbers from 0 to 255)"),
    ("big.pal", lambda t: jasc([(1, 2, 3)] * 257), "JASC-PAL: 257 colours, at most 256 are read"),
    ("bad.gpl", lambda t: gimp(COLOURS) + b"12 x 4\n",
     "GIMP Palette line 12: '12 x 4' is not a colour (three numbers from 0 to 255, then a name)"),
    ("big.gpl", lambda t: gimp([(1, 2, 3)] * 257), "GIMP Palette: more than 256 colours"),
    ("empty.gpl", lambda t: b"GIMP Palette\nName: none\n", "GIMP Palette: no colours"),
    ("crc.png", png_with_bad_crc, None),
    ("many.png", too_many_rgb, "the image has more than 256 colours"),
    ("cut.bmp", lambda t: indexed_image(t, "cut.bmp", COLOURS)[:60],
     "BMP: the pixel rows do not lie inside the file"),
    ("short.bin", lambda t: table_of(COLOURS)[:1023],
     "not a JASC-PAL or GIMP palette, a PNG or BMP image, or a 1024-byte palette file "
     "(this one has 1023 bytes)"),
    # Bytes of a bad line outside printable ASCII are shown as hex: an escape sequence would act
    # on the terminal (a window title, a cleared screen), and a NUL would cut the reason short.
    ("escape.pal", lambda t: jasc(COLOURS[:1], count=2) + b"\x1b]0;title\x07\x1b[2J\r\n",
     "JASC-PAL line 5: '\\x1b]0;title\\x07\\x1b[2J' is not a colour (three numbers from 0 to 255)"),
    ("zero.gpl", lambda t: gimp(COLOURS) + b"1 2\x003 n\xc3\xb6\\\n",
     "GIMP Palette line 12: '1 2\\x003 n\\xc3\\xb6\\x5c' is not a colour (three numbers from 0 to "
     "255, then a name)"),
    ("utf16.pal", lambda t: jasc(COLOURS).decode().encode("utf-16"),
     "UTF-16 text, which pixport does not read: save the palette as UTF-8 text"),
]


@pytest.mark.parametrize("name,make,reason", BROKEN, ids=[b[0] for b in BROKEN])
def test_a_broken_palette_file_is_refused_before_any_output(tool, name, make, reason):
    tool.write(name, make(tool))
    picture_of_palette(tool, COLOURS)
    r = tool.run("pic.png", "out.bin", "-b8", f"--palette={name}")
    assert (r.code, r.out) == (1, f"Not a palette file '{name}'\n")
    assert r.err.startswith(f"pixport: {name}: ")
    if reason is not None:
        assert r.err == f"pixport: {name}: {reason}\n"
    assert not tool.exists("out.bin")


def test_a_palette_file_over_256_mib_is_refused_with_its_reason(tool):
    picture_of_palette(tool, COLOURS)
    with open(tool.folder / "big.pal", "wb") as f:
        f.truncate((256 << 20) + 1)  # sparse: nothing is written
    r = tool.run("pic.png", "out.bin", "-b8", "--palette=big.pal")
    assert (r.code, r.out) == (1, "Can't Load 'big.pal'\n")
    assert r.err == ("pixport: big.pal: 268435457 bytes, larger than any palette file: pixport "
                     "reads palette files of at most 256 MiB\n")
    assert not tool.exists("out.bin")


def test_a_missing_palette_file(tool):
    picture_of_palette(tool, COLOURS)
    r = tool.run("pic.png", "out.bin", "-b8", "--palette=none.pal")
    assert (r.code, r.out) == (1, "Can't Load 'none.pal'\n")
    assert r.err.startswith("pixport: none.pal: ")


def nearest_model(rgb, palette, reserved=None):
    """Brute force: the smallest squared distance, ties to the lowest index."""
    pal = np.array(palette, dtype=np.int64)
    d = ((rgb.reshape(-1, 1, 3).astype(np.int64) - pal[None]) ** 2).sum(-1)
    if reserved is not None and reserved < len(palette):
        d[:, reserved] = 1 << 40
    return d.argmin(1).astype(np.uint8)


def test_nearest_entry_mapping_matches_a_brute_force_model(tool):
    # Duplicate entries and colours halfway between two entries make ties.
    palette = [(0, 0, 0), (100, 100, 100), (100, 100, 100), (200, 0, 0), (0, 200, 0),
               (50, 50, 50), (255, 255, 255), (0, 0, 200)]
    tool.write("p.pal", jasc(palette))
    rng = np.random.default_rng(11)
    rgb = rng.integers(0, 256, (9, 13, 3)).astype(np.uint8)
    rgb[0, :4] = [(25, 25, 25), (75, 75, 75), (100, 100, 0), (100, 100, 100)]  # ties, exact
    Image.fromarray(rgb).save(tool.folder / "pic.png")
    expected = nearest_model(rgb, palette)
    exact = sum(tuple(p) in palette for p in rgb.reshape(-1, 3).tolist())
    r = tool.run("pic.png", "out.bin", "-b8", "--palette=p.pal")
    assert r.code == 0
    assert f"Palette 'p.pal': 8 colours, {rgb.shape[0] * rgb.shape[1] - exact} pixels not exact\n" in r.out
    assert tool.read("out.bin") == expected.tobytes()
    assert expected[0] == 0 and expected[1] == 1 and expected[3] == 1  # ties to the lower index


def test_an_indexed_picture_is_remapped_by_colour(tool):
    """Its indices go through its own palette to colours, then onto FILE's entries."""
    own = [(250, 250, 250), (0, 0, 255), (255, 0, 0)]
    idx = np.array([[0, 1, 2, 2], [1, 0, 0, 2]], dtype=np.uint8)
    img = Image.fromarray(idx, "P")
    img.putpalette(bytes(v for c in own for v in c))
    img.save(tool.folder / "pic.png")
    tool.write("p.gpl", gimp(COLOURS))
    for mode in ("-b8", "-b4"):
        r = tool.run("pic.png", "out.bin", mode, "--palette=p.gpl")
        assert r.code == 0
        mapped = np.array([COLOURS.index(own[k]) for k in idx.reshape(-1)], dtype=np.uint8)
        expected = mapped.tobytes() if mode == "-b8" else bytes(
            int(a) + 16 * int(b) for a, b in zip(mapped[0::2], mapped[1::2]))
        assert tool.read("out.bin") == expected
        assert tool.read("out.bin.pal.bin") == table_of(COLOURS)


def test_automatic_mode_with_a_palette_means_b8(tool):
    idx = picture_of_palette(tool, COLOURS)
    tool.write("p.pal", jasc(COLOURS))
    r = tool.run("pic.png", "out.bin", "--palette=p.pal")
    assert r.code == 0
    assert tool.read("out.bin") == idx.astype(np.uint8).tobytes()
    assert tool.read("out.bin.pal.bin") == table_of(COLOURS)


def test_b4_limits(tool):
    sixteen = [(k * 16, 255 - k * 16, k * 7) for k in range(16)]
    idx = picture_of_palette(tool, sixteen)
    tool.write("16.pal", jasc(sixteen))
    tool.write("17.pal", jasc(sixteen + [(1, 2, 3)]))
    tool.write("256.bin", table_of(sixteen + [(9, 9, 9)] * 240))
    r = tool.run("pic.png", "out.bin", "-b4", "--palette=16.pal")
    assert r.code == 0 and "Palette '16.pal': 16 colours, 0 pixels not exact\n" in r.out
    flat = idx.reshape(-1).astype(np.uint8)
    assert np.array_equal(unpack_4bit(tool.read("out.bin"), flat.size), flat)
    assert tool.read("out.bin.pal.bin") == table_of(sixteen)
    # A 1024-byte palette file gives -b4 its first 16 entries.
    r = tool.run("pic.png", "t.bin", "-b4", "--palette=256.bin")
    assert r.code == 0 and "Palette '256.bin': 16 colours, 0 pixels not exact\n" in r.out
    assert tool.read("t.bin") == tool.read("out.bin")
    assert tool.read("t.bin.pal.bin") == table_of(sixteen)
    r = tool.run("pic.png", "x.bin", "-b4", "--palette=17.pal")
    assert (r.code, r.out) == (1, "Too many colours in palette '17.pal': 17, -b4 numbers at most 16\n")
    assert not tool.exists("x.bin")


@pytest.mark.parametrize("options,line", [
    (["-b8", "-332"], "--palette applies to -b8 and -b4, not to -332 (RGB332 colours)"),
    (["-b24"], "--palette applies to -b8 and -b4, not to -b24 (RGB565 colours)"),
    (["-b32"], "--palette applies to -b8 and -b4, not to -b32 (RGB565 colours)"),
    (["-B32"], "--palette applies to -b8 and -b4, not to -B32 (32-bit pixels)"),
    (["-b8", "--colors=8"],
     "--palette and --colors together: the palette file gives the colours; write one of them"),
])
def test_palette_refusals(tool, options, line):
    picture_of_palette(tool, COLOURS)
    tool.write("p.pal", jasc(COLOURS))
    r = tool.run("pic.png", "out.bin", *options, "--palette=p.pal")
    assert (r.code, r.out) == (1, line + "\n")
    assert tool.files() == ["p.pal", "pic.png"]


def test_dither_onto_a_palette_is_deterministic(tool):
    w = 64
    grey = np.broadcast_to(np.arange(w, dtype=np.uint8)[None, :, None] * 4, (8, w, 3)).copy()
    Image.fromarray(grey).save(tool.folder / "pic.png")
    tool.write("bw.pal", jasc([(0, 0, 0), (255, 255, 255)]))
    outs = []
    for k in range(2):
        r = tool.run("pic.png", f"{k}.bin", "-b8", "--palette=bw.pal", "--dither")
        assert r.code == 0
        outs.append(tool.read(f"{k}.bin"))
    assert outs[0] == outs[1]
    shown = np.frombuffer(outs[0], np.uint8).reshape(8, w) * 255.0
    # Error diffusion keeps each 8-column band's average near the picture's.
    bands = shown.reshape(8, w // 8, 8).mean(axis=(0, 2))
    assert np.abs(bands - grey[..., 0].reshape(8, w // 8, 8).mean(axis=(0, 2))).max() < 40


# Transparency: a sprite whose middle is transparent (alpha 0) and one pixel half-transparent.
def sprite(tool, name="pic.png"):
    rgba = np.zeros((16, 16, 4), np.uint8)
    rgba[..., 0] = np.arange(16)[None, :] * 16
    rgba[..., 1] = 200
    rgba[..., 3] = 255
    rgba[4:8, 4:8, 3] = 0
    rgba[0, 15, 3] = 127
    rgba[15, 0, 3] = 128
    Image.fromarray(rgba, "RGBA").save(tool.folder / name)
    return rgba


def test_transparent_index_with_exact_indexing_and_reduction(tool):
    rgba = sprite(tool)
    hidden = (rgba[..., 3] < 128).reshape(-1)
    r = tool.run("pic.png", "out.bin", "-b8", "--transparent=5")
    assert r.code == 0 and "Reduced" not in r.out
    out = np.frombuffer(tool.read("out.bin"), np.uint8)
    assert (out[hidden] == 5).all() and (out[~hidden] != 5).all()
    # First-appearance numbering skips the reserved index; the palette holds 0, 0, 0, 0 there.
    seen = list(dict.fromkeys(out[~hidden].tolist()))
    assert seen == [k for k in range(17) if k != 5][:len(seen)]
    pal = tool.read("out.bin.pal.bin")
    assert pal[20:24] == bytes(4)
    # -b4: 16 opaque colours, the reserved index leaves 15.
    r = tool.run("pic.png", "four.bin", "-b4", "--transparent=F")
    assert r.code == 0 and "Reduced 16 colours to 15\n" in r.out
    idx = unpack_4bit(tool.read("four.bin"), 256)
    assert (idx[hidden] == 15).all() and (idx[~hidden] != 15).all()


def test_transparent_index_with_a_palette(tool):
    rgba = sprite(tool)
    hidden = (rgba[..., 3] < 128).reshape(-1)
    palette = [(0, 200, 0), (128, 200, 0), (255, 0, 255), (240, 200, 0)]
    tool.write("p.pal", jasc(palette))
    r = tool.run("pic.png", "out.bin", "-b8", "--palette=p.pal", "--transparent=0")
    assert r.code == 0
    out = np.frombuffer(tool.read("out.bin"), np.uint8)
    expected = nearest_model(rgba[..., :3], palette, reserved=0)
    expected[hidden] = 0
    assert tool.read("out.bin") == expected.tobytes()
    assert (out[~hidden] != 0).all()
    opaque = rgba[..., :3].reshape(-1, 3)[~hidden]
    inexact = sum(tuple(p) not in palette[1:] for p in opaque.tolist())
    assert f"Palette 'p.pal': 4 colours, {inexact} pixels not exact\n" in r.out
    assert tool.read("out.bin.pal.bin") == table_of(palette)  # FILE's entry 0 stays


@pytest.mark.parametrize("options,value", [([], 0x1234), (["-b24"], 0xF81F), (["-b8", "-332"], 0xE3)])
def test_transparent_value_in_colour_modes(tool, options, value):
    rgba = sprite(tool)
    hidden = (rgba[..., 3] < 128).reshape(-1)
    r = tool.run("pic.png", "out.bin", *options, f"--transparent={value:X}")
    assert r.code == 0
    rgb = rgba[..., :3].reshape(-1, 3).astype(np.uint16)
    if "-332" in options:
        v = (rgb[:, 0] >> 5) << 5 | (rgb[:, 1] >> 5) << 2 | rgb[:, 2] >> 6
        v[hidden] = value
        assert tool.read("out.bin") == v.astype(np.uint8).tobytes()
        assert tool.files() == ["out.bin", "pic.png"]
    else:
        v = (rgb[:, 0] >> 3) << 11 | (rgb[:, 1] >> 2) << 5 | rgb[:, 2] >> 3
        v[hidden] = value
        assert tool.read("out.bin") == v.astype("<u2").tobytes()


def test_transparent_entries_of_an_indexed_png(tool):
    """tRNS entries below 128 become the value; the file's palette stays as it was."""
    idx = np.array([[0, 1, 2, 3], [3, 2, 1, 0]], dtype=np.uint8)
    img = Image.fromarray(idx, "P")
    img.putpalette(bytes(v for c in COLOURS[:4] for v in c))
    img.info["transparency"] = bytes([255, 0, 127, 128])
    img.save(tool.folder / "pic.png", transparency=bytes([255, 0, 127, 128]))
    r = tool.run("pic.png", "out.bin", "-b8", "--transparent=9")
    assert r.code == 0
    assert tool.read("out.bin") == bytes([0, 9, 9, 3, 3, 9, 9, 0])
    assert tool.read("out.bin.pal.bin") == table_of(COLOURS[:4])
    r = tool.run("pic.png", "four.bin", "-b4", "--transparent=9")
    assert tool.read("four.bin") == bytes([0x90, 0x39, 0x93, 0x09])
    assert not tool.exists("four.bin.pal.bin")  # indices of the file's own palette


def indexed_with_transparent_entry(tool):
    """Indices 0 to 3 of COLOURS[:4], entry 1 transparent (tRNS alpha 0)."""
    img = Image.fromarray(np.array([[0, 1, 2, 3], [3, 2, 1, 0]], dtype=np.uint8), "P")
    img.putpalette(bytes(v for c in COLOURS[:4] for v in c))
    img.save(tool.folder / "pic.png", transparency=bytes([255, 0, 255, 255]))


IN_USE = ("--transparent=3 is the index of an opaque colour of 'pic.png' (2 pixels), and the "
          "picture keeps its indices: write --transparent=1, an index no opaque pixel has, or add "
          "--colors={} to number its colours anew around it")


@pytest.mark.parametrize("options,line", [
    (["-b8"], IN_USE.format(256)),
    (["-b4"], IN_USE.format(16)),
], ids=["b8", "b4"])
def test_a_transparent_index_that_opaque_pixels_have_is_refused_when_indices_are_kept(
        tool, options, line):
    """Entry 3 is an opaque colour in use: giving the transparent pixels 3 too would make the
    two one colour on the device."""
    indexed_with_transparent_entry(tool)
    r = tool.run("pic.png", "out.bin", *options, "--transparent=3")
    size = (tool.folder / "pic.png").stat().st_size
    assert (r.code, r.out, r.err) == (1, f"len={size:08x}\n{line}\n", "")
    assert tool.files() == ["pic.png"]


@pytest.mark.parametrize("options,payload", [
    (["-b8", "--colors=256"], bytes([0, 3, 1, 2, 2, 1, 3, 0])),
    (["-b4", "--colors=16"], bytes([0x30, 0x21, 0x12, 0x03])),
], ids=["b8", "b4"])
def test_with_colors_the_picture_is_numbered_anew_around_the_transparent_index(
        tool, options, payload):
    """Red, blue and white by first appearance, index 3 skipped for the transparent pixels."""
    indexed_with_transparent_entry(tool)
    r = tool.run("pic.png", "out.bin", *options, "--transparent=3")
    assert (r.code, r.err) == (0, "")
    assert tool.read("out.bin") == payload
    assert tool.read("out.bin.pal.bin") == table_of([COLOURS[0], COLOURS[2], COLOURS[3]])


@pytest.mark.parametrize("mode,top", [("-b8", 2), ("-b4", 2), ("-b4", 15)],
                         ids=["b8", "b4", "b4-and-F-in-use"])
def test_b4_indices_above_15_are_refused_with_transparent_too(tool, mode, top):
    """--transparent reads -b4 indices one a byte; one above 15 is refused as without it, and
    before an index F that opaque pixels have too (no other index would help)."""
    img = Image.fromarray(np.array([[0, 1, top], [3, 20, 1]], dtype=np.uint8), "P")
    img.putpalette(bytes(v for k in range(21) for v in (k * 12, 7, 7)))
    img.save(tool.folder / "pic.png", transparency=bytes([255, 0]))
    r = tool.run("pic.png", "out.bin", mode, "--transparent=F")
    size = (tool.folder / "pic.png").stat().st_size
    if mode == "-b8":
        assert r.code == 0 and tool.read("out.bin") == bytes([0, 15, 2, 3, 20, 15])
        return
    assert (r.code, r.out) == (1, f"len={size:08x}\nIndex above 15 in 'pic.png' at x=1, y=1: 20, "
                                  "and -b4 packs indices 0 to 15: add --colors=16 to reduce the "
                                  "picture to 16 colours, or write -b8 for 8-bit indices\n")
    assert tool.files() == ["pic.png"]


def test_a_palette_of_one_colour_leaves_no_index_for_opaque_pixels(tool):
    rgba = sprite(tool)
    hidden = (rgba[..., 3] < 128).reshape(-1)
    tool.write("one.pal", jasc([(0, 200, 0)]))
    r = tool.run("pic.png", "out.bin", "-b8", "--palette=one.pal", "--transparent=0")
    assert (r.code, r.out) == (1, "Palette 'one.pal' has one colour, and --transparent=0 takes "
                                  "its index, so the opaque pixels would have no entry: write "
                                  "--transparent=1 to give the transparent pixels the index after "
                                  "it\n")
    assert tool.files() == ["one.pal", "pic.png"]
    # As the line says: the opaque pixels take the palette's colour, the transparent ones 1.
    r = tool.run("pic.png", "out.bin", "-b8", "--palette=one.pal", "--transparent=1")
    assert r.code == 0
    assert tool.read("out.bin") == np.where(hidden, 1, 0).astype(np.uint8).tobytes()


@pytest.mark.parametrize("options,line", [
    (["-b8", "--transparent=100"], "Bad --transparent=100: -b8 indices go up to FF"),
    (["-b4", "--transparent=10"], "Bad --transparent=10: -b4 indices go up to F"),
    (["-b24", "--transparent=10000"], "Bad --transparent=10000: RGB565 values go up to FFFF"),
    (["-b8", "-332", "--transparent=1FF"], "Bad --transparent=1FF: RGB332 bytes go up to FF"),
    (["-b8", "--transparent=xyz"], "Bad --transparent=xyz: a hexadecimal value"),
    (["-B32", "--transparent=0"], "--transparent with -B32: -B32 keeps each pixel's alpha already"),
])
def test_transparent_refusals(tool, options, line):
    sprite(tool)
    r = tool.run("pic.png", "out.bin", *options)
    assert (r.code, r.out) == (1, line + "\n")
    assert tool.files() == ["pic.png"]


def test_transparent_refused_in_automatic_mode_when_out_of_range(tool):
    """Automatic mode on a low-depth indexed PNG gives -b4 indices, so F is the most."""
    indexed_image(tool, "pic.png", COLOURS, bits=4)
    r = tool.run("pic.png", "out.bin", "--transparent=10")
    size = (tool.folder / "pic.png").stat().st_size
    assert (r.code, r.out) == (1, f"len={size:08x}\nBad --transparent=10: -b4 indices go up to F\n")


def board(x, y):
    return 0xC0 if (x // 8 + y // 8) % 2 == 0 else 0x80


@pytest.mark.parametrize("options", [["-b8"], ["-b4"], [], ["-b8", "-332"], ["-b8", "-m8"]])
def test_preview_shows_transparent_pixels_as_the_board(tool, options):
    rgba = sprite(tool)
    r = tool.run("pic.png", "out.bin", *options, "--transparent=3", "--preview=p.png")
    assert r.code == 0
    shown = np.asarray(Image.open(tool.folder / "p.png").convert("RGB"))
    for y in range(16):
        for x in range(16):
            if rgba[y, x, 3] < 128:
                assert tuple(shown[y, x]) == (board(x, y),) * 3, (x, y)


def test_preview_of_b32_composites_alpha_over_the_board(tool):
    rgba = sprite(tool)
    r = tool.run("pic.png", "out.bin", "-B32", "--preview=p.png")
    assert r.code == 0
    shown = np.asarray(Image.open(tool.folder / "p.png").convert("RGB")).astype(int)
    a = rgba[..., 3:].astype(int)
    ys, xs = np.mgrid[0:16, 0:16]
    b = np.where((xs // 8 + ys // 8) % 2 == 0, 0xC0, 0x80)[..., None]
    expected = (a * rgba[..., :3].astype(int) + (255 - a) * b + 127) // 255
    assert np.array_equal(shown, expected)


def test_transparent_colour_of_an_rgb_or_grey_png(tool):
    """A tRNS colour key (an RGB or grey picture's one transparent colour) counts as alpha 0."""
    key = (40, 80, 120)
    rgb = np.array([[key, (200, 10, 10), key, (0, 255, 0)],
                    [(1, 2, 3), key, (40, 80, 121), (200, 10, 10)]], dtype=np.uint8)
    Image.fromarray(rgb, "RGB").save(tool.folder / "pic.png", transparency=key)
    hidden = np.all(rgb.reshape(-1, 3) == key, axis=1)

    r = tool.run("pic.png", "out.bin", "-b24", "--transparent=F81F")
    assert r.code == 0
    v = rgb.reshape(-1, 3).astype(np.uint16)
    v = (v[:, 0] >> 3) << 11 | (v[:, 1] >> 2) << 5 | v[:, 2] >> 3
    v[hidden] = 0xF81F
    assert tool.read("out.bin") == v.astype("<u2").tobytes()

    r = tool.run("pic.png", "idx.bin", "-b8", "--transparent=0")
    assert r.code == 0
    idx = np.frombuffer(tool.read("idx.bin"), dtype=np.uint8)
    assert list(idx == 0) == list(hidden)
    assert tool.read("idx.bin.pal.bin")[:4] == bytes(4)

    grey = np.array([[29, 30, 29, 200]], dtype=np.uint8)
    Image.fromarray(grey, "L").save(tool.folder / "grey.png", transparency=29)
    r = tool.run("grey.png", "grey.bin", "-b8", "--transparent=7")
    assert r.code == 0
    assert tool.read("grey.bin") == bytes([7, 30, 7, 200])
