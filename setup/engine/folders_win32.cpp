// Where the folders behind the '#' variables lie on the running system, and
// the expansion entry points of the setup program. Nothing is cached: every
// expansion asks again, so a changed InstallDir shows at once.
#include "base/windows_calls.h"
#include <shlobj.h>

#include "base/fileio.h"
#include "base/state.h"
#include "engine/engine.h"
#include "engine/variables.h"

namespace {

// Turns a variable name into a path by asking the running system, with fallbacks where the shell
// has no answer. ExpandVariables passes SystemLookup to ExpandVariablesWith as the lookup.
// SystemLookup sorts the name through FindVariable and fills out from the shell, the registry, a
// system call or the setup state. SpecialFolderPath is the shell query behind most of the folder
// cases and writes out only on success, so a caller may preset a fallback there.
const char kVersionKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";

// Passed unchanged to SHGetSpecialFolderLocation, so the values have to stay the shell's CSIDL
// numbers.
enum {
    FOLDER_DOCUMENTS = 5,
    FOLDER_APP_DATA = 26,
    FOLDER_LOCAL_APP_DATA = 28,
    FOLDER_COMMON_APP_DATA = 35,
    FOLDER_PROFILE = 40,
};

void WindowsFolder(char* out) {
    // A result of PATH_SIZE or more is the length the system would need, not a length written, so
    // the path is emptied instead of used.
    if (GetWindowsDirectoryA(out, kf::PATH_SIZE) >= kf::PATH_SIZE) out[0] = 0;
}

// 9x family without a shell answer: the Windows folder's "Application Data".
void AppDataOf9x(char* out) {
    WindowsFolder(out);
    AppendBackslash(out);
    AppendText(out, "Application Data", kf::PATH_SIZE);
}

bool ReadVersionValue(HKEY key, const char* name, char* out) {
    DWORD size = kf::PATH_SIZE;
    DWORD type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &size) != ERROR_SUCCESS) {
        out[0] = 0;
        return false;
    }
    // Registry text may be stored without a terminating zero: close the buffer's last byte, then
    // the byte behind the data when it lies inside.
    out[kf::PATH_SIZE - 1] = 0;
    if (size < kf::PATH_SIZE) out[size] = 0;
    return true;
}

// "#CommonFiles#" and "#Program Files#": false when the key cannot be opened.
bool ProgramFolder(bool common, char* out) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kVersionKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    // CommonFilesDir wins when it can be read. Otherwise the path is built on ProgramFilesDir:
    // C:\Program Files becomes C:\Program Files\Common Files.
    if (!common || !ReadVersionValue(key, "CommonFilesDir", out)) {
        ReadVersionValue(key, "ProgramFilesDir", out);
        if (common) {
            if (!EndsWithBackslash(out)) AppendText(out, "\\", kf::PATH_SIZE);
            AppendText(out, "Common Files", kf::PATH_SIZE);
        }
    }
    RegCloseKey(key);
    return true;
}

// Folders 28 and 35 when the shell lacks them: derived from folder 26.
bool FromAppData(int components, const char* tail, char* out) {
    if (SpecialFolderPath(FOLDER_APP_DATA, out)) {
        // With one component, C:\Documents and Settings\User\Application Data becomes C:\Documents
        // and Settings\User\Local Settings\Application Data. On the 9x family folder 26 is used as
        // it is.
        if (g_setup.isNtPlatform) ReplacePathTail(out, components, tail);
        return true;
    }
    if (g_setup.isNtPlatform) return false;
    AppDataOf9x(out);
    return true;
}

bool SystemLookup(const char* name, size_t nameLength, char* out) {
    // Emptied first because some cases answer true without writing anything, such as a documents
    // folder the shell does not know.
    out[0] = 0;
    switch (FindVariable(name, nameLength)) {
    case VAR_WINDOWS: WindowsFolder(out); return true;
    case VAR_SYSTEM:
        if (GetSystemDirectoryA(out, kf::PATH_SIZE) >= kf::PATH_SIZE) out[0] = 0;
        return true;
    case VAR_TEMP_DIR:
        if (GetTempPathA(kf::PATH_SIZE, out) >= kf::PATH_SIZE) out[0] = 0;
        return true;
    case VAR_COMMON_FILES: return ProgramFolder(true, out);
    case VAR_PROGRAM_FILES: return ProgramFolder(false, out);
    case VAR_MY_DOCUMENTS: SpecialFolderPath(FOLDER_DOCUMENTS, out); return true;
    case VAR_APP_DATA:
        if (SpecialFolderPath(FOLDER_APP_DATA, out)) return true;
        if (g_setup.isNtPlatform) return false;
        AppDataOf9x(out);
        return true;
    case VAR_LOCAL_APP_DATA:
        if (SpecialFolderPath(FOLDER_LOCAL_APP_DATA, out)) return true;
        return FromAppData(1, "\\Local Settings\\Application Data", out);
    case VAR_ALL_USERS_APP_DATA:
        if (SpecialFolderPath(FOLDER_COMMON_APP_DATA, out)) return true;
        return FromAppData(2, "\\All Users\\Application Data", out);
    case VAR_USER_DIR:
        if (SpecialFolderPath(FOLDER_PROFILE, out)) return true;
        if (!g_setup.isNtPlatform) {
            WindowsFolder(out);
            return true;
        }
        // The profile is taken to be the parent of Application Data, so one component comes off.
        if (!SpecialFolderPath(FOLDER_APP_DATA, out)) return false;
        ReplacePathTail(out, 1, "");
        return true;
    case VAR_ALL_USERS_DIR:
        if (SpecialFolderPath(FOLDER_COMMON_APP_DATA, out)) {
            ReplacePathTail(out, 1, "");
            return true;
        }
        if (!g_setup.isNtPlatform) {
            WindowsFolder(out);
            return true;
        }
        if (!SpecialFolderPath(FOLDER_APP_DATA, out)) return false;
        ReplacePathTail(out, 2, "\\All Users");
        return true;
    case VAR_INSTALL_DIR: CopyText(out, g_buf.installDir, kf::PATH_SIZE); return true;
    case VAR_SOURCE_DIR: {
        CopyText(out, g_setup.sourceDir, kf::PATH_SIZE);
        // D:\disk\setup.exe becomes D:\disk, without a closing backslash.
        if (char* last = LastBackslash(out)) *last = 0;
        return true;
    }
    case VAR_DATE: {
        SYSTEMTIME now;
        GetLocalTime(&now);
        FormatDateValue(now.wYear, now.wMonth, now.wDay, out);
        return true;
    }
    default:
        // The user information texts are not collected by this program, and
        // a name of no variable stands for nothing: both expand to nothing.
        return true;
    }
}

}  // namespace

bool SpecialFolderPath(int folder, char* out) {
    LPITEMIDLIST list = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, folder, &list)) || list == nullptr) return false;
    // SHGetPathFromIDListA is told no buffer size and may write MAX_PATH characters, so the buffer
    // must hold at least that many.
    char path[MAX_PATH > kf::PATH_SIZE ? MAX_PATH : kf::PATH_SIZE];
    path[0] = 0;
    bool found = SHGetPathFromIDListA(list, path) && path[0] != 0;
    // The shell allocated the list and the caller owns it, so it is freed whether or not it named
    // a path.
    CoTaskMemFree(list);
    if (found) CopyText(out, path, kf::PATH_SIZE);
    return found;
}

uint32_t ExpandVariables(char* destination, const char* text, uint32_t capacity) {
    return ExpandVariablesWith(SystemLookup, destination, text, capacity);
}

void ExpandFolderVariables(char* text, uint32_t capacity) { ExpandVariables(text, text, capacity); }
