"""DLL planting: stand-ins for version.dll, uxtheme.dll, the rich edit
libraries and comctl32.dll, left beside the setup file (a Downloads
folder), in the current folder and in the install folder, are never
loaded, in a silent run and in a visible one.

Windows takes a DLL that is not one of its known DLLs from the program's
own folder first; Wine prefers its builtin DLLs, so the tests ask it to
load those names native first, as Windows would. Each stand-in
(tests/tools/planted.c) writes a marker file when it is loaded."""

from __future__ import annotations

from pathlib import Path

import pytest

from harness import DLL_OVERRIDES, build_package, package_toml, start_setup
from test_overwrite import versioned
from wizard_driver import ACCEPT, AGREEMENT, CANCEL, DESTINATION, FINISH, NEXT, PROGRESS, READY, WELCOME, Wizard

PLANTED = ("version.dll", "uxtheme.dll", "riched20.dll", "riched32.dll", "comctl32.dll")
OVERRIDES = DLL_OVERRIDES + ";" + ",".join(name[:-4] for name in PLANTED) + "=n,b"
DOWNLOADS = "C:\\users\\Public\\Downloads"
CURRENT = "C:\\Work"
FOLDER = "C:\\Planted"
MARKERS = "C:\\Markers"


def plant(prefix) -> dict:
    """Puts the stand-ins into the three folders; the environment of a run
    that loads them native first and has them report to MARKERS."""
    for folder in (DOWNLOADS, CURRENT, FOLDER):
        for name in PLANTED:
            prefix.put(prefix.tool("planted") / name, f"{folder}\\{name}")
    prefix.host_path(MARKERS).mkdir()
    return {"WINEDLLOVERRIDES": OVERRIDES, "KESTRA_PLANTED_MARKERS": MARKERS}


def markers(prefix) -> list[str]:
    """One line per stand-in loaded: its path and the program that loaded it."""
    return sorted(" in ".join(f.read_text().split()) for f in prefix.host_path(MARKERS).iterdir())


def setup_file(prefix, tmp_path, toml_text: str, files: dict) -> str:
    """The package built and put into the Downloads folder; its Windows path."""
    return prefix.put(build_package(tmp_path, toml_text, files), f"{DOWNLOADS}\\setup.exe")


def test_silent_run_loads_no_planted_dll(prefix, tmp_path):
    """The overwrite rule that reads the target's version resource still
    works, through the system's version.dll: the newer target stays."""
    env = plant(prefix)
    (prefix.host_path(FOLDER) / "newer.exe").write_bytes(versioned(prefix, "2.0.0.0"))
    toml = package_toml("Planted", ["app.txt", ("newer.exe", 'flags = ["check-version"]\nversion = "1.5.0.0"')],
                        install_dir=FOLDER)
    exe = setup_file(prefix, tmp_path, toml, {"app.txt": "app\n", "newer.exe": versioned(prefix, "1.5.0.0")})

    result = start_setup(prefix, exe, env=env, cwd=prefix.host_path(CURRENT)).wait(60)
    assert markers(prefix) == []
    assert result.code == 0, result.lines
    assert (prefix.host_path(FOLDER) / "app.txt").read_text() == "app\n"
    assert (prefix.host_path(FOLDER) / "newer.exe").read_bytes() == versioned(prefix, "2.0.0.0")


def test_visible_run_loads_no_planted_dll(prefix, xvfb, tmp_path):
    env = plant(prefix)
    toml = package_toml("Planted", ["app.txt"], silent=False, install_dir=FOLDER, keys='license = "license.txt"')
    exe = setup_file(prefix, tmp_path, toml, {"app.txt": "app\n", "license.txt": "Terms\n"})

    wizard = Wizard(prefix, start_setup(prefix, exe, env=env, cwd=prefix.host_path(CURRENT)))
    wizard.expect(WELCOME)
    wizard.next(AGREEMENT)  # its text in a rich edit control
    wizard.click(ACCEPT)
    wizard.until(lambda s: s[NEXT].enabled)
    wizard.next(DESTINATION)
    wizard.next(READY)  # the folder exists already: no question
    wizard.next(PROGRESS)
    wizard.expect(FINISH)
    wizard.click(CANCEL)
    result = wizard.end()
    assert markers(prefix) == []
    assert result.code == 0, result.lines
    assert (prefix.host_path(FOLDER) / "app.txt").read_text() == "app\n"
