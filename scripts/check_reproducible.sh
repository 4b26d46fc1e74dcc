#!/bin/sh
# Builds the demo package twice, in two folders, from copies whose files
# carry different times (both later than SOURCE_DATE_EPOCH, one of its
# files with time = "source"), and compares the two setup files byte for
# byte. Fails naming the first offset where they differ.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
KESTRA=${KESTRA:-$ROOT/dist/kestra}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
SOURCE_DATE_EPOCH=1700000000
export SOURCE_DATE_EPOCH

for n in 1 2; do
    cp -r "$ROOT/examples/demo" "$work/$n"
    printf '\n[[file]]\nsource = "files/readme.txt"\nname = "stamped.txt"\ntime = "source"\n' >>"$work/$n/demo.toml"
    if [ $n = 1 ]; then stamp='2024-01-02 03:04:05'; else stamp='2025-06-07 08:09:10'; fi
    find "$work/$n" -exec touch -d "$stamp" {} +
    if ! (cd "$work/$n" && "$KESTRA" build demo.toml -o demo-setup.exe -q -j $n) 2>"$work/build$n.log"; then
        cat "$work/build$n.log"
        exit 1
    fi
done

if cmp -s "$work/1/demo-setup.exe" "$work/2/demo-setup.exe"; then
    echo "reproducible: two builds of examples/demo are the same $(stat -c %s "$work/1/demo-setup.exe") bytes"
else
    byte=$(cmp "$work/1/demo-setup.exe" "$work/2/demo-setup.exe" 2>&1 | sed -n 's/.*differ: byte \([0-9]*\).*/\1/p')
    if [ -n "$byte" ]; then
        offset=$((byte - 1))
        echo "reproducible: FAILED: two builds of examples/demo differ first at offset $offset ($(printf 0x%X "$offset"))"
    else
        echo "reproducible: FAILED: $(cmp "$work/1/demo-setup.exe" "$work/2/demo-setup.exe" 2>&1)"
    fi
    exit 1
fi
