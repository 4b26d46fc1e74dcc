/* A stand-in for a system DLL that an attacker leaves beside a setup file
   (version.dll, uxtheme.dll, ...): when loaded it writes a marker file into
   the folder named by KESTRA_PLANTED_MARKERS, named after itself and the
   process, holding its own path and the program's. It exports what a program may import from
   the DLLs it stands for, so that a program that imports one still starts;
   every export fails as a missing file would. */
#include <windows.h>

static void WriteMarker(HINSTANCE self) {
    char folder[MAX_PATH], dll[MAX_PATH], program[MAX_PATH], marker[3 * MAX_PATH], text[3 * MAX_PATH];
    DWORD n = GetEnvironmentVariableA("KESTRA_PLANTED_MARKERS", folder, sizeof folder);
    if (n == 0 || n >= sizeof folder) return;
    if (!GetModuleFileNameA(self, dll, sizeof dll) || !GetModuleFileNameA(NULL, program, sizeof program)) return;
    const char* base = dll;
    for (const char* p = dll; *p; ++p)
        if (*p == '\\' || *p == '/') base = p + 1;
    wsprintfA(marker, "%s\\%s-%lu.txt", folder, base, GetCurrentProcessId());
    int length = wsprintfA(text, "%s\r\n%s\r\n", dll, program);
    HANDLE f = CreateFileA(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written;
    WriteFile(f, text, (DWORD)length, &written, NULL);
    CloseHandle(f);
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) WriteMarker(self);
    return TRUE;
}

/* version.dll */
__declspec(dllexport) DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR name, LPDWORD handle) {
    (void)name;
    if (handle) *handle = 0;
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
}

__declspec(dllexport) BOOL WINAPI GetFileVersionInfoA(LPCSTR name, DWORD handle, DWORD size, LPVOID data) {
    (void)name, (void)handle, (void)size, (void)data;
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return FALSE;
}

__declspec(dllexport) BOOL WINAPI VerQueryValueA(LPCVOID block, LPCSTR name, LPVOID* value, PUINT size) {
    (void)block, (void)name;
    if (value) *value = NULL;
    if (size) *size = 0;
    return FALSE;
}

__declspec(dllexport) DWORD WINAPI
    VerFindFileA(DWORD flags, LPSTR name, LPSTR windows, LPSTR application, LPSTR current, PUINT currentLength,
                 LPSTR destination, PUINT destinationLength) {
    (void)flags, (void)name, (void)windows, (void)application;
    if (current && currentLength && *currentLength) *current = 0;
    if (destination && destinationLength && *destinationLength) *destination = 0;
    return 0;
}

/* the wide forms: Wine's own user32 imports them */
__declspec(dllexport) DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR name, LPDWORD handle) {
    (void)name;
    if (handle) *handle = 0;
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
}

__declspec(dllexport) BOOL WINAPI GetFileVersionInfoW(LPCWSTR name, DWORD handle, DWORD size, LPVOID data) {
    (void)name, (void)handle, (void)size, (void)data;
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return FALSE;
}

__declspec(dllexport) BOOL WINAPI VerQueryValueW(LPCVOID block, LPCWSTR name, LPVOID* value, PUINT size) {
    (void)block, (void)name;
    if (value) *value = NULL;
    if (size) *size = 0;
    return FALSE;
}

/* comctl32.dll */
__declspec(dllexport) BOOL WINAPI InitCommonControlsEx(const void* classes) {
    (void)classes;
    return FALSE;
}

__declspec(dllexport) void WINAPI InitCommonControls(void) {}
