"""The tile outputs, -7 (128x128 one-byte map, then the tiles) and -m8 (tile file plus map file),
on small 8-bit BMPs written by Pillow. Expected files come from a plain cut and a first-match
numbering done here."""
import struct

import numpy as np
import pytest
from PIL import Image

from conftest import ON_WINE, RUNNER, hex_listing

PALETTE = bytes((i * 5 + c * 70) & 255 for i in range(256) for c in range(3))  # RGB triples


def bmp8(tool, name, pixels):
    """Saves a top-down array of palette indices as an 8-bit BMP; returns the file's bytes."""
    img = Image.fromarray(np.ascontiguousarray(pixels, dtype=np.uint8), "P")
    img.putpalette(PALETTE)
    img.save(tool.folder / name, format="BMP")
    data = tool.read(name)
    assert data[28] == 8 and struct.unpack_from("<I", data, 10)[0] == 1078
    return data


def palette_of(data):
    return data[54:1078]


def cut(pixels):
    """Whole 8x8 tiles, row-major, each 64 bytes row by row; the remainder is dropped."""
    h, w = pixels.shape
    rows, cols = h // 8, w // 8
    tiles = [pixels[8 * r:8 * r + 8, 8 * c:8 * c + 8].tobytes()
             for r in range(rows) for c in range(cols)]
    return tiles, cols, rows


def number(tiles, dedup):
    """Stored tiles and each tile's index, by a scan from index 0 over the tiles stored so far."""
    if not dedup:
        return tiles, list(range(len(tiles)))
    stored, indices = [], []
    for t in tiles:
        for k, s in enumerate(stored):
            if s == t:
                indices.append(k)
                break
        else:
            indices.append(len(stored))
            stored.append(t)
    return stored, indices


def map_file(cols, rows, indices):
    return struct.pack(f"<HH{len(indices)}H", cols, rows, *indices)


def map_128(cols, indices):
    m = bytearray(16384)
    for n, index in enumerate(indices):
        r, c = divmod(n, cols)
        m[r * 128 + c] = index & 0xFF
    return bytes(m)


def tiled(kinds, cols, rows, pick):
    """An image of cols x rows tiles; tile (r, c) is kinds[pick(r, c)]."""
    img = np.zeros((rows * 8, cols * 8), dtype=np.uint8)
    for r in range(rows):
        for c in range(cols):
            img[8 * r:8 * r + 8, 8 * c:8 * c + 8] = kinds[pick(r, c)]
    return img


def distinct_kinds(n, seed=1):
    """n different 8x8 tiles: random bytes with the kind's number in the last two pixels."""
    rng = np.random.default_rng(seed)
    kinds = rng.integers(0, 256, (n, 8, 8), dtype=np.uint8)
    kinds[:, 7, 6] = np.arange(n) >> 8
    kinds[:, 7, 7] = np.arange(n) & 255
    return kinds


def lines(size, newlen):
    return f"len={size:08x}\nnewlen={newlen:08x}\n"


def test_walkthrough_64x32_with_b8_m8_r1(tool):
    # 8 x 4 tiles from five kinds, repeating.
    img = tiled(distinct_kinds(5), 8, 4, lambda r, c: (r * 3 + c) % 5)
    data = bmp8(tool, "pic.bmp", img)
    r = tool.run("pic.bmp", "tiles.bin", "-b8", "-m8", "-r1")
    assert (r.code, r.out, r.err) == (0, lines(len(data), 2048), "")
    stored, indices = number(cut(img)[0], True)
    assert len(stored) == 5
    assert tool.read("tiles.bin") == b"".join(stored)
    assert tool.read("tiles.map") == map_file(8, 4, indices)
    assert tool.read("tiles.map.pal.bin") == palette_of(data)
    assert tool.files() == ["pic.bmp", "tiles.bin", "tiles.map", "tiles.map.pal.bin"]


@pytest.mark.parametrize("option", ["-7", "-m8"])
@pytest.mark.parametrize("dedup", [False, True])
def test_one_colour(tool, option, dedup):
    img = np.full((16, 24), 9, dtype=np.uint8)  # 3 x 2 tiles
    data = bmp8(tool, "one.bmp", img)
    args = ["one.bmp", "out.bin", "-b8", option] + (["-r1"] if dedup else [])
    r = tool.run(*args)
    assert (r.code, r.out, r.err) == (0, lines(len(data), 16 * 24), "")
    tile = bytes([9]) * 64
    tiles, indices = (tile, [0] * 6) if dedup else (tile * 6, list(range(6)))
    if option == "-7":
        assert tool.read("out.bin") == map_128(3, indices) + tiles
        assert tool.files() == ["one.bmp", "out.bin", "out.bin.pal.bin"]
    else:
        assert tool.read("out.bin") == tiles
        assert tool.read("out.map") == map_file(3, 2, indices)
        assert tool.read("out.map.pal.bin") == palette_of(data)


def test_tiles_differing_in_one_byte(tool):
    a = np.full((8, 8), 3, dtype=np.uint8)
    b, c = a.copy(), a.copy()
    b[7, 7] = 4  # the last byte
    c[0, 0] = 2  # the first byte
    img = np.hstack([a, b, a, c, b])
    bmp8(tool, "two.bmp", img)
    assert tool.run("two.bmp", "t.bin", "-b8", "-m8", "-r1").code == 0
    assert tool.read("t.bin") == a.tobytes() + b.tobytes() + c.tobytes()
    assert tool.read("t.map") == map_file(5, 1, [0, 1, 0, 2, 1])


def test_remainder_columns_and_rows_are_dropped(tool):
    # 1003 x 21 pixels: a 125 x 2 grid; the last 3 columns and 5 rows hold noise that no tile sees.
    rng = np.random.default_rng(3)
    img = tiled(distinct_kinds(7), 126, 3, lambda r, c: (r + c * c) % 7)[:21, :1003].copy()
    img[16:, :] = rng.integers(0, 256, (5, 1003))
    img[:, 1000:] = rng.integers(0, 256, (21, 3))
    data = bmp8(tool, "odd.bmp", img)
    r = tool.run("odd.bmp", "odd.bin", "-b8", "-m8", "-r1")
    assert (r.code, r.out) == (0, lines(len(data), 1003 * 21))
    tiles, cols, rows = cut(img)
    assert (cols, rows) == (125, 2)
    stored, indices = number(tiles, True)
    assert tool.read("odd.bin") == b"".join(stored)
    assert tool.read("odd.map") == map_file(125, 2, indices)


def test_1024_square_fills_the_128_map(tool):
    # 128 x 128 tiles from 200 kinds: every map byte is an exact index, the last one too.
    img = tiled(distinct_kinds(200, seed=4), 128, 128, lambda r, c: (r * 7 + c * 3 + r * c) % 200)
    data = bmp8(tool, "big.bmp", img)
    r = tool.run("big.bmp", "big.bin", "-b8", "-7", "-r1")
    assert (r.code, r.out, r.err) == (0, lines(len(data), 1024 * 1024), "")
    stored, indices = number(cut(img)[0], True)
    assert len(stored) == 200 and indices[-1] != 0
    out = tool.read("big.bin")
    assert out[:16384] == bytes(indices)
    assert out[16384:] == b"".join(stored)


def test_tile_256_wraps_to_byte_0_without_dedup(tool):
    # 17 x 16 tiles of one colour, numbered 0 to 271 without -r1.
    img = np.zeros((128, 136), dtype=np.uint8)
    data = bmp8(tool, "wrap.bmp", img)
    r = tool.run("wrap.bmp", "wrap.bin", "-b8", "-7")
    assert (r.code, r.out) == (0, lines(len(data), 128 * 136))
    assert r.err == ("Warning: 272 tiles; the 128x128 map holds one byte per tile, so indices "
                     "from 256 on wrap to their low 8 bits\n")
    out = tool.read("wrap.bin")
    assert out[:16384] == map_128(17, list(range(272)))
    assert out[15 * 128 + 0] == 255 and out[15 * 128 + 1] == 0 and out[15 * 128 + 2] == 1
    assert out[16384:] == bytes(64 * 272)


@pytest.mark.parametrize("name, map_name", [("level.bin", "level.map"), ("abc", "map")])
def test_map_names(tool, name, map_name):
    img = tiled(distinct_kinds(3), 4, 2, lambda r, c: (r + c) % 3)
    data = bmp8(tool, "pic.bmp", img)
    r = tool.run("pic.bmp", name, "-b8", "-m8", "-r1")
    assert r.code == 0
    stored, indices = number(cut(img)[0], True)
    assert tool.read(map_name) == map_file(4, 2, indices)
    assert tool.read(name) == b"".join(stored)
    assert tool.files() == sorted({"pic.bmp", name, map_name, map_name + ".pal.bin"})
    assert tool.read(map_name + ".pal.bin") == palette_of(data)


def test_7_wins_over_m8(tool):
    img = tiled(distinct_kinds(2), 2, 2, lambda r, c: r)
    data = bmp8(tool, "pic.bmp", img)
    r = tool.run("pic.bmp", "out.bin", "-b8", "-7", "-m8", "-r1")
    assert r.code == 0
    assert tool.read("out.bin") == map_128(2, [0, 0, 1, 1]) + b"".join(number(cut(img)[0], True)[0])
    assert tool.files() == ["out.bin", "out.bin.pal.bin", "pic.bmp"]
    assert tool.read("out.bin.pal.bin") == palette_of(data)


@pytest.mark.parametrize("option", ["-7", "-m8"])
def test_hex_text_ignores_tile_options(tool, option):
    img = tiled(distinct_kinds(2), 2, 1, lambda r, c: c)
    data = bmp8(tool, "pic.bmp", img)
    r = tool.run("pic.bmp", "out.txt", "-b8", option, "-r1", "-t")
    assert (r.code, r.out) == (0, lines(len(data), 128))
    listing, address = hex_listing(img.tobytes())
    assert tool.read("out.txt") == listing
    assert tool.read("out.txt.pal.txt") == hex_listing(palette_of(data), address)[0]
    assert tool.files() == ["out.txt", "out.txt.pal.txt", "pic.bmp"]


def test_m8_alone_is_refused(tool):
    # -m8 clears the pixel mode: no geometry would be read and the tiles cut from nothing (an
    # empty tile file and a 4-byte map), so the job is refused and names the order that works.
    img = tiled(distinct_kinds(2), 2, 1, lambda r, c: c)
    data = bmp8(tool, "pic.bmp", img)
    r = tool.run("pic.bmp", "tiles.bin", "-m8", "-r1")
    assert (r.code, r.out, r.err) == (
        1, f"len={len(data):08x}\nTiles need 8-bit indices, and -m8 clears the automatic image "
           "mode of 'pic.bmp': write -b8 -m8\n", "")
    assert tool.files() == ["pic.bmp"]


def refused(tool, args, line, output="out.bin", after="newlen="):
    """The job is refused with `line` after the line that starts with `after`: exit 1, the
    output untouched. A limit the picture's size decides is refused from the header, before
    the conversion ("len="); the others once the tiles are cut ("newlen=")."""
    tool.write(output, b"keep")
    before = tool.files()
    r = tool.run(*args)
    assert r.code == 1
    assert r.out.splitlines()[-1] == line and r.out.splitlines()[-2].startswith(after)
    assert r.err == ""
    assert tool.files() == before
    assert tool.read(output) == b"keep"


@pytest.mark.parametrize("option", ["-7", "-m8"])
def test_more_than_2048_tiles_is_refused(tool, option):
    # 64 x 33 = 2112 tiles, all different.
    kinds = distinct_kinds(2112)
    bmp8(tool, "many.bmp", tiled(kinds, 64, 33, lambda r, c: r * 64 + c))
    refused(tool, ["many.bmp", "out.bin", "-b8", option],
            "Too many tiles: 2112 in a 64x33 grid, the tile set holds 2048: add -r1 to store "
            "identical tiles once, or use a smaller picture", after="len=")
    refused(tool, ["many.bmp", "out.bin", "-b8", option, "-r1"],
            "Too many tiles: 2112 distinct in a 64x33 grid, the tile set holds 2048: use a "
            "smaller picture, or one with more tiles alike")


def test_2048_distinct_tiles_fit(tool):
    # 2048 different tiles, then the first 64 again: the set is exactly full.
    kinds = distinct_kinds(2048)
    img = tiled(kinds, 64, 33, lambda r, c: (r * 64 + c) % 2048)
    bmp8(tool, "full.bmp", img)
    r = tool.run("full.bmp", "t.bin", "-b8", "-m8", "-r1")
    assert r.code == 0
    assert tool.read("t.bin") == kinds.tobytes()
    assert tool.read("t.map") == map_file(64, 33, [n % 2048 for n in range(64 * 33)])


def test_7_over_1024_pixels_is_refused(tool):
    bmp8(tool, "wide.bmp", np.zeros((8, 1032), dtype=np.uint8))
    refused(tool, ["wide.bmp", "out.bin", "-b8", "-7", "-r1"],
            "Tile grid 129x1 does not fit the 128x128 map (image over 1024 pixels a side)",
            after="len=")
    bmp8(tool, "tall.bmp", np.zeros((1032, 8), dtype=np.uint8))
    refused(tool, ["tall.bmp", "out.bin", "-b8", "-7", "-r1"],
            "Tile grid 1x129 does not fit the 128x128 map (image over 1024 pixels a side)",
            after="len=")


def test_m8_with_a_short_output_name_is_refused(tool):
    bmp8(tool, "pic.bmp", np.zeros((8, 8), dtype=np.uint8))
    refused(tool, ["pic.bmp", "ab", "-b8", "-m8"],
            "Output name 'ab' is too short to name the map file", output="ab")


@pytest.mark.skipif(bool(RUNNER) and not ON_WINE,
                    reason="a 256 MiB image is too slow under valgrind")
def test_m8_grid_over_4194304_entries_is_refused(tool):
    # 16392 x 16384 pixels (2049 x 2048 tiles). The header comes from Pillow; the pixel data is
    # a hole in a sparse file, so the test costs no disk space.
    header = bmp8(tool, "huge.bmp", np.zeros((1, 4), dtype=np.uint8))[:1078]
    w, h = 16392, 16384
    header = bytearray(header)
    struct.pack_into("<I", header, 2, 1078 + w * h)
    struct.pack_into("<ii", header, 18, w, h)
    struct.pack_into("<I", header, 34, w * h)
    with open(tool.folder / "huge.bmp", "wb") as f:
        f.write(header)
        f.truncate(1078 + w * h)
    refused(tool, ["huge.bmp", "out.bin", "-b8", "-m8", "-r1"],
            "Tile grid 2049x2048 has more than 4194304 entries for the map file", after="len=")


def test_map_file_that_cannot_be_created(tool):
    # The map's name is taken by a folder: the tile file is not made either (the job's files
    # are one set), and no palette file is written.
    img = tiled(distinct_kinds(2), 2, 1, lambda r, c: c)
    data = bmp8(tool, "pic.bmp", img)
    (tool.folder / "t.map").mkdir()
    r = tool.run("pic.bmp", "t.bin", "-b8", "-m8", "-r1")
    assert (r.code, r.out) == (1, lines(len(data), 128) + "Error creating t.map\n")
    assert r.err == f"pixport: t.map: {'Access denied' if ON_WINE else 'Is a directory'}\n"
    assert tool.files() == ["pic.bmp", "t.map"]
    assert list((tool.folder / "t.map").iterdir()) == []
