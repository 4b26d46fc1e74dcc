/* Writes a small type library for the registration tests with
   CreateTypeLib2 (there is no MIDL here): library KestraTestLib 1.0, LIBID
   {8A4E2C61-0D3B-4F7A-9C25-6B1E7F3D2A90}, for 32-bit Windows.
   Usage: maketlb.exe FILE.tlb   Exit code: 0, 1 on failure, 2 usage. */
#define COBJMACROS
#include <windows.h>
#include <oleauto.h>
#include <stdio.h>

static const GUID LIBID = {0x8A4E2C61, 0x0D3B, 0x4F7A, {0x9C, 0x25, 0x6B, 0x1E, 0x7F, 0x3D, 0x2A, 0x90}};

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: maketlb.exe FILE.tlb\n");
        return 2;
    }
    WCHAR path[MAX_PATH];
    if (!MultiByteToWideChar(CP_ACP, 0, argv[1], -1, path, MAX_PATH)) return 1;
    ICreateTypeLib2* lib;
    HRESULT hr = CreateTypeLib2(SYS_WIN32, path, &lib);
    if (FAILED(hr)) {
        fprintf(stderr, "maketlb: CreateTypeLib2 failed: 0x%08lx\n", (unsigned long)hr);
        return 1;
    }
    if (SUCCEEDED(hr)) hr = ICreateTypeLib2_SetGuid(lib, &LIBID);
    if (SUCCEEDED(hr)) hr = ICreateTypeLib2_SetName(lib, (LPOLESTR)L"KestraTestLib");
    if (SUCCEEDED(hr)) hr = ICreateTypeLib2_SetVersion(lib, 1, 0);
    if (SUCCEEDED(hr)) hr = ICreateTypeLib2_SetLcid(lib, 0);
    if (SUCCEEDED(hr)) hr = ICreateTypeLib2_SaveAllChanges(lib);
    ICreateTypeLib2_Release(lib);
    if (FAILED(hr)) fprintf(stderr, "maketlb: writing %s failed: 0x%08lx\n", argv[1], (unsigned long)hr);
    return FAILED(hr) ? 1 : 0;
}
