// The look a package gets: page layouts, the button bar, the picture table,
// the backdrop and preview requests, read back through the setup
// program's own parsers and loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "fixture.h"
#include "setupdata/loader.h"
#include "host_stub.h"

namespace kbt {
namespace {

// Windows style bits as plain numbers. The first three are single bits and can be tested with &.
// BS_DEFPUSHBUTTON is one value of the button type in the low four bits, so it has to be compared
// after masking with 0xF: an auto radio button, type 9, also has bit 0 set.
constexpr uint32_t WS_VISIBLE = 0x10000000, WS_GROUP = 0x00020000, WS_VSCROLL = 0x00200000, BS_DEFPUSHBUTTON = 1;

// One control record, decoded. The four edges are measured from the top left corner of the band
// that holds the control (page, header or button bar), not from the wizard window.
struct Control {
    uint16_t kind, id;
    uint32_t style, exStyle;
    uint8_t flags;
    int32_t left, top, right, bottom;
};

// Decodes count records lying back to back, each CONTROL_TEMPLATE_SIZE bytes. Nothing here checks
// the length of the memory, so the caller must pass a count that belongs to this array.
std::vector<Control> Controls(const uint8_t* at, uint32_t count) {
    std::vector<Control> out;
    for (uint32_t i = 0; i < count; ++i, at += kf::CONTROL_TEMPLATE_SIZE) {
        // Edges are stored as 32-bit words but are signed: a control placed left of its band must
        // come out negative for Inside to notice it.
        auto i32 = [&](uint32_t o) { return static_cast<int32_t>(kf::LoadU32(at + o)); };
        out.push_back({kf::LoadU16(at + kf::CTRL_KIND), kf::LoadU16(at + kf::CTRL_ID), kf::LoadU32(at + kf::CTRL_STYLE),
                       kf::LoadU32(at + kf::CTRL_EX_STYLE), at[kf::CTRL_FLAGS], i32(kf::CTRL_LEFT), i32(kf::CTRL_TOP),
                       i32(kf::CTRL_RIGHT), i32(kf::CTRL_BOTTOM)});
    }
    return out;
}

// A PageLayout as the wizard reads it.
struct Layout {
    // Colours hold red in the lowest byte, as Windows has them; 0xFFFFFFFF stands for "default".
    uint32_t flags, pageColour, textColour, editColour;
    // Pictures are numbers into the picture table, counted from 1; 0 means the band has no
    // picture. A width or height of 0 means the band itself is missing.
    int32_t sideWidth, sidePicture, headerHeight, headerPicture;
    uint32_t sideColour, headerColour, headerTextColour;
    std::vector<Control> page, header;
};

Layout ReadLayout(const uint8_t* l) {
    auto u = [&](uint32_t o) { return kf::LoadU32(l + o); };
    auto i = [&](uint32_t o) { return static_cast<int32_t>(kf::LoadU32(l + o)); };
    // The values are given by position, so their order must follow the fields of Layout. The
    // braces refuse an unsigned value for a signed field, but two swapped fields of the same type
    // would compile unnoticed.
    Layout out{u(kf::LAYOUT_FLAGS),
               u(kf::LAYOUT_PAGE_COLOUR),
               u(kf::LAYOUT_PAGE_TEXT_COLOUR),
               u(kf::LAYOUT_PAGE_EDIT_COLOUR),
               i(kf::LAYOUT_SIDE_WIDTH),
               i(kf::LAYOUT_SIDE_PICTURE),
               i(kf::LAYOUT_HEADER_HEIGHT),
               i(kf::LAYOUT_HEADER_PICTURE),
               u(kf::LAYOUT_SIDE_COLOUR),
               u(kf::LAYOUT_HEADER_COLOUR),
               u(kf::LAYOUT_HEADER_TEXT_COLOUR),
               {},
               {}};
    // The control arrays are found by offsets counted from the start of this layout, not from the
    // start of the settings; their counts are 16-bit fields of the layout.
    out.page = Controls(l + u(kf::LAYOUT_PAGE_CONTROLS), kf::LoadU16(l + kf::LAYOUT_PAGE_COUNT));
    out.header = Controls(l + u(kf::LAYOUT_HEADER_CONTROLS), kf::LoadU16(l + kf::LAYOUT_HEADER_COUNT));
    return out;
}

// Returns the first control with the identifier, or null. The pointer points into the list, so it
// is good only as long as that vector lives.
const Control* Find(const std::vector<Control>& list, uint16_t id) {
    for (const Control& c : list)
        if (c.id == id) return &c;
    return nullptr;
}

// Width and height of picture n of a picture table, after checking that
// its header, colour table and pixels lie inside the table.
std::pair<int32_t, int32_t> PictureSize(const std::vector<uint8_t>& table, int32_t n) {
    // The table starts with the number of pictures, followed by one 32-bit offset for each. As
    // numbers count from 1, the offset of picture n is at byte 4 * n: picture 1 at byte 4, right
    // behind the count.
    uint32_t count = kf::LoadU32(table.data());
    EXPECT_GE(n, 1);
    EXPECT_LE(static_cast<uint32_t>(n), count);
    // The expectations above only record a failure and go on, and the ASSERT macros can't be used
    // in a function that returns a value. This return keeps a bad number from being used as an
    // index.
    if (n < 1 || static_cast<uint32_t>(n) > count) return {0, 0};
    uint32_t at = kf::LoadU32(table.data() + 4 * n);
    const uint8_t* p = table.data() + at;
    EXPECT_EQ(kf::LoadU32(p), kf::BITMAP_INFO_SIZE);
    // Offsets in a BITMAPINFOHEADER: width at 4, height at 8, bits per pixel at 14, colours used
    // at 32.
    int32_t w = static_cast<int32_t>(kf::LoadU32(p + 4)), h = static_cast<int32_t>(kf::LoadU32(p + 8));
    uint16_t bits = kf::LoadU16(p + 14);
    uint32_t used = kf::LoadU32(p + 32);
    // Up to 8 bits per pixel a colour table follows the header, and a used count of 0 means the
    // full table: 256 entries for 8 bits. Above 8 bits no table is counted.
    uint32_t colours = bits <= 8 ? (used ? used : 1u << bits) : 0;
    // Each row is padded to a multiple of 4 bytes: a row of 164 pixels of 24 bits takes (3936 +
    // 31) / 32 * 4 = 492 bytes, a row of one such pixel 4. The offset is widened to 64 bits so
    // that the sum can't wrap round and look small enough.
    uint64_t end = at + uint64_t{kf::BITMAP_INFO_SIZE} + 4 * colours + uint64_t((w * bits + 31) / 32 * 4) * h;
    EXPECT_LE(end, table.size()) << "picture " << n;
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    return {w, h};
}

// A control may touch the edges of its band, so right == width passes, and an empty rectangle
// passes too; one with swapped edges does not.
bool Inside(const Control& c, int32_t width, int32_t height) {
    return c.left >= 0 && c.top >= 0 && c.left <= c.right && c.top <= c.bottom && c.right <= width &&
           c.bottom <= height;
}

// Right and bottom edges are taken as exclusive: a control ending at 100 and another starting at
// 100 touch but do not overlap.
bool Overlap(const Control& a, const Control& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The order of the languages matters: the tests address them by index, English 0, German 1, French
// 2. Both text files must be in the package's directory before the build.
constexpr char THREE_LANGUAGES[] = R"(
[package]
license = "license.txt"
information = "info.txt"
[languages.en]
[languages.de]
[languages.fr]
)";

// Builds one package for the whole suite and lets its tests share the directory and the parsed
// result. The tests must leave both as they are. The directory has to outlive the parse, because
// one test loads setup.exe from it again.
class DefaultLook : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = std::make_unique<TempDir>();
        dir->Write("license.txt", "Terms.");
        dir->Write("info.txt", "News.");
        setup = std::make_unique<ParsedSetup>(ReadSetup(BuildPackage(*dir, THREE_LANGUAGES)));
    }
    static void TearDownTestSuite() {
        // Released here, at the end of the suite, instead of when the static pointers are
        // destroyed at program exit.
        setup.reset();
        dir.reset();
    }
    static std::unique_ptr<TempDir> dir;
    static std::unique_ptr<ParsedSetup> setup;
};
std::unique_ptr<TempDir> DefaultLook::dir;
std::unique_ptr<ParsedSetup> DefaultLook::setup;

// What each page procedure looks for, by identifier: the kind it expects,
// and whether the control must be missing (texts 4 and 5 of the Progress
// section are the download texts, not texts of controls 1002 and 1003).
struct Expect {
    // A control passes if its kind is any one of the set.
    uint16_t id;
    std::set<uint16_t> kinds;  // empty: must be absent
};
// Plain and rich text both serve where a page only shows a text. Where the box must be a rich one,
// as on pages 1 and 2, PageNeeds names that kind alone.
const std::set<uint16_t> TEXT = {kf::CONTROL_STATIC, kf::CONTROL_RICH_TEXT};
const std::set<uint16_t> RADIO = {kf::CONTROL_RADIO_BUTTON};

// The keys are page types, the same numbers that index settings.pageLayout: 0 is Welcome, 3
// Destination, 4 Ready, 6 Finish. Page 10 has three radio buttons, as many as the fixture has
// languages, and 1024 must be missing.
std::map<int, std::vector<Expect>> PageNeeds() {
    return {
        {0, {{1000, TEXT}, {1001, TEXT}, {1002, TEXT}}},
        {1, {{1000, {kf::CONTROL_RICH_TEXT}}}},
        {2, {{1000, {kf::CONTROL_RICH_TEXT}}, {1001, TEXT}, {1002, RADIO}, {1003, RADIO}}},
        {3,
         {{1000, TEXT},
          {1001, TEXT},
          {1004, {kf::CONTROL_EDIT}},
          {1005, {kf::CONTROL_PUSH_BUTTON}},
          {1016, TEXT},
          {1017, TEXT},
          {1018, TEXT},
          {1019, TEXT}}},
        {4, {{1000, TEXT}, {1001, TEXT}}},
        {5,
         {{1000, TEXT},
          {1001, TEXT},
          {1002, {}},
          {1003, {}},
          {1008, TEXT},
          {1009, {kf::CONTROL_PROGRESS}},
          {1010, TEXT}}},
        {6,
         {{1000, TEXT},
          {1001, TEXT},
          {1002, TEXT},
          {1014, {kf::CONTROL_PUSH_BUTTON}},
          {1015, {kf::CONTROL_CHECK_BOX}}}},
        {10, {{1000, TEXT}, {1021, RADIO}, {1022, RADIO}, {1023, RADIO}, {1024, {}}}},
    };
}

// Compares the page sequence of each language, then looks up the controls in PageNeeds by
// identifier in the decoded layouts, and last checks the button bar that is stored once for all
// pages.
TEST_F(DefaultLook, EveryPageOfTheSequenceHasTheControlsItsPageNeeds) {
    // PAGE_END is part of the comparison, so an extra page behind Finish fails as well as a
    // missing one.
    const uint8_t sequence[] = {10, 0, 1, 2, 3, 4, 5, 6, kf::PAGE_END};
    for (const LanguageRecord& l : setup->languages) EXPECT_EQ(0, memcmp(l.pages, sequence, sizeof sequence));
    for (const auto& [type, needs] : PageNeeds()) {
        SCOPED_TRACE("page " + std::to_string(type));
        ASSERT_NE(setup->settings.pageLayout[type], nullptr);
        Layout l = ReadLayout(setup->settings.pageLayout[type]);
        for (const Expect& e : needs) {
            const Control* c = Find(l.page, e.id);
            if (e.kinds.empty()) {
                EXPECT_EQ(c, nullptr) << e.id;
                continue;
            }
            ASSERT_NE(c, nullptr) << e.id;
            EXPECT_TRUE(e.kinds.count(c->kind)) << e.id << " is of kind " << c->kind;
            EXPECT_TRUE(c->style & WS_VISIBLE) << e.id;
        }
        // Welcome and Finish have a side picture; the other pages a header
        // with its title and a subtitle the Progress page can replace.
        bool outer = type == 0 || type == 6;
        // Compared with outer instead of only expected to be true, so a side band on an inner
        // page, or a header on Welcome or Finish, fails too.
        EXPECT_EQ(l.sideWidth > 0, outer);
        EXPECT_EQ(l.sidePicture > 0, outer);
        EXPECT_EQ(l.headerHeight > 0, !outer);
        EXPECT_EQ(l.headerPicture > 0, !outer);
        if (!outer) {
            for (uint16_t id : {1046, 1047}) {
                const Control* c = Find(l.header, id);
                ASSERT_NE(c, nullptr) << id;
                EXPECT_EQ(c->kind, kf::CONTROL_RICH_TEXT) << id;
            }
        }
    }
    // The boxes to read in scroll and take the focus; the first radio button
    // of each group starts the group.
    for (int type : {1, 2}) {
        Layout l = ReadLayout(setup->settings.pageLayout[type]);
        const Control* box = Find(l.page, 1000);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->flags & kf::CONTROLF_INTERACTIVE, kf::CONTROLF_INTERACTIVE);
        EXPECT_TRUE(box->style & WS_VSCROLL);
    }
    // Find can't return null in these two lines: the loop over PageNeeds has already asserted 1002
    // and 1021, and a failed ASSERT leaves the test. The temporary layout lives to the end of the
    // full expression, so the pointer into it still holds when style is read.
    EXPECT_TRUE(Find(ReadLayout(setup->settings.pageLayout[2]).page, 1002)->style & WS_GROUP);
    EXPECT_TRUE(Find(ReadLayout(setup->settings.pageLayout[10]).page, 1021)->style & WS_GROUP);

    std::vector<Control> bar = Controls(setup->settings.barControls, setup->settings.barControlCount);
    // 1 and 2 are the Windows identifiers IDOK and IDCANCEL. Of these three buttons only 1 may be
    // the default one.
    for (uint16_t id : {1045, 1, 2}) {
        const Control* c = Find(bar, id);
        ASSERT_NE(c, nullptr) << id;
        EXPECT_EQ(c->kind, kf::CONTROL_PUSH_BUTTON);
        EXPECT_EQ((c->style & 0xF) == BS_DEFPUSHBUTTON, id == 1) << id;
    }
    EXPECT_EQ(kf::LoadU32(setup->settings.raw + kf::SET_FLAGS2) & kf::SETTINGS2_SEPARATOR, kf::SETTINGS2_SEPARATOR);
}

// Every control lies inside the band it belongs to and no two overlap;
// every picture a layout names exists and fills its band as intended.
TEST_F(DefaultLook, ControlsAndPicturesFitTheirBands) {
    const uint8_t* s = setup->settings.raw;
    const int32_t W = static_cast<int32_t>(kf::LoadU32(s + kf::SET_WIZARD_WIDTH));
    const int32_t H = static_cast<int32_t>(kf::LoadU32(s + kf::SET_WIZARD_HEIGHT));
    const int32_t B = static_cast<int32_t>(kf::LoadU32(s + kf::SET_BAR_HEIGHT));
    EXPECT_EQ(W, 497);
    EXPECT_EQ(H, 386);
    // Goes through all page types, not just those in the sequence; types without a layout are
    // skipped.
    for (int type = 0; type < kf::PAGE_TYPES; ++type) {
        if (!setup->settings.pageLayout[type]) continue;
        SCOPED_TRACE("page " + std::to_string(type));
        Layout l = ReadLayout(setup->settings.pageLayout[type]);
        // The header and the page both start right of the side band, so both are W - sideWidth
        // wide. The page gets the height that the button bar and the header leave. The lists are
        // references into l and end with this pass of the loop.
        struct Band {
            const std::vector<Control>& list;
            int32_t width, height;
        } bands[] = {{l.page, W - l.sideWidth, H - B - l.headerHeight}, {l.header, W - l.sideWidth, l.headerHeight}};
        for (const Band& band : bands) {
            for (size_t i = 0; i < band.list.size(); ++i) {
                EXPECT_TRUE(Inside(band.list[i], band.width, band.height)) << band.list[i].id;
                // With j below i each pair is compared once and no control with itself.
                for (size_t j = 0; j < i; ++j)
                    EXPECT_FALSE(Overlap(band.list[i], band.list[j])) << band.list[i].id << " and " << band.list[j].id;
            }
        }
        if (l.sidePicture) {
            // The side picture must match its band exactly, from the top of the window down to the
            // button bar, while the header picture below only has to be no taller than its band.
            EXPECT_EQ(PictureSize(setup->pictureTable, l.sidePicture), std::make_pair(l.sideWidth, H - B));
        }
        if (l.headerPicture) {
            auto [w, h] = PictureSize(setup->pictureTable, l.headerPicture);
            EXPECT_LE(h, l.headerHeight);
            // Holds for an emblem at the right end of the header: the texts must stop where it
            // begins, its width before the band's right edge.
            for (const Control& c : l.header) EXPECT_LE(c.right, W - l.sideWidth - w) << "text under the picture";
        }
    }
    for (const Control& c : Controls(setup->settings.barControls, setup->settings.barControlCount))
        EXPECT_TRUE(Inside(c, W, B)) << c.id;
    // Equal pictures are stored once: two side pictures and one emblem.
    EXPECT_EQ(kf::LoadU32(setup->pictureTable.data()), 2u);
}

// The setup program's own loader takes the file whole, picture table
// included, and the texts of each built-in language are its own.
TEST_F(DefaultLook, TheSetupProgramLoadsItAndEachLanguageSpeaksItsOwn) {
    // The loader works on the globals g_setup, g_data and g_lang, so what an earlier test left
    // there has to go before the path is set.
    ResetTestState();
    // Despite its name, sourceDir is given the path of the setup file itself.
    CopyText(g_setup.sourceDir, (dir->Path() / "setup.exe").c_str(), kf::PATH_SIZE);
    ASSERT_TRUE(LoadSetupData());
    EXPECT_NE(g_data.pictureTable.data, nullptr);
    EXPECT_FALSE(g_setup.previewMode);
    struct {
        int language;
        const char* next;
    } cases[] = {{0, "&Next >"}, {1, "&Weiter >"}, {2, "&Suivant >"}};
    // Text 1 of section 8 is the caption of the Next button; its wording tells which language was
    // loaded at which index.
    for (const auto& c : cases) EXPECT_STREQ(SectionText(g_data.language[c.language].section[8], 1), c.next);
    ReleaseSetupData();
}

// Settings under [wizard] apply to all pages and those under [pages.*] override them for one page;
// a page can be named by word or by number. The checks below pair a changed value with one that is
// inherited.
TEST(Look, APackageChangesColoursBandsPicturesAndControls) {
    TempDir dir;
    ParsedSetup s = ReadSetup(BuildPackage(dir, R"(
[package]
pages = ["welcome", "destination", 7, "finish"]
[wizard]
width = 600
height = 450
bar_height = 50
page_colour = "#102030"
header_colour = "default"
header_height = 70
accent_colour = "#FF8000"
bar_controls = [ { kind = "button", id = 2, rect = [500, 10, 580, 36], style = ["default"] } ]
[pages.welcome]
side_width = 0
header_height = 40
header_picture = false
[pages.destination]
side_width = 100
side_picture = false
side_line = true
controls = [ { kind = "edit", id = 1004, rect = [10, 10, 300, 32], style = ["readonly"] } ]
add_controls = [ { kind = "rich", id = 1000, rect = [10, 40, 300, 80], interactive = true } ]
[pages.7]
text_colour = 255
[pages.ready]
header_picture_align = "left"
)"));
    const uint8_t* r = s.settings.raw;
    EXPECT_EQ(kf::LoadU32(r + kf::SET_WIZARD_WIDTH), 600u);
    std::vector<Control> bar = Controls(s.settings.barControls, s.settings.barControlCount);
    // bar_controls replaces the built-in bar instead of adding to it, so a single button is left.
    ASSERT_EQ(bar.size(), 1u);
    EXPECT_EQ(bar[0].right, 580);
    EXPECT_EQ(bar[0].style & 0xF, BS_DEFPUSHBUTTON);

    Layout welcome = ReadLayout(s.settings.pageLayout[0]);
    // Without a side band and with a height for the header, Welcome turns into a header page, and
    // the title control 1046 is then found there.
    EXPECT_EQ(welcome.sideWidth, 0);
    EXPECT_EQ(welcome.headerHeight, 40);
    EXPECT_EQ(welcome.headerPicture, 0);
    // "#102030" is written red, green, blue; stored with red lowest it reads 0x302010.
    EXPECT_EQ(welcome.pageColour, 0x302010u);
    EXPECT_NE(Find(welcome.header, 1046), nullptr);

    Layout destination = ReadLayout(s.settings.pageLayout[3]);
    EXPECT_EQ(destination.sideWidth, 100);
    EXPECT_EQ(destination.sidePicture, 0);
    EXPECT_EQ(destination.flags & kf::LAYOUTF_SIDE_LINE, kf::LAYOUTF_SIDE_LINE);
    // Destination sets no height of its own and gets the 70 of [wizard], where Welcome had its own
    // 40.
    EXPECT_EQ(destination.headerHeight, 70);
    EXPECT_EQ(destination.headerColour, 0xFFFFFFFFu);
    // controls replaces the built-in list and add_controls appends to it: one and one make two, in
    // that order.
    ASSERT_EQ(destination.page.size(), 2u);
    EXPECT_EQ(destination.page[0].id, 1004);
    EXPECT_EQ(destination.page[0].style & 0x800u, 0x800u);  // ES_READONLY
    EXPECT_EQ(destination.page[1].flags, kf::CONTROLF_INTERACTIVE);
    EXPECT_EQ(PictureSize(s.pictureTable, destination.headerPicture).second, 60);  // the emblem follows the header

    // With the emblem on the left the header's texts start right of it and
    // reach to the right margin.
    Layout ready = ReadLayout(s.settings.pageLayout[4]);
    EXPECT_EQ(ready.flags & kf::LAYOUTF_HEADER_PICTURE_RIGHT, 0u);
    for (const Control& c : ready.header) {
        // The bounds allow for an emblem 60 wide in a window of 600. Texts still laid out for an
        // emblem on the right would start near the left margin and end by 540.
        EXPECT_GT(c.left, 60) << c.id;
        EXPECT_GT(c.right, 600 - 60) << c.id;
    }

    // A page type without a procedure that a sequence names gets a layout;
    // the Finish page keeps its band with the new height.
    ASSERT_NE(s.settings.pageLayout[7], nullptr);
    // A colour given as a number is stored as it is, unlike a "#" string, whose bytes are turned
    // round; 255 is pure red.
    EXPECT_EQ(ReadLayout(s.settings.pageLayout[7]).textColour, 255u);
    // Type 8 is neither in the sequence nor configured, so it gets no layout. Ready is not in the
    // sequence either, but has its own table and a layout.
    EXPECT_EQ(s.settings.pageLayout[8], nullptr);
    Layout finish = ReadLayout(s.settings.pageLayout[6]);
    // The picture is made for the changed window: 450 less the bar of 50 gives 400, while the
    // width stays 164.
    EXPECT_EQ(PictureSize(s.pictureTable, finish.sidePicture), std::make_pair(164, 400));
}

TEST(Look, BackdropImagesTitleAndFontReachTheLoader) {
    TempDir dir;
    // Two 1 x 1 BMP files of 24 bits: the loader keeps the one for the screen.
    auto bmp = [](uint8_t blue) {
        // 14 bytes of file header, 40 of bitmap header and one row: a pixel of 3 bytes padded to
        // 4, 58 in all. The pixel starts at byte 54 with its blue value, the only byte in which
        // the two files differ, so it tells them apart later.
        std::vector<uint8_t> b = {'B', 'M', 58, 0, 0, 0, 0, 0, 0,  0, 54, 0, 0, 0, 40,   0, 0, 0, 1, 0,
                                  0,   0,   1,  0, 0, 0, 1, 0, 24, 0, 0,  0, 0, 0, 4,    0, 0, 0, 0, 0,
                                  0,   0,   0,  0, 0, 0, 0, 0, 0,  0, 0,  0, 0, 0, blue, 0, 0, 0};
        return b;
    };
    dir.WriteBytes("small.bmp", bmp(1));
    dir.WriteBytes("large.bmp", bmp(2));
    fs::path setup = BuildPackage(dir, R"(
[backdrop]
colour = "#000080"
gradient_to = "#000000"
caption = true
fit = "tile"
images = [ { file = "small.bmp", screen = [800, 600] }, { file = "large.bmp", screen = [1024, 768] } ]
title = "{app}\nVersion 2"
title_font = { name = "Georgia", size = 30 }
title_align = "right"
title_colour = "#FFFF00"
)");
    ParsedSetup s = ReadSetup(setup);
    const uint32_t flags = kf::LoadU32(s.settings.raw + kf::SET_FLAGS);
    // Compared as a whole, so a flag that was not asked for fails the test too.
    EXPECT_EQ(flags, kf::SETTINGS_BACKDROP | kf::SETTINGS_GRADIENT | kf::SETTINGS_CAPTION | kf::SETTINGS_TILE);
    ASSERT_EQ(s.backdropImages.size(), 2u);
    ASSERT_EQ(s.backdropImages[1].size(), 58u);  // a bitmap file again, its pixel kept
    EXPECT_EQ(s.backdropImages[1][54], 2);
    // The line feed becomes the Windows line end, {app} is filled in, and the closing zero is
    // stored as part of the text.
    EXPECT_EQ(Text(s.titleText), std::string("package\r\nVersion 2") + '\0');
    ASSERT_EQ(s.titleFont.size(), kf::TITLE_FONT_SIZE);
    EXPECT_EQ(kf::LoadU32(s.titleFont.data() + kf::TITLE_TEXT_COLOUR), 0x00FFFFu);
    EXPECT_EQ(kf::LoadU32(s.titleFont.data() + kf::TITLE_ALIGNMENT), 1u);
    // 30 points at 96 dots per inch are 30 * 96 / 72 = 40 pixels; a negative height in a LOGFONT
    // means the height of the characters without the internal leading.
    EXPECT_EQ(static_cast<int32_t>(kf::LoadU32(s.titleFont.data() + kf::TITLE_LOGFONT)), -40);
    // The face name follows five 32-bit fields and eight single bytes of the LOGFONT, 5 * 4 + 8 =
    // 28.
    EXPECT_STREQ(reinterpret_cast<const char*>(s.titleFont.data() + kf::TITLE_LOGFONT + 28), "Georgia");

    for (int width : {800, 1024}) {
        ResetTestState();
        g_setup.screenWidth = width;
        // Gives 800 x 600 and 1024 x 768, exactly the two screens named in the package, so each
        // pass must pick a different image.
        g_setup.screenHeight = width * 3 / 4;
        CopyText(g_setup.sourceDir, setup.c_str(), kf::PATH_SIZE);
        ASSERT_TRUE(LoadSetupData());
        ASSERT_EQ(g_data.backdrop.size, 58u);
        EXPECT_EQ(g_data.backdrop.data[54], width == 800 ? 1 : 2) << width;
        EXPECT_EQ(kf::LoadU32(g_data.titleFont.data + kf::TITLE_SHADOW_COLOUR), 0u);
        ReleaseSetupData();
    }
}

// First parses preview arguments on their own, then builds a preview and has the loader read the
// request back.
TEST(Look, APreviewCarriesItsRequestAndNoFileData) {
    TempDir dir;
    dir.WriteBytes("big.bin", NoiseBytes(50000, 3));
    fs::path toml = dir.Write("package.toml", "[languages.en]\n[languages.de]\n[[file]]\nsource = \"big.bin\"\n");
    kb::Package package = kb::LoadPackage(toml);
    struct {
        const char* argument;
        // What a good argument must give: the page type, and the index of the language in the
        // package's order. Without a language the first one, 0, is expected.
        uint16_t page, language;
        const char* problem;
    } cases[] = {
        {"destination:de", 3, 1, ""},
        {"finish", 6, 0, ""},
        {"10:en", 10, 0, ""},
        {"7", 0, 0, "unknown page \"7\""},
        {"lobby:en", 0, 0, "unknown page \"lobby\""},
        {"ready:fr", 0, 0, "no language \"fr\"; it has \"en\", \"de\""},
    };
    for (const auto& c : cases) {
        kb::PreviewRequest request;
        std::string problem = kb::ParsePreview(package, c.argument, &request);
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.argument << ": " << problem;
        // A refused argument leaves no request worth comparing.
        if (*c.problem) continue;
        EXPECT_EQ(request.pageType, c.page) << c.argument;
        EXPECT_EQ(request.language, c.language) << c.argument;
    }

    kb::BuildOptions options;
    options.output = dir.Path() / "preview.exe";
    options.image = dir.WriteBytes("stub.exe", StubImage(2000));
    options.quiet = true;
    // Page type 3 is Destination and language 1 German, the same request that "destination:de"
    // parses to above.
    options.preview = kb::PreviewRequest{3, 1};
    kb::BuildSetup(package, options);
    ParsedSetup s = ReadSetup(options.output);
    // Two 16-bit numbers, low byte first: the page type, then the language.
    EXPECT_EQ(s.previewRequest, (std::vector<uint8_t>{3, 0, 1, 0}));
    EXPECT_TRUE(s.data.empty());
    EXPECT_EQ(ItemField(ItemAt(s, 1, 0), kf::ITEM_FILE_SIZE), 50000u);  // the Destination page still counts it

    ResetTestState();
    CopyText(g_setup.sourceDir, options.output.c_str(), kf::PATH_SIZE);
    ASSERT_TRUE(LoadSetupData());
    EXPECT_TRUE(g_setup.previewMode);
    EXPECT_EQ(g_data.previewPage, 3);
    // The loader has already switched to the requested language; 0 would mean it had started in
    // English.
    EXPECT_EQ(g_lang.index, 1);
    ReleaseSetupData();
}

}  // namespace
}  // namespace kbt
