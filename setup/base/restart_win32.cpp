// Work left for the next start of Windows: files replaced or deleted at the
// restart, and programs that run once then.
#include <string.h>
#include "base/windows_calls.h"

#include "base/bounded_format.h"
#include "base/fileio.h"
#include "base/restart.h"
#include "base/state.h"

namespace {

constexpr int RUNONCE_NAMES = 100;
// Only ever goes up, so a later call starts behind the names already tried.
int g_runOnceCounter = 0;  // shared by every RunOnce registration of this process

// 9x: one line "xyz=<short path>" of the Rename section becomes "NUL=...".
void RenameDeletionKey(const char* controlFile, const char* shortPath) {
    FileHandle f = FileOpenReadWrite(controlFile);
    if (f == NO_FILE) return;
    int64_t size = FileSize(f);
    // The extra zeroed bytes keep the text terminated, and a failed FileSize (-1) ends here as a
    // null text.
    char* text = size >= 0 && size < 0x10000000 ? static_cast<char*>(MemAllocZero(size_t(size) + 512)) : nullptr;
    if (text && FileRead(f, text, static_cast<uint32_t>(size)) == 0) {
        size_t pathLength = TextLength(shortPath);
        // The bound keeps the four bytes of "xyz=" and the whole path inside the bytes read.
        for (int64_t i = 0; i + 4 + int64_t(pathLength) <= size; ++i) {
            char* p = text + i;
            if (p[0] != 'x' || p[1] != 'y' || p[2] != 'z' || p[3] != '=') continue;
            if (memcmp(p + 4, shortPath, pathLength) != 0) continue;
            // NUL is as long as xyz, so the text keeps its size and can be written back over the
            // old contents without truncating the file.
            p[0] = 'N';
            p[1] = 'U';
            p[2] = 'L';
            if (FileSeek(f, 0, SEEK_FROM_START) == 0) FileWrite(f, text, static_cast<uint32_t>(size));
            break;
        }
    }
    MemFree(&text);
    FileClose(f);
}

}  // namespace

RunOnceResult AddRunOnceEntry(const char* command) {
    HKEY key;
    DWORD disposition;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key,
                        &disposition) != ERROR_SUCCESS)
        return RUNONCE_FAILED;
    while (g_runOnceCounter < RUNONCE_NAMES) {
        char name[32];
        FormatBounded(name, sizeof name, "%s%3.3d", "ZephLaunch", g_runOnceCounter);
        // Counted before the name is tested, so a taken name or a failed write uses up its number:
        // if 000 is taken and 001 gets written, the next call starts at 002.
        ++g_runOnceCounter;
        char existing[kf::PATH_SIZE];
        DWORD size = sizeof existing;
        LONG rc = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(existing), &size);
        if (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) continue;  // taken, even by a longer value
        LONG written = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(command),
                                      static_cast<DWORD>(TextLength(command) + 1));  // REG_SZ with its terminating zero
        RegCloseKey(key);
        return written == ERROR_SUCCESS ? RUNONCE_WRITTEN : RUNONCE_FAILED;
    }
    RegCloseKey(key);
    return RUNONCE_NO_NAME;
}

// existingPath is the file that gets moved and newPath the name it takes at the restart, on both
// system families.
bool ScheduleAtRestart(const char* newPath, const char* existingPath) {
    if (newPath) {
        DWORD attributes = GetFileAttributesA(newPath);
        // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing file would
        // pass for read-only.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
            SetFileAttributesA(newPath, attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    if (g_setup.isNtPlatform) {
        DWORD flags = MOVEFILE_DELAY_UNTIL_REBOOT | (newPath ? MOVEFILE_REPLACE_EXISTING : 0);
        return MoveFileExA(existingPath, newPath, flags) != 0;
    }
    char shortExisting[kf::PATH_SIZE];
    char shortNew[kf::PATH_SIZE];
    char controlFile[kf::PATH_SIZE];
    // WININIT.INI is processed before long names are available, hence the short form; the path
    // stays as given when the system has none for it.
    if (!GetShortPathNameA(existingPath, shortExisting, sizeof shortExisting))
        CopyText(shortExisting, existingPath, sizeof shortExisting);
    // The 16 bytes held back leave room for the 12 characters of \WININIT.INI and the terminating
    // zero.
    GetWindowsDirectoryA(controlFile, sizeof controlFile - 16);
    StripBackslash(controlFile);
    AppendText(controlFile, "\\WININIT.INI", sizeof controlFile);
    if (newPath) {
        if (!GetShortPathNameA(newPath, shortNew, sizeof shortNew)) CopyText(shortNew, newPath, sizeof shortNew);
        // The section reads target=source, so the new name is the key.
        WritePrivateProfileStringA("Rename", shortNew, shortExisting, controlFile);
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, controlFile);
        return true;
    }
    // A deletion is written NUL=path, but the profile call replaces the value of an existing key,
    // so a second NUL would overwrite the first. Each deletion therefore goes in as xyz and is
    // renamed afterwards, which lets several NUL lines stand together.
    WritePrivateProfileStringA("Rename", "xyz", shortExisting, controlFile);
    // All nulls flush the system's cached copy of the file; RenameDeletionKey reads the file
    // itself and could miss the new line otherwise.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, controlFile);
    RenameDeletionKey(controlFile, shortExisting);
    return true;
}
