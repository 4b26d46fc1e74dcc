// The loaded records of the setup data: checked once at load, then read in
// place through resolved addresses. Every offset is checked against its
// record before it becomes an address; a record that fails is invalid data.
#pragma once

#include <stdint.h>

#include "kestra_format.h"

struct SetupSettings {
    uint8_t* raw;  // the record as loaded (flags may be changed by /V)
    uint32_t size;
    const uint8_t* pageLayout[kf::PAGE_TYPES];  // null: no layout for that page type
    const uint8_t* barControls;                 // barControlCount ControlTemplates
    uint32_t barControlCount;
    const char* autorunKey;
    const char* requiredFile;
    const char* downloadBase;
};

struct LanguageRecord {
    uint8_t* raw;
    uint32_t size;
    uint8_t flags;
    uint32_t pageFlags;
    uint32_t rootKeyIndex;
    const char* uninstallName;  // each text null when absent
    const char* languageName;
    const char* defaultFolder;
    const char* folderKey;
    const char* folderValue;
    const char* iniFile;
    const char* iniSection;
    const char* iniKey;
    const uint8_t* pages;                       // 15 bytes, 255 inside
    const uint8_t* section[kf::TEXT_SECTIONS];  // u16 count, texts; null = empty
};

struct ItemList {
    uint8_t* raw;  // u32 count, then records
    uint32_t size;
    uint32_t count;
    uint8_t* first;  // first record, null when count is 0
};

bool ParseSettings(uint8_t* raw, uint32_t size, SetupSettings* out);
bool ParseLanguage(uint8_t* raw, uint32_t size, LanguageRecord* out);
bool ParseItemList(uint8_t* raw, uint32_t size, ItemList* out);
// After every list is loaded: owners name existing records.
bool CheckItemOwners(const ItemList* lists, int languageCount);

// Text i of a checked text section; the empty text when out of range.
const char* SectionText(const uint8_t* section, uint32_t index);

// Item records, read and written in place.
inline uint32_t ItemField(const uint8_t* item, uint32_t offset) { return kf::LoadU32(item + offset); }
inline uint16_t ItemRecordSize(const uint8_t* item) { return kf::LoadU16(item + kf::ITEM_RECORD_SIZE); }
inline uint16_t ItemStatus(const uint8_t* item) { return kf::LoadU16(item + kf::ITEM_STATUS); }
inline void SetItemStatus(uint8_t* item, uint16_t status) { kf::StoreU16(item + kf::ITEM_STATUS, status); }
inline uint32_t ItemFlags(const uint8_t* item) { return ItemField(item, kf::ITEM_FLAGS); }
inline void SetItemFlags(uint8_t* item, uint32_t flags) { kf::StoreU32(item + kf::ITEM_FLAGS, flags); }
inline uint32_t ItemTargetKind(const uint8_t* item) { return ItemField(item, kf::ITEM_TARGET_KIND); }
inline int RunKind(const uint8_t* item) { return (ItemFlags(item) >> kf::ITEM_RUN_KIND_SHIFT) & 7; }
inline uint8_t* NextItem(uint8_t* item) { return item + ItemRecordSize(item); }
inline const uint8_t* NextItem(const uint8_t* item) { return item + ItemRecordSize(item); }
uint32_t ItemTextStart(const uint8_t* item);  // 44, + 20 with the version block, + 24 with times
const char* ItemText(const uint8_t* item, int index);

// Picks the backdrop image for a screen of width x height from a screen-size
// list (u32 count, then count pairs of u32). Returns the index, -1 for
// none, BACKDROP_INVALID when the list does not fit its payload.
constexpr int BACKDROP_INVALID = -2;
int ChooseBackdrop(const uint8_t* list, uint32_t size, int width, int height);
