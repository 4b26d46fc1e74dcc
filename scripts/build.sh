#!/bin/sh
# Builds both halves: the Win32 setup program (mingw-w64) and the native
# builder with its tests. Results land in dist/.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
JOBS=$(nproc)
BUILD_TYPE=${KESTRA_BUILD_TYPE:-Release}

cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
      -DCMAKE_BUILD_TYPE=MinSizeRel -DBZIP2_SRC="$ROOT/build/third_party/bzip2" >/dev/null
cmake --build build/win32 -j "$JOBS"

cmake -S . -B build/native -DCMAKE_BUILD_TYPE="$BUILD_TYPE" ${KESTRA_NATIVE_FLAGS:-} >/dev/null
cmake --build build/native -j "$JOBS"

mkdir -p dist
cp build/win32/setup/kestra-setup.exe dist/kestra-setup.exe.tmp && mv dist/kestra-setup.exe.tmp dist/kestra-setup.exe
cp build/native/builder/kestra dist/kestra.tmp && mv dist/kestra.tmp dist/kestra
for t in build/win32/tests/tools/*.exe; do [ -f "$t" ] && cp "$t" dist/; done
echo "build: dist/kestra-setup.exe $(stat -c %s dist/kestra-setup.exe) bytes, dist/kestra"
