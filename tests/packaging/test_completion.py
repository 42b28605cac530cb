"""The bash completion: sourced into bash, asked for the words a partial command line completes
to, as bash asks it when Tab is pressed."""
import glob
import shlex
import subprocess
from pathlib import Path

import pytest

COMPLETION = Path(__file__).resolve().parents[2] / "completion" / "pixport.bash"


def complete(folder: Path, line: str):
    """COMPREPLY for the command line `line`, the cursor at its end, run in `folder`."""
    script = f"""
source {shlex.quote(str(COMPLETION))}
line={shlex.quote(line)}
read -ra COMP_WORDS <<<"$line"
[[ $line == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${{#COMP_WORDS[@]}} - 1))
COMP_LINE=$line
COMP_POINT=${{#line}}
_pixport
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    proc = subprocess.run(["bash", "--norc", "--noprofile", "-c", script], cwd=folder,
                          capture_output=True, text=True, check=True)
    return sorted(w for w in proc.stdout.split("\n") if w)


@pytest.fixture
def folder(tmp_path):
    for name in ("logo.bmp", "TILES.BMP", "odd.bMp", "sprite.PNG", "data.raw", "notes.txt",
                 "photo.JPG", "phone.jpeg", "walk.Gif", "photo.jpe"):
        (tmp_path / name).write_bytes(b"")
    (tmp_path / "art").mkdir()
    (tmp_path / "art" / "hero.bmp").write_bytes(b"")
    return tmp_path


SERIAL_PATTERNS = ("/dev/ttyS*", "/dev/ttyUSB*", "/dev/ttyACM*", "/dev/ttyAMA*", "/dev/rfcomm*",
                   "/dev/serial/by-id/*")

CASES = [
    # INPUT: the names the tool reads as images, in any case, and folders.
    ("pixport ", ["TILES.BMP", "art", "logo.bmp", "odd.bMp", "phone.jpeg", "photo.JPG",
                  "sprite.PNG", "walk.Gif"]),
    ("pixport art/", ["art/hero.bmp"]),
    # A raw input: when no image matches, any file.
    ("pixport d", ["data.raw"]),
    ("pixport photo.", ["photo.JPG"]),  # not photo.jpe
    # OUTPUT: any file.
    ("pixport logo.bmp ", ["TILES.BMP", "art", "data.raw", "logo.bmp", "notes.txt", "odd.bMp",
                           "phone.jpeg", "photo.JPG", "photo.jpe", "sprite.PNG", "walk.Gif"]),
    ("pixport logo.bmp n", ["notes.txt"]),
    # Options after the two names, with their forms.
    ("pixport logo.bmp out.bin -b", ["-b", "-b24", "-b32", "-b4", "-b8", "-bd"]),
    ("pixport logo.bmp out.bin -B", ["-B", "-B32"]),
    ("pixport logo.bmp out.bin -r", ["-r0", "-r1"]),
    ("pixport logo.bmp out.bin -c", ["-c", "-com"]),
    ("pixport logo.bmp out.bin -b8 -m", ["-m8"]),
    ("pixport logo.bmp out.bin -3", ["-332"]),
    ("pixport logo.bmp out.bin -",
     sorted(["-a", "-s", "-c", "-t", "-b", "-b4", "-b8", "-b24", "-b32", "-B", "-B32", "-332", "-7",
             "-m8", "-r1", "-r0", "-com", "-p", "-bd", "-k1",
             "--preview=", "--frame=", "--dither", "--dither=diffusion", "--dither=ordered",
             "--dither-strength=", "--colors=", "--palette=", "--transparent=", "--crop=",
             "--resize=", "--fit=", "--fill=", "--filter=", "--frames=", "--json=", "--c-source",
             "--c-source=", "--watch"])),
    # The long options after the two names, and the files they name, inside the word.
    ("pixport logo.bmp out.bin --", ["--c-source", "--c-source=", "--colors=", "--crop=",
                                     "--dither", "--dither-strength=", "--dither=diffusion",
                                     "--dither=ordered", "--fill=", "--filter=", "--fit=",
                                     "--frame=", "--frames=", "--json=", "--palette=",
                                     "--preview=", "--resize=", "--transparent=", "--watch"]),
    ("pixport logo.bmp out.bin --fi", ["--fill=", "--filter=", "--fit="]),
    ("pixport logo.bmp out.bin --filter=", ["--filter=auto", "--filter=nearest",
                                          "--filter=smooth"]),
    ("pixport logo.bmp out.bin --filter=n", ["--filter=nearest"]),
    ("pixport logo.bmp out.bin --fit=3", []),
    ("pixport logo.bmp out.bin --json=n", ["--json=notes.txt"]),
    ("pixport logo.bmp out.bin --p", ["--palette=", "--preview="]),
    ("pixport logo.bmp out.bin --c-", ["--c-source", "--c-source="]),
    ("pixport logo.bmp out.bin --pa", ["--palette="]),
    ("pixport logo.bmp out.bin --palette=n", ["--palette=notes.txt"]),
    ("pixport logo.bmp out.bin --colors=1", []),
    ("pixport logo.bmp out.bin --transparent=", []),
    ("pixport logo.bmp out.bin --frames=1", []),
    ("pixport logo.bmp out.bin --fram", ["--frame=", "--frames="]),
    ("pixport logo.bmp out.bin --preview=n", ["--preview=notes.txt"]),
    ("pixport logo.bmp out.bin --frame=a", ["--frame=art/"]),
    # The long options stand alone.
    ("pixport --", ["--help", "--list-ports", "--version"]),
    ("pixport --l", ["--list-ports"]),
    ("pixport -", ["--help", "--list-ports", "--version", "-h"]),
    # Nothing is offered for an option before the two names.
    ("pixport logo.bmp -", []),
    # -p with a path of the user's own: the path completes inside the word.
    ("pixport logo.bmp out.bin -par", ["-part/"]),
    ("pixport logo.bmp out.bin -part/h", ["-part/hero.bmp"]),
]


@pytest.mark.parametrize("line,expected", CASES, ids=[c[0] for c in CASES])
def test_partial_words(folder, line, expected):
    assert complete(folder, line) == expected


def test_serial_devices_for_p(folder):
    # The serial devices of this machine, not every terminal: the virtual consoles /dev/tty0..
    # and /dev/tty are never offered while a serial device matches.
    devices = sorted(d for p in SERIAL_PATTERNS for d in glob.glob(p))
    got = complete(folder, "pixport logo.bmp out.bin -p/dev/")
    if devices:
        assert got == sorted("-p" + d for d in devices)
        assert not any(w in got for w in ("-p/dev/tty", "-p/dev/tty0", "-p/dev/null"))
    else:
        # No serial device here: any path under /dev.
        assert got == sorted("-p" + d + ("/" if Path(d).is_dir() else "")
                             for d in glob.glob("/dev/*"))


def test_registered_for_the_tool():
    proc = subprocess.run(["bash", "--norc", "--noprofile", "-c",
                           f"source {shlex.quote(str(COMPLETION))}; complete -p pixport"],
                          capture_output=True, text=True, check=True)
    assert proc.stdout.strip() == "complete -F _pixport pixport"
