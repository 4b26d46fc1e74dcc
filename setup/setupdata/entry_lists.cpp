/*
 * Walks a counted list of variable-length records in place: opening sets a cursor, an end and a
 * remaining count, and a successful read moves the cursor past one record. Nothing is copied, so
 * an entry's pointers last only as long as the list's buffer.
 */
#include "setupdata/entry_lists.h"

namespace {

// A damaged entry ends the list: nothing behind it can be found.
bool EndList(EntryList* list) {
    list->left = 0;
    return false;
}

}  // namespace

bool OpenEntryList(uint8_t* list, uint32_t size, EntryList* out) {
    // Set before the size check, so a list that fails to open reads as empty.
    out->at = out->end = list;
    out->left = 0;
    if (list == nullptr || size < kf::ENTRY_COUNT_SIZE) return false;
    out->left = kf::LoadU16(list);
    out->at = list + kf::ENTRY_COUNT_SIZE;
    out->end = list + size;
    return true;
}

bool NextEntry(EntryList* list, uint32_t headSize, int texts, uint32_t patternLengthAt, Entry* out) {
    uint8_t* p = list->at;
    if (list->left == 0 || static_cast<uint32_t>(list->end - p) < headSize) return EndList(list);
    out->head = p;
    p += headSize;
    for (int i = 0; i < texts; ++i) {
        out->text[i] = reinterpret_cast<char*>(p);
        while (p < list->end && *p != 0) ++p;
        if (p == list->end) return EndList(list);  // no terminator inside the list
        ++p;
    }
    out->pattern = p;
    out->patternLength = patternLengthAt ? kf::LoadU32(out->head + patternLengthAt) : 0;
    // Compares lengths, not pointers: a huge patternLength cannot wrap p past the check.
    if (static_cast<uint32_t>(list->end - p) < out->patternLength) return EndList(list);
    list->at = p + out->patternLength;
    --list->left;
    return true;
}
