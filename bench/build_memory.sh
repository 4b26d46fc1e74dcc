#!/bin/sh
# Peak memory (resident set) of `kestra build` packing one large file,
# against NSIS's makensis packing the same file with the same method, as
# ratios; the build times are shown beside them.
#   sh bench/build_memory.sh [MEGABYTES] [METHODS]      (default 300, "zlib bzip2")
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
MB=${1:-300}
METHODS=${2:-zlib bzip2}
OUT=bench/out/memory
rm -rf "$OUT"; mkdir -p "$OUT"
[ -x dist/kestra ] || sh scripts/build.sh >/dev/null

# Shared libraries one after another until the size is reached: machine code
# and data as an application ships them, in one file.
python3 - "$OUT/big.bin" "$MB" <<'PY'
import glob, os, sys
out, limit = sys.argv[1], int(sys.argv[2]) << 20
sources = [p for p in sorted(glob.glob("/usr/lib/x86_64-linux-gnu/*.so.*"))
           if os.path.isfile(p) and not os.path.islink(p)]
total = 0
with open(out, "wb") as f:
    while total < limit:
        for src in sources:
            data = open(src, "rb").read()[: limit - total]
            f.write(data)
            total += len(data)
            if total >= limit:
                break
print(f"payload: one file of {total / 1048576:.0f} MB")
PY

# peak NAME COMMAND...: runs the command under /usr/bin/time -v and
# writes "NAME seconds kilobytes" to $OUT/peaks.
peak() {
    name=$1; shift
    /usr/bin/time -v "$@" >"$OUT/$name.log" 2>&1 || { cat "$OUT/$name.log"; exit 1; }
    kb=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$OUT/$name.log")
    wall=$(sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$OUT/$name.log")
    echo "$name $wall $kb" >>"$OUT/peaks"
}

for method in $METHODS; do
    printf '[package]\nname = "Bench"\ncompression = "%s"\n[[file]]\nsource = "big.bin"\n' "$method" >"$OUT/$method.toml"
    {
        echo 'Unicode false'
        echo "SetCompressor $method"
        echo "OutFile \"$ROOT/$OUT/nsis-$method.exe\""
        echo 'InstallDir "$PROGRAMFILES\Bench"'
        echo 'Section'
        echo 'SetOutPath $INSTDIR'
        echo "File \"$ROOT/$OUT/big.bin\""
        echo 'SectionEnd'
    } >"$OUT/$method.nsi"
    peak "kestra-$method" dist/kestra build "$OUT/$method.toml" -q -o "$OUT/kestra-$method.exe"
    peak "makensis-$method" makensis -V1 "$OUT/$method.nsi"
done

python3 - "$OUT" $METHODS <<'PY'
import os, sys
out, methods = sys.argv[1], sys.argv[2:]
peaks = {}
for line in open(os.path.join(out, "peaks")):
    name, wall, kb = line.split()
    peaks[name] = (wall, int(kb))
for m in methods:
    (kw, k), (nw, n) = peaks["kestra-" + m], peaks["makensis-" + m]
    ks = os.path.getsize(os.path.join(out, f"kestra-{m}.exe"))
    ns = os.path.getsize(os.path.join(out, f"nsis-{m}.exe"))
    print(f"{m:6} peak memory  kestra {k / 1024:.1f} MB  makensis {n / 1024:.1f} MB  ratio {k / n:.2f} (lower is leaner)"
          f"   time  kestra {kw}  makensis {nw}   setup size ratio {ks / ns:.3f}")
PY
