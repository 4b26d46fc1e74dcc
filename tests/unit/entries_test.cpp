// The portable half of the INI, registry and text-file entries: reading the
// scrambled lists entry by entry (never past their end), the windowed
// pattern search of a text edit, its line-break test and the number form
// of a registry value.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "host_stub.h"
#include "integration/entries.h"
#include "setupdata/entry_lists.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds entry lists byte by byte and reads them back through OpenEntryList and the Next
// functions, which return false at the first entry that does not fit. A list is a 16-bit count
// followed by entries, each a fixed head and zero-terminated texts, and in text edits also a
// counted pattern. Further tests cover the scrambling of such lists, the pattern search through
// real files, the line-break test and number parsing.
void Add(Bytes& b, const std::string& text) { b.insert(b.end(), text.c_str(), text.c_str() + text.size() + 1); }
void Add32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The count that opens a list, low byte first. It is given apart from the entries, so a case can
// announce too many or too few.
Bytes Count(uint16_t n) { return {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)}; }

// Five bytes of head, the root and the flags, then three terminated texts. The truncation cases
// below cut at these borders.
Bytes Registry(uint32_t root, uint8_t flags, const std::string& key, const std::string& name, const std::string& data) {
    Bytes b;
    Add32(b, root);
    b.push_back(flags);
    Add(b, key);
    Add(b, name);
    Add(b, data);
    return b;
}

Bytes Edit(int32_t position, uint8_t flags, const std::string& file, const std::string& text,
           const std::string& pattern) {
    Bytes b;
    Add32(b, static_cast<uint32_t>(position));
    // The pattern length is in the head, because the pattern at the end has no terminator and may
    // contain zeros.
    Add32(b, static_cast<uint32_t>(pattern.size()));
    Add32(b, 0xDEADBEEF);  // reserved, never read
    b.push_back(flags);
    Add(b, file);
    Add(b, text);
    b.insert(b.end(), pattern.begin(), pattern.end());
    return b;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Turns each entry into one line of root/flags/key/name/data, so a whole list can be compared at
// once. A list that can't be opened gives "no list", which keeps it apart from one that opens but
// has no entries.
std::vector<std::string> ReadRegistry(Bytes list) {
    // exactly as large as the list, so that ASan sees any read past it
    std::vector<std::string> out;
    uint8_t* copy = new uint8_t[list.size() ? list.size() : 1];
    std::copy(list.begin(), list.end(), copy);
    EntryList cursor;
    if (OpenEntryList(copy, static_cast<uint32_t>(list.size()), &cursor)) {
        Entry e;
        while (NextRegistryEntry(&cursor, &e))
            out.push_back(std::to_string(kf::LoadU32(e.head)) + "/" + std::to_string(e.head[kf::REGISTRY_FLAGS]) + "/" +
                          e.text[REGISTRY_SUBKEY] + "/" + e.text[REGISTRY_VALUE_NAME] + "/" + e.text[REGISTRY_DATA]);
    } else {
        out.push_back("no list");
    }
    delete[] copy;
    return out;
}

// Reading ends at the count or at the end of the bytes, whichever comes first. An entry is given
// out whole or not at all: dropping only the last zero of b loses that entry, while the one before
// it stays valid.
TEST(EntryLists, RegistryEntriesReadUpToTheFirstThatDoesNotFit) {
    Bytes a = Registry(2, 0x03, "Software\\A", "Count", "12");
    Bytes b = Registry(7, 0x04, "Software\\B", "", "");
    struct Case {
        const char* title;
        Bytes list;
        std::vector<std::string> expected;
    } cases[] = {
        {"two entries", Join({Count(2), a, b}), {"2/3/Software\\A/Count/12", "7/4/Software\\B//"}},
        {"count zero", Join({Count(0), a}), {}},
        {"count short of the entries", Join({Count(1), a, b}), {"2/3/Software\\A/Count/12"}},
        {"count beyond the entries", Join({Count(3), a, b}), {"2/3/Software\\A/Count/12", "7/4/Software\\B//"}},
        {"no room for the count", Bytes{1}, {"no list"}},
        {"empty payload", Bytes{}, {"no list"}},
        {"last text unterminated", Join({Count(2), a, Bytes(b.begin(), b.end() - 1)}), {"2/3/Software\\A/Count/12"}},
        {"head cut short", Join({Count(2), a, Bytes(b.begin(), b.begin() + 3)}), {"2/3/Software\\A/Count/12"}},
        {"only the head", Join({Count(1), Bytes(b.begin(), b.begin() + 5)}), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadRegistry(c.list), c.expected) << c.title;
}

TEST(EntryLists, IniEntriesAndTextEditsKeepTheirFieldsApart) {
    // The single byte is the head of the first INI entry, its flags. Four texts follow it.
    Bytes ini = Join({Count(2), Bytes{1}});
    Add(ini, "app.ini");
    Add(ini, "Paths");
    Add(ini, "Home");
    Add(ini, "#InstallDir#");
    ini.push_back(0);
    for (const char* t : {"#Windows#\\w.ini", "S", "K"}) Add(ini, t);  // the value is missing
    EntryList cursor;
    ASSERT_TRUE(OpenEntryList(ini.data(), static_cast<uint32_t>(ini.size()), &cursor));
    Entry e;
    ASSERT_TRUE(NextIniEntry(&cursor, &e));
    EXPECT_EQ(e.head[0], kf::INI_ONLY_IF_ABSENT);
    EXPECT_STREQ(e.text[INI_FILE], "app.ini");
    EXPECT_STREQ(e.text[INI_SECTION], "Paths");
    EXPECT_STREQ(e.text[INI_KEY], "Home");
    EXPECT_STREQ(e.text[INI_VALUE], "#InstallDir#");
    EXPECT_EQ(e.patternLength, 0u);
    EXPECT_FALSE(NextIniEntry(&cursor, &e));
    EXPECT_FALSE(NextIniEntry(&cursor, &e));  // the list stays ended

    // A pattern holds any bytes, zeros too, and is counted, not terminated.
    std::string pattern("a\0b", 3);
    Bytes edits = Join({Count(3), Edit(-1, 0, "f.txt", "T", pattern), Edit(10, 0x18, "g.txt", "U", ""),
                        Edit(-1, 0, "h.txt", "V", "longer than what is left")});
    // The third pattern announces 24 bytes and now has 19, so only that entry fails. The two
    // before it still read in full.
    edits.resize(edits.size() - 5);
    ASSERT_TRUE(OpenEntryList(edits.data(), static_cast<uint32_t>(edits.size()), &cursor));
    Entry t;
    ASSERT_TRUE(NextTextEdit(&cursor, &t));
    EXPECT_EQ(static_cast<int32_t>(kf::LoadU32(t.head)), kf::EDIT_AFTER_PATTERN);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.pattern), t.patternLength), pattern);
    EXPECT_STREQ(t.text[EDIT_FILE], "f.txt");
    ASSERT_TRUE(NextTextEdit(&cursor, &t));
    EXPECT_EQ(kf::LoadU32(t.head), 10u);
    EXPECT_EQ(t.head[kf::EDIT_FLAGS], kf::EDIT_APPEND | kf::EDIT_LINE_BREAK);
    EXPECT_EQ(t.patternLength, 0u);
    EXPECT_STREQ(t.text[EDIT_TEXT], "U");
    EXPECT_FALSE(NextTextEdit(&cursor, &t));  // its pattern runs past the list
}

TEST(EntryLists, ScramblingTurnsEachByteByItsPositionAndKind) {
    Bytes list = Join({Count(1), Registry(1, 0, "K", "", "v")});
    const Bytes plain = list;
    ScrambleEntries(list.data(), static_cast<uint32_t>(list.size()), kf::CHUNK_REGISTRY_ENTRIES);
    // The key starts at the value for the list kind and grows by one per byte, wrapping at 256.
    // With 0xA5 the count bytes 0x01 0x00 become 0xA4 0xA6. As this is an exclusive or, running it
    // a second time restores the list.
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i], plain[i] ^ static_cast<uint8_t>(i + kf::SCRAMBLE_REGISTRY)) << i;
    ScrambleEntries(list.data(), static_cast<uint32_t>(list.size()), kf::CHUNK_REGISTRY_ENTRIES);
    EXPECT_EQ(list, plain);
    EXPECT_EQ(kf::ScrambleKey(kf::CHUNK_INI_ENTRIES), 0x5A);
    EXPECT_EQ(kf::ScrambleKey(kf::CHUNK_REGISTRY_ENTRIES), 0xA5);
    EXPECT_EQ(kf::ScrambleKey(kf::CHUNK_TEXT_EDITS), 0x3C);
}

// The search through a file written with the native file layer.
class PatternSearch : public testing::Test {
public:
    // Returns the offset just behind the match, so a 7-byte pattern at offset 20 gives 27. A match
    // of a non-empty pattern can't end at 0, which leaves 0 free to mean not found. The caller
    // provides the window buffer of SEARCH_WINDOW bytes.
    uint32_t Find(const Bytes& content, const std::string& pattern) {
        std::string path = dir_.Path("search.bin");
        FILE* f = fopen(path.c_str(), "wb");
        if (!content.empty()) fwrite(content.data(), 1, content.size(), f);
        fclose(f);
        FileHandle file = FileOpenRead(path.c_str());
        EXPECT_NE(file, NO_FILE);
        Bytes window(kf::SEARCH_WINDOW);
        uint32_t found = FindPatternEnd(file, static_cast<uint32_t>(FileSize(file)),
                                        reinterpret_cast<const uint8_t*>(pattern.data()),
                                        static_cast<uint32_t>(pattern.size()), window.data());
        FileClose(file);
        return found;
    }

private:
    ScratchDir dir_;
};

// A file of dots with pattern written at each of offsets.
Bytes Dots(size_t size, const std::string& pattern = "", std::vector<size_t> offsets = {}) {
    Bytes b(size, '.');
    for (size_t at : offsets) std::copy(pattern.begin(), pattern.end(), b.begin() + static_cast<ptrdiff_t>(at));
    return b;
}

TEST_F(PatternSearch, FindsTheFirstOccurrenceWhereverTheWindowStands) {
    const std::string p = "[Paths]";
    // The window moves on by less than its own size, so a pattern cut off by its end is still
    // found whole at the next position. The cases place the pattern across both borders: step - 3
    // ends at step + 4, and window - 2 ends at window + 5.
    const size_t step = kf::SEARCH_STEP, window = kf::SEARCH_WINDOW;
    struct Case {
        const char* title;
        Bytes content;
        std::string pattern;
        uint32_t expected;  // 0: not found
    } cases[] = {
        {"at the start", Dots(100, p, {0}), p, 7},
        {"at the very end", Dots(100, p, {93}), p, 100},
        {"first of two", Dots(200, p, {150, 20}), p, 27},
        {"absent", Dots(100), p, 0},
        {"a file shorter than the pattern", Bytes{'[', 'P'}, p, 0},
        {"an empty file", Bytes{}, p, 0},
        {"the file is the pattern", Dots(7, p, {0}), p, 7},
        {"across the step boundary of a large file", Dots(3 * window, p, {step - 3}), p, uint32_t(step + 4)},
        {"across the window's end", Dots(3 * window, p, {window - 2}), p, uint32_t(window + 5)},
        {"in the second step", Dots(3 * window, p, {step + 10}), p, uint32_t(step + 17)},
        {"in the last bytes of a large file", Dots(2 * window + 123, p, {2 * window + 116}), p,
         uint32_t(2 * window + 123)},
        {"a file of exactly one window", Dots(window, p, {window - 7}), p, uint32_t(window)},
        {"one byte more than a window", Dots(window + 1, p, {window - 6}), p, uint32_t(window + 1)},
        {"partial match before the real one", Dots(3 * window, "[Pat", {step - 2}), "[Pat]", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Find(c.content, c.pattern), c.expected) << c.title;
}

TEST_F(PatternSearch, PatternsAsLongAsTheWindowAllowsAndNoLonger) {
    const size_t longest = kf::PATTERN_MAX;
    std::string pattern(longest, 'x');
    // Different first and last bytes make a match depend on both ends of the pattern and not just
    // on a run of x.
    pattern.front() = '<';
    pattern.back() = '>';
    // A large file where the longest pattern starts at the last start the
    // window tests before it moves on: it ends exactly at the window's end.
    Bytes content = Dots(4 * kf::SEARCH_WINDOW, pattern, {kf::SEARCH_STEP - 1});
    EXPECT_EQ(Find(content, pattern), uint32_t(kf::SEARCH_STEP - 1 + longest));
    std::string tooLong = pattern + "!";
    // The pattern is really there at offset 100, yet one byte over PATTERN_MAX gives not found. An
    // empty pattern does the same.
    EXPECT_EQ(Find(Dots(4 * kf::SEARCH_WINDOW, tooLong, {100}), tooLong), 0u);
    EXPECT_EQ(Find(Dots(100), ""), 0u);
}

// Both bytes count, and they must be one CR and one LF. Two line feeds in a row are not a line
// break here.
TEST(TextEdits, LineBreakTestTakesBothOrders) {
    struct Case {
        uint8_t a, b;
        bool ends;
    } cases[] = {{'\r', '\n', true}, {'\n', '\r', true}, {'x', '\n', false},
                 {'\r', 'x', false}, {'x', 'y', false},  {'\n', '\n', false}};
    for (const Case& c : cases) {
        uint8_t last[2] = {c.a, c.b};
        EXPECT_EQ(EndsWithLineBreak(last), c.ends) << int(c.a) << " " << int(c.b);
    }
}

// Leading blanks and one sign are taken, then digits up to the first other character. "0x10"
// therefore stops at the x and gives 0, and "- 5" gives 0 because a blank follows the sign.
// Negative numbers come back as their 32-bit two's complement, so -7 is 0xFFFFFFF9.
TEST(RegistryEntries, NumbersReadAsAtolReadsThem) {
    struct Case {
        const char* text;
        uint32_t expected;
    } cases[] = {
        {"12", 12},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"  \t-7", 0xFFFFFFF9},
        {"+42", 42},
        {"- 5", 0},
        {"0x10", 0},
        {"4294967295", 0xFFFFFFFF},
        {"20240315", 20240315},
        {"007", 7},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.expected) << c.text;
}

}  // namespace
