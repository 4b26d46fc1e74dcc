// The package's INI entries, registry entries and text-file edits, applied
// once after a successful installation in the current language. The
// extension library sees each one just before it is written. Every failure
// skips its entry silently; nothing here is logged for the uninstaller.
#include "base/windows_calls.h"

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

// One kind of list: its chunk kind, the layout NextEntry is told, and what
// applies one of its entries.
struct ListKind {
    uint16_t kind;
    uint8_t headSize;
    uint8_t texts;
    uint8_t patternLengthAt;
    void (*apply)(const Entry& e);
};

// Applies every entry of the current language's list of a kind. The list
// is made plain for the walk and scrambled again behind it, so that it
// stays as it was loaded and a later walk reads it alike.
void WalkList(const ListKind& k) {
    int l = g_lang.index;
    if (l < 0) return;
    SetupData::Blob& list = k.kind == kf::CHUNK_INI_ENTRIES        ? g_data.ini[l]
                            : k.kind == kf::CHUNK_REGISTRY_ENTRIES ? g_data.registry[l]
                                                                   : g_data.textEdits[l];
    if (list.data == nullptr) return;
    ScrambleEntries(list.data, list.size, k.kind);
    EntryList cursor;
    Entry e;
    OpenEntryList(list.data, list.size, &cursor);
    while (NextEntry(&cursor, k.headSize, k.texts, k.patternLengthAt, &e)) k.apply(e);
    ScrambleEntries(list.data, list.size, k.kind);
}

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
    out->capacity = 2 * out->length + 8;
    out->text = static_cast<char*>(MemAllocZero(out->capacity));
    if (out->text == nullptr) return false;
    ExpandVariables(out->text, text, out->length + 1);
    return true;
}

// A size or length the extension library answered, kept inside the buffer
// it was given (one byte stays free for a terminator).
uint32_t WithinBuffer(uint32_t size, const Expanded& buffer) {
    return size < buffer.capacity ? size : buffer.capacity - 1;
}

void ApplyIniEntry(const Entry& e) {
    const char* section = e.text[INI_SECTION];
    const char* key = e.text[INI_KEY];
    ResolveFileReference(e.text[INI_FILE]);
    char current[20];
    if ((e.head[0] & kf::INI_ONLY_IF_ABSENT) &&
        GetPrivateProfileStringA(section, key, "", current, sizeof current, g_targetPath) != 0)
        return;
    Expanded value;
    if (!Expand(e.text[INI_VALUE], &value)) return;
    IniCall call = {g_targetPath, e.text[INI_SECTION], e.text[INI_KEY], value.text};
    CallExtension(EXTENSION_INI_ENTRY, &call, 0);
    value.text[value.capacity - 1] = 0;  // whatever the library left there
    WritePrivateProfileStringA(section, key, value.text, g_targetPath);
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, g_targetPath);  // flushes the cached file
    MemFree(&value.text);
}

// Only-if-absent: a value that reads as not empty (not zero) is there. So
// is one longer than the 20-byte buffer, whose contents are then unknown:
// overwriting it would lose what the user keeps in it.
bool ValuePresent(HKEY root, const char* subkey, const char* name, bool number) {
    HKEY key;
    if (RegOpenKeyExA(root, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    uint8_t value[20] = {};
    DWORD size = number ? 4 : sizeof value;
    LONG rc = RegQueryValueExA(key, name, nullptr, nullptr, value, &size);
    RegCloseKey(key);
    return rc == ERROR_MORE_DATA || (rc == ERROR_SUCCESS && (number ? kf::LoadU32(value) != 0 : value[0] != 0));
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
    while ((rc = RegEnumKeyA(key, 0, name, sizeof name)) == ERROR_SUCCESS && (rc = DeleteKeyTree(key, name)) == 0) {
    }
    if (rc == ERROR_NO_MORE_ITEMS) rc = RegDeleteKeyA(root, subkey);
    RegCloseKey(key);
    return rc;
}

void ApplyRegistryEntry(const Entry& e) {
    HKEY root = RootKey(kf::LoadU32(e.head + kf::REGISTRY_ROOT));
    uint8_t flags = e.head[kf::REGISTRY_FLAGS];
    char* subkey = e.text[REGISTRY_SUBKEY];
    char* name = e.text[REGISTRY_VALUE_NAME];
    HKEY key;
    if (flags & kf::REGISTRY_DELETE) {
        if (name[0] != 0) {
            if (RegOpenKeyExA(root, subkey, 0, MAXIMUM_ALLOWED, &key) != ERROR_SUCCESS) return;
            RegDeleteValueA(key, name);
            RegCloseKey(key);
        } else if (subkey[0] != 0) {  // an empty subkey would name the root itself
            // the 9x family's RegDeleteKey takes the subkeys along
            if (g_setup.isNtPlatform) DeleteKeyTree(root, subkey);
            else RegDeleteKeyA(root, subkey);
        }
        return;
    }
    bool number = (flags & kf::REGISTRY_NUMBER) != 0;
    if ((flags & kf::REGISTRY_ONLY_IF_ABSENT) && ValuePresent(root, subkey, name, number)) return;
    Expanded data;
    if (!Expand(e.text[REGISTRY_DATA], &data)) return;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(data.text);
    RegistryCall call = {root, subkey, name, REG_SZ, bytes, data.length};
    if (number) {
        kf::StoreU32(bytes, ParseDecimal(data.text));
        call.type = REG_DWORD;
        call.size = 4;
    }
    CallExtension(EXTENSION_REGISTRY_ENTRY, &call, 0);
    if (CreateKey(root, subkey, &key) == ERROR_SUCCESS) {
        uint32_t size = WithinBuffer(call.size, data);
        if (call.type == REG_SZ) bytes[size++] = 0;  // the terminator counts
        RegSetValueExA(key, name, 0, call.type, bytes, size);
        RegCloseKey(key);
    }
    MemFree(&data.text);
}

constexpr uint32_t NO_POSITION = 0xFFFFFFFF;  // a text edit that writes nowhere

// Where a text edit writes in a file of *size bytes, or NO_POSITION to
// leave it alone. Appending with a line break writes the CR LF here.
uint32_t EditPosition(FileHandle file, const Entry& e, uint32_t* size) {
    uint8_t flags = e.head[kf::EDIT_FLAGS];
    if (flags & kf::EDIT_APPEND) {
        uint8_t last[2];
        if ((flags & kf::EDIT_LINE_BREAK) && *size >= 2) {
            if (FileSeek(file, *size - 2, SEEK_FROM_START) < 0 || FileRead(file, last, 2)) return NO_POSITION;
            if (!EndsWithLineBreak(last)) {
                if (FileWrite(file, "\r\n", 2) != FILE_WRITTEN) return NO_POSITION;
                *size += 2;
            }
        }
        return *size;
    }
    int32_t position = static_cast<int32_t>(kf::LoadU32(e.head + kf::EDIT_POSITION));
    if (position != kf::EDIT_AFTER_PATTERN) return static_cast<uint32_t>(position);
    uint8_t* window = static_cast<uint8_t*>(MemAlloc(kf::SEARCH_WINDOW));
    uint32_t found = window ? FindPatternEnd(file, *size, e.pattern, e.patternLength, window) : 0;
    MemFree(&window);
    return found != 0 ? found : NO_POSITION;
}

void ApplyTextEdit(const Entry& e) {
    ResolveFileReference(e.text[EDIT_FILE]);
    Expanded text;
    if (!Expand(e.text[EDIT_TEXT], &text)) return;
    FileHandle file = NO_FILE;
    if (text.length != 0) {  // nothing to write leaves the file untouched
        // Appending creates a missing file, never one that is there but
        // would not open: creating that would empty it.
        bool taken;
        file = FileOpenReadWrite(g_targetPath);
        if (file == NO_FILE && (e.head[kf::EDIT_FLAGS] & kf::EDIT_APPEND)) file = FileCreateNew(g_targetPath, &taken);
    }
    int64_t fileSize = FileSize(file);
    uint32_t size = static_cast<uint32_t>(fileSize);
    if (fileSize >= 0 && fileSize < NO_POSITION) {
        TextEditCall call = {g_targetPath, EditPosition(file, e, &size), text.text, text.length};
        if (call.position != NO_POSITION) {
            CallExtension(EXTENSION_TEXT_EDIT, &call, 0);
            // A position behind the end would leave a gap of whatever the
            // disk held before the text: such an edit is left out.
            uint32_t length = WithinBuffer(call.length, text);
            if (length != 0 && call.position <= size && FileSeek(file, call.position, SEEK_FROM_START) >= 0)
                FileWrite(file, text.text, length);
        }
    }
    FileClose(file);
    MemFree(&text.text);
}

}  // namespace

void ApplyIniEntries() {
    static const ListKind ini = {kf::CHUNK_INI_ENTRIES, kf::INI_FIXED_SIZE, 4, 0, ApplyIniEntry};
    WalkList(ini);
}

void ApplyRegistryEntries() {
    static const ListKind registry = {kf::CHUNK_REGISTRY_ENTRIES, kf::REGISTRY_FIXED_SIZE, 3, 0, ApplyRegistryEntry};
    WalkList(registry);
}

void ApplyTextEdits() {
    static const ListKind edits = {kf::CHUNK_TEXT_EDITS, kf::EDIT_FIXED_SIZE, 2, kf::EDIT_PATTERN_LENGTH,
                                   ApplyTextEdit};
    WalkList(edits);
}
