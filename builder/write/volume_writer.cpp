/*
 * Moves downloaded contents out of the setup file's data into numbered volumes, and writes the
 * list of volume digests. SplitDownloads walks the packed contents once, sending each to a
 * download volume or to a new spool, and rewrites its offset to match. Each volume is hashed as it
 * is written, and AddVolumeDigests later puts those digests behind the ones of the data volumes.
 * VolumeDigestsChunkSize needs only the two counts, so the chunk's size can be known before any
 * digest exists.
 */
#include "write/volume_writer.h"

#include <map>

#include <sha2.h>

namespace kb {

Sha256::Sha256() {
    // context_ has 28 * 8 = 224 bytes; a larger SHA2_CTX stops the build here instead of writing
    // past the array.
    static_assert(sizeof(SHA2_CTX) <= sizeof(context_));
    SHA256Init(reinterpret_cast<SHA2_CTX*>(context_.data()));
}

void Sha256::Add(std::span<const uint8_t> bytes) {
    SHA256Update(reinterpret_cast<SHA2_CTX*>(context_.data()), bytes.data(), bytes.size());
}

// Nothing here restarts the context, so each digest needs its own Sha256 object.
Digest Sha256::Finish() {
    Digest d;
    SHA256Final(d.data(), reinterpret_cast<SHA2_CTX*>(context_.data()));
    return d;
}

std::filesystem::path DownloadVolumePath(const std::filesystem::path& setup, const std::string& base, int number) {
    size_t cut = base.find_last_of("/\\");
    // A base of "files/app" and number 2 give "app2.bin"; a base that ends in a slash gives just
    // "2.bin".
    std::string name = (cut == std::string::npos ? base : base.substr(cut + 1)) + std::to_string(number) + ".bin";
    return setup.parent_path() / name;
}

void SplitDownloads(const Package& package, std::vector<PackedData>& packed, DataSpool& spool,
                    const std::filesystem::path& output, std::vector<std::unique_ptr<StagedFile>>& files,
                    std::vector<Digest>& digests, Progress& progress) {
    bool any = false;
    for (const DataSource& d : package.data) any = any || d.download;
    if (!any) return;
    DataSpool kept;
    std::map<uint64_t, uint64_t> keptAt, volumeOf;  // by offset in spool: identical contents share one
    // packed[i] belongs to package.data[i], so both lists must keep the same order.
    for (size_t i = 0; i < packed.size(); ++i) {
        PackedData& p = packed[i];
        const bool download = package.data[i].download;
        // With a map for each destination, a content used by both a downloaded and a kept source
        // is stored in both places.
        std::map<uint64_t, uint64_t>& seen = download ? volumeOf : keptAt;
        auto found = seen.find(p.offset);
        if (found != seen.end()) {
            p.offset = found->second;
            continue;
        }
        uint64_t now;
        if (download) {
            // Volume numbers start at 1 and count distinct contents: downloads at offsets 0, 0 and
            // 500 get volumes 1, 1 and 2.
            now = volumeOf.size() + 1;
            files.push_back(std::make_unique<StagedFile>(
                DownloadVolumePath(output, package.settings.downloadBase, static_cast<int>(now))));
            progress.Report("writing download volume " + files.back()->Target().filename().string());
            Sha256 sum;
            spool.Read(p.offset, p.packedSize, [&](std::span<const uint8_t> piece) {
                files.back()->Write(piece);
                sum.Add(piece);
            });
            digests.push_back(sum.Finish());
        } else {
            now = kept.Size();
            spool.Read(p.offset, p.packedSize, [&](std::span<const uint8_t> piece) { kept.Append(piece); });
        }
        // The key is the old offset, so this must come before p.offset is overwritten.
        seen.emplace(p.offset, now);
        p.offset = now;
    }
    // Only now may the old spool go: the loop reads from it up to the last entry.
    spool = std::move(kept);
}

uint64_t VolumeDigestsChunkSize(uint64_t dataVolumes, uint64_t downloads) {
    if (dataVolumes + downloads == 0) return 0;  // all the data is in the setup file: no list
    // Two data volumes and one download give 8 + 8 + 3 * 32 = 112 bytes.
    return kf::CHUNK_HEADER_SIZE + kf::DIGESTS_HEAD + (dataVolumes + downloads) * kf::DIGEST_SIZE;
}

void AddVolumeDigests(ByteWriter& head, const std::vector<Digest>& dataVolumes, const std::vector<Digest>& downloads) {
    if (dataVolumes.empty() && downloads.empty()) return;
    head.U16(kf::CHUNK_VOLUME_DIGESTS);
    head.U16(0);  // stored: digests do not pack, and the size is known before the volumes are
    // The size field leaves out the header itself: 104 for a chunk of 112 bytes.
    head.U32(
        static_cast<uint32_t>(VolumeDigestsChunkSize(dataVolumes.size(), downloads.size()) - kf::CHUNK_HEADER_SIZE));
    head.U32(static_cast<uint32_t>(dataVolumes.size()));
    head.U32(static_cast<uint32_t>(downloads.size()));
    for (const Digest& d : dataVolumes) head.Bytes(d);
    for (const Digest& d : downloads) head.Bytes(d);
}

}  // namespace kb
