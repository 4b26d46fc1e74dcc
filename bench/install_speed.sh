#!/bin/sh
# Silent installation speed of Kestra against NSIS under Wine, against the
# native decompression of the same data, build time and output size against
# makensis, and the setup program's peak memory for two payload sizes.
# Also the Kestra package split into data volumes (an eighth of the payload
# each, at least 2 MB: about four), timed in the same rounds.
#   sh bench/install_speed.sh [MEGABYTES]     (default 120; memory also at a quarter)
#   KESTRA_BENCH_RUNS=N sets the timed installations of each kind (default 5).
# Payload: bench/payload.py (a fixed mix of this machine's programs and
# libraries, text and .gz files). Outputs land in bench/out/install.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
MB=${1:-120}
SMALL=$((MB / 4))
VOLUME=$((MB / 8 > 2 ? MB / 8 : 2))
RUNS=${KESTRA_BENCH_RUNS:-5}
OUT=$ROOT/bench/out/install
PY=/usr/bin/python3
[ -x dist/kestra ] && [ -f dist/win64/kestra-setup.exe ] || sh scripts/build.sh >/dev/null
. scripts/wine-env.sh
echo "wine: $KESTRA_WINE_ARCH ($WINE_BIN), setup program ${KESTRA_STUB#$ROOT/}"

# stop the wineserver of our prefix however we leave
trap 'WINEPREFIX="$OUT/prefix" "$WINESERVER_BIN" -k 2>/dev/null || true' EXIT
WINEPREFIX="$OUT/prefix" "$WINESERVER_BIN" -k 2>/dev/null || true
rm -rf "$OUT"; mkdir -p "$OUT"

$PY bench/payload.py make "$OUT/payload-$MB" "$MB"
$PY bench/payload.py make "$OUT/payload-$SMALL" "$SMALL"
$PY bench/payload.py describe "$OUT/payload-$MB" "$OUT" "$KESTRA_WINE_ARCH"
$PY bench/payload.py describe "$OUT/payload-$SMALL" "$OUT" "$KESTRA_WINE_ARCH" -small

echo "build: kestra build (-j $(nproc)) and makensis, 3 runs each"
hyperfine --runs 3 --export-json "$OUT/build.json" --style none \
    -n kestra-zlib "dist/kestra build $OUT/kestra-zlib.toml -q --stub $KESTRA_STUB -o $OUT/kestra-zlib.exe" \
    -n makensis-zlib "makensis -V1 $OUT/nsis-zlib.nsi" \
    -n kestra-bzip2 "dist/kestra build $OUT/kestra-bzip2.toml -q --stub $KESTRA_STUB -o $OUT/kestra-bzip2.exe" \
    -n makensis-bzip2 "makensis -V1 $OUT/nsis-bzip2.nsi" \
    -n kestra-lzma "dist/kestra build $OUT/kestra-lzma.toml -q --stub $KESTRA_STUB -o $OUT/kestra-lzma.exe" \
    -n makensis-lzma "makensis -V1 $OUT/nsis-lzma.nsi" >/dev/null
for m in zlib bzip2 lzma; do
    dist/kestra build "$OUT/kestra-$m-small.toml" -q --stub "$KESTRA_STUB" -o "$OUT/kestra-$m-small.exe"
    # the same package split into data volumes, each checked by its digest
    sed "s/^\[package\]\$/[package]\nvolume_size = \"${VOLUME}MB\"/" "$OUT/kestra-$m.toml" >"$OUT/kestra-volumes-$m.toml"
    dist/kestra build "$OUT/kestra-volumes-$m.toml" -q --stub "$KESTRA_STUB" -o "$OUT/kestra-volumes-$m.exe"
    makensis -V1 "$OUT/nsis-$m-small.nsi"
done

echo "native: gzip -dc / bzip2 -dc / xz -dc of the payload packed file by file, one stream into one file, 3 runs"
$PY bench/payload.py members "$OUT/payload-$MB" "$OUT"
hyperfine --runs 3 --export-json "$OUT/native.json" --style none \
    -n native-zlib "gzip -dc $OUT/members.gz > $OUT/native.out" \
    -n native-bzip2 "bzip2 -dc $OUT/members.bz2 > $OUT/native.out" \
    -n native-lzma "xz -dc $OUT/members.xz > $OUT/native.out" >/dev/null
[ "$(stat -c %s "$OUT/native.out")" = "$($PY -c "import json,sys; print(json.load(open(sys.argv[1]))['bytes'])" "$OUT/payload-$MB.json")" ] ||
    { echo "native: decompressed size differs from the payload" >&2; exit 1; }
rm -f "$OUT/native.out"

echo "install: silent runs under Wine, kestra and nsis alternating, $RUNS timed runs each after a checked warm-up"
$PY bench/install_runs.py run "$OUT" "$RUNS" "$MB" "$SMALL"
$PY bench/install_runs.py report "$OUT" >"$OUT/report.txt"
cat "$OUT/report.txt"

echo "size: where the bytes of the 32-bit setup program and uninstaller go"
$PY bench/size_table.py
