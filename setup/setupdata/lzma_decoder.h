// An LZMA stream decoder (kf::METHOD_LZMA, kf::METHOD_LZMA_X86) that pulls
// its input and pushes its output through the caller's functions, over the
// LZMA SDK's decoder and x86 branch converter.
#pragma once

#include <stdint.h>

struct LzmaIo {
    void* context;
    // The next piece of input; *size 0 at the end of the input. Non-zero
    // ends decoding with LZDEC_READ_ERROR.
    int (*read)(void* context, const uint8_t** data, uint32_t* size);
    // Decoded bytes, in pieces of at most 64 kB. Non-zero ends decoding
    // with that value.
    int (*write)(void* context, const uint8_t* data, uint32_t size);
    // Which kept memory the stream uses: 0 or 1, one per thread decoding.
    uint32_t slot;
    // A dictionary over this many bytes is LZDEC_NO_MEMORY (0: no limit
    // but kf::LZMA_DICT_MAX); the kept dictionary then has this size.
    uint32_t memoryLimit;
};

enum LzmaResult {
    LZDEC_OK = 0,
    LZDEC_NO_MEMORY = -2,
    LZDEC_BAD_HEAD = -4,   // unknown properties, or a dictionary over kf::LZMA_DICT_MAX
    LZDEC_TRUNCATED = -6,  // the input ended before the stream did
    LZDEC_DAMAGED = -1,    // the decoder met data no encoder writes
    LZDEC_READ_ERROR = -100,
};

// Decodes one stream (the head, then the LZMA data), with the x86
// converter undone when x86 is set. Returns LZDEC_OK once the head's
// unpacked size has been written and the stream ends there, a LzmaResult,
// or what io->write returned. The dictionary is the head's, but never
// larger than the unpacked size (rounded up to 4 kB): a stream can refer
// back no further than its own start.
int LzmaDecode(const LzmaIo* io, bool x86);
