"""Screenshots of every page of the example package for the documentation:
each page from a preview build (`kestra build --preview PAGE[:LANGUAGE]`),
shown under Wine on a virtual screen and cut out with its window frame.
    /usr/bin/python3 scripts/screenshots.py [OUT_FOLDER]    (default docs/screenshots)
Needs scripts/build.sh first."""

from __future__ import annotations

import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "wine"))

from demo_walk import start_display  # noqa: E402
from harness import DIST, WORK, Prefix, Template, wine_host  # noqa: E402
from wizard_driver import CANCEL, Wizard, screenshot  # noqa: E402

DEMO = ROOT / "examples" / "demo" / "demo.toml"
PAGES = {"language": 10, "welcome": 0, "agreement": 2, "destination": 3, "ready": 4, "progress": 5, "finish": 6,
         "welcome:de": 0}


def main() -> int:
    out = Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else ROOT / "docs" / "screenshots"
    host = wine_host()
    if host is None:
        print("screenshots: Wine cannot run here")
        return 1
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="kestra-shots-") as tmp:
        work = Path(tmp)
        home = work / "home"
        home.mkdir()
        template = Template(host, WORK, home)
        template.ensure()
        template.clone(work / "prefix")
        xvfb, display = start_display()
        prefix = Prefix(template, work / "prefix", home, display)
        try:
            for number, (page, kind) in enumerate(PAGES.items(), 1):
                exe = work / f"{page.replace(':', '-')}.exe"
                subprocess.run([str(DIST / "kestra"), "build", str(DEMO), "-o", str(exe), "--stub", str(host.stub),
                                "--preview", page, "-q"], check=True, timeout=120)
                wizard = Wizard.start(prefix, exe)
                wizard.expect(kind, timeout=60)
                time.sleep(0.5)  # painted
                shot = screenshot(display)
                name = out / f"{number}-{page.replace(':', '-')}.png"
                shot.crop_png(name, wizard.snapshot().main)
                wizard.click(CANCEL)  # a preview ends without a question
                wizard.end()
                print(f"{name.relative_to(ROOT) if name.is_relative_to(ROOT) else name}: {name.stat().st_size} bytes")
        finally:
            prefix.kill(save=False)
            xvfb.terminate()
            xvfb.wait()
            shutil.rmtree(work / "prefix", ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
