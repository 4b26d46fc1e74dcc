// Fuzz target of the uninstaller's log reader: the input is everything
// behind the start marker of an installed uninstaller. A damaged input must
// be refused without reading outside it; a sound one is walked the way the
// uninstaller walks it, and every path it yields must lie where its entry
// says (under the install folder for "." folders) and fit its buffer.
//
// Build and run (clang only; from the repository root):
//   CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug
//   cmake --build build/fuzz --target uninstall_log_fuzzer
//   mkdir -p build/fuzz/uninstall-corpus && cp tests/fuzz/uninstall-corpus/* build/fuzz/uninstall-corpus/
//   build/fuzz/tests/fuzz/uninstall_log_fuzzer -max_total_time=30 -artifact_prefix=build/fuzz/
//   build/fuzz/uninstall-corpus
// Without libFuzzer the same source builds uninstall_log_fuzz_replay (ctest
// uninstall_log_fuzz_smoke over the seeds).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "kestra_format.h"
#include "base/uninstall_log_reader.h"

namespace {

void Check(bool condition, const char* what) {
    if (condition) return;
    fprintf(stderr, "uninstall_log_fuzzer: broken invariant: %s\n", what);
    abort();
}

const char INSTALL_DIR[] = "C:\\Program Files\\Acme\\";

// A component "." or ".." (a name such as "..x" is a plain one).
bool Climbs(const char* path) {
    for (const char* p = path; (p = strchr(p, '\\')) != nullptr; ++p) {
        const char* c = p + 1;
        if (c[0] == '.' && (c[1] == '\\' || c[1] == 0 || (c[1] == '.' && (c[2] == '\\' || c[2] == 0)))) return true;
    }
    return false;
}

void WalkLog(const UninstallLogView& log) {
    const uint8_t* at = log.files;
    for (uint32_t i = 0; i < log.fileCount; ++i) {
        FileEntryView e;
        Check(NextFileEntry(&at, log.filesEnd, &e), "a checked file entry unreadable");
        char path[kf::PATH_SIZE];
        bool inside;
        if (!FileEntryPath(INSTALL_DIR, e, path, sizeof path, &inside)) continue;  // too long: skipped
        Check(strlen(path) < sizeof path, "path past its buffer");
        if (inside) Check(strncmp(path, INSTALL_DIR, strlen(INSTALL_DIR) - 1) == 0, "path left the install folder");
        Check(!Climbs(path), "path climbs");
    }
    Check(at == log.filesEnd, "file entries end early");
    at = log.shortcuts;
    for (uint32_t i = 0; i < log.shortcutCount; ++i) {
        ShortcutEntryView s;
        Check(NextShortcutEntry(&at, log.shortcutsEnd, &s), "a checked shortcut unreadable");
    }
    at = log.data;
    while (at < log.dataEnd) {
        DataChunkView c;
        Check(NextDataChunk(&at, log.dataEnd, &c), "a checked data chunk unreadable");
        if (c.kind < kf::CHUNK_UNINSTALL_PACKAGE || c.kind > kf::CHUNK_UNINSTALL_INI) continue;
        const uint8_t* p = c.payload + 4;
        for (uint32_t n = kf::LoadU32(c.payload); n > 0; --n) {
            const uint8_t* entry;
            uint32_t size;
            Check(NextDataEntry(&p, c.payload + c.size, &entry, &size), "a checked data entry unreadable");
        }
    }
    Check(at == log.dataEnd, "data chunks overrun their log");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);  // exact bounds for the sanitizer
    const uint8_t* begin = copy.data();
    const uint8_t* end = begin + copy.size();
    uint32_t count = 0;
    int result = CheckUninstallLogs(begin, end, &count);
    if (result != LOGS_SOUND && result != LOGS_NEWER) return 0;
    Check(count > 0, "a sound file without logs");
    for (uint32_t i = 0; i < count; ++i) {
        UninstallLogView log;
        Check(GetUninstallLog(begin, end, i, &log), "a counted log not found");
        WalkLog(log);
    }
    UninstallLogView none;
    Check(!GetUninstallLog(begin, end, count, &none), "a log beyond the count");
    return 0;
}
