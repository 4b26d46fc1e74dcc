"""Download volumes under Wine: items whose data a local HTTP server (or a
"file://" path) provides, fetched once into the run's own temporary folder,
checked against the digests the setup file lists, and the failures that
must end the installation with 16 naming the address. Data volumes beside
the setup file are checked the same way (18)."""

from __future__ import annotations

import os
import socket
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import pytest

from harness import answer_message, build_package, package_toml, run_setup
from test_relaunch import temp_folder
from test_transfer import noise, volume_package
from wizard_driver import CANCEL, FINISH, PERCENT, PROGRESS, SUBTITLE, TEXT, Wizard

FOLDER = "C:\\Fetched"
FILES = {"big.bin": noise(7, 40_000), "small.txt": "downloaded text\n", "local.txt": "kept in the setup file\n"}
WITHOUT_WININET = {"WINEDLLOVERRIDES": "winemenubuilder.exe=d;wininet=d"}


class VolumeServer:
    """Serves the files of ROOT over HTTP on 127.0.0.1; `modes` makes one
    path misbehave: "cut" (half its bytes, then the connection closes),
    "slow" (small pieces with pauses). Every request's path is recorded."""

    def __init__(self, root: Path):
        self.root, self.requests, self.modes = root, [], {}
        server = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append(self.path)
                file = server.root / self.path.lstrip("/")
                if not file.is_file():
                    self.send_error(404)
                    return
                data, mode = file.read_bytes(), server.modes.get(self.path)
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                if mode == "cut":
                    self.wfile.write(data[:len(data) // 2])
                    self.wfile.flush()
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                elif mode == "slow":
                    try:
                        for at in range(0, len(data), 1024):
                            self.wfile.write(data[at:at + 1024])
                            self.wfile.flush()
                            time.sleep(0.1)
                    except (BrokenPipeError, ConnectionResetError):
                        pass  # the client stopped listening
                else:
                    self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}/pkg"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@pytest.fixture
def server(tmp_path):
    s = VolumeServer(tmp_path)
    yield s
    s.close()


def download_package(tmp_path: Path, base: str, *, silent: bool = True, keys: str = "") -> Path:
    """big.bin and small.txt downloaded from BASE1.bin and BASE2.bin,
    local.txt in the setup file."""
    toml = package_toml("Fetch", [("big.bin", "download = true"), ("small.txt", "download = true"), "local.txt"],
                        silent=silent, install_dir=FOLDER, keys=f'download_base = "{base}"\n{keys}')
    exe = build_package(tmp_path, toml, FILES)
    assert (tmp_path / "pkg1.bin").is_file() and (tmp_path / "pkg2.bin").is_file()
    return exe


def installed(prefix) -> dict[str, bytes]:
    root = prefix.host_path(FOLDER)
    return {p.name: p.read_bytes() for p in root.iterdir()} if root.exists() else {}


def expected() -> dict[str, bytes]:
    return {k: v.encode() if isinstance(v, str) else v for k, v in FILES.items()}


def no_download_folder(prefix) -> bool:
    return list(temp_folder(prefix).glob("zephtmp*")) == []


def test_volumes_are_fetched_once_and_installed(prefix, tmp_path, server):
    """The pre-download phase fetches each volume; the transfer loop finds it
    again in the run's folder; the folder is gone at the end."""
    exe = download_package(tmp_path, server.base)
    result = run_setup(prefix, exe)
    assert result.code == 0, result.lines
    assert installed(prefix) == expected()
    assert sorted(server.requests) == ["/pkg1.bin", "/pkg2.bin"]
    assert no_download_folder(prefix)


def closed_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.mark.parametrize("fault, args", [
    ("missing", ()),    # 404: its error page is no volume
    ("refused", ()),    # nothing listens at the address
    ("cut", ()),        # the connection ends half-way through the volume
    ("tampered", ()),   # other bytes of the same size: the digest differs
    ("tampered", ("/R",)),  # and /R, which accepts damaged files, does not accept that
])
def test_a_failed_download_ends_the_installation(prefix, tmp_path, server, fault, args):
    base = f"http://127.0.0.1:{closed_port()}/pkg" if fault == "refused" else server.base
    exe = download_package(tmp_path, base)
    volume = tmp_path / "pkg1.bin"
    if fault == "missing":
        volume.unlink()
    elif fault == "cut":
        server.modes["/pkg1.bin"] = "cut"
    elif fault == "tampered":
        data = bytearray(volume.read_bytes())
        data[len(data) // 2] ^= 0x55
        volume.write_bytes(bytes(data))
    result = run_setup(prefix, exe, *args)
    assert result.code == 16, result.lines
    assert result.value("kestra: error ") == f"16 {base}1.bin"
    assert installed(prefix) == {}, "nothing is installed before every download arrived"
    assert no_download_folder(prefix)


@pytest.mark.parametrize("wininet", [True, False])
def test_file_address_is_copied(prefix, tmp_path, wininet):
    """A "file://" base with forward slashes copies the volumes, also
    without WinINet."""
    exe = download_package(tmp_path, "file://C:/Volumes/pkg")
    volumes = prefix.host_path("C:\\Volumes")
    volumes.mkdir()
    for name in ("pkg1.bin", "pkg2.bin"):
        (volumes / name).write_bytes((tmp_path / name).read_bytes())
    result = run_setup(prefix, exe, env=None if wininet else WITHOUT_WININET)
    assert result.code == 0, result.lines
    assert installed(prefix) == expected()
    assert no_download_folder(prefix)


def test_without_wininet_http_fails(prefix, tmp_path, server):
    exe = download_package(tmp_path, server.base)
    result = run_setup(prefix, exe, env=WITHOUT_WININET)
    assert result.code == 16, result.lines
    assert result.value("kestra: error ") == f"16 {server.base}1.bin"
    assert server.requests == []


def test_progress_and_cancel_during_a_download(prefix, xvfb, tmp_path, server):
    """The bar moves while a slow volume arrives, under the downloading
    subtitle; Cancel stops the download with 16 and nothing is installed."""
    exe = download_package(tmp_path, server.base, silent=False, keys='pages = ["progress", "finish"]')
    server.modes["/pkg1.bin"] = "slow"
    prefix.host_path(FOLDER).mkdir()  # no question about making it
    wizard = Wizard.start(prefix, exe)
    wizard.expect(PROGRESS)
    s = wizard.until(lambda s: s[PERCENT].text not in ("", "0%"), timeout=20)
    assert s[SUBTITLE].text.startswith("Please wait while Setup downloads"), s[SUBTITLE].text
    assert server.requests == ["/pkg1.bin"], "still on the first volume"
    wizard.click(CANCEL)
    answer_message(prefix, "yes")
    answer_message(prefix, "ok")
    wizard.expect(FINISH)
    assert f"{server.base}1.bin" in wizard.snapshot()[TEXT].text, "the report names the address"
    wizard.click(CANCEL)
    result = wizard.end()
    assert result.code == 16, result.lines
    assert installed(prefix) == {}
    assert no_download_folder(prefix)


@pytest.mark.parametrize("args", [(), ("/R",)])
def test_tampered_data_volume_is_refused(prefix, tmp_path, args):
    """A data volume whose bytes differ from the digest the setup file lists
    (same size, so the old checks could not tell) fails with 18 naming it."""
    exe, files = volume_package(tmp_path)
    d01 = tmp_path / "setup.D01"
    data = bytearray(d01.read_bytes())
    data[-10] ^= 0x01
    d01.write_bytes(bytes(data))
    result = run_setup(prefix, exe, *args, timeout=30)
    assert result.code == 18, result.lines
    assert result.value("kestra: error ") == f"18 {prefix.win_path(d01)}"
    assert not prefix.host_path("C:\\Program Files\\Vol\\big.bin").exists()
