// The default install folder of a language: the package's default, or the
// folder an earlier installation left in the registry or an INI file.
#include "base/windows_calls.h"

#include "base/fileio.h"
#include "base/host.h"
#include "base/registry.h"
#include "base/state.h"
#include "setupdata/records.h"
#include "engine/engine.h"

// Picks the install folder in order of preference: the registry value, then the INI entry, then
// the package's default. DefaultInstallDir collects the remembered folder in scratch and accepts
// it only if it can be entered, which also moves the process's current folder there. An accepted
// folder gets its on-disk spelling from NormalizePathCase and replaces the default; variables are
// expanded last, whichever source won.
static bool HasDot(const char* s) {
    for (; *s; ++s)
        if (*s == '.') return true;
    return false;
}

void NormalizePathCase(char* path) {
    if (!path[0] || path[1] != ':') return;
    char built[kf::PATH_SIZE];
    built[0] = path[0];
    built[1] = ':';
    built[2] = 0;
    const char* p = path + 2;
    for (;;) {
        while (*p == '\\') ++p;
        if (!*p) break;
        const char* end = NextBackslash(p);
        size_t len = TextLength(built);
        size_t part = static_cast<size_t>(end - p);
        // Counts the separator, the part and the terminating zero: with a 260-byte buffer, a
        // length of 100 and a part of 159 is already too long.
        if (len + 1 + part >= sizeof built) return;
        built[len] = '\\';
        for (size_t i = 0; i < part; ++i) built[len + 1 + i] = p[i];
        built[len + 1 + part] = 0;
        WIN32_FIND_DATAA found;
        HANDLE h = FindFirstFileA(built, &found);
        // path is written only after the whole walk, so one component that cannot be found leaves
        // it exactly as it came.
        if (h == INVALID_HANDLE_VALUE) return;
        FindClose(h);
        built[len + 1] = 0;
        AppendText(built, found.cFileName, sizeof built);
        p = end;
    }
    CopyText(path, built, kf::PATH_SIZE);
}

void DefaultInstallDir(const LanguageRecord* language) {
    char scratch[kf::PATH_SIZE];
    scratch[0] = 0;
    bool parentMode = false;
    char* installDir = g_buf.installDir;
    if (language->defaultFolder) {
        if (SameTextNoCase(language->defaultFolder, "#parent#")) parentMode = true;
        else CopyText(installDir, language->defaultFolder, kf::PATH_SIZE);
    }
    if (language->folderKey) {
        HKEY key;
        if (RegOpenKeyExA(RootKey(language->rootKeyIndex), language->folderKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            // One byte is held back so that the zero stored at scratch[size] stays inside the
            // buffer.
            DWORD type = 0, size = sizeof scratch - 1;
            LONG rc =
                RegQueryValueExA(key, language->folderValue, nullptr, &type, reinterpret_cast<BYTE*>(scratch), &size);
            // only text values name a folder
            if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) size = 0;
            scratch[size < sizeof scratch ? size : sizeof scratch - 1] = 0;
            RegCloseKey(key);
        }
    }
    // The present default is also the fallback answer here, so a missing INI entry puts it through
    // the same folder test.
    if (!scratch[0] && language->iniFile && language->iniSection && language->iniKey)
        GetPrivateProfileStringA(language->iniSection, language->iniKey, installDir, scratch, sizeof scratch,
                                 language->iniFile);
    if (scratch[0]) {
        if (scratch[0] == '"') {
            const char* close = scratch + 1;
            while (*close && *close != '"') ++close;
            if (*close == '"') {
                // The text between the quotes moves down one place: "C:\Apps\Kestra" gives n = 14,
                // and anything behind the closing quote is dropped.
                size_t n = static_cast<size_t>(close - scratch - 1);
                for (size_t i = 0; i < n; ++i) scratch[i] = scratch[i + 1];
                scratch[n] = 0;
            }
        }
        if (!SetCurrentDirectoryA(scratch)) {
            char* cut = LastBackslash(scratch);
            // The remembered value may name a program: C:\Apps\Kestra\app.exe cannot be entered,
            // but its last part has a dot, so C:\Apps\Kestra is tried. Without a dot the value is
            // discarded.
            if (cut && HasDot(cut + 1)) {
                *cut = 0;
                if (!SetCurrentDirectoryA(scratch)) scratch[0] = 0;
            } else {
                scratch[0] = 0;
            }
        }
        if (scratch[0]) {
            // For #parent# the remembered folder only shows the neighbourhood: C:\Apps\Kestra
            // yields C:\Apps.
            if (parentMode) {
                char* cut = LastBackslash(scratch);
                if (cut) *cut = 0;
            }
            CopyText(installDir, scratch, kf::PATH_SIZE);
            if (installDir[0]) NormalizePathCase(installDir);
        }
    }
    ExpandFolderVariables(installDir, kf::PATH_SIZE);
}
