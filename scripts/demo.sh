#!/bin/sh
# Sets up, builds, packs the example package and walks its wizard under Wine
# (on a virtual screen) as a user would; shows what was installed and keeps
# a screenshot of every page.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
sh scripts/setup.sh
sh scripts/build.sh
. scripts/wine-env.sh

OUT=build/demo
mkdir -p "$OUT"
echo "== building the example package (examples/demo/demo.toml)"
dist/kestra build examples/demo/demo.toml --stub "$KESTRA_STUB" -o "$OUT/demo-setup.exe"
echo "== what the setup file holds"
dist/kestra inspect "$OUT/demo-setup.exe" --no-verify | head -n 40
echo "== running demo-setup.exe under Wine ($KESTRA_WINE_ARCH), clicking through its wizard"
echo "   (the first run prepares a Wine prefix, which takes a minute or two)"
/usr/bin/python3 scripts/demo_walk.py "$OUT/demo-setup.exe" "$OUT"
