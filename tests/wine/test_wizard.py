"""The wizard under Wine, driven from outside as a user would: pages in
sequence with Next and Back, the Information, Agreement, Destination and
Ready pages' checks, Cancel, the Progress and Finish pages, the restart
question, the Language page, the page flags, preview builds, the
single-instance check, the text markup in rich text controls, and on
screen the backdrop (gradient, pictures, title) and a page's pictures and
lines.

Every test builds a real package on the default look and follows the pages
through the setup program's `kestra: page N` lines."""

from __future__ import annotations

import re
import shutil
import struct
import time
from pathlib import Path

import pytest

from harness import (answer_message, build_package, edit_chunk, package_toml, reg_add, reg_query, run_setup,
                     wait_message, wait_until)
from wizard_driver import (ACCEPT, AGREEMENT, BACK, BOLD, BROWSE, BUTTONS, CANCEL, CURRENT_FILE, DECLINE,
                           DESTINATION, DOCUMENTS, FINISH, FOLDER, INFORMATION, ITALIC, LANGUAGE, LANGUAGE_FIRST,
                           LAUNCH, MESSAGES, NEXT, PERCENT, PROGRESS, READY, SPACE_FREE, SPACE_NEEDED,
                           SPACE_NEEDED_LABEL, SUBTITLE, TEXT, TITLE, UNDERLINE, VK_ESCAPE, VK_RETURN, WELCOME,
                           Wizard, build_preview, other_dialog, package_texts, plain, screenshot)

FILES = {"app.txt": "application\n", "guide.txt": "guide\n"}


def package(extra: str = "", package_keys: str = "", folder: str = "C:\\Walk") -> str:
    """A description of two files, one in a subfolder, installed to FOLDER;
    EXTRA: more tables behind them."""
    return package_toml("Walk", ["app.txt", ("guide.txt", 'name = "docs\\\\guide.txt"')], silent=False,
                        install_dir=folder, keys=package_keys, rest=extra)


def installed(prefix, folder: str = "C:\\Walk") -> list[str]:
    root = prefix.host_path(folder)
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_file()) if root.exists() else []


def walk(wizard: Wizard, *pages: int) -> None:
    """From the open page, Next to each of PAGES in turn; the Progress page
    moves on by itself."""
    for page in pages:
        if wizard.pages()[wizard.seen - 1] != PROGRESS:
            wizard.click(NEXT)
        wizard.expect(page)


# ---------------------------------------------------------------- the sequence

def test_next_and_back_walk_the_default_sequence_and_install(prefix, xvfb, tmp_path):
    exe = build_package(tmp_path, package(package_keys='page_flags = ["title-in-caption"]'), FILES)
    texts = package_texts(exe)[0]
    wizard = Wizard.start(prefix, exe)
    wizard.expect(WELCOME)
    s = wizard.snapshot()
    assert s.caption == f"{texts[(MESSAGES, 0)]} - {texts[(WELCOME, 0)]}"
    x, y, w, h = s.main
    assert (x, y) == ((1024 - w) // 2, (768 - h) // 2), "the window is centred on the screen"
    assert s.frame[2:] == (497, 386), "the wizard fills its client area"
    assert (s[BACK].enabled, s[NEXT].enabled, s[CANCEL].enabled) == (False, True, True), "no Back on the first page"
    assert [s[NEXT].text, s[CANCEL].text] == [texts[(BUTTONS, 1)], texts[(BUTTONS, 2)]]
    assert s[TEXT].text == plain(texts[(WELCOME, 2)])

    wizard.click(BACK)  # disabled: must not reopen the first page
    wizard.next(DESTINATION)
    s = wizard.snapshot()
    assert s[BACK].enabled
    assert s.caption == f"{texts[(MESSAGES, 0)]} - {texts[(DESTINATION, 0)]}"
    assert (s[TITLE].text, s[SUBTITLE].text) == (texts[(DESTINATION, 0)], texts[(DESTINATION, 1)])
    assert s[FOLDER].text == "C:\\Walk"

    wizard.back(WELCOME)
    wizard.next(DESTINATION)
    wizard.click(NEXT)
    box = answer_message(prefix, "yes")
    assert (box.text, box.icon) == (texts[(MESSAGES, 6)], "question"), "the folder does not exist yet"
    wizard.expect(READY)
    s = wizard.snapshot()
    assert s[NEXT].text == texts[(BUTTONS, 3)]
    assert s[TEXT + 1].text == texts[(READY, 3)].replace("%s", "C:\\Walk")

    wizard.next(PROGRESS)
    wizard.expect(FINISH)
    s = wizard.snapshot()
    assert not s[BACK].visible and not s[NEXT].visible and s[CANCEL].enabled
    assert s[TEXT].text == plain(texts[(FINISH, 2)])
    assert not s[DOCUMENTS].visible and not s[LAUNCH].visible
    assert installed(prefix) == ["app.txt", "docs/guide.txt"]

    wizard.click(CANCEL)  # ends the wizard without a question
    result = wizard.end()
    assert result.code == 0, result.lines
    assert wizard.pages() == [WELCOME, DESTINATION, WELCOME, DESTINATION, READY, PROGRESS, FINISH]


def test_information_and_agreement_pages(prefix, xvfb, tmp_path):
    keys = 'license = "license.txt"\ninformation = "info.txt"\ntexts.information.3 = "&Continue"'
    exe = build_package(tmp_path, package(package_keys=keys),
                        dict(FILES, **{"license.txt": "Terms of use\nSecond line\n", "info.txt": "News"}))
    texts = package_texts(exe)[0]
    wizard = Wizard.start(prefix, exe)
    wizard.expect(WELCOME)
    wizard.key(NEXT, VK_RETURN)  # Enter acts as Next
    wizard.expect(INFORMATION)
    s = wizard.snapshot()
    assert (s[TEXT].text, s[NEXT].text) == ("News", "&Continue"), "text 3 of the page is Next's caption"
    walk(wizard, AGREEMENT)
    s = wizard.snapshot()
    assert s[TEXT].text == "Terms of use\r\nSecond line\r\n"
    assert (s[ACCEPT].text, s[DECLINE].text) == (plain(texts[(AGREEMENT, 4)]), plain(texts[(AGREEMENT, 5)]))
    assert (s[ACCEPT].checked, s[DECLINE].checked, s[NEXT].enabled, s[NEXT].text) == (
        False, True, False, texts[(BUTTONS, 1)])

    wizard.key(DECLINE, VK_RETURN)  # nor does Enter pass a disabled Next
    wizard.click(ACCEPT)
    wizard.until(lambda s: s[NEXT].enabled and s[ACCEPT].checked)
    wizard.click(DECLINE)
    wizard.until(lambda s: not s[NEXT].enabled)
    wizard.click(ACCEPT)
    wizard.until(lambda s: s[NEXT].enabled)

    wizard.back(INFORMATION)
    wizard.next(AGREEMENT)
    s = wizard.snapshot()
    assert (s[ACCEPT].checked, s[DECLINE].checked, s[NEXT].enabled) == (False, True, False), "the choice is reset"
    wizard.click(ACCEPT)
    wizard.until(lambda s: s[NEXT].enabled)
    wizard.next(DESTINATION)


# ---------------------------------------------------------------- the Destination page

def test_destination_space_follows_the_typed_folder(prefix, xvfb, tmp_path):
    # 257 files of one byte: 257 clusters of 4 KB on drive C (just over 1 MB),
    # 257 KB where the cluster size is unknown (a drive that does not exist)
    files = {f"f{i:03}.txt": "x" for i in range(257)}
    exe = build_package(tmp_path, package_toml("Space", files, silent=False), files)
    wizard = Wizard.start(prefix, exe)
    wizard.expect(WELCOME)
    walk(wizard, DESTINATION)
    s = wizard.snapshot()
    assert s[SPACE_NEEDED].text == "2 MB"
    assert s[SPACE_FREE].text.endswith(" MB") and int(s[SPACE_FREE].text[:-3]) > 0

    wizard.type(FOLDER, "Q:\\Nowhere")
    s = wizard.until(lambda s: s[SPACE_FREE].text == "0 MB")
    assert s[SPACE_NEEDED].text == "1 MB"
    wizard.type(FOLDER, "C:\\Elsewhere")
    s = wizard.until(lambda s: s[SPACE_FREE].text != "0 MB")
    assert s[SPACE_NEEDED].text == "2 MB"


def test_destination_checks_refuse_next_until_the_folder_is_usable(prefix, xvfb, tmp_path):
    exe = build_package(tmp_path, package(package_keys='required_file = "#InstallDir#\\\\needed.dll"'), FILES)
    texts = package_texts(exe)[0]
    wizard = Wizard.start(prefix, exe)
    wizard.expect(WELCOME)
    walk(wizard, DESTINATION)

    # below a file: the folder cannot be made
    wizard.type(FOLDER, "C:\\windows\\win.ini\\Sub")
    wizard.click(NEXT)
    assert answer_message(prefix, "yes").text == texts[(MESSAGES, 6)]
    box = answer_message(prefix, "ok")
    assert (box.text, box.icon) == (texts[(MESSAGES, 5)], "information")

    # a new folder, not to be made
    wizard.type(FOLDER, "C:\\Chosen Place\\Sub")
    wizard.click(NEXT)
    assert answer_message(prefix, "no").text == texts[(MESSAGES, 6)]
    assert wait_message(prefix, 0.5) is None, "a declined folder needs no message"
    assert not prefix.host_path("C:\\Chosen Place").exists()

    # made, but the required file is not in it
    wizard.click(NEXT)
    answer_message(prefix, "yes")
    box = answer_message(prefix, "ok")
    assert (box.text, box.icon) == (texts[(MESSAGES, 35)], "information")
    assert wizard.snapshot()[FOLDER].text == "C:\\Chosen Place\\Sub"
    wizard.assert_no_new_page()

    prefix.host_path("C:\\Chosen Place\\Sub\\needed.dll").write_text("")
    wizard.next(READY)
    assert wizard.snapshot()[TEXT + 1].text == texts[(READY, 3)].replace("%s", "C:\\Chosen Place\\Sub")
    walk(wizard, PROGRESS, FINISH)
    wizard.click(CANCEL)
    assert wizard.end().code == 0
    assert installed(prefix, "C:\\Chosen Place\\Sub") == ["app.txt", "docs/guide.txt", "needed.dll"]
    assert installed(prefix) == []


@pytest.mark.parametrize("folder, flags, shown, browse", [
    ("C:\\", "", "C:\\", True),  # a drive root keeps its backslash
    ("C:\\Apps\\", "", "C:\\Apps", True),
    ("C:\\Apps", 'flags = []', "C:\\Apps", False),  # not changeable: no browsing
], ids=["root", "trailing-backslash", "not-changeable"])
def test_destination_shows_the_folder(prefix, xvfb, tmp_path, folder, flags, shown, browse):
    exe = build_package(tmp_path, package(package_keys=flags, folder=folder), FILES)
    wizard = Wizard.start(prefix, exe)
    wizard.expect(WELCOME)
    walk(wizard, DESTINATION)
    s = wizard.snapshot()
    assert (s[FOLDER].text, s[1005].enabled) == (shown, browse)


def test_destination_browse_starts_at_the_typed_folder(prefix, xvfb, tmp_path):
    exe = build_package(tmp_path, package(), FILES)
    texts = package_texts(exe)[0]
    wizard = Wizard.start(prefix, exe)
    wizard.expect(WELCOME)
    walk(wizard, DESTINATION)
    wizard.type(FOLDER, "C:\\windows\\")
    wizard.click(BROWSE)
    caption, controls = other_dialog(prefix, press=CANCEL)
    assert texts[(MESSAGES, 1)] in [c.text for c in controls], "the browser's title"
    assert wizard.snapshot()[FOLDER].text == "C:\\windows\\", "cancelled: the box keeps its text"
    wizard.click(BROWSE)
    caption, controls = other_dialog(prefix, press=NEXT)  # OK on the folder it started at
    assert wizard.snapshot()[FOLDER].text == "C:\\windows"


def test_ready_page_asks_before_replacing_write_protected_files(prefix, xvfb, tmp_path):
    exe = build_package(tmp_path, package(), FILES)
    texts = package_texts(exe)[0]
    target = prefix.host_path("C:\\Walk\\app.txt")
    target.parent.mkdir()
    target.write_text("old")
    target.chmod(0o444)  # Wine reports the read-only attribute
    wizard = Wizard.start(prefix, exe)
    wizard.expect(WELCOME)
    walk(wizard, DESTINATION, READY)
    wizard.click(NEXT)
    assert answer_message(prefix, "no").text == texts[(MESSAGES, 7)]
    wizard.click(NEXT)  # still on the Ready page
    answer_message(prefix, "yes")
    wizard.expect(PROGRESS)
    wizard.expect(FINISH)
    assert target.read_text() == FILES["app.txt"]


# ---------------------------------------------------------------- Cancel

@pytest.mark.parametrize("how, answer", [
    ("button", "yes"), ("button", "no"),
    ("frame", "yes"), ("backdrop", "no"),  # the system menu's Close
    (DECLINE, "no"), (TEXT, "yes"),  # Escape on a radio button, in the scrolling licence text
])
def test_cancel_asks_before_leaving(prefix, xvfb, tmp_path, how, answer):
    description = package(package_keys='license = "license.txt"') + ("\n[backdrop]\n" if how == "backdrop" else "")
    exe = build_package(tmp_path, description, dict(FILES, **{"license.txt": "L"}))
    texts = package_texts(exe)[0]
    wizard = Wizard.start(prefix, exe)
    wizard.expect(WELCOME)
    walk(wizard, AGREEMENT)
    if how == "button":
        wizard.click(CANCEL)
    elif isinstance(how, int):
        wizard.key(how, VK_ESCAPE)
    else:
        wizard.close("frame" if how == "frame" else "main")
    box = answer_message(prefix, answer)
    assert (box.text, box.icon) == (texts[(MESSAGES, 14)], "question")
    if answer == "yes":
        assert answer_message(prefix, "ok").text == texts[(MESSAGES, 15)]
        result = wizard.end()
        assert result.code == 0, result.lines
        assert not prefix.host_path("C:\\Walk").exists()
    else:
        assert wait_message(prefix, 0.5) is None
        wizard.back(WELCOME)  # still running


def test_cancel_while_installing_stops_the_installation(prefix, xvfb, tmp_path):
    files = {f"f{i:04}.txt": f"file {i}\n" for i in range(3000)}  # several seconds of installing
    extra = "".join(f'\n[[file]]\nsource = "{name}"\n' for name in files)
    folder = "C:\\Program Files\\Tools\\Data\\Images"  # the current file's path shortened to 30 characters
    exe = build_package(tmp_path, package(extra, 'pages = ["progress", "finish"]', folder), dict(FILES, **files))
    texts = package_texts(exe)[0]
    prefix.host_path(folder).mkdir(parents=True)
    wizard = Wizard.start(prefix, exe)
    wizard.expect(PROGRESS)
    s = wizard.until(lambda s: s[PERCENT].text not in ("", "0%"))
    assert (s[BACK].enabled, s[NEXT].enabled, s[CANCEL].text) == (False, False, texts[(BUTTONS, 5)])
    assert re.fullmatch(r"\d{1,2}%", s[PERCENT].text)
    assert re.fullmatch(r"C:\\Program Files\\\.\.\.\\f\d{4}\.txt", s[CURRENT_FILE].text)
    wizard.click(CANCEL)
    assert answer_message(prefix, "no").text == texts[(MESSAGES, 13)]
    wizard.click(CANCEL)
    answer_message(prefix, "yes")
    assert answer_message(prefix, "ok").text == texts[(MESSAGES, 15)]
    result = wizard.end()
    assert result.code == 15, result.lines
    placed = installed(prefix, folder)
    assert 0 < len(placed) < len(files) + 2 and all(name.endswith(".txt") for name in placed), "stopped half-way"


# ---------------------------------------------------------------- the Finish page and the restart question

LAUNCHER = """
[[file]]
source = "tool.txt"
run = { when = "launch" }

[[file]]
source = "manual.txt"
run = { when = "launch", document = true }
"""


@pytest.mark.parametrize("flags, keys, args, documents, launch", [
    (["launch-checkbox"], "", (), False, (True, True)),
    (["launch-checkbox"], "", ("/N",), False, (True, False)),  # /N: not ticked
    (["launch-checkbox", "document-button"], "", (), True, (True, True)),
    (["launch-checkbox", "document-button"], "needs_restart = true", (), True, (False, True)),  # restart pending
    ([], "", (), False, (False, True)),  # neither asked for
], ids=["launch", "launch-unticked", "documents-and-launch", "restart-pending", "neither"])
def test_finish_page_documents_button_and_launch_box(prefix, xvfb, tmp_path, flags, keys, args, documents, launch):
    keys += f'\npages = ["progress", "finish"]\nflags = {flags}'.replace("'", '"')
    exe = build_package(tmp_path, package(LAUNCHER, keys), dict(FILES, **{"tool.txt": "tool", "manual.txt": "m"}))
    texts = package_texts(exe)[0]
    prefix.host_path("C:\\Walk").mkdir()
    wizard = Wizard.start(prefix, exe, *args)
    wizard.expect(PROGRESS)
    walk(wizard, FINISH)
    s = wizard.snapshot()
    assert (s[DOCUMENTS].visible, s[LAUNCH].visible, s[LAUNCH].checked) == (documents, *launch)
    if documents:
        assert s[DOCUMENTS].text == texts[(FINISH, 6)]
    if launch[0]:
        assert s[LAUNCH].text == texts[(FINISH, 7)]
    if launch[0] and not documents:
        # without the button and without text 3 the box takes the button's place, the texts move up
        assert texts[(FINISH, 3)] == ""
        assert s[LAUNCH].rect[1] == s[DOCUMENTS].rect[1]
        assert (s[TEXT + 1].text, s[TEXT + 2].text) == (texts[(FINISH, 4)], "")
    else:
        assert s[LAUNCH].rect[1] > s[DOCUMENTS].rect[1]
        assert (s[TEXT + 1].text, s[TEXT + 2].text) == (texts[(FINISH, 3)], texts[(FINISH, 4)])


def test_finish_page_reports_a_failed_preparation(prefix, xvfb, tmp_path):
    keys = 'pages = ["welcome", "ready", "progress", "finish"]\nrequired_file = "#InstallDir#\\\\needed.dll"\n' \
           'flags = ["launch-checkbox"]'
    exe = build_package(tmp_path, package(LAUNCHER, keys), dict(FILES, **{"tool.txt": "tool", "manual.txt": "m"}))
    texts = package_texts(exe)[0]
    prefix.host_path("C:\\Walk").mkdir()
    wizard = Wizard.start(prefix, exe)
    wizard.expect(WELCOME)
    walk(wizard, READY, PROGRESS, FINISH)
    s = wizard.snapshot()
    assert s[TEXT].text == plain(texts[(FINISH, 5)].replace("%s", texts[(MESSAGES, 35)]))
    assert not s[TEXT + 1].visible and not s[TEXT + 2].visible
    report, below = s[TEXT].rect, s[TEXT + 2].rect
    assert report[3] == below[1] + below[3] - report[1], "the report reaches down to the bottom of 1002"
    assert not s[LAUNCH].visible and not s[DOCUMENTS].visible
    wizard.click(CANCEL)
    result = wizard.end()
    assert result.code == 35
    assert "kestra: error 35 " in result.lines
    assert installed(prefix) == []


RUN_ONCE = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"


@pytest.mark.parametrize("button", [1, 2])
def test_restart_question_after_the_wizard(prefix, xvfb, tmp_path, button):
    exe = build_package(tmp_path, package(package_keys='pages = ["progress", "finish"]\nneeds_restart = true'), FILES)
    texts = package_texts(exe)[0]
    prefix.host_path("C:\\Walk").mkdir()
    # runs at the next start of Windows, and only then
    reg_add(prefix, RUN_ONCE, "mark", "cmd.exe /c echo restarted> C:\\restarted.txt")
    wizard = Wizard.start(prefix, exe)
    wizard.expect(PROGRESS)
    walk(wizard, FINISH)
    wizard.click(CANCEL)
    caption, controls = other_dialog(prefix, press=button)
    assert caption == texts[(MESSAGES, 0)]
    assert {c.id: c.text for c in controls} == {1: texts[(BUTTONS, 6)], 2: texts[(BUTTONS, 2)],
                                                1000: plain(texts[(FINISH, 8)])}
    result = wizard.end()
    assert result.code == -2, result.lines  # whatever the answer
    assert installed(prefix) == ["app.txt", "docs/guide.txt"]
    marker = prefix.host_path("C:\\restarted.txt")
    if button == 1:
        assert wait_until(marker.exists, 20, interval=0.2), "Windows restarted"
    else:
        assert reg_query(prefix, RUN_ONCE, "mark") and not marker.exists(), "no restart"


# ---------------------------------------------------------------- the Language page

def test_language_page_switches_the_texts_and_the_installation(prefix, xvfb, tmp_path):
    extra = """
[languages.en]
[languages.de]
pages = ["language", "destination", "ready", "progress", "finish"]

[[file]]
source = "readme.txt"
languages = ["en"]

[[file]]
source = "liesmich.txt"
languages = ["de"]
"""
    exe = build_package(tmp_path, package(extra), dict(FILES, **{"readme.txt": "en", "liesmich.txt": "de"}))
    english, german = package_texts(exe)
    assert english[(LANGUAGE, 2)] != german[(LANGUAGE, 2)]
    prefix.host_path("C:\\Walk").mkdir()
    wizard = Wizard.start(prefix, exe)
    wizard.expect(LANGUAGE)
    s = wizard.snapshot()
    assert [(s[LANGUAGE_FIRST + i].text, s[LANGUAGE_FIRST + i].checked) for i in range(2)] == [
        ("English", True), ("Deutsch", False)]
    assert s[TITLE].text == english[(LANGUAGE, 0)]

    wizard.click(LANGUAGE_FIRST + 1)
    s = wizard.until(lambda s: s[TEXT].text == plain(german[(LANGUAGE, 2)]))
    assert s.caption == german[(MESSAGES, 0)]
    assert [s[NEXT].text, s[CANCEL].text] == [german[(BUTTONS, 1)], german[(BUTTONS, 2)]]
    assert s[TITLE].text == english[(LANGUAGE, 0)], "the header keeps its language until the next page"

    wizard.next(DESTINATION)  # the German sequence has no Welcome page
    s = wizard.snapshot()
    assert (s[TITLE].text, s[TEXT].text) == (german[(DESTINATION, 0)], plain(german[(DESTINATION, 2)]))
    wizard.back(LANGUAGE)
    s = wizard.snapshot()
    assert s[LANGUAGE_FIRST + 1].checked and s[TEXT].text == plain(german[(LANGUAGE, 2)])
    walk(wizard, DESTINATION, READY, PROGRESS, FINISH)
    wizard.click(CANCEL)
    assert wizard.end().code == 0
    assert wizard.pages() == [LANGUAGE, DESTINATION, LANGUAGE, DESTINATION, READY, PROGRESS, FINISH]
    assert installed(prefix) == ["app.txt", "docs/guide.txt", "liesmich.txt"]


def test_a_shorter_sequence_chosen_on_the_language_page_ends_the_wizard(prefix, xvfb, tmp_path):
    """The German sequence ends where the English one still goes on: Next
    from the Language page ends the wizard instead of reading past the end."""
    extra = """
[languages.en]
pages = ["welcome", "language", "destination", "ready", "progress", "finish"]
[languages.de]
pages = ["welcome", "language"]
"""
    exe = build_package(tmp_path, package(extra), FILES)
    wizard = Wizard.start(prefix, exe)
    wizard.expect(WELCOME)
    wizard.next(LANGUAGE)
    wizard.click(LANGUAGE_FIRST + 1)
    wizard.until(lambda s: s[LANGUAGE_FIRST + 1].checked)
    wizard.click(NEXT)
    assert wizard.end().code == 0
    assert wizard.pages() == [WELCOME, LANGUAGE]
    assert not prefix.host_path("C:\\Walk").exists()


# ---------------------------------------------------------------- page flags

@pytest.mark.parametrize("keys, pages, code, files", [
    # the files are installed between the Destination and the Finish page
    ('pages = ["welcome", "destination", "finish"]\npage_flags = ["install-without-progress"]',
     [WELCOME, DESTINATION, FINISH], 0, ["app.txt", "docs/guide.txt"]),
    # no Finish page after a successful installation ...
    ('page_flags = ["no-finish"]', [WELCOME, DESTINATION, READY, PROGRESS], 0, ["app.txt", "docs/guide.txt"]),
    # ... but after a failed one
    ('page_flags = ["no-finish"]\nrequired_file = "#InstallDir#\\\\needed.dll"\n'
     'pages = ["welcome", "ready", "progress", "finish"]', [WELCOME, READY, PROGRESS, FINISH], 35, []),
], ids=["install-without-progress", "no-finish", "no-finish-failed"])
def test_page_flags(prefix, xvfb, tmp_path, keys, pages, code, files):
    exe = build_package(tmp_path, package(package_keys=keys), FILES)
    prefix.host_path("C:\\Walk").mkdir()
    wizard = Wizard.start(prefix, exe)
    wizard.expect(pages[0])
    walk(wizard, *pages[1:])
    if pages[-1] == FINISH:
        assert installed(prefix) == files, "installed before the Finish page opened"
        wizard.click(CANCEL)
    result = wizard.end()
    assert (result.code, wizard.pages()) == (code, pages), result.lines
    assert installed(prefix) == files


# ---------------------------------------------------------------- previews

@pytest.mark.parametrize("page, shown, control, press", [
    ("destination", DESTINATION, TEXT, NEXT),  # no checks: the folder is neither asked for nor made
    ("progress", PROGRESS, TEXT + 1, CANCEL),  # nothing installed, no question
    ("welcome:de", WELCOME, TEXT, NEXT),
])
def test_preview_shows_one_page_and_installs_nothing(prefix, xvfb, tmp_path, page, shown, control, press):
    exe = build_preview(tmp_path, package("\n[languages.en]\n[languages.de]\n"), page, FILES)
    texts = package_texts(exe)[1 if page.endswith(":de") else 0]
    wizard = Wizard.start(prefix, exe)
    wizard.expect(shown)
    assert wizard.snapshot()[control].text == plain(texts[(shown, control - TEXT + 2)])
    wizard.click(press)
    result = wizard.end()
    assert (result.code, wizard.pages()) == (0, [shown]), result.lines
    assert wait_message(prefix, 0) is None
    assert not prefix.host_path("C:\\Walk").exists()


# ---------------------------------------------------------------- single instance


def test_a_second_start_of_the_same_file_ends_at_once(prefix, xvfb, tmp_path):
    exe = build_package(tmp_path, package(), FILES)
    other = tmp_path / "other.exe"
    shutil.copyfile(exe, other)
    first = Wizard.start(prefix, exe)
    first.expect(WELCOME)
    again = run_setup(prefix, exe)
    assert (again.code, again.lines) == (0, []), "nothing loaded, nothing shown"
    second = Wizard.start(prefix, other)
    second.expect(WELCOME)  # another setup file runs beside it
    assert not first.ended() and not second.ended()


# ---------------------------------------------------------------- markup

def test_markup_becomes_formatting_in_rich_text(prefix, xvfb, tmp_path):
    keys = r'''
texts.welcome.3 = "<b>Bold</b> plain <red>red</red>\n<u>under</u> <fontsize=14>big</font> <B>B</b>"
texts.welcome.4 = "See <link=#InstallDir#\\notes.txt>the notes</link>"
texts.welcome.5 = "a < b </b>x"
texts.destination.0 = "<i>Where</i>"
texts.destination.6 = "<b>Needed:</b>"
'''
    exe = build_package(tmp_path, package(package_keys=keys), FILES)
    wizard = Wizard.start(prefix, exe)
    wizard.expect(WELCOME)
    s = wizard.snapshot()
    assert s[TEXT + 1].text == "Bold plain red\r\nunder big B"
    assert s[TEXT + 3].text == "a < b </b>x", "not tags: shown as they are"
    assert s[TEXT + 2].enabled and not s[TEXT + 3].enabled, "a label with a link stays enabled"
    # positions count the line break as one character, as the control does
    cases = [(0, BOLD, None, None), (5, 0, 0x000000, None), (11, 0, 0x0000FF, None), (15, UNDERLINE, None, None),
             (21, 0, None, 280), (25, BOLD, None, None)]
    for position, effects, colour, height in cases:
        got = wizard.format(TEXT + 1, position)
        assert got[0] & (BOLD | ITALIC | UNDERLINE) == effects, (position, got)
        if colour is not None:
            assert got[1] == colour, (position, got)
        if height is not None:
            assert got[2] == height, (position, got)

    wizard.next(DESTINATION)
    s = wizard.snapshot()
    assert (s[TITLE].text, s[SPACE_NEEDED_LABEL].text) == ("Where", "Needed:")
    assert wizard.format(TITLE, 0)[0] & (BOLD | ITALIC) == ITALIC, "a title that starts with '<' is not made bold"
    prefix.host_path("C:\\Walk").mkdir()
    wizard.next(READY)
    assert wizard.format(TITLE, 0)[0] & (BOLD | ITALIC) == BOLD, "any other title is shown bold"


# ---------------------------------------------------------------- the backdrop on screen

DITHER = [
    [0, 3, 1, 4, 2, 5, 3, 6], [7, 4, 6, 3, 5, 2, 4, 1], [2, 5, 3, 6, 4, 7, 5, 0], [1, 6, 0, 5, 7, 4, 6, 3],
    [4, 7, 5, 0, 6, 1, 7, 2], [3, 0, 2, 7, 1, 6, 0, 5], [6, 1, 7, 2, 0, 3, 1, 4], [5, 2, 4, 1, 3, 0, 2, 7],
]


def gradient_blue(y: int, height: int) -> int:
    """Blue of gradient row Y from 255 at the top to 0 at HEIGHT, the
    quotient truncated toward zero."""
    return 255 - (y * y * 255) // (height * height)


def dithered_blue(x: int, y: int, height: int) -> int:
    """A band of 8 rows mixes the gradient's rows s, s + 8, ..., s + 56 by
    the dither pattern; the pattern's first row in memory is its bottom row."""
    band = y - y % 8
    k = DITHER[7 - y % 8][x % 8]
    return gradient_blue(min(height, band + 8 * k), height)


@pytest.mark.parametrize("backdrop, flags, expect", [
    ('colour = "#336699"', "", lambda x, y, h: (0x33, 0x66, 0x99)),
    ('colour = "#0000FF"\ngradient_to = "#000000"', 'page_flags = ["title-in-caption"]',
     lambda x, y, h: (0, 0, dithered_blue(x, y, h))),
], ids=["solid", "gradient"])
def test_backdrop_paints_the_screen(prefix, xvfb, tmp_path, backdrop, flags, expect):
    exe = build_package(tmp_path, package(package_keys=flags) + f"\n[backdrop]\n{backdrop}\n", FILES)
    texts = package_texts(exe)[0]
    wizard = Wizard.start(prefix, exe)
    wizard.expect(WELCOME)
    s = wizard.snapshot()
    x, y, w, h = s.frame
    # the wizard's own window: its caption, the page title when the flag asks for it
    assert (s.caption, s.frame_caption) == (texts[(MESSAGES, 0)], texts[(WELCOME if flags else MESSAGES, 0)])
    assert (x, y) == (1024 // 2 - w // 2, 768 // 2 - h // 2), "the wizard is centred on the screen"
    # the left strip, beside the wizard, every row
    wrong = settled_screen(xvfb, lambda screen: [(px, py, screen.pixel(px, py), expect(px, py, 768))
                                                 for py in range(768) for px in range(16)
                                                 if screen.pixel(px, py) != expect(px, py, 768)])
    assert not wrong, f"{len(wrong)} pixels differ, the first: {wrong[:5]}"


def bmp(width: int, height: int, colour) -> bytes:
    """A 24-bit BMP file whose pixel (x, y), y counted from the top, has
    colour(x, y) = (r, g, b)."""
    stride = (3 * width + 3) // 4 * 4
    rows = b"".join(bytes(b for x in range(width) for b in reversed(colour(x, y))).ljust(stride, b"\0")
                    for y in reversed(range(height)))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(rows), 0, 0, 14 + len(header)) + header + rows


def settled_screen(display: str, check) -> list:
    """Screenshots until CHECK(screen) lists no wrong pixels (or 10 s have
    passed); the last list."""
    return wait_until(lambda: check(screenshot(display)), 10, done=lambda wrong: not wrong, interval=0.2)


BACKDROP = (0x33, 0x66, 0x99)
RED, GREEN, BLUE, WHITE = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)


@pytest.mark.parametrize("size, colour, placing, probes", [
    # 640 x 480 centred on 1024 x 768: at (192, 144)
    ((640, 480), lambda x, y: RED, 'horizontal = "centre"\nvertical = "centre"',
     [(192, 144, RED), (191, 144, BACKDROP), (192, 143, BACKDROP),
      (831, 623, RED), (832, 623, BACKDROP), (831, 624, BACKDROP)]),
    ((100, 60), lambda x, y: GREEN, "", [(0, 0, GREEN), (99, 59, GREEN), (100, 0, BACKDROP), (0, 60, BACKDROP)]),
    ((100, 60), lambda x, y: GREEN, 'horizontal = "right"\nvertical = "bottom"',
     [(924, 708, GREEN), (923, 708, BACKDROP), (924, 707, BACKDROP), (1023, 767, GREEN)]),
    ((100, 60), lambda x, y: WHITE if (x, y) == (0, 0) else RED, 'fit = "tile"',
     [(0, 0, WHITE), (1, 0, RED), (100, 0, WHITE), (200, 60, WHITE), (900, 720, WHITE), (1023, 767, RED)]),
], ids=["centred", "top-left", "bottom-right", "tiled"])
def test_backdrop_image(prefix, xvfb, tmp_path, size, colour, placing, probes):
    backdrop = f'\n[backdrop]\ncolour = "#336699"\nimage = "back.bmp"\n{placing}\n'
    exe = build_package(tmp_path, package() + backdrop, dict(FILES, **{"back.bmp": bmp(*size, colour)}))
    wizard = Wizard.start(prefix, exe)
    wizard.expect(WELCOME)
    x0, y0, w, h = wizard.snapshot().frame
    assert not [p for p in probes if x0 <= p[0] < x0 + w and y0 <= p[1] < y0 + h], "probes beside the wizard"
    wrong = settled_screen(xvfb, lambda screen: [(x, y, screen.pixel(x, y), want) for x, y, want in probes
                                                 if screen.pixel(x, y) != want])
    assert not wrong


def shadow_offset(screen, region) -> tuple[int, int]:
    """How far the dark shadow lies from the light text in REGION (x, y,
    width, height): the shift of the text's pixels that covers most of the
    visible shadow pixels (the text hides the rest of it)."""
    x0, y0, w, h = region
    pixels = [(x, y, screen.pixel(x, y)) for y in range(y0, y0 + h) for x in range(x0, x0 + w)]
    text = {(x, y) for x, y, p in pixels if p[0] > 128}
    shadow = [(x, y) for x, y, p in pixels if p[0] < 128 and p[2] < 128]
    assert len(text) > 100 and len(shadow) > 100, "a title and its shadow"
    shifts = [(dx, dy) for dx in range(-8, 9) for dy in range(-8, 9)]
    return max(shifts, key=lambda d: sum((x - d[0], y - d[1]) in text for x, y in shadow))


@pytest.mark.parametrize("align, offset", [("left", (4, 4)), ("right", (0, 4))])
def test_backdrop_title_and_its_shadow(prefix, xvfb, tmp_path, align, offset):
    backdrop = f'''
[backdrop]
colour = "#0000FF"
title = "Kestra"
title_colour = "#FFFFFF"
title_shadow = "#000000"
title_align = "{align}"
'''
    exe = build_package(tmp_path, package() + backdrop, FILES)
    wizard = Wizard.start(prefix, exe)
    wizard.expect(WELCOME)
    time.sleep(0.5)
    band = (0, 0, 1024, 150)  # above the wizard
    # the shadow is drawn 4 pixels lower, and 4 to the right of a
    # left-aligned title; a right-aligned one ends where the title ends
    assert shadow_offset(screenshot(xvfb), band) == offset


def test_page_look_paints_header_side_and_bar(prefix, xvfb, tmp_path):
    look = """
[wizard]
bar_colour = "#FF0000"

[pages.destination]
header_height = 60
header_colour = "#4080FF"
header_picture = "header.bmp"
header_picture_align = "right"
header_picture_centred = true
header_picture_frame = true
side_width = 100
side_colour = "#00FF00"
side_picture = "side.bmp"
side_picture_frame = true
side_line = true
"""
    files = dict(FILES, **{"header.bmp": bmp(40, 40, lambda x, y: RED), "side.bmp": bmp(150, 50, lambda x, y: BLUE)})
    # type 9 has no page: passed over both ways
    exe = build_package(tmp_path, package(package_keys="pages = [0, 9, 3, 4, 5, 6]") + look, files)
    wizard = Wizard.start(prefix, exe)
    wizard.expect(WELCOME)
    walk(wizard, DESTINATION)
    x0, y0 = wizard.snapshot().frame[:2]
    # edges of a colour c: shadow c / 2, highlight white
    header, header_shadow = (0x40, 0x80, 0xFF), (0x20, 0x40, 0x7F)
    side, side_shadow = GREEN, (0, 127, 0)
    probes = [
        # the header from x 100, 397 wide: the picture centred in 60 rows, 10 from the right edge, framed
        (447, 10, header_shadow), (447, 48, header_shadow), (485, 10, header_shadow), (448, 11, RED),
        (486, 10, WHITE), (447, 49, WHITE), (486, 49, WHITE), (446, 30, header), (487, 30, header),
        (150, 58, header_shadow), (150, 59, WHITE),  # the line along its bottom
        # the side panel: the wider picture cut at the panel's edge, its frame along the edge
        (0, 0, side_shadow), (0, 48, side_shadow), (1, 1, BLUE), (50, 25, BLUE), (0, 49, WHITE), (50, 49, WHITE),
        (50, 200, side), (98, 200, side_shadow), (99, 200, WHITE),  # the line along its right edge
        (20, 339, (127, 0, 0)), (20, 340, WHITE), (20, 360, RED),  # the bar below row 386 - 47, its separator
    ]
    wrong = settled_screen(xvfb, lambda screen: [(x, y, screen.pixel(x0 + x, y0 + y), want) for x, y, want in probes
                                                 if screen.pixel(x0 + x, y0 + y) != want])
    assert not wrong
    wizard.back(WELCOME)


# ---------------------------------------------------------------- damaged pictures

def damage_pictures(exe: Path, height: int) -> int:
    """Gives every picture of the picture table HEIGHT rows, far more than
    its pixels hold; returns how many pictures there were."""
    pictures = []

    def tall(table: bytearray) -> None:
        (count,) = struct.unpack_from("<I", table)
        pictures.append(count)
        for n in range(count):
            (offset,) = struct.unpack_from("<I", table, 4 + 4 * n)
            if offset:
                struct.pack_into("<i", table, offset + 8, height)
    edit_chunk(exe, "PictureTable", tall)
    return pictures[0]


@pytest.mark.parametrize("height", [30000, -30000])
def test_pictures_whose_pixels_run_past_their_table_are_not_drawn(prefix, xvfb, tmp_path, height):
    exe = build_preview(tmp_path, package(), "welcome", FILES)
    assert damage_pictures(exe, height) > 0
    wizard = Wizard.start(prefix, exe)
    wizard.expect(WELCOME)
    wizard.snapshot()  # painted, and still answering
    wizard.click(CANCEL)
    assert wizard.end().code == 0
