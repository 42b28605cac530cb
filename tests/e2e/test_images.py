"""BMP inputs end to end: the device layouts from files that real encoders wrote, and the
refusals. Expected bytes are computed here from Pillow's reading of the same files."""
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

FIXTURES = Path(__file__).resolve().parent.parent / "fixtures" / "bmp"

A_COLOUR = ["a_im_bmp3_24.bmp", "a_im_v5_24.bmp", "a_pil_24.bmp", "a_im_bmp3_24_topdown.bmp",
            "a_im_v5_32.bmp", "a_pil_32.bmp", "a_im_v5_32_topdown.bmp"]
A_4BIT = ["a_im_bmp3_4.bmp", "a_im_v5_4.bmp", "a_im_v5_4_topdown.bmp"]
B_8BIT = ["b_im_bmp3_8.bmp", "b_im_v5_8.bmp", "b_pil_8.bmp", "b_im_v5_8_topdown.bmp",
          "b_im_v5_8_40.bmp"]


def fixture(name):
    return (FIXTURES / name).read_bytes()


def rgb(name):
    return np.asarray(Image.open(FIXTURES / name).convert("RGB"), dtype=np.uint16)


def indices(name):
    img = Image.open(FIXTURES / name)
    assert img.mode == "P"
    return np.asarray(img, dtype=np.uint8)


def rgb565(pixels):
    r, g, b = pixels[..., 0], pixels[..., 1], pixels[..., 2]
    return ((r >> 3) << 11 | (g >> 2) << 5 | b >> 3).astype("<u2").tobytes()


def rgb332(pixels):
    r, g, b = pixels[..., 0], pixels[..., 1], pixels[..., 2]
    return ((r >> 5) << 5 | (g >> 5) << 2 | b >> 6).astype(np.uint8).tobytes()


def packed_4bit(idx):
    flat = idx.reshape(-1).astype(np.uint16)
    if flat.size % 2:
        flat = np.append(flat, 0)
    return (flat[0::2] + 16 * flat[1::2]).astype(np.uint8).tobytes()


def lines(size, newlen):
    return f"len={size:08x}\nnewlen={newlen:08x}\n"


def run_fixture(tool, name, *options, out="out.bin"):
    data = fixture(name)
    tool.write("pic.bmp", data)
    return tool.run("pic.bmp", out, *options), data


@pytest.mark.parametrize("name", A_COLOUR)
def test_colour_images_give_one_rgb565_output(tool, name):
    # Every 24-bit and 32-bit form of the picture, whatever its header, padding or row order.
    expected = rgb565(rgb("a_im_bmp3_24.bmp"))
    assert len(expected) == 2 * 13 * 7
    r, data = run_fixture(tool, name)
    assert (r.code, r.out) == (0, lines(len(data), len(expected)))
    assert tool.read("out.bin") == expected
    assert tool.files() == ["out.bin", "pic.bmp"]  # no palette file for a colour image


def test_rgb565_of_the_primaries_and_white(tool):
    # A 4 x 2 picture that needs no padding: the top row's four pixels, then the bottom row's.
    img = Image.new("RGB", (4, 2))
    img.putdata([(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (0, 0, 0),
                 (8, 4, 8), (7, 3, 7), (248, 252, 248)])
    img.save(tool.folder / "pic.bmp")
    r = tool.run("pic.bmp", "out.bin", "-332")  # -332 leaves colour images alone
    assert r.code == 0 and r.out.endswith("newlen=00000010\n")
    assert tool.read("out.bin") == bytes([0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF,
                                          0x00, 0x00, 0x21, 0x08, 0x00, 0x00, 0xFF, 0xFF])


@pytest.mark.parametrize("name", A_4BIT)
def test_4bit_images_are_packed_like_mode_4_on_the_same_indices(tool, name):
    # 91 pixels: the last one is kept in the low nibble of the 46th byte.
    expected = packed_4bit(indices("a_im_bmp3_4.bmp"))
    assert len(expected) == 46
    r, data = run_fixture(tool, name)
    assert (r.code, r.out) == (0, lines(len(data), 46))
    assert tool.read("out.bin") == expected
    # The same indices stored at 8 bits, packed by option.
    r, data = run_fixture(tool, "a_pil_8.bmp", "-b4", out="mode4.bin")
    assert (r.code, r.out) == (0, lines(len(data), 46))
    assert tool.read("mode4.bin") == expected


@pytest.mark.parametrize("name", B_8BIT + ["a_pil_8.bmp"])
def test_8bit_images_indices_rgb332_and_palette(tool, name):
    picture = "a_im_bmp3_24.bmp" if name.startswith("a_") else "b_im_bmp3_8.bmp"
    idx = indices(name)
    r, data = run_fixture(tool, name)
    assert (r.code, r.out) == (0, lines(len(data), idx.size))
    assert tool.read("out.bin") == idx.tobytes()

    # The palette file holds the table as stored, 1024 bytes, zeros past the colour count.
    palette = Image.open(FIXTURES / name).getpalette()
    table = bytearray(1024)
    for k in range(len(palette) // 3):
        table[4 * k: 4 * k + 3] = bytes(reversed(palette[3 * k: 3 * k + 3]))
    assert tool.read("out.bin.pal.bin") == bytes(table)

    # RGB332 goes through the colour table: every stored form of one picture gives one output.
    r, _ = run_fixture(tool, name, "-332", out="c.bin")
    assert r.code == 0
    assert tool.read("c.bin") == rgb332(rgb(picture))


def test_palette_of_a_short_table_after_a_v5_header(tool):
    # 40 colours right after the 124-byte header; the pixels follow at once.
    data = fixture("b_im_v5_8_40.bmp")
    r, _ = run_fixture(tool, "b_im_v5_8_40.bmp")
    assert r.code == 0
    pal = tool.read("out.bin.pal.bin")
    assert pal == data[138:138 + 160] + bytes(1024 - 160)
    assert tool.read("out.bin") == indices("b_im_v5_8.bmp").tobytes()


@pytest.mark.parametrize("name", ["a_pil_32.bmp", "a_im_v5_32.bmp", "a_im_v5_32_topdown.bmp"])
def test_raw_32_keeps_the_pixels_and_orders_rows_top_down(tool, name):
    r, data = run_fixture(tool, name, "-B32")
    assert (r.code, r.out) == (0, lines(len(data), 4 * 13 * 7))
    out = np.frombuffer(tool.read("out.bin"), dtype=np.uint8).reshape(7, 13, 4)
    assert (out[..., 2::-1] == rgb("a_im_bmp3_24.bmp")).all()  # blue, green, red, fourth byte
    offset = int.from_bytes(data[10:14], "little")
    stored = np.frombuffer(data[offset:offset + 4 * 13 * 7], dtype=np.uint8).reshape(7, 13, 4)
    assert (out[..., 3] == stored[..., 3]).all()  # the fourth byte is passed on


@pytest.mark.parametrize("name,options,line", [
    ("a_im_rle8.bmp", [], "Unsupported BMP 'pic.bmp'"),
    ("a_im_os2.bmp", [], "Unsupported BMP 'pic.bmp'"),
    ("width 70000", [], "Unsupported BMP 'pic.bmp'"),
    ("height -70000", [], "Unsupported BMP 'pic.bmp'"),
    ("header 200", [], "Unsupported BMP 'pic.bmp'"),
    ("one byte short", [], "Truncated BMP 'pic.bmp'"),
    ("a_pil_8.bmp", ["-b24"], "Truncated BMP 'pic.bmp'"),
    ("a_pil_8.bmp", ["-b8", "-B32"], "Truncated BMP 'pic.bmp'"),
    ("a_im_v5_24.bmp", ["-b4", "-B32"], "Truncated BMP 'pic.bmp'"),
    ("ten bytes", ["-b8"], "Not a BMP, PNG, JPEG or GIF 'pic.bmp'"),
])
def test_refusals(tool, name, options, line):
    data = bytearray(fixture("a_im_v5_24.bmp"))
    if name == "width 70000":
        data[18:22] = (70000).to_bytes(4, "little")
    elif name == "height -70000":
        data[22:26] = (-70000).to_bytes(4, "little", signed=True)
    elif name == "header 200":
        data[14:18] = (200).to_bytes(4, "little")
    elif name == "one byte short":
        data = data[:-1]
    elif name == "ten bytes":
        data = b"BM" + bytes(8)
    else:
        data = fixture(name)
    tool.write("pic.bmp", bytes(data))
    tool.write("out.bin", b"keep")
    r = tool.run("pic.bmp", "out.bin", *options)
    assert (r.code, r.out) == (1, f"len={len(data):08x}\n{line}\n")
    assert tool.read("out.bin") == b"keep"
    assert not tool.exists("out.bin.pal.bin")
