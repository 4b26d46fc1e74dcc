// The registry values and keys and the INI entries that the builder listed
// for removal in the UninstallData, in the order it listed them: the
// package's own entries, then the Uninstall key and the remembered folder.
#include "base/windows_calls.h"

#include "base/fileio.h"
#include "base/registry.h"
#include "uninstall.h"

namespace {

constexpr uint32_t KEY_PATH_SIZE = 512;

// Deletes key with everything below it: Windows 95 to Me do that in
// RegDeleteKey, the NT family only for a key without subkeys.
void DeleteTree(HKEY parent, const char* key, int level) {
    HKEY handle;
    if (level < 32 && RegOpenKeyExA(parent, key, 0, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | DELETE | KEY_SET_VALUE,
                                    &handle) == ERROR_SUCCESS) {
        char sub[256];
        DWORD size = sizeof sub;
        while (RegEnumKeyExA(handle, 0, sub, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
            DeleteTree(handle, sub, level + 1);
            size = sizeof sub;
            if (RegDeleteKeyA(handle, sub) != ERROR_SUCCESS) break;  // left as it is: no endless loop
        }
        RegCloseKey(handle);
    }
    if (level == 0) RegDeleteKeyA(parent, key);
}

// Removes key when it holds neither values nor subkeys, then its parents
// the same way, at most depth of them.
void RemoveEmptyKeys(HKEY root, char* key, uint32_t depth) {
    for (uint32_t level = 0; level <= depth; ++level) {
        HKEY handle;
        if (RegOpenKeyExA(root, key, 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return;
        DWORD subkeys = 1, values = 1;
        LONG rc = RegQueryInfoKeyA(handle, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                   nullptr, nullptr, nullptr);
        RegCloseKey(handle);
        if (rc != ERROR_SUCCESS || subkeys != 0 || values != 0 || RegDeleteKeyA(root, key) != ERROR_SUCCESS) return;
        char* last = LastBackslash(key);
        if (last == nullptr) return;
        *last = 0;
    }
}

void RemoveRegistryEntry(const uint8_t* at, const uint8_t* end) {
    uint8_t rootIndex, action, depth;
    LogText keyText, valueText;
    char key[KEY_PATH_SIZE], value[KEY_PATH_SIZE];
    if (!TakeU8(&at, end, &rootIndex) || !TakeU8(&at, end, &action) || !TakeU8(&at, end, &depth) ||
        !TakeCountedText(&at, end, &keyText) || !TakeCountedText(&at, end, &valueText) ||
        !CopyLogText(keyText, key, sizeof key) || !CopyLogText(valueText, value, sizeof value))
        return;
    HKEY root = RootKey(rootIndex);
    char* below = key;  // a key below the root's first level, no empty part
    while (*below != 0 && *below != '\\') ++below;
    bool deep = below != key && below[0] == '\\' && below[1] != 0 && key[TextLength(key) - 1] != '\\';
    if (action == kf::UNREG_TREE) {
        if (deep) DeleteTree(root, key, 0);
        return;
    }
    if (action == kf::UNREG_VALUE || action == kf::UNREG_VALUE_ONLY) {
        HKEY handle;
        if (RegOpenKeyExA(root, key, 0, KEY_SET_VALUE, &handle) != ERROR_SUCCESS) return;
        RegDeleteValueA(handle, value);
        RegCloseKey(handle);
    }
    if (action <= kf::UNREG_EMPTY && key[0] != 0) RemoveEmptyKeys(root, key, depth);
}

// A file that holds nothing but blanks and line ends once its entries are
// gone was the package's own.
void DeleteIfBlank(const char* file) {
    char path[kf::PATH_SIZE];
    if (LastBackslash(file) == nullptr) {  // a bare name: in the Windows folder, as the INI functions take it
        UINT n = GetWindowsDirectoryA(path, sizeof path);
        if (n == 0 || n >= sizeof path) return;
        AppendBackslash(path);
        AppendText(path, file, sizeof path);
    } else {
        CopyText(path, file, sizeof path);
    }
    FileHandle f = FileOpenRead(path);
    if (f == NO_FILE) return;
    char text[64];
    int64_t size = FileSize(f);
    bool blank =
        size >= 0 && size <= static_cast<int64_t>(sizeof text) && FileRead(f, text, static_cast<uint32_t>(size)) == 0;
    FileClose(f);
    for (int64_t i = 0; blank && i < size; ++i)
        blank = text[i] == ' ' || text[i] == '\r' || text[i] == '\n' || text[i] == '\t';
    if (blank) DeleteFileA(path);
}

void RemoveIniEntry(const uint8_t* at, const uint8_t* end) {
    uint8_t action;
    LogText fileText, sectionText, keyText;
    char file[kf::PATH_SIZE], section[kf::PATH_SIZE], key[kf::PATH_SIZE];
    if (!TakeU8(&at, end, &action) || !TakeCountedText(&at, end, &fileText) ||
        !TakeCountedText(&at, end, &sectionText) || !TakeCountedText(&at, end, &keyText) ||
        !CopyLogText(fileText, file, sizeof file) || !CopyLogText(sectionText, section, sizeof section) ||
        !CopyLogText(keyText, key, sizeof key))
        return;
    if (file[0] == '.') {  // ".\a.ini": in the install folder
        char relative[kf::PATH_SIZE];
        CopyText(relative, file + 2, sizeof relative);
        if (TextLength(g_un.installDir) + TextLength(relative) >= sizeof file) return;
        CopyText(file, g_un.installDir, sizeof file);
        AppendText(file, relative, sizeof file);
    }
    if (action == kf::UNINI_KEY) {
        WritePrivateProfileStringA(section, key, nullptr, file);
        char rest[4];
        if (GetPrivateProfileSectionA(section, rest, sizeof rest, file) == 0)
            WritePrivateProfileStringA(section, nullptr, nullptr, file);
    } else {
        WritePrivateProfileStringA(section, nullptr, nullptr, file);
    }
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, file);  // written through before it is looked at
    if (!SameTextNoCase(file, "win.ini") && !SameTextNoCase(file, "system.ini")) DeleteIfBlank(file);
}

}  // namespace

void RemoveDataEntries(const UninstallLogView& log, uint16_t kind) {
    const uint8_t* at = log.data;
    DataChunkView chunk;
    while (at < log.dataEnd && NextDataChunk(&at, log.dataEnd, &chunk)) {
        if (chunk.kind != kind) continue;
        const uint8_t* p = chunk.payload + 4;
        const uint8_t* entry;
        uint32_t size;
        while (NextDataEntry(&p, chunk.payload + chunk.size, &entry, &size)) {
            if (kind == kf::CHUNK_UNINSTALL_INI) RemoveIniEntry(entry, entry + size);
            else RemoveRegistryEntry(entry, entry + size);
        }
    }
}
