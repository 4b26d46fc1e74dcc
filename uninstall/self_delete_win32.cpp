// A running program cannot delete its own file. The uninstaller leaves a
// copy of its program image (without the logs) in the temporary folder and
// starts it: the copy waits for the uninstaller's process to end, deletes
// its file and the folders that are empty then, up to the install folder,
// and has itself deleted at the next restart.
#include "base/windows_calls.h"

#include "base/bounded_format.h"
#include "base/restart.h"
#include "uninstall.h"

namespace {

constexpr DWORD WAIT_FOR_ORIGINAL_MS = 60000;
constexpr DWORD DELETE_TRIES_MS = 5000;

// The next quoted argument from *at into out.
bool TakeQuoted(const char** at, char* out, size_t capacity) {
    const char* p = *at;
    while (*p == ' ') ++p;
    if (*p != '"') return false;
    const char* start = ++p;
    while (*p != 0 && *p != '"') ++p;
    if (*p != '"' || static_cast<size_t>(p - start) >= capacity) return false;
    CopyText(out, start, static_cast<size_t>(p - start) + 1);
    *at = p + 1;
    return true;
}

}  // namespace

void DeleteSelfLater() {
    char folder[kf::PATH_SIZE], copy[kf::PATH_SIZE];
    DWORD n = GetTempPathA(sizeof folder, folder);
    FileHandle file = NO_FILE;
    if (n != 0 && n < sizeof folder - 16) {
        AppendBackslash(folder);
        for (int number = 1; number <= 998 && file == NO_FILE; ++number) {
            FormatBounded(copy, sizeof copy, "%skun%d.exe", folder, number);
            bool taken = false;
            file = FileCreateNew(copy, &taken);
            if (file == NO_FILE && !taken) break;
        }
    }
    uint32_t imageSize = static_cast<uint32_t>(g_un.area - g_un.file) - kf::MARKER_SIZE;
    bool written = file != NO_FILE && FileWrite(file, g_un.file, imageSize) == 0;
    if (file != NO_FILE) FileClose(file);
    HANDLE self = nullptr;
    if (written &&
        DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self, SYNCHRONIZE, TRUE, 0)) {
        char command[3 * kf::PATH_SIZE + 32];
        FormatBounded(command, sizeof command, "\"%s\" /W%lx \"%s\" \"%s\"", copy,
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(self)), g_un.ownPath, g_un.installDir);
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process;
        if (CreateProcessA(copy, command, nullptr, nullptr, TRUE, 0, nullptr, folder, &startup, &process)) {
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
            CloseHandle(self);
            return;
        }
        CloseHandle(self);
    }
    if (written) DeleteFileA(copy);
    // no copy could run: this file goes at the restart, its folder stays
    if (ScheduleAtRestart(nullptr, g_un.ownPath)) g_un.restartNeeded = true;
}

int RunDeletingCopy(const char* arguments) {
    char* end = nullptr;
    uintptr_t value = 0;
    for (end = const_cast<char*>(arguments); *end != 0 && *end != ' '; ++end) {
        char c = *end;
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return 1;
        value = value * 16 + static_cast<uintptr_t>(digit);
    }
    const char* at = end;
    char original[kf::PATH_SIZE], installDir[kf::PATH_SIZE];
    if (!TakeQuoted(&at, original, sizeof original) || !TakeQuoted(&at, installDir, sizeof installDir)) return 1;
    HANDLE process = reinterpret_cast<HANDLE>(value);
    WaitForSingleObject(process, WAIT_FOR_ORIGINAL_MS);
    CloseHandle(process);
    DWORD started = GetTickCount();
    while (!DeleteFileA(original) && GetFileAttributesA(original) != INVALID_FILE_ATTRIBUTES &&
           GetTickCount() - started < DELETE_TRIES_MS)
        Sleep(100);
    if (GetFileAttributesA(original) != INVALID_FILE_ATTRIBUTES) ScheduleAtRestart(nullptr, original);
    else {
        char* last = LastBackslash(original);
        if (last != nullptr) {
            *last = 0;
            RemoveEmptyFoldersUpTo(original, installDir);
        }
    }
    char own[kf::PATH_SIZE];
    DWORD n = GetModuleFileNameA(nullptr, own, sizeof own);
    if (n != 0 && n < sizeof own) ScheduleAtRestart(nullptr, own);
    return 0;
}
