#!/usr/bin/env python3
"""Makes the fuzz target's seed corpus from the BMP and PNG test fixtures (every kind of BMP and
PNG the tool reads) and a few raw inputs, each under option lines that reach every conversion
and output. An input is one line of options, then the file; a line starting with B names the
file in.bmp (the first bytes then tell a PNG from a BMP)."""
import struct
import zlib
from pathlib import Path

root = Path(__file__).resolve().parent
fixtures = root.parent / "tests" / "fixtures" / "bmp"
png_fixtures = root.parent / "tests" / "fixtures" / "png"
corpus = root / "corpus"

PNG_OPTIONS = ["B", "B-b8", "B-b4", "B-b8 -332", "B-B32", "B-b24", "B-b8 -m8 -r1", "B-b8 -B32"]
BMP_OPTIONS = ["B", "B-t", "B-b8 -332", "B-b4", "B-B32", "B-b8 -m8 -r1", "B-b8 -7", "B-b24",
               "B-b8 -B32", "B-b8 -m8 @o", "B--dither @p", "B-b8 -332 --dither @p @f",
               "B-b8 -7 @p", "B-b8 -m8 -r1 @p", "B-b4 @p @f", "B-B32 --dither @p"]
RAW = [("-s10 -c20 -t -a8000", bytes(range(256))), ("-b8", bytes(range(256)) * 8),
       ("", b""), ("-cffffffff", b"abc"), ("-a8000 @f @p", bytes(range(64)))]

corpus.mkdir(exist_ok=True)
for old in corpus.iterdir():
    old.unlink()
for bmp in sorted(fixtures.glob("*.bmp")):
    data = bmp.read_bytes()
    for i, options in enumerate(BMP_OPTIONS):
        # Each fixture under a few of the option lines keeps the corpus small and varied.
        if (i + len(bmp.stem)) % 3 == 0 or options == "B":
            (corpus / f"{bmp.stem}-{i}").write_bytes(options.encode() + b"\n" + data)
for png in sorted(png_fixtures.glob("*.png")):
    data = png.read_bytes()
    for i, options in enumerate(PNG_OPTIONS):
        if (i + len(png.stem)) % 4 == 0 or options == "B":
            (corpus / f"png_{png.stem}-{i}").write_bytes(options.encode() + b"\n" + data)
# A 4 MB file of 65535 x 8192 16-bit RGBA pixels decodes to 4 GiB in a decoder that keeps the
# whole picture (WIC did, and crashed): its header and the start of its pixel data.
def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


wide = zlib.compressobj(9)
wide_idat = b"".join(wide.compress(bytes(1 + 8 * 65535)) for _ in range(4)) + wide.flush()
(corpus / "png_decoder_copy_65535x8192-0").write_bytes(
    b"B-b8\n\x89PNG\r\n\x1a\n" +
    png_chunk(b"IHDR", struct.pack(">IIBBBBB", 65535, 8192, 16, 6, 0, 0, 0)) +
    png_chunk(b"IDAT", wide_idat) + png_chunk(b"IEND", b""))
# The crop and resize stage on every kind of picture it takes: indices, colours with and
# without alpha, stored rows of each bit count, shrinking and growing, and a crop past the edge.
GEOMETRY = [("p8.png", "B-b8 --fill=3x5 @p"), ("rgba8.png", "B-B32 --resize=40x3"),
            ("rgb8.png", "B--fit=5x5 --dither @p"), ("g16_trns.png", "B-b8 --resize=1x30"),
            ("rgba16.png", "B-b4 --transparent=0 --crop=2,1,7,5 --fit=3x3"),
            ("p4.png", "B-b4 --resize=33x2 --filter=nearest @p")]
for i, (name, options) in enumerate(GEOMETRY):
    data = (png_fixtures / name).read_bytes()
    (corpus / f"geometry_{Path(name).stem}-{i}").write_bytes(options.encode() + b"\n" + data)
BMP_GEOMETRY = ["B--crop=1,1,5,5 --resize=9x2", "B-b8 --fit=2x40 -7", "B--crop=100,0,1,1",
                "B-b24 --fill=7x7 @p @f"]
for bmp in sorted(fixtures.glob("*.bmp"))[::4]:
    for i, options in enumerate(BMP_GEOMETRY):
        (corpus / f"geometry_{bmp.stem}-{i}").write_bytes(options.encode() + b"\n" + bmp.read_bytes())
for i, (options, data) in enumerate(RAW):
    (corpus / f"raw-{i}").write_bytes(options.encode() + b"\n" + data)

# JPEG and GIF seeds, encoded here by Pillow: the kinds the readers take (baseline and
# progressive, grey, an Exif orientation that turns the picture; a GIF interlaced, with a
# transparent index, of several frames) under the option lines of the PNGs.
import io  # noqa: E402

from PIL import Image  # noqa: E402


def encoded(img, fmt, **options):
    out = io.BytesIO()
    img.save(out, fmt, **options)
    return out.getvalue()


colour = Image.new("RGB", (19, 11))
colour.putdata([(x * 13 % 256, y * 23 % 256, (x * y) % 256) for y in range(11) for x in range(19)])
turned = Image.Exif()
turned[0x0112] = 6
palette = Image.new("P", (19, 17))
palette.putdata([(x + 2 * y) % 12 for y in range(17) for x in range(19)])
palette.putpalette(bytes(range(36)))
SEEDS = {
    "jpeg_baseline": encoded(colour, "JPEG", quality=80),
    "jpeg_progressive": encoded(colour, "JPEG", progressive=True),
    "jpeg_grey": encoded(colour.convert("L"), "JPEG"),
    "jpeg_exif6": encoded(colour, "JPEG", exif=turned.tobytes()),
    "gif_interlaced": encoded(palette, "GIF", interlace=True, transparency=3),
    "gif_frames": encoded(palette, "GIF", save_all=True, append_images=[colour.convert("P")],
                          interlace=False),
}
for name, data in SEEDS.items():
    for i, options in enumerate(PNG_OPTIONS):
        if (i + len(name)) % 4 == 0 or options == "B":
            (corpus / f"{name}-{i}").write_bytes(options.encode() + b"\n" + data)
