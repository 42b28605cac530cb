"""Hostile inputs: each is refused with its failure line and exit status 1, creates no output
file and leaves an existing one untouched. The files are built byte by byte here."""
import struct

import pytest

from conftest import ON_WINE


def bmp(width=8, height=8, bpp=8, header=40, offset=None, colours=0, compression=0,
        pixels=None, table=None):
    """A BMP with the given header fields; the fields are packed as they are given, wrong or not."""
    if table is None:
        table = bytes(4 * 256) if bpp == 8 else b""
    if offset is None:
        offset = 14 + header + len(table)
    if pixels is None:
        row = (abs(width) * bpp + 31) // 32 * 4 if 0 < abs(width) < 1 << 16 else 4
        pixels = bytes(row * min(abs(height), 64))
    info = struct.pack("<IiiHHIIiiII", header, width, height, 1, bpp, compression, 0, 0, 0,
                       colours, 0)
    info = info[:header] + bytes(max(0, header - len(info)))
    size = 14 + len(info) + len(table) + len(pixels)
    return b"BM" + struct.pack("<IHHI", size, 0, 0, offset & 0xFFFFFFFF) + info + table + pixels


def with_field(data, offset, fmt, value):
    data = bytearray(data)
    struct.pack_into(fmt, data, offset, value)
    return bytes(data)


NOT_A_BMP = "Not a BMP, PNG, JPEG or GIF 'in.bmp'"
UNSUPPORTED = "Unsupported BMP 'in.bmp'"
TRUNCATED = "Truncated BMP 'in.bmp'"
GOOD = bmp()

CASES = [
    # name, input bytes, options, expected last line
    ("empty file", b"", [], NOT_A_BMP),
    ("53 bytes", GOOD[:53], [], NOT_A_BMP),
    ("wrong signature", b"MB" + GOOD[2:], [], NOT_A_BMP),
    ("BM and a zero header", b"BM" + bytes(52), [], UNSUPPORTED),
    ("info header 0", with_field(GOOD, 14, "<I", 0), [], UNSUPPORTED),
    ("info header 12", with_field(GOOD, 14, "<I", 12), [], UNSUPPORTED),
    ("info header 16", with_field(GOOD, 14, "<I", 16), [], UNSUPPORTED),
    ("info header 64", with_field(GOOD, 14, "<I", 64), [], UNSUPPORTED),
    ("info header 200", with_field(GOOD, 14, "<I", 200), [], UNSUPPORTED),
    ("width 0", bmp(width=0), [], UNSUPPORTED),
    ("height 0", bmp(height=0), [], UNSUPPORTED),
    ("negative width", bmp(width=-8), [], UNSUPPORTED),
    ("width 65536", bmp(width=65536), [], UNSUPPORTED),
    ("height 65536", bmp(height=65536), [], UNSUPPORTED),
    ("width 2^31", with_field(GOOD, 18, "<I", 1 << 31), [], UNSUPPORTED),
    ("height 2^31", with_field(GOOD, 22, "<I", 1 << 31), [], UNSUPPORTED),
    ("RLE8", bmp(compression=1), [], UNSUPPORTED),
    ("pixel offset past the end", with_field(GOOD, 10, "<I", len(GOOD) + 1), [], TRUNCATED),
    ("pixel offset 0xffffffff", with_field(GOOD, 10, "<I", 0xFFFFFFFF), [], TRUNCATED),
    ("pixels one byte short", GOOD[:-1], [], TRUNCATED),
    ("product overflows 32 bits", bmp(width=65535, height=65535, bpp=32), [], TRUNCATED),
    ("product overflows, forced mode", bmp(width=65535, height=-65535), ["-b32"], TRUNCATED),
    ("8-bit read as 24-bit", GOOD, ["-b24"], TRUNCATED),
    ("8-bit with raw 32 as well", GOOD, ["-b8", "-B32"], TRUNCATED),
]


@pytest.mark.parametrize("name,data,options,line", CASES, ids=[c[0] for c in CASES])
def test_hostile_bmp(tool, name, data, options, line):
    tool.write("in.bmp", data)
    r = tool.run("in.bmp", "out.bin", *options)
    assert r.code == 1
    assert r.out == f"len={len(data):08x}\n{line}\n"
    assert tool.files() == ["in.bmp"]
    tool.write("out.bin", b"previous")
    tool.write("out.bin.pal.bin", b"previous palette")
    r = tool.run("in.bmp", "out.bin", *options)
    assert r.code == 1 and r.out.endswith(line + "\n")
    assert tool.read("out.bin") == b"previous"
    assert tool.read("out.bin.pal.bin") == b"previous palette"


def test_colour_count_of_2_to_the_32_minus_1_is_capped(tool):
    # The count cannot exceed 256, nor the room before the pixels: a table of 16 entries
    # followed by the pixels gives a palette of those 16 entries and zeros after them.
    table = bytes(range(64))
    pixels = bytes(range(16)) * 4
    data = bmp(colours=0xFFFFFFFF, table=table, pixels=pixels)
    tool.write("in.bmp", data)
    r = tool.run("in.bmp", "out.bin")
    assert (r.code, r.out) == (0, f"len={len(data):08x}\nnewlen=00000040\n")
    assert tool.read("out.bin.pal.bin") == table + bytes(1024 - 64)


# A window past the end of a raw input, an input over 1 GiB, a missing or read-only output
# folder are in test_driver.py.


def test_raw_input_of_exactly_1_gib_is_accepted(tool):
    with open(tool.folder / "big.raw", "wb") as f:
        f.truncate(0x40000000)
    r = tool.run("big.raw", "NUL" if ON_WINE else "/dev/null", timeout=300)
    assert (r.code, r.out) == (0, "len=40000000\nnewlen=40000000\n")


def test_output_name_equal_to_input_name(tool):
    # A picture converted onto itself would be replaced by data that is no picture: refused,
    # and left as it was.
    pixels = bytes((x * 3 + y) & 255 for y in range(8) for x in range(8))
    data = bmp(pixels=pixels)
    tool.write("pic.bmp", data)
    r = tool.run("pic.bmp", "pic.bmp")
    assert (r.code, r.err) == (1, "")
    assert r.out == ("OUTPUT 'pic.bmp' is the image INPUT 'pic.bmp', which the job's data would "
                     "replace: name another OUTPUT\n")
    assert tool.files() == ["pic.bmp"] and tool.read("pic.bmp") == data
    # The input is loaded before anything is written, so a raw file converts onto itself.
    tool.write("data.raw", data)
    r = tool.run("data.raw", "data.raw", "-s36")
    assert r.code == 0
    assert tool.read("data.raw") == data[0x36:]
