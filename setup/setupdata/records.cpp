// Checking the records of the setup data and reading them in place.
#include "setupdata/records.h"

using kf::GetU16;
using kf::GetU32;
using kf::Has;
using kf::Reader;

// An optional text field: 0 is absent, anything else must be a whole text.
static bool OptionalText(const Reader& r, uint32_t field, const char** out) {
    // The read goes through a copy because r is const here: a field outside the record clears
    // probe.ok and leaves the caller's reader as it was.
    Reader probe = r;
    uint32_t offset = GetU32(probe, field);
    if (!probe.ok) return false;
    *out = nullptr;
    // An absent text is a success with a null pointer, so users of the field must test for null
    // before reading it.
    if (offset == 0) return true;
    *out = kf::TextAt(r, offset);
    // A non-zero offset without a whole text behind it fails the record, so a damaged text is not
    // taken for an absent one.
    return *out != nullptr;
}

// count records of width bytes at offset, all inside the reader.
static bool ArrayFits(const Reader& r, uint32_t offset, uint32_t count, uint32_t width) {
    // The product is taken in 64 bits because count comes from the file. With 8-byte records a
    // count of 0x20000000 gives 0x100000000, which would wrap to 0 in 32 bits and pass the range
    // check.
    uint64_t bytes = static_cast<uint64_t>(count) * width;
    return bytes <= 0xFFFFFFFFu && Has(r, offset, static_cast<uint32_t>(bytes));
}

// Checks one page layout at offset at of the settings record. Its control arrays are addressed
// from the start of the layout, not of the record, but may reach up to the end of the record.
static bool CheckLayout(const Reader& settings, uint32_t at) {
    if (!Has(settings, at, kf::LAYOUT_FIXED_SIZE)) return false;
    // The Has check above must come first: it keeps at within the record, so this subtraction
    // cannot wrap.
    Reader layout = kf::MakeReader(settings.begin + at, ReaderSize(settings) - at);
    uint16_t pageCount = GetU16(layout, kf::LAYOUT_PAGE_COUNT);
    uint16_t headerCount = GetU16(layout, kf::LAYOUT_HEADER_COUNT);
    uint32_t pageAt = GetU32(layout, kf::LAYOUT_PAGE_CONTROLS);
    uint32_t headerAt = GetU32(layout, kf::LAYOUT_HEADER_CONTROLS);
    // The array offset matters only when there are controls; with a count of 0 it may hold
    // anything.
    if (pageCount && !ArrayFits(layout, pageAt, pageCount, kf::CONTROL_TEMPLATE_SIZE)) return false;
    if (headerCount && !ArrayFits(layout, headerAt, headerCount, kf::CONTROL_TEMPLATE_SIZE)) return false;
    return layout.ok;
}

// Resolves the offsets into pointers within raw, so raw must stay in place as long as out is used.
// The fields are filled along the way: after false, out may be half written and must not be used.
bool ParseSettings(uint8_t* raw, uint32_t size, SetupSettings* out) {
    Reader r = kf::MakeReader(raw, size);
    if (!Has(r, 0, kf::SET_FIXED_SIZE)) return false;
    out->raw = raw;
    out->size = size;
    for (int i = 0; i < kf::PAGE_TYPES; ++i) {
        uint32_t at = GetU32(r, kf::SET_PAGE_LAYOUTS + 4 * i);
        out->pageLayout[i] = nullptr;
        if (at == 0) continue;
        if (!CheckLayout(r, at)) return false;
        out->pageLayout[i] = raw + at;
    }
    out->barControlCount = GetU32(r, kf::SET_BAR_COUNT);
    uint32_t barAt = GetU32(r, kf::SET_BAR_CONTROLS);
    out->barControls = nullptr;
    if (out->barControlCount) {
        // Unlike a page layout, whose offset 0 means none, a non-zero bar count with offset 0 is
        // invalid.
        if (barAt == 0 || !ArrayFits(r, barAt, out->barControlCount, kf::CONTROL_TEMPLATE_SIZE)) return false;
        out->barControls = raw + barAt;
    }
    return OptionalText(r, kf::SET_AUTORUN_KEY, &out->autorunKey) &&
           OptionalText(r, kf::SET_REQUIRED_FILE, &out->requiredFile) &&
           OptionalText(r, kf::SET_DOWNLOAD_BASE, &out->downloadBase) && r.ok;
}

// A text section: u16 count, then count zero-terminated texts, all inside r.
static bool CheckSection(const Reader& r, uint32_t at) {
    // After this read succeeds, at + 2 is no further than the end of the record, so the walk
    // starts in range.
    Reader probe = r;
    uint16_t count = GetU16(probe, at);
    if (!probe.ok) return false;
    uint32_t pos = at + 2;
    uint32_t size = ReaderSize(r);
    for (uint32_t i = 0; i < count; ++i) {
        while (pos < size && r.begin[pos] != 0) ++pos;
        // The record ended before the terminator of text i. An empty text is a lone zero byte and
        // counts as one text.
        if (pos >= size) return false;
        ++pos;
    }
    return true;
}

// Like ParseSettings, it leaves pointers into raw and may leave out half filled on failure.
bool ParseLanguage(uint8_t* raw, uint32_t size, LanguageRecord* out) {
    Reader r = kf::MakeReader(raw, size);
    if (!Has(r, 0, kf::LANG_FIXED_SIZE)) return false;
    out->raw = raw;
    out->size = size;
    out->flags = kf::GetU8(r, kf::LANG_FLAGS);
    out->pageFlags = GetU32(r, kf::LANG_PAGE_FLAGS);
    out->rootKeyIndex = GetU32(r, kf::LANG_ROOT_KEY);
    // The order here must match kf::LANG_TEXT_FIELDS, because entry i of one is stored through
    // entry i of the other.
    const char** texts[8] = {&out->uninstallName, &out->languageName, &out->defaultFolder, &out->folderKey,
                             &out->folderValue,   &out->iniFile,      &out->iniSection,    &out->iniKey};
    for (int i = 0; i < 8; ++i)
        if (!OptionalText(r, kf::LANG_TEXT_FIELDS[i], texts[i])) return false;
    out->pages = raw + kf::LANG_PAGES;
    bool ended = false;
    // The page list has to hold PAGE_END within its fixed size, so code that walks it to the end
    // mark stays inside the field.
    for (uint32_t i = 0; i < kf::LANG_PAGES_SIZE && !ended; ++i) ended = out->pages[i] == kf::PAGE_END;
    if (!ended) return false;
    for (int s = 0; s < kf::TEXT_SECTIONS; ++s) {
        uint32_t at = GetU32(r, kf::LANG_SECTIONS + 4 * s);
        out->section[s] = nullptr;
        if (at == 0) continue;
        if (!CheckSection(r, at)) return false;
        out->section[s] = raw + at;
    }
    return r.ok;
}

// Walks from the first text and passes one terminator per index, so index 2 skips two texts. The
// walk has no bound of its own and relies on CheckSection having found count terminated texts.
const char* SectionText(const uint8_t* section, uint32_t index) {
    if (!section) return "";
    uint16_t count = kf::LoadU16(section);
    if (static_cast<uint16_t>(index) != index || index >= count) return "";
    const char* p = reinterpret_cast<const char*>(section + 2);
    for (uint32_t i = 0; i < index; ++i)
        while (*p++) {
        }
    return p;
}

static uint32_t TextStartFor(uint32_t flags) {
    uint32_t start = kf::ITEM_FIXED_SIZE;
    // The two version flags share one block: with both set the texts start at 44 + 20 = 64, and
    // with times as well at 88.
    if (flags & (kf::ITEM_CHECK_VERSION | kf::ITEM_CHECK_LANGUAGE)) start += kf::ITEM_VERSION_BLOCK_SIZE;
    if (flags & kf::ITEM_HAS_TIMES) start += kf::ITEM_TIMES_BLOCK_SIZE;
    return start;
}

uint32_t ItemTextStart(const uint8_t* item) { return TextStartFor(ItemFlags(item)); }

const char* ItemText(const uint8_t* item, int index) {
    uint32_t end = ItemRecordSize(item);
    uint32_t pos = ItemTextStart(item);
    // Each round skips one text and its terminator. In a record that passed CheckItem, an index
    // behind the last text ends with pos at end and gives the empty text.
    for (int i = 0; i < index && pos < end; ++i) {
        while (pos < end && item[pos] != 0) ++pos;
        ++pos;
    }
    return pos < end ? reinterpret_cast<const char*>(item + pos) : "";
}

static bool CheckItem(const uint8_t* item, uint32_t recordSize) {
    if (recordSize < kf::ITEM_FIXED_SIZE) return false;
    // If the flags call for blocks the record is too short to hold, pos starts at or behind
    // recordSize and the first text fails below.
    uint32_t pos = TextStartFor(kf::LoadU32(item + kf::ITEM_FLAGS));
    // An item with a custom target carries one more text than the others, so the target kind and
    // the number of texts must agree.
    int texts = kf::ITEM_TEXTS + (kf::LoadU32(item + kf::ITEM_TARGET_KIND) == kf::TARGET_CUSTOM ? 1 : 0);
    for (int i = 0; i < texts; ++i) {
        uint32_t start = pos;
        while (pos < recordSize && item[pos] != 0) ++pos;
        // The length excludes the terminator, so a text of exactly the limit passes.
        if (pos >= recordSize || pos - start > kf::ITEM_TEXT_LIMITS[i]) return false;  // too long for its buffer
        ++pos;
    }
    return pos == recordSize;  // nothing unterminated behind the texts for ItemText to hand out
}

bool ParseItemList(uint8_t* raw, uint32_t size, ItemList* out) {
    Reader r = kf::MakeReader(raw, size);
    uint32_t count = GetU32(r, 0);
    if (!r.ok) return false;
    uint32_t pos = 4;
    for (uint32_t i = 0; i < count; ++i) {
        // The fixed part must be in range before the record's own size can be read from it; the
        // whole record is checked after that.
        if (!Has(r, pos, kf::ITEM_FIXED_SIZE)) return false;
        uint16_t recordSize = kf::LoadU16(raw + pos);
        // CheckItem refuses sizes below the fixed part, including 0, so pos moves forward each
        // round and NextItem can later step through the list without checks.
        if (!Has(r, pos, recordSize) || !CheckItem(raw + pos, recordSize)) return false;
        pos += recordSize;
    }
    // Nothing is stored until every record has passed, so a failed parse leaves out unchanged.
    out->raw = raw;
    out->size = size;
    out->count = count;
    out->first = count ? raw + 4 : nullptr;
    return true;
}

// Runs over all lists together because an owner may lie in another language's list. An entry that
// was not loaded needs a count of 0 and a null raw: it is then skipped here and refused as an
// owner.
bool CheckItemOwners(const ItemList* lists, int languageCount) {
    for (int l = 0; l < languageCount; ++l) {
        uint8_t* item = lists[l].first;
        for (uint32_t i = 0; i < lists[l].count; ++i, item = NextItem(item)) {
            uint16_t ownerLanguage = kf::LoadU16(item + kf::ITEM_OWNER_LANGUAGE);
            int32_t ownerIndex = static_cast<int32_t>(kf::LoadU32(item + kf::ITEM_OWNER_INDEX));
            if (ownerLanguage >= languageCount || !lists[ownerLanguage].raw) return false;
            if (ownerIndex < 0 || static_cast<uint32_t>(ownerIndex) >= lists[ownerLanguage].count) return false;
        }
    }
    return true;
}

int ChooseBackdrop(const uint8_t* list, uint32_t size, int width, int height) {
    Reader r = kf::MakeReader(list, size);
    uint32_t count = GetU32(r, 0);
    // An empty list passes this check and ends as -1, not as BACKDROP_INVALID.
    if (!r.ok || !ArrayFits(r, 4, count, 8)) return BACKDROP_INVALID;
    int chosen = -1;
    uint32_t wc = 0, hc = 0;
    const uint32_t W = static_cast<uint32_t>(width), H = static_cast<uint32_t>(height);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t w = GetU32(r, 4 + 8 * i), h = GetU32(r, 8 + 8 * i);
        bool take;
        if (w == W && h == H) {
            return static_cast<int>(i);
        } else if (chosen < 0) {
            // The first entry is taken whatever its size, so a list with entries always yields an
            // image.
            take = true;
        } else if (w < W && h < H) {
            // An image smaller than the screen on both sides replaces only a choice that it
            // exceeds on both sides.
            take = w > wc && h > hc;
        } else {
            // Other images win by being smaller than the choice on both sides, or when the choice
            // is smaller than the screen on both. For 1024x768 and the list 640x480, 800x600,
            // 1280x1024, 1600x1200, the choice moves through the first three and stays at index 2.
            take = (w < wc && h < hc) || (wc < W && hc < H);
        }
        if (take) {
            chosen = static_cast<int>(i);
            wc = w;
            hc = h;
        }
    }
    return chosen;
}
