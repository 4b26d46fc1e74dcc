// Packed streams (zlib, bzip2 or LZMA) from the data reader into a file or into
// memory, with the byte count and the file checksum.
#include <string.h>
#include <zlib.h>

#include "setupdata/bzip2_decoder.h"
#include "setupdata/lzma_decoder.h"
#include "setupdata/reader.h"

uint32_t g_detailCode;

namespace {

// Packed bytes are read in pieces of INPUT_SIZE: under Wine every read and
// every message check it brings is a call into the server. A stream without
// a packed length goes in the smaller pieces it always went in, so that what
// follows it in its file need be no longer than before.
constexpr uint32_t INPUT_SIZE = 32768;
constexpr uint32_t UNLIMITED_PIECE = 8192;
constexpr uint32_t OUTPUT_SIZE = 65536;

// Where decompressed bytes go: a file through a fixed buffer, or the
// caller's memory.
struct Sink {
    FileHandle file;  // NO_FILE: memory
    uint8_t* memory;
    uint32_t memorySize;
    uint32_t count;
    uint32_t checksum;
};

// The packed bytes of one stream, read in pieces of at most INPUT_SIZE,
// and how the stream is decoded.
struct Source {
    StreamHolder* holder;
    uint8_t* buffer;
    uint32_t unread;  // with a packed length: bytes still to read
    bool limited;
    uint32_t slot;             // 0: through the data reader; 1 or 2: straight from holder's file, aside
    const volatile int* stop;  // aside: non-zero ends the stream as unreadable
    uint32_t* detail;          // where a data error's detail code goes
    uint32_t asideSize;        // aside: the file size the stream should make
    uint32_t dictLimit;        // aside: the largest LZMA dictionary (0: none)
    uint32_t blockLimit;       // aside: the most bzip2 block memory (0: none)
};

// n packed bytes, through the data reader or, aside, straight from the
// file (none once stopped): 0, or non-zero on a read error.
int ReadBytes(Source* source, uint8_t* into, uint32_t n) {
    if (source->slot == 0) return ReadData(source->holder, into, n);
    return *source->stop != 0 || FileRead(source->holder->file, into, n) != 0;
}

// The next piece into `into` (room for INPUT_SIZE bytes): 0 and its size
// (0 at the end of a limited stream), or non-zero for a read error.
int ReadPiece(Source* source, uint8_t* into, uint32_t* size) {
    uint32_t want = !source->limited ? UNLIMITED_PIECE : source->unread < INPUT_SIZE ? source->unread : INPUT_SIZE;
    *size = 0;
    if (want == 0) return 0;
    if (ReadBytes(source, into, want) != 0) return 1;
    if (source->limited) source->unread -= want;
    *size = want;
    return 0;
}

// A piece of output into the file: written, counted, folded into the checksum.
bool ToFile(Sink* sink, const uint8_t* data, uint32_t size) {
    if (FileWrite(sink->file, data, size) != 0) return false;
    sink->checksum = kf::RollingChecksum(sink->checksum, data, size);
    sink->count += size;
    return true;
}

uint32_t Detail(uint32_t kind, bool inLoop, int code) {
    return (kind << 12) | (inLoop ? 0x100u : 0u) | static_cast<uint8_t>(code);
}

// One inflate state per slot for every stream, reset for the next: its
// window and tables are allocated once per installation rather than once
// per file.
z_stream g_inflate[3];
bool g_inflateReady[3];

int DecompressZlib(Sink* sink, Source* source, uint32_t detailKind) {
    const bool toFile = sink->file != NO_FILE;
    z_stream& z = g_inflate[source->slot];
    int code = g_inflateReady[source->slot] ? inflateReset(&z) : inflateInit(&z);
    if (code != Z_OK) {
        *source->detail = Detail(detailKind, false, code);
        return code == Z_MEM_ERROR ? DECOMP_NO_MEMORY : DECOMP_DATA_ERROR;
    }
    g_inflateReady[source->slot] = true;
    uint8_t* output = toFile ? static_cast<uint8_t*>(MemAlloc(OUTPUT_SIZE)) : nullptr;
    if (toFile && output == nullptr) return DECOMP_NO_MEMORY;
    uint8_t none = 0;  // zlib refuses a null output pointer even for 0 bytes
    z.next_out = toFile ? output : (sink->memory != nullptr ? sink->memory : &none);
    z.avail_out = toFile ? OUTPUT_SIZE : sink->memorySize;
    z.avail_in = 0;
    int result = DECOMP_OK;
    bool finishing = false;
    for (;;) {
        if (z.avail_in == 0 && !finishing) {
            uint32_t got;
            if (ReadPiece(source, source->buffer, &got) != 0) {
                result = DECOMP_READ_ERROR;
                break;
            }
            finishing = got == 0;
            z.next_in = source->buffer;
            z.avail_in = got;
        }
        const uint32_t inBefore = z.avail_in;
        const uint32_t outBefore = z.avail_out;
        code = inflate(&z, finishing ? Z_FINISH : Z_NO_FLUSH);
        const uint32_t made = outBefore - z.avail_out;
        if (!toFile) {
            sink->count += made;
        } else if (made > 0 && (z.avail_out == 0 || code != Z_OK)) {
            // the buffer goes out when full (or at the end): fewer, larger writes
            const uint32_t full = OUTPUT_SIZE - z.avail_out;
            if (!ToFile(sink, output, full)) {
                result = DECOMP_WRITE_ERROR;
                break;
            }
            z.next_out = output;
            z.avail_out = OUTPUT_SIZE;
        }
        if (code == Z_STREAM_END) break;
        // a call with nothing consumed and nothing made cannot end the stream
        if (code != Z_OK || (z.avail_in == inBefore && made == 0)) {
            *source->detail = Detail(detailKind, true, code);
            result = code == Z_MEM_ERROR ? DECOMP_NO_MEMORY : DECOMP_DATA_ERROR;
            break;
        }
    }
    MemFree(&output);
    return result;
}

// The bzip2 decoder pulls from the source and pushes into the sink.
struct Bzip2Pipe {
    Source* source;
    Sink* sink;
};
constexpr int SINK_WRITE_FAILED = 1;
constexpr int SINK_FULL = 2;

int PullPacked(void* context, const uint8_t** data, uint32_t* size) {
    Bzip2Pipe* pipe = static_cast<Bzip2Pipe*>(context);
    *data = pipe->source->buffer;
    return ReadPiece(pipe->source, pipe->source->buffer, size);
}

int PushUnpacked(void* context, const uint8_t* data, uint32_t size) {
    Sink* sink = static_cast<Bzip2Pipe*>(context)->sink;
    if (sink->file != NO_FILE) return ToFile(sink, data, size) ? 0 : SINK_WRITE_FAILED;
    uint32_t room = sink->memorySize - sink->count;
    uint32_t taken = size < room ? size : room;
    if (taken > 0) memcpy(sink->memory + sink->count, data, taken);
    sink->count += taken;
    return taken < size ? SINK_FULL : 0;
}

int DecompressBzip2(Sink* sink, Source* source, uint32_t detailKind) {
    Bzip2Pipe pipe = {source, sink};
    // aside, the file's size bounds the blocks: bzip2's first step makes at
    // most 5 bytes of 4
    const uint32_t size = source->asideSize;
    const uint32_t bound = source->slot == 0 || size > 0xCCCCCCC0u ? 0 : size + size / 4 + 16;
    Bzip2Io io = {&pipe, PullPacked, PushUnpacked, source->slot, source->blockLimit, bound};
    int code = Bzip2Decode(&io);
    switch (code) {
    case BZIP2_OK: return DECOMP_OK;
    case BZIP2_READ_ERROR: return DECOMP_READ_ERROR;
    case SINK_WRITE_FAILED: return DECOMP_WRITE_ERROR;
    case SINK_FULL:
    case BZIP2_TRUNCATED:
        // the library's answer here is "OK" without progress
        *source->detail = Detail(detailKind, true, 0);
        return DECOMP_DATA_ERROR;
    default:
        *source->detail = Detail(detailKind, true, code);
        return code == BZIP2_NO_MEMORY ? DECOMP_NO_MEMORY : DECOMP_DATA_ERROR;
    }
}

int DecompressLzma(Sink* sink, Source* source, uint32_t detailKind, bool x86) {
    Bzip2Pipe pipe = {source, sink};
    LzmaIo io = {&pipe, PullPacked, PushUnpacked, source->slot, source->dictLimit};
    int code = LzmaDecode(&io, x86);
    switch (code) {
    case LZDEC_OK: return DECOMP_OK;
    case LZDEC_READ_ERROR: return DECOMP_READ_ERROR;
    case SINK_WRITE_FAILED: return DECOMP_WRITE_ERROR;
    case LZDEC_NO_MEMORY: return DECOMP_NO_MEMORY;
    case SINK_FULL: code = LZDEC_DAMAGED; break;  // more than the caller's room
    default: break;
    }
    *source->detail = Detail(detailKind, code != LZDEC_BAD_HEAD, code);
    return DECOMP_DATA_ERROR;
}

bool IsLzma(uint8_t method) { return method == kf::METHOD_LZMA || method == kf::METHOD_LZMA_X86; }

// source: its holder, slot, limits, stop flag and detail; the rest is set here.
int Decompress(Sink* sink, Source* source, uint32_t packedLength) {
    *source->detail = 0;
    uint8_t method;
    if (ReadBytes(source, &method, 1) != 0) return DECOMP_READ_ERROR;
    if (packedLength == 1) return DECOMP_OK;  // an empty stream: nothing to write
    if (method != kf::METHOD_ZLIB && method != kf::METHOD_BZIP2 && !IsLzma(method)) return DECOMP_DATA_ERROR;
    if (source->slot == 2 && method != kf::METHOD_ZLIB) return DECOMP_NO_MEMORY;  // the third set: inflate only
    const bool toFile = sink->file != NO_FILE;
    const uint32_t detailKind =
        IsLzma(method) ? (toFile ? 5u : 6u) : (method == kf::METHOD_ZLIB ? 1u : 2u) + (toFile ? 0u : 2u);
    source->buffer = static_cast<uint8_t*>(MemAlloc(INPUT_SIZE));
    source->unread = packedLength - 1;
    source->limited = packedLength != 0;
    if (source->buffer == nullptr) return DECOMP_NO_MEMORY;
    int result = IsLzma(method)              ? DecompressLzma(sink, source, detailKind, method == kf::METHOD_LZMA_X86)
                 : method == kf::METHOD_ZLIB ? DecompressZlib(sink, source, detailKind)
                                             : DecompressBzip2(sink, source, detailKind);
    MemFree(&source->buffer);
    return result;
}

}  // namespace

int DecompressToFile(FileHandle out, StreamHolder* in, uint32_t packedLength, uint32_t /*expectedSize*/,
                     uint32_t* byteCount, uint32_t* checksum) {
    if (byteCount != nullptr) *byteCount = 0;
    if (checksum != nullptr) *checksum = 0;
    Sink sink = {out, nullptr, 0, 0, 0};
    if (out == NO_FILE) return DECOMP_WRITE_ERROR;
    Source source = {in, nullptr, 0, false, 0, nullptr, &g_detailCode, 0, 0, 0};
    int result = Decompress(&sink, &source, packedLength);
    if (byteCount != nullptr) *byteCount = sink.count;
    if (checksum != nullptr) *checksum = sink.checksum;
    return result;
}

int DecompressToMemory(uint8_t* out, StreamHolder* in, uint32_t unpackedSize, uint32_t packedLength,
                       uint32_t* produced) {
    Sink sink = {NO_FILE, out, unpackedSize, 0, 0};
    Source source = {in, nullptr, 0, false, 0, nullptr, &g_detailCode, 0, 0, 0};
    int result = Decompress(&sink, &source, packedLength);
    if (produced != nullptr) *produced = sink.count;
    return result;
}

void PrepareDecompressAside() {
    // an empty stream in one fixed-code block
    static const uint8_t fixedBlock[] = {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
    z_stream& z = g_inflate[1];
    if (g_inflateReady[1] || inflateInit(&z) != Z_OK) return;
    g_inflateReady[1] = true;
    uint8_t none = 0;
    z.next_in = const_cast<uint8_t*>(fixedBlock);
    z.avail_in = sizeof fixedBlock;
    z.next_out = &none;
    z.avail_out = 1;
    inflate(&z, Z_FINISH);
}

int DecompressAside(FileHandle out, FileHandle in, uint32_t packedLength, uint32_t size, uint32_t dictLimit,
                    uint32_t blockLimit, const volatile int* stop, AsideUnpacked* unpacked, uint32_t set) {
    Sink sink = {out, nullptr, 0, 0, 0};
    StreamHolder holder = {in};
    uint32_t detail;
    Source source = {&holder, nullptr, 0, false, set == 2 ? 2u : 1u, stop, &detail, size, dictLimit, blockLimit};
    int result = packedLength != 0 && out != NO_FILE ? Decompress(&sink, &source, packedLength) : DECOMP_READ_ERROR;
    unpacked->count = sink.count;
    unpacked->checksum = sink.checksum;
    return result;
}
