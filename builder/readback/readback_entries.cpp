/*
 * Rebuilds one stored chunk of entries as an array of objects, one per entry, with texts turned
 * from the language's code page into UTF-8. EntriesTree undoes the scrambling, opens a cursor on
 * the list and hands each entry to the formatter for its kind. A list that breaks off early still
 * yields the entries read up to there, and the damage is added to problems.
 */
#include "readback/readback_entries.h"

#include "base/names.h"
#include "setupdata/entry_lists.h"

namespace kb {

namespace {

ValueTree Ini(const Entry& e, CodePage& cp) {
    ValueTree d = ValueTree::Object();
    d.Set("file", ValueTree::String(cp.ToUtf8(e.text[INI_FILE])));
    d.Set("section", ValueTree::String(cp.ToUtf8(e.text[INI_SECTION])));
    d.Set("key", ValueTree::String(cp.ToUtf8(e.text[INI_KEY])));
    d.Set("value", ValueTree::String(cp.ToUtf8(e.text[INI_VALUE])));
    d.Set("flags", ValueTree::Strings(FlagNames(INI_FLAG_NAMES, e.head[0])));
    return d;
}

ValueTree Registry(const Entry& e, CodePage& cp) {
    ValueTree d = ValueTree::Object();
    uint32_t index = kf::LoadU32(e.head + kf::REGISTRY_ROOT);
    uint8_t flags = e.head[kf::REGISTRY_FLAGS];
    std::string_view root = NameOf(ROOT_KEY_NAMES, index);
    // any other index stands for the current user's root
    d.Set("root", ValueTree::String(root.empty() ? std::to_string(index) + " (HKCU)" : std::string(root)));
    d.Set("key", ValueTree::String(cp.ToUtf8(e.text[REGISTRY_SUBKEY])));
    d.Set("name", ValueTree::String(cp.ToUtf8(e.text[REGISTRY_VALUE_NAME])));
    // A delete entry gets no "value" member, even if the entry carries data text.
    if (!(flags & kf::REGISTRY_DELETE)) d.Set("value", ValueTree::String(cp.ToUtf8(e.text[REGISTRY_DATA])));
    d.Set("flags", ValueTree::Strings(FlagNames(REGISTRY_FLAG_NAMES, flags)));
    return d;
}

// One of "append", "at" and "after" is set for each edit. The append flag wins over any position,
// and the pattern counts only when the position is EDIT_AFTER_PATTERN.
ValueTree Edit(const Entry& e, CodePage& cp, const std::string& where, std::vector<std::string>& problems) {
    ValueTree d = ValueTree::Object();
    uint8_t flags = e.head[kf::EDIT_FLAGS];
    int32_t position = static_cast<int32_t>(kf::LoadU32(e.head + kf::EDIT_POSITION));
    d.Set("file", ValueTree::String(cp.ToUtf8(e.text[EDIT_FILE])));
    d.Set("text", ValueTree::String(cp.ToUtf8(e.text[EDIT_TEXT])));
    if (flags & kf::EDIT_APPEND) {
        d.Set("append", ValueTree::Bool(true));
    } else if (position != kf::EDIT_AFTER_PATTERN) {
        d.Set("at", ValueTree::Number(position));
    } else {
        // Built from its length, so a zero byte inside the pattern does not cut it short. An
        // over-long pattern is still shown whole and then reported.
        std::string pattern(reinterpret_cast<const char*>(e.pattern), e.patternLength);
        d.Set("after", ValueTree::String(cp.ToUtf8(pattern)));
        if (e.patternLength > kf::PATTERN_MAX)
            problems.push_back(where + ": a pattern of " + std::to_string(e.patternLength) +
                               " bytes, longer than the setup program searches for");
    }
    d.Set("flags", ValueTree::Strings(FlagNames(EDIT_FLAG_NAMES, flags)));
    return d;
}

}  // namespace

ValueTree EntriesTree(uint16_t kind, std::vector<uint8_t> list, CodePage& codepage, const std::string& where,
                      std::vector<std::string>& problems) {
    ValueTree entries = ValueTree::Array();
    // Works in place on the bytes, which is why list comes by value, and must run before
    // OpenEntryList reads them.
    ScrambleEntries(list.data(), static_cast<uint32_t>(list.size()), kind);
    EntryList cursor;
    if (!OpenEntryList(list.data(), static_cast<uint32_t>(list.size()), &cursor)) {
        problems.push_back(where + ": too short for its count of entries");
        return entries;
    }
    // Kept before the loop moves the cursor, to compare with the number of entries read.
    const uint32_t count = cursor.left;
    uint32_t read = 0;
    Entry e;
    for (; NextEntryOf(kind, &cursor, &e); ++read) {
        // Any kind other than INI and registry is taken for a text edit, so callers must pass one
        // of these three.
        if (kind == kf::CHUNK_INI_ENTRIES) entries.Push(Ini(e, codepage));
        else if (kind == kf::CHUNK_REGISTRY_ENTRIES) entries.Push(Registry(e, codepage));
        else entries.Push(Edit(e, codepage, where + " entry " + std::to_string(read), problems));
    }
    // read doubles as the zero-based index of the entry that failed: with a count of 5 and two
    // entries read, the message says "entry 2 of 5". Surplus bytes are looked for only after a
    // full read, since an early stop leaves the cursor short of the end anyway.
    if (read < count)
        problems.push_back(where + ": entry " + std::to_string(read) + " of " + std::to_string(count) +
                           " runs past the end of the list; the setup program stops there");
    else if (cursor.at != cursor.end)
        problems.push_back(where + ": " + std::to_string(cursor.end - cursor.at) + " bytes behind the last entry");
    return entries;
}

}  // namespace kb
