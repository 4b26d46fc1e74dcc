// The setup program's inner inflate loop against zlib's own: streams of
// every kind of match and block, fed and drained in pieces from one byte
// to the whole, must come out as they went in; damaged streams must give
// the system's zlib's code and bytes.
#include <gtest/gtest.h>
#include <stdint.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "inflate_driver.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Next(uint32_t* state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *state = x;
}

// About `size` bytes of one kind of content.
Bytes Content(const std::string& kind, size_t size) {
    Bytes out;
    uint32_t seed = 2463534242u;
    static const char* const WORDS[] = {"the ",  "install ", "folder ", "of ",       "a ", "setup\n",
                                        "file ", "program ", "window ", "registry ", "\t", "uninstall "};
    while (out.size() < size) {
        const uint32_t r = Next(&seed);
        if (kind == "text") {
            for (const char* w = WORDS[r % 12]; *w; ++w) out.push_back(static_cast<uint8_t>(*w));
        } else if (kind == "noise") {
            out.push_back(static_cast<uint8_t>(r >> 24));
        } else if (kind == "runs") {  // distance 1, lengths up to the longest match and beyond
            out.insert(out.end(), 1 + r % 600, static_cast<uint8_t>(r >> 24));
        } else if (kind == "periods") {  // distances 2 to 17: below, at and above a word
            const size_t period = 2 + r % 16, length = 3 + (r >> 8) % 400;
            Bytes unit(period);
            for (uint8_t& b : unit) b = static_cast<uint8_t>(Next(&seed));
            for (size_t i = 0; i < length; ++i) out.push_back(unit[i % period]);
        } else {  // "copies": pieces of noise and copies of earlier bytes at any distance
            const size_t length = 3 + r % 300;
            if (out.size() > 64 && (r >> 30) != 0) {
                const size_t from = out.size() - 1 - (Next(&seed) % std::min<size_t>(out.size() - 1, 40000));
                for (size_t i = 0; i < length; ++i) out.push_back(out[from + i]);
            } else {
                for (size_t i = 0; i < length; ++i) out.push_back(static_cast<uint8_t>(Next(&seed)));
            }
        }
    }
    out.resize(size);
    return out;
}

Bytes Pack(const Bytes& data, int level, int windowBits, int strategy) {
    z_stream z = {};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, 9, strategy), Z_OK);
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Packing {
    int level, windowBits, strategy;
};
struct Pieces {
    size_t in, out;
};

const Packing PACKINGS[] = {
    {9, 15, Z_DEFAULT_STRATEGY},
    {1, 15, Z_DEFAULT_STRATEGY},
    {6, 9, Z_DEFAULT_STRATEGY},
    {9, 11, Z_FIXED},
    {6, 15, Z_RLE},
    {6, 12, Z_HUFFMAN_ONLY},
};
// The setup program's own, pieces that keep the loop at its input and
// output limits (and matches reaching into the window), and the whole.
const Pieces PIECES[] = {{8192, 65536}, {1, 1}, {7, 258}, {8, 300}, {13, 1031}, {1 << 20, 1 << 20}};
const char* const KINDS[] = {"text", "noise", "runs", "periods", "copies"};

// The loop with the machine's word and with the PE32's 32 bits.
struct Width {
    const char* name;
    int (*inflate)(const unsigned char*, size_t, size_t, size_t, int, unsigned char*, size_t, size_t*);
};
const Width WIDTHS[] = {{"word", WideInflate}, {"32 bits", WideInflate32}};

TEST(WideInflate, EveryKindOfStreamComesOutAsItWentIn) {
    for (const Width& width : WIDTHS)
        for (const char* kind : KINDS) {
            const Bytes data = Content(kind, 150000);
            for (const Packing& p : PACKINGS) {
                const Bytes packed = Pack(data, p.level, p.windowBits, p.strategy);
                for (const Pieces& pieces : PIECES) {
                    SCOPED_TRACE(std::string(width.name) + ": " + kind + " level " + std::to_string(p.level) +
                                 " window " + std::to_string(p.windowBits) + " strategy " + std::to_string(p.strategy) +
                                 " pieces " + std::to_string(pieces.in) + "/" + std::to_string(pieces.out));
                    Bytes out(data.size() + 64);
                    size_t made = 0;
                    EXPECT_EQ(WideInflate(packed.data(), packed.size(), pieces.in, pieces.out, 15, out.data(),
                                          out.size(), &made),
                              Z_STREAM_END);
                    out.resize(made);
                    EXPECT_TRUE(out == data);
                }
            }
        }
}

// Damage anywhere in the stream: the same verdict and the same bytes
// before it as zlib's own loop, and nothing written beyond the room given
// (the sanitizers watch the buffers).
TEST(WideInflate, DamagedStreamsGiveZlibsVerdict) {
    for (const Width& width : WIDTHS)
        for (const char* kind : {"text", "copies", "periods"}) {
            const Bytes packed = Pack(Content(kind, 40000), 9, 15, Z_DEFAULT_STRATEGY);
            uint32_t seed = 88172645u;
            for (int round = 0; round < 60; ++round) {
                Bytes damaged = packed;
                const size_t at = 2 + Next(&seed) % (damaged.size() - 2);
                damaged[at] ^= static_cast<uint8_t>(1u << (Next(&seed) % 8));
                if (round % 4 == 0) damaged.resize(at);  // cut short as well
                for (const Pieces& pieces : {PIECES[0], PIECES[2]}) {
                    SCOPED_TRACE(std::string(width.name) + ": " + kind + " byte " + std::to_string(at) + " round " +
                                 std::to_string(round));
                    Bytes wide(50000), system(50000);
                    size_t wideMade = 0, systemMade = 0;
                    const int wideCode = width.inflate(damaged.data(), damaged.size(), pieces.in, pieces.out, 15,
                                                       wide.data(), wide.size(), &wideMade);
                    const int systemCode = SystemInflate(damaged.data(), damaged.size(), pieces.in, pieces.out, 15,
                                                         system.data(), system.size(), &systemMade);
                    EXPECT_EQ(wideCode, systemCode);
                    ASSERT_EQ(wideMade, systemMade);
                    wide.resize(wideMade);
                    system.resize(systemMade);
                    EXPECT_TRUE(wide == system);
                }
            }
        }
}

}  // namespace
