/*
 * Turns a package's INI entries, registry entries and text edits into scrambled byte lists. Each
 * public function hands WriteList its entries, a chunk kind and a function that writes one entry;
 * WriteList puts a 16-bit count in front and scrambles the whole, count included. The order and
 * width of the writes are the format, so a change here needs the same change in the reader.
 */
#include "write/entries_writer.h"

#include "base/bytes.h"

namespace kb {

namespace {

// The count, then each entry as write lays it out; scrambled for kind.
template <class Entry, class Write>
std::vector<uint8_t> WriteList(const std::vector<Entry>& entries, uint16_t kind, Write write) {
    ByteWriter w;
    w.U16(static_cast<uint16_t>(entries.size()));
    for (const Entry& e : entries) write(w, e);
    std::vector<uint8_t> list = w.Take();
    kf::Scramble(list.data(), list.size(), kf::ScrambleKey(kind));
    return list;
}

}  // namespace

std::vector<uint8_t> WriteIniEntries(const std::vector<IniEntryDef>& entries) {
    return WriteList(entries, kf::CHUNK_INI_ENTRIES, [](ByteWriter& w, const IniEntryDef& e) {
        w.U8(e.flags);
        w.Text(e.file);
        w.Text(e.section);
        w.Text(e.key);
        w.Text(e.value);
    });
}

std::vector<uint8_t> WriteRegistryEntries(const std::vector<RegistryEntryDef>& entries) {
    return WriteList(entries, kf::CHUNK_REGISTRY_ENTRIES, [](ByteWriter& w, const RegistryEntryDef& e) {
        w.U32(e.root);
        w.U8(e.flags);
        w.Text(e.key);
        w.Text(e.name);
        w.Text(e.data);
    });
}

std::vector<uint8_t> WriteTextEdits(const std::vector<TextEditDef>& edits) {
    return WriteList(edits, kf::CHUNK_TEXT_EDITS, [](ByteWriter& w, const TextEditDef& e) {
        w.I32(e.position);
        // The pattern goes out as raw bytes behind the two texts, so its length is given here,
        // ahead of them.
        w.U32(static_cast<uint32_t>(e.pattern.size()));
        w.U32(0);  // reserved
        w.U8(e.flags);
        w.Text(e.file);
        w.Text(e.text);
        w.Bytes(std::span(reinterpret_cast<const uint8_t*>(e.pattern.data()), e.pattern.size()));
    });
}

}  // namespace kb
