#!/bin/sh
# Sets up, builds, packs the example package and runs its setup under Wine,
# then shows what the setup program did.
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

export HOME="$ROOT/$OUT/home" WINEARCH=$KESTRA_WINE_ARCH WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d" WINEPREFIX="$ROOT/$OUT/prefix-$KESTRA_WINE_ARCH"
mkdir -p "$HOME"
if [ ! -f "$WINEPREFIX/.kestra-ready" ]; then
    echo "== preparing a Wine prefix ($KESTRA_WINE_ARCH; the first time takes a few minutes)"
    timeout 900 "$WINE_BIN" wineboot --init >/dev/null 2>&1 || true
    "$WINESERVER_BIN" -w
    touch "$WINEPREFIX/.kestra-ready"
fi
cp "$KESTRA_TOOLS/runexit.exe" "$OUT/"
echo "== running demo-setup.exe under Wine ($KESTRA_WINE_ARCH)"
cd "$OUT"
WINEDEBUG=-all,+debugstr timeout 120 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    "$WINE_BIN" runexit.exe demo-setup.exe 2>&1 |
    sed -n 's/.*OutputDebugStringA "\(.*\)".*/\1/p; s/^exit \(-\{0,1\}[0-9]*\)/setup exit code: \1/p'
"$WINESERVER_BIN" -k 2>/dev/null || true
echo "== done (the installation engine and the wizard are not built yet: the run ends after loading)"
