// Fuzz target over the whole record parsing of a setup file.
//
// Input: byte 0 chooses the run (bit 0: continuation after a restart, bit 1:
// the /V option, bit 2: an 800 x 600 screen instead of 1024 x 768); the rest
// is everything behind the start marker: chunks, EndMarker, file data. The
// target writes a 1020-byte program-image stand-in, the marker and that rest
// to a temporary file, points SourceDir at it and runs LoadSetupData. A load
// that succeeds is then walked the way the rest of the setup program reads
// it: every language selected, every text of every section, every item with
// all its texts, its owner, its uninstall log entry and its shortcut
// folders, the settings' layouts and controls, every blob, every INI
// entry, registry entry and text edit. A file that loads is then cut after
// its EndMarker's size field, as the copy made before a restart, and must
// load as a continuation. Each case ends with ReleaseSetupData.
//
// Build and run (clang only; from the repository root):
//   CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug
//   cmake --build build/fuzz --target setup_fuzzer
//   mkdir -p build/fuzz/corpus && cp tests/fuzz/corpus/* build/fuzz/corpus/
//   build/fuzz/tests/fuzz/setup_fuzzer -max_total_time=60 -timeout=10 -artifact_prefix=build/fuzz/ build/fuzz/corpus
// Replay one finding: build/fuzz/tests/fuzz/setup_fuzzer build/fuzz/crash-...
// SETUP_FUZZER_VERBOSE=1 prints the outcome of each load.
// With another compiler the same source builds setup_fuzz_replay, which
// runs the files of a corpus folder once (ctest fuzz_smoke).
// New seeds: fuzz_seeds DIR (make_seeds.cpp) writes the committed corpus.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture_writer.h"
#include "host_stub.h"
#include "base/bounded_format.h"
#include "base/state.h"
#include "base/uninstall_log.h"
#include "engine/engine.h"
#include "integration/shortcuts.h"
#include "integration/entries.h"
#include "setupdata/entry_lists.h"
#include "setupdata/language.h"
#include "setupdata/loader.h"
#include "wizard/markup.h"

namespace {

volatile uint32_t g_sink;  // keeps the reads below from being optimised away

void Check(bool condition, const char* what) {
    if (condition) return;
    fprintf(stderr, "setup_fuzzer: broken invariant: %s\n", what);
    abort();
}

void Touch(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum += p[i];
    g_sink = g_sink + sum;
}

void TouchText(const char* text) {
    Check(text != nullptr, "a text reader returned null");
    Touch(text, strlen(text) + 1);
}

// Every wizard text goes through the markup scanner: its output is never
// longer than its input, runs lie inside it, and every link is found again.
void CheckMarkup(const char* text) {
    Markup m;
    Check(ParseMarkup(text, &m), "markup scan out of memory");
    size_t length = strlen(m.text);
    Check(length <= strlen(text), "markup output longer than its input");
    for (uint32_t i = 0; i < m.runCount; ++i)
        Check(m.runs[i].start <= m.runs[i].end && m.runs[i].end <= length, "markup run outside the text");
    uint32_t found = 0;
    for (const uint8_t* at = m.links; kf::LoadU32(at) != 0xFFFFFFFF; ++found) {
        const char* target = reinterpret_cast<const char*>(at + 4);
        Check(FindLinkIn(m.links, kf::LoadU32(at)) != nullptr, "a link not found by its key");
        at += 4 + (strlen(target) + 4) / 4 * 4;
        Check(at < m.links + m.linksSize, "link list runs past its end");
    }
    Check(found == m.linkCount, "link count");
    Touch(m.text, length + 1);
    FreeMarkup(&m);
}

const std::string& TempPath() {
    static std::string path;
    if (path.empty()) {
        char name[] = "/tmp/kestra-fuzz-XXXXXX";
        int fd = mkstemp(name);
        Check(fd >= 0, "cannot make a temporary file");
        close(fd);
        path = name;
        atexit([] { unlink(path.c_str()); });
    }
    return path;
}

void WriteSetupFile(const uint8_t* body, size_t size) {
    static const fx::Bytes head = [] {
        fx::Bytes b = fx::Filler(kf::MARKER_SCAN_FROM);
        fx::Bytes m = fx::Marker();
        b.insert(b.end(), m.begin(), m.end());
        return b;
    }();
    FILE* f = fopen(TempPath().c_str(), "wb");
    Check(f != nullptr, "cannot write the temporary file");
    fwrite(head.data(), 1, head.size(), f);
    if (size) fwrite(body, 1, size, f);
    fclose(f);
}

void WalkSettings() {
    Check(g_data.haveSettings, "loaded without settings");
    const SetupSettings& s = g_data.settings;
    Touch(s.raw, s.size);
    for (const char* t : {s.autorunKey, s.requiredFile, s.downloadBase})
        if (t) TouchText(t);
    for (const uint8_t* layout : s.pageLayout) {
        if (!layout) continue;
        Touch(layout, kf::LAYOUT_FIXED_SIZE);
        uint16_t pageCount = kf::LoadU16(layout + kf::LAYOUT_PAGE_COUNT);
        uint16_t headerCount = kf::LoadU16(layout + kf::LAYOUT_HEADER_COUNT);
        if (pageCount)
            Touch(layout + kf::LoadU32(layout + kf::LAYOUT_PAGE_CONTROLS), pageCount * kf::CONTROL_TEMPLATE_SIZE);
        if (headerCount)
            Touch(layout + kf::LoadU32(layout + kf::LAYOUT_HEADER_CONTROLS), headerCount * kf::CONTROL_TEMPLATE_SIZE);
    }
    if (s.barControlCount) Touch(s.barControls, static_cast<size_t>(s.barControlCount) * kf::CONTROL_TEMPLATE_SIZE);
}

// The uninstall log entry the item would get, written to a scratch log
// that each case starts again from its beginning.
FileHandle g_log = NO_FILE;

void LogItem(const uint8_t* item) {
    static const char installDir[] = "C:\\Program Files\\App\\";
    char target[2 * kf::PATH_SIZE];
    CopyText(target, installDir, sizeof target);
    AppendText(target, ItemText(item, kf::TEXT_NAME), sizeof target);
    char folder[kf::PATH_SIZE];
    LogFolderText(installDir, target, folder, sizeof folder);
    Check(memchr(folder, 0, sizeof folder) != nullptr, "log folder text unterminated");
    if (g_log != NO_FILE && IsLoggedItem(item)) AppendFileEntry(g_log, installDir, target, LogEntryFlags(item));
}

// The folders of the item's menu shortcut, each parsed and joined to a
// shell folder and the shortcut's name as the setup program does.
void PlaceShortcuts(const uint8_t* item) {
    const char* list = ItemText(item, kf::TEXT_MENU_FOLDERS);
    char text[COMMAND_SIZE];
    int pieces = 0;
    while (TakeShortcutFolder(&list, text, sizeof text)) {
        Check(++pieces <= static_cast<int>(kf::ITEM_TEXT_LIMITS[kf::TEXT_MENU_FOLDERS]) + 1, "folder list never ends");
        ShortcutFolder folder;
        ParseShortcutFolder(text, (pieces & 1) != 0, &folder);
        Check(folder.subfolder >= text && folder.subfolder + strlen(folder.subfolder) == text + strlen(text),
              "subfolder outside its folder name");
        char path[kf::PATH_SIZE] = "C:\\Documents and Settings\\user\\Start Menu\\Programs";
        if (AppendPathPart(path, folder.subfolder) && AppendPathPart(path, ItemText(item, kf::TEXT_MENU_SHORTCUT)))
            Check(strlen(path) < sizeof path, "shortcut path past its buffer");
        AdoptSavedExtension(path, ItemText(item, kf::TEXT_DESKTOP_SHORTCUT));
        Check(memchr(path, 0, sizeof path) != nullptr, "shortcut path unterminated");
    }
}

void StartLog() {
    if (g_log == NO_FILE) {
        char name[] = "/tmp/setup_fuzzer_log_XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) return;
        close(fd);
        g_log = FileOpenReadWrite(name);
        unlink(name);  // the open descriptor keeps it until the process ends
    }
    if (g_log != NO_FILE) FileSeek(g_log, 0, SEEK_FROM_START);
}

void WalkLanguage(int l) {
    SelectLanguage(l);
    Check(g_lang.index == l && g_lang.record == &g_data.language[l], "SelectLanguage");
    const LanguageRecord& rec = g_data.language[l];
    for (const char* t : {rec.uninstallName, rec.languageName, rec.defaultFolder, rec.folderKey, rec.folderValue,
                          rec.iniFile, rec.iniSection, rec.iniKey})
        if (t) TouchText(t);
    bool ended = false;
    for (uint32_t i = 0; i < kf::LANG_PAGES_SIZE; ++i) ended = ended || rec.pages[i] == kf::PAGE_END;
    Check(ended, "page sequence without its end");
    TouchText(g_buf.installDir);

    for (int s = -1; s <= kf::TEXT_SECTIONS; ++s) {
        const uint8_t* section = s >= 0 && s < kf::TEXT_SECTIONS ? rec.section[s] : nullptr;
        int count = section ? kf::LoadU16(section) : 0;
        int walk = count < 64 ? count : 64;  // each lookup steps from the first text
        for (int i = 0; i <= walk; ++i) {
            TouchText(LangText(s, i));
            CheckMarkup(LangText(s, i));
        }
        if (count) TouchText(LangText(s, count - 1));
        Check(*LangText(s, count) == 0, "a text behind the section's count");
        TouchText(LangText(s, 65535));
        TouchText(LangText(s, -1));
    }
    static std::vector<char> message(MESSAGE_SIZE);  // exact heap block
    for (int i = 0; i < 40; ++i) {
        MessageWithSubject(message.data(), i);
        Check(memchr(message.data(), 0, MESSAGE_SIZE) != nullptr, "MessageWithSubject unterminated");
        char small[24];
        FormatText(small, sizeof small, LangText(kf::SECTION_MESSAGES, i), g_buf.errorFile, -i);
        Check(memchr(small, 0, sizeof small) != nullptr, "FormatText unterminated");
    }
    Confirm(6, 4);

    const ItemList& list = g_data.items[l];
    Check(g_lang.itemCount == list.count && g_lang.firstItem == list.first, "current item list");
    uint8_t* item = list.first;
    for (uint32_t i = 0; i < list.count; ++i) {
        Check(item >= list.raw + 4 && item + kf::ITEM_FIXED_SIZE <= list.raw + list.size, "item outside its list");
        Check(item + ItemRecordSize(item) <= list.raw + list.size, "item runs past its list");
        Check(ItemAt(l, static_cast<int32_t>(i)) == item, "ItemAt");
        for (int t = 0; t < 12; ++t) TouchText(ItemText(item, t));
        for (int t = 0; t <= kf::ITEM_TEXTS; ++t)
            Check(strlen(ItemText(item, t)) <= kf::ITEM_TEXT_LIMITS[t], "an item text longer than its buffer");
        // the silent run's trace line, into a buffer of its size
        char line[2 * kf::PATH_SIZE + 64];
        size_t n = FormatBounded(line, sizeof line, "kestra: item %u status %u %s", i,
                                 static_cast<unsigned>(ItemStatus(item)), ItemText(item, kf::TEXT_NAME));
        Check(n < sizeof line && n == strlen(line), "trace line");
        LogItem(item);
        PlaceShortcuts(item);
        uint8_t* owner = OwnerItem(item);
        Check(owner != nullptr, "an item names a missing owner");
        Touch(owner, kf::ITEM_FIXED_SIZE);
        g_sink = g_sink + static_cast<uint32_t>(RunKind(item)) + ItemTargetKind(item);
        item = NextItem(item);
    }
}

// Every entry of a system-entry list, read the way the setup program reads
// it after descrambling: each text ends inside the list, each pattern lies
// in it. The list is scrambled again afterwards, as the setup program does.
bool Inside(const SetupData::Blob* b, const void* p, size_t n) {
    const uint8_t* at = static_cast<const uint8_t*>(p);
    return at >= b->data && at <= b->data + b->size && n <= static_cast<size_t>(b->data + b->size - at);
}

void CheckEntryText(const SetupData::Blob* b, const char* text) {
    Check(text != nullptr && Inside(b, text, 1), "an entry text outside its list");
    Check(Inside(b, text, strlen(text) + 1), "an entry text runs past its list");
}

void WalkEntries(SetupData::Blob* b, uint16_t kind) {
    ScrambleEntries(b->data, b->size, kind);
    EntryList list;
    if (OpenEntryList(b->data, b->size, &list)) {
        const int texts = kind == kf::CHUNK_INI_ENTRIES ? 4 : kind == kf::CHUNK_REGISTRY_ENTRIES ? 3 : 2;
        const size_t head = kind == kf::CHUNK_INI_ENTRIES        ? kf::INI_FIXED_SIZE
                            : kind == kf::CHUNK_REGISTRY_ENTRIES ? kf::REGISTRY_FIXED_SIZE
                                                                 : kf::EDIT_FIXED_SIZE;
        Entry e;
        for (uint32_t n = 0; NextEntryOf(kind, &list, &e); ++n) {
            Check(n < 0xFFFF, "more entries than the count allows");
            Check(Inside(b, e.head, head), "an entry head outside its list");
            for (int t = 0; t < texts; ++t) CheckEntryText(b, e.text[t]);
            Check(Inside(b, e.pattern, e.patternLength), "a pattern outside its list");
            Touch(e.pattern, e.patternLength);
            if (kind == kf::CHUNK_REGISTRY_ENTRIES) g_sink = g_sink + ParseDecimal(e.text[REGISTRY_DATA]);
            Check(list.at <= list.end, "the entry cursor passed the end");
        }
    }
    ScrambleEntries(b->data, b->size, kind);
}

void WalkLoaded() {
    StartLog();
    Check(g_data.languageCount >= 1 && g_data.languageCount <= kf::MAX_LANGUAGES, "language count");
    Check(g_lang.index == g_data.previewLanguage, "the selected language");
    WalkSettings();
    const SetupData::Blob blobs[] = {g_data.pictureTable,     g_data.backdrop,     g_data.titleText,
                                     g_data.titleFont,        g_data.uninstaller,  g_data.extensionData,
                                     g_data.extensionLibrary, g_data.volumeDigests};
    for (const SetupData::Blob& b : blobs)
        if (b.data) Touch(b.data, b.size);
    if (g_data.titleText.data) TouchText(reinterpret_cast<const char*>(g_data.titleText.data));
    if (g_data.titleFont.data) Check(g_data.titleFont.size >= kf::TITLE_FONT_SIZE, "title font size");
    if (g_data.pictureTable.data) {
        uint32_t count = kf::LoadU32(g_data.pictureTable.data);
        for (uint32_t i = 1; i <= count; ++i) {
            uint32_t at = kf::LoadU32(g_data.pictureTable.data + 4 * i);
            if (at) Touch(g_data.pictureTable.data + at, 40);
        }
    }
    for (int l = 0; l < g_data.languageCount; ++l) {
        for (const SetupData::Blob* b :
             {&g_data.ini[l], &g_data.registry[l], &g_data.textEdits[l], &g_data.uninstallData[l]})
            if (b->data) Touch(b->data, b->size);
        if (g_data.ini[l].data) WalkEntries(&g_data.ini[l], kf::CHUNK_INI_ENTRIES);
        if (g_data.registry[l].data) WalkEntries(&g_data.registry[l], kf::CHUNK_REGISTRY_ENTRIES);
        if (g_data.textEdits[l].data) WalkEntries(&g_data.textEdits[l], kf::CHUNK_TEXT_EDITS);
        WalkLanguage(l);
    }
    SelectLanguage(g_data.previewLanguage);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t options = size ? data[0] : 0;
    WriteSetupFile(size ? data + 1 : data, size ? size - 1 : 0);

    ReleaseSetupData();
    ResetTestState();
    g_setup.continuationLanguage = options & 1 ? 1 : 0;
    g_setup.visibleOverride = (options & 2) != 0;
    g_setup.screenWidth = options & 4 ? 800 : 1024;
    g_setup.screenHeight = options & 4 ? 600 : 768;
    CopyText(g_setup.sourceDir, TempPath().c_str(), kf::PATH_SIZE);

    const bool loaded = LoadSetupData();
    if (loaded) WalkLoaded();
    static const bool verbose = getenv("SETUP_FUZZER_VERBOSE") != nullptr;
    if (verbose)
        fprintf(stderr, "options %u: %s (error %d, %d languages, %d messages)\n", options, loaded ? "loaded" : "failed",
                g_data.loadError, g_data.languageCount, g_host.messageCount);

    FileHandle f = FileOpenRead(TempPath().c_str());
    Check(f != NO_FILE, "cannot reopen the temporary file");
    const int64_t length = SetupDataLength(f);
    Check(length >= 0 && length <= FileSize(f), "SetupDataLength beyond the file");
    FileClose(f);

    // The copy made before a restart (the file up to SetupDataLength) must
    // load as a continuation whenever the whole file loaded: it skips
    // chunks, it never needs more.
    if (loaded && !(options & 1)) {
        Check(length > 0, "a loaded file without a length to copy");
        Check(truncate(TempPath().c_str(), length) == 0, "cannot cut the temporary file");
        const int languages = g_data.languageCount;
        ReleaseSetupData();
        ResetTestState();
        g_setup.continuationLanguage = 1;
        CopyText(g_setup.sourceDir, TempPath().c_str(), kf::PATH_SIZE);
        Check(LoadSetupData(), "the copy for a restart does not load");
        Check(g_data.languageCount == languages, "the copy has other languages");
    }
    ReleaseSetupData();
    return 0;
}
