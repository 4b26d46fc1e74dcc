// The per-language lists of INI entries, registry entries and text-file
// edits (layout in kestra_format.h), read one entry at a time. The lists
// are stored scrambled: ScrambleEntries turns one into its plain form and
// back. An entry is only handed out when all of it lies inside its list;
// the first one that does not ends the list.
#pragma once

#include <stdint.h>

#include "kestra_format.h"

// XOR with the key of the chunk kind: the same call scrambles and descrambles.
inline void ScrambleEntries(uint8_t* list, uint32_t size, uint16_t kind) {
    kf::Scramble(list, size, kf::ScrambleKey(kind));
}

struct EntryList {
    uint8_t* at;    // the next entry
    uint8_t* end;   // the end of the list
    uint32_t left;  // entries the count still promises
};

// A plain list; false when it is too short for its count.
bool OpenEntryList(uint8_t* list, uint32_t size, EntryList* out);

// Texts point into the list; an extension may change them in place.
struct IniEntry {
    uint8_t flags;  // INI_*
    char* file;
    char* section;
    char* key;
    char* value;
};

struct RegistryEntry {
    uint32_t rootIndex;
    uint8_t flags;  // REGISTRY_*
    char* subkey;
    char* valueName;
    char* data;
};

struct TextEdit {
    int32_t position;  // EDIT_AFTER_PATTERN: after the pattern
    uint32_t patternLength;
    uint8_t flags;  // EDIT_*
    char* file;
    char* text;
    const uint8_t* pattern;
};

// The next entry; false at the end of the list or at an entry that runs
// past it (the list then ends there).
bool NextIniEntry(EntryList* list, IniEntry* out);
bool NextRegistryEntry(EntryList* list, RegistryEntry* out);
bool NextTextEdit(EntryList* list, TextEdit* out);
