#!/usr/bin/python3
"""Payload and package descriptions for bench/install_speed.sh.

  payload.py make DIR MB           copies a fixed mix of this machine's files
                                   into DIR and writes DIR.json (the manifest)
  payload.py describe DIR OUTDIR ARCH [SUFFIX]
                                   writes kestra-METHOD.toml and nsis-METHOD.nsi
                                   for DIR, METHOD zlib, bzip2 and lzma
                                   (names end in SUFFIX, outputs too)
  payload.py members DIR OUTDIR    writes members.gz, .bz2 and .xz: every
                                   file packed on its own (level 9), the
                                   streams one after the other

The mix, by bytes: half machine code (shared libraries and programs), a
third text (documentation, headers, Python and Perl sources), a sixth data
that is already compressed (.gz from the documentation and manual pages).
Candidates are ordered by a hash of their path, so the selection is the
same on every run, spread over many packages, and a smaller payload is a
prefix of a larger one.
"""

import bz2
import gzip
import hashlib
import json
import lzma
import os
import re
import shutil
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

# (install subfolder, share of the bytes, smallest and largest file taken)
KINDS = {
    "bin": (0.50, 64 << 10, 6 << 20),
    "doc": (0.33, 24 << 10, 2 << 20),
    "gz": (0.17, 16 << 10, 4 << 20),
}
TEXT_ROOTS = ("/usr/share/doc", "/usr/include", "/usr/lib/python3", "/usr/share/perl")
COMPRESSED_ROOTS = ("/usr/share/doc", "/usr/share/man")


def walk(root):
    for d, dirs, files in os.walk(root):
        dirs.sort()
        for f in sorted(files):
            yield os.path.join(d, f)


def regular(p):
    return os.path.isfile(p) and not os.path.islink(p)


def head(p, n=8192):
    with open(p, "rb") as f:
        return f.read(n)


def candidates(kind):
    if kind == "bin":
        paths = [p for p in sorted(Path("/usr/lib/x86_64-linux-gnu").glob("*.so*")) + sorted(Path("/usr/bin").iterdir())]
        paths = [str(p) for p in paths if regular(p) and head(p, 4) == b"\x7fELF"]
    elif kind == "doc":
        paths = [p for r in TEXT_ROOTS for p in walk(r)
                 if regular(p) and not p.endswith((".gz", ".xz", ".bz2", ".pyc", ".so"))]
        paths = [p for p in paths if b"\0" not in head(p)]
    else:
        paths = [p for r in COMPRESSED_ROOTS for p in walk(r) if p.endswith(".gz") and regular(p)]
    lo, hi = KINDS[kind][1:]
    paths = [p for p in dict.fromkeys(paths) if lo <= os.path.getsize(p) <= hi]
    return sorted(paths, key=lambda p: hashlib.sha1(p.encode()).hexdigest())


def target_name(n, src):
    # a number first: unique even on a case-insensitive file system, never a reserved DOS name
    stem = re.sub(r"[^A-Za-z0-9._+-]", "_", os.path.basename(src))[:40].rstrip(". ")
    return f"{n:04d}-{stem}"


def make(out, megabytes):
    out = Path(out)
    shutil.rmtree(out, ignore_errors=True)
    budget = megabytes * 1_000_000
    files, seen = [], set()
    for kind, (share, _, _) in KINDS.items():
        (out / kind).mkdir(parents=True)
        want, got = budget * share, 0
        for src in candidates(kind):
            if got >= want:
                break
            data = Path(src).read_bytes()
            digest = hashlib.sha1(data).digest()
            if digest in seen:
                continue  # both installers store equal contents once: copies would flatter them
            seen.add(digest)
            name = f"{kind}/{target_name(len(files) + 1, src)}"
            (out / name).write_bytes(data)
            size = len(data)
            files.append({"name": name, "size": size, "source": src})
            got += size
        if got < want:
            sys.exit(f"payload: only {got / 1e6:.1f} MB of {kind} files on this machine, {want / 1e6:.1f} MB wanted")
    total = sum(f["size"] for f in files)
    Path(f"{out}.json").write_text(json.dumps({"files": files, "count": len(files), "bytes": total}, indent=1))
    kinds = ", ".join(f"{k} {sum(f['size'] for f in files if f['name'].startswith(k + '/')) / 1e6:.1f} MB"
                      for k in KINDS)
    print(f"payload {out.name}: {len(files)} files, {total / 1e6:.1f} MB ({kinds})")


def describe(payload, outdir, arch, suffix=""):
    payload, outdir = Path(payload).resolve(), Path(outdir).resolve()
    files = json.loads(Path(f"{payload}.json").read_text())["files"]
    for method in ("zlib", "bzip2", "lzma"):
        toml = ["[package]", 'name = "Bench"', "silent = true", f'compression = "{method}"',
                'install_dir = "#Program Files#\\\\Bench"']
        for f in files:
            toml += ["[[file]]", f'source = "{payload / f["name"]}"', f'name = "{f["name"].replace("/", chr(92) * 2)}"']
        (outdir / f"kestra-{method}{suffix}.toml").write_text("\n".join(toml) + "\n")

        # the same stub architecture as the Kestra setup program under test
        nsi = ["Target amd64-unicode" if arch == "win64" else "Unicode false",
               f"SetCompressor {method}", "SilentInstall silent",
               f'OutFile "{outdir / f"nsis-{method}{suffix}.exe"}"', 'InstallDir "$PROGRAMFILES\\Bench"',
               "Section"]
        folder = None
        for f in files:
            sub = f["name"].rsplit("/", 1)[0]
            if sub != folder:
                nsi.append(f'SetOutPath "$INSTDIR\\{sub}"')
                folder = sub
            nsi.append(f'File "{payload / f["name"]}"')
        nsi.append("SectionEnd")
        (outdir / f"nsis-{method}{suffix}.nsi").write_text("\n".join(nsi) + "\n")


def members(payload, outdir):
    # gzip -dc and bzip2 -dc read such concatenated streams as one: each
    # file's stream starts afresh, as in the setup files, in one process
    payload, outdir = Path(payload), Path(outdir)
    names = [f["name"] for f in json.loads(Path(f"{payload}.json").read_text())["files"]]
    with ThreadPoolExecutor(os.cpu_count()) as pool:
        for ext, pack in (("gz", lambda b: gzip.compress(b, 9, mtime=0)), ("bz2", lambda b: bz2.compress(b, 9)),
                          ("xz", lambda b: lzma.compress(b, preset=9))):
            with open(outdir / f"members.{ext}", "wb") as out:
                for packed in pool.map(lambda n: pack((payload / n).read_bytes()), names):
                    out.write(packed)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) in (5, 6) and sys.argv[1] == "describe":
        describe(*sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == "members":
        members(*sys.argv[2:])
    else:
        sys.exit(__doc__)
