"""Fixtures of the Wine tests: the host's Wine, the prefix template, one
prefix per test, and one X server of the run's own that every prefix's
session uses, so that a window a program opens can be seen and answered.

    def test_something(prefix, tmp_path):
    def test_with_windows(prefix, xvfb, tmp_path):     # skipped without Xvfb

Helpers live in harness.py (run_setup, build_package, package_toml, reg_add,
wait_until, ...).
"""

from __future__ import annotations

import ctypes
import os
import select
import signal
import shutil
import subprocess

import pytest

from harness import DIST, WORK, PrefixPool, Template, end_processes, wait_until, wine_host


def _say(config, text: str) -> None:
    reporter = config.pluginmanager.get_plugin("terminalreporter")
    capture = config.pluginmanager.get_plugin("capturemanager")
    if reporter and capture:
        with capture.global_and_fixture_disabled():  # shown in the middle of a run too
            reporter.write_line(text)
    elif reporter:
        reporter.write_line(text)


def pytest_sessionstart(session):
    host = wine_host()
    _say(session.config, host.describe() if host else "wine: not found, the Wine tests are skipped")


def _pid_alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def _remove_leftovers() -> None:
    """Prefixes and homes of earlier runs that died before cleaning up."""
    for path in list((WORK / "clones").glob("*")) + list(WORK.glob("home-*")):
        owner = path.name.split("-")[1] if path.name.startswith("home-") else path.name.split("-")[0]
        if owner.isdigit() and not _pid_alive(int(owner)):
            end_processes(path, save=False)
            shutil.rmtree(path, ignore_errors=True)


@pytest.fixture(scope="session")
def wine():
    """The Wine these tests run with; skips them all when there is none."""
    host = wine_host()
    if host is None:
        pytest.skip("Wine is not installed")
    missing = [p for p in (DIST / "kestra", host.stub, host.tools / "runexit.exe", host.tools / "uidriver.exe")
               if not p.exists()]
    if missing:
        pytest.fail(f"not built: {', '.join(map(str, missing))}; run scripts/build.sh", pytrace=False)
    return host


@pytest.fixture(scope="session")
def wine_home(wine):
    """HOME of this run's Wine processes, so nothing lands in the real one."""
    WORK.mkdir(parents=True, exist_ok=True)
    _remove_leftovers()
    home = WORK / f"home-{os.getpid()}"
    home.mkdir(exist_ok=True)
    yield home
    shutil.rmtree(home, ignore_errors=True)


@pytest.fixture(scope="session")
def wine_template(request, wine, wine_home):
    template = Template(wine, WORK, wine_home)
    template.ensure()
    if template.build_seconds is None:
        _say(request.config, f"wine: prefix template {template.path.name} reused")
    else:
        _say(request.config, f"wine: prefix template {template.path.name} built in {template.build_seconds:.1f} s")
    return template


def _end_with_parent() -> None:
    """In the child: SIGTERM when this test run dies, even by SIGKILL."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


@pytest.fixture(scope="session")
def wine_display(wine):
    """An X server of this run's own (display number picked by Xvfb), shared
    by every prefix: sessions boot ahead of their tests, before anyone knows
    whether a test opens windows. None without Xvfb."""
    exe = shutil.which("Xvfb")
    if not exe:
        yield None
        return
    read_end, write_end = os.pipe()
    proc = subprocess.Popen([exe, "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            preexec_fn=_end_with_parent)
    os.close(write_end)
    number = bytearray()

    def line_read() -> bool:
        """The display number's whole line has come, or the pipe has closed."""
        ready, _, _ = select.select([read_end], [], [], 1)
        if not ready:
            return False
        chunk = os.read(read_end, 16)
        number.extend(chunk)
        return not chunk or number.endswith(b"\n")

    wait_until(line_read, 30, interval=0)  # no number by then: Xvfb did not start
    os.close(read_end)
    if not number.strip().isdigit():
        proc.kill()
        proc.wait()
        pytest.fail("Xvfb did not start", pytrace=False)
    yield f":{number.strip().decode()}"
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


@pytest.fixture
def xvfb(wine_display):
    """The X display, for tests whose program may open a window (skipped
    without Xvfb: without a display such a program may not show, or block)."""
    if not wine_display:
        pytest.skip("Xvfb is not installed")
    return wine_display


@pytest.fixture(scope="session")
def prefix_pool(wine_template, wine_home, wine_display):
    pool = PrefixPool(wine_template, wine_home, wine_display, WORK / "clones")
    yield pool
    pool.close()


@pytest.fixture
def prefix(prefix_pool):
    """A fresh prefix cloned from the template, its session already booted."""
    p = prefix_pool.take()
    yield p
    changed = prefix_pool.give_back(p)
    if changed:
        pytest.fail("the test wrote into files shared with the prefix template (call prefix.unshare() first): "
                    + ", ".join(changed), pytrace=False)
