"""JPEG and GIF inputs, and BMPs with alpha, end to end, from files real encoders make here
(Pillow, cjpeg from libjpeg-turbo, ImageMagick). A JPEG's pixels are what djpeg gives with its
default settings: on Linux to the byte, from the exe under Wine within the tolerances below
(the Windows Imaging Component rounds its own way); the Exif orientation turns them upright on
both. A GIF's indices and palette are the file's own, the same bytes on every platform. A
32-bit BMP whose header gives an alpha mask gives the bytes its RGBA PNG twin gives."""
import io
import json
import shutil
import struct
import subprocess

import numpy as np
import pytest
from PIL import Image

from conftest import ON_WINE
from test_images import lines, packed_4bit, rgb332, rgb565

# The largest difference of a channel between the exe's JPEG pixels (the Windows Imaging
# Component's, under Wine) and djpeg's, measured over the photos of Debian's mate-backgrounds
# package: at most 1 where every channel has all its samples (4:4:4, grey), at most 33 where
# the colour channels are subsampled, which the two decoders fill in between samples each their
# own way (see the README). On Linux the pixels are djpeg's to the byte.
FULL_TOLERANCE = 1 if ON_WINE else 0
SUBSAMPLED_TOLERANCE = 33 if ON_WINE else 0

W, H = 37, 23  # odd sides: the last block and chroma sample are partial


def photo(w=W, h=H):
    """Smooth gradients, a soft ripple of colour and some noise, as a photo has."""
    y, x = np.mgrid[0:h, 0:w]
    rng = np.random.default_rng(7)
    r = x * 255 // (w - 1)
    g = y * 255 // (h - 1)
    b = 128 + 60 * np.sin(x / 4) * np.cos(y / 3) + rng.integers(-8, 8, (h, w))
    return np.clip(np.dstack([r, g, b]), 0, 255).astype(np.uint8)


def pillow_bytes(img, fmt, **options):
    out = io.BytesIO()
    img.save(out, fmt, **options)
    return out.getvalue()


def cjpeg(tmp_path, *args, grey=False, size=(W, H)):
    (tmp_path / "src").mkdir(exist_ok=True)
    src = tmp_path / "src" / ("src.pgm" if grey else "src.ppm")
    img = Image.fromarray(photo(*size))
    (img.convert("L") if grey else img).save(src)
    return subprocess.run(["cjpeg", *args, str(src)], capture_output=True, check=True).stdout


def djpeg(data):
    """The pixels djpeg decodes, with its default settings."""
    out = subprocess.run(["djpeg", "-pnm"], input=data, capture_output=True, check=True).stdout
    return np.asarray(Image.open(io.BytesIO(out)))


def bgra(pixels, alpha=255):
    a = np.full(pixels.shape[:2] + (1,), alpha, np.uint8)
    return np.concatenate([pixels[..., 2::-1], a], axis=2)


def assert_close(got, want, tolerance):
    got = np.frombuffer(got, np.uint8).astype(np.int16)
    want = np.asarray(want, np.uint8).reshape(-1).astype(np.int16)
    assert got.shape == want.shape
    assert int(np.abs(got - want).max(initial=0)) <= tolerance


def table_of(colours):
    table = bytearray(1024)
    for k, (r, g, b) in enumerate(colours):
        table[4 * k: 4 * k + 3] = bytes((b, g, r))
    return bytes(table)


# Each encoder's file, and whether its colour channels are subsampled.
COLOUR_JPEGS = {
    "pillow 4:2:0": (lambda t: pillow_bytes(Image.fromarray(photo()), "JPEG", quality=85), True),
    "pillow 4:4:4": (lambda t: pillow_bytes(Image.fromarray(photo()), "JPEG", quality=95,
                                            subsampling=0), False),
    "pillow progressive": (lambda t: pillow_bytes(Image.fromarray(photo()), "JPEG",
                                                  progressive=True), True),
    "cjpeg progressive 4:2:2": (lambda t: cjpeg(t, "-progressive", "-sample", "2x1"), True),
    "cjpeg restarts, optimised 4:4:4": (lambda t: cjpeg(t, "-restart", "1", "-optimize",
                                                        "-sample", "1x1"), False),
    "imagemagick": (lambda t: subprocess.run(
        ["convert", "ppm:-", "-quality", "70", "jpeg:-"],
        input=pillow_bytes(Image.fromarray(photo()), "PPM"), capture_output=True,
        check=True).stdout, True),
}


@pytest.mark.parametrize("kind", COLOUR_JPEGS)
def test_colour_jpeg_kinds(tool, tmp_path, kind):
    make, subsampled = COLOUR_JPEGS[kind]
    data = make(tmp_path)
    tolerance = SUBSAMPLED_TOLERANCE if subsampled else FULL_TOLERANCE
    want = djpeg(data)
    assert want.shape == (H, W, 3)
    tool.write("photo.jpg", data)
    r = tool.run("photo.jpg", "out.bin", "-B32")
    assert (r.code, r.out, r.err) == (0, lines(len(data), 4 * W * H), "")
    assert_close(tool.read("out.bin"), bgra(want), tolerance)
    # Automatic mode reduces it to RGB565, as a 24-bit BMP or an RGB PNG.
    r = tool.run("photo.jpg", "out.bin")
    assert (r.code, r.out, r.err) == (0, lines(len(data), 2 * W * H), "")
    if not ON_WINE:
        assert tool.read("out.bin") == rgb565(want.astype(np.uint16))
    assert sorted(set(tool.files()) - {"src"}) == ["out.bin", "photo.jpg"]


@pytest.mark.parametrize("kind", ["pillow", "cjpeg"])
def test_a_grey_jpeg_gives_its_levels_as_indices(tool, tmp_path, kind):
    if kind == "pillow":
        data = pillow_bytes(Image.fromarray(photo()).convert("L"), "JPEG", quality=90)
    else:
        data = cjpeg(tmp_path, "-grayscale", grey=True)
    want = djpeg(data)
    assert want.shape == (H, W)
    tool.write("grey.JPEG", data)  # the four-letter suffix, in capitals
    r = tool.run("grey.JPEG", "out.bin")
    assert (r.code, r.out, r.err) == (0, lines(len(data), W * H), "")
    assert_close(tool.read("out.bin"), want, FULL_TOLERANCE)
    assert tool.read("out.bin.pal.bin") == table_of([(v, v, v) for v in range(256)])
    # -332 colours the levels through the grey table.
    r = tool.run("grey.JPEG", "out.bin", "-b8", "-332")
    assert r.code == 0
    if not ON_WINE:
        assert tool.read("out.bin") == rgb332(np.dstack([want] * 3))


# A progressive JPEG, or a sequential one whose channels come in scans of their own, is decoded
# into the whole picture's coefficients before its first row comes out. At this size the
# picture spans many rows and columns of blocks (and of 2x2 subsampled blocks), with partial
# ones at the right and bottom edges, so a block put in the wrong place, or one not starting
# from zero, shows. Each: cjpeg's options, whether the colour is subsampled, whether grey.
BIG_W, BIG_H = 203, 141
MULTI_SCAN_JPEGS = {
    "progressive 4:2:0": (["-progressive", "-sample", "2x2"], True, False),
    "progressive 4:4:4, restarts": (["-progressive", "-sample", "1x1", "-restart", "3"], False,
                                    False),
    "progressive grey": (["-progressive", "-grayscale"], False, True),
    "sequential, a scan per channel": (["-scans", "SCANS", "-sample", "2x1"], True, False),
}


@pytest.mark.parametrize("kind", MULTI_SCAN_JPEGS)
def test_multi_scan_jpegs_give_djpegs_pixels_whole_and_scaled(tool, tmp_path, kind):
    args, subsampled, grey = MULTI_SCAN_JPEGS[kind]
    if "SCANS" in args:
        (tmp_path / "scans.txt").write_text("0;\n1;\n2;\n")
        args = [str(tmp_path / "scans.txt") if a == "SCANS" else a for a in args]
    data = cjpeg(tmp_path, *args, grey=grey, size=(BIG_W, BIG_H))
    want = djpeg(data)
    tool.write("photo.jpg", data)
    # A grey picture's levels are its indices; a colour one's pixels come out with -B32.
    mode = [] if grey else ["-B32"]
    r = tool.run("photo.jpg", "out.bin", *mode)
    assert (r.code, r.out, r.err) == (0, lines(len(data), (1 if grey else 4) * BIG_W * BIG_H), "")
    tolerance = SUBSAMPLED_TOLERANCE if subsampled else FULL_TOLERANCE
    assert_close(tool.read("out.bin"), want if grey else bgra(want), tolerance)
    if ON_WINE:
        return
    # Scaled, it gives what the same job gives for a PNG of djpeg's pixels.
    Image.fromarray(want).save(tool.folder / "djpeg.png")
    assert tool.run("photo.jpg", "small.bin", *mode, "--fit=64x64").code == 0
    assert tool.run("djpeg.png", "want.bin", *mode, "--fit=64x64").code == 0
    assert len(tool.read("small.bin")) == (1 if grey else 4) * 64 * 44
    assert tool.read("small.bin") == tool.read("want.bin")


# Exif orientation N: the stored picture is turned by Pillow's own mapping of N to be upright.
TURNS = {1: None, 2: Image.Transpose.FLIP_LEFT_RIGHT, 3: Image.Transpose.ROTATE_180,
         4: Image.Transpose.FLIP_TOP_BOTTOM, 5: Image.Transpose.TRANSPOSE,
         6: Image.Transpose.ROTATE_270, 7: Image.Transpose.TRANSVERSE,
         8: Image.Transpose.ROTATE_90}


@pytest.mark.parametrize("orientation", sorted(TURNS))
def test_the_exif_orientation_turns_the_picture_upright(tool, orientation):
    exif = Image.Exif()
    exif[0x0112] = orientation
    exif[0x010F] = "pixport tests"  # another tag before it
    data = pillow_bytes(Image.fromarray(photo()), "JPEG", quality=95, subsampling=0,
                        exif=exif.tobytes())
    stored = Image.fromarray(djpeg(data))
    upright = np.asarray(stored if TURNS[orientation] is None
                         else stored.transpose(TURNS[orientation]))
    tool.write("phone.jpg", data)
    r = tool.run("phone.jpg", "out.bin", "-B32", "--json=s.json")
    assert (r.code, r.out) == (0, lines(len(data), 4 * W * H))
    assert_close(tool.read("out.bin"), bgra(upright), FULL_TOLERANCE)
    summary = json.loads(tool.read("s.json"))["input"]
    assert (summary["kind"], summary["colour_type"], summary["bit_depth"]) == ("jpeg", "rgb", 8)
    assert (summary["width"], summary["height"]) == upright.shape[1::-1]


def test_a_cmyk_jpeg_is_refused_by_name(tool):
    data = subprocess.run(["convert", "ppm:-", "-colorspace", "CMYK", "jpeg:-"],
                          input=pillow_bytes(Image.fromarray(photo()), "PPM"),
                          capture_output=True, check=True).stdout
    tool.write("print.jpg", data)
    r = tool.run("print.jpg", "out.bin")
    assert (r.code, r.out) == (1, f"len={len(data):08x}\nUnsupported JPEG 'print.jpg': a CMYK or "
                                  "YCCK picture (4 channels): pixport reads grey and colour "
                                  "(YCbCr) JPEGs; save it as RGB\n")
    assert tool.files() == ["print.jpg"]


# GIFs: the picture's indices as Pillow reads the first frame, and the palette the file holds.
def gif_palette(data):
    """The first frame's palette as the file holds it: the local one, else the global one."""
    frame = data.index(b"\x2c", 13 + (3 * (2 << (data[10] & 7)) if data[10] & 0x80 else 0))
    flags = data[frame + 9]
    if flags & 0x80:
        at, count = frame + 10, 2 << (flags & 7)
    else:
        at, count = 13, 2 << (data[10] & 7)
    return [tuple(data[at + 3 * k: at + 3 * k + 3]) for k in range(count)]


def palette_picture(colours, w=W, h=H):
    idx = ((np.mgrid[0:h, 0:w][1] * 3 + np.mgrid[0:h, 0:w][0] * 7) % colours).astype(np.uint8)
    img = Image.fromarray(idx, "P")
    img.putpalette([(k * 53 + c * 91) % 256 for k in range(colours) for c in range(3)])
    return img, idx


def local_palette(data):
    """The same GIF with its global palette moved into the first frame (a local palette)."""
    size = 3 * (2 << (data[10] & 7))
    table = data[13:13 + size]
    rest = data[13 + size:]
    frame = rest.index(b"\x2c")
    flags = rest[frame + 9] | 0x80 | (data[10] & 7)
    head = bytes([data[10] & 0x7F])
    return (data[:10] + head + data[11:13] + rest[:frame + 9] + bytes([flags]) + table
            + rest[frame + 10:])


def framed(data, grow):
    """The same GIF on a screen `grow` pixels larger each way, its frame at (grow, grow)."""
    d = bytearray(data)
    w, h = struct.unpack_from("<HH", d, 6)
    struct.pack_into("<HH", d, 6, w + grow, h + grow)
    frame = d.index(b"\x2c\x00\x00\x00\x00")
    struct.pack_into("<HH", d, frame + 1, grow, grow)
    return bytes(d)


def test_gif_kinds_keep_their_indices_and_palette(tool):
    img4, idx4 = palette_picture(4)
    img200, idx200 = palette_picture(200)
    plain = pillow_bytes(img200, "GIF", interlace=False)
    cases = [
        # name, file, indices, -b8 expected too
        ("4 colours", pillow_bytes(img4, "GIF", interlace=False), idx4),
        ("200 colours", plain, idx200),
        ("interlaced", pillow_bytes(img200, "GIF", interlace=True), idx200),
        ("imagemagick interlaced", subprocess.run(
            ["convert", "png:-", "-interlace", "GIF", "gif:-"],
            input=pillow_bytes(img200, "PNG"), capture_output=True, check=True).stdout, None),
        ("local palette", local_palette(plain), idx200),
    ]
    for name, data, idx in cases:
        if name.endswith("interlaced"):
            frame = data.index(b"\x2c", 13 + 3 * (2 << (data[10] & 7)))
            assert data[frame + 9] & 0x40, name  # the encoder did interlace it
        if idx is None:
            idx = np.asarray(Image.open(io.BytesIO(data)))
        tool.write("art.gif", data)
        r = tool.run("art.gif", "out.bin", "-b8")
        assert (r.code, r.out, r.err) == (0, lines(len(data), W * H), ""), name
        assert tool.read("out.bin") == idx.tobytes(), name
        assert tool.read("out.bin.pal.bin") == table_of(gif_palette(data)), name
    # Automatic mode: 4-bit pixels for a palette of up to 16 colours, else 8-bit.
    tool.write("art.gif", cases[0][1])
    r = tool.run("art.gif", "out.bin", "--json=s.json")
    assert (r.code, r.out) == (0, lines(len(cases[0][1]), (W * H + 1) // 2))
    assert tool.read("out.bin") == packed_4bit(idx4)
    summary = json.loads(tool.read("s.json"))
    assert (summary["input"]["kind"], summary["input"]["colour_type"]) == ("gif", "palette")


def test_a_gif_frame_on_a_larger_screen(tool):
    img, idx = palette_picture(5, 6, 4)
    data = framed(pillow_bytes(img, "GIF", interlace=False), 2)
    background = data[11]
    want = np.full((6, 8), background, np.uint8)
    want[2:, 2:] = idx
    tool.write("art.gif", data)
    r = tool.run("art.gif", "out.bin", "-b8")
    assert (r.code, r.out, r.err) == (0, lines(len(data), 48), "")
    assert tool.read("out.bin") == want.tobytes()


def test_a_gif_transparent_index_is_alpha(tool):
    img, idx = palette_picture(6)
    data = pillow_bytes(img, "GIF", transparency=2, interlace=False)
    tool.write("sprite.gif", data)
    r = tool.run("sprite.gif", "out.bin", "-B32")
    assert (r.code, r.out, r.err) == (0, lines(len(data), 4 * W * H), "")
    colours = np.array(gif_palette(data), np.uint8)[idx]
    want = bgra(colours)
    want[..., 3] = np.where(idx == 2, 0, 255)
    assert tool.read("out.bin") == want.tobytes()
    # Without --transparent its pixels keep their index, and the warning says so; with it
    # they take the index asked for.
    hidden = int((idx == 2).sum())
    r = tool.run("sprite.gif", "out.bin", "-b8")
    assert r.err == (f"Warning: 'sprite.gif' has {hidden} transparent pixels (alpha below 128); "
                     "without --transparent their hidden colours are converted as if they were "
                     "opaque: add --transparent=HEX to give them one index\n")
    assert tool.read("out.bin") == idx.tobytes()
    r = tool.run("sprite.gif", "out.bin", "-b24", "--transparent=f81f")
    assert (r.code, r.err) == (0, "")
    want565 = np.frombuffer(rgb565(colours.astype(np.uint16)), "<u2").copy()
    want565[idx.reshape(-1) == 2] = 0xF81F
    assert tool.read("out.bin") == want565.astype("<u2").tobytes()


def test_an_animated_gif_gives_its_first_frame_and_says_so(tool):
    frames = [palette_picture(8)[0], palette_picture(7)[0], palette_picture(3)[0]]
    data = pillow_bytes(frames[0], "GIF", save_all=True, append_images=frames[1:],
                        interlace=False, duration=100)
    tool.write("walk.gif", data)
    r = tool.run("walk.gif", "out.bin", "-b8")
    assert (r.code, r.out) == (0, lines(len(data), W * H))
    assert r.err == "Warning: 'walk.gif' holds 3 frames; pixport reads the first\n"
    assert tool.read("out.bin") == palette_picture(8)[1].tobytes()


# 32-bit BMPs: with an alpha mask (ImageMagick writes a 124-byte header with bit fields and
# the mask 0xFF000000) they read as their RGBA PNG twin; without one (Pillow writes a 40-byte
# header without masks) the fourth byte is padding, and they read as their RGB PNG twin.
def rgba_picture():
    rgb = photo(9, 6)
    alpha = np.where((np.mgrid[0:6, 0:9][1] + np.mgrid[0:6, 0:9][0]) % 3 == 0, 0, 255)
    alpha[0, 1] = 127  # just below the half
    alpha[0, 2] = 128  # and at it
    return np.dstack([rgb, alpha]).astype(np.uint8)


def imagemagick_bmp(pixels):
    return subprocess.run(["convert", "png:-", "bmp:-"],
                          input=pillow_bytes(Image.fromarray(pixels, "RGBA"), "PNG"),
                          capture_output=True, check=True).stdout


BMP_ALPHA_JOBS = [[], ["--transparent=1234"], ["-b8", "--transparent=0"],
                  ["-b4", "--transparent=f"], ["-b8", "--colors=5", "--transparent=0"],
                  ["-B32", "--preview=view.png"], ["-b8", "-332", "--transparent=e3"]]


def four_masks_after_40_bytes(bmp):
    """The same BMP with a 40-byte header whose compression (6) says four masks follow it."""
    info = bytearray(bmp[14:54])
    struct.pack_into("<I", info, 0, 40)
    struct.pack_into("<I", info, 16, 6)
    pixels = bmp[struct.unpack_from("<I", bmp, 10)[0]:]
    head = b"BM" + struct.pack("<IHHI", 70 + len(pixels), 0, 0, 70)
    return head + bytes(info) + bmp[54:70] + pixels


@pytest.mark.parametrize("header", ["124 bytes", "40 bytes and four masks"])
@pytest.mark.parametrize("options", BMP_ALPHA_JOBS, ids=" ".join)
def test_a_bmp_with_an_alpha_mask_reads_as_its_rgba_png_twin(tool, options, header):
    pixels = rgba_picture()
    bmp = imagemagick_bmp(pixels)
    info, compression = struct.unpack_from("<I", bmp, 14)[0], struct.unpack_from("<I", bmp, 30)[0]
    assert (info, compression, struct.unpack_from("<I", bmp, 66)[0]) == (124, 3, 0xFF000000)
    if header != "124 bytes":
        bmp = four_masks_after_40_bytes(bmp)
    png = pillow_bytes(Image.fromarray(pixels, "RGBA"), "PNG")
    tool.write("a.bmp", bmp)
    tool.write("a.png", png)
    got = tool.run("a.bmp", "bmp.bin", *options, "--json=bmp.json")
    twin = tool.run("a.png", "png.bin", *[o.replace("view.png", "twin.png") for o in options],
                    "--json=png.json")
    assert got.code == twin.code == 0
    assert got.out.splitlines()[1:] == twin.out.splitlines()[1:]
    assert got.err == twin.err.replace("a.png", "a.bmp")
    assert tool.read("bmp.bin") == tool.read("png.bin")
    for suffix in [".pal.bin"]:
        assert tool.exists("bmp.bin" + suffix) == tool.exists("png.bin" + suffix)
        if tool.exists("png.bin" + suffix):
            assert tool.read("bmp.bin" + suffix) == tool.read("png.bin" + suffix)
    if "-B32" in options:
        assert np.array_equal(np.asarray(Image.open(tool.folder / "view.png")),
                              np.asarray(Image.open(tool.folder / "twin.png")))
    summary = json.loads(tool.read("bmp.json"))["input"]
    assert (summary["colour_type"], summary["bit_depth"]) == ("rgba", 32)


@pytest.mark.parametrize("options", [[], ["--transparent=1234"], ["-b8", "--colors=5"]],
                         ids=" ".join)
def test_a_32_bit_bmp_without_an_alpha_mask_keeps_its_fourth_byte_as_padding(tool, options):
    pixels = rgba_picture()
    bmp = pillow_bytes(Image.fromarray(pixels, "RGBA"), "BMP")
    # A 40-byte header, 32 bits a pixel stored as they are (no masks): no alpha.
    assert (struct.unpack_from("<I", bmp, 14)[0], struct.unpack_from("<H", bmp, 28)[0],
            struct.unpack_from("<I", bmp, 30)[0]) == (40, 32, 0)
    tool.write("a.bmp", bmp)
    tool.write("a.png", pillow_bytes(Image.fromarray(pixels[..., :3]), "PNG"))
    got = tool.run("a.bmp", "bmp.bin", *options)
    twin = tool.run("a.png", "png.bin", *options)
    assert (got.code, got.err) == (0, "")
    assert got.out.splitlines()[1:] == twin.out.splitlines()[1:]
    assert tool.read("bmp.bin") == tool.read("png.bin")
    # -B32 passes the four stored bytes on as they are, the fourth included.
    r = tool.run("a.bmp", "raw.bin", "-B32")
    assert r.code == 0
    stored = np.frombuffer(bmp[54:], np.uint8).reshape(6, 9, 4)[::-1]
    assert tool.read("raw.bin") == stored.tobytes()
