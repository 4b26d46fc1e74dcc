"""Walks the example package's wizard under Wine as a user would: every
page, Next, the license accepted, installed. Saves a screenshot of each page
and prints what the setup program did.
    /usr/bin/python3 scripts/demo_walk.py SETUP.EXE OUT_FOLDER"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "wine"))

from harness import WORK, Prefix, Template, answer_message, reg_query, wine_host  # noqa: E402
from wizard_driver import (ACCEPT, AGREEMENT, CANCEL, DESTINATION, FINISH, LANGUAGE, NEXT, PROGRESS,  # noqa: E402
                           READY, WELCOME, Wizard, screenshot)

NAMES = {LANGUAGE: "language", WELCOME: "welcome", AGREEMENT: "agreement", DESTINATION: "destination",
         READY: "ready", PROGRESS: "progress", FINISH: "finish"}


def start_display() -> tuple[subprocess.Popen, str]:
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    return proc, f":{number.strip().decode()}"


def main() -> int:
    exe, out = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    host = wine_host()
    if host is None:
        print("demo: Wine cannot run here")
        return 1
    home = out / "home"
    home.mkdir(parents=True, exist_ok=True)
    template = Template(host, WORK, home)
    template.ensure()
    where = out / "prefix"
    shutil.rmtree(where, ignore_errors=True)
    template.clone(where)
    xvfb, display = start_display()
    prefix = Prefix(template, where, home, display)
    shots = out / "screens"
    shutil.rmtree(shots, ignore_errors=True)
    shots.mkdir()
    try:
        wizard = Wizard.start(prefix, exe)
        for page, action in ((LANGUAGE, NEXT), (WELCOME, NEXT), (AGREEMENT, ACCEPT), (DESTINATION, NEXT),
                             (READY, NEXT), (PROGRESS, None), (FINISH, CANCEL)):
            wizard.expect(page, timeout=60)
            time.sleep(0.5)
            shot = screenshot(display)
            x, y, w, h = wizard.snapshot().frame
            shot.crop_png(shots / f"{len(list(shots.iterdir())) + 1}-{NAMES[page]}.png", (x, y, w, h))
            print(f"page: {NAMES[page]}")
            if action == ACCEPT:
                wizard.click(ACCEPT)
                time.sleep(0.3)
                wizard.click(NEXT)
            elif action is not None:
                wizard.click(action)
            if page == DESTINATION:
                box = answer_message(prefix, "yes", timeout=5)  # "create the folder?"
                if box:
                    print(f"question: {box.text!r} -> Yes")
        result = wizard.end()
        for line in result.lines:
            if line.startswith("kestra: "):
                print(line)
        root = prefix.host_path(r"C:\Program Files\Kestra Demo")
        print("installed files:")
        for f in sorted(root.rglob("*")):
            print("    " + str(f.relative_to(root)) + ("\\" if f.is_dir() else ""))
        print("remembered folder:", reg_query(prefix, r"HKLM\Software\Kestra\Demo", "InstallDir"))
        print(f"screenshots: {shots}")
        return 0 if result.code == 0 else 1
    finally:
        prefix.kill()
        xvfb.terminate()


if __name__ == "__main__":
    sys.exit(main())
