"""Colour pictures with -b8 and -b4: exact indexing when their colours fit, a reduction to the
mode's limit or to --colors=N when they do not, the palette file of every palette pixport made,
--dither's error diffusion, -332 on colour pictures, and the refusals of --colors. Pictures are
made here with Pillow (and ImageMagick for a 16-bit BMP); what the reducer chooses is checked by
its properties (entries used, indices in range, order of first appearance, error), never by
bytes written down here."""
import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

from conftest import ON_WINE, RUNNER
from test_images import lines, packed_4bit, rgb332


def table_of(colours):
    table = bytearray(1024)
    for k, (r, g, b) in enumerate(colours):
        table[4 * k: 4 * k + 3] = bytes((b, g, r))
    return bytes(table)


def palette_of(table, count=256):
    t = np.frombuffer(table, dtype=np.uint8).reshape(256, 4)
    return t[:count, [2, 1, 0]]


def unpack_4bit(data, count):
    b = np.frombuffer(data, dtype=np.uint8)
    return np.stack([b & 15, b >> 4], -1).reshape(-1)[:count]


def painting(w, h, seed=7):
    """A smooth picture of many colours: overlapping soft blobs with a little grain."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    img = np.zeros((h, w, 3))
    for _ in range(12):
        cx, cy, r = rng.uniform(0, w), rng.uniform(0, h), rng.uniform(w / 8, w / 2)
        colour = rng.uniform(0, 255, 3)
        weight = np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / (2 * r * r))[..., None]
        img = img * (1 - weight) + colour * weight
    img += rng.normal(0, 4, img.shape)
    return np.clip(img, 0, 255).astype(np.uint8)


def distinct(rgb):
    return len(np.unique(rgb.reshape(-1, 3), axis=0))


def first_appearance_ok(idx, skip=()):
    """Indices first appear in increasing order, 0, 1, 2, ... (skipping reserved ones)."""
    seen = []
    for v in idx.tolist():
        if v not in seen and v not in skip:
            seen.append(v)
    expected = [k for k in range(256) if k not in skip][:len(seen)]
    return seen == expected


def save(tool, rgb, name, **kw):
    Image.fromarray(rgb).save(tool.folder / name, **kw)


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 10 * np.log10(255 ** 2 / mse)


PICTURE = painting(48, 40)
W, H = 48, 40


@pytest.mark.parametrize("name,options,limit", [
    ("pic.png", ["-b8"], 256),
    ("pic.png", ["-b4"], 16),
    ("pic.bmp", ["-b8"], 256),
    ("pic.bmp", ["-b4"], 16),
    ("pic.png", ["-b8", "--colors=40"], 40),
    ("pic.png", ["-b4", "--colors=5"], 5),
    ("pic.png", ["-b8", "--colors=2"], 2),
    ("pic.png", ["-b8", "--colors=256"], 256),
])
def test_a_picture_with_more_colours_is_reduced(tool, name, options, limit):
    save(tool, PICTURE, name)
    size = (tool.folder / name).stat().st_size
    r = tool.run(name, "out.bin", *options)
    assert r.code == 0 and r.err == ""
    out = tool.read("out.bin")
    four = "-b4" in options
    idx = unpack_4bit(out, W * H) if four else np.frombuffer(out, dtype=np.uint8)
    used = len(np.unique(idx))
    assert used <= limit and idx.max() < used  # numbered 0 .. M-1, within the limit
    newlen = (W * H + 1) // 2 if four else W * H
    assert r.out == f"len={size:08x}\nReduced {distinct(PICTURE)} colours to {used}\nnewlen={newlen:08x}\n"
    assert first_appearance_ok(idx)
    # The palette file: the M entries used, 0 after them; -b4 writes it too.
    pal = tool.read("out.bin.pal.bin")
    assert len(pal) == 1024 and pal[4 * used:] == bytes(1024 - 4 * used)
    assert all(pal[4 * k + 3] == 0 for k in range(used))
    assert tool.files() == sorted([name, "out.bin", "out.bin.pal.bin"])


def test_exact_indexing_of_a_colour_bmp_and_its_png_twin(tool):
    """A 24-bit BMP with -b8 was read as indices before: junk. Now both files give exact
    indexing in order of first appearance, and the same bytes."""
    colours = np.array([[200, 10, 10], [10, 200, 10], [10, 10, 200], [255, 255, 255]], np.uint8)
    idx = (np.arange(W * H).reshape(H, W) // 7 + np.arange(H)[:, None]) % 4
    rgb = colours[idx]
    save(tool, rgb, "pic.bmp")
    save(tool, rgb, "pic.png")
    order = list(dict.fromkeys(idx.reshape(-1).tolist()))
    expected_idx = np.array([order.index(v) for v in idx.reshape(-1)], np.uint8)
    for mode in ("-b8", "-b4"):
        for name in ("pic.bmp", "pic.png"):
            r = tool.run(name, f"{name}.{mode}", mode, "--dither")
            assert r.code == 0
            assert "Reduced" not in r.out
            assert "--dither does nothing" in r.err
        assert tool.read(f"pic.bmp.{mode}") == tool.read(f"pic.png.{mode}")
        assert tool.read(f"pic.bmp.{mode}.pal.bin") == tool.read(f"pic.png.{mode}.pal.bin")
        assert tool.read(f"pic.bmp.{mode}.pal.bin") == table_of([colours[v] for v in order])
        expected = packed_4bit(expected_idx) if mode == "-b4" else expected_idx.tobytes()
        assert tool.read(f"pic.bmp.{mode}") == expected


def test_a_reduced_24_bit_bmp_gives_what_its_png_twin_gives(tool):
    save(tool, PICTURE, "pic.bmp")
    save(tool, PICTURE, "pic.png")
    for name in ("pic.bmp", "pic.png"):
        assert tool.run(name, f"{name}.out", "-b8", "--dither").code == 0
    assert tool.read("pic.bmp.out") == tool.read("pic.png.out")
    assert tool.read("pic.bmp.out.pal.bin") == tool.read("pic.png.out.pal.bin")


@pytest.mark.parametrize("bits", [16, 32])
def test_16_and_32_bit_bmps_give_their_colours(tool, bits):
    """Colours a 5-bit channel holds exactly, written by ImageMagick as a 16-bit (5-5-5) or a
    32-bit BMP; a 5-bit value v reads as (v x 255 + 15) / 31."""
    if shutil.which("convert") is None:
        pytest.skip("ImageMagick is not installed")
    levels = np.array([0, 8, 16, 24, 31])
    rng = np.random.default_rng(3)
    five = levels[rng.integers(0, 5, (6, 9, 3))]
    # ImageMagick keeps a channel's top 5 bits; pixport widens them back with rounding.
    stored = ((five << 3) | (five >> 2)).astype(np.uint8)
    save(tool, stored, "src.png")
    rgb = ((five * 255 + 15) // 31).astype(np.uint8) if bits == 16 else stored
    args = ["-define", "bmp:subtype=RGB555"] if bits == 16 else ["-type", "TrueColorAlpha"]
    subprocess.run(["convert", str(tool.folder / "src.png"), *args, str(tool.folder / "pic.bmp")],
                   check=True)
    assert tool.read("pic.bmp")[28] == bits
    r = tool.run("pic.bmp", "out.bin", "-b8")
    assert r.code == 0
    flat = [tuple(p) for p in rgb.reshape(-1, 3).tolist()]
    order = list(dict.fromkeys(flat))
    assert tool.read("out.bin") == bytes(order.index(p) for p in flat)
    assert tool.read("out.bin.pal.bin") == table_of(order)


def test_indexed_pictures_and_colors(tool):
    """An indexed picture keeps its indices and its own palette while its colours fit --colors;
    with more, it is reduced through its colours and the palette is pixport's."""
    rng = np.random.default_rng(5)
    colours = rng.integers(0, 256, (40, 3)).astype(np.uint8)
    idx = rng.integers(0, 40, (H, W)).astype(np.uint8)
    img = Image.fromarray(idx, "P")
    img.putpalette(colours.tobytes())
    img.save(tool.folder / "pic.png")
    r = tool.run("pic.png", "keep.bin", "-b8", "--colors=64", "--dither")
    assert (r.code, "Reduced" in r.out) == (0, False)
    assert "--dither does nothing" in r.err
    assert tool.read("keep.bin") == idx.tobytes()
    assert tool.read("keep.bin.pal.bin")[:120] == table_of(colours)[:120]
    r = tool.run("pic.png", "cut.bin", "-b8", "--colors=8")
    assert r.code == 0 and r.err == ""
    out = np.frombuffer(tool.read("cut.bin"), np.uint8)
    used = len(np.unique(out))
    assert used <= 8 and f"Reduced {len(np.unique(colours[idx].reshape(-1, 3), axis=0))} colours to {used}\n" in r.out
    # Each pixel's entry is the nearest of the reduced palette to its colour, or close to it.
    pal = palette_of(tool.read("cut.bin.pal.bin"), used).astype(int)
    err = np.abs(pal[out] - colours[idx].reshape(-1, 3).astype(int)).mean()
    assert err < 60


def test_colors_16_numbers_an_indexed_picture_anew_for_b4_when_its_indices_do_not_fit(tool):
    """An 8-bit BMP that uses entries 200 to 203: with -b4 --colors=16 its four colours are
    numbered by first appearance (no reduction), so the 4-bit indices are the picture's."""
    colours = np.zeros((256, 3), np.uint8)
    colours[200:204] = [(9, 9, 9), (200, 0, 0), (0, 200, 0), (0, 0, 200)]
    idx = (200 + (np.arange(6 * 8).reshape(6, 8) * 5) % 4).astype(np.uint8)
    img = Image.fromarray(idx, "P")
    img.putpalette(colours.tobytes())
    img.save(tool.folder / "pic.bmp")
    r = tool.run("pic.bmp", "out.bin", "-b4", "--colors=16")
    assert r.code == 0 and "Reduced" not in r.out
    order = list(dict.fromkeys(idx.reshape(-1).tolist()))
    assert tool.read("out.bin") == packed_4bit(np.array([order.index(v) for v in idx.reshape(-1)]))
    assert tool.read("out.bin.pal.bin") == table_of([colours[v] for v in order])
    # -b8 keeps the indices and the file's own palette.
    r = tool.run("pic.bmp", "b8.bin", "-b8", "--colors=16")
    assert tool.read("b8.bin") == idx.tobytes()


def mean_block_error(rgb, idx, palette, block=4):
    """The mean, over 4x4 blocks, of the distance between the block's average colour in the
    picture and in the result: what the eye sees of a dithered area."""
    shown = palette[idx].reshape(rgb.shape).astype(np.float64)
    h, w, _ = rgb.shape
    a = rgb[:h // block * block, :w // block * block].astype(np.float64)
    b = shown[:h // block * block, :w // block * block]
    avg = lambda p: p.reshape(h // block, block, w // block, block, 3).mean(axis=(1, 3))
    return np.abs(avg(a) - avg(b)).mean()


def test_dithering_is_deterministic_and_lowers_the_error_over_blocks(tool):
    w, h = 64, 32
    x = np.arange(w)[None, :]
    y = np.arange(h)[:, None]
    rgb = np.stack([np.broadcast_to(x * 4, (h, w)), np.broadcast_to(y * 8, (h, w)),
                    np.broadcast_to(128 + (x - y) // 2, (h, w))], -1).astype(np.uint8)
    save(tool, rgb, "pic.png")
    errors = {}
    for options in (["-b4"], ["-b4", "--dither"]):
        name = "d.bin" if "--dither" in options else "p.bin"
        r = tool.run("pic.png", name, *options)
        assert r.code == 0 and r.err == ""
        idx = unpack_4bit(tool.read(name), w * h)
        errors[name] = mean_block_error(rgb, idx, palette_of(tool.read(name + ".pal.bin")))
    assert errors["d.bin"] < errors["p.bin"]
    assert tool.run("pic.png", "again.bin", "-b4", "--dither").code == 0
    assert tool.read("again.bin") == tool.read("d.bin")
    assert tool.read("again.bin.pal.bin") == tool.read("d.bin.pal.bin")


def test_quality_floor(tool):
    """PSNR over red, green and blue of the reduced picture against the original: a broken
    reducer falls far below these."""
    save(tool, PICTURE, "pic.png")
    for mode, floor in (("-b8", 34.0), ("-b4", 24.0)):
        assert tool.run("pic.png", "out.bin", mode).code == 0
        out = tool.read("out.bin")
        idx = unpack_4bit(out, W * H) if mode == "-b4" else np.frombuffer(out, np.uint8)
        shown = palette_of(tool.read("out.bin.pal.bin"))[idx].reshape(PICTURE.shape)
        assert psnr(PICTURE, shown) >= floor, mode


@pytest.mark.parametrize("dither", [False, True])
def test_332_takes_each_pixels_own_colour(tool, dither):
    """More than 256 colours are no refusal: each pixel's colour becomes RGB332 (ordered
    dither with --dither), and no palette file is written."""
    from test_dither import rgb332 as dithered_332
    save(tool, PICTURE, "pic.png")
    options = ["-b8", "-332"] + (["--dither"] if dither else [])
    r = tool.run("pic.png", "out.bin", *options)
    assert (r.code, r.err) == (0, "")
    assert r.out == lines((tool.folder / "pic.png").stat().st_size, W * H)
    assert tool.read("out.bin") == (dithered_332(PICTURE) if dither else rgb332(PICTURE))
    assert tool.files() == ["out.bin", "pic.png"]


@pytest.mark.parametrize("options,line", [
    (["-b8", "--colors=1"], "Bad --colors=1: a number of colours from 2 to 256"),
    (["-b8", "--colors=257"], "Bad --colors=257: a number of colours from 2 to 256"),
    (["-b8", "--colors=0x10"], "Bad --colors=0x10: a number of colours from 2 to 256"),
    (["-b8", "--colors=-4"], "Bad --colors=-4: a number of colours from 2 to 256"),
    (["-b4", "--colors=17"], "Bad --colors=17: -b4 numbers at most 16 colours"),
    (["-b24", "--colors=16"], "--colors applies to -b8 and -b4, not to -b24 (RGB565 colours)"),
    (["-b32", "--colors=16"], "--colors applies to -b8 and -b4, not to -b32 (RGB565 colours)"),
    (["-B32", "--colors=16"], "--colors applies to -b8 and -b4, not to -B32 (32-bit pixels)"),
    (["-b8", "-332", "--colors=16"],
     "--colors applies to -b8 and -b4, not to -332 (RGB332 colours)"),
    (["-b8", "--colors=16", "--palette=p.gpl"],
     "--palette and --colors together: the palette file gives the colours; write one of them"),
    (["-b8", "--dither", "--dither-strength=101"],
     "Bad --dither-strength=101: a percentage from 0 to 100"),
    (["-b8", "--dither", "--dither-strength=-1"],
     "Bad --dither-strength=-1: a percentage from 0 to 100"),
    (["-b8", "--dither-strength=half"], "Bad --dither-strength=half: a percentage from 0 to 100"),
])
def test_colors_refusals_come_before_any_file(tool, options, line):
    save(tool, PICTURE, "pic.png")
    tool.write("out.bin", b"keep")
    r = tool.run("pic.png", "out.bin", *options)
    assert (r.code, r.out) == (1, line + "\n")
    assert tool.files() == ["out.bin", "pic.png"] and tool.read("out.bin") == b"keep"


def test_colors_in_automatic_mode_follows_the_picture(tool):
    """Automatic mode: a colour picture gives RGB565, so --colors is refused after len=; an
    indexed picture gives indices, which --colors reduces."""
    save(tool, PICTURE, "pic.png")
    r = tool.run("pic.png", "out.bin", "--colors=16")
    size = (tool.folder / "pic.png").stat().st_size
    assert (r.code, r.out) == (1, f"len={size:08x}\n--colors applies to -b8 and -b4, not to "
                                  "RGB565 colours, which automatic mode makes of this picture "
                                  "(write -b8 or -b4)\n")
    assert tool.files() == ["pic.png"]
    Image.fromarray(PICTURE).quantize(64, dither=Image.Dither.NONE).save(tool.folder / "p.png")
    r = tool.run("p.png", "out.bin", "--colors=16")
    assert r.code == 0 and "Reduced 64 colours to 16\n" in r.out
    assert len(np.unique(np.frombuffer(tool.read("out.bin"), np.uint8))) == 16


REFERENCE = os.environ.get("PIXPORT_REFERENCE_BIN", "")


@pytest.mark.skipif(not ON_WINE, reason="compares the Windows build with the Linux one")
@pytest.mark.parametrize("options", [["-b8"], ["-b4", "--dither"], ["-b8", "--colors=7", "--dither"],
                                     ["-b8", "-332", "--dither"],
                                     ["-b8", "--colors=16", "--dither=ordered"],
                                     ["-b4", "--dither=diffusion", "--dither-strength=100"],
                                     ["-b8", "-m8", "--colors=16", "--dither"]])
def test_windows_and_linux_write_the_same_bytes(tool, options):
    if not REFERENCE:
        pytest.skip("PIXPORT_REFERENCE_BIN names no Linux build")
    save(tool, PICTURE, "pic.png")
    save(tool, PICTURE, "pic.bmp")
    for name in ("pic.png", "pic.bmp"):
        assert tool.run(name, "win.bin", *options).code == 0
        linux = subprocess.run([REFERENCE, name, "linux.bin", *options], cwd=tool.folder,
                               capture_output=True)
        assert linux.returncode == 0
        assert tool.read("win.bin") == tool.read("linux.bin")
        if "-m8" in options:
            # The map file, and the palette file named after it.
            assert tool.read("win.map") == tool.read("linux.map")
            assert tool.read("win.map.pal.bin") == tool.read("linux.map.pal.bin")
        elif "-332" not in options:
            assert tool.read("win.bin.pal.bin") == tool.read("linux.bin.pal.bin")


@pytest.mark.skipif(not ON_WINE, reason="compares the Windows build with the Linux one")
@pytest.mark.parametrize("options", [["-b8", "--colors=256"], ["-b8", "--colors=16"],
                                     ["-b8", "--colors=16", "--dither=diffusion"],
                                     ["-b8", "--colors=256", "--dither=ordered"]])
def test_windows_and_linux_reduce_a_large_picture_alike(tool, options):
    """A picture past 65536 colours: its reduction splits between two threads (the design's
    searches and the mapping), on Windows through its own threads; the bytes must be Linux's,
    and the same on a second run."""
    if not REFERENCE:
        pytest.skip("PIXPORT_REFERENCE_BIN names no Linux build")
    big = painting(640, 400, seed=11)
    assert len(np.unique(big.reshape(-1, 3) @ np.array([65536, 256, 1]))) > 65536
    save(tool, big, "big.png")
    linux = subprocess.run([REFERENCE, "big.png", "linux.bin", *options], cwd=tool.folder,
                           capture_output=True)
    assert linux.returncode == 0
    for run in ("win1.bin", "win2.bin"):
        assert tool.run("big.png", run, *options).code == 0
        assert tool.read(run) == tool.read("linux.bin")
        assert tool.read(run + ".pal.bin") == tool.read("linux.bin.pal.bin")


def test_dither_kinds_and_strength(tool):
    """--dither is error diffusion for a picture and the ordered kind for a tile job;
    --dither=diffusion and --dither=ordered choose; --dither-strength=0 dithers nothing. Each
    result the same on every run."""
    save(tool, PICTURE, "pic.png")
    runs = {
        "plain": ["-b8", "--colors=16"],
        "dither": ["-b8", "--colors=16", "--dither"],
        "diffusion": ["-b8", "--colors=16", "--dither=diffusion"],
        "ordered": ["-b8", "--colors=16", "--dither=ordered"],
        "none": ["-b8", "--colors=16", "--dither", "--dither-strength=0"],
        "full": ["-b8", "--colors=16", "--dither", "--dither-strength=100"],
        # -r0: every tile stored, so the tile file is the picture in tile order.
        "tiles": ["-b8", "-m8", "-r0", "--colors=16", "--dither"],
        "tiles-ordered": ["-b8", "-m8", "-r0", "--colors=16", "--dither=ordered"],
        "tiles-diffusion": ["-b8", "-m8", "-r0", "--colors=16", "--dither=diffusion"],
        # Of two forms the one further left wins.
        "left-wins": ["-b8", "--colors=16", "--dither=ordered", "--dither"],
    }
    out = {}
    for name, options in runs.items():
        r = tool.run("pic.png", f"{name}.bin", *options)
        assert (r.code, r.err) == (0, ""), name
        out[name] = tool.read(f"{name}.bin")
        assert tool.run("pic.png", "again.bin", *options).code == 0
        assert tool.read("again.bin") == out[name], name
    assert out["dither"] == out["diffusion"] != out["plain"]
    assert out["ordered"] not in (out["plain"], out["diffusion"])
    assert out["none"] == out["plain"] and out["full"] not in (out["plain"], out["dither"])
    assert out["tiles"] == out["tiles-ordered"] != out["tiles-diffusion"]
    assert out["left-wins"] == out["ordered"]
    tiles = np.frombuffer(out["ordered"], np.uint8).reshape(H // 8, 8, W // 8, 8)
    assert out["tiles-ordered"] == tiles.transpose(0, 2, 1, 3).tobytes()


def shaded_tile_picture(w=256, h=128):
    """Tile art with large shaded areas: a sky shaded from top to bottom, a hill shaded across
    its width, and a ground of four repeated textured tiles."""
    y, x = np.mgrid[0:h, 0:w]
    rgb = np.zeros((h, w, 3), np.float64)
    rgb[...] = np.stack([40 + y * 0.8, 80 + y * 0.9, 200 - y * 0.4], -1)
    hill = (x - w * 0.6) ** 2 / (w * 0.4) ** 2 + (y - h * 0.9) ** 2 / (h * 0.5) ** 2 < 1
    rgb[hill] = np.stack([30 + x * 0.3, 120 + x * 0.25, 40 + x * 0.05], -1)[hill]
    rng = np.random.default_rng(3)
    texture = rng.integers(60, 160, (4, 8, 8, 3))
    ground = y >= h - 32
    kinds = ((x // 8 + (y // 8) * 3) % 4)
    rgb[ground] = texture[kinds, y % 8, x % 8][ground]
    return np.clip(rgb, 0, 255).astype(np.uint8)


def test_ordered_dither_keeps_tiles_repeating(tool):
    """Cut into shared tiles (-r1), the ordered dither needs at most 1.3 times the tiles of the
    undithered picture; error diffusion makes most tiles of a shaded area unique."""
    save(tool, shaded_tile_picture(), "pic.png")
    counts = {}
    for kind in ("", "--dither=ordered", "--dither=diffusion"):
        options = ["-b8", "-m8", "-r1", "--colors=16"] + ([kind] if kind else [])
        assert tool.run("pic.png", "t.bin", *options).code == 0
        counts[kind] = len(tool.read("t.bin")) // 64
    assert counts["--dither=ordered"] <= 1.3 * counts[""], counts
    assert counts["--dither=diffusion"] > 1.3 * counts[""], counts
