"""Loading the setup data under Wine: start marker, chunk list, completeness,
run modes and the default install folder, seen through the exit code, the
setup program's debug lines and its message boxes."""

from __future__ import annotations

import random
from pathlib import Path

import pytest

from wizard_driver import CANCEL, LANGUAGE, WELCOME, Wizard
from harness import answer_message, build_package, inspect_package, package_toml, reg_add, run_setup, start_setup

MARKER = bytes.fromhex("777767542948")
SCAN_END = 200_000  # the marker's six bytes must lie before this offset

# 4 KB that do not pack, so the file data region is worth cutting into
PAYLOAD = random.Random(7).randbytes(4096)

SILENT = package_toml("Tiny", ["data.bin"])

VISIBLE = package_toml("Tiny", ["data.bin"], silent=False, rest="""
[languages.en]
texts."7.31" = "Tiny: the setup data ends early."
[languages.de]
texts."7.31" = "Tiny: die Setup-Daten sind zu kurz."
""")


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    """Builds each package description once per module: package(TOML) -> (path, inspect JSON)."""
    built: dict[str, tuple[Path, dict]] = {}

    def make(toml: str) -> tuple[Path, dict]:
        if toml not in built:
            exe = build_package(tmp_path_factory.mktemp("pkg"), toml, {"data.bin": PAYLOAD})
            built[toml] = exe, inspect_package(exe)
        return built[toml]

    return make


def chunk(info: dict, kind: str) -> dict:
    return next(c for c in info["chunks"] if c["kind"] == kind)


def write_variant(tmp_path: Path, source: Path, *, size: int | None = None, patch: dict[int, bytes] | None = None,
                  insert: tuple[int, bytes] | None = None) -> Path:
    """A damaged copy of SOURCE: cut to SIZE bytes, bytes overwritten, bytes inserted."""
    data = bytearray(source.read_bytes())
    for offset, new in (patch or {}).items():
        data[offset:offset + len(new)] = new
    if insert:
        data[insert[0]:insert[0]] = insert[1]
    if size is not None:
        data = data[:size]
    out = tmp_path / "variant.exe"
    out.write_bytes(bytes(data))
    return out


def loaded_mode(result) -> str | None:
    """'silent', 'normal', ... from the line printed after a successful load."""
    for line in result.lines:
        if line.startswith("kestra: mode "):
            return line[len("kestra: mode "):].split(";")[0]
    return None


def test_complete_silent_package_loads_and_exits_0(prefix, package):
    exe, info = package(SILENT)
    result = run_setup(prefix, exe)
    assert result.code == 0
    assert result.value("kestra: mode ") == \
        f"silent; 1 language(s), 1 item(s), {info['endMarker']['dataSize']} bytes of file data"
    assert result.lines[-1] == "kestra: exit code 0"


@pytest.mark.parametrize("shift, code", [
    (0, 0),
    (1, -1),    # the marker's last byte falls out of the scanned window
    (5_000, -1),
], ids=["last-place-in-window", "one-byte-beyond", "far-beyond"])
def test_start_marker_must_lie_in_the_first_200000_bytes(prefix, package, tmp_path, shift, code):
    exe, info = package(SILENT)
    # zero bytes before the marker move it (and everything behind it) back
    pad = SCAN_END - 6 - info["marker"] + shift
    variant = write_variant(tmp_path, exe, insert=(info["marker"], bytes(pad)))
    assert variant.read_bytes().index(MARKER) == SCAN_END - 6 + shift
    result = run_setup(prefix, variant)
    assert result.code == code
    assert (loaded_mode(result) is not None) == (code == 0)


def test_program_image_without_setup_data_exits_minus_1(prefix, wine, xvfb, tmp_path):
    plain = tmp_path / "plain.exe"
    plain.write_bytes(wine.stub.read_bytes())
    result = run_setup(prefix, plain, timeout=30)  # a message box would hold it open
    assert result.code == -1
    assert result.lines == ["kestra: exit code -1"]


@pytest.mark.parametrize("kind, into", [
    ("SetupSettings", 3),      # inside the first chunk header
    ("LanguageRecord", 8),     # behind a header, before its payload
    ("LanguageRecord", 100),   # inside a compressed payload
    ("EndMarker", 0),          # the file ends where the EndMarker should start
    ("EndMarker", 6),          # inside the EndMarker header
    ("EndMarker", 10),         # inside the file-data size behind it
])
def test_file_cut_in_chunk_list_fails_without_message(prefix, xvfb, package, tmp_path, kind, into):
    exe, info = package(VISIBLE)
    variant = write_variant(tmp_path, exe, size=chunk(info, kind)["offset"] + into)
    result = run_setup(prefix, variant, timeout=30)  # a message box would hold it open
    assert result.code == -1
    assert loaded_mode(result) is None


@pytest.mark.parametrize("kind, method", [
    ("SetupSettings", 0),
    ("SetupSettings", 2),      # a zlib stream labelled bzip2
    ("LanguageRecord", 3),
    ("ItemList", 0xFF),
])
def test_bad_compression_method_fails_without_message(prefix, xvfb, package, tmp_path, kind, method):
    exe, info = package(VISIBLE)
    c = chunk(info, kind)
    assert c["flags"] == 1
    # payload: u32 unpacked size, then the method byte
    variant = write_variant(tmp_path, exe, patch={c["offset"] + 8 + 4: bytes([method])})
    result = run_setup(prefix, variant, timeout=30)
    assert result.code == -1
    assert loaded_mode(result) is None


def test_broken_compressed_stream_fails(prefix, package, tmp_path):
    exe, info = package(SILENT)
    c = chunk(info, "SetupSettings")
    start = c["offset"] + 8 + 5
    stream = exe.read_bytes()[start:start + c["size"] - 5]
    variant = write_variant(tmp_path, exe, patch={start + len(stream) // 2: bytes([stream[len(stream) // 2] ^ 0xFF])})
    assert run_setup(prefix, variant).code == -1


@pytest.mark.parametrize("cut", ["data-start", "middle", "last-byte"])
def test_file_cut_in_file_data_shows_incomplete_message(prefix, xvfb, package, tmp_path, cut):
    exe, info = package(VISIBLE)
    end = info["endMarker"]
    size = {"data-start": end["dataStart"], "middle": end["dataStart"] + end["dataSize"] // 2,
            "last-byte": info["size"] - 1}[cut]
    running = start_setup(prefix, write_variant(tmp_path, exe, size=size))
    box = answer_message(prefix, "ok", timeout=30)
    assert box is not None, "no message box"
    # the text of the current language, the first one
    assert (box.caption, box.text, box.icon, box.buttons) == \
        ("Tiny Setup", "Tiny: the setup data ends early.", "information", ["ok"])
    result = running.wait()
    assert result.code == -1
    assert loaded_mode(result) is None


BUILT_IN_TEXT = "The setup data is incomplete or damaged. Please obtain a new copy of Setup."


@pytest.mark.parametrize("toml, args, text", [
    (SILENT, [], None),
    (SILENT, ["/V"], BUILT_IN_TEXT),  # /V makes the run visible
    (VISIBLE.replace('"Tiny: the setup data ends early."', '""'), [], None),
], ids=["silent", "silent-with-V", "empty-text"])
def test_incomplete_message_needs_a_visible_run_and_a_text(prefix, xvfb, package, tmp_path, toml, args, text):
    exe, info = package(toml)
    running = start_setup(prefix, write_variant(tmp_path, exe, size=info["size"] - 1), *args)
    if text:
        box = answer_message(prefix, "ok", timeout=30)
        assert box is not None and box.text == text
    result = running.wait(timeout=30)  # a box nobody answers would hold it open
    assert result.code == -1


def test_trailing_bytes_after_file_data_are_accepted(prefix, package, tmp_path):
    exe, info = package(SILENT)
    variant = tmp_path / "signed.exe"
    variant.write_bytes(exe.read_bytes() + b"\0" * 512)  # as a signature would add
    assert run_setup(prefix, variant).code == 0


@pytest.mark.parametrize("toml, args, mode", [
    (SILENT, [], "silent"),
    (SILENT, ["/V"], "normal"),
    (SILENT, ["-v"], "normal"),
    (SILENT, ["/N/V"], "normal"),         # two options in one token
    (SILENT, ["/Rfoo", "/V"], "normal"),
    (SILENT, ["setup", "/V"], "silent"),  # parsing stops at the first word
    (VISIBLE, [], "normal"),
], ids=["silent", "V", "dash-v", "N-V-joined", "Rfoo-V", "word-first", "visible-package"])
def test_run_mode_follows_package_and_options(prefix, xvfb, package, toml, args, mode):
    exe, _ = package(toml)
    if mode == "silent":
        result = run_setup(prefix, exe, *args)
    else:  # the wizard opens on its first page and waits: leave it with Cancel
        wizard = Wizard.start(prefix, exe, *args)
        wizard.expect(LANGUAGE if toml == VISIBLE else WELCOME)  # two languages start with the choice
        wizard.click(CANCEL)
        answer_message(prefix, "yes")  # leave Setup?
        answer_message(prefix, "ok")   # the installation was not completed
        result = wizard.end()
    assert result.code == 0
    assert loaded_mode(result) == mode


AUTORUN = package_toml("Tiny", ["data.bin"], keys='autorun = { root = "HKCU", key = "Software\\\\KestraTest\\\\Tiny" }')


@pytest.mark.parametrize("installed", [True, False])
def test_autorun_ends_at_once_when_the_package_is_installed(prefix, package, installed):
    exe, _ = package(AUTORUN)
    if installed:
        reg_add(prefix, r"HKCU\Software\KestraTest\Tiny", "Version", "1")
    result = run_setup(prefix, exe, "/A")
    assert result.code == 0
    assert ("kestra: mode autorun; package already installed" in result.lines) == installed
    assert loaded_mode(result) == ("autorun" if installed else "silent")


def install_dir_package(default: str, registry: str | None = None, ini: str | None = None) -> str:
    """Tiny with the install folder DEFAULT and the remember_registry and
    remember_ini lines REGISTRY and INI in its one language."""
    language = ["[languages.en]", f"install_dir = '{default}'", registry, ini]
    return package_toml("Tiny", ["data.bin"], rest="".join(f"{line}\n" for line in language if line))


REG_HKLM = "remember_registry = { root = 'HKLM', key = 'Software\\KestraTest', value = 'Folder' }"
REG_HKCU_DEFAULT = "remember_registry = { root = 'HKCU', key = 'Software\\KestraTest' }"
INI = "remember_ini = { file = 'C:\\kestra-test.ini', section = 'Setup', key = 'Folder' }"


@pytest.mark.parametrize("default, registry, value, expected", [
    ("#parent#", REG_HKLM, r"C:\Tools\App\app.exe", r"C:\Tools"),
    ("#PARENT#", REG_HKLM, r'"C:\Tools\App\app.exe"', r"C:\Tools"),
    ("#parent#", REG_HKLM, r"C:\Tools\App", r"C:\Tools"),
    ("#parent#", REG_HKLM, r"C:\tools\APP\APP.EXE", r"C:\Tools"),
    (r"C:\Default", REG_HKLM, r"C:\tools\APP", r"C:\Tools\App"),           # names as stored on disk
    (r"C:\Default", REG_HKLM, "C:\\tools\\app\\", r"C:\Tools\App"),       # trailing backslash dropped
    (r"C:\Default", REG_HKLM, r"C:\Tools\App\gone.exe", r"C:\Tools\App"),  # a file name, even a missing one
    (r"C:\Default", REG_HKLM, r"C:\Tools\Gone", r"C:\Default"),            # neither folder nor file name
    (r"C:\Default", REG_HKLM, r"C:\Gone\app.exe", r"C:\Default"),
    (r"C:\Default", REG_HKLM, r'"C:\Tools\App', r"C:\Default"),            # no closing quote: kept, not found
    (r"C:\Default", REG_HKLM, '""', r"C:\Default"),
    (r"C:\Default", REG_HKCU_DEFAULT, r"C:\Tools\App", r"C:\Tools\App"),   # the key's default value
], ids=["parent-of-file", "parent-quoted", "parent-of-folder", "parent-case", "folder-case", "trailing-backslash",
        "missing-file", "missing-folder", "missing-parent", "open-quote", "empty-quotes", "default-value"])
def test_install_folder_from_registry(prefix, package, default, registry, value, expected):
    app = prefix.drive_c / "Tools" / "App"
    app.mkdir(parents=True)
    (app / "app.exe").write_bytes(b"MZ")
    if registry is REG_HKLM:
        reg_add(prefix, r"HKLM\Software\KestraTest", "Folder", value)
    else:
        reg_add(prefix, r"HKCU\Software\KestraTest", None, value)
    exe, _ = package(install_dir_package(default, registry))
    result = run_setup(prefix, exe)
    assert result.code == 0
    assert result.value("kestra: install folder ") == expected


@pytest.mark.parametrize("registry_value, ini_value, expected", [
    (None, r"C:\Tools\App", r"C:\Tools\App"),
    (r"C:\Tools", r"C:\Tools\App", r"C:\Tools"),        # the registry comes first
    (r"C:\Gone", r"C:\Tools\App", r"C:\Default"),       # a registry text that names nothing is not replaced
    (None, None, r"C:\Default"),
], ids=["ini-only", "registry-first", "registry-names-nothing", "neither"])
def test_install_folder_from_ini_when_registry_has_nothing(prefix, package, registry_value, ini_value, expected):
    (prefix.drive_c / "Tools" / "App").mkdir(parents=True)
    if registry_value:
        reg_add(prefix, r"HKLM\Software\KestraTest", "Folder", registry_value)
    if ini_value:
        (prefix.drive_c / "kestra-test.ini").write_text(f"[Setup]\r\nFolder={ini_value}\r\n")
    exe, _ = package(install_dir_package(r"C:\Default", REG_HKLM, INI))
    result = run_setup(prefix, exe)
    assert result.code == 0
    assert result.value("kestra: install folder ") == expected


TWO_LANGUAGES = package_toml("Tiny", ["data.bin"], rest="""
[languages.en]
install_dir = 'C:\\One'
[languages.de]
install_dir = 'C:\\Two'
""")


@pytest.mark.parametrize("cut, args, code, mode, folder", [
    ("copy", "/B1", 0, "continuation", r"C:\One"),
    ("copy", "/B2", 0, "continuation", r"C:\Two"),
    ("full", "/B1", -1, None, None),          # file data behind the copy's end
    ("copy+1", "/B1", -1, None, None),
    ("copy-1", "/B1", -1, None, None),        # inside the file-data size
    ("copy", "", -1, None, None),             # an ordinary run needs the file data
    ("full", "/Bx", 0, "silent", r"C:\One"),  # /B without a digit is an ordinary run
], ids=["B1-copy", "B2-copy", "B1-full", "B1-one-byte-more", "B1-one-byte-less", "copy-without-B", "Bx-full"])
def test_continuation_needs_a_file_ending_behind_the_endmarker(prefix, package, tmp_path, cut, args, code, mode,
                                                               folder):
    exe, info = package(TWO_LANGUAGES)
    copy_end = info["endMarker"]["dataStart"]  # the EndMarker header and its u32 are kept
    size = {"copy": copy_end, "copy+1": copy_end + 1, "copy-1": copy_end - 1, "full": None}[cut]
    variant = write_variant(tmp_path, exe, size=size)
    result = run_setup(prefix, variant, *args.split())
    assert result.code == code
    assert loaded_mode(result) == mode
    if folder:
        assert result.value("kestra: install folder ") == folder


def test_continuation_reports_a_longer_file_as_incomplete(prefix, xvfb, package, tmp_path):
    exe, _ = package(VISIBLE)
    running = start_setup(prefix, exe, "/B1")
    box = answer_message(prefix, "ok", timeout=30)
    assert box is not None and box.text == "Tiny: the setup data ends early."
    assert running.wait().code == -1
