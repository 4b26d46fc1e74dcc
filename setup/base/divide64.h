// 64-bit division in a few instructions. On 32-bit x86 the compiler calls
// its runtime library for every 64-bit division; this program's own
// versions of those calls (in divide64.cpp) are far smaller, and none of
// its 64-bit divisions is on a path where their speed matters.
#pragma once

#include <stdint.h>

// n / d, and n % d in *remainder; d == 0 gives all ones and n, never a
// fault.
uint64_t DivideU64(uint64_t n, uint64_t d, uint64_t* remainder);

// n / d rounded toward zero, as C divides.
int64_t DivideS64(int64_t n, int64_t d);
