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


# JPEG and GIF inputs: real files Pillow encodes, then broken on purpose. The refusals the
# markers and blocks decide have one wording on every platform; those of the decoder itself
# (its own words after the colon) are checked up to the colon.
def pillow_file(fmt, mode="RGB", size=(8, 8), colours=4, **options):
    import io

    from PIL import Image
    img = Image.new(mode, size)
    img.putdata([(i * 37 % 256, i * 11 % 256, i * 5 % 256) if mode == "RGB" else i % colours
                 for i in range(size[0] * size[1])])
    if mode == "P":
        img.putpalette(bytes(range(3 * colours)))
    out = io.BytesIO()
    img.save(out, fmt, **options)
    return out.getvalue()


JPEG = pillow_file("JPEG", quality=90)
GIF = pillow_file("GIF", mode="P")
SOF = JPEG.index(b"\xff\xc0")  # the baseline frame header: length, precision, height, width
GIF_FRAME = GIF.index(b"\x2c\x00\x00\x00\x00")  # the first image descriptor
BYTES_BESIDE = 1 << 30


def too_large(fmt, name, data, w, h, out_bytes, work_bytes):
    """The line of a picture whose output and decoded picture do not fit beside the file."""
    out_at = (len(data) + 63) // 64 * 64
    work_at = (out_at + out_bytes + 63) // 64 * 64
    return (f"Too large {fmt} '{name}': {w} x {h} pixels need {work_at + work_bytes - out_at} "
            f"bytes beside the file, {BYTES_BESIDE - out_at} are free")


SIDES = with_field(with_field(JPEG, SOF + 5, ">H", 65535), SOF + 7, ">H", 65535)
SCREEN = with_field(with_field(GIF, 6, "<H", 65535), 8, "<H", 65535)
SCREEN = with_field(with_field(SCREEN, GIF_FRAME + 5, "<H", 65535), GIF_FRAME + 7, "<H", 65535)
PICTURES = [
    # name, file name, input bytes, options, expected line (ending in ": " for the decoder's words)
    ("JPEG start only", "in.jpg", b"\xff\xd8\xff", [],
     "Bad JPEG 'in.jpg': the file ends before its frame header"),
    ("JPEG cut in its first segment", "in.jpg", JPEG[:10], [],
     "Bad JPEG 'in.jpg': the segment of marker 0xE0 runs past the file's end"),
    ("JPEG scan before a frame", "in.jpg", b"\xff\xd8\xff\xda\x00\x02", [],
     "Bad JPEG 'in.jpg': the image data begins before a frame header"),
    ("JPEG width 0", "in.jpg", with_field(JPEG, SOF + 7, ">H", 0), [],
     "Bad JPEG 'in.jpg': its frame header gives a size of 0"),
    ("JPEG 12-bit", "in.jpg", with_field(JPEG, SOF + 4, "B", 12), [],
     "Unsupported JPEG 'in.jpg': 12-bit samples: pixport reads JPEGs of 8-bit samples"),
    ("JPEG lossless", "in.jpg", with_field(JPEG, SOF + 1, "B", 0xC3), [],
     "Unsupported JPEG 'in.jpg': a lossless JPEG: pixport reads baseline and progressive ones"),
    ("JPEG 2 channels", "in.jpg", with_field(JPEG, SOF + 9, "B", 2), [],
     "Unsupported JPEG 'in.jpg': 2 channels: pixport reads grey and colour (YCbCr) JPEGs"),
    ("JPEG 65535 x 65535", "in.jpg", SIDES, [],
     too_large("JPEG", "in.jpg", SIDES, 65535, 65535, 2 * 65535 ** 2, 3 * 65535 ** 2)),
    ("JPEG 65535 x 65535 for -b8", "in.jpg", SIDES, ["-b8"],
     too_large("JPEG", "in.jpg", SIDES, 65535, 65535, 3 * 65535 ** 2, 3 * 65535 ** 2)),
    ("JPEG sides grown past its data", "in.jpg", with_field(JPEG, SOF + 5, ">H", 4000), [],
     "Bad JPEG 'in.jpg': "),
    ("JPEG scan cut short", "in.jpg", JPEG[:len(JPEG) * 3 // 4], [], "Bad JPEG 'in.jpg': "),
    ("JPEG tables overwritten", "in.jpg", JPEG[:SOF + 19] + bytes(len(JPEG) - SOF - 19), [],
     "Bad JPEG 'in.jpg': "),
    ("GIF cut in its palette", "in.gif", GIF[:20], [],
     "Bad GIF 'in.gif': the file ends inside its global palette"),
    ("GIF no frame", "in.gif", GIF[:GIF_FRAME] + b"\x3b", [],
     "Bad GIF 'in.gif': the file holds no frame"),
    ("GIF cut in its frame descriptor", "in.gif", GIF[:GIF_FRAME + 5], [],
     "Bad GIF 'in.gif': the file ends inside its first frame's descriptor"),
    ("GIF frame width 0", "in.gif", with_field(GIF, GIF_FRAME + 5, "<H", 0), [],
     "Bad GIF 'in.gif': its first frame has a size of 0"),
    ("GIF 65535 x 65535", "in.gif", SCREEN, [],
     too_large("GIF", "in.gif", SCREEN, 65535, 65535, (65535 ** 2 + 1) // 2, 65535 ** 2)),
    ("GIF frame grown past its data", "in.gif", with_field(GIF, GIF_FRAME + 7, "<H", 300), [],
     "Bad GIF 'in.gif': "),
    ("GIF data cut short", "in.gif", GIF[:GIF_FRAME + 14], [], "Bad GIF 'in.gif': "),
]


@pytest.mark.parametrize("name,file,data,options,line", PICTURES, ids=[c[0] for c in PICTURES])
def test_hostile_jpeg_and_gif(tool, name, data, file, options, line):
    if ON_WINE and name == "JPEG sides grown past its data":
        pytest.skip("the Windows Imaging Component fills the rows past the image data itself")
    tool.write(file, data)
    tool.write("out.bin", b"previous")
    r = tool.run(file, "out.bin", *options)
    assert r.code == 1
    head, last = r.out.rsplit("\n", 2)[0], r.out.rsplit("\n", 2)[1]
    assert head == f"len={len(data):08x}"
    if line.endswith(": "):
        assert last.startswith(line) and len(last) > len(line)
    else:
        assert last == line
    assert tool.files() == sorted([file, "out.bin"])
    assert tool.read("out.bin") == b"previous"
