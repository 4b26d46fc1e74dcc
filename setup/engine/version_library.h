// The functions of version.dll the engine reads version resources and
// places shared files with. Loaded from the system folder on first use,
// never imported: an imported version.dll is taken from the setup
// program's own folder before any of its code runs.
#pragma once

#include "base/windows_calls.h"

typedef DWORD(WINAPI* GetFileVersionInfoSizeAFn)(LPCSTR, LPDWORD);
typedef BOOL(WINAPI* GetFileVersionInfoAFn)(LPCSTR, DWORD, DWORD, LPVOID);
typedef BOOL(WINAPI* VerQueryValueAFn)(LPCVOID, LPCSTR, LPVOID*, PUINT);
typedef DWORD(WINAPI* VerFindFileAFn)(DWORD, LPSTR, LPSTR, LPSTR, LPSTR, PUINT, LPSTR, PUINT);

// A function is null when the library or the function is missing; callers
// then act as if the file had no version information.
struct VersionLibrary {
    GetFileVersionInfoSizeAFn getFileVersionInfoSize;
    GetFileVersionInfoAFn getFileVersionInfo;
    VerQueryValueAFn verQueryValue;
    VerFindFileAFn verFindFile;
};

const VersionLibrary& Versions();
