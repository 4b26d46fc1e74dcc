// The 64-bit division the 32-bit setup program uses in place of libgcc's,
// against the native operators.
#include <gtest/gtest.h>

#include <random>

#include "base/divide64.h"

namespace {

// Compares DivideU64 and DivideS64 with the compiler's own operators, over edge values around the
// 32-bit and 64-bit limits and over random operands. Check handles one unsigned pair and must not
// get a zero divisor, since it divides natively too. Results that the operators can't supply are
// written out as constants.
void Check(uint64_t n, uint64_t d) {
    // Not 0, so a remainder of 0 has to be stored by the call.
    uint64_t r = 1;
    uint64_t q = DivideU64(n, d, &r);
    EXPECT_EQ(n / d, q) << n << " / " << d;
    EXPECT_EQ(n % d, r) << n << " % " << d;
}

TEST(Divide64, MatchesTheOperators) {
    const uint64_t edges[] = {0,
                              1,
                              2,
                              3,
                              10000,
                              0x7FFFFFFF,
                              0x80000000,
                              0xFFFFFFFF,
                              0x100000000,
                              0x100000001,
                              0x7FFFFFFFFFFFFFFF,
                              0x8000000000000000,
                              0x8000000000000001,
                              0xFFFFFFFFFFFFFFFE,
                              0xFFFFFFFFFFFFFFFF};
    for (uint64_t n : edges)
        for (uint64_t d : edges)
            if (d != 0) Check(n, d);
    std::mt19937_64 random(16);
    for (int i = 0; i < 20000; ++i) {
        // The random shift gives operands of many bit lengths, so small divisors and quotients
        // come up too. A shift can leave 0, hence the test below. The fixed seed repeats the same
        // pairs in each run.
        uint64_t n = random() >> (random() % 64), d = random() >> (random() % 64);
        if (d != 0) Check(n, d);
    }
}

TEST(Divide64, SignedRoundsTowardZero) {
    // Stops at INT64_MIN + 1 because INT64_MIN / -1 overflows in the native operator.
    const int64_t values[] = {0,
                              1,
                              -1,
                              7,
                              -7,
                              3,
                              -3,
                              255,
                              -255,
                              0x7FFFFFFF,
                              -0x80000000LL,
                              0x123456789AB,
                              -0x123456789AB,
                              INT64_MAX,
                              INT64_MIN + 1};
    for (int64_t n : values)
        for (int64_t d : values) {
            if (d == 0) continue;
            EXPECT_EQ(n / d, DivideS64(n, d)) << n << " / " << d;
        }
    EXPECT_EQ(INT64_MIN, DivideS64(INT64_MIN, 1));
    // INT64_MIN / 4 is -2^61, so the quotient is exactly 4.
    EXPECT_EQ(4, DivideS64(INT64_MIN, INT64_MIN / 4));
    EXPECT_EQ(-4, DivideS64(INT64_MIN, -(INT64_MIN / 4)));
}

// The expected result is a quotient with all bits set and the dividend as remainder.
TEST(Divide64, ByZeroDoesNotFault) {
    uint64_t r = 0;
    EXPECT_EQ(~uint64_t{0}, DivideU64(1234, 0, &r));
    EXPECT_EQ(1234u, r);
    EXPECT_EQ(~uint64_t{0}, DivideU64(uint64_t{1} << 40, 0, &r));
    EXPECT_EQ(uint64_t{1} << 40, r);
}

}  // namespace
