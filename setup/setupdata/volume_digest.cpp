// SHA-256 over a volume file, compared with the digest the setup file lists.
#include "setupdata/volume_digest.h"

#include <sha2.h>
#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif
#ifdef _WIN32
#include "base/windows_calls.h"

#include "base/system_library.h"
#endif

#include "base/host.h"
#include "setupdata/loader.h"

namespace {

// Decides whether a volume file is the one the setup file lists, by hashing it whole and comparing
// digests. VolumeMatches looks up the wanted digest in g_data.volumeDigests, reads the file in
// pieces and passes each to HashUpdate. That sends whole blocks through the processor's SHA
// instructions where it can and leaves the rest to libmd; both work on one SHA2_CTX, so they can
// take turns. The list has to pass CheckVolumeDigests first, because the lookup checks a number
// against the counts but not against the size of the list.
constexpr uint32_t HASH_PIECE = 32768;

// The listed digest of volume number (1-based), or null when none is listed.
const uint8_t* ListedDigest(VolumeList list, uint32_t number) {
    const SetupData::Blob& b = g_data.volumeDigests;
    uint32_t dataVolumes = kf::LoadU32(b.data), downloads = kf::LoadU32(b.data + 4);
    uint32_t count = list == VOLUMES_DATA ? dataVolumes : downloads;
    if (number == 0 || number > count) return nullptr;
    // The data volumes' digests come first, the downloads' after them. With 3 data volumes,
    // download 2 has index 3 + 2 - 1 = 4. Number 0 was turned away above, since 0 - 1 would wrap.
    uint32_t index = (list == VOLUMES_DATA ? 0 : dataVolumes) + number - 1;
    return b.data + kf::DIGESTS_HEAD + index * kf::DIGEST_SIZE;
}

#if defined(__i386__) || defined(__x86_64__)
const uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Whole blocks through the processor's SHA instructions, about ten times
// libmd's speed. The stack is aligned here for the vector spills: a 32-bit
// caller only promises 4 bytes.
__attribute__((target("sha,ssse3,sse4.1"), force_align_arg_pointer)) void HashBlocksWithShaInstructions(
    uint32_t state[8], const uint8_t* data, size_t blocks) {
    // SHA-256 reads its message words big-endian, so this mask reverses the bytes within each
    // 32-bit lane: 61 62 63 80 in memory becomes the word 0x61626380.
    const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The round instruction wants the state as a, b, e, f and c, d, g, h, the first named in the
    // highest lane. These four lines regroup it once, ahead of the loop.
    __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(dcba, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, dcba, 0xF0);
    for (; blocks != 0; --blocks, data += 64) {
        const __m128i abefBefore = abef, cdghBefore = cdgh;
        __m128i words[4];  // the message schedule, four words per round group
        for (int i = 0; i < 4; ++i)
            words[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteOrder);
        // Sixteen groups of four rounds; words is a ring whose slots are refilled after use for
        // the group four later. Group 0 uses words 0 to 3, then slot 0 takes words 16 to 19.
        // Groups 12 to 15 refill nothing, as word 63 is the last.
        for (int group = 0; group < 16; ++group) {
            __m128i& w = words[group & 3];
            const __m128i wk =
                _mm_add_epi32(w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(ROUND_CONSTANTS + 4 * group)));
            // Each call does two rounds and returns the new a, b, e, f; the old ones serve as the
            // next c, d, g, h. The two variables therefore swap roles here and swap back on the
            // next line, which takes the upper two sums of wk.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
            if (group < 12) {  // the words four groups on
                const __m128i& last = words[(group + 3) & 3];
                __m128i next = _mm_sha256msg1_epu32(w, words[(group + 1) & 3]);
                next = _mm_add_epi32(next, _mm_alignr_epi8(last, words[(group + 2) & 3], 4));
                w = _mm_sha256msg2_epu32(next, last);
            }
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// Whether the system keeps the vector registers of each thread: Windows
// from 98 and 2000 on says so here. Windows 95 lacks the call and NT 4
// says no: there the instructions would fault, whatever the processor
// offers, and the portable code runs.
bool SystemKeepsVectorRegisters() {
#ifdef _WIN32
    typedef BOOL(WINAPI * FeatureFn)(DWORD);
    const FeatureFn present = reinterpret_cast<FeatureFn>(KernelFunction("IsProcessorFeaturePresent"));
    return present != nullptr && present(PF_XMMI_INSTRUCTIONS_AVAILABLE);
#else
    return true;
#endif
}

bool HasShaInstructions() {
    static int known;  // 0 unknown, 1 no, 2 yes
    if (known == 0) {
        unsigned a, b, c, d;
        const bool vectors =
            __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSSE3) && (c & bit_SSE4_1) && SystemKeepsVectorRegisters();
        known = vectors && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA) ? 2 : 1;
    }
    return known == 2;
}
#endif

// SHA256Update, whole blocks through the SHA instructions where the
// processor has them.
void HashUpdate(SHA2_CTX* context, const uint8_t* data, size_t size) {
#if defined(__i386__) || defined(__x86_64__)
    const size_t blocks = size / 64;
    // The instructions can start only on a block boundary; behind a part block in the context's
    // buffer, SHA256Update takes all the bytes. 100 bytes into a new context go as 64 here and 36
    // to libmd; the next call sees 800 & 511 = 288 and stays with libmd.
    if (blocks != 0 && (context->bitcount[0] & 511) == 0 && HasShaInstructions()) {
        HashBlocksWithShaInstructions(context->state.st32, data, blocks);
        // SHA256Final pads with the total length, so blocks that bypass libmd are counted here, in
        // bits.
        context->bitcount[0] += static_cast<uint64_t>(blocks) * 512;
        data += blocks * 64;
        size -= blocks * 64;
    }
#endif
    SHA256Update(context, data, size);
}

bool SameDigest(const uint8_t* a, const uint8_t* b) {
    uint8_t differ = 0;
    for (uint32_t i = 0; i < kf::DIGEST_SIZE; ++i) differ |= a[i] ^ b[i];
    return differ == 0;
}

}  // namespace

bool CheckVolumeDigests(const uint8_t* payload, uint32_t size) {
    if (size < kf::DIGESTS_HEAD) return false;
    // Summed in 64 bits: counts of 0xFFFFFFFF and 1 would wrap to 0 in 32 bits, and a bare head
    // would pass.
    uint64_t count = static_cast<uint64_t>(kf::LoadU32(payload)) + kf::LoadU32(payload + 4);
    return kf::DIGESTS_HEAD + count * kf::DIGEST_SIZE == size;
}

void Sha256(const void* data, uint32_t size, uint8_t digest[kf::DIGEST_SIZE]) {
    SHA2_CTX context;
    SHA256Init(&context);
    HashUpdate(&context, static_cast<const uint8_t*>(data), size);
    SHA256Final(digest, &context);
}

uint32_t ListedDataVolumes() { return g_data.volumeDigests.data ? kf::LoadU32(g_data.volumeDigests.data) : 0; }

bool VolumeMatches(FileHandle file, VolumeList list, uint32_t number, const volatile long* stop) {
    if (g_data.volumeDigests.data == nullptr) return true;
    const uint8_t* wanted = ListedDigest(list, number);
    int64_t left = FileSize(file);
    uint8_t* piece = static_cast<uint8_t*>(MemAlloc(HASH_PIECE));
    // Any failure here leaves read false: the loop is skipped, and the result is false before
    // SameDigest could touch a null digest. A stop during the loop leaves left above 0 and so
    // gives false too.
    bool read = wanted != nullptr && piece != nullptr && left >= 0 && FileSeek(file, 0, SEEK_FROM_START) == 0;
    SHA2_CTX context;
    SHA256Init(&context);
    while (read && left > 0 && !(stop && *stop)) {
        uint32_t n = left < HASH_PIECE ? static_cast<uint32_t>(left) : HASH_PIECE;
        read = FileRead(file, piece, n) == 0;
        HashUpdate(&context, piece, n);
        left -= n;
        if (!stop) PumpMessages();  // a large volume takes a while: the windows stay responsive
    }
    MemFree(&piece);
    uint8_t digest[kf::DIGEST_SIZE];
    SHA256Final(digest, &context);
    return read && left == 0 && FileSeek(file, 0, SEEK_FROM_START) == 0 && SameDigest(digest, wanted);
}
