// Fuzz target of the setup program's LZMA decoder, against liblzma: the
// input is a stream as an item stores it behind its method byte (byte 0:
// bit 0 the x86 converter, the rest the size of the pieces the decoder is
// fed). Where both take the stream as sound they must agree on every
// byte; damage must never make the decoder read or write out of bounds.
// (The two may disagree on soundness: the SDK's decoder does not insist on
// the zero first byte of the range coder that liblzma checks.)
//
// Build and run (clang only; from the repository root):
//   CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug
//   cmake --build build/fuzz --target lzma_fuzzer
//   mkdir -p build/fuzz/lzma-corpus && cp tests/fuzz/lzma-corpus/* build/fuzz/lzma-corpus/
//   build/fuzz/tests/fuzz/lzma_fuzzer -max_total_time=30 -artifact_prefix=build/fuzz/ build/fuzz/lzma-corpus
// Seeds: small streams liblzma wrote (lzma-corpus).
#include <lzma.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "kestra_format.h"
#include "setupdata/lzma_decoder.h"

namespace {

constexpr uint32_t MOST_OUTPUT = 4 << 20;  // a bound on what one input may unpack to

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
    f->out.insert(f->out.end(), data, data + size);
    return 0;
}

// liblzma's verdict: true for a sound stream; its output in *out.
bool Library(const uint8_t* data, size_t size, bool x86, std::vector<uint8_t>* out) {
    const uint32_t unpacked = kf::LoadU32(data + 5);
    uint32_t dict = kf::LoadU32(data + 1);
    if (data[0] >= 225) return false;
    lzma_options_lzma o{};
    o.lc = data[0] % 9;
    o.lp = data[0] / 9 % 5;
    o.pb = data[0] / 45;
    o.dict_size = std::max<uint32_t>(4096, std::min<uint32_t>(dict, (unpacked + 4095) & ~4095u));
    lzma_set_ext_size(o, unpacked);
    lzma_filter chain[3] = {{LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA1EXT, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&s, x86 ? chain : chain + 1) != LZMA_OK) return false;
    out->resize(unpacked);
    s.next_in = data + kf::LZMA_HEAD;
    s.avail_in = size - kf::LZMA_HEAD;
    s.next_out = out->data();
    s.avail_out = out->size();
    lzma_ret r = lzma_code(&s, LZMA_FINISH);
    lzma_end(&s);
    return r == LZMA_STREAM_END && s.avail_out == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool x86 = data[0] & 1;
    Feed feed{data + 1, size - 1, 0, static_cast<size_t>(data[0] >> 1) * 97 + 1, {}};
    // the head's size decides the output: keep it within the bound
    if (size - 1 >= kf::LZMA_HEAD && kf::LoadU32(data + 1 + 5) > MOST_OUTPUT) return 0;
    LzmaIo io{&feed, Read, Write, 0, 0};
    const int result = LzmaDecode(&io, x86);
    if (size - 1 < kf::LZMA_HEAD) {
        if (result != LZDEC_TRUNCATED) abort();
        return 0;
    }
    std::vector<uint8_t> expected;
    const bool sound = Library(data + 1, size - 1, x86, &expected);
    if (result == LZDEC_OK && feed.out.size() != kf::LoadU32(data + 1 + 5)) {
        fprintf(stderr, "lzma_fuzzer: %zu bytes decoded, the head says %u\n", feed.out.size(),
                kf::LoadU32(data + 1 + 5));
        abort();
    }
    if (sound && result == LZDEC_OK && feed.out != expected) {
        fprintf(stderr, "lzma_fuzzer: the decoder and liblzma made different bytes\n");
        abort();
    }
    if (sound && result != LZDEC_OK) {
        fprintf(stderr, "lzma_fuzzer: decoder says %d, liblzma sound\n", result);
        abort();
    }
    return 0;
}
