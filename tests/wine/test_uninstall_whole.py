"""The uninstaller's round trip for a package that uses everything the
setup program can leave behind: files in subfolders, a shared file, a font,
a self-registering library, shortcuts in several folders, registry and INI
entries, a text edit, the remembered folder and the values of the list of
installed programs. The prefix is compared with a snapshot from before the
installation, after a silent run of the QuietUninstallString and after a
visible run answered through its windows."""

from __future__ import annotations

import re
import shlex
import subprocess

from harness import answer_message, build_package, reg_add, reg_query, run_setup, start_setup, wait_message, wait_until
from test_registration import named_font
from test_uninstall import UNINSTALL_KEY, copies_running, registry_lines, snapshot

FOLDER = "C:\\Program Files\\Whole"
KEY = UNINSTALL_KEY + "\\Whole"
SHARED_DLLS = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs"

WHOLE = r"""
[package]
name = "Whole"
silent = true
install_dir = "#Program Files#\\Whole"
version = "3.2.1"
publisher = "Kestra Tests"
url = "https://example.invalid/whole"
uninstall_texts = { done = "{app} is gone: nothing of it is left." }
remember_registry = { root = "HKLM", key = "Software\\Kestra Tests\\Whole", value = "Folder" }
remember_ini = { file = "kestrawhole.ini", section = "Setup", key = "Folder" }

[uninstaller]

[[file]]
source = "app.exe"
menu = { name = "Whole", folders = ["Kestra Whole\\Tools", "#Startup#"] }
desktop = { name = "Whole" }

[[file]]
source = "guide.txt"
name = "docs\\sub\\guide.txt"
menu = { name = "Guide", folders = ["Kestra Whole"] }

[[file]]
source = "notes.txt"

[[file]]
source = "whole.ini"
name = "data\\whole.ini"

[[file]]
source = "whole.dll"
register = "self"

[[file]]
source = "wholecommon.dll"
target = "windows"
flags = ["shared-count"]

[[file]]
source = "kestrawh.ttf"
target = "fonts"

[[folder]]
name = "logs"

[[registry]]
root = "HKLM"
key = "Software\\Kestra Tests\\Whole\\Settings"
name = "Path"
value = "#InstallDir#"

[[registry]]
root = "HKCU"
key = "Software\\Kestra Tests\\Whole"
name = "Installed"
value = "#Date#"
type = "number"

[[registry]]
root = "HKCR"
key = ".kestrawhole"
value = "Whole.Document"

[[registry]]
root = "HKCU"
key = "Environment"
name = "KESTRA_WHOLE"
value = "#InstallDir#"

[[registry]]
root = "HKCU"
key = "Software\\Kestra Tests\\Cache"
delete = "key"

[[registry]]
root = "HKCU"
key = "Software\\Kestra Tests\\Cache\\Sub"
name = "X"
value = 1

[[ini]]
file = "data\\whole.ini"
section = "Paths"
key = "Home"
value = "#InstallDir#"

[[ini]]
file = "#InstallDir#\\docs\\user.ini"
section = "Window"
key = "Maximised"
value = "1"

[[ini]]
file = "kestrawhole.ini"
section = "Paths"
key = "Home"
value = "#InstallDir#"

[[text_edit]]
file = "notes.txt"
after = "[Home]\r\n"
text = "Path=#InstallDir#\r\n"
"""

# The self-registering library counts its calls here: written by the test
# library itself, not by the package.
COUNTS = re.compile(r"^Software\\\\KestraTest\\\\", re.I)


def files(prefix) -> dict:
    return {"app.exe": "MZ application", "guide.txt": "guide " * 300, "notes.txt": "[Home]\r\n[End]\r\n",
            "whole.ini": "[Paths]\r\n", "whole.dll": prefix.tool("selfreg.dll").read_bytes(),
            "wholecommon.dll": "shared", "kestrawh.ttf": named_font(b"Wholef")}


def compare(prefix, before) -> None:
    after = snapshot(prefix)
    keep = lambda lines: {line for line in lines if not COUNTS.match(line)}  # noqa: E731
    assert sorted(after[0] - before[0]) == [], "files left behind"
    assert sorted(before[0] - after[0]) == [], "files removed that the package did not install"
    assert sorted(keep(after[1]) - keep(before[1])) == [], "registry values left behind"
    assert sorted(keep(before[1]) - keep(after[1])) == [], "registry values removed that the package did not write"


def install(prefix, tmp_path):
    """Builds and installs WHOLE; returns the snapshot from before."""
    exe = build_package(tmp_path, WHOLE, files(prefix))
    # the setup program counts shared files only where the machine keeps counts
    reg_add(prefix, SHARED_DLLS, "C:\\windows\\other.dll", "1", "REG_DWORD")
    prefix.restart()
    before = snapshot(prefix)
    result = run_setup(prefix, exe)
    assert result.code == 0, result.lines
    return before


def check_installed(prefix) -> None:
    """What the package left, as the list of installed programs and the
    uninstaller will find it."""
    listed = {name: reg_query(prefix, KEY, name) for name in (
        "DisplayName", "UninstallString", "QuietUninstallString", "DisplayVersion", "Publisher", "DisplayIcon",
        "InstallLocation", "EstimatedSize", "URLInfoAbout", "NoModify", "NoRepair")}
    size = listed.pop("EstimatedSize")
    assert listed == {
        "DisplayName": "Whole", "UninstallString": f'"{FOLDER}\\uninstall.exe"',
        "QuietUninstallString": f'"{FOLDER}\\uninstall.exe" /S', "DisplayVersion": "3.2.1",
        "Publisher": "Kestra Tests", "DisplayIcon": f"{FOLDER}\\app.exe", "InstallLocation": FOLDER,
        "URLInfoAbout": "https://example.invalid/whole", "NoModify": "0x1", "NoRepair": "0x1"}
    assert size is not None and int(size, 16) >= 1, size  # kilobytes of the files and the uninstaller
    assert reg_query(prefix, "HKCU\\Software\\Kestra Tests\\Cache\\Sub", "X") == "0x1"
    prefix.kill()  # reg query does not show this key's values under Wine: read the registry file
    assert 'Environment | "KESTRA_WHOLE"="C:\\\\Program Files\\\\Whole"' in registry_lines(prefix.path / "user.reg")
    assert reg_query(prefix, "HKLM\\Software\\KestraTest\\whole.dll", "registered") == "0x1"
    assert "Maximised=1" in prefix.host_path(f"{FOLDER}\\docs\\user.ini").read_text()
    assert "Path=C:\\Program Files\\Whole" in prefix.host_path(f"{FOLDER}\\notes.txt").read_text()
    assert prefix.host_path("C:\\windows\\Fonts\\kestrawh.ttf").exists()
    links = [p.name for p in prefix.path.joinpath("drive_c", "users").rglob("*.lnk")]
    assert sorted(links) == ["Guide.lnk", "Whole.lnk", "Whole.lnk", "Whole.lnk"], links


def wait_for_the_copy(prefix) -> None:
    """The uninstaller deletes itself through a copy that waits for it."""
    uninstaller = prefix.host_path(f"{FOLDER}\\uninstall.exe")
    wait_until(lambda: not uninstaller.exists(), 30, fail="the uninstaller was not deleted")
    wait_until(lambda: copies_running(prefix), 30, done=lambda left: not left, fail="the copy did not end")


def test_a_silent_round_trip_leaves_nothing_of_the_package(prefix, tmp_path):
    before = install(prefix, tmp_path)
    check_installed(prefix)
    program, *arguments = shlex.split(reg_query(prefix, KEY, "QuietUninstallString"), posix=False)
    result = start_setup(prefix, program.strip('"'), *arguments).wait(60)
    assert result.code in (0, -2), result.lines
    wait_for_the_copy(prefix)
    if result.code == -2:
        prefix.restart()
    assert reg_query(prefix, "HKLM\\Software\\KestraTest\\whole.dll", "unregistered") == "0x1"
    prefix.restart()  # the copy goes now
    compare(prefix, before)


def test_a_visible_round_trip_asks_shows_and_leaves_nothing(prefix, xvfb, tmp_path):
    before = install(prefix, tmp_path)
    command = reg_query(prefix, KEY, "UninstallString")
    running = start_setup(prefix, command.strip('"'))
    question = wait_message(prefix, timeout=30)
    assert question is not None and question.caption == "Whole Uninstall", question
    assert "remove Whole" in question.text and question.buttons == ["yes", "no"], question
    shot = tmp_path / "confirmation.png"
    subprocess.run(["sh", "-c", f"xwd -root -silent -display {xvfb} | convert xwd:- png:{shot}"], check=True,
                   timeout=60)
    assert shot.stat().st_size > 1000
    assert answer_message(prefix, "yes", timeout=10) is not None
    done = answer_message(prefix, "ok", timeout=60)
    assert done is not None and done.text == "Whole is gone: nothing of it is left.", done  # the package's text
    assert running.wait(60).code == 0
    wait_for_the_copy(prefix)
    prefix.restart()
    compare(prefix, before)
