// The package's name, texts and install folder, as the builder put them
// into the UninstallData; English texts where a log has none.
#include "uninstall.h"

namespace {

// Fills the name, the texts and the install folder in g_un from one log, and builds finished
// messages out of them. TakePackageData first gives each empty text slot its English entry from
// this table, then lets the log's chunks replace single slots, so the table's order must match the
// text ids. FormatText reads a slot without a null test and therefore needs TakePackageData to
// have run before it.
const char* const ENGLISH[kf::UNINSTALL_TEXT_COUNT] = {
    "%s Uninstall",
    "Do you want to remove %s and all of its parts from this computer?",
    "Removing %s...",
    "%s was removed from this computer.",
    "%s was removed. Some files are in use: restart the computer to finish the removal.",
    "The uninstall information of %s is damaged. Nothing was removed.",
    "No uninstall information was found. Nothing was removed.",
    "This uninstall information was written by a newer version. Nothing was removed.",
    "The uninstaller cannot read its own file. Nothing was removed.",
};

// The texts are counted in the log: kept as terminated copies.
char* TerminatedCopy(const LogText& text) {
    // One zeroed byte more than the text serves as its terminator. The copy is not freed here,
    // because g_un.texts goes on pointing to it.
    char* copy = static_cast<char*>(MemAllocZero(text.length + 1));
    if (copy != nullptr) CopyLogText(text, copy, text.length + 1);
    return copy;
}

}  // namespace

void TakePackageData(const UninstallLogView& log) {
    // Only null slots are filled, so a text taken from an earlier log outlasts a later log that
    // lacks it.
    for (int i = 0; i < kf::UNINSTALL_TEXT_COUNT; ++i)
        if (g_un.texts[i] == nullptr) g_un.texts[i] = ENGLISH[i];
    const uint8_t* at = log.data;
    DataChunkView chunk;
    while (at < log.dataEnd && NextDataChunk(&at, log.dataEnd, &chunk)) {
        if (chunk.kind != kf::CHUNK_UNINSTALL_PACKAGE && chunk.kind != kf::CHUNK_UNINSTALL_TEXTS) continue;
        const uint8_t* p = chunk.payload + 4;
        const uint8_t* end = chunk.payload + chunk.size;
        const uint8_t* entry;
        uint32_t size;
        while (NextDataEntry(&p, end, &entry, &size)) {
            const uint8_t* e = entry;
            LogText first, second;
            if (chunk.kind == kf::CHUNK_UNINSTALL_TEXTS) {
                uint8_t low, high;
                if (!TakeU8(&e, entry + size, &low) || !TakeU8(&e, entry + size, &high) ||
                    !TakeCountedText(&e, entry + size, &first))
                    continue;
                // The id is stored low byte first: bytes 2 and 1 give 2 | 1 << 8 = 258, which the
                // range test below then passes over.
                uint16_t id = static_cast<uint16_t>(low | high << 8);
                if (id < kf::UNINSTALL_TEXT_COUNT && first.length != 0) {
                    char* text = TerminatedCopy(first);
                    // When memory runs out, the slot keeps the text it had, so it never becomes
                    // null.
                    if (text != nullptr) g_un.texts[id] = text;
                }
                continue;
            }
            if (!TakeCountedText(&e, entry + size, &first) || !TakeCountedText(&e, entry + size, &second)) continue;
            CopyLogText(first, g_un.packageName, sizeof g_un.packageName);
            // the install folder: this file's path without its place in it
            char place[kf::PATH_SIZE];
            if (second.length == 0 || !CopyLogText(second, place, sizeof place)) continue;
            size_t own = TextLength(g_un.ownPath), length = TextLength(place);
            if (length + 1 < own && SameTextNoCase(g_un.ownPath + own - length, place) &&
                g_un.ownPath[own - length - 1] == '\\') {
                CopyText(g_un.installDir, g_un.ownPath, own - length + 1);
            }
        }
    }
}

void FormatText(int id, char* out, uint32_t capacity) {
    const char* text = g_un.texts[id];
    uint32_t at = 0;
    for (; *text != 0 && at + 1 < capacity; ++text) {
        if (text[0] == '%' && text[1] == 's') {
            // The name goes in as it is, so a "%s" inside it is not expanded again. Both loops
            // leave room for the final zero and cut what does not fit.
            for (const char* n = g_un.packageName; *n != 0 && at + 1 < capacity; ++n) out[at++] = *n;
            ++text;
            continue;
        }
        out[at++] = *text;
    }
    out[at] = 0;
}
