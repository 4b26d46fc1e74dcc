// The resource directory of a Windows image as a flat list of resources,
// and back. On disk it is a three-level tree (type, name, language) of
// directory tables whose leaves point at the data by address:
//
//   directory (16)  u32 characteristics | u32 time stamp | u16 major | u16 minor
//                   | u16 named entries | u16 id entries, then the entries (8 each):
//   entry           u32 name (bit 31: offset of a u16-counted UTF-16 name, else an id)
//                   | u32 offset (bit 31: a directory below, else a data entry)
//   data entry (16) u32 address of the data | u32 size | u32 code page | u32 reserved
//
// Offsets count from the start of the resource directory; the data address
// is an image address (RVA). Named entries come first, sorted by name,
// then the ids in ascending order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kb {

constexpr uint16_t RT_ICON_TYPE = 3;
constexpr uint16_t RT_GROUP_ICON_TYPE = 14;
constexpr uint16_t RT_VERSION_TYPE = 16;
constexpr uint16_t RT_MANIFEST_TYPE = 24;

// A resource type or name: a number, or a UTF-16 name.
struct ResourceKey {
    bool named = false;
    uint16_t id = 0;
    std::u16string name;

    static ResourceKey Id(uint16_t id) { return {false, id, {}}; }
    bool operator==(const ResourceKey&) const = default;
};

struct Resource {
    ResourceKey type, name;
    uint16_t language = 0;
    uint32_t codepage = 0;
    std::vector<uint8_t> data;
};

struct ResourceTree {
    // the root directory's header fields, kept as they were read
    uint32_t characteristics = 0, timeStamp = 0;
    uint16_t majorVersion = 0, minorVersion = 0;
    std::vector<Resource> resources;
};

// Reads the resource directory at rva from section, the bytes of the
// section that starts at sectionRva; every offset and address is checked
// to lie inside the section. Empty when it reads; otherwise what is wrong.
std::string ReadResourceTree(std::span<const uint8_t> section, uint32_t sectionRva, uint32_t rva, ResourceTree& out);

// The directory for tree as it lies at rva: the tables, the names, the
// data entries, then each resource's data on an 8-byte boundary.
std::vector<uint8_t> WriteResourceTree(const ResourceTree& tree, uint32_t rva);

// The order of entries in a directory table: names before ids, names by
// their UTF-16 units, ids ascending.
bool ResourceKeyBefore(const ResourceKey& a, const ResourceKey& b);

}  // namespace kb
