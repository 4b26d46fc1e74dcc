// The record checks of the setup data and the in-place readers of items and
// backdrop lists: what is accepted resolves to the right bytes, what is
// damaged is refused before anything reads outside its record.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture_writer.h"
#include "setupdata/records.h"

namespace {

using fx::Bytes;

// ---- backdrop choice ---------------------------------------------------------------

TEST(ChooseBackdrop, PicksByScreenSize) {
    using Sizes = std::vector<std::pair<uint32_t, uint32_t>>;
    // The chosen value is an index into the list, or -1 for an empty one. Most pairs of cases hold
    // the same sizes in both orders, so that the choice is shown to depend on the size and not on
    // the place in the list.
    struct {
        Sizes list;
        int width, height, chosen;
    } cases[] = {
        {{{800, 600}, {1280, 1024}, {1024, 768}}, 1024, 768, 2},  // exact match wins
        {{{1024, 768}, {1280, 1024}}, 1024, 768, 0},
        {{{800, 600}, {1280, 1024}}, 1024, 768, 1},  // covering beats smaller
        {{{1280, 1024}, {800, 600}}, 1024, 768, 0},
        {{{640, 480}, {800, 600}}, 1024, 768, 1},  // largest of the smaller
        {{{800, 600}, {640, 480}}, 1024, 768, 0},
        {{{1600, 1200}, {1280, 1024}}, 1024, 768, 1},  // smallest of the covering
        {{{1280, 1024}, {1600, 1200}}, 1024, 768, 0},
        {{{800, 600}, {800, 600}}, 1024, 768, 0},   // equal entries: the earlier
        {{{800, 600}, {1280, 700}}, 1024, 768, 1},  // reaching the edge one way beats smaller
        {{{640, 480}}, 1024, 768, 0},
        {{}, 1024, 768, -1},
    };
    for (const auto& c : cases) {
        Bytes list = fx::ScreenSizes(c.list);
        SCOPED_TRACE(testing::Message() << "entries " << c.list.size() << ", expecting " << c.chosen);
        EXPECT_EQ(c.chosen, ChooseBackdrop(list.data(), static_cast<uint32_t>(list.size()), c.width, c.height));
    }
}

TEST(ChooseBackdrop, ListLargerThanItsPayloadIsInvalid) {
    Bytes list = fx::ScreenSizes({{800, 600}, {1024, 768}});
    // The list is a 32-bit count followed by 8 bytes for each size, here 4 + 16 = 20 bytes. A
    // count of 3 would need 28.
    Bytes overCount = list;
    fx::Set32(overCount, 0, 3);
    Bytes hugeCount = list;
    fx::Set32(hugeCount, 0, 0x20000001);  // count * 8 wraps to 8 in 32 bits
    Bytes cutPair(list.begin(), list.end() - 1);
    // The last input is too short to hold even the count.
    for (const Bytes& b : {overCount, hugeCount, cutPair, Bytes{1, 0}})
        EXPECT_EQ(BACKDROP_INVALID, ChooseBackdrop(b.data(), static_cast<uint32_t>(b.size()), 1024, 768));
}

// ---- items -----------------------------------------------------------------------

const std::vector<std::string> NINE = {"bin\\app.exe", "Demo;Tools", "App.lnk", "-m", "app.ico",
                                       "App.lnk",      "-d",         "app.ico", "-r"};

// The head has 44 bytes. The two checks share one block of 20 bytes, which is there if either flag
// is set, and the times take 24: 44 + 20 + 24 = 88. The OS mask and folder flags move nothing.
TEST(ItemText, OffsetsFollowTheOptionalBlocks) {
    struct {
        uint32_t flags;
        uint32_t start;
    } cases[] = {
        {0, 44},
        {kf::ITEM_CHECK_VERSION, 64},
        {kf::ITEM_CHECK_LANGUAGE, 64},
        {kf::ITEM_HAS_TIMES, 68},
        {kf::ITEM_CHECK_VERSION | kf::ITEM_CHECK_LANGUAGE | kf::ITEM_HAS_TIMES, 88},
        {kf::ITEM_CHECK_LANGUAGE | kf::ITEM_HAS_TIMES | kf::ITEM_OS_MASK | kf::ITEM_FOLDER, 88},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
        fx::Item draft;
        draft.flags = c.flags;
        // A custom target folder brings a tenth text, index 9, which is added to the nine below.
        draft.targetKind = kf::TARGET_CUSTOM;
        std::vector<std::string> texts = NINE;
        texts.push_back("#appdata#\\Demo");
        Bytes item = draft.Texts(texts).Build();
        EXPECT_EQ(c.start, ItemTextStart(item.data()));
        // Compares addresses: the text is handed out in place, not copied.
        EXPECT_EQ(reinterpret_cast<const char*>(item.data() + c.start), ItemText(item.data(), 0));
        for (int i = 0; i < 10; ++i) EXPECT_EQ(texts[i], ItemText(item.data(), i)) << "text " << i;
        // An index past the last text gives an empty text and not null, so callers can use the
        // result as it is.
        EXPECT_STREQ("", ItemText(item.data(), 10));
        EXPECT_STREQ("", ItemText(item.data(), 200));
    }
}

TEST(ItemList, AcceptsWellFormedLists) {
    Bytes empty = fx::ItemList({});
    ItemList list{};
    ASSERT_TRUE(ParseItemList(empty.data(), static_cast<uint32_t>(empty.size()), &list));
    EXPECT_EQ(0u, list.count);
    // With no items there is no first record to point at.
    EXPECT_EQ(nullptr, list.first);

    fx::Item a, b, custom;
    // The middle item has optional blocks, so its texts start later and its record is longer. The
    // walk to the third item works only if it goes by each record's own size.
    b.flags = kf::ITEM_CHECK_VERSION | kf::ITEM_HAS_TIMES;
    custom.targetKind = kf::TARGET_CUSTOM;
    custom.Texts({"c.txt", "", "", "", "", "", "", "", "", "#temp#"});
    Bytes raw = fx::ItemList({a.Texts(NINE).Build(), b.Build(), custom.Build()});
    ASSERT_TRUE(ParseItemList(raw.data(), static_cast<uint32_t>(raw.size()), &list));
    EXPECT_EQ(3u, list.count);
    EXPECT_EQ(raw.data() + 4, list.first);
    uint8_t* second = NextItem(list.first);
    uint8_t* third = NextItem(second);
    EXPECT_STREQ("app.exe", ItemText(second, 0));
    EXPECT_STREQ("#temp#", ItemText(third, 9));
    // After the last item NextItem gives the end of the payload, not null. A walk has to be
    // bounded by the list's count.
    EXPECT_EQ(raw.data() + raw.size(), NextItem(third));
}

// Each case damages one thing in an otherwise good list, so that a failure points to the check
// that is missing. Later code walks the records without checking them again, which is why a list
// with one bad record is refused as a whole.
TEST(ItemList, RefusesDamagedLists) {
    auto plain = [] { return fx::Item().Texts(NINE).Build(); };
    struct Case {
        const char* what;
        std::function<Bytes()> make;
    };
    const Case cases[] = {
        {"no count",
         [] {
             return Bytes{1, 0, 0};
         }},
        {"count above the records", [&] { return fx::ItemList({plain()}, 2); }},
        {"recordSize below the head",
         [&] {
             Bytes r = plain();
             // One byte less than the fixed head of 44.
             fx::Set16(r, 0, 43);
             return fx::ItemList({r});
         }},
        {"recordSize zero",
         [&] {
             Bytes r = plain();
             // A walk by record size would stay on this item for ever.
             fx::Set16(r, 0, 0);
             return fx::ItemList({r});
         }},
        {"recordSize past the payload",
         [&] {
             Bytes r = plain();
             // One byte more than the payload has.
             fx::Set16(r, 0, static_cast<uint16_t>(r.size() + 1));
             return fx::ItemList({r});
         }},
        {"eight texts only",
         [] {
             // Nine texts are needed even if they are empty.
             return fx::ItemList({fx::Item().Texts({"a", "", "", "", "", "", "", ""}).Build()});
         }},
        {"last text unterminated",
         [&] {
             Bytes r = plain();
             // Overwrites the terminator of the last text, so nothing ends it within the record.
             r.back() = 'r';
             return fx::ItemList({r});
         }},
        {"text 9 missing for a custom folder",
         [&] {
             fx::Item custom;
             custom.targetKind = kf::TARGET_CUSTOM;
             return fx::ItemList({custom.Texts(NINE).Build()});
         }},
        // ItemText would hand out bytes behind the last text as a text that
        // runs on into the next record or past the list
        {"unterminated bytes behind the texts",
         [&] {
             Bytes r = plain();
             r.insert(r.end(), {'x', 'y', 'z'});
             // The record size is raised to take in the added bytes. Without that they would only
             // be surplus behind the record, and a different check would be tested.
             fx::Set16(r, 0, static_cast<uint16_t>(r.size()));
             return fx::ItemList({r});
         }},
        {"a tenth text without a custom folder",
         [&] {
             std::vector<std::string> ten = NINE;
             ten.push_back("extra");
             return fx::ItemList({fx::Item().Texts(ten).Build()});
         }},
        {"blocks announced but absent",
         [&] {
             Bytes r = plain();  // texts at 44; the flags move them to 88
             fx::Set32(r, kf::ITEM_FLAGS, kf::ITEM_CHECK_VERSION | kf::ITEM_HAS_TIMES);
             return fx::ItemList({r});
         }},
        {"second record cut",
         [&] {
             Bytes raw = fx::ItemList({plain(), plain()});
             // The first record is whole, so the damage is found only if each record is checked
             // and not just the first.
             raw.resize(raw.size() - 5);
             return raw;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // an exact-size heap copy: any read past it shows under ASan
        Bytes raw = c.make();
        ItemList list{};
        EXPECT_FALSE(ParseItemList(raw.data(), static_cast<uint32_t>(raw.size()), &list));
    }
}

// An item names its owner by language and index within that language's list. Both must be in
// range: language 2 is refused because there are two lists, 0 and 1, and index 1 because the
// second list has one item.
TEST(ItemOwners, MustNameAnExistingRecord) {
    struct Case {
        const char* what;
        uint16_t language;
        int32_t index;
        bool secondHasList;
        bool ok;
    };
    const Case cases[] = {
        {"own record", 0, 0, true, true},
        {"other language", 1, 0, true, true},
        {"index past the other list", 1, 1, true, false},
        {"language past the count", 2, 0, true, false},
        {"negative index", 0, -1, true, false},
        {"language without a list", 1, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes first = fx::ItemList({fx::Item().Build(), fx::Item().Owner(c.language, c.index).Build()});
        Bytes second = fx::ItemList({fx::Item().Owner(1, 0).Build()});
        // Zeroed, so a language whose list is not parsed counts as having no items.
        ItemList lists[2] = {};
        ASSERT_TRUE(ParseItemList(first.data(), static_cast<uint32_t>(first.size()), &lists[0]));
        if (c.secondHasList) {
            ASSERT_TRUE(ParseItemList(second.data(), static_cast<uint32_t>(second.size()), &lists[1]));
        }
        EXPECT_EQ(c.ok, CheckItemOwners(lists, 2));
    }
}

// ---- language records ------------------------------------------------------------

TEST(LanguageRecord, ResolvesTextsAndSections) {
    fx::Language record;
    record.flags = kf::LANGF_REGISTER_UNINSTALL | kf::LANGF_LAUNCH_CHECKBOX;
    record.pageFlags = kf::PAGEF_NO_FINISH;
    // An empty text is stored as absent and comes back as null, unlike ItemText, which gives an
    // empty text.
    record.defaultFolder = "";  // absent
    record.sections[3] = {"Destination", "Where?"};
    Bytes raw = record.Build();
    LanguageRecord rec{};
    ASSERT_TRUE(ParseLanguage(raw.data(), static_cast<uint32_t>(raw.size()), &rec));
    EXPECT_EQ(kf::LANGF_REGISTER_UNINSTALL | kf::LANGF_LAUNCH_CHECKBOX, rec.flags);
    EXPECT_EQ(kf::PAGEF_NO_FINISH, rec.pageFlags);
    EXPECT_STREQ("Demo", rec.uninstallName);
    EXPECT_STREQ("English", rec.languageName);
    EXPECT_EQ(nullptr, rec.defaultFolder);
    EXPECT_EQ(nullptr, rec.folderKey);
    // The parsed record points into the raw bytes, so these have to stay in place for as long as
    // it is used.
    EXPECT_EQ(raw.data() + kf::LANG_PAGES, rec.pages);
    EXPECT_STREQ("Where?", SectionText(rec.section[3], 1));
    EXPECT_STREQ("Demo Setup", SectionText(rec.section[7], 0));
    EXPECT_EQ(nullptr, rec.section[0]);
}

// Each case starts from a fresh good record and changes one part. Two of them must be accepted, so
// the checks are also shown not to be too strict.
TEST(LanguageRecord, RefusesDamagedRecords) {
    auto base = [] { return fx::Language().Build(); };
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        bool ok;
    };
    const Case cases[] = {
        {"intact", [](Bytes&) {}, true},
        {"head cut", [](Bytes& b) { b.resize(kf::LANG_FIXED_SIZE - 1); }, false},
        {"text offset at the end", [](Bytes& b) { fx::Set32(b, kf::LANG_NAME, static_cast<uint32_t>(b.size())); },
         false},
        {"text offset far outside", [](Bytes& b) { fx::Set32(b, kf::LANG_INI_KEY, 0xFFFFFFF0u); }, false},
        {"text unterminated",
         [](Bytes& b) {
             uint32_t at = static_cast<uint32_t>(b.size());
             b.insert(b.end(), {'a', 'b', 'c'});
             fx::Set32(b, kf::LANG_FOLDER_KEY, at);
         },
         false},
        {"page sequence without 255",
         [](Bytes& b) {
             // Fills all 15 bytes of the sequence with page numbers, so a reader looking for the
             // end would run on into the bytes behind it.
             for (uint32_t i = 0; i < kf::LANG_PAGES_SIZE; ++i) b[kf::LANG_PAGES + i] = 3;
         },
         false},
        {"255 only behind the 15 bytes",
         [](Bytes& b) {
             for (uint32_t i = 0; i < kf::LANG_PAGES_SIZE; ++i) b[kf::LANG_PAGES + i] = 3;
             b[kf::LANG_PAGES + kf::LANG_PAGES_SIZE] = kf::PAGE_END;  // the reserved bytes do not count
         },
         false},
        {"14 pages and 255 last",
         [](Bytes& b) {
             for (uint32_t i = 0; i + 1 < kf::LANG_PAGES_SIZE; ++i) b[kf::LANG_PAGES + i] = 3;
             b[kf::LANG_PAGES + kf::LANG_PAGES_SIZE - 1] = kf::PAGE_END;
         },
         true},
        {"section outside", [](Bytes& b) { fx::Set32(b, kf::LANG_SECTIONS + 4 * 2, static_cast<uint32_t>(b.size())); },
         false},
        {"section count on the last byte",
         [](Bytes& b) {
             b.push_back(1);
             // The section's count takes two bytes and only one is left.
             fx::Set32(b, kf::LANG_SECTIONS + 4 * 2, static_cast<uint32_t>(b.size() - 1));
         },
         false},
        {"section count above its texts",
         [](Bytes& b) {
             uint32_t at = fx::Append(b, fx::Section({"one"}));
             // The count promises three texts, but the section holds one.
             fx::Set16(b, at, 3);
             fx::Set32(b, kf::LANG_SECTIONS + 4 * 5, at);
         },
         false},
        {"section text unterminated",
         [](Bytes& b) {
             uint32_t at = fx::Append(b, fx::Section({"one"}));
             // Overwrites the terminator, so the text runs to the end of the record without one.
             b.back() = '!';
             fx::Set32(b, kf::LANG_SECTIONS + 4 * 12, at);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes raw = base();
        c.damage(raw);
        // Cutting a vector keeps its old block, and adding to it may leave spare room. A read just
        // past the end could go unnoticed there, while in a new copy it does not.
        Bytes exact(raw);  // heap block of exactly the record's size
        LanguageRecord rec{};
        EXPECT_EQ(c.ok, ParseLanguage(exact.data(), static_cast<uint32_t>(exact.size()), &rec));
    }
}

// ---- settings ----------------------------------------------------------------------

TEST(SettingsRecord, ChecksOffsetsAndArrays) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
        bool ok;
    };
    // Appends a page layout and returns where it starts. The offset of its controls counts from
    // the layout's own start, so LAYOUT_FIXED_SIZE means directly behind its head.
    auto layoutAt = [](Bytes& b, uint16_t controls, uint32_t controlsAt) {
        Bytes layout(kf::LAYOUT_FIXED_SIZE, 0);
        fx::Set16(layout, kf::LAYOUT_PAGE_COUNT, controls);
        fx::Set32(layout, kf::LAYOUT_PAGE_CONTROLS, controlsAt);
        return fx::Append(b, layout);
    };
    const Case cases[] = {
        {"intact", [](Bytes&) {}, true},
        {"head cut", [](Bytes& b) { b.resize(kf::SET_FIXED_SIZE - 1); }, false},
        {"autorun key outside", [](Bytes& b) { fx::Set32(b, kf::SET_AUTORUN_KEY, static_cast<uint32_t>(b.size())); },
         false},
        {"download base unterminated",
         [](Bytes& b) {
             b.push_back('h');
             // The text is the single last byte of the record, with no terminator after it.
             fx::Set32(b, kf::SET_DOWNLOAD_BASE, static_cast<uint32_t>(b.size() - 1));
         },
         false},
        {"bar controls without an offset", [](Bytes& b) { fx::Set32(b, kf::SET_BAR_COUNT, 2); }, false},
        {"bar controls inside",
         [](Bytes& b) {
             fx::Set32(b, kf::SET_BAR_COUNT, 2);
             fx::Set32(b, kf::SET_BAR_CONTROLS, fx::Append(b, Bytes(2 * kf::CONTROL_TEMPLATE_SIZE, 0)));
         },
         true},
        {"bar controls one byte short",
         [](Bytes& b) {
             fx::Set32(b, kf::SET_BAR_COUNT, 2);
             // Two controls need 64 bytes and 63 are there.
             fx::Set32(b, kf::SET_BAR_CONTROLS, fx::Append(b, Bytes(2 * kf::CONTROL_TEMPLATE_SIZE - 1, 0)));
         },
         false},
        {"bar count overflowing",
         [](Bytes& b) {
             fx::Set32(b, kf::SET_BAR_COUNT, 0x08000001);  // * 32 wraps to 32
             // Exactly the 32 bytes of the wrapped product are supplied, so a check done in 32
             // bits would accept this count.
             fx::Set32(b, kf::SET_BAR_CONTROLS, fx::Append(b, Bytes(kf::CONTROL_TEMPLATE_SIZE, 0)));
         },
         false},
        {"page layout inside",
         [&](Bytes& b) {
             uint32_t at = layoutAt(b, 1, kf::LAYOUT_FIXED_SIZE);
             // Supplies the one control the layout announces. The next case leaves it out, and the
             // same layout is refused.
             b.insert(b.end(), kf::CONTROL_TEMPLATE_SIZE, 0);
             fx::Set32(b, kf::SET_PAGE_LAYOUTS + 4 * 3, at);
         },
         true},
        {"page layout controls outside",
         [&](Bytes& b) { fx::Set32(b, kf::SET_PAGE_LAYOUTS + 4 * 3, layoutAt(b, 1, kf::LAYOUT_FIXED_SIZE)); }, false},
        {"page layout cut",
         [](Bytes& b) {
             // The layout starts one byte too late for its fixed part to fit before the end.
             fx::Set32(b, kf::SET_PAGE_LAYOUTS + 4 * 12, static_cast<uint32_t>(b.size() - kf::LAYOUT_FIXED_SIZE + 1));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes raw = fx::Settings(0, "Software\\Demo");
        c.change(raw);
        Bytes exact(raw);
        SetupSettings s{};
        EXPECT_EQ(c.ok, ParseSettings(exact.data(), static_cast<uint32_t>(exact.size()), &s));
        // The settings are looked at only if the record was accepted; after a refusal nothing is
        // expected of them.
        if (c.ok) {
            EXPECT_STREQ("Software\\Demo", s.autorunKey);
        }
    }
}

}  // namespace
