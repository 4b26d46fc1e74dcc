#include "setupdata/entry_lists.h"

namespace {

// The zero-terminated text at the list's cursor, which moves behind it;
// null (and the list ended) when no zero byte follows inside the list.
char* TakeText(EntryList* list) {
    for (uint8_t* p = list->at; p < list->end; ++p) {
        if (*p != 0) continue;
        char* text = reinterpret_cast<char*>(list->at);
        list->at = p + 1;
        return text;
    }
    list->left = 0;
    return nullptr;
}

// The fixed head of the next entry, or null (and the list ended).
uint8_t* TakeHead(EntryList* list, uint32_t size) {
    if (list->left == 0 || static_cast<uint32_t>(list->end - list->at) < size) {
        list->left = 0;
        return nullptr;
    }
    --list->left;
    uint8_t* head = list->at;
    list->at += size;
    return head;
}

}  // namespace

bool OpenEntryList(uint8_t* list, uint32_t size, EntryList* out) {
    out->at = out->end = list;
    out->left = 0;
    if (list == nullptr || size < kf::ENTRY_COUNT_SIZE) return false;
    out->left = kf::LoadU16(list);
    out->at = list + kf::ENTRY_COUNT_SIZE;
    out->end = list + size;
    return true;
}

bool NextIniEntry(EntryList* list, IniEntry* out) {
    uint8_t* head = TakeHead(list, kf::INI_FIXED_SIZE);
    if (!head) return false;
    out->flags = head[0];
    out->file = TakeText(list);
    out->section = TakeText(list);
    out->key = TakeText(list);
    out->value = TakeText(list);
    return out->value != nullptr;  // a missing text ends the list, so the later ones are null too
}

bool NextRegistryEntry(EntryList* list, RegistryEntry* out) {
    uint8_t* head = TakeHead(list, kf::REGISTRY_FIXED_SIZE);
    if (!head) return false;
    out->rootIndex = kf::LoadU32(head + kf::REGISTRY_ROOT);
    out->flags = head[kf::REGISTRY_FLAGS];
    out->subkey = TakeText(list);
    out->valueName = TakeText(list);
    out->data = TakeText(list);
    return out->data != nullptr;
}

bool NextTextEdit(EntryList* list, TextEdit* out) {
    uint8_t* head = TakeHead(list, kf::EDIT_FIXED_SIZE);
    if (!head) return false;
    out->position = static_cast<int32_t>(kf::LoadU32(head + kf::EDIT_POSITION));
    out->patternLength = kf::LoadU32(head + kf::EDIT_PATTERN_LENGTH);
    out->flags = head[kf::EDIT_FLAGS];
    out->file = TakeText(list);
    out->text = TakeText(list);
    out->pattern = list->at;
    if (out->text == nullptr || static_cast<uint32_t>(list->end - list->at) < out->patternLength) {
        list->left = 0;
        return false;
    }
    list->at += out->patternLength;
    return true;
}
