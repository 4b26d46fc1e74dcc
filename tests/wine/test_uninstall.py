"""kestra-uninstall.exe under Wine: installed by a package, run the way the
list of installed programs runs it, and the prefix compared with a
snapshot from before the installation."""

from __future__ import annotations

import re
import struct
from pathlib import Path

import pytest

from harness import (answer_message, build_package, prefix_processes, reg_add, reg_query, run_setup, start_setup,
                     wait_until)
from test_overwrite import holding

UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
FOLDER = "C:\\Program Files\\Round"

ROUND = r"""
[package]
name = "Round"
silent = true
install_dir = "#Program Files#\\Round"
remember_registry = { root = "HKLM", key = "Software\\Kestra Tests\\Round", value = "Folder" }
remember_ini = { file = "round.ini", section = "Setup", key = "Folder" }

[uninstaller]

[[file]]
source = "app.txt"

[[file]]
source = "guide.txt"
name = "docs\\sub\\guide.txt"

[[file]]
source = "data.txt"
name = "data\\data.txt"
flags = ["not-in-use"]

[[file]]
source = "sys.txt"
target = "windows"

[[folder]]
name = "logs"
"""

FILES = {"app.txt": "application\n", "guide.txt": "guide " * 500, "data.txt": "data", "sys.txt": "system"}

# What a Wine session changes by itself between two snapshots.
NOISE_FILES = re.compile(r"^windows/(temp|logs|inf)/|\.log$", re.I)
NOISE_KEYS = re.compile(r"^(System\\\\CurrentControlSet\\\\Control\\\\(Session Manager|Class)|Software\\\\Wine|"
                        r"Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\RunOnce|"
                        r"Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\Perflib|"
                        r"System\\\\CurrentControlSet\\\\Services\\\\|Volatile Environment)", re.I)


def registry_lines(path: Path) -> set[str]:
    """Each value of a Wine registry file as 'key | value line'; time stamps
    and comments left out."""
    lines, key, pending = set(), None, ""
    for raw in path.read_text(errors="replace").splitlines():
        line = pending + raw
        if line.endswith("\\"):  # a long value continues on the next line
            pending = line[:-1]
            continue
        pending = ""
        if line.startswith("["):
            key = line[1:line.index("]")]
            lines.add(f"{key} |")
        elif key and line and not line.startswith("#") and not NOISE_KEYS.match(key):
            lines.add(f"{key} | {line}")
    return {line for line in lines if not NOISE_KEYS.match(line)}


def snapshot(prefix) -> tuple[set[str], set[str]]:
    """Every file under drive_c and every registry value, with the registry
    written out first."""
    prefix.kill()
    root = prefix.path / "drive_c"
    files = {str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir() or not any(p.iterdir())}
    files = {f for f in files if not NOISE_FILES.search(f)}
    registry = registry_lines(prefix.path / "system.reg") | registry_lines(prefix.path / "user.reg")
    return files, registry


def uninstall_command(prefix) -> str:
    """The UninstallString as the list of installed programs would run it."""
    command = reg_query(prefix, UNINSTALL_KEY + "\\Round", "UninstallString")
    assert command == f'"{FOLDER}\\uninstall.exe"', "stored quoted"
    return command


def copies_running(prefix) -> list[int]:
    """The uninstaller's copies (kun*.exe in the temporary folder) still at work."""
    running = []
    for pid, server in prefix_processes(prefix.path):
        try:
            command = Path(f"/proc/{pid}/cmdline").read_bytes()
        except OSError:
            continue
        if not server and re.search(rb"\\kun\d+\.exe", command, re.I):
            running.append(pid)
    return running


def uninstall(prefix, *args: str, timeout: float = 60):
    """Runs the installed uninstaller to its end, then waits for the copy
    that deletes it and the folders left empty."""
    result = start_setup(prefix, f"{FOLDER}\\uninstall.exe", *args).wait(timeout)
    uninstaller = prefix.host_path(f"{FOLDER}\\uninstall.exe")
    if result.code in (0, -2) and "/X" not in args:
        wait_until(lambda: not uninstaller.exists(), 30, fail="the uninstaller was not deleted")
        wait_until(lambda: copies_running(prefix), 30, done=lambda left: not left, fail="the copy did not end")
    return result


def install(prefix, tmp_path, toml: str = ROUND, files: dict | None = None, name: str = "setup.exe"):
    exe = build_package(tmp_path, toml, files or FILES, name=name)
    result = run_setup(prefix, exe)
    assert result.code == 0, result.lines
    return exe


def test_round_trip_leaves_the_prefix_as_it_was(prefix, tmp_path):
    exe = build_package(tmp_path, ROUND, FILES)
    prefix.restart()
    before = snapshot(prefix)
    result = run_setup(prefix, exe)
    assert result.code == 0, result.lines
    assert prefix.host_path(f"{FOLDER}\\docs\\sub\\guide.txt").exists()
    assert reg_query(prefix, "HKLM\\Software\\Kestra Tests\\Round", "Folder") == FOLDER
    # REG_SZ values with their terminating zero: Wine writes them as plain strings
    prefix.kill()
    system = (prefix.path / "system.reg").read_text()
    assert '"DisplayName"="Round"' in system
    assert '"UninstallString"="\\"C:\\\\Program Files\\\\Round\\\\uninstall.exe\\""' in system
    uninstall_command(prefix)

    result = uninstall(prefix, "/S")
    assert result.code == 0, result.lines
    assert not prefix.host_path(FOLDER).exists()
    prefix.restart()  # the copy that deleted the uninstaller goes now
    after = snapshot(prefix)
    assert sorted(after[0] - before[0]) == [], "files left behind"
    assert sorted(before[0] - after[0]) == [], "files removed that the package did not install"
    assert sorted(after[1] - before[1]) == [], "registry values left behind"
    assert sorted(before[1] - after[1]) == [], "registry values removed that the package did not write"


def test_a_users_own_file_keeps_its_folder(prefix, tmp_path):
    install(prefix, tmp_path)
    own = prefix.host_path(f"{FOLDER}\\docs\\notes.txt")
    own.write_text("mine")
    result = uninstall(prefix, "/S")
    assert result.code == 0, result.lines
    assert own.read_text() == "mine"
    root = prefix.host_path(FOLDER)
    assert sorted(str(p.relative_to(root)) for p in root.rglob("*")) == ["docs", "docs/notes.txt"]
    assert reg_query(prefix, UNINSTALL_KEY + "\\Round", "DisplayName") is None


@pytest.mark.parametrize("family", ["nt", "9x"])
def test_a_file_in_use_goes_at_the_restart(prefix, tmp_path, family):
    """NT: a delayed deletion, the folders behind it; 95 to Me: WININIT.INI,
    which takes files only (the folders stay)."""
    install(prefix, tmp_path)
    if family == "9x":
        for program in ("uninstall.exe", "kun1.exe"):
            reg_add(prefix, f"HKCU\\Software\\Wine\\AppDefaults\\{program}", "Version", "win98")
    with holding(prefix, prefix.tool("holdfile.exe"), "/x", f"{FOLDER}\\data\\data.txt"):
        result = uninstall(prefix, "/S")
    assert result.code == -2, result.lines
    data = prefix.host_path(f"{FOLDER}\\data\\data.txt")
    assert data.exists()
    assert not prefix.host_path(f"{FOLDER}\\app.txt").exists()
    prefix.restart()
    assert not data.exists()
    if family == "nt":
        assert not prefix.host_path(FOLDER).exists(), "the folders went after the file"
    else:
        assert [p.name for p in prefix.host_path(FOLDER).rglob("*")] == ["data"]


@pytest.mark.parametrize("damage", ["cut", "climb"])
def test_a_damaged_log_removes_nothing(prefix, tmp_path, damage):
    install(prefix, tmp_path)
    path = prefix.host_path(f"{FOLDER}\\uninstall.exe")
    data = bytearray(path.read_bytes())
    if damage == "cut":
        del data[-20:]
    else:  # a folder that leaves the install folder
        at = data.index(b".\\docs\\sub")
        data[at:at + 10] = b".\\..\\..\\xy"
    path.write_bytes(bytes(data))
    result = uninstall(prefix, "/S")
    assert result.code == 1, result.lines
    for name in ("app.txt", "docs\\sub\\guide.txt", "data\\data.txt", "uninstall.exe"):
        assert prefix.host_path(f"{FOLDER}\\{name}").exists(), name
    assert reg_query(prefix, UNINSTALL_KEY + "\\Round", "DisplayName") == "Round"


TWO = r"""
[package]
name = "Two"
silent = true
remove_other_languages = true

[uninstaller]

[[file]]
source = "app.txt"
"""


def two_languages(order: list[str]) -> str:
    tables = {"en": '[languages.en]\nuninstall_name = "Two"\ninstall_dir = "#Program Files#\\\\Two"\n',
              "de": '[languages.de]\nuninstall_name = "Two DE"\ninstall_dir = "#Program Files#\\\\Zwei"\n'}
    return TWO + "".join("\n" + tables[language] for language in order)


def test_another_languages_installation_is_removed_with_x(prefix, tmp_path):
    """A silent run installs the first language: the German setup file
    removes the English installation through its uninstaller's /X."""
    install(prefix, tmp_path / "en", two_languages(["en", "de"]), {"app.txt": "app"})
    english = prefix.host_path("C:\\Program Files\\Two")
    assert (english / "app.txt").exists()
    install(prefix, tmp_path / "de", two_languages(["de", "en"]), {"app.txt": "app"})
    assert not english.exists(), "the English installation and its folder are gone"
    assert reg_query(prefix, UNINSTALL_KEY + "\\Two", "DisplayName") is None
    assert prefix.host_path("C:\\Program Files\\Zwei\\app.txt").exists()
    assert reg_query(prefix, UNINSTALL_KEY + "\\Two DE", "UninstallString") == '"C:\\Program Files\\Zwei\\uninstall.exe"'


def test_visible_run_asks_and_reports(prefix, xvfb, tmp_path):
    install(prefix, tmp_path)
    running = start_setup(prefix, f"{FOLDER}\\uninstall.exe")
    question = answer_message(prefix, "yes", timeout=30)
    assert question is not None and "remove Round" in question.text, question
    done = answer_message(prefix, "ok", timeout=60)
    assert done is not None and "Round was removed" in done.text, done
    assert running.wait(60).code == 0
    wait_until(lambda: not prefix.host_path(FOLDER).exists(), 30)


KEPT = r"""
[package]
name = "Round"
silent = true
install_dir = "#Program Files#\\Round"
flags = ["folder-changeable", "keep-uninstaller", "register-uninstall"]

[uninstaller]

[[file]]
source = "{name}"
name = "{folder}\\{name}"
"""


def test_a_kept_uninstaller_removes_both_installations(prefix, tmp_path):
    """A second installation keeps the uninstaller and appends its own log:
    one run removes what both installed."""
    install(prefix, tmp_path / "one", KEPT.format(name="one.txt", folder="first"), {"one.txt": "1"})
    install(prefix, tmp_path / "two", KEPT.format(name="two.txt", folder="second"), {"two.txt": "2"})
    data = prefix.host_path(f"{FOLDER}\\uninstall.exe").read_bytes()
    assert data.count(struct.pack("<HH", 0x1235, 0)) >= 2, "two logs"
    assert prefix.host_path(f"{FOLDER}\\first\\one.txt").exists()
    result = uninstall(prefix, "/S")
    assert result.code == 0, result.lines
    assert not prefix.host_path(FOLDER).exists()


SHARED = r"""
[package]
name = "Round"
silent = true
install_dir = "#Program Files#\\Round"

[uninstaller]

[[file]]
source = "app.txt"

[[file]]
source = "common.dll"
target = "windows"
flags = ["shared-count"]
"""
SHARED_DLLS = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs"


@pytest.mark.parametrize("count, left", [(2, "0x1"), (1, None), (None, None)])
def test_a_shared_file_goes_with_its_last_user(prefix, tmp_path, count, left):
    """The count is decremented; the file and its value go when it reaches
    0. A shared file without a count is kept."""
    install(prefix, tmp_path, SHARED, {"app.txt": "app", "common.dll": "shared"})
    dll = "C:\\windows\\common.dll"
    if count is not None:
        reg_add(prefix, SHARED_DLLS, dll, str(count), "REG_DWORD")
    result = uninstall(prefix, "/S")
    assert result.code == 0, result.lines
    assert reg_query(prefix, SHARED_DLLS, dll) == left
    assert prefix.host_path(dll).exists() == (count != 1)
    assert not prefix.host_path(FOLDER).exists()
