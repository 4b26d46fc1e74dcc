// The package's INI entries, registry entries and text-file edits, applied
// once after a successful installation in the current language. The
// extension library sees each one just before it is written. Every failure
// skips its entry silently; nothing here is logged for the uninstaller.
#include <windows.h>

#include "base/fileio.h"
#include "base/registry.h"
#include "base/state.h"
#include "engine/callouts.h"
#include "engine/engine.h"
#include "engine/variables.h"
#include "extension/extension.h"
#include "integration/entries.h"
#include "setupdata/entry_lists.h"
#include "setupdata/loader.h"

namespace {

// Records handed to the extension library (entries 6, 7 and 8).
struct IniCall {
    const char* file;
    char* section;
    char* key;
    char* value;
};
struct RegistryCall {
    HKEY root;
    char* subkey;
    char* valueName;
    uint32_t type;  // read back
    uint8_t* data;  // its bytes are read back
    uint32_t size;  // read back
};
struct TextEditCall {
    const char* file;
    uint32_t position;  // read back
    char* text;         // its bytes are read back
    uint32_t length;    // read back; 0 cancels the write
};

// The current language's list of kind, made plain for one walk; null when
// the language has none. Scrambling it again after the walk leaves it as it
// was loaded, so that a later walk reads it alike.
SetupData::Blob* PlainList(uint16_t kind, EntryList* list) {
    int l = g_lang.index;
    if (l < 0) return nullptr;
    SetupData::Blob* blob = kind == kf::CHUNK_INI_ENTRIES        ? &g_data.ini[l]
                            : kind == kf::CHUNK_REGISTRY_ENTRIES ? &g_data.registry[l]
                                                                 : &g_data.textEdits[l];
    if (blob->data == nullptr) return nullptr;
    ScrambleEntries(blob->data, blob->size, kind);
    OpenEntryList(blob->data, blob->size, list);
    return blob;
}

void EndWalk(SetupData::Blob* blob, uint16_t kind) { ScrambleEntries(blob->data, blob->size, kind); }

// A value with its variables expanded into a buffer of its own: room for
// twice its length and a byte, as the extension library is promised, and
// never less than the 32-bit number a registry value stores at its start.
struct Expanded {
    char* text;  // MemFree it
    uint32_t length;
    uint32_t capacity;
};

bool Expand(const char* text, Expanded* out) {
    out->length = ExpandVariables(nullptr, text, 0);
    out->capacity = 2 * out->length + 1;
    if (out->capacity < 8) out->capacity = 8;
    out->text = static_cast<char*>(MemAllocZero(out->capacity));
    if (out->text == nullptr) return false;
    ExpandVariables(out->text, text, out->length + 1);
    return true;
}

// What the extension library answered, kept inside the buffer it was given.
uint32_t WithinBuffer(uint32_t size, const Expanded& buffer) {
    return size < buffer.capacity ? size : buffer.capacity - 1;
}

// Only-if-absent: a value that can be read and is not empty (not zero) is
// there. One longer than the 20-byte buffer is there too: its contents
// are not read, but overwriting it would lose what the user keeps in it.
bool ValuePresent(HKEY root, const char* subkey, const char* name, bool number) {
    HKEY key;
    if (RegOpenKeyExA(root, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    uint8_t value[20] = {};
    DWORD size = number ? 4 : sizeof value;
    LONG rc = RegQueryValueExA(key, name, nullptr, nullptr, value, &size);
    RegCloseKey(key);
    if (rc == ERROR_MORE_DATA) return true;
    return rc == ERROR_SUCCESS && (number ? kf::LoadU32(value) != 0 : value[0] != 0);
}

// Deletes a key with every key below it (the NT family's RegDeleteKey keeps
// a key that has subkeys): 0 or the first error, ERROR_BADKEY for a
// missing or empty subkey, which would name the root itself.
LONG DeleteKeyTree(HKEY root, const char* subkey) {
    if (subkey == nullptr || subkey[0] == 0) return ERROR_BADKEY;
    HKEY key;
    LONG rc = RegOpenKeyExA(root, subkey, 0, DELETE | KEY_ENUMERATE_SUB_KEYS, &key);
    if (rc != ERROR_SUCCESS) return rc;
    char name[1024];
    while ((rc = RegEnumKeyA(key, 0, name, sizeof name)) == ERROR_SUCCESS) {
        rc = DeleteKeyTree(key, name);
        if (rc != ERROR_SUCCESS) break;
    }
    if (rc == ERROR_NO_MORE_ITEMS) rc = RegDeleteKeyA(root, subkey);
    RegCloseKey(key);
    return rc;
}

void DeleteRegistryEntry(HKEY root, const RegistryEntry& e) {
    if (e.valueName[0] != 0) {
        HKEY key;
        if (RegOpenKeyA(root, e.subkey, &key) != ERROR_SUCCESS) return;
        RegDeleteValueA(key, e.valueName);
        RegCloseKey(key);
    } else if (g_setup.isNtPlatform) {
        DeleteKeyTree(root, e.subkey);
    } else if (e.subkey[0] != 0) {  // the 9x family deletes the subkeys itself; "" would be the root
        RegDeleteKeyA(root, e.subkey);
    }
}

void WriteRegistryEntry(HKEY root, const RegistryEntry& e) {
    bool number = (e.flags & kf::REGISTRY_NUMBER) != 0;
    if ((e.flags & kf::REGISTRY_ONLY_IF_ABSENT) && ValuePresent(root, e.subkey, e.valueName, number)) return;
    Expanded data;
    if (!Expand(e.data, &data)) return;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(data.text);
    RegistryCall call = {root, e.subkey, e.valueName, REG_SZ, bytes, data.length};
    if (number) {
        kf::StoreU32(bytes, ParseDecimal(data.text));
        call.type = REG_DWORD;
        call.size = 4;
    }
    CallExtension(EXTENSION_REGISTRY_ENTRY, &call, 0);
    HKEY key;
    if (RegCreateKeyA(root, e.subkey, &key) == ERROR_SUCCESS) {
        uint32_t size = WithinBuffer(call.size, data);
        if (call.type == REG_SZ) bytes[size++] = 0;  // the terminator counts
        RegSetValueExA(key, e.valueName, 0, call.type, bytes, size);
        RegCloseKey(key);
    }
    MemFree(&data.text);
}

// The offset at which a text edit writes, or -1 to leave the file alone.
// Appending with a line break writes the CR LF here.
int64_t EditPosition(FileHandle file, const TextEdit& e, uint8_t** window) {
    int64_t size = FileSize(file);
    if (size < 0) return -1;
    if (e.flags & kf::EDIT_APPEND) {
        if (!(e.flags & kf::EDIT_LINE_BREAK) || size < 2) return size;
        uint8_t last[2];
        if (FileSeek(file, size - 2, SEEK_FROM_START) < 0 || FileRead(file, last, 2)) return -1;
        if (EndsWithLineBreak(last)) return size;
        return FileWrite(file, "\r\n", 2) == FILE_WRITTEN ? size + 2 : -1;
    }
    if (e.position != kf::EDIT_AFTER_PATTERN) return static_cast<uint32_t>(e.position);
    if (*window == nullptr) *window = static_cast<uint8_t*>(MemAlloc(kf::SEARCH_WINDOW));
    if (*window == nullptr) return -1;
    return FindPatternEnd(file, size, e.pattern, e.patternLength, *window);
}

void ApplyTextEdit(const TextEdit& e, Expanded& text, uint8_t** window) {
    FileHandle file = FileOpenReadWrite(g_targetPath);
    if (file == NO_FILE && (e.flags & kf::EDIT_APPEND)) file = FileCreate(g_targetPath);
    if (file == NO_FILE) return;
    int64_t position = EditPosition(file, e, window);
    if (position >= 0) {
        TextEditCall call = {g_targetPath, static_cast<uint32_t>(position), text.text, text.length};
        CallExtension(EXTENSION_TEXT_EDIT, &call, 0);
        // A position behind the end would leave a gap of whatever the disk
        // held before the text: such an edit is left out.
        uint32_t length = WithinBuffer(call.length, text);
        if (length != 0 && call.position <= FileSize(file) &&
            FileSeek(file, call.position, SEEK_FROM_START) == static_cast<int64_t>(call.position))
            FileWrite(file, text.text, length);
    }
    FileClose(file);
}

}  // namespace

void ApplyIniEntries() {
    EntryList list;
    SetupData::Blob* blob = PlainList(kf::CHUNK_INI_ENTRIES, &list);
    if (blob == nullptr) return;
    IniEntry e;
    while (NextIniEntry(&list, &e)) {
        ResolveFileReference(e.file);
        if (e.flags & kf::INI_ONLY_IF_ABSENT) {
            char current[20];
            if (GetPrivateProfileStringA(e.section, e.key, "", current, sizeof current, g_targetPath) != 0) continue;
        }
        Expanded value;
        if (!Expand(e.value, &value)) continue;
        IniCall call = {g_targetPath, e.section, e.key, value.text};
        CallExtension(EXTENSION_INI_ENTRY, &call, 0);
        value.text[value.capacity - 1] = 0;  // whatever the library left there
        WritePrivateProfileStringA(e.section, e.key, value.text, g_targetPath);
        WritePrivateProfileStringA(nullptr, nullptr, nullptr, g_targetPath);  // flushes the cached file
        MemFree(&value.text);
    }
    EndWalk(blob, kf::CHUNK_INI_ENTRIES);
}

void ApplyRegistryEntries() {
    EntryList list;
    SetupData::Blob* blob = PlainList(kf::CHUNK_REGISTRY_ENTRIES, &list);
    if (blob == nullptr) return;
    RegistryEntry e;
    while (NextRegistryEntry(&list, &e)) {
        HKEY root = RootKey(e.rootIndex);
        if (e.flags & kf::REGISTRY_DELETE) DeleteRegistryEntry(root, e);
        else WriteRegistryEntry(root, e);
    }
    EndWalk(blob, kf::CHUNK_REGISTRY_ENTRIES);
}

void ApplyTextEdits() {
    EntryList list;
    SetupData::Blob* blob = PlainList(kf::CHUNK_TEXT_EDITS, &list);
    if (blob == nullptr) return;
    uint8_t* window = nullptr;  // the search window, made for the first search
    TextEdit e;
    while (NextTextEdit(&list, &e)) {
        ResolveFileReference(e.file);
        Expanded text;
        if (!Expand(e.text, &text)) continue;
        if (text.length != 0) ApplyTextEdit(e, text, &window);  // nothing to write leaves the file untouched
        MemFree(&text.text);
    }
    MemFree(&window);
    EndWalk(blob, kf::CHUNK_TEXT_EDITS);
}
