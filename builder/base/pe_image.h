// What the builder needs to know of a Windows program or library image:
// its processor, whether it is a DLL, and which ordinals it exports. Read
// with bounds checks throughout; a damaged image is reported, never trusted.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kb {

constexpr uint16_t PE_MACHINE_I386 = 0x014C;
constexpr uint16_t PE_MACHINE_AMD64 = 0x8664;

struct PeFacts {
    std::string problem;  // empty when the headers could be read
    uint16_t machine = 0;
    bool plus = false;  // PE32+ (64-bit) rather than PE32
    bool dll = false;
    std::vector<uint32_t> ordinals;  // exported ordinals, ascending
};

PeFacts ReadPeFacts(std::span<const uint8_t> image);

// "32-bit (PE32)" or "64-bit (PE32+)" for a machine, as messages name it.
std::string PeKindName(uint16_t machine);

}  // namespace kb
