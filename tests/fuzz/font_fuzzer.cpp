// Fuzz target of the font-name reader: the input is a font file. Whatever
// its offsets and lengths say, the reader must stay inside the file and
// its 520-byte name buffer, and answer a terminated text.
//
// Build and run (clang only; from the repository root):
//   CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug
//   cmake --build build/fuzz --target font_fuzzer
//   mkdir -p build/fuzz/font-corpus && cp tests/fuzz/font-corpus/* build/fuzz/font-corpus/
//   build/fuzz/tests/fuzz/font_fuzzer -max_total_time=30 -artifact_prefix=build/fuzz/ build/fuzz/font-corpus
// Seeds: small fonts with and without a name table (font-corpus).
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "integration/font_name.h"

namespace {

std::string g_scratch;  // one file for every input of this process

void RemoveScratch() { unlink(g_scratch.c_str()); }

const std::string& ScratchFile() {
    if (g_scratch.empty()) {
        std::string p = "/tmp/kestra-font-XXXXXX";
        int fd = mkstemp(p.data());
        if (fd < 0) abort();
        close(fd);
        g_scratch = p;
        atexit(RemoveScratch);
    }
    return g_scratch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = ScratchFile();
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) abort();
    if (size != 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    // a guard zone behind the buffer shows a write past its end
    char name[FONT_NAME_SIZE + 16];
    memset(name, 0x5A, sizeof name);
    ReadFontName(path.c_str(), name);
    size_t length = strnlen(name, FONT_NAME_SIZE);
    if (length >= FONT_NAME_SIZE) abort();
    for (size_t i = FONT_NAME_SIZE; i < sizeof name; ++i)
        if (name[i] != 0x5A) abort();
    return 0;
}
