"""Where items land under Wine, by target kind, on the NT family and on the
9x family (Windows 98 for the setup program), with and without the
shell's Application Data folder."""

from __future__ import annotations

import os
import pwd
import shutil

import pytest

from harness import build_package, package_toml, reg_add, run_setup, toml_string

# target kind, item name, custom folder; the file's content is its target kind
ITEMS = [
    ("windows", "win.txt", None),
    ("temp", "tmp.txt", None),
    ("custom", "custom.txt", "#AppData#\\Kestra Custom"),
    ("documents", "Kestra\\doc.txt", None),
    ("appdata", "Kestra\\app.txt", None),
    ("desktop", "desk.txt", None),
    ("install-dir-flat", "flat.txt", None),
]


DESCRIPTION = package_toml("Targets", [
    (f"{kind}.txt", f'name = {toml_string(name)}\ntarget = "{kind}"'
     + (f"\nfolder = {toml_string(folder)}" if folder else ""))
    for kind, name, folder in ITEMS], install_dir=r"#Program Files#\Targets")


PROFILE = f"C:\\users\\{pwd.getpwuid(os.getuid()).pw_name}"  # Wine names it after the Unix user


def expected_places(appdata: str) -> dict[str, str]:
    """Target kind -> where its file lands; APPDATA is what #AppData# stands for."""
    return {
        "windows": "C:\\windows\\win.txt",
        "temp": f"{PROFILE}\\Temp\\tmp.txt",
        "custom": f"{appdata}\\Kestra Custom\\custom.txt",
        "documents": f"{PROFILE}\\Documents\\Kestra\\doc.txt",
        "appdata": f"{PROFILE}\\AppData\\Roaming\\Kestra\\app.txt",
        "desktop": f"{PROFILE}\\Desktop\\desk.txt",
        "install-dir-flat": "C:\\Program Files\\Targets\\flat.txt",
    }


@pytest.mark.parametrize("family, shell_appdata", [("nt", True), ("9x", True), ("9x", False)])
def test_targets_land_in_their_folders(prefix, tmp_path, family, shell_appdata):
    exe = build_package(tmp_path, DESCRIPTION, {f"{kind}.txt": kind for kind, _, _ in ITEMS})
    if family == "9x":
        reg_add(prefix, f"HKCU\\Software\\Wine\\AppDefaults\\{exe.name}", "Version", "win98")
    places = expected_places(f"{PROFILE}\\AppData\\Roaming")
    if not shell_appdata:
        # Without the folder the shell does not answer for it (and makes no
        # new one): #AppData# on 9x falls back to the Windows folder's
        # "Application Data".
        (roaming,) = prefix.drive_c.glob("users/*/AppData/Roaming")
        shutil.rmtree(roaming)
        places = expected_places("C:\\windows\\Application Data")
        # The appdata target asks the shell alone; where it should go
        # without the shell's answer is not settled, so it is left out.
        del places["appdata"]

    result = run_setup(prefix, exe)
    assert result.code == 0, result.lines
    assert set(result.lines) >= {f"kestra: item {i} status 25 {name}" for i, (_, name, _) in enumerate(ITEMS)}
    found = {kind: prefix.host_path(path).read_text() if prefix.host_path(path).exists() else None
             for kind, path in places.items()}
    assert found == {kind: kind for kind in places}
