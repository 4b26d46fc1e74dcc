// `kestra extract`: setup files built by the builder unpacked again into
// folder trees (languages, targets, deltas, data and download volumes),
// damaged files extracted as far as they are sound, and names that try to
// leave the folder refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <map>

#include "base/error.h"
#include "base/setup_file.h"
#include "fixture.h"
#include "pack/delta.h"
#include "readback/delta_decode.h"
#include "readback/extract.h"

namespace kbt {
namespace {

using Bytes = std::vector<uint8_t>;
using Tree = std::map<std::string, Bytes>;  // relative path -> content; folders end in '/'

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Everything under root, files with their contents.
Tree ReadTree(const fs::path& root) {
    // Folders get a key ending in '/' and no content, so an empty folder still shows up in a
    // comparison. The root has to exist, because the iterator throws on a missing path.
    Tree t;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).generic_string();
        if (e.is_directory()) t[rel + "/"] = {};
        else t[rel] = ReadFile(e.path());
    }
    return t;
}

// Only the files of a tree.
Tree Files(const Tree& t) {
    Tree f;
    // back() needs a key that is not empty. Keys from ReadTree name entries below the root, so
    // this holds.
    for (const auto& [k, v] : t)
        if (k.back() != '/') f[k] = v;
    return f;
}

// Leaves force at its default, so a folder that already holds something makes this throw. Tests
// that extract into such a folder fill in their own ExtractOptions.
kb::Extraction Extract(const fs::path& setup, const fs::path& dir, const std::string& language = "",
                       bool list = false) {
    kb::ExtractOptions o;
    o.setup = setup;
    o.dir = dir;
    o.language = language;
    o.list = list;
    return kb::Extraction(kb::ExtractSetup(o));
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}

// ---- round trips ---------------------------------------------------------------

struct RoundTrip {
    const char* name;
    std::string toml;
    std::map<std::string, Bytes> sources;
    std::string language;
    Tree expected;  // the files extracted
};

// Each row is one package: the toml, the source files it names, the language to ask for and the
// files that must come out. The expected keys use '/' even where the toml name has backslashes,
// and targets outside the install folder appear below a folder in braces.
std::vector<RoundTrip> RoundTrips() {
    // Noise hardly compresses, so 40000 and 60000 bytes stay large enough to run over several
    // volumes of 16384 bytes.
    Bytes big = NoiseBytes(40000, 7), app = NoiseBytes(60000, 8), appDe = app;
    // Overwrites five bytes and keeps the length, so the German program differs from the English
    // one in one short run and a delta between them is nearly all copies.
    std::memcpy(appDe.data() + 30000, "Datei", 5);
    // The opposite of noise: 20006 bytes that shrink to very little.
    Bytes text = B(std::string(20000, 'k') + "kestra");
    return {
        {"TargetsAndSubfoldersZlib",
         "[package]\ncompression = \"zlib\"\n"
         "[[file]]\nsource = \"a.txt\"\nname = \"docs\\\\guide\\\\a.txt\"\n"
         "[[file]]\nsource = \"b.dll\"\ntarget = \"shared-system\"\n"
         "[[file]]\nsource = \"f.ttf\"\ntarget = \"fonts\"\n"
         "[[file]]\nsource = \"c.ini\"\ntarget = \"custom\"\nfolder = \"#CommonFiles#\\\\Kestra\"\n"
         "[[file]]\nsource = \"e.txt\"\ntarget = \"install-dir-flat\"\n"
         "[[file]]\nsource = \"w.ini\"\ntarget = \"windows\"\n",
         {{"a.txt", B("guide")},
          {"b.dll", big},
          {"f.ttf", B("font")},
          {"c.ini", B("[x]")},
          {"e.txt", B("flat")},
          {"w.ini", B("win")}},
         "",
         {{"docs/guide/a.txt", B("guide")},
          {"{sys}/b.dll", big},
          {"{fonts}/f.ttf", B("font")},
          {"{custom}/{commonfiles}/Kestra/c.ini", B("[x]")},
          {"e.txt", B("flat")},
          {"{win}/w.ini", B("win")}}},
        {"SecondLanguageByNameWithADelta",
         "[[language]]\nid = \"en\"\n[[language]]\nid = \"de\"\n"
         "[[file]]\nsource = \"readme.txt\"\n"
         "[[file]]\nsource = \"en/app.exe\"\nname = \"app.exe\"\nlanguages = [\"en\"]\n"
         "[[file]]\nsource = \"de/app.exe\"\nname = \"bin\\\\app.exe\"\npatch_from = \"en/app.exe\"\n",
         {{"readme.txt", B("read me")}, {"en/app.exe", app}, {"de/app.exe", appDe}},
         "Deutsch",
         {{"readme.txt", B("read me")}, {"bin/app.exe", appDe}}},
        {"FirstLanguageByIndex",
         "[[language]]\nid = \"en\"\n[[language]]\nid = \"de\"\n"
         "[[file]]\nsource = \"en.txt\"\nlanguages = [\"en\"]\n[[file]]\nsource = \"de.txt\"\nlanguages = [\"de\"]\n",
         {{"en.txt", B("english")}, {"de.txt", B("deutsch")}},
         "0",
         {{"en.txt", B("english")}}},
        {"DataVolumesBzip2",
         "[package]\ncompression = \"bzip2\"\nvolume_size = 16384\n"
         "[[file]]\nsource = \"n1\"\n[[file]]\nsource = \"n2\"\n[[file]]\nsource = \"t.txt\"\n",
         {{"n1", big}, {"n2", app}, {"t.txt", text}},
         "",
         {{"n1", big}, {"n2", app}, {"t.txt", text}}},
        {"DownloadVolumes",
         "[package]\ndownload_base = \"https://example.com/dl/app\"\n"
         "[[file]]\nsource = \"d1\"\ndownload = true\n[[file]]\nsource = \"kept\"\n"
         "[[file]]\nsource = \"d2\"\ndownload = true\nname = \"x\\\\d2\"\n",
         {{"d1", big}, {"kept", B("kept")}, {"d2", text}},
         "",
         {{"d1", big}, {"kept", B("kept")}, {"x/d2", text}}},
    };
}

class ExtractRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// The sources, the setup file and the output folder share one TempDir. The output folder "out"
// does not exist before the extraction, so the check for an empty folder cannot get in the way.
TEST_P(ExtractRoundTrip, GivesBackEveryFileOfTheLanguage) {
    const RoundTrip& c = GetParam();
    TempDir dir;
    for (const auto& [name, content] : c.sources) dir.WriteBytes(name, content);
    fs::path setup = BuildPackage(dir, c.toml);
    fs::path out = dir.Path() / "out";
    kb::Extraction x = Extract(setup, out, c.language);
    EXPECT_TRUE(x.problems.empty()) << Joined(x.problems);
    // Compares whole trees, so a file too many, such as one of another language, fails just like a
    // missing one. Folders are left out because the expected trees list only files.
    EXPECT_EQ(Files(ReadTree(out)), c.expected);
    for (const kb::ExtractedItem& item : x.items) EXPECT_EQ(item.status, "ok") << item.target;
}

// The row's name becomes part of the test name, so it must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Packages, ExtractRoundTrip, ::testing::ValuesIn(RoundTrips()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Extract, KeepsFileTimesAndFolders) {
    TempDir dir;
    dir.Write("a.txt", "a");
    fs::path setup = BuildPackage(dir,
                                  "[[file]]\nsource = \"a.txt\"\ntime = 2024-03-15T12:00:00Z\n"
                                  "[[folder]]\nname = \"logs\\\\old\"\n");
    fs::path out = dir.Path() / "out";
    kb::Extraction x = Extract(setup, out);
    EXPECT_TRUE(x.problems.empty()) << Joined(x.problems);
    struct stat st {};
    // Asserted, not just expected: without a successful stat the time in st would say nothing.
    ASSERT_EQ(stat((out / "a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1710504000);  // 2024-03-15T12:00:00Z
    // No file lies in this folder, so it can only come from the [[folder]] entry.
    EXPECT_TRUE(fs::is_directory(out / "logs" / "old"));
}

// ---- damaged files ----------------------------------------------------------------

constexpr char THREE_FILES[] =
    "[package]\ncompression = \"zlib\"\nvolume_size = 16384\n"
    "[[file]]\nsource = \"one\"\n[[file]]\nsource = \"two\"\n[[file]]\nsource = \"three\"\n";

// One way to harm a finished setup. harm gets the layout as it was parsed before the damage, since
// it needs the volume count and data sizes to find its place.
struct Damage {
    const char* name;
    std::function<void(const fs::path& setup, const ParsedSetup& s)> harm;
    std::vector<std::string> sound;  // files still extracted
    // Only a part of the text is needed, so the wording around it may change.
    const char* named;               // what the problems name
};

// Flips a byte inside the packed data of item i, wherever the data lies.
void FlipItemByte(const fs::path& setup, const ParsedSetup& s, int i) {
    // Looks in the first language's list; the packages that use this have just one.
    const uint8_t* item = ItemAt(s, 0, i);
    // Item offsets count through one long run of bytes: the file data in the setup file first,
    // then each volume in turn. Half the packed size lands in the middle of the stream, well
    // behind the method byte at its front.
    uint64_t at = ItemField(item, kf::ITEM_DATA_OFFSET) + ItemField(item, kf::ITEM_PACKED_SIZE) / 2;
    fs::path file = setup;
    uint64_t base = 0, offset = 0;
    if (at < s.firstDataSize) {
        // The file data is the tail of the setup file, so it starts at the file size less
        // firstDataSize. In a file of 20000 bytes with 16000 of data, offset 100 lies at 20000 -
        // 16000 + 100 = 4100.
        offset = fs::file_size(setup) - s.firstDataSize + at;
    } else {
        // base is the offset at which the volume now looked at begins.
        base = s.firstDataSize;
        for (size_t v = 0; v < s.volumeSizes.size(); ++v) {
            if (at < base + s.volumeSizes[v]) {
                // Volume files are numbered from 1, the sizes in the vector from 0.
                file = kb::VolumePath(setup, static_cast<int>(v + 1));
                // Skips the four size bytes at the front of a volume. With 16000 bytes in the
                // setup file, offset 20000 is 4000 into volume 1, so byte 4004 of that file.
                offset = 4 + at - base;
                break;
            }
            base += s.volumeSizes[v];
        }
    }
    Bytes bytes = ReadFile(file);
    // An XOR with a nonzero value changes the byte whatever it was. The file keeps its length, so
    // the sizes and offsets in s still hold afterwards.
    bytes.at(offset) ^= 0x40;
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

class ExtractDamaged : public ::testing::TestWithParam<Damage> {};

// Builds the same three files for each kind of damage, harms the result and then checks three
// things: the problems name the damaged place, the sound files come out whole, and nothing of the
// others is left in the folder.
TEST_P(ExtractDamaged, ExtractsWhatIsSoundAndNamesTheRest) {
    const Damage& c = GetParam();
    TempDir dir;
    // Three different noise files of 9000 bytes make about 27000 packed bytes, more than one
    // volume of 16384 holds, so the package is split.
    dir.WriteBytes("one", NoiseBytes(9000, 1));
    dir.WriteBytes("two", NoiseBytes(9000, 2));
    dir.WriteBytes("three", NoiseBytes(9000, 3));
    fs::path setup = BuildPackage(dir, THREE_FILES);
    ParsedSetup s = ReadSetup(setup);
    // The volume cases remove or cut a volume, so there must be at least one. With none, the last
    // volume's number would be 0.
    ASSERT_GE(s.volumeSizes.size(), 1u);
    c.harm(setup, s);
    fs::path out = dir.Path() / "out";
    kb::Extraction x = Extract(setup, out);
    ASSERT_FALSE(x.problems.empty());
    EXPECT_NE(Joined(x.problems).find(c.named), std::string::npos) << Joined(x.problems);
    std::ostringstream listing;
    // Printing returns 1 as soon as there are problems, even though some files were extracted.
    EXPECT_EQ(kb::PrintExtraction(x, listing), 1);
    Tree got = Files(ReadTree(out));
    std::vector<std::string> names;
    for (const auto& [k, v] : got) names.push_back(k);
    std::vector<std::string> sound = c.sound;
    // The names come out of a map and are in order already. Sorting the expected list lets a row
    // give its files in any order.
    std::sort(sound.begin(), sound.end());
    EXPECT_EQ(names, sound);
    // Works because these items have no name of their own in the toml, so source and extracted
    // file share the same relative path.
    for (const auto& [k, v] : got) EXPECT_EQ(v, ReadFile(dir.Path() / k)) << k;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ExtractDamaged,
    ::testing::Values(Damage{"FlippedByte",
                             [](const fs::path& p, const ParsedSetup& s) { FlipItemByte(p, s, 1); },
                             {"one", "three"},
                             "item 1 (two)"},
                      Damage{"MissingLastVolume",
                             [](const fs::path& p, const ParsedSetup& s) {
                                 // Volumes count from 1, so their number is also the number of the
                                 // last one.
                                 fs::remove(kb::VolumePath(p, static_cast<int>(s.volumeSizes.size())));
                             },
                             {"one", "two"},
                             ".D0"},
                      Damage{"CutVolume",
                             [](const fs::path& p, const ParsedSetup&) {
                                 fs::path v = kb::VolumePath(p, 1);
                                 // The size written at the front of the volume stays as it was and
                                 // now promises 100 bytes more than the file has.
                                 fs::resize_file(v, fs::file_size(v) - 100);
                             },
                             {"one", "two"},
                             "setup.D01"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Extract, AFlippedByteInADeltaFailsOnlyThePatchedFile) {
    TempDir dir;
    // The patched program differs in three bytes at offset 100, so its item is a delta against
    // old.exe.
    Bytes app = NoiseBytes(30000, 9), patched = app;
    std::memcpy(patched.data() + 100, "new", 3);
    dir.WriteBytes("old.exe", app);
    dir.WriteBytes("new.exe", patched);
    fs::path setup = BuildPackage(dir,
                                  "[[file]]\nsource = \"old.exe\"\n"
                                  "[[file]]\nsource = \"new.exe\"\npatch_from = \"old.exe\"\n");
    ParsedSetup s = ReadSetup(setup);
    // Item 1 is new.exe, in the order of the toml. The flip lies inside its own packed data, so
    // old.exe, the base, is untouched and must still come out.
    FlipItemByte(setup, s, 1);
    kb::Extraction x = Extract(setup, dir.Path() / "out");
    ASSERT_EQ(x.items.size(), 2u);
    EXPECT_TRUE(x.items[0].sound);
    EXPECT_FALSE(x.items[1].sound);
    EXPECT_TRUE(fs::exists(dir.Path() / "out" / "old.exe"));
    EXPECT_FALSE(fs::exists(dir.Path() / "out" / "new.exe"));
}

// ---- names that try to leave the folder --------------------------------------------

TEST(Extract, CheckedRelativePathRefusesNamesThatLeaveTheFolder) {
    // The device names stand in both cases, with an extension and below a folder. CONSOLE.txt and
    // COM10 are the counterpart: they only begin like a device name and must pass, so a check by
    // prefix would fail here.
    struct Case {
        const char* name;
        const char* path;  // "" when refused
    } cases[] = {
        {"a.txt", "a.txt"},
        {"docs\\a.txt", "docs/a.txt"},
        {"{sys}/x.dll", "{sys}/x.dll"},
        {"..\\x", ""},
        {"a\\..\\..\\x", ""},
        {"C:\\x", ""},
        {"C:x", ""},
        {"\\x", ""},
        {"/etc/passwd", ""},
        {"\\\\server\\s\\x", ""},
        {"a\\\\b", ""},
        {".", ""},
        {"CON", ""},
        {"nul.txt", ""},
        {"dir\\COM1.log", ""},
        {"lpt9", ""},
        {"a|b.txt", ""},
        {"a*.txt", ""},
        {"x.txt.", ""},
        {"x.txt ", ""},
        {"a\x01.txt", ""},
        {"file.txt:stream", ""},
        {"", ""},
        {"dir\\", ""},
        {"CONSOLE.txt", "CONSOLE.txt"},
        {"COM10", "COM10"},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so that a reason left from an earlier refusal cannot count for this
        // one.
        std::string why;
        EXPECT_EQ(kb::CheckedRelativePath(c.name, why), c.path) << c.name;
        // A reason must be given exactly when the path is refused: *c.path is 0 for the empty
        // string, and then why may not be empty.
        EXPECT_EQ(why.empty(), *c.path != 0) << c.name;
    }
}

// ---- deltas ------------------------------------------------------------------------

// Targets that make the encoder use every command and offset form: far
// jumps back and forth, long and short copies, runs of literals.
TEST(ExtractDelta, RebuildsWhatTheEncoderMadeAndRefusesDamage) {
    Bytes base = NoiseBytes(300000, 11);
    // Copies the bytes from from up to but not including to.
    auto slice = [&](size_t from, size_t to) { return Bytes(base.begin() + from, base.begin() + to); };
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    Bytes edited = base;
    // Changes offsets 0, 997, 1994 and so on up to 299100, 301 bytes in all, so copies break off
    // again and again while the positions in base and target stay level.
    for (size_t at = 0; at < edited.size(); at += 997) edited[at] ^= 0x5A;
    struct Case {
        const char* name;
        Bytes target;
        // False for the empty target and the new noise, which need nothing from the base; a
        // shortened base proves nothing there.
        bool copiesPastOneKilobyte;  // then a base cut to 1 kB cannot rebuild it
    } cases[] = {
        {"same", base, true},
        {"empty", {}, false},
        {"reordered", cat({slice(200000, 300000), slice(0, 100000), NoiseBytes(70, 3), slice(100000, 200000)}), true},
        {"edited every 997 bytes", edited, true},
        {"small pieces", cat({slice(5, 9), B("xy"), slice(250000, 250040), slice(3, 200), B("z")}), true},
        {"all new", NoiseBytes(5000, 12), false},
    };
    for (const Case& c : cases) {
        // Each target goes through both packings, since the same commands reach the decoder
        // through different unpackers.
        for (kb::Compression compression : {kb::Compression::Zlib, kb::Compression::Bzip2}) {
            SCOPED_TRACE(c.name);
            Bytes delta = kb::EncodeDelta(base, c.target, compression);
            Bytes out;
            std::string why;
            ASSERT_TRUE(kb::DecodeDelta(base, delta, c.target.size(), out, why)) << why;
            EXPECT_EQ(out, c.target);
            // CheckDelta gets only the size of the base, not its bytes, so it can judge a delta
            // before the base has been rebuilt.
            uint64_t rebuilt = 0;  // without the base: the size it would rebuild
            ASSERT_TRUE(kb::CheckDelta(base.size(), delta, c.target.size(), rebuilt, why)) << why;
            EXPECT_EQ(rebuilt, c.target.size());
            if (c.copiesPastOneKilobyte) {
                // With a base of 1000 bytes the delta's copies reach past the end, and the size
                // alone must be enough to notice.
                EXPECT_FALSE(kb::CheckDelta(1000, delta, c.target.size(), rebuilt, why));
            }
            // The empty target is left out because its size less one would wrap round to the
            // largest size_t, which is no limit at all.
            if (!c.target.empty()) {
                EXPECT_FALSE(kb::DecodeDelta(base, delta, c.target.size() - 1, out, why)) << "past the limit";
            }
            if (c.copiesPastOneKilobyte) {
                EXPECT_FALSE(kb::DecodeDelta(slice(0, 1000), delta, c.target.size(), out, why)) << "outside the base";
            }
            // Cut or flipped anywhere: an error or a wrong result, never a read outside.
            for (size_t cut = 0; cut < delta.size(); cut += 1 + delta.size() / 40) {
                // The step grows with the delta, so there are at most 40 places: 4000 bytes give a
                // step of 101 and the cuts 0, 101, up to 3939, while 30 bytes are cut at every
                // one.
                Bytes d(delta.begin(), delta.begin() + cut), flipped = delta;
                flipped[cut] ^= 0xA5;
                // The results are not looked at, because a flipped byte may well decode to other
                // bytes of the right length. What counts is that the calls return.
                kb::DecodeDelta(base, d, c.target.size(), out, why);
                kb::DecodeDelta(base, flipped, c.target.size(), out, why);
                kb::CheckDelta(base.size(), flipped, c.target.size(), rebuilt, why);
            }
        }
    }
}

// Bytes all over the records and the file data damaged in turn:
// extraction reports or fails cleanly, never crashes, never writes outside.
TEST(Extract, SurvivesDamageAnywhereInTheFile) {
    TempDir dir;
    dir.Write("a.txt", "alpha");
    dir.WriteBytes("b.bin", NoiseBytes(3000, 4));
    fs::path setup = BuildPackage(dir,
                                  "[[language]]\nid = \"en\"\n[[language]]\nid = \"de\"\n"
                                  "[[file]]\nsource = \"a.txt\"\nname = \"d\\\\a.txt\"\n"
                                  "[[file]]\nsource = \"b.bin\"\ntarget = \"fonts\"\n");
    // The marker and firstDataSize read here stay right after the rewrite, which keeps everything
    // up to the marker and the size of the file data.
    ParsedSetup s = ReadSetup(setup);
    // Stored chunks, so that damage reaches the record parsers.
    RewriteSetup(setup, s, [](ParsedSetup&) {});
    // Read after the rewrite, so each round starts from the stored chunks and carries just one
    // damaged byte.
    const Bytes sound = ReadFile(setup);
    fs::path damaged = dir.Path() / "damaged.exe";
    // Starts at the marker and leaves the program in front alone. The records are hit every 89
    // bytes, the file data behind them only every 997, since the parsers have more to get wrong in
    // the records.
    for (size_t at = s.marker; at < sound.size(); at += at < sound.size() - s.firstDataSize ? 89 : 997) {
        // 0x01 moves a number by one, which tends to look plausible; 0xFF turns every bit and
        // makes sizes and offsets wildly wrong.
        for (uint8_t flip : {uint8_t{0x01}, uint8_t{0xFF}}) {
            Bytes bytes = sound;
            bytes[at] ^= flip;
            std::FILE* f = std::fopen(damaged.c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
            kb::ExtractOptions o;
            o.setup = damaged;
            o.dir = dir.Path() / "out";
            // All rounds extract into the same folder, which is no longer empty once one of them
            // has written something.
            o.force = true;
            o.language.assign(1, '1');  // the first language (GCC 12 -Wrestrict misreads = "1" here)
            // A BuildError is a proper answer to a damaged file, and so is a return with problems.
            // Another exception is not caught and fails the test.
            try {
                kb::ExtractSetup(o);
            } catch (const kb::BuildError&) {
            }
        }
    }
    for (const auto& e : fs::recursive_directory_iterator(dir.Path())) {
        // The test's own files lie directly in the folder and have no '/' in their path; whatever
        // lies deeper must be below out.
        std::string rel = fs::relative(e.path(), dir.Path()).generic_string();
        EXPECT_TRUE(rel.find('/') == std::string::npos || rel.starts_with("out/")) << rel;
    }
}

TEST(Extract, NamesThatClimbOutAreRefusedAndNothingLeavesTheFolder) {
    const char* hostile[] = {"..\\xxx.txt", "C:\\xxx.txt", "/tmp/x.txt", "a\\..\\..\\xx", "CON\\xx.txt", "nul.xx.txt"};
    TempDir dir;
    dir.Write("keep.txt", "keep");
    std::string toml = "[[file]]\nsource = \"keep.txt\"\n";
    for (size_t i = 0; i < std::size(hostile); ++i) {
        // The package is built with harmless names of the same length, which are then overwritten
        // in the record without moving anything behind them.
        std::string placeholder(std::strlen(hostile[i]), 'p');
        // All six names are ten characters long, so only the first letter tells the placeholders
        // apart: "appppppppp", "bppppppppp" and so on up to f. The build and the search below both
        // need them to differ.
        placeholder[0] = static_cast<char>('a' + i);
        dir.Write(placeholder, "hostile");
        toml += "[[file]]\nsource = \"" + placeholder + "\"\n";
    }
    fs::path setup = BuildPackage(dir, toml);
    ParsedSetup s = ReadSetup(setup);
    RewriteSetup(setup, s, [&](ParsedSetup& p) {
        // Changes the records of the chunks, because those are what RewriteSetup writes out.
        for (Chunk& c : p.chunks) {
            if (c.kind != kf::CHUNK_ITEM_LIST) continue;
            for (size_t i = 0; i < std::size(hostile); ++i) {
                std::string placeholder(std::strlen(hostile[i]), 'p');
                placeholder[0] = static_cast<char>('a' + i);
                auto at = std::search(c.record.begin(), c.record.end(), placeholder.begin(), placeholder.end());
                // In a lambda this leaves only the lambda, and the test itself goes on.
                ASSERT_NE(at, c.record.end()) << placeholder;
                // Copies the characters without the closing zero, so the byte after the name stays
                // as it was.
                std::memcpy(&*at, hostile[i], placeholder.size());
            }
        }
    });
    // One level deeper than in the other tests, so that a name climbing out of out lands in deep,
    // where the last tree comparison sees it: "..\\xxx.txt" would become deep/xxx.txt.
    fs::path out = dir.Path() / "deep" / "out";
    kb::Extraction x = Extract(setup, out);
    // keep.txt comes first and shows that refused names do not stop the sound item.
    ASSERT_EQ(x.items.size(), std::size(hostile) + 1);
    EXPECT_TRUE(x.items[0].sound);
    for (size_t i = 1; i < x.items.size(); ++i) {
        EXPECT_FALSE(x.items[i].sound) << x.items[i].target;
        // rfind from position 0 can match only at the start, so this asks whether the status
        // begins with "refused".
        EXPECT_EQ(x.items[i].status.rfind("refused", 0), 0u) << x.items[i].status;
    }
    EXPECT_EQ(x.problems.size(), std::size(hostile));
    // The whole tree with its folders: not even an empty "a" or "CON" may be left from a refused
    // name.
    EXPECT_EQ(ReadTree(out), (Tree{{"keep.txt", B("keep")}}));
    EXPECT_EQ(ReadTree(dir.Path() / "deep"), (Tree{{"out/", {}}, {"out/keep.txt", B("keep")}}));
    // Somebody else may own a file of this name, so only one with this test's content counts as a
    // failure.
    EXPECT_FALSE(fs::exists("/tmp/x.txt") && ReadFile("/tmp/x.txt") == B("hostile"));
}

TEST(Extract, NeverFollowsALinkInTheFolder) {
    TempDir dir, outside;
    dir.Write("a.txt", "inside");
    fs::path setup = BuildPackage(dir, "[[file]]\nsource = \"a.txt\"\nname = \"docs\\\\a.txt\"\n");
    fs::path out = dir.Path() / "out";
    fs::create_directory(out);
    // The folder the item wants to use is already there as a link to another place; writing
    // through it would put a.txt into outside.
    fs::create_directory_symlink(outside.Path(), out / "docs");
    kb::ExtractOptions o;
    o.setup = setup;
    o.dir = out;
    // The link makes the folder not empty, so without force the extraction would stop before it
    // reached the link.
    o.force = true;
    kb::Extraction x = kb::ExtractSetup(o);
    ASSERT_EQ(x.items.size(), 1u);
    EXPECT_FALSE(x.items[0].sound);
    EXPECT_TRUE(outside.List().empty());
}

// ---- the folder and --list ---------------------------------------------------------

TEST(Extract, RefusesAFolderThatIsNotEmptyUnlessForced) {
    TempDir dir;
    dir.Write("a.txt", "new");
    fs::path setup = BuildPackage(dir, "[[file]]\nsource = \"a.txt\"\n");
    fs::path out = dir.Path() / "out";
    fs::create_directory(out);
    std::FILE* f = std::fopen((out / "mine.txt").c_str(), "w");
    std::fclose(f);
    EXPECT_THROW(Extract(setup, out), kb::BuildError);
    // The refusal must come before anything is written, not halfway through.
    EXPECT_FALSE(fs::exists(out / "a.txt"));
    kb::ExtractOptions o;
    o.setup = setup;
    o.dir = out;
    o.force = true;
    EXPECT_TRUE(kb::ExtractSetup(o).problems.empty());
    EXPECT_EQ(ReadFile(out / "a.txt"), B("new"));
    EXPECT_THROW(Extract(setup, out, "fr"), kb::BuildError) << "an unknown language";
    EXPECT_THROW(Extract(dir.Path() / "a.txt", dir.Path() / "o2"), kb::BuildError) << "not a setup file";
}

TEST(Extract, ListChecksEveryItemAndWritesNothing) {
    TempDir dir;
    dir.WriteBytes("one", NoiseBytes(9000, 1));
    dir.WriteBytes("two", NoiseBytes(9000, 2));
    dir.WriteBytes("three", NoiseBytes(9000, 3));
    fs::path setup = BuildPackage(dir, std::string(THREE_FILES) + "[[folder]]\nname = \"empty\"\n");
    ParsedSetup s = ReadSetup(setup);
    // Damages three, the last file, so the two lines before it show what sound items look like in
    // the list.
    FlipItemByte(setup, s, 2);
    fs::path out = dir.Path() / "out";
    kb::Extraction x = Extract(setup, out, "", true);
    // Listing must not even create the folder.
    EXPECT_FALSE(fs::exists(out));
    std::ostringstream listing;
    EXPECT_EQ(kb::PrintExtraction(x, listing), 1);
    std::string text = listing.str();
    // The inner find gives the end of the first line, the outer one the end of the second. Each
    // line here has 11 characters, so the newlines are at 11 and 23 and substr(0, 23) gives both
    // lines without the last newline.
    EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1)), "one\t9000\tok\ntwo\t9000\tok");
    // A line holds the target, the size and the status, with tabs between them. Finding this
    // reason shows that listing unpacks the data and does not just read the records.
    EXPECT_NE(text.find("three\t9000\tthe zlib stream is damaged"), std::string::npos) << text;
    EXPECT_NE(text.find("empty\t0\tfolder\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace kbt
