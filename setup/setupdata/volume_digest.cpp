// SHA-256 over a volume file, compared with the digest the setup file lists.
#include "setupdata/volume_digest.h"

#include <sha2.h>

#include "base/host.h"
#include "setupdata/loader.h"

namespace {

constexpr uint32_t HASH_PIECE = 32768;

// The listed digest of volume number (1-based), or null when none is listed.
const uint8_t* ListedDigest(VolumeList list, uint32_t number) {
    const SetupData::Blob& b = g_data.volumeDigests;
    uint32_t dataVolumes = kf::LoadU32(b.data), downloads = kf::LoadU32(b.data + 4);
    uint32_t count = list == VOLUMES_DATA ? dataVolumes : downloads;
    if (number == 0 || number > count) return nullptr;
    uint32_t index = (list == VOLUMES_DATA ? 0 : dataVolumes) + number - 1;
    return b.data + kf::DIGESTS_HEAD + index * kf::DIGEST_SIZE;
}

bool SameDigest(const uint8_t* a, const uint8_t* b) {
    uint8_t differ = 0;
    for (uint32_t i = 0; i < kf::DIGEST_SIZE; ++i) differ |= a[i] ^ b[i];
    return differ == 0;
}

}  // namespace

bool CheckVolumeDigests(const uint8_t* payload, uint32_t size) {
    if (size < kf::DIGESTS_HEAD) return false;
    uint64_t count = static_cast<uint64_t>(kf::LoadU32(payload)) + kf::LoadU32(payload + 4);
    return kf::DIGESTS_HEAD + count * kf::DIGEST_SIZE == size;
}

void Sha256(const void* data, uint32_t size, uint8_t digest[kf::DIGEST_SIZE]) {
    SHA2_CTX context;
    SHA256Init(&context);
    SHA256Update(&context, static_cast<const uint8_t*>(data), size);
    SHA256Final(digest, &context);
}

bool VolumeMatches(FileHandle file, VolumeList list, uint32_t number) {
    if (g_data.volumeDigests.data == nullptr) return true;
    const uint8_t* wanted = ListedDigest(list, number);
    int64_t left = FileSize(file);
    uint8_t* piece = static_cast<uint8_t*>(MemAlloc(HASH_PIECE));
    bool read = wanted != nullptr && piece != nullptr && left >= 0 && FileSeek(file, 0, SEEK_FROM_START) == 0;
    SHA2_CTX context;
    SHA256Init(&context);
    while (read && left > 0) {
        uint32_t n = left < HASH_PIECE ? static_cast<uint32_t>(left) : HASH_PIECE;
        read = FileRead(file, piece, n) == 0;
        SHA256Update(&context, piece, n);
        left -= n;
        PumpMessages();  // a large volume takes a while: the windows stay responsive
    }
    MemFree(&piece);
    uint8_t digest[kf::DIGEST_SIZE];
    SHA256Final(digest, &context);
    return read && FileSeek(file, 0, SEEK_FROM_START) == 0 && SameDigest(digest, wanted);
}
