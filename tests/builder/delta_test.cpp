// The builder's delta encoder against the setup program's own ApplyDelta:
// old and new files of every kind of difference round-trip, small changes
// give small deltas, and patch_from in a description makes a patch item
// that names its base.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "base/error.h"
#include "fixture.h"
#include "pack/delta.h"
#include "engine/delta.h"
#include "setupdata/reader.h"
#include "host_stub.h"

namespace kbt {
namespace {

using Bytes = std::vector<uint8_t>;

// Rebuilds the new file with the setup program: the delta is the file data
// of a data file, base the old file on disk, the item record expects target.
Bytes ApplyWithSetupProgram(const Bytes& base, const Bytes& delta, const Bytes& target) {
    // The setup program keeps its state in globals, and this helper runs many times within one
    // test.
    ResetTestState();
    ScratchDir dir;
    // The data file is a 32-bit length followed by the delta: 100 bytes of delta make a file of
    // 104. StartDataReader below is given the length without the prefix.
    Bytes file(4 + delta.size());
    kf::StoreU32(file.data(), static_cast<uint32_t>(delta.size()));
    std::copy(delta.begin(), delta.end(), file.begin() + 4);
    dir.Write("pack.exe", file);
    dir.Write("app.exe", base);
    std::string data = dir.Path("pack.exe");
    CopyText(g_setup.sourceDir, data.c_str(), kf::PATH_SIZE);
    CopyText(g_buf.dataFile, data.c_str(), kf::PATH_SIZE);
    StartDataReader(FileOpenRead(data.c_str()), 0, static_cast<uint32_t>(delta.size()));

    // Starts as all zeros, which also leaves the texts of the record empty; the fields set below
    // are the ones this helper supplies.
    Bytes item(kf::ITEM_FIXED_SIZE + kf::ITEM_TEXTS, 0);
    kf::StoreU16(&item[kf::ITEM_RECORD_SIZE], static_cast<uint16_t>(item.size()));
    kf::StoreU16(&item[kf::ITEM_STATUS], kf::STORED_PATCH);
    kf::StoreU32(&item[kf::ITEM_FILE_SIZE], static_cast<uint32_t>(target.size()));
    kf::StoreU32(&item[kf::ITEM_CHECKSUM], kf::RollingChecksum(0, target.data(), target.size()));
    bool ok = ApplyDelta(item.data(), dir.Path("app.exe").c_str(), 0, 100, nullptr);
    CloseDataReader();
    // Needed besides the callers' comparison: a failure returns an empty result, which would look
    // right when the target is empty too.
    EXPECT_TRUE(ok) << "SetupError " << g_setup.errorCode << " naming " << g_buf.errorFile;
    return ok ? dir.Read("app.exe") : Bytes{};
}

// Words from a small vocabulary: many short repeats, like text and code.
Bytes TextLike(size_t size, uint32_t seed) {
    static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "kestra ", "setup ", "{ ", "} ", "0x1F, "};
    // The standard fixes the output of mt19937 for a seed, so the same text comes out on every
    // platform. A library distribution in place of the remainder would not promise that.
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < size) {
        const char* w = words[rng() % std::size(words)];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    // Whole words overshoot the size, so the last one may be cut short.
    out.resize(size);
    return out;
}

Bytes Join(std::initializer_list<std::pair<const Bytes*, std::pair<size_t, size_t>>> parts) {
    Bytes out;
    // Ranges are half open: {0, 100000} takes bytes 0 to 99999. The parts follow one another in
    // the order given, and they may overlap in the source.
    for (auto [from, range] : parts) out.insert(out.end(), from->begin() + range.first, from->begin() + range.second);
    return out;
}

enum class Edit { Substitute, Insert, Delete };

// Makes count edits one after the other, each on the result of the previous one, with 1 to largest
// bytes apiece. The same arguments give the same result.
Bytes Edited(Bytes data, Edit edit, int count, size_t largest, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int k = 0; k < count; ++k) {
        // The position may equal the size: an insertion then appends, while a substitution or
        // deletion there changes nothing.
        size_t at = rng() % (data.size() + 1);
        size_t n = 1 + rng() % largest;
        Bytes noise = NoiseBytes(n, rng());
        // The noise byte is made odd before the XOR, so it is never zero and a substituted byte
        // always differs from the old one. Substitutions and deletions stop at the end of the
        // data: deleting 10 bytes at 95 of 100 removes 5.
        if (edit == Edit::Substitute)
            for (size_t i = 0; i < n && at + i < data.size(); ++i)
                data[at + i] = static_cast<uint8_t>(data[at + i] ^ (noise[i] | 1));
        else if (edit == Edit::Insert) data.insert(data.begin() + at, noise.begin(), noise.end());
        else data.erase(data.begin() + at, data.begin() + std::min(data.size(), at + n));
    }
    return data;
}

struct Pair {
    const char* title;
    Bytes base, target;
    size_t largestDelta;  // 0: no bound beyond the round trip
};

std::vector<Pair> Pairs() {
    Bytes noise = NoiseBytes(1 << 20, 1);
    Bytes text = TextLike(300000, 2);
    // 3 << 20 is 3145728 bytes, enough for the ranges up to 3100000 taken from it below.
    Bytes big = NoiseBytes(3 << 20, 3);
    Bytes zeros(200000, 0);
    Bytes oneByte = noise;
    oneByte[777777] ^= 0x40;
    Bytes shuffled = Join({{&text, {200000, 300000}}, {&text, {0, 100000}}, {&text, {100000, 200000}}});
    // Bounds follow from what a delta cannot avoid carrying. Inserted noise is not in the base, so
    // 20 insertions of up to 300 bytes may cost 6000 literal bytes, plus 1024 for commands and
    // framing. Deletions and moved blocks bring no new bytes and get small fixed bounds.
    return {
        {"identical", noise, noise, 64},
        {"one byte more than a command copies", NoiseBytes(kf::DELTA_LONG_COPY_MAX + 1, 13),
         NoiseBytes(kf::DELTA_LONG_COPY_MAX + 1, 13), 64},
        {"one byte changed in 1 MB", noise, oneByte, 1024},
        {"scattered substitutions", text, Edited(text, Edit::Substitute, 40, 8, 4), 2048},
        {"insertions", text, Edited(text, Edit::Insert, 20, 300, 5), 20 * 300 + 1024},
        {"deletions", text, Edited(text, Edit::Delete, 20, 2000, 6), 1024},
        {"mixed edits of binary data", noise,
         Edited(Edited(Edited(noise, Edit::Insert, 10, 100, 7), Edit::Delete, 10, 5000, 8), Edit::Substitute, 10, 4, 9),
         10 * 100 + 10 * 4 + 1024},
        {"reordered blocks", text, shuffled, 256},
        {"far moves in 3 MB", big,
         Join(
             {{&big, {2900000, 3000000}}, {&big, {0, 150000}}, {&big, {1500000, 1600000}}, {&big, {2999000, 3100000}}}),
         256},
        {"unrelated", TextLike(50000, 10), NoiseBytes(60000, 11), 0},
        {"a run of zeros grows", zeros, Bytes(300000, 0), 256},
        {"empty base", {}, TextLike(5000, 12), 0},
        {"empty target", text, {}, 6},
        {"both empty", {}, {}, 6},
        {"tiny", {1, 2, 3}, {3, 1, 2, 3}, 0},
    };
}

TEST(Delta, EveryKindOfChangeRoundTripsThroughTheSetupProgram) {
    for (const Pair& p : Pairs()) {
        SCOPED_TRACE(p.title);
        Bytes delta = kb::EncodeDelta(p.base, p.target);
        EXPECT_EQ(ApplyWithSetupProgram(p.base, delta, p.target), p.target);
        // Rows with a bound of 0 are checked by the round trip alone.
        if (p.largestDelta) {
            EXPECT_LE(delta.size(), p.largestDelta);
        }
    }
}

// Copies placed at chosen distances from the running base position, with
// chosen literal gaps and lengths: every offset width at its limits and
// every command form, including a few literals paired with a short copy.
TEST(Delta, OffsetsAndCommandFormsAtTheirLimitsRoundTrip) {
    constexpr int64_t FAR = kf::DELTA_FAR_BIAS;
    const struct {
        size_t gap, length;
        // Added after the row's own copy, so it is the copy of the next row that crosses this
        // distance. The first copy starts at 1900000 and is 40 long; with -32 the second starts at
        // 1900008.
        int64_t d;  // from the end of the previous copy
    } copies[] = {
        {0, 40, -32},
        {0, 40, 31},
        {0, 40, 32},
        {0, 40, -33},
        {0, 40, FAR - 1},
        {0, 40, FAR},
        {0, 40, -FAR},
        {0, 40, -FAR - 1},
        {0, 40, FAR + 0x100000},   // the 3-byte value that is the escape
        {0, 40, -FAR - 0x100000},  // ... and its negative twin, an ordinary 3-byte value
        {0, 40, FAR + 0x1FFFFF},   // the largest 3-byte value
        {0, 40, -FAR - 0x200000},  // the smallest
        {0, 40, FAR + 0x200000},   // beyond them: escapes
        {0, 40, -FAR - 0x200001},
        {1, 8, 50},
        {2, 33, 50},
        {3, 20, 50},
        {3, 34, 50},
        {0, 128, 50},
        {0, 129, 50},
        {32, 40, 50},
        {33, 9, 50},
        {35, 12, 50},
        {4, 10, 50},
        {64, 300, -700},
    };
    // Noise makes a stretch of 40 bytes practically unique, so the encoder can find a copy only
    // where the row placed it. Repetitive data would let it choose other offsets and miss the
    // limits under test.
    Bytes base = NoiseBytes(4190000, 60);
    Bytes target;
    // Starting well inside the base leaves room for jumps of more than 2 MB in either direction.
    int64_t at = 1900000;
    uint32_t seed = 61;
    for (const auto& c : copies) {
        // Seeds from 61 on differ from the base's 60, so the gap bytes have no counterpart in the
        // base and must travel as literals.
        Bytes gap = NoiseBytes(c.gap, seed++);
        target.insert(target.end(), gap.begin(), gap.end());
        // Guards the table itself: a changed row that moves a later copy outside the base stops
        // the test here, before the iterators below leave the vector.
        ASSERT_GE(at, 0);
        ASSERT_LE(at + static_cast<int64_t>(c.length), static_cast<int64_t>(base.size()));
        target.insert(target.end(), base.begin() + at, base.begin() + at + static_cast<int64_t>(c.length));
        at += static_cast<int64_t>(c.length) + c.d;
    }
    Bytes delta = kb::EncodeDelta(base, target, kb::Compression::Zlib);
    EXPECT_EQ(ApplyWithSetupProgram(base, delta, target), target);
    // The target is 1460 bytes, of which 177 are gap literals. Noise does not compress, so staying
    // below 600 shows that the copies were found and not sent as literals.
    EXPECT_LT(delta.size(), 600u);
}

TEST(Delta, EitherCompressionRoundTrips) {
    Bytes text = TextLike(200000, 20);
    Bytes target = Edited(Edited(text, Edit::Insert, 30, 400, 21), Edit::Delete, 30, 400, 22);
    // Names both methods explicitly, so that the test does not depend on which one EncodeDelta
    // uses by default.
    for (kb::Compression c : {kb::Compression::Zlib, kb::Compression::Bzip2}) {
        SCOPED_TRACE(c == kb::Compression::Zlib ? "zlib" : "bzip2");
        EXPECT_EQ(ApplyWithSetupProgram(text, kb::EncodeDelta(text, target, c), target), target);
    }
}

TEST(Delta, CopiesOnlyWhatMatchesAndLiteralsOnlyWhatDoesNot) {
    Bytes noise = NoiseBytes(100000, 30);
    kb::DeltaStreams same = kb::MatchDelta(noise, noise);
    // Identical files need no literal at all; the round trip alone would not notice a wasteful
    // encoding.
    EXPECT_TRUE(same.literals.empty());
    EXPECT_LE(same.commands.size(), 8u);  // two long copies

    Bytes other = NoiseBytes(100000, 31);
    kb::DeltaStreams unrelated = kb::MatchDelta(noise, other);
    // Two noise files share short byte sequences by chance. Equality demands that none of these
    // becomes a copy, since it would take bytes out of the literals.
    EXPECT_EQ(unrelated.literals, other);
}

TEST(Delta, BlocksArePackedOnlyWhenThatIsSmallerWithTheWidthsTheyNeed) {
    // The sizes lie on both sides of 65535, the largest 16-bit length: 60000 fits and 70000 does
    // not. Noise cannot shrink and must stay raw, while repeated words pack well.
    const struct {
        const char* title;
        Bytes content;
        uint8_t flags;
    } cases[] = {
        {"absent", {}, 0},
        {"short noise stays raw", NoiseBytes(1000, 40), 0},
        {"long noise stays raw with a 32-bit length", NoiseBytes(70000, 41), kf::DELTA_LONG_LENGTH},
        {"short text is packed", TextLike(60000, 42), kf::DELTA_COMPRESSED},
        {"long text is packed with 32-bit lengths", TextLike(600000, 43),
         kf::DELTA_COMPRESSED | kf::DELTA_LONG_LENGTH | kf::DELTA_LONG_PACKED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Bytes block = kb::FrameDeltaBlock(c.content, kb::Compression::Zlib);
        // An assertion that ends the test, because the next line reads the first byte.
        ASSERT_FALSE(block.empty());
        EXPECT_EQ(block[0], c.flags);
        if (c.content.empty()) {
            // An absent block is still framed: a flag byte of zero and a 16-bit length of zero.
            EXPECT_EQ(block, (Bytes{0, 0, 0}));
        }
        if (!(c.flags & kf::DELTA_COMPRESSED) && !c.content.empty()) {
            // Compared from the end, so the check holds for either width of the length field in
            // front.
            EXPECT_EQ(Bytes(block.end() - static_cast<std::ptrdiff_t>(c.content.size()), block.end()), c.content);
        }
        if (c.flags & kf::DELTA_COMPRESSED) {
            EXPECT_LT(block.size(), c.content.size());
        }
    }
}

// ---- patch_from in a description ------------------------------------------------

constexpr char PATCH_PACKAGE[] = R"([[language]]
id = "en"
[[language]]
id = "de"

[[file]]
source = "readme.txt"

[[file]]
source = "en/app.exe"
name = "app.exe"
languages = ["en"]

[[file]]
source = "de/app.exe"
name = "app.exe"
patch_from = "en/app.exe"
)";

TEST(Delta, PatchFromStoresTheDeltaAndNamesTheBaseItem) {
    TempDir dir;
    Bytes english = NoiseBytes(200000, 50);
    Bytes german = english;
    // Five bytes differ in 200000, which is why the delta can be held below 256 bytes further
    // down.
    std::memcpy(german.data() + 150000, "Datei", 5);
    dir.Write("readme.txt", "read me");
    dir.WriteBytes("en/app.exe", english);
    dir.WriteBytes("de/app.exe", german);
    ParsedSetup setup = ReadSetup(BuildPackage(dir, PATCH_PACKAGE));
    ASSERT_EQ(setup.items.size(), 2u);

    // en: readme, app (whole), the patch; de: readme, the patch. Both
    // patch records name the English app item as their base.
    ASSERT_EQ(setup.items[0].count, 3u);
    ASSERT_EQ(setup.items[1].count, 2u);
    const uint8_t* base = ItemAt(setup, 0, 1);
    EXPECT_EQ(ItemContent(setup, base), english);
    // The patch is the third item of the first language but the second of the other, where the
    // English app.exe is not listed.
    for (auto [language, index] : {std::pair{0, 2}, std::pair{1, 1}}) {
        SCOPED_TRACE(language);
        const uint8_t* patch = ItemAt(setup, language, index);
        EXPECT_EQ(ItemStatus(patch), kf::STORED_PATCH);
        // Owner language 0 and index 1 are the position of base above. The German record points
        // into the English list too, as its own list has no whole app.exe.
        EXPECT_EQ(kf::LoadU16(patch + kf::ITEM_OWNER_LANGUAGE), 0);
        EXPECT_EQ(static_cast<int32_t>(kf::LoadU32(patch + kf::ITEM_OWNER_INDEX)), 1);
        // Size and checksum describe the rebuilt file; the length of the stored delta is in
        // ITEM_PACKED_SIZE.
        EXPECT_EQ(ItemField(patch, kf::ITEM_FILE_SIZE), german.size());
        EXPECT_EQ(ItemField(patch, kf::ITEM_CHECKSUM), kf::RollingChecksum(0, german.data(), german.size()));
        EXPECT_STREQ(ItemText(patch, kf::TEXT_NAME), "app.exe");
        uint32_t offset = ItemField(patch, kf::ITEM_DATA_OFFSET), size = ItemField(patch, kf::ITEM_PACKED_SIZE);
        // The sum is made in 64 bits: in 32 bits an offset near the top of the range could wrap
        // round to a small number and pass, and the iterators below would leave the data.
        ASSERT_LE(offset + uint64_t{size}, setup.data.size());
        EXPECT_LT(size, 256u);
        Bytes delta(setup.data.begin() + offset, setup.data.begin() + offset + size);
        EXPECT_EQ(ApplyWithSetupProgram(english, delta, german), german);
    }
    // One delta serves both languages.
    EXPECT_EQ(ItemField(ItemAt(setup, 0, 2), kf::ITEM_DATA_OFFSET),
              ItemField(ItemAt(setup, 1, 1), kf::ITEM_DATA_OFFSET));
}

// A file stored whole and the same file stored as a delta are two contents,
// whichever comes first: one must not stand in for the other.
TEST(Delta, AFileStoredWholeAndAsADeltaKeepsBoth) {
    const std::string whole = "[[file]]\nsource = \"new.bin\"\n";
    const std::string patch = "[[file]]\nsource = \"new.bin\"\npatch_from = \"old.bin\"\nname = \"patched.bin\"\n";
    Bytes old = NoiseBytes(50000, 60);
    Bytes now = old;
    std::memcpy(now.data() + 25000, "changed", 7);
    // Both orders are built because whichever content is stored first is the one a later item
    // could wrongly be given.
    for (bool patchFirst : {true, false}) {
        SCOPED_TRACE(patchFirst ? "the delta first" : "the whole file first");
        TempDir dir;
        dir.WriteBytes("old.bin", old);
        dir.WriteBytes("new.bin", now);
        ParsedSetup setup = ReadSetup(
            BuildPackage(dir, "[[file]]\nsource = \"old.bin\"\n" + (patchFirst ? patch + whole : whole + patch)));
        // old.bin is item 0, so the two items under test are 1 and 2 in the order they were
        // described.
        const uint8_t* patchItem = ItemAt(setup, 0, patchFirst ? 1 : 2);
        const uint8_t* wholeItem = ItemAt(setup, 0, patchFirst ? 2 : 1);
        ASSERT_EQ(ItemStatus(patchItem), kf::STORED_PATCH);
        // The whole item must yield the new file directly, and the delta further down must yield
        // it from the old one; sharing one stored content would break one of the two.
        EXPECT_EQ(ItemContent(setup, wholeItem), now);
        uint32_t offset = ItemField(patchItem, kf::ITEM_DATA_OFFSET), size = ItemField(patchItem, kf::ITEM_PACKED_SIZE);
        ASSERT_LE(offset + uint64_t{size}, setup.data.size());
        Bytes delta(setup.data.begin() + offset, setup.data.begin() + offset + size);
        EXPECT_EQ(ApplyWithSetupProgram(old, delta, now), now);
    }
}

TEST(Delta, APatchWithoutAWholeBaseInItsLanguageOrAnEarlierOneIsRefused) {
    const struct {
        const char* title;
        std::string toml;
        int line;
        const char* reason;
    } cases[] = {
        {"no such file", "[[file]]\nsource = \"new.bin\"\npatch_from = \"gone.bin\"\n", 3, "no such file"},
        {"no item installs the base", "[[file]]\nsource = \"new.bin\"\npatch_from = \"old.bin\"\n", 3, "installs "},
        {"the base only in a later language",
         "[[language]]\nid = \"en\"\n[[language]]\nid = \"de\"\n"
         "[[file]]\nsource = \"new.bin\"\npatch_from = \"old.bin\"\nlanguages = [\"en\"]\n"
         "[[file]]\nsource = \"old.bin\"\nlanguages = [\"de\"]\n",
         7, "language \"en\" or an earlier language"},
        {"the base itself a patch",
         "[[file]]\nsource = \"old.bin\"\npatch_from = \"older.bin\"\n"
         "[[file]]\nsource = \"older.bin\"\nname = \"x.bin\"\n"
         "[[file]]\nsource = \"new.bin\"\npatch_from = \"old.bin\"\n",
         9, "itself installed from a delta"},
        {"a file from the source folder",
         "[[file]]\nname = \"new.bin\"\nflags = [\"from-source\"]\npatch_from = \"old.bin\"\n", 4, "not stored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        // The three files exist in all cases, so "no such file" can only come from gone.bin, and
        // the other rows reach the check they are meant for.
        dir.Write("new.bin", "new");
        dir.Write("old.bin", "old");
        dir.Write("older.bin", "older");
        try {
            BuildPackage(dir, c.toml);
            // Reached only when the build did not throw; it records a failure without throwing, so
            // the handler below is not entered.
            ADD_FAILURE() << "built";
        } catch (const kb::BuildError& e) {
            EXPECT_EQ(e.line(), c.line) << e.what();
            EXPECT_NE(e.field().find("patch_from"), std::string::npos) << e.what();
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
        }
        // A refused description must not leave a setup program behind.
        EXPECT_FALSE(fs::exists(dir.Path() / "setup.exe"));
    }
}

}  // namespace
}  // namespace kbt
