/* Prints what Windows reads of a program's identity, one "key=value" line
   each: its version resource through GetFileVersionInfo and VerQueryValue
   (the fixed info's numbers, the translation, the texts of the string
   table it names) and its icon 800, loaded as Windows loads it for a
   window. Usage: verinfo.exe FILE. Exit code 0 when the file has a
   version resource, 1 otherwise. */
#include <windows.h>
#include <stdio.h>

static const char* const TEXTS[] = {"CompanyName",      "FileDescription", "FileVersion",   "LegalCopyright",
                                    "OriginalFilename", "ProductName",     "ProductVersion"};

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: verinfo.exe FILE\n");
        return 2;
    }
    DWORD handle = 0, size = GetFileVersionInfoSizeA(argv[1], &handle);
    static char info[65536];
    if (size == 0 || size > sizeof info || !GetFileVersionInfoA(argv[1], 0, size, info)) {
        printf("version=none\n");
        return 1;
    }
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    if (VerQueryValueA(info, "\\", (void**)&fixed, &length) && fixed)
        printf("fixed=%u.%u.%u.%u\n", (unsigned)HIWORD(fixed->dwFileVersionMS),
               (unsigned)LOWORD(fixed->dwFileVersionMS), (unsigned)HIWORD(fixed->dwFileVersionLS),
               (unsigned)LOWORD(fixed->dwFileVersionLS));
    WORD* translation = NULL;
    if (!VerQueryValueA(info, "\\VarFileInfo\\Translation", (void**)&translation, &length) || length < 4) return 1;
    printf("translation=%04x%04x\n", translation[0], translation[1]);
    for (size_t i = 0; i < sizeof TEXTS / sizeof TEXTS[0]; ++i) {
        char key[128];
        char* text = NULL;
        snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\%s", translation[0], translation[1], TEXTS[i]);
        if (VerQueryValueA(info, key, (void**)&text, &length) && text) printf("%s=%s\n", TEXTS[i], text);
    }
    /* icon 800 as the program's window class takes it */
    HMODULE module = LoadLibraryExA(argv[1], NULL, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC group = module ? FindResourceA(module, MAKEINTRESOURCEA(800), (LPCSTR)RT_GROUP_ICON) : NULL;
    BYTE* directory = group ? (BYTE*)LockResource(LoadResource(module, group)) : NULL;
    if (directory) {
        printf("icon800.images=%u\n", (unsigned)*(WORD*)(directory + 4));
        int id = LookupIconIdFromDirectoryEx(directory, TRUE, 32, 32, LR_DEFAULTCOLOR);
        HRSRC image = id ? FindResourceA(module, MAKEINTRESOURCEA(id), (LPCSTR)RT_ICON) : NULL;
        if (image) {
            DWORD bytes = SizeofResource(module, image);
            HICON icon = CreateIconFromResourceEx((BYTE*)LockResource(LoadResource(module, image)), bytes, TRUE,
                                                  0x00030000, 32, 32, LR_DEFAULTCOLOR);
            printf("icon800.32=%lu bytes, %s\n", (unsigned long)bytes, icon ? "loaded" : "not loaded");
        }
    }
    return 0;
}
