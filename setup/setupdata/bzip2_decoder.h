// A bzip2 stream decoder that pulls its input and pushes its output through
// the caller's functions. It decodes what the bzip2 library writes (and
// what it reads: randomised blocks too), with the block and stream CRCs
// checked, in one pass per block: a table per Huffman group decodes most
// symbols with one look-up where the library walks the code bit by bit.
#pragma once

#include <stdint.h>

struct Bzip2Io {
    void* context;
    // The next piece of input; *size 0 at the end of the input. Non-zero
    // ends decoding with BZIP2_READ_ERROR.
    int (*read)(void* context, const uint8_t** data, uint32_t* size);
    // Decoded bytes, in pieces of at most 32 kB. Non-zero ends decoding
    // with that value.
    int (*write)(void* context, const uint8_t* data, uint32_t size);
    // Which kept memory the stream uses: 0 or 1, one per thread decoding.
    uint32_t slot;
    // Block memory at most this (0: as the stream asks): a stream whose
    // blocks may need more is BZIP2_NO_MEMORY before anything is written,
    // and the kept block memory then has this size.
    uint32_t memoryLimit;
    // The most bytes a block can hold, known from the unpacked size (0: not
    // known); a larger block is a data error.
    uint32_t blockBound;
};

enum Bzip2Result {
    BZIP2_OK = 0,
    BZIP2_TRUNCATED = -1,  // the input ended before the stream did
    BZIP2_NO_MEMORY = -3,  // the values of the bzip2 library's codes
    BZIP2_DATA_ERROR = -4,
    BZIP2_BAD_MAGIC = -5,
    BZIP2_READ_ERROR = -100,
};

// Decodes one stream; returns BZIP2_OK at its end marker, a Bzip2Result,
// or what io->write returned. Bytes decoded before an error have been
// written. The block memory (4 bytes per byte of block size) is kept for
// the next stream.
int Bzip2Decode(const Bzip2Io* io);

// Frees the kept memory of both slots.
void Bzip2Release();

// Whether either slot keeps block memory: a bzip2 stream was decoded.
bool Bzip2Holds();

// The lengths of the runs between the flipped bytes of a randomised block,
// used in turn (bzip2_random.cpp).
extern const uint16_t kBzip2RandomRuns[512];
