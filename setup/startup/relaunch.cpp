// Temporary copies of the setup program and delayed file operations.
//
// A copy holds the program image and the setup data up to and including
// the EndMarker's size field, never the file data: the relaunched copy
// reads those from the original file (/S), the continuation needs none.
#include <string.h>
#include <windows.h>

#include "later.h"
#include "relaunch.h"
#include "state.h"
#include "../setupdata/loader.h"

namespace {

constexpr int RUNONCE_NAMES = 100;
int g_runOnceCounter = 0;  // shared by every RunOnce registration of this process

// Copies the first `length` bytes of SourceDir (0: measure them first) to a
// new "_inst%d.exe" in the temporary folder, whose path lands in g_buf.path2.
// A copy that cannot be filled is deleted again.
bool CopyPackage(int64_t length) {
    FileHandle copy = MakeTempFile(g_buf.path2, "_inst%d.exe");
    if (copy == NO_FILE) return false;
    FileHandle source = FileOpenRead(g_setup.sourceDir);
    bool ok = false;
    if (source != NO_FILE) {
        if (length == 0) length = SetupDataLength(source);
        if (length > 0 && length <= 0x7FFFFFFF) {
            uint32_t n = static_cast<uint32_t>(length);
            uint8_t* buffer = static_cast<uint8_t*>(MemAlloc(n));
            ok = buffer && FileSeek(source, 0, SEEK_FROM_START) == 0 && FileRead(source, buffer, n) == 0 &&
                 FileWrite(copy, buffer, n) == 0;
            MemFree(&buffer);
        }
        FileClose(source);
    }
    FileClose(copy);
    if (!ok) FileDelete(g_buf.path2);
    return ok;
}

// 9x: one line "xyz=<short path>" of the Rename section becomes "NUL=...".
void RenameDeletionKey(const char* controlFile, const char* shortPath) {
    FileHandle f = FileOpenReadWrite(controlFile);
    if (f == NO_FILE) return;
    int64_t size = FileSize(f);
    char* text = size >= 0 && size < 0x10000000 ? static_cast<char*>(MemAllocZero(size_t(size) + 512)) : nullptr;
    if (text && FileRead(f, text, static_cast<uint32_t>(size)) == 0) {
        size_t pathLength = TextLength(shortPath);
        for (int64_t i = 0; i + 4 + int64_t(pathLength) <= size; ++i) {
            char* p = text + i;
            if (p[0] != 'x' || p[1] != 'y' || p[2] != 'z' || p[3] != '=') continue;
            if (memcmp(p + 4, shortPath, pathLength) != 0) continue;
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

FileHandle MakeTempFile(char* buffer, const char* nameFormat) {
    for (int i = 1; i <= 998; ++i) {
        DWORD n = GetTempPathA(kf::PATH_SIZE, buffer);
        if (n == 0 || n >= kf::PATH_SIZE - 16) return NO_FILE;
        AppendBackslash(buffer);
        char name[64];
        wsprintfA(name, nameFormat, i);
        if (TextLength(buffer) + TextLength(name) >= kf::PATH_SIZE) return NO_FILE;
        AppendText(buffer, name, kf::PATH_SIZE);
        FileHandle existing = FileOpenRead(buffer);
        if (existing != NO_FILE) {
            FileClose(existing);
            continue;
        }
        FileHandle created = FileCreate(buffer);
        if (created != NO_FILE) return created;
    }
    return NO_FILE;
}

bool RelaunchFromTemp(int showCommand) {
    if (!CopyPackage(0)) return false;
    char* command = g_buf.command;
    // '"', copy path, '" /S"', SourceDir, '" /DEL' and the terminator
    if (TextLength(g_buf.path2) + TextLength(g_setup.sourceDir) + 12 > COMMAND_SIZE) {
        FileDelete(g_buf.path2);
        return false;
    }
    // quoted: Windows hands the line over as it stands, and a blank in the
    // temporary folder would end the program name for the copy's own parser
    wsprintfA(command, "\"%s\" /S\"%s\" /DEL", g_buf.path2, g_setup.sourceDir);
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = static_cast<WORD>(showCommand);
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        FileDelete(g_buf.path2);
        return false;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

void PrepareContinuation() {
    if (!CopyPackage(g_data.dataStart)) return;
    char* command = g_buf.command;
    wsprintfA(command, "\"%s\" /B%d /DEL", g_buf.path2, g_lang.index + 1);
    if (!g_setup.launchAfterInstall) AppendText(command, " /N", COMMAND_SIZE);
    HKEY key;
    DWORD disposition;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key,
                        &disposition) != ERROR_SUCCESS)
        return;
    while (g_runOnceCounter < RUNONCE_NAMES) {
        char name[32];
        wsprintfA(name, "%s%3.3d", "ZephLaunch", g_runOnceCounter);
        ++g_runOnceCounter;
        char existing[kf::PATH_SIZE];
        DWORD size = sizeof existing;
        LONG rc = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(existing), &size);
        if (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) continue;  // taken, even by a longer value
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(command),
                       static_cast<DWORD>(TextLength(command)));
        break;
    }
    RegCloseKey(key);
}

bool ScheduleAtRestart(const char* newPath, const char* existingPath) {
    if (newPath) {
        DWORD attributes = GetFileAttributesA(newPath);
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
    if (!GetShortPathNameA(existingPath, shortExisting, sizeof shortExisting))
        CopyText(shortExisting, existingPath, sizeof shortExisting);
    GetWindowsDirectoryA(controlFile, sizeof controlFile - 16);
    StripBackslash(controlFile);
    AppendText(controlFile, "\\WININIT.INI", sizeof controlFile);
    if (newPath) {
        if (!GetShortPathNameA(newPath, shortNew, sizeof shortNew)) CopyText(shortNew, newPath, sizeof shortNew);
        WritePrivateProfileStringA("Rename", shortNew, shortExisting, controlFile);
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, controlFile);
        return true;
    }
    WritePrivateProfileStringA("Rename", "xyz", shortExisting, controlFile);
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, controlFile);
    RenameDeletionKey(controlFile, shortExisting);
    return true;
}
