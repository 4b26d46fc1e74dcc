// Packed streams (zlib or bzip2) from the data reader into a file or into
// memory, with the byte count and the file checksum.
#include <bzlib.h>
#include <string.h>
#include <zlib.h>

#include "reader.h"

uint32_t g_detailCode;

namespace {

constexpr uint32_t INPUT_SIZE = 8192;
constexpr uint32_t OUTPUT_SIZE = 32768;

// bzip2 takes its state and a block array of 4 bytes per byte of block size
// (3.6 MB for 900 kB blocks) for every stream and frees them at its end.
// Every file is a stream of its own, so the freed blocks are kept and handed
// out again for the next stream: the memory stays what one stream needs, and
// the pages of the block array are not mapped and faulted in anew per file.
struct KeptBlock {
    void* block;  // the caller's part; the size sits in the 16 bytes before it
    size_t size;
};
KeptBlock g_kept[2];
constexpr size_t BLOCK_HEADER = 16;

void* KeptAlloc(void*, int items, int size) {
    if (items < 0 || size < 0) return nullptr;
    const size_t bytes = static_cast<size_t>(items) * static_cast<size_t>(size);
    for (KeptBlock& k : g_kept) {
        if (k.block != nullptr && k.size == bytes) {
            void* block = k.block;
            k.block = nullptr;
            return block;
        }
    }
    uint8_t* raw = static_cast<uint8_t*>(MemAlloc(bytes + BLOCK_HEADER));
    if (raw == nullptr) return nullptr;
    memcpy(raw, &bytes, sizeof bytes);
    return raw + BLOCK_HEADER;
}

void KeptFree(void*, void* block) {
    if (block == nullptr) return;
    size_t bytes;
    memcpy(&bytes, static_cast<uint8_t*>(block) - BLOCK_HEADER, sizeof bytes);
    KeptBlock* slot = &g_kept[0];
    for (KeptBlock& k : g_kept)
        if (k.block == nullptr) slot = &k;
    if (slot->block != nullptr) {  // both slots taken: the older one goes
        uint8_t* raw = static_cast<uint8_t*>(slot->block) - BLOCK_HEADER;
        MemFree(&raw);
    }
    slot->block = block;
    slot->size = bytes;
}

// The two libraries behind one shape: the loop keeps its own buffer
// pointers and each call copies them in and out of the library's stream.
struct Codec {
    uint8_t method;
    union {
        z_stream z;
        bz_stream bz;
    };
    const uint8_t* in;
    uint32_t inLeft;
    uint8_t* out;
    uint32_t outLeft;
};

int CodecInit(Codec* c) {
    memset(&c->z, 0, sizeof c->z);
    memset(&c->bz, 0, sizeof c->bz);
    if (c->method == kf::METHOD_ZLIB) return inflateInit(&c->z);
    c->bz.bzalloc = KeptAlloc;
    c->bz.bzfree = KeptFree;
    return BZ2_bzDecompressInit(&c->bz, 0, 0);
}

void CodecEnd(Codec* c) {
    if (c->method == kf::METHOD_ZLIB)
        inflateEnd(&c->z);
    else
        BZ2_bzDecompressEnd(&c->bz);
}

// One decompression call. bzip2 has no finish flag: it simply gets no more input.
int CodecStep(Codec* c, bool finish) {
    int code;
    if (c->method == kf::METHOD_ZLIB) {
        c->z.next_in = const_cast<Bytef*>(c->in);
        c->z.avail_in = c->inLeft;
        c->z.next_out = c->out;
        c->z.avail_out = c->outLeft;
        code = inflate(&c->z, finish ? Z_FINISH : Z_NO_FLUSH);
        c->in = c->z.next_in;
        c->inLeft = c->z.avail_in;
        c->out = c->z.next_out;
        c->outLeft = c->z.avail_out;
    } else {
        c->bz.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(c->in));
        c->bz.avail_in = c->inLeft;
        c->bz.next_out = reinterpret_cast<char*>(c->out);
        c->bz.avail_out = c->outLeft;
        code = BZ2_bzDecompress(&c->bz);
        c->in = reinterpret_cast<const uint8_t*>(c->bz.next_in);
        c->inLeft = c->bz.avail_in;
        c->out = reinterpret_cast<uint8_t*>(c->bz.next_out);
        c->outLeft = c->bz.avail_out;
    }
    return code;
}

bool IsStreamEnd(const Codec* c, int code) {
    return code == (c->method == kf::METHOD_ZLIB ? Z_STREAM_END : BZ_STREAM_END);
}

bool IsMemoryError(const Codec* c, int code) {
    return code == (c->method == kf::METHOD_ZLIB ? Z_MEM_ERROR : BZ_MEM_ERROR);
}

// Where decompressed bytes go: a file through a fixed buffer, or the
// caller's memory.
struct Sink {
    FileHandle file;      // NO_FILE: memory
    uint8_t* memory;
    uint32_t memorySize;
    uint32_t count;
    uint32_t checksum;
};

int Decompress(Sink* sink, StreamHolder* in, uint32_t packedLength) {
    g_detailCode = 0;
    uint8_t method;
    if (ReadData(in, &method, 1) != 0) return DECOMP_READ_ERROR;
    if (packedLength == 1) return DECOMP_OK;  // an empty stream: nothing to write
    if (method != kf::METHOD_ZLIB && method != kf::METHOD_BZIP2) return DECOMP_DATA_ERROR;

    const bool toFile = sink->file != NO_FILE;
    const uint32_t detailKind = (method == kf::METHOD_ZLIB ? 1u : 2u) + (toFile ? 0u : 2u);
    const bool limited = packedLength != 0;
    uint32_t unread = packedLength - 1;

    uint8_t* input = static_cast<uint8_t*>(MemAlloc(INPUT_SIZE));
    uint8_t* output = toFile ? static_cast<uint8_t*>(MemAlloc(OUTPUT_SIZE)) : nullptr;
    if (input == nullptr || (toFile && output == nullptr)) {
        MemFree(&input);
        MemFree(&output);
        return DECOMP_NO_MEMORY;
    }
    uint8_t none = 0;  // zlib refuses a null output pointer even for 0 bytes
    uint8_t* start = toFile ? output : (sink->memory != nullptr ? sink->memory : &none);
    const uint32_t capacity = toFile ? OUTPUT_SIZE : sink->memorySize;

    Codec c;
    c.method = method;
    c.in = input;
    c.inLeft = 0;
    c.out = start;
    c.outLeft = capacity;
    int code = CodecInit(&c);
    int result = DECOMP_OK;
    if (code != 0) {
        g_detailCode = (detailKind << 12) | static_cast<uint8_t>(code);
        result = IsMemoryError(&c, code) ? DECOMP_NO_MEMORY : DECOMP_DATA_ERROR;
        MemFree(&input);
        MemFree(&output);
        return result;
    }

    bool finishing = false;
    for (;;) {
        if (c.inLeft == 0 && !finishing) {
            uint32_t want = limited && unread < INPUT_SIZE ? unread : INPUT_SIZE;
            if (want == 0) {
                finishing = true;
            } else {
                if (ReadData(in, input, want) != 0) {
                    result = DECOMP_READ_ERROR;
                    break;
                }
                if (limited) unread -= want;
                c.in = input;
                c.inLeft = want;
            }
        }
        const uint32_t inBefore = c.inLeft;
        const uint32_t outBefore = c.outLeft;
        code = CodecStep(&c, finishing);
        const uint32_t made = outBefore - c.outLeft;
        if (toFile && made > 0) {
            if (FileWrite(sink->file, output, made) != 0) {
                result = DECOMP_WRITE_ERROR;
                break;
            }
            sink->checksum = kf::RollingChecksum(sink->checksum, output, made);
            c.out = output;
            c.outLeft = OUTPUT_SIZE;
        }
        sink->count += made;
        if (IsStreamEnd(&c, code)) break;
        // bzip2 answers "OK" when it is starved or its output is full; with
        // nothing consumed and nothing made the stream cannot end.
        if (code != 0 || (c.inLeft == inBefore && made == 0)) {
            g_detailCode = (detailKind << 12) | 0x100 | static_cast<uint8_t>(code);
            result = IsMemoryError(&c, code) ? DECOMP_NO_MEMORY : DECOMP_DATA_ERROR;
            break;
        }
    }
    CodecEnd(&c);
    MemFree(&input);
    MemFree(&output);
    return result;
}

}  // namespace

int DecompressToFile(FileHandle out, StreamHolder* in, uint32_t packedLength, uint32_t* byteCount,
                     uint32_t* checksum) {
    if (byteCount != nullptr) *byteCount = 0;
    if (checksum != nullptr) *checksum = 0;
    Sink sink = {out, nullptr, 0, 0, 0};
    if (out == NO_FILE) return DECOMP_WRITE_ERROR;
    int result = Decompress(&sink, in, packedLength);
    if (byteCount != nullptr) *byteCount = sink.count;
    if (checksum != nullptr) *checksum = sink.checksum;
    return result;
}

int DecompressToMemory(uint8_t* out, StreamHolder* in, uint32_t unpackedSize, uint32_t packedLength,
                       uint32_t* produced) {
    Sink sink = {NO_FILE, out, unpackedSize, 0, 0};
    int result = Decompress(&sink, in, packedLength);
    if (produced != nullptr) *produced = sink.count;
    return result;
}
