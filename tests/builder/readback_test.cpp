// kestra inspect on sound and damaged setup files: it names where a file is
// damaged and never reads outside what it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "base/names.h"
#include "base/setup_file.h"
#include "fixture.h"
#include "readback/readback.h"

namespace kbt {
namespace {

constexpr char PACKAGE[] = R"(
[package]
name = "Inspected"
[[language]]
id = "en"
[[language]]
id = "de"
[[file]]
source = "a.txt"
[[file]]
source = "b.bin"
compression = "bzip2"
)";

struct Built {
    TempDir dir;
    fs::path setup;
    std::vector<uint8_t> bytes;
    ParsedSetup parsed;
    Built() {
        std::string text;
        for (int i = 0; i < 300; ++i) text += "alpha beta gamma " + std::to_string(i) + "\n";
        dir.Write("a.txt", text);
        dir.WriteBytes("b.bin", NoiseBytes(2000, 3));
        setup = BuildPackage(dir, PACKAGE);
        bytes = ReadFile(setup);
        parsed = ReadSetup(setup);
    }
    // Offset of the chunk header of the n-th chunk of a kind.
    size_t ChunkOffset(uint16_t kind, int n = 0) const {
        size_t pos = parsed.marker + 6;
        while (true) {
            uint16_t k = kf::LoadU16(&bytes[pos]);
            if (k == kind && n-- == 0) return pos;
            if (k == kf::CHUNK_END) return pos;
            pos += 8 + kf::LoadU32(&bytes[pos + 4]);
        }
    }
    size_t DataStart() const { return ChunkOffset(kf::CHUNK_END) + 12; }
};

std::string Joined(const std::vector<std::string>& problems) {
    std::string all;
    for (const std::string& p : problems) all += p + "\n";
    return all;
}

TEST(Inspect, ASoundFileShowsItsRecordsAndExitsWithZero) {
    Built b;
    kb::Inspection inspection = kb::InspectSetup(b.setup, true);
    EXPECT_TRUE(inspection.problems.empty()) << Joined(inspection.problems);
    std::ostringstream json, text;
    EXPECT_EQ(kb::PrintInspection(inspection, true, json), 0);
    EXPECT_EQ(kb::PrintInspection(inspection, false, text), 0);
    for (const char* expected : {"\"kind\": \"LanguageRecord\"", "\"name\": \"Deutsch\"", "\"verified\": true",
                                 "\"method\": \"bzip2\"", "\"sound\": true", "\"pages\": [\n"})
        EXPECT_NE(json.str().find(expected), std::string::npos) << expected;
    for (const char* expected : {"kind: ItemList", "name: a.txt", "owner:", "dataSize:"})
        EXPECT_NE(text.str().find(expected), std::string::npos) << expected;
}

// The manifest asks for administrators when the package needs them or
// says so, and runs with the starter's rights otherwise; a per-user package
// installs into the user's programs folder and stays off the machine's list
// of programs.
TEST(Inspect, ShowsThePrivilegesTheManifestAsksFor) {
    struct Case {
        const char* title;
        std::string toml;
        const char* privileges;
        const char* installDir;  // a part of the install folder's text, as JSON writes it
    } cases[] = {
        {"default: Program Files", "[package]\nname = \"P\"\n", "admin (requireAdministrator)", "#Program Files#\\\\P"},
        {"default: the user's folders", "[package]\nname = \"P\"\ninstall_dir = \"#AppData#\\\\P\"\n",
         "user (asInvoker)", "#AppData#\\\\P"},
        {"admin asked for", "[package]\nname = \"P\"\nprivileges = \"admin\"\ninstall_dir = \"#AppData#\\\\P\"\n",
         "admin (requireAdministrator)", "#AppData#"},
        {"user, with an uninstaller",
         "[package]\nname = \"P\"\nprivileges = \"user\"\n[uninstaller]\nimage = \"u.exe\"\n", "user (asInvoker)",
         "#LocalAppData#\\\\Programs\\\\P"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        dir.WriteBytes("u.exe", StubImage(3000));
        fs::path setup = BuildPackage(dir, c.toml);
        std::ostringstream json;
        kb::PrintInspection(kb::InspectSetup(setup, true), true, json);
        EXPECT_NE(json.str().find("\"privileges\": \"" + std::string(c.privileges) + "\""), std::string::npos);
        EXPECT_NE(json.str().find(c.installDir), std::string::npos) << json.str().substr(0, 3000);
        EXPECT_EQ(json.str().find("register-uninstall"), std::string::npos);
        std::vector<uint8_t> bytes = ReadFile(setup);
        std::string_view level = c.privileges[0] == 'a' ? kb::LEVEL_ADMIN : kb::LEVEL_USER;
        EXPECT_NE(std::search(bytes.begin(), bytes.end(), level.begin(), level.end()), bytes.end());
    }
}

TEST(Inspect, NamesWhereAFileIsDamaged) {
    Built b;
    struct Case {
        const char* title;
        std::function<void(std::vector<uint8_t>&)> damage;
        std::function<std::string()> expected;
    };
    const Built& c = b;
    std::vector<Case> cases = {
        {"no marker", [](std::vector<uint8_t>& f) { f.assign(f.begin(), f.begin() + 1000); },
         [] { return std::string("no start marker"); }},
        {"cut inside the chunk list",
         [&](std::vector<uint8_t>& f) { f.resize(c.ChunkOffset(kf::CHUNK_LANGUAGE, 1) + 20); },
         [&] { return "chunk at " + kb::Hex(c.ChunkOffset(kf::CHUNK_LANGUAGE, 1)) + ": the payload of"; }},
        {"cut inside a header", [&](std::vector<uint8_t>& f) { f.resize(c.ChunkOffset(kf::CHUNK_ITEM_LIST) + 3); },
         [&] { return "chunk at " + kb::Hex(c.ChunkOffset(kf::CHUNK_ITEM_LIST)) + ": the header runs past"; }},
        {"cut inside the file data", [&](std::vector<uint8_t>& f) { f.resize(f.size() - 10); },
         [&] { return "file data at " + kb::Hex(c.DataStart()) + ":"; }},
        {"broken zlib stream in a chunk",
         [&](std::vector<uint8_t>& f) { f[c.ChunkOffset(kf::CHUNK_SETTINGS) + 8 + 5 + 2] ^= 0xFF; },
         [&] { return "chunk at " + kb::Hex(c.ChunkOffset(kf::CHUNK_SETTINGS)) + ": the zlib stream"; }},
        {"wrong unpacked size", [&](std::vector<uint8_t>& f) { f[c.ChunkOffset(kf::CHUNK_LANGUAGE) + 8] += 1; },
         [&] { return "chunk at " + kb::Hex(c.ChunkOffset(kf::CHUNK_LANGUAGE)) + ": unpacks to"; }},
        {"bad method", [&](std::vector<uint8_t>& f) { f[c.ChunkOffset(kf::CHUNK_ITEM_LIST, 1) + 8 + 4] = 9; },
         [&] { return "chunk at " + kb::Hex(c.ChunkOffset(kf::CHUNK_ITEM_LIST, 1)) + ": unknown method 9"; }},
        {"damaged file content", [&](std::vector<uint8_t>& f) { f[c.DataStart() + 30] ^= 0x55; },
         [] { return std::string("language 0 item 0:"); }},
        {"end marker sizes disagree", [&](std::vector<uint8_t>& f) { f[c.ChunkOffset(kf::CHUNK_END) + 4] += 1; },
         [&] { return "EndMarker at " + kb::Hex(c.ChunkOffset(kf::CHUNK_END)) + ": the header says"; }},
        {"layouts name pictures of a table that is gone",  // an unknown kind: the loader passes over it
         [&](std::vector<uint8_t>& f) { f[c.ChunkOffset(kf::CHUNK_PICTURE_TABLE)] = 0; },
         [] { return std::string("PageLayout of page 0: picture 1, but the file has no PictureTable"); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.title);
        std::vector<uint8_t> damaged = b.bytes;
        k.damage(damaged);
        fs::path file = b.dir.WriteBytes("damaged.exe", damaged);
        kb::Inspection inspection = kb::InspectSetup(file, true);
        std::ostringstream out;
        EXPECT_EQ(kb::PrintInspection(inspection, false, out), 1);
        EXPECT_NE(Joined(inspection.problems).find(k.expected()), std::string::npos) << Joined(inspection.problems);
    }
}

TEST(Inspect, AMissingVolumeLeavesItsFilesUnverified) {
    TempDir dir;
    dir.WriteBytes("big.bin", NoiseBytes(30000, 9));  // past the setup file and volume 1, into volume 2
    fs::path setup = BuildPackage(dir, "[package]\nvolume_size = 16384\n[[file]]\nsource = \"big.bin\"\n");
    fs::remove(kb::VolumePath(setup, 2));
    kb::Inspection inspection = kb::InspectSetup(setup, true);
    EXPECT_NE(Joined(inspection.problems).find("language 0 item 0: its data at 0x0 (30"), std::string::npos)
        << Joined(inspection.problems);
}

// Cut and scribbled-over copies of a sound file: every one is read to the
// end without throwing, and any change it notices is reported.
TEST(Inspect, SurvivesEveryCutAndManyScribbles) {
    Built b;
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245 + 12345; };
    for (size_t cut = b.parsed.marker; cut < b.bytes.size(); cut += 37) {
        std::vector<uint8_t> damaged(b.bytes.begin(), b.bytes.begin() + cut);
        fs::path file = b.dir.WriteBytes("cut.exe", damaged);
        kb::Inspection inspection = kb::InspectSetup(file, true);
        EXPECT_FALSE(inspection.problems.empty()) << "cut at " << cut;
    }
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> damaged = b.bytes;
        for (int k = 0; k < 4; ++k) {
            size_t at = b.parsed.marker + next() % (damaged.size() - b.parsed.marker);
            damaged[at] = static_cast<uint8_t>(next() >> 16);
        }
        fs::path file = b.dir.WriteBytes("scribbled.exe", damaged);
        EXPECT_NO_THROW(kb::InspectSetup(file, true));
    }
}

// A preview carries no file data, and says which page it shows.
TEST(Inspect, APreviewIsSoundWithoutFileData) {
    TempDir dir;
    dir.Write("a.txt", "alpha");
    kb::Package package =
        kb::LoadPackage(dir.Write("package.toml", "[languages.en]\n[languages.fr]\n[[file]]\nsource = \"a.txt\"\n"));
    kb::BuildOptions options{dir.Path() / "preview.exe", dir.WriteBytes("stub.exe", StubImage(2048)), 0, true,
                             kb::PreviewRequest{6, 1}};
    kb::BuildSetup(package, options);
    kb::Inspection inspection = kb::InspectSetup(options.output, true);
    EXPECT_TRUE(inspection.problems.empty()) << Joined(inspection.problems);
    std::ostringstream text;
    kb::PrintInspection(inspection, false, text);
    EXPECT_NE(text.str().find("preview:\n  page: finish\n  language: 1"), std::string::npos) << text.str();
}

// The documented example keeps building, and reads back sound.
TEST(Example, DemoBuildsAndInspectsSound) {
    TempDir dir;
    kb::Package package = kb::LoadPackage(fs::path(KESTRA_EXAMPLES) / "demo" / "demo.toml");
    kb::BuildOptions options{dir.Path() / "demo.exe", dir.WriteBytes("stub.exe", StubImage(2048)), 0, true, {}};
    kb::BuildSetup(package, options);
    ParsedSetup s = ReadSetup(options.output);
    ASSERT_EQ(s.languages.size(), 2u);
    EXPECT_STREQ(SectionText(s.languages[1].section[0], 0), "Willkommen");
    kb::Inspection inspection = kb::InspectSetup(options.output, true);
    EXPECT_TRUE(inspection.problems.empty()) << Joined(inspection.problems);
}

}  // namespace
}  // namespace kbt

namespace kbt {
namespace {

// An installed uninstaller: program image, marker, one log, EndMarker.
std::vector<uint8_t> InstalledUninstaller(bool cut) {
    std::vector<uint8_t> file = StubImage(3000);
    auto u16 = [&](uint16_t v) { file.insert(file.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto u32 = [&](uint32_t v) { u16(uint16_t(v)), u16(uint16_t(v >> 16)); };
    auto text = [&](const std::string& s) {
        u16(uint16_t(s.size()));
        file.insert(file.end(), s.begin(), s.end());
    };
    u16(kf::MARKER_HEAD);
    u32(kf::MARKER_TAIL);
    u16(kf::CHUNK_UNINSTALL_FILES), u16(0), u32(4 + 2 + 1 + 2 + 7 + 1);
    u32(1), text("."), text("app.exe"), file.push_back(kf::LOG_SHARED_COUNT);
    std::string key = "Software\\Acme";
    u16(kf::CHUNK_UNINSTALL_REGISTRY), u16(0), u32(4 + 2 + 3 + 2 + uint32_t(key.size()) + 2 + 6);
    u32(1), u16(uint16_t(3 + 2 + key.size() + 2 + 6)), file.insert(file.end(), {1, kf::UNREG_VALUE, 0});
    text(key), text("Folder");
    u16(kf::CHUNK_END), u16(kf::END_FLAG_HAS_LOG), u32(0);
    if (cut) file.resize(file.size() - 3);
    return file;
}

TEST(Inspect, ListsTheLogsOfAnInstalledUninstaller) {
    TempDir dir;
    for (bool cut : {false, true}) {
        fs::path path = dir.WriteBytes("uninstall.exe", InstalledUninstaller(cut));
        kb::Inspection inspection = kb::InspectSetup(path, true);
        std::ostringstream out;
        int status = kb::PrintInspection(inspection, true, out);
        EXPECT_NE(out.str().find("installed uninstaller"), std::string::npos) << out.str();
        if (cut) {
            EXPECT_EQ(status, 1);
            EXPECT_NE(Joined(inspection.problems).find("damaged or cut"), std::string::npos);
            continue;
        }
        EXPECT_EQ(status, 0) << Joined(inspection.problems);
        for (const char* part : {"\"app.exe\"", "\"shared\"", "HKCU\\\\Software\\\\Acme", "\"Folder\""})
            EXPECT_NE(out.str().find(part), std::string::npos) << part << "\n" << out.str();
    }
}

}  // namespace
}  // namespace kbt
