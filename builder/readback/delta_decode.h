// Rebuilding a patch item's file from its base and its delta, in memory,
// for `kestra extract` and `kestra inspect` (the layout of a delta is drawn in
// format/kestra_delta.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kb {

// The file the delta rebuilds from base; never longer than limit bytes.
// False with why set when the delta is damaged or reads outside the base.
bool DecodeDelta(std::span<const uint8_t> base, std::span<const uint8_t> delta, uint64_t limit,
                 std::vector<uint8_t>& out, std::string& why);

// Without the base file: checks that the delta decodes, copies only from
// inside a base of baseSize bytes and rebuilds at most limit bytes; size is
// what it rebuilds.
bool CheckDelta(uint64_t baseSize, std::span<const uint8_t> delta, uint64_t limit, uint64_t& size, std::string& why);

}  // namespace kb
