"""Signed setup files under Wine: a certificate made for the test signs
the setup file (and the uninstaller packed in it) through osslsigncode;
the signature verifies, and the setup program still finds its data, its
data volumes and its temporary copy on a signed file."""

from __future__ import annotations

import os
import shutil
import struct
import subprocess
from pathlib import Path

import pytest

from harness import DIST, build_package, inspect_package, package_toml, run_setup, wine_host
from test_relaunch import cdrom, run_to_the_end, temp_folder  # noqa: F401 (cdrom is a fixture)
from test_transfer import noise

OSSLSIGNCODE = "/usr/bin/osslsigncode"
PASSWORD = "correct horse"

pytestmark = pytest.mark.skipif(not Path(OSSLSIGNCODE).exists(), reason="osslsigncode is not installed")


@pytest.fixture(scope="module")
def certs(tmp_path_factory) -> Path:
    """A folder with a self-signed certificate and its key (cert.pem,
    key.pem) and both in a PKCS#12 file (cert.p12) locked with PASSWORD."""
    folder = tmp_path_factory.mktemp("certs")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Kestra Test",
                    "-days", "2", "-keyout", "key.pem", "-out", "cert.pem"], cwd=folder, check=True,
                   capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-in", "cert.pem", "-inkey", "key.pem", "-out", "cert.p12",
                    "-passout", "env:P12_PASSWORD"], cwd=folder, check=True, capture_output=True,
                   env={**os.environ, "P12_PASSWORD": PASSWORD})
    return folder


def verify(certs: Path, exe: Path) -> subprocess.CompletedProcess:
    return subprocess.run([OSSLSIGNCODE, "verify", "-CAfile", str(certs / "cert.pem"), "-in", str(exe)],
                          capture_output=True, text=True, timeout=60)


def assert_verifies(certs: Path, exe: Path) -> None:
    r = verify(certs, exe)
    assert r.returncode == 0, r.stdout + r.stderr
    assert "Signature verification: ok" in r.stdout and "Number of verified signatures: 1" in r.stdout, r.stdout


def sign_keys(certs: Path, pkcs12: bool = False) -> str:
    if pkcs12:
        return f'[sign]\npkcs12 = "{certs / "cert.p12"}"\npassword_env = "KESTRA_SIGN_PASSWORD"\n'
    return f'[sign]\ncertificate = "{certs / "cert.pem"}"\nkey = "{certs / "key.pem"}"\ndescription = "Signed"\n'


def certificate_table(exe: Path) -> tuple[int, int]:
    """(offset, size) of the certificate table the PE header names."""
    data = exe.read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    optional = pe + 24
    directory = optional + (144 if struct.unpack_from("<H", data, optional)[0] == 0x20B else 128)
    return struct.unpack_from("<II", data, directory)


FOLDER = "C:\\Program Files\\Signed"
FILES = {"app.txt": "application\n", "data.bin": noise(3, 40_000)}


def signed_package(tmp_path: Path, certs: Path, keys: str = "", pkcs12: bool = False) -> Path:
    toml = package_toml("Signed", ["app.txt", "data.bin"], keys=keys,
                        rest="\n[uninstaller]\n\n" + sign_keys(certs, pkcs12))
    return build_package(tmp_path, toml, FILES)


def assert_installed(prefix) -> None:
    root = prefix.host_path(FOLDER)
    for name, content in FILES.items():
        assert (root / name).read_bytes() == (content.encode() if isinstance(content, str) else content)


def test_a_signed_setup_file_verifies_installs_and_uninstalls(prefix, tmp_path, certs):
    """The signature sits behind the file data, where the setup program's
    size rule (file size at least the data's end) lets it be. The
    uninstaller packed in it is signed too; once installed, the start
    marker and EndMarker behind its signature (and later the log) make it
    a file whose certificate table is no longer at its end, which
    osslsigncode (as Windows) does not take: only the image up to the
    marker, the copy the uninstaller runs from to delete itself, still
    verifies."""
    exe = signed_package(tmp_path, certs)
    assert_verifies(certs, exe)
    offset, size = certificate_table(exe)
    assert offset + size == exe.stat().st_size
    end = inspect_package(exe)["endMarker"]
    data_end = end["dataStart"] + end["dataSize"]
    assert data_end <= offset < data_end + 8  # behind the file data, padded to 8 bytes with zeros
    assert exe.read_bytes()[data_end:offset] == bytes(offset - data_end)
    report = inspect_package(exe)
    assert report["problems"] == [], report["problems"]

    result = run_setup(prefix, exe)
    assert result.code == 0, result.lines
    assert_installed(prefix)

    uninstaller = prefix.host_path(f"{FOLDER}\\uninstall.exe")
    installed = uninstaller.read_bytes()
    marker = installed.find(b"\x77\x77\x67\x54\x29\x48")
    image = tmp_path / "image.exe"
    image.write_bytes(installed[:marker])
    assert_verifies(certs, image)
    offset, size = certificate_table(image)
    assert offset + size == marker
    r = verify(certs, uninstaller)
    assert r.returncode != 0
    assert "No signature found" in r.stdout + r.stderr, r.stdout + r.stderr

    saved = tmp_path / "uninstall.exe"
    shutil.copyfile(uninstaller, saved)
    result = run_setup(prefix, f"{FOLDER}\\uninstall.exe", "/S")
    assert result.code == 0, result.lines
    assert not (prefix.host_path(FOLDER) / "app.txt").exists()


def test_a_pkcs12_signed_package_with_volumes_installs(prefix, tmp_path, certs, monkeypatch):
    """Volumes stay unsigned beside the signed setup file: their digests,
    inside the setup file, are what the signature covers."""
    monkeypatch.setenv("KESTRA_SIGN_PASSWORD", PASSWORD)
    volume = wine_host().stub.stat().st_size + 30_000
    exe = signed_package(tmp_path, certs, keys=f"volume_size = {volume}", pkcs12=True)
    assert [v["file"] for v in inspect_package(exe)["volumes"]] == ["setup.D01"]
    assert_verifies(certs, exe)
    assert verify(certs, tmp_path / "setup.D01").returncode != 0
    result = run_setup(prefix, exe)
    assert result.code == 0, result.lines
    assert_installed(prefix)


def test_kestra_sign_signs_a_built_file_in_place(prefix, tmp_path, certs, monkeypatch):
    """Signing a signed file again replaces its signature."""
    exe = build_package(tmp_path, package_toml("Signed", ["app.txt", "data.bin"]), FILES)
    unsigned = exe.read_bytes()
    assert verify(certs, exe).returncode != 0
    monkeypatch.setenv("KESTRA_SIGN_PASSWORD", PASSWORD)
    for args in (["--certificate", str(certs / "cert.pem"), "--key", str(certs / "key.pem")],
                 ["--pkcs12", str(certs / "cert.p12"), "--password-env", "KESTRA_SIGN_PASSWORD"]):
        r = subprocess.run([str(DIST / "kestra"), "sign", str(exe), *args], capture_output=True, text=True,
                           timeout=60)
        assert r.returncode == 0, r.stderr
        assert PASSWORD not in r.stdout + r.stderr
        assert_verifies(certs, exe)
        signed = exe.read_bytes()
        changed = [i for i in range(len(unsigned)) if signed[i] != unsigned[i]]
        assert changed and max(changed) < 0x200, changed  # the PE header's checksum and certificate directory
    assert sorted(p.name for p in tmp_path.iterdir()) == ["pkg", "setup.exe"]
    result = run_setup(prefix, exe)
    assert result.code == 0, result.lines
    assert_installed(prefix)


@pytest.mark.parametrize("password, timestamp, says", [
    ("not " + PASSWORD, "", "Wrong password"),
    (PASSWORD, "http://127.0.0.1:1/", "timestamping failed"),
])
def test_a_failed_signing_leaves_nothing(tmp_path, certs, monkeypatch, password, timestamp, says):
    """osslsigncode's own words, without OpenSSL's noise; never the password."""
    monkeypatch.setenv("KESTRA_SIGN_PASSWORD", password)
    keys = f'timestamp = "{timestamp}"\n' if timestamp else ""
    toml = package_toml("Signed", ["app.txt"], rest=sign_keys(certs, pkcs12=True) + keys)
    with pytest.raises(AssertionError, match="osslsigncode could not sign") as failure:
        build_package(tmp_path, toml, FILES)
    assert says in str(failure.value)
    assert "DECODER routines" not in str(failure.value)
    assert PASSWORD not in str(failure.value)
    assert not (tmp_path / "setup.exe").exists()
    assert [p.name for p in tmp_path.iterdir()] == ["pkg"]


def test_a_signed_file_relaunches_from_a_cd(prefix, tmp_path, certs, cdrom):  # noqa: F811
    """The temporary copy ends at the data's start, without the file data
    and the signature behind them, and reads its package from the CD."""
    exe = signed_package(tmp_path, certs)
    setup = exe.read_bytes()
    data_start = inspect_package(exe)["endMarker"]["dataStart"]
    (cdrom / "setup.exe").write_bytes(setup)
    result = run_to_the_end(prefix, "D:\\setup.exe", processes=2)
    assert result.code == 0, result.lines
    assert result.lines.count("kestra: exit code 0") == 2
    copies = list(temp_folder(prefix).glob("_inst*/_inst.exe"))
    assert [c.read_bytes() for c in copies] == [setup[:data_start]]
    assert_installed(prefix)
