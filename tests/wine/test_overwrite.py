"""Existing targets in silent installations under Wine: the overwrite rules
(only-if-absent, version and language checks), read-only targets and
items, targets in use by another program (left alone when they hold the
same bytes, else replaced at the restart, in the NT and the 9x form), and
file data that fails its checksum."""

from __future__ import annotations

import contextlib
import ctypes
import os
import re
import shutil
import stat
import struct
import subprocess
import tempfile
from pathlib import Path

import pytest

from harness import (SetupResult, build_package, edit_chunk, end_processes, inspect_package, package_toml,
                     parse_debug_lines, reg_add, run_setup, wait_until)
from test_relaunch import pending_operations
from test_transfer import NEW, OLD

FOLDER = "C:\\Program Files\\Kept"


def kept_package(*files) -> str:
    """The silent package Kept, installing FILES (package_toml's) to FOLDER."""
    return package_toml("Kept", files, install_dir=r"#Program Files#\Kept")


def statuses(result: SetupResult) -> dict[str, int]:
    """Item name -> status, from the 'kestra: item I status S NAME' lines."""
    found = {}
    for line in result.lines:
        m = re.fullmatch(r"kestra: item \d+ status (\d+) (.*)", line)
        if m:
            found[m.group(2)] = int(m.group(1))
    return found


def leftovers(prefix) -> list[str]:
    """Temporary files ('NAME.$$A' ...) in the install folder."""
    return sorted(p.name for p in prefix.host_path(FOLDER).glob("*.$$*"))


def versioned(prefix, version: str) -> bytes:
    """versioned.exe with VERSION written into its fixed file info."""
    data = bytearray(prefix.tool("versioned.exe").read_bytes())
    at = data.index(struct.pack("<II", 0xFEEF04BD, 0x00010000))
    a, b, c, d = map(int, version.split("."))
    struct.pack_into("<II", data, at + 8, a << 16 | b, c << 16 | d)
    return bytes(data)


# ---------------------------------------------------------------- overwrite rules

# name, item keys, existing target (None: absent; "a.b.c.d": versioned.exe of
# that version; else a text), expected status. The file keeps its old
# content exactly when the status is 501.
RULES = [
    ("plain.txt", "", "old", 23),
    ("absent.txt", "", None, 25),
    ("kept.txt", 'flags = ["only-if-absent"]', "old", 501),
    ("filled.txt", 'flags = ["only-if-absent"]', None, 25),
    ("newer.exe", 'flags = ["check-version"]\nversion = "1.5.0.0"', "2.0.0.0", 501),
    ("newer-low-word.exe", 'flags = ["check-version"]\nversion = "1.5.0.0"', "1.5.0.1", 501),
    ("newer-high-bit.exe", 'flags = ["check-version"]\nversion = "1.5.0.0"', "32768.0.0.0", 501),
    ("equal.exe", 'flags = ["check-version"]\nversion = "1.5.0.0"', "1.5.0.0", 23),
    ("older.exe", 'flags = ["check-version"]\nversion = "1.5.0.0"', "1.4.65535.65535", 23),
    ("unversioned.exe", 'flags = ["check-version"]\nversion = "1.5.0.0"', "no version resource", 23),
    # without `version` the builder reads the source's own resource (3.1.0.0)
    ("read-newer.exe", 'flags = ["check-version"]', "3.2.0.0", 501),
    ("read-older.exe", 'flags = ["check-version"]', "3.0.9.0", 23),
    # silent: no question about another language, the file is replaced
    ("german.exe", 'flags = ["check-language"]\nversion_language = 0x407', "1.0.0.0", 23),
    ("german-newer.exe", 'flags = ["check-version", "check-language"]\nversion = "1.0.0.0"\n'
                         "version_language = 0x407", "9.0.0.0", 501),
]


def test_overwrite_rules_for_existing_targets(prefix, tmp_path):
    def content(text: str) -> bytes:
        return versioned(prefix, text) if re.fullmatch(r"[\d.]+", text) else text.encode()

    new = {name: content("3.1.0.0" if name.startswith("read-") else f"new {name}") for name, _, _, _ in RULES}
    old = {name: content(existing) for name, _, existing, _ in RULES if existing is not None}
    folder = prefix.host_path(FOLDER)
    folder.mkdir(parents=True)
    for name, data in old.items():
        (folder / name).write_bytes(data)
    exe = build_package(tmp_path, kept_package(*((name, keys) for name, keys, _, _ in RULES)), new)

    result = run_setup(prefix, exe, timeout=30)  # a question would hold the run: the harness names it
    assert result.code == 0, result.lines
    assert statuses(result) == {name: status for name, _, _, status in RULES}
    assert {name: (folder / name).read_bytes() for name in new} == {
        name: old[name] if status == 501 else new[name] for name, _, _, status in RULES}
    assert leftovers(prefix) == []


def test_temporary_names_taken_by_other_files(prefix, tmp_path):
    """A temporary name another file or folder holds is passed over and left
    as it is; when every name up to .$$Z is taken the item fails with 17 and
    the files placed before it stay."""
    folder = prefix.host_path(FOLDER)
    folder.mkdir(parents=True)
    (folder / "app.$$A").write_text("someone else's")
    (folder / "app.$$B").mkdir()
    full = [f"full.$${chr(c)}" for c in range(ord("A"), ord("Z") + 1)]
    for name in full:
        (folder / name).write_text(name)
    exe = build_package(tmp_path, kept_package("app.txt", "full.txt"), {"app.txt": b"app", "full.txt": b"full"})

    result = run_setup(prefix, exe, timeout=30)
    assert result.code == 17, result.lines
    assert result.value("kestra: error ") == f"17 {FOLDER}\\full.$$Z"
    assert (folder / "app.txt").read_bytes() == b"app"
    assert not (folder / "full.txt").exists()
    assert (folder / "app.$$A").read_text() == "someone else's" and (folder / "app.$$B").is_dir()
    assert leftovers(prefix) == sorted(["app.$$A", "app.$$B", *full])
    assert all((folder / name).read_text() == name for name in full)


# ---------------------------------------------------------------- read-only targets

NOBODY = 65534


def run_setup_as_nobody(prefix, exe_win: str, timeout: float = 60, locked=()) -> SetupResult:
    """Runs a setup program (a Windows path inside the prefix) to its end as
    the unprivileged user nobody, for whom read-only files are read-only:
    the prefix becomes nobody's (the files shared with the template stay
    root's, they are only read), in a session of nobody's own. Not under X:
    a silent run opens no window. Folders in `locked` (host paths) stay
    root's, where nobody may look but not write."""
    if os.geteuid() != 0:  # Wine already honours read-only files
        return run_setup(prefix, exe_win, timeout=timeout)
    prefix.kill()
    # Debian's Wine names the session's folder under /tmp in the prefix:
    # that one is root's, nobody's session makes its own
    server_dir = prefix.path / "wineserver"
    server_dir.unlink(missing_ok=True)
    home = prefix.path / "nobody-home"
    home.mkdir()
    for dirpath, _, names in os.walk(prefix.path):
        os.chown(dirpath, NOBODY, NOBODY)
        for name in names:
            st = os.lstat(os.path.join(dirpath, name))
            if stat.S_ISREG(st.st_mode) and st.st_nlink == 1:
                os.chown(os.path.join(dirpath, name), NOBODY, NOBODY)
    for folder in locked:
        os.chown(folder, 0, 0)
        folder.chmod(0o755)
    env = {k: v for k, v in prefix.env.items() if k != "DISPLAY" and not k.startswith("XDG_")}
    env.update(HOME=str(home), USER="nobody", LOGNAME="nobody", WINEDEBUG="-all,+debugstr",
               RUNEXIT_COMMAND=f'"{exe_win}"')
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        proc = subprocess.Popen([str(prefix.host.loader), str(prefix.tool("runexit.exe"))], env=env, cwd=home,
                                user=NOBODY, group=NOBODY, extra_groups=[], start_new_session=True,
                                stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        try:
            proc.wait(timeout=timeout)
        finally:
            end_processes(prefix.path, save=True)
            proc.wait()
            if server_dir.exists():
                shutil.rmtree(Path(os.environ.get("TMPDIR", "/tmp"), server_dir.read_text().strip()),
                              ignore_errors=True)
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read(), err.read()
    m = re.search(r"^exit (-?\d+)$", stdout, re.M)
    assert m, f"no exit code as nobody:\n{stdout}\n{stderr[-3000:]}"
    return SetupResult(int(m.group(1)), parse_debug_lines(stderr))


def read_only(path) -> bool:
    """Wine shows a file without write bits as read-only."""
    return path.stat().st_mode & 0o222 == 0


def test_read_only_targets_and_items(prefix, tmp_path):
    """A read-only target is replaced at once and stays read-only; an item
    marked read_only gets the attribute whether or not a file was there."""
    names = ["locked.txt", "marked.txt", "remarked.txt", "plain.txt"]
    description = kept_package(*((n, "read_only = true" if n.endswith("marked.txt") else "") for n in names))
    exe = build_package(tmp_path, description, {n: f"new {n}\n" for n in names})
    folder = prefix.host_path(FOLDER)
    folder.mkdir(parents=True)
    for name, mode in (("locked.txt", 0o444), ("remarked.txt", 0o644), ("plain.txt", 0o644)):
        (folder / name).write_text("old\n")
        (folder / name).chmod(mode)
    prefix.put(exe, "C:\\media\\setup.exe")

    result = run_setup_as_nobody(prefix, "C:\\media\\setup.exe")
    assert result.code == 0, result.lines
    assert statuses(result) == {"locked.txt": 23, "marked.txt": 25, "remarked.txt": 23, "plain.txt": 23}
    assert {n: (folder / n).read_text() for n in names} == {n: f"new {n}\n" for n in names}
    assert {n: read_only(folder / n) for n in names} == {
        "locked.txt": True, "marked.txt": True, "remarked.txt": True, "plain.txt": False}
    assert leftovers(prefix) == []


# ---------------------------------------------------------------- replacing in one step

class DeletionWatch:
    """The names deleted in FOLDER from now until deleted(), seen by inotify: a
    rename over an existing file deletes no name, a deletion does."""
    IN_DELETE, IN_NONBLOCK = 0x200, 0o4000

    def __init__(self, folder: Path):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(self.IN_NONBLOCK)
        assert self.fd >= 0 and self.libc.inotify_add_watch(self.fd, bytes(folder), self.IN_DELETE) >= 0

    def deleted(self) -> set[str]:
        names, data = set(), b""
        with contextlib.suppress(BlockingIOError):
            while chunk := os.read(self.fd, 65536):
                data += chunk
        while data:
            _, mask, _, length = struct.unpack_from("iIII", data)
            if mask & self.IN_DELETE:
                names.add(data[16:16 + length].rstrip(b"\0").decode())
            data = data[16 + length:]
        os.close(self.fd)
        return names


@pytest.mark.parametrize("family", ["nt", "9x"])
def test_existing_targets_are_replaced_in_one_step(prefix, tmp_path, family):
    """On the NT family a new file takes an existing target's place in one
    rename, and so does a file rebuilt from a delta take its base's: at no
    moment is the target missing. Windows 95 to Me have no such call and
    delete the old file first."""
    description = kept_package("plain.txt", "old.bin", ("new.bin", 'name = "app.bin"\npatch_from = "old.bin"'))
    exe = build_package(tmp_path, description, {"plain.txt": b"new plain", "old.bin": OLD, "new.bin": NEW})
    if family == "9x":
        reg_add(prefix, f"HKCU\\Software\\Wine\\AppDefaults\\{exe.name}", "Version", "win98")
    folder = prefix.host_path(FOLDER)
    folder.mkdir(parents=True)
    for name in ("plain.txt", "app.bin"):
        (folder / name).write_bytes(b"old " + name.encode())

    watch = DeletionWatch(folder)
    result = run_setup(prefix, exe)
    deleted = watch.deleted()
    assert result.code == 0, result.lines
    assert statuses(result) == {"plain.txt": 23, "old.bin": 25, "app.bin": 23}
    assert {n: (folder / n).read_bytes() for n in ("plain.txt", "old.bin", "app.bin")} == {
        "plain.txt": b"new plain", "old.bin": OLD, "app.bin": NEW}
    # app.$$A holds the base, then the rebuilt file replaces it
    replaced = {"plain.txt", "app.bin", "app.$$A"}
    assert deleted & replaced == (set() if family == "nt" else replaced)
    assert leftovers(prefix) == []


# ---------------------------------------------------------------- targets in use

@contextlib.contextmanager
def holding(prefix, program, *args: str):
    """Runs a holdfile.exe (PROGRAM, a host path) with ARGS while the block
    runs, from the moment it holds its file."""
    with tempfile.TemporaryFile("w+") as out:
        proc = prefix.popen(program, *args, stdout=out, stderr=subprocess.STDOUT)
        def output() -> str:
            out.seek(0)
            return out.read()

        try:
            text = wait_until(output, 30, done=lambda text: "holding" in text or proc.poll() is not None)
            if "holding" not in text:
                raise AssertionError(f"{program} {args} holds nothing: {text}")
            yield
        finally:
            proc.kill()
            proc.wait()


# How the target is in use: held open by another program (a sharing
# violation), or a running program itself (access denied); its name.
IN_USE = {"open": "data file.txt", "running": "data file.exe"}


def held_run(prefix, tmp_path, how: str, old: bytes, new: bytes, family: str = "nt") -> tuple[SetupResult, str]:
    """Installs NEW over OLD while OLD is in use (HOW); returns the run and
    the target. The item is read_only: the attribute goes to the target, or
    to the file that replaces it at the restart."""
    name = IN_USE[how]
    exe = build_package(tmp_path, kept_package((name, "read_only = true")), {name: new})
    if family == "9x":
        reg_add(prefix, f"HKCU\\Software\\Wine\\AppDefaults\\{exe.name}", "Version", "win98")
    target = f"{FOLDER}\\{name}"
    prefix.host_path(target).parent.mkdir(parents=True)
    prefix.host_path(target).write_bytes(old)
    if how == "open":
        holder = holding(prefix, prefix.tool("holdfile.exe"), target)
    else:  # the target is a copy of holdfile.exe: run it, holding some other file
        holder = holding(prefix, prefix.host_path(target), "C:\\windows\\win.ini")
    with holder:
        return run_setup(prefix, exe), target


def wininit(prefix) -> str | None:
    found = [p for p in (prefix.drive_c / "windows").iterdir() if p.name.lower() == "wininit.ini"]
    return found[0].read_text() if found else None


def old_content(prefix, how: str) -> bytes:
    return prefix.tool("holdfile.exe").read_bytes() if how == "running" else b"old\n"


@pytest.mark.parametrize("how", IN_USE)
def test_in_use_target_with_the_same_content_is_left_in_place(prefix, tmp_path, how):
    old = old_content(prefix, how)
    result, target = held_run(prefix, tmp_path, how, old, old)
    assert result.code == 0, result.lines
    assert statuses(result)[IN_USE[how]] in (23, 501)
    assert result.value("kestra: error ") == "0 "
    assert read_only(prefix.host_path(target))
    assert leftovers(prefix) == []
    assert pending_operations(prefix) == []
    assert wininit(prefix) is None


SHORT_PATH = r"C:(\\[A-Z0-9_~$!#%&'()@^`{}-]{1,8}(\.[A-Z0-9_~$!#%&'()@^`{}-]{1,3})?)+"


@pytest.mark.parametrize("family, how", [("nt", "open"), ("9x", "open"), ("nt", "running")])
def test_in_use_target_with_other_content_is_replaced_at_the_restart(prefix, tmp_path, family, how):
    old = old_content(prefix, how)
    result, target = held_run(prefix, tmp_path, how, old, b"new\n", family)
    temp = target[:-4] + ".$$A"
    assert result.code == -2, result.lines
    assert statuses(result) == {IN_USE[how]: 500}
    assert prefix.host_path(target).read_bytes() == old
    assert prefix.host_path(temp).read_bytes() == b"new\n" and read_only(prefix.host_path(temp))
    if family == "nt":
        assert pending_operations(prefix) == ["\\??\\" + temp, "!\\??\\" + target]
        assert wininit(prefix) is None
    else:
        assert pending_operations(prefix) == []
        lines = [line.strip() for line in wininit(prefix).splitlines() if line.strip()]
        assert lines[0].lower() == "[rename]" and len(lines) == 2, lines
        short_target, short_temp = lines[1].split("=")
        assert re.fullmatch(SHORT_PATH, short_target, re.I) and re.fullmatch(SHORT_PATH, short_temp, re.I), lines
        assert short_target.upper().endswith(target[-4:].upper()) and short_temp.endswith(".$$A"), lines
    prefix.restart()
    assert prefix.host_path(target).read_bytes() == b"new\n" and read_only(prefix.host_path(target))
    assert leftovers(prefix) == []


def test_only_if_absent_keeps_a_target_no_one_else_may_read(prefix, tmp_path):
    """A target another program holds without any sharing still exists:
    only-if-absent leaves it alone instead of replacing it at the restart."""
    exe = build_package(tmp_path, kept_package(("kept.txt", 'flags = ["only-if-absent"]')), {"kept.txt": "new\n"})
    target = prefix.host_path(FOLDER + "\\kept.txt")
    target.parent.mkdir(parents=True)
    target.write_text("old\n")
    with holding(prefix, prefix.tool("holdfile.exe"), "/x", FOLDER + "\\kept.txt"):
        result = run_setup(prefix, exe)
    assert result.code == 0, result.lines
    assert statuses(result) == {"kept.txt": 501}
    assert target.read_text() == "old\n"
    assert leftovers(prefix) == []
    assert pending_operations(prefix) == []


# ---------------------------------------------------------------- damaged file data

HELD = kept_package("data file.txt")
TARGET = FOLDER + "\\data file.txt"


def break_checksum(exe, index: int) -> None:
    """Flips one bit of item INDEX's stored checksum in the ItemList."""
    def flip(items: bytearray) -> None:
        record = 4  # behind the item count
        for _ in range(index):
            record += struct.unpack_from("<H", items, record)[0]
        struct.pack_into("<I", items, record + 22, struct.unpack_from("<I", items, record + 22)[0] ^ 1)  # ITEM_CHECKSUM
    edit_chunk(exe, "ItemList", flip)


@pytest.mark.parametrize("args, existing", [((), None), ((), "old\n"), (("/R",), "old\n")])
def test_file_failing_its_checksum(prefix, tmp_path, args, existing):
    """Silent: the run ends with SetupError 21 naming the target, without a
    question, leaving the target as it was and no temporary file; /R
    installs the file anyway."""
    exe = build_package(tmp_path, HELD, {"data file.txt": "stored\n"})
    break_checksum(exe, 0)
    assert not inspect_package(exe)["sound"]
    target = prefix.host_path(TARGET)
    if existing:
        target.parent.mkdir(parents=True)
        target.write_text(existing)
    result = run_setup(prefix, exe, *args, timeout=30)  # a question would hold the run: the harness names it
    if args:
        assert result.code == 0, result.lines
        assert statuses(result) == {"data file.txt": 23}
        assert target.read_text() == "stored\n"
    else:
        assert result.code == 21, result.lines
        assert result.value("kestra: error ") == f"21 {TARGET}"
        assert (target.read_text() if target.exists() else None) == existing
    assert leftovers(prefix) == []
