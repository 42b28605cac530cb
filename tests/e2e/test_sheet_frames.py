"""--frames=WxH: a sprite sheet cut into its frames, on sheets written by Pillow. The expected
payloads come from a plain cut of the sheet's pixels done here, or, where the conversion itself
decides the bytes (RGB565, 4-bit packing), from converting each frame as a picture of its own
and joining the results, which is what the frames of a sheet must give."""
import json
import struct
from pathlib import Path

import jsonschema
import numpy as np
import pytest
from PIL import Image

ROOT = Path(__file__).resolve().parents[2]
SCHEMA = json.loads((ROOT / "docs" / "summary.schema.json").read_text())

PALETTE = bytes((i * 7 + c * 90) & 255 for i in range(256) for c in range(3))


def sheet_indices(frames_across, frames_down, fw, fh, seed=1):
    """Indices whose every frame differs: frame k's pixels are k * 16 + a pattern, below 256."""
    rng = np.random.default_rng(seed)
    h, w = frames_down * fh, frames_across * fw
    pixels = rng.integers(0, 16, size=(h, w), dtype=np.uint8)
    for r in range(frames_down):
        for c in range(frames_across):
            pixels[r * fh:(r + 1) * fh, c * fw:(c + 1) * fw] += np.uint8(16 * (r * frames_across + c) % 240)
    return pixels


def save_p(tool, name, pixels, transparency=None, fmt=None):
    img = Image.fromarray(np.ascontiguousarray(pixels, dtype=np.uint8), "P")
    img.putpalette(PALETTE)
    kwargs = {} if transparency is None else {"transparency": transparency}
    img.save(tool.folder / name, format=fmt, **kwargs)


def frames_of(pixels, fw, fh):
    """The frames in reading order, each an array of its pixels."""
    h, w = pixels.shape[:2]
    return [pixels[r:r + fh, c:c + fw] for r in range(0, h, fh) for c in range(0, w, fw)]


def stacked(pixels, fw, fh, keep=None):
    frames = frames_of(pixels, fw, fh)
    return b"".join(f.tobytes() for f in frames[:keep])


def cut_line(cut, fw, fh, left_out=0):
    return f"Cut {cut} {'frame' if cut == 1 else 'frames'} of {fw}x{fh}, left out {left_out} fully transparent at the end\n"


# id: (sheet: frames across, down, frame width, height; how it is saved; options)
INDEX_SHEETS = {
    "png-2x2-grid": ((2, 2, 4, 3), "png", ["-b8"]),
    "png-row-of-5": ((5, 1, 3, 2), "png", ["-b8"]),
    "png-column-of-3": ((1, 3, 6, 2), "png", ["-b8"]),
    "png-one-frame": ((1, 1, 7, 5), "png", ["-b8"]),
    "png-automatic-mode": ((3, 2, 5, 4), "png", []),
    "bmp-8-bit-bottom-up": ((3, 2, 5, 3), "bmp", ["-b8"]),
    "bmp-automatic-mode": ((2, 3, 4, 4), "bmp", []),
}


@pytest.mark.parametrize("case", INDEX_SHEETS, ids=list(INDEX_SHEETS))
def test_index_sheets_give_their_frames_one_after_another(tool, case):
    (across, down, fw, fh), kind, options = INDEX_SHEETS[case]
    pixels = sheet_indices(across, down, fw, fh)
    name = f"sheet.{kind}"
    save_p(tool, name, pixels, fmt=kind.upper())
    r = tool.run(name, "out.bin", *options, f"--frames={fw}x{fh}")
    assert r.code == 0, r.out + r.err
    want = stacked(pixels, fw, fh)
    assert tool.read("out.bin") == want
    size = tool.read(name)
    assert r.out == (f"len={len(size):08x}\n" + cut_line(across * down, fw, fh) +
                     f"newlen={len(want):08x}\n")
    assert r.err == ""
    # The palette file is the sheet's, as for any 8-bit picture.
    assert tool.read("out.bin.pal.bin")[:12] == bytes(
        v for i in range(3) for v in (PALETTE[3 * i + 2], PALETTE[3 * i + 1], PALETTE[3 * i], 0))


# id: (file name, options, bytes a pixel of the payload, whether a palette file is written)
PLAIN_CUT_SHEETS = {
    # Pillow's GIF writer numbers the palette anew.
    "gif-indices": ("sheet.gif", ["-b8"], 1, True),
    # JPEG is lossy: a frame saved alone would not decode to the same pixels.
    "jpeg-rgb565": ("sheet.jpg", ["-b24"], 2, False),
}


@pytest.mark.parametrize("case", PLAIN_CUT_SHEETS, ids=list(PLAIN_CUT_SHEETS))
def test_gif_and_jpeg_sheets_give_the_frames_of_their_plain_conversion(tool, case):
    name, options, bpp, palette = PLAIN_CUT_SHEETS[case]
    if name.endswith(".gif"):
        save_p(tool, name, sheet_indices(3, 2, 4, 3), fmt="GIF")
    else:
        Image.fromarray(rgb_sheet(3, 2, 4, 3), "RGB").save(tool.folder / name, quality=90)
    plain = tool.run(name, "plain.bin", *options)
    assert plain.code == 0, plain.out + plain.err
    r = tool.run(name, "out.bin", *options, "--frames=4x3")
    assert r.code == 0, r.out + r.err
    sheet = np.frombuffer(tool.read("plain.bin"), dtype=np.uint8).reshape(6, 12, bpp)
    assert tool.read("out.bin") == stacked(sheet, 4, 3)
    if palette:
        assert tool.read("out.bin.pal.bin") == tool.read("plain.bin.pal.bin")
    assert cut_line(6, 4, 3) in r.out


def test_one_frame_the_size_of_the_picture_is_the_picture(tool):
    pixels = sheet_indices(1, 1, 9, 4)
    save_p(tool, "one.png", pixels)
    tool.run("one.png", "plain.bin", "-b8")
    r = tool.run("one.png", "framed.bin", "-b8", "--frames=9x4")
    assert r.code == 0
    assert tool.read("framed.bin") == tool.read("plain.bin") == pixels.tobytes()
    assert cut_line(1, 9, 4) in r.out


def rgb_sheet(across, down, fw, fh, seed=2):
    rng = np.random.default_rng(seed)
    return rng.integers(0, 256, size=(down * fh, across * fw, 3), dtype=np.uint8)


def each_frame_alone(tool, frames, options, mode="RGB"):
    """Each frame converted as a picture of its own, the results joined."""
    out = b""
    for k, f in enumerate(frames):
        Image.fromarray(np.ascontiguousarray(f), mode).save(tool.folder / f"f{k}.png")
        r = tool.run(f"f{k}.png", f"f{k}.bin", *options)
        assert r.code == 0, r.out
        out += tool.read(f"f{k}.bin")
    return out


# id: (frames across, down, width, height, options)
CONVERTED_SHEETS = {
    "rgb565": (3, 2, 5, 3, ["-b24"]),
    "rgb565-dithered": (2, 2, 4, 4, ["-b24", "--dither"]),
    "rgb332": (2, 1, 3, 3, ["-b8", "-332"]),
    "raw32": (2, 2, 2, 3, ["-B32"]),
}


@pytest.mark.parametrize("case", CONVERTED_SHEETS, ids=list(CONVERTED_SHEETS))
def test_colour_sheets_give_each_frame_as_converted_alone(tool, case):
    across, down, fw, fh, options = CONVERTED_SHEETS[case]
    pixels = rgb_sheet(across, down, fw, fh)
    if "--dither" in options:
        # The 4x4 ordered dither's pattern starts again in each frame only where the frames'
        # sides are multiples of 4, as here.
        assert fw % 4 == 0 and fh % 4 == 0
    Image.fromarray(pixels, "RGB").save(tool.folder / "sheet.png")
    r = tool.run("sheet.png", "out.bin", *options, f"--frames={fw}x{fh}")
    assert r.code == 0, r.out + r.err
    assert tool.read("out.bin") == each_frame_alone(tool, frames_of(pixels, fw, fh), options)
    assert cut_line(across * down, fw, fh) in r.out


def test_4_bit_frames_pack_each_frame_alone(tool):
    pixels = sheet_indices(3, 2, 4, 3) % 16
    save_p(tool, "sheet.png", pixels)
    r = tool.run("sheet.png", "out.bin", "-b4", "--frames=4x3")
    assert r.code == 0, r.out
    # Two pixels a byte, the left one low; a frame of 12 pixels is 6 bytes.
    want = b"".join(bytes(int(f.flat[i]) | int(f.flat[i + 1]) << 4 for i in range(0, f.size, 2))
                    for f in frames_of(pixels, 4, 3))
    assert tool.read("out.bin") == want


def test_colour_sheet_reduced_to_one_palette_for_all_frames(tool):
    # Frame 0 has 3 colours, frame 1 three others and one of frame 0's: 6 distinct in all.
    colours = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (0, 255, 255), (40, 40, 40)]
    left = np.array([[0, 1], [2, 0]])
    right = np.array([[3, 4], [5, 0]])
    idx = np.hstack([left, right])
    pixels = np.array(colours, dtype=np.uint8)[idx]
    Image.fromarray(pixels, "RGB").save(tool.folder / "sheet.png")
    r = tool.run("sheet.png", "out.bin", "-b8", "--frames=2x2")
    assert r.code == 0, r.out
    out = tool.read("out.bin")
    table = tool.read("out.bin.pal.bin")
    shown = [(table[4 * i + 2], table[4 * i + 1], table[4 * i]) for i in out]
    # Frame 0's pixels, then frame 1's, through the one palette.
    assert shown == [colours[i] for i in list(left.flat) + list(right.flat)]
    # Red, in both frames, is one index: numbered in order of first appearance.
    assert list(out) == [0, 1, 2, 0, 3, 4, 5, 0]


def test_colour_sheet_over_16_colours_reduced_across_frames(tool):
    pixels = rgb_sheet(2, 1, 6, 6, seed=5)
    Image.fromarray(pixels, "RGB").save(tool.folder / "sheet.png")
    r = tool.run("sheet.png", "out.bin", "-b4", "--frames=6x6")
    assert r.code == 0, r.out
    assert "Reduced 72 colours to 16\n" in r.out
    assert len(tool.read("out.bin")) == 36
    assert r.out.index("Cut 2 frames") < r.out.index("Reduced")


def rgba_sheet_with_empty_end(tool, name, clear_frames):
    """A 3x2 grid of 4x4 RGBA frames; the last `clear_frames` have alpha 0 (their hidden colour
    is not black, so only alpha can say they are empty)."""
    rng = np.random.default_rng(7)
    pixels = rng.integers(0, 256, size=(8, 12, 4), dtype=np.uint8)
    pixels[..., 3] = 255
    for k in range(6 - clear_frames, 6):
        r, c = divmod(k, 3)
        pixels[4 * r:4 * r + 4, 4 * c:4 * c + 4, 3] = 0
    Image.fromarray(pixels, "RGBA").save(tool.folder / name)
    return pixels


# id: (frames left clear at the end, options, frames kept)
TRANSPARENT_ENDS = {
    "two-empty-rgb565": (2, ["-b24", "--transparent=F81F"], 4),
    "two-empty-indices": (2, ["-b8", "--transparent=0"], 4),
    "raw32-alpha": (1, ["-B32"], 5),
    "none-empty": (0, ["-b24", "--transparent=F81F"], 6),
    "all-empty-keeps-the-first": (6, ["-b24", "--transparent=F81F"], 1),
}


@pytest.mark.parametrize("case", TRANSPARENT_ENDS, ids=list(TRANSPARENT_ENDS))
def test_fully_transparent_frames_at_the_end_are_left_out(tool, case):
    clear, options, kept = TRANSPARENT_ENDS[case]
    pixels = rgba_sheet_with_empty_end(tool, "sheet.png", clear)
    r = tool.run("sheet.png", "out.bin", *options, "--frames=4x4", "--preview=view.png")
    assert r.code == 0, r.out + r.err
    assert cut_line(6, 4, 4, 6 - kept) in r.out
    out = tool.read("out.bin")
    frames = frames_of(pixels, 4, 4)[:kept]
    if "-b8" in options:
        # One palette for the sheet: each opaque pixel's colour through it, the transparent
        # ones index 0.
        table = tool.read("out.bin.pal.bin")
        want = [0 if p[3] == 0 else tuple(p[:3]) for f in frames for p in f.reshape(-1, 4)]
        got = [0 if (i == 0 and w == 0) else (table[4 * i + 2], table[4 * i + 1], table[4 * i])
               for i, w in zip(out, want)]
        assert len(out) == 16 * kept and got == want
    else:
        assert out == each_frame_alone(tool, frames, options, "RGBA")
    with Image.open(tool.folder / "view.png") as view:
        assert view.size == (4, 4 * kept)


def test_transparent_frame_in_the_middle_stays(tool):
    pixels = sheet_indices(3, 1, 2, 2)
    pixels[pixels == 9] = 10
    pixels[:, 2:4] = 9  # frame 1 all transparent, frame 2 not
    save_p(tool, "sheet.png", pixels, transparency=9)
    r = tool.run("sheet.png", "out.bin", "-b8", "--frames=2x2")
    assert r.code == 0
    assert tool.read("out.bin") == stacked(pixels, 2, 2)
    assert cut_line(3, 2, 2, 0) in r.out


def test_trns_entry_marks_trailing_frames_and_the_warning_counts_the_rest(tool):
    pixels = sheet_indices(2, 2, 3, 3)
    pixels[pixels == 9] = 10
    pixels[3:6, 3:6] = 9          # the last frame: all the transparent entry
    pixels[0, 0] = 9              # one transparent pixel in the first frame
    save_p(tool, "sheet.png", pixels, transparency=9)
    r = tool.run("sheet.png", "out.bin", "-b8", "--frames=3x3")
    assert r.code == 0
    assert tool.read("out.bin") == stacked(pixels, 3, 3, keep=3)
    assert r.out == (f"len={len(tool.read('sheet.png')):08x}\n" + cut_line(4, 3, 3, 1) +
                     f"newlen={27:08x}\n")
    # Only the pixel still in the payload is counted.
    assert r.err.startswith("Warning: 'sheet.png' has 1 transparent pixel (alpha below 128)")


# id: (sheet size, options, the refusal line)
REFUSALS = {
    "width-remainder": ((10, 8), ["-b8", "--frames=4x4"],
                        "Sheet 'sheet.png' is 10x8 pixels, not a multiple of the frame 4x4: crop it to 8x8"),
    "height-remainder": ((8, 9), ["-b8", "--frames=4x2"],
                         "Sheet 'sheet.png' is 8x9 pixels, not a multiple of the frame 4x2: crop it to 8x8"),
    "frame-too-wide": ((8, 8), ["-b8", "--frames=9x8"],
                       "Sheet 'sheet.png' is 8x8 pixels, smaller than the frame 9x8"),
    "frame-too-tall": ((8, 8), ["-b8", "--frames=8x16"],
                       "Sheet 'sheet.png' is 8x8 pixels, smaller than the frame 8x16"),
    "odd-width-4-bit": ((6, 2), ["-b4", "--frames=3x2"],
                        "Frames 3x2 in 4-bit pixels would start mid-byte: -b4 packs two pixels a "
                        "byte, so a frame's width must be even; or write -b8"),
    "odd-width-4-bit-colours": ((6, 2), ["-b4", "--colors=4", "--frames=3x1"],
                                "Frames 3x1 in 4-bit pixels would start mid-byte: -b4 packs two "
                                "pixels a byte, so a frame's width must be even; or write -b8"),
}


@pytest.mark.parametrize("case", REFUSALS, ids=list(REFUSALS))
def test_sheets_that_cannot_be_cut_are_refused_naming_both_sizes(tool, case):
    (w, h), options, line = REFUSALS[case]
    save_p(tool, "sheet.png", np.arange(w * h, dtype=np.uint8).reshape(h, w) % 16)
    r = tool.run("sheet.png", "out.bin", *options)
    assert r.code == 1
    assert r.out == f"len={len(tool.read('sheet.png')):08x}\n{line}\n"
    assert tool.files() == ["sheet.png"]


# id: (input name, options, the refusal line), refused before the input is read
COMMAND_REFUSALS = {
    "zero-width": ("sheet.png", ["--frames=0x8"],
                   "Bad --frames=0x8: a frame's width and height in pixels, from 1, for example --frames=16x16"),
    "no-x": ("sheet.png", ["--frames=16"],
             "Bad --frames=16: a frame's width and height in pixels, from 1, for example --frames=16x16"),
    "raw-input": ("sheet.bin", ["--frames=8x8"],
                  "--frames cuts a picture, and this job takes INPUT's bytes raw: write -b8, -b4, "
                  "-b24 or -b32, or name a BMP, PNG, JPEG or GIF INPUT"),
    "m8-clears-the-mode": ("sheet.png", ["-m8", "--frames=8x8"],
                           "--frames cuts a picture, and this job takes INPUT's bytes raw: write "
                           "-b8, -b4, -b24 or -b32, or name a BMP, PNG, JPEG or GIF INPUT"),
    "tiles-of-12": ("sheet.png", ["-b8", "-m8", "--frames=12x8"],
                    "--frames=12x8 with tiles: a frame's width and height must be multiples of 8, "
                    "so that no tile spans two frames"),
    "map-128-of-8x4": ("sheet.png", ["-b8", "-7", "--frames=8x4"],
                       "--frames=8x4 with tiles: a frame's width and height must be multiples of "
                       "8, so that no tile spans two frames"),
}


@pytest.mark.parametrize("case", COMMAND_REFUSALS, ids=list(COMMAND_REFUSALS))
def test_frames_options_that_cannot_work_are_refused_before_the_job(tool, case):
    name, options, line = COMMAND_REFUSALS[case]
    save_p(tool, name, np.zeros((16, 16), dtype=np.uint8), fmt="PNG")
    r = tool.run(name, "out.bin", *options)
    assert r.code == 1
    assert r.out == line + "\n"
    assert tool.files() == [name]


def tile_sheet(tool):
    """A 32x16 sheet of four 16x8 frames (two tiles each); frame 2 repeats frame 0's left tile
    and frame 3 is frame 1 again."""
    rng = np.random.default_rng(3)
    t = [rng.integers(0, 256, size=(8, 8), dtype=np.uint8) for _ in range(5)]
    frames = [np.hstack([t[0], t[1]]), np.hstack([t[2], t[3]]), np.hstack([t[0], t[4]]),
              np.hstack([t[2], t[3]])]
    pixels = np.vstack([np.hstack(frames[:2]), np.hstack(frames[2:])])
    save_p(tool, "sheet.png", pixels)
    return t, frames


def test_tiles_of_all_frames_share_one_tile_set_and_the_map_stacks_the_frames(tool):
    t, _ = tile_sheet(tool)
    r = tool.run("sheet.png", "tiles.bin", "-b8", "-m8", "-r1", "--frames=16x8")
    assert r.code == 0, r.out
    assert tool.read("tiles.bin") == b"".join(t[i].tobytes() for i in range(5))
    # A frame's width in tiles, the height of all frames stacked; one frame's map after another.
    assert tool.read("tiles.map") == struct.pack("<HH8H", 2, 4, 0, 1, 2, 3, 0, 4, 2, 3)


def test_tiles_without_dedup_and_the_128_map(tool):
    t, frames = tile_sheet(tool)
    r = tool.run("sheet.png", "tiles.bin", "-b8", "-7", "--frames=16x8")
    assert r.code == 0, r.out
    data = tool.read("tiles.bin")
    grid = np.frombuffer(data[:16384], dtype=np.uint8).reshape(128, 128)
    # The frames stacked: rows 0 to 3 of the map, two tiles each.
    assert grid[:4, :2].tolist() == [[0, 1], [2, 3], [4, 5], [6, 7]]
    assert not grid[4:].any() and not grid[:, 2:].any()
    assert data[16384:] == b"".join(f[:, 8 * c:8 * c + 8].tobytes() for f in frames for c in range(2))


def test_json_lists_the_frames_and_their_offsets(tool):
    pixels = sheet_indices(3, 2, 4, 2) % 15 + 1  # 1 to 15: no pixel has the index 0
    pixels[pixels == 9] = 10
    pixels[2:4, 4:12] = 9  # the last two frames empty
    save_p(tool, "sheet.png", pixels, transparency=9)
    r = tool.run("sheet.png", "out.bin", "-b4", "--frames=4x2", "--transparent=0", "--json=s.json")
    assert r.code == 0, r.out + r.err
    s = json.loads(tool.read("s.json"))
    jsonschema.validate(s, SCHEMA)
    assert s["input"]["width"] == 12 and s["input"]["height"] == 4
    assert s["output"]["frames"] == {"count": 4, "width": 4, "height": 2, "bytes": 4,
                                     "left_out": 2, "offsets": [0, 4, 8, 12]}
    assert s["output"]["payload_length"] == 16 == len(tool.read("out.bin"))
    plain = tool.run("sheet.png", "plain.bin", "-b8", "--json=p.json")
    assert plain.code == 0
    assert json.loads(tool.read("p.json"))["output"]["frames"] is None


def test_the_frame_file_sends_the_frames(tool):
    pixels = sheet_indices(2, 1, 3, 2)
    save_p(tool, "sheet.png", pixels)
    r = tool.run("sheet.png", "out.bin", "-b8", "--frames=3x2", "-a8000", "--frame=up.bin")
    assert r.code == 0, r.out
    payload = stacked(pixels, 3, 2)
    assert tool.read("up.bin") == b" JB" + struct.pack("<II", 0x8000, len(payload)) + b"JB" + payload
    assert "out.bin" not in tool.files()


def test_the_preview_shows_the_frames_stacked(tool):
    pixels = sheet_indices(2, 2, 3, 2)
    save_p(tool, "sheet.png", pixels)
    r = tool.run("sheet.png", "out.bin", "-b8", "--frames=3x2", "--preview=view.png")
    assert r.code == 0, r.out
    with Image.open(tool.folder / "view.png") as view:
        got = np.asarray(view.convert("RGB"))
    pal = np.frombuffer(PALETTE, dtype=np.uint8).reshape(256, 3)
    want = np.vstack(frames_of(pixels, 3, 2))
    assert got.shape == (8, 3, 3)
    assert (got == pal[want]).all()


def test_an_index_above_15_is_named_where_it_lies_in_the_sheet(tool):
    # -b4 with --transparent reads one index a byte and checks them after the cut.
    pixels = np.ones((4, 6), dtype=np.uint8)
    pixels[3, 4] = 40  # frame (row 1, column 2) of 2x2 frames: pixel (0, 1) of frame 5
    save_p(tool, "sheet.png", pixels)
    r = tool.run("sheet.png", "out.bin", "-b4", "--transparent=0", "--frames=2x2")
    assert r.code == 1
    assert ("Index above 15 in 'sheet.png' at x=4, y=3: 40, and -b4 packs indices 0 to 15"
            in r.out)


def jasc_palette(colours):
    return ("JASC-PAL\r\n0100\r\n%d\r\n" % len(colours) +
            "".join("%d %d %d\r\n" % c for c in colours)).encode()


@pytest.mark.parametrize("dither", ["--dither", "--dither=ordered"])
def test_dithered_frames_onto_a_palette_are_each_dithered_alone(tool, dither):
    # Frames of 5x3, no multiple of the patterns' sides: error diffusion carries nothing from
    # one frame into the next, and the ordered pattern starts again at each frame's top.
    tool.write("pal.pal", jasc_palette([(0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 0, 255),
                                        (0, 160, 0), (128, 128, 128)]))
    pixels = rgb_sheet(2, 3, 5, 3, seed=9)
    Image.fromarray(pixels, "RGB").save(tool.folder / "sheet.png")
    options = ["-b8", "--palette=pal.pal", dither]
    r = tool.run("sheet.png", "out.bin", *options, "--frames=5x3")
    assert r.code == 0, r.out + r.err
    assert tool.read("out.bin") == each_frame_alone(tool, frames_of(pixels, 5, 3), options)
