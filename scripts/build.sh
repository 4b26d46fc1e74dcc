#!/bin/sh
# Builds both halves: the Win32 setup program (mingw-w64, i686) and the
# native builder with its tests. Also builds the same setup program for
# x86_64: machines whose kernel cannot run 32-bit code cannot run wine32,
# and the tests then run this twin under wine64. Results land in dist/.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
JOBS=$(nproc)
BUILD_TYPE=${KESTRA_BUILD_TYPE:-Release}

for arch in i686 x86_64; do
    dir=build/win32; [ $arch = x86_64 ] && dir=build/win64
    cmake -S . -B $dir -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-$arch.cmake -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
    cmake --build $dir -j "$JOBS" -- --no-print-directory
done

cmake -S . -B build/native -DCMAKE_BUILD_TYPE="$BUILD_TYPE" ${KESTRA_NATIVE_FLAGS:-} >/dev/null
cmake --build build/native -j "$JOBS" -- --no-print-directory

install_file() { mkdir -p "$(dirname "$2")"; cp "$1" "$2.tmp" && mv "$2.tmp" "$2"; }
install_file build/win32/setup/kestra-setup.exe dist/kestra-setup.exe
install_file build/win32/uninstall/kestra-uninstall.exe dist/kestra-uninstall.exe
install_file build/native/builder/kestra dist/kestra
for t in build/win32/tests/tools/*.exe; do [ -f "$t" ] && install_file "$t" "dist/tools/win32/$(basename "$t")"; done
for t in build/win32/tests/tools/*.dll; do [ -f "$t" ] && install_file "$t" "dist/tools/win32/$(basename "$t")"; done
for t in build/win32/tests/tools/planted/*.dll; do [ -f "$t" ] && install_file "$t" "dist/tools/win32/planted/$(basename "$t")"; done
install_file build/win32/examples/extension/kestra-sample.dll dist/kestra-sample.dll
install_file build/win64/setup/kestra-setup.exe dist/win64/kestra-setup.exe
install_file build/win64/examples/extension/kestra-sample.dll dist/win64/kestra-sample.dll
install_file build/win64/uninstall/kestra-uninstall.exe dist/win64/kestra-uninstall.exe
for t in build/win64/tests/tools/*.exe; do [ -f "$t" ] && install_file "$t" "dist/tools/win64/$(basename "$t")"; done
for t in build/win64/tests/tools/*.dll; do [ -f "$t" ] && install_file "$t" "dist/tools/win64/$(basename "$t")"; done
for t in build/win64/tests/tools/planted/*.dll; do [ -f "$t" ] && install_file "$t" "dist/tools/win64/planted/$(basename "$t")"; done
echo "build: dist/kestra-setup.exe $(stat -c %s dist/kestra-setup.exe) bytes (PE32), dist/kestra-uninstall.exe $(stat -c %s dist/kestra-uninstall.exe) bytes (PE32), dist/kestra"
# Every setup file carries the 32-bit setup program, and the builder refuses
# an image of 150,000 bytes or more: fail here rather than there.
setup_size=$(stat -c %s dist/kestra-setup.exe)
if [ "$setup_size" -ge 150000 ]; then
    echo "build: dist/kestra-setup.exe is $setup_size bytes: the setup program must stay below 150,000 bytes" >&2
    exit 1
fi
