/*
 * Walks a PE image from the MZ header over the PE, COFF and optional headers to the export
 * directory, collecting facts on the way. The local Reader remembers a failed read in ok, so
 * several reads can follow each other and be checked once before their results count. A failure
 * sets problem and ends the walk, with the facts found so far left in place.
 */
#include "base/pe_image.h"

#include <algorithm>
#include <cstdio>

#include "kestra_format.h"

namespace kb {

namespace {

// Little-endian reads that fail softly: a read past the end gives 0 and
// marks the image as damaged.
struct Reader {
    std::span<const uint8_t> bytes;
    bool ok = true;
    // The offset is 64 bits wide, so adding to a value near 4 GiB does not wrap past the check.
    uint32_t U16(uint64_t at) {
        if (at + 2 > bytes.size()) return Fail();
        return kf::LoadU16(&bytes[at]);
    }
    uint32_t U32(uint64_t at) {
        if (at + 4 > bytes.size()) return Fail();
        return kf::LoadU32(&bytes[at]);
    }
    uint32_t Fail() {
        ok = false;
        return 0;
    }
};

constexpr uint16_t FILE_DLL = 0x2000;
constexpr uint16_t MAGIC_PE32 = 0x10B, MAGIC_PE32_PLUS = 0x20B;
// Ordinals are 16-bit numbers, so a larger count can only come from a damaged table.
constexpr uint32_t MAX_EXPORTS = 65536;

}  // namespace

PeFacts ReadPeFacts(std::span<const uint8_t> image) {
    PeFacts facts;
    Reader r{image};
    if (image.size() < 0x40 || image[0] != 'M' || image[1] != 'Z') {
        facts.problem = "no MZ header";
        return facts;
    }
    uint64_t pe = r.U32(0x3C);
    // The signature "PE" and two zero bytes, read as a little-endian number.
    if (!r.ok || r.U32(pe) != 0x00004550) {
        facts.problem = "no PE header";
        return facts;
    }
    uint64_t coff = pe + 4;
    facts.machine = static_cast<uint16_t>(r.U16(coff));
    uint32_t sections = r.U16(coff + 2);
    uint32_t optionalSize = r.U16(coff + 16);
    facts.dll = (r.U16(coff + 18) & FILE_DLL) != 0;
    uint64_t optional = coff + 20;
    uint32_t magic = r.U16(optional);
    if (!r.ok || (magic != MAGIC_PE32 && magic != MAGIC_PE32_PLUS)) {
        facts.problem = "no PE32 or PE32+ optional header";
        return facts;
    }
    facts.plus = magic == MAGIC_PE32_PLUS;
    // The directories follow the fixed fields, whose last four bytes hold the directory count.
    uint64_t directories = optional + (facts.plus ? 112 : 96);
    uint32_t directoryCount = r.U32(directories - 4);
    if (!r.ok) {
        facts.problem = "the optional header is cut short";
        return facts;
    }
    if (directoryCount == 0) return facts;  // exports nothing
    uint32_t exportRva = r.U32(directories);
    if (exportRva == 0) return facts;

    // The section that holds an address, and the file offset it maps to.
    uint64_t sectionTable = optional + optionalSize;
    auto offsetOf = [&](uint32_t rva) -> uint64_t {
        for (uint32_t i = 0; i < sections; ++i) {
            uint64_t s = sectionTable + 40ULL * i;
            uint32_t virtualSize = r.U32(s + 8), virtualAddress = r.U32(s + 12);
            uint32_t rawSize = r.U32(s + 16), rawAt = r.U32(s + 20);
            uint32_t span = std::max(virtualSize, rawSize);
            // With a section at address 0x2000 and file offset 0x600, address 0x2010 maps to
            // 0x610.
            if (rva >= virtualAddress && rva - virtualAddress < span) return uint64_t{rawAt} + (rva - virtualAddress);
        }
        r.ok = false;
        return 0;
    };
    uint64_t directory = offsetOf(exportRva);
    uint32_t base = r.U32(directory + 16);
    uint32_t functions = r.U32(directory + 20);
    // A directory without functions may have no table address, and looking up 0 could mark the
    // image as damaged.
    uint64_t table = functions ? offsetOf(r.U32(directory + 28)) : 0;
    if (!r.ok || functions > MAX_EXPORTS) {
        facts.problem = "its export table is damaged";
        return facts;
    }
    for (uint32_t i = 0; i < functions; ++i) {
        uint32_t address = r.U32(table + 4ULL * i);
        if (!r.ok) {
            facts.problem = "its export table is damaged";
            return facts;
        }
        // A zero address is a gap in the numbering: with base 5 and an empty second entry, ordinal
        // 6 is left out.
        if (address != 0) facts.ordinals.push_back(base + i);
    }
    return facts;
}

std::string PeKindName(uint16_t machine) {
    if (machine == PE_MACHINE_I386) return "32-bit (PE32)";
    if (machine == PE_MACHINE_AMD64) return "64-bit x86_64 (PE32+)";
    char text[32];
    std::snprintf(text, sizeof text, "machine 0x%04X", machine);
    return text;
}

}  // namespace kb
