"""What a PNG holds beyond its pixels, read the same way on every platform: one transparent
colour (tRNS of a grey or RGB picture), metadata chunks of any size or number (skipped unread,
their CRC still checked), chunk types shown as printable text, and a picture whose decoder
copy the Windows build bounds before asking for it."""
import struct
import zlib
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

from conftest import ON_WINE

FIXTURES = Path(__file__).resolve().parent.parent / "fixtures" / "png"
SIG = b"\x89PNG\r\n\x1a\n"


def chunk(kind: bytes, body: bytes) -> bytes:
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def with_chunks_after_ihdr(data: bytes, extra: bytes) -> bytes:
    """`data` with `extra` (whole chunks) inserted right after its IHDR chunk."""
    return data[:33] + extra + data[33:]


def lines(size, newlen):
    return f"len={size:08x}\nnewlen={newlen:08x}\n"


# ---- one transparent colour ----

def keyed_bgra(name):
    """What -B32 gives: blue, green, red from the high byte of each sample, alpha 0 where the
    pixel equals the tRNS colour at the file's full bit depth, else 255."""
    img = Image.open(FIXTURES / name)
    key = img.info["transparency"]
    a = np.asarray(img)
    if img.mode == "RGB":
        rgb, keyed = a, (a == np.array(key)).all(-1)
    else:
        level = (a >> 8) if img.mode.startswith("I") else a
        rgb, keyed = np.stack([level] * 3, -1).astype(np.uint8), a == key
    alpha = np.where(keyed, 0, 255).astype(np.uint8)
    assert keyed.any() and not keyed.all()
    return np.dstack([rgb[..., 2], rgb[..., 1], rgb[..., 0], alpha]).astype(np.uint8).tobytes()


@pytest.mark.parametrize("name", ["g8_trns.png", "g16_trns.png", "rgb8_trns.png"])
def test_one_transparent_colour_gives_alpha_0_to_its_pixels(tool, name):
    data = (FIXTURES / name).read_bytes()
    tool.write("pic.png", data)
    r = tool.run("pic.png", "out.bin", "-B32")
    w, h = Image.open(FIXTURES / name).size
    assert (r.code, r.out) == (0, lines(len(data), 4 * w * h))
    assert tool.read("out.bin") == keyed_bgra(name)


@pytest.mark.parametrize("options", [[], ["-b8"], ["-b24"]], ids=["auto", "b8", "b24"])
def test_16_bit_grey_with_a_transparent_level_converts_as_without(tool, options):
    # The key plays no part outside -B32: the picture reads as the same one without its tRNS.
    data = (FIXTURES / "g16_trns.png").read_bytes()
    plain = data[:33] + b"".join(
        c for c in split_chunks(data[33:]) if c[4:8] != b"tRNS")
    tool.write("plain.png", plain)
    tool.write("pic.png", data)
    expected = tool.run("plain.png", "plain.bin", *options)
    r = tool.run("pic.png", "out.bin", *options)
    assert expected.code == 0
    assert (r.code, r.out) == (0, expected.out.replace(f"{len(plain):08x}", f"{len(data):08x}"))
    assert tool.read("out.bin") == tool.read("plain.bin")


def split_chunks(data: bytes):
    out, pos = [], 0
    while pos < len(data):
        n, = struct.unpack_from(">I", data, pos)
        out.append(data[pos:pos + n + 12])
        pos += n + 12
    return out


# ---- metadata the tool does not use ----

def big_ztxt():
    # Over the 16 MiB that a decoder's chunk cache would take.
    body = zlib.compress(np.random.default_rng(7).bytes(17 << 20), 1)
    return chunk(b"zTXt", b"Comment\0\0" + body)


def many_text():
    return b"".join(chunk(b"tEXt", b"k\0%d" % i) for i in range(300_000))


def big_iccp():
    profile = np.random.default_rng(8).bytes(1 << 20)
    return chunk(b"iCCP", b"icc\0\0" + zlib.compress(profile, 1))


@pytest.mark.parametrize("extra", [big_ztxt, many_text, big_iccp],
                         ids=["ztxt-17mib", "text-300000", "iccp-1mib"])
def test_metadata_chunks_are_skipped_unread(tool, extra):
    plain = (FIXTURES / "p8.png").read_bytes()
    data = with_chunks_after_ihdr(plain, extra())
    tool.write("plain.png", plain)
    tool.write("pic.png", data)
    assert tool.run("plain.png", "plain.bin").code == 0
    r = tool.run("pic.png", "out.bin")
    assert (r.code, r.out) == (0, lines(len(data), len(tool.read("plain.bin"))))
    assert tool.read("out.bin") == tool.read("plain.bin")
    assert tool.read("out.bin.pal.bin") == tool.read("plain.bin.pal.bin")


def test_a_skipped_chunk_still_has_its_crc_checked(tool):
    text = bytearray(chunk(b"tEXt", b"Title\0pixport"))
    text[10] ^= 0x20  # a byte of the text, so the CRC no longer matches
    data = with_chunks_after_ihdr((FIXTURES / "p8.png").read_bytes(), bytes(text))
    tool.write("pic.png", data)
    tool.write("out.bin", b"keep")
    r = tool.run("pic.png", "out.bin")
    assert (r.code, r.out) == (1, f"len={len(data):08x}\nBad PNG 'pic.png': CRC error in "
                                  "chunk tEXt\n")
    assert tool.read("out.bin") == b"keep"


# ---- bytes of the file on the console ----

@pytest.mark.parametrize("crc_ok, words", [
    (False, "CRC error in chunk 0x1b5b324a"),
    (True, "invalid chunk type 0x1b5b324a"),
], ids=["bad-crc", "good-crc"])
def test_a_chunk_type_is_shown_as_printable_text(tool, crc_ok, words):
    escape = bytearray(chunk(b"\x1b[2J", b"xyz"))  # a terminal's clear-screen sequence
    if not crc_ok:
        escape[-1] ^= 1
    data = with_chunks_after_ihdr((FIXTURES / "p8.png").read_bytes(), bytes(escape))
    tool.write("pic.png", data)
    r = tool.run("pic.png", "out.bin")
    assert (r.code, r.out) == (1, f"len={len(data):08x}\nBad PNG 'pic.png': {words}\n")
    assert "\x1b" not in r.out + r.err


# ---- a picture whose decoded copy would not fit ----

@pytest.fixture(scope="session")
def wide_rgba16(tmp_path_factory):
    """65535 x 8192 pixels of 16-bit RGBA, all zero: a 4 MB file that decodes to 4 GiB."""
    path = tmp_path_factory.mktemp("big") / "wide.png"
    w, h = 65535, 8192
    z = zlib.compressobj(9)
    row = bytes(1 + 8 * w)
    idat = b"".join(z.compress(row) for _ in range(h)) + z.flush()
    ihdr = struct.pack(">IIBBBBB", w, h, 16, 6, 0, 0, 0)
    path.write_bytes(SIG + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b""))
    return path


@pytest.mark.skipif(not ON_WINE, reason="WIC's own copy of the picture: the Windows build")
def test_decoder_copy_beyond_its_bound_is_refused_before_decoding(tool, wide_rgba16):
    data = wide_rgba16.read_bytes()
    tool.write("pic.png", data)
    tool.write("out.bin", b"keep")
    r = tool.run("pic.png", "out.bin", "-b8")
    assert (r.code, r.out) == (1, f"len={len(data):08x}\nToo large PNG 'pic.png': 65535 x 8192 "
                                  "pixels need 4294901760 bytes in the decoder, at most "
                                  "1073741824 are allowed\n")
    assert tool.files() == ["out.bin", "pic.png"] and tool.read("out.bin") == b"keep"


# ---- image data split by another chunk ----

def split_idat_png(between: bytes) -> bytes:
    """A 16 x 4 palette picture whose image data is cut into two IDAT chunks with `between`
    (whole chunks, maybe none) between them."""
    w, h = 16, 4
    rows = b"".join(b"\0" + bytes((x + y) % 4 for x in range(w)) for y in range(h))
    data = zlib.compress(rows, 9)
    half = len(data) // 2
    palette = bytes([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255])
    return (SIG + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 3, 0, 0, 0)) +
            chunk(b"PLTE", palette) + chunk(b"IDAT", data[:half]) + between +
            chunk(b"IDAT", data[half:]) + chunk(b"IEND", b""))


@pytest.mark.parametrize("between, words", [
    (chunk(b"tEXt", b"Comment\0between"), "tEXt"),  # metadata, which the walk drops
    (chunk(b"zzZz", b""), "zzZz"),  # an unknown ancillary chunk
    (chunk(b"IDAT", b"") + chunk(b"tIME", bytes(7)), "tIME"),  # after an empty IDAT
], ids=["text", "unknown", "after-empty-idat"])
def test_image_data_split_by_another_chunk_is_refused(tool, between, words):
    data = split_idat_png(between)
    tool.write("pic.png", data)
    tool.write("out.bin", b"keep")
    r = tool.run("pic.png", "out.bin")
    assert (r.code, r.out) == (1, f"len={len(data):08x}\nBad PNG 'pic.png': the image data is "
                                  f"split by a {words} chunk (IDAT chunks must follow one "
                                  "another)\n")
    assert tool.files() == ["out.bin", "pic.png"] and tool.read("out.bin") == b"keep"


def test_image_data_in_consecutive_idat_chunks_is_read(tool):
    # The control: the same picture with its two IDAT chunks side by side.
    data = split_idat_png(b"")
    tool.write("pic.png", data)
    r = tool.run("pic.png", "out.bin")
    assert (r.code, r.out) == (0, lines(len(data), 16 * 4))
    assert tool.read("out.bin") == bytes((x + y) % 4 for y in range(4) for x in range(16))
