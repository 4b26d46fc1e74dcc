// A package that uses most of what a description can say, built once and
// read back with zlib, bzip2 and the setup program's own parsers.
#include <sys/time.h>

#include <bzlib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

#include "fixture.h"
#include "pack/codec.h"
#include "pack/lzma_codec.h"
#include "setupdata/loader.h"
#include "host_stub.h"

namespace kbt {
namespace {

// The tests below address items by their place in each language's list, so adding, removing or
// moving an entry here shifts their indexes. The uninstaller comes first, then the files and
// folders in the order written, leaving out those limited to the other language. English gets
// remove.exe, app.exe, readme.txt, extra.dat and cache/tmp; German gets remove.exe, app.exe,
// readme.txt, shared.dll and extra.dat. The percent sign in the name is there for the texts, where
// some need it doubled.
constexpr char PACKAGE[] = R"(
[package]
name = "Trip 100%"
silent = true
restart_when_silent = true
remove_other_languages = true
required_file = "#InstallDir#\\app.exe"
download_base = "file://C:/packages/trip"
autorun = { root = "HKCU", key = "Software\\Trip" }
remember_ini = { file = "trip.ini", section = "Setup", key = "Dir" }
compression = "zlib"

[wizard]
width = 520
height = 400
font = { name = "Tahoma", size = 9, bold = true }
bar_colour = "#102030"

[uninstaller]
image = "uninst.exe"
name = "remove.exe"

[[language]]
id = "en"
uninstall_data = "undata.bin"
texts."7.0" = "RT {app}"

[[language]]
id = "de"
install_dir = "#AppData#\\Rundreise"
pages = ["language", "welcome", 3, "ready", "progress", "finish"]
flags = ["folder-changeable", "keep-uninstaller"]
page_flags = ["title-in-caption"]
texts.buttons = { 0 = "< &Zurück", 1 = "&Weiter >" }
texts.messages.10 = "Die Datei %s ist in Gebrauch ({app})."
texts.welcome.5 = "Extra"

[[file]]
source = "bin/app.exe"
compression = "bzip2"
flags = ["check-version", "not-in-use"]
version = "1.2.3.4"
version_language = 0x407
time = 2024-03-15T12:00:00Z
os = ["nt"]
menu = { name = "Round Trip", folders = ["#Start Menu#\\RT", "Tools"], arguments = "/x", icon = "app.ico", icon_index = 2, show = "maximized", all_users = true }
desktop = { name = "RT.lnk", show = "minimized" }
run = { when = "after-install", arguments = "/first #InstallDir#", wait = true, delete_after = true, ask = true, after_restart = true }

[[file]]
source = "docs/readme.txt"
name = "docs/readme.txt"
time = "source"

[[file]]
source = "sys/shared.dll"
target = "custom"
folder = "#System#\\RT"
register = "typelib"
read_only = true
languages = ["de"]

[[file]]
name = "extra.dat"
flags = ["from-source"]

[[folder]]
name = "cache/tmp"
languages = ["en"]
)";

// Rotates the sum left by one bit before adding each byte, so the order of the bytes matters and
// the top bit comes back at the bottom. For "abc": 0x61, then 0xC2 + 0x62 = 0x124, then 0x248 +
// 0x63 = 0x2AB. Empty input gives 0.
uint32_t Rolling(const std::vector<uint8_t>& bytes) {
    uint32_t sum = 0;
    for (uint8_t b : bytes) sum = ((sum << 1) | (sum >> 31)) + b;
    return sum;
}

// Lines of a table, which bzip2 packs to about half of what deflate makes.
std::vector<uint8_t> TableText() {
    std::string text;
    for (int i = 0; i < 800; ++i)
        text += "line " + std::to_string(i) + ": the value " + std::to_string(i * 7919 % 1000) + " of item " +
                std::to_string(i % 37) + " in group " + std::to_string(i % 11) + "\n";
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The package is built once for the whole suite and the tests share the result, so a test must
// only read it; a change made by one would show up in those that run after it.
class RoundTrip : public ::testing::Test {
protected:
    // Every file the description names must be on disk before BuildPackage runs, so the build is
    // the last step.
    static void SetUpTestSuite() {
        dir = std::make_unique<TempDir>();
        sources["bin/app.exe"] = TableText();  // bzip2 by request, and smaller from it than from deflate
        sources["docs/readme.txt"] = std::vector<uint8_t>(500, 'r');
        sources["sys/shared.dll"] = NoiseBytes(3000, 7);
        for (const auto& [name, bytes] : sources) dir->WriteBytes(name, bytes);
        struct timeval stamp[2] = {{1700000000, 0}, {1700000000, 0}};  // 2023-11-14 22:13:20 UTC
        // Has to come after WriteBytes, because writing the file sets its time anew, and before
        // the build, which reads the time for the entry with time = "source".
        utimes((dir->Path() / "docs/readme.txt").c_str(), stamp);
        dir->WriteBytes("uninst.exe", StubImage(3000));
        dir->Write("undata.bin", "UNINSTALL-DATA");
        setup = std::make_unique<ParsedSetup>(ReadSetup(BuildPackage(*dir, PACKAGE)));
    }
    // Frees both in the reverse order of their making, while the suite ends, and does not leave it
    // to the destruction of statics at program exit.
    static void TearDownTestSuite() {
        setup.reset();
        dir.reset();
    }
    static std::unique_ptr<TempDir> dir;
    static std::unique_ptr<ParsedSetup> setup;
    // Contents by the path used in the description; the unpacking test takes its expected bytes
    // from here.
    static std::map<std::string, std::vector<uint8_t>> sources;
};
std::unique_ptr<TempDir> RoundTrip::dir;
std::unique_ptr<ParsedSetup> RoundTrip::setup;
std::map<std::string, std::vector<uint8_t>> RoundTrip::sources;

TEST_F(RoundTrip, ChunksComeInLoaderOrder) {
    std::vector<uint16_t> kinds;
    for (const Chunk& c : setup->chunks) kinds.push_back(c.kind);
    // Comparing whole vectors checks the kinds, their number and their order at once. Three chunks
    // stand once at the front, then each language brings its own group. Only the English group has
    // registry entries, since the German flags do not ask for the uninstaller to be registered.
    EXPECT_EQ(kinds, (std::vector<uint16_t>{kf::CHUNK_SETTINGS, kf::CHUNK_PICTURE_TABLE, kf::CHUNK_UNINSTALLER_IMAGE,
                                            kf::CHUNK_LANGUAGE, kf::CHUNK_UNINSTALL_DATA, kf::CHUNK_ITEM_LIST,
                                            kf::CHUNK_REGISTRY_ENTRIES,  // the Uninstall key's values
                                            kf::CHUNK_LANGUAGE, kf::CHUNK_UNINSTALL_DATA, kf::CHUNK_ITEM_LIST}));
    EXPECT_GE(setup->marker, kf::MARKER_SCAN_FROM);
    EXPECT_EQ(setup->marker, 4000u);  // right behind the image
    EXPECT_EQ(setup->uninstallerImage, StubImage(3000));
    // the language's own uninstall_data as it stands, for an image of the
    // author's; the other language gets the builder's chunks
    EXPECT_EQ(Text(setup->uninstallData[0]), "UNINSTALL-DATA");
    // Stops the test before LoadU16 could read past the end of a chunk shorter than two bytes.
    ASSERT_GE(setup->uninstallData[1].size(), 2u);
    EXPECT_EQ(kf::LoadU16(setup->uninstallData[1].data()), kf::CHUNK_UNINSTALL_PACKAGE);
}

TEST_F(RoundTrip, SettingsCarryEveryFixedField) {
    const SetupSettings& s = setup->settings;
    const uint8_t* r = s.raw;
    // Compared for equality, so a stray extra bit fails as well as a missing one.
    EXPECT_EQ(kf::LoadU32(r + kf::SET_FLAGS),
              kf::SETTINGS_SILENT | kf::SETTINGS_RESTART_WHEN_SILENT | kf::SETTINGS_REMOVE_OTHER_LANGUAGES);
    EXPECT_EQ(kf::LoadU32(r + kf::SET_WIZARD_WIDTH), 520u);
    EXPECT_EQ(kf::LoadU32(r + kf::SET_WIZARD_HEIGHT), 400u);
    // The font lies in the settings as a LOGFONT with 8-bit characters: height at offset 0, weight
    // at 16 and face name at 28. A negative height means character height without internal
    // leading: 9 * 96 / 72 = 12, stored as -12.
    EXPECT_EQ(static_cast<int32_t>(kf::LoadU32(r + kf::SET_WIZARD_FONT)), -12);  // 9 points at 96 dpi
    EXPECT_EQ(kf::LoadU32(r + kf::SET_WIZARD_FONT + 16), 700u);                  // bold
    EXPECT_STREQ(reinterpret_cast<const char*>(r + kf::SET_WIZARD_FONT + 28), "Tahoma");
    EXPECT_EQ(kf::LoadU32(r + kf::SET_BAR_COLOUR), 0x00302010u);  // COLORREF keeps red low
    // The numeric value of HKEY_CURRENT_USER, which the description writes as "HKCU".
    EXPECT_EQ(kf::LoadU32(r + kf::SET_AUTORUN_ROOT), 0x80000001u);
    EXPECT_STREQ(s.autorunKey, "Software\\Trip");
    // Folder placeholders are stored as written; they are not expanded while the package is built.
    EXPECT_STREQ(s.requiredFile, "#InstallDir#\\app.exe");
    EXPECT_STREQ(s.downloadBase, "file://C:/packages/trip");
    EXPECT_EQ(s.barControlCount, 3u);  // Back, Next, Cancel
    for (int type = 0; type < kf::PAGE_TYPES; ++type)
        EXPECT_EQ(s.pageLayout[type] != nullptr, type <= 6 || type == 10) << type;  // every page that has a procedure
    // Only asks that at least one byte of the field is set; the value itself is not checked.
    bool guard = false;
    for (uint32_t i = 0; i < kf::SET_GUARD_SOURCE_SIZE; ++i) guard |= r[kf::SET_GUARD_SOURCE + i] != 0;
    EXPECT_TRUE(guard);
}

TEST_F(RoundTrip, LanguagesKeepTheirOwnValues) {
    const LanguageRecord& en = setup->languages.at(0);
    const LanguageRecord& de = setup->languages.at(1);
    // The description gives no language names, only the ids "en" and "de"; the names come from the
    // builder.
    EXPECT_STREQ(en.languageName, "English");
    EXPECT_STREQ(de.languageName, "Deutsch");
    // English states no flags and so gets the defaults, plus the bit that follows from the
    // package's remember_ini.
    EXPECT_EQ(en.flags, kf::LANGF_FOLDER_CHANGEABLE | kf::LANGF_REGISTER_UNINSTALL | kf::LANGF_REMEMBER_INI);
    // A flags list in the description replaces the defaults as a whole: neither registration nor
    // the remember_ini bit is added to it. The ini file, section and key are still stored for
    // German, as checked further down.
    EXPECT_EQ(de.flags, kf::LANGF_FOLDER_CHANGEABLE | kf::LANGF_KEEP_UNINSTALLER);
    EXPECT_EQ(de.pageFlags, kf::PAGEF_TITLE_IN_CAPTION);
    EXPECT_STREQ(en.uninstallName, "Trip 100%");
    EXPECT_STREQ(en.defaultFolder, "#Program Files#\\Trip 100%");
    EXPECT_STREQ(de.defaultFolder, "#AppData#\\Rundreise");
    EXPECT_STREQ(de.iniFile, "trip.ini");
    EXPECT_STREQ(de.iniSection, "Setup");
    EXPECT_STREQ(de.iniKey, "Dir");
    // A string the description does not set is a null pointer here, not an empty string.
    EXPECT_EQ(en.folderKey, nullptr);
    // English states no pages and gets this default. The German list spells out the same sequence,
    // with names for all but one page: "language" is 10, "welcome" 0, then the plain number 3,
    // "ready" 4, "progress" 5 and "finish" 6. The end mark is part of the comparison, so a longer
    // list fails too.
    const uint8_t defaultPages[] = {10, 0, 3, 4, 5, 6, kf::PAGE_END};
    EXPECT_EQ(0, memcmp(en.pages, defaultPages, sizeof defaultPages));
    EXPECT_EQ(0, memcmp(de.pages, defaultPages, sizeof defaultPages));
}

TEST_F(RoundTrip, TextsMergeDefaultsOverridesAndTheName) {
    const LanguageRecord& en = setup->languages.at(0);
    const LanguageRecord& de = setup->languages.at(1);
    struct Case {
        const LanguageRecord* language;
        // The description may call a section by number or by name: "7.0" and "messages.10" both
        // land in section 7, "buttons" is 8 and "welcome" is 0.
        int section, index;
        // The expected bytes. Literals are split after \xFC and \xF6 because a hex escape swallows
        // every hex digit that follows, and the next letter, c, is one.
        const char* text;
    } cases[] = {
        {&en, 7, 0, "RT Trip 100%"},                                   // not formatted: % stays single
        {&en, 6, 5, "Setup could not install Trip 100%%.\r\n\r\n%s"},  // formatted: % doubled, CR LF
        {&en, 8, 0, "< &Back"},
        {&en, 7, 28, "Please insert disk %d and click OK."},
        {&de, 8, 0,
         "< &Zur\xFC"
         "ck"},  // code page 1252
        {&de, 8, 1, "&Weiter >"},
        {&de, 8, 2, "Abbrechen"},  // not overridden: German built in
        {&de, 7, 13,
         "M\xF6"
         "chten Sie die Installation wirklich abbrechen?"},
        {&de, 7, 10, "Die Datei %s ist in Gebrauch (Trip 100%%)."},
        {&de, 0, 5, "Extra"},
        {&de, 0, 6, ""},  // past the section
        {&de, 9, 0, ""},  // absent section
    };
    for (const Case& c : cases)
        EXPECT_STREQ(SectionText(c.language->section[c.section], c.index), c.text) << c.section << "." << c.index;
    // A section starts with its number of texts. Setting only index 5 makes it 6 long, so index 6
    // in the table above is the first one past the end and reads as an empty string.
    EXPECT_EQ(kf::LoadU16(de.section[0]), 6u);
    // A section without texts is a null pointer, and SectionText answers it with an empty string.
    EXPECT_EQ(de.section[9], nullptr);
}

TEST_F(RoundTrip, ItemsCarryTheirFieldsAndTexts) {
    // The table below reads up to index 4 in both lists, so a wrong count must end the test here.
    ASSERT_EQ(setup->items.at(0).count, 5u);
    ASSERT_EQ(setup->items.at(1).count, 5u);
    // An item without an os entry carries the whole mask; os = ["nt"] narrows it to these three
    // bits.
    const uint32_t all = kf::ITEM_OS_MASK, nt = kf::OS_NT4 | kf::OS_2000 | kf::OS_XP;
    struct Case {
        int language, index;
        // An entry with only a source is named after the last part of its path: bin/app.exe
        // becomes app.exe. A stated name keeps its folders, with slashes turned into backslashes,
        // and a folder entry ends in a backslash.
        const char* name;
        uint16_t status;
        uint32_t flags, extra, kind;
    } cases[] = {
        {0, 0, "remove.exe", kf::STORED_UNINSTALLER, all, 0, kf::TARGET_INSTALL_DIR},
        {0, 1, "app.exe", 0,
         kf::ITEM_CHECK_VERSION | kf::ITEM_NOT_IN_USE | kf::ITEM_HAS_TIMES | kf::ITEM_MENU_ALL_USERS | 1u << 24 |
             kf::ITEM_WAIT | kf::ITEM_DELETE_AFTER_RUN | kf::ITEM_ASK_FIRST | kf::ITEM_AFTER_RESTART | nt,
         2 | 1 << 2, kf::TARGET_INSTALL_DIR},
        {0, 2, "docs\\readme.txt", 0, kf::ITEM_HAS_TIMES | all, 0, kf::TARGET_INSTALL_DIR},
        {0, 3, "extra.dat", 0, kf::ITEM_FROM_SOURCE | all, 0, kf::TARGET_INSTALL_DIR},
        {0, 4, "cache\\tmp\\", 0, kf::ITEM_FOLDER | all, 0, kf::TARGET_INSTALL_DIR},
        {1, 3, "shared.dll", 0, kf::ITEM_REGISTER | all, kf::EXTRA_TYPE_LIBRARY | kf::EXTRA_READ_ONLY,
         kf::TARGET_CUSTOM},
        {1, 4, "extra.dat", 0, kf::ITEM_FROM_SOURCE | all, 0, kf::TARGET_INSTALL_DIR},
    };
    for (const Case& c : cases) {
        const uint8_t* item = ItemAt(*setup, c.language, c.index);
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(ItemText(item, kf::TEXT_NAME), c.name);
        EXPECT_EQ(ItemStatus(item), c.status);
        EXPECT_EQ(ItemFlags(item), c.flags);
        EXPECT_EQ(ItemField(item, kf::ITEM_EXTRA_FLAGS), c.extra);
        EXPECT_EQ(ItemTargetKind(item), c.kind);
    }

    const uint8_t* app = ItemAt(*setup, 0, 1);
    // Optional blocks move what follows them. The version block starts at 44 and takes 20 bytes,
    // the three file times start at 64 and take 24, so the texts begin at 44 + 20 + 24 = 88.
    EXPECT_EQ(ItemTextStart(app), 88u);
    EXPECT_EQ(ItemField(app, 44), 0x00010002u);  // version 1.2.3.4
    EXPECT_EQ(ItemField(app, 48), 0x00030004u);
    EXPECT_EQ(ItemField(app, 60), 0x407u);
    // A FILETIME counts steps of 100 ns from 1601 and is stored low half first. The upper half is
    // widened to 64 bits before the shift, since shifting a 32-bit value by 32 is undefined. Here
    // (1710504000 + 11644473600) * 10000000 gives the expected number.
    EXPECT_EQ(ItemField(app, 64) | uint64_t{ItemField(app, 68)} << 32, 133549776000000000u);  // 2024-03-15 12:00 UTC
    EXPECT_EQ(kf::LoadU16(app + kf::ITEM_MENU_ICON_INDEX), 2u);
    const uint8_t* readme = ItemAt(*setup, 0, 2);  // time = "source": the file's own time, thrice
    // The readme has no version block, so its times begin at 44, where app.exe has its version.
    // The loop visits 44, 52 and 60, one 8-byte time each.
    for (uint32_t at = 44; at < 68; at += 8)
        EXPECT_EQ(ItemField(readme, at) | uint64_t{ItemField(readme, at + 4)} << 32, 133444736000000000u) << at;
    // In the order of the text numbers, with an empty string for each text not set. Menu folders
    // are joined by a semicolon, and .lnk is added to "Round Trip" but not doubled on "RT.lnk".
    // The loop reads kf::ITEM_TEXTS entries, so the array needs one for each.
    const char* texts[] = {"app.exe", "#Start Menu#\\RT;Tools", "Round Trip.lnk", "/x", "app.ico", "RT.lnk", "",
                           "",        "/first #InstallDir#"};
    for (int i = 0; i < kf::ITEM_TEXTS; ++i) EXPECT_STREQ(ItemText(app, i), texts[i]) << i;
    EXPECT_STREQ(ItemText(ItemAt(*setup, 1, 3), kf::TEXT_CUSTOM_FOLDER), "#System#\\RT");
    EXPECT_EQ(ItemField(ItemAt(*setup, 0, 3), kf::ITEM_PACKED_SIZE), 0u);  // copied from the source folder
}

TEST_F(RoundTrip, ContentIsStoredOnceAndOwnedByItsFirstRecord) {
    struct Case {
        // The owner is the first record that brought the content, named by language and index.
        // German shares the uninstaller, app.exe and readme.txt with English but owns shared.dll,
        // which English lacks. extra.dat has no stored content, so each language's record names
        // itself.
        int language, index, ownerLanguage, ownerIndex;
    } cases[] = {
        {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 2, 0, 2}, {0, 3, 0, 3}, {0, 4, 0, 4},
        {1, 0, 0, 0}, {1, 1, 0, 1}, {1, 2, 0, 2}, {1, 3, 1, 3}, {1, 4, 1, 4},
    };
    for (const Case& c : cases) {
        const uint8_t* item = ItemAt(*setup, c.language, c.index);
        EXPECT_EQ(kf::LoadU16(item + kf::ITEM_OWNER_LANGUAGE), c.ownerLanguage) << c.language << "/" << c.index;
        EXPECT_EQ(static_cast<int32_t>(ItemField(item, kf::ITEM_OWNER_INDEX)), c.ownerIndex)
            << c.language << "/" << c.index;
        const uint8_t* owner = ItemAt(*setup, c.ownerLanguage, c.ownerIndex);
        // A record that is not the owner repeats the owner's values, so its content can be found
        // without looking up the owner.
        for (uint32_t field : {kf::ITEM_DATA_OFFSET, kf::ITEM_PACKED_SIZE, kf::ITEM_FILE_SIZE, kf::ITEM_CHECKSUM})
            EXPECT_EQ(ItemField(item, field), ItemField(owner, field));
    }
}

TEST_F(RoundTrip, StoredContentUnpacksToTheSourceBytes) {
    struct Case {
        int language, index;
        std::vector<uint8_t> content;
        uint8_t method;
    } cases[] = {
        {0, 1, sources["bin/app.exe"], kf::METHOD_BZIP2},
        {0, 2, sources["docs/readme.txt"], kf::METHOD_ZLIB},
        {1, 3, sources["sys/shared.dll"], kf::METHOD_ZLIB},
    };
    for (const Case& c : cases) {
        const uint8_t* item = ItemAt(*setup, c.language, c.index);
        // Stored content opens with one byte that names its method; the packed stream follows.
        // app.exe asks for bzip2 itself, which overrides the package's zlib.
        EXPECT_EQ(setup->data.at(ItemField(item, kf::ITEM_DATA_OFFSET)), c.method);
        EXPECT_EQ(ItemContent(*setup, item), c.content);
        // Size and checksum describe the content before packing, not the stored stream.
        EXPECT_EQ(ItemField(item, kf::ITEM_FILE_SIZE), c.content.size());
        EXPECT_EQ(ItemField(item, kf::ITEM_CHECKSUM), Rolling(c.content));
    }
    // The uninstaller's own data: a start marker and an EndMarker header that
    // the installer's uninstall log replaces.
    const std::vector<uint8_t> tail = {0x77, 0x77, 0x67, 0x54, 0x29, 0x48, 0x7F, 0x7F, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ItemContent(*setup, ItemAt(*setup, 0, 0)), tail);
    // Items are packed back to back, in list order.
    uint64_t expected = 0;
    // Only the first three English items have stored content. shared.dll, owned by the German
    // list, comes last, so adding its packed size must reach the end of the data exactly; a gap or
    // a second copy would break the sum.
    for (int index : {0, 1, 2}) {
        const uint8_t* item = ItemAt(*setup, 0, index);
        EXPECT_EQ(ItemField(item, kf::ITEM_DATA_OFFSET), expected);
        expected += ItemField(item, kf::ITEM_PACKED_SIZE);
    }
    EXPECT_EQ(expected + ItemField(ItemAt(*setup, 1, 3), kf::ITEM_PACKED_SIZE), setup->data.size());
}

TEST(Build, SameInputGivesTheSameBytes) {
    TempDir dir;
    // Each file has its own seed and a size from 5000 to 9995 bytes, so no two contents are alike
    // and a swap of any two would change the output.
    for (int i = 0; i < 6; ++i) dir.WriteBytes(std::string("f") + std::to_string(i), NoiseBytes(5000 + 999 * i, i));
    std::string toml = "[package]\nname = \"Same\"\n";
    for (int i = 0; i < 6; ++i) toml += "[[file]]\nsource = \"f" + std::to_string(i) + "\"\n";
    // The three builds differ only in the last argument (1, 4 and 3), which must leave no trace in
    // the package.
    std::vector<uint8_t> one = ReadFile(BuildPackage(dir, toml, 1));
    std::vector<uint8_t> many = ReadFile(BuildPackage(dir, toml, 4));
    EXPECT_EQ(one, many);
    std::vector<uint8_t> again = ReadFile(BuildPackage(dir, toml, 3));
    EXPECT_EQ(one, again);
}

TEST(Build, AutoCompressionKeepsTheSmallerStream) {
    TempDir dir;
    std::string repetitive;
    for (int i = 0; i < 4000; ++i) repetitive += "line " + std::to_string(i % 97) + " of a long and dull log\n";
    dir.Write("log.txt", repetitive);
    dir.Write("tiny.txt", "abc");
    // Neither a compression nor an uninstaller is stated, so the builder chooses the method per
    // file, and index 0 is the first file.
    ParsedSetup s = ReadSetup(BuildPackage(dir, R"(
[[file]]
source = "log.txt"
[[file]]
source = "tiny.txt"
)"));
    for (int index : {0, 1}) {
        const uint8_t* item = ItemAt(s, 0, index);
        std::vector<uint8_t> content = ItemContent(s, item);
        uint32_t packed = ItemField(item, kf::ITEM_PACKED_SIZE);
        uint8_t lzmaMethod;
        // The packed size in the item includes the method byte, hence the + 1 on each candidate.
        size_t zlib = kb::CompressZlib(content).size() + 1, bzip2 = kb::CompressBzip2(content).size() + 1,
               lzma = kb::CompressLzmaAuto(content, &lzmaMethod).size() + 1;
        EXPECT_EQ(packed, std::min({zlib, bzip2, lzma})) << index;
        // Spells out the order on a tie: zlib wins over both others, and bzip2 wins over LZMA. For
        // LZMA the expected method is the one CompressLzmaAuto reported through its second
        // argument.
        EXPECT_EQ(s.data[ItemField(item, kf::ITEM_DATA_OFFSET)], zlib <= std::min(bzip2, lzma) ? kf::METHOD_ZLIB
                                                                 : bzip2 <= lzma               ? kf::METHOD_BZIP2
                                                                                               : lzmaMethod);
    }
    EXPECT_EQ(ItemField(ItemAt(s, 0, 1), kf::ITEM_CHECKSUM), 0x2ABu);  // "abc"
}

TEST(Build, Bzip2StoresDataItCannotShrink) {
    TempDir dir;
    const std::vector<uint8_t> noise = NoiseBytes(200000, 7);
    dir.WriteBytes("noise.bin", noise);
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "entry " + std::to_string(i % 50) + "\n";
    dir.Write("text.txt", text);
    ParsedSetup s = ReadSetup(BuildPackage(dir, R"(
[package]
compression = "bzip2"
[[file]]
source = "noise.bin"
[[file]]
source = "text.txt"
)"));
    const uint8_t* stored = ItemAt(s, 0, 0);
    // The package asks for bzip2, yet noise ends up in a zlib stream.
    EXPECT_EQ(s.data[ItemField(stored, kf::ITEM_DATA_OFFSET)], kf::METHOD_ZLIB);
    // method byte, zlib header and trailer, 5 bytes per stored block of 64 kB
    EXPECT_LE(ItemField(stored, kf::ITEM_PACKED_SIZE), noise.size() + 1 + 6 + 5 * 4);
    EXPECT_EQ(ItemContent(s, stored), noise);
    const uint8_t* packed = ItemAt(s, 0, 1);
    EXPECT_EQ(s.data[ItemField(packed, kf::ITEM_DATA_OFFSET)], kf::METHOD_BZIP2);
    EXPECT_LT(ItemField(packed, kf::ITEM_PACKED_SIZE), text.size() / 10);
}

// bzip2 at its block size of 500 kB and, for data of more than one 400 kB
// block, at 400 kB: the smaller stream is kept, and either unpacks to the
// data.
TEST(Build, Bzip2KeepsTheBetterOfTwoBlockSplits) {
    // The reference stream at a fixed block size, straight from the library. The buffer allows for
    // bzip2's worst case of one percent plus 600 bytes, with one more for the rounded division.
    // size goes in as the capacity and comes back as the length written.
    auto bzip2 = [](const std::vector<uint8_t>& data, int block100k) {
        std::vector<uint8_t> out(data.size() + data.size() / 100 + 601);
        unsigned int size = static_cast<unsigned int>(out.size());
        EXPECT_EQ(BZ_OK, BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &size,
                                                  const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                                  static_cast<unsigned int>(data.size()), block100k, 0, 30));
        out.resize(size);
        return out;
    };
    // Two texts over the same letters with different words: where 500 kB
    // blocks mix them, the second block's contexts disagree.
    const char* words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "theta", "kappa", "lambda", "sigma"};
    auto text = [&](bool reversed, uint32_t seed, size_t size) {
        std::string t;
        while (t.size() < size) {
            // A linear congruential generator: unsigned overflow wraps by definition, so each seed
            // gives the same text on every platform. Its lowest bits repeat quickly, so the word
            // and the line break are picked from higher ones.
            seed = seed * 1103515245u + 12345u;
            std::string w = words[(seed >> 16) % 10];
            if (reversed) std::reverse(w.begin(), w.end());
            t += w + ((seed >> 8) % 16 == 0 ? "\n" : " ");
        }
        // Cuts the last word so that the text has exactly the size asked for; the block arithmetic
        // below relies on it.
        t.resize(size);
        return std::vector<uint8_t>(t.begin(), t.end());
    };
    // The texts meet at 380000 of 800000 bytes. Blocks of 500 kB put about 120000 bytes of the
    // second text in with the first; blocks of 400 kB put in only about 20000 and leave the second
    // block to one text.
    std::vector<uint8_t> mixed = text(false, 1, 380000), second = text(true, 2, 420000);
    mixed.insert(mixed.end(), second.begin(), second.end());
    std::vector<uint8_t> small(mixed.begin(), mixed.begin() + 399000), twice = mixed;
    twice.insert(twice.end(), mixed.begin(), mixed.end());  // 1.6 MB
    for (const std::vector<uint8_t>* data : {&mixed, &small, &twice}) {
        SCOPED_TRACE(data->size());
        std::vector<uint8_t> packed = kb::CompressBzip2(*data);
        std::vector<uint8_t> at5 = bzip2(*data, 5), at4 = bzip2(*data, 4);
        // Compares addresses, which works because the loop runs over pointers to the three vectors
        // themselves.
        if (data == &small) {
            // The stream's header records the block size, so even with a single block the two
            // streams differ, and equality shows that the 500 kB one was kept.
            EXPECT_EQ(at5, packed);  // one block either way: nothing to try
        } else {
            // Checks the test data, not the builder: without a smaller 400 kB stream the
            // comparison after it would prove nothing.
            ASSERT_LT(at4.size(), at5.size()) << "the data no longer shows a better split";
            EXPECT_EQ(at4, packed);
        }
        // One byte more than needed, so that output one byte too long shows up as a difference in
        // size.
        std::vector<uint8_t> back(data->size() + 1);
        unsigned int size = static_cast<unsigned int>(back.size());
        ASSERT_EQ(BZ_OK, BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(back.data()), &size,
                                                    reinterpret_cast<char*>(packed.data()),
                                                    static_cast<unsigned int>(packed.size()), 0, 0));
        back.resize(size);
        EXPECT_EQ(*data, back);
    }
}

// The bzip2 method keeps deflate's stream where that is smaller (long runs
// of one byte, where bzip2's block headers weigh), bzip2's otherwise; both
// unpack to the data.
TEST(Build, Bzip2MethodKeepsDeflateWhereSmaller) {
    const std::vector<uint8_t> run(20000, 'A'), table = TableText();
    for (const auto& [data, method] : {std::pair{&run, kf::METHOD_ZLIB}, std::pair{&table, kf::METHOD_BZIP2}}) {
        SCOPED_TRACE(data->size());
        const std::vector<uint8_t> packed = kb::PackStream(*data, kb::Compression::Bzip2);
        EXPECT_EQ(packed[0], method);
        EXPECT_LE(packed.size(), 1 + std::min(kb::CompressZlib(*data).size(), kb::CompressBzip2(*data).size()));
        // Unpack takes the method and the stream apart from each other, so the leading method byte
        // is passed alone and cut off the span.
        kb::Unpacked back = kb::Unpack(packed[0], std::span<const uint8_t>(packed).subspan(1), data->size());
        ASSERT_TRUE(back.ok) << back.error;
        EXPECT_EQ(back.data, *data);
    }
}

// In a bzip2 package a chunk may be a bzip2 stream (the item list of many
// alike names is), and the setup program's loader takes it.
TEST(Build, Bzip2PackagesMayPackChunksWithBzip2) {
    TempDir dir;
    std::string toml = "[package]\nname = \"Many\"\ncompression = \"bzip2\"\n";
    for (int i = 0; i < 300; ++i) {
        // The running number keeps all 300 names distinct while the rest repeats, which makes the
        // item list pack well.
        std::string name = "docs/chapter-" + std::to_string(i) + "/section-" + std::to_string(i % 7) + ".txt";
        dir.Write(name, "text " + std::to_string(i));
        toml += "[[file]]\nsource = \"" + name + "\"\nname = \"" + name + "\"\n";
    }
    fs::path setup = BuildPackage(dir, toml);
    ParsedSetup s = ReadSetup(setup);
    auto list =
        std::find_if(s.chunks.begin(), s.chunks.end(), [](const Chunk& c) { return c.kind == kf::CHUNK_ITEM_LIST; });
    // The iterator is dereferenced next, which is not allowed at the end.
    ASSERT_NE(list, s.chunks.end());
    EXPECT_EQ(kf::METHOD_BZIP2, list->method);
    ASSERT_EQ(300u, s.items.at(0).count);

    // The same file now goes through the setup program's loader, which works on globals: they are
    // reset first, then the path is set where the loader looks for its file, and the loaded data
    // is released at the end.
    ResetTestState();
    CopyText(g_setup.sourceDir, setup.c_str(), kf::PATH_SIZE);
    ASSERT_TRUE(LoadSetupData());
    EXPECT_EQ(300u, g_data.items[0].count);
    ReleaseSetupData();
}

TEST(Build, IdenticalContentsAreStoredOnce) {
    TempDir dir;
    std::vector<uint8_t> same = NoiseBytes(20000, 7);
    dir.WriteBytes("a.bin", same);
    dir.WriteBytes("copy/a.bin", same);
    // The same size as the duplicated content but another seed, so size alone must not make two
    // files count as equal. It is also listed between the two copies, so the match has to be found
    // across another item.
    dir.WriteBytes("other.bin", NoiseBytes(20000, 8));
    std::string toml =
        "[package]\nname = \"Dedup\"\ncompression = \"zlib\"\n"
        "[[file]]\nsource = \"a.bin\"\n"
        "[[file]]\nsource = \"other.bin\"\n"
        "[[file]]\nsource = \"copy/a.bin\"\nname = \"b.bin\"\n";
    ParsedSetup setup = ReadSetup(BuildPackage(dir, toml));
    const uint8_t* first = ItemAt(setup, 0, 0);
    const uint8_t* other = ItemAt(setup, 0, 1);
    const uint8_t* copy = ItemAt(setup, 0, 2);
    EXPECT_EQ(ItemField(copy, kf::ITEM_DATA_OFFSET), ItemField(first, kf::ITEM_DATA_OFFSET));
    EXPECT_EQ(ItemContent(setup, copy), same);
    EXPECT_EQ(ItemContent(setup, other), NoiseBytes(20000, 8));
    // Three items but only two streams: the copy adds nothing to the data.
    EXPECT_EQ(setup.data.size(), ItemField(first, kf::ITEM_PACKED_SIZE) + ItemField(other, kf::ITEM_PACKED_SIZE));
}

}  // namespace
}  // namespace kbt
