"""The setup file's identity under Wine: Windows reads the version resource
the builder wrote into the setup program (GetFileVersionInfo and
VerQueryValue) and its icon, and the setup program still installs from a
file whose resources were rewritten."""

from __future__ import annotations

import struct

from harness import build_package, package_toml, run_setup


def bitmap_image(size: int, shade: int) -> bytes:
    """An icon image: BITMAPINFOHEADER, 32-bit pixels, the AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytes((shade + i) & 0xFF for i in range(size * size * 4))
    return header + pixels + bytes(size * ((size + 31) // 32 * 4))


def icon_file(*images: bytes) -> bytes:
    """An .ico file of square IMAGES, their sizes read from their headers."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for image in images:
        size = struct.unpack_from("<i", image, 4)[0]
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def version_info(prefix, exe) -> dict[str, str]:
    """What verinfo.exe prints of EXE: key -> value."""
    r = prefix.wine(prefix.tool("verinfo.exe"), prefix.win_path(exe))
    return dict(line.split("=", 1) for line in r.stdout.replace("\r", "").splitlines() if "=" in line)


def test_windows_reads_the_packages_version_and_icon(prefix, tmp_path):
    toml = package_toml("Acme Editor", ["app.txt"], install_dir=r"#Program Files#\Acme Editor",
                        keys='version = "4.2.1.9"\npublisher = "Acme Ltd"\ndescription = "Acme Editor installer"\n'
                             'copyright = "(c) 2026 Acme"\nsetup_icon = "app.ico"')
    setup = build_package(tmp_path, toml, {"app.txt": "text", "app.ico": icon_file(bitmap_image(16, 1),
                                                                                   bitmap_image(32, 9))},
                          name="acme-setup.exe")
    info = version_info(prefix, setup)
    assert info["fixed"] == "4.2.1.9"
    assert info["translation"] == "040904b0"
    assert {k: info.get(k) for k in ("ProductName", "ProductVersion", "FileVersion", "CompanyName",
                                     "FileDescription", "LegalCopyright", "OriginalFilename")} == {
        "ProductName": "Acme Editor", "ProductVersion": "4.2.1.9", "FileVersion": "4.2.1.9",
        "CompanyName": "Acme Ltd", "FileDescription": "Acme Editor installer",
        "LegalCopyright": "(c) 2026 Acme", "OriginalFilename": "acme-setup.exe"}
    # icon 800, which the setup program's window class loads, is the package's
    assert info["icon800.images"] == "2"
    assert info["icon800.32"] == f"{len(bitmap_image(32, 9))} bytes, loaded"

    # and the setup program still finds its data and installs
    result = run_setup(prefix, setup)
    assert result.code == 0, result.lines
    assert prefix.host_path(r"C:\Program Files\Acme Editor\app.txt").read_text() == "text"


def test_by_default_the_package_is_named_and_kestras_icon_kept(prefix, tmp_path):
    setup = build_package(tmp_path, package_toml("Plain", ["a.txt"], install_dir=r"#Program Files#\Plain"),
                          {"a.txt": "a"})
    info = version_info(prefix, setup)
    assert (info["ProductName"], info["FileDescription"], info["fixed"]) == ("Plain", "Plain Setup", "0.0.0.0")
    assert "ProductVersion" not in info
    assert info["icon800.images"] == "2"  # kestra.ico: 32 and 16 pixels
    assert info["icon800.32"].endswith("loaded")
    assert run_setup(prefix, setup).code == 0
