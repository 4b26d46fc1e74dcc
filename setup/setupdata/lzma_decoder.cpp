// LZMA streams through the LZMA SDK's buffer interface, in pieces of
// OUTPUT_SIZE bytes.
#include "setupdata/lzma_decoder.h"

#include <string.h>

// the LZMA SDK's C headers, which declare their own C linkage
#include <Bra.h>
#include <LzmaDec.h>

#include "base/fileio.h"
#include "kestra_format.h"

namespace {

constexpr uint32_t OUTPUT_SIZE = 32768;
constexpr uint32_t DICT_MIN = 4096;

void* Alloc(void*, size_t size) { return MemAlloc(size); }
void Free(void*, void* address) {
    if (address != nullptr) MemFree(&address);
}
ISzAlloc g_alloc = {Alloc, Free};

struct Input {
    const LzmaIo* io;
    const uint8_t* data;
    uint32_t size;
    bool ended;
};

// More input when the held piece is used up: LZDEC_OK, or LZDEC_READ_ERROR.
int Refill(Input* in) {
    if (in->size != 0 || in->ended) return LZDEC_OK;
    if (in->io->read(in->io->context, &in->data, &in->size) != 0) return LZDEC_READ_ERROR;
    in->ended = in->size == 0;
    return LZDEC_OK;
}

// The head's LZMA_HEAD bytes into head, across pieces if need be.
int ReadHead(Input* in, uint8_t* head) {
    for (uint32_t have = 0; have < kf::LZMA_HEAD;) {
        if (Refill(in) != LZDEC_OK) return LZDEC_READ_ERROR;
        if (in->ended) return LZDEC_TRUNCATED;
        uint32_t take = kf::LZMA_HEAD - have < in->size ? kf::LZMA_HEAD - have : in->size;
        memcpy(head + have, in->data, take);
        have += take;
        in->data += take;
        in->size -= take;
    }
    return LZDEC_OK;
}

int DecodeBody(CLzmaDec* dec, Input* in, uint8_t* out, uint32_t remaining, bool x86) {
    uint32_t held = 0;      // decoded bytes in out not yet written
    uint32_t position = 0;  // of out[0] in the output, for the converter
    UInt32 x86State;
    x86_Convert_Init(x86State);
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    while (remaining > 0) {
        if (Refill(in) != LZDEC_OK) return LZDEC_READ_ERROR;
        SizeT want = OUTPUT_SIZE - held < remaining ? OUTPUT_SIZE - held : remaining;
        SizeT made = want;
        SizeT used = in->size;
        SRes res = LzmaDec_DecodeToBuf(dec, out + held, &made, in->data, &used,
                                       made == remaining ? LZMA_FINISH_END : LZMA_FINISH_ANY, &status);
        in->data += used;
        in->size -= static_cast<uint32_t>(used);
        remaining -= static_cast<uint32_t>(made);
        held += static_cast<uint32_t>(made);
        if (res != SZ_OK) return LZDEC_DAMAGED;
        // an end marker before the size, or no progress from input that has ended
        if (status == LZMA_STATUS_FINISHED_WITH_MARK && remaining > 0) return LZDEC_DAMAGED;
        if (made == 0 && used == 0 && in->ended) return LZDEC_TRUNCATED;
        // The converter leaves up to 4 bytes that an instruction may span
        // for the next piece; at the end they stay as they are.
        uint32_t done = held;
        if (x86) {
            uint32_t converted = static_cast<uint32_t>(x86_Convert(out, held, position, &x86State, 0));
            if (remaining > 0) done = converted;
        }
        if (done == 0) continue;
        int written = in->io->write(in->io->context, out, done);
        if (written != 0) return written;
        memmove(out, out + done, held - done);
        held -= done;
        position += done;
    }
    // the size is reached: the range coder must have ended there too
    return status == LZMA_STATUS_FINISHED_WITH_MARK || status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK
               ? LZDEC_OK
               : LZDEC_DAMAGED;
}

}  // namespace

int LzmaDecode(const LzmaIo* io, bool x86) {
    Input in = {io, nullptr, 0, false};
    uint8_t head[kf::LZMA_HEAD];
    int result = ReadHead(&in, head);
    if (result != LZDEC_OK) return result;
    const uint32_t unpacked = kf::LoadU32(head + 5);
    if (unpacked == 0) return LZDEC_OK;
    // Refer back no further than the stream's start: a small file needs a
    // small dictionary whatever the head says.
    uint32_t dict = kf::LoadU32(head + 1);
    const uint32_t cap = unpacked > 0xFFFFFFFFu - DICT_MIN ? 0xFFFFFFFFu : (unpacked + DICT_MIN - 1) & ~(DICT_MIN - 1);
    if (dict > cap) dict = cap;
    if (dict > kf::LZMA_DICT_MAX) return LZDEC_BAD_HEAD;
    kf::StoreU32(head + 1, dict);
    CLzmaDec dec;
    LzmaDec_Construct(&dec);
    SRes res = LzmaDec_Allocate(&dec, head, LZMA_PROPS_SIZE, &g_alloc);
    if (res != SZ_OK) return res == SZ_ERROR_MEM ? LZDEC_NO_MEMORY : LZDEC_BAD_HEAD;
    uint8_t* out = static_cast<uint8_t*>(MemAlloc(OUTPUT_SIZE));
    if (out == nullptr) {
        LzmaDec_Free(&dec, &g_alloc);
        return LZDEC_NO_MEMORY;
    }
    LzmaDec_Init(&dec);
    result = DecodeBody(&dec, &in, out, unpacked, x86);
    MemFree(&out);
    LzmaDec_Free(&dec, &g_alloc);
    return result;
}
