// zlib, bzip2 and LZMA streams: packing file contents and chunk payloads, and
// unpacking them again for `kestra inspect` and the tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kestra_format.h"
#include "package/package.h"

namespace kb {

// Fixed levels, so the same input always packs to the same bytes.
constexpr int ZLIB_LEVEL = 9;  // zlib's own deflate, where libdeflate is absent or data is streamed
// bzip2 in 500 kB blocks: the setup program decodes them about an eighth
// faster than 900 kB blocks (4 bytes of memory per byte of block, which
// stay in the processor's caches better), and its two decoders working at
// once need no more memory than one with 900 kB blocks; the payload of
// programs and libraries it was measured on came out 0.3 % larger.
constexpr int BZIP2_BLOCK = kf::BZIP2_LEVEL_BUILT;
constexpr int BZIP2_WORK_FACTOR = 30;
// Data that deflate's fastest level cannot shrink by 1 % (archives, media)
// would only grow in bzip2: it is stored without trying.
constexpr int INCOMPRESSIBLE_CHECK_LEVEL = 1;
inline uint64_t IncompressibleAbove(uint64_t size) { return size - size / 100; }
// True when deflate's fastest level cannot take 1 % off the data.
bool Incompressible(std::span<const uint8_t> data);
// LZMA looks at the start first: data whose first INCOMPRESSIBLE_SAMPLE
// bytes deflate shrinks by 1 % is packed without checking the whole (which
// costs a deflate pass over it); LZMA output no smaller than stored blocks
// is still replaced by them.
constexpr size_t INCOMPRESSIBLE_SAMPLE = 64 * 1024;
bool StartShrinks(std::span<const uint8_t> data);

std::vector<uint8_t> CompressZlib(std::span<const uint8_t> data);
std::vector<uint8_t> CompressBzip2(std::span<const uint8_t> data);
// A zlib stream of stored blocks: the data as it is, framed.
std::vector<uint8_t> CompressStored(std::span<const uint8_t> data);

// A packed stream as an item stores it: the method byte, then the stream.
// Auto packs all three ways and keeps the smallest (zlib, then bzip2, on a
// tie). Bzip2 and Lzma store data they cannot shrink in a zlib stream of
// stored blocks. LZMA runs x86 programs and libraries through the x86
// converter (kf::METHOD_LZMA_X86) and picks its settings by the data's
// start (LzmaSettingsFor).
std::vector<uint8_t> PackStream(std::span<const uint8_t> data, Compression compression);

// A compressed chunk payload: u32 unpacked size, method byte, stream. A
// zlib stream, or with mayUseBzip2 / mayUseLzma (a package whose files
// use that method anyway) the smallest of zlib and those (zlib, then
// bzip2, on a tie).
std::vector<uint8_t> PackChunkPayload(std::span<const uint8_t> record, bool mayUseBzip2, bool mayUseLzma = false);

inline bool IsLzmaMethod(uint8_t method) { return method == kf::METHOD_LZMA || method == kf::METHOD_LZMA_X86; }

// "zlib", "bzip2", "lzma", "lzma+x86"; null for a method the setup program
// does not know.
const char* MethodName(uint8_t method);

struct Unpacked {
    bool ok = false;
    std::vector<uint8_t> data;
    std::string error;  // why !ok
};
// Unpacks a stream of the given method; never yields more than limit bytes
// (more is an error), so a damaged size cannot exhaust memory.
Unpacked Unpack(uint8_t method, std::span<const uint8_t> stream, uint64_t limit);

// Which zlib encoder packs: "libdeflate" or "zlib".
const char* DeflateEngine();

}  // namespace kb
