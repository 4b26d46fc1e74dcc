#include "base/divide64.h"

uint64_t DivideU64(uint64_t n, uint64_t d, uint64_t* remainder) {
    if ((n >> 32) == 0 && (d >> 32) == 0 && d != 0) {
        *remainder = static_cast<uint32_t>(n) % static_cast<uint32_t>(d);
        return static_cast<uint32_t>(n) / static_cast<uint32_t>(d);
    }
    uint64_t q = 0, r = 0;
    for (int i = 63; i >= 0; --i) {
        bool carry = (r >> 63) != 0;  // the shifted remainder needs 65 bits: it exceeds d
        r = (r << 1) | ((n >> i) & 1);
        if (carry || r >= d) {
            r -= d;
            q |= uint64_t{1} << i;
        }
    }
    *remainder = r;
    return q;
}

int64_t DivideS64(int64_t n, int64_t d) {
    uint64_t r;
    uint64_t q = DivideU64(n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n),
                           d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d), &r);
    return static_cast<int64_t>((n < 0) != (d < 0) ? 0 - q : q);
}

#if defined(_WIN32) && defined(__i386__)
// The compiler's runtime calls, built outside the link-time optimisation
// (which cannot see calls it makes itself) and named to the linker up front.
extern "C" {
uint64_t __udivdi3(uint64_t n, uint64_t d) {
    uint64_t r;
    return DivideU64(n, d, &r);
}

uint64_t __umoddi3(uint64_t n, uint64_t d) {
    uint64_t r;
    DivideU64(n, d, &r);
    return r;
}

int64_t __divdi3(int64_t n, int64_t d) { return DivideS64(n, d); }
}
#endif
