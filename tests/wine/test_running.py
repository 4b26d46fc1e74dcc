"""Programs the package runs and documents it opens, under Wine: each run
kind at its moment, the rules for a pending restart and the continuation
after it, the question before a run, waiting (without spinning) and
deleting after the run, documents through their file type, links clicked
in a wizard text, the Finish page's button, and system programs started by
their full path.

The programs are copies of runmark.exe, which writes a line per run into
runmark.log beside itself: its name, its current folder and its
arguments."""

from __future__ import annotations

import os
import subprocess
import time
from pathlib import Path

import pytest

from harness import (answer_message, build_package, package_toml, prefix_processes, reg_add, reg_query, run_setup,
                     start_setup, wait_message, wait_until)
from wizard_driver import (BUTTONS, CANCEL, DOCUMENTS, FINISH, MESSAGES, PROGRESS, TEXT, WELCOME, Wizard, build_preview,
                           package_texts)

FOLDER = "C:\\Run"
RUNONCE = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"
TOOLS = "C:\\tools"  # where the runmark.exe of the test's file types lives


def runmark(prefix) -> bytes:
    return prefix.tool("runmark.exe").read_bytes()


def runs(prefix, folder: str = FOLDER) -> list[tuple[str, str, str]]:
    """(name, current folder, arguments) of each run recorded in FOLDER."""
    log = prefix.host_path(folder) / "runmark.log"
    if not log.exists():
        return []
    return [tuple(line[4:].split("|", 2)) for line in log.read_text().splitlines() if line.startswith("ran ")]


def events(prefix, folder: str = FOLDER) -> list[str]:
    """Every line of the log, "ran NAME" or "ended NAME"."""
    log = prefix.host_path(folder) / "runmark.log"
    return [line.split("|")[0] for line in log.read_text().splitlines()] if log.exists() else []


def names(prefix, folder: str = FOLDER) -> list[str]:
    return [r[0] for r in runs(prefix, folder)]


def until_names(prefix, expected: list[str], folder: str = FOLDER, timeout: float = 20) -> None:
    wait_until(lambda: names(prefix, folder), timeout, done=lambda n: n == expected,
               fail=lambda n: f"ran {n}, expected {expected}")


def run_item(name: str, run: str, more: str = "") -> tuple[str, str]:
    return name, f"run = {{ {run} }}\n{more}"


def wizard_package(items, keys: str = "") -> str:
    return package_toml("Run", items, silent=False, install_dir=FOLDER,
                        keys='pages = ["progress", "finish"]\n' + keys)


def register_type(prefix, extension: str) -> None:
    """Files of EXTENSION open with C:\\tools\\runmark.exe "%1"."""
    prefix.put(prefix.tool("runmark.exe"), f"{TOOLS}\\runmark.exe")
    reg_add(prefix, f"HKCR\\{extension}", None, "KestraTest.Document")
    reg_add(prefix, "HKCR\\KestraTest.Document\\shell\\open\\command", None, f'"{TOOLS}\\runmark.exe" "%1"')


# ---------------------------------------------------------------- the moments

def test_each_kind_runs_at_its_moment(prefix, xvfb, tmp_path):
    items = [run_item("install.exe", 'when = "after-install", arguments = "#InstallDir#\\\\data /q"'),
             run_item("finish.exe", 'when = "finish-page"'),
             run_item("end.exe", 'when = "end-of-setup", wait = true'),  # logs before launch.exe starts
             run_item("launch.exe", 'when = "launch"')]
    files = {name + ".exe": runmark(prefix) for name in ("install", "finish", "end", "launch")}
    exe = build_package(tmp_path, wizard_package(items, 'flags = ["launch-checkbox"]'), files)
    prefix.host_path(FOLDER).mkdir()
    wizard = Wizard.start(prefix, exe)
    wizard.expect(PROGRESS)
    wizard.expect(FINISH)
    until_names(prefix, ["install.exe", "finish.exe"])
    time.sleep(0.5)
    assert names(prefix) == ["install.exe", "finish.exe"], "the others wait for the wizard to close"
    wizard.click(CANCEL)
    assert wizard.end().code == 0
    until_names(prefix, ["install.exe", "finish.exe", "end.exe", "launch.exe"])
    assert runs(prefix)[0] == ("install.exe", FOLDER, f"{FOLDER}\\data /q"), "in its folder, variables expanded"
    assert {r[1:] for r in runs(prefix)[1:]} == {(FOLDER, "")}


@pytest.mark.parametrize("pending", [False, True], ids=["no-restart", "restart-pending"])
def test_restart_rules_and_the_continuation(prefix, tmp_path, pending):
    """With a restart pending, only after-install items not marked for after
    it run now; the rest runs in the continuation after the restart, in
    kind order. An item for another Windows version never runs, not even in
    the continuation, which reads the item list afresh."""
    # Each waits for the one before it: programs started together would log
    # their runs in whatever order the system lets them get there.
    items = ["app.txt",
             run_item("now.exe", 'when = "after-install", wait = true'),
             run_item("later.exe", 'when = "after-install", after_restart = true, wait = true'),
             run_item("launch.exe", 'when = "launch"'),
             run_item("end.exe", 'when = "end-of-setup", arguments = "nt", wait = true', 'os = ["nt"]'),
             run_item("other.exe", 'when = "end-of-setup", arguments = "9x", wait = true',
                      'os = ["9x"]\nname = "end.exe"')]
    files = {"app.txt": "new", "other.exe": runmark(prefix), **{n: runmark(prefix) for n in
                                                                 ("now.exe", "later.exe", "launch.exe", "end.exe")}}
    beside = '[[file]]\nname = "beside.exe"\nflags = ["on-source"]\nrun = { when = "after-install" }\n'
    exe = build_package(tmp_path, package_toml("Run", items, install_dir=FOLDER, rest=beside), files)
    (tmp_path / "beside.exe").write_bytes(runmark(prefix))  # started where the setup program is
    if pending:
        target = prefix.host_path(FOLDER) / "app.txt"
        target.parent.mkdir()
        target.write_text("old")
        holder = prefix.popen(prefix.tool("holdfile.exe"), prefix.win_path(target), "300", stdout=subprocess.PIPE)
        assert holder.stdout.readline().strip() == b"holding"
    result = run_setup(prefix, exe)
    everything = [("now.exe", ""), ("later.exe", ""), ("end.exe", "nt"), ("launch.exe", "")]
    if not pending:
        assert result.code == 0, result.lines
        until_names(prefix, [n for n, _ in everything])
        assert [(r[0], r[2]) for r in runs(prefix)] == everything
        assert reg_query(prefix, RUNONCE, "ZephLaunch000") is None
        assert (tmp_path / "runmark.log").read_text().startswith(f"ran beside.exe|{prefix.win_path(tmp_path)}|")
        return
    assert result.code == -2, result.lines
    time.sleep(1)
    assert names(prefix) == ["now.exe"]
    assert reg_query(prefix, RUNONCE, "ZephLaunch000") is not None
    prefix.kill()
    prefix.wine("cmd.exe", "/c", "exit")  # the restart: RunOnce starts the continuation
    until_names(prefix, [n for n, _ in everything])
    assert [(r[0], r[2]) for r in runs(prefix)] == everything


# ---------------------------------------------------------------- the question

def test_question_before_a_run(prefix, xvfb, tmp_path):
    items = [run_item("yes.exe", 'when = "after-install", ask = true', 'name = "bin\\\\yes.exe"'),
             run_item("no.exe", 'when = "after-install", ask = true'),
             run_item("plain.exe", 'when = "after-install"')]
    exe = build_package(tmp_path, wizard_package(items),
                        {n: runmark(prefix) for n in ("yes.exe", "no.exe", "plain.exe")})
    question = package_texts(exe)[0][(MESSAGES, 33)]
    prefix.host_path(FOLDER).mkdir()
    wizard = Wizard.start(prefix, exe)
    wizard.expect(PROGRESS)
    box = answer_message(prefix, "yes")
    assert (box.text, box.icon, box.buttons) == (question.replace("%s", "yes.exe"), "question", ["yes", "no"]), \
        "the last component of the name"
    assert answer_message(prefix, "no").text == question.replace("%s", "no.exe")
    wizard.expect(FINISH)
    until_names(prefix, ["yes.exe"], folder=FOLDER + "\\bin")  # in its own folder
    until_names(prefix, ["plain.exe"])
    assert runs(prefix, FOLDER + "\\bin")[0][1] == FOLDER + "\\bin"


def test_a_silent_run_asks_nobody_and_leaves_what_needs_a_yes(prefix, tmp_path):
    items = [run_item("asking.exe", 'when = "after-install", ask = true'),
             run_item("plain.exe", 'when = "after-install"')]
    exe = build_package(tmp_path, package_toml("Run", items, install_dir=FOLDER),
                        {n: runmark(prefix) for n in ("asking.exe", "plain.exe")})
    result = run_setup(prefix, exe)
    assert result.code == 0, result.lines
    until_names(prefix, ["plain.exe"])
    assert wait_message(prefix, 0) is None


# ---------------------------------------------------------------- waiting and deleting

def cpu_seconds(pid: int) -> float:
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def setup_pids(prefix) -> list[int]:
    """The setup program's process and the wineserver, which does the work
    of every look at the message queue."""
    pids = []
    for pid, server in prefix_processes(prefix.path):
        try:
            if server or b"setup.exe" in Path(f"/proc/{pid}/cmdline").read_bytes():
                pids.append(pid)
        except OSError:
            pass
    assert len(pids) == 2, f"setup.exe and wineserver: {pids}"
    return pids


def test_wait_and_delete_after_the_run(prefix, tmp_path):
    """A waited program ends before the next item starts, and the setup
    program does not spin meanwhile; it is then deleted, also when its file
    is still in use for a moment after it ended (a second try 2 s later). A
    program not waited for runs on beside the setup program."""
    items = [run_item("waited.exe", 'when = "after-install", arguments = "/sleep=4000", wait = true, '
                                    'delete_after = true'),
             run_item("next.exe", 'when = "after-install"'),
             run_item("lingering.exe", 'when = "after-install", arguments = "/child=800", wait = true, '
                                       'delete_after = true'),
             run_item("free.exe", 'when = "end-of-setup", arguments = "/sleep=2000"'),
             run_item("after.exe", 'when = "end-of-setup"')]
    names_ = ("waited.exe", "next.exe", "lingering.exe", "free.exe", "after.exe")
    exe = build_package(tmp_path, package_toml("Run", items, install_dir=FOLDER), {n: runmark(prefix) for n in names_})
    running = start_setup(prefix, exe)
    wait_until(lambda: names(prefix), 30, done=lambda n: n == ["waited.exe"], fail="waited.exe did not start")
    pids = setup_pids(prefix)
    before = sum(map(cpu_seconds, pids))
    time.sleep(2.5)
    spent = sum(map(cpu_seconds, pids)) - before
    assert spent < 0.3, f"the setup program used {spent:.2f} s of processor time while it waited"
    result = running.wait(60)
    assert result.code == 0, result.lines
    wait_until(lambda: events(prefix), 20, done=lambda e: e.count("ended free.exe") == 1)
    e = events(prefix)
    assert e[:3] == ["ran waited.exe", "ended waited.exe", "ran next.exe"]
    assert e.index("ran after.exe") < e.index("ended free.exe"), "not waited for"
    folder = prefix.host_path(FOLDER)
    assert not (folder / "waited.exe").exists()
    assert not (folder / "lingering.exe").exists(), "deleted on the second try"
    assert (folder / "next.exe").exists() and (folder / "free.exe").exists()


def test_a_command_line_that_does_not_fit_starts_nothing(prefix, tmp_path):
    """259-character path plus arguments that expand past the 520-byte
    command line: the program is not started with cut arguments."""
    long_args = "#InstallDir#" + "x" * 500
    items = [run_item("long.exe", f'when = "after-install", arguments = "{long_args}"'),
             run_item("short.exe", 'when = "after-install", arguments = "#InstallDir#"')]
    exe = build_package(tmp_path, package_toml("Run", items, install_dir=FOLDER),
                        {n: runmark(prefix) for n in ("long.exe", "short.exe")})
    result = run_setup(prefix, exe)
    assert result.code == 0, result.lines
    until_names(prefix, ["short.exe"])
    time.sleep(0.5)
    assert runs(prefix) == [("short.exe", FOLDER, FOLDER)]


# ---------------------------------------------------------------- documents and links

def test_documents_button_opens_documents_by_their_type(prefix, xvfb, tmp_path):
    register_type(prefix, ".kdc")
    items = [run_item("User Manual.kdc", 'when = "launch", document = true, ask = true'),
             run_item("notes.zzq", 'when = "launch", document = true'),
             run_item("tool.exe", 'when = "launch"')]
    exe = build_package(tmp_path, wizard_package(items, 'flags = ["document-button"]'),
                        {"User Manual.kdc": "manual", "notes.zzq": "notes", "tool.exe": runmark(prefix)})
    question = package_texts(exe)[0][(MESSAGES, 34)]
    prefix.host_path(FOLDER).mkdir()
    wizard = Wizard.start(prefix, exe)
    wizard.expect(PROGRESS)
    wizard.expect(FINISH)
    wizard.click(DOCUMENTS)
    box = answer_message(prefix, "yes")
    assert (box.text, box.icon) == (question.replace("%s", "User Manual.kdc"), "question")
    until_names(prefix, ["runmark.exe"], folder=TOOLS)
    (name, _, argument), = runs(prefix, TOOLS)
    path = argument.strip('"')
    assert " " not in path and path.upper().startswith(FOLDER.upper() + "\\") and path.upper().endswith(".KDC"), \
        f"the short path of the document: {argument}"
    assert wait_message(prefix, 1) is None, "a document of no known type opens nothing and says nothing"
    assert names(prefix) == [], "programs are not started by the documents button"
    wizard.click(DOCUMENTS)  # each click opens them again
    answer_message(prefix, "no")
    time.sleep(0.5)
    assert len(runs(prefix, TOOLS)) == 1


def test_links_in_wizard_texts_open_their_target(prefix, xvfb, tmp_path):
    """A link whose target has a type opens through the shell; one without
    an extension that the shell cannot open goes to the program registered
    for ".htm", with the target in place of its "%1"."""
    register_type(prefix, ".kdc")
    reg_add(prefix, "HKCR\\.htm", None, "KestraTest.Document")
    prefix.host_path("C:\\docs").mkdir()
    prefix.host_path("C:\\docs\\guide.kdc").write_text("guide")
    keys = ('pages = ["welcome", "progress", "finish"]\n'
            'texts.welcome.4 = "See <link=C:\\\\docs\\\\guide.kdc>the guide</link> or '
            '<link=#InstallDir#\\\\manual>the manual</link>"')
    exe = build_package(tmp_path, package_toml("Run", ["app.txt"], silent=False, install_dir=FOLDER, keys=keys),
                        {"app.txt": "app"})
    wizard = Wizard.start(prefix, exe)
    wizard.expect(WELCOME)
    assert wizard.snapshot()[TEXT + 2].text == "See the guide or the manual"
    wizard.click_link(TEXT + 2, 5)
    until_names(prefix, ["runmark.exe"], folder=TOOLS)
    assert runs(prefix, TOOLS)[0][2].strip('"').lower() == "c:\\docs\\guide.kdc"
    wizard.click_link(TEXT + 2, 20)
    until_names(prefix, ["runmark.exe", "runmark.exe"], folder=TOOLS)
    assert runs(prefix, TOOLS)[1][2] == f"{FOLDER}\\manual"
    assert not prefix.host_path(FOLDER).exists(), "nothing installed by a link"


# ---------------------------------------------------------------- the Finish page's button

@pytest.mark.parametrize("override, expected", [("", (BUTTONS, 4)), ('texts.buttons.4 = ""', (BUTTONS, 2))],
                         ids=["finish-text", "empty-finish-text"])
def test_finish_page_button_says_finish(prefix, xvfb, tmp_path, override, expected):
    exe = build_preview(tmp_path, package_toml("Run", ["app.txt"], silent=False, keys=override), "finish",
                        {"app.txt": "app"})
    texts = package_texts(exe)[0]
    wizard = Wizard.start(prefix, exe)
    wizard.expect(FINISH)
    s = wizard.snapshot()
    assert s[CANCEL].text == texts[expected] and s[CANCEL].visible
    assert texts[(BUTTONS, 4)] == ("" if override else "&Finish")


# ---------------------------------------------------------------- system programs

def test_screen_saver_installer_is_the_systems_rundll32(prefix, tmp_path):
    """A rundll32.exe beside the setup program (or in its current folder) is
    not the one started for the screen saver."""
    exe = build_package(tmp_path, package_toml("Run", [("saver.scr", 'flags = ["screen-saver"]')], install_dir=FOLDER),
                        {"saver.scr": "not really a screen saver"})
    (tmp_path / "rundll32.exe").write_bytes(runmark(prefix))
    result = run_setup(prefix, exe, cwd=tmp_path)
    assert result.code == 0, result.lines
    time.sleep(1)
    assert not (tmp_path / "runmark.log").exists(), "the planted rundll32.exe ran"
