// Temporary copies of the setup program and delayed file operations.
//
// A copy holds the program image and the setup data up to and including
// the EndMarker's size field, never the file data: the relaunched copy
// reads those from the original file (/S), the continuation needs none.
#include <string.h>
#include <windows.h>

#include "startup/relaunch.h"
#include "base/bounded_format.h"
#include "base/restart.h"
#include "base/state.h"
#include "setupdata/loader.h"
#include "startup/cmdline.h"

namespace {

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

}  // namespace

FileHandle MakeTempFile(char* buffer, const char* nameFormat) {
    for (int i = 1; i <= 998; ++i) {
        DWORD n = GetTempPathA(kf::PATH_SIZE, buffer);
        if (n == 0 || n >= kf::PATH_SIZE - 16) return NO_FILE;
        AppendBackslash(buffer);
        char name[64];
        FormatBounded(name, sizeof name, nameFormat, i);
        if (TextLength(buffer) + TextLength(name) >= kf::PATH_SIZE) return NO_FILE;
        AppendText(buffer, name, kf::PATH_SIZE);
        bool taken = false;                                  // taken or not, the next number is tried
        FileHandle created = FileCreateNew(buffer, &taken);  // never truncates what another program put there
        if (created != NO_FILE) return created;
    }
    return NO_FILE;
}

bool RelaunchFromTemp(int showCommand) {
    if (!CopyPackage(0)) return false;
    char* command = g_buf.command;
    if (!RelaunchCommand(command, g_buf.path2, g_setup.sourceDir)) {
        FileDelete(g_buf.path2);
        return false;
    }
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
    FormatBounded(command, COMMAND_SIZE, "\"%s\" /B%d /DEL", g_buf.path2, g_lang.index + 1);
    if (!g_setup.launchAfterInstall) AppendText(command, " /N", COMMAND_SIZE);
    AddRunOnceEntry(command);
}
