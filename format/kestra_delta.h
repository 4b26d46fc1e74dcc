// Rebuilding a file from an older one by a delta: the stored data of an item
// with STORED_PATCH, read from the file data at the item's dataOffset.
//
// Delta data is two blocks back to back, the command block and then the
// literal block. A block (all integers little-endian):
//
//   u8        flags: 0x1 compressed, 0x2 length is u32, 0x4 packed length is u32
//   u16/u32   length: bytes of content; 0 = the block is absent, nothing follows
//   u16/u32   packed length, only when compressed: stored bytes, method included
//   ...       content: length raw bytes, or a method byte (1 zlib, 2 bzip2)
//             and its stream
//
// The command block is a sequence of commands. Each takes literal bytes
// (from the literal block, in order) and then copies a range of the base
// file; a running base position starts at 0.
//
//   k = 0x00        copy 129 + (next two bytes, u16) bytes   (129..65664)
//   k = 0x01..0x7F  copy k + 1 bytes                          (2..128)
//   k = 0x80..0x9F  take (k & 0x1F) + 1 literals              (1..32)
//   k = 0xA0..0xFF  take (k >> 5) & 3 literals (1..3), then copy (k & 0x1F) + 2 (2..33)
//
// A copying command is followed by a signed offset d: the copy reads at
// base position + d, which then becomes base position + d + length.
//
//   e = 0x80..0xBF  1 byte : d = e & 0x3F, 6-bit two's complement (-32..31)
//   e = 0x00..0x7F  2 bytes: v = 15-bit two's complement of (e << 8 | b1);
//                            d = v + 32 (v >= 0) or v - 32 (v < 0)
//   e = 0xC0..0xFF  3 bytes: v = 22-bit two's complement of
//                            ((e & 0x3F) << 16 | b1 << 8 | b2);
//                            d = v + 16416 (v >= 0) or v - 16416 (v < 0)
//   v = 0x100000    escape, 7 bytes: v = the next four bytes, big-endian i32,
//                            then d as for 3 bytes
#pragma once

#include <stdint.h>

namespace kf {

constexpr uint8_t DELTA_COMPRESSED = 0x1;
constexpr uint8_t DELTA_LONG_LENGTH = 0x2;
constexpr uint8_t DELTA_LONG_PACKED = 0x4;

constexpr uint8_t DELTA_LONG_COPY = 0x00;      // + u16: copy 129 + that many
constexpr uint8_t DELTA_LITERALS = 0x80;       // 0x80..0x9F
constexpr uint8_t DELTA_LITERALS_COPY = 0xA0;  // 0xA0..0xFF
constexpr uint32_t DELTA_LONG_COPY_MIN = 129;
constexpr uint32_t DELTA_LONG_COPY_MAX = 129 + 0xFFFF;
constexpr uint32_t DELTA_SHORT_COPY_MAX = 128;
constexpr uint32_t DELTA_LITERALS_MAX = 32;
constexpr uint32_t DELTA_PAIR_LITERALS_MAX = 3;
constexpr uint32_t DELTA_PAIR_COPY_MAX = 33;
constexpr uint32_t DELTA_COPY_MIN = 2;

constexpr int32_t DELTA_NEAR_BIAS = 32;      // 2-byte offsets start at +-32
constexpr int32_t DELTA_FAR_BIAS = 16416;    // 3-byte offsets start at +-16416
constexpr uint32_t DELTA_ESCAPE = 0x100000;  // the 22-bit value that announces 4 more bytes

// Largest block content the setup program allocates: a longer length is
// damaged data (the loader caps its records the same way).
constexpr uint32_t DELTA_BLOCK_MAX = 256u << 20;

constexpr uint32_t DELTA_OUTPUT_BUFFER = 32768;
constexpr uint32_t DELTA_BASE_BUFFER = 65536;

}  // namespace kf
