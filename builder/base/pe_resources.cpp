/*
 * Rebuilds a PE image around a new resource section, and reads or sets single header fields. The
 * functions that take an image start with ReadHeaders; once it succeeds, section bytes and
 * directory entries can be indexed without further range checks. ReplaceImageResources plans
 * addresses and file positions in copies and swaps the finished image in at the end. PeChecksum
 * takes the position from ChecksumFieldAt and should be fed last, since a later change to the file
 * makes its sum stale.
 */
#include "base/pe_resources.h"

#include <algorithm>
#include <numeric>

#include "kestra_format.h"

namespace kb {

namespace {

constexpr uint16_t MAGIC_PE32 = 0x10B, MAGIC_PE32_PLUS = 0x20B;
constexpr uint32_t SECTION_HEADER_SIZE = 40;
constexpr uint32_t SCN_INITIALIZED_DATA = 0x40;
// Indexes of data directory entries, each an address and a size of four bytes. The security entry
// holds a file offset instead of an address, so it is not moved along with the sections.
constexpr uint32_t DIR_SECURITY = 4, DIR_RESOURCE = 2, DIR_RELOCATION = 5, DIR_DEBUG = 6;
// optional header fields, PE32 and PE32+ alike
constexpr uint32_t OPT_INITIALIZED_DATA = 8, OPT_SECTION_ALIGNMENT = 32, OPT_FILE_ALIGNMENT = 36,
                   OPT_SIZE_OF_IMAGE = 56, OPT_CHECKSUM = 64;

// One section header's values, with the place they came from so that they can be written back.
struct Section {
    uint64_t header;  // offset of its entry in the section table
    uint32_t virtualSize, address, rawSize, rawAt, characteristics;
    // the addresses it takes: linkers may leave VirtualSize 0 and mean the raw size
    uint64_t End() const { return uint64_t{address} + (virtualSize ? virtualSize : rawSize); }
    // The end is exclusive: a section at 0x1000 of size 0x200 holds 0x11FF but not 0x1200.
    bool Holds(uint32_t rva) const { return rva >= address && rva < End(); }
};

// Keeps offsets and not pointers, so they also fit the rebuilt image, whose headers stay in the
// same place.
struct Headers {
    uint64_t coff = 0, optional = 0, directories = 0;
    uint32_t directoryCount = 0, sectionAlignment = 0, fileAlignment = 0;
    std::vector<Section> sections;

    // An index past the count reads as 0, the same as an absent directory, so callers need only
    // one test.
    uint32_t DirectoryRva(std::span<const uint8_t> image, uint32_t index) const {
        return index < directoryCount ? kf::LoadU32(&image[directories + 8 * index]) : 0;
    }
    uint32_t DirectorySize(std::span<const uint8_t> image, uint32_t index) const {
        return index < directoryCount ? kf::LoadU32(&image[directories + 8 * index + 4]) : 0;
    }
};

bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }
// Works only for powers of two, which ReadHeaders makes sure of. 0x1234 on 0x200 gives 0x1400, and
// a value already on a boundary stays.
uint64_t AlignUp(uint64_t v, uint32_t alignment) { return (v + alignment - 1) & ~uint64_t{alignment - 1}; }

// The headers and the section table; empty when they read and every
// section's bytes lie inside the image.
std::string ReadHeaders(std::span<const uint8_t> image, Headers& h) {
    if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') return "no MZ header";
    uint64_t pe = kf::LoadU32(&image[0x3C]);
    if (pe + 24 > image.size() || kf::LoadU32(&image[pe]) != 0x00004550) return "no PE header";
    h.coff = pe + 4;
    uint32_t sectionCount = kf::LoadU16(&image[h.coff + 2]);
    uint32_t optionalSize = kf::LoadU16(&image[h.coff + 16]);
    h.optional = h.coff + 20;
    if (h.optional + optionalSize > image.size() || optionalSize < 2) return "the optional header is cut short";
    uint32_t magic = kf::LoadU16(&image[h.optional]);
    if (magic != MAGIC_PE32 && magic != MAGIC_PE32_PLUS) return "no PE32 or PE32+ optional header";
    uint32_t fixed = magic == MAGIC_PE32_PLUS ? 112 : 96;
    // Also covers the OPT_ fields, which all lie within the first 96 bytes.
    if (optionalSize < fixed) return "the optional header is cut short";
    h.directories = h.optional + fixed;
    // The stored count is cut to the entries that fit in the optional header, so a too large count
    // cannot lead a read outside it.
    h.directoryCount = std::min<uint32_t>(kf::LoadU32(&image[h.directories - 4]), (optionalSize - fixed) / 8);
    h.sectionAlignment = kf::LoadU32(&image[h.optional + OPT_SECTION_ALIGNMENT]);
    h.fileAlignment = kf::LoadU32(&image[h.optional + OPT_FILE_ALIGNMENT]);
    if (!PowerOfTwo(h.sectionAlignment) || !PowerOfTwo(h.fileAlignment)) return "its alignments are not powers of two";
    uint64_t table = h.optional + optionalSize;
    if (table + uint64_t{SECTION_HEADER_SIZE} * sectionCount > image.size()) return "its section table is cut short";
    for (uint32_t i = 0; i < sectionCount; ++i) {
        uint64_t at = table + uint64_t{SECTION_HEADER_SIZE} * i;
        Section s{at,
                  kf::LoadU32(&image[at + 8]),
                  kf::LoadU32(&image[at + 12]),
                  kf::LoadU32(&image[at + 16]),
                  kf::LoadU32(&image[at + 20]),
                  kf::LoadU32(&image[at + 36])};
        // Added in 64 bits so that a large offset and size cannot wrap to a small sum.
        if (uint64_t{s.rawAt} + s.rawSize > image.size()) return "a section's bytes run past the end of the file";
        h.sections.push_back(s);
    }
    return {};
}

// A name of full length has no closing zero, so exactly eight bytes are taken before the search
// for one.
std::string SectionName(std::span<const uint8_t> image, const Section& s) {
    std::string name(reinterpret_cast<const char*>(&image[s.header]), 8);
    return name.substr(0, name.find('\0'));
}

}  // namespace

// An image without resources gives no problem and present false. If the directory exists but
// cannot be read, present is true and problem says why.
ImageResources ReadImageResources(std::span<const uint8_t> image) {
    ImageResources result;
    Headers h;
    result.problem = ReadHeaders(image, h);
    if (!result.problem.empty()) return result;
    uint32_t rva = h.DirectoryRva(image, DIR_RESOURCE);
    if (rva == 0) return result;
    result.present = true;
    auto s = std::find_if(h.sections.begin(), h.sections.end(), [rva](const Section& x) { return x.Holds(rva); });
    if (s == h.sections.end()) {
        result.problem = "its resource directory lies in no section";
        return result;
    }
    result.problem = ReadResourceTree(image.subspan(s->rawAt, s->rawSize), s->address, rva, result.tree);
    return result;
}

// Throughout, h and image describe the old layout, while moved and out hold the new one. Mixing
// them up would look up addresses in the wrong sections.
std::string ReplaceImageResources(std::vector<uint8_t>& image, const ResourceTree& tree) {
    Headers h;
    std::string problem = ReadHeaders(image, h);
    if (!problem.empty()) return problem;
    const uint32_t rva = h.DirectoryRva(image, DIR_RESOURCE);
    // The directory must be at the very start, because the section's whole contents are replaced
    // by the new tree.
    auto found = std::find_if(h.sections.begin(), h.sections.end(),
                              [rva](const Section& x) { return rva != 0 && x.address == rva && x.rawSize != 0; });
    if (found == h.sections.end()) return "its resource directory does not start a section of its own";
    const Section resources = *found;
    const uint64_t headersEnd = h.sections.back().header + SECTION_HEADER_SIZE;
    // The new file begins with a copy of all bytes before the resources, and the headers are then
    // patched in that copy, so they must lie wholly before this point.
    if (resources.rawAt < headersEnd) return "its resource section starts inside its headers";
    if (h.DirectoryRva(image, DIR_SECURITY) != 0)
        return "it is signed, and a changed image would break the signature: build from the unsigned setup program";
    const std::vector<uint8_t> bytes = WriteResourceTree(tree, resources.address);

    // Addresses: the sections behind the resources move up when they must.
    std::vector<Section> moved = h.sections;
    // The section table need not be in address order, so the neighbours in memory are found
    // through sorted indexes.
    std::vector<size_t> byAddress(h.sections.size());
    std::iota(byAddress.begin(), byAddress.end(), 0);
    std::sort(byAddress.begin(), byAddress.end(),
              [&](size_t a, size_t b) { return h.sections[a].address < h.sections[b].address; });
    const size_t self = static_cast<size_t>(found - h.sections.begin());
    auto after = std::find(byAddress.begin(), byAddress.end(), self) + 1;
    // The first address the next section may take. Resources at 0x5000 with 0x2345 bytes end at
    // 0x7345; on an alignment of 0x1000 that gives 0x8000, so a section at 0x7000 has to move.
    uint64_t free = AlignUp(uint64_t{resources.address} + bytes.size(), h.sectionAlignment);
    if (after != byAddress.end() && free > h.sections[*after].address) {
        for (auto i = after; i != byAddress.end(); ++i) {
            const Section& s = h.sections[*i];
            uint32_t relocations = h.DirectoryRva(image, DIR_RELOCATION);
            bool onlyRelocations = relocations != 0 && relocations == s.address;
            for (uint32_t d = 0; d < h.directoryCount; ++d) {
                // Another directory pointing into the section shows that it holds other data as
                // well.
                if (d != DIR_RELOCATION && h.DirectoryRva(image, d) != 0 && s.Holds(h.DirectoryRva(image, d)))
                    onlyRelocations = false;
            }
            if (!onlyRelocations)
                return "the section " + SectionName(image, s) +
                       " follows the resources in memory and holds more than base relocations, so the "
                       "resources cannot grow";
            // Tested before the cast to 32 bits, which would otherwise cut the address off.
            if (free > 0xFFFFFFFFULL - (s.End() - s.address)) return "the image would outgrow 4 GiB";
            moved[*i].address = static_cast<uint32_t>(free);
            free = AlignUp(free + (s.End() - s.address), h.sectionAlignment);
        }
    }
    // The size in memory is exact, while the size in the file is rounded up to the file alignment.
    moved[self].virtualSize = static_cast<uint32_t>(bytes.size());
    moved[self].rawSize = static_cast<uint32_t>(AlignUp(bytes.size(), h.fileAlignment));

    // File: everything before the resources stays; they and the sections
    // behind them in the file follow each other on the file alignment.
    std::vector<size_t> byOffset;
    for (size_t i = 0; i < h.sections.size(); ++i) {
        // Sections without file bytes, such as zeroed data, take no part in the file layout.
        if (h.sections[i].rawSize == 0) continue;
        // Bytes shared with the old resources could not be kept while those are replaced.
        if (i != self && h.sections[i].rawAt >= resources.rawAt &&
            h.sections[i].rawAt < uint64_t{resources.rawAt} + resources.rawSize)
            return "its sections overlap in the file";
        if (h.sections[i].rawAt >= resources.rawAt) byOffset.push_back(i);
    }
    std::sort(byOffset.begin(), byOffset.end(),
              [&](size_t a, size_t b) { return h.sections[a].rawAt < h.sections[b].rawAt; });
    // Debug entries also store plain file offsets, and those are not rewritten here.
    uint32_t debug = h.DirectoryRva(image, DIR_DEBUG);
    for (size_t i : byOffset) {
        if (debug != 0 && h.sections[i].Holds(debug))
            return "its debug directory lies behind the resources, where its file offsets would move";
    }
    uint64_t fileEnd = 0;
    // The end of the old sections' bytes; what lies beyond belongs to no section.
    for (const Section& s : h.sections) fileEnd = std::max<uint64_t>(fileEnd, uint64_t{s.rawAt} + s.rawSize);
    std::vector<uint8_t> out(image.begin(), image.begin() + resources.rawAt);
    for (size_t i : byOffset) {
        out.resize(AlignUp(out.size(), h.fileAlignment), 0);
        if (out.size() > 0xFFFFFFFFULL) return "the image would outgrow 4 GiB";
        moved[i].rawAt = static_cast<uint32_t>(out.size());
        if (i == self) {
            out.insert(out.end(), bytes.begin(), bytes.end());
            // Zeros fill the section up to its rounded size, so the file really holds what its
            // header states.
            out.resize(out.size() + (moved[i].rawSize - bytes.size()), 0);
        } else {
            const Section& s = h.sections[i];
            out.insert(out.end(), image.begin() + s.rawAt, image.begin() + s.rawAt + s.rawSize);
        }
    }
    // whatever follows the sections (a symbol table, say) comes along
    const int64_t shift = static_cast<int64_t>(out.size()) - static_cast<int64_t>(fileEnd);
    out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(fileEnd), image.end());
    uint32_t symbols = kf::LoadU32(&out[h.coff + 8]);
    // The COFF symbol table offset is 0 when there is none; that lies below fileEnd and stays 0.
    if (symbols >= fileEnd) kf::StoreU32(&out[h.coff + 8], static_cast<uint32_t>(symbols + shift));

    // Headers: the section table, the directories that moved, the sizes.
    uint64_t imageEnd = 0;
    for (size_t i = 0; i < moved.size(); ++i) {
        const Section& s = moved[i];
        kf::StoreU32(&out[s.header + 8], s.virtualSize);
        kf::StoreU32(&out[s.header + 12], s.address);
        kf::StoreU32(&out[s.header + 16], s.rawSize);
        kf::StoreU32(&out[s.header + 20], s.rawSize ? s.rawAt : 0);
        imageEnd = std::max(imageEnd, s.End());
        for (uint32_t d = 0; d < h.directoryCount; ++d) {
            uint32_t at = h.DirectoryRva(image, d);
            // Found by the old address, stored with the new one: an entry at 0x7010 becomes 0x8010
            // when its section moves from 0x7000 to 0x8000. The resource section keeps its
            // address, so it is left out here and only its directory size changes.
            if (d != DIR_SECURITY && at != 0 && i != self && h.sections[i].Holds(at))
                kf::StoreU32(&out[h.directories + 8 * d], at - h.sections[i].address + s.address);
        }
    }
    kf::StoreU32(&out[h.directories + 8 * DIR_RESOURCE + 4], static_cast<uint32_t>(bytes.size()));
    // SizeOfImage runs to the end of the highest section, rounded up to the section alignment.
    kf::StoreU32(&out[h.optional + OPT_SIZE_OF_IMAGE], static_cast<uint32_t>(AlignUp(imageEnd, h.sectionAlignment)));
    if (resources.characteristics & SCN_INITIALIZED_DATA) {
        uint32_t initialized = kf::LoadU32(&out[h.optional + OPT_INITIALIZED_DATA]);
        // Swaps the old share for the new: a total of 0x3000 with resources growing from 0x800 to
        // 0xA00 becomes 0x3200.
        kf::StoreU32(&out[h.optional + OPT_INITIALIZED_DATA], initialized - resources.rawSize + moved[self].rawSize);
    }
    // The first change to the caller's image; the failure returns all come before it.
    image = std::move(out);
    return {};
}

// Leaves the image unchanged, without a report, when its headers do not read.
void SetImageTimeStamp(std::vector<uint8_t>& image, uint32_t stamp) {
    Headers h;
    if (ReadHeaders(image, h).empty()) kf::StoreU32(&image[h.coff + 4], stamp);
}

std::optional<uint32_t> ImageTimeStamp(std::span<const uint8_t> image) {
    Headers h;
    if (!ReadHeaders(image, h).empty()) return std::nullopt;
    return kf::LoadU32(&image[h.coff + 4]);
}

// The field has the same offset in PE32 and PE32+, so the kind of image does not matter.
std::optional<size_t> ChecksumFieldAt(std::span<const uint8_t> image) {
    Headers h;
    if (!ReadHeaders(image, h).empty()) return std::nullopt;
    return static_cast<size_t>(h.optional + OPT_CHECKSUM);
}

// Whether a byte is the low or high half of its word depends on its place in the file, so pieces
// may have odd lengths but must come in file order.
void PeChecksum::Add(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) {
        uint64_t at = position_++;
        // The position has already moved on, so the skipped bytes still count towards the length.
        if (at >= fieldAt_ && at < fieldAt_ + 4) continue;  // counted as zero
        sum_ += (at & 1) ? uint32_t{b} << 8 : b;
    }
}

uint32_t PeChecksum::Finish() const {
    // Carries are gathered in 64 bits and folded back only here: 0x1FFFF becomes 0x10000, then 1.
    // The length is added after the folding.
    uint64_t sum = sum_;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + position_);
}

}  // namespace kb
