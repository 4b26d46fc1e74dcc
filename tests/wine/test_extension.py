r"""The package's extension library under Wine: the sample library
(examples/extension) at every entry point, a package without a library,
one whose guard word does not match, and the library's temporary file.
The sample writes what it was handed to kestra-sample.log beside the setup
file; the effects are read back from the prefix."""

from __future__ import annotations

import re

import pytest

from harness import DIST, answer_message, build_package, edit_chunk, package_toml, run_setup, wine_host
from test_entries import saved_registry
from wizard_driver import (CANCEL, DESTINATION, FINISH, FOLDER, MESSAGES, NEXT, PROGRESS, READY, WELCOME, Wizard,
                           package_texts)

INSTALL_DIR = r"C:\Extended"
KEY = r"HKCU\Software\Kestra\Extended"

ENTRIES = r"""
[[ini]]
file = "settings.ini"
section = "Main"
key = "Edition"
value = "Basic"

[[ini]]
file = "settings.ini"
section = "Main"
key = "Colour"
value = "blue"

[[registry]]
root = "HKCU"
key = "Software\\Kestra\\Extended"
name = "Count"
value = "1234"
type = "text"

[[registry]]
root = "HKCU"
key = "Software\\Kestra\\Extended"
name = "Label"
value = "plain"

[[text_edit]]
file = "app.txt"
at = 0
text = "SKIP"

[[text_edit]]
file = "app.txt"
append = true
text = "tail"
"""

FILES = {"app.txt": "hello", "redirect.txt": "moved", "settings.ini": "[Main]\r\n", "data.bin": "sample-data"}


def sample_library() -> bytes:
    """The sample built for the setup program Wine runs here."""
    host = wine_host()
    path = DIST / ("kestra-sample.dll" if host is None or host.arch == "win32" else "win64/kestra-sample.dll")
    if not path.exists():
        pytest.fail(f"{path} missing: run scripts/build.sh")
    return path.read_bytes()


def build(tmp_path, *, library: bool = True, install_dir: str = INSTALL_DIR, silent: bool = True):
    keys = 'extension = "sample.dll"\nextension_data = "data.bin"' if library else ""
    files = dict(FILES, **({"sample.dll": sample_library()} if library else {}))
    toml = package_toml("Extended", ["app.txt", "redirect.txt", "settings.ini"], silent=silent,
                        install_dir=install_dir, keys=keys, rest=ENTRIES)
    return build_package(tmp_path, toml, files)


def log_lines(tmp_path) -> list[str]:
    log = tmp_path / "kestra-sample.log"
    return log.read_text(errors="replace").splitlines() if log.exists() else []


def module_path(prefix, lines: list[str]):
    """The library's temporary file, as the library found itself loaded."""
    m = re.match(r"1 loaded module=(\S+) ", lines[0])
    assert m, lines
    return prefix.host_path(m.group(1))


def installed(name: str, prefix):
    return prefix.host_path(INSTALL_DIR + "\\" + name)


# What the sample changes, and what the package says when nothing does.
WITH_LIBRARY = {"placed": "redirected.txt", "edition": "Extended", "count": "dword:000004d2",
                "app": b"hello\r\ntail"}
DEFAULTS = {"placed": "redirect.txt", "edition": "Basic", "count": '"1234"', "app": b"SKIPo\r\ntail"}


@pytest.mark.parametrize("variant, expected", [
    ("library", WITH_LIBRARY),
    ("no library", DEFAULTS),
    ("guard word of another package", DEFAULTS),
])
def test_entry_points_change_the_installation(prefix, tmp_path, variant, expected):
    setup = build(tmp_path, library=variant != "no library")
    if variant == "guard word of another package":
        def other_guard(body: bytearray) -> None:
            body[0] ^= 0x5A
        edit_chunk(setup, "ExtensionLibrary", other_guard)

    assert run_setup(prefix, setup).code == 0
    lines = log_lines(tmp_path)

    assert installed(expected["placed"], prefix).read_text() == "moved"
    assert not installed("redirect.txt" if expected is WITH_LIBRARY else "redirected.txt", prefix).exists()
    ini = installed("settings.ini", prefix).read_text()
    assert f"Edition={expected['edition']}" in ini and "Colour=blue" in ini
    values = saved_registry(prefix, KEY)
    assert values["Count"] == expected["count"]  # text turned into a 32-bit number: type 4, size 4
    assert values["Label"] == '"plain"'
    assert installed("app.txt", prefix).read_bytes() == expected["app"]  # a length of 0 leaves the file alone
    if expected is DEFAULTS:
        assert lines == []
        return

    # every entry point, with the live state of the run
    assert re.fullmatch(r"1 loaded module=\S+ silent=1 preview=0 languages=1 language=0 main=0 wizard=0 "
                        r"data=sample-data", lines[0]), lines
    assert lines[-1] == "2 unloading error=0 main=0 wizard=0"
    for line in (f"9 folder {INSTALL_DIR}", "3 start", "5 redirected redirect.txt", "6 ini Main Edition=Extended",
                 "6 ini Main Colour=blue", "7 registry Software\\Kestra\\Extended Count type=4 size=4",
                 "7 registry Software\\Kestra\\Extended Label type=1 size=5", "8 text app.txt position=0 length=0",
                 "8 text app.txt position=7 length=4", "4 ended argument=0 error=0 restart=0"):
        assert any(l.rstrip("\\") == line for l in lines), f"{line!r} not in {lines}"
    assert "5 redirected redirect.txt" in lines[lines.index("3 start"):]  # the transfer asks again
    # the temporary file the library was loaded from is gone
    module = module_path(prefix, lines)
    assert re.fullmatch(r"tmp\d+\.tmp", module.name), module
    assert not module.exists()


def test_start_vetoed(prefix, tmp_path):
    setup = build(tmp_path)
    (tmp_path / "no-install.txt").write_text("")
    assert run_setup(prefix, setup).code == 0  # SetupError stays 0
    lines = log_lines(tmp_path)
    asked = [line for line in lines[1:] if not line.startswith("5 ")]  # targets measured in the preparation
    assert asked == [f"9 folder {INSTALL_DIR}", "3 veto", "2 unloading error=0 main=0 wizard=0"], lines
    assert not prefix.host_path(INSTALL_DIR).exists() or not any(prefix.host_path(INSTALL_DIR).iterdir())
    assert saved_registry(prefix, KEY) is None


def test_folder_refused_by_name(prefix, tmp_path):
    setup = build(tmp_path, install_dir=r"C:\Forbidden")
    assert run_setup(prefix, setup).code == 5  # the library's answer is the message and the exit code
    lines = log_lines(tmp_path)
    assert lines[1].rstrip("\\") == r"9 folder C:\Forbidden" and lines[-1] == "2 unloading error=5 main=0 wizard=0"
    assert "3 start" not in lines
    assert not (prefix.drive_c / "Forbidden" / "app.txt").exists()


def test_temporary_name_in_use_is_passed_over(prefix, tmp_path):
    temp = prefix.wine("cmd", "/c", "echo %TEMP%").stdout.strip()
    taken = prefix.host_path(temp + r"\tmp1.tmp")
    taken.parent.mkdir(parents=True, exist_ok=True)
    taken.write_bytes(b"another program's file")
    setup = build(tmp_path)
    assert run_setup(prefix, setup).code == 0
    module = module_path(prefix, log_lines(tmp_path))
    assert module.parent == taken.parent and module.name != "tmp1.tmp"
    assert taken.read_bytes() == b"another program's file"
    assert not module.exists()
    assert installed("redirected.txt", prefix).exists()


def test_wizard_run_sees_the_windows_and_the_typed_folder(prefix, xvfb, tmp_path):
    setup = build(tmp_path, silent=False)
    texts = package_texts(setup)[0]
    wizard = Wizard.start(prefix, setup)
    wizard.expect(WELCOME)
    wizard.next(DESTINATION)
    wizard.type(FOLDER, r"C:\Forbidden")
    wizard.click(NEXT)
    box = answer_message(prefix, "ok")
    assert box is not None and box.text == texts[(MESSAGES, 5)]  # the library's answer, shown
    wizard.assert_no_new_page()
    wizard.type(FOLDER, INSTALL_DIR)
    wizard.click(NEXT)
    assert answer_message(prefix, "yes").text == texts[(MESSAGES, 6)]  # the folder is made
    wizard.expect(READY)
    wizard.next(PROGRESS)
    wizard.expect(FINISH)
    wizard.click(CANCEL)
    assert wizard.end().code == 0

    lines = log_lines(tmp_path)
    assert re.search(r" silent=0 preview=0 .* main=1 wizard=1 ", lines[0]), lines
    folders = [line.rstrip("\\") for line in lines if line.startswith("9 ")]
    assert folders[:2] == [r"9 folder C:\Forbidden", f"9 folder {INSTALL_DIR}"], lines  # InstallDir as typed
    assert "4 ended argument=0 error=0 restart=0" in lines
    assert lines[-1] == "2 unloading error=0 main=0 wizard=0"
    assert installed("redirected.txt", prefix).read_text() == "moved"
    assert not module_path(prefix, lines).exists()
