# Sourced by the demo and test scripts: picks how Wine runs the setup
# program here. Where the kernel runs 32-bit code, wine32 runs the PE32
# product itself; elsewhere (IA-32 emulation off) wine64 runs the x86_64
# twin built from the same sources.
ROOT=${ROOT:-$(cd "$(dirname "$0")/.." && pwd)}
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
    KESTRA_WINE_ARCH=win32
    WINE_BIN=/usr/lib/wine/wine
    WINESERVER_BIN=/usr/lib/wine/wineserver32
    [ -x "$WINESERVER_BIN" ] || WINESERVER_BIN=/usr/bin/wineserver
    KESTRA_STUB="$ROOT/dist/kestra-setup.exe"
    KESTRA_TOOLS="$ROOT/dist/tools/win32"
else
    KESTRA_WINE_ARCH=win64
    WINE_BIN=/usr/lib/wine/wine64
    WINESERVER_BIN=/usr/lib/wine/wineserver64
    KESTRA_STUB="$ROOT/dist/win64/kestra-setup.exe"
    KESTRA_TOOLS="$ROOT/dist/tools/win64"
fi
export KESTRA_WINE_ARCH WINE_BIN WINESERVER_BIN KESTRA_STUB KESTRA_TOOLS
