"""LZMA under Wine: a package packed with compression = "lzma" (a text, a
program through the x86 converter, an empty file and a file large enough
to be packed in pieces) installs byte for byte; a damaged LZMA stream
fails the installation as damaged data, with its detail code."""

from __future__ import annotations

import random
from pathlib import Path

import pytest

from harness import DIST, build_package, inspect_package, package_toml, run_setup


def text(seed: int, size: int) -> bytes:
    rnd = random.Random(seed)
    words = [bytes(rnd.choice(b"abcdefghijklmnop") for _ in range(rnd.randint(2, 9))) for _ in range(800)]
    return b" ".join(rnd.choice(words) for _ in range(size // 4))[:size]


def lzma_files() -> dict[str, bytes]:
    return {
        "readme.txt": text(1, 120_000),
        "app.exe": (DIST / "kestra-sample.dll").read_bytes() + (DIST / "kestra-setup.exe").read_bytes(),
        "empty.txt": b"",
        "big.txt": text(2, 9_000_000),  # over 8 MB: packed in pieces
    }


def test_lzma_package_installs_byte_for_byte(prefix, tmp_path):
    files = lzma_files()
    exe = build_package(tmp_path, package_toml("Lz", list(files), keys='compression = "lzma"'), files)
    report = inspect_package(exe)
    methods = {i["name"]: i.get("method") for i in report["languages"][0]["items"]}
    assert methods["readme.txt"] == methods["big.txt"] == "lzma"
    assert methods["app.exe"] == "lzma+x86"
    result = run_setup(prefix, exe, timeout=180)
    assert result.code == 0, result.lines
    root = prefix.host_path(r"C:\Program Files\Lz")
    for name, content in files.items():
        assert (root / name).read_bytes() == content, name


def spoil_body(data: bytearray, start: int, size: int) -> None:
    """Bytes in the middle of the stream flipped."""
    middle = start + size // 2
    data[middle:middle + 8] = bytes(b ^ 0xA5 for b in data[middle:middle + 8])


def spoil_properties(data: bytearray, start: int, size: int) -> None:
    """The head's properties byte past its range (lc, lp, pb)."""
    data[start + 1] = 0xFF


@pytest.mark.parametrize("spoil, detail", [(spoil_body, "51FF"), (spoil_properties, "50FC")],
                         ids=["damaged body", "bad properties"])
def test_damaged_lzma_stream_is_a_data_error(prefix, tmp_path, spoil, detail):
    files = {"good.txt": text(3, 40_000), "bad.txt": text(4, 200_000)}
    exe = build_package(tmp_path, package_toml("Bad", list(files), keys='compression = "lzma"'), files)
    report = inspect_package(exe)
    item = report["languages"][0]["items"][-1]
    assert item["name"] == "bad.txt" and item["method"] == "lzma"
    start = report["endMarker"]["dataStart"] + item["dataOffset"]
    data = bytearray(exe.read_bytes())
    spoil(data, start, item["packedSize"])
    exe.write_bytes(bytes(data))
    result = run_setup(prefix, exe, timeout=60)
    assert result.code == 31, result.lines
    assert result.value("kestra: error ") == "31 bad.txt"
    assert result.value("kestra: detail ") == detail
    root = prefix.host_path(r"C:\Program Files\Bad")
    assert (root / "good.txt").read_bytes() == files["good.txt"]
    assert not (root / "bad.txt").exists()
