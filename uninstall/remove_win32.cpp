// What one log recorded, removed in this order: registrations of
// self-registering libraries, fonts, shared-file counts, files, shortcuts
// and their folders, the folders left empty; then the registry and INI
// entries of the UninstallData (entries_win32.cpp).
#include <shlobj.h>
#include "base/windows_calls.h"

#include "base/restart.h"
#include "base/state.h"
#include "uninstall.h"

namespace {

const char SHARED_DLLS[] = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

struct EntryPath {
    char path[kf::PATH_SIZE];
    bool inInstallDir;
    bool folderItem;  // the entry names a folder, not a file
    uint8_t flags;
};

// The next entry's path; false at the end. Entries whose path would not fit
// are passed over (the log check allows names the buffer cannot take).
bool NextEntry(const uint8_t** at, const uint8_t* end, EntryPath* e) {
    FileEntryView view;
    while (*at < end && NextFileEntry(at, end, &view)) {
        if (!FileEntryPath(g_un.installDir, view, e->path, sizeof e->path, &e->inInstallDir)) continue;
        e->folderItem = view.name.length == 0;
        e->flags = view.flags;
        if (!e->folderItem && SameTextNoCase(e->path, g_un.ownPath)) continue;  // goes last, by the copy
        return true;
    }
    return false;
}

void Unregister(const char* path) {
    HMODULE library = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) return;
    typedef HRESULT(__stdcall * Entry)();
    Entry entry = reinterpret_cast<Entry>(GetProcAddress(library, "DllUnregisterServer"));
    if (entry != nullptr) entry();
    FreeLibrary(library);
}

// The Fonts value that names the file, by its name or its full path.
void RemoveFontValue(const char* path) {
    const char* keyPath = g_setup.isNtPlatform ? "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts"
                                               : "Software\\Microsoft\\Windows\\CurrentVersion\\Fonts";
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    const char* name = LastBackslash(path) + 1;
    for (DWORD i = 0;;) {
        char valueName[256], data[kf::PATH_SIZE];
        DWORD nameSize = sizeof valueName, dataSize = sizeof data - 1, type;
        LONG rc = RegEnumValueA(key, i, valueName, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc == ERROR_SUCCESS && type == REG_SZ) {
            data[dataSize] = 0;
            if (SameTextNoCase(data, name) || SameTextNoCase(data, path)) {
                RegDeleteValueA(key, valueName);
                continue;  // the next value now has this index
            }
        }
        ++i;
    }
    RegCloseKey(key);
}

// One user fewer of a shared file: true when it was the last, and the count
// is gone. A file without a count is kept: someone else may have cleared it.
bool ReleaseSharedFile(const char* path) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SHARED_DLLS, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD count = 0, size = sizeof count, type = 0;
    bool last = false;
    if (RegQueryValueExA(key, path, nullptr, &type, reinterpret_cast<BYTE*>(&count), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof count) {
        if (count <= 1) {
            RegDeleteValueA(key, path);
            last = true;
        } else {
            --count;
            RegSetValueExA(key, path, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count);
        }
    }
    RegCloseKey(key);
    return last;
}

bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
}

// The shell folders that shortcuts go into, and Quick Launch: never removed,
// even when empty.
bool IsShellFolder(const char* folder) {
    static const int FOLDERS[] = {
        CSIDL_STARTMENU, CSIDL_COMMON_STARTMENU, CSIDL_PROGRAMS,         CSIDL_COMMON_PROGRAMS,
        CSIDL_STARTUP,   CSIDL_COMMON_STARTUP,   CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY,
        CSIDL_APPDATA,   CSIDL_COMMON_APPDATA};
    for (int csidl : FOLDERS) {
        char path[MAX_PATH];
        LPITEMIDLIST list = nullptr;
        if (SHGetSpecialFolderLocation(nullptr, csidl, &list) != S_OK || list == nullptr) continue;
        bool found = SHGetPathFromIDListA(list, path) != FALSE;
        CoTaskMemFree(list);
        if (!found) continue;
        StripBackslash(path);
        if (SameTextNoCase(path, folder)) return true;
        if (csidl == CSIDL_APPDATA || csidl == CSIDL_COMMON_APPDATA) {
            AppendText(path, "\\Microsoft\\Internet Explorer\\Quick Launch", sizeof path);
            if (SameTextNoCase(path, folder)) return true;
        }
    }
    return false;
}

void RemoveShortcuts(const UninstallLogView& log) {
    const uint8_t* at = log.shortcuts;
    for (uint32_t i = 0; i < log.shortcutCount; ++i) {
        ShortcutEntryView s;
        char folder[kf::PATH_SIZE], path[kf::PATH_SIZE];
        if (!NextShortcutEntry(&at, log.shortcutsEnd, &s)) break;
        StepProgress();
        if (!CopyLogText(s.folder, folder, sizeof folder)) continue;
        CopyText(path, folder, sizeof path);
        AppendBackslash(path);
        size_t length = TextLength(path);
        if (length + s.file.length >= sizeof path) continue;
        CopyLogText(s.file, path + length, static_cast<uint32_t>(sizeof path - length));
        DeleteOrSchedule(path);
        // the subfolder part has depth + 1 levels; with depth 0 it may be
        // none, which the shell-folder test keeps
        for (int level = 0; level <= s.depth; ++level) {
            if (TextLength(folder) <= 3 || IsShellFolder(folder) || !RemoveDirectoryA(folder)) break;
            char* last = LastBackslash(folder);
            if (last == nullptr) break;
            *last = 0;
        }
    }
}

}  // namespace

void DeleteOrSchedule(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return;
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesA(path, attributes & ~FILE_ATTRIBUTE_READONLY);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (DeleteFileA(path) || IsMissing(GetLastError())) return;
        if (attempt == 0) Sleep(500);  // a program that is just ending lets go of it
    }
    if (ScheduleAtRestart(nullptr, path)) g_un.restartNeeded = true;
}

void RemoveEmptyFoldersUpTo(const char* folder, const char* top) {
    char path[kf::PATH_SIZE], root[kf::PATH_SIZE];
    CopyText(root, top, sizeof root);
    StripBackslash(root);
    CopyText(path, folder, sizeof path);
    StripBackslash(path);
    size_t rootLength = TextLength(root);
    for (;;) {
        size_t length = TextLength(path);
        if (length < rootLength || length <= 3) return;
        char saved = path[rootLength];  // root itself, or a backslash behind it
        path[rootLength] = 0;
        bool under = SameTextNoCase(path, root) && (saved == 0 || saved == '\\');
        path[rootLength] = saved;
        if (!under) return;
        if (!RemoveDirectoryA(path)) {
            // a file in it may go at the restart: the folder then goes after
            // it (a folder still holding anything stays, at the restart too)
            static char scheduled[kf::PATH_SIZE];
            if (g_un.restartNeeded && g_setup.isNtPlatform && !SameTextNoCase(scheduled, path) &&
                ScheduleAtRestart(nullptr, path))
                CopyText(scheduled, path, sizeof scheduled);
            return;
        }
        char* last = LastBackslash(path);
        if (length == rootLength || last == nullptr) return;
        *last = 0;
    }
}

uint32_t CountSteps(const UninstallLogView& log) { return log.fileCount * 2 + log.shortcutCount; }

void RemoveLog(const UninstallLogView& log) {
    EntryPath e;
    const uint8_t* at = log.files;
    while (NextEntry(&at, log.filesEnd, &e)) {
        if (!e.folderItem && (e.flags & kf::LOG_SELF_REGISTER)) Unregister(e.path);
    }
    bool fonts = false;
    for (at = log.files; NextEntry(&at, log.filesEnd, &e);) {
        if (e.folderItem || !(e.flags & kf::LOG_FONT)) continue;
        RemoveFontResourceA(e.path);
        RemoveFontValue(e.path);
        fonts = true;
    }
    if (fonts) PostMessageA(HWND_BROADCAST, WM_FONTCHANGE, 0, 0);
    for (at = log.files; NextEntry(&at, log.filesEnd, &e);) {
        StepProgress();
        if (e.folderItem) continue;
        if ((e.flags & kf::LOG_SHARED_COUNT) && !ReleaseSharedFile(e.path)) continue;
        DeleteOrSchedule(e.path);
    }
    RemoveShortcuts(log);
    // before the folders: an INI file left blank goes, and may leave its folder empty
    RemoveDataEntries(log, kf::CHUNK_UNINSTALL_INI);
    // folders: each entry's own under the install folder and those above
    // it up to the install folder; outside it only a folder item itself
    for (at = log.files; NextEntry(&at, log.filesEnd, &e);) {
        StepProgress();
        if (!e.folderItem) {
            if (!e.inInstallDir) continue;
            *LastBackslash(e.path) = 0;
        }
        if (e.inInstallDir) RemoveEmptyFoldersUpTo(e.path, g_un.installDir);
        else RemoveDirectoryA(e.path);
    }
    RemoveDataEntries(log, kf::CHUNK_UNINSTALL_REGISTRY);
}
