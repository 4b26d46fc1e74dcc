"""`kestra extract` against the setup program itself: the same setup file is
installed silently under Wine and extracted on Linux, and both trees must
hold the same files, byte for byte, with the same file times where the
package gives them."""

from __future__ import annotations

import os
import struct
import subprocess
from pathlib import Path

import pytest

from harness import DIST, build_package, package_toml, run_setup, wine_host
from test_transfer import ITEM_FLAGS, ITEM_FROM_SOURCE, NEW, OLD, noise, rewrite_setup

TIME = 1710504000  # 2024-03-15T12:00:00Z, the time the package gives app.cfg


def tree(root: Path) -> dict[str, bytes | None]:
    """Every file (its bytes) and folder (None) under ROOT, by relative path."""
    found = {}
    for path in sorted(root.rglob("*")):
        found[path.relative_to(root).as_posix()] = None if path.is_dir() else path.read_bytes()
    return found


def extract(exe: Path, out: Path) -> subprocess.CompletedProcess:
    return subprocess.run([str(DIST / "kestra"), "extract", str(exe), "-d", str(out)], capture_output=True, text=True,
                          timeout=120)


def package(tmp_path: Path) -> tuple[Path, dict[str, bytes]]:
    """Files in subfolders, one with its own time, one whose name is not
    ASCII, an empty folder, a delta whose base an earlier item installs, a
    file for the Windows folder, and data spread over two volumes."""
    volume = wine_host().stub.stat().st_size + 200_000
    files = {
        "readme.txt": "read me\r\n" * 50,
        "app.cfg": "[app]\nmode=1\n",
        "caf\u00e9.txt": "au lait",
        "v1/app.bin": OLD,
        "v2/app.bin": NEW,
        "big.bin": noise(7, 300_000),
        "win.ini.add": "[kestra]\n",
    }
    toml = package_toml("Extracted", [
        ("readme.txt", 'name = "docs\\\\guide\\\\readme.txt"'),
        ("app.cfg", 'name = "etc\\\\app.cfg"\ntime = 2024-03-15T12:00:00Z'),
        "caf\u00e9.txt",
        ("v1/app.bin", 'name = "bin\\\\app-1.bin"'),
        ("v2/app.bin", 'name = "bin\\\\app.bin"\npatch_from = "v1/app.bin"'),
        ("big.bin", 'name = "data\\\\big.bin"'),
        ("win.ini.add", 'name = "kestra-extract.add"\ntarget = "windows"'),
    ], install_dir="#Program Files#\\Extracted", keys=f'volume_size = {volume}\ncompression = "zlib"',
        rest='[[folder]]\nname = "logs\\\\old"\n')
    exe = build_package(tmp_path, toml, files)
    return exe, files


def compare(prefix, exe: Path, out: Path, install: str) -> None:
    """Installs EXE and extracts it into OUT; the install folder and the
    Windows folder's file agree with the extracted tree."""
    result = run_setup(prefix, exe, timeout=120)
    assert result.code == 0, result.lines
    r = extract(exe, out)
    assert r.returncode == 0, r.stdout + r.stderr
    # files copied from beside the setup file are not in it: extract lists them only
    copied = {line.split("\t")[0] for line in r.stdout.splitlines() if line.split("\t")[2].startswith("not stored")}
    extracted = tree(out)
    installed = {k: v for k, v in tree(prefix.host_path(install)).items() if k not in copied}
    assert installed == {k: v for k, v in extracted.items() if not k.startswith("{")}
    for name, content in extracted.items():
        if name.startswith("{win}/") and content is not None:
            assert prefix.host_path("C:\\windows\\" + name[6:]).read_bytes() == content


def test_extract_gives_what_the_setup_program_installs(prefix, tmp_path):
    exe, files = package(tmp_path)
    assert (tmp_path / "setup.D01").exists(), "the data reaches a volume"
    out = tmp_path / "out"
    compare(prefix, exe, out, "C:\\Program Files\\Extracted")
    assert (out / "bin" / "app.bin").read_bytes() == NEW
    assert (out / "café.txt").read_bytes() == b"au lait"
    assert (out / "{win}" / "kestra-extract.add").exists()
    installed = prefix.host_path("C:\\Program Files\\Extracted\\etc\\app.cfg")
    assert int(installed.stat().st_mtime) == int((out / "etc" / "app.cfg").stat().st_mtime) == TIME


def test_extract_takes_a_from_source_base_from_beside_the_setup_file(prefix, tmp_path):
    """A setup file the builder never writes: the delta's base is copied
    from beside the setup file, by the setup program and by extract."""
    exe = build_package(tmp_path, package_toml("Beside", install_dir="#Program Files#\\Beside") + """
[[file]]
source = "old.bin"
[[file]]
source = "new.bin"
name = "sub\\\\app.bin"
patch_from = "old.bin"
""", {"old.bin": OLD, "new.bin": NEW})

    def from_source(records):
        base = records[0]
        struct.pack_into("<I", base, ITEM_FLAGS, struct.unpack_from("<I", base, ITEM_FLAGS)[0] | ITEM_FROM_SOURCE)

    rewrite_setup(exe, 0, from_source)
    (tmp_path / "old.bin").write_bytes(OLD)
    out = tmp_path / "out"
    compare(prefix, exe, out, "C:\\Program Files\\Beside")
    assert (out / "sub" / "app.bin").read_bytes() == NEW
    # the base was copied, not extracted: extract lists it as not stored
    assert not (out / "old.bin").exists()


@pytest.mark.parametrize("damage", ["missing", "cut"])
def test_a_missing_or_cut_volume_is_named_by_both(prefix, tmp_path, damage):
    """Without its first volume whole, the setup program fails naming it;
    extract names it too and writes every file that is sound: those before
    it and, when it is only cut short, those in the volumes behind it."""
    exe, files = package(tmp_path)
    d01 = tmp_path / "setup.D01"
    if damage == "missing":
        d01.unlink()
    else:
        d01.write_bytes(d01.read_bytes()[:1000])
    result = run_setup(prefix, exe, timeout=120)
    assert result.code == 18, result.lines
    r = extract(exe, tmp_path / "out")
    assert r.returncode == 1
    assert "setup.D01" in r.stderr
    out = tmp_path / "out"
    assert (out / "docs" / "guide" / "readme.txt").exists()
    assert os.path.getsize(out / "etc" / "app.cfg") == len(files["app.cfg"])
    # app-1.bin runs through setup.D01, and app.bin is rebuilt from it
    assert not (out / "bin" / "app-1.bin").exists() and not (out / "bin" / "app.bin").exists()
    assert (out / "data" / "big.bin").exists() == (damage == "cut")
