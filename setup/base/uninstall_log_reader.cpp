// Reading the uninstall logs behind an installed uninstaller: one check of
// every byte, then walkers that rely on it.
#include "base/uninstall_log_reader.h"

#include "kestra_format.h"
#include "base/fileio.h"

namespace {

// Parses the chunks behind the start marker in place: the views point into the caller's bytes,
// which must outlive them. The cursor readers all build on Take, which compares a length with the
// bytes left before it moves the cursor. CheckUninstallLogs has to run first; it passes each chunk
// to the check for its kind, which walks the entries with the same functions later callers use and
// adds the rules for paths. GetUninstallLog then cuts out a single log without repeating those
// checks, and FileEntryPath turns its entries into full paths.
constexpr uint32_t REGISTRY_PATH_SIZE = 512;

bool Take(const uint8_t** at, const uint8_t* end, uint32_t n, const uint8_t** start) {
    // Compares with the bytes left instead of computing *at + n, which a size such as 0xFFFFFFFF
    // could carry past the address range. Needs *at <= end, or the difference would wrap to a huge
    // count.
    if (static_cast<uint32_t>(end - *at) < n) return false;
    *start = *at;
    *at += n;
    return true;
}

bool TakeU16(const uint8_t** at, const uint8_t* end, uint16_t* value) {
    const uint8_t* p;
    if (!Take(at, end, 2, &p)) return false;
    *value = kf::LoadU16(p);
    return true;
}

bool TakeU32(const uint8_t** at, const uint8_t* end, uint32_t* value) {
    const uint8_t* p;
    if (!Take(at, end, 4, &p)) return false;
    *value = kf::LoadU32(p);
    return true;
}

// Headers: kind, flags, size; the payload must lie before end.
bool TakeChunk(const uint8_t** at, const uint8_t* end, DataChunkView* chunk) {
    // Works on a copy of the cursor, so *at stays on the header when the chunk is cut; chunk may
    // be partly filled by then.
    const uint8_t* p = *at;
    if (!TakeU16(&p, end, &chunk->kind) || !TakeU16(&p, end, &chunk->flags) || !TakeU32(&p, end, &chunk->size) ||
        !Take(&p, end, chunk->size, &chunk->payload))
        return false;
    *at = p;
    return true;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// CON, PRN, AUX, NUL, COM1-9, LPT1-9, also with an extension: names Windows
// gives to devices, never to files.
bool IsDeviceName(const char* name, uint32_t length) {
    // Only the part before the first dot counts: "nul.tar.gz" has the stem "nul" and is refused,
    // while "null.txt" passes.
    uint32_t stem = 0;
    while (stem < length && name[stem] != '.') ++stem;
    static const char* const names[] = {"con", "prn", "aux", "nul"};
    if (stem == 3) {
        for (const char* n : names)
            if (Lower(name[0]) == n[0] && Lower(name[1]) == n[1] && Lower(name[2]) == n[2]) return true;
    }
    // The digit must be 1 to 9 and end the stem, so "com0" and "com10" are ordinary names.
    if (stem == 4 && name[3] >= '1' && name[3] <= '9') {
        char a = Lower(name[0]), b = Lower(name[1]), c = Lower(name[2]);
        if ((a == 'c' && b == 'o' && c == 'm') || (a == 'l' && b == 'p' && c == 't')) return true;
    }
    return false;
}

// Components from text on, separated by single backslashes, each plain.
bool PlainComponents(const char* text) {
    const char* start = text;
    for (;;) {
        const char* stop = NextBackslash(start);
        // An empty component has length 0 and fails here, so a leading, doubled or trailing
        // backslash refuses the whole text, as does an empty text.
        if (!IsPlainName(start, static_cast<uint32_t>(stop - start))) return false;
        if (*stop == 0) return true;
        start = stop + 1;
    }
}

bool CheckFileEntries(const uint8_t* at, const uint8_t* end, uint32_t count) {
    // A count that is too high ends at the first entry that cannot be taken, so the loop never
    // runs beyond the bytes present.
    for (uint32_t i = 0; i < count; ++i) {
        FileEntryView e;
        char folder[kf::PATH_SIZE], name[kf::PATH_SIZE];
        if (!NextFileEntry(&at, end, &e) || !CopyLogText(e.folder, folder, sizeof folder) ||
            !CopyLogText(e.name, name, sizeof name))
            return false;
        if (!IsRelativeLogFolder(folder) && !IsFullFolder(folder)) return false;
        // e.name.length can stand for the length of the copy because CopyLogText has refused texts
        // with a zero byte inside.
        if (name[0] != 0 && !IsPlainName(name, e.name.length)) return false;
    }
    // Bytes left over mean that the count and the payload disagree, which is refused like a
    // missing entry.
    return at == end;
}

// Stricter than the file entries: the folder must be a full one, and an empty file name fails
// IsPlainName, so there are no folder items here.
bool CheckShortcutEntries(const uint8_t* at, const uint8_t* end, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        ShortcutEntryView e;
        char folder[kf::PATH_SIZE], file[kf::PATH_SIZE];
        if (!NextShortcutEntry(&at, end, &e) || !CopyLogText(e.folder, folder, sizeof folder) ||
            !CopyLogText(e.file, file, sizeof file) || !IsFullFolder(folder) || !IsPlainName(file, e.file.length))
            return false;
    }
    return at == end;
}

// Looks only at the fields it knows; further bytes in the entry are accepted, since the entry's
// own size leads the walker to the next one. The other entry checks do the same.
bool CheckRegistryEntry(const uint8_t* at, const uint8_t* end) {
    uint8_t root, action, depth;
    LogText key, value;
    // CopyLogText needs room for the terminator, so key and value name may have 511 bytes at most.
    char path[REGISTRY_PATH_SIZE], name[REGISTRY_PATH_SIZE];
    uint32_t components;
    if (!TakeU8(&at, end, &root) || !TakeU8(&at, end, &action) || !TakeU8(&at, end, &depth) ||
        !TakeCountedText(&at, end, &key) || !TakeCountedText(&at, end, &value) ||
        !CopyLogText(key, path, sizeof path) || !CopyLogText(value, name, sizeof name))
        return false;
    if (root > 3 || action > kf::UNREG_VALUE_ONLY) return false;
    // a whole tree only well below a root; an empty key never up to its top
    if (!IsRegistryKeyPath(path, action == kf::UNREG_TREE ? 2 : 1, &components)) return false;
    // "Software\Demo\App" has 3 components, so depth may be 0 to 2; a depth of 3 would take in the
    // topmost key.
    return depth < components;
}

bool CheckIniEntry(const uint8_t* at, const uint8_t* end) {
    uint8_t action;
    LogText file, section, key;
    char text[kf::PATH_SIZE];
    if (!TakeU8(&at, end, &action) || !TakeCountedText(&at, end, &file) || !TakeCountedText(&at, end, &section) ||
        !TakeCountedText(&at, end, &key) || action > kf::UNINI_SECTION)
        return false;
    // a bare name (the Windows folder's file), ".\a\b.ini" in the install folder or a full path
    if (!CopyLogText(file, text, sizeof text)) return false;
    if (!IsPlainName(text, file.length)) {
        // Splits a path in the buffer itself: ".\a\b.ini" becomes the folder ".\a" and the name
        // "b.ini", "C:\b.ini" becomes "C:" and "b.ini". Each half then has to pass its own rule.
        char* last = LastBackslash(text);
        if (last == nullptr) return false;
        *last = 0;
        if (!(IsFullFolder(text) || IsRelativeLogFolder(text)) || !IsPlainName(last + 1, TextLength(last + 1)))
            return false;
    }
    // The file's text is done with, so its buffer is used again. An empty section is refused for
    // every action, an empty key for all but UNINI_SECTION, which does not look at the key's
    // content.
    return section.length != 0 && CopyLogText(section, text, sizeof text) &&
           (action == kf::UNINI_SECTION || (key.length != 0 && CopyLogText(key, text, sizeof text)));
}

bool CheckPackageEntry(const uint8_t* at, const uint8_t* end) {
    LogText name, place;
    char text[kf::PATH_SIZE];
    if (!TakeCountedText(&at, end, &name) || !TakeCountedText(&at, end, &place) ||
        !CopyLogText(place, text, sizeof text))
        return false;
    // The place may be empty, otherwise it is a relative path without a leading ".\". The name is
    // only checked to lie within the entry.
    return text[0] == 0 || PlainComponents(text);
}

bool CheckTextEntry(const uint8_t* at, const uint8_t* end) {
    uint16_t id;
    LogText text;
    // The text's content is not examined, so zero bytes can occur in it; CopyLogText refuses those
    // when a reader copies it.
    return TakeU16(&at, end, &id) && TakeCountedText(&at, end, &text);
}

// One of the builder's chunks: a count and exactly that many sound entries.
int CheckDataChunk(const DataChunkView& chunk) {
    bool (*entryCheck)(const uint8_t*, const uint8_t*) = nullptr;
    switch (chunk.kind) {
    case kf::CHUNK_UNINSTALL_PACKAGE: entryCheck = CheckPackageEntry; break;
    case kf::CHUNK_UNINSTALL_TEXTS: entryCheck = CheckTextEntry; break;
    case kf::CHUNK_UNINSTALL_REGISTRY: entryCheck = CheckRegistryEntry; break;
    case kf::CHUNK_UNINSTALL_INI: entryCheck = CheckIniEntry; break;
    // The payload of an unknown kind is not looked into. Its flags alone decide whether this
    // reader may pass over it or has to report a newer log.
    default: return chunk.flags & kf::UNINSTALL_CHUNK_REQUIRED ? LOGS_NEWER : LOGS_SOUND;
    }
    // The walkers read payloads where they lie, so a compressed one could not be walked.
    if (chunk.flags & kf::CHUNK_COMPRESSED) return LOGS_DAMAGED;
    const uint8_t* at = chunk.payload;
    const uint8_t* end = at + chunk.size;
    uint32_t count;
    if (!TakeU32(&at, end, &count)) return LOGS_DAMAGED;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry;
        uint32_t size;
        // Each check gets the end of its own entry, not of the chunk, so a wrong text length
        // cannot reach into the next entry.
        if (!NextDataEntry(&at, end, &entry, &size) || !entryCheck(entry, entry + size)) return LOGS_DAMAGED;
    }
    return at == end ? LOGS_SOUND : LOGS_DAMAGED;
}

}  // namespace

// The first match wins. In a file too short to hold the marker the loop does not run and the
// result is 0.
uint32_t FindLogArea(const uint8_t* file, uint32_t size) {
    uint32_t limit = size < kf::MARKER_WINDOW_END ? size : kf::MARKER_WINDOW_END;
    // The bound keeps the whole marker below limit, so the loads stay inside the file and the
    // window.
    for (uint32_t at = kf::MARKER_SCAN_FROM; at + kf::MARKER_SIZE <= limit; ++at) {
        if (kf::LoadU16(file + at) == kf::MARKER_HEAD && kf::LoadU32(file + at + 2) == kf::MARKER_TAIL)
            return at + kf::MARKER_SIZE;
    }
    return 0;
}

int CheckUninstallLogs(const uint8_t* area, const uint8_t* end, uint32_t* logCount) {
    *logCount = 0;
    const uint8_t* at = area;
    // True only directly behind a files chunk. This permits one shortcuts chunk per log, ahead of
    // its data chunks, the order GetUninstallLog relies on.
    bool shortcutsAllowed = false;
    // A newer chunk is remembered and the walk goes on, so damage further back still takes
    // precedence over LOGS_NEWER.
    int newer = LOGS_SOUND;
    for (;;) {
        DataChunkView chunk;
        if (!TakeChunk(&at, end, &chunk)) return LOGS_DAMAGED;  // cut
        if (chunk.kind == kf::CHUNK_END) {
            // The end marker has to be empty and the last thing in the file; anything appended
            // behind it counts as damage.
            if (at != end || chunk.size != 0) return LOGS_DAMAGED;
            bool hasLog = (chunk.flags & kf::END_FLAG_HAS_LOG) != 0;
            // The marker's flag must agree with the logs found, so a file whose logs were lost is
            // reported as damaged, not as LOGS_NONE.
            if (hasLog != (*logCount != 0)) return LOGS_DAMAGED;
            return *logCount == 0 ? LOGS_NONE : newer;
        }
        if (chunk.kind == kf::CHUNK_UNINSTALL_FILES) {
            const uint8_t* p = chunk.payload;
            uint32_t count;
            if (!TakeU32(&p, chunk.payload + chunk.size, &count) ||
                !CheckFileEntries(p, chunk.payload + chunk.size, count))
                return LOGS_DAMAGED;
            ++*logCount;
            shortcutsAllowed = true;
            continue;
        }
        if (*logCount == 0) return LOGS_DAMAGED;  // everything else belongs to a log
        if (chunk.kind == kf::CHUNK_UNINSTALL_SHORTCUTS) {
            const uint8_t* p = chunk.payload;
            uint32_t count;
            if (!shortcutsAllowed || !TakeU32(&p, chunk.payload + chunk.size, &count) ||
                !CheckShortcutEntries(p, chunk.payload + chunk.size, count))
                return LOGS_DAMAGED;
            shortcutsAllowed = false;
            continue;
        }
        shortcutsAllowed = false;
        int result = CheckDataChunk(chunk);
        if (result == LOGS_DAMAGED) return LOGS_DAMAGED;
        if (result == LOGS_NEWER) newer = LOGS_NEWER;
    }
}

// Walks from the oldest log and returns once the chunk that closes the wanted one is reached. An
// index at or beyond the number of logs runs into the end marker and gives false.
bool GetUninstallLog(const uint8_t* area, const uint8_t* end, uint32_t index, UninstallLogView* log) {
    const uint8_t* at = area;
    uint32_t seen = 0;
    bool inside = false;
    for (;;) {
        // Kept from before the chunk is taken, because dataEnd is where the next log's header or
        // the end marker begins.
        const uint8_t* header = at;
        DataChunkView chunk;
        if (!TakeChunk(&at, end, &chunk)) return false;
        bool next = chunk.kind == kf::CHUNK_UNINSTALL_FILES || chunk.kind == kf::CHUNK_END;
        if (inside && next) {
            log->dataEnd = header;
            return true;
        }
        if (chunk.kind == kf::CHUNK_END) return false;
        // seen goes up only for files chunks, as the kind is tested first.
        if (chunk.kind == kf::CHUNK_UNINSTALL_FILES && seen++ == index) {
            inside = true;
            // Reads the count without a bounds test; the check has already shown that the payload
            // holds these 4 bytes.
            log->fileCount = kf::LoadU32(chunk.payload);
            log->files = chunk.payload + 4;
            log->filesEnd = chunk.payload + chunk.size;
            log->shortcuts = log->shortcutsEnd = nullptr;
            log->shortcutCount = 0;
            // Data starts behind the files chunk for now and moves on if shortcuts follow. For
            // files, shortcuts, data, data, end it spans just the two data chunks.
            log->data = at;
        } else if (inside && chunk.kind == kf::CHUNK_UNINSTALL_SHORTCUTS) {
            log->shortcutCount = kf::LoadU32(chunk.payload);
            log->shortcuts = chunk.payload + 4;
            log->shortcutsEnd = chunk.payload + chunk.size;
            log->data = at;
        }
    }
}

bool NextFileEntry(const uint8_t** at, const uint8_t* end, FileEntryView* entry) {
    return TakeCountedText(at, end, &entry->folder) && TakeCountedText(at, end, &entry->name) &&
           TakeU8(at, end, &entry->flags);
}

bool NextShortcutEntry(const uint8_t** at, const uint8_t* end, ShortcutEntryView* entry) {
    return TakeU8(at, end, &entry->depth) && TakeCountedText(at, end, &entry->folder) &&
           TakeCountedText(at, end, &entry->file);
}

bool NextDataChunk(const uint8_t** at, const uint8_t* end, DataChunkView* chunk) { return TakeChunk(at, end, chunk); }

bool NextDataEntry(const uint8_t** at, const uint8_t* end, const uint8_t** entry, uint32_t* size) {
    uint16_t n;
    // After a failure *at may already be behind the size, so a walk cannot be resumed from there.
    if (!TakeU16(at, end, &n) || !Take(at, end, n, entry)) return false;
    *size = n;
    return true;
}

bool TakeU8(const uint8_t** at, const uint8_t* end, uint8_t* value) {
    const uint8_t* p;
    if (!Take(at, end, 1, &p)) return false;
    *value = *p;
    return true;
}

bool TakeCountedText(const uint8_t** at, const uint8_t* end, LogText* text) {
    uint16_t n;
    const uint8_t* p;
    if (!TakeU16(at, end, &n) || !Take(at, end, n, &p)) return false;
    text->text = reinterpret_cast<const char*>(p);
    text->length = n;
    return true;
}

bool CopyLogText(const LogText& text, char* out, uint32_t capacity) {
    // Refuses instead of shortening, since a cut path would name something else.
    if (text.length >= capacity) return false;
    for (uint32_t i = 0; i < text.length; ++i) {
        // A zero byte would end the copy early, and the path checks would then see less than the
        // log holds.
        if (text.text[i] == 0) return false;
        out[i] = text.text[i];
    }
    out[text.length] = 0;
    return true;
}

bool IsPlainName(const char* name, uint32_t length) {
    if (length == 0 || (name[0] == '.' && (length == 1 || (length == 2 && name[1] == '.')))) return false;
    char last = 0;
    for (uint32_t i = 0; i < length; ++i) {
        char c = name[i];
        if (IsLeadByte(c) && i + 1 < length) {  // its second byte may be any value, even a backslash
            last = name[++i];
            continue;
        }
        // The cast matters where char is signed: bytes from 0x80 up would be negative and taken
        // for control characters.
        if (static_cast<uint8_t>(c) < 0x20) return false;
        for (const char* bad = "<>:\"/\\|?*"; *bad; ++bad)
            if (c == *bad) return false;
        last = c;
    }
    // Windows drops trailing dots and blanks, so "a.txt." would reach the file "a.txt" under
    // another name.
    return last != '.' && last != ' ' && !IsDeviceName(name, length);
}

bool IsRelativeLogFolder(const char* folder) {
    if (folder[0] != '.') return false;
    if (folder[1] == 0) return true;
    // ".\" alone fails, because an empty text is left for PlainComponents; "..\a" fails at the
    // second character.
    return folder[1] == '\\' && PlainComponents(folder + 2);
}

bool IsFullFolder(const char* folder) {
    const char* rest;
    if (IsAsciiLetter(folder[0]) && folder[1] == ':') {
        // A drive's top folder is written "C:" without a backslash; "C:\" leaves an empty
        // component and is refused.
        if (folder[2] == 0) return true;
        if (folder[2] != '\\') return false;
        rest = folder + 3;
    } else if (folder[0] == '\\' && folder[1] == '\\') {
        rest = folder + 2;
        // The server is checked with the rest as a component. That also refuses the prefixes
        // "\\?\" and "\\.\", as neither "?" nor "." is a plain name.
        const char* share = NextBackslash(rest);
        if (*share == 0) return false;  // a server needs a share
    } else {
        return false;
    }
    return PlainComponents(rest);
}

bool IsRegistryKeyPath(const char* key, uint32_t minComponents, uint32_t* components) {
    *components = 0;
    const char* start = key;
    for (;;) {
        const char* stop = NextBackslash(start);
        uint32_t length = static_cast<uint32_t>(stop - start);
        // An empty key fails here, as does a leading, doubled or trailing backslash.
        if (length == 0 || length > 255) return false;
        for (const char* p = start; p < stop; ++p)
            if (static_cast<uint8_t>(*p) < 0x20 || *p == '?') return false;  // "*" is a key of HKCR
        ++*components;
        if (*stop == 0) break;
        start = stop + 1;
    }
    return *components >= minComponents;
}

bool FileEntryPath(const char* installDir, const FileEntryView& entry, char* out, uint32_t capacity,
                   bool* inInstallDir) {
    char folder[kf::PATH_SIZE], name[kf::PATH_SIZE];
    if (!CopyLogText(entry.folder, folder, sizeof folder) || !CopyLogText(entry.name, name, sizeof name)) return false;
    *inInstallDir = folder[0] == '.';
    // Counts the separator that goes before the name. With "C:\App\" (7) and ".\sub" (5) it is 7 +
    // 5 - 1 = 11, the length of "C:\App\sub\"; a full folder gains one backslash.
    size_t need =
        *inInstallDir ? TextLength(installDir) + (folder[1] != 0 ? TextLength(folder) - 1 : 0) : TextLength(folder) + 1;
    // Measured before anything is written, so out is untouched on failure and the copies below
    // cannot be cut short; >= leaves room for the terminator.
    if (need + TextLength(name) >= capacity) return false;
    if (*inInstallDir) {
        CopyText(out, installDir, capacity);
        if (folder[1] != 0) {
            AppendText(out, folder + 2, capacity);
            AppendBackslash(out);
        }
    } else {
        CopyText(out, folder, capacity);
        AppendText(out, "\\", capacity);
    }
    AppendText(out, name, capacity);
    if (name[0] == 0) StripBackslash(out);  // a folder item names the folder
    return true;
}
