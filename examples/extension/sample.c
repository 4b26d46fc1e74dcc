/* A sample extension library for Kestra packages: uses every entry point
 * and writes what it saw to "kestra-sample.log" beside the setup file.
 *
 *   1, 2, 4  log the load, the unload and the end of the installation
 *   9        refuses an install folder named "Forbidden" (message 5)
 *   3        vetoes the start while "no-install.txt" lies beside the setup file
 *   5        installs the item "redirect.txt" as "redirected.txt"
 *   6        writes "Extended" for the INI key "Edition"
 *   7        stores the registry text "Count" as a 32-bit number
 *   8        leaves out any text edit whose text holds "SKIP"
 *
 * Build (docs/extension.md): i686-w64-mingw32-gcc -shared -Os -s
 *   -o kestra-sample.dll sample.c sample.def -Wl,--kill-at */
#include <windows.h>

#include "kestra_extension.h"

static KestraHost* g_host;
static HMODULE g_module;

/* The setup file's folder, with a trailing backslash, followed by name. */
static void BesideSetup(const char* name, char* out, int size) {
    int end = 0, i;
    for (i = 0; g_host->sourceDir[i] && i < size - 1; ++i) {
        out[i] = g_host->sourceDir[i];
        if (out[i] == '\\') end = i + 1;
    }
    out[end] = 0;
    if (end + lstrlenA(name) < size) lstrcatA(out, name);
}

/* Appends one line to the log. */
static void Log(const char* line) {
    char path[MAX_PATH];
    HANDLE f;
    DWORD written;
    BesideSetup("kestra-sample.log", path, sizeof path);
    f = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE) return;
    WriteFile(f, line, (DWORD)lstrlenA(line), &written, NULL);
    WriteFile(f, "\r\n", 2, &written, NULL);
    CloseHandle(f);
}

static const char* LastPart(const char* path) {
    const char *part = path, *s;
    for (s = path; *s; ++s)
        if ((*s == '\\' || *s == '/') && s[1]) part = s + 1;
    return part;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) g_module = instance;
    return TRUE;
}

KESTRA_ENTRY Loaded(KestraHost* host, void* argument) {
    char line[2 * MAX_PATH + 200], module[MAX_PATH], data[64];
    unsigned n = host->dataSize < sizeof data - 1 ? host->dataSize : sizeof data - 1;
    (void)argument;
    g_host = host;
    lstrcpynA(data, host->data ? (const char*)host->data : "", (int)n + 1);
    /* a temporary file whose name the setup program chose */
    GetModuleFileNameA(g_module, module, sizeof module);
    wsprintfA(line, "1 loaded module=%s silent=%u preview=%u languages=%u language=%d main=%d wizard=%d data=%s",
              module, host->silent, host->previewMode, host->languageCount, host->language, host->mainWindow != 0,
              host->wizard != 0, data);
    Log(line);
    return 1;
}

KESTRA_ENTRY Unloading(KestraHost* host, void* argument) {
    char line[100];
    (void)argument;
    wsprintfA(line, "2 unloading error=%d main=%d wizard=%d", host->setupError, host->mainWindow != 0,
              host->wizard != 0);
    Log(line);
    return 1;
}

KESTRA_ENTRY StartInstall(KestraHost* host, void* argument) {
    char path[MAX_PATH];
    (void)argument;
    BesideSetup("no-install.txt", path, sizeof path);
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) {
        Log("3 veto");
        return 0;
    }
    Log("3 start");
    (void)host;
    return 1;
}

KESTRA_ENTRY InstallEnded(KestraHost* host, void* argument) {
    char line[100];
    wsprintfA(line, "4 ended argument=%d error=%d restart=%d", (int)(INT_PTR)argument, host->setupError,
              host->restartState);
    Log(line);
    return 1;
}

KESTRA_ENTRY PlaceFile(KestraHost* host, void* argument) {
    KestraPlaceFile* r = (KestraPlaceFile*)argument;
    if (lstrcmpiA(r->name, "redirect.txt") != 0) return 0;
    if ((uint32_t)lstrlenA(host->installDir) + 16 > r->capacity) return 0;
    lstrcpyA(r->path, host->installDir);
    if (r->path[0] && r->path[lstrlenA(r->path) - 1] != '\\') lstrcatA(r->path, "\\");
    lstrcatA(r->path, "redirected.txt");
    Log("5 redirected redirect.txt");
    return 1;
}

KESTRA_ENTRY IniEntry(KestraHost* host, void* argument) {
    KestraIniEntry* e = (KestraIniEntry*)argument;
    static const char edition[] = "Extended";
    char line[300];
    (void)host;
    /* the buffer holds twice the value's length and a byte */
    if (lstrcmpiA(e->key, "Edition") == 0 && (int)sizeof edition - 1 <= 2 * lstrlenA(e->value))
        lstrcpyA(e->value, edition);
    wsprintfA(line, "6 ini %.60s %.60s=%.60s", e->section, e->key, e->value);
    Log(line);
    return 0;
}

KESTRA_ENTRY RegistryEntry(KestraHost* host, void* argument) {
    KestraRegistryEntry* e = (KestraRegistryEntry*)argument;
    char line[300];
    (void)host;
    if (e->type == REG_SZ && lstrcmpiA(e->valueName, "Count") == 0) {
        uint32_t number = 0, i;
        for (i = 0; i < e->size && e->data[i] >= '0' && e->data[i] <= '9'; ++i)
            number = number * 10 + (uint32_t)(e->data[i] - '0');
        e->data[0] = (uint8_t)number; /* the data buffer holds at least 8 bytes */
        e->data[1] = (uint8_t)(number >> 8);
        e->data[2] = (uint8_t)(number >> 16);
        e->data[3] = (uint8_t)(number >> 24);
        e->type = REG_DWORD;
        e->size = 4;
    }
    wsprintfA(line, "7 registry %.100s %.60s type=%u size=%u", e->subkey, e->valueName, e->type, e->size);
    Log(line);
    return 0;
}

KESTRA_ENTRY TextEdit(KestraHost* host, void* argument) {
    KestraTextEdit* e = (KestraTextEdit*)argument;
    char line[100];
    uint32_t i;
    (void)host;
    for (i = 0; i + 4 <= e->length; ++i)
        if (e->text[i] == 'S' && e->text[i + 1] == 'K' && e->text[i + 2] == 'I' && e->text[i + 3] == 'P') e->length = 0;
    wsprintfA(line, "8 text %.60s position=%u length=%u", LastPart(e->file), e->position, e->length);
    Log(line);
    return 0;
}

KESTRA_ENTRY CheckFolder(KestraHost* host, void* argument) {
    char line[MAX_PATH + 40];
    (void)argument;
    wsprintfA(line, "9 folder %.259s", host->installDir);
    Log(line);
    if (lstrcmpiA(LastPart(host->installDir), "Forbidden") == 0 ||
        lstrcmpiA(LastPart(host->installDir), "Forbidden\\") == 0)
        return 5; /* the messages' "folder is not valid" */
    return 0;
}
