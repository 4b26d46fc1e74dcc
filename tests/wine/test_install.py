"""Silent installations end to end under Wine: files, folders, the install
folder remembered, the uninstaller with its log and the Uninstall key."""

from __future__ import annotations

import struct

from harness import DIST, build_package, reg_query, run_setup

UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"


def parse_logs(data: bytes, start: int) -> list[dict]:
    """The uninstall logs of an installed uninstaller, read chunk by chunk
    from START (where the first log begins) to the one final EndMarker."""
    logs, pos = [], start
    while True:
        kind, flags, size = struct.unpack_from("<HHI", data, pos)
        body = data[pos + 8:pos + 8 + size]
        if kind == 0x7F7F:
            assert (flags, size, pos + 8) == (2, 0, len(data)), "one EndMarker with flags 2 ends the file"
            return logs
        if kind == 0x1235:
            files = []
            logs.append({"files": files, "chunks": []})
            (count,) = struct.unpack_from("<I", body)
            at = 4
            for _ in range(count):
                texts = []
                for _ in range(2):
                    (n,) = struct.unpack_from("<H", body, at)
                    texts.append(body[at + 2:at + 2 + n].decode("latin-1"))
                    at += 2 + n
                files.append((texts[0], texts[1], body[at]))
                at += 1
            assert at == size, "the UninstallFiles size ends at its last entry"
        else:  # shortcuts and UninstallData chunks
            logs[-1]["chunks"].append(data[pos:pos + 8 + size])
        pos += 8 + size


def log_start(uninstaller: bytes, image: bytes) -> int:
    """Where the first log begins: its header replaced the EndMarker header
    that closed the uninstaller item's own data."""
    return uninstaller.index(struct.pack("<HH", 0x1235, 0), len(image))


def uninstaller_image() -> bytes:
    """Any Win32 program serves as the uninstaller image for now."""
    return (DIST / "tools" / "win32" / "uidriver.exe").read_bytes()


BASIC = r"""
[package]
name = "Basic"
silent = true
install_dir = "#Program Files#\\Basic"
remember_registry = { root = "HKCU", key = "Software\\Basic", value = "Folder" }
remember_ini = { file = "basic.ini", section = "Setup", key = "Folder" }
uninstall_data = "extra.bin"

[uninstaller]
image = "uninst.exe"

[[file]]
source = "app.txt"

[[file]]
source = "guide.txt"
name = "docs\\sub\\guide.txt"

[[file]]
source = "sys.txt"
target = "windows"
flags = ["not-in-use"]

[[file]]
source = "kept.txt"
flags = ["keep-at-uninstall"]

[[folder]]
name = "logs"
"""

EXTRA = struct.pack("<HHI", 0x5A5A, 0, 3) + b"abc"


def test_silent_install_places_files_and_writes_the_uninstall_record(prefix, tmp_path):
    files = {"app.txt": "application\n", "guide.txt": "guide " * 1000, "sys.txt": "system",
             "kept.txt": "kept", "uninst.exe": uninstaller_image(), "extra.bin": EXTRA}
    exe = build_package(tmp_path, BASIC, files)
    result = run_setup(prefix, exe)
    assert result.code == 0, result.lines
    root = prefix.host_path("C:\\Program Files\\Basic")
    assert (root / "app.txt").read_text() == "application\n"
    assert (root / "docs" / "sub" / "guide.txt").read_text() == "guide " * 1000
    assert (root / "logs").is_dir()
    assert prefix.host_path("C:\\windows\\sys.txt").read_text() == "system"
    assert not list(root.rglob("*.$$*")), "no temporary file stays behind"

    uninstaller = (root / "uninstall.exe").read_bytes()
    image = files["uninst.exe"]
    assert uninstaller.startswith(image)
    (log,) = parse_logs(uninstaller, log_start(uninstaller, image))
    assert log["files"] == [
        (".", "app.txt", 0),
        (".\\docs\\sub", "guide.txt", 0),
        ("C:\\windows", "sys.txt", 8),
        (".\\logs", "", 0),
    ]
    assert log["chunks"] == [EXTRA]

    key = UNINSTALL_KEY + "\\Basic"
    assert reg_query(prefix, key, "DisplayName") == "Basic"
    assert reg_query(prefix, key, "UninstallString") == '"C:\\Program Files\\Basic\\uninstall.exe"'  # quoted
    assert reg_query(prefix, "HKCU\\Software\\Basic", "Folder") == "C:\\Program Files\\Basic"
    ini = prefix.host_path("C:\\windows\\basic.ini").read_text()
    assert "Folder=C:\\Program Files\\Basic" in ini


TRACED = r"""
[package]
name = "Traced"
silent = true
install_dir = "#Program Files#\\Traced"

[[file]]
source = "app.txt"
"""


def test_the_trace_reaches_a_monitor_and_costs_nothing_where_none_listens(prefix, tmp_path):
    """The debug lines reach a monitor that keeps the DBWIN_BUFFER section,
    as Windows' tools do; where neither a debugger nor a monitor nor Wine's
    debugstr channel listens, the setup program makes no OutputDebugString
    call at all (each raises an exception: DBG_PRINTEXCEPTION_C, which
    Wine's seh channel shows)."""
    exe = prefix.win_path(build_package(tmp_path, TRACED, {"app.txt": "app\n"}))
    monitored = prefix.wine(prefix.tool("dbwin.exe"), exe, env={"WINEDEBUG": "-all"})
    lines = monitored.stdout.splitlines()
    assert "kestra: item 0 status 25 app.txt" in lines and lines[-2:] == ["kestra: exit code 0", "exit 0"], lines

    alone = prefix.wine(prefix.tool("runexit.exe"), exe, env={"WINEDEBUG": "-all,+seh"})
    assert alone.stdout.splitlines() == ["exit 0"], alone.stdout
    assert "code=40010006" not in alone.stderr
    assert prefix.host_path("C:\\Program Files\\Traced\\app.txt").read_text() == "app\n"
