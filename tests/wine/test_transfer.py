"""The transfer loop under Wine: data volumes, delta items, the uninstall log
written byte by byte, the continuation after a restart, the relaunch from a
CD-ROM, and what a failure leaves behind."""

from __future__ import annotations

import os
import random
import re
import struct
import subprocess
import zlib
from pathlib import Path

import pytest

from harness import (DIST, build_package, inspect_package, package_toml, parse_debug_lines, reg_query, run_setup,
                     wine_host)
from test_install import uninstaller_image
from test_lzma import text
from test_relaunch import cdrom, pending_operations, run_to_the_end, temp_folder  # noqa: F401 (cdrom: a fixture)

MARKER = struct.pack("<HI", 0x7777, 0x48295467)
CHUNK_LANGUAGE, CHUNK_ITEM_LIST, CHUNK_END, CHUNK_UNINSTALL_FILES = 0x143E, 0x143A, 0x7F7F, 0x1235
ITEM_CHECKSUM, ITEM_FLAGS, ITEM_OWNER_LANGUAGE = 22, 26, 38
ITEM_FROM_SOURCE = 0x20
RUNONCE = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"


def noise(seed: int, n: int) -> bytes:
    """Bytes that do not pack, so their stored size is their own."""
    return random.Random(seed).randbytes(n)


def statuses(result) -> dict[str, int]:
    """Item name -> the status its 'kestra: item' line reports."""
    found = {}
    for line in result.lines:
        m = re.match(r"kestra: item \d+ status (\d+) (.*)$", line)
        if m:
            found[m[2]] = int(m[1])
    return found


def leftovers(folder: Path) -> list[Path]:
    """Temporary files of the engine (NAME.$$A ..., a delta's NAME.$AA ...)."""
    return list(folder.rglob("*.$*"))


def rewrite_setup(exe: Path, first: int = 0, fix=None) -> None:
    """Rewrites a built setup file as the builder never writes one: language
    FIRST moved to the front (a silent run installs the first language), and
    fix(records) editing the item records of that language in place. The
    file data stays as it is."""
    data = exe.read_bytes()
    start = data.index(MARKER) + len(MARKER)
    pos, head, languages = start, [], []
    while True:
        kind, flags, size = struct.unpack_from("<HHI", data, pos)
        if kind == CHUNK_END:
            break
        if kind == CHUNK_LANGUAGE:
            languages.append([])  # a language's chunks follow its LanguageRecord
        (languages[-1] if languages else head).append((kind, flags, data[pos + 8:pos + 8 + size]))
        pos += 8 + size
    order = [first] + [n for n in range(len(languages)) if n != first]
    out = bytearray(data[:start])
    for language, chunks in [(None, head)] + [(n, languages[n]) for n in order]:
        for kind, flags, payload in chunks:
            if kind == CHUNK_ITEM_LIST:
                raw = zlib.decompress(payload[5:]) if flags & 1 else payload
                records = item_records(raw)
                for record in records:
                    (owner,) = struct.unpack_from("<H", record, ITEM_OWNER_LANGUAGE)
                    struct.pack_into("<H", record, ITEM_OWNER_LANGUAGE, order.index(owner))
                if fix and language == first:
                    fix(records)
                raw = raw[:4] + b"".join(records)
                payload = struct.pack("<IB", len(raw), 1) + zlib.compress(raw) if flags & 1 else raw
            out += struct.pack("<HHI", kind, flags, len(payload)) + payload
    exe.write_bytes(bytes(out + data[pos:]))


def item_records(raw: bytes) -> list[bytearray]:
    """The ItemRecords of an unpacked ItemList."""
    (count,) = struct.unpack_from("<I", raw)
    records, at = [], 4
    for _ in range(count):
        (size,) = struct.unpack_from("<H", raw, at)
        records.append(bytearray(raw[at:at + size]))
        at += size
    return records


def aside_counts(result) -> tuple[int, int, int]:
    """The trace's counts: files the unpack threads took, of them the
    second's, and data volumes the volume thread checked ahead."""
    m = re.fullmatch(r"(\d+), (\d+) by the second thread; volumes checked ahead (\d+)",
                     result.value("kestra: unpacked aside "))
    assert m, result.lines
    return int(m.group(1)), int(m.group(2)), int(m.group(3))


# ---------------------------------------------------------------- volumes

def volume_package(tmp_path: Path) -> tuple[Path, dict[str, bytes]]:
    """A silent package whose second file starts in the setup file and ends
    in NAME.D02."""
    volume = wine_host().stub.stat().st_size + 16_000
    files = {"first.bin": noise(1, 3000), "big.bin": noise(2, volume * 3 // 2)}
    exe = build_package(tmp_path, package_toml("Vol", ["first.bin", "big.bin"], keys=f"volume_size = {volume}"), files)
    return exe, files


@pytest.mark.parametrize("damage", [None, "missing", "cut"])
def test_file_data_across_volumes(prefix, tmp_path, damage):
    """A file read across two volume boundaries; a missing or cut volume
    fails with 18 naming it, silently, and the file placed before stays."""
    exe, files = volume_package(tmp_path)
    assert [v["file"] for v in inspect_package(exe)["volumes"]] == ["setup.D01", "setup.D02"]
    d02 = tmp_path / "setup.D02"
    if damage == "missing":
        d02.unlink()
    elif damage == "cut":
        d02.write_bytes(d02.read_bytes()[:1000])
    result = run_setup(prefix, exe, timeout=30)  # a message box would hold the run until the timeout
    root = prefix.host_path("C:\\Program Files\\Vol")
    assert (root / "first.bin").read_bytes() == files["first.bin"]
    assert leftovers(root) == []
    if damage is None:
        assert result.code == 0, result.lines
        assert (root / "big.bin").read_bytes() == files["big.bin"]
        assert aside_counts(result)[2] == 2  # by the volume thread, while the reader read on
    else:
        assert result.code == 18, result.lines
        assert result.value("kestra: error ") == f"18 {prefix.win_path(d02)}"
        assert not (root / "big.bin").exists()


# ---------------------------------------------------------------- deltas

OLD = noise(3, 1 << 20)


def newer(old: bytes) -> bytes:
    """OLD with a few scattered bytes changed, a range inserted and one deleted."""
    n = len(old)
    new = bytearray(old)
    for at in (n // 1000, n // 4, n // 4 + 1, n * 3 // 5, n - 1):
        new[at] ^= 0x5A
    new[n * 2 // 5:n * 2 // 5] = noise(4, 3000)
    del new[n * 4 // 5:n * 4 // 5 + n // 200]
    return bytes(new)


NEW = newer(OLD)

DELTAS = {
    # the base installed by the same language, under another name
    "same language": ("""
[[file]]
source = "old.bin"
[[file]]
source = "new.bin"
name = "app.bin"
patch_from = "old.bin"
""", 0, None),
    # the base belongs to the first language only; the second one runs
    "other language": ("""
[languages.en]
[languages.de]
[[file]]
source = "old.bin"
name = "app.bin"
languages = ["en"]
[[file]]
source = "new.bin"
name = "app.bin"
languages = ["de"]
patch_from = "old.bin"
""", 1, None),
    # the base is copied from beside the setup program (the builder stores
    # every base, so the record is turned into a from-source one)
    "from source": ("""
[[file]]
source = "old.bin"
[[file]]
source = "new.bin"
name = "app.bin"
patch_from = "old.bin"
""", 0, "from-source"),
}


@pytest.mark.parametrize("case", DELTAS)
def test_delta_rebuilds_the_file(prefix, tmp_path, case):
    body, first, edit = DELTAS[case]
    exe = build_package(tmp_path, package_toml("Delta") + body, {"old.bin": OLD, "new.bin": NEW})
    (patch,) = [i for i in inspect_package(exe)["languages"][first]["items"] if i["stored"]]
    assert patch["packedSize"] < 20_000, "stored as a delta, not whole"

    def from_source(records):
        base = records[0]
        struct.pack_into("<I", base, ITEM_FLAGS, struct.unpack_from("<I", base, ITEM_FLAGS)[0] | ITEM_FROM_SOURCE)

    if first or edit:
        rewrite_setup(exe, first, from_source if edit else None)
    if edit:
        (tmp_path / "old.bin").write_bytes(OLD)
    result = run_setup(prefix, exe)
    assert result.code == 0, result.lines
    root = prefix.host_path("C:\\Program Files\\Delta")
    assert (root / "app.bin").read_bytes() == NEW
    assert sorted(p.name for p in root.iterdir()) == (["app.bin"] if first else ["app.bin", "old.bin"])


# ---------------------------------------------------------------- uninstall log

def log_chunk(entries: list[tuple[str, str, int]], data: bytes = b"") -> bytes:
    """An UninstallFiles chunk as the installer writes it, then DATA."""
    def text(s: str) -> bytes:
        return struct.pack("<H", len(s)) + s.encode("latin-1")
    body = struct.pack("<I", len(entries)) + b"".join(text(f) + text(n) + bytes([flags]) for f, n, flags in entries)
    return struct.pack("<HHI", CHUNK_UNINSTALL_FILES, 0, len(body)) + body + data


END_WITH_LOG = struct.pack("<HHI", CHUNK_END, 2, 0)
END_WITHOUT_LOG = struct.pack("<HHI", CHUNK_END, 0, 0)
DATA_A = struct.pack("<HHI", 0x5A5A, 0, 2) + b"aa"
DATA_B = struct.pack("<HHI", 0x5B5B, 0, 1) + b"b"

KEEP_A = r"""
[package]
name = "First"
silent = true
install_dir = "#Program Files#\\Shared"
flags = ["keep-uninstaller"]
uninstall_data = "data.bin"
[uninstaller]
image = "uninst.exe"
[[file]]
source = "a.txt"
[[file]]
source = "sys.txt"
target = "windows"
flags = ["shared-count"]
[[file]]
source = "lib.txt"
name = "lib\\lib.txt"
flags = ["shared-count"]
[[file]]
source = "kept.txt"
target = "windows"
flags = ["keep-at-uninstall", "shared-count"]
[[folder]]
name = "data\\cache"
"""
LOG_A = [(".", "a.txt", 0), ("C:\\windows", "sys.txt", 0x01), (".\\lib", "lib.txt", 0), (".\\data\\cache", "", 0)]

KEEP_B = r"""
[package]
name = "Second"
silent = true
install_dir = "#Program Files#\\Shared"
flags = ["keep-uninstaller"]
uninstall_data = "data.bin"
[uninstaller]
image = "uninst.exe"
[[file]]
source = "b.txt"
name = "sub\\b.txt"
[[file]]
source = "both.txt"
target = "windows"
flags = ["shared-count", "not-in-use"]
[[file]]
source = "c.txt"
target = "custom"
folder = "C:\\Data\\B"
"""
LOG_B = [(".\\sub", "b.txt", 0), ("C:\\windows", "both.txt", 0x09), ("C:\\Data\\B", "c.txt", 0)]


@pytest.mark.parametrize("foreign", [False, True], ids=["fresh", "foreign file in place"])
def test_kept_uninstaller_collects_one_log_per_installation(prefix, tmp_path, foreign):
    """keep-uninstaller: the first installation writes the uninstaller with
    its log, a later one keeps it and appends its own log. A file at that
    place without a log is replaced and gets none."""
    image_a, image_b = uninstaller_image(), (DIST / "tools" / "win32" / "runexit.exe").read_bytes()
    root = prefix.host_path("C:\\Program Files\\Shared")
    if foreign:
        root.mkdir(parents=True)
        (root / "uninstall.exe").write_bytes(b"someone else's")
    first = build_package(tmp_path / "a", KEEP_A, {"uninst.exe": image_a, "data.bin": DATA_A, "a.txt": "a",
                                                   "sys.txt": "s", "lib.txt": "l", "kept.txt": "k"})
    second = build_package(tmp_path / "b", KEEP_B, {"uninst.exe": image_b, "data.bin": DATA_B, "b.txt": "b",
                                                    "both.txt": "x", "c.txt": "c"})
    result = run_setup(prefix, first)
    assert result.code == 0, result.lines
    uninstaller = root / "uninstall.exe"
    log_a = log_chunk(LOG_A, DATA_A)
    assert uninstaller.read_bytes() == image_a + MARKER + (END_WITHOUT_LOG if foreign else log_a + END_WITH_LOG)
    result = run_setup(prefix, second)
    assert result.code == 0, result.lines
    assert (root / "sub" / "b.txt").read_text() == "b"
    if foreign:
        assert uninstaller.read_bytes() == image_b + MARKER + END_WITHOUT_LOG
    else:
        assert uninstaller.read_bytes() == image_a + MARKER + log_a + log_chunk(LOG_B, DATA_B) + END_WITH_LOG


# ---------------------------------------------------------------- restart

def restart(prefix) -> list[str]:
    """One restart: a new session, whose first process runs the boot step;
    returns the debug lines of the programs it ran. (prefix.restart() adds
    a second boot pass with wineboot -r, which already applies what the
    first one scheduled for the next restart.)"""
    prefix.kill()
    return parse_debug_lines(prefix.wine("cmd.exe", "/c", "exit", debug=True).stderr)


def hold(prefix, path: Path) -> None:
    """Keeps PATH open without write or delete sharing until the session ends."""
    holder = prefix.popen(prefix.tool("holdfile.exe"), prefix.win_path(path), "300", stdout=subprocess.PIPE)
    assert holder.stdout.readline().strip() == b"holding"


def test_continuation_runs_after_the_restart_and_removes_its_copy(prefix, tmp_path):
    """A target in use waits for the restart and a program runs after it:
    the exit code says restart, RunOnce starts a copy of the setup program
    without file data as the continuation, and that copy is gone after the
    next restart."""
    files = {"app.exe": noise(5, 5000), "tool.exe": noise(6, 100)}
    exe = build_package(tmp_path, package_toml("Later", ["app.exe", ("tool.exe", 'run = { when = "end-of-setup" }')]),
                        files)
    target = prefix.host_path("C:\\Program Files\\Later\\app.exe")
    target.parent.mkdir(parents=True)
    target.write_bytes(b"old")
    hold(prefix, target)
    result = run_setup(prefix, exe, "/N")
    assert result.code == -2, result.lines
    assert statuses(result) == {"app.exe": 500, "tool.exe": 25}
    # the system runs it as an administrator: it lies where only they can write
    copy = prefix.drive_c / "windows" / "temp" / "_inst1.tmp" / "_inst.exe"
    assert copy.read_bytes() == exe.read_bytes()[:inspect_package(exe)["endMarker"]["dataStart"]]
    command = reg_query(prefix, RUNONCE, "ZephLaunch000")
    # quoted: Windows hands the line over unchanged (Wine quotes it itself)
    assert command.lower() == f'"{prefix.win_path(copy)}" /B1 /DEL /N'.lower()

    lines = restart(prefix)  # the held file is replaced, then RunOnce runs
    assert [line for line in lines if line.startswith("kestra: mode ")][0].startswith("kestra: mode continuation")
    assert lines[-1] == "kestra: exit code 0"
    assert target.read_bytes() == files["app.exe"]
    assert reg_query(prefix, RUNONCE, "ZephLaunch000") is None
    assert copy.exists()
    assert [s for s in pending_operations(prefix)[0::2] if s.lower().endswith(prefix.win_path(copy).lower())]
    restart(prefix)
    assert not copy.parent.exists()


def test_relaunched_copy_installs_from_the_cd(prefix, tmp_path, cdrom):
    """Started from a CD-ROM, the copy in the temporary folder reads the file
    data from the original and its volumes there."""
    exe, files = volume_package(tmp_path)
    for f in tmp_path.glob("setup.*"):
        (cdrom / f.name).write_bytes(f.read_bytes())
    result = run_to_the_end(prefix, "D:\\setup.exe", processes=2)
    assert result.code == 0, result.lines
    assert statuses(result) == {"first.bin": 25, "big.bin": 25}
    root = prefix.host_path("C:\\Program Files\\Vol")
    assert {p.name: p.read_bytes() for p in root.iterdir()} == files


# ---------------------------------------------------------------- failures

def failing_package(delta: bool) -> str:
    """A file placed at once, two that wait for the commit, then bad.bin,
    the one to damage (DELTA: stored as a delta of the first file)."""
    return package_toml("Fail", ["first.bin", ("shared.dll", 'target = "shared-system"'),
                                 ("reg.dll", 'register = "self"'),
                                 ("bad.bin", 'patch_from = "first.bin"' if delta else "")])


def damage_tail(exe: Path) -> None:
    """The last four bytes of the last item's stored data flipped: a zlib
    stream's checksum, a delta's last literals."""
    report = inspect_package(exe)
    item = report["languages"][0]["items"][-1]
    end = report["endMarker"]["dataStart"] + item["dataOffset"] + item["packedSize"]
    data = bytearray(exe.read_bytes())
    data[end - 4:end] = bytes(b ^ 0xFF for b in data[end - 4:end])
    exe.write_bytes(bytes(data))


def wrong_checksum(exe: Path) -> None:
    def fix(records):
        struct.pack_into("<I", records[-1], ITEM_CHECKSUM, struct.unpack_from("<I", records[-1], ITEM_CHECKSUM)[0] ^ 1)
    rewrite_setup(exe, fix=fix)


@pytest.mark.parametrize("delta, damage, code, named", [
    (False, damage_tail, 31, "bad.bin"),
    (False, wrong_checksum, 21, "C:\\Program Files\\Fail\\bad.bin"),
    (True, damage_tail, 21, "C:\\Program Files\\Fail\\bad.bin"),
], ids=["damaged stream", "checksum mismatch", "damaged delta"])
def test_failed_step_leaves_no_temporary_or_pending_file(prefix, tmp_path, delta, damage, code, named):
    """The failing item's temporary files are removed (a delta's: the base
    copy and the rebuilt file); the files waiting for the commit (a shared
    system file, a registered one) are deleted and never reach their
    targets; the file placed before stays."""
    files = {"first.bin": noise(7, 50_000), "shared.dll": noise(8, 2000), "reg.dll": noise(9, 2000),
             "bad.bin": newer(noise(7, 50_000)) if delta else noise(10, 50_000)}
    exe = build_package(tmp_path, failing_package(delta), files)
    damage(exe)
    result = run_setup(prefix, exe, timeout=30)
    assert result.code == code, result.lines
    assert result.value("kestra: error ") == f"{code} {named}"
    assert statuses(result)["shared.dll"] == statuses(result)["reg.dll"] == 502, "they waited for the commit"
    root = prefix.host_path("C:\\Program Files\\Fail")
    system = prefix.host_path("C:\\windows\\system32")
    assert [p.name for p in root.iterdir()] == ["first.bin"]
    assert (root / "first.bin").read_bytes() == files["first.bin"]
    assert not (system / "shared.dll").exists()
    assert list(system.glob("*.$*")) == []


def test_a_file_too_large_for_one_buffer_streams_through_inflate(prefix, tmp_path):
    """Above 4 MB a zlib stream is unpacked piece by piece by the setup
    program's own build of zlib's inflate, not in one call."""
    rnd = random.Random(5)
    words = [bytes(rnd.choice(b"abcdefghij") for _ in range(rnd.randint(2, 9))) for _ in range(500)]
    data = b" ".join(rnd.choice(words) for _ in range(1_600_000))[:9_000_000]
    exe = build_package(tmp_path, package_toml("Big", [("big.txt", 'compression = "zlib"')]), {"big.txt": data})
    result = run_setup(prefix, exe, timeout=120)
    assert result.code == 0, result.lines
    assert prefix.host_path(r"C:\Program Files\Big\big.txt").read_bytes() == data


@pytest.mark.parametrize("damaged, methods", [
    (None, ("zlib", "bzip2", "lzma")),
    ("bzip2-3.txt", ("zlib", "bzip2", "lzma")),
    ("zlib-3.txt", ("zlib", "bzip2", "lzma")),
    (None, ("bzip2", "zlib", "lzma")),
], ids=["whole", "a damaged stream in the middle", "a damaged zlib stream", "bzip2 first"])
def test_files_unpacked_two_at_a_time_are_placed_in_order(prefix, tmp_path, damaged, methods):
    """Files go to the unpack threads while they have less than 4 MB to
    unpack, zlib streams also to the second while the first has more to
    do, where it has a processor of its own and no bzip2 stream was begun
    (their block memory is the most an installation holds); meanwhile the
    installation unpacks the next ones itself: with every method they
    install byte for byte. A damaged stream in the middle (bzip2: the first
    thread's; zlib: either's) fails as damaged data naming its file; the
    files before it are placed, none after it, and no temporary file is
    left."""
    # the first of each method large: the first thread is still at it when the next ones come;
    # none so small that deflate packs it smaller than bzip2 (the builder then keeps deflate's)
    sizes = [1_500_000, 30_000, 90_000, 700_000, 20_000, 150_000, 40_000]
    files, entries = {}, []
    for m, method in enumerate(methods):
        for k, size in enumerate(sizes):
            name = f"{method}-{k}.txt"
            files[name] = text(10 * m + k, size)
            entries.append((name, f'compression = "{method}"'))
    exe = build_package(tmp_path, package_toml("Two", entries), files)
    names = list(files)
    bad = names.index(damaged or "bzip2-3.txt")  # one a thread takes, with files queued before it
    if damaged:
        report = inspect_package(exe)
        item = report["languages"][0]["items"][bad]
        assert item["name"] == names[bad]
        middle = report["endMarker"]["dataStart"] + item["dataOffset"] + item["packedSize"] // 2
        data = bytearray(exe.read_bytes())
        data[middle:middle + 8] = bytes(b ^ 0xA5 for b in data[middle:middle + 8])
        exe.write_bytes(bytes(data))
    result = run_setup(prefix, exe, timeout=120)
    root = prefix.host_path(r"C:\Program Files\Two")
    if not damaged:
        assert result.code == 0, result.lines
        for name, content in files.items():
            assert (root / name).read_bytes() == content, name
        aside, second, _ = aside_counts(result)
        expected = len(os.sched_getaffinity(0)) >= 3 and methods[0] == "zlib"
        assert aside > 0 and (second > 0) == expected, (aside, second)
        return
    assert result.code == 31, result.lines
    assert result.value("kestra: error ") == f"31 {names[bad]}"
    assert sorted(p.name for p in root.iterdir()) == sorted(names[:bad])
    for name in names[:bad]:
        assert (root / name).read_bytes() == files[name], name


@pytest.mark.parametrize("methods", [("zlib", "bzip2", "lzma"), ("zlib",)], ids=["every method", "zlib"])
def test_files_in_data_volumes_are_unpacked_two_at_a_time(prefix, tmp_path, methods):
    """The unpack threads also read the data volume the installation has
    open: files spread over several volumes, some across a volume's end,
    install byte for byte; zlib streams also through the second thread,
    where it has a processor of its own."""
    volume = wine_host().stub.stat().st_size + 120_000
    files, entries = {}, []
    for k in range(18):
        method = methods[k % len(methods)]
        name = f"{method}-{k}.bin"
        files[name] = noise(100 + k, 25_000) + text(k, 50_000)
        entries.append((name, f'compression = "{method}"'))
    exe = build_package(tmp_path, package_toml("Vols", entries, keys=f"volume_size = {volume}"), files)
    report = inspect_package(exe)
    assert len(report["volumes"]) >= 3
    in_setup_file = sum(item["dataOffset"] + item["packedSize"] <= report["endMarker"]["dataSize"]
                        for item in report["languages"][0]["items"])
    result = run_setup(prefix, exe, timeout=120)
    assert result.code == 0, result.lines
    root = prefix.host_path(r"C:\Program Files\Vols")
    for name, content in files.items():
        assert (root / name).read_bytes() == content, name
    assert leftovers(root) == []
    aside, second, _ = aside_counts(result)
    assert aside > in_setup_file
    if methods == ("zlib",):
        assert (second > 0) == (len(os.sched_getaffinity(0)) >= 3), (aside, second)
