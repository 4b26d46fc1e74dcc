// RollingChecksum works eight bytes at a time where the sum allows it: it
// must give what rotating and adding one byte at a time gives, from any
// sum (those that force the byte path, and those one bit away from it),
// over any length, fed whole or in pieces.
#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "kestra_format.h"

namespace {

uint32_t ByDefinition(uint32_t sum, const uint8_t* p, size_t size) {
    for (size_t i = 0; i < size; ++i) sum = ((sum << 1) | (sum >> 31)) + p[i];
    return sum;
}

uint32_t Next(uint32_t* state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return *state = x;
}

TEST(RollingChecksum, SameAsOneByteAtATime) {
    uint32_t seed = 7;
    std::vector<uint8_t> data(4096);
    for (uint8_t& b : data) b = static_cast<uint8_t>(Next(&seed));
    const std::vector<uint8_t> ones(64, 0xFF);
    for (int round = 0; round < 400000; ++round) {
        uint32_t sum = Next(&seed);
        switch (round % 4) {
        case 1: sum |= 0x00FFFF00u; break;                            // bits 8 to 23 all ones
        case 2: sum = 0xFFFFFFFFu ^ (1u << Next(&seed) % 32); break;  // one zero anywhere
        case 3: sum |= 0xFFFFFF00u; break;                            // just below a carry out
        }
        const size_t length = Next(&seed) % 41;
        const uint8_t* p = round % 8 < 6 ? data.data() + Next(&seed) % (data.size() - 64) : ones.data();
        ASSERT_EQ(kf::RollingChecksum(sum, p, length), ByDefinition(sum, p, length))
            << "sum " << sum << " length " << length;
    }
    // a whole buffer, and the same in uneven pieces
    uint32_t whole = kf::RollingChecksum(0, data.data(), data.size()), pieces = 0;
    for (size_t at = 0, n = 1; at < data.size(); at += n, n = n * 3 % 37 + 1)
        pieces = kf::RollingChecksum(pieces, data.data() + at, std::min(n, data.size() - at));
    EXPECT_EQ(whole, ByDefinition(0, data.data(), data.size()));
    EXPECT_EQ(pieces, whole);
}

}  // namespace
