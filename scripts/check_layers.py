#!/usr/bin/python3
"""Checks that includes point downward only (docs/architecture.md).

Every quoted #include of the setup program, the uninstaller, the format and
the builder is resolved to a folder. A folder of the setup program may
include its own files and those of the layers below it; the uninstaller
(uninstall/) itself, the format and the setup program's base/ only; the
builder, besides itself, only the format and the setup program's shared
parsing code. The setup program and the uninstaller take <windows.h>
through base/windows_calls.h, which makes their most frequent system calls
smaller.
Prints each offence with its file and line; exit status 1 when there is one.
"""

import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# Each layer and the layers it may include besides itself and format/.
SETUP_LAYERS = {
    "base": set(),
    "setupdata": {"base"},
    "extension": {"base", "setupdata"},
    "engine": {"base", "setupdata", "extension"},
    "integration": {"base", "setupdata", "extension", "engine"},
    "download": {"base", "setupdata", "extension", "engine"},
    "wizard": {"base", "setupdata", "extension", "engine", "integration", "download"},
    "startup": {"base", "setupdata", "extension", "engine", "integration", "download", "wizard"},
}
BUILDER_LAYERS = {
    "base": set(),
    "look": {"base"},
    "package": {"base", "look"},
    "pack": {"base", "package"},
    "sign": {"base", "package"},
    "write": {"base", "package", "pack", "sign"},
    "readback": {"base", "package", "pack"},
    "main.cpp": {"base", "package", "write", "readback", "sign"},
}
# The uninstaller shares the setup program's lowest layer and nothing above.
UNINSTALL_MAY_USE = {"setup/base"}
# What the builder may take from the setup program: the record parsers, the
# entry lists and the uninstall log reader.
BUILDER_MAY_USE = {"setupdata/records.h", "setupdata/entry_lists.h", "base/uninstall_log_reader.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
WINDOWS_H = re.compile(r'^\s*#\s*include\s+<windows\.h>')
WINDOWS_CALLS = "setup/base/windows_calls.h"


def resolve(include: str, source: Path) -> str | None:
    """The repository path an include names, or None (a system header)."""
    if (source.parent / include).exists():
        return str((source.parent / include).resolve().relative_to(ROOT))
    for base in ("format", "setup", "builder", "uninstall"):
        if (ROOT / base / include).exists():
            return f"{base}/{include}"
    return None


def folder_of(path: str) -> str:
    parts = path.split("/")
    if parts[0] in ("setup", "builder") and len(parts) > 1:
        return f"{parts[0]}/{parts[1]}"
    return parts[0]


def main() -> int:
    offences = []
    sources = [p for d in ("format", "setup", "builder", "uninstall") for p in (ROOT / d).rglob("*")
               if p.suffix in (".h", ".cpp", ".c") and "tests" not in p.relative_to(ROOT).parts]
    for source in sorted(sources):
        rel = str(source.relative_to(ROOT))
        here = folder_of(rel)
        for number, line in enumerate(source.read_text(errors="replace").splitlines(), 1):
            if rel.startswith(("setup/", "uninstall/")) and rel != WINDOWS_CALLS and WINDOWS_H.match(line):
                offences.append(f"{rel}:{number}: <windows.h> comes through \"base/windows_calls.h\"")
            m = INCLUDE.match(line)
            if not m:
                continue
            target = resolve(m.group(1), source)
            if target is None:
                offences.append(f"{rel}:{number}: \"{m.group(1)}\" names no file of the project")
                continue
            there = folder_of(target)
            if there == here:
                continue
            program, _, layer = here.partition("/")
            other, _, other_layer = there.partition("/")
            if there == "format":
                allowed = here != "format"
            elif program == "builder":
                allowed = (other == "builder" and other_layer in BUILDER_LAYERS[layer]) or \
                    target.removeprefix("setup/") in BUILDER_MAY_USE
            elif program == "uninstall":
                allowed = there in UNINSTALL_MAY_USE
            elif program == "setup":
                allowed = other == "setup" and other_layer in SETUP_LAYERS[layer]
            else:
                allowed = False
            if not allowed:
                offences.append(f"{rel}:{number}: {here}/ may not include {target}")
    for o in offences:
        print(o)
    print(f"layers: {len(sources)} files, {len(offences)} includes against the layers")
    return 1 if offences else 0


if __name__ == "__main__":
    sys.exit(main())
