// LZMA as the builder packs it, unpacked by the setup program's decoder
// and by the builder's own reader: plain and x86-converted streams, the
// settings chosen by the data's start, and damaged streams refused.
#include <gtest/gtest.h>

#include <lzma.h>

#include <cstring>

#include "fixture.h"
#include "kestra_format.h"
#include "pack/codec.h"
#include "pack/lzma_codec.h"
#include "setupdata/lzma_decoder.h"

namespace kbt {
namespace {

using Bytes = std::vector<uint8_t>;

struct Feed {
    const Bytes* in;
    size_t at = 0;
    Bytes out;
};

int Read(void* context, const uint8_t** data, uint32_t* size) {
    Feed* f = static_cast<Feed*>(context);
    size_t n = std::min<size_t>(3000, f->in->size() - f->at);  // odd pieces: the head and symbols split
    *data = f->in->data() + f->at;
    *size = static_cast<uint32_t>(n);
    f->at += n;
    return 0;
}

int Write(void* context, const uint8_t* data, uint32_t size) {
    static_cast<Feed*>(context)->out.insert(static_cast<Feed*>(context)->out.end(), data, data + size);
    return 0;
}

// The setup program's decoder over a packed stream (method byte first).
int SetupDecode(const Bytes& packed, Bytes* out) {
    Bytes stream(packed.begin() + 1, packed.end());
    Feed feed{&stream, 0, {}};
    LzmaIo io{&feed, Read, Write, 0, 0};
    int result = LzmaDecode(&io, packed[0] == kf::METHOD_LZMA_X86);
    *out = std::move(feed.out);
    return result;
}

// x86 code as a compiler leaves it: calls to a few functions from many
// places, whose relative targets differ at each call and whose absolute
// ones repeat, which is what the converter exploits.
Bytes Code(size_t size) {
    Bytes out = {'M', 'Z'};
    out.resize(0x80);
    kf::StoreU32(&out[0x3C], 0x40);
    std::memcpy(&out[0x40], "PE\0\0\x4c\x01", 6);
    const uint8_t body[] = {0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10, 0x8B, 0x45, 0x08, 0x50};
    for (uint32_t n = 0; out.size() < size; ++n) {
        out.insert(out.end(), body, body + 1 + n % sizeof body);
        const uint32_t target = 0x1000 + (n * 2654435761u % 7) * 0x40;
        const uint32_t rel = target - static_cast<uint32_t>(out.size() + 5);
        out.push_back(0xE8);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(rel >> (8 * i)));
    }
    out.resize(size);
    return out;
}

Bytes Text(size_t size) {
    Bytes out;
    for (int n = 0; out.size() < size; ++n) {
        std::string line = "line " + std::to_string(n * 37 % 1000) + " of a plain text file\n";
        out.insert(out.end(), line.begin(), line.end());
    }
    out.resize(size);
    return out;
}

// The settings LzmaSettingsFor picks for code, text and other data, and
// the converter crossed with each.
std::vector<kb::LzmaSettings> AllSettings() {
    std::vector<kb::LzmaSettings> all;
    for (const Bytes& start : {Code(5000), Text(5000), NoiseBytes(5000, 1)}) {
        kb::LzmaSettings s = kb::LzmaSettingsFor(start);
        for (bool x86 : {false, true}) {
            s.x86 = x86;
            all.push_back(s);
        }
    }
    return all;
}

// The first bytes of an ELF file: class, byte order and machine.
Bytes ElfHead(uint8_t elfClass, uint8_t order, uint16_t machine) {
    Bytes head = {0x7F, 'E', 'L', 'F', elfClass, order, 1};
    head.resize(64);
    head[16] = 2;  // ET_EXEC
    if (order == 1) kf::StoreU16(&head[18], machine);
    else head[18] = static_cast<uint8_t>(machine >> 8), head[19] = static_cast<uint8_t>(machine);
    return head;
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Lzma, SettingsFollowTheDataStart) {
    Bytes pe64 = Code(400);
    kf::StoreU16(&pe64[0x44], 0x8664);
    Bytes peArm = Code(400);
    kf::StoreU16(&peArm[0x44], 0xAA64);
    Bytes peOutside = Code(400);
    kf::StoreU32(&peOutside[0x3C], 398);  // the PE header would run past the bytes seen
    Bytes machO64 = {0xCF, 0xFA, 0xED, 0xFE, 0x07, 0x00, 0x00, 0x01};
    Bytes machOArm = {0xCF, 0xFA, 0xED, 0xFE, 0x0C, 0x00, 0x00, 0x01};
    Bytes utf8 = Concat(Text(3000), {0xC3, 0xA9, '\t', '\r', '\n', 0x1B, '[', 'm', '\f'});
    Bytes textThenBinary = Text(kb::LZMA_SNIFF);
    textThenBinary.push_back(0);
    struct Case {
        const char* name;
        Bytes start;
        bool x86, text;
    } cases[] = {
        {"PE x86", Code(400), true, false},
        {"PE x86-64", pe64, true, false},
        {"PE arm64", peArm, false, false},
        {"PE header outside", peOutside, false, false},
        {"MZ before text", Concat({'M', 'Z'}, Text(200)), false, true},
        {"ELF x86-64", ElfHead(2, 1, 62), true, false},
        {"ELF i386", ElfHead(1, 1, 3), true, false},
        {"ELF aarch64", ElfHead(2, 1, 183), false, false},
        {"ELF big-endian", ElfHead(2, 2, 62), false, false},
        {"ELF cut short", Bytes{0x7F, 'E', 'L', 'F', 2, 1}, false, false},
        {"Mach-O x86-64", machO64, true, false},
        {"Mach-O arm64", machOArm, false, false},
        {"text", Text(5000), false, true},
        {"UTF-8 and layout controls", utf8, false, true},
        {"text with a NUL in the first bytes", Concat(Text(100), {0}), false, false},
        // only the start is looked at: a text that turns binary later is still text
        {"text, binary past the start", textThenBinary, false, true},
        {"noise", NoiseBytes(5000, 9), false, false},
        {"empty", {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kb::LzmaSettings s = kb::LzmaSettingsFor(c.start);
        EXPECT_EQ(c.x86, s.x86);
        EXPECT_EQ(c.x86, kb::LooksLikeX86Code(c.start));
        EXPECT_EQ(c.text,
                  kb::LooksLikeText(std::span<const uint8_t>(c.start).first(std::min(c.start.size(), kb::LZMA_SNIFF))));
        // text drops the position bits; everything else keeps liblzma's
        EXPECT_EQ(c.text ? 0 : 2, s.pb);
        EXPECT_EQ(0, s.lp);
    }
}

TEST(Lzma, PackedStreamsUnpackInTheSetupProgramAndTheBuilder) {
    struct Case {
        const char* name;
        Bytes data;
        uint8_t method;  // the method PackStream chooses
    } cases[] = {
        // LZMA's head and range coder make more than stored blocks
        {"empty", {}, kf::METHOD_ZLIB},
        {"one byte", {'x'}, kf::METHOD_ZLIB},
        {"text", Text(300000), kf::METHOD_LZMA},
        {"x86 code", Code(200000), kf::METHOD_LZMA_X86},
        // the converter must not touch data that only starts like a program
        {"text behind MZ",
         [] {
             Bytes t = Text(5000);
             t[0] = 'M', t[1] = 'Z';
             return t;
         }(),
         kf::METHOD_LZMA},
        {"noise is stored", NoiseBytes(50000, 5), kf::METHOD_ZLIB},
        // the start shrinks, so LZMA runs, but makes more than stored blocks
        {"noise behind a little text", Concat(Text(3000), NoiseBytes(600000, 4)), kf::METHOD_ZLIB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes packed = kb::PackStream(c.data, kb::Compression::Lzma);
        ASSERT_FALSE(packed.empty());
        EXPECT_EQ(c.method, packed[0]);
        kb::Unpacked back = kb::Unpack(packed[0], std::span<const uint8_t>(packed).subspan(1), c.data.size());
        ASSERT_TRUE(back.ok) << back.error;
        EXPECT_TRUE(back.data == c.data);
        // the stream itself with every setting the builder uses, whichever PackStream kept
        for (const kb::LzmaSettings& settings : AllSettings()) {
            SCOPED_TRACE(testing::Message()
                         << "x86 " << settings.x86 << " lc " << int{settings.lc} << " pb " << int{settings.pb});
            Bytes stream = kb::CompressLzma(c.data, settings);
            EXPECT_EQ(kf::LoadU32(&stream[5]), c.data.size());
            EXPECT_EQ(stream[0], (settings.pb * 5 + settings.lp) * 9 + settings.lc);
            Bytes lzma(stream.size() + 1, settings.x86 ? kf::METHOD_LZMA_X86 : kf::METHOD_LZMA);
            std::copy(stream.begin(), stream.end(), lzma.begin() + 1);
            Bytes decoded;
            EXPECT_EQ(LZDEC_OK, SetupDecode(lzma, &decoded));
            EXPECT_TRUE(decoded == c.data);
            back = kb::Unpack(lzma[0], std::span<const uint8_t>(lzma).subspan(1), c.data.size());
            ASSERT_TRUE(back.ok) << back.error;
            EXPECT_TRUE(back.data == c.data);
        }
    }
}

// A real program image: the converter pays, and both readers undo it.
TEST(Lzma, TheSetupProgramPacksSmallerConverted) {
    const fs::path exe = fs::path(KESTRA_DIST) / "kestra-setup.exe";
    if (!fs::exists(exe)) GTEST_SKIP() << "scripts/build.sh has not made " << exe;
    const Bytes image = ReadFile(exe);
    ASSERT_TRUE(kb::LooksLikeX86Code(image));
    uint8_t method;
    Bytes best = kb::CompressLzmaAuto(image, &method);
    EXPECT_EQ(kf::METHOD_LZMA_X86, method);
    kb::LzmaSettings plain = kb::LzmaSettingsFor(image);
    plain.x86 = false;
    EXPECT_LT(best.size(), kb::CompressLzma(image, plain).size());
    Bytes packed(best.size() + 1, method);  // sized first: GCC 12's -Warray-bounds misreads an insert
    std::copy(best.begin(), best.end(), packed.begin() + 1);
    Bytes decoded;
    EXPECT_EQ(LZDEC_OK, SetupDecode(packed, &decoded));
    EXPECT_TRUE(decoded == image);
}

TEST(Lzma, DictionarySizedToTheData) {
    EXPECT_EQ(4096u, kb::LzmaDictFor(0));
    EXPECT_EQ(4096u, kb::LzmaDictFor(4096));
    EXPECT_EQ(8192u, kb::LzmaDictFor(4097));
    EXPECT_EQ(1u << 20, kb::LzmaDictFor(600000));
    EXPECT_EQ(kb::LZMA_DICT_CAP, kb::LzmaDictFor(uint64_t{1} << 33));
}

// Damage makes both readers refuse the stream, never crash or over-read.
TEST(Lzma, DamagedStreamsAreRefused) {
    const Bytes data = Text(100000);
    const Bytes good = kb::PackStream(data, kb::Compression::Lzma);
    ASSERT_EQ(kf::METHOD_LZMA, good[0]);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> spoil;
        int result;
    } cases[] = {
        {"cut short", [](Bytes& b) { b.resize(b.size() - 3); }, LZDEC_TRUNCATED},
        {"inside the head", [](Bytes& b) { b.resize(5); }, LZDEC_TRUNCATED},
        {"bad properties", [](Bytes& b) { b[1] = 225; }, LZDEC_BAD_HEAD},
        {"body flipped",
         [](Bytes& b) {
             for (size_t i = b.size() / 2; i < b.size() / 2 + 8; ++i) b[i] ^= 0xA5;
         },
         LZDEC_DAMAGED},
        {"size one less", [](Bytes& b) { kf::StoreU32(&b[6], kf::LoadU32(&b[6]) - 1); }, LZDEC_DAMAGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes packed = good;
        c.spoil(packed);
        Bytes decoded;
        EXPECT_EQ(c.result, SetupDecode(packed, &decoded));
        kb::Unpacked back = kb::Unpack(packed[0], std::span<const uint8_t>(packed).subspan(1), data.size());
        EXPECT_FALSE(back.ok);
        EXPECT_NE(back.error.find("LZMA"), std::string::npos) << back.error;
    }
    // a head that claims more than the reader allows
    kb::Unpacked big = kb::Unpack(good[0], std::span<const uint8_t>(good).subspan(1), data.size() - 1);
    EXPECT_FALSE(big.ok);
}

// An LZMA stream with the given literal properties and dictionary (method
// byte first), the way a setup file holds it.
Bytes LzmaStream(const Bytes& data, uint32_t lc, uint32_t lp, uint32_t dict) {
    lzma_options_lzma o{};
    EXPECT_FALSE(lzma_lzma_preset(&o, 6));
    o.lc = lc;
    o.lp = lp;
    o.dict_size = dict;
    lzma_filter chain[] = {{LZMA_FILTER_LZMA1, &o}, {LZMA_VLI_UNKNOWN, nullptr}};
    Bytes out(1 + kf::LZMA_HEAD + data.size() + data.size() / 2 + 1024);
    out[0] = kf::METHOD_LZMA;
    out[1] = static_cast<uint8_t>((o.pb * 5 + o.lp) * 9 + o.lc);
    kf::StoreU32(&out[2], dict);
    kf::StoreU32(&out[6], static_cast<uint32_t>(data.size()));
    size_t at = 1 + kf::LZMA_HEAD;
    EXPECT_EQ(LZMA_OK, lzma_raw_buffer_encode(chain, nullptr, data.data(), data.size(), out.data(), &at, out.size()));
    out.resize(at);
    return out;
}

// The decoder keeps its dictionary and probabilities from stream to stream,
// growing them: each stream must decode alone whatever came before it (a
// larger or smaller dictionary, more or fewer literal probabilities, a
// damaged stream), with the dictionary wrapping inside the kept buffer.
TEST(Lzma, StreamsOneAfterAnother) {
    const Bytes text = Text(300000);
    const Bytes code = Code(150000);
    struct Case {
        const char* name;
        const Bytes* data;
        uint32_t lc, lp, dict;
        bool damaged;
    } cases[] = {
        {"small dictionary, wrapping", &text, 3, 0, 8192, false},
        {"grown dictionary", &text, 3, 0, 1u << 20, false},
        {"smaller dictionary in the grown buffer", &code, 0, 2, 16384, false},
        {"more literal probabilities", &text, 4, 0, 65536, false},
        {"damaged", &text, 3, 0, 65536, true},
        {"fewer probabilities after damage", &code, 1, 0, 4096, false},
        {"head larger than the data", &code, 3, 0, 64u << 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes packed = LzmaStream(*c.data, c.lc, c.lp, c.dict);
        if (c.damaged)
            for (size_t i = packed.size() / 3; i < packed.size() / 3 + 16; ++i) packed[i] ^= 0x5A;
        Bytes decoded;
        const int result = SetupDecode(packed, &decoded);
        if (c.damaged) {
            EXPECT_NE(LZDEC_OK, result);
        } else {
            EXPECT_EQ(LZDEC_OK, result);
            EXPECT_TRUE(decoded == *c.data);
        }
    }
}

// A package packed with LZMA: its files and its records (chunks) use it.
TEST(Lzma, PackageWithLzma) {
    TempDir dir;
    const Bytes code = Code(150000), text = Text(80000);
    dir.WriteBytes("app.exe", code);
    dir.WriteBytes("readme.txt", text);
    dir.WriteBytes("empty.txt", {});
    ParsedSetup s = ReadSetup(BuildPackage(dir, R"(
[package]
compression = "lzma"
[[file]]
source = "app.exe"
[[file]]
source = "readme.txt"
[[file]]
source = "empty.txt"
)"));
    const Bytes* expected[] = {&code, &text};
    for (int index : {0, 1}) {
        const uint8_t* item = ItemAt(s, 0, index);
        EXPECT_EQ(s.data[ItemField(item, kf::ITEM_DATA_OFFSET)], index == 0 ? kf::METHOD_LZMA_X86 : kf::METHOD_LZMA);
        EXPECT_TRUE(ItemContent(s, item) == *expected[index]);
    }
    EXPECT_TRUE(ItemContent(s, ItemAt(s, 0, 2)).empty());
    bool lzmaChunk = false;
    for (const Chunk& c : s.chunks) lzmaChunk = lzmaChunk || kb::IsLzmaMethod(c.method);
    EXPECT_TRUE(lzmaChunk);
}

}  // namespace
}  // namespace kbt
