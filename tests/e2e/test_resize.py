"""--crop, --resize, --fit, --fill and --filter end to end: the picture is cut and scaled
between the read and the conversion, whatever reader read it, and the job's lines, bytes, palette
file and preview are the new picture's. Pictures are written by Pillow and ImageMagick here;
the expected bytes are worked out from their pixels by the rules the man page gives (an area
average down, linear interpolation up, nearest neighbour for indices and --filter=nearest)."""
import os
import subprocess

import numpy as np
import pytest
from PIL import Image

from conftest import ON_WINE
from test_images import lines, packed_4bit, rgb332
from test_png import rgb565


REFERENCE = os.environ.get("PIXPORT_REFERENCE_BIN", "")


def save(tool, pixels, name, mode=None, palette=None, **params):
    img = Image.fromarray(np.asarray(pixels, dtype=np.uint8), mode)
    if palette is not None:
        img.putpalette([c for rgb in palette for c in rgb])
    img.save(tool.folder / name, **params)
    return (tool.folder / name).stat().st_size


def block_average(pixels, fy, fx):
    """Each fy x fx block averaged, halves rounded up."""
    p = np.asarray(pixels, dtype=np.int64)
    h, w = p.shape[0] // fy, p.shape[1] // fx
    sums = p.reshape(h, fy, w, fx, -1).sum(axis=(1, 3))
    n = fy * fx
    return ((2 * sums + n) // (2 * n)).astype(np.uint8)


def pal_table(palette):
    table = bytearray(1024)
    for k, (r, g, b) in enumerate(palette):
        table[4 * k: 4 * k + 3] = bytes((b, g, r))
    return bytes(table)


# A 4x2 colour picture whose 2x2 blocks average to whole numbers.
PHOTO = np.array([[[10, 20, 30], [30, 40, 50], [200, 0, 100], [100, 50, 0]],
                  [[50, 60, 70], [70, 80, 90], [0, 250, 0], [100, 50, 40]]], dtype=np.uint8)
PHOTO_HALF = block_average(PHOTO, 2, 2)


@pytest.mark.parametrize("name,params", [
    ("pic.png", {}),
    ("pic.bmp", {}),  # 24-bit, rows stored bottom-up: the same picture, the same bytes
])
def test_a_colour_picture_is_averaged_down_whatever_reads_it(tool, name, params):
    size = save(tool, PHOTO, name, **params)
    r = tool.run(name, "out.bin", "--resize=2x1")
    assert (r.code, r.out, r.err) == (0, lines(size, 4), "")
    assert tool.read("out.bin") == rgb565(PHOTO_HALF)


@pytest.mark.parametrize("options,size,expected", [
    (["--resize=1x1"], (1, 1), None),
    (["--fit=2x2"], (2, 1), PHOTO_HALF),
    (["--fit=100x1"], (2, 1), PHOTO_HALF),
    (["--crop=0,0,2,2", "--resize=1x1"], (1, 1), block_average(PHOTO[:, :2], 2, 2)),
    (["--crop=2,0,2,2"], (2, 2), PHOTO[:, 2:]),
    (["--crop=3,1,1,1"], (1, 1), PHOTO[1:, 3:]),
    # fill 2x2 on a 4x2 picture: its middle 2x2, as it is
    (["--fill=2x2"], (2, 2), PHOTO[:, 1:3]),
    (["--fill=1x1"], (1, 1), block_average(PHOTO[:, 1:3], 2, 2)),
    (["--resize=2x1", "--filter=nearest"], (2, 1), PHOTO[1:, 1::2]),
    (["--resize=2x1", "--filter=auto"], (2, 1), PHOTO_HALF),
])
def test_sizes_crops_and_filters(tool, options, size, expected):
    if expected is None:
        expected = block_average(PHOTO, 2, 4)
    png = save(tool, PHOTO, "pic.png")
    r = tool.run("pic.png", "out.bin", *options, "--preview=p.png")
    assert (r.code, r.out, r.err) == (0, lines(png, 2 * size[0] * size[1]), "")
    assert tool.read("out.bin") == rgb565(expected)
    assert Image.open(tool.folder / "p.png").size == size


@pytest.mark.parametrize("row,out_w,expected", [
    # 3 to 2: the middle pixel counts half in each
    ([0, 90, 30], 2, [30, 50]),
    # enlarging: between the centres, the edges repeated
    ([0, 255], 4, [0, 64, 191, 255]),
    ([0, 255], 3, [0, 128, 255]),
    ([77], 5, [77] * 5),
])
def test_odd_ratios_and_enlarging(tool, row, out_w, expected):
    grey = np.array([[[v, v, v] for v in row]], dtype=np.uint8)
    size = save(tool, grey, "pic.png")
    r = tool.run("pic.png", "out.bin", f"--resize={out_w}x1", "-b24")
    assert (r.code, r.out) == (0, lines(size, 2 * out_w))
    want = np.array([[[v, v, v] for v in expected]], dtype=np.uint8)
    assert tool.read("out.bin") == rgb565(want)


def test_alpha_is_premultiplied_so_hidden_colours_stay_hidden(tool):
    """Blue beside a transparent white pixel: -B32 keeps the alpha, which falls off across the
    edge while the colour stays blue; averaged down, the white does not tint the blue."""
    rgba = np.array([[[0, 0, 255, 255], [255, 255, 255, 0]]], dtype=np.uint8)
    size = save(tool, rgba, "pic.png")
    r = tool.run("pic.png", "out.bin", "-B32", "--resize=4x1")
    assert (r.code, r.out) == (0, lines(size, 16))
    assert tool.read("out.bin") == bytes([255, 0, 0, 255, 255, 0, 0, 191, 255, 0, 0, 64, 0, 0, 0, 0])
    r = tool.run("pic.png", "out2.bin", "-B32", "--resize=1x1")
    assert tool.read("out2.bin") == bytes([255, 0, 0, 128])


def test_transparent_pixels_after_a_resize(tool):
    """--transparent takes the pixels whose scaled alpha is below 128; without it the warning
    counts the scaled picture's transparent pixels."""
    rgba = np.zeros((2, 4, 4), dtype=np.uint8)
    rgba[:, :2] = [200, 10, 10, 255]
    rgba[:, 2:] = [0, 0, 0, 0]
    size = save(tool, rgba, "pic.png")
    r = tool.run("pic.png", "out.bin", "-b8", "--transparent=0", "--resize=2x1")
    assert (r.code, r.out) == (0, lines(size, 2))
    assert tool.read("out.bin") == bytes([1, 0])
    assert tool.read("out.bin.pal.bin")[4:8] == bytes([10, 10, 200, 0])
    r = tool.run("pic.png", "out2.bin", "--resize=2x1")
    assert (r.code, r.err) == (0, "Warning: 'pic.png' has 1 transparent pixel (alpha below 128); "
                                  "without --transparent their hidden colours are converted as if "
                                  "they were opaque: add --transparent=HEX to give them one value\n")


PALETTE = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (9, 9, 9)]
INDICES = np.array([[0, 1, 2, 3, 4, 5],
                    [1, 2, 3, 4, 5, 0],
                    [2, 3, 4, 5, 0, 1],
                    [3, 4, 5, 0, 1, 2]], dtype=np.uint8)


@pytest.mark.parametrize("name", ["pic.png", "pic.bmp"])
@pytest.mark.parametrize("options,expected", [
    (["--resize=3x2"], INDICES[1::2, 1::2]),
    (["--resize=12x4"], np.repeat(INDICES, 2, axis=1)),
    (["--fill=2x2"], INDICES[1::2][:, [2, 4]]),  # the middle 4x4 (columns 1 to 4), halved
    (["--crop=1,1,3,2", "--fit=6x6"], np.repeat(np.repeat(INDICES[1:3, 1:4], 2, 0), 2, 1)),
    (["--resize=1x1", "--filter=auto"], INDICES[2:3, 3:4]),  # indices are never averaged
])
def test_indexed_pictures_scale_by_nearest_neighbour(tool, name, options, expected):
    """Palette PNGs and 8-bit BMPs keep their indices and their palette."""
    size = save(tool, INDICES, name, "P", PALETTE)
    r = tool.run(name, "out.bin", "-b8", *options)
    assert (r.code, r.out) == (0, lines(size, expected.size))
    assert tool.read("out.bin") == expected.tobytes()
    assert tool.read("out.bin.pal.bin")[:4 * len(PALETTE)] == pal_table(PALETTE)[:4 * len(PALETTE)]


def test_a_4_bit_bmp_scaled_and_packed(tool):
    """ImageMagick writes 16 colours as a 4-bit BMP; automatic mode packs the scaled indices."""
    grid = np.array([[(x + 3 * y) % 16 for x in range(7)] for y in range(5)], dtype=np.uint8)
    pal = [(16 * k, 255 - 16 * k, 7 * k) for k in range(16)]
    save(tool, grid, "src.png", "P", pal)
    subprocess.run(["convert", str(tool.folder / "src.png"), "-type", "palette",
                    "BMP3:" + str(tool.folder / "pic.bmp")], check=True)
    (tool.folder / "src.png").unlink()
    stored = np.asarray(Image.open(tool.folder / "pic.bmp"), dtype=np.uint8)
    assert Image.open(tool.folder / "pic.bmp").info.get("compression", 0) == 0
    size = (tool.folder / "pic.bmp").stat().st_size
    r = tool.run("pic.bmp", "out.bin", "--resize=3x3")
    # centres of 7 -> 3: columns 1, 3, 5; of 5 -> 3: rows 0, 2, 4
    want = stored[[0, 2, 4]][:, [1, 3, 5]]
    assert (r.code, r.out) == (0, lines(size, 5))
    assert tool.read("out.bin") == packed_4bit(want)


def test_a_2_colour_bmp_needs_a_pixel_mode(tool):
    save(tool, np.array([[0, 1], [1, 0]], dtype=np.uint8), "src.png", "P", [(0, 0, 0), (255, 255, 255)])
    subprocess.run(["convert", str(tool.folder / "src.png"), "-type", "palette",
                    "BMP3:" + str(tool.folder / "pic.bmp")], check=True)
    size = (tool.folder / "pic.bmp").stat().st_size
    r = tool.run("pic.bmp", "out.bin", "--resize=4x4")
    assert (r.code, r.out) == (1, f"len={size:08x}\nUnsupported BMP 'pic.bmp'\n")
    assert not tool.exists("out.bin")
    stored = np.asarray(Image.open(tool.folder / "pic.bmp"), dtype=np.uint8)
    r = tool.run("pic.bmp", "out.bin", "--resize=4x4", "-b8")
    assert (r.code, r.out) == (0, lines(size, 16))
    assert tool.read("out.bin") == np.repeat(np.repeat(stored, 2, 0), 2, 1).tobytes()


def test_colours_are_reduced_after_the_resize(tool):
    """-b8 numbers the colours of the scaled picture, not of the picture as read."""
    size = save(tool, PHOTO, "pic.png")
    r = tool.run("pic.png", "out.bin", "-b8", "--resize=2x1")
    assert (r.code, r.out) == (0, lines(size, 2))
    assert tool.read("out.bin") == bytes([0, 1])
    table = tool.read("out.bin.pal.bin")
    assert table[:8] == bytes([*PHOTO_HALF[0, 0][::-1], 0, *PHOTO_HALF[0, 1][::-1], 0])


def test_tiles_are_cut_from_the_scaled_picture(tool):
    big = np.repeat(np.repeat(np.arange(4, dtype=np.uint8).reshape(2, 2), 8, 0), 8, 1)
    save(tool, big, "pic.png", "P", PALETTE[:4])  # 16x16: four flat 8x8 tiles
    r = tool.run("pic.png", "out.bin", "-b8", "-7", "--resize=32x16")
    assert r.code == 0, r.out
    out = tool.read("out.bin")
    # the 128x128 map: tiles 0 1 2 3 across two rows of four, each index doubled across
    assert out[:4] == bytes([0, 1, 2, 3]) and out[128:132] == bytes([4, 5, 6, 7])


def test_one_command_for_a_photo_on_a_320x240_screen(tool):
    photo = np.zeros((600, 1000, 3), dtype=np.uint8)
    photo[:, :, 0] = np.arange(1000, dtype=np.uint32)[None, :] * 255 // 999
    photo[:, :, 1] = np.arange(600, dtype=np.uint32)[:, None] * 255 // 599
    size = save(tool, photo, "photo.png")
    r = tool.run("photo.png", "photo.rgb565", "--fill=320x240", "--preview=p.png")
    assert (r.code, r.out, r.err) == (0, lines(size, 320 * 240 * 2), "")
    assert Image.open(tool.folder / "p.png").size == (320, 240)
    r = tool.run("photo.png", "fit.rgb565", "--fit=320x240")
    assert (r.code, r.out) == (0, lines(size, 320 * 192 * 2))


@pytest.mark.parametrize("options,line", [
    (["--fit=0x240"], "Bad --fit=0x240: a size WxH of two whole numbers from 1 to 65535, such as "
                      "320x240"),
    (["--resize=320x0"], "Bad --resize=320x0: a size WxH of two whole numbers from 1 to 65535, "
                         "such as 320x240"),
    (["--fill=65536x1"], "Bad --fill=65536x1: a size WxH of two whole numbers from 1 to 65535, "
                         "such as 320x240"),
    (["--fill=320*240"], "Bad --fill=320*240: a size WxH of two whole numbers from 1 to 65535, "
                         "such as 320x240"),
    (["--crop=0,0,0,4"], "Bad --crop=0,0,0,4: X,Y,W,H: the area's left and top column and row "
                         "from 0, its width and height from 1, such as 0,0,320,240"),
    (["--crop=1,2,3"], "Bad --crop=1,2,3: X,Y,W,H: the area's left and top column and row from "
                       "0, its width and height from 1, such as 0,0,320,240"),
    (["--fit=8x8", "--fill=8x8"], "--fit=8x8 and --fill=8x8 together: the picture gets one "
                                  "size; write one of them"),
    (["--resize=8x8", "--filter=lanczos"], "Bad --filter=lanczos: the filter is auto, nearest or "
                                           "smooth"),
    (["-m8", "-b8", "--fit=8x8"], "--fit=8x8 changes a picture, and this job reads INPUT as raw "
                                  "bytes: name an image INPUT (.png, .bmp, .jpg, .gif), or add a "
                                  "pixel mode such as -b24"),
])
def test_geometry_refusals_come_before_any_file(tool, options, line):
    save(tool, PHOTO, "pic.png")
    tool.write("out.bin", b"keep")
    r = tool.run("pic.png", "out.bin", *options)
    assert (r.code, r.out) == (1, line + "\n")
    assert tool.files() == ["out.bin", "pic.png"] and tool.read("out.bin") == b"keep"


def test_geometry_on_raw_bytes_is_refused(tool):
    tool.write("data.raw", bytes(64))
    r = tool.run("data.raw", "out.bin", "--crop=0,0,1,1")
    assert (r.code, r.out) == (1, "--crop=0,0,1,1 changes a picture, and this job reads INPUT as "
                                  "raw bytes: name an image INPUT (.png, .bmp, .jpg, .gif), or add "
                                  "a pixel mode such as -b24\n")
    assert not tool.exists("out.bin")


@pytest.mark.parametrize("crop", ["0,0,5,2", "0,0,4,3", "4,0,1,1", "3,1,1,2", "65535,0,1,1"])
def test_a_crop_past_the_picture_names_its_size(tool, crop):
    size = save(tool, PHOTO, "pic.png")
    tool.write("out.bin", b"keep")
    r = tool.run("pic.png", "out.bin", f"--crop={crop}", "--fit=2x2")
    assert (r.code, r.out) == (1, f"len={size:08x}\nBad --crop={crop}: the area reaches past the "
                                  "picture 'pic.png', which is 4x2 pixels\n")
    assert tool.files() == ["out.bin", "pic.png"] and tool.read("out.bin") == b"keep"


def photo_like(w, h, alpha=False):
    """Smooth shading with edges and grain, as a photo has, and an alpha ramp when asked."""
    rng = np.random.default_rng(5)
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    channels = [120 + 90 * np.sin(x / (7 + 3 * k) + y / 11 + k) + 30 * ((x + 2 * y + 9 * k) % 37 > 18)
                for k in range(3)]
    img = np.stack(channels, axis=-1) + rng.normal(0, 6, (h, w, 1))
    img = np.clip(img, 0, 255).astype(np.uint8)
    if alpha:
        a = np.clip((x - w / 3) * 4, 0, 255).astype(np.uint8)[..., None]
        img = np.concatenate([img, a], axis=-1)
    return img


def test_an_integer_ratio_is_the_area_average_imagemagick_makes(tool):
    """ImageMagick's Box filter at a whole ratio averages the same pixels: every channel within
    one step of its rounding."""
    save(tool, photo_like(96, 60), "pic.png")
    r = tool.run("pic.png", "out.bin", "-B32", "--resize=32x20")
    assert r.code == 0
    ours = np.frombuffer(tool.read("out.bin"), dtype=np.uint8).reshape(20, 32, 4)[..., [2, 1, 0]]
    theirs = subprocess.run(["convert", str(tool.folder / "pic.png"), "-filter", "Box", "-resize",
                             "32x20!", "-depth", "8", "rgb:-"], capture_output=True, check=True)
    theirs = np.frombuffer(theirs.stdout, dtype=np.uint8).reshape(20, 32, 3)
    assert np.abs(ours.astype(int) - theirs.astype(int)).max() <= 1


@pytest.mark.skipif(not ON_WINE, reason="compares the Windows build with the Linux one")
@pytest.mark.parametrize("options", [
    ["-B32", "--fit=97x61"],
    ["-B32", "--fill=50x50"],
    ["-B32", "--resize=640x77"],
    ["--crop=13,7,200,150", "--fit=320x240", "--dither"],
    ["-b8", "--resize=123x45", "--colors=16", "--dither"],
    ["-B32", "--resize=61x40", "--filter=nearest"],
])
def test_windows_and_linux_scale_to_the_same_bytes(tool, options):
    if not REFERENCE:
        pytest.skip("PIXPORT_REFERENCE_BIN names no Linux build")
    save(tool, photo_like(301, 203, alpha=True), "pic.png")
    assert tool.run("pic.png", "win.bin", *options).code == 0
    linux = subprocess.run([REFERENCE, "pic.png", "linux.bin", *options], cwd=tool.folder,
                           capture_output=True)
    assert linux.returncode == 0
    assert tool.read("win.bin") == tool.read("linux.bin")


@pytest.mark.parametrize("options,warned", [
    (["--filter=nearest"], True),
    (["--crop=0,0,2,2", "--filter=nearest"], True),
    (["--fit=2x2", "--filter=nearest"], False),
])
def test_a_filter_without_a_size_is_warned_of(tool, options, warned):
    size = save(tool, PHOTO, "pic.png")
    r = tool.run("pic.png", "out.bin", *options)
    assert r.code == 0
    assert r.err == ("Warning: --filter=nearest does nothing without --resize, --fit or --fill\n"
                     if warned else "")


@pytest.mark.parametrize("options,half", [
    (["-B32"], False),  # the picture as read, upright
    (["-B32", "--resize=8x6"], True),
])
def test_a_jpeg_is_scaled_as_it_is_read(tool, options, half):
    """The JPEG's own pixels (as this platform's decoder gives them), averaged 2x2."""
    save(tool, photo_like(16, 12), "pic.jpg", quality=90)
    assert tool.run("pic.jpg", "whole.bin", "-B32").code == 0
    whole = np.frombuffer(tool.read("whole.bin"), dtype=np.uint8).reshape(12, 16, 4)
    r = tool.run("pic.jpg", "out.bin", *options)
    assert r.code == 0
    want = block_average(whole, 2, 2) if half else whole
    assert tool.read("out.bin") == want.tobytes()


def test_an_upright_jpeg_is_cropped_after_its_turn(tool):
    """Orientation 6 turns a 16x12 picture to 12x16; the crop counts in the turned picture."""
    img = Image.fromarray(photo_like(16, 12))
    exif = Image.Exif()
    exif[0x0112] = 6
    img.save(tool.folder / "pic.jpg", quality=95, exif=exif.tobytes())
    assert tool.run("pic.jpg", "whole.bin", "-B32").code == 0
    whole = np.frombuffer(tool.read("whole.bin"), dtype=np.uint8).reshape(16, 12, 4)
    r = tool.run("pic.jpg", "out.bin", "-B32", "--crop=2,10,5,6")
    assert r.code == 0
    assert tool.read("out.bin") == whole[10:16, 2:7].tobytes()
    r = tool.run("pic.jpg", "out.bin", "-B32", "--crop=0,0,16,12")
    assert r.out.endswith("Bad --crop=0,0,16,12: the area reaches past the picture 'pic.jpg', "
                          "which is 12x16 pixels\n")


def test_a_gif_keeps_its_indices_and_palette(tool):
    size = save(tool, INDICES, "pic.gif", "P", PALETTE)
    r = tool.run("pic.gif", "out.bin", "-b8", "--resize=3x2")
    assert (r.code, r.out) == (0, lines(size, 6))
    assert tool.read("out.bin") == INDICES[1::2, 1::2].tobytes()
    assert tool.read("out.bin.pal.bin")[:4 * len(PALETTE)] == pal_table(PALETTE)[:4 * len(PALETTE)]


def test_a_bmp_with_alpha_is_premultiplied_too(tool):
    """A 32-bit BMP whose header gives an alpha mask has alpha, scaled as a PNG's is."""
    rgba = np.array([[[0, 0, 255, 255], [255, 255, 255, 0]]], dtype=np.uint8)
    save(tool, rgba, "src.png")
    subprocess.run(["convert", str(tool.folder / "src.png"), "-define", "bmp:format=bmp4",
                    str(tool.folder / "pic.bmp")], check=True)
    r = tool.run("pic.bmp", "out.bin", "-B32", "--resize=4x1")
    assert r.code == 0, r.out
    assert tool.read("out.bin") == bytes([255, 0, 0, 255, 255, 0, 0, 191, 255, 0, 0, 64, 0, 0, 0, 0])


def test_frames_are_cut_from_the_resized_picture(tool):
    """Read, resize, then --frames: an 8x4 sheet of four 4x2 blocks doubled to 16x8 is two
    8x8 frames, each the left or right half stacked."""
    sheet = np.array([[(x // 4) + 2 * (y // 2) for x in range(8)] for y in range(4)], dtype=np.uint8)
    size = save(tool, sheet, "pic.png", "P", PALETTE[:4])
    r = tool.run("pic.png", "out.bin", "-b8", "--resize=16x8", "--frames=8x8")
    assert (r.code, r.out) == (0, f"len={size:08x}\nCut 2 frames of 8x8, left out 0 fully "
                                  f"transparent at the end\nnewlen={128:08x}\n")
    big = np.repeat(np.repeat(sheet, 2, 0), 2, 1)
    assert tool.read("out.bin") == big[:, :8].tobytes() + big[:, 8:].tobytes()


GREY = np.array([[10, 20, 200, 100],
                 [50, 70, 0, 40]], dtype=np.uint8)
GREY_HALF = block_average(GREY[..., None], 2, 2)[..., 0]  # 38, 85
LEVELS_4 = np.array([[1, 3, 15, 8],
                     [5, 7, 0, 4]], dtype=np.uint8)


def linear_across(p, out_w):
    """Each row enlarged to out_w by linear interpolation between pixel centres, the edge pixels
    repeated, halves rounded up (the weights here are quarters, exact in fixed point too)."""
    p = np.asarray(p, dtype=np.float64)
    w = p.shape[1]
    centre = np.clip((2 * np.arange(out_w) + 1) * w / (2 * out_w) - 0.5, 0, w - 1)
    j = np.minimum(np.floor(centre).astype(int), w - 2)
    frac = centre - j
    return np.floor(p[:, j] * (1 - frac) + p[:, j + 1] * frac + 0.5).astype(np.uint8)


def grey_png_4bit(tool, name):
    """A 4-bit grey PNG by ImageMagick: levels 0 to 15, each the grey 17 x level."""
    save(tool, LEVELS_4 * 17, "src.png", "L")
    subprocess.run(["convert", str(tool.folder / "src.png"), "-depth", "4",
                    str(tool.folder / name)], check=True)
    (tool.folder / "src.png").unlink()
    assert (tool.folder / name).read_bytes()[24:26] == bytes([4, 0])  # 4-bit grey
    return (tool.folder / name).stat().st_size


def smooth_fixture(tool, kind):
    """The picture of `kind` and its pixels as the reference averages them: grey levels, or
    the palette's colours (with alpha when an entry is transparent)."""
    if kind == "grey.png":
        return save(tool, GREY, "pic.png", "L"), "pic.png", GREY
    if kind == "grey4.png":
        return grey_png_4bit(tool, "pic.png"), "pic.png", LEVELS_4
    if kind == "grey.jpg":
        size = save(tool, GREY, "pic.jpg", "L", quality=95)
        assert tool.run("pic.jpg", "levels.bin", "-b8").code == 0  # the decoder's own levels
        levels = np.frombuffer(tool.read("levels.bin"), dtype=np.uint8).reshape(2, 4)
        return size, "pic.jpg", levels
    name = "pic." + kind
    size = save(tool, INDICES, name, "P", PALETTE)
    return size, name, np.array(PALETTE, dtype=np.uint8)[INDICES]


@pytest.mark.parametrize("kind,options,expected", [
    # levels are averaged as one channel of colour; the palette file stays the grey ramp
    ("grey.png", ["-b8", "--resize=2x1"], lambda p: block_average(p[..., None], 2, 2).tobytes()),
    ("grey.png", ["-b24", "--resize=2x1"],
     lambda p: rgb565(np.repeat(block_average(p[..., None], 2, 2), 3, axis=2))),
    ("grey.png", ["-b8", "--resize=8x2"], lambda p: linear_across(p, 8).tobytes()),
    ("grey4.png", ["-b4", "--resize=2x1"],
     lambda p: packed_4bit(block_average(p[..., None], 2, 2))),
    ("grey.jpg", ["-b8", "--fit=2x2"], lambda p: block_average(p[..., None], 2, 2).tobytes()),
    # a palette picture made colours anyway scales its colours, not its indices
    ("png", ["-b24", "--resize=3x2"], lambda p: rgb565(block_average(p, 2, 2))),
    ("gif", ["-b32", "--fill=3x2"], lambda p: rgb565(block_average(p, 2, 2))),
    ("bmp", ["-B32", "--resize=3x2"],
     lambda p: np.concatenate([block_average(p, 2, 2)[..., ::-1],
                               np.full((2, 3, 1), 255, np.uint8)], axis=2).tobytes()),
    ("png", ["-b8", "-332", "--resize=3x2"], lambda p: rgb332(block_average(p, 2, 2))),
])
def test_smooth_filter_averages_levels_and_palette_colours(tool, kind, options, expected):
    size, name, pixels = smooth_fixture(tool, kind)
    r = tool.run(name, "out.bin", *options, "--filter=smooth")
    want = expected(pixels)
    assert (r.code, r.out, r.err) == (0, lines(size, len(want)), "")
    assert tool.read("out.bin") == want
    # the default keeps the pixels: nearest neighbour, one input pixel each
    if kind.startswith("grey") and "--resize=2x1" in options:
        assert tool.run(name, "near.bin", *options).code == 0
        assert tool.read("near.bin") != want


@pytest.mark.parametrize("grey", [False, True])
def test_smooth_palette_with_a_transparent_entry_scales_as_its_rgba_colours(tool, grey):
    """Expanded to colours with alpha 0 for the transparent entry (a palette's tRNS entry, or a
    grey picture's transparent level, whose levels are then no plain greys to average), then
    premultiplied: the same bytes as the RGBA picture of those colours scaled by the colour
    filter."""
    pal = PALETTE[:5] + [(250, 250, 250)]
    if grey:
        levels = (INDICES * 40).astype(np.uint8)
        Image.fromarray(levels, "L").save(tool.folder / "pic.png", transparency=200)
        colours = np.repeat(levels[..., None], 3, axis=2)
    else:
        img = Image.fromarray(INDICES, "P")
        img.putpalette([c for rgb in pal for c in rgb])
        img.save(tool.folder / "pic.png", transparency=5)
        colours = np.array(pal, np.uint8)[INDICES]
    rgba = np.concatenate([colours, np.where(INDICES == 5, 0, 255).astype(np.uint8)[..., None]],
                          axis=2)
    save(tool, rgba, "rgba.png")
    for options in (["-B32", "--resize=4x3"], ["-b24", "--transparent=F81F", "--fit=3x3"]):
        assert tool.run("pic.png", "out.bin", *options, "--filter=smooth").code == 0
        assert tool.run("rgba.png", "ref.bin", *options).code == 0
        assert tool.read("out.bin") == tool.read("ref.bin"), options


@pytest.mark.parametrize("kind,options,bits", [
    ("png", ["-b8"], 8),
    ("png", ["-b4"], 4),
    ("gif", ["-b8", "--colors=4"], 8),
    ("bmp", [], 8),  # automatic mode keeps an 8-bit BMP's indices
])
def test_smooth_filter_is_refused_where_the_output_keeps_palette_indices(tool, kind, options,
                                                                         bits):
    size, name, _ = smooth_fixture(tool, kind)
    tool.write("out.bin", b"keep")
    r = tool.run(name, "out.bin", *options, "--resize=3x2", "--filter=smooth")
    assert (r.code, r.out) == (1, f"len={size:08x}\n--filter=smooth: '{name}' is a palette "
                                  f"picture and this job writes its {bits}-bit indices, which "
                                  "cannot be averaged: write colours (-b24, -B32 or -b8 -332), "
                                  "or leave out --filter=smooth to scale it by nearest "
                                  "neighbour\n")
    assert tool.read("out.bin") == b"keep"
    # a crop alone averages nothing: the filter is only warned of
    r = tool.run(name, "out.bin", *options, "--crop=0,0,2,2", "--filter=smooth")
    assert (r.code, r.err) == (0, "Warning: --filter=smooth does nothing without --resize, "
                                  "--fit or --fill\n")


def bmp_16_colours(path):
    """A 16-bit BMP's pixels as the masks of its header give them, each channel scaled from
    its bits to 0..255 and rounded: bottom-up rows padded to 4 bytes."""
    data = path.read_bytes()
    offset, w, h = (int.from_bytes(data[a:a + 4], "little") for a in (10, 18, 22))
    masks = [int.from_bytes(data[54 + 4 * k:58 + 4 * k], "little") for k in range(3)]
    stride = (2 * w + 3) // 4 * 4
    rows = [np.frombuffer(data, "<u2", w, offset + y * stride) for y in range(h)][::-1]
    px = np.array(rows, dtype=np.uint32)
    out = []
    for m in masks:
        shift = (m & -m).bit_length() - 1
        top = m >> shift
        out.append((((px & m) >> shift) * 255 + top // 2) // top)
    return np.stack(out, axis=-1).astype(np.uint8)


def bmp_and_png(tool, bits):
    """A 7x5 BMP of `bits` a pixel (its rows padded) written by ImageMagick or Pillow, and
    pic.png holding the same pixels (indices and palette, or colours)."""
    folder = tool.folder
    colour = photo_like(7, 5)
    if bits in (1, 4, 8):
        count = {1: 2, 4: 16, 8: 40}[bits]
        grid = np.array([[(3 * x + 5 * y) % count for x in range(7)] for y in range(5)], np.uint8)
        pal = [(6 * k, 255 - 6 * k, (40 * k) % 256) for k in range(count)]
        save(tool, grid, "src.png", "P", pal)
        subprocess.run(["convert", str(folder / "src.png"), "-type", "palette", "-compress",
                        "none", "BMP3:" + str(folder / "pic.bmp")], check=True)
        # The indices and palette as the BMP stores them (ImageMagick may order them anew).
        stored = Image.open(folder / "pic.bmp")
        (stored.convert("P") if stored.mode == "1" else stored).save(folder / "pic.png")
    elif bits == 16:
        save(tool, colour, "src.png")
        subprocess.run(["convert", str(folder / "src.png"), "-define", "bmp:subtype=RGB565",
                        "BMP3:" + str(folder / "pic.bmp")], check=True)
        save(tool, bmp_16_colours(folder / "pic.bmp"), "pic.png")
    else:
        save(tool, colour, "pic.png")
        rgba = np.concatenate([colour, np.full((5, 7, 1), 255, np.uint8)], axis=2)
        save(tool, colour if bits == 24 else rgba, "pic.bmp")
    data = (folder / "pic.bmp").read_bytes()
    assert data[28] == bits and data[30] in (0, 3)
    return len(data)


GEOMETRIES = [["--crop=1,1,5,3"], ["--resize=3x2"], ["--fit=4x4"], ["--fill=3x3"],
              ["--crop=1,0,6,5", "--fit=3x3"], ["--resize=9x7"]]


@pytest.mark.parametrize("geometry", GEOMETRIES)
@pytest.mark.parametrize("bits,mode", [(4, "-b4"), (8, "-b8"), (24, "-b24"), (32, "-b24")])
def test_bmps_in_automatic_mode_take_every_geometry_as_the_png_of_their_pixels(tool, bits, mode,
                                                                               geometry):
    """Rows bottom-up and padded, made whole, scaled and converted as automatic mode converts
    the BMP: the bytes of the same pixels read from a PNG with that mode named."""
    bmp_and_png(tool, bits)
    r = tool.run("pic.bmp", "out.bin", *geometry)
    assert (r.code, r.err) == (0, ""), r.out
    assert tool.run("pic.png", "ref.bin", mode, *geometry).code == 0
    assert tool.read("out.bin") == tool.read("ref.bin")


@pytest.mark.parametrize("geometry", GEOMETRIES)
@pytest.mark.parametrize("bits,mode", [(1, "-b8"), (1, "-b4"), (16, "-b24"), (16, "-b8")])
def test_a_1_or_16_bit_bmp_with_geometry_asks_for_a_pixel_mode(tool, bits, mode, geometry):
    """Automatic mode passes these bit counts on as stored, which a crop or resize leaves
    nothing of: refused with the line that says what to add, which then works."""
    size = bmp_and_png(tool, bits)
    r = tool.run("pic.bmp", "out.bin", *geometry)
    assert (r.code, r.out, r.err) == (
        1, f"len={size:08x}\nUnsupported BMP 'pic.bmp'\n",
        f"pixport: pic.bmp: automatic mode passes its {bits}-bit pixels on as stored, and a crop "
        "or a resize makes new ones: add a pixel mode (-b8 or -b4 for indices, -b24 for "
        "RGB565)\n")
    assert not tool.exists("out.bin")
    r = tool.run("pic.bmp", "out.bin", mode, *geometry)
    assert (r.code, r.err) == (0, ""), r.out
    assert tool.run("pic.png", "ref.bin", mode, *geometry).code == 0
    assert tool.read("out.bin") == tool.read("ref.bin")
