#!/usr/bin/env python3
"""Where the bytes of the 32-bit setup program and uninstaller go.

    python3 bench/size_table.py [BUILD_DIR]      (default build/win32)

Relinks each program exactly as the build linked it (its link.txt), with a
link map and the link-time optimiser's partitions kept, and checks that the
result equals the built program but for the time stamp. Every byte of the
file lands in one row: what the map names (per folder of setup/, per
third-party library, the C/C++ runtime pieces, the DLL imports), with the
optimised own code split by the symbols of the kept partitions, each symbol
charged to the source file that defines it (code the optimiser inlined
counts where it was inlined: much of startup/ is the wizard and engine
steps that WinMain calls once). Columns are the program's
sections; the totals add up to the file size.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OBJDUMP = "i686-w64-mingw32-objdump"
PROGRAMS = [("kestra-setup.exe", "setup"), ("kestra-uninstall.exe", "uninstall")]
SETUP_FOLDERS = ["base", "setupdata", "extension", "engine", "integration", "download", "wizard", "startup"]
# Columns: the unwind data of every kind shares one.
UNWIND = (".eh_frame", ".eh_fram", ".pdata", ".xdata")


def pe_sections(path):
    """(name, raw size) of each section, and the bytes before the first."""
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, optional = struct.unpack_from("<H12xH", data, pe + 6)
    table = pe + 24 + optional
    sections, first = [], len(data)
    for i in range(count):
        name, raw, offset = struct.unpack_from("<8s8xII", data, table + 40 * i)
        name = name.rstrip(b"\0").decode()
        sections.append((name, raw))
        if raw:
            first = min(first, offset)
    return sections, first, len(data)


def relink(build, program, tmp):
    """Links the program again as link.txt does, into tmp, keeping the
    partitions of the link-time optimisation; returns the map's path."""
    target = program.split(".")[0]
    folder = os.path.join(build, PROGRAM_DIRS[program])
    lines = open(os.path.join(folder, "CMakeFiles", target + ".dir", "link.txt")).read().splitlines()
    line = next(l for l in lines if " -o " + program + " " in l)
    out, mapfile = os.path.join(tmp, program), os.path.join(tmp, target + ".map")
    line = re.sub(r"-Wl,-Map=\S+", "", line)
    line = re.sub(r"-Wl,--out-implib,\S+", "", line)
    line = line.replace(" -o " + program + " ", " -o %s " % out)
    line += " -Wl,-Map=%s -Wl,-plugin-opt,-save-temps" % mapfile
    env = dict(os.environ, TMPDIR=tmp)
    subprocess.run(line, shell=True, cwd=folder, env=env, check=True)
    built = open(os.path.join(folder, program), "rb").read()
    again = open(out, "rb").read()
    differ = sum(a != b for a, b in zip(built, again)) if len(built) == len(again) else -1
    if differ < 0 or differ > 4:  # the time stamp in the file header
        sys.exit("size_table: the relinked %s differs from the built one: build again" % program)
    return mapfile, out


PROGRAM_DIRS = {"kestra-setup.exe": "setup", "kestra-uninstall.exe": "uninstall"}


def library_row(path):
    """The row an input file of the map is charged to (None: own LTO code)."""
    base = os.path.basename(path)
    if ".ltrans" in base:
        return None
    m = re.match(r"([\w+.-]+)\.a\((.*)\)$", base)
    lib, member = (m.group(1), m.group(2)) if m else (base, "")
    if lib == "libzinflate":
        return "zlib inflate"
    if lib == "libinflatefast":
        return "libdeflate"
    if lib == "libkestra_lzmadec":
        return "LZMA SDK"
    if path in ("dll stuff", "LONG 0x0") or path.startswith("LONG "):
        return "linker"
    if lib == "libkestra_sha256":
        return "sha2"
    if lib == "libsetup_portable":
        return source_row(member.replace(".obj", ""))
    if lib in ("libgcc", "libgcc_eh"):
        return "runtime: libgcc"
    if lib == "libstdc++":
        return "runtime: libstdc++"
    if lib in ("libmingw32", "libmingwex", "libmoldname") or base.startswith(("crt", "dllcrt")):
        return "runtime: mingw crt"
    if lib == "libmsvcrt":
        return "runtime: msvcrt imports" if member.startswith("lib32_libmsvcrt") else "imports: system DLLs"
    if member.endswith(".res"):
        return "resources"
    if re.match(r"lib\w+?(s\d+|h|t|_defs\d+)\.o$", member):  # an import library's thunks and tables
        return "imports: system DLLs"
    return "other: " + base


def source_row(name):
    """The row of a source file, by its name alone."""
    for folder in SETUP_FOLDERS:
        if os.path.exists(os.path.join(ROOT, "setup", folder, name)):
            return "setup/" + folder
    if os.path.exists(os.path.join(ROOT, "uninstall", name)):
        return "uninstall"
    return "other: " + name


class Definitions:
    """Which source file defines a name: the first top-level line that
    declares it with a body or a value (a .cpp/.c before a header)."""

    def __init__(self, folders):
        self.files = []
        for folder, row in folders:
            for dirpath, _, names in os.walk(folder):
                for name in sorted(names):
                    if name.endswith((".cpp", ".c", ".h")):
                        path = os.path.join(dirpath, name)
                        rel = os.path.relpath(dirpath, folder).split(os.sep)[0]
                        text = open(path, errors="replace").read()
                        r = row if row else ("setup/" + rel if rel in SETUP_FOLDERS else "other")
                        self.files.append((not name.endswith(".h"), r, text))
        self.files.sort(key=lambda f: not f[0])
        self.cache = {}

    def row(self, symbol):
        name = simple_name(symbol)
        if name == "WinMainCRTStartup":  # the program's own entry, into which WinMain is inlined
            name = "WinMain"
        if name not in self.cache:
            self.cache[name] = None
            pattern = re.compile(r"^(?!extern )[^\s#/].*\b%s\s*(\(|\[|=|\{|;)" % re.escape(name), re.M)
            for _, row, text in self.files:
                for m in pattern.finditer(text):
                    line = text[m.start():text.find("\n", m.start())]
                    if line.rstrip().endswith(";") and "(" in line and "=" not in line:
                        continue  # a declaration of a function
                    self.cache[name] = row
                    break
                if self.cache[name]:
                    break
        return self.cache[name]


def simple_name(symbol):
    """The identifier of a demangled symbol: ApplyIniEntries()::ini gives
    ApplyIniEntries, ns::Fn(int) [clone .lto_priv.0] gives Fn."""
    s = re.sub(r" \[clone [^\]]*\]", "", symbol)
    m = re.match(r"_ZN12_GLOBAL__N_1\d+(\w+?)E", s)  # left mangled for its suffix
    if m:
        s = m.group(1)
    s = re.sub(r"@\d+$", "", s)
    s = re.sub(r"\.(lto_priv|constprop|isra|part|cold)\.\d+", "", s)
    depth, cut = 0, len(s)
    for i, c in enumerate(s):  # the first top-level parameter list ends the name
        if c == "(" and depth == 0 and not s[:i].endswith("anonymous namespace"):
            if not s.startswith("(anonymous", i):
                cut = i
                break
        depth += c in "<"
        depth -= c in ">"
    s = s[:cut]
    s = s.split("::")[-1] if "::" in s else s
    return s.strip() or symbol


def partition_rows(obj, definitions):
    """{section: {row: bytes}} of one kept partition, by its symbols."""
    dump = subprocess.run([OBJDUMP, "-h", "-t", "-C", obj], capture_output=True, text=True, check=True).stdout
    sizes, names = {}, {}
    for m in re.finditer(r"^\s+(\d+) (\S+)\s+([0-9a-f]+)\s", dump, re.M):
        names[int(m.group(1)) + 1] = m.group(2)
        sizes[m.group(2)] = int(m.group(3), 16)
    symbols = {}
    for m in re.finditer(r"^\[\s*\d+\]\(sec\s+(\d+)\).*\(scl\s+(\d+)\) \(nx \d\) 0x([0-9a-f]+) (.*)$", dump, re.M):
        section, klass, value, name = names.get(int(m.group(1))), int(m.group(2)), int(m.group(3), 16), m.group(4)
        if section is None or klass not in (2, 3) or name.startswith(".") or name == section:
            continue
        symbols.setdefault(section, []).append((value, name))
    rows = {}
    for section, size in sizes.items():
        charged = rows.setdefault(section, {})
        points = sorted(symbols.get(section, []))
        start = 0
        owner = "own code: strings, switch tables"
        for value, name in points:
            if value > start:
                charged[owner] = charged.get(owner, 0) + value - start
                start = value
            owner = definitions.row(name) or "own code: strings, switch tables"
            if os.environ.get("SIZE_TABLE_UNNAMED") and owner == "own code: strings, switch tables":
                print("unnamed:", section, name, file=sys.stderr)
        charged[owner] = charged.get(owner, 0) + size - start
    return rows


def column(section):
    if section.startswith(UNWIND):
        return "unwind"
    for known in (".text", ".rdata", ".data", ".idata", ".rsrc", ".reloc"):
        if section == known or section.startswith(known + "$"):
            return known
    return "other"


COLUMNS = [".text", ".rdata", ".data", "unwind", ".idata", ".rsrc", ".reloc", "other"]


def table(build, program, row_of_own, tmp):
    mapfile, exe = relink(build, program, tmp)
    definitions = Definitions(row_of_own)
    text = open(mapfile).read()
    text = text[text.index("Linker script and memory map"):]
    cells = {}  # (row, column) -> bytes

    def add(row, col, n):
        cells[(row, col)] = cells.get((row, col), 0) + n

    out_section = None
    pending = None
    partitions = {}
    for line in text.splitlines():
        m = re.match(r"^(\.\S+)(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+))?\s*$", line)
        if m and not line.startswith(" "):
            out_section = m.group(1)
            continue
        if line.startswith(" *fill*"):
            m = re.match(r"^ \*fill\*\s+0x[0-9a-f]+\s+0x([0-9a-f]+)", line)
            if m and out_section:
                add("padding", out_section, int(m.group(1), 16))
            continue
        m = re.match(r"^ (\S+)\s*$", line)
        if m and not line.startswith("  ") and not m.group(1).startswith("*"):
            pending = m.group(1)
            continue
        m = re.match(r"^ (\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+) (\S.*)$", line)
        if m and out_section and (m.group(1) or pending):
            section = m.group(1) or pending
            pending = None
            size, source = int(m.group(3), 16), m.group(4)
            if size == 0:
                continue
            row = library_row(source)
            if row == "linker" and out_section == ".reloc":
                row = "linker: base relocations"
            if row is None:
                if source not in partitions:
                    partitions[source] = partition_rows(source, definitions)
                for r, n in partitions[source].get(section, {}).items():
                    add(r, out_section, n)
            else:
                add(row, out_section, size)
            continue
        pending = None
    for source in partitions:
        if os.path.dirname(source) == tmp:
            os.remove(source)

    sections, headers, file_size = pe_sections(exe)
    grid = {}  # the image's section names are cut to eight characters
    for (row, section), n in cells.items():
        grid[(row, section[:8])] = grid.get((row, section[:8]), 0) + n
    final = {}
    for name, raw in sections:
        if raw == 0:
            continue
        attributed = sum(n for (r, s), n in grid.items() if s == name)
        if name not in {s for (_, s) in grid}:
            key = "linker: base relocations" if name == ".reloc" else "linker: " + name
            final[(key, column(name))] = final.get((key, column(name)), 0) + raw
            continue
        for (r, s), n in grid.items():
            if s == name:
                final[(r, column(name))] = final.get((r, column(name)), 0) + n
        # file alignment, or the zero fill the loader supplies (negative)
        final[("padding", column(name))] = final.get(("padding", column(name)), 0) + raw - attributed
    final[("headers", "other")] = final.get(("headers", "other"), 0) + headers
    tail = file_size - headers - sum(raw for _, raw in sections)
    if tail:
        final[("after the sections", "other")] = tail
    return final, file_size


def render(program, final, file_size):
    rows = {}
    for (r, c), n in final.items():
        rows.setdefault(r, {})[c] = rows.setdefault(r, {}).get(c, 0) + n
    order = sorted(rows, key=lambda r: (-sum(rows[r].values()), r))
    width = max(len(r) for r in order + ["total"]) + 2
    head = "%-*s" % (width, program) + "".join("%9s" % c for c in COLUMNS) + "%9s" % "total"
    print(head)
    print("-" * len(head))
    for r in order:
        print("%-*s" % (width, r) + "".join("%9d" % rows[r].get(c, 0) if rows[r].get(c) else "%9s" % "" for c in COLUMNS)
              + "%9d" % sum(rows[r].values()))
    print("-" * len(head))
    totals = [sum(rows[r].get(c, 0) for r in rows) for c in COLUMNS]
    total = sum(totals)
    print("%-*s" % (width, "total") + "".join("%9d" % t for t in totals) + "%9d" % total)
    if total != file_size:
        sys.exit("size_table: the rows add up to %d bytes, the file has %d" % (total, file_size))
    print()


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/win32"))
    own = {
        "kestra-setup.exe": [(os.path.join(ROOT, "setup"), None), (os.path.join(ROOT, "format"), "format"),
                             (os.path.join(build, "..", "third_party", "libmd"), "sha2")],
        "kestra-uninstall.exe": [(os.path.join(ROOT, "uninstall"), "uninstall"), (os.path.join(ROOT, "setup", "base"), "setup/base"),
                                 (os.path.join(ROOT, "format"), "format")],
    }
    with tempfile.TemporaryDirectory(prefix="kestra-size-") as tmp:
        for program, _ in PROGRAMS:
            final, size = table(build, program, own[program], tmp)
            render(program, final, size)


if __name__ == "__main__":
    main()
