#!/bin/sh
# Installs everything the build and the tests need, with Debian's apt only.
# Idempotent; run as root. Also fetches, through a deb-src entry, the
# sources the setup program compiles parts of.
set -eu
export DEBIAN_FRONTEND=noninteractive
ROOT=$(cd "$(dirname "$0")/.." && pwd)

need_update=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    need_update=1
fi
SUITE=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
SRC_LIST=/etc/apt/sources.list.d/kestra-src.list
if ! grep -qs '^deb-src .*/debian/\? ' "$SRC_LIST" || ! apt-get indextargets >/dev/null 2>&1; then
    # same mirror and suite as the binary packages
    MIRROR=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null \
        | grep -oE 'https?://[^ ]+/debian/?( |$)' | grep -v security | head -n1 | tr -d ' ')
    [ -n "$MIRROR" ] || MIRROR=http://deb.debian.org/debian
    KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg
    OPTS=""
    # apt refuses two entries for one mirror that disagree about Signed-By
    if grep -rqs "Signed-By: *$KEYRING" /etc/apt/sources.list.d/*.sources; then OPTS="[signed-by=$KEYRING] "; fi
    echo "deb-src $OPTS$MIRROR $SUITE main" > "$SRC_LIST"
    need_update=1
fi

PKGS="cmake make g++ clang libclang-rt-14-dev g++-mingw-w64-i686 binutils-mingw-w64-i686 libz-mingw-w64-dev \
zlib1g-dev libbz2-dev liblzma-dev libtomlplusplus-dev libgtest-dev libdeflate-dev dpkg-dev \
wine wine32 xvfb x11-apps imagemagick python3 nsis hyperfine g++-mingw-w64-x86-64 wine64 python3-pytest clang-format liblnk-utils fonts-dejavu-core osslsigncode"
missing=""
for p in $PKGS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
if [ -n "$missing" ] || [ $need_update = 1 ]; then
    apt-get update -qq
fi
if [ -n "$missing" ]; then
    apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi

# Source packages the setup program compiles parts of, through the deb-src
# entry: zlib (its streaming inflate, built for size without the gzip
# format).
fetch_source() {  # PACKAGE FOLDER-NAME FILE-THAT-MUST-EXIST
    dest="$ROOT/build/third_party/$2"
    [ -f "$dest/$3" ] && return 0
    rm -rf "$dest-src" "$dest" "$dest.tmp"
    mkdir -p "$dest-src"
    (cd "$dest-src" && apt-get source --download-only -qq "$1" >/dev/null 2>&1 || \
        (apt-get update -qq && apt-get source --download-only -qq "$1" >/dev/null))
    tarball=$(ls "$dest-src/$1"_*.orig.tar.* | head -n1)
    mkdir -p "$dest.tmp"
    tar -xf "$tarball" -C "$dest.tmp" --strip-components=1
    mv "$dest.tmp" "$dest"
}
fetch_source zlib zlib inflate.c
# libmd (its SHA-256, sha2.c): the digests of the volumes a setup file lists
fetch_source libmd libmd src/sha2.c
# the LZMA SDK 9.22 (public domain; Debian's lzma source package): its C
# decoder (LzmaDec.c) and x86 branch converter (Bra86.c)
fetch_source lzma lzma C/LzmaDec.c
echo "setup: dependencies ready"
