// The uninstaller's reading of the logs behind its image: sound logs walked
// back, and damaged, cut or unsafe ones refused as a whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestra_format.h"
#include "base/fileio.h"
#include "base/uninstall_log_reader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The helpers build log areas byte by byte, and the tests hand them to the uninstaller's reader.
// An area is a run of chunks: each log opens with a files chunk, may go on with shortcuts and data
// chunks, and one end chunk closes the whole area. CheckUninstallLogs judges the area first; then
// GetUninstallLog gives a view of one log, whose entries the Next functions walk by moving a
// cursor. The views point into the area's bytes, so the vector must outlive them. Writing the
// bytes by hand lets a test break a single field and expect the whole area to be refused.
void U8(Bytes& b, uint8_t v) { b.push_back(v); }
// Numbers are stored low byte first, whatever the byte order of the machine that runs the test.
void U16(Bytes& b, uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void U32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
// A 16-bit length and then the bytes, with no terminator. A zero byte inside the string therefore
// reaches the reader, which one test below relies on.
void Text(Bytes& b, const std::string& s) {
    U16(b, uint16_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}
// The header takes 8 bytes: kind 2, flags 2, payload size 4. Tests that patch a finished chunk
// count their offsets from this layout.
void Chunk(Bytes& b, uint16_t kind, const Bytes& payload, uint16_t flags = 0) {
    U16(b, kind);
    U16(b, flags);
    U32(b, uint32_t(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
}

// An empty name makes the entry a folder item.
struct File {
    std::string folder, name;
    uint8_t flags;
};
struct Shortcut {
    uint8_t depth;
    std::string folder, file;
};

// File entries carry no size of their own, unlike those in DataChunk, so the reader finds the next
// one only by reading the texts of the one before.
Bytes FilesChunk(const std::vector<File>& files) {
    Bytes p, b;
    U32(p, uint32_t(files.size()));
    for (const File& f : files) {
        Text(p, f.folder);
        Text(p, f.name);
        U8(p, f.flags);
    }
    Chunk(b, kf::CHUNK_UNINSTALL_FILES, p);
    return b;
}

// The depth byte comes before the texts here, whereas a file entry ends with its flags byte.
Bytes ShortcutsChunk(const std::vector<Shortcut>& shortcuts) {
    Bytes p, b;
    U32(p, uint32_t(shortcuts.size()));
    for (const Shortcut& s : shortcuts) {
        U8(p, s.depth);
        Text(p, s.folder);
        Text(p, s.file);
    }
    Chunk(b, kf::CHUNK_UNINSTALL_SHORTCUTS, p);
    return b;
}

// One of the builder's chunks: a count, then entries behind their sizes.
Bytes DataChunk(uint16_t kind, const std::vector<Bytes>& entries, uint16_t flags = 0) {
    Bytes p, b;
    U32(p, uint32_t(entries.size()));
    for (const Bytes& e : entries) {
        // The size in front of each entry bounds it on its own, so a wrong size can be tested
        // apart from a wrong count.
        U16(p, uint16_t(e.size()));
        p.insert(p.end(), e.begin(), e.end());
    }
    Chunk(b, kind, p, flags);
    return b;
}

// Field order is part of the format: three single bytes, then key and value. Tests pass bare
// numbers for root, action and depth, in that order.
Bytes RegistryEntry(uint8_t root, uint8_t action, uint8_t depth, const std::string& key, const std::string& value) {
    Bytes e;
    U8(e, root);
    U8(e, action);
    U8(e, depth);
    Text(e, key);
    Text(e, value);
    return e;
}

// One action byte, then three texts; the file may be a bare name, a path below ".\" or a full
// path.
Bytes IniEntry(uint8_t action, const std::string& file, const std::string& section, const std::string& key) {
    Bytes e;
    U8(e, action);
    Text(e, file);
    Text(e, section);
    Text(e, key);
    return e;
}

// Two texts with no leading byte; the place is relative to the install folder.
Bytes PackageEntry(const std::string& name, const std::string& place) {
    Bytes e;
    Text(e, name);
    Text(e, place);
    return e;
}

// The end chunk is a bare header without payload. Its flag must agree with what precedes it:
// End(0) stands for an image with no log, and a mismatch either way counts as damage.
Bytes End(uint16_t flags = kf::END_FLAG_HAS_LOG) {
    Bytes b;
    Chunk(b, kf::CHUNK_END, {}, flags);
    return b;
}

// Keeps the parts in the order given, which matters because several tests differ only in the order
// of their chunks.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// One entry for each form of folder: the install folder, a subfolder of it, a full path, a folder
// item and a bare drive. The expected paths in the walking test follow this order, so a new entry
// needs a matching one there.
const std::vector<File> FILES = {
    {".", "app.exe", 0},
    {".\\Data\\Sub", "x.dll", kf::LOG_SELF_REGISTER},
    {"C:\\Windows\\System32", "shared.dll", kf::LOG_SHARED_COUNT},
    {".\\logs", "", 0},  // a folder item
    {"C:", "root.txt", 0},
};

// Ends without an end chunk, so that a test can append a second log or close the area itself.
Bytes SoundLog() {
    return Join({FilesChunk(FILES), ShortcutsChunk({{1, "C:\\Menu\\Programs\\Acme\\Tools", "App.lnk"}}),
                 DataChunk(kf::CHUNK_UNINSTALL_PACKAGE, {PackageEntry("Acme", "bin\\uninstall.exe")}),
                 DataChunk(kf::CHUNK_UNINSTALL_REGISTRY,
                           {RegistryEntry(2, kf::UNREG_TREE, 0, "Software\\Microsoft\\Uninstall\\Acme", ""),
                            RegistryEntry(1, kf::UNREG_VALUE, 1, "Software\\Acme\\App", "Folder"),
                            RegistryEntry(1, kf::UNREG_VALUE_ONLY, 0, "Environment", "ACME_HOME")}),
                 DataChunk(kf::CHUNK_UNINSTALL_INI, {IniEntry(kf::UNINI_KEY, "acme.ini", "Setup", "Folder"),
                                                     IniEntry(kf::UNINI_KEY, ".\\cfg\\acme.ini", "S", "K"),
                                                     IniEntry(kf::UNINI_KEY, ".\\acme.ini", "S", "K")}),
                 DataChunk(0x1299, {Bytes{1, 2, 3}})});  // a later kind, not required: skipped
}

// The count goes to a local when the caller does not want it. An empty vector gives two equal
// pointers, possibly null, and the test of cuts sends that at length 0.
int Check(const Bytes& area, uint32_t* count = nullptr) {
    uint32_t n;
    return CheckUninstallLogs(area.data(), area.data() + area.size(), count ? count : &n);
}

// The text in the log has no terminator, so it must be copied by its length.
std::string Str(const LogText& t) { return std::string(t.text, t.length); }

TEST(UninstallLogReader, WalksASoundLogBack) {
    Bytes area = Join({SoundLog(), End()});
    uint32_t count = 0;
    // An ASSERT, because the views below are meant for an area that has passed the check.
    ASSERT_EQ(Check(area, &count), LOGS_SOUND);
    ASSERT_EQ(count, 1u);
    UninstallLogView log;
    const uint8_t* end = area.data() + area.size();
    ASSERT_TRUE(GetUninstallLog(area.data(), end, 0, &log));
    EXPECT_FALSE(GetUninstallLog(area.data(), end, 1, &log));

    // In step with FILES. "." and ".\" are replaced by the install folder, a folder item gets no
    // trailing backslash, and "C:" becomes the root of the drive.
    const char* expected[] = {"C:\\App\\app.exe", "C:\\App\\Data\\Sub\\x.dll", "C:\\Windows\\System32\\shared.dll",
                              "C:\\App\\logs", "C:\\root.txt"};
    const bool inside[] = {true, true, false, true, false};
    // Must stop the test on a mismatch, since the loop uses the log's count to index FILES and
    // both arrays.
    ASSERT_EQ(log.fileCount, FILES.size());
    const uint8_t* at = log.files;
    for (uint32_t i = 0; i < log.fileCount; ++i) {
        FileEntryView e;
        ASSERT_TRUE(NextFileEntry(&at, log.filesEnd, &e));
        EXPECT_EQ(e.flags, FILES[i].flags);
        char path[kf::PATH_SIZE];
        bool inInstallDir;
        ASSERT_TRUE(FileEntryPath("C:\\App\\", e, path, sizeof path, &inInstallDir));
        EXPECT_STREQ(path, expected[i]);
        EXPECT_EQ(inInstallDir, inside[i]) << expected[i];
    }
    // The cursor stopping exactly at the end shows that count and bytes agree, with nothing left
    // over or read beyond.
    EXPECT_EQ(at, log.filesEnd);

    ASSERT_EQ(log.shortcutCount, 1u);
    ShortcutEntryView s;
    at = log.shortcuts;
    ASSERT_TRUE(NextShortcutEntry(&at, log.shortcutsEnd, &s));
    EXPECT_EQ(s.depth, 1);
    EXPECT_EQ(Str(s.folder), "C:\\Menu\\Programs\\Acme\\Tools");
    EXPECT_EQ(Str(s.file), "App.lnk");

    std::vector<uint16_t> kinds;
    at = log.data;
    DataChunkView c;
    while (at < log.dataEnd && NextDataChunk(&at, log.dataEnd, &c)) kinds.push_back(c.kind);
    // The walk also returns the unknown kind 0x1299, so code that uses it has to pass over kinds
    // it does not know.
    EXPECT_EQ(kinds, (std::vector<uint16_t>{kf::CHUNK_UNINSTALL_PACKAGE, kf::CHUNK_UNINSTALL_REGISTRY,
                                            kf::CHUNK_UNINSTALL_INI, 0x1299}));
    // The log's data stops where the header of the end chunk begins, and that header is all the
    // end chunk has.
    EXPECT_EQ(log.dataEnd, end - kf::CHUNK_HEADER_SIZE);
}

TEST(UninstallLogReader, SeparatesKeptLogs) {
    // Only a files chunk, which is enough for a log and also marks where the first one stops.
    Bytes second = FilesChunk({{".", "b.txt", 0}, {".", "c.txt", 0}});
    Bytes area = Join({SoundLog(), second, End()});
    uint32_t count = 0;
    ASSERT_EQ(Check(area, &count), LOGS_SOUND);
    ASSERT_EQ(count, 2u);
    UninstallLogView first, newer;
    const uint8_t* end = area.data() + area.size();
    ASSERT_TRUE(GetUninstallLog(area.data(), end, 0, &first));
    ASSERT_TRUE(GetUninstallLog(area.data(), end, 1, &newer));
    EXPECT_EQ(first.fileCount, FILES.size());
    EXPECT_EQ(first.dataEnd, newer.files - 12);  // the second log's header and count follow the first's data
    EXPECT_EQ(newer.fileCount, 2u);
    // A log without a shortcuts chunk has a null pointer here, while missing data shows as an
    // empty range, so the two are tested differently.
    EXPECT_EQ(newer.shortcuts, nullptr);
    EXPECT_EQ(newer.data, newer.dataEnd);
    EXPECT_FALSE(GetUninstallLog(area.data(), end, 2, &newer));
}

TEST(UninstallLogReader, RefusesEveryCutOfALog) {
    Bytes area = Join({SoundLog(), FilesChunk({{".", "b.txt", 0}}), End()});
    // Covers every shorter length, including cuts exactly between chunks, where each chunk is
    // whole and only the missing end chunk gives the cut away.
    for (size_t n = 0; n < area.size(); ++n) {
        Bytes cut(area.begin(), area.begin() + n);
        EXPECT_NE(Check(cut), LOGS_SOUND) << "cut at " << n;
    }
}

TEST(UninstallLogReader, TellsDamagedNewerAndMissingLogs) {
    // The registry rows turn on how much of a key would go. Two levels of empty keys on
    // Software\Acme would use up both components and is refused, while SoundLog removes one level
    // from a key of three. An unknown kind is refused as newer only if it is marked required; an
    // unknown action inside a known kind is damage.
    struct Case {
        const char* what;
        Bytes area;
        int result;
    } cases[] = {
        {"no log yet", End(0), LOGS_NONE},
        {"an end that claims a log", End(), LOGS_DAMAGED},
        {"a log behind an end without the log flag", Join({FilesChunk(FILES), End(0)}), LOGS_DAMAGED},
        {"bytes behind the end", Join({FilesChunk(FILES), End(), Bytes{0}}), LOGS_DAMAGED},
        {"shortcuts before any files", Join({ShortcutsChunk({}), FilesChunk(FILES), End()}), LOGS_DAMAGED},
        {"two shortcut chunks", Join({FilesChunk(FILES), ShortcutsChunk({}), ShortcutsChunk({}), End()}), LOGS_DAMAGED},
        {"data before any files", Join({DataChunk(kf::CHUNK_UNINSTALL_INI, {}), FilesChunk(FILES), End()}),
         LOGS_DAMAGED},
        {"a required chunk of a later builder",
         Join({FilesChunk(FILES), DataChunk(0x1299, {}, kf::UNINSTALL_CHUNK_REQUIRED), End()}), LOGS_NEWER},
        {"a compressed chunk of ours",
         Join({FilesChunk(FILES), DataChunk(kf::CHUNK_UNINSTALL_INI, {}, kf::CHUNK_COMPRESSED), End()}), LOGS_DAMAGED},
        {"registry: a tree at the top",
         Join({FilesChunk(FILES), DataChunk(kf::CHUNK_UNINSTALL_REGISTRY, {RegistryEntry(2, 1, 0, "Software", "")}),
               End()}),
         LOGS_DAMAGED},
        {"registry: empty keys up to the root",
         Join({FilesChunk(FILES),
               DataChunk(kf::CHUNK_UNINSTALL_REGISTRY, {RegistryEntry(1, 2, 2, "Software\\Acme", "")}), End()}),
         LOGS_DAMAGED},
        {"registry: an empty component",
         Join({FilesChunk(FILES),
               DataChunk(kf::CHUNK_UNINSTALL_REGISTRY, {RegistryEntry(1, 0, 0, "Software\\\\Acme", "v")}), End()}),
         LOGS_DAMAGED},
        {"registry: an unknown root",
         Join({FilesChunk(FILES), DataChunk(kf::CHUNK_UNINSTALL_REGISTRY, {RegistryEntry(9, 0, 0, "Software", "v")}),
               End()}),
         LOGS_DAMAGED},
        {"ini: a relative path",
         Join({FilesChunk(FILES), DataChunk(kf::CHUNK_UNINSTALL_INI, {IniEntry(0, "..\\x.ini", "s", "k")}), End()}),
         LOGS_DAMAGED},
        {"ini: out of the install folder",
         Join({FilesChunk(FILES), DataChunk(kf::CHUNK_UNINSTALL_INI, {IniEntry(0, ".\\..\\x.ini", "s", "k")}), End()}),
         LOGS_DAMAGED},
        {"registry: an action of a later builder",
         Join({FilesChunk(FILES),
               DataChunk(kf::CHUNK_UNINSTALL_REGISTRY, {RegistryEntry(1, 4, 0, "Software\\Acme", "v")}), End()}),
         LOGS_DAMAGED},
        {"ini: no key to remove",
         Join({FilesChunk(FILES), DataChunk(kf::CHUNK_UNINSTALL_INI, {IniEntry(0, "C:\\x.ini", "s", "")}), End()}),
         LOGS_DAMAGED},
        {"package: the uninstaller outside the folder",
         Join({FilesChunk(FILES), DataChunk(kf::CHUNK_UNINSTALL_PACKAGE, {PackageEntry("A", "..\\u.exe")}), End()}),
         LOGS_DAMAGED},
    };
    for (const Case& c : cases) EXPECT_EQ(Check(c.area), c.result) << c.what;

    // counts that disagree with the entries behind them
    Bytes files = FilesChunk(FILES);
    // Byte 8 is the low byte of the count, right behind the header. With 5 entries present, a
    // count of 6 makes the reader run out of bytes.
    files[8] = uint8_t(FILES.size() + 1);
    EXPECT_EQ(Check(Join({files, End()})), LOGS_DAMAGED);
    // A count of 4 leaves the fifth entry's bytes unread, which must be refused just as a shortage
    // is.
    files[8] = uint8_t(FILES.size() - 1);
    EXPECT_EQ(Check(Join({files, End()})), LOGS_DAMAGED);
    // The header takes 8 bytes and the count 4, so the entry's size starts at byte 12. The entry
    // is 14 bytes long and the patch makes it claim 255.
    Bytes data = DataChunk(kf::CHUNK_UNINSTALL_INI, {IniEntry(0, "a.ini", "s", "k")});
    data[12] = 0xFF;  // the entry's size runs past the chunk
    EXPECT_EQ(Check(Join({FilesChunk(FILES), data, End()})), LOGS_DAMAGED);
}

TEST(UninstallLogReader, RefusesPathsThatLeaveTheirFolder) {
    // A ".." is refused even where the path would stay on its drive, as in C:\x\..\y. Windows
    // drops a trailing dot or blank and treats NUL and com1.txt as devices, so such names would
    // reach something other than the file they spell. A network path needs both server and share.
    struct Case {
        const char* folder;
        const char* name;
        bool sound;
    } cases[] = {
        {".", "a.txt", true},
        {".\\a b\\c", "d e.txt", true},
        {"\\\\server\\share\\x", "a.txt", true},
        {"D:\\x", "", true},
        {".", "..", false},
        {".\\..", "a.txt", false},
        {".\\a\\..\\..", "a.txt", false},
        {"..", "a.txt", false},
        {".\\a\\\\b", "a.txt", false},
        {".\\a\\", "a.txt", false},
        {".a", "a.txt", false},
        {"C:\\x\\..\\y", "a.txt", false},
        {"C:x", "a.txt", false},
        {"x", "a.txt", false},
        {"\\x", "a.txt", false},
        {"\\\\server", "a.txt", false},
        {".", "a\\b.txt", false},
        {".", "a/b.txt", false},
        {".", "a.txt:stream", false},
        {".", "*.txt", false},
        {".", "a.txt.", false},
        {".", "a.txt ", false},
        {".", "NUL", false},
        {".", "com1.txt", false},
        {".", "a\x01.txt", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Check(Join({FilesChunk({{c.folder, c.name, 0}}), End()})) == LOGS_SOUND, c.sound)
            << c.folder << " | " << c.name;
    }
    // The explicit length keeps the zero byte; built from the literal alone, the string would end
    // after "a".
    File zero = {".", std::string("a\0b", 3), 0};
    EXPECT_EQ(Check(Join({FilesChunk({zero}), End()})), LOGS_DAMAGED);
    // A shortcut's folder must be a full path, although a file's may start with ".\".
    EXPECT_EQ(Check(Join({FilesChunk(FILES), ShortcutsChunk({{0, ".\\menu", "a.lnk"}}), End()})), LOGS_DAMAGED);
    // An empty name is refused here, while in a file entry it means a folder.
    EXPECT_EQ(Check(Join({FilesChunk(FILES), ShortcutsChunk({{0, "C:\\menu", ""}}), End()})), LOGS_DAMAGED);
    EXPECT_EQ(Check(Join({FilesChunk({{".", std::string(300, 'a'), 0}}), End()})), LOGS_DAMAGED);
}

TEST(UninstallLogReader, ReadsDoubleByteNamesByCharacter) {
    SetLeadBytePage(932);
    // 0x81 0x5C is one character whose second byte is the backslash's
    EXPECT_EQ(Check(Join({FilesChunk({{".\\\x81\x5C", "\x83\x5C.txt", 0}}), End()})), LOGS_SOUND);
    // Besides restoring the page for later tests, this turns the same bytes into a folder ending
    // in a backslash, which leaves an empty last component and is refused.
    SetLeadBytePage(0);
    EXPECT_EQ(Check(Join({FilesChunk({{".\\\x81\x5C", "a.txt", 0}}), End()})), LOGS_DAMAGED);
}

TEST(UninstallLogReader, FindsTheAreaBehindTheMarker) {
    // Tries the first offset the scan looks at and one far behind it, so a marker is neither
    // missed at the boundary nor expected at a fixed place.
    for (uint32_t at : {kf::MARKER_SCAN_FROM, 40000u}) {
        Bytes file(at, 0x5A);
        U16(file, kf::MARKER_HEAD);
        U32(file, kf::MARKER_TAIL);
        Bytes end = End(0);
        file.insert(file.end(), end.begin(), end.end());
        // The result is the offset just behind the marker, where the chunks begin, so 0 is free to
        // mean that none was found.
        EXPECT_EQ(FindLogArea(file.data(), uint32_t(file.size())), at + kf::MARKER_SIZE);
        // The marker is 6 bytes, 2 for the head and 4 for the tail, so this length lacks just its
        // last byte.
        EXPECT_EQ(FindLogArea(file.data(), at + 5), 0u);  // the marker cut
    }
    Bytes none(5000, 0);
    EXPECT_EQ(FindLogArea(none.data(), uint32_t(none.size())), 0u);
}

TEST(UninstallLogReader, RefusesEntryPathsBeyondTheBuffer) {
    // The check accepts this entry because it does not know the install folder; whether the full
    // path fits shows only when FileEntryPath joins the two.
    Bytes area = Join({FilesChunk({{".\\" + std::string(200, 'd'), std::string(50, 'n'), 0}}), End()});
    ASSERT_EQ(Check(area), LOGS_SOUND);
    UninstallLogView log;
    ASSERT_TRUE(GetUninstallLog(area.data(), area.data() + area.size(), 0, &log));
    FileEntryView e;
    const uint8_t* at = log.files;
    ASSERT_TRUE(NextFileEntry(&at, log.filesEnd, &e));
    char path[kf::PATH_SIZE];
    bool inside;
    // The folder's 5 characters, 200, a backslash and 50 make 256, which fits with the terminator.
    // The longer install folder has 19 characters, and the resulting 270 must be refused rather
    // than cut into the name of another file.
    EXPECT_TRUE(FileEntryPath("C:\\A\\", e, path, sizeof path, &inside));
    EXPECT_FALSE(FileEntryPath("C:\\Program Files\\A\\", e, path, sizeof path, &inside));
}

}  // namespace
