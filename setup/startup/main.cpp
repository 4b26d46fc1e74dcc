// Process entry: initialisation, the run modes in their fixed order, the
// end of the setup run, shut-down and the exit code.
#include "base/windows_calls.h"
#include <commctrl.h>
#include <ole2.h>

#include "base/bounded_format.h"
#include "base/own_folder.h"
#include "base/fileio.h"
#include "base/restart.h"
#include "base/state.h"
#include "base/system_library.h"
#include "base/thread_stack.h"
#include "setupdata/language.h"
#include "setupdata/loader.h"
#include "extension/extension.h"
#include "engine/engine.h"
#include "integration/integration.h"
#include "download/download.h"
#include "wizard/wizard.h"
#include "startup/cmdline.h"
#include "startup/mainwindow.h"
#include "startup/relaunch.h"

namespace {

// Runs the setup process from entry to exit code. WinMain has Initialise fill g_setup, g_libs and
// g_buf, then RunSetup picks the mode: continuation, autorun, relaunch from a temporary copy,
// silent or wizard. Its Outcome decides the rest: EndSetupRun follows only RUN_ON, while ShutDown
// follows each outcome and releases what the earlier steps took. The loaded flag travels from
// RunSetup to ShutDown, so the setup data is released only if it was loaded. When Initialise finds
// this file running already, the process ends there.
typedef HRESULT(WINAPI* SetThemeAppPropertiesFn)(DWORD);

struct Libraries {
    HMODULE uxtheme;
    SetThemeAppPropertiesFn setThemeAppProperties;
    HMODULE richEdit;
    bool oleReady;
};
Libraries g_libs;

enum Outcome { RUN_ON, EXIT_SUCCESS_NOW, EXIT_FAILURE_NOW };

// True when another copy of this very file runs; that copy is brought forward.
bool ActivateRunningCopy() {
    HWND other = FindWindowA(MAIN_WINDOW_CLASS, nullptr);
    if (!other) return false;
    DWORD_PTR answer = 0;
    // The class name alone does not prove that it is the same file, so the window is asked and its
    // answer compared with this file's path hash. A copy that hangs or gives no answer within 5000
    // ms counts as a different one, and this run goes on.
    if (!SendMessageTimeoutA(other, MSG_INSTANCE_QUERY, 1, 2, SMTO_ABORTIFHUNG, 5000, &answer) ||
        static_cast<uint32_t>(answer) != g_setup.pathHash)
        return false;
    HWND popup = GetLastActivePopup(other);
    BringWindowToTop(other);
    if (IsIconic(other)) ShowWindow(other, SW_RESTORE);
    if (popup != other) BringWindowToTop(popup);
    return true;
}

void DetectWindows() {
    OSVERSIONINFOEXA v;
    ZeroMemory(&v, sizeof v);
    v.dwOSVersionInfoSize = sizeof v;
    if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&v))) return;  // stays 95
    g_setup.osFamily = OsFamilyFromVersion(v.dwPlatformId, v.dwMajorVersion, v.dwMinorVersion);
    g_setup.isNtPlatform = v.dwPlatformId == VER_PLATFORM_WIN32_NT;
    g_setup.isNt4 = g_setup.isNtPlatform && v.dwMajorVersion <= 4;
}

// The command line without the program name (quoted or not).
const char* GetCommandLineTail() {
    // A quoted name may contain blanks; an unquoted one ends at the first blank or tab. The blank
    // before the first option stays in the tail, and ParseCommandLine skips it.
    const char* p = GetCommandLineA();
    if (*p == '"') {
        ++p;
        while (*p && *p != '"') ++p;
        if (*p == '"') ++p;
    } else {
        while (*p && *p != ' ' && *p != '\t') ++p;
    }
    return p;
}

// Returns false when this process must end at once with exit code 0.
bool Initialise(HINSTANCE instance, bool* buffersReady) {
    InitSetupState(&g_setup);
    GetModuleFileNameA(nullptr, g_setup.sourceDir, kf::PATH_SIZE - 1);
    // Hashed while sourceDir still holds this program's own path: /S in ParseCommandLine
    // overwrites it later. The check for a running copy needs the hash, and it comes before the
    // libraries so that a second copy leaves nothing to release.
    g_setup.pathHash = PathHash(g_setup.sourceDir);
    if (ActivateRunningCopy()) return false;
    g_windows.instance = instance;
    DetectWindows();
    g_libs.oleReady = SUCCEEDED(OleInitialize(nullptr));
    g_libs.uxtheme = LoadSystemLibrary("uxtheme.dll");
    if (g_libs.uxtheme)
        g_libs.setThemeAppProperties = reinterpret_cast<SetThemeAppPropertiesFn>(
            reinterpret_cast<void*>(GetProcAddress(g_libs.uxtheme, "SetThemeAppProperties")));
    INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    g_libs.richEdit = LoadSystemLibrary("RICHED20.DLL");
    // Set before the fallback, so it is true only for RICHED20.
    g_setup.richEdit20 = g_libs.richEdit != nullptr;
    if (!g_libs.richEdit) g_libs.richEdit = LoadSystemLibrary("RICHED32.DLL");
    char** buffers[] = {&g_buf.dataFile, &g_buf.installDir, &g_buf.path2, &g_buf.errorFile, &g_buf.uninstaller};
    bool ok = true;
    // The allocation stands to the left of ok, so one failure does not stop the others and every
    // pointer gets assigned. WinMain then skips RunSetup and reports failure.
    for (char** b : buffers) ok = (*b = static_cast<char*>(MemAllocZero(kf::PATH_SIZE))) && ok;
    ok = (g_buf.command = static_cast<char*>(MemAllocZero(COMMAND_SIZE))) && ok;
    *buffersReady = ok;
    return true;
}

bool PackageInstalled() {
    const SetupSettings& s = g_data.settings;
    uint32_t root = kf::LoadU32(s.raw + kf::SET_AUTORUN_ROOT);
    if (root == 0 || !s.autorunKey) return false;
    HKEY key;
    if (RegOpenKeyExA(reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(root)), s.autorunKey, 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

bool StartedFromRemovableMedia() {
    char path[kf::PATH_SIZE];
    if (!GetModuleFileNameA(nullptr, path, sizeof path - 1) || path[0] == 0) return false;
    if ((path[0] == '\\' && path[1] == '\\') || path[1] != ':') return false;
    // GetDriveTypeA wants a root folder, so D:\setup.exe is cut to its first three characters.
    // Network paths were turned away above.
    path[3] = 0;
    UINT type = GetDriveTypeA(path);
    return type == DRIVE_REMOVABLE || type == DRIVE_CDROM;
}

void TraceLoaded(const char* mode) {
    char line[256];
    int items = 0;
    for (int i = 0; i < g_data.languageCount; ++i) items += static_cast<int>(g_data.items[i].count);
    FormatBounded(line, sizeof line, "kestra: mode %s; %d language(s), %d item(s), %lu bytes of file data", mode,
                  g_data.languageCount, items, static_cast<unsigned long>(g_data.dataSize));
    Trace(line);
    char folder[kf::PATH_SIZE + 32];
    FormatBounded(folder, sizeof folder, "kestra: install folder %s", g_buf.installDir);
    Trace(folder);
}

// The start-up sequence up to the end of the setup run proper.
Outcome RunSetup(int showCommand, bool* loaded) {
    g_setup.screenWidth = GetSystemMetrics(SM_CXSCREEN);
    g_setup.screenHeight = GetSystemMetrics(SM_CYSCREEN);
    ParseCommandLine(GetCommandLineTail(), &g_setup);
    if (g_setup.relaunchedCopy) {
        char self[kf::PATH_SIZE];
        if (GetModuleFileNameA(nullptr, self, sizeof self - 1)) {
            // Windows cannot delete the file of a running program, so the copy is put down for
            // removal at the restart. The file goes first, because only an empty folder can be
            // removed.
            ScheduleAtRestart(nullptr, self);
            if (InOwnFolder(self)) {  // then the folder made for the copy, empty by then
                *LastBackslash(self) = 0;
                ScheduleAtRestart(nullptr, self);
            }
        }
    }
    // These two modes need the data early: a continuation for its language and programs, autorun
    // for the key PackageInstalled looks up. Other runs load it only after the relaunch test, so a
    // process that hands over to its copy does not load it.
    if (g_setup.continuationLanguage != 0 || g_setup.autorunMode) {
        if (!(*loaded = LoadSetupData())) return EXIT_FAILURE_NOW;
    }
    if (g_setup.continuationLanguage != 0) {
        // /B counts languages from 1, with 0 for no continuation: /B2 selects index 1.
        SelectLanguage(g_setup.continuationLanguage - 1);
        TraceLoaded("continuation");
        RunProgramsAfterRestart();
        return EXIT_SUCCESS_NOW;
    }
    if (!RegisterMainWindowClass()) return EXIT_FAILURE_NOW;
    if (g_setup.autorunMode && PackageInstalled()) {
        Trace("kestra: mode autorun; package already installed");
        return EXIT_SUCCESS_NOW;
    }
    // The first test keeps the copy from relaunching itself. If RelaunchFromTemp returns false,
    // the run goes on from where it is.
    if (!g_setup.relaunchedCopy && StartedFromRemovableMedia() && RelaunchFromTemp(showCommand))
        return EXIT_SUCCESS_NOW;
    if (!*loaded && !(*loaded = LoadSetupData())) return EXIT_FAILURE_NOW;
    if (g_setup.silent) {
        TraceLoaded("silent");
        LoadExtension();
        RunSilentInstallation();
        return RUN_ON;
    }
    TraceLoaded(g_setup.previewMode ? "preview" : "normal");
    uint32_t flags2 = kf::LoadU32(g_data.settings.raw + kf::SET_FLAGS2);
    if (!(flags2 & kf::SETTINGS2_THEMED_CONTROLS) && g_libs.setThemeAppProperties)
        g_libs.setThemeAppProperties(1);  // themed window frames, classic controls
    if (!CreateMainWindowAndWizard()) return EXIT_FAILURE_NOW;
    LoadExtension();
    RunWizard();
    return RUN_ON;
}

void EndSetupRun() {
    if (!g_setup.previewMode && g_setup.errorCode == 0) StartScreenSaver();
    if (g_windows.mainWindow) ShowWindow(g_windows.mainWindow, SW_HIDE);
    if (g_setup.restartState != RESTART_NONE && g_setup.errorCode == 0) {
        // Done before the question, so the programs due after a restart are arranged even when the
        // user declines to restart now.
        if (!g_setup.previewMode && !g_setup.userStopped && HasProgramsAfterRestart()) PrepareContinuation();
        uint32_t flags = kf::LoadU32(g_data.settings.raw + kf::SET_FLAGS);
        // A silent run asks only with SETTINGS_RESTART_WHEN_SILENT set; a preview may ask but
        // never gets to RESTART_AGREED.
        if (!(g_setup.silent && !(flags & kf::SETTINGS_RESTART_WHEN_SILENT)) && AskRestart() && !g_setup.previewMode)
            g_setup.restartState = RESTART_AGREED;
    }
    if (g_windows.mainWindow) {
        DestroyWindow(g_windows.mainWindow);
        // The loop runs until WM_QUIT, which PumpMessages posts again if it meets it early; a
        // GetMessageA error (-1) ends it too. An agreed restart does not wait for it.
        if (g_setup.restartState != RESTART_AGREED) {
            MSG msg;
            while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
        // PumpMessages and ShowMessage test these handles; left set, a later message box would
        // name a destroyed window as its owner.
        g_windows.mainWindow = nullptr;
        g_windows.wizardFrame = nullptr;
    }
    if (!g_setup.previewMode && g_setup.restartState == RESTART_NONE && !g_setup.userStopped && g_setup.errorCode == 0)
        RunProgramsAtEnd();
}

void RequestRestart() {
    // Windows NT restarts only for a process that has enabled its shutdown privilege. The Windows
    // 95 family has no privileges and goes straight to the call.
    if (g_setup.isNtPlatform) {
        HANDLE token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
        TOKEN_PRIVILEGES tp;
        tp.PrivilegeCount = 1;
        tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &tp.Privileges[0].Luid);
        AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
        CloseHandle(token);
    }
    ExitWindowsEx(EWX_REBOOT, 0);
}

void ShutDown(bool loaded) {
    if (loaded) ReleaseSetupData();
    RemoveDownloadFolder();
    char** buffers[] = {&g_buf.dataFile, &g_buf.installDir, &g_buf.command,
                        &g_buf.path2,    &g_buf.errorFile,  &g_buf.uninstaller};
    for (char** b : buffers) MemFree(b);
    if (g_libs.richEdit) FreeLibrary(g_libs.richEdit);
    ClearLinkTable();
    if (g_libs.uxtheme) FreeLibrary(g_libs.uxtheme);
    if (g_libs.oleReady) OleUninitialize();
    // Last, because ExitWindowsEx sets off the ending of processes, this one included; the
    // resources above are released by then.
    if (g_setup.restartState == RESTART_AGREED) RequestRestart();
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    RestrictDllSearch();  // before anything loads a library
    ReleaseStackBelow();
    bool buffersReady = false;
    if (!Initialise(instance, &buffersReady)) return 0;
    bool loaded = false;
    Outcome outcome = buffersReady ? RunSetup(showCommand, &loaded) : EXIT_FAILURE_NOW;
    if (outcome == RUN_ON) EndSetupRun();
    ShutDown(loaded);
    // errorCode counts only after RUN_ON. Error 18 gives 18, but any restart state other than
    // RESTART_NONE gives -2, even over an error.
    int code =
        FinalExitCode(outcome == EXIT_FAILURE_NOW, outcome == RUN_ON ? g_setup.errorCode : 0, g_setup.restartState);
    char line[64];
    FormatBounded(line, sizeof line, "kestra: exit code %d", code);
    Trace(line);
    return code;
}
