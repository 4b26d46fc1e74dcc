/* A self-registering library for the registration tests: DllRegisterServer
   and DllUnregisterServer count their calls in the REG_DWORD values
   "registered" and "unregistered" of HKLM\Software\KestraTest\NAME, NAME
   being the library's own file name. Built with KESTRA_FAULT (selffault),
   DllRegisterServer counts its call and then writes to a page that may
   not be touched (address 0 is no sure fault: Wine run as root may map
   it). */
#include <windows.h>
#include <string.h>

static HMODULE g_self;

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) g_self = self;
    return TRUE;
}

static void Count(const char* value) {
    char path[MAX_PATH], key[MAX_PATH + 32];
    if (!GetModuleFileNameA(g_self, path, sizeof path)) return;
    const char* name = strrchr(path, '\\');
    wsprintfA(key, "Software\\KestraTest\\%s", name ? name + 1 : path);
    HKEY k;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, NULL, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, NULL, &k, NULL)) return;
    DWORD n = 0, size = sizeof n;
    RegQueryValueExA(k, value, NULL, NULL, (BYTE*)&n, &size);
    ++n;
    RegSetValueExA(k, value, 0, REG_DWORD, (const BYTE*)&n, sizeof n);
    RegCloseKey(k);
}

__declspec(dllexport) HRESULT WINAPI DllRegisterServer(void) {
    Count("registered");
#ifdef KESTRA_FAULT
    int* volatile closed = (int*)VirtualAlloc(NULL, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
    *closed = 1;
#endif
    return S_OK;
}

__declspec(dllexport) HRESULT WINAPI DllUnregisterServer(void) {
    Count("unregistered");
    return S_OK;
}
