"""The checks a silent installation makes before it writes a file: the
required file, the install folder, free space (on a small RAM drive) and
other languages' installations."""

from __future__ import annotations

import random
import subprocess

import pytest

from harness import build_package, package_toml, reg_add, run_setup


def package(tmp_path, keys: str = "", install_dir: str = r"#Program Files#\App", files=None, items=("app.txt",)):
    """The silent package App with package KEYS and ITEMS (package_toml's files)."""
    return build_package(tmp_path, package_toml("App", items, install_dir=install_dir, keys=keys),
                         files or {"app.txt": "app"})


def error_line(result) -> str:
    return result.value("kestra: error ")


@pytest.mark.parametrize("pattern, present, code", [
    (r"#Windows#\\win.ini", None, 0),
    (r"#Windows#\\kestra-*.flag", "kestra-7.flag", 0),  # wildcards match
    (r"#Windows#\\kestra-*.flag", None, 35),
])
def test_required_file(prefix, tmp_path, pattern, present, code):
    exe = package(tmp_path, f'required_file = "{pattern}"')
    if present:
        prefix.host_path("C:\\windows\\" + present).write_text("here")
    result = run_setup(prefix, exe)
    assert result.code == code
    assert prefix.host_path(r"C:\Program Files\App\app.txt").exists() == (code == 0)


@pytest.mark.parametrize("install_dir, code, where", [
    (r"C:\made\on\demand", 0, r"C:\made\on\demand\app.txt"),  # the whole chain is created
    (r"C:\windows\win.ini\App", 5, None),                    # a file stands in the way
])
def test_install_folder_is_created_or_refused(prefix, tmp_path, install_dir, code, where):
    result = run_setup(prefix, package(tmp_path, install_dir=install_dir))
    assert result.code == code, result.lines
    if where:
        assert prefix.host_path(where).read_text() == "app"


@pytest.mark.parametrize("install_dir, code", [
    (r"C:\locked\App", 36),          # nobody may not write there: stop before anything is made
    (r"C:\locked\deeper\App", 36),  # the nearest folder that exists decides
    (r"C:\open\App", 0),
])
def test_install_folder_without_the_rights_to_write_there(prefix, tmp_path, install_dir, code):
    """A run without the rights to write where the package installs ends
    with its own code before it changes anything, instead of failing half-way."""
    import os
    from test_overwrite import run_setup_as_nobody
    if os.geteuid() != 0:
        pytest.skip("needs root to run the setup program as another user")
    locked = prefix.host_path("C:\\locked")
    locked.mkdir()
    prefix.host_path("C:\\open").mkdir()
    prefix.put(package(tmp_path, install_dir=install_dir), "C:\\media\\setup.exe")
    result = run_setup_as_nobody(prefix, "C:\\media\\setup.exe", locked=[locked])
    assert result.code == code, result.lines
    assert list(locked.iterdir()) == []
    assert prefix.host_path(install_dir + "\\app.txt").exists() == (code == 0)


@pytest.fixture
def ram_drive(prefix, tmp_path):
    """E: as a 64 KB RAM drive (4 KB clusters); skipped where tmpfs cannot be mounted."""
    mount = tmp_path / "ram"
    mount.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(mount)],
                      capture_output=True).returncode != 0:
        pytest.skip("cannot mount a tmpfs here")
    (prefix.path / "dosdevices" / "e:").symlink_to(mount)
    yield mount
    prefix.kill()
    subprocess.run(["umount", "-l", str(mount)], check=False)


@pytest.mark.parametrize("sizes, code", [
    ([20_000], 0),                 # 20 KB rounds to 20: 40 KB with the reserve for the largest
    ([33_000], 11),                # 36 + 36 = 72 KB > 64 KB
    ([1] * 7, 0),                  # 7 x 4 KB + 4 KB reserve = 32 KB
    ([1] * 15, 11),                # 15 x 4 KB + 4 KB = 64 KB: needs to stay below the free space
])
def test_space_check_rounds_to_clusters_and_reserves_the_largest(prefix, tmp_path, ram_drive, sizes, code):
    rnd = random.Random(len(sizes) * 7 + sizes[0])
    files = {f"f{i}.bin": rnd.randbytes(n) for i, n in enumerate(sizes)}
    exe = package(tmp_path, install_dir=r"E:\App", files=files, items=list(files))
    result = run_setup(prefix, exe)
    assert result.code == code, result.lines
    assert sorted(p.name for p in (ram_drive / "App").iterdir()) == (sorted(files) if code == 0 else [])


@pytest.mark.parametrize("size, code", [
    (3000, 0),   # 10 files of one cluster are there: 3 new ones (12 KB) + 4 KB reserve fit in 24 KB
    (5000, 11),  # two clusters each: 10 x 4 KB more, 3 x 8 KB new, 8 KB reserve
])
def test_space_check_counts_only_what_existing_files_lack(prefix, tmp_path, ram_drive, size, code):
    """Files already there need only the clusters they lack; the new files
    come first, in a folder that does not exist yet."""
    rnd = random.Random(size)
    old = {f"f{i}.bin": rnd.randbytes(size) for i in range(10)}
    new = {f"n{i}.bin": rnd.randbytes(size) for i in range(3)}
    (ram_drive / "App").mkdir()
    for name in old:
        (ram_drive / "App" / name).write_bytes(bytes(3000))
    items = [(name, f'name = "sub\\\\{name}"') for name in new] + list(old)
    exe = package(tmp_path, install_dir=r"E:\App", files={**new, **old}, items=items)
    result = run_setup(prefix, exe)
    assert result.code == code, result.lines
    if code == 0:
        assert {p.name: p.read_bytes() for p in (ram_drive / "App" / "sub").iterdir()} == new
    expected = old if code == 0 else dict.fromkeys(old, bytes(3000))
    assert {name: (ram_drive / "App" / name).read_bytes() for name in old} == expected


OTHER_LANGUAGES = r"""
[package]
name = "App"
silent = true
remove_other_languages = true
install_dir = "#Program Files#\\App"

[uninstaller]
image = "uninst.exe"

[languages.en]
uninstall_name = "App"

[languages.de]
uninstall_name = "App DE"

[[file]]
source = "app.txt"
"""


@pytest.mark.parametrize("quote", ['"', ""])
def test_other_language_install_is_removed_first(prefix, tmp_path, quote):
    """The German installation's uninstaller runs with /X and is deleted
    once it has ended; the English one (this run's language) is left alone.
    The command is found quoted (as this setup program writes it) or not."""
    from test_install import uninstaller_image

    exe = build_package(tmp_path, OTHER_LANGUAGES, {"app.txt": "app", "uninst.exe": uninstaller_image()})
    key = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
    old = prefix.host_path(r"C:\old\uninst.bat")
    old.parent.mkdir()
    old.write_text("@echo %1> C:\\old\\ran-de.txt\r\n")
    same = prefix.host_path(r"C:\old\same.bat")
    same.write_text("@echo %1> C:\\old\\ran-en.txt\r\n")
    reg_add(prefix, key + r"\App DE", "UninstallString", quote + r"C:\old\uninst.bat" + quote)
    reg_add(prefix, key + r"\App", "UninstallString", r"C:\old\same.bat")
    result = run_setup(prefix, exe)
    assert result.code == 0, result.lines
    assert prefix.host_path(r"C:\old\ran-de.txt").read_text().strip() == "/X"
    assert not old.exists()
    assert same.exists() and not prefix.host_path(r"C:\old\ran-en.txt").exists()
    assert prefix.host_path(r"C:\Program Files\App\app.txt").exists()
