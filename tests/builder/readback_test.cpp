// kestra inspect on sound and damaged setup files: it names where a file is
// damaged and never reads outside what it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>

#include "base/names.h"
#include "base/setup_file.h"
#include "fixture.h"
#include "readback/readback.h"

namespace kbt {
namespace {

// Two languages give two language chunks, so tests can damage the second one, and the two files
// are packed with different methods.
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

// Builds the package once and keeps it both as raw bytes and parsed. Offsets found through parsed
// are used to index bytes, so tests damage copies and leave bytes unchanged. They also write their
// damaged files into dir.
struct Built {
    TempDir dir;
    fs::path setup;
    std::vector<uint8_t> bytes;
    ParsedSetup parsed;
    Built() {
        std::string text;
        // Numbered lines shrink well when packed, while the noise of b.bin hardly shrinks at all.
        for (int i = 0; i < 300; ++i) text += "alpha beta gamma " + std::to_string(i) + "\n";
        dir.Write("a.txt", text);
        dir.WriteBytes("b.bin", NoiseBytes(2000, 3));
        setup = BuildPackage(dir, PACKAGE);
        bytes = ReadFile(setup);
        parsed = ReadSetup(setup);
    }
    // Offset of the chunk header of the n-th chunk of a kind.
    size_t ChunkOffset(uint16_t kind, int n = 0) const {
        // The chunks begin after the six-byte start marker. Each has an eight-byte header with the
        // kind at 0 and the payload size at 4.
        size_t pos = parsed.marker + 6;
        while (true) {
            uint16_t k = kf::LoadU16(&bytes[pos]);
            // n counts down on chunks of the wanted kind alone, since the right side of && runs
            // only when the kind matches. This test comes before the one for CHUNK_END so that the
            // end chunk can be asked for too.
            if (k == kind && n-- == 0) return pos;
            // A kind or count that isn't there yields the offset of the end chunk instead of
            // walking on into the file data.
            if (k == kf::CHUNK_END) return pos;
            pos += 8 + kf::LoadU32(&bytes[pos + 4]);
        }
    }
    // The end chunk takes 12 bytes, its eight-byte header and four more, and the file data follows
    // it.
    size_t DataStart() const { return ChunkOffset(kf::CHUNK_END) + 12; }
};

// One string with a problem per line, so a test can search all problems at once and show them when
// it fails.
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
    // PrintInspection returns the exit status, 0 for a file without problems, and its second
    // argument picks JSON or text.
    EXPECT_EQ(kb::PrintInspection(inspection, true, json), 0);
    EXPECT_EQ(kb::PrintInspection(inspection, false, text), 0);
    for (const char* expected : {"\"kind\": \"LanguageRecord\"", "\"name\": \"Deutsch\"", "\"verified\": true",
                                 "\"method\": \"lzma\"", "\"sound\": true", "\"pages\": [\n"})
        EXPECT_NE(json.str().find(expected), std::string::npos) << expected;
    for (const char* expected : {"kind: ItemList", "name: a.txt", "owner:", "dataSize:"})
        EXPECT_NE(text.str().find(expected), std::string::npos) << expected;
}

// The manifest asks for administrators when the package needs them or
// says so, and runs with the starter's rights otherwise; a per-user package
// installs into the user's programs folder and stays off the machine's list
// of programs.
TEST(Inspect, ShowsThePrivilegesTheManifestAsksFor) {
    // The four backslashes in an expected folder are two in the JSON output, which stand for one
    // in the path itself.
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
        // Written for every case, though just the last package names it as its uninstaller.
        dir.WriteBytes("u.exe", StubImage(3000));
        fs::path setup = BuildPackage(dir, c.toml);
        std::ostringstream json;
        kb::PrintInspection(kb::InspectSetup(setup, true), true, json);
        EXPECT_NE(json.str().find("\"privileges\": \"" + std::string(c.privileges) + "\""), std::string::npos);
        EXPECT_NE(json.str().find(c.installDir), std::string::npos) << json.str().substr(0, 3000);
        // None of these packages may register itself with the system, the one with an uninstaller
        // included.
        EXPECT_EQ(json.str().find("register-uninstall"), std::string::npos);
        std::vector<uint8_t> bytes = ReadFile(setup);
        // The first letter tells "admin" from "user" and so selects the level text to look for.
        std::string_view level = c.privileges[0] == 'a' ? kb::LEVEL_ADMIN : kb::LEVEL_USER;
        // Searches the raw setup file, so the level must really be in the built program and not
        // merely in the report.
        EXPECT_NE(std::search(bytes.begin(), bytes.end(), level.begin(), level.end()), bytes.end());
    }
}

TEST(Inspect, NamesWhereAFileIsDamaged) {
    Built b;
    // damage changes a copy of the sound file and expected gives part of the problem that must be
    // reported. Both take their offsets from the undamaged file, so the reported position is
    // checked against the true one.
    struct Case {
        const char* title;
        std::function<void(std::vector<uint8_t>&)> damage;
        std::function<std::string()> expected;
    };
    const Built& c = b;
    // The offsets follow the packed payload: after the eight-byte header come four bytes of
    // unpacked size and one method byte. Adding 8 + 4 thus reaches the method, and 8 + 5 + 2 the
    // first byte behind the two-byte zlib header, so the stream fails rather than its head.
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
        // Each case starts again from the sound bytes, and the file written below replaces the one
        // of the case before.
        std::vector<uint8_t> damaged = b.bytes;
        k.damage(damaged);
        fs::path file = b.dir.WriteBytes("damaged.exe", damaged);
        kb::Inspection inspection = kb::InspectSetup(file, true);
        std::ostringstream out;
        // A file with problems is still printed, and the exit status becomes 1.
        EXPECT_EQ(kb::PrintInspection(inspection, false, out), 1);
        EXPECT_NE(Joined(inspection.problems).find(k.expected()), std::string::npos) << Joined(inspection.problems);
    }
}

// A volume that is missing, cut short or changed is named, also without
// --no-verify's unpacking, and so is the file whose data lies in it.
TEST(Inspect, NamesAMissingOrDamagedVolume) {
    // harm works on the finished files on disk, after the build, and each string in expected must
    // occur somewhere among the problems.
    struct Case {
        const char* title;
        std::function<void(const fs::path& setup)> harm;
        bool verify;
        std::vector<std::string> expected;  // parts of the problems
    };
    // Returns a function that flips one bit in the middle of a volume. The number is captured by
    // value because the parameter is gone by the time the function runs. The length stays the
    // same, so the content alone gives the change away.
    auto flipIn = [](int volume) {
        return [volume](const fs::path& setup) {
            fs::path v = kb::VolumePath(setup, volume);
            std::vector<uint8_t> bytes = ReadFile(v);
            bytes[bytes.size() / 2] ^= 0x10;
            std::FILE* f = std::fopen(v.c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        };
    };
    std::vector<Case> cases = {
        {"last volume missing",
         [](const fs::path& s) { fs::remove(kb::VolumePath(s, 2)); },
         true,
         {"setup.D02 is missing beside the setup file", "language 0 item 1: its data at 0x",
          "lies in setup.D02, which is missing beside the setup file"}},
        {"first volume missing, not unpacked",
         [](const fs::path& s) { fs::remove(kb::VolumePath(s, 1)); },
         false,
         {"setup.D01 is missing beside the setup file", "lies in setup.D01, which is missing"}},
        {"volume cut short",
         [](const fs::path& s) { fs::resize_file(kb::VolumePath(s, 1), 9000); },
         true,
         {"setup.D01 is cut short: it says", "setup.D01 is damaged",
          "runs into the part of setup.D01 that is cut short"}},
        {"volume changed",
         flipIn(2),
         true,
         {"setup.D02 is damaged: it differs from the digest", "language 0 item 1: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        // zlib can't shrink noise, so about 32000 bytes have to be spread over parts of 16384. The
        // small file comes first and the big one is item 1, the item named in the expected
        // problems.
        dir.WriteBytes("small.bin", NoiseBytes(2000, 8));
        dir.WriteBytes("big.bin", NoiseBytes(30000, 9));  // past the setup file and volume 1, into volume 2
        fs::path setup = BuildPackage(dir,
                                      "[package]\nvolume_size = 16384\ncompression = \"zlib\"\n"
                                      "[[file]]\nsource = \"small.bin\"\n[[file]]\nsource = \"big.bin\"\n");
        // Without a second volume the cases that remove or change it would have nothing to harm,
        // so the test stops here.
        ASSERT_TRUE(fs::exists(kb::VolumePath(setup, 2)));
        c.harm(setup);
        kb::Inspection inspection = kb::InspectSetup(setup, c.verify);
        for (const std::string& part : c.expected)
            EXPECT_NE(Joined(inspection.problems).find(part), std::string::npos) << part << "\n"
                                                                                 << Joined(inspection.problems);
    }
}

// A patch is rebuilt from its base in memory and checked like any file. A
// base the setup program copies from beside the setup file is taken from
// there; without it the delta is checked on its own and the file counts as
// sound but unverified.
TEST(Inspect, ChecksPatchesAgainstTheirBase) {
    // The base old.exe is item 0 and the patch new.exe item 1, so the expected problems name item
    // 1.
    struct Case {
        const char* title;
        bool flipDelta;
        bool baseFromSource;   // the base item turned into one copied from beside the setup file
        const char* beside;    // what lies beside the setup file as old.exe: "old", "other" or none
        const char* expected;  // part of the problems; null: sound
        const char* shown;     // part of the JSON
    } cases[] = {
        {"sound", false, false, nullptr, nullptr, "\"method\": \"delta\",\n          \"verified\": true"},
        {"flipped byte in the delta", true, false, nullptr, "language 0 item 1: ", "\"method\": \"delta\"\n"},
        {"base beside the setup file", false, true, "old", nullptr, "\"verified\": true"},
        {"base not at hand", false, true, nullptr, nullptr,
         "\"verified\": false,\n          \"note\": \"only the delta was checked: its base file old.exe is not beside "
         "the setup file\""},
        {"another file beside the setup file", false, true, "other", "language 0 item 1: unpacks to 30000 bytes", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        std::vector<uint8_t> old = NoiseBytes(30000, 9), patched = old;
        // Both files are 30000 bytes long and differ in three bytes at most, which suits packing
        // new.exe as a delta.
        std::memcpy(patched.data() + 100, "new", 3);
        dir.WriteBytes("old.exe", old);
        dir.WriteBytes("new.exe", patched);
        fs::path setup = BuildPackage(dir,
                                      "[[file]]\nsource = \"old.exe\"\n"
                                      "[[file]]\nsource = \"new.exe\"\npatch_from = \"old.exe\"\n");
        // Removes the source, which lies in the same folder as the setup file. Otherwise the case
        // without a base at hand would still find it.
        fs::remove(dir.Path() / "old.exe");
        ParsedSetup s = ReadSetup(setup);
        if (c.flipDelta) {
            const uint8_t* patch = ItemAt(s, 0, 1);
            // The file data is the last firstDataSize bytes of the setup file. Adding the item's
            // offset and half its packed size lands in the middle of the delta.
            size_t at = fs::file_size(setup) - s.firstDataSize + ItemField(patch, kf::ITEM_DATA_OFFSET) +
                        ItemField(patch, kf::ITEM_PACKED_SIZE) / 2;
            std::vector<uint8_t> bytes = ReadFile(setup);
            // at() throws if the computed position lies outside the file, so a wrong offset can't
            // write past the buffer.
            bytes.at(at) ^= 0x40;
            dir.WriteBytes("setup.exe", bytes);
        }
        if (c.baseFromSource)
            RewriteSetup(setup, s, [](ParsedSetup& p) {
                for (Chunk& chunk : p.chunks)
                    if (chunk.kind == kf::CHUNK_ITEM_LIST) {
                        // The first item begins four bytes into the record. Its flag is added to
                        // those already set, in every item list of the file.
                        uint8_t* base = chunk.record.data() + 4;
                        kf::StoreU32(base + kf::ITEM_FLAGS, ItemFlags(base) | kf::ITEM_FROM_SOURCE);
                    }
            });
        // The other file has the same length as the real base but different content, so its size
        // can't give it away.
        if (c.beside) dir.WriteBytes("old.exe", std::string(c.beside) == "old" ? old : NoiseBytes(30000, 10));
        kb::Inspection inspection = kb::InspectSetup(setup, true);
        std::ostringstream json;
        kb::PrintInspection(inspection, true, json);
        // A null expected asks for no problems at all, which includes the case where the base
        // isn't at hand.
        if (c.expected)
            EXPECT_NE(Joined(inspection.problems).find(c.expected), std::string::npos) << Joined(inspection.problems);
        else EXPECT_TRUE(inspection.problems.empty()) << Joined(inspection.problems);
        EXPECT_NE(json.str().find(c.shown), std::string::npos) << json.str();
    }
}

// Texts come out as UTF-8 from the code page of their language: the one
// the record names, or for a file without it (another tool's) the one of a
// language whose name it carries.
TEST(Inspect, ShowsTextsInTheCodePageOfTheirLanguage) {
    // The Polish, Russian and Greek texts need three different code pages, and the file names are
    // bound to one language each, so a name decoded with the wrong page would show.
    TempDir dir;
    dir.Write("a.txt", "a");
    fs::path setup = BuildPackage(dir,
                                  "[languages.pl]\ntexts.welcome.0 = \"Zażółć gęślą jaźń\"\n"
                                  "[languages.ru]\ntexts.welcome.0 = \"Съешь же ещё\"\n"
                                  "[languages.el]\ntexts.welcome.0 = \"Καλώς ήρθατε\"\n"
                                  "[languages.xx]\nname = \"Ænglisc\"\n"
                                  "[[file]]\nsource = \"a.txt\"\nname = \"zażółć.txt\"\nlanguages = [\"pl\"]\n"
                                  "[[file]]\nsource = \"a.txt\"\nname = \"ещё.txt\"\nlanguages = [\"ru\"]\n");
    // The run with the field must come first, because the second one rewrites the same setup file
    // and clears the field.
    for (bool withField : {true, false}) {
        SCOPED_TRACE(withField ? "code page in the record" : "code page from the name");
        if (!withField) {
            ParsedSetup s = ReadSetup(setup);
            RewriteSetup(setup, s, [](ParsedSetup& p) {
                for (Chunk& chunk : p.chunks)
                    if (chunk.kind == kf::CHUNK_LANGUAGE) kf::StoreU16(chunk.record.data() + kf::LANG_CODE_PAGE, 0);
            });
        }
        kb::Inspection inspection = kb::InspectSetup(setup, true);
        EXPECT_TRUE(inspection.problems.empty()) << Joined(inspection.problems);
        std::ostringstream json, text;
        kb::PrintInspection(inspection, true, json);
        kb::PrintInspection(inspection, false, text);
        // The report also says where the code page came from, and that must change between the two
        // runs while the texts stay the same.
        std::string from = withField ? "record" : "name";
        for (std::string expected : std::initializer_list<std::string>{
                 "\"name\": \"Polski\"", "\"Zażółć gęślą jaźń\"", "\"name\": \"zażółć.txt\"", "\"codepage\": 1250",
                 "\"name\": \"Русский\"", "\"Съешь же ещё\"", "\"name\": \"ещё.txt\"", "\"codepage\": 1251",
                 "\"name\": \"Ελληνικά\"", "\"Καλώς ήρθατε\"", "\"codepage\": 1253", "\"name\": \"Ænglisc\"",
                 "\"codepageFrom\": \"" + from + "\""})
            EXPECT_NE(json.str().find(expected), std::string::npos) << expected;
        EXPECT_NE(text.str().find("- Съешь же ещё"), std::string::npos) << text.str();
        // JSON has no \x escape, so one in the output could only be a byte written out as hex.
        EXPECT_EQ(json.str().find("\\x"), std::string::npos) << "no byte left undecoded";
    }
}

// --json gives pictures, controls and file times as fields, not as text
// made for people: times in ISO 8601, UTC.
TEST(Inspect, JsonGivesPicturesControlsAndTimesAsFields) {
    // The cases cover an offset that must be turned into UTC (14:00 at +02:00 is 12:00Z), a
    // fraction that must survive, a date before 1970, and the first 100-nanosecond step after the
    // start of 1601, where Windows file times begin.
    struct Case {
        const char* time;
        const char* iso;
    } cases[] = {
        {"2024-03-15T12:00:00Z", "2024-03-15T12:00:00Z"},
        {"2024-03-15T14:00:00+02:00", "2024-03-15T12:00:00Z"},
        {"2024-02-29T23:59:59.25Z", "2024-02-29T23:59:59.25Z"},
        {"1969-07-20T20:17:40Z", "1969-07-20T20:17:40Z"},
        {"1601-01-01T00:00:00.0000001Z", "1601-01-01T00:00:00.0000001Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        TempDir dir;
        dir.Write("a.txt", "a");
        // The time goes in without quotes, as a TOML date-time and not as a string.
        fs::path setup = BuildPackage(dir, std::string("[[file]]\nsource = \"a.txt\"\ntime = ") + c.time + "\n");
        kb::Inspection inspection = kb::InspectSetup(setup, true);
        std::ostringstream json, text;
        kb::PrintInspection(inspection, true, json);
        kb::PrintInspection(inspection, false, text);
        std::string iso = c.iso;
        // The single time key sets all three times of the file. The spaces and line breaks are
        // part of what is compared, so a change to the JSON layout fails here too.
        for (std::string expected : std::initializer_list<std::string>{
                 "\"fileTimes\": {\n            \"created\": \"" + iso + "\",\n            \"accessed\": \"" + iso +
                     "\",\n            \"modified\": \"" + iso + "\"\n",
                 std::string("\"pictures\": [\n    {\n      \"width\": "),
                 std::string("\"kind\": \"button\",\n        \"id\": "), std::string("\"exStyle\": "),
                 std::string("\"interactive\": false")})
            EXPECT_NE(json.str().find(expected), std::string::npos) << expected << "\n" << json.str().substr(0, 4000);
        EXPECT_NE(text.str().find("modified: " + iso), std::string::npos);
        EXPECT_NE(text.str().find("- kind: button  id: "), std::string::npos);
    }
}

// Cut and scribbled-over copies of a sound file: every one is read to the
// end without throwing, and any change it notices is reported.
TEST(Inspect, SurvivesEveryCutAndManyScribbles) {
    Built b;
    // A fixed seed makes the scribbles the same on each run, so a failing round can be repeated.
    uint32_t seed = 12345;
    // A linear congruential generator; the unsigned arithmetic wraps modulo 2^32.
    auto next = [&] { return seed = seed * 1103515245 + 12345; };
    // Cuts start at the marker and stop short of the full size, so each copy really lacks
    // something. The odd step of 37 moves the cut through different positions within the two- and
    // four-byte fields.
    for (size_t cut = b.parsed.marker; cut < b.bytes.size(); cut += 37) {
        std::vector<uint8_t> damaged(b.bytes.begin(), b.bytes.begin() + cut);
        fs::path file = b.dir.WriteBytes("cut.exe", damaged);
        kb::Inspection inspection = kb::InspectSetup(file, true);
        EXPECT_FALSE(inspection.problems.empty()) << "cut at " << cut;
    }
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> damaged = b.bytes;
        for (int k = 0; k < 4; ++k) {
            // Stays between the marker and the last byte, so the records and file data are hit and
            // the program image before them is left alone.
            size_t at = b.parsed.marker + next() % (damaged.size() - b.parsed.marker);
            // Takes the higher bits, since the low bits of such a generator repeat after a short
            // period.
            damaged[at] = static_cast<uint8_t>(next() >> 16);
        }
        fs::path file = b.dir.WriteBytes("scribbled.exe", damaged);
        // Only the absence of an exception is asked for: a scribble may write the value that was
        // already there, so a problem can't be demanded in each round.
        EXPECT_NO_THROW(kb::InspectSetup(file, true));
    }
}

// A preview carries no file data, and says which page it shows.
TEST(Inspect, APreviewIsSoundWithoutFileData) {
    TempDir dir;
    dir.Write("a.txt", "alpha");
    kb::Package package =
        kb::LoadPackage(dir.Write("package.toml", "[languages.en]\n[languages.fr]\n[[file]]\nsource = \"a.txt\"\n"));
    // The request asks for page 6 of language 1, counted from 0, so of the French one; the text
    // below must name that page as finish.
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
    // A made-up stub takes the place of the setup program, so the test doesn't depend on the real
    // one having been built.
    kb::BuildOptions options{dir.Path() / "demo.exe", dir.WriteBytes("stub.exe", StubImage(2048)), 0, true, {}};
    kb::BuildSetup(package, options);
    ParsedSetup s = ReadSetup(options.output);
    // Asserted because the next line reads the second language.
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
    // The chunks are put together by hand, so each size below is the sum of the fields written
    // after it and must be changed along with them.
    std::vector<uint8_t> file = StubImage(3000);
    auto u16 = [&](uint16_t v) { file.insert(file.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto u32 = [&](uint32_t v) { u16(uint16_t(v)), u16(uint16_t(v >> 16)); };
    // Strings are stored as a two-byte length and the characters, without a closing NUL.
    auto text = [&](const std::string& s) {
        u16(uint16_t(s.size()));
        file.insert(file.end(), s.begin(), s.end());
    };
    u16(kf::MARKER_HEAD);
    u32(kf::MARKER_TAIL);
    // The payload is 17 bytes: a count of 4, "." with its length 3, "app.exe" with its length 9,
    // and one flag byte.
    u16(kf::CHUNK_UNINSTALL_FILES), u16(0), u32(4 + 2 + 1 + 2 + 7 + 1);
    u32(1), text("."), text("app.exe"), file.push_back(kf::LOG_SHARED_COUNT);
    std::string key = "Software\\Acme";
    // The key has 13 characters, so the payload is 4 + 2 + 3 + 15 + 8 = 32 bytes. The entry's own
    // length, written after the count, leaves out those first six bytes and is 26.
    u16(kf::CHUNK_UNINSTALL_REGISTRY), u16(0), u32(4 + 2 + 3 + 2 + uint32_t(key.size()) + 2 + 6);
    u32(1), u16(uint16_t(3 + 2 + key.size() + 2 + 6)), file.insert(file.end(), {1, kf::UNREG_VALUE, 0});
    text(key), text("Folder");
    u16(kf::CHUNK_END), u16(kf::END_FLAG_HAS_LOG), u32(0);
    // Takes three of the end chunk's eight bytes, so both logs stay whole and just the end is
    // incomplete.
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
        // Checked for both files: a cut uninstaller must still be recognised as one, and not
        // merely be reported as damaged.
        EXPECT_NE(out.str().find("installed uninstaller"), std::string::npos) << out.str();
        if (cut) {
            EXPECT_EQ(status, 1);
            EXPECT_NE(Joined(inspection.problems).find("damaged or cut"), std::string::npos);
            // The contents of the logs are looked for in the whole file alone.
            continue;
        }
        EXPECT_EQ(status, 0) << Joined(inspection.problems);
        // The key was stored without its root, so HKCU in the output has to come from the entry's
        // leading bytes.
        for (const char* part : {"\"app.exe\"", "\"shared\"", "HKCU\\\\Software\\\\Acme", "\"Folder\""})
            EXPECT_NE(out.str().find(part), std::string::npos) << part << "\n" << out.str();
    }
}

}  // namespace
}  // namespace kbt
