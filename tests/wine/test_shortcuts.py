"""Shortcuts under Wine: the links in every folder a folder name stands for, for
the current user and for all users, on the NT family and on Windows 98;
what each link holds (read back with lnkinfo); the ShortcutEntry records
of the uninstall log; items passed over or not logged; the fallbacks of
the Quick Launch folder."""

from __future__ import annotations

import os
import pwd
import shutil
import struct
import subprocess

import pytest

from harness import build_package, package_toml, reg_add, run_setup, toml_string
from test_install import log_start, parse_logs, uninstaller_image

PROFILE = f"C:\\users\\{pwd.getpwuid(os.getuid()).pw_name}"
ROAMING = PROFILE + "\\AppData\\Roaming"
USER_MENU = ROAMING + "\\Microsoft\\Windows\\Start Menu"
COMMON_MENU = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu"
QUICK_LAUNCH = "\\Microsoft\\Internet Explorer\\Quick Launch"
# where Wine keeps each shell folder: (current user, all users)
SHELL = {
    "start": (USER_MENU, COMMON_MENU),
    "programs": (USER_MENU + "\\Programs", COMMON_MENU + "\\Programs"),
    "startup": (USER_MENU + "\\Programs\\StartUp", COMMON_MENU + "\\Programs\\StartUp"),
    "quick": (ROAMING + QUICK_LAUNCH, "C:\\ProgramData" + QUICK_LAUNCH),
    "desktop": (PROFILE + "\\Desktop", "C:\\users\\Public\\Desktop"),
}
INSTALL = "C:\\Program Files\\Links"
SW_SHOWNORMAL, SW_SHOWMAXIMIZED, SW_SHOWMINNOACTIVE = 1, 3, 7


@pytest.fixture(scope="module", autouse=True)
def lnkinfo():
    if not shutil.which("lnkinfo"):
        pytest.fail("lnkinfo missing: run scripts/setup.sh (package liblnk-utils)", pytrace=False)


def read_link(prefix, path: str) -> dict:
    """What a link holds: target, working folder, arguments, icon and index as
    lnkinfo reads them, the show command from the file's header itself."""
    host = prefix.host_path(path)
    out = subprocess.run(["lnkinfo", str(host)], capture_output=True, text=True, timeout=60).stdout
    fields = {}
    for line in out.splitlines():
        key, sep, value = line.strip().partition(":")
        if sep and key.strip() in ("Local path", "Working directory", "Command line arguments", "Icon location",
                                   "Icon index"):
            fields.setdefault(key.strip(), value.strip())
    (show,) = struct.unpack_from("<I", host.read_bytes(), 0x3C)
    return {"target": fields.get("Local path"), "folder": fields.get("Working directory"),
            "arguments": fields.get("Command line arguments"), "icon": fields.get("Icon location"),
            "index": int(fields.get("Icon index", "0")), "show": show}


def shortcut_entries(prefix) -> list[tuple[int, str, str]] | None:
    """The ShortcutEntry records (depth, folder, file) of the installed
    uninstaller's log; None when it has no UninstallShortcuts chunk."""
    data = prefix.host_path(INSTALL + "\\uninstall.exe").read_bytes()
    (log,) = parse_logs(data, log_start(data, uninstaller_image()))
    chunks = [c for c in log["chunks"] if struct.unpack_from("<H", c)[0] == 0x1236]
    if not chunks:
        return None
    (chunk,) = chunks
    _, flags, size = struct.unpack_from("<HHI", chunk)
    assert (flags, size) == (0, len(chunk) - 8)
    (count,) = struct.unpack_from("<I", chunk, 8)
    entries, at = [], 12
    for _ in range(count):
        depth, texts = chunk[at], []
        at += 1
        for _ in range(2):
            (n,) = struct.unpack_from("<H", chunk, at)
            texts.append(chunk[at + 2:at + 2 + n].decode("latin-1"))
            at += 2 + n
        entries.append((depth, *texts))
    assert at == len(chunk), "the chunk ends with its last entry"
    return entries


def links_package(files, uninstaller: bool = True, rest: str = "") -> str:
    return package_toml("Links", files, install_dir=r"#Program Files#\Links",
                        rest=rest + ('\n[uninstaller]\nimage = "uninst.exe"\n' if uninstaller else ""))


def install(prefix, tmp_path, description: str, files: dict, family: str = "nt"):
    files = dict(files, **{"uninst.exe": uninstaller_image()})
    exe = build_package(tmp_path, description, files)
    if family == "9x":
        reg_add(prefix, f"HKCU\\Software\\Wine\\AppDefaults\\{exe.name}", "Version", "win98")
    result = run_setup(prefix, exe)
    assert result.code == 0, result.lines
    return exe


# ---------------------------------------------------------------- every folder

MENU_FOLDERS = ["#Start Menu#\\Tools\\Extra", "#start menu#", "#Startup#", "#QuickLaunch#", "", "Vendor\\App",
                "#Desktop#\\Games"]
APP = ("app.exe", f"""
[file.menu]
name = "App"
folders = [{", ".join(map(toml_string, MENU_FOLDERS))}]
arguments = "/config #InstallDir#\\\\app.ini"
icon = "art\\\\app.ico"
icon_index = 3
show = "maximized"
all_users = ALL

[file.desktop]
name = "App Desktop"
arguments = "-x"
icon = "art\\\\desk.ico"
show = "minimized"
all_users = ALL""")


@pytest.mark.parametrize("family, all_users", [("nt", False), ("nt", True), ("9x", True)],
                         ids=["nt user", "nt all users", "98 all users ignored"])
def test_shortcuts_in_every_folder_with_their_settings(prefix, tmp_path, family, all_users):
    """Menu folders of every kind and a desktop shortcut: each link holds the
    target, its folder, the expanded arguments, the icon in the install
    folder and the show command, and each is logged with its depth. All
    users only on the NT family: Windows 98 has the user's folders only."""
    common = all_users and family == "nt"
    app = (APP[0], APP[1].replace("ALL", "true" if all_users else "false"))
    install(prefix, tmp_path, links_package([app]), {"app.exe": "program"}, family)

    def shell(kind: str) -> str:
        return SHELL[kind][common]
    folders = [(1, shell("start") + "\\Tools\\Extra"), (0, shell("start")), (0, shell("startup")),
               (0, shell("quick")), (0, shell("programs")), (1, shell("programs") + "\\Vendor\\App"),
               (0, shell("desktop") + "\\Games")]
    expected = [(depth, folder, "App.lnk") for depth, folder in folders]
    expected.append((0, shell("desktop"), "App Desktop.lnk"))
    assert shortcut_entries(prefix) == expected

    target = INSTALL + "\\app.exe"
    for _, folder, name in expected[:-1]:
        assert read_link(prefix, f"{folder}\\{name}") == {
            "target": target, "folder": INSTALL, "arguments": f"/config {INSTALL}\\app.ini",
            "icon": INSTALL + "\\art\\app.ico", "index": 3, "show": SW_SHOWMAXIMIZED}, folder
    assert read_link(prefix, shell("desktop") + "\\App Desktop.lnk") == {
        "target": target, "folder": INSTALL, "arguments": "-x", "icon": INSTALL + "\\art\\desk.ico", "index": 0,
        "show": SW_SHOWMINNOACTIVE}
    other = SHELL["programs"][not common] + "\\Vendor"
    assert not prefix.host_path(other).exists(), "the other column's folders stay untouched"


# ---------------------------------------------------------------- items and logging

ITEMS = [
    # an MS-DOS program's shortcut keeps the .pif name it is saved under
    ("dos.com", 'menu = { name = "Dos Tool.pif", folders = ["Links"] }'),
    # the program's own icon with another index; show "normal"
    ("tool.exe", 'menu = { name = "Tool", folders = ["Links"], icon_index = 2 }'),
    # shortcuts of an item for other Windows versions are not made
    ("old.exe", 'os = ["95", "98", "me"]\nmenu = { name = "Old", folders = ["Links"] }\ndesktop = { name = "Old" }'),
    # made, but not recorded for removal
    ("kept.exe", 'flags = ["keep-at-uninstall"]\nmenu = { name = "Kept", folders = ["Links", "#Startup#"] }'),
    # a program at the root of a drive works in the root, not in the drive's current folder
    ("root.exe", 'target = "custom"\nfolder = "C:\\\\"\nmenu = { name = "Root", folders = ["Links"] }'),
    # a folder whose path would not fit is passed over, the next one is not
    ("long.exe", f'menu = {{ name = "Long", folders = ["{"x" * 200}\\\\{"y" * 40}", "Links"] }}'),
]


def test_which_items_get_shortcuts_and_which_are_logged(prefix, tmp_path):
    files = {name: name for name, _ in ITEMS}
    install(prefix, tmp_path, links_package(ITEMS), files)
    programs, startup = SHELL["programs"][0], SHELL["startup"][0]
    links = programs + "\\Links"
    assert shortcut_entries(prefix) == [(0, links, "Dos Tool.pif"), (0, links, "Tool.lnk"), (0, links, "Root.lnk"),
                                        (0, links, "Long.lnk")]
    assert sorted(p.name for p in prefix.host_path(links).iterdir()) == [
        "Dos Tool.pif", "Kept.lnk", "Long.lnk", "Root.lnk", "Tool.lnk"]
    assert prefix.host_path(startup + "\\Kept.lnk").exists()
    assert not prefix.host_path(SHELL["desktop"][0] + "\\Old.lnk").exists()
    assert not prefix.host_path(programs + "\\" + "x" * 200).exists()
    assert read_link(prefix, links + "\\Dos Tool.pif")["target"] == INSTALL + "\\dos.com"
    tool = read_link(prefix, links + "\\Tool.lnk")
    assert (tool["icon"], tool["index"], tool["show"]) == (INSTALL + "\\tool.exe", 2, SW_SHOWNORMAL)
    root = read_link(prefix, links + "\\Root.lnk")
    assert (root["target"], root["folder"]) == ("C:\\root.exe", "C:\\")


@pytest.mark.parametrize("items, chunk", [
    ([ITEMS[2]], False),           # the only shortcut is of another Windows version: no chunk
    ([ITEMS[2], ITEMS[3]], True),  # a shortcut that is not logged: the chunk, with no entry
], ids=["other version only", "kept only"])
def test_uninstall_shortcuts_chunk_present_when_a_shortcut_applies(prefix, tmp_path, items, chunk):
    install(prefix, tmp_path, links_package(items), {name: name for name, _ in items})
    assert shortcut_entries(prefix) == ([] if chunk else None)


def test_shortcuts_without_an_uninstaller_are_made_and_not_logged(prefix, tmp_path):
    install(prefix, tmp_path, links_package([ITEMS[1]], uninstaller=False), {"tool.exe": "tool"})
    assert prefix.host_path(SHELL["programs"][0] + "\\Links\\Tool.lnk").exists()
    assert not prefix.host_path(INSTALL + "\\uninstall.exe").exists()


def test_item_on_the_source_media_takes_its_icon_from_there(prefix, tmp_path):
    description = links_package([], rest="""
[[file]]
name = "viewer.exe"
flags = ["on-source"]
menu = { name = "Viewer", folders = ["Links"], icon = "art\\\\viewer.ico" }
""")
    exe = install(prefix, tmp_path, description, {})
    beside = prefix.win_path(exe.parent)
    link = read_link(prefix, SHELL["programs"][0] + "\\Links\\Viewer.lnk")
    assert (link["target"], link["folder"], link["icon"]) == (
        beside + "\\viewer.exe", beside, beside + "\\art\\viewer.ico")


# ---------------------------------------------------------------- Quick Launch fallbacks

QUICK = [("app.exe", 'menu = { name = "Quick", folders = ["#QuickLaunch#"], all_users = true }')]


@pytest.mark.parametrize("family", ["9x", "nt"])
def test_quick_launch_without_the_shells_application_data(prefix, tmp_path, family):
    """Windows 98: the Windows folder's Application Data. All users on NT:
    beside the user's profile, from the user's Application Data."""
    if family == "9x":
        shutil.rmtree(prefix.host_path(ROAMING))
        folder = "C:\\windows\\Application Data" + QUICK_LAUNCH
    else:
        shutil.rmtree(prefix.host_path("C:\\ProgramData"))
        folder = PROFILE + "\\All Users\\Application Data" + QUICK_LAUNCH
    install(prefix, tmp_path, links_package(QUICK), {"app.exe": "app"}, family)
    assert shortcut_entries(prefix) == [(0, folder, "Quick.lnk")]
    assert read_link(prefix, folder + "\\Quick.lnk")["target"] == INSTALL + "\\app.exe"
