// Where an item goes, whether a file is in use, and making folder chains.
#include "base/windows_calls.h"

#include "base/state.h"
#include "setupdata/loader.h"
#include "extension/extension.h"
#include "engine/engine.h"
#include "engine/variables.h"
#include "engine/version_library.h"

// Works out an item's target path, tests whether a file is held open and builds missing folders.
// ResolveItemPath lets the extension place the file first, then chooses a folder by target kind
// and joins the name to it. The result lands in this one shared buffer, which the next
// ResolveItemPath or ResolveFileReference call overwrites, so a caller that needs the path longer
// must copy it. PlaceSharedFile and IsFileInUse supply the in-use answer.
char g_targetPath[kf::PATH_SIZE];

namespace {

enum {
    FOLDER_DESKTOP = 16,
    FOLDER_FONTS = 20,
    FOLDER_COMMON_DESKTOP = 25,
    FOLDER_DOCUMENTS = 5,
    FOLDER_APP_DATA = 26,
};

const char* BaseName(const char* name) {
    const char* base = name;
    for (const char* s = name; *s; s = NextChar(s))
        if (*s == '\\') base = s + 1;
    return base;
}

void SystemFolder(char* out) {
    if (GetSystemDirectoryA(out, kf::PATH_SIZE) >= kf::PATH_SIZE) out[0] = 0;
}

// Shared system files: the folder the system's placement rules choose.
bool PlaceSharedFile(const char* baseName, char* folder) {
    char windows[kf::PATH_SIZE];
    char application[kf::PATH_SIZE];
    if (GetWindowsDirectoryA(windows, sizeof windows) >= sizeof windows) windows[0] = 0;
    CopyText(application, g_buf.installDir, sizeof application);
    StripBackslash(application);
    char* current = static_cast<char*>(MemAllocZero(kf::PATH_SIZE));
    char* destination = static_cast<char*>(MemAllocZero(kf::PATH_SIZE));
    bool inUse = false;
    VerFindFileAFn verFindFile = Versions().verFindFile;
    if (current && destination && verFindFile) {
        UINT currentLength = kf::PATH_SIZE, destinationLength = kf::PATH_SIZE;
        DWORD answer = verFindFile(VFFF_ISSHAREDFILE, const_cast<char*>(baseName), windows, application, current,
                                   &currentLength, destination, &destinationLength);
        inUse = (answer & VFF_FILEINUSE) != 0;
        // The recommended destination is used, not the folder where a copy was found.
        CopyText(folder, destination, kf::PATH_SIZE);
    }
    // Still empty when the version library or memory is lacking or no folder was recommended; the
    // caller must therefore pass folder in empty.
    if (folder[0] == 0) SystemFolder(folder);
    MemFree(&current);
    MemFree(&destination);
    return inUse;
}

}  // namespace

bool FileExists(const char* path) {
    // not by opening it: a file that another program holds without sharing exists too
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void BesideSetupProgram(const char* name, char* out) {
    // With D:\disk\setup.exe as sourceDir and data.bin as name, the result is D:\disk\data.bin.
    CopyText(out, g_setup.sourceDir, kf::PATH_SIZE);
    *const_cast<char*>(BaseName(out)) = 0;  // the whole path when there is no backslash
    AppendText(out, name, kf::PATH_SIZE);
}

bool ResolveItemPath(const uint8_t* item) {
    const char* name = ItemText(item, kf::TEXT_NAME);
    PathRequest request = {g_targetPath, kf::PATH_SIZE, name};
    // A nonzero answer means the extension has written the path itself; the target kind is then
    // ignored and no in-use test is made.
    if (CallExtension(EXTENSION_PLACE_FILE, &request, 0) != 0) {
        g_targetPath[kf::PATH_SIZE - 1] = 0;  // whatever the library left there
        return false;
    }

    CopyText(g_targetPath, g_buf.installDir, kf::PATH_SIZE);
    if (ItemFlags(item) & kf::ITEM_ON_SOURCE) {
        BesideSetupProgram(name, g_targetPath);
        return false;
    }

    const char* leaf = BaseName(name);
    char folder[kf::PATH_SIZE];
    // Preset to the install folder because SpecialFolderPath leaves its output alone on failure: a
    // desktop or fonts item then falls back to the install folder.
    CopyText(folder, g_buf.installDir, sizeof folder);
    bool testInUse = false;
    bool inUse = false;
    switch (ItemTargetKind(item)) {
    // The full name keeps its subfolders: Sub\a.dll goes to Sub below the install folder, while a
    // fonts item of that name would be placed as plain a.dll.
    case kf::TARGET_INSTALL_DIR: leaf = name; break;
    case kf::TARGET_WINDOWS:
        if (GetWindowsDirectoryA(folder, sizeof folder) >= sizeof folder) folder[0] = 0;
        break;
    case kf::TARGET_SHARED_SYSTEM:
        folder[0] = 0;
        inUse = PlaceSharedFile(leaf, folder);
        // Once VerFindFile has reported the file in use, opening it would add nothing; otherwise
        // IsFileInUse makes its own test on the finished path.
        testInUse = !inUse;
        break;
    case kf::TARGET_FONTS:
        SpecialFolderPath(FOLDER_FONTS, folder);
        testInUse = true;
        break;
    case kf::TARGET_DESKTOP: SpecialFolderPath(FOLDER_DESKTOP, folder); break;
    case kf::TARGET_COMMON_DESKTOP: SpecialFolderPath(FOLDER_COMMON_DESKTOP, folder); break;
    case kf::TARGET_TEMP:
        if (GetTempPathA(sizeof folder, folder) >= sizeof folder) folder[0] = 0;
        break;
    case kf::TARGET_CUSTOM:
        CopyText(folder, ItemText(item, kf::TEXT_CUSTOM_FOLDER), sizeof folder);
        ExpandVariables(folder, folder, sizeof folder);
        break;
    case kf::TARGET_DOCUMENTS:
        SpecialFolderPath(FOLDER_DOCUMENTS, folder);
        leaf = name;
        break;
    case kf::TARGET_APPDATA:
        SpecialFolderPath(FOLDER_APP_DATA, folder);
        leaf = name;
        break;
    default:  // the install folder without the name's subfolders
        break;
    }
    CopyText(g_targetPath, folder, kf::PATH_SIZE);
    if (!EndsWithBackslash(g_targetPath)) AppendText(g_targetPath, "\\", kf::PATH_SIZE);
    AppendText(g_targetPath, leaf, kf::PATH_SIZE);
    return testInUse ? IsFileInUse(g_targetPath) : inUse;
}

void ResolveFileReference(const char* text) {
    uint8_t* item = g_lang.firstItem;
    for (uint32_t i = 0; i < g_lang.itemCount; ++i, item = NextItem(item)) {
        // The first match wins, so a later item of the same name is not reached through this
        // lookup.
        if (SameTextNoCase(ItemText(item, kf::TEXT_NAME), text)) {
            ResolveItemPath(item);
            return;
        }
    }
    ExpandVariables(g_targetPath, text, kf::PATH_SIZE);
}

bool IsFileInUse(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    // A read-only file refuses write access even when nobody holds it, so the attribute is lifted
    // for the test. If it cannot be lifted, the file counts as in use.
    if (readOnly && !SetFileAttributesA(path, attributes & ~FILE_ATTRIBUTE_READONLY)) return true;
    // Write access is requested because a running program or loaded library can still be opened
    // for reading, but not for writing.
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    bool inUse = h == INVALID_HANDLE_VALUE;
    if (!inUse) CloseHandle(h);
    // Puts back the full original attributes, whichever way the open went.
    if (readOnly) SetFileAttributesA(path, attributes);
    return inUse;
}

int CreateFolderChain(const char* path) {
    char folder[kf::PATH_SIZE];
    CopyText(folder, path, sizeof folder);
    char* last = LastBackslash(folder);
    if (last == nullptr) return 0;  // a bare file name lives in the current folder
    last[1] = 0;

    // Files of one folder follow each other: when the current folder already
    // is this one, the chain exists and nothing needs asking.
    char current[kf::PATH_SIZE];
    DWORD n = GetCurrentDirectoryA(sizeof current, current);
    if (n > 0 && n < sizeof current) {
        // folder still ends in its backslash, so the current folder needs one too before the two
        // can compare equal.
        AppendBackslash(current);
        if (SameTextNoCase(current, folder)) return 0;
    }

    // The first separator to walk from: behind the share of a network path,
    // behind the first folder of a rooted drive path, else the first one.
    char* s = folder;
    if (folder[0] == '\\' && folder[1] == '\\') {
        s = folder + 2;
        for (int separators = 0; *s; s = NextChar(s))
            if (*s == '\\' && ++separators == 2) break;
    } else if (folder[0] != 0 && folder[1] == ':' && folder[2] == '\\') {
        s = NextBackslash(folder + 3);
    } else {
        s = NextBackslash(folder);
        if (s == folder) s = NextBackslash(s + 1);  // "\folder\...": the root of the current drive first
    }
    for (; *s; s = NextChar(s)) {
        if (*s != '\\') continue;
        *s = 0;
        // Entering comes before creating because CreateDirectoryA fails for a folder that exists.
        // Entering the new folder as well leaves the current folder at the deepest level, which
        // lets the shortcut above answer for the next file of the same folder.
        bool ok = folder[0] == 0 || SetCurrentDirectoryA(folder) ||
                  (CreateDirectoryA(folder, nullptr) && SetCurrentDirectoryA(folder));
        *s = '\\';
        if (!ok) return 1;
    }
    return 0;
}
