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
rm -rf "$OUT/pkg"; mkdir -p "$OUT"
# The wizard is not built yet: the demo installs the example package silently.
cp -r examples/demo "$OUT/pkg"
sed -i 's/^\[package\]$/[package]\nsilent = true/' "$OUT/pkg/demo.toml"
echo "== building the example package (examples/demo/demo.toml, marked silent)"
dist/kestra build "$OUT/pkg/demo.toml" --stub "$KESTRA_STUB" -o "$OUT/demo-setup.exe"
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
    sed -n 's/.*OutputDebugStringA "\(.*\)".*/\1/p; s/^exit \(-\{0,1\}[0-9]*\)/setup exit code: \1/p' |
    sed 's/\\\\/\\/g'
"$WINESERVER_BIN" -w 2>/dev/null || true
echo "== installed files"
( cd "$WINEPREFIX/drive_c/Program Files/Kestra Demo" && find . | sort | sed 's|^\./|    |; /^\.$/d' )
echo "== remembered install folder"
"$WINE_BIN" reg query 'HKLM\Software\Kestra\Demo' /v InstallDir 2>/dev/null | tr -d '\r' | grep InstallDir || true
"$WINESERVER_BIN" -k 2>/dev/null || true
echo "== done (the wizard is not built yet: the package was installed silently)"
