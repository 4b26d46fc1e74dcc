// The uninstall log's framing: chunk headers, counted texts and FileEntry
// records, written behind the installed uninstaller.
#include "base/uninstall_log.h"

#include "kestra_format.h"

namespace {

// Writes each record straight to the open file, field by field, and stops with false at the first
// failed write; what was written before that stays in the file. AppendFileEntry ties the parts
// together: it splits a target at its last backslash, has LogFolderText shorten the folder against
// the install folder, and writes folder and name as counted texts ahead of the flags byte.
bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix) {
        char a = *text, b = *prefix;
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

bool WriteU16(FileHandle file, uint16_t value) {
    uint8_t bytes[2];
    kf::StoreU16(bytes, value);
    return FileWrite(file, bytes, 2) == 0;
}

}  // namespace

bool WriteChunkHeader(FileHandle file, uint16_t kind, uint16_t flags, uint32_t size) {
    uint8_t header[kf::CHUNK_HEADER_SIZE];
    kf::StoreU16(header, kind);
    kf::StoreU16(header + 2, flags);
    kf::StoreU32(header + 4, size);
    return FileWrite(file, header, sizeof header) == 0;
}

void LogFolderText(const char* installDir, const char* target, char* out, uint32_t capacity) {
    size_t dirLength = TextLength(installDir);
    const char* last = LastBackslash(target);
    if (dirLength > 0 && StartsWithNoCase(target, installDir) && last != nullptr && last >= target + dirLength - 1) {
        const char* rest = target + dirLength;
        // With installDir "C:\App\" and target "C:\App\a.exe", last is at offset 6 and rest at 7,
        // so nothing lies between them.
        if (last < rest) {  // directly in the install folder
            CopyText(out, ".", capacity);
            return;
        }
        CopyText(out, ".\\", capacity);
        // For "C:\App\sub\a.exe" the bytes from offset 7 up to the backslash at 10 are copied,
        // which gives ".\sub".
        size_t n = static_cast<size_t>(last - rest);
        // Three bytes are spoken for: the two of ".\" and the terminator.
        size_t room = capacity > 3 ? capacity - 3 : 0;
        if (n > room) n = room;
        size_t at = TextLength(out);
        for (size_t i = 0; i < n; ++i) out[at + i] = rest[i];
        out[at + n] = 0;
        return;
    }
    size_t n = last != nullptr ? static_cast<size_t>(last - target) : 0;
    if (n >= capacity) n = capacity - 1;
    for (size_t i = 0; i < n; ++i) out[i] = target[i];
    out[n] = 0;
}

bool WriteCountedText(FileHandle file, const char* text) {
    size_t n = TextLength(text);
    if (n > 0xFFFF) n = 0xFFFF;
    if (!WriteU16(file, static_cast<uint16_t>(n))) return false;
    return n == 0 || FileWrite(file, text, static_cast<uint32_t>(n)) == 0;
}

bool AppendFileEntry(FileHandle file, const char* installDir, const char* target, uint8_t flags) {
    char folder[kf::PATH_SIZE];
    LogFolderText(installDir, target, folder, sizeof folder);
    const char* last = LastBackslash(target);
    // A target that ends in a backslash gives an empty name, which the reader takes as a folder
    // item.
    return WriteCountedText(file, folder) && WriteCountedText(file, last != nullptr ? last + 1 : target) &&
           FileWrite(file, &flags, 1) == 0;
}
