// Reading the uninstall logs behind an installed uninstaller (layout in
// kestra_format.h). CheckUninstallLogs looks at every byte first: a file
// that passes can be walked with the functions below without further
// checks, and every path it names is a plain file path (no "..", no
// wildcards, no device or stream names).
#pragma once

#include <stdint.h>

struct LogText {  // a counted text inside the log: not terminated
    const char* text;
    uint32_t length;
};

struct FileEntryView {
    LogText folder;  // ".", ".\sub\folder" or a full folder path
    LogText name;    // empty for a folder item
    uint8_t flags;   // LogEntryFlag
};

struct ShortcutEntryView {
    uint8_t depth;  // backslashes in the subfolder part under the shell folder
    LogText folder;
    LogText file;
};

// One log: what one installation recorded.
struct UninstallLogView {
    const uint8_t* files;  // the FileEntries
    const uint8_t* filesEnd;
    uint32_t fileCount;
    const uint8_t* shortcuts;  // the ShortcutEntries; null when the log has none
    const uint8_t* shortcutsEnd;
    uint32_t shortcutCount;
    const uint8_t* data;  // the UninstallData chunks, headers included
    const uint8_t* dataEnd;
};

struct DataChunkView {
    uint16_t kind, flags;
    const uint8_t* payload;
    uint32_t size;
};

enum LogCheck {  // the same numbers as the uninstaller's exit codes
    LOGS_SOUND = 0,
    LOGS_DAMAGED = 1,  // damaged or cut
    LOGS_NONE = 2,     // the uninstaller was installed but no log was added
    LOGS_NEWER = 3,    // a chunk this reader must understand but does not know
};

// The first byte behind the start marker in an installed uninstaller, as
// an offset into file; 0 when the marker is not within its window.
uint32_t FindLogArea(const uint8_t* file, uint32_t size);

// Checks the chunks from area to end (the end of the file): logs, each an
// UninstallFiles chunk, at most one UninstallShortcuts chunk, UninstallData
// chunks, and one EndMarker as the file's last eight bytes.
int CheckUninstallLogs(const uint8_t* area, const uint8_t* end, uint32_t* logCount);

// The log with the given number, 0 the oldest. Only after a sound check.
bool GetUninstallLog(const uint8_t* area, const uint8_t* end, uint32_t index, UninstallLogView* log);

// Walkers: each takes the next record at *at and moves *at behind it.
bool NextFileEntry(const uint8_t** at, const uint8_t* end, FileEntryView* entry);
bool NextShortcutEntry(const uint8_t** at, const uint8_t* end, ShortcutEntryView* entry);
bool NextDataChunk(const uint8_t** at, const uint8_t* end, DataChunkView* chunk);
// The entries of one of the builder's UninstallData chunks (after the u32
// count): *entry and *size are an entry's bytes behind its u16 size.
bool NextDataEntry(const uint8_t** at, const uint8_t* end, const uint8_t** entry, uint32_t* size);
bool TakeU8(const uint8_t** at, const uint8_t* end, uint8_t* value);
bool TakeCountedText(const uint8_t** at, const uint8_t* end, LogText* text);

// A counted text as a terminated one; false when it does not fit or holds a
// zero byte.
bool CopyLogText(const LogText& text, char* out, uint32_t capacity);

// One path component: not empty, not "." or "..", no control characters,
// none of < > : " / \ | ? *, no trailing dot or blank.
bool IsPlainName(const char* name, uint32_t length);
// "." or ".\a\b" with plain components.
bool IsRelativeLogFolder(const char* folder);
// "C:", "C:\a\b" or "\\server\share\a" with plain components.
bool IsFullFolder(const char* folder);
// A registry key path: plain components of at most 255 bytes (":", "*"
// and blanks allowed), at least minComponents of them; *components their count.
bool IsRegistryKeyPath(const char* key, uint32_t minComponents, uint32_t* components);

// The full path of an entry: under installDir (which ends in a backslash)
// for "." and ".\sub", else in its own folder. A folder item (empty name)
// gives the folder. *inInstallDir tells which. False when the path does not
// fit (the checks above already refused unsafe ones).
bool FileEntryPath(const char* installDir, const FileEntryView& entry, char* out, uint32_t capacity,
                   bool* inInstallDir);
