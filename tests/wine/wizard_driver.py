"""Driving a setup program's wizard from the Wine tests: reading its
controls, clicking and typing through uidriver.exe, following the pages it
opens through its debug lines, and reading the screen of the test X server.

    wizard = Wizard.start(prefix, exe)
    wizard.expect(WELCOME)            # the first page has opened
    wizard.next(DESTINATION)          # Next, and the Destination page opens
    wizard.snapshot()[FOLDER].text    # a control's text
    result = wizard.end()             # the setup program's exit code and lines
"""

from __future__ import annotations

import re
import subprocess
from dataclasses import dataclass
from pathlib import Path

from harness import (DIST, Prefix, RunningSetup, SetupResult, WineError, build_package, inspect_package,
                     parse_debug_lines, run_uidriver, start_setup, wait_until, wine_host)

# Page types
WELCOME, INFORMATION, AGREEMENT, DESTINATION, READY, PROGRESS, FINISH, LANGUAGE = 0, 1, 2, 3, 4, 5, 6, 10

# Control identifiers: the button bar, the header, the pages
NEXT, CANCEL, BACK = 1, 2, 1045
TITLE, SUBTITLE = 1046, 1047
TEXT = 1000  # 1000..1003: texts 2..5 of the page's section
FOLDER, BROWSE = 1004, 1005
ACCEPT, DECLINE = 1002, 1003
CURRENT_FILE, PROGRESS_BAR, PERCENT = 1008, 1009, 1010
DOCUMENTS, LAUNCH = 1014, 1015
SPACE_NEEDED, SPACE_NEEDED_LABEL, SPACE_FREE_LABEL, SPACE_FREE = 1016, 1017, 1018, 1019
LANGUAGE_FIRST = 1021

# Virtual keys
VK_RETURN, VK_ESCAPE = 13, 27

# Text sections
MESSAGES, BUTTONS = 7, 8

# CHARFORMAT effects
BOLD, ITALIC, UNDERLINE, STRIKEOUT, LINK, AUTOCOLOR = 0x1, 0x2, 0x4, 0x8, 0x20, 0x40000000

_PAGE_LINE = re.compile(r"^kestra: page (\d+)$")


def _unescape(text: str) -> str:
    return re.sub(r"\\(.)", lambda m: {"r": "\r", "n": "\n"}.get(m.group(1), m.group(1)), text)


@dataclass(frozen=True)
class Control:
    id: int
    cls: str
    visible: bool
    enabled: bool
    checked: bool
    rect: tuple[int, int, int, int]  # x, y, width, height on the screen
    text: str


@dataclass
class Snapshot:
    """The wizard as uidriver saw it: captions, the frame's place on the
    screen and every control of the frame's windows."""
    caption: str
    main: tuple[int, int, int, int]  # the main window: x, y, width, height on the screen
    frame: tuple[int, int, int, int]  # the wizard's frame: x, y, width, height on the screen
    frame_caption: str
    controls: list[Control]

    def __getitem__(self, id: int) -> Control:
        found = [c for c in self.controls if c.id == id]
        if len(found) != 1:
            raise KeyError(f"{len(found)} controls with id {id}: {self.controls}")
        return found[0]

    def __contains__(self, id: int) -> bool:
        return any(c.id == id for c in self.controls)


def _parse_controls(lines: list[str]) -> list[Control]:
    controls = []
    for line in lines:
        if line.startswith("control "):
            _, id, cls, visible, enabled, checked, x, y, w, h, text = (line + " ").split(" ", 10)
            controls.append(Control(int(id), cls, visible == "1", enabled == "1", checked == "1",
                                    (int(x), int(y), int(w), int(h)), _unescape(text[:-1])))
    return controls


def uidriver(prefix: Prefix, *args: str, timeout: float = 10) -> subprocess.CompletedProcess:
    return run_uidriver(prefix, args[0], str(int(timeout * 1000)), *args[1:], timeout=timeout)


class Wizard:
    """A setup program started with its wizard, and the pages it opened."""

    def __init__(self, prefix: Prefix, running: RunningSetup):
        self.prefix = prefix
        self.running = running
        self.seen = 0  # pages opened so far that expect() has accounted for
        self.result: SetupResult | None = None  # once it ended

    @classmethod
    def start(cls, prefix: Prefix, exe: Path | str, *args: str) -> Wizard:
        return cls(prefix, start_setup(prefix, exe, *args))

    # what the setup program reported
    def lines(self) -> list[str]:
        if self.result:
            return self.result.lines
        return parse_debug_lines(self.running._read(self.running.err))

    def _raw_tail(self) -> str:
        return "" if self.result else self.running._read(self.running.err)[-3000:]

    def pages(self) -> list[int]:
        return [int(m.group(1)) for m in map(_PAGE_LINE.match, self.lines()) if m]

    def ended(self) -> bool:
        return self.running.proc.poll() is not None

    def expect(self, page: int, timeout: float = 20) -> None:
        """Waits for the next page to open and checks that it is PAGE."""
        pages = wait_until(self.pages, timeout, done=lambda pages: len(pages) > self.seen or self.ended())
        if len(pages) <= self.seen:
            raise AssertionError(f"page {page} did not open; pages {pages}; lines {self.lines()[-12:]}")
        self.seen += 1
        assert pages[self.seen - 1] == page, (f"page {pages[self.seen - 1]} opened, not {page}: {pages}\n"
                                              f"{self._raw_tail()}")

    def assert_no_new_page(self) -> None:
        assert len(self.pages()) == self.seen, f"unexpected page: {self.pages()}"

    # driving it
    def snapshot(self, timeout: float = 10) -> Snapshot:
        r = uidriver(self.prefix, "wizard", timeout=timeout)
        if r.returncode != 0:
            raise WineError(f"uidriver wizard: exit {r.returncode}\n{r.stdout}{r.stderr}")
        lines = r.stdout.splitlines()
        caption = next(_unescape(line[8:]) for line in lines if line.startswith("caption "))
        main = tuple(int(v) for v in next(line for line in lines if line.startswith("main ")).split()[1:5])
        frame_line = next(line for line in lines if line.startswith("frame "))
        _, x, y, w, h, frame_caption = (frame_line + " ").split(" ", 5)
        return Snapshot(caption, main, (int(x), int(y), int(w), int(h)), _unescape(frame_caption[:-1]),
                        _parse_controls(lines))

    def until(self, condition, timeout: float = 10) -> Snapshot:
        """Snapshots until CONDITION(snapshot) holds; the last one."""
        return wait_until(self.snapshot, timeout, done=condition, interval=0.1,
                          fail=lambda snap: f"the wizard did not get there: {snap}")

    def _drive(self, *args: str) -> None:
        r = uidriver(self.prefix, *args)
        if r.returncode != 0:
            raise WineError(f"uidriver {' '.join(args)}: exit {r.returncode}\n{r.stdout}{r.stderr}")

    def click(self, id: int) -> None:
        self._drive("click", str(id))

    def type(self, id: int, text: str) -> None:
        self._drive("type", str(id), text)

    def key(self, id: int, vk: int) -> None:
        """A key press (virtual key VK) sent to control ID, as if it had the focus."""
        self._drive("key", str(id), str(vk))

    def click_link(self, id: int, position: int) -> None:
        """A left click on the character at POSITION of rich text control ID."""
        self._drive("link", str(id), str(position))

    def close(self, window: str) -> None:
        """The system menu's Close on the "main" window or the "frame"."""
        self._drive("close", window)

    def next(self, page: int) -> None:
        self.click(NEXT)
        self.expect(page)

    def back(self, page: int) -> None:
        self.click(BACK)
        self.expect(page)

    def format(self, id: int, position: int) -> tuple[int, int, int]:
        """(effects, colour, height in twips) of a rich text control's
        character at POSITION (counted as the control counts: CR LF is one)."""
        r = uidriver(self.prefix, "format", str(id), str(position))
        if r.returncode != 0 or not r.stdout.startswith("format "):
            raise WineError(f"uidriver format: exit {r.returncode}\n{r.stdout}{r.stderr}")
        effects, colour, height = r.stdout.split()[1:4]
        return int(effects, 16), int(colour, 16), int(height)

    def end(self, timeout: float = 60) -> SetupResult:
        self.result = self.running.wait(timeout)
        return self.result


def other_dialog(prefix: Prefix, press: int | None = None, timeout: float = 10) -> tuple[str, list[Control]]:
    """The setup program's own dialog that is neither the wizard nor a
    message box (the restart question): its caption and controls; PRESS
    clicks that button and waits for the dialog to close."""
    r = uidriver(prefix, "dialog", *([str(press)] if press is not None else []), timeout=timeout)
    if r.returncode != 0:
        raise WineError(f"uidriver dialog: exit {r.returncode}\n{r.stdout}{r.stderr}")
    lines = r.stdout.splitlines()
    caption = next(_unescape(line[8:]) for line in lines if line.startswith("caption "))
    return caption, _parse_controls(lines)


def package_texts(exe: Path) -> list[dict[tuple[int, int], str]]:
    """Per language, every text of a setup file by (section, index), as
    `kestra inspect` reads them back."""
    languages = []
    for language in inspect_package(exe)["languages"]:
        texts = {}
        for section in language["sections"]:
            for index, text in enumerate(section["texts"]):
                texts[(section["section"], index)] = text
        languages.append(texts)
    return languages


def plain(text: str) -> str:
    """A text as a control shows it: tags of the markup removed (only the
    well-formed ones the texts of these tests use), line ends as CR LF."""
    text = re.sub(r"<(?:/?(?:b|i|u|s|black|white|red|green|blue)|link=[^>]*|/link|fontsize=[^>]*|/font)>", "",
                  text, flags=re.I)
    return text


# ---------------------------------------------------------------- the screen

@dataclass
class Screen:
    """A screenshot of the X server: width, height, RGB bytes row by row."""
    width: int
    height: int
    rgb: bytes

    def pixel(self, x: int, y: int) -> tuple[int, int, int]:
        at = 3 * (y * self.width + x)
        return self.rgb[at], self.rgb[at + 1], self.rgb[at + 2]

    def crop_png(self, out: Path, box: tuple[int, int, int, int]) -> None:
        """Writes the region (x, y, width, height) as a PNG of few colours."""
        x, y, w, h = box
        subprocess.run(["convert", "-size", f"{self.width}x{self.height}", "-depth", "8", "rgb:-",
                        "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-strip", "-define", "png:compression-level=9",
                        f"png:{out}"], input=self.rgb, check=True, timeout=60)


def screenshot(display: str) -> Screen:
    shot = subprocess.run(["xwd", "-root", "-silent", "-display", display], capture_output=True, check=True,
                          timeout=60).stdout
    size = subprocess.run(["convert", "xwd:-", "-format", "%w %h", "info:-"], input=shot, capture_output=True,
                          check=True, timeout=60).stdout.split()
    rgb = subprocess.run(["convert", "xwd:-", "-depth", "8", "rgb:-"], input=shot, capture_output=True, check=True,
                         timeout=60).stdout
    return Screen(int(size[0]), int(size[1]), rgb)


def build_preview(tmp_path: Path, toml_text: str, page: str, files: dict[str, bytes | str] | None = None) -> Path:
    """A preview build (`kestra build --preview PAGE[:LANGUAGE]`) of a
    package description: a setup file that shows that one page."""
    build_package(tmp_path, toml_text, files)  # writes the description and its files into tmp_path/pkg
    out = tmp_path / "preview.exe"
    host = wine_host()
    stub = host.stub if host else DIST / "kestra-setup.exe"
    r = subprocess.run([str(DIST / "kestra"), "build", str(tmp_path / "pkg" / "package.toml"), "-o", str(out),
                        "--stub", str(stub), "--preview", page, "-q"], capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        raise AssertionError(f"kestra build --preview {page} failed:\n{r.stderr}")
    return out
