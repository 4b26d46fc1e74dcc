#!/bin/sh
# Packing speed and output size of `kestra build` against NSIS's makensis on
# the same files, in the same run, as ratios. Also reports the size of the
# setup program image against NSIS's own stub.
#   sh bench/build_speed.sh [MEGABYTES]      (default 40)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
MB=${1:-40}
OUT=bench/out
rm -rf "$OUT"; mkdir -p "$OUT/payload"
[ -x dist/kestra ] || sh scripts/build.sh >/dev/null

# A fixed mix of text and machine code: documentation and shared libraries.
python3 - "$OUT/payload" "$MB" <<'PY'
import os, sys, glob
out, limit = sys.argv[1], int(sys.argv[2]) << 20
sources = sorted(glob.glob("/usr/share/doc/*/copyright")) + sorted(glob.glob("/usr/lib/x86_64-linux-gnu/*.so.*"))
total = n = 0
for src in sources:
    if total >= limit or not os.path.isfile(src) or os.path.islink(src): continue
    data = open(src, "rb").read()
    if not data: continue
    data = data[: limit - total]
    open(os.path.join(out, "f%05d.bin" % n), "wb").write(data)
    total += len(data); n += 1
print(f"payload: {n} files, {total / 1e6:.1f} MB")
PY

{
    echo '[package]'
    echo 'name = "Bench"'
    echo 'compression = "zlib"'
    for f in "$OUT"/payload/*; do printf '[[file]]\nsource = "payload/%s"\n' "$(basename "$f")"; done
} > "$OUT/bench.toml"
{
    echo 'Unicode false'
    echo 'SetCompressor zlib'
    echo "OutFile \"$ROOT/$OUT/nsis-setup.exe\""
    echo 'InstallDir "$PROGRAMFILES\Bench"'
    echo 'Section'
    echo 'SetOutPath $INSTDIR'
    for f in "$OUT"/payload/*; do echo "File \"$ROOT/$f\""; done
    echo 'SectionEnd'
} > "$OUT/bench.nsi"

hyperfine --warmup 1 --runs 5 --export-json "$OUT/hyperfine.json" \
    -n kestra "dist/kestra build $OUT/bench.toml -q -o $OUT/kestra-setup.exe" \
    -n makensis "makensis -V1 $OUT/bench.nsi" >/dev/null

python3 - "$OUT" <<'PY'
import json, os, sys
out = sys.argv[1]
runs = {r["command"]: r for r in json.load(open(os.path.join(out, "hyperfine.json")))["results"]}
k, n = runs["kestra"]["mean"], runs["makensis"]["mean"]
ks, ns = os.path.getsize(os.path.join(out, "kestra-setup.exe")), os.path.getsize(os.path.join(out, "nsis-setup.exe"))
stub = os.path.getsize("dist/kestra-setup.exe")
nstub = os.path.getsize("/usr/share/nsis/Stubs/zlib-x86-ansi")
print(f"build time   kestra {k:.2f}s  makensis {n:.2f}s  ratio {k / n:.2f} (lower is faster)")
print(f"setup size   kestra {ks} B  makensis {ns} B  ratio {ks / ns:.3f}")
print(f"program image  kestra-setup.exe {stub} B (limit 190000)  NSIS zlib stub {nstub} B  ratio {stub / nstub:.2f}")
PY
