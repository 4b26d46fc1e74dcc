// LoadSetupData over setup files written by the fixture writer: finding the
// marker, the chunk loop, the backdrop choice, the extension library, the
// run flags the data sets, completeness, and damaged files that must fail
// without a read outside any buffer. Every case ends with ReleaseSetupData,
// so the ASan build also proves that nothing leaks.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture_writer.h"
#include "host_stub.h"
#include "setupdata/language.h"
#include "setupdata/loader.h"

namespace {

using fx::Bytes;

// Lang() stores this as the message for invalid data, so finding it in g_host.lastText shows that
// the box took its text from the loaded language.
const char* const DAMAGED = "The setup data is damaged.";
// EndAt() counts from the first chunk, so BODY_AT + EndAt() is the file position of the EndMarker.
// Its header takes 8 bytes and the size field 4, which puts the file data 12 bytes behind that
// position.
constexpr size_t BODY_AT = kf::MARKER_SCAN_FROM + kf::MARKER_SIZE;  // first chunk in Image()

fx::Language Lang(const std::string& folder = "C:\\Demo") {
    fx::Language l;
    l.defaultFolder = folder;
    l.Message(kf::MSG_DATA_INVALID, DAMAGED);
    return l;
}

// Settings, one language and its item list: the smallest package that loads.
fx::SetupFile Standard(uint32_t settingsFlags = 0) {
    // Uses a different encoding for settings and language, so each load through here passes both
    // decompressors. There is no End() yet: callers may append more chunks first and must close
    // the list themselves. The item list has to follow the language it belongs to.
    fx::SetupFile f;
    f.Chunk(kf::CHUNK_SETTINGS, fx::Settings(settingsFlags), fx::ZLIB)
        .Chunk(kf::CHUNK_LANGUAGE, Lang().Build(), fx::BZIP2)
        .Chunk(kf::CHUNK_ITEM_LIST, fx::ItemList({fx::Item().Build()}));
    return f;
}

Bytes Blob(const std::string& s) { return fx::Str(s); }
std::string AsString(const SetupData::Blob& b) {
    return b.data ? std::string(reinterpret_cast<const char*>(b.data), b.size) : std::string("<none>");
}

// Each test writes a setup file, loads it through the global state and checks g_setup, g_data,
// g_lang and g_buf. Tests that load more than once call Next() between the loads.
class Loader : public testing::Test {
protected:
    void SetUp() override {
        // Setup data left by an earlier test is released before the rest of the state is reset.
        ReleaseSetupData();
        ResetTestState();
        // Set after the reset, which would overwrite it. The backdrop tests choose their image for
        // this screen of 1024 by 768.
        g_setup.screenWidth = 1024;
        g_setup.screenHeight = 768;
    }
    void TearDown() override { ReleaseSetupData(); }

    // The loader takes its input from g_setup.sourceDir, which here holds the full path of the
    // file and not a folder. Each call overwrites the same setup.exe.
    bool Load(const Bytes& image) {
        dir_.Write("setup.exe", image);
        CopyText(g_setup.sourceDir, dir_.Path("setup.exe").c_str(), kf::PATH_SIZE);
        return LoadSetupData();
    }
    // Releases between the cases of a table and starts the next one afresh.
    void Next() {
        // The screen size is carried across the reset. Everything else in g_setup returns to its
        // initial value, so a case has to set visibleOverride or continuationLanguage after this
        // call, not before it.
        ReleaseSetupData();
        int width = g_setup.screenWidth, height = g_setup.screenHeight;
        ResetTestState();
        g_setup.screenWidth = width;
        g_setup.screenHeight = height;
    }

    ScratchDir dir_;
};

TEST_F(Loader, CompletePackage) {
    fx::Language second = Lang("C:\\Zweite");
    second.name = "Deutsch";
    // This item is built into both lists with the same owner pair. As item 1 of language 0,
    // Owner(0, 1) names the item itself; as item 0 of language 1 it points back into the first
    // list, so OwnerItem must return ItemAt(0, 1).
    fx::Item shared;
    shared.Texts({"shared.dll", "", "", "", "", "", "", "", ""});
    fx::SetupFile f;
    f.Chunk(kf::CHUNK_SETTINGS, fx::Settings(0, "Software\\Demo"), fx::ZLIB)
        .Chunk(kf::CHUNK_TITLE_TEXT, Blob(std::string("Demo 1.0") + '\0'), fx::ZLIB)
        .Chunk(kf::CHUNK_TITLE_FONT, Bytes(kf::TITLE_FONT_SIZE, 7))
        .Chunk(kf::CHUNK_UNINSTALLER_IMAGE, Blob("MZ-uninstaller"), fx::BZIP2)
        .Chunk(kf::CHUNK_EXTENSION_DATA, Blob("ext-data"))
        .Chunk(kf::CHUNK_LANGUAGE, Lang().Build(), fx::ZLIB)
        .Chunk(kf::CHUNK_UNINSTALL_DATA, Blob("undo-0"))
        .Chunk(kf::CHUNK_INI_ENTRIES, Blob("ini-0"), fx::ZLIB)
        .Chunk(kf::CHUNK_ITEM_LIST, fx::ItemList({fx::Item().Build(), shared.Owner(0, 1).Build()}))
        .Chunk(kf::CHUNK_LANGUAGE, second.Build(), fx::BZIP2)
        .Chunk(kf::CHUNK_REGISTRY_ENTRIES, Blob("reg-1"))
        .Chunk(kf::CHUNK_TEXT_EDITS, Blob("edit-1"))
        .Chunk(kf::CHUNK_ITEM_LIST, fx::ItemList({shared.Owner(0, 1).Build()}), fx::ZLIB)
        .End(Bytes(100, 0x5A));
    ASSERT_TRUE(Load(f.Image()));
    EXPECT_EQ(0, g_host.messageCount);
    EXPECT_FALSE(g_setup.silent || g_setup.previewMode);

    EXPECT_EQ(2, g_data.languageCount);
    // After a load without a preview request the first language is the selected one, and its
    // default folder is already in installDir.
    EXPECT_EQ(0, g_lang.index);
    EXPECT_EQ(&g_data.language[0], g_lang.record);
    EXPECT_EQ(2u, g_lang.itemCount);
    EXPECT_STREQ("C:\\Demo", g_buf.installDir);
    EXPECT_STREQ("C:\\Zweite", g_data.installSlot[1]);
    EXPECT_STREQ("Deutsch", g_data.language[1].languageName);
    EXPECT_STREQ(DAMAGED, LangText(kf::SECTION_MESSAGES, kf::MSG_DATA_INVALID));
    EXPECT_STREQ("Software\\Demo", g_data.settings.autorunKey);

    // each per-language chunk went to the language before it
    EXPECT_EQ("undo-0", AsString(g_data.uninstallData[0]));
    EXPECT_EQ("ini-0", AsString(g_data.ini[0]));
    EXPECT_EQ("reg-1", AsString(g_data.registry[1]));
    EXPECT_EQ("edit-1", AsString(g_data.textEdits[1]));
    // Language 1 has no INI chunk of its own and does not inherit the one of language 0.
    EXPECT_EQ("<none>", AsString(g_data.ini[1]));
    EXPECT_EQ("MZ-uninstaller", AsString(g_data.uninstaller));
    EXPECT_EQ("ext-data", AsString(g_data.extensionData));
    // The terminator is part of the stored blob; DamagedDataFailsWithoutAMessage has a title text
    // without it, which is refused.
    EXPECT_EQ(std::string("Demo 1.0") + '\0', AsString(g_data.titleText));
    EXPECT_EQ(kf::TITLE_FONT_SIZE, g_data.titleFont.size);

    uint8_t* item = ItemAt(1, 0);
    ASSERT_NE(nullptr, item);
    EXPECT_STREQ("shared.dll", ItemText(item, 0));
    EXPECT_EQ(ItemAt(0, 1), OwnerItem(item));
    // Language 0 has two items and language 1 has one, so index 1 is just past its list; language
    // 2 does not exist. Both lookups answer with null.
    EXPECT_EQ(nullptr, ItemAt(1, 1));
    EXPECT_EQ(nullptr, ItemAt(2, 0));

    // The EndMarker header is 8 bytes long, the size field behind it 4, and the 100 bytes of file
    // data start right after that.
    const int64_t end = static_cast<int64_t>(BODY_AT + f.EndAt());
    EXPECT_EQ(end + 8, g_data.endMarkerSizePos);
    EXPECT_EQ(end + 12, g_data.dataStart);
    EXPECT_EQ(100u, g_data.dataSize);

    // Switching the language replaces the install folder and the item list together: the count
    // drops from 2 to 1.
    SelectLanguage(1);
    EXPECT_STREQ("C:\\Zweite", g_buf.installDir);
    EXPECT_EQ(1u, g_lang.itemCount);
}

// The whole marker must lie between offset 1020 and offset 200000. The rows go one byte beyond
// either limit, and a failed search shows no message since no language has been loaded that could
// supply one.
TEST_F(Loader, MarkerMustLieInTheWindowFrom1020) {
    struct {
        const char* what;
        size_t markerAt;  // 0: no marker at all
        bool found;
    } cases[] = {
        {"at 1020", 1020, true},
        {"at 4096", 4096, true},
        {"ending at 200000", kf::MARKER_WINDOW_END - kf::MARKER_SIZE, true},
        {"ending one byte past 200000", kf::MARKER_WINDOW_END - kf::MARKER_SIZE + 1, false},
        {"at 1019", 1019, false},
        {"at 1014, inside the read window but before the scan", 1014, false},
        {"at 0", 0, false},
    };
    // A valid chunk list behind 3000 bytes of filler must not be found by its chunks alone.
    Bytes withoutMarker = fx::Filler(3000);
    Bytes body = Standard().End().Body();
    withoutMarker.insert(withoutMarker.end(), body.begin(), body.end());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Next();
        fx::SetupFile f = Standard();
        f.End();
        EXPECT_EQ(c.found, Load(f.Image(c.markerAt)));
        EXPECT_EQ(0, g_host.messageCount);
    }
    Next();
    EXPECT_FALSE(Load(withoutMarker));
    Next();
    EXPECT_FALSE(Load(fx::Filler(500)));  // shorter than the window's start
    Next();
    EXPECT_FALSE(Load({}));
    Next();
    // Goes around Load(), which would create the file that has to be missing here.
    CopyText(g_setup.sourceDir, dir_.Path("missing.exe").c_str(), kf::PATH_SIZE);
    EXPECT_FALSE(LoadSetupData());
}

// As long as the chunk list or the size field behind the EndMarker is incomplete, the load fails
// without a box, although the language with the message text may already have been read.
TEST_F(Loader, CutInsideTheChunkListFailsSilently) {
    fx::SetupFile f = Standard();
    f.End(Bytes(40, 1));
    const Bytes image = f.Image();
    const size_t end = BODY_AT + f.EndAt();
    // The cuts move from the first chunk header to the end of the list: end - 1 takes the last
    // byte before the EndMarker, end + 4 halves its header, end + 8 removes the size field and end
    // + 10 halves it. At end + 12 the list would be whole and only the data missing, which the
    // next test covers.
    const size_t cuts[] = {BODY_AT + 3, BODY_AT + 8, BODY_AT + 20, end - 1, end + 4, end + 8, end + 10};
    for (size_t cut : cuts) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut);
        Next();
        EXPECT_FALSE(Load(Bytes(image.begin(), image.begin() + cut)));
        EXPECT_EQ(0, g_host.messageCount);
    }
}

// With a complete chunk list the loader knows how much file data to expect and reports a shortage
// in the language's own words. The box is left out for a silent run or an empty text, but the load
// fails just the same.
TEST_F(Loader, CutInsideTheFileDataIsReported) {
    struct {
        const char* what;
        uint32_t flags;
        bool visible;
        std::string text31;
        // Values above 100 lengthen the file: 130 leaves 30 surplus bytes behind the data, which a
        // normal run accepts.
        size_t keep;  // bytes of file data left of 100
        bool loads, message;
    } cases[] = {
        {"half the data", 0, false, DAMAGED, 50, false, true},
        {"no data at all", 0, false, DAMAGED, 0, false, true},
        {"one byte short", 0, false, DAMAGED, 99, false, true},
        {"silent package", kf::SETTINGS_SILENT, false, DAMAGED, 50, false, false},
        {"silent package shown with /V", kf::SETTINGS_SILENT, true, DAMAGED, 50, false, true},
        {"empty text 31", 0, false, "", 50, false, false},
        {"all data", 0, false, DAMAGED, 100, true, false},
        {"more than the data", 0, false, DAMAGED, 130, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Next();
        g_setup.visibleOverride = c.visible;
        fx::Language lang = Lang();
        // Replaces the text that Lang() has set, so that the row with the empty text has nothing
        // to show.
        lang.Message(kf::MSG_DATA_INVALID, c.text31);
        fx::SetupFile f;
        f.Chunk(kf::CHUNK_SETTINGS, fx::Settings(c.flags)).Chunk(kf::CHUNK_LANGUAGE, lang.Build()).End(Bytes(100, 3));
        Bytes image = f.Image();
        // The 12 bytes cover the EndMarker header and its size field, so exactly c.keep bytes
        // follow the chunk list.
        image.resize(BODY_AT + f.EndAt() + 12 + c.keep, 3);
        EXPECT_EQ(c.loads, Load(image));
        ASSERT_EQ(c.message ? 1 : 0, g_host.messageCount);
        if (c.message) {
            EXPECT_STREQ(DAMAGED, g_host.lastText);
            EXPECT_EQ(static_cast<uint32_t>(MSGBOX_ICONINFORMATION), g_host.lastType);
        }
    }
}

// A chunk of size 0 is skipped before its kind matters. So the empty item list ahead of the first
// language does no harm, the empty settings do not turn the real ones into a second set, and the
// empty preview request does not switch to preview mode.
TEST_F(Loader, EmptyChunksArePassedOver) {
    fx::SetupFile f;
    f.RawChunk(kf::CHUNK_SETTINGS, 0, {})  // a handler would refuse each of these
        .RawChunk(kf::CHUNK_ITEM_LIST, 0, {})
        .Chunk(kf::CHUNK_SETTINGS, fx::Settings())
        .RawChunk(kf::CHUNK_LANGUAGE, kf::CHUNK_COMPRESSED, {})
        .RawChunk(kf::CHUNK_TITLE_TEXT, 0, {})
        .Chunk(kf::CHUNK_LANGUAGE, Lang().Build())
        .RawChunk(kf::CHUNK_ITEM_LIST, 0, {})
        .Chunk(kf::CHUNK_ITEM_LIST, fx::ItemList({fx::Item().Build()}))
        .RawChunk(0x1234, 0, Blob("unknown kinds are skipped"))
        .RawChunk(kf::CHUNK_PREVIEW_REQUEST, 0, {})
        .End();
    ASSERT_TRUE(Load(f.Image()));
    EXPECT_EQ(1, g_data.languageCount);
    EXPECT_EQ(1u, g_lang.itemCount);
    // The only title chunk was empty, and its slot stays unset instead of holding a blob of size
    // 0.
    EXPECT_EQ(nullptr, g_data.titleText.data);
    EXPECT_FALSE(g_setup.previewMode);
}

// The n-th size in the list describes the n-th image. On the 1024 by 768 screen an exact match
// wins, then the smallest size that covers the screen, then the largest of the smaller ones. With
// 1600x1200 and 1280x1024 both cover it, so the second image is taken.
TEST_F(Loader, BackdropImageFollowsTheScreenSizeList) {
    using Sizes = std::vector<std::pair<uint32_t, uint32_t>>;
    struct {
        const char* what;
        bool list;
        Sizes sizes;
        // The choice is made from the list read so far, so a list that follows the images comes
        // too late and no backdrop is loaded.
        bool listAfterImages;
        // May be lower than the number of sizes: in the last row the exact match is the third
        // entry but only two images exist, and no other image takes its place.
        int images;
        std::string loaded;
    } cases[] = {
        {"exact match, third", true, {{800, 600}, {1280, 1024}, {1024, 768}}, false, 3, "image-2"},
        {"covering second", true, {{800, 600}, {1280, 1024}}, false, 2, "image-1"},
        {"larger of two smaller", true, {{640, 480}, {800, 600}}, false, 2, "image-1"},
        {"smaller of two covering", true, {{1600, 1200}, {1280, 1024}}, false, 2, "image-1"},
        {"two images, no list", false, {}, false, 2, "<none>"},
        {"empty list", true, {}, false, 2, "<none>"},
        {"list after the images", true, {{1024, 768}}, true, 1, "<none>"},
        {"chosen image missing", true, {{800, 600}, {1280, 1024}, {1024, 768}}, false, 2, "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Next();
        fx::SetupFile f = Standard();
        if (c.list && !c.listAfterImages) f.Chunk(kf::CHUNK_SCREEN_SIZES, fx::ScreenSizes(c.sizes), fx::ZLIB);
        // Alternates stored and compressed images, so the chosen one is tested in both forms. The
        // number in the text tells which image was kept.
        for (int i = 0; i < c.images; ++i)
            f.Chunk(kf::CHUNK_BACKDROP_IMAGE, Blob("image-" + std::to_string(i)), i % 2 ? fx::ZLIB : fx::RAW);
        if (c.list && c.listAfterImages) f.Chunk(kf::CHUNK_SCREEN_SIZES, fx::ScreenSizes(c.sizes));
        f.End();
        ASSERT_TRUE(Load(f.Image()));
        EXPECT_EQ(c.loaded, AsString(g_data.backdrop));
    }
}

// A library chunk starts with a 32-bit guard word that is checked and then left out of the stored
// blob, hence "lib-0" without the four bytes in front. A library that is dropped does not make the
// load fail.
TEST_F(Loader, ExtensionLibraryNeedsItsGuardWord) {
    auto library = [](uint32_t guard, const std::string& image) {
        Bytes b;
        fx::Add32(b, guard);
        b.insert(b.end(), image.begin(), image.end());
        return b;
    };
    // The wrong guard differs from the right one in a single bit.
    const uint32_t good = fx::Guard(), bad = fx::Guard() ^ 1;
    struct {
        const char* what;
        // One library chunk per entry, in this order. A dropped chunk does not use up the slot, so
        // after a bad guard the second library is still accepted, while after a good one it is
        // ignored.
        std::vector<uint32_t> guards;
        bool beforeSettings;
        std::string loaded;
    } cases[] = {
        {"one genuine", {good}, false, "lib-0"},
        {"second one ignored", {good, good}, false, "lib-0"},
        {"guard mismatch drops it", {bad}, false, "<none>"},
        {"dropped, then a genuine one", {bad, good}, false, "lib-1"},
        {"before the settings", {good}, true, "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Next();
        fx::SetupFile f;
        // Adds the library chunks wherever it is called, so the same set can go before or behind
        // the settings. Ahead of them even the right guard does not get a library loaded.
        auto libraries = [&] {
            for (size_t i = 0; i < c.guards.size(); ++i)
                f.Chunk(kf::CHUNK_EXTENSION_LIBRARY, library(c.guards[i], "lib-" + std::to_string(i)), fx::ZLIB);
        };
        if (c.beforeSettings) libraries();
        f.Chunk(kf::CHUNK_SETTINGS, fx::Settings());
        if (!c.beforeSettings) libraries();
        f.Chunk(kf::CHUNK_LANGUAGE, Lang().Build()).End();
        ASSERT_TRUE(Load(f.Image()));
        EXPECT_EQ(c.loaded, AsString(g_data.extensionLibrary));
    }
}

// The visible option does more than leave g_setup.silent false: it also clears the silent bit in
// the loaded settings, and the other bits have to survive. A package that is not silent is
// unaffected by it.
TEST_F(Loader, SilentFlagAndTheVisibleOption) {
    const uint32_t others = kf::SETTINGS_RESTART_WHEN_SILENT | kf::SETTINGS_BACKDROP;
    struct {
        uint32_t flags;
        bool visible, silent;
        uint32_t loadedFlags;
    } cases[] = {
        {kf::SETTINGS_SILENT | others, false, true, kf::SETTINGS_SILENT | others},
        {kf::SETTINGS_SILENT | others, true, false, others},  // readers of the flag see a visible run
        {others, false, false, others},
        {others, true, false, others},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags << " /V " << c.visible);
        Next();
        // Has to be set before the load, because the loader changes the flag word while it reads
        // the settings.
        g_setup.visibleOverride = c.visible;
        fx::SetupFile f = Standard(c.flags);
        f.End();
        ASSERT_TRUE(Load(f.Image()));
        EXPECT_EQ(c.silent, g_setup.silent);
        EXPECT_EQ(c.loadedFlags, kf::LoadU32(g_data.settings.raw + kf::SET_FLAGS));
    }
}

// A preview request lifts the demand for the file data: 500 bytes are announced, none is in the
// file, and the load still succeeds without a message.
TEST_F(Loader, PreviewRequestMakesTheDataCompleteAndPicksItsLanguage) {
    // The payload is two 16-bit values, 4 bytes in all. Language 1 is valid because a second
    // language is added behind the one from Standard().
    Bytes request;
    fx::Add16(request, 3);  // page type
    fx::Add16(request, 1);  // language
    fx::SetupFile f = Standard();
    f.Chunk(kf::CHUNK_LANGUAGE, Lang("C:\\Second").Build())
        .RawChunk(kf::CHUNK_PREVIEW_REQUEST, 0, request)
        .End(Bytes(500, 9));
    Bytes image = f.Image();
    image.resize(BODY_AT + f.EndAt() + 12);  // the file data is missing
    ASSERT_TRUE(Load(image));
    EXPECT_EQ(0, g_host.messageCount);
    EXPECT_TRUE(g_setup.previewMode);
    EXPECT_EQ(3, g_data.previewPage);
    EXPECT_EQ(1, g_data.previewLanguage);
    EXPECT_EQ(1, g_lang.index);
    EXPECT_STREQ("C:\\Second", g_buf.installDir);
    // The item list in Standard() stands before the second language and so belongs to language 0.
    EXPECT_EQ(0u, g_lang.itemCount);  // that language has no list
}

// In a continuation the length test is strict: the file must stop right behind the size field, at
// BODY_AT + EndAt() + 12. A single surplus byte fails with a message, whereas a normal run accepts
// a file that is too long.
TEST_F(Loader, ContinuationExpectsTheFileToEndBehindTheSizeField) {
    struct {
        const char* what;
        size_t dataKept;
        bool loads;
    } cases[] = {
        {"copy ending 4 bytes behind the EndMarker header", 0, true},
        {"one byte more", 1, false},
        {"the whole setup file", 64, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Next();
        // Set after Next(), which puts the initial value back.
        g_setup.continuationLanguage = 1;
        // The guard is genuine and the only screen size matches exactly, so a normal run would
        // load both the library and the backdrop. Their absence below is due to the continuation
        // alone.
        Bytes library;
        fx::Add32(library, fx::Guard());
        library.push_back('L');
        fx::SetupFile f = Standard();
        f.Chunk(kf::CHUNK_SCREEN_SIZES, fx::ScreenSizes({{1024, 768}}))
            .Chunk(kf::CHUNK_BACKDROP_IMAGE, Blob("image"))
            .Chunk(kf::CHUNK_PICTURE_TABLE, Bytes(8, 0))
            .Chunk(kf::CHUNK_EXTENSION_LIBRARY, library)
            .End(Bytes(64, 4));
        Bytes image = f.Image();
        image.resize(BODY_AT + f.EndAt() + 12 + c.dataKept);
        EXPECT_EQ(c.loads, Load(image));
        EXPECT_EQ(c.loads ? 0 : 1, g_host.messageCount);
        // chunks of the user interface and the extension library are skipped
        EXPECT_EQ(nullptr, g_data.backdrop.data);
        EXPECT_EQ(nullptr, g_data.pictureTable.data);
        EXPECT_EQ(nullptr, g_data.extensionLibrary.data);
        // The size is still taken from the EndMarker, even though the data itself is not in the
        // copy. It is known after a failed load as well.
        EXPECT_EQ(64u, g_data.dataSize);
    }
}

// The copy made before a restart takes the file up to SetupDataLength;
// the continuation must accept exactly that.
TEST_F(Loader, CopyUpToSetupDataLengthLoadsAsContinuation) {
    // The backdrop chunk makes the list contain something a continuation skips, so skipping must
    // still arrive at the same end position.
    fx::SetupFile f = Standard();
    f.Chunk(kf::CHUNK_BACKDROP_IMAGE, Blob("image")).End(Bytes(300, 6));
    const Bytes image = f.Image();
    dir_.Write("setup.exe", image);
    FileHandle file = FileOpenRead(dir_.Path("setup.exe").c_str());
    ASSERT_NE(NO_FILE, file);
    const int64_t length = SetupDataLength(file);
    FileClose(file);
    // The length includes the 4-byte size field but none of the 300 data bytes.
    EXPECT_EQ(static_cast<int64_t>(BODY_AT + f.EndAt() + 12), length);

    g_setup.continuationLanguage = 1;
    EXPECT_TRUE(Load(Bytes(image.begin(), image.begin() + length)));
    EXPECT_EQ(300u, g_data.dataSize);

    // a file cut before the size field has no length to copy
    dir_.Write("cut.exe", Bytes(image.begin(), image.begin() + length - 1));
    // One byte less leaves only three bytes of the size field, and the answer is 0 rather than a
    // shorter length.
    file = FileOpenRead(dir_.Path("cut.exe").c_str());
    EXPECT_EQ(0, SetupDataLength(file));
    FileClose(file);
}

// Damaged setup files: each must fail without a message, and (under ASan)
// without touching memory outside the buffers the loader made.
TEST_F(Loader, DamagedDataFailsWithoutAMessage) {
    // Compresses a record with zlib and then overwrites the prefix in front of the stream: bytes 0
    // to 3 hold the unpacked size and byte 4 the method. The stream itself stays intact, so only
    // the false prefix can cause the failure.
    auto packedWith = [](const Bytes& record, uint8_t method, uint32_t unpacked) {
        Bytes b = fx::Packed(record, fx::ZLIB);
        b[4] = method;
        fx::Set32(b, 0, unpacked);
        return b;
    };
    const Bytes language = Lang().Build();
    const Bytes items = fx::ItemList({fx::Item().Build()});
    struct Case {
        const char* what;
        // Runs after the loop has added valid settings, so a case that adds settings itself
        // creates the second set.
        std::function<void(fx::SetupFile&)> build;  // chunks behind the settings
        int loadError;                              // 0: not checked
    };
    const Case cases[] = {
        {"17 languages",
         [&](fx::SetupFile& f) {
             // Each record is valid by itself; it is their number that is refused.
             for (int i = 0; i < 17; ++i) f.Chunk(kf::CHUNK_LANGUAGE, language);
         },
         31},
        {"item list before the first language",
         [&](fx::SetupFile& f) { f.Chunk(kf::CHUNK_ITEM_LIST, items).Chunk(kf::CHUNK_LANGUAGE, language); }, 31},
        {"INI entries before the first language",
         [&](fx::SetupFile& f) { f.Chunk(kf::CHUNK_INI_ENTRIES, Blob("x")).Chunk(kf::CHUNK_LANGUAGE, language); }, 31},
        {"uninstall data before the first language",
         [&](fx::SetupFile& f) { f.Chunk(kf::CHUNK_UNINSTALL_DATA, Blob("x")).Chunk(kf::CHUNK_LANGUAGE, language); },
         31},
        {"two item lists for one language",
         [&](fx::SetupFile& f) {
             // Both lists are intact. The second is refused because language 0 already has one,
             // and no other language stands between them.
             f.Chunk(kf::CHUNK_LANGUAGE, language).Chunk(kf::CHUNK_ITEM_LIST, items).Chunk(kf::CHUNK_ITEM_LIST, items);
         },
         31},
        {"two registry chunks for one language",
         [&](fx::SetupFile& f) {
             f.Chunk(kf::CHUNK_LANGUAGE, language)
                 .Chunk(kf::CHUNK_REGISTRY_ENTRIES, Blob("a"))
                 .Chunk(kf::CHUNK_REGISTRY_ENTRIES, Blob("b"));
         },
         31},
        {"second settings",
         [&](fx::SetupFile& f) { f.Chunk(kf::CHUNK_SETTINGS, fx::Settings()).Chunk(kf::CHUNK_LANGUAGE, language); },
         31},
        {"page sequence without 255",
         [&](fx::SetupFile& f) {
             // The value 255 ends a page sequence. Filling the whole field with 4 leaves a reader
             // nothing to stop at inside it.
             fx::Language l = Lang();
             l.pages = Bytes(kf::LANG_PAGES_SIZE, 4);
             f.Chunk(kf::CHUNK_LANGUAGE, l.Build());
         },
         31},
        {"language text offset outside the record",
         [&](fx::SetupFile& f) {
             Bytes l = language;
             // Lies 100 bytes past the last byte of the record.
             fx::Set32(l, kf::LANG_DEFAULT_FOLDER, static_cast<uint32_t>(l.size()) + 100);
             f.Chunk(kf::CHUNK_LANGUAGE, l);
         },
         31},
        {"section offset outside the record",
         [&](fx::SetupFile& f) {
             Bytes l = language;
             // Overwrites the offset of section 7, the messages. The value is so high that adding
             // 4 in 32 bits would wrap round to 2, so a bounds check must not rely on such a sum.
             fx::Set32(l, kf::LANG_SECTIONS + 4 * 7, 0xFFFFFFFEu);
             f.Chunk(kf::CHUNK_LANGUAGE, l, fx::ZLIB);
         },
         31},
        {"item text unterminated",
         [&](fx::SetupFile& f) {
             Bytes list = items;
             // The last byte of the list is the terminator of its last text; without it the text
             // would run on past the buffer.
             list.back() = 'x';
             f.Chunk(kf::CHUNK_LANGUAGE, language).Chunk(kf::CHUNK_ITEM_LIST, list);
         },
         31},
        {"item recordSize past the list",
         [&](fx::SetupFile& f) {
             Bytes list = items;
             // The record starts at byte 4 with its own size. Claiming the length of the whole
             // list is 4 bytes more than what is left for it.
             fx::Set16(list, 4, static_cast<uint16_t>(list.size()));
             f.Chunk(kf::CHUNK_LANGUAGE, language).Chunk(kf::CHUNK_ITEM_LIST, list);
         },
         31},
        {"owner index out of range",
         [&](fx::SetupFile& f) {
             f.Chunk(kf::CHUNK_LANGUAGE, language)
                 .Chunk(kf::CHUNK_ITEM_LIST, fx::ItemList({fx::Item().Owner(0, 1).Build()}));
         },
         31},
        {"owner language out of range",
         [&](fx::SetupFile& f) {
             f.Chunk(kf::CHUNK_LANGUAGE, language)
                 .Chunk(kf::CHUNK_ITEM_LIST, fx::ItemList({fx::Item().Owner(1, 0).Build()}));
         },
         31},
        {"owner language without a list",
         [&](fx::SetupFile& f) {
             // Here language 1 does exist, but no item list follows it, so its item 0 cannot be
             // found either.
             f.Chunk(kf::CHUNK_LANGUAGE, language)
                 .Chunk(kf::CHUNK_ITEM_LIST, fx::ItemList({fx::Item().Owner(1, 0).Build()}))
                 .Chunk(kf::CHUNK_LANGUAGE, language);
         },
         31},
        {"bad compression method",
         [&](fx::SetupFile& f) {
             f.RawChunk(kf::CHUNK_LANGUAGE, 1, packedWith(language, 3, static_cast<uint32_t>(language.size())));
         },
         31},
        {"method 0",
         [&](fx::SetupFile& f) {
             f.RawChunk(kf::CHUNK_LANGUAGE, 1, packedWith(language, 0, static_cast<uint32_t>(language.size())));
         },
         31},
        {"stream shorter than its unpacked size",
         [&](fx::SetupFile& f) {
             // The unpacked size must match exactly: one byte too many here and one too few in the
             // next case both fail.
             f.RawChunk(kf::CHUNK_LANGUAGE, 1, packedWith(language, 1, static_cast<uint32_t>(language.size()) + 1));
         },
         31},
        {"stream longer than its unpacked size",
         [&](fx::SetupFile& f) {
             f.RawChunk(kf::CHUNK_LANGUAGE, 1, packedWith(language, 1, static_cast<uint32_t>(language.size()) - 1));
         },
         31},
        {"bzip2 stream shorter than its unpacked size",
         [&](fx::SetupFile& f) {
             Bytes b = fx::Packed(language, fx::BZIP2);
             // Twice the true size makes the bzip2 stream end when half of the announced bytes are
             // still missing.
             fx::Set32(b, 0, static_cast<uint32_t>(language.size()) * 2);
             f.RawChunk(kf::CHUNK_LANGUAGE, 1, b);
         },
         31},
        {"broken stream",
         [&](fx::SetupFile& f) {
             Bytes b = fx::Packed(language, fx::ZLIB);
             // Starting at byte 7 spares the size, the method and the first two bytes of the
             // stream, so the damage lies in the compressed data behind them.
             for (size_t i = 7; i < b.size(); i += 3) b[i] ^= 0x5A;
             f.RawChunk(kf::CHUNK_LANGUAGE, 1, b);
         },
         31},
        {"stream cut by its chunk size",
         [&](fx::SetupFile& f) {
             // The chunk is consistent in itself but its stream lacks the last 6 bytes. An intact
             // language follows, and it must not rescue the load.
             Bytes b = fx::Packed(language, fx::ZLIB);
             b.resize(b.size() - 6);
             f.RawChunk(kf::CHUNK_LANGUAGE, 1, b).Chunk(kf::CHUNK_LANGUAGE, language);
         },
         0},
        {"compressed chunk of 4 bytes",
         [&](fx::SetupFile& f) {
             // The prefix of size and method alone needs 5 bytes.
             f.RawChunk(kf::CHUNK_LANGUAGE, 1, Bytes{1, 0, 0, 0});
         },
         31},
        {"unpacked size beyond reason",
         [&](fx::SetupFile& f) { f.RawChunk(kf::CHUNK_LANGUAGE, 1, packedWith(language, 1, 0xFFFFFFFFu)); }, 31},
        {"chunk size beyond the file",
         [&](fx::SetupFile& f) { f.RawChunk(kf::CHUNK_LANGUAGE, 0, language, 0xFFFFFFF0u); }, 0},
        {"title text without terminator",
         [&](fx::SetupFile& f) { f.Chunk(kf::CHUNK_LANGUAGE, language).Chunk(kf::CHUNK_TITLE_TEXT, Blob("Demo")); },
         31},
        {"title font too short",
         [&](fx::SetupFile& f) {
             f.Chunk(kf::CHUNK_LANGUAGE, language).Chunk(kf::CHUNK_TITLE_FONT, Bytes(kf::TITLE_FONT_SIZE - 1, 0));
         },
         31},
        {"picture offset outside the table",
         [&](fx::SetupFile& f) {
             Bytes table;
             fx::Add32(table, 1);
             fx::Add32(table, 8);  // a bitmap header needs 40 bytes there
             // 8 + 40 = 48 bytes would be needed, so at 47 the header misses its last byte.
             table.resize(47);
             f.Chunk(kf::CHUNK_PICTURE_TABLE, table).Chunk(kf::CHUNK_LANGUAGE, language);
         },
         31},
        {"picture count above the table",
         [&](fx::SetupFile& f) {
             // The table announces 9 pictures, but behind the count there is room for a single
             // 32-bit offset.
             f.Chunk(kf::CHUNK_PICTURE_TABLE, Bytes{9, 0, 0, 0, 0, 0, 0, 0}).Chunk(kf::CHUNK_LANGUAGE, language);
         },
         31},
        {"screen-size count above its payload",
         [&](fx::SetupFile& f) {
             Bytes list = fx::ScreenSizes({{800, 600}});
             // Announces two sizes although the payload holds one pair.
             fx::Set32(list, 0, 2);
             f.Chunk(kf::CHUNK_SCREEN_SIZES, list).Chunk(kf::CHUNK_LANGUAGE, language);
         },
         31},
        {"two screen-size lists",
         [&](fx::SetupFile& f) {
             // The lists are identical, yet the second is refused instead of replacing the first.
             f.Chunk(kf::CHUNK_SCREEN_SIZES, fx::ScreenSizes({{800, 600}}))
                 .Chunk(kf::CHUNK_SCREEN_SIZES, fx::ScreenSizes({{800, 600}}))
                 .Chunk(kf::CHUNK_LANGUAGE, language);
         },
         31},
        {"preview request of 3 bytes",
         [&](fx::SetupFile& f) {
             // One byte short of the two 16-bit values a request consists of.
             f.Chunk(kf::CHUNK_LANGUAGE, language).RawChunk(kf::CHUNK_PREVIEW_REQUEST, 0, Bytes{1, 0, 0});
         },
         31},
        {"preview language past the languages",
         [&](fx::SetupFile& f) {
             // Asks for page type 1 in language 1, but the file has a single language, index 0.
             f.Chunk(kf::CHUNK_LANGUAGE, language).RawChunk(kf::CHUNK_PREVIEW_REQUEST, 0, Bytes{1, 0, 1, 0});
         },
         31},
        {"no language", [&](fx::SetupFile&) {}, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Next();
        fx::SetupFile f;
        f.Chunk(kf::CHUNK_SETTINGS, fx::Settings());
        c.build(f);
        f.End();
        EXPECT_FALSE(Load(f.Image()));
        // Even the cases that load a language with a text for invalid data stay without a box;
        // only file data of the wrong length is reported to the user.
        EXPECT_EQ(0, g_host.messageCount);
        if (c.loadError) {
            EXPECT_EQ(c.loadError, g_data.loadError);
        }
    }
}

// Start-up reads the settings' flag words right after a successful load.
TEST_F(Loader, SettingsAreRequired) {
    // The empty settings chunk is passed over like any other, so the package is complete except
    // for its settings, and that alone must fail the load.
    fx::SetupFile f;
    f.RawChunk(kf::CHUNK_SETTINGS, 0, {})
        .Chunk(kf::CHUNK_LANGUAGE, Lang().Build())
        .Chunk(kf::CHUNK_ITEM_LIST, fx::ItemList({fx::Item().Build()}))
        .End();
    EXPECT_FALSE(Load(f.Image()));
    EXPECT_EQ(0, g_host.messageCount);
    EXPECT_EQ(31, g_data.loadError);
}

// The size of the file data is stored twice, in the EndMarker header and in the field behind it.
// With 20 bytes present, a field of 10 asks for less than there is and still fails, so the two
// values are compared with each other and not just with the file.
TEST_F(Loader, EndMarkerSizesMustAgree) {
    struct {
        const char* what;
        int64_t header, field;
        bool loads;
    } cases[] = {
        {"agree", 20, 20, true},
        {"field smaller", 20, 10, false},
        {"field larger", 20, 30, false},
        {"header zero", 0, 20, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Next();
        fx::SetupFile f = Standard();
        f.End(Bytes(20, 1), c.header, c.field);
        EXPECT_EQ(c.loads, Load(f.Image()));
        EXPECT_EQ(0, g_host.messageCount);
    }
}

// Item texts are copied and formatted into path and command buffers: one
// byte more than its buffer holds beside the terminator makes the record,
// and so the whole load, invalid.
TEST_F(Loader, ItemTextsLongerThanTheirBuffersAreInvalid) {
    struct {
        int text;
        // The buffers differ: names, shortcuts, icons and the custom folder hold 260 bytes, menu
        // folders and run arguments 520. So 259 and 519 characters are the longest that fit beside
        // the terminator.
        size_t length;
        bool loads;
    } cases[] = {
        {kf::TEXT_NAME, 259, true},           {kf::TEXT_NAME, 260, false},
        {kf::TEXT_NAME, 5000, false},         {kf::TEXT_MENU_SHORTCUT, 260, false},
        {kf::TEXT_MENU_ICON, 260, false},     {kf::TEXT_DESKTOP_SHORTCUT, 260, false},
        {kf::TEXT_DESKTOP_ICON, 260, false},  {kf::TEXT_CUSTOM_FOLDER, 259, true},
        {kf::TEXT_CUSTOM_FOLDER, 260, false}, {kf::TEXT_MENU_FOLDERS, 519, true},
        {kf::TEXT_MENU_FOLDERS, 520, false},  {kf::TEXT_RUN_ARGUMENTS, 519, true},
        {kf::TEXT_RUN_ARGUMENTS, 520, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "text " << c.text << ", " << c.length << " bytes");
        Next();
        fx::Item item;
        // The item targets a custom folder and gets one in its texts, so the text under test is
        // the only thing that can make the record invalid.
        item.targetKind = kf::TARGET_CUSTOM;
        item.Texts({"app.exe", "", "", "", "", "", "", "", "", "C:\\Apps"});
        item.texts[c.text] = std::string(c.length, 'n');
        fx::SetupFile f;
        f.Chunk(kf::CHUNK_SETTINGS, fx::Settings())
            .Chunk(kf::CHUNK_LANGUAGE, Lang().Build())
            .Chunk(kf::CHUNK_ITEM_LIST, fx::ItemList({fx::Item().Build(), item.Build()}))
            .End();
        EXPECT_EQ(c.loads, Load(f.Image()));
        EXPECT_EQ(0, g_host.messageCount);
        EXPECT_EQ(c.loads ? 0 : 31, g_data.loadError);
        if (c.loads) {
            // A text that just fits is kept at full length and not shortened.
            EXPECT_EQ(c.length, strlen(ItemText(ItemAt(0, 1), c.text)));
        }
    }
}

}  // namespace
