// Component registration: self-registering libraries, type libraries and
// registry scripts, registered now or, for a file that replaces one in use,
// after the restart through RunOnce; shared-file counts; the screen saver
// handed to the display settings.
#include "base/windows_calls.h"
#include <ole2.h>

#include "base/bounded_format.h"
#include "base/restart.h"
#include "base/state.h"
#include "base/system_library.h"
#include "setupdata/loader.h"
#include "setupdata/records.h"
#include "engine/engine.h"
#include "integration/integration.h"

#ifndef LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#endif
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace {

// A quoted program path, a switch and a quoted path argument.
constexpr uint32_t PROGRAM_COMMAND_SIZE = 2 * kf::PATH_SIZE + 32;
constexpr DWORD UNWINDING = EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND;

// ---- programs of the system ----------------------------------------------------

bool FolderFile(UINT(WINAPI* folder)(LPSTR, UINT), const char* name, char* out) {
    UINT length = folder(out, kf::PATH_SIZE);
    if (length == 0 || length + 1 + TextLength(name) >= kf::PATH_SIZE) {
        out[0] = 0;
        return false;
    }
    AppendBackslash(out);
    AppendText(out, name, kf::PATH_SIZE);
    return true;
}

// A program of the system by its full path, never found through the current
// folder: in the system folder, or in the Windows folder where only that has
// it (regedit; rundll32 on Windows 95 to Me). Found in neither: the system
// folder's path, which then fails to start.
void SystemProgram(const char* name, char* out) {
    char windows[kf::PATH_SIZE];
    if (FolderFile(GetSystemDirectoryA, name, out) && GetFileAttributesA(out) != INVALID_FILE_ATTRIBUTES) return;
    if (FolderFile(GetWindowsDirectoryA, name, windows) && GetFileAttributesA(windows) != INVALID_FILE_ATTRIBUTES)
        CopyText(out, windows, kf::PATH_SIZE);
}

// Fills program with the full path of the system's program name, and
// command with format over that path and path.
void ProgramCommand(char* command, char* program, const char* name, const char* format, const char* path) {
    SystemProgram(name, program);
    FormatBounded(command, PROGRAM_COMMAND_SIZE, format, program, path);
}

// Starts command in the system folder; with wait, returns when the program
// has ended, repainting the windows meanwhile. A program that cannot be
// started is passed over.
void StartSystemProgram(const char* program, char* command, bool wait) {
    char folder[kf::PATH_SIZE];
    bool inFolder = FolderFile(GetSystemDirectoryA, "", folder);
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessA(program, command, nullptr, nullptr, FALSE, 0, nullptr, inFolder ? folder : nullptr, &startup,
                        &process))
        return;
    CloseHandle(process.hThread);
    while (wait && MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, INFINITE, QS_PAINT | QS_SENDMESSAGE) ==
                       WAIT_OBJECT_0 + 1) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageA(&msg);
    }
    CloseHandle(process.hProcess);
}

// ---- type libraries -----------------------------------------------------------

typedef HRESULT(WINAPI* LoadTypeLibExFn)(LPCOLESTR, REGKIND, ITypeLib**);
typedef HRESULT(WINAPI* RegisterTypeLibFn)(ITypeLib*, LPCOLESTR, LPCOLESTR);

bool Wide(const char* text, WCHAR* out) { return MultiByteToWideChar(CP_ACP, 0, text, -1, out, kf::PATH_SIZE) != 0; }

// Registers the type library that file holds as the one at path, where the
// file is or will be after the restart: registered from where it waits,
// it would name a file that the restart takes away.
bool RegisterTypeLibrary(const char* file, const char* path) {
    HMODULE oleaut = LoadSystemLibrary("oleaut32.dll");
    if (oleaut == nullptr) return false;
    LoadTypeLibExFn load = reinterpret_cast<LoadTypeLibExFn>(GetProcAddress(oleaut, "LoadTypeLibEx"));
    RegisterTypeLibFn enter = reinterpret_cast<RegisterTypeLibFn>(GetProcAddress(oleaut, "RegisterTypeLib"));
    WCHAR wideFile[kf::PATH_SIZE];
    WCHAR widePath[kf::PATH_SIZE];
    ITypeLib* library;
    bool registered = false;
    if (load && enter && Wide(file, wideFile) && Wide(path, widePath) &&
        SUCCEEDED(load(wideFile, REGKIND_NONE, &library))) {
        registered = SUCCEEDED(enter(library, widePath, nullptr));
        library->Release();
    }
    FreeLibrary(oleaut);
    return registered;
}

// ---- a library's own entry points, behind a fault guard ----------------------------
//
// RunGuarded(body, context) runs body(context) and answers false when a
// fault inside it was not handled there: the fault ends body at once and
// the setup program goes on.

#if defined(__i386__)
// Windows on x86 finds handlers through a chain of records on the stack
// that fs:0 points to: the guard puts one of its own on the chain, below
// those the library adds.
struct SehRecord {
    SehRecord* next;
    void* handler;
};
void* g_guardJump[5];  // __builtin_setjmp's buffer

EXCEPTION_DISPOSITION __cdecl GuardHandler(EXCEPTION_RECORD* record, void*, CONTEXT*, void*) {
    if (record->ExceptionFlags & UNWINDING) return ExceptionContinueSearch;
    __builtin_longjmp(g_guardJump, 1);  // the library's records are dropped below
}

__attribute__((noinline)) bool RunGuarded(void (*body)(void*), void* context) {
    SehRecord record = {reinterpret_cast<SehRecord*>(__readfsdword(0)), reinterpret_cast<void*>(GuardHandler)};
    if (__builtin_setjmp(g_guardJump) == 0) {
        __writefsdword(0, reinterpret_cast<DWORD>(&record));
        body(context);
        __writefsdword(0, reinterpret_cast<DWORD>(record.next));
        return true;
    }
    __writefsdword(0, reinterpret_cast<DWORD>(record.next));
    return false;
}
#elif defined(__x86_64__)
}  // namespace

// Windows on x64 finds handlers through the unwind tables: the guard is a
// function with a table entry and handler of its own (the setup program is
// built without unwind tables). The handler unwinds the library's frames
// and resumes at RunGuardedResume with false in eax.
extern "C" {
bool RunGuardedFrame(void (*body)(void*), void* context);
extern const char RunGuardedResume[];
__attribute__((used)) EXCEPTION_DISPOSITION GuardHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                                         DISPATCHER_CONTEXT* dispatch) {
    if (record->ExceptionFlags & UNWINDING) return ExceptionContinueSearch;
    RtlUnwindEx(frame, const_cast<char*>(RunGuardedResume), record, nullptr, context, dispatch->HistoryTable);
    return ExceptionContinueSearch;  // not reached
}
}
asm(R"(
    .text
    .p2align 4
    .globl RunGuardedFrame
    .globl RunGuardedResume
    .seh_proc RunGuardedFrame
RunGuardedFrame:
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    movq %rcx, %rax
    movq %rdx, %rcx
    callq *%rax
    movl $1, %eax
RunGuardedResume:
    addq $40, %rsp
    ret
    .seh_handler GuardHandler, @except
    .seh_endproc
)");

namespace {
bool RunGuarded(void (*body)(void*), void* context) { return RunGuardedFrame(body, context); }
#else
#error "a fault guard for this processor is missing"
#endif

struct Registration {
    const char* path;
    const char* entry;
    HMODULE module;
};

void LoadAndCall(void* context) {
    Registration* r = static_cast<Registration*>(context);
    // the library's own folder and the system folder serve its imports;
    // systems before the search flags take the library's folder first
    r->module = LoadLibraryExA(r->path, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (r->module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER)
        r->module = LoadLibraryExA(r->path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (r->module == nullptr) return;
    FARPROC entry = GetProcAddress(r->module, r->entry);
    if (entry != nullptr) reinterpret_cast<HRESULT(WINAPI*)()>(entry)();
}

void Unload(void* context) { FreeLibrary(static_cast<Registration*>(context)->module); }

// The temporary file that holds an item's new contents while it waits for
// the commit phase or the restart; null when there is none.
const char* PendingFile(const uint8_t* item) {
    if (ItemField(item, kf::ITEM_PENDING_TEMP) == 0) return nullptr;
    const uint8_t* at = g_lang.firstItem;
    for (uint32_t i = 0; i < g_lang.itemCount && i < g_engine.pendingSlots; ++i, at = NextItem(at))
        if (at == item) return g_engine.pendingNames[i];
    return nullptr;
}

}  // namespace

bool CallRegistrationEntry(const char* path, bool doRegister) {
    UINT mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    Registration r = {path, doRegister ? "DllRegisterServer" : "DllUnregisterServer", nullptr};
    bool sound = RunGuarded(LoadAndCall, &r);
    if (r.module != nullptr) sound = RunGuarded(Unload, &r) && sound;
    SetErrorMode(mode);
    return sound;
}

bool RegisterComponent(const uint8_t* item) {
    const uint16_t status = ItemStatus(item);
    const uint32_t extra = ItemField(item, kf::ITEM_EXTRA_FLAGS);
    const bool atRestart = status == kf::STATUS_AT_RESTART;
    const char* pending = atRestart ? PendingFile(item) : nullptr;
    const char* file = pending ? pending : g_targetPath;  // the new contents
    const char* name = "regedit.exe";
    const char* format = "\"%s\" -s \"%s\"";
    if (!(extra & kf::EXTRA_REG_FILE)) {
        if (extra & kf::EXTRA_TYPE_LIBRARY) {
            if (RegisterTypeLibrary(file, g_targetPath)) return true;
            name = "regtlib.exe";
            format = "\"%s\" -q \"%s\"";
        } else if (!atRestart) {
            // an unchanged library registers again under /F, as a new one does
            if (status == kf::STATUS_UPDATED || status == kf::STATUS_INSTALLED || status == kf::STATUS_UNCHANGED)
                CallRegistrationEntry(g_targetPath, true);
            return true;
        } else {
            name = "regsvr32.exe";
            format = "\"%s\" /s \"%s\"";
        }
        file = g_targetPath;
    }
    char program[kf::PATH_SIZE];
    char command[PROGRAM_COMMAND_SIZE];
    ProgramCommand(command, program, name, format, file);
    if (!atRestart || (extra & kf::EXTRA_REG_FILE)) {
        StartSystemProgram(program, command, true);
        return true;
    }
    // The new file reaches its place at the restart: registered after it.
    RunOnceResult result = AddRunOnceEntry(command);
    if (result == RUNONCE_WRITTEN && !(extra & kf::EXTRA_TYPE_LIBRARY)) CallRegistrationEntry(g_targetPath, false);
    return result != RUNONCE_FAILED;
}

void AddSharedReference(const uint8_t*) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", 0,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    DWORD count = 0;
    DWORD type = REG_DWORD;
    DWORD size = sizeof count;
    if (RegQueryValueExA(key, g_targetPath, nullptr, &type, reinterpret_cast<BYTE*>(&count), &size) == ERROR_SUCCESS) {
        ++count;  // kept in the type it has
    } else {
        type = REG_DWORD;
        count = 1;
    }
    RegSetValueExA(key, g_targetPath, 0, type, reinterpret_cast<const BYTE*>(&count), sizeof count);
    RegCloseKey(key);
}

void StartScreenSaver() {
    if (g_engine.screenSaverItem == nullptr) return;
    ResolveItemPath(g_engine.screenSaverItem);
    char program[kf::PATH_SIZE];
    char command[PROGRAM_COMMAND_SIZE];
    ProgramCommand(command, program, "rundll32.exe", "\"%s\" desk.cpl,InstallScreenSaver %s", g_targetPath);
    StartSystemProgram(program, command, false);
}
