#!/bin/sh
# Sets up, builds and runs every test: the native unit and builder tests
# under ASan/UBSan, a bounded fuzzing run, and the end-to-end tests under
# Wine. Ends with one line "N passed, N failed".
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
FUZZ_SECONDS=${KESTRA_FUZZ_SECONDS:-60}
REPORTS=build/reports
rm -rf "$REPORTS"; mkdir -p "$REPORTS"
status=0

sh scripts/setup.sh || exit 1
sh scripts/build.sh || exit 1

# check NAME COMMAND...: a check of the sources, reported as one test case
check() {
    name=$1; shift
    if "$@" >"$REPORTS/$name.log" 2>&1; then
        echo "<testsuite name=\"$name\" tests=\"1\" failures=\"0\"><testcase name=\"$name\"/></testsuite>" >"$REPORTS/$name.xml"
    else
        cat "$REPORTS/$name.log"
        echo "<testsuite name=\"$name\" tests=\"1\" failures=\"1\"><testcase name=\"$name\"><failure/></testcase></testsuite>" >"$REPORTS/$name.xml"
        status=1
    fi
    tail -n 1 "$REPORTS/$name.log"
}
echo "== layers of the includes"
check layers python3 scripts/check_layers.py
echo "== formatting"
check format sh scripts/check_format.sh
echo "== the same setup file from two builds"
check reproducible sh scripts/check_reproducible.sh

echo "== native tests under ASan/UBSan"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DKESTRA_SANITIZE=ON >/dev/null &&
    cmake --build build/asan -j "$(nproc)" -- --no-print-directory >/dev/null || exit 1
(cd build/asan && ctest --output-on-failure --output-junit "$ROOT/$REPORTS/native.xml") || status=1

echo "== fuzzing the setup-file loader for ${FUZZ_SECONDS}s, the bzip2 decoder and the uninstall log reader for $((FUZZ_SECONDS / 2))s each, the font-name reader and the inflate loop for $((FUZZ_SECONDS / 4))s each"
# fuzz NAME SEEDS SECONDS: one libFuzzer run from the committed seeds
fuzz() {
    rm -rf "build/fuzz/$1-corpus" && mkdir -p "build/fuzz/$1-corpus" && cp "$2"/* "build/fuzz/$1-corpus/"
    if "build/fuzz/tests/fuzz/$1" -max_total_time="$3" -timeout=10 -artifact_prefix=build/fuzz/ \
        "build/fuzz/$1-corpus" >"build/fuzz/$1.log" 2>&1; then
        echo "fuzz: $1: $(grep -c . "build/fuzz/$1.log") log lines, no crash"
        echo "<testsuite name=\"$1\" tests=\"1\" failures=\"0\"><testcase name=\"$1\"/></testsuite>" >"$REPORTS/$1.xml"
    else
        tail -n 30 "build/fuzz/$1.log"
        echo "<testsuite name=\"$1\" tests=\"1\" failures=\"1\"><testcase name=\"$1\"><failure/></testcase></testsuite>" >"$REPORTS/$1.xml"
        status=1
    fi
}
if CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug -DKESTRA_FUZZ=ON >/dev/null &&
    cmake --build build/fuzz --target setup_fuzzer bzip2_fuzzer uninstall_log_fuzzer font_fuzzer inflate_fuzzer -j "$(nproc)" -- --no-print-directory >/dev/null; then
    fuzz setup_fuzzer tests/fuzz/corpus "$FUZZ_SECONDS"
    fuzz bzip2_fuzzer tests/fuzz/bzip2-corpus $((FUZZ_SECONDS / 2))
    fuzz uninstall_log_fuzzer tests/fuzz/uninstall-corpus $((FUZZ_SECONDS / 2))
    fuzz font_fuzzer tests/fuzz/font-corpus $((FUZZ_SECONDS / 4))
    fuzz inflate_fuzzer tests/fuzz/inflate-corpus $((FUZZ_SECONDS / 4))
else
    echo "fuzz: cannot build the fuzzers"; status=1
fi

echo "== end-to-end tests under Wine"
/usr/bin/python3 -m pytest tests/wine -q -p no:cacheprovider --junitxml="$REPORTS/wine.xml" || status=1

python3 - "$REPORTS" <<'PY'
import sys, glob, xml.etree.ElementTree as ET
passed = failed = skipped = 0
for path in glob.glob(sys.argv[1] + "/*.xml"):
    root = ET.parse(path).getroot()
    for case in root.iter("testcase"):
        if case.find("failure") is not None or case.find("error") is not None:
            failed += 1
        elif case.find("skipped") is not None:
            skipped += 1
        else:
            passed += 1
print(f"{passed} passed, {failed} failed, {skipped} skipped")
PY
exit $status
