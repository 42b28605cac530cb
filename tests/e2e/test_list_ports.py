"""pixport --list-ports on Linux: the serial ports as udev names them by id, then the kernel's
nodes that are real ports, each with whether the user may open it. The real /dev of this
machine, and a /dev made up in a mount namespace of its own, where every kind of node is there
to be told apart. (Under Wine, the COM ports: test_serial_wine.py.)"""
import fcntl
import grp
import os
import pwd
import re
import shlex
import stat
import struct
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import ON_WINE, as_user

pytestmark = pytest.mark.skipif(ON_WINE or sys.platform != "linux",
                                reason="the serial devices of Linux")
AS_ROOT = pytest.mark.skipif(os.geteuid() != 0, reason="needs root to be another user")

# Users and a group that need no account.
ALICE, OTHERS = 61001, 61010


def name_of_user(uid):
    try:
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return str(uid)


def name_of_group(gid):
    try:
        return grp.getgrgid(gid).gr_name
    except KeyError:
        return str(gid)


def may_open(node, uid, groups):
    st = os.stat(node)
    mode = st.st_mode
    return (uid == 0 or mode & 0o006 == 0o006 or (st.st_uid == uid and mode & 0o600 == 0o600)
            or (st.st_gid in groups and mode & 0o060 == 0o060))


def access_text(node, uid, groups):
    """Whether a user of `uid` in `groups` (no account, so never "in the group but not this
    login") may open `node`, as the tool words it."""
    st = os.stat(node)
    mode = st.st_mode
    if may_open(node, uid, groups):
        return f"{node}: may open"
    if mode & 0o060 != 0o060 or st.st_gid == 0:
        return f"{node}: may not open; only {name_of_user(st.st_uid)} may open it"
    group = name_of_group(st.st_gid)
    return (f"{node}: may not open; the device belongs to group {group}: "
            f"sudo usermod -aG {group} $USER, then log in again")


TIOCGSERIAL = 0x541E


def uart_type(node):
    """The UART type the serial driver reports for `node` (0: unknown), asked as root."""
    fd = os.open(node, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return struct.unpack_from("i", fcntl.ioctl(fd, TIOCGSERIAL, bytes(72)))[0]
    except OSError:
        return 0
    finally:
        os.close(fd)


def real_ports(uid, groups):
    """The nodes of /dev the tool must list for a user of `uid` in `groups`, found here by
    other means than the tool's. Without sysfs (a chroot) a ttyS is known only to one who may
    open it and ask its driver."""
    nodes = []
    for prefix in ("ttyUSB", "ttyACM", "ttyS"):
        found = []
        for p in Path("/dev").iterdir():
            m = re.fullmatch(prefix + r"(\d+)", p.name)
            if not m or not stat.S_ISCHR(p.lstat().st_mode):
                continue
            if prefix == "ttyS":
                type_file = Path("/sys/class/tty", p.name, "type")
                if type_file.exists():
                    if int(type_file.read_text()) == 0:
                        continue
                elif not may_open(str(p), uid, groups) or uart_type(str(p)) == 0:
                    continue
            found.append((int(m.group(1)), str(p)))
        nodes += [path for _, path in sorted(found)]
    return nodes


def by_id_lines():
    folder = Path("/dev/serial/by-id")
    if not folder.is_dir():
        return []
    return [f"{p} -> {os.path.realpath(p)}" for p in sorted(folder.iterdir())]


@pytest.mark.parametrize("user", ["self", pytest.param("alice", marks=AS_ROOT)])
def test_this_machine(tool, shared_bin, user):
    uid, groups = (os.getuid(), os.getgroups()) if user == "self" else (ALICE, [])
    preexec = as_user(ALICE, ALICE) if user == "alice" else None
    r = tool.run("--list-ports", preexec_fn=preexec, binary=shared_bin)
    assert r.code == 0
    expected = by_id_lines() + [access_text(n, uid, groups) for n in real_ports(uid, groups)]
    assert r.out.splitlines() == expected
    assert r.err == ("" if expected else "pixport: no serial ports found\n")
    # Every line names a node that is there.
    for line in r.out.splitlines():
        assert os.path.exists(re.split(r": | -> ", line)[0])


# A /dev of our own: tmpfs over /dev in a private mount namespace, filled by the script, then
# the tool as Alice (in the group OTHERS).
def run_in_own_dev(tool, shared_bin, script, args=("--list-ports",)):
    if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
        pytest.skip("no mount namespaces here")
    setpriv = (f"setpriv --reuid={ALICE} --regid={ALICE} --groups={OTHERS} "
               f"{shlex.quote(shared_bin)} {' '.join(map(shlex.quote, args))}")
    whole = f"set -e\nmount -t tmpfs -o mode=755 tmpfs /dev\ncd /dev\n{script}\nexec {setpriv}\n"
    proc = subprocess.run(["unshare", "-m", "sh", "-c", whole], cwd=tool.folder,
                          capture_output=True, timeout=60)
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


@AS_ROOT
def test_made_up_dev(tool, shared_bin):
    group = None
    for name in ("uucp", "plugdev", "audio", "users"):
        try:
            group = grp.getgrnam(name)
            break
        except KeyError:
            continue
    if group is None:
        pytest.skip("no spare group to give a device")
    script = f"""
mknod ttyUSB0 c 188 0; chown 0:{group.gr_gid} ttyUSB0; chmod 660 ttyUSB0
mknod ttyUSB2 c 188 2; chmod 666 ttyUSB2
mknod ttyUSB10 c 188 10; chown {ALICE} ttyUSB10; chmod 600 ttyUSB10
touch ttyUSB3; chmod 666 ttyUSB3
mknod ttyUSBx c 188 4; chmod 666 ttyUSBx
mknod ttyACM0 c 166 0; chmod 600 ttyACM0
mknod ttyS0 c 4 64; chown 0:{OTHERS} ttyS0; chmod 660 ttyS0
mknod ttyS1 c 4 65; chmod 666 ttyS1
mknod tty0 c 4 0; chmod 666 tty0
mkdir -p serial/by-id
ln -s ../../ttyUSB0 serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0
ln -s ../../ttyACM0 serial/by-id/usb-Arduino_Uno_7523-if00
"""
    code, out, err = run_in_own_dev(tool, shared_bin, script)
    g = group.gr_name
    assert (code, err) == (0, "")
    assert out.splitlines() == [
        "/dev/serial/by-id/usb-Arduino_Uno_7523-if00 -> /dev/ttyACM0",
        "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 -> /dev/ttyUSB0",
        f"/dev/ttyUSB0: may not open; the device belongs to group {g}: "
        f"sudo usermod -aG {g} $USER, then log in again",
        "/dev/ttyUSB2: may open",
        "/dev/ttyUSB10: may open",
        "/dev/ttyACM0: may not open; only root may open it",
        # ttyS1 is a node of the kernel's without a UART behind it; ttyS0 has one (4, 64 is the
        # machine's own first port).
    ] + (["/dev/ttyS0: may open"] if Path("/sys/class/tty/ttyS0/type").exists()
         and int(Path("/sys/class/tty/ttyS0/type").read_text()) != 0 else [])


@AS_ROOT
@pytest.mark.parametrize("script, err", [
    ("mkdir -p serial/by-id; chmod 700 serial/by-id",
     "pixport: /dev/serial/by-id: Permission denied\n"),
    ("chmod 711 /dev", "pixport: /dev: Permission denied\n"),
    ("", "pixport: no serial ports found\n"),
], ids=["by-id-unreadable", "dev-unreadable", "none"])
def test_made_up_dev_that_cannot_be_read_or_is_empty(tool, shared_bin, script, err):
    code, out, got_err = run_in_own_dev(tool, shared_bin, script)
    assert (code, out, got_err) == (0 if script == "" else 1, "", err)


@AS_ROOT
def test_user_added_to_the_group_after_logging_in(tool, shared_bin):
    # The account database (files of our own over /etc/passwd and /etc/group) lists Alice in
    # the device's group, but her process does not have it: only a new login is missing.
    (tool.folder / "passwd").write_text(
        f"root:x:0:0:root:/root:/bin/sh\nalice:x:{ALICE}:{ALICE}::/:/bin/sh\n")
    (tool.folder / "group").write_text("root:x:0:\nserial:x:61020:alice\n")
    (tool.folder / "in.bin").write_bytes(b"\x01")
    os.chmod(tool.folder, 0o777)
    script = f"""
mount --bind {shlex.quote(str(tool.folder / "passwd"))} /etc/passwd
mount --bind {shlex.quote(str(tool.folder / "group"))} /etc/group
mknod ttyUSB0 c 188 0; chown 0:61020 ttyUSB0; chmod 660 ttyUSB0
cd {shlex.quote(str(tool.folder))}
"""
    remedy = "you were added to group serial after this login began: log in again"
    assert run_in_own_dev(tool, shared_bin, script) == (
        0, f"/dev/ttyUSB0: may not open; {remedy}\n", "")
    code, out, err = run_in_own_dev(tool, shared_bin, script,
                                    ("in.bin", "out.bin", "-p/dev/ttyUSB0"))
    assert (code, err) == (1, f"pixport: /dev/ttyUSB0: Permission denied; {remedy}\n")
    assert out == ("Opening Comport /dev/ttyUSB0\nError Opening /dev/ttyUSB0\n"
                   "len=00000001\nnewlen=00000001\n")
