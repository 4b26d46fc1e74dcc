// Fuzz target of the setup program's inner inflate loop, against the
// system's zlib: the input is a zlib stream behind one byte that chooses
// the pieces it is fed and drained in. Both must give the same code and
// the same bytes, and neither may write behind the room it was given.
//
// Build and run (clang only; from the repository root):
//   CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug
//   cmake --build build/fuzz --target inflate_fuzzer
//   mkdir -p build/fuzz/inflate-corpus && cp tests/fuzz/inflate-corpus/* build/fuzz/inflate-corpus/
//   build/fuzz/tests/fuzz/inflate_fuzzer -max_total_time=30 -artifact_prefix=build/fuzz/ build/fuzz/inflate-corpus
// Seeds: streams zlib wrote at several levels, strategies and windows
// (inflate-corpus).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "inflate_driver.h"

namespace {

constexpr size_t MOST_OUTPUT = 256 << 10;  // a bound on what one input may unpack to

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // low bits: the input piece (1 to 15 bytes, or 8 kB); high bits: the output piece
    static const size_t OUT_PIECES[] = {258, 259, 300, 1000, 4096, 65536, 1, 7};
    const size_t inPiece = (data[0] & 15) == 15 ? 8192 : 1 + (data[0] & 15);
    const size_t outPiece = OUT_PIECES[data[0] >> 5];
    const bool smallRoom = (data[0] & 16) != 0;  // all of it in one tight buffer
    const size_t cap = smallRoom ? 4 * size : MOST_OUTPUT;
    std::vector<uint8_t> wide(cap), system(cap);
    size_t wideMade = 0, systemMade = 0;
    const int wideCode = WideInflate(data + 1, size - 1, inPiece, outPiece, 15, wide.data(), cap, &wideMade);
    const int systemCode = SystemInflate(data + 1, size - 1, inPiece, outPiece, 15, system.data(), cap, &systemMade);
    if (wideCode != systemCode || wideMade != systemMade || memcmp(wide.data(), system.data(), wideMade) != 0) abort();
    return 0;
}
