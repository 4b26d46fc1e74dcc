// [[ini]], [[registry]] and [[text_edit]]: descriptions built into the
// scrambled lists and read back with the setup program's own entry reader;
// the mistakes a description can make in them; and the folder variables
// of every text of a description, checked by name.
#include <gtest/gtest.h>

#include <sstream>

#include "base/error.h"
#include "fixture.h"
#include "readback/readback.h"
#include "package/package.h"
#include "setupdata/entry_lists.h"

namespace kbt {
namespace {

// Builds small packages in a temporary folder and checks how their INI, registry and text edit
// entries come out. One description serves the round trip: it is built, the setup file is parsed,
// and its lists are unscrambled and walked until they match strings written by hand. The same
// description then goes through the inspection, once whole and once with a list cut short. Tables
// of faulty descriptions expect a build error with a given line, field and reason, and further
// tables hold descriptions that must build or must load with a warning.
constexpr char PACKAGE[] = R"(
[[language]]
id = "en"
[[language]]
id = "de"

[[file]]
source = "a.txt"
name = "app.ini"

[[ini]]
file = "app.ini"
section = "Paths"
key = "Home"
value = "#InstallDir#"
only_if_absent = true

[[ini]]
file = "#Windows#\\win.ini"
section = "S"
key = "K"
value = ""
languages = ["de"]

[[registry]]
root = "HKLM"
key = "Software\\App"
name = "Größe"
value = 4294967295
only_if_absent = true

[[registry]]
root = "HKEY_USERS"
key = "Software\\App"
value = "-12"
type = "number"

[[registry]]
root = "hkcr"
key = ".app"
value = 7
type = "text"

[[registry]]
root = "HKCU"
key = "Software\\App"
name = "Old"
delete = "value"

[[registry]]
root = "HKCU"
key = "Software\\App\\Cache"
delete = "key"

[[text_edit]]
file = "#InstallDir#\\readme.txt"
text = "Ärger\r\n"
after = "[Paths]\r\n"

[[text_edit]]
file = "app.ini"
text = "; #Date#"
append = true

[[text_edit]]
file = "app.ini"
text = "x"
append = true
line_break = false

[[text_edit]]
file = "app.ini"
text = "y"
at = 12
)";

// The entries of one list, each as its fields joined by '|' (texts, then
// the head's numbers), read as the setup program reads them.
std::vector<std::string> Entries(const ParsedSetup& setup, size_t language, uint16_t kind) {
    // The distance from the INI chunk kind is the index into a language's lists, 0 for the INI
    // entries themselves. So kind must be one of the three entry kinds; another number would pick
    // the wrong slot or none.
    const std::optional<std::vector<uint8_t>>& stored = setup.entries.at(language)[kind - kf::CHUNK_INI_ENTRIES];
    // A language without this list holds an empty optional. The marker text makes the caller's
    // comparison fail with a readable difference instead of dereferencing nothing.
    if (!stored) return {"(no list)"};
    std::vector<uint8_t> list = *stored;
    // Scrambling undoes itself, so the same call hides a list and reveals it. It works in place,
    // which is why it gets a copy: the parsed setup keeps the stored bytes for later checks. The
    // kind must be the one the list was stored under.
    ScrambleEntries(list.data(), static_cast<uint32_t>(list.size()), kind);
    EntryList cursor;
    EXPECT_TRUE(OpenEntryList(list.data(), static_cast<uint32_t>(list.size()), &cursor));
    const uint32_t count = cursor.left;
    std::vector<std::string> out;
    Entry e;
    while (NextEntryOf(kind, &cursor, &e)) {
        std::string s;
        // An INI entry has file, section, key and value, a registry entry key, name and value, a
        // text edit file and text. A bar closes each text, so an empty one shows as two bars in a
        // row.
        int texts = kind == kf::CHUNK_INI_ENTRIES ? 4 : kind == kf::CHUNK_REGISTRY_ENTRIES ? 3 : 2;
        for (int t = 0; t < texts; ++t) s += std::string(e.text[t]) + "|";
        if (kind == kf::CHUNK_INI_ENTRIES) s += std::to_string(e.head[0]);
        // A registry entry adds its root as 32 bits and one byte of flags. In the expected strings
        // HKCR is 0, HKCU 1, HKLM 2 and HKEY_USERS 3; the flags add up from 1 for only_if_absent,
        // 2 for a number and 4 for a deletion. So "2|3" is an HKLM number written only if absent.
        if (kind == kf::CHUNK_REGISTRY_ENTRIES)
            s += std::to_string(kf::LoadU32(e.head)) + "|" + std::to_string(e.head[kf::REGISTRY_FLAGS]);
        // The position is read back as signed, since -1 stands for an edit without a fixed
        // position. The flags are 8 for append plus 16 for the line break: append = true alone
        // gives 24, and line_break = false leaves 8. The pattern is taken by its length, not up to
        // a zero byte.
        if (kind == kf::CHUNK_TEXT_EDITS)
            s += std::to_string(static_cast<int32_t>(kf::LoadU32(e.head))) + "|" +
                 std::to_string(e.head[kf::EDIT_FLAGS]) + "|" +
                 std::string(reinterpret_cast<const char*>(e.pattern), e.patternLength);
        out.push_back(s);
    }
    // Fewer entries than announced means that the walk stopped early. With the next check this
    // shows that the entries fill the list exactly.
    EXPECT_EQ(out.size(), count);
    EXPECT_EQ(cursor.at, cursor.end) << "bytes behind the last entry";
    return out;
}

TEST(Entries, EachLanguageGetsItsListsScrambledInItsCodePage) {
    TempDir dir;
    dir.Write("a.txt", "[Paths]\r\n");
    ParsedSetup setup = ReadSetup(BuildPackage(dir, PACKAGE));
    ASSERT_EQ(setup.languages.size(), 2u);
    const std::vector<std::string> ini = {"app.ini|Paths|Home|#InstallDir#|1"};
    // The literal is split after \xDF because a hex escape takes in all hex digits behind it, and
    // the e of the name is one. Numbers are stored as text, so the 7 of type text differs from a
    // number by its flag alone. Both deletions carry flag 4; the one with an empty name removes
    // the whole key.
    const std::vector<std::string> registry = {
        "Software\\App|Gr\xF6\xDF"
        "e|4294967295|2|3",
        "Software\\App||-12|3|2", ".app||7|0|0", "Software\\App|Old||1|4", "Software\\App\\Cache|||1|4"};
    const std::vector<std::string> edits = {"#InstallDir#\\readme.txt|\xC4rger\r\n|-1|0|[Paths]\r\n",
                                            "app.ini|; #Date#|-1|24|", "app.ini|x|-1|8|", "app.ini|y|12|0|"};
    EXPECT_EQ(Entries(setup, 0, kf::CHUNK_INI_ENTRIES), ini);
    EXPECT_EQ(Entries(setup, 1, kf::CHUNK_INI_ENTRIES),
              (std::vector<std::string>{ini[0], "#Windows#\\win.ini|S|K||0"}));
    for (size_t l : {0u, 1u}) {
        EXPECT_EQ(Entries(setup, l, kf::CHUNK_REGISTRY_ENTRIES), registry) << l;
        EXPECT_EQ(Entries(setup, l, kf::CHUNK_TEXT_EDITS), edits) << l;
    }
    // stored scrambled: the plain count of 1 would start the INI list with 01 00
    const std::vector<uint8_t>& stored = *setup.entries[0][0];
    // Language 0 has one INI entry, so the plain list begins with the bytes 1 and 0. The key goes
    // up by one from the first byte to the second. Looking at the raw bytes catches a list that
    // writer and reader both left plain, which the string comparisons above would not notice.
    EXPECT_EQ(stored[0], 1 ^ kf::SCRAMBLE_INI);
    EXPECT_EQ(stored[1], 0 ^ (kf::SCRAMBLE_INI + 1));
}

TEST(Entries, APackageWithoutEntriesHasNoLists) {
    TempDir dir;
    dir.Write("a.txt", "a");
    ParsedSetup setup = ReadSetup(BuildPackage(dir, "[[file]]\nsource = \"a.txt\"\n"));
    // A description without [[language]] tables still gets one language. Its lists must be absent,
    // which is not the same as present with no entries.
    ASSERT_EQ(setup.entries.size(), 1u);
    for (const auto& list : setup.entries[0]) EXPECT_FALSE(list);
}

TEST(Entries, InspectShowsTheListsPlain) {
    TempDir dir;
    dir.Write("a.txt", "[Paths]\r\n");
    fs::path setup = BuildPackage(dir, PACKAGE);
    kb::Inspection inspection = kb::InspectSetup(setup, true);
    EXPECT_TRUE(inspection.problems.empty()) << inspection.problems.front();
    std::ostringstream json, text;
    kb::PrintInspection(inspection, true, json);
    kb::PrintInspection(inspection, false, text);
    // HKEY_USERS from the description appears under its short name HKU. Größe and Ärger must come
    // back in UTF-8 although the lists store them in code page 1252, and line ends appear as JSON
    // escapes.
    for (const char* expected : {"\"ini\": [", "\"section\": \"Paths\"", "\"root\": \"HKU\"", "\"name\": \"Größe\"",
                                 "\"after\": \"[Paths]\\r\\n\"", "\"at\": 12", "\"text\": \"Ärger\\r\\n\""})
        EXPECT_NE(json.str().find(expected), std::string::npos) << expected;
    for (const char* expected : {"registry:", "key: Software\\App\\Cache", "value: #InstallDir#",
                                 "textEdits:", "flags: only-if-absent, number", "flags: append, line-break"})
        EXPECT_NE(text.str().find(expected), std::string::npos) << expected;

    // A list cut short inside its last entry is named; the chunk is put back
    // stored (not packed), which the loader takes as well.
    ParsedSetup parsed = ReadSetup(setup);
    std::vector<uint8_t> list = *parsed.entries[0][kf::CHUNK_REGISTRY_ENTRIES - kf::CHUNK_INI_ENTRIES];
    ScrambleEntries(list.data(), static_cast<uint32_t>(list.size()), kf::CHUNK_REGISTRY_ENTRIES);
    // Three bytes go from the end while the count at the front stays at 5, so the list promises
    // more than it holds. The cut is made on the plain bytes, which are then scrambled again so
    // that a reader can undo the scrambling as usual.
    list.resize(list.size() - 3);
    ScrambleEntries(list.data(), static_cast<uint32_t>(list.size()), kf::CHUNK_REGISTRY_ENTRIES);
    std::vector<uint8_t> bytes = ReadFile(setup);
    // Chunks follow the marker one after another, each with a head of 8 bytes: the kind in the
    // first two, the size of the body in the last four. A body of 100 bytes puts the next chunk
    // 108 further on. The search stops at the first registry list, and relies on PACKAGE having
    // one.
    size_t at = parsed.marker + kf::MARKER_SIZE;
    while (kf::LoadU16(&bytes[at]) != kf::CHUNK_REGISTRY_ENTRIES) at += 8 + kf::LoadU32(&bytes[at + 4]);
    // The new head starts as zeros, and bytes 2 and 3 stay that way. The size must be that of the
    // shortened list, or the next chunk would be looked for at the wrong place.
    std::vector<uint8_t> chunk(8);
    kf::StoreU16(chunk.data(), kf::CHUNK_REGISTRY_ENTRIES);
    kf::StoreU32(chunk.data() + 4, static_cast<uint32_t>(list.size()));
    chunk.insert(chunk.end(), list.begin(), list.end());
    bytes.erase(bytes.begin() + at, bytes.begin() + at + 8 + kf::LoadU32(&bytes[at + 4]));
    bytes.insert(bytes.begin() + at, chunk.begin(), chunk.end());
    fs::path damaged = dir.WriteBytes("damaged.exe", bytes);
    kb::Inspection cut = kb::InspectSetup(damaged, false);
    // The four whole entries before the cut must raise no problem of their own. The message counts
    // entries from 0, so entry 4 of 5 is the last one.
    ASSERT_EQ(cut.problems.size(), 1u);
    EXPECT_EQ(cut.problems[0],
              "language 0 RegistryEntries: entry 4 of 5 runs past the end of the list; the setup program stops there");
}

// One mistake and the error it must cause. The line counts from 1 within toml and is compared
// exactly; field and reason need only occur somewhere in the error's texts, so a row gives just
// the telling part.
struct Bad {
    const char* title;
    std::string toml;
    int line;
    const char* field;
    const char* reason;
};

std::vector<Bad> BadEntries() {
    // One byte more than the longest pattern allowed, which makes the 16386 bytes that the
    // matching row expects in the reason.
    std::string longPattern(kf::PATTERN_MAX + 1, 'p');
    return {
        {"registry without root", "[[registry]]\nkey = \"K\"\nvalue = 1\n", 1, "registry[1]", "needs a root"},
        {"unknown root", "[[registry]]\nroot = \"HKXX\"\nkey = \"K\"\nvalue = 1\n", 2, "registry[1].root",
         "unknown value \"HKXX\""},
        {"registry without value", "[[registry]]\nroot = \"HKCU\"\nkey = \"K\"\n", 1, "registry[1]",
         "needs a value, or delete"},
        {"empty key", "[[registry]]\nroot = \"HKCU\"\nkey = \"\"\nvalue = 1\n", 3, "registry[1].key", "key is empty"},
        {"key from the root", "[[registry]]\nroot = \"HKCU\"\nkey = \"\\\\Software\"\nvalue = 1\n", 3,
         "registry[1].key", "without a leading backslash"},
        {"number too large", "[[registry]]\nroot = \"HKCU\"\nkey = \"K\"\nvalue = 4294967296\n", 4, "registry[1].value",
         "holds 32 bits"},
        {"number that is none", "[[registry]]\nroot = \"HKCU\"\nkey = \"K\"\nvalue = \"12abc\"\ntype = \"number\"\n", 4,
         "registry[1].value", "\"12abc\" is not a number"},
        {"value of another kind", "[[registry]]\nroot = \"HKCU\"\nkey = \"K\"\nvalue = 1.5\n", 4, "registry[1].value",
         "expected a text or a number"},
        {"unknown type", "[[registry]]\nroot = \"HKCU\"\nkey = \"K\"\nvalue = 1\ntype = \"binary\"\n", 5,
         "registry[1].type", "unknown value \"binary\""},
        {"delete a value without its name", "[[registry]]\nroot = \"HKCU\"\nkey = \"K\"\ndelete = \"value\"\n", 4,
         "registry[1].delete", "needs the value's name"},
        {"delete a key named with a value",
         "[[registry]]\nroot = \"HKCU\"\nkey = \"K\"\nname = \"V\"\ndelete = \"key\"\n", 4, "registry[1].name",
         "removes the whole key"},
        {"delete and write",
         "[[registry]]\nroot = \"HKCU\"\nkey = \"K\"\nname = \"V\"\ndelete = \"value\"\nvalue = 1\n", 6,
         "registry[1].value", "leave out value"},
        {"variable in a key", "[[registry]]\nroot = \"HKCU\"\nkey = \"Software\\\\#InstallDir#\"\nvalue = 1\n", 3,
         "registry[1].key", "\"#InstallDir#\" are not expanded"},
        {"misspelt variable in a value", "[[registry]]\nroot = \"HKCU\"\nkey = \"K\"\nvalue = \"#InstalDir#\\\\bin\"\n",
         4, "registry[1].value", "unknown folder variable \"#InstalDir#\" (did you mean \"#InstallDir#\"?)"},
        {"ini without section", "[[ini]]\nfile = \"a.ini\"\nkey = \"K\"\nvalue = \"v\"\n", 1, "ini[1]",
         "needs section"},
        {"ini without file", "[[ini]]\nsection = \"S\"\nkey = \"K\"\nvalue = \"v\"\n", 1, "ini[1]", "needs file"},
        {"ini file path too long",
         "[[ini]]\nfile = \"" + std::string(300, 'f') +
             "\"\nsection = \"S\"\nkey = \"K\"\n"
             "value = \"v\"\n",
         2, "ini[1].file", "too long (at most 259)"},
        {"misspelt variable in an ini file",
         "[[ini]]\nfile = \"#Windoes#\\\\a.ini\"\nsection = \"S\"\nkey = \"K\"\nvalue = \"v\"\n", 2, "ini[1].file",
         "did you mean \"#Windows#\""},
        {"ini of an unknown language",
         "[[ini]]\nfile = \"a.ini\"\nsection = \"S\"\nkey = \"K\"\nvalue = \"v\"\nlanguages = [\"fr\"]\n", 6,
         "ini[1].languages", "unknown language \"fr\""},
        {"text edit writing nowhere", "[[text_edit]]\nfile = \"a.txt\"\ntext = \"t\"\n", 1, "text_edit[1]",
         "give one of them"},
        {"text edit writing twice", "[[text_edit]]\nfile = \"a.txt\"\ntext = \"t\"\nat = 3\nappend = true\n", 1,
         "text_edit[1]", "only one of them"},
        {"empty text", "[[text_edit]]\nfile = \"a.txt\"\ntext = \"\"\nappend = true\n", 3, "text_edit[1].text",
         "text is empty"},
        {"empty pattern", "[[text_edit]]\nfile = \"a.txt\"\ntext = \"t\"\nafter = \"\"\n", 4, "text_edit[1].after",
         "the pattern is empty"},
        {"pattern longer than the search window",
         "[[text_edit]]\nfile = \"a.txt\"\ntext = \"t\"\n\nafter = \"" + longPattern + "\"\n", 5, "text_edit[1].after",
         "a pattern of 16386 bytes is longer than the setup program's search can find"},
        {"negative position", "[[text_edit]]\nfile = \"a.txt\"\ntext = \"t\"\nat = -1\n", 4, "text_edit[1].at",
         "out of range"},
        {"line break without append", "[[text_edit]]\nfile = \"a.txt\"\ntext = \"t\"\nat = 1\nline_break = true\n", 5,
         "text_edit[1].line_break", "goes with append"},
        {"append = false", "[[text_edit]]\nfile = \"a.txt\"\ntext = \"t\"\nappend = false\n", 4, "text_edit[1].append",
         "writes nowhere"},
        {"unknown entry key", "[[text_edit]]\nfile = \"a.txt\"\ntext = \"t\"\nat = 1\nwhere = 2\n", 5,
         "text_edit[1].where", "unknown key"},
        {"entries as a table", "[ini]\nfile = \"a\"\n", 1, "ini", "expected an array"},
    };
}

// Folder variables wherever a description writes one.
std::vector<Bad> BadVariables() {
    // Some rows misspell a variable and expect the nearest known name as a suggestion; others use
    // a known one at a place that does not expand it, such as an icon. What stands between two
    // signs counts as a name: app##.exe has an empty one, and #Sourcedir\x# is looked up with the
    // backslash in it.
    return {
        {"install folder", "[package]\ninstall_dir = \"#ProgramFiles#\\\\App\"\n", 2, "package.install_dir",
         "unknown folder variable \"#ProgramFiles#\" (did you mean \"#Program Files#\"?)"},
        {"parent with more", "[package]\ninstall_dir = \"#parent#\\\\App\"\n", 2, "package.install_dir",
         "\"#parent#\""},
        {"no near name", "[languages.en]\ninstall_dir = \"#Somewhere#\"\n", 2, "languages.en.install_dir",
         "the variables are #Windows#, #System#"},
        {"two signs", "[package]\nrequired_file = \"app##.exe\"\n", 2, "package.required_file",
         "\"##\" names no variable"},
        {"custom folder", "[[file]]\nsource = \"a.txt\"\ntarget = \"custom\"\nfolder = \"#AppDta#\\\\App\"\n", 4,
         "file[1].folder", "did you mean \"#AppData#\""},
        {"menu arguments",
         "[[file]]\nsource = \"a.txt\"\nmenu = { name = \"A\", arguments = \"/d #Sourcedir\\\\x#\" }\n", 3,
         "file[1].menu.arguments", "unknown folder variable"},
        {"desktop arguments", "[[file]]\nsource = \"a.txt\"\ndesktop = { name = \"A\", arguments = \"#Temp#\" }\n", 3,
         "file[1].desktop.arguments", "did you mean \"#TempDir#\""},
        {"run arguments", "[[file]]\nsource = \"a.txt\"\nrun = { when = \"launch\", arguments = \"#Dat#\" }\n", 3,
         "file[1].run.arguments", "did you mean \"#Date#\""},
        {"menu folder", "[[file]]\nsource = \"a.txt\"\nmenu = { name = \"A\", folders = [\"#StartMenu#\\\\App\"] }\n",
         3, "file[1].menu.folders", "a shortcut folder starts with \"#Start Menu#\""},
        {"menu folder under startup",
         "[[file]]\nsource = \"a.txt\"\nmenu = { name = \"A\", folders = [\"#Startup#\\\\App\"] }\n", 3,
         "file[1].menu.folders", "\"#Startup#\" takes no subfolder"},
        {"variable in a shortcut subfolder",
         "[[file]]\nsource = \"a.txt\"\nmenu = { name = \"A\", folders = [\"#Start Menu#\\\\#AppData#\"] }\n", 3,
         "file[1].menu.folders", "not expanded in a shortcut's subfolder"},
        {"icon", "[[file]]\nsource = \"a.txt\"\nmenu = { name = \"A\", icon = \"#InstallDir#\\\\a.ico\" }\n", 3,
         "file[1].menu.icon", "not expanded"},
        {"remembered INI file",
         "[package]\nremember_ini = { file = \"#InstallDir#\\\\a.ini\", section = \"S\", key = \"K\" }\n", 2,
         "remember_ini", "not expanded"},
        {"link in a text",
         "[languages.en]\ntexts.finish.2 = \"See <link=#InstalDir#\\\\readme.txt>the notes</link>\"\n", 2,
         "texts.finish.2", "did you mean \"#InstallDir#\""},
        {"text edit text", "[[text_edit]]\nfile = \"a.txt\"\ntext = \"#UserNam#\"\nappend = true\n", 3,
         "text_edit[1].text", "did you mean \"#UserName#\""},
    };
}

TEST(Entries, MistakesNameTheirLine) {
    for (const std::vector<Bad>& table : {BadEntries(), BadVariables()}) {
        for (const Bad& c : table) {
            SCOPED_TRACE(c.title);
            TempDir dir;
            dir.Write("a.txt", "alpha");
            try {
                BuildPackage(dir, c.toml);
                // Reached when the build accepts the mistake. This kind of failure does not end
                // the test, so the remaining rows still run.
                ADD_FAILURE() << "no error";
            } catch (const kb::BuildError& e) {
                EXPECT_EQ(e.line(), c.line) << e.what();
                EXPECT_NE(e.field().find(c.field), std::string::npos) << e.what();
                EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
            }
        }
    }
}

TEST(Entries, GoodVariablesBuild) {
    // Close neighbours of the rejected descriptions. #parent# is accepted alone but not with a
    // folder behind it, and #Date# passes as a value of type number although "12abc" does not.
    const char* cases[] = {
        "[package]\ninstall_dir = \"#parent#\"\n",
        "[package]\ninstall_dir = \"#program files#\\\\App\"\n",    // names compare without case
        "[package]\ninstall_dir = \"C:\\\\C# Projects\\\\App\"\n",  // a lone '#' is text
        "[[file]]\nsource = \"a.txt\"\nmenu = { name = \"A\", folders = [\"#Start Menu#\\\\Tools\", \"#startup#\", "
        "\"#QuickLaunch#\", \"#Desktop#\", \"\", \"App\\\\Sub\"] }\n",
        "[[file]]\nsource = \"a.txt\"\nrun = { when = \"launch\", arguments = \"/dir=#SourceDir# /d=#Date#\" }\n",
        "[[registry]]\nroot = \"HKCU\"\nkey = \"K\"\nvalue = \"#Date#\"\ntype = \"number\"\n",
        "[[registry]]\nroot = \"HKCU\"\nkey = \"C# #1\"\nvalue = \"v\"\n",  // not a variable where nothing expands
        "[[text_edit]]\nfile = \"a.txt\"\ntext = \"t\"\nafter = \"#InstallDir#\"\n",  // patterns are bytes
        "[languages.en]\ntexts.finish.2 = \"<link=#InstallDir#\\\\readme.txt>notes</link>\"\n",
    };
    for (const char* toml : cases) {
        TempDir dir;
        dir.Write("a.txt", "alpha");
        EXPECT_NO_THROW(BuildPackage(dir, toml)) << toml;
    }
}

TEST(Entries, AFileThatNamesNoItemAndNoFolderIsWarnedAbout) {
    // The first two files are neither items of the package nor placed in a folder, so each must
    // warn. The third matches the item App.INI, as names compare without case, and the fourth
    // names its folder; both must load silently.
    struct Case {
        const char* toml;
        const char* warning;  // empty: none
    } cases[] = {
        {"[[ini]]\nfile = \"app.ini\"\nsection = \"S\"\nkey = \"K\"\nvalue = \"v\"\n", "in the Windows folder"},
        {"[[text_edit]]\nfile = \"notes.txt\"\ntext = \"t\"\nappend = true\n", "whatever folder is current"},
        {"[[file]]\nsource = \"a.txt\"\nname = \"App.INI\"\n[[ini]]\nfile = \"app.ini\"\nsection = \"S\"\n"
         "key = \"K\"\nvalue = \"v\"\n",
         ""},
        {"[[ini]]\nfile = \"#Windows#\\\\app.ini\"\nsection = \"S\"\nkey = \"K\"\nvalue = \"v\"\n", ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.Write("a.txt", "alpha");
        kb::Package package = kb::LoadPackage(dir.Write("package.toml", c.toml));
        if (!*c.warning) {
            EXPECT_TRUE(package.warnings.empty()) << c.toml << package.warnings.front().reason;
            continue;
        }
        ASSERT_EQ(package.warnings.size(), 1u) << c.toml;
        EXPECT_NE(package.warnings[0].reason.find(c.warning), std::string::npos) << package.warnings[0].reason;
        EXPECT_EQ(package.warnings[0].where.line, 2);
    }
}

}  // namespace
}  // namespace kbt
