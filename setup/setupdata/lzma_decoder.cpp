// LZMA streams through the LZMA SDK's dictionary interface: decoded
// straight into the dictionary and written from there.
#include "setupdata/lzma_decoder.h"

#include <string.h>

// the LZMA SDK's C headers, which declare their own C linkage
#include <Bra.h>
#include <LzmaDec.h>

#include "base/fileio.h"
#include "kestra_format.h"

namespace {

constexpr uint32_t PIECE_SIZE = 65536;  // decoded bytes per write, at most
constexpr uint32_t X86_SIZE = 32768;    // the converter's copy (it must not touch the dictionary)
constexpr uint32_t DICT_MIN = 4096;
constexpr uint32_t LIT_PROBS = 0x300;  // probabilities per literal coder; 1846 more for the rest
constexpr uint32_t BASE_PROBS = 1846;

// Kept from stream to stream and grown, never shrunk: a package of many
// files allocates them once, and its memory is that of its largest
// dictionary.
struct Kept {
    uint8_t* dict;
    uint32_t dictSize;
    uint8_t* probs;
    uint32_t probsSize;
    uint8_t* x86;  // X86_SIZE bytes, for streams with the converter
    uint32_t x86Size;
};
Kept g_kept[2];  // one per slot

// *buffer with room for at least need bytes; false when out of memory.
bool Grow(uint8_t** buffer, uint32_t* have, uint32_t need) {
    if (*have >= need) return true;
    MemFree(buffer);
    *have = 0;
    *buffer = static_cast<uint8_t*>(MemAlloc(need));
    if (*buffer == nullptr) return false;
    *have = need;
    return true;
}

struct Input {
    const LzmaIo* io;
    Kept* kept;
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

// The converter leaves up to 4 bytes that an instruction may span for
// the next piece (at the end they stay as they are): the bytes go through
// a copy so that the dictionary keeps what the decoder made.
int WriteX86(Input* in, const uint8_t* data, uint32_t size, bool last, uint32_t* held, uint32_t* position,
             UInt32* state) {
    uint8_t* out = in->kept->x86;
    memcpy(out + *held, data, size);
    *held += size;
    uint32_t done = static_cast<uint32_t>(x86_Convert(out, *held, *position, state, 0));
    if (last) done = *held;
    if (done == 0) return 0;
    int written = in->io->write(in->io->context, out, done);
    if (written != 0) return written;
    memmove(out, out + done, *held - done);
    *held -= done;
    *position += done;
    return 0;
}

int DecodeBody(CLzmaDec* dec, Input* in, uint32_t remaining, bool x86) {
    uint32_t held = 0;      // x86: decoded bytes in kept x86 not yet written
    uint32_t position = 0;  // x86: of the kept x86[0] in the output
    UInt32 x86State;
    x86_Convert_Init(x86State);
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    while (remaining > 0) {
        if (Refill(in) != LZDEC_OK) return LZDEC_READ_ERROR;
        if (dec->dicPos == dec->dicBufSize) dec->dicPos = 0;
        const SizeT start = dec->dicPos;
        SizeT want = dec->dicBufSize - start;
        const uint32_t piece = x86 ? X86_SIZE - held : PIECE_SIZE;
        if (want > piece) want = piece;
        if (want > remaining) want = remaining;
        SizeT used = in->size;
        SRes res = LzmaDec_DecodeToDic(dec, start + want, in->data, &used,
                                       want == remaining ? LZMA_FINISH_END : LZMA_FINISH_ANY, &status);
        const uint32_t made = static_cast<uint32_t>(dec->dicPos - start);
        in->data += used;
        in->size -= static_cast<uint32_t>(used);
        remaining -= made;
        if (res != SZ_OK) return LZDEC_DAMAGED;
        // an end marker before the size, or no progress from input that has ended
        if (status == LZMA_STATUS_FINISHED_WITH_MARK && remaining > 0) return LZDEC_DAMAGED;
        if (made == 0 && used == 0 && in->ended) return LZDEC_TRUNCATED;
        if (made == 0) continue;
        const uint8_t* data = dec->dic + start;
        int written = x86 ? WriteX86(in, data, made, remaining == 0, &held, &position, &x86State)
                          : in->io->write(in->io->context, data, made);
        if (written != 0) return written;
    }
    // the size is reached: the range coder must have ended there too
    return status == LZMA_STATUS_FINISHED_WITH_MARK || status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK
               ? LZDEC_OK
               : LZDEC_DAMAGED;
}

}  // namespace

int LzmaDecode(const LzmaIo* io, bool x86) {
    Kept& kept = g_kept[io->slot & 1];
    Input in = {io, &kept, nullptr, 0, false};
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
    if (io->memoryLimit != 0 && dict > io->memoryLimit) return LZDEC_NO_MEMORY;
    kf::StoreU32(head + 1, dict);
    CLzmaDec dec;
    LzmaDec_Construct(&dec);
    if (LzmaProps_Decode(&dec.prop, head, LZMA_PROPS_SIZE) != SZ_OK) return LZDEC_BAD_HEAD;
    const uint32_t probs = BASE_PROBS + (LIT_PROBS << (dec.prop.lc + dec.prop.lp));
    if (!Grow(&kept.probs, &kept.probsSize, probs * sizeof(CLzmaProb)) ||
        // with a limit, the limit at once: one block, never a row of growing ones
        !Grow(&kept.dict, &kept.dictSize, io->memoryLimit != 0 ? io->memoryLimit : dec.prop.dicSize) ||
        (x86 && !Grow(&kept.x86, &kept.x86Size, X86_SIZE)))
        return LZDEC_NO_MEMORY;
    dec.probs = reinterpret_cast<CLzmaProb*>(kept.probs);
    dec.numProbs = probs;
    dec.dic = kept.dict;
    dec.dicBufSize = dec.prop.dicSize;  // this stream's own, inside the kept buffer
    LzmaDec_Init(&dec);
    return DecodeBody(&dec, &in, unpacked, x86);
}
