"""Component registration under Wine: self-registering libraries (one whose
entry faults), registry scripts, type libraries, libraries and type
libraries in use that register after the restart through RunOnce, /F for
unchanged libraries, fonts with and without a name, shared-file counts and
the screen saver. Programs of the system are started by their full path:
stand-ins for them beside the setup file and in the current folder are
never run.

The libraries (tests/tools/selfreg.c) count their DllRegisterServer and
DllUnregisterServer calls under HKLM\\Software\\KestraTest\\<file name>."""

from __future__ import annotations

import shutil
import struct

import pytest

from harness import DLL_OVERRIDES, build_package, package_toml, reg_add, reg_query, run_setup, wait_until
from test_overwrite import holding, statuses

FOLDER = "C:\\Program Files\\Reg"
DOWNLOADS = "C:\\users\\Public\\Downloads"
WORK = "C:\\Work"
RUNONCE = r"HKLM\Software\Microsoft\Windows\CurrentVersion\RunOnce"
SHARED = r"HKLM\Software\Microsoft\Windows\CurrentVersion\SharedDLLs"
FONTS = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\Fonts"
LIBID = "{8A4E2C61-0D3B-4F7A-9C25-6B1E7F3D2A90}"
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def package(*files, keys: str = "") -> str:
    return package_toml("Reg", files, install_dir=FOLDER, keys=keys)


def counts(prefix, library: str) -> tuple[int, int]:
    """(DllRegisterServer calls, DllUnregisterServer calls) of LIBRARY."""
    key = f"HKLM\\Software\\KestraTest\\{library}"
    return tuple(int(reg_query(prefix, key, value) or "0", 16) for value in ("registered", "unregistered"))


def system_path(prefix, name: str) -> str:
    """Where the setup program finds a program of the system."""
    for folder in ("C:\\windows\\system32", "C:\\windows"):
        if prefix.host_path(f"{folder}\\{name}").exists():
            return f"{folder}\\{name}"
    raise AssertionError(f"{name} is in neither the system nor the Windows folder")


def plant(prefix, *names: str) -> None:
    """recorder.exe under NAMES beside the setup file and in the current folder."""
    for folder in (DOWNLOADS, WORK):
        for name in names:
            prefix.put(prefix.tool("recorder.exe"), f"{folder}\\{name}")


def recorded(prefix) -> list[str]:
    f = prefix.host_path("C:\\recorded.txt")
    return f.read_text().splitlines() if f.exists() else []


def run_from_downloads(prefix, tmp_path, toml: str, files: dict, env: dict | None = None):
    exe = prefix.put(build_package(tmp_path, toml, files), f"{DOWNLOADS}\\setup.exe")
    prefix.host_path(WORK).mkdir(exist_ok=True)
    return run_setup(prefix, exe, env=env, cwd=prefix.host_path(WORK))


def type_library(prefix, tmp_path):
    """A .tlb made by maketlb.exe in the prefix; its bytes."""
    r = prefix.wine(prefix.tool("maketlb.exe"), "C:\\made.tlb")
    assert r.returncode == 0, r.stderr
    return prefix.host_path("C:\\made.tlb").read_bytes()


def test_libraries_register_and_a_fault_in_one_is_passed_over(prefix, tmp_path):
    """The old library at the target unregisters itself before it is
    replaced; a library whose DllRegisterServer faults ends that call only:
    the run goes on and succeeds."""
    selfreg = prefix.tool("selfreg.dll").read_bytes()
    prefix.host_path(FOLDER).mkdir(parents=True)
    prefix.host_path(f"{FOLDER}\\old.dll").write_bytes(selfreg)
    toml = package(("new.dll", 'register = "self"'), ("old.dll", 'register = "self"'),
                   ("fault.dll", 'register = "self"'), "after.txt")
    files = {"new.dll": selfreg, "old.dll": selfreg, "fault.dll": prefix.tool("selffault.dll").read_bytes(),
             "after.txt": "after\n"}
    result = run_setup(prefix, build_package(tmp_path, toml, files))
    assert result.code == 0, result.lines
    assert statuses(result) == {"new.dll": 25, "old.dll": 23, "fault.dll": 25, "after.txt": 25}
    assert counts(prefix, "new.dll") == (1, 0)
    assert counts(prefix, "old.dll") == (1, 1)
    assert counts(prefix, "fault.dll") == (1, 0)
    assert prefix.host_path(f"{FOLDER}\\after.txt").read_text() == "after\n"


@pytest.mark.parametrize("force", [False, True])
def test_unchanged_library_registers_again_only_with_f(prefix, tmp_path, force):
    selfreg = prefix.tool("selfreg.dll").read_bytes()
    prefix.host_path(FOLDER).mkdir(parents=True)
    prefix.host_path(f"{FOLDER}\\kept.dll").write_bytes(selfreg)
    toml = package(("kept.dll", 'register = "self"\nflags = ["only-if-absent"]'))
    result = run_setup(prefix, build_package(tmp_path, toml, {"kept.dll": selfreg}), *(["/F"] if force else []))
    assert result.code == 0, result.lines
    assert statuses(result) == {"kept.dll": 501}
    assert counts(prefix, "kept.dll") == ((1, 0) if force else (0, 0))


def test_registry_script_is_imported_by_the_systems_regedit(prefix, tmp_path):
    plant(prefix, "regedit.exe")
    script = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\KestraTest\\Script]\r\n\"Imported\"=\"yes\"\r\n"
    result = run_from_downloads(prefix, tmp_path, package(("app.reg", 'register = "regfile"')), {"app.reg": script})
    assert result.code == 0, result.lines
    assert reg_query(prefix, r"HKLM\Software\KestraTest\Script", "Imported") == "yes"
    assert recorded(prefix) == []


def test_type_library_is_registered_in_process(prefix, tmp_path):
    toml = package(("kestra.tlb", 'register = "typelib"'))
    result = run_setup(prefix, build_package(tmp_path, toml, {"kestra.tlb": type_library(prefix, tmp_path)}))
    assert result.code == 0, result.lines
    assert reg_query(prefix, f"HKCR\\TypeLib\\{LIBID}\\1.0", None) == "KestraTestLib"
    assert reg_query(prefix, f"HKCR\\TypeLib\\{LIBID}\\1.0\\0\\win32", None) == f"{FOLDER}\\kestra.tlb"


def test_in_use_components_register_after_the_restart(prefix, tmp_path):
    """A library in use: its RunOnce entry (the first free ZephLaunch name)
    starts the system's regsvr32 after the restart, when the new file is in
    place; the old library unregisters at once. A type library in use is
    registered now, under its target's name rather than the temporary file
    that waits for the restart."""
    selfreg = prefix.tool("selfreg.dll").read_bytes()
    tlb = type_library(prefix, tmp_path)
    prefix.host_path(FOLDER).mkdir(parents=True)
    for name, old in (("held.dll", selfreg), ("held.tlb", b"old type library")):
        prefix.host_path(f"{FOLDER}\\{name}").write_bytes(old)
    reg_add(prefix, RUNONCE, "ZephLaunch000", "taken")
    toml = package(("held.dll", 'register = "self"'), ("held.tlb", 'register = "typelib"'))
    exe = build_package(tmp_path, toml, {"held.dll": selfreg + b"new", "held.tlb": tlb})
    with holding(prefix, prefix.tool("holdfile.exe"), f"{FOLDER}\\held.dll"), \
            holding(prefix, prefix.tool("holdfile.exe"), f"{FOLDER}\\held.tlb"):
        result = run_setup(prefix, exe)
    assert result.code == -2, result.lines
    assert statuses(result) == {"held.dll": 500, "held.tlb": 500}
    regsvr32 = system_path(prefix, "regsvr32.exe")
    assert reg_query(prefix, RUNONCE, "ZephLaunch001") == f'"{regsvr32}" /s "{FOLDER}\\held.dll"'
    assert reg_query(prefix, RUNONCE, "ZephLaunch002") is None
    assert reg_query(prefix, f"HKCR\\TypeLib\\{LIBID}\\1.0\\0\\win32", None) == f"{FOLDER}\\held.tlb"
    assert counts(prefix, "held.dll") == (0, 1)

    prefix.restart()
    assert prefix.host_path(f"{FOLDER}\\held.dll").read_bytes() == selfreg + b"new"
    assert counts(prefix, "held.dll") == (1, 1)
    assert reg_query(prefix, RUNONCE, "ZephLaunch001") is None


def test_in_use_library_with_every_runonce_name_taken_is_left_alone(prefix, tmp_path):
    """All hundred names taken: no value is written, the old library stays
    registered, and the installation still succeeds (with its restart)."""
    selfreg = prefix.tool("selfreg.dll").read_bytes()
    prefix.host_path(FOLDER).mkdir(parents=True)
    prefix.host_path(f"{FOLDER}\\held.dll").write_bytes(selfreg)
    taken = "".join(f'"ZephLaunch{n:03d}"="taken"\r\n' for n in range(100))
    script = prefix.host_path("C:\\taken.reg")
    script.write_text(f"REGEDIT4\r\n\r\n[{RUNONCE.replace('HKLM', 'HKEY_LOCAL_MACHINE')}]\r\n{taken}")
    assert prefix.wine("regedit", "/s", "C:\\taken.reg").returncode == 0
    exe = build_package(tmp_path, package(("held.dll", 'register = "self"')), {"held.dll": selfreg + b"new"})
    with holding(prefix, prefix.tool("holdfile.exe"), f"{FOLDER}\\held.dll"):
        result = run_setup(prefix, exe)
    assert result.code == -2, result.lines
    assert statuses(result) == {"held.dll": 500}
    assert reg_query(prefix, RUNONCE, "ZephLaunch099") == "taken"
    assert counts(prefix, "held.dll") == (0, 0)


def named_font(name: bytes) -> bytes:
    """DejaVu Sans with its family name replaced by NAME (as long as
    "DejaVu"), in its Macintosh and Windows records alike: a font Wine does
    not know yet."""
    data = open(FONT, "rb").read()
    assert len(name) == 6
    return (data.replace(b"DejaVu", name)
            .replace("DejaVu".encode("utf-16-be"), name.decode().encode("utf-16-be")))


def test_fonts_are_added_with_their_registry_value(prefix, tmp_path):
    """A font replacing one at the target removes the old one's value
    first; a font without a name table is added without a value."""
    fonts = prefix.host_path("C:\\windows\\Fonts")
    (fonts / "kestraold.ttf").write_bytes(named_font(b"Oldfnt"))
    reg_add(prefix, FONTS, "Oldfnt Sans (TrueType)", "kestraold.ttf")
    no_name = struct.pack(">IHHHH", 0x10000, 1, 16, 0, 0) + b"head" + struct.pack(">III", 0, 28, 8) + bytes(8)
    toml = package(("kestra.ttf", 'target = "fonts"'), ("kestraold.ttf", 'target = "fonts"'),
                   ("noname.ttf", 'target = "fonts"'))
    files = {"kestra.ttf": named_font(b"Kestra"), "kestraold.ttf": named_font(b"Newfnt"), "noname.ttf": no_name}
    result = run_setup(prefix, build_package(tmp_path, toml, files))
    assert result.code == 0, result.lines
    assert reg_query(prefix, FONTS, "Kestra Sans (TrueType)") == "kestra.ttf"
    assert reg_query(prefix, FONTS, "Newfnt Sans (TrueType)") == "kestraold.ttf"
    assert reg_query(prefix, FONTS, "Oldfnt Sans (TrueType)") is None
    values = prefix.wine("reg", "query", FONTS).stdout
    assert "noname.ttf" not in values.lower()
    assert (fonts / "noname.ttf").read_bytes() == no_name


def test_shared_counts_rise_by_one(prefix, tmp_path):
    target = "C:\\windows\\system32\\kestra-shared"
    reg_add(prefix, SHARED, f"{target}3.dll", "3", "REG_DWORD")
    toml = package(("shared0.dll", 'target = "shared-system"\nname = "kestra-shared0.dll"\nflags = ["shared-count"]'),
                   ("shared3.dll", 'target = "shared-system"\nname = "kestra-shared3.dll"\nflags = ["shared-count"]'),
                   ("local.dll", 'flags = ["shared-count"]'))
    files = {"shared0.dll": "zero\n", "shared3.dll": "three\n", "local.dll": "local\n"}
    result = run_setup(prefix, build_package(tmp_path, toml, files))
    assert result.code == 0, result.lines
    assert reg_query(prefix, SHARED, f"{target}0.dll") == "0x1"
    assert reg_query(prefix, SHARED, f"{target}3.dll") == "0x4"
    assert reg_query(prefix, SHARED, f"{FOLDER}\\local.dll") is None  # the install folder is counted by no one


def test_screen_saver_goes_to_the_systems_rundll32(prefix, tmp_path):
    rundll32 = system_path(prefix, "rundll32.exe")
    prefix.unshare(rundll32)
    shutil.copyfile(prefix.tool("recorder.exe"), prefix.host_path(rundll32))
    plant(prefix, "rundll32.exe")
    toml = package(("saver.scr", 'flags = ["screen-saver"]'))
    # Wine runs its own rundll32 unless told to take the file that is there
    env = {"WINEDLLOVERRIDES": DLL_OVERRIDES + ";rundll32.exe=n"}
    result = run_from_downloads(prefix, tmp_path, toml, {"saver.scr": "saver\n"}, env)
    assert result.code == 0, result.lines
    lines = wait_until(lambda: recorded(prefix), 20)
    assert lines == [f'{rundll32}|"{rundll32}" desk.cpl,InstallScreenSaver {FOLDER}\\saver.scr']
