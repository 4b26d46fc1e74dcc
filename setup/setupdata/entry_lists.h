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

// One entry of any kind: its fixed head, its texts in record order (they
// point into the list; an extension may change them in place) and, for a
// text edit, its pattern.
constexpr int ENTRY_MAX_TEXTS = 4;
struct Entry {
    uint8_t* head;
    char* text[ENTRY_MAX_TEXTS];
    const uint8_t* pattern;
    uint32_t patternLength;
};

// The next entry of a list whose entries have a head of headSize bytes and
// texts texts; patternLengthAt, when not 0, is the offset in the head of
// the length of a pattern behind the texts. False at the end of the list
// or at an entry that runs past it (the list then ends there).
bool NextEntry(EntryList* list, uint32_t headSize, int texts, uint32_t patternLengthAt, Entry* out);

// The three kinds, field by field.
enum IniText { INI_FILE, INI_SECTION, INI_KEY, INI_VALUE };
enum RegistryText { REGISTRY_SUBKEY, REGISTRY_VALUE_NAME, REGISTRY_DATA };
enum EditText { EDIT_FILE, EDIT_TEXT };

inline bool NextIniEntry(EntryList* list, Entry* out) { return NextEntry(list, kf::INI_FIXED_SIZE, 4, 0, out); }
inline bool NextRegistryEntry(EntryList* list, Entry* out) {
    return NextEntry(list, kf::REGISTRY_FIXED_SIZE, 3, 0, out);
}
inline bool NextTextEdit(EntryList* list, Entry* out) {
    return NextEntry(list, kf::EDIT_FIXED_SIZE, 2, kf::EDIT_PATTERN_LENGTH, out);
}
// Any kind, by its chunk kind.
inline bool NextEntryOf(uint16_t kind, EntryList* list, Entry* out) {
    return kind == kf::CHUNK_INI_ENTRIES        ? NextIniEntry(list, out)
           : kind == kf::CHUNK_REGISTRY_ENTRIES ? NextRegistryEntry(list, out)
                                                : NextTextEdit(list, out);
}
