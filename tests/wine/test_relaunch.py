"""Temporary copies of the setup program under Wine: the relaunch from a
CD-ROM drive, the numbering of the copies in the temporary folder, and the
self-deletion of a copy started with /DEL at the next restart."""

from __future__ import annotations

import random
import re
from pathlib import Path

import pytest

from harness import build_package, inspect_package, package_toml, reg_add, start_setup, wait_until

PAYLOAD = random.Random(12).randbytes(64 * 1024)  # does not pack: the file data are worth leaving behind


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    """A silent package with 64 KB of file data: (setup file, its data start D)."""
    exe = build_package(tmp_path_factory.mktemp("pkg"), package_toml("Tiny", ["data.bin"]), {"data.bin": PAYLOAD})
    return exe, inspect_package(exe)["endMarker"]["dataStart"]


def temp_folder(prefix) -> Path:
    found = [p for p in prefix.drive_c.glob("users/*/Temp") if p.is_dir()]
    assert len(found) == 1, found
    return found[0]


def pending_operations(prefix) -> list[str]:
    """PendingFileRenameOperations as system.reg holds it before any restart:
    source, target, source, target, ...; an empty target means deletion."""
    prefix.kill()  # saves the registry without a boot step
    text = (prefix.path / "system.reg").read_text(errors="replace")
    m = re.search(r"^\[System\\\\(?:Current)?ControlSet\d*\\\\Control\\\\Session Manager\]", text, re.M)
    if not m:
        return []
    end = text.find("\n[", m.start() + 1)
    section = text[m.start():end if end > 0 else len(text)]
    m = re.search(r'^"PendingFileRenameOperations"=str\(7\):"((?:[^"\\]|\\.)*)"', section, re.M)
    if m:  # Wine's text form: \\ and \0 escapes
        value = re.sub(r"\\(.)", lambda e: "\0" if e.group(1) == "0" else e.group(1), m.group(1))
    else:
        m = re.search(r'^"PendingFileRenameOperations"=hex\(7\):((?:[0-9a-f,]|\\\n\s*)*)', section, re.M)
        if not m:
            return []
        value = bytes(int(h, 16) for h in re.sub(r"\\\n\s*", "", m.group(1)).split(",") if h).decode("utf-16-le")
    parts = value.split("\0")
    return parts[:len(parts) // 2 * 2]


def run_to_the_end(prefix, exe: str, *args: str, processes: int = 1, timeout: float = 60):
    """Runs a setup program and waits until PROCESSES of them (the first and
    the copies it started) have written their exit line; their debug lines
    share one output. Returns the first process's result with all lines."""
    running = start_setup(prefix, exe, *args)
    wait_until(lambda: running._read(running.err).count("kestra: exit code") >= processes, timeout, interval=0.2)
    return running.wait(timeout)


def test_del_schedules_own_deletion_for_the_restart(prefix, package):
    exe, _ = package
    for name, args in (("kept.exe", ()), ("gone.exe", ("/DEL",))):
        prefix.put(exe, f"C:\\media\\{name}")
        result = run_to_the_end(prefix, f"C:\\media\\{name}", *args)
        assert result.code == 0
        assert result.value("kestra: mode ").startswith("silent")
    ops = pending_operations(prefix)
    assert [s for s in ops[0::2] if s.lower().endswith("\\media\\gone.exe")], ops
    assert not [s for s in ops if "kept.exe" in s.lower()], ops
    target = ops[ops.index(next(s for s in ops[0::2] if s.lower().endswith("gone.exe"))) + 1]
    assert target == ""  # deleted, not moved
    assert prefix.host_path("C:\\media\\gone.exe").exists()
    prefix.restart()
    assert not prefix.host_path("C:\\media\\gone.exe").exists()
    assert prefix.host_path("C:\\media\\kept.exe").exists()


def test_9x_deletions_become_separate_nul_lines_in_wininit(prefix, package):
    """Windows 98: each deletion is one NUL line of [Rename] with the short
    path, however many there are; the restart then removes every file."""
    exe, _ = package
    names = ["first.exe", "second.exe", "long name.exe"]
    for name in names:
        reg_add(prefix, f"HKCU\\Software\\Wine\\AppDefaults\\{name}", "Version", "win98")
        prefix.put(exe, f"C:\\media\\{name}")
    for name in names:
        result = run_to_the_end(prefix, f"C:\\media\\{name}", "/DEL")
        assert result.code == 0
    found = [p for p in (prefix.drive_c / "windows").iterdir() if p.name.lower() == "wininit.ini"]
    assert len(found) == 1, "no WININIT.INI: was the program not in Windows 98 mode?"
    wininit = found[0]
    lines = [line.strip() for line in wininit.read_text().splitlines() if line.strip()]
    assert lines[0].lower() == "[rename]"
    assert lines[1:3] == ["NUL=C:\\media\\first.exe", "NUL=C:\\media\\second.exe"], lines
    assert len(lines) == 4 and re.fullmatch(r"NUL=C:\\media\\[A-Z0-9_]{1,6}~[A-Z0-9]{1,5}\.EXE", lines[3]), lines
    assert pending_operations(prefix) == []
    prefix.restart()
    assert [n for n in names if prefix.host_path(f"C:\\media\\{n}").exists()] == []


@pytest.fixture
def cdrom(prefix, tmp_path):
    """D: as a CD-ROM drive over a host folder; returns that folder."""
    cd = tmp_path / "cd"
    cd.mkdir()
    (prefix.path / "dosdevices" / "d:").symlink_to(cd)
    reg_add(prefix, "HKLM\\Software\\Wine\\Drives", "d:", "cdrom")
    prefix.kill()  # the drive types are read when a session starts
    return cd


def access_list(prefix, path: Path) -> str:
    return prefix.wine(prefix.tool("acl.exe"), prefix.win_path(path)).stdout.strip()


# Names at the temporary places the program tries: folders (ending in /,
# holding a file) and files. Each is passed over and left as it was.
@pytest.mark.parametrize("present, expected", [
    ([], "_inst1.tmp"),
    (["_inst1.tmp/", "_inst2.tmp", "_inst1.exe"], "_inst3.tmp"),
    (["_inst2.tmp/"], "_inst1.tmp"),
])
def test_cd_start_relaunches_a_copy_without_file_data(prefix, package, cdrom, present, expected):
    exe, data_start = package
    setup = exe.read_bytes()
    assert len(setup) > data_start + 60_000
    (cdrom / "setup.exe").write_bytes(setup)
    temp = temp_folder(prefix)
    for name in present:
        if name.endswith("/"):
            (temp / name).mkdir()
            (temp / name / "_inst.exe").write_bytes(b"taken")
        else:
            (temp / name).write_bytes(b"taken")
    result = run_to_the_end(prefix, "D:\\setup.exe", processes=2)
    assert result.code == 0
    copy = temp / expected / "_inst.exe"
    assert copy.read_bytes() == setup[:data_start]
    assert sorted(p.name for p in temp.iterdir()) == sorted([n.rstrip("/") for n in present] + [expected])
    for name in present:
        assert (temp / name / "_inst.exe" if name.endswith("/") else temp / name).read_bytes() == b"taken"
    # The copy's folder has an access list of its own, inheriting nothing from
    # the temporary folder: Wine keeps of it only what Unix modes can say, so
    # the temporary folder's entry for everyone (WD) is what must be missing.
    assert "(A;OICI;0x1200a9;;;WD)" in access_list(prefix, temp)
    acl = access_list(prefix, copy.parent)
    assert "WD" not in acl and "(A;OICI;FA;;;SY)" in acl, acl
    # only the copy loads: it reads the 64 KB of file data from D: through /S
    modes = [line for line in result.lines if line.startswith("kestra: mode ")]
    assert len(modes) == 1 and modes[0].startswith("kestra: mode silent")
    assert result.lines.count("kestra: exit code 0") == 2
    deletions = [s.lower() for s in pending_operations(prefix)[0::2]]
    assert deletions[-2:] == [f"\\??\\{prefix.win_path(copy)}".lower(), f"\\??\\{prefix.win_path(copy.parent)}".lower()] \
        or [d[-len(expected) - 10:] for d in deletions[-2:]] == [f"{expected}\\_inst.exe", f"\\{expected}"], deletions
    prefix.restart()
    assert not copy.parent.exists()


def test_relaunched_copy_does_not_relaunch_again(prefix, package, cdrom):
    """A copy started from the CD with /DEL is already the relaunch: it loads
    from the media itself and leaves no copy behind."""
    exe, _ = package
    (cdrom / "setup.exe").write_bytes(exe.read_bytes())
    result = run_to_the_end(prefix, "D:\\setup.exe", "/DEL")
    assert result.code == 0
    assert result.value("kestra: mode ").startswith("silent")
    assert list(temp_folder(prefix).glob("_inst*")) == []
