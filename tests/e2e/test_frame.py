"""--frame=FILE: the bytes an upload sends (13-byte header, then the payload) written to a file
in the port's place. No port is opened and OUTPUT is not written, whatever else is given."""
import struct
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

FIXTURES = Path(__file__).resolve().parent.parent / "fixtures" / "bmp"
RAW = bytes(range(256))


def header(address, length):
    return b" JB" + struct.pack("<II", address, length) + b"JB"


def rgb565_payload(name):
    px = np.asarray(Image.open(FIXTURES / name).convert("RGB"), dtype=np.uint16)
    r, g, b = px[..., 0], px[..., 1], px[..., 2]
    return ((r >> 3) << 11 | (g >> 2) << 5 | b >> 3).astype("<u2").tobytes()


def indices_payload(name):
    return np.asarray(Image.open(FIXTURES / name), dtype=np.uint8).tobytes()


def lines(*echo, size, newlen):
    return "".join(echo) + f"len={size:08x}\nnewlen={newlen:08x}\n"


# Each case: (id, input file or raw bytes, options, expected payload, echo lines, address).
CASES = [
    ("raw-window", RAW, ["-a8000", "-s10", "-c20"], RAW[16:224],
     ("Add=00008000\n", "Skp=00000010\n", "Chp=00000020\n"), 0x8000),
    ("raw-empty", b"", [], b"", (), 0),
    ("image-rgb565", "a_pil_24.bmp", ["-a1000"], rgb565_payload("a_pil_24.bmp"),
     ("Add=00001000\n",), 0x1000),
    # A named port, a key wait, tiles and a listing play no part: the frame carries the payload.
    ("port-named-p", "a_pil_24.bmp", ["-p/dev/pixport-no-such-port", "-k1"],
     rgb565_payload("a_pil_24.bmp"), (), 0),
    ("port-named-com", RAW, ["-com3", "-bd115200"], RAW, (), 0),
    ("tiles-and-listing", "b_pil_8.bmp", ["-b8", "-m8", "-r1", "-t"],
     indices_payload("b_pil_8.bmp"), (), 0),
]


@pytest.mark.parametrize("source,options,payload,echo,address", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_frame_bytes(tool, source, options, payload, echo, address):
    data = source if isinstance(source, bytes) else (FIXTURES / source).read_bytes()
    name = "in.raw" if isinstance(source, bytes) else "pic.bmp"
    tool.write(name, data)
    r = tool.run(name, "out.bin", *options, "--frame=frame.bin")
    assert (r.code, r.err) == (0, "")
    assert r.out == lines(*echo, size=len(data), newlen=len(payload))
    assert tool.read("frame.bin") == header(address, len(payload)) + payload
    # No OUTPUT, palette or map file, as for an upload.
    assert tool.files() == sorted(["frame.bin", name])


def test_frame_that_cannot_be_saved(tool):
    tool.write("in.raw", RAW)
    r = tool.run("in.raw", "out.bin", "--frame=nodir/frame.bin")
    assert r.code == 1
    assert r.out == "len=00000100\nnewlen=00000100\nCan't Save 'nodir/frame.bin'\n"
    assert tool.files() == ["in.raw"]
