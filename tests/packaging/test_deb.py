"""The Debian package that cpack makes from the build: its control fields, and its refusal to
be made when its dependencies cannot be computed.

PIXPORT_BUILD_DIR names the build folder (its CPackConfig.cmake)."""
import os
import shutil
import subprocess
from pathlib import Path

import pytest

TOP = Path(__file__).resolve().parents[2]
BUILD_DIR = os.environ.get("PIXPORT_BUILD_DIR", "")

pytestmark = pytest.mark.skipif(not shutil.which("dpkg-deb"), reason="needs dpkg-deb")


def cpack(out: Path, hide: str = ""):
    """cpack -G DEB into `out`; with `hide`, that program is made unusable for the run alone
    (an empty file mounted over it in a mount namespace of its own)."""
    if not BUILD_DIR:
        pytest.fail("PIXPORT_BUILD_DIR is not set")
    cmd = ["cpack", "-G", "DEB", "--config", f"{BUILD_DIR}/CPackConfig.cmake", "-B", str(out)]
    if hide:
        empty = out / "empty"
        empty.write_bytes(b"")
        target = os.path.realpath(shutil.which(hide))
        script = 'mount --bind "$1" "$2" && shift 2 && exec "$@"'
        cmd = ["unshare", "-m", "sh", "-c", script, "sh", str(empty), target, *cmd]
    return subprocess.run(cmd, capture_output=True, text=True)


def debs(folder: Path):
    return sorted(folder.glob("*.deb"))


def field(deb: Path, name: str) -> str:
    return subprocess.run(["dpkg-deb", "--field", deb, name], capture_output=True, text=True,
                          check=True).stdout.strip()


def test_control_fields(tmp_path):
    proc = cpack(tmp_path)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    [deb] = debs(tmp_path)
    depends = [d.split()[0] for d in field(deb, "Depends").split(", ")]
    assert "libspng0" in depends and "libnettle8" in depends and "libc6" in depends
    assert "libjpeg62-turbo" in depends and "libgif7" in depends
    assert field(deb, "Recommends") == "bash-completion"
    assert field(deb, "Suggests") == "man-db"
    summary = field(deb, "Description").splitlines()[0]
    assert summary == "turns raw files and BMP, PNG, JPEG and GIF images into a small device's data"
    # The long description's lines stay within 80 columns with their leading space.
    assert all(len(l.strip()) < 80 for l in field(deb, "Description").splitlines())


def can_hide_programs():
    """Root with unshare that can make a mount namespace (a chroot whose root is no mount point
    cannot: unshare fails to make its mounts private)."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    return subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0


@pytest.mark.skipif(not can_hide_programs(),
                    reason="hiding a program for one run needs root and a mount namespace")
@pytest.mark.parametrize("tool,package", [("dpkg-shlibdeps", "dpkg-dev"), ("file", "file")])
def test_refused_without_the_tools_that_compute_depends(tmp_path, tool, package):
    proc = cpack(tmp_path, hide=tool)
    assert proc.returncode != 0
    said = " ".join((proc.stdout + proc.stderr).split())
    assert f"pixport: {tool} is missing (Debian package {package})" in said, said
    assert "tools/setup.sh --package" in said
    assert debs(tmp_path) == []


def test_a_deb_without_depends_is_removed(tmp_path):
    """The check cpack runs on the package it made, given one whose Depends came out empty."""
    tree = tmp_path / "tree"
    (tree / "DEBIAN").mkdir(parents=True)
    (tree / "DEBIAN" / "control").write_text(
        "Package: pixport\nVersion: 0.1.0\nArchitecture: all\nMaintainer: m <m@example.org>\n"
        "Description: d\n")
    deb = tmp_path / "pixport.deb"
    subprocess.run(["dpkg-deb", "--build", tree, deb], capture_output=True, check=True)
    proc = subprocess.run(["cmake", f"-DCPACK_PACKAGE_FILES={deb}", "-P",
                           TOP / "cmake" / "pixportCPackCheckDeb.cmake"],
                          capture_output=True, text=True)
    assert proc.returncode != 0
    assert "came out without a Depends line" in " ".join(proc.stderr.split())
    assert not deb.exists()
