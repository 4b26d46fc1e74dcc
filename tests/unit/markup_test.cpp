// The wizard's text markup: tags removed, runs in the order they close,
// links with their targets, and positions for controls that count a line
// break as one character.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestra_format.h"
#include "base/fileio.h"
#include "wizard/markup.h"

namespace {

// A plain copy of one run that tests can compare. Start and end are half-open offsets into the
// text without tags, and size is 0 except for font size runs.
struct RunSeen {
    int tag;
    uint32_t start, end, size;
    bool operator==(const RunSeen& o) const {
        return tag == o.tag && start == o.start && end == o.end && size == o.size;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of RunSeen;
// without it a failed comparison prints raw bytes.
void PrintTo(const RunSeen& r, std::ostream* os) {
    *os << "{" << r.tag << "," << r.start << "," << r.end << "," << r.size << "}";
}

struct Parsed {
    std::string text;
    std::vector<RunSeen> runs;
    std::vector<std::pair<uint32_t, std::string>> links;
};

// Copies the result into standard containers before FreeMarkup, so no pointer into the markup's
// own memory leaves this function. The checks are EXPECT because ASSERT needs a function that
// returns void.
Parsed Parse(const char* input) {
    Markup m;
    EXPECT_TRUE(ParseMarkup(input, &m));
    Parsed p;
    p.text = m.text;
    for (uint32_t i = 0; i < m.runCount; ++i)
        p.runs.push_back({m.runs[i].tag, m.runs[i].start, m.runs[i].end, m.runs[i].fontSize});
    for (const uint8_t* at = m.links; kf::LoadU32(at) != 0xFFFFFFFF;) {
        std::string target = reinterpret_cast<const char*>(at + 4);
        p.links.emplace_back(kf::LoadU32(at), target);
        // An entry is a 4-byte position and the target with its terminator, padded to a multiple
        // of four: 1 character takes 4 bytes, 3 take 4, and 4 take 8.
        at += 4 + (target.size() + 4) / 4 * 4;
    }
    EXPECT_EQ(p.links.size(), m.linkCount);
    FreeMarkup(&m);
    return p;
}

// A tag opened again while it is open is dropped without a second run, and the first closing tag
// ends the run, so a later one stays in the text. Runs still open at the end reach to the end of
// the text, in the order they were opened. Non-digits in a font size are skipped: "1x2" gives 12.
TEST(Markup, TagsAreRemovedAndBecomeRuns) {
    struct Case {
        const char* input;
        const char* text;
        std::vector<RunSeen> runs;
    } cases[] = {
        {"plain", "plain", {}},
        {"<B>bold</b>", "bold", {{TAG_BOLD, 0, 4, 0}}},
        {"a < b", "a < b", {}},
        {"</b>x", "</b>x", {}},
        {"<b>x<b>y</b>z</b>", "xyz</b>", {{TAG_BOLD, 0, 2, 0}}},
        {"<fontsize=12>big</font>", "big", {{TAG_FONT_SIZE, 0, 3, 12}}},
        {"<fontsize=1x2>a</font>", "a", {{TAG_FONT_SIZE, 0, 1, 12}}},
        {"<red>x<blue>y</blue>z</red>", "xyz", {{TAG_BLUE, 1, 2, 0}, {TAG_RED, 0, 3, 0}}},
        {"<i>open <u>to the end", "open to the end", {{TAG_ITALIC, 0, 15, 0}, {TAG_UNDERLINE, 5, 15, 0}}},
        {"<S>x</S><WHITE>y</white><green>z</GREEN><black>w</black>",
         "xyzw",
         {{TAG_STRIKE, 0, 1, 0}, {TAG_WHITE, 1, 2, 0}, {TAG_GREEN, 2, 3, 0}, {TAG_BLACK, 3, 4, 0}}},
        {"<bx>", "<bx>", {}},
        {"<", "<", {}},
        {"<fontsize=9", "", {{TAG_FONT_SIZE, 0, 0, 9}}},
    };
    for (const Case& c : cases) {
        Parsed p = Parse(c.input);
        EXPECT_EQ(p.text, c.text) << c.input;
        EXPECT_EQ(p.runs, c.runs) << c.input;
    }
}

TEST(Markup, LinksKeepTheirTargetsByStartPosition) {
    Parsed p = Parse("See <link=#InstallDir#\\readme.txt>Read me</link> or <link=abc>x</link><link=>y</link><link=zz");
    EXPECT_EQ(p.text, "See Read me or xy");
    EXPECT_EQ(p.links, (std::vector<std::pair<uint32_t, std::string>>{{4, "#InstallDir#\\readme.txt"}, {15, "abc"}}));
    ASSERT_EQ(p.runs.size(), 4u);  // the empty target makes a run but no link; "zz" stays open
    EXPECT_EQ(p.runs[3], (RunSeen{TAG_LINK, 17, 17, 0}));

    Markup m;
    ASSERT_TRUE(ParseMarkup("<link=a>1</link><link=abcd>22</link>", &m));
    // The first entry is 4 + 4 bytes, the second 4 + 8, and the end mark takes the last 4.
    EXPECT_EQ(m.linksSize, 8u + 12u + 4u);  // "a" pads to 4 bytes, "abcd" to 8
    EXPECT_STREQ(FindLinkIn(m.links, 0), "a");
    EXPECT_STREQ(FindLinkIn(m.links, 1), "abcd");
    // Position 2 lies inside the second link, which covers 1 to 3, but only a link's start is
    // found.
    EXPECT_EQ(FindLinkIn(m.links, 2), nullptr);
    EXPECT_EQ(FindLinkIn(nullptr, 0), nullptr);
    FreeMarkup(&m);
}

TEST(Markup, FormatsAreThoseOfRichEdit) {
    EXPECT_EQ(FormatOfTag(TAG_BOLD).mask, 0x1u);
    EXPECT_EQ(FormatOfTag(TAG_BOLD).effects, 0x1u);
    EXPECT_EQ(FormatOfTag(TAG_LINK).effects, 0x20u);
    EXPECT_EQ(FormatOfTag(TAG_FONT_SIZE).mask, 0x80000000u);
    EXPECT_EQ(FormatOfTag(TAG_RED).mask, 0x40000000u);
    // Colours have red in the lowest byte and blue in the third.
    EXPECT_EQ(FormatOfTag(TAG_RED).colour, 0x0000FFu);
    EXPECT_EQ(FormatOfTag(TAG_BLUE).colour, 0xFF0000u);
}

// Offset 10 has three line breaks before it, so its position is 10 - 3 = 7.
TEST(Markup, PositionsCountALineBreakAsOneCharacter) {
    const char* text = "ab\r\ncd\r\n\r\nef";
    struct Case {
        uint32_t offset, position;
    } cases[] = {{0, 0}, {2, 2}, {4, 3}, {6, 5}, {10, 7}, {12, 9}};
    for (const Case& c : cases) EXPECT_EQ(CollapsedPosition(text, c.offset), c.position) << c.offset;
}

}  // namespace

#include "wizard/shorten.h"

namespace {

// The limit decides whether a path is shortened, not how long the result may be: the first result
// has 32 characters for a limit of 30, the second 15 for a limit of 10.
TEST(ShortenPath, KeepsTheFirstFolderAndTheFileName) {
    struct Case {
        const char* path;
        size_t max;
        const char* shown;
    } cases[] = {
        {"C:\\Program Files\\Tools\\Data\\Images\\picture.bmp", 30, "C:\\Program Files\\...\\picture.bmp"},
        {"D:\\a\\b\\e\\file.txt", 10, "D:\\...\\file.txt"},
        {"C:\\file.txt", 5, "C:\\file.txt"},                 // one backslash: never shortened
        {"C:\\ab\\file.txt", 5, "C:\\ab\\file.txt"},         // the last is too close to the first
        {"C:\\short\\path.txt", 30, "C:\\short\\path.txt"},  // fits already
        {"nofolders-at-all-but-long", 5, "nofolders-at-all-but-long"},
    };
    for (const Case& c : cases) {
        char buffer[260];
        CopyText(buffer, c.path, sizeof buffer);
        ShortenPath(buffer, c.max);
        EXPECT_STREQ(buffer, c.shown) << c.path;
    }
}

}  // namespace
