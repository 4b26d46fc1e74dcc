#include "setupdata/bzip2_decoder.h"

#include <string.h>

#include "base/fileio.h"

namespace {

constexpr int MAX_GROUPS = 6;
constexpr int MAX_ALPHA = 258;  // RUNA, RUNB, 255 move-to-front positions, end of block
constexpr int MAX_CODE_LENGTH = 20;
constexpr int MAX_SELECTORS = 2 + 900000 / 50;
constexpr int GROUP_SIZE = 50;
constexpr int TABLE_BITS = 10;  // codes up to this long take one look-up
constexpr uint32_t OUTPUT_SIZE = 32768;
constexpr int RUNA = 0;
constexpr int RUNB = 1;

// One Huffman group: a look-up table for the short codes, the canonical
// limits for the long ones.
struct Group {
    uint16_t table[1 << TABLE_BITS];      // (length << 9) | symbol; 0: the code is longer
    int32_t limit[MAX_CODE_LENGTH + 2];   // largest code of each length; -1: none
    int32_t offset[MAX_CODE_LENGTH + 2];  // code - offset = index in sorted
    uint16_t sorted[MAX_ALPHA];           // symbols by code
    int maxLength;
};

struct State {
    Group groups[MAX_GROUPS];
    uint8_t selectors[MAX_SELECTORS];
    uint8_t output[OUTPUT_SIZE];
    uint32_t crcTable[256];  // bzip2's CRC-32, most significant bit first
};

struct Kept {
    State* state;
    uint32_t* tt;
    uint32_t ttSize;  // entries
};
Kept g_kept[2];

struct Decoder {
    const Bzip2Io* io;
    const uint8_t* at;
    const uint8_t* end;
    uint64_t bits;  // the next `count` bits of the stream, in the low bits
    int count;
    int error;  // why the input stopped: BZIP2_TRUNCATED or BZIP2_READ_ERROR
    State* state;
    uint32_t outUsed;
    uint32_t crc;
    Kept* kept;
};

// Makes at least `need` (at most 57) bits available; false when the input ended.
inline bool Need(Decoder* d, int need) {
    while (d->count < need) {
        if (d->at == d->end) {
            const uint8_t* data = nullptr;
            uint32_t size = 0;
            if (d->io->read(d->io->context, &data, &size) != 0) {
                d->error = BZIP2_READ_ERROR;
                return false;
            }
            if (size == 0) {
                d->error = BZIP2_TRUNCATED;
                return false;
            }
            d->at = data;
            d->end = data + size;
        }
        while (d->count <= 56 && d->at != d->end) {
            d->bits = (d->bits << 8) | *d->at++;
            d->count += 8;
        }
    }
    return true;
}

inline uint32_t Peek(const Decoder* d, int n) {
    return static_cast<uint32_t>(d->bits >> (d->count - n)) & ((1u << n) - 1);
}

// Reads n (1 to 24) bits into *value; false when the input ended. Only the
// headers and tables of blocks read this way: out of line, it keeps a copy
// of Need's refill out of each of its fifteen callers (4 kB of code for
// under 1 % more instructions per stream).
__attribute__((noinline)) bool Bits(Decoder* d, int n, uint32_t* value) {
    if (!Need(d, n)) return false;
    *value = Peek(d, n);
    d->count -= n;
    return true;
}

int Flush(Decoder* d) {
    if (d->outUsed == 0) return 0;
    int result = d->io->write(d->io->context, d->state->output, d->outUsed);
    d->outUsed = 0;
    return result;
}

inline int Put(Decoder* d, uint8_t c) {
    d->crc = (d->crc << 8) ^ d->state->crcTable[(d->crc >> 24) ^ c];
    d->state->output[d->outUsed++] = c;
    return d->outUsed == OUTPUT_SIZE ? Flush(d) : 0;
}

// Canonical codes from the lengths, as the bzip2 library assigns them: by
// length, then by symbol. Codes the lengths cannot hold are never matched.
void BuildGroup(Group* g, const uint8_t* lengths, int alphaSize) {
    int counts[MAX_CODE_LENGTH + 2] = {};
    for (int i = 0; i < alphaSize; ++i) ++counts[lengths[i]];
    int start[MAX_CODE_LENGTH + 2];
    int next = 0;
    g->maxLength = 0;
    for (int len = 1; len <= MAX_CODE_LENGTH; ++len) {
        start[len] = next;
        next += counts[len];
        if (counts[len] != 0) g->maxLength = len;
    }
    for (int i = 0; i < alphaSize; ++i) g->sorted[start[lengths[i]]++] = static_cast<uint16_t>(i);
    memset(g->table, 0, sizeof g->table);
    int64_t code = 0;
    int index = 0;
    for (int len = 1; len <= MAX_CODE_LENGTH + 1; ++len) {
        const int n = len <= MAX_CODE_LENGTH ? counts[len] : 0;
        const bool reachable = n != 0 && code < (int64_t{1} << len);
        g->offset[len] = reachable ? static_cast<int32_t>(code - index) : 0;
        g->limit[len] = reachable ? static_cast<int32_t>(code + n - 1) : -1;
        if (len <= TABLE_BITS) {
            for (int k = 0; k < n && code + k < (int64_t{1} << len); ++k) {
                const uint32_t first = static_cast<uint32_t>(code + k) << (TABLE_BITS - len);
                const uint16_t entry = static_cast<uint16_t>((len << 9) | g->sorted[index + k]);
                for (uint32_t j = 0; j < (1u << (TABLE_BITS - len)); ++j) g->table[first + j] = entry;
            }
        }
        index += n;
        code = (code + n) << 1;
        if (code > (int64_t{1} << 40)) code = int64_t{1} << 40;  // far past any pattern; no overflow
    }
}

// The next symbol of group g; -1 with d->error set when the input ended,
// -2 for a pattern that is no code.
inline int Symbol(Decoder* d, const Group* g) {
    if (d->count < MAX_CODE_LENGTH && !Need(d, MAX_CODE_LENGTH)) return -1;
    const uint16_t entry = g->table[Peek(d, TABLE_BITS)];
    if (entry != 0) {
        d->count -= entry >> 9;
        return entry & 0x1FF;
    }
    for (int len = TABLE_BITS + 1; len <= g->maxLength; ++len) {
        const int32_t code = static_cast<int32_t>(Peek(d, len));
        if (code <= g->limit[len]) {
            const int32_t at = code - g->offset[len];
            if (at < 0 || at >= MAX_ALPHA) return -2;
            d->count -= len;
            return g->sorted[at];
        }
    }
    return -2;
}

// Decodes one block after its magic into tt; returns its length or a
// negative result.
int DecodeBlock(Decoder* d, uint32_t maxBlock, uint32_t* origPtr, bool* randomised) {
    uint32_t v;
    if (!Bits(d, 1, &v)) return d->error;
    *randomised = v != 0;
    if (!Bits(d, 24, origPtr)) return d->error;

    // the byte values in use
    uint32_t used16;
    if (!Bits(d, 16, &used16)) return d->error;
    uint8_t seqToUnseq[256];
    int inUse = 0;
    for (int i = 0; i < 16; ++i) {
        if (!(used16 & (0x8000u >> i))) continue;
        uint32_t used;
        if (!Bits(d, 16, &used)) return d->error;
        for (int j = 0; j < 16; ++j)
            if (used & (0x8000u >> j)) seqToUnseq[inUse++] = static_cast<uint8_t>(i * 16 + j);
    }
    if (inUse == 0) return BZIP2_DATA_ERROR;
    const int alphaSize = inUse + 2;

    uint32_t groups, selectorCount;
    if (!Bits(d, 3, &groups)) return d->error;
    if (groups < 2 || groups > MAX_GROUPS) return BZIP2_DATA_ERROR;
    if (!Bits(d, 15, &selectorCount)) return d->error;
    if (selectorCount < 1) return BZIP2_DATA_ERROR;
    // selectors, move-to-front coded in unary; past the most a block can
    // use they are read and dropped, as the library does
    uint8_t order[MAX_GROUPS];
    for (uint32_t i = 0; i < groups; ++i) order[i] = static_cast<uint8_t>(i);
    State* s = d->state;
    for (uint32_t i = 0; i < selectorCount; ++i) {
        uint32_t j = 0;
        for (;;) {
            if (!Bits(d, 1, &v)) return d->error;
            if (v == 0) break;
            if (++j >= groups) return BZIP2_DATA_ERROR;
        }
        const uint8_t chosen = order[j];
        for (; j > 0; --j) order[j] = order[j - 1];
        order[0] = chosen;
        if (i < MAX_SELECTORS) s->selectors[i] = chosen;
    }
    if (selectorCount > MAX_SELECTORS) selectorCount = MAX_SELECTORS;

    // code lengths, delta coded
    for (uint32_t t = 0; t < groups; ++t) {
        uint8_t lengths[MAX_ALPHA];
        uint32_t length;
        if (!Bits(d, 5, &length)) return d->error;
        for (int i = 0; i < alphaSize; ++i) {
            for (;;) {
                if (length < 1 || length > MAX_CODE_LENGTH) return BZIP2_DATA_ERROR;
                if (!Bits(d, 1, &v)) return d->error;
                if (v == 0) break;
                if (!Bits(d, 1, &v)) return d->error;
                length = v == 0 ? length + 1 : length - 1;
            }
            lengths[i] = static_cast<uint8_t>(length);
        }
        BuildGroup(&s->groups[t], lengths, alphaSize);
    }

    // the symbols: runs of the front byte (RUNA/RUNB), move-to-front positions
    uint32_t* tt = d->kept->tt;
    uint32_t counts[256] = {};
    uint8_t mtf[256];
    for (int i = 0; i < 256; ++i) mtf[i] = static_cast<uint8_t>(i);
    const int endOfBlock = inUse + 1;
    uint32_t nblock = 0;
    uint32_t selector = 0;
    int left = 0;
    const Group* g = nullptr;
    uint32_t run = 0, runWeight = 1;
    for (;;) {
        if (left == 0) {
            if (selector >= selectorCount) return BZIP2_DATA_ERROR;
            g = &s->groups[s->selectors[selector++]];
            left = GROUP_SIZE;
        }
        --left;
        const int sym = Symbol(d, g);
        if (sym < 0) return sym == -1 ? d->error : BZIP2_DATA_ERROR;
        if (sym == RUNA || sym == RUNB) {
            if (runWeight >= 2 * 1024 * 1024) return BZIP2_DATA_ERROR;
            run += runWeight << sym;
            runWeight <<= 1;
            continue;
        }
        if (run != 0) {
            if (run > maxBlock - nblock) return BZIP2_DATA_ERROR;
            const uint8_t c = seqToUnseq[mtf[0]];
            counts[c] += run;
            for (uint32_t k = 0; k < run; ++k) tt[nblock++] = c;
            run = 0;
            runWeight = 1;
        }
        if (sym == endOfBlock) break;
        if (sym > endOfBlock || nblock >= maxBlock) return BZIP2_DATA_ERROR;
        // moved to the front: the bytes before it shift up by one, eight at
        // a time from the top (each load before the store that overlaps it),
        // the rest one by one; no library call for what is mostly short
        int position = sym - 1;
        const uint8_t front = mtf[position];
        for (; position >= 8; position -= 8) {
            uint64_t eight;
            memcpy(&eight, mtf + position - 8, 8);
            memcpy(mtf + position - 7, &eight, 8);
        }
        for (; position > 0; --position) mtf[position] = mtf[position - 1];
        mtf[0] = front;
        const uint8_t c = seqToUnseq[front];
        ++counts[c];
        tt[nblock++] = c;
    }
    if (*origPtr >= nblock) return BZIP2_DATA_ERROR;

    // each position learns where its successor in the text is
    uint32_t start[256];
    uint32_t sum = 0;
    for (int i = 0; i < 256; ++i) {
        start[i] = sum;
        sum += counts[i];
    }
    for (uint32_t i = 0; i < nblock; ++i) {
        const uint8_t c = static_cast<uint8_t>(tt[i]);
        tt[start[c]++] |= i << 8;
    }
    return static_cast<int>(nblock);
}

// Writes the block's text: the chain through tt, the byte runs undone
// (four equal bytes and a count), the CRC taken along.
int WriteBlock(Decoder* d, uint32_t nblock, uint32_t origPtr, bool randomised) {
    const uint32_t* tt = d->kept->tt;
    uint32_t pos = tt[origPtr] >> 8;
    int last = -1, same = 0;
    int toGo = 0, randomAt = 0;
    for (uint32_t i = 0; i < nblock; ++i) {
        const uint32_t entry = tt[pos];
        uint8_t c = static_cast<uint8_t>(entry);
        pos = entry >> 8;
        if (randomised) {
            if (toGo == 0) {
                toGo = kBzip2RandomRuns[randomAt];
                randomAt = (randomAt + 1) & 511;
            }
            --toGo;
            c ^= toGo == 1 ? 1 : 0;
        }
        if (same == 4) {
            for (int k = 0; k < c; ++k)
                if (int r = Put(d, static_cast<uint8_t>(last))) return r;
            same = 0;
            continue;
        }
        if (c == last) {
            ++same;
        } else {
            last = c;
            same = 1;
        }
        if (int r = Put(d, c)) return r;
    }
    return 0;
}

bool Prepare(Kept* kept, uint32_t entries) {
    if (kept->state == nullptr) {
        kept->state = static_cast<State*>(MemAlloc(sizeof(State)));
        if (kept->state == nullptr) return false;
        for (uint32_t i = 0; i < 256; ++i) {  // built here rather than stored in the program
            uint32_t c = i << 24;
            for (int bit = 0; bit < 8; ++bit) c = (c << 1) ^ (c & 0x80000000u ? 0x04C11DB7u : 0);
            kept->state->crcTable[i] = c;
        }
    }
    if (kept->ttSize < entries) {
        MemFree(&kept->tt);
        kept->ttSize = 0;
        kept->tt = static_cast<uint32_t*>(MemAlloc(static_cast<size_t>(entries) * sizeof(uint32_t)));
        if (kept->tt == nullptr) return false;
        kept->ttSize = entries;
    }
    return true;
}

int DecodeStream(Decoder* d) {
    uint32_t head;
    if (!Bits(d, 24, &head)) return d->error;
    if (head != 0x425A68) return BZIP2_BAD_MAGIC;  // "BZh"
    uint32_t level;
    if (!Bits(d, 8, &level)) return d->error;
    if (level < '1' || level > '9') return BZIP2_BAD_MAGIC;
    uint32_t maxBlock = (level - '0') * 100000;
    if (d->io->blockBound != 0 && maxBlock > d->io->blockBound) maxBlock = d->io->blockBound;
    // with a limit, the limit at once: one block, never a row of growing ones
    const uint32_t limit = d->io->memoryLimit / sizeof(uint32_t);
    if (limit != 0 && maxBlock > limit) return BZIP2_NO_MEMORY;
    if (!Prepare(d->kept, limit != 0 ? limit : maxBlock)) return BZIP2_NO_MEMORY;
    d->state = d->kept->state;

    uint32_t combined = 0;
    for (;;) {
        uint32_t high, low;
        if (!Bits(d, 24, &high) || !Bits(d, 24, &low)) return d->error;
        uint32_t crcHigh, crcLow;
        if (!Bits(d, 16, &crcHigh) || !Bits(d, 16, &crcLow)) return d->error;
        const uint32_t stored = crcHigh << 16 | crcLow;
        if (high == 0x177245 && low == 0x385090) {  // end of stream
            if (int r = Flush(d)) return r;
            return stored == combined ? BZIP2_OK : BZIP2_DATA_ERROR;
        }
        if (high != 0x314159 || low != 0x265359) return BZIP2_DATA_ERROR;
        uint32_t origPtr = 0;
        bool randomised = false;
        const int nblock = DecodeBlock(d, maxBlock, &origPtr, &randomised);
        if (nblock < 0) return nblock;
        d->crc = 0xFFFFFFFFu;
        if (int r = WriteBlock(d, static_cast<uint32_t>(nblock), origPtr, randomised)) return r;
        const uint32_t crc = ~d->crc;
        if (crc != stored) return BZIP2_DATA_ERROR;
        combined = ((combined << 1) | (combined >> 31)) ^ crc;
    }
}

}  // namespace

int Bzip2Decode(const Bzip2Io* io) {
    Decoder d = {};
    d.io = io;
    d.state = nullptr;
    d.kept = &g_kept[io->slot & 1];
    int result = DecodeStream(&d);
    if (result != BZIP2_OK && d.state != nullptr && d.outUsed != 0) {
        // what was decoded before the error still goes out, as the library hands it over
        State* s = d.state;
        io->write(io->context, s->output, d.outUsed);
    }
    return result;
}

bool Bzip2Holds() { return g_kept[0].tt != nullptr || g_kept[1].tt != nullptr; }

void Bzip2Release() {
    for (Kept& kept : g_kept) {
        MemFree(&kept.state);
        MemFree(&kept.tt);
        kept.ttSize = 0;
    }
}
