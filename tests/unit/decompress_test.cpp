// The decompressors on real zlib, bzip2 and LZMA streams made here, whole and broken.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "fixture_writer.h"
#include "host_stub.h"
#include "setupdata/reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Text-like runs mixed with noise: compressible, yet large enough once
// packed to need several 8 KB refills and 32 KB output buffers.
Bytes Sample(size_t size) {
    Bytes data(size);
    uint32_t state = 12345;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        data[i] = (i / 64) % 3 == 0 ? static_cast<uint8_t>(state >> 24) : static_cast<uint8_t>("kestra "[i % 7]);
    }
    return data;
}

// The method byte followed by the stream, as an item's data is stored.
Bytes Pack(uint8_t method, const Bytes& data) { return fx::MethodStream(method, data); }

class Decompress : public testing::Test {
protected:
    void SetUp() override { ResetTestState(); }

    void TearDown() override {
        FileClose(in_.file);
        FileClose(out_);
    }

    // Stores bytes as the input file and opens it for reading.
    StreamHolder* Input(const Bytes& bytes) {
        dir_.Write("in.bin", bytes);
        in_.file = FileOpenRead(dir_.Path("in.bin").c_str());
        EXPECT_NE(NO_FILE, in_.file);
        return &in_;
    }

    FileHandle Output() {
        out_ = FileCreate(dir_.Path("out.bin").c_str());
        EXPECT_NE(NO_FILE, out_);
        return out_;
    }

    Bytes Written() {
        FileClose(out_);
        out_ = NO_FILE;
        return dir_.Read("out.bin");
    }

    ScratchDir dir_;
    StreamHolder in_ = {NO_FILE};
    FileHandle out_ = NO_FILE;
};

TEST_F(Decompress, ChecksumOfAbc) {
    for (uint8_t method : {kf::METHOD_ZLIB, kf::METHOD_BZIP2, kf::METHOD_LZMA, kf::METHOD_LZMA_X86}) {
        SCOPED_TRACE(method);
        Bytes packed = Pack(method, Bytes{'a', 'b', 'c'});
        StreamHolder* in = Input(packed);
        uint32_t count = 99, sum = 99;
        EXPECT_EQ(DECOMP_OK, DecompressToFile(Output(), in, static_cast<uint32_t>(packed.size()), 3, &count, &sum));
        EXPECT_EQ(3u, count);
        EXPECT_EQ(0x2ABu, sum);
        EXPECT_EQ((Bytes{'a', 'b', 'c'}), Written());
        FileClose(in->file);
        in->file = NO_FILE;
    }
}

// The size a stream should unpack to, a hint to the decoders: unknown
// (0), right or wrong, it must change nothing.
enum Expect { EXPECT_UNKNOWN, EXPECT_RIGHT, EXPECT_SMALLER, EXPECT_LARGER };
constexpr Expect EXPECTATIONS[] = {EXPECT_UNKNOWN, EXPECT_RIGHT, EXPECT_SMALLER, EXPECT_LARGER};

uint32_t Expected(Expect e, size_t size) {
    switch (e) {
    case EXPECT_UNKNOWN: return 0;
    case EXPECT_RIGHT: return static_cast<uint32_t>(size);
    case EXPECT_SMALLER: return static_cast<uint32_t>(size / 2);
    case EXPECT_LARGER: return static_cast<uint32_t>(size + 1000);
    }
    return 0;
}

// A packed length of 0 reads in whole 8 KB steps until the stream ends, so
// the data that follows the stream is read but not decompressed.
TEST_F(Decompress, ToFileRoundTrip) {
    struct Case {
        uint8_t method;
        size_t size;
        bool unlimited;
        Expect expect;
    } cases[] = {
        {kf::METHOD_ZLIB, 200000, false, EXPECT_UNKNOWN},
        {kf::METHOD_ZLIB, 200000, false, EXPECT_RIGHT},
        {kf::METHOD_ZLIB, 200000, false, EXPECT_SMALLER},
        {kf::METHOD_ZLIB, 200000, false, EXPECT_LARGER},
        // larger than the 64 kB output buffer many times over
        {kf::METHOD_ZLIB, 5u << 20, false, EXPECT_RIGHT},
        {kf::METHOD_BZIP2, 200000, false, EXPECT_RIGHT},
        {kf::METHOD_ZLIB, 70000, true, EXPECT_RIGHT},
        {kf::METHOD_BZIP2, 70000, true, EXPECT_UNKNOWN},
        // LZMA's 64 kB window wraps; its head gives the size, whatever the caller expects
        {kf::METHOD_LZMA, 200000, false, EXPECT_SMALLER},
        {kf::METHOD_LZMA, 70000, true, EXPECT_UNKNOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << int(c.method) << " size " << c.size << " unlimited "
                                        << c.unlimited << " expect " << c.expect);
        Bytes data = Sample(c.size);
        Bytes packed = Pack(c.method, data);
        ASSERT_GT(packed.size(), 2u * 8192);
        uint32_t length = c.unlimited ? 0 : static_cast<uint32_t>(packed.size());
        if (c.unlimited) packed.resize(packed.size() + 8192, 0xEE);
        StreamHolder* in = Input(packed);
        g_detailCode = 0xFFFF;
        uint32_t count = 0, sum = 0;
        EXPECT_EQ(DECOMP_OK, DecompressToFile(Output(), in, length, Expected(c.expect, c.size), &count, &sum));
        EXPECT_EQ(0u, g_detailCode);
        EXPECT_EQ(data.size(), count);
        EXPECT_EQ(kf::RollingChecksum(0, data.data(), data.size()), sum);
        EXPECT_EQ(data, Written());
        FileClose(in->file);
        in->file = NO_FILE;
    }
}

enum Damage { INTACT, CUT_SHORT, BAD_HEAD, BAD_BODY, METHOD_3, LENGTH_ONE, LENGTH_PAST_FILE, NO_INPUT };

// Applies damage to a packed stream; returns the packed length to pass.
uint32_t Spoil(Bytes& packed, Damage damage) {
    uint32_t length = static_cast<uint32_t>(packed.size());
    switch (damage) {
    case INTACT: break;
    case CUT_SHORT: return length - 5;  // the file still holds the rest
    case BAD_HEAD: packed[1] ^= 0xFF; break;
    case BAD_BODY:
        for (size_t i = packed.size() / 2; i < packed.size() / 2 + 16; ++i) packed[i] ^= 0x55;
        break;
    case METHOD_3: packed[0] = 3; break;
    case LENGTH_ONE: return 1;
    case LENGTH_PAST_FILE: return length + 100;
    case NO_INPUT: packed.clear(); break;
    }
    return length;
}

TEST_F(Decompress, ToFileFailures) {
    struct Case {
        const char* name;
        uint8_t method;
        Damage damage;
        int result;
        uint32_t detail;
    } cases[] = {
        // zlib's finish call reports the missing input as a buffer error (-5)
        {"zlib cut short", kf::METHOD_ZLIB, CUT_SHORT, DECOMP_DATA_ERROR, 0x11FB},
        // bzip2 just stops making progress; its answer was BZ_OK
        {"bzip2 cut short", kf::METHOD_BZIP2, CUT_SHORT, DECOMP_DATA_ERROR, 0x2100},
        {"zlib bad header", kf::METHOD_ZLIB, BAD_HEAD, DECOMP_DATA_ERROR, 0x11FD},
        {"bzip2 bad magic", kf::METHOD_BZIP2, BAD_HEAD, DECOMP_DATA_ERROR, 0x21FB},
        {"zlib bad body", kf::METHOD_ZLIB, BAD_BODY, DECOMP_DATA_ERROR, 0x11FD},
        {"bzip2 bad body", kf::METHOD_BZIP2, BAD_BODY, DECOMP_DATA_ERROR, 0x21FC},
        // a valid zlib stream behind method 3: no library may take it
        {"method 3", kf::METHOD_ZLIB, METHOD_3, DECOMP_DATA_ERROR, 0},
        {"only the method byte", kf::METHOD_ZLIB, LENGTH_ONE, DECOMP_OK, 0},
        {"length past the file", kf::METHOD_BZIP2, LENGTH_PAST_FILE, DECOMP_READ_ERROR, 0},
        {"lzma length past the file", kf::METHOD_LZMA, LENGTH_PAST_FILE, DECOMP_READ_ERROR, 0},
        {"lzma cut short", kf::METHOD_LZMA, CUT_SHORT, DECOMP_DATA_ERROR, 0x51FA},
        {"no method byte", kf::METHOD_ZLIB, NO_INPUT, DECOMP_READ_ERROR, 0},
    };
    Bytes data = Sample(100000);
    for (const Case& c : cases) {
        for (Expect expect : EXPECTATIONS) {
            SCOPED_TRACE(testing::Message() << c.name << ", expect " << expect);
            Bytes packed = Pack(c.method, data);
            uint32_t length = Spoil(packed, c.damage);
            StreamHolder* in = Input(packed);
            uint32_t count = 99, sum = 99;
            EXPECT_EQ(c.result, DecompressToFile(Output(), in, length, Expected(expect, data.size()), &count, &sum));
            EXPECT_EQ(c.detail, g_detailCode);
            // what was written stays, and the count and checksum describe it
            Bytes written = Written();
            EXPECT_EQ(written.size(), count);
            EXPECT_EQ(kf::RollingChecksum(0, written.data(), written.size()), sum);
            if (c.damage != BAD_BODY) {
                EXPECT_TRUE(std::equal(written.begin(), written.end(), data.begin()));
            }
            FileClose(in->file);
            in->file = NO_FILE;
        }
    }
}

// Machine code as the x86 converter sees it: calls and jumps (E8/E9 and a
// 32-bit displacement whose top byte is 00 or FF) among other bytes, some
// of them right at the ends of the decoder's 32 kB output pieces.
Bytes CodeSample(size_t size) {
    Bytes data = Sample(size);
    for (size_t at = 3; at + 5 <= size; at += (at * 7) % 23 + 5) {
        data[at] = at % 2 ? 0xE8 : 0xE9;
        data[at + 1] = static_cast<uint8_t>(at);
        data[at + 2] = static_cast<uint8_t>(at >> 8);
        data[at + 3] = static_cast<uint8_t>(at >> 16) & 0x3;
        data[at + 4] = at % 3 ? 0x00 : 0xFF;
    }
    for (size_t end = 32768; end < size; end += 32768) data[end - 2] = 0xE8;  // an instruction across pieces
    return data;
}

// LZMA streams from liblzma, converted by its x86 filter or not, undone by
// the setup program's decoder; the converter's state carries across the
// output pieces and its last 4 bytes stay unconverted.
TEST_F(Decompress, LzmaX86RoundTrip) {
    for (size_t size : {4u, 5u, 100u, 32768u + 3, 300000u}) {
        for (uint8_t method : {kf::METHOD_LZMA, kf::METHOD_LZMA_X86}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " method " << int(method));
            Bytes data = CodeSample(size);
            Bytes packed = Pack(method, data);
            StreamHolder* in = Input(packed);
            uint32_t count = 0, sum = 0;
            EXPECT_EQ(DECOMP_OK, DecompressToFile(Output(), in, static_cast<uint32_t>(packed.size()), 0, &count, &sum));
            EXPECT_EQ(data.size(), count);
            EXPECT_EQ(kf::RollingChecksum(0, data.data(), data.size()), sum);
            EXPECT_EQ(data, Written());
            FileClose(in->file);
            in->file = NO_FILE;
        }
    }
}

// A damaged LZMA stream, to file and to memory: a data error whose detail
// code says where (head: 0x50.., decoding: 0x51..; 0x6... to memory) and
// what (FC the head's properties or dictionary, FA the input ended, FF the
// data is not what an encoder writes).
TEST_F(Decompress, LzmaFailures) {
    enum Spoiling { CUT, PROPS, DICT, SIZE_UP, SIZE_DOWN, BODY, HEAD_ONLY, IN_HEAD };
    struct Case {
        const char* name;
        Spoiling spoiling;
        uint32_t detail;
    } cases[] = {
        {"cut short", CUT, 0x51FA},
        {"properties past pb 4", PROPS, 0x50FC},
        // a size over 64 MB and a dictionary as large: refused before allocating
        {"dictionary too large", DICT, 0x50FC},
        {"head says more than the stream holds", SIZE_UP, 0x51FA},
        {"head says less: the range coder has not ended", SIZE_DOWN, 0x51FF},
        {"body damaged", BODY, 0x51FF},
        {"head only", HEAD_ONLY, 0x51FA},
        {"ends inside the head", IN_HEAD, 0x51FA},
    };
    const Bytes data = Sample(100000);
    for (const Case& c : cases) {
        for (bool toFile : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (toFile ? " to file" : " to memory"));
            Bytes packed = Pack(kf::METHOD_LZMA, data);
            uint32_t length = static_cast<uint32_t>(packed.size());
            switch (c.spoiling) {
            case CUT: length -= 5; break;
            case PROPS: packed[1] = 9 * 5 * 5; break;
            case DICT:
                kf::StoreU32(&packed[2], kf::LZMA_DICT_MAX + 1);
                kf::StoreU32(&packed[6], kf::LZMA_DICT_MAX + 1);
                break;
            case SIZE_UP: kf::StoreU32(&packed[6], static_cast<uint32_t>(data.size() + 1)); break;
            case SIZE_DOWN: kf::StoreU32(&packed[6], static_cast<uint32_t>(data.size() - 1)); break;
            case BODY:
                for (size_t i = packed.size() / 2; i < packed.size() / 2 + 16; ++i) packed[i] ^= 0x55;
                break;
            case HEAD_ONLY: length = 1 + kf::LZMA_HEAD; break;
            case IN_HEAD: length = 1 + kf::LZMA_HEAD - 1; break;
            }
            StreamHolder* in = Input(packed);
            const uint32_t detail = c.detail + (toFile ? 0 : 0x1000);
            if (toFile) {
                uint32_t count = 0, sum = 0;
                EXPECT_EQ(DECOMP_DATA_ERROR, DecompressToFile(Output(), in, length, 0, &count, &sum));
                Bytes written = Written();
                EXPECT_EQ(written.size(), count);
                EXPECT_EQ(kf::RollingChecksum(0, written.data(), written.size()), sum);
            } else {
                Bytes out(data.size() + 1);
                EXPECT_EQ(DECOMP_DATA_ERROR,
                          DecompressToMemory(out.data(), in, static_cast<uint32_t>(out.size()), length, nullptr));
            }
            EXPECT_EQ(detail, g_detailCode);
            FileClose(in->file);
            in->file = NO_FILE;
        }
    }
}

TEST_F(Decompress, WriteFailureIsResult4) {
    Bytes packed = Pack(kf::METHOD_ZLIB, Sample(1000));
    dir_.Write("readonly.bin", {});
    for (uint32_t expected : {0u, 1000u}) {
        SCOPED_TRACE(expected);
        StreamHolder* in = Input(packed);
        out_ = FileOpenRead(dir_.Path("readonly.bin").c_str());  // writes to it fail
        EXPECT_EQ(DECOMP_WRITE_ERROR,
                  DecompressToFile(out_, in, static_cast<uint32_t>(packed.size()), expected, nullptr, nullptr));
        FileClose(in->file);
        in->file = NO_FILE;
        FileClose(out_);
        out_ = NO_FILE;
    }
}

TEST_F(Decompress, ToMemory) {
    struct Case {
        const char* name;
        uint8_t method;
        int sizeChange;  // unpacked size given, relative to the real one
        Damage damage;
        int result;
        uint32_t detail;
        int producedChange;
    } cases[] = {
        {"zlib exact", kf::METHOD_ZLIB, 0, INTACT, DECOMP_OK, 0, 0},
        {"bzip2 exact", kf::METHOD_BZIP2, 0, INTACT, DECOMP_OK, 0, 0},
        // room to spare: success, and produced tells the caller it fell short
        {"zlib larger", kf::METHOD_ZLIB, 10, INTACT, DECOMP_OK, 0, 0},
        {"bzip2 larger", kf::METHOD_BZIP2, 10, INTACT, DECOMP_OK, 0, 0},
        {"zlib one short", kf::METHOD_ZLIB, -1, INTACT, DECOMP_DATA_ERROR, 0x31FB, -1},
        {"bzip2 one short", kf::METHOD_BZIP2, -1, INTACT, DECOMP_DATA_ERROR, 0x4100, -1},
        {"zlib cut short", kf::METHOD_ZLIB, 0, CUT_SHORT, DECOMP_DATA_ERROR, 0x31FB, 0},
        {"bzip2 bad magic", kf::METHOD_BZIP2, 0, BAD_HEAD, DECOMP_DATA_ERROR, 0x41FB, 0},
        {"zlib bad header", kf::METHOD_ZLIB, 0, BAD_HEAD, DECOMP_DATA_ERROR, 0x31FD, 0},
        {"lzma exact", kf::METHOD_LZMA, 0, INTACT, DECOMP_OK, 0, 0},
        {"lzma larger", kf::METHOD_LZMA, 10, INTACT, DECOMP_OK, 0, 0},
        // the stream's own size does not fit the caller's room
        {"lzma one short", kf::METHOD_LZMA, -1, INTACT, DECOMP_DATA_ERROR, 0x61FF, -1},
    };
    const Bytes data = Sample(50000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes packed = Pack(c.method, data);
        uint32_t length = Spoil(packed, c.damage);
        StreamHolder* in = Input(packed);
        const uint32_t size = static_cast<uint32_t>(data.size() + c.sizeChange);
        // exactly the stated size, so ASan catches a write past it
        std::unique_ptr<uint8_t[]> out(new uint8_t[size]);
        uint32_t produced = 12345;
        EXPECT_EQ(c.result, DecompressToMemory(out.get(), in, size, length, &produced));
        EXPECT_EQ(c.detail, g_detailCode);
        if (c.damage == INTACT) {
            EXPECT_EQ(data.size() + c.producedChange, produced);
            EXPECT_TRUE(std::equal(out.get(), out.get() + produced, data.begin()));
        }
        FileClose(in->file);
        in->file = NO_FILE;
    }
}

TEST_F(Decompress, EmptyDataToMemory) {
    for (uint8_t method : {kf::METHOD_ZLIB, kf::METHOD_BZIP2, kf::METHOD_LZMA}) {
        SCOPED_TRACE(method);
        Bytes packed = Pack(method, Bytes{});
        StreamHolder* in = Input(packed);
        uint32_t produced = 1;
        EXPECT_EQ(DECOMP_OK, DecompressToMemory(nullptr, in, 0, static_cast<uint32_t>(packed.size()), &produced));
        EXPECT_EQ(0u, produced);
        FileClose(in->file);
        in->file = NO_FILE;
    }
}

}  // namespace

namespace {

// The unpack thread's path: the same bytes and checksum as the
// installation's own decoder, through its own decoder memory, leaving the
// installation's detail code alone; streams whose decoder memory would
// outgrow the limits are declined before anything is written.
class DecompressAside : public Decompress {
protected:
    static constexpr uint32_t DICT = 320u << 10;
    static constexpr uint32_t BLOCK = 448u << 10;

    int Run(const Bytes& packed, uint32_t size, AsideUnpacked* got, const volatile int* stop = &go_, uint32_t set = 1) {
        Input(packed);
        int result = ::DecompressAside(Output(), in_.file, static_cast<uint32_t>(packed.size()), size, DICT, BLOCK,
                                       stop, got, set);
        FileClose(in_.file);
        in_.file = NO_FILE;
        return result;
    }

    static constexpr int go_ = 0;
};

TEST_F(DecompressAside, SameBytesAsTheInstallationsDecoder) {
    const Bytes data = Sample(70000);
    for (uint8_t method : {kf::METHOD_ZLIB, kf::METHOD_BZIP2, kf::METHOD_LZMA, kf::METHOD_LZMA_X86}) {
        SCOPED_TRACE(method);
        const Bytes packed = Pack(method, data);
        g_detailCode = 0x1234;
        AsideUnpacked got = {};
        ASSERT_EQ(DECOMP_OK, Run(packed, static_cast<uint32_t>(data.size()), &got));
        EXPECT_EQ(data, Written());
        EXPECT_EQ(data.size(), got.count);
        EXPECT_EQ(kf::RollingChecksum(0, data.data(), data.size()), got.checksum);
        EXPECT_EQ(0x1234u, g_detailCode);
        // the installation's decoder, after and with memory of its own
        uint32_t count = 0, sum = 0;
        StreamHolder* in = Input(packed);
        EXPECT_EQ(DECOMP_OK, DecompressToFile(Output(), in, static_cast<uint32_t>(packed.size()), 0, &count, &sum));
        EXPECT_EQ(data, Written());
        EXPECT_EQ(got.checksum, sum);
        FileClose(in->file);
        in->file = NO_FILE;
    }
}

TEST_F(DecompressAside, DeclinedStoppedAndDamaged) {
    const Bytes big = Sample(400000), small = Sample(90000);
    auto with = [](uint8_t method, Bytes stream) {
        stream.insert(stream.begin(), method);
        return stream;
    };
    struct Case {
        const char* name;
        Bytes packed;
        uint32_t size;  // the size the item lists
        bool stop;
        int result;
    };
    const Case cases[] = {
        // the memory a stream's head asks for, but no more than the listed size can use
        {"LZMA, a dictionary over the limit", with(kf::METHOD_LZMA, fx::LzmaStream(big, false, 512u << 10)), 400000,
         false, DECOMP_NO_MEMORY},
        {"LZMA, a larger file in a dictionary within it", with(kf::METHOD_LZMA, fx::LzmaStream(big, false)), 400000,
         false, DECOMP_OK},
        {"bzip2, blocks over the limit", with(kf::METHOD_BZIP2, fx::Bzip2Stream(small, 9)), 100000, false,
         DECOMP_NO_MEMORY},
        {"bzip2, a small file in large blocks", with(kf::METHOD_BZIP2, fx::Bzip2Stream(small, 9)), 90000, false,
         DECOMP_OK},
        {"bzip2, a larger file in blocks within it", with(kf::METHOD_BZIP2, fx::Bzip2Stream(big, 1)), 400000, false,
         DECOMP_OK},
        {"zlib of any size", Pack(kf::METHOD_ZLIB, big), 400000, false, DECOMP_OK},
        {"stopped", Pack(kf::METHOD_ZLIB, small), 90000, true, DECOMP_READ_ERROR},
        // a listed size far below what the stream makes: bzip2's blocks,
        // bounded by the listed size, are a data error; LZMA's dictionary,
        // from the stream's head, is within the limit (the caller compares
        // the size)
        {"bzip2 larger than listed", Pack(kf::METHOD_BZIP2, small), 1000, false, DECOMP_DATA_ERROR},
        {"LZMA larger than listed", Pack(kf::METHOD_LZMA, big), 1000, false, DECOMP_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const volatile int stop = c.stop ? 1 : 0;
        AsideUnpacked got = {};
        EXPECT_EQ(c.result, Run(c.packed, c.size, &got, &stop));
        const Bytes written = Written();
        if (c.result == DECOMP_NO_MEMORY) {
            EXPECT_EQ(0u, got.count);
            EXPECT_TRUE(written.empty());
        }
    }
}

// The third set, a second unpack thread's: zlib streams as the others
// unpack them, interleaved with the second set's; any other method is
// declined before anything is written.
TEST_F(DecompressAside, TheThirdSetInflatesOnly) {
    const Bytes data = Sample(70000), other = Sample(50000);
    for (uint8_t method : {kf::METHOD_ZLIB, kf::METHOD_BZIP2, kf::METHOD_LZMA, kf::METHOD_LZMA_X86}) {
        SCOPED_TRACE(method);
        AsideUnpacked got = {};
        const int result = Run(Pack(method, data), static_cast<uint32_t>(data.size()), &got, &go_, 2);
        if (method == kf::METHOD_ZLIB) {
            ASSERT_EQ(DECOMP_OK, result);
            EXPECT_EQ(data, Written());
            EXPECT_EQ(kf::RollingChecksum(0, data.data(), data.size()), got.checksum);
        } else {
            EXPECT_EQ(DECOMP_NO_MEMORY, result);
            EXPECT_TRUE(Written().empty());
            EXPECT_EQ(0u, got.count);
        }
        // the second set meanwhile, then the third again: each keeps its own state
        ASSERT_EQ(DECOMP_OK, Run(Pack(kf::METHOD_ZLIB, other), static_cast<uint32_t>(other.size()), &got));
        EXPECT_EQ(other, Written());
    }
    AsideUnpacked got = {};
    ASSERT_EQ(DECOMP_OK, Run(Pack(kf::METHOD_ZLIB, other), static_cast<uint32_t>(other.size()), &got, &go_, 2));
    EXPECT_EQ(other, Written());
}

}  // namespace
