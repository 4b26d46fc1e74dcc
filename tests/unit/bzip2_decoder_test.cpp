// The bzip2 decoder against the bzip2 library: streams the library packs,
// decoded whole and in pieces; damaged and cut streams decoded by both.
#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "setupdata/bzip2_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pack(const Bytes& data, int level) {
    unsigned int size = static_cast<unsigned int>(data.size() + data.size() / 100 + 601);
    Bytes out(size);
    Bytes copy = data;  // the library's input pointer is not const, nor null
    copy.reserve(1);
    EXPECT_EQ(BZ_OK,
              BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size, reinterpret_cast<char*>(copy.data()),
                                       static_cast<unsigned int>(copy.size()), level, 0, 30));
    out.resize(size);
    return out;
}

struct Decoded {
    int result;
    Bytes data;
    size_t largestWrite = 0;
};

// Decodes with our decoder, the input given `piece` bytes at a time.
Decoded Ours(const Bytes& packed, size_t piece = 8192) {
    struct Context {
        const Bytes* packed;
        size_t at, piece;
        Decoded* out;
    };
    Decoded out{};
    Context context{&packed, 0, piece, &out};
    Bzip2Io io{&context,
               [](void* c, const uint8_t** data, uint32_t* size) {
                   Context* ctx = static_cast<Context*>(c);
                   size_t n = std::min(ctx->piece, ctx->packed->size() - ctx->at);
                   *data = ctx->packed->data() + ctx->at;
                   *size = static_cast<uint32_t>(n);
                   ctx->at += n;
                   return 0;
               },
               [](void* c, const uint8_t* data, uint32_t size) {
                   Decoded* d = static_cast<Context*>(c)->out;
                   d->data.insert(d->data.end(), data, data + size);
                   d->largestWrite = std::max<size_t>(d->largestWrite, size);
                   return 0;
               },
               0,
               0,
               0};
    out.result = Bzip2Decode(&io);
    return out;
}

// Decodes with the library; the result is its last answer.
Decoded Library(const Bytes& packed) {
    Decoded out{};
    bz_stream s{};
    EXPECT_EQ(BZ_OK, BZ2_bzDecompressInit(&s, 0, 0));
    Bytes copy = packed;
    s.next_in = reinterpret_cast<char*>(copy.data());
    s.avail_in = static_cast<unsigned int>(copy.size());
    char buffer[32768];
    int r;
    do {
        s.next_out = buffer;
        s.avail_out = sizeof buffer;
        r = BZ2_bzDecompress(&s);
        out.data.insert(out.data.end(), buffer, buffer + (sizeof buffer - s.avail_out));
    } while (r == BZ_OK && !(s.avail_in == 0 && s.avail_out == sizeof buffer));
    BZ2_bzDecompressEnd(&s);
    out.result = r;
    return out;
}

Bytes Repeated(uint8_t value, size_t count) { return Bytes(count, value); }

Bytes Noise(size_t size, uint32_t seed) {
    Bytes data(size);
    for (auto& b : data) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    return data;
}

// Lines of text with runs and the odd noisy stretch.
Bytes Text(size_t size) {
    std::string s;
    for (int i = 0; s.size() < size; ++i) {
        s += "line " + std::to_string(i % 997) + " of the package description\n";
        if (i % 50 == 0) s += std::string(static_cast<size_t>(i % 300), static_cast<char>('a' + i % 26));
    }
    s.resize(size);
    return Bytes(s.begin(), s.end());
}

TEST(Bzip2Decoder, DecodesWhatTheLibraryPacks) {
    Bytes every(256);
    for (int i = 0; i < 256; ++i) every[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    struct Case {
        const char* name;
        Bytes data;
        int level;
    } cases[] = {
        {"empty", {}, 9},
        {"one byte", {42}, 9},
        {"four equal bytes (a run with a count of 0)", Repeated('x', 4), 9},
        {"five equal bytes", Repeated('x', 5), 9},
        {"259 equal: the longest counted run", Repeated('x', 259), 9},
        {"260 equal: a counted run and one more", Repeated('x', 260), 9},
        {"a long run", Repeated(0, 100000), 9},
        {"every byte value", every, 9},
        {"noise", Noise(70000, 1), 9},
        {"text", Text(300000), 9},
        {"many 100 kB blocks", Text(450000), 1},
        {"two 900 kB blocks", Text(1000000), 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = Ours(Pack(c.data, c.level));
        EXPECT_EQ(BZIP2_OK, d.result);
        EXPECT_EQ(c.data, d.data);
        EXPECT_LE(d.largestWrite, 32768u);
    }
}

TEST(Bzip2Decoder, InputInAnyPieces) {
    const Bytes data = Text(120000);
    const Bytes packed = Pack(data, 9);
    for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, size_t{4096}, packed.size()}) {
        SCOPED_TRACE(piece);
        Decoded d = Ours(packed, piece);
        EXPECT_EQ(BZIP2_OK, d.result);
        EXPECT_EQ(data, d.data);
    }
}

// Every cut of a stream ends as cut short, and what was written is a
// beginning of the data.
TEST(Bzip2Decoder, CutStreams) {
    const Bytes data = Text(3000);
    const Bytes packed = Pack(data, 9);
    for (size_t cut = 0; cut < packed.size(); ++cut) {
        SCOPED_TRACE(cut);
        Decoded d = Ours(Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut)));
        EXPECT_EQ(BZIP2_TRUNCATED, d.result);
        EXPECT_TRUE(std::equal(d.data.begin(), d.data.end(), data.begin()));
    }
}

// Damaged streams: whatever our decoder accepts the library accepts with the
// same bytes, and the two agree on success; nothing reads or writes out of
// bounds (ASan).
TEST(Bzip2Decoder, DamagedStreamsAgreeWithTheLibrary) {
    const Bytes sources[] = {Text(20000), Noise(3000, 7), Repeated('z', 5000)};
    uint32_t seed = 99;
    int accepted = 0;
    for (const Bytes& data : sources) {
        const Bytes packed = Pack(data, 9);
        for (int trial = 0; trial < 400; ++trial) {
            Bytes damaged = packed;
            int flips = 1 + trial % 3;
            for (int f = 0; f < flips; ++f) {
                seed = seed * 1103515245u + 12345u;
                size_t at = 4 + (seed >> 8) % (damaged.size() - 4);
                damaged[at] ^= static_cast<uint8_t>(1u << ((seed >> 4) & 7));
            }
            SCOPED_TRACE(testing::Message() << "trial " << trial);
            Decoded ours = Ours(damaged);
            Decoded library = Library(damaged);
            EXPECT_EQ(ours.result == BZIP2_OK, library.result == BZ_STREAM_END);
            if (ours.result == BZIP2_OK) {
                ++accepted;
                EXPECT_EQ(library.data, ours.data);
            }
        }
    }
    EXPECT_LT(accepted, 20);  // flipped bits almost always break a CRC
}

// A randomised block (written by bzip2 before 0.9.5): flipping the flag of
// a block makes both decoders undo the pattern, then fail its CRC.
TEST(Bzip2Decoder, RandomisedBlocksAsTheLibraryReadsThem) {
    Bytes packed = Pack(Text(50000), 9);
    packed[14] ^= 0x80;  // "BZh9", the block magic and its CRC, then the flag
    Decoded ours = Ours(packed);
    Decoded library = Library(packed);
    EXPECT_EQ(BZIP2_DATA_ERROR, ours.result);
    EXPECT_EQ(BZ_DATA_ERROR, library.result);
    EXPECT_EQ(library.data, ours.data);
    EXPECT_EQ(50000u, ours.data.size());
}

// The decoder keeps the library's 512 run lengths as 16-bit values: the
// test above reaches only the first hundred or so of them.
extern "C" int BZ2_rNums[512];
TEST(Bzip2Decoder, RandomisedRunsAreTheLibrarys) {
    for (int i = 0; i < 512; ++i) EXPECT_EQ(BZ2_rNums[i], kBzip2RandomRuns[i]) << i;
}

TEST(Bzip2Decoder, ReadAndWriteFailuresStopIt) {
    const Bytes packed = Pack(Text(100000), 9);
    struct Context {
        const Bytes* packed;
        int reads;
        int writes;
    } context{&packed, 0, 0};
    Bzip2Io failingRead{&context,
                        [](void* c, const uint8_t** data, uint32_t* size) {
                            Context* ctx = static_cast<Context*>(c);
                            if (ctx->reads++ == 1) return 1;
                            *data = ctx->packed->data();
                            *size = 100;
                            return 0;
                        },
                        [](void*, const uint8_t*, uint32_t) { return 0; },
                        0,
                        0,
                        0};
    EXPECT_EQ(BZIP2_READ_ERROR, Bzip2Decode(&failingRead));
    Bzip2Io failingWrite{
        &context,
        [](void* c, const uint8_t** data, uint32_t* size) {
            Context* ctx = static_cast<Context*>(c);
            *data = ctx->packed->data();
            *size = static_cast<uint32_t>(ctx->packed->size());
            return 0;
        },
        [](void* c, const uint8_t*, uint32_t) { return ++static_cast<Context*>(c)->writes == 2 ? 7 : 0; },
        0,
        0,
        0};
    EXPECT_EQ(7, Bzip2Decode(&failingWrite));
    EXPECT_EQ(2, context.writes);
}

}  // namespace
