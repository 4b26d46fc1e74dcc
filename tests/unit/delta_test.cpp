// Delta items: hand-written deltas for every command form and offset
// encoding replayed over a real base file, block framing, and damaged
// deltas that must fail cleanly with the right SetupError and error file.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixture_writer.h"
#include "host_stub.h"
#include "engine/delta.h"
#include "setupdata/reader.h"

// Builds small deltas byte by byte, stores them in a data file and applies them to a generated
// base file, then compares the resulting file or the recorded error. The free functions make
// blocks and offsets, and the fixture puts them behind a length prefix and some junk, builds the
// matching item record and calls ApplyDelta. On success the result replaces the base under its own
// name, so a loop must restore app.exe before its next case, mostly by calling SetUp again.
// Failures are judged by the error code, the file named in g_buf.errorFile, an unchanged base and
// no output left over. The last test calls ReadDeltaBlock directly.
extern std::vector<int> g_progressCalls;  // host_stub.cpp

namespace {

using Bytes = std::vector<uint8_t>;

// Larger than the longest single copy command, 65664 bytes, so even that one fits inside the base
// at a non-zero position.
constexpr uint32_t BASE_SIZE = 100000;
constexpr uint32_t DELTA_AT = 7;  // the delta data does not start the file data

// Neighbouring bytes differ, so a copy from the wrong place shows.
Bytes BaseContent() {
    Bytes base(BASE_SIZE);
    // i * 7 alone would repeat every 256 bytes. The i / 251 term shifts each stretch, so a copy
    // that is off by exactly 256 also gives other bytes.
    for (uint32_t i = 0; i < BASE_SIZE; ++i) base[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return base;
}

// Writes the low byte first, as block heads and item records need it. Offsets inside the command
// stream are high byte first and do not go through here.
void Put(Bytes& to, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) to.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Layout: one flag byte, the length in 2 or 4 bytes, then the content as it is. Content above
// 65535 bytes needs wide, because a 16-bit length would keep only the low half of the size.
Bytes RawBlock(const Bytes& content, bool wide = false) {
    Bytes block{static_cast<uint8_t>(wide ? kf::DELTA_LONG_LENGTH : 0)};
    Put(block, static_cast<uint32_t>(content.size()), wide ? 4 : 2);
    block.insert(block.end(), content.begin(), content.end());
    return block;
}

// No flags and a 16-bit length of 0. RawBlock of empty content gives the same three bytes, so a
// case with an empty literal list also ends up with an absent block.
const Bytes ABSENT = {0, 0, 0};

// A block head with a 32-bit length and a few bytes behind it, far fewer
// than it announces.
Bytes LongLength(uint32_t length, uint8_t flags) {
    // With DELTA_COMPRESSED set, the 0x08 0x00 that follows the length reads as a 16-bit packed
    // length of 8. The short body tells the outcomes apart: a reader that went on to fetch the
    // announced bytes would run out of data and name the next volume, not the data file.
    Bytes block{static_cast<uint8_t>(kf::DELTA_LONG_LENGTH | flags)};
    Put(block, length, 4);
    block.insert(block.end(), {0x08, 0x00, kf::METHOD_ZLIB, 0x78, 0x9C, 0x03, 0x00, 0x00});
    return block;
}

// Method byte and stream, as a compressed block holds its content.
Bytes Packed(uint8_t method, const Bytes& data) { return fx::MethodStream(method, data); }

// length is the unpacked size the head announces and is taken as given, so a case can announce 9
// or 1 for content of 2 bytes. The packed length is the size of stored, which counts the method
// byte as well as the stream.
Bytes PackedBlock(uint32_t length, const Bytes& stored, uint8_t flags) {
    Bytes block{static_cast<uint8_t>(flags | kf::DELTA_COMPRESSED)};
    Put(block, length, flags & kf::DELTA_LONG_LENGTH ? 4 : 2);
    Put(block, static_cast<uint32_t>(stored.size()), flags & kf::DELTA_LONG_PACKED ? 4 : 2);
    block.insert(block.end(), stored.begin(), stored.end());
    return block;
}

// A delta is two blocks in fixed order, commands and then literals. The literal block has a head
// even when there are no literals, so nullopt writes an absent block and not nothing.
Bytes Delta(const Bytes& commands, const std::optional<Bytes>& literals) {
    Bytes delta = commands.empty() ? ABSENT : RawBlock(commands);
    Bytes second = literals ? RawBlock(*literals) : ABSENT;
    delta.insert(delta.end(), second.begin(), second.end());
    return delta;
}

// The escape form: any distance, here used to put the base position anywhere.
Bytes EscapeOffset(int64_t d) {
    // The bias moves v toward zero, and the sign of v later tells which way to undo it. So d must
    // be at least 16416 or at most -16417: 40000 is stored as 23584, and -40002 as -23586. A
    // distance between those limits would come back with the wrong sign.
    int64_t v = d >= 0 ? d - kf::DELTA_FAR_BIAS : d + kf::DELTA_FAR_BIAS;
    uint32_t w = static_cast<uint32_t>(static_cast<int32_t>(v));
    return {0xD0,
            0x00,
            0x00,
            static_cast<uint8_t>(w >> 24),
            static_cast<uint8_t>(w >> 16),
            static_cast<uint8_t>(w >> 8),
            static_cast<uint8_t>(w)};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Windows file times in the order the record stores them. MakeItem writes them only when the flags
// include ITEM_HAS_TIMES.
struct Times {
    uint64_t creation, access, write;
};

class DeltaTest : public testing::Test {
protected:
    // Tests also call this by hand to start a case over. It restores the base both in memory and
    // on disk, which matters because a successful ApplyDelta has replaced app.exe. Options, queued
    // answers and error codes must be set after it, since ResetTestState comes first.
    void SetUp() override {
        ResetTestState();
        memset(&g_reader, 0, sizeof g_reader);
        g_progressCalls.clear();
        base_ = BaseContent();
        dir_.Write("app.exe", base_);
    }

    void TearDown() override { CloseDataReader(); }

    // The file data: DELTA_AT junk bytes, then the delta data.
    void StartData(const Bytes& delta) {
        // The reader of an earlier delta is closed before pack.exe is written anew.
        CloseDataReader();
        Bytes file(4);
        file.insert(file.end(), DELTA_AT, 0xEE);
        file.insert(file.end(), delta.begin(), delta.end());
        // The first four bytes hold the size of what follows them. Data offsets count from behind
        // this prefix, so the delta at DELTA_AT = 7 lies at file position 11.
        kf::StoreU32(file.data(), static_cast<uint32_t>(file.size() - 4));
        dir_.Write("pack.exe", file);
        std::string path = dir_.Path("pack.exe");
        CopyText(g_setup.sourceDir, path.c_str(), kf::PATH_SIZE);
        // The failure cases compare against this name: pack.exe for damage found in the data,
        // pack.D01 when the data runs out.
        CopyText(g_buf.dataFile, path.c_str(), kf::PATH_SIZE);
        StartDataReader(FileOpenRead(path.c_str()), 0, static_cast<uint32_t>(file.size() - 4));
    }

    // A STORED_PATCH record for content of that size and checksum.
    void MakeItem(uint32_t fileSize, uint32_t checksum, uint32_t flags = 0, Times times = {}) {
        // Starts from zeros, so a field not set below reads as 0. The variable parts are then
        // appended in record order: version or language block, times, texts.
        item_.assign(kf::ITEM_FIXED_SIZE, 0);
        kf::StoreU16(&item_[kf::ITEM_STATUS], kf::STORED_PATCH);
        kf::StoreU32(&item_[kf::ITEM_DATA_OFFSET], DELTA_AT);
        kf::StoreU32(&item_[kf::ITEM_FILE_SIZE], fileSize);
        kf::StoreU32(&item_[kf::ITEM_CHECKSUM], checksum);
        kf::StoreU32(&item_[kf::ITEM_FLAGS], flags);
        // The 0x11 filler makes a misplaced read visible: times taken from this block would not
        // match those given.
        if (flags & (kf::ITEM_CHECK_VERSION | kf::ITEM_CHECK_LANGUAGE)) item_.resize(item_.size() + 20, 0x11);
        if (flags & kf::ITEM_HAS_TIMES)
            for (uint64_t t : {times.creation, times.access, times.write}) {
                // Each time is one 64-bit value, low half first.
                Put(item_, static_cast<uint32_t>(t), 4);
                Put(item_, static_cast<uint32_t>(t >> 32), 4);
            }
        // One zero byte per text, which makes each of them an empty string.
        item_.insert(item_.end(), kf::ITEM_TEXTS, 0);
        // Stored last, because the size is known only after the optional parts are in.
        kf::StoreU16(&item_[kf::ITEM_RECORD_SIZE], static_cast<uint16_t>(item_.size()));
    }

    // Applies delta to app.exe for an item that expects `expected`.
    bool Apply(const Bytes& delta, const Bytes& expected, int from = 0, int to = 0, const char* base = "app.exe") {
        StartData(delta);
        MakeItem(static_cast<uint32_t>(expected.size()), kf::RollingChecksum(0, expected.data(), expected.size()));
        return ApplyDelta(item_.data(), dir_.Path(base).c_str(), from, to, Target());
    }

    // The path passed as the target, which is the name reported for mismatches and for copies
    // outside the base. The result itself lands on the base path. The returned pointer belongs to
    // target_ and holds until the next call.
    const char* Target() {
        target_ = dir_.Path("installed\\app.exe");
        return target_.c_str();
    }

    // Has no bounds check: at + size must stay within base_, which one test enlarges.
    Bytes Slice(uint32_t at, uint32_t size) const { return Bytes(base_.begin() + at, base_.begin() + at + size); }

    // Follows symbolic links, so a link whose target is missing counts as not existing.
    bool Exists(const char* name) const { return std::filesystem::exists(dir_.Path(name)); }

    ScratchDir dir_;
    Bytes base_;
    Bytes item_;
    std::string target_;
};

// ---- commands and offsets ------------------------------------------------------

struct CommandCase {
    const char* title;
    Bytes commands;
    Bytes literals;
    // what the output holds: base ranges {at, size} and literals {~0u, count}
    std::vector<std::pair<uint32_t, uint32_t>> pieces;
};

// Marks a piece as literals. It can't be mistaken for a base position, as the base has only 100000
// bytes.
constexpr uint32_t LIT = ~0u;

TEST_F(DeltaTest, EveryCommandFormTakesItsLiteralsAndCopiesItsRange) {
    // The low bits carry the counts. 0x85 is 5 + 1 = 6 literals and 0x01 is 1 + 1 = 2 copied
    // bytes. 0xA3 is 1 literal and 3 + 2 = 5 copied bytes, and 0xFF is 3 literals and 31 + 2 = 33.
    // After 0x00 comes a 16-bit length, low byte first, to which 129 is added: 0x01 0x00 gives
    // 130. Each copy is followed by its offset, where 0x8A means 10 forward and 0xBE means 2 back.
    const CommandCase cases[] = {
        {"0x85 takes 6 literals", {0x85}, {'a', 'b', 'c', 'd', 'e', 'f'}, {{LIT, 6}}},
        {"0x80 takes 1 literal", {0x80}, {'z'}, {{LIT, 1}}},
        {"0x9F takes 32 literals", {0x9F}, Bytes(32, 'q'), {{LIT, 32}}},
        {"0x01 copies 2", {0x01, 0x8A}, {}, {{10, 2}}},
        {"0x7F copies 128", {0x7F, 0x80}, {}, {{0, 128}}},
        {"0xA3 takes 1 literal and copies 5", {0xA3, 0x8A}, {'x'}, {{LIT, 1}, {10, 5}}},
        {"0xC0 takes 2 literals and copies 2", {0xC0, 0x80}, {'x', 'y'}, {{LIT, 2}, {0, 2}}},
        {"0xFF takes 3 literals and copies 33", {0xFF, 0x85}, {'x', 'y', 'z'}, {{LIT, 3}, {5, 33}}},
        {"0x00 0x01 0x00 copies 130", {0x00, 0x01, 0x00, 0x80}, {}, {{0, 130}}},
        {"0x00 0x00 0x00 copies 129", {0x00, 0x00, 0x00, 0x81}, {}, {{1, 129}}},
        {"0x00 0xFF 0xFF copies 65664, more than the base buffer", {0x00, 0xFF, 0xFF, 0x82}, {}, {{2, 65664}}},
        {"the base position runs on from the end of the last copy",
         {0x01, 0x8A, 0x01, 0x80, 0x01, 0xBE},
         {},
         {{10, 2}, {12, 2}, {12, 2}}},
        {"literals are taken in order across commands",
         {0x81, 0xA1, 0x80, 0x80},
         {'1', '2', '3', '4'},
         {{LIT, 2}, {LIT, 1}, {0, 3}, {LIT, 1}}},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.title);
        SetUp();
        Bytes expected;
        size_t literal = 0;
        for (auto [at, size] : c.pieces) {
            if (at == LIT) {
                expected.insert(expected.end(), c.literals.begin() + literal, c.literals.begin() + literal + size);
                // The index runs on from piece to piece, just as commands use up one shared run of
                // literals.
                literal += size;
            } else {
                Bytes part = Slice(at, size);
                expected.insert(expected.end(), part.begin(), part.end());
            }
        }
        ASSERT_TRUE(Apply(Delta(c.commands, c.literals), expected)) << "SetupError " << g_setup.errorCode;
        EXPECT_EQ(expected, dir_.Read("app.exe"));
        // The output was written as app.$AA and then moved over app.exe, so the temporary name
        // must be gone.
        EXPECT_FALSE(Exists("app.$AA"));
        TearDown();
    }
}

TEST_F(DeltaTest, EveryOffsetEncodingGivesItsDistance) {
    // A first copy of 2 bytes at 40000 leaves the base position at 40002;
    // the offset under test then places a second copy of 2 bytes.
    constexpr int64_t START = 40002;
    // The forms cover ranges that meet without overlapping, which is why the cases sit at the
    // edges. One byte holds -32 to 31. Two bytes start at 32 and -33: 0x3F 0xFF is 16383 + 32 =
    // 16415. Three bytes start at 16416 and -16417. 0xD0 0x00 0x00 announces a 32-bit value, high
    // byte first, with the same bias as the three-byte form: 5 gives 16421.
    const struct {
        Bytes offset;
        int64_t d;
    } cases[] = {
        {{0x80}, 0},
        {{0xBF}, -1},
        {{0x9F}, 31},
        {{0xA0}, -32},
        {{0x00, 0x00}, 32},
        {{0x7F, 0xFF}, -33},
        {{0x3F, 0xFF}, 16415},
        {{0x40, 0x00}, -16416},
        {{0xC0, 0x00, 0x00}, 16416},
        {{0xFF, 0xFF, 0xFF}, -16417},
        {{0xCF, 0xFF, 0xFF}, 16416 + 0xFFFFF},  // the largest 3-byte value below the escape
        {{0xD0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05}, 16421},
        {{0xD0, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, -16417},
        {{0xD0, 0x00, 0x00, 0xFF, 0xFF, 0xA3, 0xDE}, -START},  // v = -23586: back to the first byte
    };
    // The largest three-byte distance leads to 40002 + 1064991 = 1104993, far beyond the usual
    // base, so the base is enlarged for this test.
    base_.resize(2 * 1024 * 1024 + 32);
    for (size_t i = BASE_SIZE; i < base_.size(); ++i) base_[i] = static_cast<uint8_t>(i * 13 + i / 509);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "d = " << c.d);
        g_progressCalls.clear();
        // SetUp is not used here, because it would put the small base back.
        ResetTestState();
        // The previous case replaced app.exe with its 4-byte result, so the large base is written
        // again.
        dir_.Write("app.exe", base_);
        Bytes commands = Concat({{0x01}, EscapeOffset(40000), {0x01}, c.offset});
        Bytes expected = Concat({Slice(40000, 2), Slice(static_cast<uint32_t>(START + c.d), 2)});
        ASSERT_TRUE(Apply(Delta(commands, std::nullopt), expected)) << "SetupError " << g_setup.errorCode;
        EXPECT_EQ(expected, dir_.Read("app.exe"));
        CloseDataReader();
    }
}

// ---- the result and its checks ---------------------------------------------------

TEST_F(DeltaTest, AnAbsentCommandBlockGivesAnEmptyFile) {
    // Size 0 and the checksum of no bytes match the empty output, so no question comes up.
    ASSERT_TRUE(Apply(Concat({ABSENT, ABSENT}), {}));
    EXPECT_TRUE(dir_.Read("app.exe").empty());

    // The same delta for an item of 5 bytes is a mismatch the user declines.
    SetUp();
    StartData(Concat({ABSENT, ABSENT}));
    // No answer is queued, and the one message shown then counts as declined. The error names the
    // target and not the temporary output, and the base stays as it was.
    MakeItem(5, 0);
    EXPECT_FALSE(ApplyDelta(item_.data(), dir_.Path("app.exe").c_str(), 0, 0, Target()));
    EXPECT_EQ(kf::MSG_CHECKSUM, g_setup.errorCode);
    EXPECT_STREQ(Target(), g_buf.errorFile);
    EXPECT_EQ(1, g_host.messageCount);
    EXPECT_EQ(base_, dir_.Read("app.exe"));
    EXPECT_FALSE(Exists("app.$AA"));
}

TEST_F(DeltaTest, AMismatchIsKeptWhenTheUserOrTheCommandLineAcceptsIt) {
    Bytes delta = Delta({0x82}, Bytes{'a', 'b', 'c'});
    for (bool byOption : {true, false}) {
        SCOPED_TRACE(byOption ? "/R" : "answered Yes");
        SetUp();
        // With the option set, the mismatch is accepted without a message. Without it, one message
        // is shown and the queued Yes accepts the file.
        g_setup.ignoreDataErrors = byOption;
        if (!byOption) QueueAnswer(ANSWER_YES);
        StartData(delta);
        MakeItem(3, 12345);  // the right size, a wrong checksum
        ASSERT_TRUE(ApplyDelta(item_.data(), dir_.Path("app.exe").c_str(), 0, 0, Target()));
        EXPECT_EQ((Bytes{'a', 'b', 'c'}), dir_.Read("app.exe"));
        EXPECT_EQ(byOption ? 0 : 1, g_host.messageCount);
        TearDown();
    }
}

TEST_F(DeltaTest, CompressedBlocksOfEitherMethodAndWidthReplay) {
    // An output of several full output buffers from packed blocks: copies
    // of 1200 bytes every 1500 (the first at distance 0, then 300 on), each
    // followed by 4 literals.
    Bytes commands, literals;
    Bytes expected;
    // Runs 66 times, up to at = 97500, and gives 66 * 1204 = 79464 bytes of output.
    for (uint32_t at = 0; at + 1200 <= BASE_SIZE; at += 1500) {
        Bytes copy = {0x00, 0x2F, 0x04};                           // 129 + 1071
        // The two-byte offset is high byte first, 0x010C = 268, while the copy length above is low
        // byte first, 0x042F = 1071. The distance is 300 because the last copy ended at at + 1200
        // and the next one starts at at + 1500.
        Bytes offset = at == 0 ? Bytes{0x80} : Bytes{0x01, 0x0C};  // 0; 32 + 268
        commands.insert(commands.end(), copy.begin(), copy.end());
        commands.insert(commands.end(), offset.begin(), offset.end());
        commands.push_back(0x83);
        for (int i = 0; i < 4; ++i) literals.push_back(static_cast<uint8_t>('A' + (at + i) % 26));
        Bytes part = Slice(at, 1200);
        expected.insert(expected.end(), part.begin(), part.end());
        expected.insert(expected.end(), literals.end() - 4, literals.end());
    }
    // The flags go to both blocks of a delta. The third case mixes widths, which shows that the
    // two lengths are sized by separate flags.
    const struct {
        const char* title;
        uint8_t method;
        uint8_t flags;
    } cases[] = {
        {"zlib, 16-bit lengths", kf::METHOD_ZLIB, 0},
        {"bzip2, 32-bit lengths", kf::METHOD_BZIP2, kf::DELTA_LONG_LENGTH | kf::DELTA_LONG_PACKED},
        {"zlib, 32-bit length, 16-bit packed length", kf::METHOD_ZLIB, kf::DELTA_LONG_LENGTH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        SetUp();
        Bytes delta =
            Concat({PackedBlock(static_cast<uint32_t>(commands.size()), Packed(c.method, commands), c.flags),
                    PackedBlock(static_cast<uint32_t>(literals.size()), Packed(c.method, literals), c.flags)});
        ASSERT_TRUE(Apply(delta, expected)) << "SetupError " << g_setup.errorCode;
        EXPECT_EQ(expected, dir_.Read("app.exe"));
        TearDown();
    }
}

TEST_F(DeltaTest, ProgressMovesByOutputSizeUpToTheEndPercent) {
    // 65664 + 34336 bytes: after the first command 10 + 7 * 50 / 11 = 41,
    // after the second 10 + 11 * 50 / 11 = 60.
    Bytes delta = Delta({0x00, 0xFF, 0xFF, 0x80, 0x00, 0x9F, 0x85, 0x80}, std::nullopt);
    ASSERT_TRUE(Apply(delta, base_, 10, 60));
    EXPECT_EQ((std::vector<int>{41, 60}), g_progressCalls);

    SetUp();
    // With equal start and end percentages there is nothing to advance, and no progress call is
    // expected.
    ASSERT_TRUE(Apply(delta, base_, 30, 30));
    EXPECT_TRUE(g_progressCalls.empty());
}

TEST_F(DeltaTest, TheOutputGetsItsTimesFromTheRecord) {
    // 2024-03-15 12:00:00 UTC as a Windows file time; the version block
    // moves the times to offset 64.
    constexpr uint64_t UNIX = 1710504000;
    // File times count units of 100 ns from 1601, and 11644473600 is the number of seconds from
    // there to 1970.
    constexpr uint64_t WRITE = (UNIX + 11644473600ULL) * 10000000ULL;
    StartData(Delta({0x80}, Bytes{'t'}));
    // The checksum of a single byte is its own value, so 't' fits. The three times differ, so
    // fields taken in the wrong order would show: access is 1 second and creation 50 seconds
    // before the write time.
    MakeItem(1, 't', kf::ITEM_HAS_TIMES | kf::ITEM_CHECK_VERSION, {WRITE - 500000000, WRITE - 10000000, WRITE});
    ASSERT_TRUE(ApplyDelta(item_.data(), dir_.Path("app.exe").c_str(), 0, 0, Target()));
    struct stat st;
    // Checked before anything reads the file, because reading may change its access time.
    ASSERT_EQ(0, stat(dir_.Path("app.exe").c_str(), &st));
    EXPECT_EQ(static_cast<time_t>(UNIX), st.st_mtime);
    EXPECT_EQ(static_cast<time_t>(UNIX - 1), st.st_atime);
}

TEST_F(DeltaTest, TheOutputNameReplacesTheExtensionAndAvoidsExistingFiles) {
    std::filesystem::create_directory(dir_.Path("v1.2"));
    dir_.Write("v1.2/readme", {1, 2, 3});
    dir_.Write("readme", {1, 2, 3});
    // A dot in a directory name is no extension: v1.2/readme must give v1.2/readme.$AA, not a name
    // cut at v1. When names are taken, the last letter moves on from A.
    const struct {
        const char* base;
        std::vector<const char*> existing;
        const char* output;
    } cases[] = {
        {"app.exe", {}, "app.$AA"},
        {"readme", {}, "readme.$AA"},
        {"v1.2/readme", {}, "v1.2/readme.$AA"},
        {"app.exe", {"app.$AA", "app.$AB"}, "app.$AC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        SetUp();
        for (const char* e : c.existing) dir_.Write(e, {9});
        // A literal without a literal block fails and names the output file.
        EXPECT_FALSE(Apply(Delta({0x80}, std::nullopt), {'x'}, 0, 0, c.base));
        EXPECT_EQ(kf::MSG_CANNOT_WRITE, g_setup.errorCode);
        EXPECT_EQ(dir_.Path(c.output), g_buf.errorFile);
        EXPECT_FALSE(Exists(c.output));
        for (const char* e : c.existing) EXPECT_EQ((Bytes{9}), dir_.Read(e));
        // SetUp rewrites only app.exe, so leftovers would take names from a later case.
        for (const char* e : c.existing) std::filesystem::remove(dir_.Path(e));
        TearDown();
    }
}

// The output name is taken by a link to a file that does not exist yet: the
// output goes to the next name, and nothing is written through the link.
TEST_F(DeltaTest, TheOutputPassesOverATakenNameWithoutWritingToIt) {
    // A plain existence test follows the link and finds nothing, and creating the file through the
    // link would make "elsewhere". The name must therefore count as taken because the link itself
    // is there.
    std::filesystem::create_symlink(dir_.Path("elsewhere"), dir_.Path("app.$AA"));
    const Bytes expected = {'n', 'e', 'w'};
    ASSERT_TRUE(Apply(Delta({0x82}, expected), expected));
    EXPECT_EQ(expected, dir_.Read("app.exe"));
    EXPECT_FALSE(Exists("elsewhere"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir_.Path("app.$AA")));
    EXPECT_FALSE(Exists("app.$AB"));  // moved into place
}

TEST_F(DeltaTest, MissingBaseAndNoFreeOutputNameFailWithTheirFiles) {
    EXPECT_FALSE(Apply(Delta({0x80}, Bytes{'x'}), {'x'}, 0, 0, "old.exe"));
    EXPECT_EQ(kf::MSG_CANNOT_OPEN, g_setup.errorCode);
    EXPECT_EQ(dir_.Path("old.exe"), g_buf.errorFile);

    SetUp();
    // Takes all 26 candidate names, from app.$AA to app.$AZ. The error then names the last one
    // tried, and the files already there keep their content.
    for (char c = 'A'; c <= 'Z'; ++c) dir_.Write((std::string("app.$A") + c).c_str(), {9});
    EXPECT_FALSE(Apply(Delta({0x80}, Bytes{'x'}), {'x'}));
    EXPECT_EQ(kf::MSG_CANNOT_CREATE, g_setup.errorCode);
    EXPECT_EQ(dir_.Path("app.$AZ"), g_buf.errorFile);
    EXPECT_EQ((Bytes{9}), dir_.Read("app.$AZ"));
    EXPECT_EQ(base_, dir_.Read("app.exe"));
}

// ---- damaged deltas ------------------------------------------------------------------

// DataFile: the setup file; NextVolume: the volume the reader looked for
// when the data ran out.
enum class Named { Target, Output, DataFile, NextVolume };

// The error code and the file together tell where the damage was noticed. A copy outside the base
// names the target and a shortage of literals the output. Commands that end too early name the
// data file, and data that ends inside a block the next volume. The range case misses by one byte:
// 3 bytes at 99998 would end at 100001. The most negative escape no longer fits 32 bits once the
// bias is taken off.
TEST_F(DeltaTest, DamagedDeltasFailCleanlyAndLeaveTheBaseAlone) {
    const struct {
        const char* title;
        Bytes delta;
        int error;
        Named file;
    } cases[] = {
        {"offset before the base", Delta({0x01, 0xBF}, std::nullopt), 18, Named::Target},
        {"offset far before the base", Delta({0x01, 0xE0, 0x00, 0x00}, std::nullopt), 18, Named::Target},
        {"offset beyond the base", Delta(Concat({{0x01}, EscapeOffset(BASE_SIZE + 5)}), std::nullopt), 18,
         Named::Target},
        {"range running past the end", Delta(Concat({{0x02}, EscapeOffset(BASE_SIZE - 2)}), std::nullopt), 18,
         Named::Target},
        {"escape to the most negative distance", Delta({0x01, 0xD0, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00}, std::nullopt),
         18, Named::Target},
        {"literals without a literal block", Delta({0x85}, std::nullopt), 19, Named::Output},
        {"literal block too short", Delta({0x85}, Bytes{'a', 'b', 'c'}), 19, Named::Output},
        {"literals used up by an earlier command", Delta({0x81, 0xA0, 0x80}, Bytes{'a', 'b'}), 19, Named::Output},
        {"long copy without its length", Delta({0x00, 0x01}, std::nullopt), 18, Named::DataFile},
        {"copy without its offset", Delta({0x01}, std::nullopt), 18, Named::DataFile},
        {"2-byte offset cut short", Delta({0x01, 0x00}, std::nullopt), 18, Named::DataFile},
        {"3-byte offset cut short", Delta({0x01, 0xC0, 0x00}, std::nullopt), 18, Named::DataFile},
        {"escape cut short", Delta({0x01, 0xD0, 0x00, 0x00, 0x00, 0x00}, std::nullopt), 18, Named::DataFile},
        {"command block cut by the end of the data", Bytes{0x00, 0x10, 0x00, 0x85}, 18, Named::NextVolume},
        {"literal block cut by the end of the data", Concat({RawBlock({0x85}), {0x00, 0x06, 0x00, 'a'}}), 18,
         Named::NextVolume},
        {"no literal block header at all", RawBlock({0x85}), 18, Named::NextVolume},
        {"32-bit length cut short", Bytes{kf::DELTA_LONG_LENGTH, 0x01, 0x00}, 18, Named::NextVolume},
        {"compressed block without a packed length", Bytes{kf::DELTA_COMPRESSED, 0x05, 0x00}, 18, Named::NextVolume},
        {"compressed block with packed length 0", Bytes{kf::DELTA_COMPRESSED, 0x05, 0x00, 0x00, 0x00}, 18,
         Named::DataFile},
        {"compressed block with a broken stream",
         Bytes{kf::DELTA_COMPRESSED, 0x05, 0x00, 0x06, 0x00, kf::METHOD_ZLIB, 0x78, 0x9C, 0xFF, 0xFF, 0xFF}, 31,
         Named::DataFile},
        {"compressed block with an unknown method", Bytes{kf::DELTA_COMPRESSED, 0x05, 0x00, 0x03, 0x00, 3, 0, 0}, 31,
         Named::DataFile},
        {"compressed block shorter than its length", PackedBlock(9, Packed(kf::METHOD_ZLIB, {0x80, 0x80}), 0), 31,
         Named::DataFile},
        {"compressed block longer than its length", PackedBlock(1, Packed(kf::METHOD_ZLIB, {0x80, 0x80}), 0), 31,
         Named::DataFile},
        {"compressed block cut by the end of the data",
         Bytes{kf::DELTA_COMPRESSED, 0x05, 0x00, 0x40, 0x00, kf::METHOD_ZLIB, 0x78}, 18, Named::NextVolume},
        // lengths no block of ours reaches are damaged data, refused before
        // anything is allocated for them
        {"command block one byte over the cap", LongLength(kf::DELTA_BLOCK_MAX + 1, 0), 31, Named::DataFile},
        {"command block of 4 GiB", LongLength(0xFFFFFFFF, 0), 31, Named::DataFile},
        {"compressed block over the cap", LongLength(0xFFFFFFFF, kf::DELTA_COMPRESSED), 31, Named::DataFile},
        {"literal block over the cap", Concat({RawBlock({0x85}), LongLength(kf::DELTA_BLOCK_MAX + 1, 0)}), 31,
         Named::DataFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        SetUp();
        // The expected content does not matter much here, as each delta has to fail on its own
        // damage.
        EXPECT_FALSE(Apply(c.delta, {'x'}));
        EXPECT_EQ(c.error, g_setup.errorCode);
        // Built inside the loop because the paths come from the fixture, while the table holds
        // only the enum. app.$AA is the first free name, since each case checks that it was
        // removed.
        const std::string names[] = {Target(), dir_.Path("app.$AA"), dir_.Path("pack.exe"), dir_.Path("pack.D01")};
        const std::string& file = names[static_cast<int>(c.file)];
        EXPECT_EQ(file, g_buf.errorFile);
        EXPECT_EQ(base_, dir_.Read("app.exe"));
        EXPECT_FALSE(Exists("app.$AA"));
        TearDown();
    }
}

TEST_F(DeltaTest, AfterACancelTheErrorStaysAndTheOutputGoes) {
    // Set before Apply, which leaves both fields alone while it prepares the data. The delta
    // itself is sound, so the failure comes from the cancel, and the error must not be replaced by
    // another one.
    g_setup.userStopped = true;
    g_setup.errorCode = kf::MSG_CANCELLED;
    EXPECT_FALSE(Apply(Delta({0x80}, Bytes{'x'}), {'x'}));
    EXPECT_EQ(kf::MSG_CANCELLED, g_setup.errorCode);
    EXPECT_EQ(base_, dir_.Read("app.exe"));
    EXPECT_FALSE(Exists("app.$AA"));
}

// ---- ReadDeltaBlock ----------------------------------------------------------------

TEST_F(DeltaTest, ReadDeltaBlockReadsEachFramingAndStopsBehindIt) {
    Bytes content;
    // 70000 bytes do not fit a 16-bit length, so the large cases need DELTA_LONG_LENGTH.
    for (int i = 0; i < 70000; ++i) content.push_back(static_cast<uint8_t>(i % 251 ^ i / 300));
    const struct {
        const char* title;
        Bytes block;
        Bytes content;
    } cases[] = {
        {"absent", ABSENT, {}},
        {"raw, 16-bit length", RawBlock({1, 2, 3}), {1, 2, 3}},
        {"raw, 32-bit length", RawBlock(content, true), content},
        {"zlib, 32-bit length, 16-bit packed length",
         PackedBlock(70000, Packed(kf::METHOD_ZLIB, content), kf::DELTA_LONG_LENGTH), content},
        {"bzip2, both 32-bit",
         PackedBlock(70000, Packed(kf::METHOD_BZIP2, content), kf::DELTA_LONG_LENGTH | kf::DELTA_LONG_PACKED), content},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        SetUp();
        // a second block behind it shows that the reader stopped at the end
        StartData(Concat({c.block, RawBlock({0xAB})}));
        ASSERT_EQ(0, SeekData(DELTA_AT));
        // Both start with wrong values, so the absent block passes only if the call itself sets
        // the pointer to null and the length to 0.
        uint8_t* out = reinterpret_cast<uint8_t*>(1);
        uint32_t length = 1;
        ASSERT_EQ(0, ReadDeltaBlock(&out, &length));
        EXPECT_EQ(c.content, Bytes(out, out + length));
        EXPECT_EQ(c.content.empty(), out == nullptr);
        // A block that was read belongs to the caller, who frees it before the pointer is used for
        // the next one.
        MemFree(&out);
        // No seek comes before this read: it finds the second block only if the first read used up
        // exactly its own bytes.
        ASSERT_EQ(0, ReadDeltaBlock(&out, &length));
        EXPECT_EQ((Bytes{0xAB}), Bytes(out, out + length));
        MemFree(&out);
        TearDown();
    }
}

}  // namespace
