/*
 * Searches the name tables from front to back, so their order settles which of several names for a
 * number is given.
 */
#include "base/names.h"

#include <cstdio>
#include <strings.h>

namespace kb {

// The root key table is recognised by its address, so a copy of it would match exact spellings
// only.
std::optional<uint32_t> ValueOf(std::span<const NamedValue> table, std::string_view name) {
    for (const NamedValue& n : table)
        if (n.name == name) return n.value;
    // Registry roots are written in capitals by habit; accept any case there.
    if (table.data() == ROOT_KEY_NAMES) {
        for (const NamedValue& n : table)
            if (n.name.size() == name.size() && strncasecmp(n.name.data(), name.data(), name.size()) == 0)
                return n.value;
    }
    return std::nullopt;
}

std::string_view NameOf(std::span<const NamedValue> table, uint32_t value) {
    for (const NamedValue& n : table)
        if (n.value == value) return n.name;
    return {};
}

std::vector<std::string> FlagNames(std::span<const NamedValue> table, uint32_t value) {
    std::vector<std::string> names;
    uint32_t left = value;
    for (const NamedValue& n : table) {
        // An entry needs all its bits in value and at least one not yet named, so a group adds
        // nothing once its members are listed.
        if (n.value != 0 && (value & n.value) == n.value && (left & n.value)) {
            names.emplace_back(n.name);
            left &= ~n.value;
        }
    }
    if (left) names.push_back(Hex(left));
    return names;
}

std::string NameList(std::span<const NamedValue> table) {
    std::string list;
    for (const NamedValue& n : table) {
        if (!list.empty()) list += ", ";
        list += '"';
        list += n.name;
        list += '"';
    }
    return list;
}

// The longest result is "0x", 16 digits and the closing zero, 19 bytes in all.
std::string Hex(uint64_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%llX", static_cast<unsigned long long>(value));
    return buffer;
}

}  // namespace kb
