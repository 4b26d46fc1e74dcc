"""Running the setup program under Wine for the end-to-end tests.

Wine: where the kernel runs 32-bit code, wine32 runs the PE32 product
(dist/kestra-setup.exe); elsewhere wine64 runs its x86_64 twin
(dist/win64/kestra-setup.exe), which every package is then built on.

Prefixes: one template per wine version and architecture, booted once
(~13 s) and kept under build/wine-work between runs; every test gets a
clone of it. A clone copies what Wine or a test may write (registry files,
ini files, user folders: ~16 MB) and hard-links the read-only bulk, the
system DLLs and programs (~680 MB): 0.05 s per clone, where `cp -a` took
2.2 s and wrote 700 MB. A test that must overwrite one of those shared
files calls Prefix.unshare() first; writing one in place is caught when
the test ends.

Sessions: every Prefix runs its own wineserver, kept until kill() or
restart(), so "same session" and "after a restart" are exact: the first
process of a new session runs the boot step (pending renames, RunOnce), as
after a restart of Windows. A test's prefix comes with its session already
booted.
"""

from __future__ import annotations

import fcntl
import itertools
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import zlib
from concurrent.futures import Future, ThreadPoolExecutor
from dataclasses import dataclass, field
from functools import lru_cache
from pathlib import Path
from typing import Callable, NamedTuple, TypeVar

ROOT = Path(__file__).resolve().parents[2]
DIST = ROOT / "dist"
WORK = Path(os.environ.get("KESTRA_WINE_WORK", ROOT / "build" / "wine-work"))

# Bump when the template recipe below changes: cached templates are rebuilt.
TEMPLATE_RECIPE = 2
TEMPLATE_DONE = ".kestra-template-complete"
# Files under drive_c/windows that Wine only reads: hard-linked into clones.
SHARED_SUFFIXES = {".dll", ".exe", ".drv", ".sys", ".acm", ".cpl", ".ocx", ".ax", ".tlb", ".nls", ".ds", ".mui"}
# Variables of the caller that must not reach Wine.
FOREIGN_ENV = ("DISPLAY", "WAYLAND_DISPLAY", "WINEPREFIX", "WINEARCH", "WINEDEBUG", "WINEDLLOVERRIDES",
               "WINELOADER", "WINESERVER", "RUNEXIT_COMMAND")
DLL_OVERRIDES = "winemenubuilder.exe=d"


class WineError(AssertionError):
    """A Wine call failed or overran its time."""


T = TypeVar("T")


def wait_until(probe: Callable[[], T], timeout: float, *, done: Callable[[T], object] = bool,
               interval: float = 0.05, fail: str | Callable[[T], str] | None = None) -> T:
    """Calls PROBE every INTERVAL seconds until DONE(its value) holds (by
    default: until the value is true) and returns that value. PROBE runs at
    least once, the last time after TIMEOUT seconds have passed; when that
    value is not done either, raises AssertionError(FAIL) if FAIL is given (a
    text, or a function of the last value that makes one), else returns the
    last value for the caller to judge."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if done(value):
            return value
        if time.monotonic() > deadline:
            if fail is None:
                return value
            raise AssertionError(fail(value) if callable(fail) else fail)
        time.sleep(interval)


@dataclass(frozen=True)
class WineHost:
    arch: str  # "win32" or "win64"
    loader: Path
    server: Path
    stub: Path  # the setup program every package is built on
    tools: Path  # runexit.exe, uidriver.exe, ... for this architecture
    version: str

    def describe(self) -> str:
        product = "PE32 product" if self.arch == "win32" else "x86_64 twin of the product"
        return f"wine: {self.arch} ({self.version}, {self.loader}), setup program {self.stub.relative_to(ROOT)} ({product})"


def _version_of(loader: Path) -> str | None:
    try:
        r = subprocess.run([str(loader), "--version"], capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return r.stdout.strip() if r.returncode == 0 and r.stdout.strip() else None


@lru_cache(maxsize=None)
def wine_host() -> WineHost | None:
    """The Wine to run the tests with, or None when there is none."""
    lib = Path("/usr/lib/wine")
    version = _version_of(lib / "wine")
    if version:
        server = lib / "wineserver32"
        return WineHost("win32", lib / "wine", server if server.exists() else Path(shutil.which("wineserver") or server),
                        DIST / "kestra-setup.exe", DIST / "tools" / "win32", version)
    version = _version_of(lib / "wine64")
    if version:
        server = lib / "wineserver64"
        return WineHost("win64", lib / "wine64", server if server.exists() else Path(shutil.which("wineserver") or server),
                        DIST / "win64" / "kestra-setup.exe", DIST / "tools" / "win64", version)
    return None


def base_env(host: WineHost, prefix: Path, home: Path, display: str | None = None) -> dict[str, str]:
    env = {k: v for k, v in os.environ.items() if k not in FOREIGN_ENV}
    env.update(HOME=str(home), WINEPREFIX=str(prefix), WINEARCH=host.arch, WINEDEBUG="-all",
               WINEDLLOVERRIDES=DLL_OVERRIDES, WINESERVER=str(host.server))
    if display:
        env["DISPLAY"] = display
    return env


def _run(argv, env, timeout, what) -> subprocess.CompletedProcess:
    """Runs a command in a process group of its own, killed whole on timeout.
    Output goes through files, not pipes: Wine leaves helper processes (the
    wineserver, services) behind that would hold a pipe open."""
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        p = subprocess.Popen([str(a) for a in argv], env=env, start_new_session=True, text=True,
                             stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        try:
            p.wait(timeout=timeout)
            overran = False
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            overran = True
        out.seek(0)
        err.seek(0)
        result = subprocess.CompletedProcess(p.args, p.returncode, out.read(), err.read())
    if overran:
        raise WineError(f"{what}: no end after {timeout} s\n{result.stdout[-2000:]}{result.stderr[-2000:]}")
    return result


def prefix_processes(prefix: Path) -> list[tuple[int, bool]]:
    """(pid, is the wineserver) of every live process of a prefix: those
    whose environment names it."""
    found = []
    marker = f"WINEPREFIX={prefix}".encode()
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit():
            continue
        try:
            with open(f"/proc/{entry.name}/environ", "rb") as f:
                if marker not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry.name}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue  # gone, or another user's
        if stat[stat.rindex(b")") + 2:][:1] == b"Z":
            continue  # a zombie waits for its parent only
        found.append((int(entry.name), b"(wineserver" in stat))
    return found


def end_processes(prefix: Path, save: bool) -> None:
    """Ends every process of a prefix, the wineserver last: with SIGTERM it
    saves the registry first (save), with SIGKILL it does not.
    `wineserver -k` does the same in 0.75 s; this takes 0.05 s."""
    def signal_all(sig: int, servers: bool) -> None:
        def signal_left() -> list[int]:
            left = [pid for pid, server in prefix_processes(prefix) if server == servers]
            for pid in left:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            return left

        wait_until(signal_left, 10, done=lambda left: not left, interval=0.02)  # at 10 s: go on regardless

    signal_all(signal.SIGKILL, servers=False)
    if save:
        signal_all(signal.SIGTERM, servers=True)
    signal_all(signal.SIGKILL, servers=True)


# ---------------------------------------------------------------- templates

def _tree_stamp(path: Path) -> tuple[int, int]:
    st = path.stat()
    return st.st_size, st.st_mtime_ns


class Template:
    """A booted prefix that clones are made from; never run by Wine again."""

    def __init__(self, host: WineHost, work: Path, home: Path):
        self.host = host
        self.work = work
        self.home = home
        wine_inf = Path("/usr/share/wine/wine.inf")
        stamp = int(wine_inf.stat().st_mtime) if wine_inf.exists() else 0
        version = re.sub(r"[^A-Za-z0-9.~+-]+", "_", host.version)
        self.path = work / f"template-{host.arch}-{version}-{stamp}-r{TEMPLATE_RECIPE}"
        self.build_seconds: float | None = None  # None: reused from an earlier run
        self.shared: dict[str, tuple[int, int]] = {}  # hard-linked files: size, mtime
        self.damaged = False

    def ensure(self) -> None:
        self.work.mkdir(parents=True, exist_ok=True)
        with open(self.work / f"{self.path.name}.lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)  # another run may be building it
            if self.damaged or not (self.path / TEMPLATE_DONE).exists():
                start = time.monotonic()
                self._build()
                self.build_seconds = time.monotonic() - start
                self.damaged = False
        self._remove_stale()
        self.shared = {}
        for dirpath, _, files in os.walk(self.path / "drive_c" / "windows"):
            for name in files:
                full = Path(dirpath, name)
                if full.suffix.lower() in SHARED_SUFFIXES and not full.is_symlink():
                    self.shared[str(full.relative_to(self.path))] = _tree_stamp(full)

    def _remove_stale(self) -> None:
        """Templates of an earlier wine or recipe (~700 MB each)."""
        for other in self.work.glob("template-*"):
            if other == self.path or not other.is_dir():
                continue
            with open(self.work / f"{other.name}.lock", "w") as lock:
                try:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    continue  # being built by another run
                shutil.rmtree(other, ignore_errors=True)
            (self.work / f"{other.name}.lock").unlink(missing_ok=True)

    def _build(self) -> None:
        shutil.rmtree(self.path, ignore_errors=True)
        env = base_env(self.host, self.path, self.home)
        h = self.host
        _run([h.loader, "wineboot", "--init"], env, 900, "wineboot --init")
        _run([h.server, "-w"], env, 300, "wineserver -w")
        # a new prefix links the user's Desktop, Documents, ... to $HOME
        for link in (self.path / "drive_c" / "users").glob("*/*"):
            if link.is_symlink():
                link.unlink()
                link.mkdir()
        settings = [
            # without a window manager every hide of a managed window costs ~2 s
            (r"HKCU\Software\Wine\X11 Driver", "Managed", "REG_SZ", "N"),
            # a crash prints its backtrace instead of waiting in a dialog
            (r"HKCU\Software\Wine\WineDbg", "ShowCrashDialog", "REG_DWORD", "0"),
        ]
        for key, value, kind, data in settings:
            r = _run([h.loader, "reg", "add", key, "/v", value, "/t", kind, "/d", data, "/f"], env, 120, "reg add")
            if r.returncode != 0:
                raise WineError(f"template: reg add {key} {value} failed: {r.stdout}{r.stderr}")
        _run([h.server, "-w"], env, 300, "wineserver -w")
        if not (self.path / "system.reg").exists():
            raise WineError(f"template: wineboot made no prefix in {self.path}")
        (self.path / TEMPLATE_DONE).write_text(f"{h.version} {h.arch}\n")

    def clone(self, dest: Path) -> None:
        if self.damaged:
            self.ensure()
        src = self.path
        for dirpath, dirnames, files in os.walk(src):
            rel = Path(dirpath).relative_to(src)
            out = dest / rel
            out.mkdir(parents=True, exist_ok=True)
            for name in dirnames + files:
                s = Path(dirpath, name)
                if s.is_symlink():
                    os.symlink(os.readlink(s), out / name)
                    if name in dirnames:
                        dirnames.remove(name)  # not walked into
            for name in files:
                s = Path(dirpath, name)
                if s.is_symlink() or name == TEMPLATE_DONE:
                    continue
                if str(rel / name) in self.shared:
                    os.link(s, out / name)
                else:
                    shutil.copy2(s, out / name)

    def changed_shared_files(self, clone: Path) -> list[str]:
        """Shared files whose contents a test changed (in the template too)."""
        changed = []
        for rel, stamp in self.shared.items():
            f = clone / rel
            try:
                st = f.stat()
            except FileNotFoundError:
                continue  # deleting a link leaves the template alone
            if st.st_nlink > 1 and (st.st_size, st.st_mtime_ns) != stamp:
                changed.append(rel)
        return changed


# ---------------------------------------------------------------- prefixes

class Prefix:
    """A Wine prefix of one test, with its own wineserver."""

    def __init__(self, template: Template, path: Path, home: Path, display: str | None):
        self.template = template
        self.host = template.host
        self.path = path
        self.drive_c = path / "drive_c"
        self.display = display
        self.env = base_env(self.host, path, home, display)
        self.session = False  # our wineserver is running

    # paths
    def win_path(self, host_path: Path | str) -> str:
        """The Windows path of a host file: C:\\... inside the prefix, Z:\\... elsewhere."""
        p = Path(host_path).resolve()
        try:
            rel = p.relative_to(self.drive_c.resolve())
        except ValueError:
            return "Z:" + str(p).replace("/", "\\")
        return "C:\\" + "\\".join(rel.parts)

    def host_path(self, win_path: str) -> Path:
        """The host path of C:\\... (case as written; Wine itself ignores case)."""
        if not re.match(r"^[cC]:\\", win_path):
            raise ValueError(f"not on drive C: {win_path}")
        return self.drive_c.joinpath(*[p for p in win_path[3:].split("\\") if p])

    def put(self, host_file: Path, win_path: str) -> str:
        """Copies a host file into the prefix; returns its Windows path."""
        dest = self.host_path(win_path)
        dest.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(host_file, dest)
        return win_path

    def tool(self, name: str) -> Path:
        path = self.host.tools / name
        if not path.exists():
            raise WineError(f"{path} missing: run scripts/build.sh")
        return path

    def unshare(self, win_path: str) -> None:
        """Gives this prefix its own copy of a file shared with the template."""
        f = self.host_path(win_path)
        if f.exists() and f.stat().st_nlink > 1:
            tmp = f.with_name(f.name + ".unshare")
            shutil.copy2(f, tmp)
            os.replace(tmp, f)

    # sessions
    def _start_session(self) -> None:
        if not self.session:
            # persistent for ten minutes after the last process: ended by kill()
            _run([self.host.server, "-p600"], self.env, 60, "wineserver -p")
            self.session = True

    def kill(self, save: bool = True) -> None:
        """Ends the session, as a power cut would, but with the registry
        saved (save=False: not even that). The next Wine call starts a new
        session, which boots."""
        end_processes(self.path, save)
        self.session = False

    def restart(self, timeout: float = 120) -> list[str]:
        """A restart of Windows: a new session and its boot step. Returns the
        debug lines of the programs the boot step ran (RunOnce)."""
        self.kill()
        r = self.wine("wineboot", "-r", timeout=timeout, debug=True)
        return parse_debug_lines(r.stderr)

    def wine(self, *args, timeout: float = 60, env: dict | None = None, debug: bool = False,
             boot: bool = True) -> subprocess.CompletedProcess:
        """Runs `wine ARGS...` in this prefix's session. debug: debug output of
        OutputDebugString on stderr; boot=False: if this starts the session,
        its boot step (a restart's effects) is left out."""
        self._start_session()
        e = dict(self.env, **(env or {}))
        if debug:
            e["WINEDEBUG"] = "-all,+debugstr"
        if not boot:
            e["WINEDLLOVERRIDES"] = e["WINEDLLOVERRIDES"] + ";wineboot.exe=d"
        try:
            return _run([self.host.loader, *args], e, timeout, f"wine {' '.join(map(str, args))}")
        except WineError:
            self.kill()
            raise

    def popen(self, *args, env: dict | None = None, debug: bool = False, stdout=None, stderr=None,
              cwd: Path | None = None) -> subprocess.Popen:
        """cwd: a host folder, the program's current folder (C:\\... when it lies in drive_c)."""
        self._start_session()
        e = dict(self.env, **(env or {}))
        if debug:
            e["WINEDEBUG"] = "-all,+debugstr"
        return subprocess.Popen([str(self.host.loader), *map(str, args)], env=e, start_new_session=True,
                                stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr, cwd=cwd)


class PrefixPool:
    """Hands out fresh prefixes whose session has already booted: while one
    test runs, the next prefix is cloned and booted in the background, and
    the used one is thrown away there too. A boot costs ~1 s; on two cores
    this took a run of 56 scenarios from 98 s to 79 s
    (KESTRA_WINE_PREFETCH=0 turns it off)."""

    def __init__(self, template: Template, home: Path, display: str | None, clones: Path):
        self.template = template
        self.home = home
        self.display = display
        self.clones = clones
        self.prefetch = os.environ.get("KESTRA_WINE_PREFETCH", "1") != "0"
        self._numbers = itertools.count(1)
        self._worker = ThreadPoolExecutor(max_workers=1)
        self._ready: Future | None = None

    def _prepare(self) -> Prefix:
        path = self.clones / f"{os.getpid()}-{next(self._numbers)}"
        shutil.rmtree(path, ignore_errors=True)
        self.template.clone(path)
        prefix = Prefix(self.template, path, self.home, self.display)
        prefix.wine("cmd.exe", "/c", "exit", timeout=300)  # the first process runs the boot step
        return prefix

    @staticmethod
    def _discard(prefix: Prefix) -> None:
        prefix.kill(save=False)
        shutil.rmtree(prefix.path, ignore_errors=True)

    def _drop_ready(self) -> None:
        ready, self._ready = self._ready, None
        if ready:
            try:
                self._discard(ready.result())
            except Exception:
                pass

    def take(self) -> Prefix:
        ready, self._ready = self._ready, None
        prefix = ready.result() if ready else self._prepare()
        if self.prefetch:
            self._ready = self._worker.submit(self._prepare)
        return prefix

    def give_back(self, prefix: Prefix) -> list[str]:
        """Discards PREFIX; returns the files shared with the template that
        the test changed (the template is then rebuilt)."""
        prefix.kill(save=False)
        changed = self.template.changed_shared_files(prefix.path)
        if changed:
            self.template.damaged = True
            (self.template.path / TEMPLATE_DONE).unlink(missing_ok=True)
            self._drop_ready()  # cloned from the same damaged files
        self._worker.submit(self._discard, prefix)
        return changed

    def close(self) -> None:
        self._drop_ready()
        self._worker.shutdown(wait=True)


# ---------------------------------------------------------------- setup runs

_DEBUG_LINE = re.compile(r'^(?:[0-9a-f]+:)*warn:debugstr:OutputDebugStringA "(.*)"(\.\.\.)?$')
_ESCAPE = re.compile(r'\\(x[0-9a-fA-F]{2}|.)')


def _unescape(text: str) -> str:
    def one(m: re.Match) -> str:
        c = m.group(1)
        if c[0] == "x":
            return bytes([int(c[1:], 16)]).decode("cp1252", errors="replace")
        return {"n": "\n", "r": "\r", "t": "\t"}.get(c, c)
    return _ESCAPE.sub(one, text)


def parse_debug_lines(stderr: str) -> list[str]:
    """The OutputDebugStringA texts in Wine's +debugstr output. Wine cuts
    long texts (about 290 characters when escaped); those end in
    ' [cut by Wine]'."""
    lines = []
    for raw in stderr.splitlines():
        m = _DEBUG_LINE.match(raw)
        if m:
            lines.append(_unescape(m.group(1)) + (" [cut by Wine]" if m.group(2) else ""))
    return lines


class SetupResult(NamedTuple):
    code: int  # the exit code as the signed 32-bit number Windows gives
    lines: list[str]  # the setup program's debug lines, in order

    def value(self, label: str) -> str:
        """The rest of the one debug line that starts with LABEL."""
        found = [line[len(label):] for line in self.lines if line.startswith(label)]
        if len(found) != 1:
            raise AssertionError(f"expected one debug line starting {label!r}, got {self.lines}")
        return found[0]


class RunningSetup:
    """A setup program started under runexit.exe; wait() for its end."""

    def __init__(self, prefix: Prefix, command: str, env: dict | None = None, cwd: Path | None = None):
        self.prefix = prefix
        self.command = command
        self._env = dict(env or {}, RUNEXIT_COMMAND=command)
        self._cwd = cwd
        self._start()

    def _start(self) -> None:
        self.out = tempfile.TemporaryFile("w+")
        self.err = tempfile.TemporaryFile("w+")
        self.proc = self.prefix.popen(self.prefix.tool("runexit.exe"), env=self._env, debug=True,
                                      stdout=self.out, stderr=self.err, cwd=self._cwd)

    def wait(self, timeout: float = 60) -> SetupResult:
        """Under load, Wine has now and then ended runexit with no output at
        all, not even the setup program's first debug line: such a run never
        reached the setup program and is made once more (as run_uidriver
        does)."""
        result = self._wait(timeout)
        if result is None:
            self._start()
            result = self._wait(timeout)
            if result is None:
                raise WineError(f"runexit ended twice with no output at all for {self.command} "
                                f"(exit status {self.proc.returncode})")
        return result

    def _wait(self, timeout: float) -> SetupResult | None:
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            box = wait_message(self.prefix, 0.5)
            self.prefix.kill()
            self.proc.wait()
            held = f"; it shows a message box: {box}" if box else ""
            raise WineError(f"{self.command}: no end after {timeout} s{held}\n{self._read(self.err)[-3000:]}") from None
        out, err = self._read(self.out), self._read(self.err)
        self.out.close()
        self.err.close()
        if out == "" and err == "":
            return None
        m = re.search(r"^exit (-?\d+)$", out, re.M)
        if not m:
            raise WineError(f"runexit gave no exit code for {self.command}:\n{out}\n{err[-3000:]}")
        code = int(m.group(1))
        if 0xC0000000 <= code & 0xFFFFFFFF < 0xD0000000:  # an exception status: the program crashed
            raise WineError(f"{self.command} crashed: exception 0x{code & 0xFFFFFFFF:08X}\n{err[-3000:]}")
        return SetupResult(code, parse_debug_lines(err))

    @staticmethod
    def _read(f) -> str:
        """What was written to F so far. The running programs share the
        file's offset with us: a seek here, while they write, would make
        their next lines overwrite earlier ones, so read with pread."""
        fd = f.fileno()
        text = os.pread(fd, os.fstat(fd).st_size, 0).decode(errors="replace")
        return text.replace("\r\n", "\n").replace("\r", "\n")  # as a text-mode read gives it


def start_setup(prefix: Prefix, exe: Path | str, *args: str, env: dict | None = None,
                cwd: Path | None = None) -> RunningSetup:
    """Starts EXE (a host path, or a Windows path as a str) with ARGS written
    into its command line as they stand, joined by blanks; ENV: variables
    added to the prefix's, CWD: the current folder (see Prefix.popen)."""
    win = prefix.win_path(exe) if isinstance(exe, Path) else exe
    return RunningSetup(prefix, " ".join([f'"{win}"', *args]), env, cwd)


def run_setup(prefix: Prefix, exe: Path | str, *args: str, timeout: float = 60, env: dict | None = None,
              cwd: Path | None = None) -> SetupResult:
    """Runs EXE to its end: (exit code, debug lines)."""
    return start_setup(prefix, exe, *args, env=env, cwd=cwd).wait(timeout)


# ---------------------------------------------------------------- windows

@dataclass
class MessageBox:
    caption: str
    text: str
    icon: str  # information, warning, error, question, none, other
    buttons: list[str] = field(default_factory=list)
    pressed: str | None = None


def _unescape_ui(text: str) -> str:
    return re.sub(r"\\(.)", lambda m: {"r": "\r", "n": "\n"}.get(m.group(1), m.group(1)), text)


def run_uidriver(prefix: Prefix, *args: str, timeout: float) -> subprocess.CompletedProcess:
    """uidriver.exe ARGS. Every way through uidriver prints a line before it
    ends (its output is unbuffered); under load, Wine has now and then ended
    a run with exit code 1 and no output at all, and such a run is made
    once more."""
    r = prefix.wine(prefix.tool("uidriver.exe"), *args, timeout=timeout + 60)
    if r.returncode == 1 and r.stdout == "":
        r = prefix.wine(prefix.tool("uidriver.exe"), *args, timeout=timeout + 60)
    return r


def _drive_message(prefix: Prefix, timeout: float, *answer: str) -> MessageBox | None:
    command = ["answer-message", str(int(timeout * 1000)), *answer] if answer else ["wait-message", str(int(timeout * 1000))]
    r = run_uidriver(prefix, *command, timeout=timeout)
    if r.returncode == 1:
        return None
    fields: dict[str, str] = {}
    for line in r.stdout.splitlines():
        key, _, rest = line.partition(" ")
        fields[key] = rest
    if r.returncode != 0:
        raise WineError(f"uidriver {' '.join(command)}: exit {r.returncode}\n{r.stdout}{r.stderr}")
    return MessageBox(_unescape_ui(fields.get("caption", "")), _unescape_ui(fields.get("text", "")),
                      fields.get("icon", ""), fields.get("buttons", "").split(), fields.get("pressed"))


def wait_message(prefix: Prefix, timeout: float = 10) -> MessageBox | None:
    """The first message box shown within TIMEOUT seconds (left open), or None."""
    return _drive_message(prefix, timeout)


def answer_message(prefix: Prefix, button: str, timeout: float = 10) -> MessageBox | None:
    """Waits for a message box, presses BUTTON (ok, cancel, yes, no, ...) and
    waits for it to close; None when no box came within TIMEOUT seconds."""
    return _drive_message(prefix, timeout, button)


# ---------------------------------------------------------------- registry

def reg_add(prefix: Prefix, key: str, value: str | None, data: str, kind: str = "REG_SZ") -> None:
    """Sets a value (None: the key's default value) with `wine reg add`."""
    name = ["/ve"] if value is None else ["/v", value]
    r = prefix.wine("reg", "add", key, *name, "/t", kind, "/d", data, "/f")
    if r.returncode != 0:
        raise WineError(f"reg add {key} {value}: {r.stdout}{r.stderr}")


def reg_query(prefix: Prefix, key: str, value: str | None) -> str | None:
    """A value's data as `wine reg query` shows it, or None when it is absent.
    Never a restart: a session started for the query skips the boot step
    and is ended again."""
    fresh = not prefix.session
    name = ["/ve"] if value is None else ["/v", value]
    r = prefix.wine("reg", "query", key, *name, boot=False)
    if fresh:
        prefix.kill()  # a session without its boot step must not serve later calls
    if r.returncode != 0:
        return None
    for line in r.stdout.splitlines():
        parts = re.split(r" {4}", line.strip(), maxsplit=2)
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            return parts[2] if len(parts) == 3 else ""
    return None


# ---------------------------------------------------------------- packages

def toml_string(text: str) -> str:
    """TEXT as a TOML basic string."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def package_toml(name: str, files=(), *, silent: bool = True, install_dir: str | None = None, keys: str = "",
                 rest: str = "") -> str:
    r"""A package description: the [package] table of package NAME (silent
    unless told otherwise; INSTALL_DIR a Windows path as it stands; KEYS
    further lines of the table), a [[file]] table for each of FILES (a source
    name, or (source name, further lines of its table)), then REST: more
    tables, as TOML text.

        package_toml("App", ["app.txt", ("tool.exe", 'run = { when = "launch" }')],
                     install_dir=r"#Program Files#\App")
    """
    lines = ["[package]", f"name = {toml_string(name)}"]
    if silent:
        lines.append("silent = true")
    if install_dir is not None:
        lines.append(f"install_dir = {toml_string(install_dir)}")
    if keys.strip():
        lines.append(keys.strip("\n"))
    for file in files:
        source, more = (file, "") if isinstance(file, str) else file
        lines += ["", "[[file]]", f"source = {toml_string(source)}"]
        if more.strip():
            lines.append(more.strip("\n"))
    return "\n".join(lines) + "\n" + rest


def build_package(tmp_path: Path, toml_text: str, files: dict[str, bytes | str] | None = None,
                  name: str = "setup.exe") -> Path:
    """Writes a package description and its files into TMP_PATH/pkg and builds
    it with dist/kestra on the setup program Wine runs here; returns the
    setup file."""
    host = wine_host()
    stub = host.stub if host else DIST / "kestra-setup.exe"
    src = tmp_path / "pkg"
    src.mkdir(parents=True, exist_ok=True)
    for rel, content in (files or {}).items():
        f = src / rel
        f.parent.mkdir(parents=True, exist_ok=True)
        f.write_bytes(content.encode() if isinstance(content, str) else content)
    desc = src / "package.toml"
    desc.write_text(toml_text)
    out = tmp_path / name
    r = subprocess.run([str(DIST / "kestra"), "build", str(desc), "-o", str(out), "--stub", str(stub), "-q"],
                       capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        raise AssertionError(f"kestra build failed:\n{r.stderr}")
    return out


def edit_chunk(setup_file: Path, kind: str, edit) -> None:
    """Rewrites the first chunk of KIND (as `kestra inspect` names it) as a
    setup file from another tool might have it: the payload is unpacked,
    EDIT(bytearray) changes it in place, and it is packed again (when it
    was) behind a header with its new size."""
    data = bytearray(setup_file.read_bytes())
    at = next(c["offset"] for c in inspect_package(setup_file)["chunks"] if c["kind"] == kind)
    kind_value, flags, size = struct.unpack_from("<HHI", data, at)
    payload = data[at + 8:at + 8 + size]
    body = bytearray(zlib.decompress(payload[5:]) if flags & 1 else payload)  # behind u32 size and u8 method
    edit(body)
    payload = struct.pack("<IB", len(body), 1) + zlib.compress(bytes(body), 9) if flags & 1 else bytes(body)
    data[at:at + 8 + size] = struct.pack("<HHI", kind_value, flags, len(payload)) + payload
    setup_file.write_bytes(bytes(data))


def inspect_package(setup_file: Path) -> dict:
    """`kestra inspect --json` of a setup file (damaged ones too)."""
    r = subprocess.run([str(DIST / "kestra"), "inspect", str(setup_file), "--json"], capture_output=True,
                       text=True, timeout=120)
    if r.returncode == 2:
        raise AssertionError(f"kestra inspect failed:\n{r.stderr}")
    return json.loads(r.stdout)
