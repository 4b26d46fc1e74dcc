// Temporary copies of the setup program and delayed file operations.
//
// Each copy lies in a folder of its run's own, made for it (base/own_folder.h).
// A copy holds the program image and the setup data up to and including
// the EndMarker's size field, never the file data: the relaunched copy
// reads those from the original file (/S), the continuation needs none.
#include <string.h>
#include "base/windows_calls.h"

#include "startup/relaunch.h"
#include "base/bounded_format.h"
#include "base/own_folder.h"
#include "base/restart.h"
#include "base/state.h"
#include "setupdata/loader.h"
#include "startup/cmdline.h"

namespace {

// Removes the copy in g_buf.path2 and the folder made for it.
void RemoveCopy() {
    FileDelete(g_buf.path2);
    char* slash = LastBackslash(g_buf.path2);
    if (slash) *slash = 0;
    RemoveDirectoryA(g_buf.path2);
}

// Copies the first `length` bytes of SourceDir (0: measure them first) to
// "_inst.exe" in a new folder of this run's own (MakeOwnFolder), whose path
// lands in g_buf.path2. The copy is then held open for reading, sharing
// reading only, so that nothing can change or remove it until it has
// started: *held, to be closed by the caller. A copy that cannot be filled
// is removed again.
bool CopyPackage(int64_t length, bool adminsOnly, FileHandle* held) {
    if (!MakeOwnFolder(g_buf.path2, adminsOnly)) return false;
    AppendText(g_buf.path2, "_inst.exe", kf::PATH_SIZE);
    bool taken;
    FileHandle copy = FileCreateNew(g_buf.path2, &taken);
    FileHandle source = copy != NO_FILE ? FileOpenRead(g_setup.sourceDir) : NO_FILE;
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
    *held = ok ? FileOpenRead(g_buf.path2) : NO_FILE;
    if (*held == NO_FILE) RemoveCopy();
    return *held != NO_FILE;
}

}  // namespace

bool RelaunchFromTemp(int showCommand) {
    FileHandle held;
    if (!CopyPackage(0, false, &held)) return false;
    char* command = g_buf.command;
    bool started = RelaunchCommand(command, g_buf.path2, g_setup.sourceDir);
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = static_cast<WORD>(showCommand);
    PROCESS_INFORMATION pi;
    started = started && CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    FileClose(held);
    if (!started) {
        RemoveCopy();
        return false;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

void PrepareContinuation() {
    // The system runs the copy with an administrator's rights at the next
    // logon: on the NT family it lies where only administrators can write.
    FileHandle held;
    if (!CopyPackage(g_data.dataStart, g_setup.isNtPlatform, &held)) return;
    char* command = g_buf.command;
    FormatBounded(command, COMMAND_SIZE, "\"%s\" /B%d /DEL", g_buf.path2, g_lang.index + 1);
    if (!g_setup.launchAfterInstall) AppendText(command, " /N", COMMAND_SIZE);
    FileClose(held);
    if (AddRunOnceEntry(command) != RUNONCE_WRITTEN) RemoveCopy();
}
