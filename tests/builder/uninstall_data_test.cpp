// The UninstallData the builder writes for kestra-uninstall.exe: read back
// with the uninstaller's own log reader, as it will find it in a log.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/uninstall_log_reader.h"
#include "fixture.h"
#include "package/package_load.h"

namespace kbt {
namespace {

// Builds packages from TOML texts in temporary folders and compares what the uninstaller would be
// told with literal lists. The usual path is BuildPackage, then ReadSetup, which gives one block
// of uninstall data per language, then ReadBack, which turns a block into one Removal per chunk.
// The texts of a chunk's entries are run together while heads has one item per entry, so a
// registry entry takes two texts but one head. Other checks skip the setup file and look at
// kb::RemovalOfValue or at the package that kb::LoadPackage returns, with its warnings and
// registry entries.
struct Removal {
    uint16_t kind;
    std::vector<std::string> texts;           // every counted text of each entry, in order
    std::vector<std::vector<uint8_t>> heads;  // the bytes before an entry's first text
};

// A log around the data: an empty UninstallFiles chunk, the data, the EndMarker.
std::vector<Removal> ReadBack(const std::vector<uint8_t>& data) {
    // The reader takes whole logs, so the data is wrapped to look like one before it is checked
    // and walked.
    std::vector<uint8_t> area = {0x35, 0x12, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
    area.insert(area.end(), data.begin(), data.end());
    area.insert(area.end(), {0x7F, 0x7F, 2, 0, 0, 0, 0, 0});
    uint32_t count = 0;
    // EXPECT and not ASSERT, because gtest's ASSERT macros need a function returning void. The
    // walk goes on after a failure.
    EXPECT_EQ(CheckUninstallLogs(area.data(), area.data() + area.size(), &count), LOGS_SOUND);
    UninstallLogView log;
    std::vector<Removal> out;
    // An unreadable log gives an empty list, which is why callers assert the number of chunks
    // before they index into it.
    if (!GetUninstallLog(area.data(), area.data() + area.size(), 0, &log)) return out;
    const uint8_t* at = log.data;
    DataChunkView chunk;
    while (at < log.dataEnd && NextDataChunk(&at, log.dataEnd, &chunk)) {
        Removal& r = out.emplace_back();
        r.kind = chunk.kind;
        // The entries start four bytes into the payload.
        const uint8_t* p = chunk.payload + 4;
        const uint8_t* entry;
        uint32_t size;
        while (NextDataEntry(&p, chunk.payload + chunk.size, &entry, &size)) {
            const uint8_t* e = entry;
            // Registry entries open with root, action and depth, one byte each; replaced texts
            // open with the text's number in two bytes; INI entries have one byte. Package entries
            // start with their first text at once. A wrong length here would shift all texts of
            // the entry.
            size_t head = chunk.kind == kf::CHUNK_UNINSTALL_REGISTRY ? 3
                          : chunk.kind == kf::CHUNK_UNINSTALL_INI    ? 1
                          : chunk.kind == kf::CHUNK_UNINSTALL_TEXTS  ? 2
                                                                     : 0;
            r.heads.emplace_back(e, e + head);
            e += head;
            LogText t;
            while (e < entry + size && TakeCountedText(&e, entry + size, &t)) r.texts.emplace_back(t.text, t.length);
        }
    }
    return out;
}

TEST(UninstallData, ListsWhatTheUninstallerRemoves) {
    TempDir dir;
    dir.WriteBytes("u.exe", StubImage(3000));
    dir.Write("a.txt", "a");
    dir.WriteBytes("own.bin", {0x99, 0x12, 0, 0, 1, 0, 0, 0, 7});  // a chunk of the author's
    // The raw string hands both backslashes of a pair to the TOML parser, which makes one of them.
    // In the expected values below it is the C++ compiler that does so.
    fs::path setup = BuildPackage(dir, R"(
[package]
name = "Acme App"
remember_registry = { root = "HKLM", key = "Software\\Acme\\App", value = "Folder" }
remember_ini = { file = "acme.ini", section = "Setup", key = "Folder" }
[uninstaller]
image = "u.exe"
name = "bin\\remove.exe"
[languages.en]
[languages.de]
uninstall_name = "Acme DE"
uninstall_data = "own.bin"
[[file]]
source = "a.txt"
)");
    ParsedSetup parsed = ReadSetup(setup);
    // One block per language in the order of the description: 0 is English, 1 is German.
    ASSERT_EQ(parsed.uninstallData.size(), 2u);

    std::vector<Removal> en = ReadBack(parsed.uninstallData[0]);
    ASSERT_EQ(en.size(), 3u);  // package, registry, INI: English texts are the program's own
    EXPECT_EQ(en[0].kind, kf::CHUNK_UNINSTALL_PACKAGE);
    // The package's name, then the uninstaller's path as [uninstaller] gives it.
    EXPECT_EQ(en[0].texts, (std::vector<std::string>{"Acme App", "bin\\remove.exe"}));
    EXPECT_EQ(en[1].kind, kf::CHUNK_UNINSTALL_REGISTRY);
    // Two texts per entry, key and value name. The name is empty for the Uninstall key because
    // that key goes as a whole.
    EXPECT_EQ(en[1].texts,
              (std::vector<std::string>{"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Acme App", "",
                                        "Software\\Acme\\App", "Folder"}));
    // the whole Uninstall key; the remembered value and its empty keys up to Acme, never Software
    EXPECT_EQ(en[1].heads, (std::vector<std::vector<uint8_t>>{{2, kf::UNREG_TREE, 0}, {2, kf::UNREG_VALUE, 1}}));
    EXPECT_EQ(en[2].kind, kf::CHUNK_UNINSTALL_INI);
    EXPECT_EQ(en[2].texts, (std::vector<std::string>{"acme.ini", "Setup", "Folder"}));

    // an image of the author's own with uninstall_data: those bytes alone
    EXPECT_EQ(parsed.uninstallData[1], (std::vector<uint8_t>{0x99, 0x12, 0, 0, 1, 0, 0, 0, 7}));
}

TEST(UninstallData, TranslatesTheUninstallersTexts) {
    TempDir dir;
    dir.WriteBytes("u.exe", StubImage(3000));
    fs::path setup = BuildPackage(dir, "[package]\nname = \"P\"\n[uninstaller]\nimage = \"u.exe\"\n[languages.de]\n");
    // German is the one language here, so its data is block 0.
    std::vector<Removal> de = ReadBack(ReadSetup(setup).uninstallData.at(0));
    ASSERT_GE(de.size(), 2u);
    EXPECT_EQ(de[1].kind, kf::CHUNK_UNINSTALL_TEXTS);
    // A language other than English needs the full set. Each entry holds one text, so the texts
    // can be indexed by their number.
    ASSERT_EQ(de[1].texts.size(), size_t(kf::UNINSTALL_TEXT_COUNT));
    EXPECT_EQ(de[1].texts[kf::UNTEXT_CAPTION], "%s deinstallieren");
    // The literal is split because the c of "chten" is a hex digit and would be read as part of
    // the \xF6 escape. F6 is the single byte for o with umlaut in Windows-1252; UTF-8 would have
    // two bytes there.
    EXPECT_EQ(de[1].texts[kf::UNTEXT_CONFIRM].find("M\xF6"
                                                   "chten"),
              0u);  // in the language's code page
}

// What the uninstaller may take away of a key a value was written into:
// the key and its parents while empty, up to the package's own key.
TEST(UninstallData, AValuesKeysGoUpToThePackagesOwnKey) {
    constexpr uint32_t HKCR = 0, HKCU = 1, HKLM = 2, HKU = 3;
    struct Case {
        uint32_t root;
        const char* key;
        // depth counts the parents above the key that may go too once they are empty.
        // Acme.Document\shell\open\command has 3, so all four keys may go; the Run key has 2, so
        // CurrentVersion and Windows may go but Microsoft stays. UNREG_VALUE_ONLY leaves even the
        // key itself.
        uint8_t action, depth;
    } cases[] = {
        {HKCU, "Software\\Acme\\Editor", kf::UNREG_VALUE, 1},  // Editor, Acme; never Software
        {HKLM, "Software\\Acme", kf::UNREG_VALUE, 0},
        {HKCU, "Software", kf::UNREG_VALUE_ONLY, 0},
        {HKCU, "Environment", kf::UNREG_VALUE_ONLY, 0},
        {HKLM, "SOFTWARE\\Microsoft", kf::UNREG_VALUE_ONLY, 0},
        {HKLM, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", kf::UNREG_VALUE, 2},
        {HKLM, "Software\\Wow6432Node\\Acme", kf::UNREG_VALUE, 0},
        {HKLM, "SYSTEM\\CurrentControlSet\\Services\\AcmeService", kf::UNREG_VALUE, 2},
        {HKCR, ".acme", kf::UNREG_VALUE, 0},  // a file type of the package's own
        {HKCR, "Acme.Document\\shell\\open\\command", kf::UNREG_VALUE, 3},
        {HKCR, "CLSID", kf::UNREG_VALUE_ONLY, 0},
        {HKCR, "clsid\\{1234}\\InprocServer32", kf::UNREG_VALUE, 1},  // never CLSID
        {HKCR, "*\\shellex\\ContextMenuHandlers\\Acme", kf::UNREG_VALUE, 2},
        {HKCU, "Software\\Classes", kf::UNREG_VALUE_ONLY, 0},
        {HKCU, "Software\\Classes\\.acme", kf::UNREG_VALUE, 0},
        {HKLM, "Software\\Classes\\TypeLib\\{1234}", kf::UNREG_VALUE, 0},
        {HKU, ".DEFAULT\\Software\\Acme\\App", kf::UNREG_VALUE, 1},
        {HKU, ".DEFAULT\\Software", kf::UNREG_VALUE_ONLY, 0},
        {HKU, "S-1-5-18", kf::UNREG_VALUE_ONLY, 0},
        {7, "Software\\Acme", kf::UNREG_VALUE, 0},  // another index is HKCU
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        kb::RegistryRemoval r = kb::RemovalOfValue(c.root, c.key, "V");
        // Root 7 is expected to come back as 1, the index of HKCU.
        EXPECT_EQ(r.root, c.root > 3 ? HKCU : c.root);
        EXPECT_EQ(r.action, c.action);
        EXPECT_EQ(r.depth, c.depth);
        // The key keeps its spelling, although well-known keys are recognised in any case: "clsid"
        // is protected just like CLSID, yet comes back in lower case.
        EXPECT_EQ(r.key, c.key);
        EXPECT_EQ(r.value, "V");
    }
}

// The inverse of every [[registry]] and [[ini]] entry, read back with the
// uninstaller's reader (which also checks every path and action).
TEST(UninstallData, UndoesThePackagesEntries) {
    TempDir dir;
    dir.WriteBytes("u.exe", StubImage(3000));
    dir.Write("a.txt", "[S]\r\n");
    // Each entry stands for one rule of the inversion: the same value written twice, a shared key,
    // a default value, a deleted key with a value written below it, a deleted value, a value
    // inside the Uninstall key, a key with a wildcard character, and INI files in, beside and
    // outside the installation folder.
    const std::string toml = R"(
[package]
name = "P"
[uninstaller]
image = "u.exe"
[[file]]
source = "a.txt"
name = "conf\\app.ini"
[[file]]
source = "a.txt"
name = "kept.ini"
flags = ["keep-at-uninstall"]
[[registry]]
root = "HKCU"
key = "Software\\Acme\\Editor"
name = "Path"
value = "#InstallDir#"
[[registry]]
root = "HKCU"
key = "software\\acme\\editor"
name = "PATH"
value = "again"
[[registry]]
root = "HKCU"
key = "Environment"
name = "ACME_HOME"
value = "#InstallDir#"
[[registry]]
root = "HKCR"
key = ".acme"
value = "Acme.Document"
[[registry]]
root = "HKCU"
key = "Software\\Acme\\Cache"
delete = "key"
[[registry]]
root = "HKCU"
key = "Software\\Acme\\Cache\\Sub"
name = "X"
value = 1
[[registry]]
root = "HKCU"
key = "Software\\Acme\\Old"
name = "Y"
delete = "value"
[[registry]]
root = "HKLM"
key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\P"
name = "Comments"
value = "goes with the key"
[[registry]]
root = "HKCR"
key = "*\\shellex\\ContextMenuHandlers\\Acme"
value = "{1234}"
[[registry]]
root = "HKCU"
key = "Software\\Wh?t"
name = "V"
value = "x"
[[ini]]
file = "conf\\app.ini"
section = "S"
key = "K"
value = "1"
[[ini]]
file = "kept.ini"
section = "S"
key = "K"
value = "1"
[[ini]]
file = "#InstallDir#\\cfg\\x.ini"
section = "S"
key = "K"
value = "1"
[[ini]]
file = "acme.ini"
section = "S"
key = "K"
value = "1"
[[ini]]
file = "#Windows#\\w.ini"
section = "S"
key = "K"
value = "1"
[[ini]]
file = "#AppData#\\Acme\\a.ini"
section = "S"
key = "K"
value = "1"
[[ini]]
file = "C:\\Acme\\c.ini"
section = "S"
key = "K"
value = "1"
)";
    // Loaded separately for its warnings, since BuildPackage hands back just the path of the
    // setup. Both use the same text.
    kb::Package package = kb::LoadPackage(dir.Write("package.toml", toml));
    // Fields count entries from 1, so ini[6] is the #AppData# file. It gets a warning here and has
    // no entry in the INI chunk below.
    auto warning = std::find_if(package.warnings.begin(), package.warnings.end(),
                                [](const kb::Warning& w) { return w.where.field == "ini[6].file"; });
    ASSERT_NE(warning, package.warnings.end());
    EXPECT_NE(warning->reason.find("the key stays after uninstallation"), std::string::npos) << warning->reason;
    // a key the uninstaller's check refuses would make it refuse the whole log: left out, and said
    warning = std::find_if(package.warnings.begin(), package.warnings.end(),
                           [](const kb::Warning& w) { return w.where.field == "registry[10]"; });
    // registry[10] is Software\Wh?t, which is absent from the registry chunk below.
    ASSERT_NE(warning, package.warnings.end());
    EXPECT_NE(warning->reason.find("it stays after uninstallation"), std::string::npos) << warning->reason;

    std::vector<Removal> data = ReadBack(ReadSetup(BuildPackage(dir, toml)).uninstallData.at(0));
    ASSERT_EQ(data.size(), 3u);  // package, registry, INI
    EXPECT_EQ(data[1].kind, kf::CHUNK_UNINSTALL_REGISTRY);
    // The package's entries come in reverse order, the Uninstall key last. Path and PATH are one
    // value to the registry, so one entry remains, in the later spelling. Cache goes as a whole
    // and takes Sub along; Comments goes with the Uninstall key. The value deleted from Old has no
    // inverse and is not listed.
    EXPECT_EQ(data[1].texts,
              (std::vector<std::string>{"*\\shellex\\ContextMenuHandlers\\Acme", "", "Software\\Acme\\Cache", "",
                                        ".acme", "", "Environment", "ACME_HOME", "software\\acme\\editor", "PATH",
                                        "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\P", ""}));
    // One head per pair of texts above, in the same order. An empty name means the default value
    // under UNREG_VALUE, as for .acme, but plays no part under UNREG_TREE, so the action byte is
    // what tells the two apart.
    EXPECT_EQ(data[1].heads, (std::vector<std::vector<uint8_t>>{{0, kf::UNREG_VALUE, 2},
                                                                {1, kf::UNREG_TREE, 0},
                                                                {0, kf::UNREG_VALUE, 0},
                                                                {1, kf::UNREG_VALUE_ONLY, 0},
                                                                {1, kf::UNREG_VALUE, 1},
                                                                {2, kf::UNREG_TREE, 0}}));
    EXPECT_EQ(data[2].kind, kf::CHUNK_UNINSTALL_INI);
    EXPECT_EQ(data[2].texts, (std::vector<std::string>{"C:\\Acme\\c.ini", "S", "K", "w.ini", "S", "K", "acme.ini", "S",
                                                       "K", ".\\cfg\\x.ini", "S", "K", ".\\kept.ini", "S", "K"}));
}

TEST(UninstallData, TheAuthorsTextsReplaceTheBuiltInOnes) {
    TempDir dir;
    dir.WriteBytes("u.exe", StubImage(3000));
    // Texts can be named or numbered, and set for the whole package or for one language. {app} is
    // filled in while building; %s stays for the uninstaller.
    fs::path setup = BuildPackage(dir, R"(
[package]
name = "P"
uninstaller = "u.exe"
uninstall_texts = { done = "{app} is gone." }
[languages.en]
uninstall_texts = { question = "Remove %s now?", 8 = "Cannot read." }
[languages.de]
)");
    ParsedSetup parsed = ReadSetup(setup);
    // The short form, uninstaller in [package], must bring in the same image as an [uninstaller]
    // table does.
    ASSERT_EQ(parsed.uninstallerImage, StubImage(3000));
    std::vector<Removal> en = ReadBack(parsed.uninstallData.at(0));
    ASSERT_GE(en.size(), 2u);
    EXPECT_EQ(en[1].kind, kf::CHUNK_UNINSTALL_TEXTS);
    // English keeps the program's own texts but for the replaced ones
    EXPECT_EQ(en[1].texts, (std::vector<std::string>{"Remove %s now?", "P is gone.", "Cannot read."}));
    // Sorted by text number, not by where they were written: question is 1, done is 3, and 8 was
    // given as a number.
    EXPECT_EQ(en[1].heads, (std::vector<std::vector<uint8_t>>{{1, 0}, {3, 0}, {8, 0}}));
    std::vector<Removal> de = ReadBack(parsed.uninstallData.at(1));
    ASSERT_GE(de.size(), 2u);
    ASSERT_EQ(de[1].texts.size(), size_t(kf::UNINSTALL_TEXT_COUNT));
    EXPECT_EQ(de[1].texts[kf::UNTEXT_DONE], "P is gone.");  // [package] gives every language's default
    // A text nobody replaced keeps its built-in translation.
    EXPECT_EQ(de[1].texts[kf::UNTEXT_CAPTION], "%s deinstallieren");
}

// The Uninstall key's values for the list of installed programs: registry
// entries of each registering language, ahead of the author's own.
TEST(UninstallData, TheListOfInstalledProgramsShowsThePackage) {
    struct Case {
        const char* title;
        std::string package;  // [package] keys
        std::vector<std::string> values;
    };
    const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    // Prefixes in the form the list lambda below produces: root, key, name, data and flags with
    // bars between. 2 is HKLM.
    const std::string en = "2|" + key + "Acme App|", de = "2|" + key + "Acme DE|";
    // Flags of 2 mark the numeric values, 0 the texts. In the second case version, publisher and
    // url are not given, so their values are left out instead of written empty, and the icon falls
    // to bin\app.exe because readme.txt, though first, is no program.
    const Case cases[] = {
        {"everything given",
         "version = \"2.1\"\npublisher = \"Acme\"\nurl = \"https://acme.example/#top\"\nicon = \"readme.txt\"\n",
         {en + "DisplayVersion|2.1|0", en + "Publisher|Acme|0", en + "DisplayIcon|#InstallDir#\\readme.txt|0",
          en + "InstallLocation|#InstallDir#|0", en + "EstimatedSize|8|2",
          en + "URLInfoAbout|https://acme.example/#top|0", en + "NoModify|1|2", en + "NoRepair|1|2",
          en + "QuietUninstallString|\"#InstallDir#\\bin\\u.exe\" /S|0", "1|Software\\Acme|X|y|0"}},
        {"the first program's icon, nothing else given",
         "",
         {en + "DisplayIcon|#InstallDir#\\bin\\app.exe|0", en + "InstallLocation|#InstallDir#|0",
          en + "EstimatedSize|8|2", en + "NoModify|1|2", en + "NoRepair|1|2",
          en + "QuietUninstallString|\"#InstallDir#\\bin\\u.exe\" /S|0", "1|Software\\Acme|X|y|0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        dir.Write("a.txt", "alpha");
        dir.WriteBytes("app.exe", NoiseBytes(5000, 1));
        // The description names the installed uninstaller but gives no image, so the image comes
        // in as LoadPackage's second argument.
        fs::path uninstaller = dir.WriteBytes("kestra-uninstall.exe", StubImage(3000));
        // c.package must follow the name directly, since its keys would belong to another table
        // after the next header. English says nothing about flags and still registers; French
        // switches that off with an empty list.
        kb::Package package =
            kb::LoadPackage(dir.Write("package.toml", "[package]\nname = \"Acme App\"\n" + c.package + R"(
[uninstaller]
name = "bin\\u.exe"
[languages.en]
[languages.de]
uninstall_name = "Acme DE"
flags = ["register-uninstall"]
[languages.fr]
flags = []
[[file]]
source = "a.txt"
name = "readme.txt"
[[file]]
source = "app.exe"
name = "bin\\app.exe"
[[registry]]
root = "HKCU"
key = "Software\\Acme"
name = "X"
value = "y"
)"),
                            uninstaller);
        auto list = [](const kb::LanguageDef& l) {
            std::vector<std::string> out;
            for (const kb::RegistryEntryDef& e : l.registry)
                out.push_back(std::to_string(e.root) + "|" + e.key + "|" + e.name + "|" + e.data + "|" +
                              std::to_string(e.flags));
            return out;
        };
        // Asserted first, because the three lists below are taken by index.
        ASSERT_EQ(package.languages.size(), 3u);
        // The order counts as well: the author's own entry has to come last.
        EXPECT_EQ(list(package.languages[0]), c.values);
        // each language's own key; none for a language that does not register
        std::vector<std::string> german = list(package.languages[1]);
        ASSERT_FALSE(german.empty());
        // rfind with position 0 can match just at the start, so this tests the prefix: German
        // registers under its uninstall_name, not under the package's name.
        EXPECT_EQ(german[0].rfind(de, 0), 0u) << german[0];
        // The author's entry remains, as it does not depend on registering.
        EXPECT_EQ(list(package.languages[2]), (std::vector<std::string>{"1|Software\\Acme|X|y|0"}));
    }
}

}  // namespace
}  // namespace kbt
