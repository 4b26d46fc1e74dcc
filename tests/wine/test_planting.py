"""DLL planting: the setup program imports only the system's known DLLs,
and stand-ins for version.dll, uxtheme.dll, the rich edit libraries and
comctl32.dll, left beside the setup file (a Downloads folder), in the
current folder and in the install folder, are never loaded, in a silent
run, in a visible one and in the copy that a start from a CD-ROM runs from
the temporary folder.

Windows takes a DLL that is not one of its known DLLs from the program's
own folder first, for the program's imports as for LoadLibrary by bare
name; Wine prefers its builtin DLLs, so the runs ask it to load those names
native first, as Windows would. Each stand-in (tests/tools/planted.c)
writes a marker file when it is loaded."""

from __future__ import annotations

import shutil
import struct

import pytest

from harness import DIST, DLL_OVERRIDES, build_package, package_toml, start_setup, wait_until
from test_overwrite import versioned
from test_relaunch import cdrom, package, temp_folder  # noqa: F401 (fixtures)
from wizard_driver import ACCEPT, AGREEMENT, CANCEL, DESTINATION, FINISH, NEXT, PROGRESS, READY, WELCOME, Wizard

# What the image may import: the known DLLs, which Windows takes from the
# system folder only, and comctl32, which the manifest takes from the
# side-by-side store.
IMPORTABLE = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll", "msvcrt.dll",
              "comctl32.dll"}
PLANTED = ("version.dll", "uxtheme.dll", "riched20.dll", "riched32.dll", "comctl32.dll")
OVERRIDES = DLL_OVERRIDES + ";" + ",".join(name[:-4] for name in PLANTED) + "=n,b"
DOWNLOADS = "C:\\users\\Public\\Downloads"
CURRENT = "C:\\Work"
FOLDER = "C:\\Planted"
MARKERS = "C:\\Markers"


def imported_dlls(image: bytes) -> list[str]:
    """The names in a PE image's import directory, in lower case."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    assert image[pe:pe + 4] == b"PE\0\0"
    count, optional_size = struct.unpack_from("<H", image, pe + 6)[0], struct.unpack_from("<H", image, pe + 20)[0]
    optional = pe + 24
    directories = optional + (96 if struct.unpack_from("<H", image, optional)[0] == 0x10B else 112)
    sections = [struct.unpack_from("<IIII", image, at + 8)
                for at in range(optional + optional_size, optional + optional_size + 40 * count, 40)]

    def offset(rva: int) -> int:
        return next(rva - address + raw for size, address, raw_size, raw in sections
                    if address <= rva < address + max(size, raw_size))

    names = []
    at = offset(struct.unpack_from("<I", image, directories + 8)[0])
    while any(descriptor := struct.unpack_from("<5I", image, at)):
        name = offset(descriptor[3])
        names.append(image[name:image.index(b"\0", name)].decode().lower())
        at += 20
    return names


@pytest.mark.parametrize("image", ["kestra-setup.exe", "win64/kestra-setup.exe"])
def test_image_imports_only_known_dlls(image):
    """An imported DLL is loaded before any of the program's code runs, from
    the program's folder first unless the system knows it."""
    path = DIST / image
    if not path.exists():
        pytest.fail(f"{path} missing: run scripts/build.sh", pytrace=False)
    names = imported_dlls(path.read_bytes())
    assert "kernel32.dll" in names
    assert set(names) <= IMPORTABLE


def plant(prefix) -> dict:
    """Puts the stand-ins into the three folders; the environment of a run
    that loads them native first and has them report to MARKERS."""
    for folder in (DOWNLOADS, CURRENT, FOLDER):
        for name in PLANTED:
            prefix.put(prefix.tool("planted") / name, f"{folder}\\{name}")
    prefix.host_path(MARKERS).mkdir()
    return {"WINEDLLOVERRIDES": OVERRIDES, "KESTRA_PLANTED_MARKERS": MARKERS}


def markers(prefix, program_folders=(DOWNLOADS,)) -> list[str]:
    """One line per stand-in loaded: its path and the program that loaded it.
    Left out: version.dll and uxtheme.dll beside the setup file. Wine's own
    user32 (not Windows') imports the one and loads the other by bare name
    while the process starts, before the program's first instruction, so
    Wine loads those into every program that uses user32. The program's own
    imports are checked above; its own loads of uxtheme.dll take the same
    road as those of the rich edit libraries, which are checked here."""
    wine_own = {f"{folder}\\{name}".lower() for folder in program_folders for name in ("version.dll", "uxtheme.dll")}
    lines = (f.read_text().split() for f in prefix.host_path(MARKERS).iterdir())
    return sorted(f"{dll} in {program}" for dll, program in lines if dll.lower() not in wine_own)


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
    try:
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
    finally:
        assert markers(prefix) == []  # first: a stand-in rich edit library also keeps the wizard from opening
    assert result.code == 0, result.lines
    assert (prefix.host_path(FOLDER) / "app.txt").read_text() == "app\n"


def test_relaunched_copy_loads_no_planted_dll(prefix, package, cdrom):
    """Started from a CD-ROM, the program runs a copy of itself from the
    temporary folder, where other programs may leave files: stand-ins there
    and beside the CD's setup file stay unloaded in both processes."""
    exe, _ = package
    env = plant(prefix)
    temp = temp_folder(prefix)
    for name in PLANTED:
        shutil.copy(prefix.tool("planted") / name, temp / name)
        shutil.copy(prefix.tool("planted") / name, cdrom / name)
    shutil.copy(exe, cdrom / "setup.exe")
    running = start_setup(prefix, "D:\\setup.exe", env=env, cwd=prefix.host_path(CURRENT))
    wait_until(lambda: running._read(running.err).count("kestra: exit code") >= 2, 60, interval=0.2)
    result = running.wait(60)
    assert markers(prefix, ("D:", prefix.win_path(temp))) == []
    assert result.code == 0, result.lines
    assert result.lines.count("kestra: exit code 0") == 2, "the copy ran"
