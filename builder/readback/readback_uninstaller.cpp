/*
 * Lists what each log of an installed uninstaller would take away, reading the bytes through the
 * shared log reader. IsUninstallerArea decides from the first chunk whether the area is of this
 * sort, and InspectUninstallLogs then checks all logs before it opens one. Files and shortcuts
 * come straight from the log's own lists, while DataChunks walks the further chunks for registry,
 * INI and package data. The views point into the area, and Str copies each text out before it
 * enters the tree.
 */
#include "readback/readback_uninstaller.h"

#include "base/uninstall_log_reader.h"
#include "kestra_format.h"

namespace kb {

namespace {

// Log texts carry a length, so the copy does not look for a terminator.
std::string Str(const LogText& t) { return std::string(t.text, t.length); }

ValueTree FlagNames(uint8_t flags) {
    std::vector<std::string> names;
    if (flags & kf::LOG_SHARED_COUNT) names.push_back("shared");
    if (flags & kf::LOG_FONT) names.push_back("font");
    if (flags & kf::LOG_SELF_REGISTER) names.push_back("self-register");
    if (flags & kf::LOG_NOT_IN_USE) names.push_back("not-in-use");
    return ValueTree::Strings(names);
}

// The stored root and action bytes index these two arrays directly, so the order of the names is
// part of the format and must not change.
const char* const ROOTS[] = {"HKCR", "HKCU", "HKLM", "HKU"};
const char* const REGISTRY_ACTIONS[] = {"value", "tree", "empty keys", "value only"};

void DataChunks(const UninstallLogView& log, ValueTree& out) {
    const uint8_t* at = log.data;
    DataChunkView chunk;
    while (at < log.dataEnd && NextDataChunk(&at, log.dataEnd, &chunk)) {
        // Entries begin 4 bytes into the payload, behind a leading 32-bit number. For the texts
        // chunk that number alone is shown.
        const uint8_t* p = chunk.payload + 4;
        const uint8_t* end = chunk.payload + chunk.size;
        const uint8_t* entry;
        uint32_t size;
        switch (chunk.kind) {
        case kf::CHUNK_UNINSTALL_PACKAGE:
            while (NextDataEntry(&p, end, &entry, &size)) {
                LogText name, place;
                // The Take functions advance e, while p belongs to NextDataEntry. An entry too
                // short for its fields can thus be skipped and the walk goes on with the next one.
                const uint8_t* e = entry;
                if (TakeCountedText(&e, entry + size, &name) && TakeCountedText(&e, entry + size, &place)) {
                    out.Set("package", ValueTree::String(Str(name)));
                    out.Set("uninstallerPlace", ValueTree::String(Str(place)));
                }
            }
            break;
        case kf::CHUNK_UNINSTALL_TEXTS: out.Set("texts", ValueTree::Number(kf::LoadU32(chunk.payload))); break;
        case kf::CHUNK_UNINSTALL_REGISTRY: {
            ValueTree& list = out.Set("registry", ValueTree::Array());
            while (NextDataEntry(&p, end, &entry, &size)) {
                uint8_t root, action, depth;
                LogText key, value;
                const uint8_t* e = entry;
                // The fields are read in the order they are stored, each bounded by the end of
                // this entry, and the first that does not fit ends the chain.
                if (!TakeU8(&e, entry + size, &root) || !TakeU8(&e, entry + size, &action) ||
                    !TakeU8(&e, entry + size, &depth) || !TakeCountedText(&e, entry + size, &key) ||
                    !TakeCountedText(&e, entry + size, &value))
                    continue;
                ValueTree& r = list.Push(ValueTree::Object());
                r.Set("remove", ValueTree::String(REGISTRY_ACTIONS[action]));
                r.Set("key", ValueTree::String(std::string(ROOTS[root]) + "\\" + Str(key)));
                // Only what the action uses is shown: UNREG_VALUE gives the value name and the
                // depth, UNREG_VALUE_ONLY just the name, UNREG_EMPTY just the depth, and any other
                // action neither.
                if (action == kf::UNREG_VALUE || action == kf::UNREG_VALUE_ONLY)
                    r.Set("value", ValueTree::String(Str(value)));
                if (action == kf::UNREG_VALUE || action == kf::UNREG_EMPTY)
                    r.Set("emptyParents", ValueTree::Number(depth));
            }
            break;
        }
        case kf::CHUNK_UNINSTALL_INI: {
            ValueTree& list = out.Set("ini", ValueTree::Array());
            while (NextDataEntry(&p, end, &entry, &size)) {
                uint8_t action;
                LogText file, section, key;
                const uint8_t* e = entry;
                if (!TakeU8(&e, entry + size, &action) || !TakeCountedText(&e, entry + size, &file) ||
                    !TakeCountedText(&e, entry + size, &section) || !TakeCountedText(&e, entry + size, &key))
                    continue;
                ValueTree& r = list.Push(ValueTree::Object());
                r.Set("file", ValueTree::String(Str(file)));
                r.Set("section", ValueTree::String(Str(section)));
                // The key is shown only for UNINI_KEY; other actions list just the file and
                // section, even though the entry holds a key text.
                if (action == kf::UNINI_KEY) r.Set("key", ValueTree::String(Str(key)));
            }
            break;
        }
        // A chunk of another kind is listed by number with its payload size, so it still shows in
        // the output.
        default: out.Set("chunk " + std::to_string(chunk.kind), ValueTree::Number(chunk.size));
        }
    }
}

}  // namespace

bool IsUninstallerArea(std::span<const uint8_t> area) {
    if (area.size() < kf::CHUNK_HEADER_SIZE) return false;
    uint16_t kind = kf::LoadU16(area.data());
    // An end chunk counts only if its header is the whole area; with further bytes behind it the
    // area is not taken for an uninstaller's.
    return kind == kf::CHUNK_UNINSTALL_FILES || (kind == kf::CHUNK_END && area.size() == kf::CHUNK_HEADER_SIZE);
}

void InspectUninstallLogs(std::span<const uint8_t> area, ValueTree& doc, std::vector<std::string>& problems) {
    const uint8_t* begin = area.data();
    const uint8_t* end = begin + area.size();
    uint32_t count = 0;
    // Must run first: it fills count, which the loop below relies on.
    int check = CheckUninstallLogs(begin, end, &count);
    doc.Set("kind", ValueTree::String("installed uninstaller"));
    // "kind" is already set here, so a damaged log still says what the file is, but "logs" is left
    // out. Newer logs are reported too, yet still listed.
    if (check == LOGS_DAMAGED) {
        problems.push_back("the uninstall log is damaged or cut: the uninstaller removes nothing");
        return;
    }
    if (check == LOGS_NEWER) problems.push_back("a log holds a required chunk this version does not know");
    ValueTree& logs = doc.Set("logs", ValueTree::Array());
    // Testing before the decrement lets an unsigned index reach 0 without wrapping. With a count
    // of 3, i runs 2, 1, 0 and the logs are shown as 3, 2, 1; with 0 the array stays empty.
    for (uint32_t i = count; i-- > 0;) {  // newest first, as the uninstaller goes
        UninstallLogView log;
        if (!GetUninstallLog(begin, end, i, &log)) continue;
        ValueTree& out = logs.Push(ValueTree::Object());
        out.Set("log", ValueTree::Number(i + 1));
        ValueTree& files = out.Set("files", ValueTree::Array());
        const uint8_t* at = log.files;
        FileEntryView e;
        // Stops at the stated count or at the first entry that cannot be read before filesEnd,
        // whichever comes first.
        for (uint32_t n = 0; n < log.fileCount && NextFileEntry(&at, log.filesEnd, &e); ++n) {
            ValueTree& f = files.Push(ValueTree::Object());
            f.Set("folder", ValueTree::String(Str(e.folder)));
            f.Set("name", ValueTree::String(Str(e.name)));
            if (e.flags) f.Set("flags", FlagNames(e.flags));
        }
        ValueTree& shortcuts = out.Set("shortcuts", ValueTree::Array());
        at = log.shortcuts;
        ShortcutEntryView s;
        for (uint32_t n = 0; n < log.shortcutCount && NextShortcutEntry(&at, log.shortcutsEnd, &s); ++n) {
            ValueTree& one = shortcuts.Push(ValueTree::Object());
            one.Set("folder", ValueTree::String(Str(s.folder)));
            one.Set("file", ValueTree::String(Str(s.file)));
            one.Set("depth", ValueTree::Number(s.depth));
        }
        DataChunks(log, out);
    }
}

}  // namespace kb
