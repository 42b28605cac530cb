"""--json=FILE: a summary of the run for scripts. Every summary a test makes is validated
against docs/summary.schema.json, and the SHA-256 and size of each file it lists are checked
against the file itself."""
import hashlib
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import jsonschema
import pytest
from PIL import Image

from conftest import BIN, ON_WINE

ROOT = Path(__file__).resolve().parents[2]
SCHEMA = json.loads((ROOT / "docs" / "summary.schema.json").read_text())
FIXTURES = ROOT / "tests" / "fixtures"


def known_keys(value, schema, where="summary"):
    """Every key of the summary is one the schema names (the schema itself lets readers
    accept keys added later; the tool must not add one without documenting it)."""
    if isinstance(value, dict):
        props = schema.get("properties", {})
        assert set(value) <= set(props), f"{where}: keys {set(value) - set(props)} not in the schema"
        for k, v in value.items():
            known_keys(v, props[k], f"{where}.{k}")
    elif isinstance(value, list) and "items" in schema:
        for v in value:
            known_keys(v, schema["items"], where)


def summary(tool, name, r, args):
    """The summary in `name`, checked against the schema, the run's console and its files."""
    s = json.loads(tool.read(name).decode("utf-8"))
    jsonschema.validate(s, SCHEMA)
    known_keys(s, SCHEMA)
    assert s["command_line"][1:] == [str(a) for a in args]
    assert s["exit_status"] == r.code
    assert s["console"] == r.out.splitlines()
    assert s["warnings"] == r.err.splitlines()
    for f in s["output"]["files"]:
        data = tool.read(f["name"])
        assert f["size"] == len(data)
        assert f["sha256"] == hashlib.sha256(data).hexdigest()
    return s


def fixture(tool, rel, name):
    shutil.copy(FIXTURES / rel, tool.folder / name)
    with Image.open(tool.folder / name) as im:
        return im.size


RAW = bytes(range(256)) + bytes(44)


# id: (input fixture or None for RAW, input name, options, expected input, output, files)
CASES = {
    "raw": (None, "in.bin", ["-s10", "-c20"],
            dict(kind="raw", colour_type=None, bit_depth=None, width=None),
            dict(pixel_layout="raw", payload_length=300 - 0x30, palette_entries=None, tiles=None),
            ["out.bin"]),
    "bmp-8": ("bmp/b_pil_8.bmp", "in.bmp", [],
              dict(kind="bmp", colour_type="palette", bit_depth=8),
              dict(pixel_layout="indices8", palette_entries=256, tiles=None),
              ["out.bin", "out.bin.pal.bin"]),
    "bmp-24-text": ("bmp/a_pil_24.bmp", "in.bmp", ["-t"],
                    dict(kind="bmp", colour_type="rgb", bit_depth=24),
                    dict(pixel_layout="rgb565", palette_entries=None, tiles=None),
                    ["out.bin"]),
    "png-rgb-preview": ("png/rgb8.png", "in.png", ["--preview=pv.png"],
                        dict(kind="png", colour_type="rgb", bit_depth=8),
                        dict(pixel_layout="rgb565", palette_entries=None, tiles=None),
                        ["out.bin", "pv.png"]),
    "png-4-bit": ("png/p4.png", "in.png", [],
                  dict(kind="png", colour_type="palette", bit_depth=4),
                  dict(pixel_layout="indices4", palette_entries=None, tiles=None),
                  ["out.bin"]),
    "png-reduced": ("png/colours300.png", "in.png", ["-b8", "--colors=16"],
                    dict(kind="png", colour_type="rgb", bit_depth=8),
                    dict(pixel_layout="indices8", palette_entries=256,
                         colour_reduction=dict(before=300, after=16), tiles=None),
                    ["out.bin", "out.bin.pal.bin"]),
    "png-grey-alpha-B32": ("png/ga8.png", "in.png", ["-B32"],
                           dict(kind="png", colour_type="grey_alpha", bit_depth=8),
                           dict(pixel_layout="raw32", palette_entries=None, tiles=None),
                           ["out.bin"]),
    "tiles-m8": ("png/p8.png", "in.png", ["-b8", "-m8", "-r1"],
                 dict(kind="png", colour_type="palette", bit_depth=8),
                 dict(pixel_layout="indices8", palette_entries=256),
                 ["out.bin", "out.map", "out.map.pal.bin"]),
    "tiles-7": ("png/p8.png", "in.png", ["-b8", "-7"],
                dict(kind="png", colour_type="palette", bit_depth=8),
                dict(pixel_layout="indices8", palette_entries=256),
                ["out.bin", "out.bin.pal.bin"]),
    "frame": ("png/rgb8.png", "in.png", ["--frame=frame.bin", "-com3"],
              dict(kind="png", colour_type="rgb", bit_depth=8),
              dict(pixel_layout="rgb565", palette_entries=None, tiles=None),
              ["frame.bin"]),
    "refused": ("bmp/a_im_rle8.bmp", "in.bmp", [],
                dict(kind="bmp", colour_type="palette", bit_depth=8, width=None, height=None),
                dict(pixel_layout=None, payload_length=None, palette_entries=None, tiles=None),
                []),
    "missing": (None, "gone.bin", [],
                dict(kind=None, size=None, width=None, colour_type=None),
                dict(pixel_layout=None, payload_length=None, palette_entries=None, tiles=None),
                []),
}


@pytest.mark.parametrize("case", CASES, ids=list(CASES))
def test_summary_of_each_job(tool, case):
    source, name, options, want_input, want_output, files = CASES[case]
    size = None
    if source is not None:
        size = fixture(tool, source, name)
    elif name == "in.bin":
        tool.write(name, RAW)
    args = [name, "out.bin", *options, "--json=s.json"]
    r = tool.run(*args)
    s = summary(tool, "s.json", r, args)
    assert s["version"] == tool.run("--version").out.split()[1]
    assert r.code == (0 if files else 1)
    assert s["input"]["name"] == name
    if tool.exists(name):
        assert s["input"]["size"] == len(tool.read(name))
    if size is not None and "width" not in want_input:
        assert (s["input"]["width"], s["input"]["height"]) == size
    assert {k: s["input"][k] for k in want_input} == want_input
    assert {k: s["output"][k] for k in want_output} == want_output
    assert [f["name"] for f in s["output"]["files"]] == files
    if s["output"]["pixel_layout"] is not None:
        newlen = [line for line in r.out.splitlines() if line.startswith("newlen=")]
        assert newlen == [f"newlen={s['output']['payload_length']:08x}"]
    if case.startswith("tiles"):
        w, h = size
        total = (w // 8) * (h // 8)
        distinct = len(tool.read("out.bin")) // 64 if case == "tiles-m8" else total
        if case == "tiles-7":
            distinct = (len(tool.read("out.bin")) - 16384) // 64
        assert s["output"]["tiles"] == dict(
            total=total, distinct=distinct, map_entries=total if case == "tiles-m8" else 16384)
    if case == "frame":
        assert s["upload"]["port"] == "COM3" and s["upload"]["not_used"].startswith("--frame")
        assert (s["upload"]["complete"], s["upload"]["bytes_sent"]) == (False, 0)
    else:
        assert s["upload"] is None


def test_warnings_are_the_stderr_lines(tool):
    tool.write("in.bin", RAW)
    args = ["in.bin", "out.bin", "--nonsense", "--preview=pv.png", "--json=s.json"]
    r = tool.run(*args)
    s = summary(tool, "s.json", r, args)
    assert len(s["warnings"]) == 2  # the unknown option, and no picture to preview
    assert s["warnings"][0].startswith("Warning: unknown option '--nonsense'")


def test_summary_that_cannot_be_written_fails_the_run(tool):
    tool.write("in.bin", RAW)
    r = tool.run("in.bin", "out.bin", "--json=no/such/folder/s.json")
    assert r.code == 1
    assert r.out == "len=0000012c\nnewlen=0000012c\nCan't Save 'no/such/folder/s.json'\n"
    assert tool.read("out.bin") == RAW


@pytest.mark.parametrize("options,json_name,role,other", [
    ([], "in.bin", "input", "in.bin"),
    ([], "out.bin", "output", "out.bin"),
    (["-b8"], "out.bin.pal.bin", "palette file", "out.bin.pal.bin"),
    (["--preview=p.png"], "p.png", "preview", "p.png"),
    (["--frame=f.bin"], "./f.bin", "frame file", "f.bin"),
    (["-b8", "--palette=game.gpl"], "game.gpl", "--palette file", "game.gpl"),
])
def test_summary_naming_another_file_of_the_job_is_refused(tool, options, json_name, role,
                                                           other):
    # The summary follows even a failed job, so it is refused before the job runs.
    tool.write("in.bin", RAW)
    tool.write("out.bin", b"old")
    r = tool.run("in.bin", "out.bin", *options, f"--json={json_name}")
    assert r.code == 1
    assert r.out == (f"Can't Save '{json_name}': the summary would overwrite the {role} "
                     f"'{other}'\n")
    assert tool.read("in.bin") == RAW
    assert tool.read("out.bin") == b"old"
    assert sorted(tool.files()) == ["in.bin", "out.bin"]


def test_summary_replaces_the_old_one_whole(tool):
    tool.write("in.bin", RAW)
    tool.write("s.json", b"x" * 100000)
    r = tool.run("in.bin", "out.bin", "--json=s.json")
    summary(tool, "s.json", r, ["in.bin", "out.bin", "--json=s.json"])
    assert sorted(tool.files()) == ["in.bin", "out.bin", "s.json"]


@pytest.mark.skipif(ON_WINE or sys.platform != "linux",
                    reason="a pseudo-terminal stands in for the port on Linux only")
def test_summary_of_an_upload_through_a_pty(tool):
    from test_serial import Line, run_upload
    line = Line()
    try:
        payload = bytes(range(256)) * 12
        tool.write("in.bin", payload)
        args = ["in.bin", "out.bin", f"-p{line.path}", "-bd115200", "--json=s.json"]
        code, out, got = run_upload(tool, line, *args)
        assert code == 0 and len(got) == 13 + len(payload)
        s = json.loads(tool.read("s.json"))
        jsonschema.validate(s, SCHEMA)
        known_keys(s, SCHEMA)
        assert s["console"] == out.splitlines()
        up = s["upload"]
        assert (up["port"], up["baud_rate"], up["complete"], up["bytes_sent"], up["not_used"]) == (
            line.path, 115200, True, 13 + len(payload), None)
        assert up["seconds"] >= 0
        assert s["output"]["files"] == []
        # A port that does not open: OUTPUT is written instead, and the summary says why.
        args = ["in.bin", "out.bin", "-p/dev/pixport-no-such-port", "--json=s.json"]
        r = tool.run(*args)
        s = summary(tool, "s.json", r, args)
        assert s["upload"]["not_used"] == "the port could not be opened"
        assert [f["name"] for f in s["output"]["files"]] == ["out.bin"]
    finally:
        line.close()


@pytest.mark.skipif(ON_WINE or sys.platform != "linux", reason="names of any bytes on Linux only")
def test_names_of_any_bytes_give_valid_json(tool):
    # Valid UTF-8 stays as it is; a control character is escaped; a byte that breaks the
    # encoding stands for the character of its value.
    name = os.fsdecode(b"caf\xc3\xa9 \x01 \xff\"q\\.bin")
    tool.write(name, RAW)
    args = [name, "out.bin", "--json=s.json"]
    r = tool.run(*args)
    raw = tool.read("s.json")
    assert b"caf\xc3\xa9 \\u0001 \\u00ff\\\"q\\\\.bin" in raw
    s = json.loads(raw.decode("utf-8"))
    jsonschema.validate(s, SCHEMA)
    assert s["input"]["name"] == "café \x01 ÿ\"q\\.bin"
    assert r.code == 0 and s["input"]["size"] == len(RAW)


@pytest.mark.skipif(ON_WINE or sys.platform != "linux", reason="descriptor names on Linux only")
def test_output_through_a_descriptor_has_no_digest(tool):
    # The bytes went to standard output, here a log file that holds other lines too: a digest
    # of the file would not be one of the output.
    tool.write("in.bin", RAW)
    log = tool.folder / "log.txt"
    log.write_bytes(b"earlier lines\n")
    with open(log, "ab") as out:
        proc = subprocess.run(RUNNER_ARGS + ["in.bin", "/dev/stdout", "--json=s.json"],
                              cwd=tool.folder, stdout=out, stderr=subprocess.PIPE, timeout=60)
    assert proc.returncode == 0
    s = json.loads(tool.read("s.json"))
    jsonschema.validate(s, SCHEMA)
    assert s["output"]["files"] == [{"name": "/dev/stdout", "size": len(RAW), "sha256": None}]
    assert log.read_bytes() == b"earlier lines\nlen=0000012c\nnewlen=0000012c\n" + RAW


RUNNER_ARGS = [BIN]
