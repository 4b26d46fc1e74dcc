// Fuzz target of the setup program's bzip2 decoder, against the bzip2
// library: the input is a stream (byte 0 sets the size of the pieces the
// decoder is fed). The two must agree on whether the stream is sound and,
// when it is, on every byte; damage must never make either read or write
// out of bounds.
//
// Build and run (clang only; from the repository root):
//   CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug
//   cmake --build build/fuzz --target bzip2_fuzzer
//   mkdir -p build/fuzz/bzip2-corpus && cp tests/fuzz/bzip2-corpus/* build/fuzz/bzip2-corpus/
//   build/fuzz/tests/fuzz/bzip2_fuzzer -max_total_time=30 -artifact_prefix=build/fuzz/ build/fuzz/bzip2-corpus
// Seeds: small streams the bzip2 library wrote (bzip2-corpus).
#include <bzlib.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "setupdata/bzip2_decoder.h"

namespace {

constexpr size_t MOST_OUTPUT = 4 << 20;  // a bound on what one input may unpack to

struct Feed {
    const uint8_t* data;
    size_t size, at, piece;
    std::vector<uint8_t> out;
};

int Read(void* context, const uint8_t** data, uint32_t* size) {
    Feed* f = static_cast<Feed*>(context);
    size_t n = std::min(f->piece, f->size - f->at);
    *data = f->data + f->at;
    *size = static_cast<uint32_t>(n);
    f->at += n;
    return 0;
}

int Write(void* context, const uint8_t* data, uint32_t size) {
    Feed* f = static_cast<Feed*>(context);
    if (f->out.size() + size > MOST_OUTPUT) return 1;
    f->out.insert(f->out.end(), data, data + size);
    return 0;
}

// The library's verdict: true at the end of a sound stream; its output in *out.
bool Library(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) abort();
    std::vector<char> in(data, data + size);
    in.push_back(0);
    s.next_in = in.data();
    s.avail_in = static_cast<unsigned int>(size);
    std::vector<char> buffer(32768);
    int r;
    do {
        s.next_out = buffer.data();
        s.avail_out = static_cast<unsigned int>(buffer.size());
        r = BZ2_bzDecompress(&s);
        out->insert(out->end(), buffer.data(), buffer.data() + (buffer.size() - s.avail_out));
    } while (r == BZ_OK && out->size() <= MOST_OUTPUT && !(s.avail_in == 0 && s.avail_out == buffer.size()));
    BZ2_bzDecompressEnd(&s);
    return r == BZ_STREAM_END && out->size() <= MOST_OUTPUT;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Feed feed{data + 1, size - 1, 0, static_cast<size_t>(data[0] % 16) * 512 + 1, {}};
    Bzip2Io io{&feed, Read, Write, 0, 0};
    const int result = Bzip2Decode(&io);
    std::vector<uint8_t> expected;
    const bool sound = Library(data + 1, size - 1, &expected);
    if (result == 1) return 0;  // past the output bound: the library's verdict is not comparable
    if ((result == BZIP2_OK) != sound) {
        fprintf(stderr, "bzip2_fuzzer: decoder says %d, the library %s\n", result, sound ? "sound" : "damaged");
        abort();
    }
    if (sound && feed.out != expected) {
        fprintf(stderr, "bzip2_fuzzer: %zu bytes decoded, the library made %zu\n", feed.out.size(), expected.size());
        abort();
    }
    return 0;
}
