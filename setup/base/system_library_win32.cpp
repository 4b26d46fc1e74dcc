// Loading libraries by their full path in the system folder.
#include "base/windows_calls.h"

#include "kestra_format.h"
#include "base/fileio.h"
#include "base/system_library.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace {
typedef BOOL(WINAPI* SetDefaultDllDirectoriesFn)(DWORD);
typedef BOOL(WINAPI* SetDllDirectoryAFn)(LPCSTR);

// name in the folder that folderOf gives, when it is there; never a
// shortened path.
bool InFolder(UINT(WINAPI* folderOf)(LPSTR, UINT), const char* name, char* path) {
    UINT length = folderOf(path, kf::PATH_SIZE);
    if (length == 0 || length + 1 + TextLength(name) >= kf::PATH_SIZE) return false;
    AppendBackslash(path);
    AppendText(path, name, kf::PATH_SIZE);
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}
}  // namespace

void* KernelFunction(const char* name) {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    return kernel ? reinterpret_cast<void*>(GetProcAddress(kernel, name)) : nullptr;
}

// Windows 95 to 2000 have neither function, and there the full paths of
// LoadSystemLibrary are the protection.
void RestrictDllSearch() {
    SetDefaultDllDirectoriesFn setDefault =
        reinterpret_cast<SetDefaultDllDirectoriesFn>(KernelFunction("SetDefaultDllDirectories"));
    if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
    SetDllDirectoryAFn setDirectory = reinterpret_cast<SetDllDirectoryAFn>(KernelFunction("SetDllDirectoryA"));
    if (setDirectory) setDirectory("");  // "" drops the current folder from the search
}

HMODULE LoadSystemLibrary(const char* name) {
    char path[kf::PATH_SIZE];
    return InFolder(GetSystemDirectoryA, name, path) ? LoadLibraryExA(path, nullptr, 0) : nullptr;
}

bool SystemProgramPath(const char* name, char* out) {
    return InFolder(GetSystemDirectoryA, name, out) || InFolder(GetWindowsDirectoryA, name, out);
}
