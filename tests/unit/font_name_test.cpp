// A font's full name from its name table: sound fonts, the records that do
// not count, and damaged files whose offsets or lengths point outside the
// file or the table.
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host_stub.h"
#include "integration/font_name.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The text is stored byte for byte, so a record in a two-byte encoding must spell out both bytes
// of each character itself.
struct Name {
    uint16_t platform;
    uint16_t id;
    std::string text;
};

// Overwrites two bytes in place and never grows the vector, so b must already reach past at + 1.
// Bits above the low 16 are dropped.
void PutBig16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
void PutBig32(Bytes& b, size_t at, uint32_t v) {
    PutBig16(b, at, v >> 16);
    PutBig16(b, at + 2, v & 0xFFFF);
}

// Builds the 6-byte header, one 12-byte record per name, then the strings. Fields not set here,
// such as encoding and language, stay 0.
Bytes NameTable(const std::vector<Name>& names) {
    Bytes t(6 + 12 * names.size());
    PutBig16(t, 2, uint32_t(names.size()));
    // The vector holds only header and records at this point, so its size is where string storage
    // starts: 6 + 12 * 3 = 42 for three names.
    PutBig16(t, 4, uint32_t(t.size()));
    uint32_t offset = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        size_t r = 6 + 12 * i;
        PutBig16(t, r, names[i].platform);
        PutBig16(t, r + 6, names[i].id);
        PutBig16(t, r + 8, uint32_t(names[i].text.size()));
        // String offsets count from the start of string storage, not of the table, so the first is
        // 0.
        PutBig16(t, r + 10, offset);
        offset += uint32_t(names[i].text.size());
    }
    for (const Name& n : names) t.insert(t.end(), n.text.begin(), n.text.end());
    return t;
}

// An offset table, its table records and the tables, each on a 4-byte
// boundary, in the order given.
Bytes Font(const std::vector<std::pair<std::string, Bytes>>& tables) {
    // Room for all table records is reserved first, so record i stays at 12 + 16 * i while tables
    // are appended behind. The checksums stay 0.
    Bytes f(12 + 16 * tables.size());
    PutBig32(f, 0, 0x00010000);
    PutBig16(f, 4, uint32_t(tables.size()));
    for (size_t i = 0; i < tables.size(); ++i) {
        while (f.size() % 4) f.push_back(0);
        size_t r = 12 + 16 * i;
        std::copy(tables[i].first.begin(), tables[i].first.end(), f.begin() + long(r));
        // Taken after padding, so it is the aligned start. In SoundFont, head fills 60 to 114, two
        // pad bytes follow and the name table starts at 116.
        PutBig32(f, r + 8, uint32_t(f.size()));
        PutBig32(f, r + 12, uint32_t(tables[i].second.size()));
        f.insert(f.end(), tables[i].second.begin(), tables[i].second.end());
    }
    return f;
}

// The Windows record comes first and has the right id, so only its platform rules it out. Its
// explicit length of 6 is needed because the literal begins with a null byte.
const std::vector<Name> SOUND = {
    {3, 4, std::string("\0K\0e\0s", 6)}, {1, 1, "Kestra Sans"}, {1, 4, "Kestra Sans Bold"}};

Bytes SoundFont() { return Font({{"head", Bytes(54)}, {"name", NameTable(SOUND)}, {"post", Bytes(32)}}); }
constexpr size_t NAME_RECORD = 12 + 16;  // the name table's record in SoundFont
// Reads the table's offset back from its record, so the damage cases can patch fields inside the
// name table without knowing the layout.
size_t NameAt(const Bytes& f) {
    return (size_t(f[NAME_RECORD + 8]) << 24) | (f[NAME_RECORD + 9] << 16) | (f[NAME_RECORD + 10] << 8) |
           f[NAME_RECORD + 11];
}

// n tables, the name table the last of them
Bytes NameAsTable(size_t n) {
    // n must be at least 1, since n - 1 would wrap around for 0.
    std::vector<std::pair<std::string, Bytes>> tables(n - 1, {"glyf", Bytes(4)});
    tables.push_back({"name", NameTable(SOUND)});
    return Font(tables);
}

// The font is a function, so its bytes are built only when its case runs; what is printed if the
// expectation fails.
struct Case {
    const char* what;
    std::function<Bytes()> font;
    std::string expected;
};

const Case CASES[] = {
    {"Macintosh full name", SoundFont, "Kestra Sans Bold"},
    {"a later full name replaces an earlier one",
     [] {
         return Font({{"name", NameTable({{1, 4, "First"}, {1, 4, "Second"}})}});
     },
     "Second"},
    {"Windows-platform and family names do not count",
     [] {
         return Font({{"name", NameTable({{3, 4, "Windows Name"}, {1, 1, "Family"}, {1, 6, "Post"}})}});
     },
     ""},
    {"no name table",
     [] {
         return Font({{"head", Bytes(54)}, {"post", Bytes(32)}});
     },
     ""},
    {"the name table is the 40th", [] { return NameAsTable(40); }, "Kestra Sans Bold"},
    {"the name table is the 41st, past the tables looked at", [] { return NameAsTable(41); }, ""},
    {"a count of 0",
     [] {
         return Font({{"name", NameTable({})}});
     },
     ""},
    {"an empty full name",
     [] {
         return Font({{"name", NameTable({{1, 4, ""}})}});
     },
     ""},
    {"a full name of 600 bytes is cut to 519",
     [] {
         // 519 characters and the terminating null take 520 bytes; the next case checks that the
         // limit itself loses nothing.
         return Font({{"name", NameTable({{1, 4, std::string(600, 'x')}})}});
     },
     std::string(519, 'x')},
    {"a full name of 519 bytes fits",
     [] {
         return Font({{"name", NameTable({{1, 4, std::string(519, 'y')}})}});
     },
     std::string(519, 'y')},
    {"table count beyond the table records in the file",
     [] {
         Bytes f = SoundFont();
         // Five records would need 12 + 16 * 5 = 92 bytes, but the file is cut to 60, just behind
         // the third.
         PutBig16(f, 4, 5);
         f.resize(12 + 16 * 3);
         return f;
     },
     ""},
    {"name table starting past the end of the file",
     [] {
         Bytes f = SoundFont();
         PutBig32(f, NAME_RECORD + 8, uint32_t(f.size() + 1));
         return f;
     },
     ""},
    {"name table running past the end of the file",
     [] {
         Bytes f = SoundFont();
         // The start stays valid at 116, but 116 + 224 = 340 lies beyond the 224 bytes of the
         // file.
         PutBig32(f, NAME_RECORD + 12, uint32_t(f.size()));
         return f;
     },
     ""},
    {"name table offset and length that wrap around 32 bits",
     [] {
         Bytes f = SoundFont();
         // In 32 bits 0xFFFFFFF0 + 0x20 gives 0x10, which looks like an end inside the file, so a
         // bounds check on the plain sum would let it through.
         PutBig32(f, NAME_RECORD + 8, 0xFFFFFFF0);
         PutBig32(f, NAME_RECORD + 12, 0x20);
         return f;
     },
     ""},
    {"name table shorter than its header",
     [] {
         Bytes f = SoundFont();
         PutBig32(f, NAME_RECORD + 12, 5);
         return f;
     },
     ""},
    {"more name records than the table holds",
     [] {
         Bytes f = SoundFont();
         // 200 records would take 6 + 12 * 200 = 2406 bytes, while the table has 75.
         PutBig16(f, NameAt(f) + 2, 200);
         return f;
     },
     ""},
    {"string offset past the table: that record is passed over",
     [] {
         Bytes t = NameTable({{1, 4, "Kept"}, {1, 4, "Lost"}});
         // This is the string offset field of the second record. The first record stays intact,
         // and its name must survive the bad one after it.
         PutBig16(t, 6 + 12 + 10, 0xFFF0);
         return Font({{"name", t}});
     },
     "Kept"},
    {"string length past the table",
     [] {
         Bytes t = NameTable({{1, 4, "Name"}});
         PutBig16(t, 6 + 8, 0x4000);
         return Font({{"name", t}});
     },
     ""},
    {"string storage offset past the table",
     [] {
         Bytes f = SoundFont();
         PutBig16(f, NameAt(f) + 4, 0xFFFF);
         return f;
     },
     ""},
    {"file cut inside the offset table",
     [] {
         Bytes f = SoundFont();
         // Ten bytes still include the table count at offset 4 but not the full 12-byte header.
         f.resize(10);
         return f;
     },
     ""},
    {"empty file", [] { return Bytes(); }, ""},
};

class FontName : public testing::TestWithParam<Case> {};

TEST_P(FontName, ReadsTheFullNameOrNothing) {
    ScratchDir dir;
    dir.Write("font.ttf", GetParam().font());
    char name[FONT_NAME_SIZE];
    // With the buffer filled, an empty result can only come from a terminator written by
    // ReadFontName, not from memory that happened to be zero.
    memset(name, '?', sizeof name);
    ReadFontName(dir.Path("font.ttf").c_str(), name);
    EXPECT_EQ(std::string(name), GetParam().expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Fonts, FontName, testing::ValuesIn(CASES));

TEST(FontNameFile, MissingFileGivesAnEmptyName) {
    ScratchDir dir;
    // The old text shows that a failed open must still clear the caller's buffer.
    char name[FONT_NAME_SIZE] = "stale";
    ReadFontName(dir.Path("absent.ttf").c_str(), name);
    EXPECT_STREQ(name, "");
}

// A real font, where the host has one: its Macintosh full name.
TEST(FontNameFile, DejaVuSans) {
    const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " not installed";
    char name[FONT_NAME_SIZE];
    ReadFontName(path, name);
    EXPECT_STREQ(name, "DejaVu Sans");
}

}  // namespace
