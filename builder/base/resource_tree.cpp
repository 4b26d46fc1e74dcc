/*
 * Turns the three-level resource directory of a Windows image into a flat list, and lays such a
 * list out as a directory again. Reading goes down from the root through Directory, which collects
 * type, name and language in one shared path; at a leaf, Data copies that path and attaches the
 * bytes. The first failed check ends the walk and its text is the result. Writing sorts the list,
 * opens a table wherever type or name changes, works out the offsets, and only then stores the
 * bytes, since tables point forward.
 */
#include "base/resource_tree.h"

#include <algorithm>
#include <map>

#include "kestra_format.h"

namespace kb {

namespace {

constexpr uint32_t SUBDIRECTORY = 0x80000000;
constexpr uint32_t NAMED = 0x80000000;
constexpr uint32_t DIRECTORY_SIZE = 16, ENTRY_SIZE = 8, DATA_ENTRY_SIZE = 16;
constexpr size_t MAX_RESOURCES = 65536;  // far more than any program carries; bounds the work on damage

struct TreeReader {
    std::span<const uint8_t> section;
    uint32_t sectionRva, base;  // base: the directory's offset in the section
    ResourceTree& out;
    std::string problem;
    uint64_t dataBytes = 0;

    // Testing offset first keeps the subtraction from wrapping. In a section of 100 bytes, offset
    // 96 with size 8 fails because 8 > 4, and no sum is formed that could overflow.
    bool Has(uint64_t offset, uint64_t size) const {
        return offset <= section.size() && size <= section.size() - offset;
    }
    bool Fail(std::string why) {
        if (problem.empty()) problem = std::move(why);
        return false;
    }

    // With base 0x100, 0x80000048 is a name read at 0x148, while 0x00000003 is id 3. The length
    // counts UTF-16 units, so twice as many bytes are checked.
    bool Key(uint32_t name, ResourceKey& key) {
        if (!(name & NAMED)) {
            if (name > 0xFFFF) return Fail("a resource id above 65535");
            key = ResourceKey::Id(static_cast<uint16_t>(name));
            return true;
        }
        uint64_t at = uint64_t{base} + (name & ~NAMED);
        if (!Has(at, 2)) return Fail("a resource name lies outside the resource section");
        uint32_t length = kf::LoadU16(&section[at]);
        if (!Has(at + 2, 2ULL * length)) return Fail("a resource name runs past the resource section");
        key.named = true;
        key.name.clear();
        for (uint32_t i = 0; i < length; ++i)
            key.name.push_back(static_cast<char16_t>(kf::LoadU16(&section[at + 2 + 2 * i])));
        return true;
    }

    // One directory table at offset, at depth 0 (types), 1 (names) or 2 (languages).
    bool Directory(uint32_t offset, int depth, Resource& path) {
        uint64_t at = uint64_t{base} + offset;
        if (!Has(at, DIRECTORY_SIZE)) return Fail("a resource directory lies outside the resource section");
        // Two 16-bit counts can add up to 131070, so the sum is widened. The split between them is
        // not used: bit 31 of an entry's name decides in Key.
        uint64_t count = uint64_t{kf::LoadU16(&section[at + 12])} + kf::LoadU16(&section[at + 14]);
        if (!Has(at + DIRECTORY_SIZE, count * ENTRY_SIZE))
            return Fail("a resource directory's entries run past the resource section");
        if (depth == 0) {
            out.characteristics = kf::LoadU32(&section[at]);
            out.timeStamp = kf::LoadU32(&section[at + 4]);
            out.majorVersion = kf::LoadU16(&section[at + 8]);
            out.minorVersion = kf::LoadU16(&section[at + 10]);
        }
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* entry = &section[at + DIRECTORY_SIZE + ENTRY_SIZE * i];
            uint32_t name = kf::LoadU32(entry), target = kf::LoadU32(entry + 4);
            // path is reused from entry to entry: each level overwrites its own key before going
            // down, so at a leaf all three belong to that leaf.
            if (depth == 0 && !Key(name, path.type)) return false;
            if (depth == 1 && !Key(name, path.name)) return false;
            if (depth == 2) {
                if (name & NAMED || name > 0xFFFF) return Fail("a resource language is not a number");
                path.language = static_cast<uint16_t>(name);
            }
            bool below = (target & SUBDIRECTORY) != 0;
            // Depths 0 and 1 must lead to a directory and depth 2 to data. This also limits the
            // recursion to three levels, even when an entry points back at its own table.
            if (below != (depth < 2))
                return Fail(depth < 2 ? "a resource directory ends before its languages"
                                      : "a resource directory is nested deeper than type, name and language");
            if (below) {
                if (!Directory(target & ~SUBDIRECTORY, depth + 1, path)) return false;
            } else if (!Data(target, path)) {
                return false;
            }
        }
        return true;
    }

    bool Data(uint32_t offset, const Resource& path) {
        uint64_t at = uint64_t{base} + offset;
        if (!Has(at, DATA_ENTRY_SIZE)) return Fail("a resource data entry lies outside the resource section");
        uint32_t rva = kf::LoadU32(&section[at]), size = kf::LoadU32(&section[at + 4]);
        // Data is given by image address: with sectionRva 0x5000, an rva of 0x5058 is offset 0x58.
        // The first test keeps the subtraction from wrapping.
        if (rva < sectionRva || !Has(rva - sectionRva, size))
            return Fail("the data of a resource lies outside the resource section");
        if (out.resources.size() >= MAX_RESOURCES) return Fail("more than 65536 resources");
        // linkers give each resource bytes of its own: more than the section holds means shared or looping entries
        dataBytes += size;
        // Overlapping entries pass the range check one by one. Two that claim the same 60 bytes of
        // a 100-byte section fail here at 120, before the second copy is made.
        if (dataBytes > section.size()) return Fail("the resources' data add up to more than their section holds");
        Resource& r = out.resources.emplace_back(path);
        r.codepage = kf::LoadU32(&section[at + 8]);
        r.data.assign(section.begin() + (rva - sectionRva), section.begin() + (rva - sectionRva + size));
        return true;
    }
};

// One directory table: its keys and what each leads to, laid out once the
// sizes are known.
struct Table {
    int level = 0;  // 0 types, 1 names, 2 languages
    std::vector<ResourceKey> keys;
    std::vector<size_t> targets;  // index of the table below; at level 2, of the resource
    uint32_t offset = 0;
};

}  // namespace

bool ResourceKeyBefore(const ResourceKey& a, const ResourceKey& b) {
    if (a.named != b.named) return a.named;
    return a.named ? a.name < b.name : a.id < b.id;
}

std::string ReadResourceTree(std::span<const uint8_t> section, uint32_t sectionRva, uint32_t rva, ResourceTree& out) {
    // out is emptied first, but after a failure it may hold the resources read before the problem,
    // so the returned text has to be checked.
    out = ResourceTree{};
    if (rva < sectionRva || rva - sectionRva >= section.size())
        return "the resource directory lies outside its section";
    TreeReader reader{section, sectionRva, rva - sectionRva, out, {}, 0};
    Resource path;
    reader.Directory(0, 0, path);
    return reader.problem;
}

std::vector<uint8_t> WriteResourceTree(const ResourceTree& tree, uint32_t rva) {
    // Sort the resources by type, name and language; each level's table
    // lists the distinct keys below its parent.
    std::vector<const Resource*> sorted;
    for (const Resource& r : tree.resources) sorted.push_back(&r);
    // The grouping below compares neighbours only, so equal types and names must be adjacent.
    // Resources with all three keys equal keep their order, and each gets an entry.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Resource* a, const Resource* b) {
        if (!(a->type == b->type)) return ResourceKeyBefore(a->type, b->type);
        if (!(a->name == b->name)) return ResourceKeyBefore(a->name, b->name);
        return a->language < b->language;
    });
    std::vector<Table> tables(1);  // the root first, then each table as it is opened
    size_t typeTable = 0, nameTable = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
        const Resource& r = *sorted[i];
        bool newType = i == 0 || !(sorted[i - 1]->type == r.type);
        // A new type also starts a new name: name 1 under type 3 and name 1 under type 14 need
        // separate language tables.
        bool newName = newType || !(sorted[i - 1]->name == r.name);
        if (newType) {
            tables[0].keys.push_back(r.type);
            // The index is taken before push_back adds the table it stands for. Indexes are kept,
            // not pointers, because growing the vector can move the tables.
            tables[0].targets.push_back(tables.size());
            typeTable = tables.size();
            tables.push_back({1, {}, {}, 0});
        }
        if (newName) {
            tables[typeTable].keys.push_back(r.name);
            tables[typeTable].targets.push_back(tables.size());
            nameTable = tables.size();
            tables.push_back({2, {}, {}, 0});
        }
        tables[nameTable].keys.push_back(ResourceKey::Id(r.language));
        tables[nameTable].targets.push_back(i);
    }
    // Layout: the tables, the data entries, the names, then the data.
    uint32_t at = 0;
    // One resource with numeric keys gives three tables of 24 bytes at 0, 24 and 48, a data entry
    // at 72 and data at 88; an empty tree gives just the 16-byte root.
    for (Table& t : tables) {
        t.offset = at;
        at += DIRECTORY_SIZE + ENTRY_SIZE * static_cast<uint32_t>(t.keys.size());
    }
    const uint32_t dataEntries = at;
    at += DATA_ENTRY_SIZE * static_cast<uint32_t>(sorted.size());
    std::map<std::u16string, uint32_t> names;
    for (const Table& t : tables) {
        for (const ResourceKey& k : t.keys) {
            // at moves on only when the name is new, so a name used in several tables is stored
            // once. "AB" takes 2 + 4 bytes.
            if (k.named && names.emplace(k.name, at).second) at += 2 + 2 * static_cast<uint32_t>(k.name.size());
        }
    }
    std::vector<uint32_t> dataAt(sorted.size());
    for (size_t i = 0; i < sorted.size(); ++i) {
        at = (at + 7) & ~7u;
        dataAt[i] = at;
        at += static_cast<uint32_t>(sorted[i]->data.size());
    }

    // The zeros stay in the padding, in the reserved word of each data entry and in the first 12
    // bytes of the tables below the root.
    std::vector<uint8_t> out((at + 7) & ~7u, 0);
    kf::StoreU32(&out[0], tree.characteristics);
    kf::StoreU32(&out[4], tree.timeStamp);
    kf::StoreU16(&out[8], tree.majorVersion);
    kf::StoreU16(&out[10], tree.minorVersion);
    for (const Table& t : tables) {
        uint8_t* p = &out[t.offset];
        // A count is enough to describe the split, since the sort has put named keys before ids;
        // language tables hold ids only and get 0.
        auto named = std::count_if(t.keys.begin(), t.keys.end(), [](const ResourceKey& k) { return k.named; });
        kf::StoreU16(p + 12, static_cast<uint16_t>(named));
        kf::StoreU16(p + 14, static_cast<uint16_t>(t.keys.size() - named));
        for (size_t e = 0; e < t.keys.size(); ++e) {
            uint8_t* entry = p + DIRECTORY_SIZE + ENTRY_SIZE * e;
            kf::StoreU32(entry, t.keys[e].named ? NAMED | names[t.keys[e].name] : t.keys[e].id);
            kf::StoreU32(entry + 4, t.level < 2 ? SUBDIRECTORY | tables[t.targets[e]].offset
                                                : dataEntries + DATA_ENTRY_SIZE * static_cast<uint32_t>(t.targets[e]));
        }
    }
    for (const auto& [name, offset] : names) {
        kf::StoreU16(&out[offset], static_cast<uint16_t>(name.size()));
        for (size_t i = 0; i < name.size(); ++i) kf::StoreU16(&out[offset + 2 + 2 * i], name[i]);
    }
    for (size_t i = 0; i < sorted.size(); ++i) {
        uint8_t* entry = &out[dataEntries + DATA_ENTRY_SIZE * i];
        // Unlike the table offsets this is an image address, so the result fits only the rva it
        // was written for: data at 88 under rva 0x5000 is stored as 0x5058.
        kf::StoreU32(entry, rva + dataAt[i]);
        kf::StoreU32(entry + 4, static_cast<uint32_t>(sorted[i]->data.size()));
        kf::StoreU32(entry + 8, sorted[i]->codepage);
        std::copy(sorted[i]->data.begin(), sorted[i]->data.end(), out.begin() + dataAt[i]);
    }
    return out;
}

}  // namespace kb
