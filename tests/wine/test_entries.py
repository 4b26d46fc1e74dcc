r"""INI entries, registry entries and text-file edits under Wine: each
package applies many entries in one silent run, and the results are read
back from the prefix's saved registry files and from the files themselves.
Entries the builder refuses to write (a root index of 7, numbers that are
not numbers) are put into the setup file's scrambled list directly."""

from __future__ import annotations

import re
import struct

import pytest

from harness import build_package, edit_chunk, package_toml, reg_add, run_setup, toml_string

REGISTRY_KEY = 0xA5  # the scrambling key of the registry list
INSTALL_DIR = r"C:\Kestra Entries"


def scramble(data: bytearray, key: int) -> None:
    for i in range(len(data)):
        data[i] ^= (i + key) & 0xFF


def registry_entry(root: int, flags: int, key: str, name: str, data: str) -> bytes:
    return struct.pack("<IB", root, flags) + b"".join(t.encode("cp1252") + b"\0" for t in (key, name, data))


def append_registry_entries(*entries: bytes):
    """An edit_chunk EDIT that adds raw entries behind the built ones."""
    def edit(body: bytearray) -> None:
        scramble(body, REGISTRY_KEY)
        (count,) = struct.unpack_from("<H", body)
        body[:2] = struct.pack("<H", count + len(entries))
        body += b"".join(entries)
        scramble(body, REGISTRY_KEY)
    return edit


def saved_registry(prefix, key: str) -> dict[str, str] | None:
    r"""The values of KEY (HKLM\... or HKCU\...) as the prefix's registry
    files hold them once the session has saved them: value name ('@' for
    the default value) -> the data as written there ('"text"', 'dword:...',
    'hex(1):...' for a text stored without its terminator). None when the
    key is absent."""
    prefix.kill()  # saves the registry, without a boot step
    root, _, path = key.partition("\\")
    text = (prefix.path / {"HKLM": "system.reg", "HKCU": "user.reg"}[root]).read_text(errors="replace")
    wanted = path.lower()
    values = None
    for line in text.splitlines():
        header = re.match(r"^\[(.+?)\](?: \d+)?$", line)
        if header:
            if values is not None:
                break
            if header.group(1).replace("\\\\", "\\").lower() == wanted:
                values = {}
            continue
        m = re.match(r'^("(?:[^"\\]|\\.)*"|@)=(.*)$', line)
        if values is not None and m:
            name = m.group(1)
            values["@" if name == "@" else name[1:-1].replace("\\\\", "\\")] = m.group(2)
    return values


# ---------------------------------------------------------------- registry

REGISTRY = r"""
[[registry]]
root = "HKCU"
key = "Software\\Kestra\\Values"
name = "Folder"
value = "#InstallDir#\\bin"

[[registry]]
root = "HKCU"
key = "Software\\Kestra\\Values"
value = "the default value"

[[registry]]
root = "HKLM"
key = "Software\\Kestra\\Numbers"
name = "Big"
value = 4294967295

[[registry]]
root = "HKLM"
key = "Software\\Kestra\\Numbers"
name = "Negative"
value = -2

[[registry]]
root = "HKLM"
key = "Software\\Kestra\\Numbers"
name = "AsText"
value = 17
type = "text"

[[registry]]
root = "HKCU"
key = "Software\\Kestra\\Absent"
name = "LongText"
value = "package"
only_if_absent = true

[[registry]]
root = "HKCU"
key = "Software\\Kestra\\Absent"
name = "ShortText"
value = "package"
only_if_absent = true

[[registry]]
root = "HKCU"
key = "Software\\Kestra\\Absent"
name = "EmptyText"
value = "package"
only_if_absent = true

[[registry]]
root = "HKCU"
key = "Software\\Kestra\\Absent"
name = "Missing"
value = "package"
only_if_absent = true

[[registry]]
root = "HKCU"
key = "Software\\Kestra\\Absent"
name = "NonZero"
value = 5
only_if_absent = true

[[registry]]
root = "HKCU"
key = "Software\\Kestra\\Absent"
name = "Zero"
value = 5
only_if_absent = true

[[registry]]
root = "HKCU"
key = "Software\\Kestra\\Absent\\New"
name = "Created"
value = "package"
only_if_absent = true

[[registry]]
root = "HKCU"
key = "Software\\Kestra\\Doomed"
name = "Gone"
delete = "value"

[[registry]]
root = "HKCU"
key = "Software\\Kestra\\Tree"
delete = "key"
"""


def prepare_registry(prefix) -> None:
    base = "HKCU\\Software\\Kestra"
    reg_add(prefix, f"{base}\\Absent", "LongText", "a value the user keeps, longer than twenty bytes")
    reg_add(prefix, f"{base}\\Absent", "ShortText", "mine")
    reg_add(prefix, f"{base}\\Absent", "EmptyText", "")
    reg_add(prefix, f"{base}\\Absent", "NonZero", "9", "REG_DWORD")
    reg_add(prefix, f"{base}\\Absent", "Zero", "0", "REG_DWORD")
    reg_add(prefix, f"{base}\\Doomed", "Gone", "x")
    reg_add(prefix, f"{base}\\Doomed", "Stays", "y")
    for sub in ("Tree", "Tree\\A", "Tree\\A\\Deep", "Tree\\B"):
        reg_add(prefix, f"{base}\\{sub}", "V", sub)
    reg_add(prefix, f"{base}\\Treetop", "V", "a sibling whose name starts alike")


def test_registry_entries(prefix, tmp_path):
    exe = build_package(tmp_path, package_toml("Registry", ["app.txt"], install_dir=INSTALL_DIR, rest=REGISTRY),
                        {"app.txt": "app"})
    # Entries no description can hold: a root index of 7 (the current
    # user's root), and number values that are not numbers (read as atol
    # reads them).
    edit_chunk(exe, "RegistryEntries", append_registry_entries(
        registry_entry(7, 0, "Software\\Kestra\\Root7", "Where", "index 7"),
        registry_entry(1, 2, "Software\\Kestra\\Atol", "Letters", "12abc"),
        registry_entry(1, 2, "Software\\Kestra\\Atol", "NoDigits", "abc"),
        registry_entry(1, 2, "Software\\Kestra\\Atol", "Blanks", " \t-7"),
        registry_entry(1, 2, "Software\\Kestra\\Atol", "Empty", ""),
        registry_entry(1, 4, "", "", ""),  # delete a key with an empty subkey: nothing, never the root
    ))
    prepare_registry(prefix)
    result = run_setup(prefix, exe)
    assert result.code == 0, result.lines

    # text values keep their terminator, so the registry file shows them as text
    assert saved_registry(prefix, "HKCU\\Software\\Kestra\\Values") == {
        "Folder": '"' + (INSTALL_DIR + "\\bin").replace("\\", "\\\\") + '"',
        "@": '"the default value"',
    }
    assert saved_registry(prefix, "HKLM\\Software\\Kestra\\Numbers") == {
        "Big": "dword:ffffffff", "Negative": "dword:fffffffe", "AsText": '"17"'}
    assert saved_registry(prefix, "HKCU\\Software\\Kestra\\Absent") == {
        "LongText": '"a value the user keeps, longer than twenty bytes"',  # kept: it is there, only long
        "ShortText": '"mine"',
        "EmptyText": '"package"',  # an empty text counts as absent
        "Missing": '"package"',
        "NonZero": "dword:00000009",
        "Zero": "dword:00000005",  # a zero number counts as absent
    }
    assert saved_registry(prefix, "HKCU\\Software\\Kestra\\Absent\\New") == {"Created": '"package"'}
    assert saved_registry(prefix, "HKCU\\Software\\Kestra\\Doomed") == {"Stays": '"y"'}
    for gone in ("Tree", "Tree\\A", "Tree\\A\\Deep", "Tree\\B"):
        assert saved_registry(prefix, f"HKCU\\Software\\Kestra\\{gone}") is None, gone
    assert saved_registry(prefix, "HKCU\\Software\\Kestra\\Treetop") == {"V": '"a sibling whose name starts alike"'}
    assert saved_registry(prefix, "HKCU\\Software\\Kestra\\Root7") == {"Where": '"index 7"'}
    assert saved_registry(prefix, "HKCU\\Software\\Kestra\\Atol") == {
        "Letters": "dword:0000000c", "NoDigits": "dword:00000000", "Blanks": "dword:fffffff9",
        "Empty": "dword:00000000"}
    # the entry that deletes with an empty subkey left the root alone
    assert saved_registry(prefix, "HKCU\\Software\\Wine\\X11 Driver") == {"Managed": '"N"'}


def test_registry_key_deleted_on_the_9x_family(prefix, tmp_path):
    rest = r"""
[[registry]]
root = "HKCU"
key = "Software\\Kestra\\Leaf"
delete = "key"
"""
    exe = build_package(tmp_path, package_toml("Registry9x", ["app.txt"], install_dir=INSTALL_DIR, rest=rest),
                        {"app.txt": "app"})
    edit_chunk(exe, "RegistryEntries", append_registry_entries(registry_entry(1, 4, "", "", "")))
    reg_add(prefix, f"HKCU\\Software\\Wine\\AppDefaults\\{exe.name}", "Version", "win98")
    reg_add(prefix, "HKCU\\Software\\Kestra\\Leaf", "V", "x")
    reg_add(prefix, "HKCU\\Software\\Kestra\\Other", "V", "y")
    result = run_setup(prefix, exe)
    assert result.code == 0, result.lines
    assert saved_registry(prefix, "HKCU\\Software\\Kestra\\Leaf") is None
    assert saved_registry(prefix, "HKCU\\Software\\Kestra\\Other") == {"V": '"y"'}


# ---------------------------------------------------------------- INI files

INI = rf"""
[[ini]]
file = "app.ini"
section = "Paths"
key = "Home"
value = "#InstallDir#"

[[ini]]
file = "app.ini"
section = "Paths"
key = "Kept"
value = "package"
only_if_absent = true

[[ini]]
file = "app.ini"
section = "Paths"
key = "Long"
value = "package"
only_if_absent = true

[[ini]]
file = "app.ini"
section = "Paths"
key = "Empty"
value = "package"
only_if_absent = true

[[ini]]
file = "app.ini"
section = "New"
key = "Added"
value = "package"
only_if_absent = true

[[ini]]
file = "#InstallDir#\\sub\\other.ini"
section = "S"
key = "K"
value = "v"

[[ini]]
file = "kestra-entries.ini"
section = "Bare"
key = "K"
value = "in the Windows folder"
"""

APP_INI = "[Paths]\r\nKept=mine\r\nLong=a value longer than twenty bytes\r\nEmpty=\r\n"


def test_ini_entries(prefix, tmp_path):
    (tmp_path / "sub").mkdir()
    exe = build_package(
        tmp_path,
        package_toml("Ini", ["app.ini", ("keep.txt", 'name = "sub\\\\keep.txt"')], install_dir=INSTALL_DIR,
                     rest=INI),
        {"app.ini": APP_INI, "keep.txt": "x"})
    result = run_setup(prefix, exe)
    assert result.code == 0, result.lines
    lines = prefix.host_path(INSTALL_DIR + "\\app.ini").read_text().splitlines()
    assert lines == ["[Paths]", "Kept=mine", "Long=a value longer than twenty bytes", "Empty=package",
                     f"Home={INSTALL_DIR}", "[New]", "Added=package"]
    assert prefix.host_path(INSTALL_DIR + "\\sub\\other.ini").read_text().splitlines() == ["[S]", "K=v"]
    assert prefix.host_path("C:\\windows\\kestra-entries.ini").read_text().splitlines() == [
        "[Bare]", "K=in the Windows folder"]


# ---------------------------------------------------------------- text files

STEP = 0x4000
LARGE = bytearray(b"." * (6 * STEP))
LARGE[STEP - 3:STEP + 4] = b"[Paths]"  # across the boundary of the first window step
LARGE[5 * STEP:5 * STEP + 7] = b"[Paths]"  # a later one does not count

EDITS_DIR = "C:\\edits\\"

# (file in EDITS_DIR, content before, edit keys, content after; None: no file)
EDITS = [
    ("append.txt", b"abc", 'append = true\nline_break = false', b"abcXYZ"),
    ("append-break.txt", b"abc", "append = true", b"abc\r\nXYZ"),
    ("append-lf-cr.txt", b"ab\n\r", "append = true", b"ab\n\rXYZ"),
    ("append-crlf.txt", b"ab\r\n", "append = true", b"ab\r\nXYZ"),
    ("append-lone-lf.txt", b"ab\n", "append = true", b"ab\n\r\nXYZ"),
    ("append-one-byte.txt", b"a", "append = true", b"aXYZ"),
    ("append-new.txt", None, "append = true", b"XYZ"),
    ("at.txt", b"0123456789AB", "at = 10", b"0123456789XYZ"),
    ("at-inside.txt", b"0123456789AB", "at = 2", b"01XYZ56789AB"),
    ("at-end.txt", b"0123456789AB", "at = 12", b"0123456789ABXYZ"),
    ("at-past-end.txt", b"0123456789AB", "at = 20", b"0123456789AB"),  # no gap of stray bytes
    ("after.txt", b"[Paths]\r\nold line", 'after = "[Paths]\\r\\n"', b"[Paths]\r\nXYZ line"),
    ("after-large.bin", bytes(LARGE), 'after = "[Paths]"',
     bytes(LARGE[:STEP + 4]) + b"XYZ" + bytes(LARGE[STEP + 7:])),
    ("after-short.txt", b"[Pa", 'after = "[Paths]"', b"[Pa"),
    ("after-absent.txt", b"no pattern here", 'after = "[Paths]"', b"no pattern here"),
    ("missing.txt", None, "at = 0", None),
]


def edits_toml() -> str:
    rest = ""
    for name, _, keys, _ in EDITS:
        file = toml_string(EDITS_DIR + name)
        rest += f'\n[[text_edit]]\nfile = {file}\ntext = "XYZ"\n{keys}\n'
    # a text that expands to nothing leaves even an append untouched
    rest += '\n[[text_edit]]\nfile = "C:\\\\edits\\\\nothing.txt"\ntext = "#UserName#"\nappend = true\n'
    # an item's name stands for its installed file
    rest += '\n[[text_edit]]\nfile = "notes.txt"\ntext = "Folder: #InstallDir#"\nappend = true\n'
    return rest


def test_text_edits(prefix, tmp_path):
    exe = build_package(tmp_path, package_toml("Edits", ["notes.txt"], install_dir=INSTALL_DIR, rest=edits_toml()),
                        {"notes.txt": "Notes"})
    for name, before, _, _ in EDITS:
        if before is not None:
            f = prefix.host_path(EDITS_DIR + name)
            f.parent.mkdir(parents=True, exist_ok=True)
            f.write_bytes(before)
    result = run_setup(prefix, exe)
    assert result.code == 0, result.lines
    found = {}
    for name, _, _, _ in EDITS:
        f = prefix.host_path(EDITS_DIR + name)
        found[name] = f.read_bytes() if f.exists() else None
    assert found == {name: after for name, _, _, after in EDITS}
    assert not prefix.host_path("C:\\edits\\nothing.txt").exists()
    assert prefix.host_path(INSTALL_DIR + "\\notes.txt").read_bytes() == f"Notes\r\nFolder: {INSTALL_DIR}".encode()

