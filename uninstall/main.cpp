// kestra-uninstall.exe: the command line, its own file read whole, the logs
// checked before anything is touched, then the removal, newest log first,
// and last the uninstaller itself.
//
//   kestra-uninstall.exe        asks, shows progress, reports the outcome
//   kestra-uninstall.exe /S     silent
//   kestra-uninstall.exe /X     silent, started by the setup program of
//                               another language, which deletes this file
// Exit codes: UninstallExitCode in kestra_format.h.
#include "base/windows_calls.h"

#include "base/state.h"
#include "base/system_library.h"
#include "uninstall.h"

UninstallState g_un;

namespace {

// The command line behind the program's own name.
const char* Arguments() {
    const char* p = GetCommandLineA();
    if (*p == '"') {
        for (++p; *p != 0 && *p != '"'; ++p) {
        }
        if (*p == '"') ++p;
    } else {
        while (*p != 0 && *p != ' ' && *p != '\t') ++p;
    }
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool ReadOwnFile() {
    DWORD n = GetModuleFileNameA(nullptr, g_un.ownPath, sizeof g_un.ownPath);
    if (n == 0 || n >= sizeof g_un.ownPath) return false;
    CopyText(g_un.installDir, g_un.ownPath, sizeof g_un.installDir);
    char* last = LastBackslash(g_un.installDir);
    if (last == nullptr) return false;
    last[1] = 0;
    FileHandle f = FileOpenRead(g_un.ownPath);
    if (f == NO_FILE) return false;
    int64_t size = FileSize(f);
    if (size > 0 && size < 0x40000000) {
        g_un.fileSize = static_cast<uint32_t>(size);
        g_un.file = static_cast<uint8_t*>(MemAlloc(g_un.fileSize));
    }
    bool ok = g_un.file != nullptr && FileRead(f, g_un.file, g_un.fileSize) == 0;
    FileClose(f);
    return ok;
}

int Fail(int code) {
    static const int TEXTS[] = {0, kf::UNTEXT_DAMAGED, kf::UNTEXT_NO_LOG, kf::UNTEXT_NEWER, kf::UNTEXT_UNREADABLE};
    ShowResult(TEXTS[code], true);
    return code;
}

int Run() {
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExA(&version);
    g_setup.isNtPlatform = version.dwPlatformId == VER_PLATFORM_WIN32_NT;  // how to schedule at the restart
    const char* arguments = Arguments();
    if (arguments[0] == '/' && Upper(arguments[1]) == 'W') return RunDeletingCopy(arguments + 2);
    for (const char* p = arguments; *p != 0; ++p) {
        if (*p != '/' && *p != '-') continue;
        char option = Upper(p[1]);
        if (option == 'S') g_un.silent = true;
        if (option == 'X') g_un.silent = g_un.calledBySetup = true;
    }

    UninstallLogView empty = {};
    TakePackageData(empty);  // English until a sound log has its own texts
    if (!ReadOwnFile()) return Fail(kf::UNINSTALL_UNREADABLE);
    uint32_t start = FindLogArea(g_un.file, g_un.fileSize);
    if (start == 0) return Fail(kf::UNINSTALL_DAMAGED);
    g_un.area = g_un.file + start;
    g_un.areaEnd = g_un.file + g_un.fileSize;
    int check = CheckUninstallLogs(g_un.area, g_un.areaEnd, &g_un.logCount);
    if (check != LOGS_SOUND) return Fail(check);

    UninstallLogView log;
    GetUninstallLog(g_un.area, g_un.areaEnd, g_un.logCount - 1, &log);
    TakePackageData(log);
    for (uint32_t i = 0; i < g_un.logCount; ++i)
        if (GetUninstallLog(g_un.area, g_un.areaEnd, i, &log)) g_un.stepsTotal += CountSteps(log);
    if (!AskToRemove()) return kf::UNINSTALL_DECLINED;
    ShowProgress();
    for (uint32_t i = g_un.logCount; i-- > 0;)  // newest first: it may have replaced what an older one installed
        if (GetUninstallLog(g_un.area, g_un.areaEnd, i, &log)) RemoveLog(log);
    EndProgress();
    if (!g_un.calledBySetup) DeleteSelfLater();
    ShowResult(g_un.restartNeeded ? kf::UNTEXT_RESTART : kf::UNTEXT_DONE, false);
    return g_un.restartNeeded ? kf::UNINSTALL_RESTART : kf::UNINSTALL_DONE;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    RestrictDllSearch();
    InitSetupState(&g_setup);
    ExitProcess(static_cast<UINT>(Run()));
}
