// The UninstallData the builder writes for kestra-uninstall.exe: read back
// with the uninstaller's own log reader, as it will find it in a log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/uninstall_log_reader.h"
#include "fixture.h"

namespace kbt {
namespace {

struct Removal {
    uint16_t kind;
    std::vector<std::string> texts;           // every counted text of each entry, in order
    std::vector<std::vector<uint8_t>> heads;  // the bytes before an entry's first text
};

// A log around the data: an empty UninstallFiles chunk, the data, the EndMarker.
std::vector<Removal> ReadBack(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> area = {0x35, 0x12, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
    area.insert(area.end(), data.begin(), data.end());
    area.insert(area.end(), {0x7F, 0x7F, 2, 0, 0, 0, 0, 0});
    uint32_t count = 0;
    EXPECT_EQ(CheckUninstallLogs(area.data(), area.data() + area.size(), &count), LOGS_SOUND);
    UninstallLogView log;
    std::vector<Removal> out;
    if (!GetUninstallLog(area.data(), area.data() + area.size(), 0, &log)) return out;
    const uint8_t* at = log.data;
    DataChunkView chunk;
    while (at < log.dataEnd && NextDataChunk(&at, log.dataEnd, &chunk)) {
        Removal& r = out.emplace_back();
        r.kind = chunk.kind;
        const uint8_t* p = chunk.payload + 4;
        const uint8_t* entry;
        uint32_t size;
        while (NextDataEntry(&p, chunk.payload + chunk.size, &entry, &size)) {
            const uint8_t* e = entry;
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
    ASSERT_EQ(parsed.uninstallData.size(), 2u);

    std::vector<Removal> en = ReadBack(parsed.uninstallData[0]);
    ASSERT_EQ(en.size(), 3u);  // package, registry, INI: English texts are the program's own
    EXPECT_EQ(en[0].kind, kf::CHUNK_UNINSTALL_PACKAGE);
    EXPECT_EQ(en[0].texts, (std::vector<std::string>{"Acme App", "bin\\remove.exe"}));
    EXPECT_EQ(en[1].kind, kf::CHUNK_UNINSTALL_REGISTRY);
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
    std::vector<Removal> de = ReadBack(ReadSetup(setup).uninstallData.at(0));
    ASSERT_GE(de.size(), 2u);
    EXPECT_EQ(de[1].kind, kf::CHUNK_UNINSTALL_TEXTS);
    ASSERT_EQ(de[1].texts.size(), size_t(kf::UNINSTALL_TEXT_COUNT));
    EXPECT_EQ(de[1].texts[kf::UNTEXT_CAPTION], "%s deinstallieren");
    EXPECT_EQ(de[1].texts[kf::UNTEXT_CONFIRM].find("M\xF6"
                                                   "chten"),
              0u);  // in the language's code page
}

}  // namespace
}  // namespace kbt
