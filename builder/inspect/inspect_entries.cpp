/*
 * Turns a stored list of ini, registry or text edit entries into a tree of values and notes what
 * is wrong with the list. EntriesTree passes the bytes through ScrambleEntries, opens a cursor on
 * them and reads entry by entry; kind picks both the reader and the function that names the
 * fields. Problems are added to the caller's list, and the entries read up to that point are still
 * returned.
 */
#include "inspect/inspect_entries.h"

#include "base/names.h"
#include "setupdata/entry_lists.h"

namespace kb {

namespace {

ValueTree Ini(const IniEntry& e, CodePage& cp) {
    ValueTree d = ValueTree::Object();
    d.Set("file", ValueTree::String(cp.ToUtf8(e.file)));
    d.Set("section", ValueTree::String(cp.ToUtf8(e.section)));
    d.Set("key", ValueTree::String(cp.ToUtf8(e.key)));
    d.Set("value", ValueTree::String(cp.ToUtf8(e.value)));
    d.Set("flags", ValueTree::Strings(FlagNames(INI_FLAG_NAMES, e.flags)));
    return d;
}

ValueTree Registry(const RegistryEntry& e, CodePage& cp) {
    ValueTree d = ValueTree::Object();
    std::string_view root = NameOf(ROOT_KEY_NAMES, e.rootIndex);
    // any other index stands for the current user's root
    d.Set("root", ValueTree::String(root.empty() ? std::to_string(e.rootIndex) + " (HKCU)" : std::string(root)));
    d.Set("key", ValueTree::String(cp.ToUtf8(e.subkey)));
    d.Set("name", ValueTree::String(cp.ToUtf8(e.valueName)));
    // For a deletion the field is left out, not shown as an empty value.
    if (!(e.flags & kf::REGISTRY_DELETE)) d.Set("value", ValueTree::String(cp.ToUtf8(e.data)));
    d.Set("flags", ValueTree::Strings(FlagNames(REGISTRY_FLAG_NAMES, e.flags)));
    return d;
}

ValueTree Edit(const TextEdit& e, CodePage& cp, const std::string& where, std::vector<std::string>& problems) {
    ValueTree d = ValueTree::Object();
    d.Set("file", ValueTree::String(cp.ToUtf8(e.file)));
    d.Set("text", ValueTree::String(cp.ToUtf8(e.text)));
    // The order of the tests matters: an append ignores position, and a position other than
    // EDIT_AFTER_PATTERN is shown as a number, so the result holds exactly one of append, at and
    // after.
    if (e.flags & kf::EDIT_APPEND) {
        d.Set("append", ValueTree::Bool(true));
    } else if (e.position != kf::EDIT_AFTER_PATTERN) {
        d.Set("at", ValueTree::Number(e.position));
    } else {
        // Built from its length, so a zero byte inside the pattern does not cut it short.
        std::string pattern(reinterpret_cast<const char*>(e.pattern), e.patternLength);
        d.Set("after", ValueTree::String(cp.ToUtf8(pattern)));
        if (e.patternLength > kf::PATTERN_MAX)
            problems.push_back(where + ": a pattern of " + std::to_string(e.patternLength) +
                               " bytes, longer than the setup program searches for");
    }
    d.Set("flags", ValueTree::Strings(FlagNames(EDIT_FLAG_NAMES, e.flags)));
    return d;
}

}  // namespace

ValueTree EntriesTree(uint16_t kind, std::vector<uint8_t> list, CodePage& codepage, const std::string& where,
                      std::vector<std::string>& problems) {
    ValueTree entries = ValueTree::Array();
    // Changes the bytes in place, which is why list is taken by value, and must come before
    // OpenEntryList reads the count from them.
    ScrambleEntries(list.data(), static_cast<uint32_t>(list.size()), kind);
    EntryList cursor;
    if (!OpenEntryList(list.data(), static_cast<uint32_t>(list.size()), &cursor)) {
        problems.push_back(where + ": too short for its count of entries");
        return entries;
    }
    const uint32_t count = cursor.left;
    uint32_t read = 0;
    for (;; ++read) {
        std::string at = where + " entry " + std::to_string(read);
        if (kind == kf::CHUNK_INI_ENTRIES) {
            IniEntry e;
            if (!NextIniEntry(&cursor, &e)) break;
            entries.Push(Ini(e, codepage));
        } else if (kind == kf::CHUNK_REGISTRY_ENTRIES) {
            RegistryEntry e;
            if (!NextRegistryEntry(&cursor, &e)) break;
            entries.Push(Registry(e, codepage));
        } else {
            // Any kind but the two above is read as text edits.
            TextEdit e;
            if (!NextTextEdit(&cursor, &e)) break;
            entries.Push(Edit(e, codepage, at, problems));
        }
    }
    // The loop stops alike at the end of the list and at a broken entry; the count tells them
    // apart. With the last of 3 entries cut off, read is 2 and the text says "entry 2 of 3",
    // numbered from 0.
    if (read < count)
        problems.push_back(where + ": entry " + std::to_string(read) + " of " + std::to_string(count) +
                           " runs past the end of the list; the setup program stops there");
    else if (cursor.at != cursor.end)
        problems.push_back(where + ": " + std::to_string(cursor.end - cursor.at) + " bytes behind the last entry");
    return entries;
}

}  // namespace kb
